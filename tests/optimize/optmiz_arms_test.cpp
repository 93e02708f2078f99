// The dispatcher's arms of the methods OPTMIZ and NEWOPTMIZ: their limits,
// warnings, evaluation counts, the Hessian layout handed back and the final
// value and gradient.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/job.h"
#include "base/model_settings.h"
#include "optimize/optimizers_module.h"
#include "optimize/optmiz.h"
#include "optimize/value_objective.h"
#include "support/capture.h"

namespace om = optimizers_module;
namespace sm = status_module;
using namespace vorl_test;

namespace {

struct Result {
  FArray<double, 1> x, g, h, w;
  double f = 0.0;
};

// The model's name the warnings carry.
const std::string model_name = "Phi(t) p(.)";

Result dispatch(base::Job& job, int method, int maxfn, int nsig, const std::vector<double>& start, PassThrough& pt) {
  const int n = static_cast<int>(start.size());
  Result r;
  r.x = farray(start);
  r.g.allocate(n);
  r.h.allocate(n * (n + 1) / 2);
  r.h.fill(7.0);  // what a method that does not set h must leave
  r.w.allocate(3 * n);
  random_values_module::RandomValues random;
  optmiz(job, model_name, test_objective(pt), method, maxfn, nsig, n, r.x, r.f, r.h, r.g, r.w, random);
  return r;
}

const std::string closing_time =
    " For numerical optimization, CPU Time was <t> and System Time was <t>.\n";

std::string closing(long long count, int n) {
  return "\n Number of function evaluations was " + std::to_string(count) + " for " + std::to_string(n) +
         " parameters.\n" + closing_time;
}

std::string warning(const std::string& text) { return "\n   * *  WARNING  * *   " + text + " \n"; }

double noise(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  b ^= b >> 33;
  b *= 0xff51afd7ed558ccdULL;
  b ^= b >> 33;
  b *= 0xc4ceb9fe1a85ec53ULL;
  b ^= b >> 33;
  return static_cast<double>(b >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace

class OptmizArms : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    listing.color_output = 0;
    listing.maxlin = 0;
  }
};

TEST_F(OptmizArms, OptmizCountsCallsAndHandsBackTheHessianByColumns) {
  // The same run straight from the method, for comparison: the dispatcher
  // changes nothing but the layout of h, from rows of the lower triangle to
  // its columns.
  auto problems = standard_problems();
  const Problem& wood = problems[1];
  const int n = 4;
  PassThrough pt;
  use_problem(wood, false);
  FArray<double, 1> x = farray(wood.start), h(10), g(n), w(3 * n);
  double f = 0.0;
  int ier = -1;
  om::optmizs(listing, model_name, test_objective(pt), n, 7, 2000 * n, x, h, g, f, w, ier);
  ASSERT_EQ(ier, om::optmizs_normal);

  use_problem(wood, false);
  const std::string before = listing_text();
  Result r = dispatch(job, om::method_optmiz, 2000, 7, wood.start, pt);
  EXPECT_EQ(vec(r.x, n), vec(x, n));
  EXPECT_EQ(r.f, f);
  EXPECT_EQ(vec(r.g, n), vec(g, n));
  int k = 0;
  for (int j = 1; j <= n; ++j)
    for (int i = j; i <= n; ++i) EXPECT_EQ(r.h(++k), h(i * (i - 1) / 2 + j)) << "(" << i << ", " << j << ")";
  // The count printed is the number of calls; nothing else is evaluated.
  EXPECT_EQ(r.w(2), objective_state.calls);
  EXPECT_EQ(mask_listing(listing_text().substr(before.size())), closing(objective_state.calls, n));
}

TEST_F(OptmizArms, OptmizWarnings) {
  auto problems = standard_problems();
  const Problem& rosenbrock = problems[0];
  Problem noisy{"noisy", {0.0, 0.0}, {}, 0.0,
                [](const std::vector<double>& x) {
                  return (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 1.0) * (x[1] - 1.0) + 1e-4 * (noise(x[0]) + noise(x[1]));
                },
                nullptr};
  const std::string limit = warning("Number of function evaluations exceeded MAXFN = 5 before") +
                            warning("parameters were estimated to NSIG = 7 digits for Phi(t) p(.).");
  struct Case {
    const char* what;
    const Problem* problem;
    int maxfn;
    int status;
  } cases[] = {
      {"normal end", &rosenbrock, 2000, 0},
      // 5 calls per beta: the run stops at 10 or a few more, and the warning
      // quotes the option's value.
      {"limit", &rosenbrock, 5, 131},
      // MAXFN times n beyond 32 bits is a limit that is never reached, not a
      // negative one that stops the run at once.
      {"limit product beyond 32 bits", &rosenbrock, INT_MAX, 0},
      {"rounding errors", &noisy, 2000, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PassThrough pt;
    use_problem(*c.problem, false);
    const std::string before = listing_text();
    Result r = dispatch(job, om::method_optmiz, c.maxfn, 7, c.problem->start, pt);
    std::string expect;
    if (c.status == 131) {
      expect = limit;
      EXPECT_GE(objective_state.calls, 10);
      EXPECT_LE(objective_state.calls, 10 + 4);
    }
    if (c.status == 130) {
      // The digits reached are those the method returns in w(3), truncated.
      ASSERT_LT(r.w(3), 7.0);
      expect = warning("Rounding errors became dominant before parameters were estimated") +
               warning("to NSIG = 7 digits for Phi(t) p(.).") +
               warning("Parameters were estimated to only " + std::to_string(static_cast<int>(r.w(3))) + " digits.") +
               warning("Check to be sure the parameters are identifiable,") +
               warning("but the problem may just be ill-conditioned.");
    }
    EXPECT_EQ(mask_listing(listing_text().substr(before.size())), expect + closing(objective_state.calls, 2));
  }
}

TEST_F(OptmizArms, NewoptmizEvaluatesValueAndGradientAtTheResult) {
  auto problems = standard_problems();
  const Problem& rosenbrock = problems[0];
  PassThrough pt;
  use_problem(rosenbrock, false);
  const std::string before = listing_text();
  Result r = dispatch(job, om::method_newoptmiz, 2000, 7, rosenbrock.start, pt);
  const std::vector<double> x = vec(r.x, 2);
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  EXPECT_NEAR(x[1], 1.0, 1e-6);
  // f and g come from the gradient form at x, called once after the method
  // and not counted.
  EXPECT_EQ(objective_state.points.back(), x);
  EXPECT_EQ(r.f, rosenbrock.value(x));
  EXPECT_EQ(vec(r.g, 2), rosenbrock.gradient(x));
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(r.h(k), 7.0);  // h is not touched
  EXPECT_EQ(mask_listing(listing_text().substr(before.size())), closing(objective_state.calls - 1, 2));
}

TEST_F(OptmizArms, NewoptmizBudgetIsTwoThousandPerBeta) {
  // f = x has no minimum: the trust region grows and the budget of 2000
  // calls for one beta is spent.
  Problem linear{"linear", {0.0}, {}, 0.0, [](const std::vector<double>& x) { return x[0]; },
                 [](const std::vector<double>&) { return std::vector<double>{1.0}; }};
  PassThrough pt;
  use_problem(linear, false);
  const std::string before = listing_text();
  Result r = dispatch(job, om::method_newoptmiz, 5, 7, linear.start, pt);
  EXPECT_EQ(objective_state.calls, 2000 + 1);
  EXPECT_EQ(r.g(1), 1.0);
  EXPECT_EQ(r.f, r.x(1));
  EXPECT_EQ(mask_listing(listing_text().substr(before.size())),
            warning("Maximum number of 2000 function evaluations were used in newoptmiz.") + closing(2000, 1));
}
