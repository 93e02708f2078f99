// p* of one history under each closed model with a chance of capture, against
// products (and an integral over the random effect) written out here; and a
// group whose animals cannot be caught, which has no finite abundance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/closed_abundance.h"
#include "derived/derived_sets.h"
#include "estimate/estimate_procedure.h"
#include "estimate/model_fixture.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "base/binary_unit.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;

namespace {

using vorl_test::expit;

class HugginsPstar : public CaptureTest {
 public:
  // The data, then a model with a real of its own in every cell the data
  // type's likelihood reads.
  void data(const std::string& text) {
    read_data_set(text + "proc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    int n = 0;
    for (const auto& need : pim_shapes::needs(data_set.dattyp, {.noccas = data_set.noccas, .ngrps = data_set.ngrps, .nmixtures = data_set.nmixtures})) {
      Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "SQUARE";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      for (int r = 1; r <= need.rows; ++r) {
        m.pimrows(r).col.allocate(need.cols);
        for (int c = 1; c <= need.cols; ++c) m.pimrows(r).col(c) = ++n;
      }
    }
    model_.nlogit = n;
    parm.assign(static_cast<std::size_t>(n), 0.5);
  }
  void set(int k, int r, int c, double v) { parm[static_cast<std::size_t>(model_.pims(k, 1, 1, 1).pimrows(r).col(c) - 1)] = v; }
  double pstar(int record, int first, int last) {
    return derived::huggins_pstar(model_.pims, data_set, parm.data(), first, last, input::findpar(data_set, "p"), 1, 1, 1,
                                  data_set.encounters(record).enc_hist.span());
  }
  std::vector<double> parm;
};

}  // namespace

// One class: the complement of missing every sampled occasion; column t of
// the p matrix for occasion t, also when an earlier occasion is not sampled.
TEST_F(HugginsPstar, OneClassSkipsUnsampledOccasionsAndKeepsTheColumns) {
  data("proc chmatrix occasions=4 groups=1 hist=2 etype=huggins;\n 1.01 2;\n 0110 1;\n");
  const int kp = input::findpar(data_set, "p");
  const double p[] = {0.2, 0.35, 0.5, 0.65};
  for (int t = 1; t <= 4; ++t) set(kp, 1, t, p[t - 1]);
  EXPECT_TRUE(near(pstar(1, 1, 4), 1 - (1 - p[0]) * (1 - p[2]) * (1 - p[3]), 1e-15));
  EXPECT_TRUE(near(pstar(2, 1, 4), 1 - (1 - p[0]) * (1 - p[1]) * (1 - p[2]) * (1 - p[3]), 1e-15));
  // A range of occasions reads the columns from its first occasion on.
  EXPECT_TRUE(near(pstar(2, 2, 3), 1 - (1 - p[0]) * (1 - p[1]), 1e-15));
  // No occasion: never caught.
  EXPECT_EQ(pstar(2, 3, 2), 0.0);
}

// Two classes, one p per class (model 5) or per class and occasion (6); the
// last weight is one minus the others.
TEST_F(HugginsPstar, MixturesWeighTheClasses) {
  struct Case {
    const char* etype;
    bool per_occasion;
  } cases[] = {{"hughet", false}, {"hugfullhet", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etype);
    data(std::string("proc chmatrix occasions=3 groups=1 hist=1 mixtures=2 etype=") + c.etype + ";\n .10 2;\n");
    const int kp = input::findpar(data_set, "p"), kpi = input::findpar(data_set, "pi");
    set(kpi, 1, 1, 0.3);
    for (int m = 1; m <= 2; ++m)
      for (int t = 1; t <= (c.per_occasion ? 3 : 1); ++t) set(kp, m, t, 0.1 * m + 0.05 * t);
    auto P = [&](int m, int t) { return 0.1 * m + 0.05 * (c.per_occasion ? t : 1); };
    // Occasion 1 is not sampled.
    const double want = 0.3 * (1 - (1 - P(1, 2)) * (1 - P(1, 3))) + 0.7 * (1 - (1 - P(2, 2)) * (1 - P(2, 3)));
    EXPECT_TRUE(near(pstar(1, 1, 3), want, 1e-15));
  }
}

// The logit-normal random effect: without spread, the nodes' weights over
// the root of pi times the product; with spread, an integral of our own.
TEST_F(HugginsPstar, RandomEffectIsTheExpectationOverTheEffect) {
  data("proc chmatrix occasions=3 groups=1 hist=1 etype=hugginsre nodes=101;\n 1.1 2;\n");
  const int kp = input::findpar(data_set, "p"), ks = kp - 1;
  const double p[] = {0.3, 0.6, 0.45};
  for (int t = 1; t <= 3; ++t) set(kp, 1, t, p[t - 1]);
  set(ks, 1, 1, 0.0);
  double weights = 0;
  for (int i = 1; i <= data_set.nodes; ++i) weights += data_set.ghqw(i);
  EXPECT_TRUE(near(pstar(1, 1, 3), 1 - weights / std::sqrt(M_PI) * (1 - p[0]) * (1 - p[2]), 1e-14));
  for (double sigma : {0.8, 2.5}) {
    SCOPED_TRACE(sigma);
    set(ks, 1, 1, sigma);
    // E[ prod (1 - expit(logit p_t + sigma e)) ] for e standard normal, by
    // Simpson's rule on [-12, 12].
    const int n = 24000;
    const double a = -12, h = 24.0 / n;
    double never = 0;
    for (int i = 0; i <= n; ++i) {
      const double e = a + i * h, w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
      double miss = 1;
      for (int t : {0, 2}) miss *= 1 - expit(std::log(p[t] / (1 - p[t])) + sigma * e);
      never += w * miss * std::exp(-e * e / 2) / std::sqrt(2 * M_PI);
    }
    never *= h / 3;
    EXPECT_TRUE(near(pstar(1, 1, 3), 1 - never, 1e-9));
  }
}

namespace {

class ClosedAbundance : public ModelTest {};

}  // namespace

// Group 1 cannot be caught at all (p = 0): a warning and "not a number" for
// its row, never a division by zero; group 2 is estimated as usual.
TEST_F(ClosedAbundance, AGroupWithoutAChanceOfCaptureIsNotANumber) {
  model("proc chmatrix occasions=3 groups=2 hist=3 etype=huggins;\n 110 2 3;\n 011 1 2;\n 001 0 4;\n"
        "proc estimate;\n model={m};\n group=1 p rows=1 cols=3 square constant=1;\n"
        " group=1 c rows=1 cols=2 square constant=1;\n group=2 p rows=1 cols=3 square constant=2;\n"
        " group=2 c rows=1 cols=2 square constant=2;\n design matrix constraints=2 covariates=2 identity;\n",
        sm::Link::identity);
  set_betas({0.0, 0.4});
  FArray<double, 2> v(2, 2), vcrmat;
  v(1, 1) = v(2, 2) = 0.01;
  int k = 0;
  DerivedCall call{2, x, parm, v, vcrmat, beta, fit.design, k, data_set};
  call.listing = &listing;
  call.model = &model_;
  call.positions.p = input::findpar(data_set, "p");
  const std::string before = listing_text();
  derived::huggins_abundance(call);
  const std::string out = listing_text().substr(before.size());
  EXPECT_NE(out.find("Group 1 has animals whose probability of being caught at least once (p*) is 0: its population "
                     "estimate is not a number."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Group 2 has animals"), std::string::npos);
  // Group 1's row shows "Not a Number"; group 2's N = M / p*.
  const auto row1 = out.find("\n       1 "), row2 = out.find("\n       2 ");
  ASSERT_NE(row1, std::string::npos) << out;
  ASSERT_NE(row2, std::string::npos) << out;
  EXPECT_NE(out.substr(row1, row2 - row1).find("Not a Number"), std::string::npos);
  const double pstar = 1 - std::pow(0.6, 3), M = 9;
  std::istringstream numbers(out.substr(row2 + 9, out.find('\n', row2 + 1) - row2 - 9));
  double N = 0, se = 0;
  numbers >> N >> se;
  EXPECT_TRUE(near(N, M / pstar, 1e-7));
  // The delta method in p (identity link, variance 0.01) and the sampling term.
  const double dN = -M / (pstar * pstar) * 3 * 0.6 * 0.6;
  EXPECT_TRUE(near(se, std::sqrt(0.01 * dN * dN + M * (1 - pstar) / (pstar * pstar)), 1e-6));
  EXPECT_EQ(out.substr(row2).find("Not a Number"), std::string::npos);
}

namespace {

// The payloads of the records of an unformatted sequential file.
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::int32_t n;
    std::memcpy(&n, bytes.data() + at, 4);
    if (n < 0 || at + 8 + static_cast<std::size_t>(n) > bytes.size()) break;
    out.push_back(bytes.substr(at + 4, static_cast<std::size_t>(n)));
    at += 8 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, bytes.size());
  return out;
}
double value(const std::string& record, std::size_t i) {
  double x;
  std::memcpy(&x, record.data() + 8 + 8 * i, 8);
  return x;
}

}  // namespace

// Two groups sharing p, each with its alpha: N_g = alpha_g M_g / p*; the
// groups covary through p only, never through their counts.
TEST_F(ClosedAbundance, MisidentifiedGroupsCovaryThroughTheBetasTheyShare) {
  model("proc chmatrix occasions=3 groups=2 hist=4 etype=idhuggins;\n 110 2 3;\n 011 1 2;\n 001 4 1;\n 100 3 5;\n"
        "proc estimate;\n model={m};\n group=1 p rows=1 cols=3 square constant=1;\n"
        " group=1 c rows=1 cols=2 square constant=1;\n group=1 alpha rows=1 cols=1 square constant=2;\n"
        " group=2 p rows=1 cols=3 square constant=1;\n group=2 c rows=1 cols=2 square constant=1;\n"
        " group=2 alpha rows=1 cols=1 square constant=3;\n design matrix constraints=3 covariates=3 identity;\n",
        sm::Link::identity);
  const double p = 0.3, a[] = {0.9, 0.8}, M[] = {10, 11}, var[] = {0.002, 0.004, 0.003};
  set_betas({p, a[0], a[1]});
  FArray<double, 2> v(3, 3), vcrmat;
  for (int i = 1; i <= 3; ++i) v(i, i) = var[i - 1];
  int k = 0;
  DerivedCall call{3, x, parm, v, vcrmat, beta, fit.design, k, data_set};
  call.listing = &listing;
  call.model = &model_;
  call.positions.p = input::findpar(data_set, "p");
  call.positions.alpha = input::findpar(data_set, "alpha");
  ASSERT_TRUE(listing.sysvcm.open_write(dir_ + "/sets.vcv"));
  derived::huggins_misidentified_abundance(call);
  listing.sysvcm.close();
  const auto r = records_of(read_file(dir_ + "/sets.vcv"));
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].substr(0, 8), "DERIVED ");
  const double pstar = 1 - std::pow(1 - p, 3), dpstar = 3 * (1 - p) * (1 - p);
  double dN_dp[2];
  for (int g = 0; g < 2; ++g) {
    SCOPED_TRACE(g + 1);
    EXPECT_TRUE(near(value(r[1], static_cast<std::size_t>(g)), a[g] * M[g] / pstar, 1e-14));
    dN_dp[g] = -a[g] * M[g] * dpstar / (pstar * pstar);
    const double want = var[0] * dN_dp[g] * dN_dp[g] + var[1 + g] * (M[g] / pstar) * (M[g] / pstar) +
                        (a[g] / pstar) * (a[g] / pstar) * (1 - pstar) * M[g];
    EXPECT_TRUE(near(value(r[5 + static_cast<std::size_t>(g)], static_cast<std::size_t>(g)), want, 1e-5));
    EXPECT_TRUE(near(value(r[2], static_cast<std::size_t>(g)), std::sqrt(want), 1e-5));
  }
  // (The program differentiates p* with a step of about 1e-3.)
  // The covariance of the two groups: through p alone.
  EXPECT_TRUE(near(value(r[5], 1), var[0] * dN_dp[0] * dN_dp[1], 1e-5));
  EXPECT_TRUE(near(value(r[6], 0), value(r[5], 1), 1e-15));
}
