// The profile objective, its gradient and the profile search on a model of
// the live-recapture study, checked against the likelihood of the study
// written out directly (live_study).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/model_settings.h"
#include "estimate/live_study.h"
#include "estimate/model_fixture.h"
#include "estimate/profile_interval.h"
#include "estimate/prfunc.h"
#include "estimate/profile_search.h"
#include "model/data_module.h"
#include "optimize/optimizers_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ls = live_study;
namespace om = optimizers_module;

namespace {

const std::string pims = " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n";

class ProfileSearch : public vorl_test::ModelTest {
 protected:
  // logit(Phi) = b1, logit(p) = b2, the betas at the maximum of the study's
  // likelihood; the base of the search is -2 ln L there.
  void SetUp() override {
    ModelTest::SetUp();
    model(ls::data_section() + "proc estimate link=logit;\n" + pims +
          " design matrix constraints=2 covariates=2 identity;\n");
    oracle = ls::fit();
    set_betas({ls::logit(oracle.phi), ls::logit(oracle.p)});
    double f = 0.0;
    search.base = func_terms(listing, model_, 2, x, f, parm, beta, fit.design).minus2lnl;
    search.chat = 1.0;
    search.beta_se.allocate(2);
    search.beta_se(1) = std::sqrt(oracle.var_a);
    search.beta_se(2) = std::sqrt(oracle.var_b);
  }
  // -2 ln L of the study at the betas, written out here.
  static double own(double b1, double b2) { return ls::minus_two_loglike(ls::expit(b1), ls::expit(b2)); }
  // -2 ln L maximised over the other parameter with parameter `which` at v.
  static double profile(int which, double v) {
    auto at = [which, v](double o) { return which == 1 ? ls::minus_two_loglike(v, o) : ls::minus_two_loglike(o, v); };
    return at(ls::golden(at, 1e-9, 1 - 1e-9));
  }
  static double crossing(int which, double rise, double a, double b, double least) {
    for (int k = 0; k < 100; ++k) {
      const double m = (a + b) / 2;
      (profile(which, m) > least + rise ? a : b) = m;
    }
    return (a + b) / 2;
  }
  ls::Fit oracle;
  estimate::ProfileSearch search;
};

}  // namespace

TEST_F(ProfileSearch, ObjectiveAtTheCornersOfItsDefinition) {
  double f = 0.0;
  const double v = search.base;
  search.parameter = 1;
  const double p = ls::expit(x(1));
  // At the estimate the value is the weight times the squared quantile.
  search.parameter_estimate = p;
  for (double weight : {1.0, 250.0}) {
    search.weight = weight;
    for (int lower : {1, 0}) {
      search.lower = lower;
      prfunc(listing, model_, search, 2, x, f, parm, beta, fit.design);
      EXPECT_NEAR(f, 14.7456 * weight, 1e-9 * weight);
    }
  }
  // With -2 ln L on its target: minus the distance moved, and a steep wall on
  // the wrong side, which the gradient form leaves out.
  search.weight = 1.0;
  search.base = v - 3.84;
  struct Case {
    int lower;
    double estimate;  // relative to the parameter
    double value, value_without_wall;
  } cases[] = {{1, 1.0, -1.0, -1.0}, {0, -1.0, -1.0, -1.0}, {1, -0.5, 500000.5, 0.5}, {0, 0.5, 500000.5, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower ? "lower" : "upper");
    search.lower = c.lower;
    search.parameter_estimate = p + c.estimate;
    prfunc(listing, model_, search, 2, x, f, parm, beta, fit.design);
    EXPECT_NEAR(f, c.value, 1e-6);
    FArray<double, 1> g(2);
    prfuncg(listing, model_, search, 2, x, f, g, parm, beta, fit.design);
    EXPECT_NEAR(f, c.value_without_wall, 1e-6);
  }
}

TEST_F(ProfileSearch, GradientAgreesWithTheDerivativeOfTheStudysOwnLikelihood) {
  const double b1 = x(1) - 0.3, b2 = x(2) + 0.2;
  search.parameter = 1;
  search.parameter_estimate = oracle.phi;
  const double target = search.base + 3.84;
  for (int lower : {1, 0}) {
    for (int central : {0, 1}) {
      SCOPED_TRACE(std::string(lower ? "lower" : "upper") + (central ? ", central" : ", forward"));
      search.lower = lower;
      search.weight = lower ? 1.0 : 30.0;
      model_.central_differences = central;
      auto core = [&](double a, double b) {
        const double gap = own(a, b) - target, moved = ls::expit(a) - oracle.phi;
        return search.weight * gap * gap - (lower ? -moved : moved);
      };
      set_betas({b1, b2});
      const FArray<double, 1> before = x;
      FArray<double, 1> g(2);
      double f = 0.0;
      prfuncg(listing, model_, search, 2, x, f, g, parm, beta, fit.design);
      EXPECT_EQ(x(1), before(1));
      EXPECT_EQ(x(2), before(2));
      EXPECT_NEAR(f, core(b1, b2), 1e-9 * std::fabs(core(b1, b2)));
      EXPECT_NEAR(search.last_minus2lnl, own(b1, b2), 1e-10 * own(b1, b2));
      const double h = 1e-5;
      const double d1 = (core(b1 + h, b2) - core(b1 - h, b2)) / (2 * h);
      const double d2 = (core(b1, b2 + h) - core(b1, b2 - h)) / (2 * h);
      EXPECT_NEAR(g(1), d1, 1e-5 * std::fabs(d1));
      EXPECT_NEAR(g(2), d2, 1e-5 * std::fabs(d2));
    }
  }
  model_.central_differences = false;
}

