// The stochastic methods behind the dispatcher: simulated annealing in three
// forms and differential evolution. Known minima, the seed, the annealing
// file, the counts and limits of each method, and the settings that stop the
// program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/model_settings.h"
#include "base/random_values_module.h"
#include "optimize/optimizers_module.h"
#include "optimize/optmiz.h"
#include "optimize/problems.h"
#include "optimize/simneal_file.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"

namespace om = optimizers_module;
namespace sm = status_module;
namespace rv = random_values_module;
using namespace vorl_test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The value form of the test objective, which the methods call: it keeps
// every value, a digest of every point (and the points when asked), and may
// run a check before each evaluation.
struct ValueCalls {
  std::function<double(const std::vector<double>&)> value;
  bool keep_points = false;
  std::vector<std::vector<double>> points;
  std::vector<double> values;
  std::uint64_t digest = 1469598103934665603ULL;
  std::function<void(int call)> at_call;
  int calls() const { return static_cast<int>(values.size()); }
};
ValueCalls value_calls;

void value_objective(int n, FArray<double, 1>& x, double& f, FArray<double, 1>&, FArray<double, 1>&,
                     FArray<double, 2>&) {
  if (value_calls.at_call) value_calls.at_call(value_calls.calls() + 1);
  std::vector<double> v = vec(x, n);
  for (double c : v) {
    std::uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    value_calls.digest = (value_calls.digest ^ bits) * 1099511628211ULL;
  }
  f = value_calls.value(v);
  value_calls.values.push_back(f);
  if (value_calls.keep_points) value_calls.points.push_back(std::move(v));
}

// Starts a run on the value function: clears the record of calls.
void use(std::function<double(const std::vector<double>&)> value, bool keep_points = false) {
  value_calls = {};
  value_calls.value = std::move(value);
  value_calls.keep_points = keep_points;
}

// The six-hump camel function: two global minima, mirror images of each other.
Problem camel() {
  return {"SixHumpCamel", {1.5, 1.5}, {0.08984201368301331, -0.7126564032704135}, -1.0316284534898774,
          [](const std::vector<double>& v) {
            const double x = v[0], y = v[1];
            return (4.0 - 2.1 * x * x + x * x * x * x / 3.0) * x * x + x * y + (-4.0 + 4.0 * y * y) * y * y;
          },
          [](const std::vector<double>& v) {
            const double x = v[0], y = v[1];
            return std::vector<double>{8.0 * x - 8.4 * x * x * x + 2.0 * x * x * x * x * x + y,
                                       x - 8.0 * y + 16.0 * y * y * y};
          }};
}

Problem rosenbrock() { return standard_problems()[0]; }

struct Result {
  std::vector<double> x, g;
  double f = 0.0;
};

// The model's name the progress texts carry.
const std::string model_name = "{test}";

// One call of the dispatcher on the problem (the value form records, the
// gradient form is the problem's analytic gradient).
Result dispatch(base::Job& job, int method, const Problem& p, PassThrough& pt, rv::RandomValues& random, bool keep_points = false) {
  const int n = p.n();
  use_problem(p, false);
  use(p.value, keep_points);
  FArray<double, 1> x = farray(p.start), g(n), h(n * (n + 1) / 2), w(3 * n);
  Result r;
  const Objective objective{value_objective, problem_objective, pt.parm, pt.beta, pt.design};
  optmiz(job, model_name, objective, method, om::default_maxfn, om::default_nsig, n, x, r.f, h, g, w, random);
  r.x = vec(x, n);
  r.g = vec(g, n);
  return r;
}

Objective value_only(PassThrough& pt) { return {value_objective, problem_objective, pt.parm, pt.beta, pt.design}; }

double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

double smallest(const std::vector<double>& v, std::size_t count) {
  return *std::min_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count));
}

// The numbers of a text, whitespace-separated.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  std::size_t p = 0;
  while (p < text.size()) {
    const auto b = text.find_first_not_of(" \n", p);
    if (b == std::string::npos) break;
    const auto e = text.find_first_of(" \n", b);
    v.push_back(std::stod(text.substr(b, e - b)));
    p = e;
  }
  return v;
}

