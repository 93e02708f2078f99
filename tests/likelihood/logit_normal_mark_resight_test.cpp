// Logit-normal mark-resight: the history probability of a marked animal and
// the terms of the unmarked sightings, against the model written out here
// and integrated with a Gauss-Hermite rule of the test's own (more nodes
// than the program's, found by Newton's method on the Hermite polynomials).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/func.h"
#include "likelihood/logit_normal_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace lo = logit_normal_oracle;

namespace {

class LogitNormalMR : public vorl_test::CaptureTest {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};

 public:
  // The data, then a model with a real of its own in every cell the data
  // type's likelihood reads, all at 0.5.
  void data(const std::string& text) {
    read_data_set(text + "proc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    int n = 0;
    pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = data_set.ngrps};
    d.period_lengths = pim_shapes::primary_period_lengths(data_set);
    lengths = d.period_lengths;
    for (const auto& need : pim_shapes::needs(data_set.dattyp, d)) {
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
  // Sets the real of parameter k in column c of period t's PIM of group g.
  void set(int k, int t, int c, double v, int g = 1) {
    parm[static_cast<std::size_t>(model_.pims(k, 1, t, g).pimrows(1).col(c) - 1)] = v;
  }
  double get(int k, int t, int c, int g = 1) const {
    return parm[static_cast<std::size_t>(model_.pims(k, 1, t, g).pimrows(1).col(c) - 1)];
  }
  ChprobResult prob(const std::string& h, int g = 1) {
    std::vector<Cell2> cells;
    for (char c : h) cells.push_back(Cell2{c, '0'});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, std::span<const Cell2>(cells), 1, g, 0, parm.data());
  }
  // The terms beyond the history sum, and the penalty they leave.
  double terms(double* penalty = nullptr) {
    FArray<double, 1> p(model_.nlogit), beta(1), xbeta(1);
    for (int i = 1; i <= model_.nlogit; ++i) p(i) = parm[static_cast<std::size_t>(i - 1)];
    FArray<double, 2> design(1, 1);
    ctx.penalty = {0.0, 0.0};
    double f = 0.0;
    model_.routines.phase2(ctx, f, p, beta, design, 0, xbeta);
    if (penalty) *penalty = ctx.penalty[0] + ctx.penalty[1];
    return f;
  }
  // The model of one period as the oracle takes it.
  lo::Period period(int t, int first) const {
    lo::Period P;
    const int len = lengths[static_cast<std::size_t>(t - 1)];
    const int ir = input::findpar(data_set, "r");
    P.sigma = get(2, t, 1);
    for (int m = 1; m <= len; ++m) {
      P.p.push_back(get(1, t, m));
      P.r.push_back(ir > 0 ? get(ir, t, m) : 1.0);
    }
    P.first = first;
    return P;
  }
  std::vector<lo::Period> periods() const {
    std::vector<lo::Period> out;
    int first = 0;
    for (std::size_t t = 1; t <= lengths.size(); ++t) {
      out.push_back(period(static_cast<int>(t), first));
      first += lengths[t - 1];
    }
    return out;
  }
  // The test's own rule with as many nodes as the program's.
  lo::Rule rule() const { return lo::hermite(data_set.nodes); }
  std::vector<double> parm;
  std::vector<int> lengths;
};

// Five occasions in periods of 3 and 2.
const char* const pooled_data =
    "proc chmatrix occasions=5 groups=1 hist=4 etype=%s;\n time intervals 0 0 1 0;\n"
    " 101.0 3;\n 01011 2;\n .0010 1;\n 00000 4;\n";

std::string with_type(const char* text, const std::string& type) {
  std::string s = text;
  s.replace(s.find("%s"), 2, type);
  return s;
}

TEST_F(LogitNormalMR, HistoryProbabilityIsTheProductOfThePeriodIntegrals) {
  struct Case {
    const char* type;
    double sigma1, sigma2;
  } cases[] = {
      {"logitnormalmr", 0.0, 0.0},      {"logitnormalmr", 0.8, 1.7},  {"logitnormalmr", 0.0, 1.2},
      {"logitnormalmr", 2.5, 0.0},      {"logitnormalmr", 9.0, 14.0},  {"unidlogitnormalmr", 1.1, 0.6},
      {"ielogitnormalmr", 1.3, 3.0},    {"unidielogitnormalmr", 0.0, 2.2}, {"unidielogitnormalmr", 11.0, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.sigma1) + " " + std::to_string(c.sigma2));
    data(with_type(pooled_data, c.type));
    const int ir = input::findpar(data_set, "r");
    for (int m = 1; m <= 3; ++m) set(1, 1, m, 0.15 + 0.2 * m);
    for (int m = 1; m <= 2; ++m) set(1, 2, m, 0.7 - 0.25 * m);
    set(2, 1, 1, c.sigma1);
    set(2, 2, 1, c.sigma2);
    if (ir > 0) {
      for (int m = 1; m <= 3; ++m) set(ir, 1, m, 0.95 - 0.1 * m);
      for (int m = 1; m <= 2; ++m) set(ir, 2, m, 0.6 + 0.15 * m);
    }
    for (const char* h : {"101.0", "01011", ".0010", "00000", "11111", ".....", "1.1.1"}) {
      SCOPED_TRACE(h);
      const double want = lo::history(h, periods(), rule());
      const ChprobResult got = prob(h);
      EXPECT_TRUE(vorl_test::near(got.p, want, 1e-10, 1e-300));
      EXPECT_DOUBLE_EQ(got.logp, std::log(std::max(got.p, sm::minlog)));
    }
  }
}

