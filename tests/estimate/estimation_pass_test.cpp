// The model header, default starting values and the estimation pass, run as
// a user runs the program and against independent calculations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <vector>

#include "base/job.h"
#include "base/model_settings.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "estimate/live_study.h"
#include "model/data_module.h"
#include "model/model.h"
#include "support/capture.h"
#include "support/job.h"
#include "support/test_chprob.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// Five occasions, one group: the histories and their frequencies.
const live_study::Histories study = {{"11010", 12}, {"10000", 30}, {"01101", 4}, {"00111", 2},
                                     {"10101", 5},  {"01001", 7},  {"11111", 9}, {"10110", 6}};

std::string data_section() { return live_study::data_section(study); }

double minus_two_loglike(double phi, double p) { return live_study::minus_two_loglike(phi, p, study); }

using live_study::golden;

using vorl_test::number_after;

vorl_test::RunResult run(const std::string& name, const std::string& model, std::string& listing) {
  const vorl_test::Job j =
      vorl_test::run_job(name, data_section() + model + "proc stop;\n", {"nocolor", "i=job.inp", "o=job.lst"});
  listing = j.listing;
  return j.result;
}

const std::string dot_model =
    "proc estimate link=logit;\n model={Phi(.)p(.)};\n group=1 Phi rows=4 cols=4 triang constant=1;\n"
    " group=1 p rows=4 cols=4 triang constant=2;\n design matrix constraints=2 covariates=2 identity;\n";

}  // namespace