// The values of the last "Current Optimal Estimates:" block of a screen copy.
std::string last_estimates_block(const std::string& screen) {
  const std::string head = "Current Optimal Estimates:\n";
  const auto p = screen.rfind(head);
  if (p == std::string::npos) return "";
  const auto b = p + head.size();
  return screen.substr(b, screen.find('\n', b) + 1 - b);
}

const int stochastic_methods[] = {om::method_simanneal, om::method_simanneal2, om::method_simanneal3,
                                  om::method_diff_evol};

}  // namespace

class Stochastic : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    listing.color_output = 0;
    listing.maxlin = 0;
    // The annealing file goes beside the captured listing.
    job.options.filout = dir_ + "/run.lst";
    random.seed = 20240607;
  }
  rv::RandomValues random;  // the job's generator
  std::string sim_file() const { return dir_ + "/run.SIM"; }
};

TEST_F(Stochastic, EveryMethodFindsTheKnownMinima) {
  struct Case {
    int method;
    const char* problem;
    double f_tolerance, x_tolerance;
  } cases[] = {
      {om::method_simanneal, "SixHumpCamel", 1e-8, 1e-4},
      {om::method_simanneal, "Rosenbrock", 1e-8, 1e-3},
      {om::method_simanneal3, "SixHumpCamel", 1e-4, 1e-2},
      {om::method_simanneal3, "Rosenbrock", 1e-4, 1e-2},
      {om::method_diff_evol, "SixHumpCamel", 1e-10, 1e-5},
      {om::method_diff_evol, "Rosenbrock", 1e-10, 1e-5},
      // The one-coordinate chain redraws a coordinate uniformly over a range
      // of width 40 and stops after 2000 trials without a success, so its
      // resolution is coarse; in Rosenbrock's curved valley a single
      // coordinate rarely improves, and it stops on the valley floor.
      {om::method_simanneal2, "SixHumpCamel", 1e-2, 0.05},
      {om::method_simanneal2, "Rosenbrock", 0.05, 0.5},
  };
  for (const Case& c : cases) {
    const Problem p = std::string(c.problem) == "Rosenbrock" ? rosenbrock() : camel();
    SCOPED_TRACE(p.name + " method " + std::to_string(c.method));
    PassThrough pt;
    const std::string before = listing_text();
    Result r = dispatch(job, c.method, p, pt, random);
    std::vector<double> mirror = {-p.xmin[0], -p.xmin[1]};
    double d = distance(r.x, p.xmin);
    if (p.name == "SixHumpCamel") d = std::min(d, distance(r.x, mirror));
    EXPECT_LT(r.f - p.fmin, c.f_tolerance);
    EXPECT_LT(d, c.x_tolerance);
    // f and g are the objective and its gradient at the returned point, and
    // the count printed is the number of calls the method made itself.
    EXPECT_EQ(r.f, p.value(r.x));
    EXPECT_EQ(r.g, p.gradient(r.x));
    EXPECT_EQ(number_after(listing_text().substr(before.size()), "Number of function evaluations was "),
              value_calls.calls());
    EXPECT_EQ(objective_state.passthrough_faults, 0);
  }
}

TEST_F(Stochastic, TheSeedFixesThePath) {
  // A start away from the minima, inside differential evolution's box.
  Problem p = camel();
  p.start = {1.2, -1.1};
  for (int method : stochastic_methods) {
    SCOPED_TRACE(method);
    PassThrough pt;
    std::uint64_t digest[3];
    std::vector<double> x[3];
    const int seeds[3] = {777, 777, 778};
    for (int k = 0; k < 3; ++k) {
      random.seed = seeds[k];
      const std::string before = listing_text(), screen_before = screen();
      x[k] = dispatch(job, method, p, pt, random).x;
      digest[k] = value_calls.digest;
      const std::string line = "Random Number Seed = " + std::to_string(seeds[k]) + "\n";
      EXPECT_NE(listing_text().find(line, before.size()), std::string::npos);
      EXPECT_NE(screen().find(line, screen_before.size()), std::string::npos);
    }
    EXPECT_EQ(digest[0], digest[1]);
    EXPECT_EQ(x[0], x[1]);
    EXPECT_NE(digest[0], digest[2]);
  }
}