// The far tails of a large deviation: an all-"0" period is near certain for
// an animal with a low effect, whose nodes give products of exactly 1.
TEST_F(LogitNormalMR, EveryNodeCountsAtLargeDeviations) {
  data(with_type(pooled_data, "logitnormalmr"));
  for (int m = 1; m <= 3; ++m) set(1, 1, m, 0.5);
  for (int m = 1; m <= 2; ++m) set(1, 2, m, 0.5);
  for (double sigma : {7.4, 7.5, 7.6, 20.0, 60.0}) {
    SCOPED_TRACE(sigma);
    set(2, 1, 1, sigma);
    set(2, 2, 1, sigma);
    // Close to half the animals of each period lie far below the mean and
    // are never seen there.
    const double want = lo::history("00000", periods(), rule());
    EXPECT_GT(want, 0.15);
    EXPECT_TRUE(vorl_test::near(prob("00000").p, want, 1e-10, 0.0));
    // And no step at 7.5: the probability moves smoothly with sigma.
    EXPECT_GT(prob("10100").p, 0.0);
  }
  set(2, 1, 1, 7.5 - 1e-9);
  set(2, 2, 1, 7.5 - 1e-9);
  const double below = prob("10100").p;
  set(2, 1, 1, 7.5);
  set(2, 2, 1, 7.5);
  EXPECT_TRUE(vorl_test::near(prob("10100").p, below, 1e-7, 0.0));
}

