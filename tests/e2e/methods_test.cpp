// PROC ESTIMATE with the optimisation methods OPTMIZ and NEWOPTMIZ on the
// bundled live-recapture example: the same fits as the default method, with
// the whole estimation output.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "estimate/live_study.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace {

const std::string constant = "{Phi(.)p(.)}";
const std::string by_time = "{Phi(t)p(t)}";

// The bundled example with the options added to each PROC ESTIMATE.
std::string example_with(const std::string& options) {
  std::string text = vorl_test::read_file(vorl_test::source_path("examples/live.inp"));
  const std::string statement = "proc estimate link=logit";
  for (auto p = text.find(statement); p != std::string::npos; p = text.find(statement, p + 1))
    text.insert(p + statement.size(), options);
  return text;
}

std::string listing_of(const std::string& name, const std::string& options) {
  const vorl_test::Job j =
      vorl_test::run_job(name, example_with(options), {"nocolor", "lines=0", "i=job.inp", "o=job.lst"});
  EXPECT_EQ(j.result.status, 0) << j.result.err;
  EXPECT_NE(j.result.err.find("STOP NORMAL EXIT"), std::string::npos) << j.result.err;
  return j.listing;
}

// The numbers on the listing line that starts with the label, after it.
std::vector<double> numbers_after(const std::string& listing, const std::string& label) {
  std::vector<double> v;
  const auto p = listing.find(label);
  EXPECT_NE(p, std::string::npos) << label;
  if (p == std::string::npos) return v;
  std::istringstream line(listing.substr(p + label.size(), listing.find('\n', p) - p - label.size()));
  for (double x; line >> x;) v.push_back(x);
  return v;
}

// The part of the listing that belongs to one model.
std::string model_part(const std::string& listing, const std::string& model) {
  const auto p = listing.find("Model is " + model);
  EXPECT_NE(p, std::string::npos) << model;
  const auto q = listing.find("For procedure estimate", p);
  return listing.substr(p, q - p);
}

// The histories of the example, read from the file itself.
live_study::Histories example_histories() {
  live_study::Histories h;
  std::istringstream in(vorl_test::read_file(vorl_test::source_path("examples/live.inp")));
  for (std::string word, count; in >> word;) {
    if (word.size() == 6 && word.find_first_not_of("01") == std::string::npos && in >> count)
      h.emplace_back(word, std::stoi(count.substr(0, count.find(';'))));
  }
  return h;
}

// The listing prints -2logL with four decimals: fits that agree to 1e-4 may
// still print a last digit apart.
constexpr double printed_fit_tolerance = 1.5e-4;

}  // namespace