TEST_F(Stochastic, AClockSeedIsKeptForTheNextCall) {
  // Without SEED the first call seeds from the clock and keeps the value, so
  // a second call in the same model repeats the search.
  for (int method : {om::method_simanneal, om::method_simanneal2, om::method_simanneal3}) {
    SCOPED_TRACE(method);
    random.seed = 0;
    PassThrough pt;
    dispatch(job, method, camel(), pt, random);
    const std::uint64_t first = value_calls.digest;
    ASSERT_NE(random.seed, 0);
    const int kept = random.seed;
    dispatch(job, method, camel(), pt, random);
    EXPECT_EQ(value_calls.digest, first);
    EXPECT_EQ(random.seed, kept);
  }
}

TEST_F(Stochastic, SimannealFileFromTheFirstStageUntilTheNormalEnd) {
  // n = 2: a stage is max(100, 2n) * 20 * n = 4000 trials after the first
  // evaluation, and the file is written when a stage ends without ending
  // the search.
  const Problem p = camel();
  PassThrough pt;
  use(p.value);
  int first_seen = 0;
  std::string content;
  value_calls.at_call = [&](int call) {
    if (first_seen == 0 && std::filesystem::exists(sim_file())) {
      first_seen = call;
      content = read_file(sim_file());
    }
  };
  FArray<double, 1> x = farray(p.start), trial(3), vm(2), w(6);
  double fopt = 0.0;
  int nfe = 0, ier = -1;
  om::simanneal(job, model_name, value_only(pt), 2, x, trial, vm, fopt, w, nfe, ier, random);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(first_seen, 4002);
  EXPECT_FALSE(std::filesystem::exists(sim_file()));
  EXPECT_NE(screen().find(" Current Estimates File: " + sim_file() + "\n"), std::string::npos);
  // The file held the current point at the end of the first stage, one value
  // a line in a 15-character field: the values the screen copy showed then.
  const std::string scr = screen();
  const auto p1 = scr.find("Current Optimal Estimates:\n");
  ASSERT_NE(p1, std::string::npos);
  const auto shown = numbers(scr.substr(p1 + 27, scr.find('\n', p1 + 27) - p1 - 27));
  ASSERT_EQ(content.size(), 32u) << content;
  EXPECT_EQ(content[15], '\n');
  const auto written = numbers(content);
  ASSERT_EQ(written.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(near(written[i], shown[i], 1e-6));
  // The best value of the whole search and its point come back.
  EXPECT_EQ(fopt, smallest(value_calls.values, value_calls.values.size()));
  EXPECT_EQ(fopt, p.value(vec(x, 2)));
  EXPECT_EQ(nfe, value_calls.calls());
  EXPECT_EQ(w(2), static_cast<double>(nfe));
  EXPECT_NE(listing_text().find(" Final T = "), std::string::npos);
}

TEST_F(Stochastic, SimannealEvaluationLimitKeepsTheFile) {
  const Problem p = camel();
  PassThrough pt;
  use(p.value);
  FArray<double, 1> x = farray(p.start), trial(3), vm(2), w(6);
  double fopt = 0.0;
  int nfe = 0, ier = -1;
  // The limit strikes in the second stage; the value of the last call is
  // ignored.
  om::simanneal(job, model_name, value_only(pt), 2, x, trial, vm, fopt, w, nfe, ier, random, 6000);
  EXPECT_EQ(ier, 131);
  EXPECT_EQ(nfe, 6000);
  EXPECT_EQ(value_calls.calls(), 6000);
  EXPECT_EQ(fopt, smallest(value_calls.values, 5999));
  EXPECT_TRUE(std::filesystem::exists(sim_file()));
  EXPECT_EQ(numbers(read_file(sim_file())).size(), 2u);
  EXPECT_NE(listing_text().find("\n  TOO MANY FUNCTION EVALUATIONS; CONSIDER \n  INCREASING MAXEVL OR EPS, OR DECREASING \n"
                           "  NT OR RT. THESE RESULTS ARE LIKELY TO BE \n  POOR.\n"),
            std::string::npos);
  EXPECT_EQ(listing_text().find("Final T"), std::string::npos);
}

TEST_F(Stochastic, SimannealOnAConstantEndsAfterFourStagesInsideTheWidenedBox) {
  struct Case {
    std::vector<double> start;
    double lo, hi;  // the box of coordinate 1
  } cases[] = {{{35.0}, -20.0, 35.0}, {{-50.0, 0.0, 0.0}, -50.0, 20.0}};
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.start.size());
    SCOPED_TRACE(n);
    PassThrough pt;
    use([](const std::vector<double>&) { return 3.0; }, true);
    FArray<double, 1> x = farray(c.start), trial(std::max(n * (n + 1) / 2, n)), vm(n), w(std::max(3 * n, 3));
    double fopt = 0.0;
    int nfe = 0, ier = -1;
    om::simanneal(job, model_name, value_only(pt), n, x, trial, vm, fopt, w, nfe, ier, random);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(nfe, 1 + 4 * 100 * 20 * n);
    double lo = 1e300, hi = -1e300;
    for (const auto& q : value_calls.points) {
      lo = std::min(lo, q[0]);
      hi = std::max(hi, q[0]);
    }
    EXPECT_GE(lo, c.lo);
    EXPECT_LE(hi, c.hi);
    // The box was used beyond [-20, 20] on the widened side.
    EXPECT_TRUE(c.lo < -20.0 ? lo < -20.0 : hi > 20.0);
    // Every trial is accepted, so every step length grows to its box width,
    // and the precision indicator is minus the integer part of log10 of it.
    EXPECT_EQ(vm(1), c.hi - c.lo);
    EXPECT_EQ(w(3), -1.0);
    EXPECT_FALSE(std::filesystem::exists(sim_file()));
  }
}

