// The quasi-Newton method with factorised Hessian: convergence on standard
// problems, the evaluation tally and limit, the first step, the exits, the
// factor updates and points where the objective cannot be evaluated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "optimize/optimizers_module.h"
#include "optimize/problems.h"
#include "support/capture.h"

namespace om = optimizers_module;
namespace sm = status_module;
using namespace vorl_test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Outcome {
  FArray<double, 1> x, g, h, w;
  double f = -1.0;
  int iexit = -1, itn = -1, ifn = -1;
};

// One quasi_newton_minimise run on the registered problem, as the dispatcher sets it up
// unless told otherwise.
Outcome run(base::Listing& listing, const std::vector<double>& start, PassThrough& pt, int maxfn = 2000, double dfn = -0.01,
        double eps = 1e-7, int mode = 1, const std::vector<double>& h0 = {}, int iprint = 0,
            const std::string& model_name = "{m}") {
  const int n = static_cast<int>(start.size());
  Outcome r;
  r.x = farray(start);
  r.g.allocate(n);
  r.h.allocate(n * (n + 1) / 2);
  if (!h0.empty()) r.h = farray(h0);
  r.w.allocate(3 * n);
  FArray<double, 1> e(n);
  e.fill(eps);
  const Objective objective{nullptr, problem_objective, pt.parm, pt.beta, pt.design};
  r.ifn = om::quasi_newton_minimise(listing, model_name, objective, n, r.x, r.f, r.g, r.h, r.w, dfn, e, mode, maxfn, iprint, r.iexit, r.itn);
  return r;
}

// B = L·D·Lᵀ from the packed factors (column j: D(j), then L(j+1..n, j)).
std::vector<std::vector<double>> product(const FArray<double, 1>& a, int n) {
  std::vector<std::vector<double>> l(n, std::vector<double>(n, 0.0));
  std::vector<double> d(n);
  int k = 1;
  for (int j = 0; j < n; ++j) {
    d[j] = a(k++);
    l[j][j] = 1.0;
    for (int i = j + 1; i < n; ++i) l[i][j] = a(k++);
  }
  std::vector<std::vector<double>> b(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int m = 0; m < n; ++m) b[i][j] += l[i][m] * d[m] * l[j][m];
  return b;
}

double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

Problem quadratic(std::vector<std::vector<double>> a, std::vector<double> b, double c) {
  // c + 0.5 x'Ax - b'x
  const std::size_t n = b.size();
  std::vector<double> xmin;  // not used by these tests
  return {"q", std::vector<double>(n, 0.0), xmin, 0.0,
          [a, b, c, n](const std::vector<double>& x) {
            double f = c;
            for (std::size_t i = 0; i < n; ++i) {
              f -= b[i] * x[i];
              for (std::size_t j = 0; j < n; ++j) f += 0.5 * x[i] * a[i][j] * x[j];
            }
            return f;
          },
          [a, b, n](const std::vector<double>& x) {
            std::vector<double> g(n);
            for (std::size_t i = 0; i < n; ++i) {
              g[i] = -b[i];
              for (std::size_t j = 0; j < n; ++j) g[i] += a[i][j] * x[j];
            }
            return g;
          }};
}

}  // namespace