TEST_F(ProfileSearch, LimitsComeFromTheReturnedBetasAndEverythingIsPutBack) {
  const double least = search.base;
  for (int i : {1, 2}) {
    SCOPED_TRACE("real parameter " + std::to_string(i));
    const FArray<double, 1> parm0 = parm, beta0 = beta, x0 = x;
    double lower = 0.0, upper = 0.0, f = 0.0;
    const ProfileOutcome found = profile_interval(job, model_, search, om::method_va09ad, i, lower, upper, 7, 2, x, f, 2000, parm,
                                                  beta, fit.design, random);
    EXPECT_TRUE(found.lower_found);
    EXPECT_TRUE(found.upper_found);
    const double e = parm0(i);
    EXPECT_NEAR(lower, crossing(i, 3.84, 1e-6, e, least), 2e-6);
    EXPECT_NEAR(upper, crossing(i, 3.84, 1 - 1e-6, e, least), 2e-6);
    // The last run's value is that of the betas it returned, and so is the
    // limit: the objective there, from the limit and -2 ln L, gives it again
    // to the last bit (a limit read from a moved point of the last gradient
    // would not).
    EXPECT_FALSE(search.lower);
    EXPECT_EQ(f, profile_core(search, search.last_minus2lnl, upper));
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(parm(k), parm0(k));
      EXPECT_EQ(beta(k), beta0(k));
      EXPECT_EQ(x(k), x0(k));
    }
  }
}

TEST_F(ProfileSearch, MethodsWithoutASearchFindNoLimit) {
  for (int method : {0, om::method_simanneal2, om::method_simanneal3, 8, -1}) {
    SCOPED_TRACE(method);
    double lower = -1.0, upper = -1.0, f = 0.0;
    const ProfileOutcome found =
        profile_interval(job, model_, search, method, 2, lower, upper, 7, 2, x, f, 2000, parm, beta, fit.design, random);
    EXPECT_FALSE(found.lower_found);
    EXPECT_FALSE(found.upper_found);
    EXPECT_EQ(lower, parm(2));
    EXPECT_EQ(upper, parm(2));
  }
}

TEST_F(ProfileSearch, StartPointMovesOnTheInternalScale) {
  // A design cell of 2 gives column 1 the scale factor 1/2: a standard error
  // of 0.1 on the user's scale is 0.2 on the internal one.
  struct Case {
    double beta, se, factor;
    double down, up;
  } cases[] = {
      {1.0, 0.1, 0.5, 0.8, 1.2},     // by the internal standard error
      {1.0, 0.6, 0.5, 0.5, 1.5},     // 1.2 internal is not below |b|: half of |b|
      {-2.0, 0.0, 1.0, -3.0, -1.0},  // no standard error: half of |b|
      {0.0, 0.1, 1.0, 0.0, 0.0},     // a beta at zero stays
      {0.3, std::numeric_limits<double>::quiet_NaN(), 1.0, 0.15, 0.45},
  };
  search.parameter = 1;
  for (const Case& c : cases) {
    for (int direction : {-1, 1}) {
      SCOPED_TRACE(std::to_string(c.beta) + " " + std::to_string(c.se) + " " + std::to_string(direction));
      set_betas({c.beta, 0.7});
      model_.scalefactor(1) = c.factor;
      search.beta_se(1) = c.se;
      profile_interval_start(model_, search, x, fit.design, direction);
      EXPECT_DOUBLE_EQ(x(1), direction < 0 ? c.down : c.up);
      EXPECT_EQ(x(2), 0.7);  // its column has no entry in the row of real 1
    }
  }
  // A NaN entry of the row counts as an entry; a fixed beta never moves.
  search.parameter = 2;
  fit.design(2, 1) = std::numeric_limits<double>::quiet_NaN();
  model_.scalefactor(1) = 1.0;
  search.beta_se(1) = 0.1;
  search.beta_se(2) = 0.1;
  set_betas({1.0, 0.7});
  profile_interval_start(model_, search, x, fit.design, -1);
  EXPECT_DOUBLE_EQ(x(1), 0.9);
  EXPECT_DOUBLE_EQ(x(2), 0.6);
  model_.bindex(1) = 0;
  set_betas({0.7, 0.7});
  profile_interval_start(model_, search, x, fit.design, +1);
  EXPECT_EQ(x(1), 0.7);
  EXPECT_DOUBLE_EQ(x(2), 0.8);
}