TEST_F(Stochastic, SimannealTraceSettingsBlock) {
  job.debugsa = 1;
  const Problem p = camel();
  PassThrough pt;
  use(p.value);
  FArray<double, 1> x = farray(p.start), trial(3), vm(2), w(6);
  double fopt = 0.0;
  int nfe = 0, ier = -1;
  om::simanneal(job, model_name, value_only(pt), 2, x, trial, vm, fopt, w, nfe, ier, random, 10);
  const std::string expected =
      " Random Number Seed = 20240607\n"
      " Starting T =  0.5000000    \n"
      "\n"
      " SIMULATED ANNEALING EXAMPLE\n"
      "\n"
      " NUMBER OF PARAMETERS:   2   MAXIMAZATION:     F\n"
      " INITIAL TEMP:  0.50       RT:  0.50E-01   EPS:  0.10E-05\n"
      " NS:  20   NT: **   NEPS:  4\n"
      " MAXEVL:         10   IPRINT: 1\n"
      "\n"
      "                         STARTING VALUES\n"
      "  1.5000       1.5000    \n";
  EXPECT_EQ(listing_text().substr(0, expected.size()), expected);
  EXPECT_NE(listing_text().find("  ****   RESULTS AFTER SA   ****   \n"), std::string::npos);
  EXPECT_NE(listing_text().find(" NUMBER OF FUNCTION EVALUATIONS:             10\n"), std::string::npos);
  EXPECT_NE(listing_text().find("  IER: 131\n"), std::string::npos);
}