TEST(EstimationPass, ConstantSurvivalAndCaptureFitToTheMaximumLikelihood) {
  std::string listing;
  auto r = run("pass_dot", dot_model, listing);
  ASSERT_EQ(r.status, 0) << r.err;
  // The maximum of the same likelihood, found here by a search of our own.
  const double phi = golden([](double ph) { return minus_two_loglike(ph, golden([ph](double p) { return minus_two_loglike(ph, p); }, 1e-6, 1 - 1e-6)); }, 1e-6, 1 - 1e-6);
  const double p = golden([phi](double pp) { return minus_two_loglike(phi, pp); }, 1e-6, 1 - 1e-6);
  const double best = minus_two_loglike(phi, p);
  EXPECT_NEAR(vorl_test::m2ll(listing, "Phi(.)p(.)"), best, 5e-5);
  EXPECT_NEAR(number_after(listing, "Penalty {Phi(.)p(.)} = "), 0.0, 0.0);
  EXPECT_NE(listing.find("   Model is {Phi(.)p(.)}\n\n Link Function Used is LOGIT        \n\n"
                         " Variance Estimation Procedure Used is 2ndPart \n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("Number of function evaluations was "), std::string::npos);
  EXPECT_LE(std::fabs(number_after(listing, "Maximum ABS(G) {Phi(.)p(.)} = ")), 1.0);

  // The saturated model and the effective sample size, by hand: one
  // multinomial per release cohort; every live encounter before the last
  // occasion counts the animals once.
  double released[5] = {0, 0, 0, 0, 0};
  for (const auto& [h, n] : study) released[h.find('1')] += n;
  double saturated = 0;
  for (const auto& [h, n] : study)
    if (h.find('1') < 4) saturated += n * std::log(n / released[h.find('1')]);
  EXPECT_NEAR(number_after(listing, "-2logL(saturated) = "), -2 * saturated, 5e-5);
  // Left-adjusted in its 14 characters: the number right after "= ".
  EXPECT_TRUE(std::regex_search(listing, std::regex(R"(\n -2logL\(saturated\) = [0-9][0-9.]{8} {5}\n)"))) << listing;
  double ess = 0;
  for (const auto& [h, n] : study) {
    const auto last = h.rfind('1');
    for (std::size_t j = h.find('1'); j <= std::min<std::size_t>(last, 3); ++j)
      if (h[j] == '1') ess += n;
  }
  EXPECT_EQ(number_after(listing, "Effective Sample Size = "), std::floor(ess + 0.5));
}

TEST(EstimationPass, ModelWithEveryBetaFixedIsOnlyEvaluated) {
  std::string listing;
  auto r = run("pass_fixed", "proc estimate link=logit;\n model={fixed};\n"
               " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n"
               " design matrix constraints=2 covariates=2 identity;\n betafixed=2;\n beta(1)=0.5;\n beta(2)=-0.3;\n",
               listing);
  ASSERT_EQ(r.status, 0) << r.err;
  const double phi = 1 / (1 + std::exp(-0.5)), p = 1 / (1 + std::exp(0.3));
  EXPECT_NEAR(vorl_test::m2ll(listing, "fixed"), minus_two_loglike(phi, p), 5e-5);
  EXPECT_NE(listing.find("Penalty {fixed} = "), std::string::npos);
  EXPECT_EQ(listing.find("Number of function evaluations"), std::string::npos);
  EXPECT_EQ(listing.find("Gradient {fixed}"), std::string::npos);
}

TEST(EstimationPass, LogAndIdentityLinksStartFromAFitUnderSin) {
  for (const char* link : {"log", "identity"}) {
    std::string listing;
    auto r = run(std::string("pass_start_") + link,
                 std::string("proc estimate link=") + link + " debug;\n model={start};\n"
                 " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n"
                 " design matrix constraints=2 covariates=2 identity;\n",
                 listing);
    ASSERT_EQ(r.status, 0) << r.err;
    // The SIN pre-fit and the fit itself: the optimiser runs twice.
    std::regex evaluations("Number of function evaluations was");
    EXPECT_EQ(std::distance(std::sregex_iterator(listing.begin(), listing.end(), evaluations), std::sregex_iterator()),
              2)
        << link;
    // The debug lines of each cell, before and after the fit, name the history.
    EXPECT_NE(listing.find("\n 11010 Count = 12  Cell Prob="), std::string::npos) << link;
    EXPECT_NE(listing.find("\n 11010  Count = 12  Cell Prob = "), std::string::npos) << link;
    auto p = listing.find(" Starting beta values:\n");
    ASSERT_NE(p, std::string::npos);
    std::istringstream values(listing.substr(p + 23, listing.find('\n', p + 23) - p - 23));
    double a = 0, b = 0;
    values >> a >> b;
    if (std::string(link) == "log") {
      EXPECT_LE(a, -0.01);
      EXPECT_LE(b, -0.01);
    } else {
      EXPECT_GE(a, 0.0);
      EXPECT_LE(a, 0.99);
      EXPECT_GE(b, 0.0);
      EXPECT_LE(b, 0.99);
    }
  }
}

TEST(EstimationPass, DebugListsEveryStartingBeta) {
  // Beta 2 is fixed: one free beta, but the list shows both entries of the
  // starting vector.
  std::string listing;
  auto r = run("pass_debug_betast", "proc estimate link=logit debug;\n model={debug};\n"
               " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n"
               " design matrix constraints=2 covariates=2 identity;\n betafixed=1;\n beta(2)=-0.3;\n",
               listing);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto p = listing.find(" Starting beta values:\n");
  ASSERT_NE(p, std::string::npos) << listing;
  const auto from = p + 23;
  std::istringstream line(listing.substr(from, listing.find('\n', from) - from));
  std::vector<double> values;
  for (double v = 0; line >> v;) values.push_back(v);
  EXPECT_EQ(values.size(), 2u) << listing.substr(p, 120);
}

TEST(EstimationPass, ProbabilitiesThatAreNotNumbersNeverPassForConvergence) {
  std::string listing;
  // The root of a negative covariate value is not a number, and neither
  // are the probabilities and gradients that follow from it.
  auto dir = vorl_test::fresh_dir("pass_nan");
  vorl_test::write_file(dir + "/job.inp",
                        "proc chmatrix occasions=3 groups=1 hist=3 icovar=1 etype=live;\nicovariates w;\n"
                        "110 1 1;\n101 1 -1;\nproc estimate link=identity;\n model={bad};\n"
                        " group=1 Phi rows=2 cols=2 triang constant=1;\n group=1 p rows=2 cols=2 triang constant=2;\n"
                        " design matrix constraints=2 covariates=1;\n POWER(w 0.5);\n 1;\n initial 0.5;\nproc stop;\n");
  auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  listing = vorl_test::read_file(dir + "/job.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(listing.find(" ERROR -- Numerical convergence never reached."), std::string::npos) << listing;
}

// Capture fixed at 0 on the last occasion: the histories seen there are
// impossible, at the probability floor whatever the other betas are. The
// fit of the rest goes on, and a warning gives their number.
TEST(EstimationPass, HistoriesAtTheFloorAtTheEstimatesAreCounted) {
  std::string listing;
  auto r = run("pass_floored", "proc estimate link=logit;\n model={floored};\n"
               " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang time=2;\n"
               " design matrix constraints=5 covariates=5 identity;\n fixed=1;\n parm(5)=0;\n",
               listing);
  ASSERT_EQ(r.status, 0) << r.err << listing;
  int seen_last = 0;
  for (const auto& [h, n] : study) seen_last += h[4] == '1' ? 1 : 0;
  ASSERT_GT(seen_last, 0);
  const auto at = listing.find("Encounter histories at the probability floor at the estimates (probability 0 or "
                               "below 2.2E-308): ");
  ASSERT_NE(at, std::string::npos) << listing;
  EXPECT_EQ(number_after(listing.substr(at), "2.2E-308): "), seen_last);
  // The warning stands with the fit's report, before its -2logL.
  EXPECT_LT(at, listing.find("-2logL {floored} = "));
  EXPECT_LE(std::fabs(number_after(listing, "Maximum ABS(G) {floored} = ")), 1.0);
  // A fit that leaves no history at the floor says nothing of it.
  std::string plain;
  ASSERT_EQ(run("pass_not_floored", dot_model, plain).status, 0);
  EXPECT_EQ(plain.find("probability floor"), std::string::npos);
}

namespace {
class StartingValues : public vorl_test::CaptureTest {
 protected:
  vorl_test::InstalledChprob any_type_has_a_routine{routine_table};
  void run(const std::string& input) {
    job.options.num_max_threads = 1;
    read_data_set(input + "\nproc stop;\n");
    read_model();
  }
  std::vector<double> start(int ident) {
    std::vector<double> b(static_cast<std::size_t>(model_.ncovs_nlbetas), 99.0);
    estmat_initpar(data_set, model_, b.data(), ident);
    return b;
  }
};
}  // namespace

TEST_F(StartingValues, DefaultsAndValuesFromTheData) {
  run("proc chmatrix occasions=3 groups=2 hist=2 etype=closed;\n110 1 1;\nproc estimate;\n"
      "group=1 p rows=1 cols=3 square constant=1;\ngroup=1 c rows=1 cols=2 square constant=2;\n"
      "group=1 f0 rows=1 cols=1 square constant=3;\ngroup=2 p rows=1 cols=3 square constant=4;\n"
      "group=2 c rows=1 cols=2 square constant=5;\ngroup=2 f0 rows=1 cols=1 square constant=6;\n"
      "design matrix constraints=6 covariates=6 identity;");
  EXPECT_EQ(start(1), (std::vector<double>{-0.1, -0.1, 1.0, -0.1, -0.1, 1.0}));
  EXPECT_EQ(start(0), std::vector<double>(6, -0.1));
  model_.bindex(3) = 0;  // a fixed f0 of group 1 gets no data-based value
  model_.bindex(4) = 3, model_.bindex(5) = 4, model_.bindex(6) = 5;
  auto b = start(1);
  EXPECT_EQ(b[4], 1.0);
  EXPECT_EQ(b[2], -0.1);

  run("proc chmatrix occasions=4 groups=1 hist=2 etype=jolly;\n1100 1;\nproc estimate;\n"
      "group=1 Phi rows=1 cols=3 square constant=1;\ngroup=1 p rows=1 cols=4 square constant=2;\n"
      "group=1 Lambda rows=1 cols=3 square time=3;\ngroup=1 N rows=1 cols=1 square constant=6;\n"
      "design matrix constraints=6 covariates=6 identity;");
  EXPECT_EQ(start(1), (std::vector<double>{-0.1, -0.1, 0.0, 0.0, 0.0, 5.0}));
}

// Two species (data type 113): at the default start of an identity design
// every derived state and joint outcome of a survey is a probability above
// 0 (at -0.1 everywhere, A alone and "none seen" are not), under each link
// the default start serves.
TEST_F(StartingValues, TwoSpeciesStartWhereEveryDerivedProbabilityIsPositive) {
  struct Case {
    const char* link;
    double (*real)(double);
  } cases[] = {
      {"logit", [](double b) { return 1 / (1 + std::exp(-b)); }},
      {"loglog", [](double b) { return std::exp(-std::exp(-b)); }},
      {"cloglog", [](double b) { return 1 - std::exp(-std::exp(b)); }},
      {"sin", [](double b) { return (std::sin(b) + 1) / 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    std::string model = std::string("proc estimate link=") + c.link + ";\n";
    const char* names[] = {"PsiAB", "PsiA", "PsiB", "pA", "pB", "rAB", "rAb", "raB"};
    for (int k = 1; k <= 8; ++k)
      model += std::string("group=1 ") + names[k - 1] + " rows=1 cols=" + (k <= 3 ? "1" : "2") + " square constant=" +
               std::to_string(k) + ";\n";
    run("proc chmatrix occasions=2 groups=1 hist=2 etype=2SpecOccup;\n1101 3;\n0010 2;\n" + model +
        "design matrix constraints=8 covariates=8 identity;");
    const auto b = start(1);
    ASSERT_EQ(b.size(), 8u);
    std::vector<double> t;
    for (double x : b) t.push_back(c.real(x));
    const double derived[] = {t[0], t[1] - t[0], t[2] - t[0], 1 - t[1] - t[2] + t[0], t[3], 1 - t[3],
                              t[4], 1 - t[4], t[5], t[6], t[7], 1 - t[5] - t[6] - t[7]};
    for (double d : derived) EXPECT_GT(d, 0.1) << d;
    // Independence at one half.
    EXPECT_NEAR(t[0], t[1] * t[2], 1e-15);
    EXPECT_NEAR(t[5], t[3] * t[4], 1e-15);
    EXPECT_EQ(start(0), std::vector<double>(8, -0.1));
  }
}

// The abundance-based occupancy types start Lambda (log link) at the mean
// abundance the data suggest, per group: counts from the sites' largest
// count, detections from the share of sites with one, read as the chance
// that a Poisson abundance is not 0. Detection r keeps -0.1.
TEST_F(StartingValues, LambdaFromTheSitesLargestCounts) {
  const std::string pims =
      "group=1 r rows=1 cols=1 square constant=1;\ngroup=1 Lambda rows=1 cols=1 square constant=2;\n"
      "group=2 r rows=1 cols=1 square constant=3;\ngroup=2 Lambda rows=1 cols=1 square constant=4;\n"
      "design matrix constraints=4 covariates=4 identity;";
  // Largest counts 12, 3 and 0, at frequencies 2, 1, 1 and 0, 5, 3.
  run("proc chmatrix occasions=3 groups=2 hist=3 etype=OccupRPoisson;\n120507 2 0;\n..0300 1 5;\n000000 1 3;\n"
      "proc estimate link=logit;\n" + pims);
  EXPECT_EQ(start(1), (std::vector<double>{-0.1, std::log((2 * 12 + 3) / 4.0), -0.1, std::log(15 / 8.0)}));
  EXPECT_EQ(start(0), std::vector<double>(4, -0.1));
  // A detection at 3 of 8 sites in group 1, at none in group 2: Lambda
  // stays at its default where nothing was seen.
  run("proc chmatrix occasions=3 groups=2 hist=3 etype=OccupRNPoisson;\n100 2 0;\n0.0 5 4;\n.11 1 0;\n"
      "proc estimate link=logit;\n" + pims);
  EXPECT_EQ(start(1), (std::vector<double>{-0.1, std::log(-std::log(1 - 3 / 8.0)), -0.1, -0.1}));
}
