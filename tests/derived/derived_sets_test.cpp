// What every derived-parameter set shares: the numerical partial derivatives
// and the delta-method matrix (against derivatives and products worked out
// here), the interval forms, the records of a set in the
// variance-covariance file (read byte by byte), and the driver's dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/binary_unit.h"
#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "derived/derived_sets.h"
#include "derived/derivedest.h"
#include "estimate/model_fixture.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;

namespace {

using vorl_test::expit;

// Live recaptures on three occasions, Phi and p each one beta (logit link).
const std::string live_dot =
    "proc chmatrix occasions=3 groups=1 hist=2 etype=live;\n110 5;\n101 3;\n"
    "proc estimate;\ngroup=1 Phi rows=2 cols=2 triang constant=1;\ngroup=1 p rows=2 cols=2 triang constant=2;\n"
    "design matrix constraints=2 covariates=2 identity;\n";

class DerivedSets : public ModelTest {
 protected:
  DerivedCall make_call() {
    DerivedCall c{2, x, parm, v, vcrmat, beta, fit.design, k, data_set};
    c.listing = &listing;
    c.model = &model_;
    return c;
  }
  FArray<double, 2> v, vcrmat;
  int k = 0;
};

// Two quantities of Phi and p, and their gradients in the betas, by hand.
double first(double phi, double p) { return phi * p; }
double second(double phi, double p) { return phi / (1.0 - p) + 3.0; }

}  // namespace

TEST_F(DerivedSets, PartialsAndTheDeltaMethodMatrix) {
  model(live_dot);
  const std::vector<double> b{0.7, -3.0};
  set_betas(b);
  v.allocate(2, 2);
  v(1, 1) = 0.04;
  v(1, 2) = v(2, 1) = -0.01;
  v(2, 2) = 0.09;
  DerivedCall call = make_call();
  int evaluations = 0;
  const derived::SetFunction f = [&](DerivedCall& c, FArray<double, 1>& out) {
    ++evaluations;
    derived::recompute_reals(c, c.parm);
    out(1) = first(c.parm(1), c.parm(2));
    out(2) = second(c.parm(1), c.parm(2));
  };
  derived::Set set = derived::get_partials(call, 2, f);
  ASSERT_TRUE(set.allocated());
  EXPECT_EQ(evaluations, 1 + 2 * 2);
  EXPECT_EQ(k, 1);
  // The betas hold their values to the bit; the reals are those of the
  // estimates, not of the last beta moved down.
  EXPECT_EQ(std::memcmp(x.data(), b.data(), sizeof(double) * 2), 0);
  const double phi = expit(b[0]), p = expit(b[1]);
  {
    std::vector<double> reals(static_cast<std::size_t>(model_.nlogit)), all(2);
    FArray<double, 2> d = fit.design;
    dm::reals_from_betas(listing, model_, transform_, 2, b.data(), reals.data(), all.data(), d, 1, 1);
    for (int i = 1; i <= model_.nlogit; ++i) EXPECT_EQ(parm(i), reals[static_cast<std::size_t>(i - 1)]);
    EXPECT_TRUE(near(parm(1), phi, 1e-15));
  }
  // The estimates, and the matrix g v g' with the gradients by the chain rule.
  EXPECT_TRUE(near(set.parmest(1), first(phi, p), 1e-15));
  EXPECT_TRUE(near(set.parmest(2), second(phi, p), 1e-15));
  const double dphi = phi * (1 - phi), dp = p * (1 - p);
  const double g[2][2] = {{p * dphi, phi * dp}, {dphi / (1 - p), phi / ((1 - p) * (1 - p)) * dp}};
  for (int i = 0; i < 2; ++i)
    for (int l = 0; l < 2; ++l) {
      double want = 0;
      for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 2; ++c) want += g[i][a] * v(a + 1, c + 1) * g[l][c];
      // Central differences with a step of 7.5e-4 (|b| + 1): error of order h^2.
      EXPECT_TRUE(near(set.vcdmat(i + 1, l + 1), want, 1e-5, 1e-12)) << i << "," << l;
    }
  EXPECT_EQ(set.parmse(1), 0.0);
  EXPECT_EQ(set.parmlci(2), 0.0);
}