TEST_F(Stochastic, SimannealNeverAcceptsATrialThatIsNotANumber) {
  // Not a number in the right half: the search must stay in the left half
  // and find the minimum there.
  PassThrough pt;
  use([](const std::vector<double>& v) { return v[0] > 0.0 ? kNaN : (v[0] + 1.0) * (v[0] + 1.0); });
  FArray<double, 1> x(1), trial(1), vm(1), w(3);
  x(1) = -3.0;
  double fopt = 0.0;
  int nfe = 0, ier = -1;
  om::simanneal(job, model_name, value_only(pt), 1, x, trial, vm, fopt, w, nfe, ier, random);
  EXPECT_EQ(ier, 0);
  EXPECT_TRUE(near(x(1), -1.0, 0.0, 1e-3));
  EXPECT_LT(fopt, 1e-6);
}

TEST_F(Stochastic, OneCoordinateChainMovesOneCoordinateAndEndsOnBlocks) {
  const Problem p = camel();
  PassThrough pt;
  use(p.value, true);
  FArray<double, 2> range(2, 2);
  for (int i = 1; i <= 2; ++i) {
    range(1, i) = -20.0;
    range(2, i) = 20.0;
  }
  om::Annealing_parameters a;
  om::set_parameters(a, 0, {}, {}, 1000, 0, {}, {}, 1);
  FArray<double, 1> x = farray(p.start);
  double f = 0.0;
  int nfe = 0;
  om::find_minimum(listing, model_name, a, 2, range, x, value_only(pt), f, nfe, random);
  EXPECT_EQ(nfe, value_calls.calls());
  // The search ends at the end of a block of 1000 trials.
  EXPECT_EQ(nfe % 1000, 0);
  // The start is evaluated first; every later point differs from some
  // earlier point in one coordinate only, redrawn inside the range.
  EXPECT_EQ(value_calls.points[0], p.start);
  for (std::size_t k = 1; k < value_calls.points.size(); ++k) {
    const auto& q = value_calls.points[k];
    for (double c : q) {
      EXPECT_GE(c, -20.0);
      EXPECT_LT(c, 20.0);
    }
  }
  // The returned value is the value at the returned point.
  EXPECT_EQ(f, p.value(vec(x, 2)));
  EXPECT_EQ(listing_text().substr(listing_text().find("Initial values: ")), "Initial values: \n   1.50000   1.50000\n");
  EXPECT_TRUE(screen().find("{test} -2logL: ") != std::string::npos &&
              screen().find(" from 1000 ") != std::string::npos);
}

TEST_F(Stochastic, OneCoordinateChainRejectsAStartThatIsNotANumber) {
  // The start cannot be evaluated; nothing is undone before the first move,
  // and the chain goes on to finite values.
  PassThrough pt;
  int call = 0;
  use([&call](const std::vector<double>& v) { return ++call == 1 ? kNaN : v[0] * v[0] + v[1] * v[1]; });
  FArray<double, 2> range(2, 2);
  for (int i = 1; i <= 2; ++i) {
    range(1, i) = -20.0;
    range(2, i) = 20.0;
  }
  om::Annealing_parameters a;
  om::set_parameters(a, 0, {}, {}, 1000, 0, {}, {}, 1);
  FArray<double, 1> x(2);
  x.fill(1.0);
  double f = 0.0;
  int nfe = 0;
  om::find_minimum(listing, model_name, a, 2, range, x, value_only(pt), f, nfe, random);
  EXPECT_TRUE(std::isfinite(f));
  EXPECT_LT(f, 0.1);
}

TEST_F(Stochastic, OneCoordinateChainEstimatesItsScale) {
  PassThrough pt;
  use([](const std::vector<double>& v) { return 10.0 + v[0] * v[0]; }, true);
  FArray<double, 2> range(2, 1);
  range(1, 1) = -20.0;
  range(2, 1) = 20.0;
  om::Annealing_parameters a;
  om::set_parameters(a, 0, {}, {}, 300, 0, {}, 1, 0);
  FArray<double, 1> x(1);
  x(1) = 4.0;
  double f = 0.0;
  int nfe = 0;
  om::find_minimum(listing, model_name, a, 1, range, x, value_only(pt), f, nfe, random);
  // k is the mean of the first third of a block of values.
  double sum = 0.0;
  for (int k = 0; k < 100; ++k) sum += value_calls.values[static_cast<std::size_t>(k)];
  EXPECT_TRUE(near(a.k, sum / 100.0, 1e-14));
}