// Pooled form: the unmarked sightings of each period against N M and N V
// with the covariance of one animal's occasions, the unidentified
// correction (114) or the identification binomial (158).
TEST_F(LogitNormalMR, PooledTermsAgainstTheirFormula) {
  struct Case {
    const char* type;
    double sigma1, sigma2, N1, N2;
  } cases[] = {{"logitnormalmr", 0.0, 0.0, 40.0, 55.0},
               {"logitnormalmr", 0.9, 2.1, 40.0, 55.0},
               {"logitnormalmr", 12.0, 8.0, 35.0, 20.0},
               {"unidlogitnormalmr", 1.4, 0.3, 60.0, 45.0},
               {"unidlogitnormalmr", 0.0, 0.0, 60.0, 45.0}};
  const std::string extra =
      " unmarked seen group=1;\n 31 17;\n marked unidentified group=1;\n 1 0 2 1 1;\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.sigma1));
    data(with_type(pooled_data, c.type) + extra);
    const int ir = input::findpar(data_set, "r");
    const bool unid = ir > 0;
    for (int m = 1; m <= 3; ++m) set(1, 1, m, 0.2 + 0.15 * m);
    for (int m = 1; m <= 2; ++m) set(1, 2, m, 0.55 - 0.1 * m);
    set(2, 1, 1, c.sigma1);
    set(2, 2, 1, c.sigma2);
    set(3, 1, 1, c.N1);
    set(3, 2, 1, c.N2);
    if (unid) {
      for (int m = 1; m <= 3; ++m) set(ir, 1, m, 0.9 - 0.1 * m);
      for (int m = 1; m <= 2; ++m) set(ir, 2, m, m == 1 ? 1.0 : 0.8);
    }
    // The marked animals of each period: the histories with a survey in it.
    const std::vector<double> marks = {10.0, 10.0};
    const std::vector<double> unmarked = {31, 17}, unidentified = {1, 0, 2, 1, 1};
    const auto P = periods();
    const double want = lo::pooled_terms(P, marks, unmarked, unidentified, {c.N1, c.N2}, unid, {true, true, true, true, true}, rule());
    EXPECT_TRUE(vorl_test::near(terms(), want, 1e-9, 1e-9));
  }
}

// An occasion that no history surveyed adds nothing to the pooled sums.
TEST_F(LogitNormalMR, PooledOccasionNobodySurveyedIsLeftOut) {
  data("proc chmatrix occasions=4 groups=1 hist=3 etype=logitnormalmr;\n time intervals 0 0 1;\n"
       " 1.01 3;\n 0.11 2;\n 0.1. 1;\n unmarked seen group=1;\n 12 4;\n marked unidentified group=1;\n 1 0 1 0;\n");
  for (int m = 1; m <= 3; ++m) set(1, 1, m, 0.3 + 0.1 * m);
  set(1, 2, 1, 0.6);
  set(2, 1, 1, 1.5);
  set(2, 2, 1, 0.5);
  set(3, 1, 1, 25.0);
  set(3, 2, 1, 9.0);
  const double want = lo::pooled_terms(periods(), {6.0, 5.0}, {12, 4}, {1, 0, 1, 0}, {25.0, 9.0}, false,
                                       {true, false, true, true}, rule());
  EXPECT_TRUE(vorl_test::near(terms(), want, 1e-9, 1e-9));
}