TEST_F(DerivedSets, StepsAndSetsWithoutEstimatesOrDependence) {
  const double deltax = std::ldexp(1.0, -26);
  EXPECT_EQ(derived::step_of(deltax, 0.0), 7.450580596923828e-04);
  EXPECT_EQ(derived::step_of(deltax, -3.0), 4 * 7.450580596923828e-04);
  model(live_dot);
  set_betas({0.2, 0.4});
  v.allocate(2, 2);
  v(1, 1) = v(2, 2) = 1.0;
  DerivedCall call = make_call();
  // No estimates: still evaluated 1 + 2 nbeta times, an empty matrix.
  int evaluations = 0;
  derived::Set none = derived::get_partials(call, 0, [&](DerivedCall&, FArray<double, 1>&) { ++evaluations; });
  EXPECT_EQ(evaluations, 5);
  EXPECT_EQ(none.vcdmat.size(), 0u);
  // An estimate of the second beta only: nothing from the first.
  derived::Set one = derived::get_partials(call, 2, [](DerivedCall& c, FArray<double, 1>& out) {
    derived::recompute_reals(c, c.parm);
    out(1) = 5.0;
    out(2) = c.parm(2);
  });
  EXPECT_EQ(one.vcdmat(1, 1), 0.0);
  EXPECT_EQ(one.vcdmat(1, 2), 0.0);
  const double p = expit(0.4);
  EXPECT_TRUE(near(one.vcdmat(2, 2), std::pow(p * (1 - p), 2), 1e-6));
}

TEST_F(DerivedSets, IntervalForms) {
  const double z = 1.9600000381469727;
  struct Case {
    double est, se;
  } cases[] = {{40.0, 5.0}, {0.3, 0.05}, {2.0, 0.0}};
  for (const Case& c : cases) {
    const double C = std::exp(z * std::sqrt(std::log(1 + (c.se / c.est) * (c.se / c.est))));
    const auto ln = derived::lognormal_interval(c.est, c.se);
    EXPECT_TRUE(near(ln.lower, c.est / C, 1e-14));
    EXPECT_TRUE(near(ln.upper, c.est * C, 1e-14));
    const auto sy = derived::symmetric_interval(c.est, c.se);
    EXPECT_TRUE(near(sy.lower, c.est - z * c.se, 1e-14, 1e-15));
    EXPECT_TRUE(near(sy.upper, c.est + z * c.se, 1e-14));
    // Closed population: M = 25 known, the rest est.
    const auto cp = derived::closed_population_interval(25.0, c.est, c.se);
    EXPECT_TRUE(near(cp.lower, 25.0 + c.est / C, 1e-14));
    EXPECT_TRUE(near(cp.upper, 25.0 + c.est * C, 1e-14));
  }
  // The logit form for an estimate between 0 and 1.
  const double est = 0.3, se = 0.05, C = std::exp(z * se / (est * (1 - est)));
  const auto lg = derived::logit_interval(est, se);
  EXPECT_TRUE(near(lg.lower, est / (est + C * (1 - est)), 1e-14));
  EXPECT_TRUE(near(lg.upper, est / (est + (1 - est) / C), 1e-14));
  // Nothing unknown of the rest: the interval is the point M.
  const auto none = derived::closed_population_interval(25.0, 0.0, 3.0);
  EXPECT_EQ(none.lower, 25.0);
  EXPECT_EQ(none.upper, 25.0);
  // A negative variance gives a standard error of 0; c-hat scales inside.
  EXPECT_EQ(derived::standard_error(-1.0), 0.0);
  EXPECT_EQ(derived::standard_error(2.0, 8.0), 4.0);
}

namespace {

// The records of an unformatted sequential file: each payload between two
// 4-byte lengths that agree.
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    std::int32_t n;
    std::memcpy(&n, bytes.data() + at, 4);
    EXPECT_GE(n, 0);
    if (n < 0 || at + 8 + static_cast<std::size_t>(n) > bytes.size()) {
      ADD_FAILURE() << "a record runs past the end";
      break;
    }
    std::int32_t tail;
    std::memcpy(&tail, bytes.data() + at + 4 + static_cast<std::size_t>(n), 4);
    EXPECT_EQ(tail, n);
    out.push_back(bytes.substr(at + 4, static_cast<std::size_t>(n)));
    at += 8 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, bytes.size());
  return out;
}
double real_at(const std::string& r, std::size_t i) {
  double x;
  std::memcpy(&x, r.data() + 8 + 8 * i, 8);
  return x;
}

}  // namespace

