// The optimiser dispatcher: the closing lines, the warnings of the default
// method, and the methods that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/model_settings.h"
#include "optimize/optimizers_module.h"
#include "optimize/optmiz.h"
#include "optimize/problems.h"
#include "support/capture.h"
#include "support/stop.h"

namespace om = optimizers_module;
namespace sm = status_module;
using namespace vorl_test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The value-only form is not called by the default method.
void no_value_objective(int, FArray<double, 1>&, double&, FArray<double, 1>&, FArray<double, 1>&,
                        FArray<double, 2>&) {
  ADD_FAILURE() << "the gradient-free objective was called";
}

struct Result {
  std::vector<double> x, g;
  double f = 0.0;
};

// A run of a job of default settings unless the test gives its own.
Result dispatch(int method, int maxfn, int nsig, const std::vector<double>& start, PassThrough& pt,
                base::Job& job, const std::string& model_name = "{m}") {
  const int n = static_cast<int>(start.size());
  FArray<double, 1> x = farray(start), g(n), h(n * (n + 1) / 2), w(3 * n);
  Result r;
  const Objective objective{no_value_objective, problem_objective, pt.parm, pt.beta, pt.design};
  random_values_module::RandomValues random;  // the stochastic methods are not run here
  optmiz(job, model_name, objective, method, maxfn, nsig, n, x, r.f, h, g, w, random);
  r.x = vec(x, n);
  r.g = vec(g, n);
  return r;
}

// A problem with a constant value and gradient: with a limit of one call the
// default method stops at once (code 3) with this gradient; a zero gradient
// stops it at once with code 2.
Problem constant_gradient(std::vector<double> g) {
  return {"constant", std::vector<double>(g.size(), 0.5), {}, 0.0,
          [](const std::vector<double>&) { return 7.0; },
          [g](const std::vector<double>&) { return g; }};
}

int count_of(const std::string& text, const std::string& what) {
  int k = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

const std::string closing_time =
    " For numerical optimization, CPU Time was <t> and System Time was <t>.\n";

}  // namespace

// An unpaged listing and a screen copy without colour.
class Optmiz : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    listing.color_output = 0;
    listing.maxlin = 0;
  }
};

TEST_F(Optmiz, ClosingLinesReportIterationsAndTime) {
  auto problems = standard_problems();
  for (const Problem& p : {problems[0], problems[4]}) {
    SCOPED_TRACE(p.name);
    const std::string before_listing = listing_text();
    const std::string before_screen = screen();
    PassThrough pt;
    use_problem(p, false);
    Result r = dispatch(om::method_va09ad, om::default_maxfn, om::default_nsig, p.start, pt, job);
    const std::string list = listing_text().substr(before_listing.size());
    const std::string scr = screen().substr(before_screen.size());
    // The count printed for this method is its number of iterations, each of
    // which showed one progress text.
    const int iterations = count_of(scr, " Iteration ");
    ASSERT_GT(iterations, 0);
    EXPECT_LE(iterations, objective_state.calls);
    EXPECT_EQ(mask_listing(list), "\n Number of function evaluations was " + std::to_string(iterations) +
                                      " for " + std::to_string(p.n()) + " parameters.\n" + closing_time);
    const std::string screen_tail = "\n" + closing_time;
    std::string masked = mask_listing(scr);
    ASSERT_GE(masked.size(), screen_tail.size());
    EXPECT_EQ(masked.substr(masked.size() - screen_tail.size()), screen_tail);
    EXPECT_EQ(objective_state.passthrough_faults, 0);
    EXPECT_NEAR(r.f, 0.0, 1e-12);
  }
  // Untouched times are real numbers with three decimals and a unit.
  EXPECT_TRUE(std::regex_search(listing_text(), std::regex(R"(CPU Time was \d+\.\d{3} secs and System Time was \d+\.\d{3} secs\.)")));
}

TEST_F(Optmiz, WarningsOfTheDefaultMethod) {
  const std::string code3 =
      "\n   * *  WARNING  * *   Error number 3 from VA09AD optimization routine. \n"
      "\n   * *  WARNING  * *   Number of function evaluations exceeded MAXFN = 1 before \n"
      "\n   * *  WARNING  * *   parameters were estimated to NSIG = 7 digits for Phi(.) p(t). \n";
  const std::string code2 = "\n   * *  WARNING  * *   Error number 2 from VA09AD optimization routine. \n";
  struct Case {
    const char* what;
    std::vector<double> g;  // the constant gradient
    int maxfn;
    std::string warnings;
  } cases[] = {
      // Stopped by the limit where the gradient does not vanish.
      {"limit, gradient -5", {-5.0, 0.0}, 1, code3},
      // Stopped where the gradient vanishes to the double epsilon: no warning.
      {"limit, negligible gradient", {2.220446049250313e-16, -1e-17}, 1, ""},
      {"no downhill direction, zero gradient", {0.0, 0.0}, 2000, ""},
      // A gradient that is not a number is no sign of a minimum: reported.
      {"gradient all NaN", {kNaN, kNaN}, 2000, code2},
      {"gradient partly NaN", {kNaN, 0.0}, 2000, code2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = listing_text();
    Problem p = constant_gradient(c.g);
    PassThrough pt;
    use_problem(p, false);
    dispatch(om::method_va09ad, c.maxfn, om::default_nsig, p.start, pt, job, "Phi(.) p(t)");
    EXPECT_EQ(objective_state.calls, 1);
    EXPECT_EQ(mask_listing(listing_text().substr(before.size())),
              c.warnings + "\n Number of function evaluations was 1 for 2 parameters.\n" + closing_time);
  }
}

TEST_F(Optmiz, DebugTraceGoesToTheListing) {
  job.debug = 1;
  auto problems = standard_problems();
  PassThrough pt;
  use_problem(problems[2], false);  // Beale
  dispatch(om::method_va09ad, om::default_maxfn, om::default_nsig, problems[2].start, pt, job);
  job.debug = 0;
  const std::string list = listing_text();
  EXPECT_EQ(list.rfind("  ENTERING MINIMIZATION\n\n    0    1 2000    0\n", 0), 0u) << list.substr(0, 200);
  // The closing trace: iterations, calls and exit code 1.
  const std::string scr = screen();
  const std::string last = ffmt::format("(24i5)", count_of(scr, " Iteration "), objective_state.calls, 1);
  EXPECT_NE(list.find(last + " Current Function Value = "), std::string::npos);
}

TEST_F(Optmiz, UnknownMethodCodesStopTheRun) {
  struct Case {
    int method;
    const char* message;
  } cases[] = {
      {0, "Unknown optimization method code 0."},
      {8, "Unknown optimization method code 8."},
  };
  auto problems = standard_problems();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    PassThrough pt;
    use_problem(problems[0], false);
    EXPECT_EQ(vorl_test::fatal_error(job, 
                  [&] { dispatch(c.method, om::default_maxfn, om::default_nsig, problems[0].start, pt, job); }),
              c.message);
  }
}

TEST_F(Optmiz, NoParametersStopsTheRun) {
  auto problems = standard_problems();
  PassThrough pt;
  use_problem(problems[0], false);
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { dispatch(om::method_va09ad, om::default_maxfn, om::default_nsig, {}, pt, job); }),
            "The optimizer was called with 0 parameters to estimate.");
}
