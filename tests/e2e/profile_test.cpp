// Profile-likelihood confidence intervals, run as a user runs the program:
// each printed limit is checked against a profile likelihood of the
// live-recapture study computed here, from the likelihood written out
// directly and maximised over the other parameter by a search of our own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "estimate/live_study.h"
#include "support/job.h"
#include "support/test_kit.h"

namespace ls = live_study;

namespace {

// The rise of -2 ln L at a limit that the search aims at, times c-hat.
constexpr double quantile = 3.84;
// How close -2 ln L at a printed limit must come to its target: the limits
// are printed to seven decimals, and -2 ln L moves by about 0.01 per 0.0001
// of the parameter there.
constexpr double gap_tolerance = 1e-3;

const std::string pims = " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n";

std::string dot_model(const std::string& options, const std::string& profile) {
  return "proc estimate link=logit" + options + ";\n model={dot};\n" + pims +
         " design matrix constraints=2 covariates=2 identity;\n" + profile + "\n";
}

using JobRun = vorl_test::Job;

JobRun run(const std::string& name, const std::string& input) {
  JobRun r = vorl_test::run_stopped_job(name, input, {"v=job.vcv"});
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  return r;
}

// One row of the real-parameter table: "(1x,i5,':',a,t28,4('  ',a14),2x,a)".
struct Row {
  double estimate = NAN, se = NAN, lower = NAN, upper = NAN;
  std::string note;
};

Row real_row(const std::string& listing, int i) {
  Row row;
  const auto table = listing.find("Real Function Parameters of ");
  EXPECT_NE(table, std::string::npos);
  if (table == std::string::npos) return row;
  char label[8];
  std::snprintf(label, sizeof label, "\n %5d:", i);
  const auto at = listing.find(label, table);
  EXPECT_NE(at, std::string::npos) << "row " << i;
  if (at == std::string::npos) return row;
  const std::string line = listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
  auto field = [&](int k) { return std::stod(line.substr(static_cast<std::size_t>(29 + 16 * k), 14)); };
  row.estimate = field(0);
  row.se = field(1);
  row.lower = field(2);
  row.upper = field(3);
  row.note = line.size() > 93 ? line.substr(93) : "";
  row.note.erase(row.note.find_last_not_of(' ') + 1);
  return row;
}

// -2 ln L maximised over the other parameter, with Phi (which = 1) or p
// (which = 2) held at x.
double profile(int which, double x) {
  auto at = [which, x](double other) {
    return which == 1 ? ls::minus_two_loglike(x, other) : ls::minus_two_loglike(other, x);
  };
  return at(ls::golden(at, 1e-9, 1 - 1e-9));
}

double minimum() {
  const double phi = ls::golden([](double v) { return profile(1, v); }, 1e-9, 1 - 1e-9);
  return profile(1, phi);
}

// The point between a and b where the profile rises by `rise` above the
// minimum (the profile is above it at a and below it at b).
double crossing(int which, double rise, double a, double b) {
  const double target = minimum() + rise;
  for (int k = 0; k < 100; ++k) {
    const double m = (a + b) / 2;
    (profile(which, m) > target ? a : b) = m;
  }
  return (a + b) / 2;
}

// The records of a variance-covariance file by tag: each is a 4-byte length,
// the payload (an 8-character tag and its values) and the length again.
std::map<std::string, std::vector<double>> vc_records(const std::string& path) {
  std::map<std::string, std::vector<double>> out;
  std::ifstream in(path, std::ios::binary);
  for (std::int32_t length = 0; in.read(reinterpret_cast<char*>(&length), 4);) {
    std::vector<char> payload(static_cast<std::size_t>(length));
    in.read(payload.data(), length);
    std::int32_t again = 0;
    in.read(reinterpret_cast<char*>(&again), 4);
    EXPECT_EQ(again, length);
    const std::string tag(payload.data(), 8);
    std::vector<double> values(static_cast<std::size_t>(length - 8) / 8);
    std::memcpy(values.data(), payload.data() + 8, values.size() * 8);
    out[tag] = values;
  }
  return out;
}

}  // namespace