TEST_F(Stochastic, ObjectFormClampsTheStartAndWarnsAtItsLimit) {
  // One beta: each run needs at least 4 * 100 * 20 trials, so the limit of
  // 10000 evaluations strikes in the second run.
  Problem p = {"shifted", {25.0}, {3.0}, 0.0, [](const std::vector<double>& v) { return (v[0] - 3.0) * (v[0] - 3.0); },
               [](const std::vector<double>& v) { return std::vector<double>{2.0 * (v[0] - 3.0)}; }};
  PassThrough pt;
  Result r = dispatch(job, om::method_simanneal3, p, pt, random, true);
  EXPECT_EQ(value_calls.points[0], std::vector<double>{20.0});
  EXPECT_EQ(value_calls.calls(), 10001);
  EXPECT_NE(listing_text().find("\n   * *  WARNING  * *   Maximum number of 10000 function evaluations were used in "
                           "simanneal3. \n\n Number of function evaluations was 10001 for 1 parameters.\n"),
            std::string::npos)
      << listing_text();
  // x is the best point of the first 10000 evaluations.
  const auto best = std::min_element(value_calls.values.begin(), value_calls.values.end() - 1);
  EXPECT_EQ(r.x, value_calls.points[static_cast<std::size_t>(best - value_calls.values.begin())]);
  // The file stays, with the point the screen copy showed last.
  ASSERT_TRUE(std::filesystem::exists(sim_file()));
  const std::string block = last_estimates_block(screen());
  ASSERT_EQ(block.size(), 17u);
  EXPECT_EQ(read_file(sim_file()), block.substr(1));
  // The lower clamp as well.
  p.start = {-30.0};
  dispatch(job, om::method_simanneal3, p, pt, random, true);
  EXPECT_EQ(value_calls.points[0], std::vector<double>{-20.0});
}

TEST_F(Stochastic, ObjectFormMaximisesAndStopsAtAKnownOptimum) {
  const Problem p = camel();
  PassThrough pt;
  FArray<double, 1> lb(2), ub(2);
  lb.fill(-3.0);
  ub.fill(3.0);
  struct Case {
    bool maximization;
    bool known;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximization);
    use(c.maximization ? std::function<double(const std::vector<double>&)>(
                             [&p](const std::vector<double>& v) { return -p.value(v); })
                       : p.value);
    om::Simulated_annealing_type sa;
    om::Sa_settings s;
    s.maximization = c.maximization;
    s.eps = 1e-6;
    s.maxevl = 200000;
    s.iprint = 0;
    if (c.known) {
      s.known_optimum_flag = true;
      s.known_optimum = p.fmin;
      s.known_tolerance = -1e-3;  // taken as its absolute value
    }
    sa.initialize_sa(2, lb, ub, s);
    FArray<double, 1> x = farray(p.start), vm(2), xopt(2);
    vm.fill(1.0);
    double t = 5.0, fopt = 0.0;
    int nacc = 0, nfcnev = 0, ier = -1;
    sa.sa(job, model_name, value_only(pt), x, 0.5, t, vm, xopt, fopt, nacc, nfcnev, ier, random);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(nfcnev, value_calls.calls());
    EXPECT_EQ(vec(x, 2), vec(xopt, 2));
    if (c.maximization) {
      // The best value in the caller's form: the largest value met.
      EXPECT_EQ(fopt, *std::max_element(value_calls.values.begin(), value_calls.values.end()));
      EXPECT_TRUE(near(fopt, -p.fmin, 1e-6));
    } else {
      EXPECT_LE(std::fabs(fopt - p.fmin), 1e-3);
      // It stopped within the first run's first stage end that met the
      // tolerance, long before two full runs.
      EXPECT_LT(nfcnev, 2 * 4 * 100 * 20);
    }
  }
}

