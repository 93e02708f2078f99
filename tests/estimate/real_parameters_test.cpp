// Variances of the real parameters, the real-parameter table, the singular
// beta of LOOP and the end of a model.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/model_settings.h"
#include "estimate/estimate_procedure.h"
#include "estimate/model_fixture.h"
#include "model/data_module.h"
#include "support/job.h"
#include "support/test_chprob.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The tests using this fixture put betas and variances into fit by hand, so the variance and table
// routines run on known numbers without a search.
class RealVariances : public vorl_test::ModelTest {
 protected:
  // A model of two reals driven by two betas through a full design, every
  // real with the given link; vcmat holds a correlated matrix of the betas.
  void prepare(sm::Link link, double b1, double b2) {
    // Real 1 has the linear predictor b1 + 0.5 b2 and real 2 has -0.7 b1 + b2, so each real
    // depends on both betas and the covariance between them matters.
    model("proc chmatrix occasions=3 groups=1 hist=2 etype=live;\n110 1;\nproc estimate;\n"
          "group=1 Phi rows=2 cols=2 triang constant=1;\ngroup=1 p rows=2 cols=2 triang constant=2;\n"
          "design matrix constraints=2 covariates=2;\n1 0.5;\n-0.7 1;",
          link);
    fit.nfree = 2;
    fit.betast.allocate(2);
    fit.betast(1) = b1;
    fit.betast(2) = b2;
    fit.beta.allocate(2);
    fit.parm.allocate(2);
    fit.pass.vcmat.allocate(2, 2);
    // The covariance -0.012 is a correlation of -0.2 between standard errors 0.2 and 0.3. Under
    // the identity link real 1 has variance 0.04 + 0.25 * 0.09 - 0.012 = 0.0505; dropping the
    // cross term would give 0.0625.
    fit.pass.vcmat(1, 1) = 0.04;
    fit.pass.vcmat(2, 2) = 0.09;
    fit.pass.vcmat(1, 2) = fit.pass.vcmat(2, 1) = -0.012;
  }
};

}  // namespace

TEST_F(RealVariances, AnalyticDerivativesAgreeWithNumericalOnesForEveryLink) {
  using sm::Link;
  for (Link link : {Link::logit, Link::loglog, Link::cloglog, Link::sin, Link::log, Link::identity, Link::absolute,
                    Link::cauchy}) {
    // With b2 = -0.4 the predictors are -1.0 and 0.16 for the first b1, 0.1 and -0.61 for the
    // second, so each real is tried on both sides of zero.
    for (double b1 : {-0.8, 0.3}) {
      prepare(link, b1, -0.4);
      model_.nlbetas = 0;
      estmat_real_variances(listing, data_set, model_, fit);
      // Kept apart because the second call writes its result into the same matrix.
      const FArray<double, 2> analytic = fit.pass.vcrmat;
      prepare(link, b1, -0.4);
      model_.nlbetas = 1;  // a model with extra betas takes numerical derivatives
      estmat_real_variances(listing, data_set, model_, fit);
      // Reset here because the next prepare reads a new model before the flag is set again.
      model_.nlbetas = 0;
      for (int i = 1; i <= 2; ++i)
        EXPECT_NEAR(fit.pass.vcrmat(i, i), analytic(i, i), 1e-7 * std::max(1.0, std::fabs(analytic(i, i))))
            << "link " << sm::link_name(link) << " beta " << b1 << " real " << i;
    }
  }
}

TEST_F(RealVariances, DeltaMethodOfOneRealAndOneBeta) {
  // The expected variance is the squared derivative of the real times the beta variance 0.25. For
  // logit, beta = ln 4 gives real 0.8 and derivative 0.8 * 0.2 = 0.16, hence 0.0064; for log the
  // derivative is the real itself, 3, hence 2.25.
  struct Case {
    sm::Link link;
    double beta, variance;
  } cases[] = {{sm::Link::logit, std::log(0.8 / 0.2), 0.25 * 0.16 * 0.16},
               {sm::Link::log, std::log(3.0), 0.25 * 9.0},
               {sm::Link::identity, 0.4, 0.25}};
  for (auto c : cases) {
    // Phi and p share index 1, which leaves a single real parameter.
    model("proc chmatrix occasions=2 groups=1 hist=2 etype=live;\n11 1;\nproc estimate;\n"
          "group=1 Phi rows=1 cols=1 triang constant=1;\ngroup=1 p rows=1 cols=1 triang constant=1;\n"
          "design matrix constraints=1 covariates=1 identity;",
          c.link);
    fit.nfree = 1;
    fit.betast.allocate(1);
    fit.betast(1) = c.beta;
    fit.beta.allocate(1);
    fit.parm.allocate(1);
    fit.pass.vcmat.allocate(1, 1);
    fit.pass.vcmat(1, 1) = 0.25;
    estmat_real_variances(listing, data_set, model_, fit);
    EXPECT_NEAR(fit.pass.vcrmat(1, 1), c.variance, 1e-12) << c.link;
  }
}

namespace {
std::string run_job(const std::string& name, const std::string& input, std::vector<std::string> extra = {}) {
  return vorl_test::fitted_listing(name, input, vorl_test::and_then({"nocolor", "i=job.inp", "o=job.lst"}, extra));
}

// Ten histories of 88 animals, shared by the table and LOOP tests; the text ends in a newline so
// that a proc estimate line can follow directly.
const std::string live5 =
    "proc chmatrix occasions=5 groups=1 hist=10 etype=live;\n 11010 12;\n 10000 30;\n 01101 4;\n 00111 2;\n"
    " 10101 5;\n 01001 7;\n 11111 9;\n 10110 6;\n 11100 8;\n 01110 5;\n";
}  // namespace