TEST(Profile, EachLimitIsWhereMinusTwoLogLRisesByTheQuantile) {
  const JobRun r = run("profile_dot", ls::data_section() + dot_model("", "profile = 1 2;"));
  const double least = minimum();
  for (int i : {1, 2}) {
    SCOPED_TRACE("real parameter " + std::to_string(i));
    const Row row = real_row(r.listing, i);
    EXPECT_EQ(row.note, "Profile c-hat=1.0000000");
    ASSERT_LT(row.lower, row.estimate);
    ASSERT_GT(row.upper, row.estimate);
    EXPECT_NEAR(profile(i, row.lower) - least, quantile, gap_tolerance);
    EXPECT_NEAR(profile(i, row.upper) - least, quantile, gap_tolerance);
    // The same limits as our own search finds, and as lopsided: the profile
    // of a probability is not symmetric about its estimate.
    const double lower = crossing(i, quantile, 1e-6, row.estimate);
    const double upper = crossing(i, quantile, 1 - 1e-6, row.estimate);
    EXPECT_NEAR(row.lower, lower, 2e-6);
    EXPECT_NEAR(row.upper, upper, 2e-6);
    const double lopsided = (row.estimate - row.lower) - (row.upper - row.estimate);
    EXPECT_NEAR(lopsided, (row.estimate - lower) - (upper - row.estimate), 5e-6);
    EXPECT_GT(std::fabs(lopsided), 1e-3);
  }
  EXPECT_EQ(r.listing.find("profile likelihood confidence limit"), std::string::npos);
  // The file keeps the printed limits.
  const auto records = vc_records(r.dir + "/job.vcv");
  ASSERT_EQ(records.at("REAL LCI").size(), 2u);
  for (int i : {1, 2}) {
    const Row row = real_row(r.listing, i);
    EXPECT_NEAR(records.at("REAL LCI")[static_cast<std::size_t>(i - 1)], row.lower, 5e-8);
    EXPECT_NEAR(records.at("REAL UCI")[static_cast<std::size_t>(i - 1)], row.upper, 5e-8);
  }
}

TEST(Profile, CHatAboveOneWidensTheLimitsToItsMultipleOfTheQuantile) {
  const std::string data = ls::data_section();
  const JobRun one = run("profile_chat1", data + dot_model("", "profile = 1;"));
  const JobRun two = run("profile_chat2", data + dot_model("", "profile = chat = 2 1;"));
  const double least = minimum();
  const Row narrow = real_row(one.listing, 1), wide = real_row(two.listing, 1);
  EXPECT_EQ(wide.note, "Profile c-hat=2.0000000");
  EXPECT_NEAR(profile(1, wide.lower) - least, 2 * quantile, gap_tolerance);
  EXPECT_NEAR(profile(1, wide.upper) - least, 2 * quantile, gap_tolerance);
  EXPECT_NEAR(wide.lower, crossing(1, 2 * quantile, 1e-6, wide.estimate), 2e-6);
  EXPECT_NEAR(wide.upper, crossing(1, 2 * quantile, 1 - 1e-6, wide.estimate), 2e-6);
  EXPECT_LT(wide.lower, narrow.lower - 0.01);
  EXPECT_GT(wide.upper, narrow.upper + 0.01);
  // Only the profiled parameter has a profile row.
  EXPECT_EQ(real_row(two.listing, 2).note, "");
}