TEST(Va09ad, ReachesKnownMinimaAndCountsEveryCall) {
  base::Listing listing;  // the test's own listing
  // Tolerances on x. With the exact gradient the method stops when a step is
  // below 1e-7 in every coordinate; ten times that bounds the error where the
  // Hessian at the minimum is regular. Powell's function is quartic along two
  // directions at its singular minimum, so x is only as good as f^(1/4).
  // Forward differences (relative step 2^-26) limit the gradient to about 1e-8
  // times the curvature, which the ill-conditioned problems turn into errors
  // in x of order 1e-5.
  struct Tol {
    double exact, forward;
  };
  const std::vector<Tol> xtol = {{1e-6, 1e-4}, {1e-6, 1e-4}, {1e-6, 1e-4}, {1e-4, 1e-2}, {1e-6, 1e-4}};
  auto problems = standard_problems();
  ASSERT_EQ(problems.size(), xtol.size());
  for (bool fd : {false, true}) {
    for (std::size_t k = 0; k < problems.size(); ++k) {
      const Problem& p = problems[k];
      SCOPED_TRACE(p.name + (fd ? " forward differences" : " exact gradient"));
      PassThrough pt;
      use_problem(p, fd);
      Outcome r = run(listing, p.start, pt);
      const int n = p.n();
      EXPECT_EQ(r.iexit, 1);
      EXPECT_EQ(r.ifn, objective_state.calls);
      EXPECT_EQ(objective_state.passthrough_faults, 0);
      EXPECT_GE(r.itn, 1);
      EXPECT_LE(r.itn, r.ifn);  // every iteration evaluates at least one trial point
      EXPECT_LE(max_abs_diff(vec(r.x, n), p.xmin), fd ? xtol[k].forward : xtol[k].exact);
      EXPECT_LE(r.f - p.fmin, fd ? 1e-8 : 1e-12);
      // f belongs to x (the last accepted point, up to the rounding of the
      // step taken back after a failed trial).
      EXPECT_NEAR(r.f, p.value(vec(r.x, n)), 1e-12 * (1.0 + std::fabs(r.f)));
    }
  }
}

TEST(Va09ad, EvaluationLimit) {
  base::Listing listing;  // the test's own listing
  auto problems = standard_problems();
  const Problem& rosenbrock = problems[0];
  // A limit below 1 (the options are not range-checked) stops before the
  // first trial point like a limit of 1, instead of never stopping.
  for (int maxfn : {-5, 0, 1, 2, 10, 37}) {
    SCOPED_TRACE(maxfn);
    PassThrough pt;
    use_problem(rosenbrock, false);
    Outcome r = run(listing, rosenbrock.start, pt, maxfn);
    EXPECT_EQ(r.iexit, 3);
    EXPECT_EQ(objective_state.calls, std::max(maxfn, 1));
    EXPECT_EQ(r.ifn, objective_state.calls);
    if (maxfn <= 1) {
      // One iteration was started; the point and the gradient are the start's.
      EXPECT_EQ(r.itn, 1);
      EXPECT_EQ(vec(r.x, 2), rosenbrock.start);
      EXPECT_EQ(vec(r.g, 2), rosenbrock.gradient(rosenbrock.start));
      EXPECT_EQ(r.f, rosenbrock.value(rosenbrock.start));
    }
  }
}

TEST(Va09ad, FirstStepFollowsTheExpectedReduction) {
  base::Listing listing;  // the test's own listing
  // On f = f0 + a'x the gradient is a everywhere and the unit factors give the
  // direction -a, so the first trial point is x0 - alpha·a with
  // alpha = min(1, 2·DF/|a|²); a limit of 2 calls ends the run there.
  struct Case {
    double f0;
    std::vector<double> a;
    double dfn;
    double df;  // the expected reduction: |dfn·f0|, dfn itself, or f0 - 0, and 1 when not positive
  } cases[] = {
      {2000.0, {20.0, 0.0}, -0.01, 20.0},  // alpha = 40/400 = 0.1
      {2000.0, {4.0, 0.0}, -0.01, 20.0},   // 40/16 > 1: alpha = 1
      {0.0, {3.0, 4.0}, -0.01, 1.0},       // a first value of 0 expects a reduction of 1
      {50.0, {3.0, 4.0}, 5.0, 5.0},
      {50.0, {3.0, 4.0}, 0.0, 50.0},
      {-50.0, {3.0, 4.0}, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "f0 " << c.f0 << " dfn " << c.dfn << " a1 " << c.a[0]);
    const std::vector<double> x0 = {0.0, 0.0};
    Problem lin{"linear", x0, {}, 0.0,
                [c](const std::vector<double>& x) { return c.f0 + c.a[0] * x[0] + c.a[1] * x[1]; },
                [c](const std::vector<double>&) { return c.a; }};
    PassThrough pt;
    use_problem(lin, false);
    Outcome r = run(listing, x0, pt, 2, c.dfn);
    ASSERT_EQ(objective_state.points.size(), 2u);
    double a2 = c.a[0] * c.a[0] + c.a[1] * c.a[1];
    double alpha = std::min(1.0, 2.0 * c.df / a2);
    for (int i = 0; i < 2; ++i)
      EXPECT_NEAR(objective_state.points[1][i], -alpha * c.a[i], 1e-15) << "coordinate " << i + 1;
    EXPECT_EQ(r.iexit, 3);
  }
}