// No PIM refers to real 3, so fixing it leaves Phi and p free; its row must show a zero error and
// both limits at the fixed value.
TEST(RealTable, IntervalOfEachClassAndFixedParameters) {
  const std::string listing = run_job(
      "real_table", live5 + "proc estimate link=logit;\n model={Phi(.)p(.)};\n"
                            " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n"
                            " design matrix constraints=3 covariates=2;\n 1 0;\n 0 1;\n 0 1;\n"
                            " fixed=1;\n parm(3)=0.25;\n");
  auto row = listing.find("     1:real 1    ");
  ASSERT_NE(row, std::string::npos) << listing;
  // Skips the 13 characters of the row label, 7 for the number and colon and 6 for the name, whose
  // digits would otherwise be read as the estimate.
  std::istringstream in(listing.substr(row + 7 + 6));
  double p, se, lo, hi;
  in >> p >> se >> lo >> hi;
  // The logit-scale interval, computed here from the printed estimate and error.
  const double C = std::exp(1.96f * se / (p * (1 - p)));
  // Dividing or multiplying the odds by C is a shift on the logit scale, which keeps the limits
  // inside 0 to 1. For p = 0.5 and se = 0.05, C is about 1.48 and the limits are about 0.403 and
  // 0.597.
  EXPECT_NEAR(lo, p / (p + (1 - p) * C), 2e-7);
  EXPECT_NEAR(hi, p / (p + (1 - p) / C), 2e-7);
  EXPECT_NE(listing.find("     3:real 3                 0.2500000       0.0000000       0.2500000       0.2500000"
                         "      Fixed\n"),
            std::string::npos)
      << listing;
}

TEST_F(RealVariances, AbundanceOfClosedCapturesGetsALogNormalInterval) {
  vorl_test::InstalledChprob closed_routine{routine_table};
  model("proc chmatrix occasions=3 groups=1 hist=8 etype=closed;\n111 4;\n110 6;\n101 5;\nproc estimate;\n"
        "group=1 p rows=1 cols=3 square constant=1;\ngroup=1 c rows=1 cols=2 square constant=1;\n"
        "group=1 f0 rows=1 cols=1 square constant=2;\ndesign matrix constraints=2 covariates=2 identity;");
  // No fit is run: the table takes its estimates and variances from these values, and the variance
  // 9 must be printed as a standard error of 3.
  fit.parm(1) = 0.4;
  fit.parm(2) = 12.5;
  fit.pass.vcrmat.allocate(2, 2);
  fit.pass.vcrmat(1, 1) = 0.0025;
  fit.pass.vcrmat(2, 2) = 9.0;
  fit.pass.chat = 1.0;
  estmat_real_table(job, data_set, model_, random, settings, fit);
  const std::string l = listing_text();
  auto row = l.find("     2:real 2    ");
  ASSERT_NE(row, std::string::npos) << l;
  std::istringstream in(l.substr(row + 13));
  double p, se, lo, hi;
  in >> p >> se >> lo >> hi;
  EXPECT_EQ(se, 3.0);
  // The limits are equal ratios away from the estimate, not equal distances, and stay positive: C
  // is about 1.59, giving roughly 7.86 and 19.88 around 12.5.
  const double C = std::exp(1.96f * std::sqrt(std::log(1 + (3.0 / 12.5) * (3.0 / 12.5))));
  EXPECT_NEAR(lo, 12.5 / C, 5e-6);
  EXPECT_NEAR(hi, 12.5 * C, 5e-6);
}

TEST(Loop, SingularBetasAreFixedAndThePassRepeated) {
  // Phi takes indices 1 to 4 and p takes 5 to 8. With full time dependence the last Phi and the
  // last p enter the likelihood only as a product, so 7 of the 8 betas can be estimated.
  const std::string model = " model={Phi(t)p(t)};\n group=1 Phi rows=4 cols=4 triang time=1;\n"
                            " group=1 p rows=4 cols=4 triang time=5;\n design matrix constraints=8 covariates=8 identity;\n";
  const std::string once = run_job("loop_off", live5 + "proc estimate link=logit;\n" + model);
  const std::string looped = run_job("loop_on", live5 + "proc estimate link=logit loop;\n" + model);
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  // Without LOOP one pass reports one singular beta; with it, passes go on
  // while the free betas number at least the estimable count of the first.
  EXPECT_EQ(count(once, "Real Function Parameters of {Phi(t)p(t)}"), 1);
  EXPECT_EQ(count(once, " is a singular value."), 1);
  const int passes = count(looped, "Real Function Parameters of {Phi(t)p(t)}");
  EXPECT_GE(passes, 2);
  // Every pass must run its own search, not just print the table again.
  EXPECT_EQ(count(looped, "Number of function evaluations was"), passes);
  // Each later pass fits one beta fewer.
  EXPECT_NE(looped.find(" for 8 parameters."), std::string::npos);
  EXPECT_NE(looped.find(" for 7 parameters."), std::string::npos);
  EXPECT_NE(looped.find("Parameter  Parameter       Value          Value"), std::string::npos);
}