// Per-occasion form: the binomial of the marks present, Nbar with its
// occasion effects, the truncated normal of each occasion's unmarked count,
// the identification binomial (159) and the penalty on more animals present
// than Nstar allows.
TEST_F(LogitNormalMR, PerOccasionTermsAgainstTheirFormula) {
  const std::string text =
      "proc chmatrix occasions=5 groups=1 hist=4 etype=%s;\n time intervals 0 0 1 0;\n"
      " 101.0 3;\n 01011 2;\n .0010 1;\n 00000 4;\n"
      " unmarked seen group=1;\n 21 14 30 9 12;\n marked unidentified group=1;\n 1 0 2 1 1;\n"
      " marked superpopulation group=1;\n 14 14 14 12 12;\n";
  struct Case {
    const char* type;
    double sigma1, sigma2, alpha1, excess;
  } cases[] = {{"ielogitnormalmr", 0.7, 1.9, 2.5, -5.0},
               {"ielogitnormalmr", 0.0, 0.0, -3.0, -1.0},
               {"ielogitnormalmr", 1.0, 1.0, 4.0, 3.0},
               {"unidielogitnormalmr", 1.2, 9.0, 1.5, -2.0},
               {"unidielogitnormalmr", 0.4, 0.4, -1.0, 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.sigma1));
    data(with_type(text.c_str(), c.type));
    const int ir = input::findpar(data_set, "r");
    for (int m = 1; m <= 3; ++m) set(1, 1, m, 0.2 + 0.15 * m);
    for (int m = 1; m <= 2; ++m) set(1, 2, m, 0.55 - 0.1 * m);
    set(2, 1, 1, c.sigma1);
    set(2, 2, 1, c.sigma2);
    const double nbar1 = 12.0, nbar2 = 6.0;
    set(3, 1, 1, nbar1);
    set(3, 2, 1, nbar2);
    set(4, 1, 1, c.alpha1);
    set(4, 1, 2, -0.5);
    set(4, 2, 1, 1.0);
    if (ir > 0) {
      for (int m = 1; m <= 3; ++m) set(ir, 1, m, 0.9 - 0.1 * m);
      for (int m = 1; m <= 2; ++m) set(ir, 2, m, m == 1 ? 1.0 : 0.8);
    }
    // Marks known at each occasion: the histories surveyed there.
    const std::vector<double> known = {9, 10, 10, 7, 10};
    const std::vector<double> unmarked = {21, 14, 30, 9, 12}, unidentified = {1, 0, 2, 1, 1},
                              superpopulation = {14, 14, 14, 12, 12};
    // The floors of the abundances: the most marks known plus unmarked seen
    // at an occasion of the period, and the most unmarked seen.
    const std::vector<double> nbarmin = {10 + 30, 10 + 12}, nstarmin = {14 + 30, 12 + 12};
    // Nstar of period 1 set so that the largest occasion effect exceeds it
    // by `excess` (no penalty when negative).
    const double amax = std::max({c.alpha1, -0.5, -(c.alpha1 - 0.5)});
    const double nstar1 = amax + nbar1 + nbarmin[0] - c.excess - nbar1 - nstarmin[0];
    set(5, 1, 1, nstar1);
    set(5, 2, 1, 50.0);
    auto P = periods();
    P[0].alpha = {c.alpha1, -0.5};
    P[1].alpha = {1.0};
    double penalty = 0.0;
    const double got = terms(&penalty);
    double want_penalty = 0.0;
    const double want = lo::per_occasion_terms(P, known, unmarked, unidentified, superpopulation, {nbar1, nbar2},
                                               {nstar1, 50.0}, nbarmin, nstarmin, ir > 0, &want_penalty, rule());
    EXPECT_TRUE(vorl_test::near(got, want, 1e-9, 1e-9));
    EXPECT_TRUE(vorl_test::near(penalty, want_penalty, 1e-12, 1e-9));
    if (c.excess > 0) EXPECT_LT(penalty, 0.0);
    else EXPECT_EQ(penalty, 0.0);
  }
}

}  // namespace

namespace {

// The test's rule integrates polynomials exactly, and at moderate deviations
// the program's 101 nodes already give the integral of 160.
TEST(LogitNormalOracle, RuleIsExactForPolynomialsAndConverges) {
  const lo::Rule r = lo::hermite(101);
  double w = 0, x2 = 0, x4 = 0;
  for (std::size_t i = 0; i < r.x.size(); ++i) {
    w += r.w[i];
    x2 += r.w[i] * r.x[i] * r.x[i];
    x4 += r.w[i] * std::pow(r.x[i], 4);
  }
  EXPECT_NEAR(w, std::sqrt(M_PI), 1e-13);
  EXPECT_NEAR(x2, std::sqrt(M_PI) / 2, 1e-13);
  EXPECT_NEAR(x4, 3 * std::sqrt(M_PI) / 4, 1e-12);
  const lo::Rule fine = lo::hermite(160);
  for (double sigma : {0.3, 1.0, 2.0}) {
    auto f = [](double e) { return lo::expit(0.4 + e) * (1 - lo::expit(-0.2 + e)); };
    EXPECT_NEAR(lo::expect(r, sigma, f), lo::expect(fine, sigma, f), 1e-12);
  }
}

}  // namespace