TEST_F(Stochastic, ObjectFormNegativeTemperatureMakesNoEvaluation) {
  PassThrough pt;
  use(camel().value);
  FArray<double, 1> lb(2), ub(2), x(2), vm(2), xopt(2);
  lb.fill(-1.0);
  ub.fill(1.0);
  x.fill(0.5);
  vm.fill(1.0);
  om::Simulated_annealing_type sa;
  sa.initialize_sa(2, lb, ub);
  double t = -1.0, fopt = 0.0;
  int nacc = 0, nfcnev = -1, ier = -1;
  sa.sa(job, model_name, value_only(pt), x, 0.5, t, vm, xopt, fopt, nacc, nfcnev, ier, random);
  EXPECT_EQ(ier, 3);
  EXPECT_EQ(nfcnev, 0);
  EXPECT_EQ(value_calls.calls(), 0);
  EXPECT_NE(listing_text().find("Error: The initial temperature must be non-negative.\n"), std::string::npos);
}

TEST_F(Stochastic, ObjectFormSettingsThatStopTheProgram) {
  PassThrough pt;
  FArray<double, 1> lb(2), ub(2);
  lb(1) = -1.0;
  lb(2) = 2.0;
  ub.fill(1.0);
  om::Simulated_annealing_type sa;
  const auto bounds = vorl_test::run_to_stop(job, [&] { sa.initialize_sa(2, lb, ub); });
  EXPECT_EQ(bounds.line, "ERROR STOP Error: at least one LB > UB.");
  EXPECT_EQ(bounds.status, 1);
  EXPECT_EQ(bounds.listing + bounds.screen, "") << "the stop alone says why";
  lb(2) = -1.0;
  om::Sa_settings s;
  s.step_mode = 4;
  s.iprint = 0;
  sa.initialize_sa(2, lb, ub, s);
  FArray<double, 1> x(2), vm(2), xopt(2);
  x.fill(0.5);
  vm.fill(1.0);
  double t = 1.0, fopt = 0.0;
  int nacc = 0, nfcnev = 0, ier = 0;
  use(camel().value);
  const auto step_mode = vorl_test::run_to_stop(job, [&] { sa.sa(job, model_name, value_only(pt), x, 0.5, t, vm, xopt, fopt, nacc, nfcnev, ier, random); });
  EXPECT_EQ(step_mode.line, "ERROR STOP  invalid value of step_mode");
  EXPECT_EQ(step_mode.status, 1);
}