TEST(Va09ad, ExitsWithoutProgress) {
  base::Listing listing;  // the test's own listing
  struct Case {
    const char* what;
    double c;      // f = c + (x - 1)^2 in one dimension, from x = 0 ...
    double eps;    // ... with this step tolerance
    double shift;  // f is constant when shift is NaN
    int iexit;
    int calls;
    double x;  // where the run ends
  } cases[] = {
      // Gradient exactly zero at the start: GS = 0, no downhill direction.
      {"flat", 5.0, 1e-7, kNaN, 2, 1, 0.0},
      // DF = 0.01·1001 allows the full first step (alpha = 1), which lands on
      // x = 2 where f is as large as at the start: a failed trial below the
      // tolerance ends the run at the start.
      {"overshoot below tolerance", 1000.0, 100.0, 1.0, 1, 2, 0.0},
      // DF = 0.2 gives alpha = 0.4/4 = 0.1 and the trial point 0.2, where f is
      // lower and the slope has fallen to 0.8 of its start: accepted, and
      // below the tolerance it ends the run there.
      {"accepted below tolerance", 19.0, 1.0, 1.0, 1, 2, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Problem p{c.what, {0.0}, {}, 0.0,
              [c](const std::vector<double>& x) {
                return std::isnan(c.shift) ? c.c : c.c + (x[0] - c.shift) * (x[0] - c.shift);
              },
              [c](const std::vector<double>& x) {
                return std::vector<double>{std::isnan(c.shift) ? 0.0 : 2.0 * (x[0] - c.shift)};
              }};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(listing, {0.0}, pt, 2000, -0.01, c.eps);
    EXPECT_EQ(r.iexit, c.iexit);
    EXPECT_EQ(objective_state.calls, c.calls);
    EXPECT_EQ(r.itn, 1);
    EXPECT_NEAR(r.x(1), c.x, 1e-14);
    EXPECT_NEAR(r.f, p.value({r.x(1)}), 1e-12);
    // After an accepted step the gradient is the new point's; otherwise the start's.
    EXPECT_NEAR(r.g(1), p.gradient({c.x})[0], 1e-12);
  }
}

TEST(Va09ad, UpdatedFactorsSatisfyTheSecantEquation) {
  base::Listing listing;  // the test's own listing
  // On f = c + 0.5 x'Ax - b'x with a large c the first step is the full
  // step -g0 (alpha = 1), and the slope there decides the update: curvature
  // below 1 along the step gives GYS < 0 (BFGS form), above 1 gives GYS > 0
  // (DFP form). Both must leave factors B with B·(x1 - x0) = g1 - g0 and
  // positive diagonal. A limit of 2 calls ends the run right after the update.
  struct Case {
    const char* form;
    std::vector<std::vector<double>> a;
    std::vector<double> b;
    bool bfgs;
  } cases[] = {
      {"BFGS", {{0.5, 0.1, 0.0}, {0.1, 0.4, 0.05}, {0.0, 0.05, 0.6}}, {1.0, -2.0, 0.5}, true},
      {"DFP", {{1.5, 0.1, 0.0}, {0.1, 1.4, 0.05}, {0.0, 0.05, 1.6}}, {1.0, -2.0, 0.5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Problem p = quadratic(c.a, c.b, 1.0e4);
    const std::vector<double> x0 = {0.3, -0.2, 0.1};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(listing, x0, pt, 2);
    ASSERT_EQ(r.iexit, 3);
    const int n = 3;
    std::vector<double> x1 = vec(r.x, n);
    std::vector<double> g0 = p.gradient(x0), g1 = p.gradient(x1);
    // Precondition: the case reaches the form it is named after.
    double gys = 0.0;
    for (int i = 0; i < n; ++i) gys -= g1[i] * g0[i];
    ASSERT_EQ(gys <= 0.0, c.bfgs);
    EXPECT_NEAR(max_abs_diff(vec(r.g, n), g1), 0.0, 1e-15);
    auto b = product(r.h, n);
    for (int i = 0; i < n; ++i) {
      double bs = 0.0;
      for (int j = 0; j < n; ++j) bs += b[i][j] * (x1[j] - x0[j]);
      EXPECT_NEAR(bs, g1[i] - g0[i], 1e-12) << "row " << i + 1;
    }
    for (int j = 1, k = 1; j <= n; k += n - j + 1, ++j) EXPECT_GT(r.h(k), 0.0) << "D(" << j << ")";
  }
}

TEST(Va09ad, SuppliedFactorsGiveTheNewtonStep) {
  base::Listing listing;  // the test's own listing
  // With the exact Hessian as starting factors (any mode but 1) the first
  // direction is the Newton direction, and with alpha = 1 the first trial point
  // is the minimum of the quadratic.
  std::vector<std::vector<double>> a = {{4.0, 2.0}, {2.0, 3.0}};  // = L D L' with L21 = 0.5, D = (4, 2)
  Problem p = quadratic(a, {2.0, -1.0}, 1.0e4);
  PassThrough pt;
  use_problem(p, false);
  Outcome r = run(listing, {0.0, 0.0}, pt, 2, -0.01, 1e-7, 2, {4.0, 0.5, 2.0});
  ASSERT_EQ(objective_state.points.size(), 2u);
  // A^-1 b = (1/8)·(3·2 - 2·(-1), -2·2 + 4·(-1)) = (1, -1)
  EXPECT_NEAR(objective_state.points[1][0], 1.0, 1e-14);
  EXPECT_NEAR(objective_state.points[1][1], -1.0, 1e-14);
}

TEST(Va09ad, TrialPointsThatCannotBeEvaluatedAreStepsBack) {
  base::Listing listing;  // the test's own listing
  // sqrt(1 + (x1 - 1)^2) + sqrt(1 + (x2 + 0.5)^2), defined only for x1 < 3:
  // beyond it the objective is NaN or infinite, and so is its
  // forward-difference gradient. Far from the minimum the slope hardly
  // changes, so the line search from (-100, 3) extrapolates tenfold per trial
  // and steps into that region. Taken at face value such a trial compares
  // false with everything and the search extrapolates without end, to
  // infinite betas; it must be a failed trial, and the run still converge.
  for (double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    Problem p{"edge", {-100.0, 3.0}, {1.0, -0.5}, 2.0,
              [bad](const std::vector<double>& x) {
                if (x[0] >= 3.0) return bad;
                return std::sqrt(1.0 + (x[0] - 1.0) * (x[0] - 1.0)) + std::sqrt(1.0 + (x[1] + 0.5) * (x[1] + 0.5));
              },
              nullptr};
    PassThrough pt;
    use_problem(p, true);
    Outcome r = run(listing, p.start, pt);
    int bad_points = 0;
    for (const auto& q : objective_state.points) bad_points += q[0] >= 3.0;
    ASSERT_GT(bad_points, 0) << "the case must reach the region";
    EXPECT_EQ(r.iexit, 1);
    EXPECT_EQ(r.ifn, objective_state.calls);
    EXPECT_NEAR(r.x(1), 1.0, 1e-4);
    EXPECT_NEAR(r.x(2), -0.5, 1e-4);
    EXPECT_TRUE(std::isfinite(r.f));
    EXPECT_LT(r.f - p.fmin, 1e-8);
  }
}

TEST(Va09ad, NoNumberWhereTheRunStartsIsNotConvergence) {
  base::Listing listing;  // the test's own listing
  // A gradient that is not a number gives no direction, and a value that is
  // not a number no measure of progress: the run ends at once with code 2
  // (never 1) at the start, after one call.
  struct Case {
    const char* what;
    double f;
    double g;
  } cases[] = {{"gradient NaN", 3.0, kNaN}, {"value NaN", kNaN, 1.0}, {"value infinite", kInf, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Problem p{c.what, {0.5, 0.5}, {}, 0.0, [c](const std::vector<double>&) { return c.f; },
              [c](const std::vector<double>&) { return std::vector<double>{c.g, c.g}; }};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(listing, p.start, pt);
    EXPECT_EQ(r.iexit, 2);
    EXPECT_EQ(objective_state.calls, 1);
    EXPECT_EQ(vec(r.x, 2), p.start);
  }
}

TEST(Mc11ad, FactorsOfTheModifiedMatrix) {
  // Factors of B + sig·z·z' against the product formed directly.
  std::mt19937 gen(20240515);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct Case {
    const char* what;
    int n;
    double sig;     // or, when relative, sig times 1/(z'B⁻¹z) with the sign of sig
    bool relative;  // -1/(z'B⁻¹z) makes B + sig·z·z' singular
    int mk;
    int ir_in;  // the rank indicator passed; the sign says a rank is to be lost
    int ir_out;
  } cases[] = {
      {"update", 4, 0.7, false, 0, 4, 4},
      {"update n=1", 1, 0.7, false, 0, 1, 1},
      {"downdate with L^-1 z", 4, -0.5, true, 1, 4, 4},
      {"downdate without it", 4, -0.5, true, 0, 4, 4},
      {"downdate to singular", 4, -1.0, true, 1, -4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.n;
    FArray<double, 1> a(n * (n + 1) / 2);
    for (int j = 1, k = 1; j <= n; ++j) {
      a(k++) = 1.0 + 2.0 * std::fabs(u(gen));  // D(j)
      for (int i = j + 1; i <= n; ++i) a(k++) = u(gen);
    }
    std::vector<double> z0(n);
    for (auto& v : z0) v = u(gen);
    FArray<double, 1> z = farray(z0), w(n);
    // w = L^-1 z, and zᵀB⁻¹z = Σ w(i)²/D(i).
    for (int i = 1; i <= n; ++i) w(i) = z(i);
    double zbz = 0.0;
    for (int j = 1, k = 1; j <= n; k += n - j + 1, ++j) {
      for (int i = j + 1; i <= n; ++i) w(i) -= a(k + i - j) * w(j);
      zbz += w(j) * w(j) / a(k);
    }
    double sig = c.relative ? c.sig / zbz : c.sig;
    auto before = product(a, n);
    int ir = c.ir_in;
    om::va09ad_mc11ad(a, n, z, sig, w, ir, c.mk, 0.0);
    auto after = product(a, n);
    double err = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) err = std::max(err, std::fabs(after[i][j] - (before[i][j] + sig * z0[i] * z0[j])));
    EXPECT_LT(err, 1e-12);
    EXPECT_EQ(ir, c.ir_out);
  }
}

TEST(Mc11ad, OneDimensionalFactorThatWouldTurnNegative) {
  FArray<double, 1> a = farray({2.0}), z = farray({1.0}), w(1);
  int ir = 1;
  om::va09ad_mc11ad(a, 1, z, -3.0, w, ir, 1, 0.0);
  EXPECT_EQ(a(1), 0.0);
  EXPECT_EQ(ir, 0);
}

using Va09adListing = CaptureTest;

TEST_F(Va09adListing, TraceAndProgressText) {
  listing.color_output = 0;
  auto problems = standard_problems();
  const Problem& rosenbrock = problems[0];
  PassThrough pt;
  use_problem(rosenbrock, false);
  Outcome r = run(listing, rosenbrock.start, pt, 3, -0.01, 1e-7, 1, {}, 1, std::string(85, 'M'));
  const double f0 = rosenbrock.value(rosenbrock.start);
  const std::string list = listing_text();
  // The first trace shows iteration 0 after one call; the closing one
  // iterations started, calls and the exit code.
  std::string head = "  ENTERING MINIMIZATION\n\n    0    1    3    0\n" +
                     ffmt::format("(1x,'Current Function Value = ',g15.7)", f0) +
                     " Current Parameter Values:\n" + ffmt::format("(5g15.7)", -1.2, 1.0) +
                     " Current Gradient:\n" + ffmt::format("(5g15.7)", -215.6, -88.0);
  EXPECT_EQ(list.substr(0, head.size()), head);
  std::string tail = ffmt::format("(24i5)", r.itn, 3, 3);
  EXPECT_NE(list.find(tail + " Current Function Value"), std::string::npos) << list;
  // Progress on the screen: the model name cut to 80 characters.
  const std::string scr = screen();
  std::string first(sm::trim_right(std::string(80, 'M') + " Iteration 0 -2logL:" + listing.f14(f0)));
  first += " ";
  EXPECT_NE(scr.find("\b" + first), std::string::npos) << scr;
  EXPECT_EQ(scr.find(std::string(81, 'M')), std::string::npos);
}