TEST(Profile, EveryMethodThatSearchesFindsTheSameLimits) {
  const double least = minimum();
  // Differential evolution searches the betas within -2 .. 2 only: the upper
  // limit of Phi lies beyond logit 2, so that run stops at the edge of its
  // box, and the limit is marked as not found.
  const double phi_upper = crossing(1, quantile, 1 - 1e-6, 0.85);
  ASSERT_GT(ls::logit(phi_upper), 2.0);
  struct Case {
    const char* method;
    bool phi_upper_found;
  } cases[] = {{"simanneal", true}, {"optmiz", true}, {"newoptmiz", true}, {"diff_evol", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string method = c.method;
    const JobRun r = run("profile_" + method, ls::data_section() + dot_model(" seed=4711 " + method, "profile = 1 2;"));
    for (int i : {1, 2}) {
      SCOPED_TRACE("real parameter " + std::to_string(i));
      const Row row = real_row(r.listing, i);
      EXPECT_NEAR(profile(i, row.lower) - least, quantile, gap_tolerance);
      if (i == 1 && !c.phi_upper_found) {
        EXPECT_EQ(row.note, "Profile c-hat=1.0000000   *U");
        EXPECT_NE(r.listing.find("The upper profile likelihood confidence limit of real parameter 1 was not found; "
                                 "its row is marked *U."),
                  std::string::npos);
        EXPECT_LT(row.upper, phi_upper);
        continue;
      }
      EXPECT_EQ(row.note, "Profile c-hat=1.0000000");
      EXPECT_NEAR(profile(i, row.upper) - least, quantile, gap_tolerance);
    }
  }
}

TEST(Profile, MethodsWithoutASearchMarkTheLimitsAsNotFound) {
  for (const std::string method : {"simanneal2", "simanneal3"}) {
    SCOPED_TRACE(method);
    const JobRun r = run("profile_" + method, ls::data_section() + dot_model(" seed=4711 " + method, "profile = 2;"));
    const Row row = real_row(r.listing, 2);
    EXPECT_EQ(row.note, "Profile c-hat=1.0000000  *LU");
    EXPECT_NE(r.listing.find("The lower and upper profile likelihood confidence limits of real parameter 2 were "
                             "not found; its row is marked *LU."),
              std::string::npos);
    // The file keeps the limits as the search left them: the estimate.
    const auto records = vc_records(r.dir + "/job.vcv");
    EXPECT_EQ(records.at("REAL LCI")[1], records.at("REAL PAR")[1]);
    EXPECT_EQ(records.at("REAL UCI")[1], records.at("REAL PAR")[1]);
    // The parameter without a request keeps its usual interval.
    EXPECT_EQ(real_row(r.listing, 1).note, "");
  }
}

TEST(Profile, AnEvaluationLimitBeyondThirtyTwoBitsStillSearches) {
  // OPTMIZ allows MAXFN evaluations per free beta: two billion times two
  // does not fit in 32 bits.
  const JobRun r =
      run("profile_maxfn", ls::data_section() + dot_model(" optmiz maxfn=2000000000", "profile = 1;"));
  const Row row = real_row(r.listing, 1);
  EXPECT_EQ(row.note, "Profile c-hat=1.0000000");
  EXPECT_NEAR(profile(1, row.lower) - minimum(), quantile, gap_tolerance);
  EXPECT_NEAR(profile(1, row.upper) - minimum(), quantile, gap_tolerance);
  EXPECT_EQ(r.listing.find("exceeded MAXFN"), std::string::npos);
}

TEST(Profile, AStarvedSearchWarnsAndMarksItsLimits) {
  // Started at the maximum, the fit needs few evaluations; twenty are far
  // too few for a search of a limit.
  const std::string start = " initial = " + std::to_string(ls::logit(0.8508623)) + " " +
                            std::to_string(ls::logit(0.5457675)) + ";\n";
  const JobRun r = run("profile_starved", ls::data_section() + dot_model(" maxfn=20", start + " profile = 2;"));
  const std::string& l = r.listing;
  const std::string w = "  * *  WARNING  * *   ";
  // The runs of the lower limit, then the upper one, each with its messages,
  // in this order, just above the row.
  const std::vector<std::string> messages = {
      w + "Error number 3 from lower CI VA09AD optimization routine.",
      w + "Number of function evaluations exceeded MAXFN = 20 before parameters",
      w + "were estimated to NSIG = 6 digits for lower profile CI of parameter 2.",
      w + "Error number 3 from VA09AD optimization routine.",
      w + "Number of function evaluations exceeded MAXFN = 20 before",
      w + "parameters were estimated to NSIG = 6 digits for {dot}.",
      w + "Error number 3 from upper CI VA09AD optimization routine.",
      w + "were estimated to NSIG = 6 digits for upper profile CI of parameter 2.",
      w + "The lower and upper profile likelihood confidence limits of real parameter 2 were not found; its row is "
          "marked *LU.",
      "     2:real 2"};
  std::size_t at = l.find("Real Function Parameters of ");
  for (const std::string& m : messages) {
    at = l.find(m, at);
    ASSERT_NE(at, std::string::npos) << m;
  }
  const Row row = real_row(l, 2);
  EXPECT_EQ(row.note, "Profile c-hat=1.0000000  *LU");
  // What the starved runs left are no profile limits.
  const double least = minimum();
  EXPECT_GT(std::fabs(profile(2, row.lower) - least - quantile), 10 * gap_tolerance);
  EXPECT_GT(std::fabs(profile(2, row.upper) - least - quantile), 10 * gap_tolerance);
}

TEST(Profile, BetasReadBackFromAFileGetTheLimitsOfTheFit) {
  // The read-back fits nothing: its search starts from -2 ln L at the betas
  // of the file, which it evaluates itself.
  const std::string input = ls::data_section() + dot_model("", "profile = 1 2;") + "proc stop;\n";
  const std::string dir = vorl_test::fresh_dir("profile_rdvc");
  vorl_test::write_file(dir + "/job.inp", input);
  auto first = vorl_test::run_vorl({"nocolor", "lines=0", "i=job.inp", "o=fit.lst", "v=fit.vcv"}, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  auto again = vorl_test::run_vorl({"nocolor", "lines=0", "i=job.inp", "o=back.lst", "rdvc=fit.vcv", "v=back.vcv"}, dir);
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string fit = vorl_test::read_file(dir + "/fit.lst"), back = vorl_test::read_file(dir + "/back.lst");
  const double least = minimum();
  for (int i : {1, 2}) {
    SCOPED_TRACE("real parameter " + std::to_string(i));
    const Row a = real_row(fit, i), b = real_row(back, i);
    EXPECT_EQ(b.note, "Profile c-hat=1.0000000");
    EXPECT_NEAR(b.lower, a.lower, 2e-7);
    EXPECT_NEAR(b.upper, a.upper, 2e-7);
    EXPECT_NEAR(profile(i, b.lower) - least, quantile, gap_tolerance);
    EXPECT_NEAR(profile(i, b.upper) - least, quantile, gap_tolerance);
  }
}

TEST(Profile, FixedAndCovariateParametersGetNoSearch) {
  // Phi fixed at 0.8: its row says so, and the limits of p are those of the
  // likelihood of p alone with Phi at 0.8.
  const JobRun fixed =
      run("profile_fixed", ls::data_section() + dot_model("", " fixed=1;\n parm(1)=0.8;\n profile = 1 2;"));
  const Row phi = real_row(fixed.listing, 1), p = real_row(fixed.listing, 2);
  EXPECT_EQ(phi.note, "Fixed");
  EXPECT_EQ(phi.lower, 0.8);
  EXPECT_EQ(phi.upper, 0.8);
  EXPECT_EQ(p.note, "Profile c-hat=1.0000000");
  auto own = [](double v) { return ls::minus_two_loglike(0.8, v); };
  const double least = own(ls::golden(own, 1e-9, 1 - 1e-9));
  EXPECT_NEAR(own(p.lower) - least, quantile, gap_tolerance);
  EXPECT_NEAR(own(p.upper) - least, quantile, gap_tolerance);

  // Phi modeled with an individual covariate: a warning and its usual
  // interval; p still gets its profile limits.
  std::string data = "proc chmatrix occasions=5 groups=1 hist=9 icovar=1 etype=live;\n icovariates x;\n";
  double x = 0.0;
  for (const auto& [history, n] : ls::histories) data += " " + history + " " + std::to_string(n) + " " + std::to_string(x += 0.25) + ";\n";
  const JobRun covariate = run("profile_covariate", data + "proc estimate link=logit;\n" + pims +
                                                        " design matrix constraints=2 covariates=3;\n 1 x 0;\n 0 0 1;\n"
                                                        " profile = 1 2;\n");
  EXPECT_NE(covariate.listing.find("Real Parameter 1:real 1 is modeled with an individual covariate and cannot have a "
                                   "profile likelihood confidence interval."),
            std::string::npos);
  EXPECT_EQ(real_row(covariate.listing, 1).note, "");
  EXPECT_EQ(real_row(covariate.listing, 2).note, "Profile c-hat=1.0000000");
}

TEST(Profile, LimitsAreTheSameForAnyThreadCount) {
  const std::string input = ls::data_section() + dot_model("", "profile = 1 2;") + "proc stop;\n";
  const std::string dir = vorl_test::fresh_dir("profile_threads");
  vorl_test::write_file(dir + "/job.inp", input);
  std::vector<std::string> rows;
  for (const std::string threads : {"threads=1", "threads=8"}) {
    auto r = vorl_test::run_vorl({"nocolor", "lines=0", threads, "i=job.inp", "o=" + threads + ".lst"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string l = vorl_test::read_file(dir + "/" + threads + ".lst");
    const auto at = l.find("\n     1:real 1", l.find("Real Function Parameters of "));
    ASSERT_NE(at, std::string::npos);
    rows.push_back(l.substr(at, l.find("\n\n", at + 1) - at));
  }
  EXPECT_EQ(rows[0], rows[1]);
}