TEST_F(DerivedSets, RecordsOfASetInTheVarianceCovarianceFile) {
  const std::string path = dir_ + "/sets.vcv";
  ASSERT_TRUE(listing.sysvcm.open_write(path));
  derived::Set a(2);
  for (int i = 1; i <= 2; ++i) {
    a.parmest(i) = 10.0 * i;
    a.parmse(i) = 1.0 * i;
    a.parmlci(i) = 9.0 * i;
    a.parmuci(i) = 11.0 * i;
    for (int j = 1; j <= 2; ++j) a.vcdmat(i, j) = i + 0.5 * j;
  }
  derived::print_derived(listing, ' ', 2, a, true);
  // Kept: the values stay for the next set.
  ASSERT_TRUE(a.allocated());
  EXPECT_EQ(a.parmest(2), 20.0);
  derived::print_derived(listing, '2', 2, a);
  EXPECT_FALSE(a.allocated());
  derived::Set empty(0);
  derived::print_derived(listing, '3', 0, empty);
  listing.sysvcm.close();
  const auto r = records_of(read_file(path));
  ASSERT_EQ(r.size(), 2 * (5 + 2) + 5u);
  for (int s = 0; s < 2; ++s) {
    const std::size_t o = static_cast<std::size_t>(s) * 7;
    ASSERT_EQ(r[o].size(), 12u);
    EXPECT_EQ(r[o].substr(0, 8), s == 0 ? "DERIVED " : "DERIVED2");
    std::int32_t n;
    std::memcpy(&n, r[o].data() + 8, 4);
    EXPECT_EQ(n, 2);
    const char* tags[] = {"DERV PAR", "DERV SE ", "DERV LCI", "DERV UCI"};
    const double scale[] = {10.0, 1.0, 9.0, 11.0};
    for (int t = 0; t < 4; ++t) {
      const std::string& rec = r[o + 1 + static_cast<std::size_t>(t)];
      ASSERT_EQ(rec.size(), 8u + 16u);
      EXPECT_EQ(rec.substr(0, 8), tags[t]);
      EXPECT_EQ(real_at(rec, 0), scale[t]);
      EXPECT_EQ(real_at(rec, 1), 2 * scale[t]);
    }
    for (int row = 1; row <= 2; ++row) {
      const std::string& rec = r[o + 4 + static_cast<std::size_t>(row)];
      ASSERT_EQ(rec.size(), 8u + 16u);
      EXPECT_EQ(rec.substr(0, 8), "ROW    " + std::to_string(row));
      EXPECT_EQ(real_at(rec, 1), row + 1.0);
    }
  }
  // No estimates: the head record with 0 and the four tags alone.
  EXPECT_EQ(r[14].substr(0, 8), "DERIVED3");
  for (std::size_t t = 15; t < 19; ++t) EXPECT_EQ(r[t].size(), 8u);
}

TEST_F(DerivedSets, DriverDispatchByDataType) {
  model(live_dot);
  set_betas({0.1, 0.2});
  v.allocate(2, 2);
  vcrmat.allocate(2, 2);
  auto run = [&] { derivedest(listing, data_set, model_, 2, x, parm, v, vcrmat, beta, fit.design, k, 1.0); };
  // Live recaptures: no derived sets, nothing printed; a page is started
  // when ten lines or fewer are left.
  listing.maxlin = 60;
  listing.lines = 10;
  const std::string before = listing_text();
  run();
  EXPECT_GT(listing.lines, 10);
  EXPECT_EQ(listing_text().find("Estimates of Derived Parameters"), std::string::npos);
  // A data type outside the catalogue: a warning and nothing else.
  const int kept = data_set.dattyp;
  data_set.dattyp = 0;
  run();
  data_set.dattyp = kept;
  const std::string after = listing_text().substr(before.size());
  EXPECT_NE(after.find("No derived parameters are available for data type number 0."), std::string::npos) << after;
  EXPECT_EQ(after.find("Estimates of Derived Parameters"), std::string::npos);
}