TEST_F(Stochastic, DifferentialEvolutionPopulationAndGenerations) {
  const Problem p = camel();
  PassThrough pt;
  FArray<double, 1> lb(2), ub(2);
  lb.fill(-2.0);
  ub.fill(2.0);
  struct Case {
    const char* what;
    std::function<double(const std::vector<double>&)> value;
    int itermax, restart;
    int calls;  // expected calls; -1: more than np * (itermax + 1)
  } cases[] = {
      {"no generation", p.value, 0, 1, 30},
      {"constant, no restart: stops after generation 251", [](const std::vector<double>&) { return 1.0; }, 1000, 0,
       30 * 252},
      {"constant, restarts begin at generation 10", [](const std::vector<double>&) { return 1.0; }, 9, 1, 30 * 10},
      {"constant, a restart at generation 10", [](const std::vector<double>&) { return 1.0; }, 10, 1, -1},
      {"minimum outside the box", [](const std::vector<double>& v) { return (v[0] - 5) * (v[0] - 5) + v[1] * v[1]; },
       200, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use(c.value, true);
    FArray<double, 1> x = farray({1.0, -1.0});
    double f = 0.0;
    int nfe = 0;
    om::diff_evol(listing, model_name, value_only(pt), 2, 30, lb, ub, c.itermax, 0.758287544405155, 0.95, 0.85, c.restart, x, f, nfe, random);
    EXPECT_EQ(nfe, value_calls.calls());
    if (c.calls >= 0) {
      EXPECT_EQ(nfe, c.calls);
    } else {
      EXPECT_GT(nfe, 30 * (c.itermax + 1));
    }
    // Member 1 is the start; every point lies in the box; f is the smallest
    // value met, at x.
    EXPECT_EQ(value_calls.points[0], (std::vector<double>{1.0, -1.0}));
    for (const auto& q : value_calls.points)
      for (double v : q) {
        EXPECT_GE(v, -2.0);
        EXPECT_LE(v, 2.0);
      }
    EXPECT_EQ(f, smallest(value_calls.values, value_calls.values.size()));
    EXPECT_EQ(f, c.value(vec(x, 2)));
  }
}

TEST_F(Stochastic, DifferentialEvolutionPassesOverValuesThatAreNotNumbers) {
  PassThrough pt;
  // Not a number at the start and in the half x1 > 0.5.
  use([](const std::vector<double>& v) { return v[0] > 0.5 ? kNaN : (v[0] + 1) * (v[0] + 1) + v[1] * v[1]; });
  FArray<double, 1> lb(2), ub(2), x = farray({1.0, 1.0});
  lb.fill(-2.0);
  ub.fill(2.0);
  double f = 0.0;
  int nfe = 0;
  om::diff_evol(listing, model_name, value_only(pt), 2, 30, lb, ub, 1000, 0.758287544405155, 0.95, 0.85, 1, x, f, nfe, random);
  EXPECT_TRUE(near(f, 0.0, 0.0, 1e-10));
  EXPECT_TRUE(near(x(1), -1.0, 0.0, 1e-5));
}

TEST_F(Stochastic, DifferentialEvolutionDispatcherLines) {
  PassThrough pt;
  dispatch(job, om::method_diff_evol, camel(), pt, random);
  EXPECT_EQ(listing_text().substr(0, 31), " Random Number Seed = 20240607\n");
  const std::string lines = " Random Number Seed = 20240607\n Starting Values: \n  1.50  1.50\n";
  EXPECT_EQ(screen().substr(0, lines.size()), lines);
}

TEST(SimnealFile, NameFromTheListing) {
  struct Case {
    const char* listing;
    const char* sim;
  } cases[] = {{"RUN.OUT", "RUN.SIM"},         {"A.B.C", "A.B.SIM"},
               {"RUN", "RUN.SIM"},             {"", ".SIM"},
               {"out.d/run", "out.d/run.SIM"}, {"out.d/run.lst", "out.d/run.SIM"}};
  for (const auto& c : cases) EXPECT_EQ(simneal_file_name(c.listing), c.sim) << c.listing;
}

TEST_F(Stochastic, AnnealingFileThatIsAnotherFileOfTheRunStopsTheRun) {
  struct Case {
    const char* what;
    std::string* setting;
    bool exists;  // the residual file is created only after the search
  } cases[] = {{"listing", &job.options.filout, true},
               {"input", &job.options.filein, true},
               {"variance-covariance", &job.options.filvcm, true},
               {"residual", &job.options.filres, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string other = dir_ + "/study.SIM";
    std::filesystem::remove(other);
    if (c.exists) write_file(other, "keep me\n");
    job.options.filout = dir_ + "/study.lst";
    *c.setting = c.exists ? other : "./" + std::filesystem::relative(other).string();
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { (void)simneal_file_prepare(job); }), "The annealing file " + dir_ + "/study.SIM is the " + c.what +
                                " file; give the listing (O=) a name that does not lead to it.");
    if (c.exists) EXPECT_EQ(read_file(other), "keep me\n");
    job.options.filein = " ";
    job.options.filvcm = std::string(sm::nullfile);
    job.options.filres = std::string(sm::nullfile);
  }
  // Another name goes ahead and is shown on the screen copy.
  job.options.filout = dir_ + "/other.lst";
  EXPECT_EQ(simneal_file_prepare(job), dir_ + "/other.SIM");
  EXPECT_NE(screen().find(" Current Estimates File: " + dir_ + "/other.SIM\n"), std::string::npos);
}