TEST(Methods, EveryMethodFitsTheLiveExample) {
  // The maximum of constant survival and capture, found here from the
  // histories with a likelihood written out (live_study).
  const live_study::Histories hs = example_histories();
  ASSERT_EQ(hs.size(), 49u);
  auto profile = [&hs](double phi) {
    return live_study::minus_two_loglike(
        phi, live_study::golden([&](double p) { return live_study::minus_two_loglike(phi, p, hs); }, 1e-6, 1 - 1e-6), hs);
  };
  const double phi = live_study::golden(profile, 1e-6, 1 - 1e-6);
  const double p = live_study::golden([&](double q) { return live_study::minus_two_loglike(phi, q, hs); }, 1e-6, 1 - 1e-6);
  const double best = live_study::minus_two_loglike(phi, p, hs);

  const std::string by_default_method = listing_of("methods_va09ad", "");
  const double by_time_default = vorl_test::number_after(by_default_method, " -2logL " + by_time + " = ");
  EXPECT_TRUE(vorl_test::near(vorl_test::number_after(by_default_method, " -2logL " + constant + " = "), best, 0, printed_fit_tolerance));

  for (const std::string method : {"OPTMIZ", "NEWOPTMIZ"}) {
    SCOPED_TRACE(method);
    const std::string listing = listing_of("methods_" + method, " " + method);
    EXPECT_TRUE(vorl_test::near(vorl_test::number_after(listing, " -2logL " + constant + " = "), best, 0,
                                printed_fit_tolerance));
    EXPECT_TRUE(vorl_test::near(vorl_test::number_after(listing, " -2logL " + by_time + " = "), by_time_default, 0,
                                printed_fit_tolerance));
    // The estimates of the identifiable model agree with the maximum.
    EXPECT_NEAR(vorl_test::number_after(listing, "1:Phi "), phi, 2e-6);
    EXPECT_NEAR(vorl_test::number_after(listing, "2:p "), p, 2e-6);
    // Converged, with the whole estimation output of each model.
    EXPECT_EQ(listing.find("Numerical convergence"), std::string::npos);
    for (const std::string& model : {constant, by_time}) {
      SCOPED_TRACE(model);
      const std::string part = model_part(listing, model);
      for (const std::string& label : std::vector<std::string>{
               " Number of function evaluations was ", " -2logL " + model + " = ", " Penalty " + model + " = ",
            " Gradient " + model + ":", " Maximum ABS(G) " + model + " = ", " S Vector " + model + ":",
            " Number of Estimated Parameters " + model + " = ", " DEVIANCE " + model + " = ", " AICc " + model + " = ",
            " Pearson Chisquare " + model + " = ", "LOGIT Link Function Parameters of " + model,
            "Real Function Parameters of " + model, " To compute parameter estimates, CPU Time was "})
        EXPECT_NE(part.find(label), std::string::npos) << label;
      EXPECT_LT(vorl_test::number_after(part, " Maximum ABS(G) " + model + " = "), 1e-3);
    }
    EXPECT_NE(listing.find("E X E C U T I O N   S U C C E S S F U L"), std::string::npos);
  }
}

TEST(Methods, HessianVariancesAfterOptmiz) {
  // With VAREST=HESSIAN the variances come from the method's own Hessian
  // approximation: for OPTMIZ the matrix itself (the default method leaves
  // factors). The standard errors of the identifiable model then agree with
  // those of the exact information, computed here.
  const live_study::Histories hs = example_histories();
  auto profile = [&hs](double phi) {
    return live_study::minus_two_loglike(
        phi, live_study::golden([&](double p) { return live_study::minus_two_loglike(phi, p, hs); }, 1e-6, 1 - 1e-6), hs);
  };
  const double phi = live_study::golden(profile, 1e-6, 1 - 1e-6);
  const double p = live_study::golden([&](double q) { return live_study::minus_two_loglike(phi, q, hs); }, 1e-6, 1 - 1e-6);
  const double a = live_study::logit(phi), b = live_study::logit(p), h = 1e-3;
  auto nll = [&hs](double x, double y) {
    return live_study::minus_two_loglike(live_study::expit(x), live_study::expit(y), hs) / 2;
  };
  const double haa = (nll(a + h, b) - 2 * nll(a, b) + nll(a - h, b)) / (h * h);
  const double hbb = (nll(a, b + h) - 2 * nll(a, b) + nll(a, b - h)) / (h * h);
  const double hab = (nll(a + h, b + h) - nll(a + h, b - h) - nll(a - h, b + h) + nll(a - h, b - h)) / (4 * h * h);
  const double det = haa * hbb - hab * hab;
  const double se_a = std::sqrt(hbb / det), se_b = std::sqrt(haa / det);

  const std::string listing = listing_of("methods_optmiz_hessian", " OPTMIZ varest=hessian");
  const std::string part = model_part(listing, constant);
  const std::vector<double> beta1 = numbers_after(part, "1:beta 1 ");
  const std::vector<double> beta2 = numbers_after(part, "2:beta 2 ");
  ASSERT_GE(beta1.size(), 2u);
  ASSERT_GE(beta2.size(), 2u);
  // A quasi-Newton approximation, not the exact matrix: 1 per cent.
  EXPECT_TRUE(vorl_test::near(beta1[1], se_a, 0.01));
  EXPECT_TRUE(vorl_test::near(beta2[1], se_b, 0.01));
}
