// The quasi-Newton method with finite-difference gradients: convergence on
// standard problems, the evaluation count and limit, the line search, the
// status of a run that rounding stops, the Hessian approximation it returns,
// its factor updates and points where the objective cannot be evaluated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/model_settings.h"
#include "optimize/optimizers_module.h"
#include "optimize/value_objective.h"
#include "support/capture.h"
#include "support/near.h"

namespace om = optimizers_module;
namespace sm = status_module;
using namespace vorl_test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The difference step of coordinate i is max(|x(i)|, 0.1)·sqrt(reps).
const double sqreps = std::sqrt(1.45519152284e-11);

struct Outcome {
  FArray<double, 1> x, h, g, w;
  double f = -1.0;
  int ier = -1;
};

Outcome run(base::Listing& listing, const std::vector<double>& start, PassThrough& pt, std::int64_t maxfn = 4000, int nsig = 7,
            const std::string& model_name = "{m}") {
  const int n = static_cast<int>(start.size());
  Outcome r;
  r.x = farray(start);
  r.h.allocate(n * (n + 1) / 2);
  r.g.allocate(n);
  r.w.allocate(3 * n);
  om::optmizs(listing, model_name, test_objective(pt), n, nsig, maxfn, r.x, r.h, r.g, r.f, r.w, r.ier);
  return r;
}

// The forward-difference gradient of the method at x, written out.
std::vector<double> forward_gradient(const Problem& p, const std::vector<double>& x) {
  std::vector<double> g(x.size());
  const double f = p.value(x);
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::vector<double> y = x;
    const double h = std::max(std::fabs(x[i]), 0.1) * sqreps;
    y[i] += h;
    g[i] = (p.value(y) - f) / h;
  }
  return g;
}

double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Element (i, j) of a symmetric matrix packed by rows of its lower triangle.
double lower_by_rows(const FArray<double, 1>& h, int i, int j) {
  if (j > i) std::swap(i, j);
  return h(i * (i - 1) / 2 + j);
}

// A deterministic noise in [0, 1) from the bits of x.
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

TEST(Optmizs, ReachesKnownMinimaAndCountsEveryCall) {
  base::Listing listing;  // the test's own listing
  // Tolerances on x: forward differences with a relative step of about
  // 4e-6 limit the gradient to about 1e-11 of f's scale; where the Hessian is
  // regular that leaves errors in x of order 1e-5. Powell's function is
  // quartic along two directions at its singular minimum, so x is only as
  // good as f^(1/4); there the relative step cannot fall below 1e-7 before
  // rounding stops progress, and the run may end with status 130.
  std::vector<Problem> problems = standard_problems();
  problems.push_back(chebyquad(8));
  const std::vector<double> xtol = {1e-4, 1e-4, 1e-4, 1e-2, 1e-5, 1e-4};
  ASSERT_EQ(problems.size(), xtol.size());
  for (std::size_t k = 0; k < problems.size(); ++k) {
    const Problem& p = problems[k];
    SCOPED_TRACE(p.name);
    const int n = p.n();
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(listing, p.start, pt);
    if (p.name == "PowellSingular") {
      EXPECT_TRUE(r.ier == om::optmizs_normal || r.ier == om::optmizs_rounding) << r.ier;
    } else {
      EXPECT_EQ(r.ier, om::optmizs_normal);
    }
    EXPECT_EQ(r.w(2), static_cast<double>(objective_state.calls));
    EXPECT_EQ(objective_state.passthrough_faults, 0);
    EXPECT_EQ(r.f, p.value(vec(r.x, n)));  // f is the value of the point returned
    if (p.name == "Chebyquad8") {
      // The published least value, 3.5168737e-3 to eight digits.
      EXPECT_TRUE(near(r.f, 3.5168737e-3, 2e-8));
    } else {
      EXPECT_LE(max_abs_diff(vec(r.x, n), p.xmin), xtol[k]);
      EXPECT_LE(r.f - p.fmin, 1e-9);
    }
    // w(1) is the length of the gradient returned; w(3) the digits of x,
    // never more than the precision of the differences allows.
    double norm = 0.0;
    for (int i = 1; i <= n; ++i) norm += r.g(i) * r.g(i);
    EXPECT_DOUBLE_EQ(r.w(1), std::sqrt(norm));
    EXPECT_LE(r.w(3), -std::log10(1.45519152284e-11) + 1e-12);
    if (r.ier == om::optmizs_normal) {
      EXPECT_GE(r.w(3), 7.0);
    }
  }
}

TEST(Optmizs, EvaluationLimit) {
  base::Listing listing;  // the test's own listing
  auto problems = standard_problems();
  const Problem& rosenbrock = problems[0];
  const int n = 2;
  // The limit is tested between steps: a gradient may run past it by 2n
  // calls. Up to n+1 the start and its gradient are all there is.
  for (std::int64_t maxfn : {-5, 0, 1, 3, 10, 37, 150}) {
    SCOPED_TRACE(maxfn);
    PassThrough pt;
    use_problem(rosenbrock, false);
    Outcome r = run(listing, rosenbrock.start, pt, maxfn);
    EXPECT_EQ(r.ier, om::optmizs_limit);
    EXPECT_EQ(r.w(2), static_cast<double>(objective_state.calls));
    EXPECT_GE(objective_state.calls, std::max<std::int64_t>(maxfn, n + 1));
    EXPECT_LE(objective_state.calls, std::max<std::int64_t>(maxfn, n + 1) + 2 * n);
    if (maxfn <= n + 1) {
      EXPECT_EQ(objective_state.calls, n + 1);
      EXPECT_EQ(vec(r.x, n), rosenbrock.start);
      EXPECT_EQ(r.f, rosenbrock.value(rosenbrock.start));
      EXPECT_EQ(vec(r.g, n), forward_gradient(rosenbrock, rosenbrock.start));
    }
  }
  // A limit beyond 32 bits is a limit, not a wrapped-round number.
  PassThrough pt;
  use_problem(rosenbrock, false);
  Outcome r = run(listing, rosenbrock.start, pt, (std::int64_t{1} << 32) + 3);
  EXPECT_EQ(r.ier, om::optmizs_normal);
  EXPECT_GT(objective_state.calls, 3);
}

TEST(Optmizs, LineSearchSteps) {
  base::Listing listing;  // the test's own listing
  // One variable from x = 0 where f = x except at the points listed, so the
  // forward difference at 0 is exactly 1, the unit factors give the
  // direction -1, and the first trial point is -1 (the first step factor is
  // 1). Each case lists the values it sets and the points the method must
  // evaluate next; the gradient points are x + max(|x|, 0.1)·sqrt(reps).
  auto grad_point = [](double x) { return x + std::max(std::fabs(x), 0.1) * sqreps; };
  struct Case {
    const char* what;
    std::map<double, double> values;
    std::int64_t maxfn;
    std::vector<double> points;  // evaluated after the start and its gradient point
    double x;                    // where the run stands at the end
  } cases[] = {
      // Failed trial (FT = f + 1), successful half step: no extrapolation;
      // the gradient is taken at the half step.
      {"half step succeeds", {{-1.0, 1.0}, {-0.5, -1.0}}, 5, {-1.0, -0.5, grad_point(-0.5)}, -0.5},
      // Failed trial and half step: the next factor is the minimum of the
      // parabola through f, FH and FT, at least a tenth of the half step.
      {"FT = f+1, FH = f", {{-1.0, 1.0}, {-0.5, 0.0}, {-0.25, 9.0}}, 5, {-1.0, -0.5, -0.25}, 0.0},
      {"FT = f+1, FH = f+0.1", {{-1.0, 1.0}, {-0.5, 0.1}, {-0.1875, 9.0}}, 5, {-1.0, -0.5, -0.1875}, 0.0},
      {"FT = f+2, FH = f+0.5", {{-1.0, 2.0}, {-0.5, 0.5}, {-0.05, 9.0}}, 5, {-1.0, -0.5, -0.05}, 0.0},
      {"FT = f+1, FH = f+0.6 (concave)", {{-1.0, 1.0}, {-0.5, 0.6}, {-0.05, 9.0}}, 5, {-1.0, -0.5, -0.05}, 0.0},
      // Values that are not numbers are failed trials, with nothing to fit.
      {"FT not a number", {{-1.0, kNaN}, {-0.5, 0.6}, {-0.05, 9.0}}, 5, {-1.0, -0.5, -0.05}, 0.0},
      {"FT minus infinity", {{-1.0, -kInf}, {-0.5, 0.6}, {-0.05, 9.0}}, 5, {-1.0, -0.5, -0.05}, 0.0},
      {"FH minus infinity", {{-1.0, 1.0}, {-0.5, -kInf}, {-0.05, 9.0}}, 5, {-1.0, -0.5, -0.05}, 0.0},
      // Immediate success: doubling. At 0, 1, 2 the values 0, -1, -3 bend
      // downwards: go on; at 0, 2, 4 the values 0, -3, -4 lie on a convex
      // parabola with its minimum before 8: stop after taking -4.
      {"extrapolate twice", {{-2.0, -3.0}, {-4.0, -4.0}}, 6, {-1.0, -2.0, -4.0, grad_point(-4.0)}, -4.0},
      // Doubling stops at a value that is not lower, keeping the last point.
      {"extrapolation stops", {{-2.0, -0.5}}, 5, {-1.0, -2.0, grad_point(-1.0)}, -1.0},
      {"extrapolation meets minus infinity", {{-2.0, -kInf}}, 5, {-1.0, -2.0, grad_point(-1.0)}, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto values = c.values;
    Problem p{c.what, {0.0}, {}, 0.0,
              [values](const std::vector<double>& x) {
                auto it = values.find(x[0]);
                return it == values.end() ? x[0] : it->second;
              },
              nullptr};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(listing, {0.0}, pt, c.maxfn);
    const auto& pts = objective_state.points;
    ASSERT_GE(pts.size(), 2u + c.points.size());
    EXPECT_EQ(pts[0][0], 0.0);
    EXPECT_EQ(pts[1][0], grad_point(0.0));
    for (std::size_t k = 0; k < c.points.size(); ++k) EXPECT_NEAR(pts[k + 2][0], c.points[k], 1e-15) << "point " << k + 3;
    EXPECT_EQ(r.ier, om::optmizs_limit);
    EXPECT_EQ(r.x(1), c.x);
    EXPECT_EQ(r.f, p.value({c.x}));
  }
}

TEST(Optmizs, TrialPointsThatCannotBeEvaluatedAreNeverAccepted) {
  base::Listing listing;  // the test's own listing
  // sqrt(1 + (x1 - 1)^2) + sqrt(1 + (x2 + 0.5)^2), defined only for x1 < 3.
  // From (-100, 3) the slope hardly changes, the steps double and reach the
  // region beyond. Minus infinity there would pass any test of "lower"; it
  // must be a failed trial like NaN and plus infinity, and the run converge.
  for (double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    Problem p{"edge", {-100.0, 3.0}, {1.0, -0.5}, 2.0,
              [bad](const std::vector<double>& x) {
                if (x[0] >= 3.0) return bad;
                return std::sqrt(1.0 + (x[0] - 1.0) * (x[0] - 1.0)) + std::sqrt(1.0 + (x[1] + 0.5) * (x[1] + 0.5));
              },
              nullptr};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(listing, p.start, pt);
    int bad_points = 0;
    for (const auto& q : objective_state.points) bad_points += q[0] >= 3.0;
    ASSERT_GT(bad_points, 0) << "the case must reach the region";
    EXPECT_EQ(r.ier, om::optmizs_normal);
    EXPECT_EQ(r.w(2), static_cast<double>(objective_state.calls));
    EXPECT_NEAR(r.x(1), 1.0, 1e-4);
    EXPECT_NEAR(r.x(2), -0.5, 1e-4);
    EXPECT_LT(r.f - p.fmin, 1e-9);
  }
}

TEST(Optmizs, NoNumberAtTheStartIsNotConvergence) {
  base::Listing listing;  // the test's own listing
  // From a start that cannot be evaluated no difference means anything: the
  // run ends with status 130 after the forward and the central gradient.
  for (double bad : {kNaN, kInf}) {
    SCOPED_TRACE(bad);
    Problem p{"bad start", {0.5, 0.5}, {}, 0.0, [bad](const std::vector<double>&) { return bad; }, nullptr};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(listing, p.start, pt);
    EXPECT_EQ(r.ier, om::optmizs_rounding);
    EXPECT_EQ(objective_state.calls, 1 + 2 + 4);
    EXPECT_EQ(vec(r.x, 2), p.start);
    EXPECT_EQ(r.w(3), 0.0);  // no digits from a direction that is no number
  }
}

TEST(Optmizs, RoundingErrorsThatStopProgressAreReported) {
  base::Listing listing;  // the test's own listing
  // (x - 1)^2 with noise of 1e-4 in each variable: the differences are noise
  // well before the steps fall below 1e-7, so progress stops with status 130
  // and fewer than 7 digits.
  for (int n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    Problem p{"noisy", std::vector<double>(static_cast<std::size_t>(n), 0.0), {}, 0.0,
              [](const std::vector<double>& x) {
                double f = 0.0;
                for (double v : x) f += (v - 1.0) * (v - 1.0) + 1e-4 * noise(v);
                return f;
              },
              nullptr};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(listing, p.start, pt);
    EXPECT_EQ(r.ier, om::optmizs_rounding);
    EXPECT_LT(r.w(3), 7.0);
    EXPECT_EQ(r.w(2), static_cast<double>(objective_state.calls));
    EXPECT_LT(objective_state.calls, 4000);
    EXPECT_LT(max_abs_diff(vec(r.x, n), std::vector<double>(static_cast<std::size_t>(n), 1.0)), 0.1);
  }
}

TEST(Optmizs, ReturnsTheHessianApproximationItself) {
  base::Listing listing;  // the test's own listing
  // On quadratics the updates approach the true second derivatives; h holds
  // the matrix (not its factors), by rows of the lower triangle.
  auto problems = standard_problems();
  const Problem& q10 = problems[4];
  PassThrough pt;
  use_problem(q10, false);
  Outcome r = run(listing, q10.start, pt);
  ASSERT_EQ(r.ier, om::optmizs_normal);
  // The second derivatives of 0.5 (x - c)'A(x - c) are A, written out:
  // sqrt((i)(j)) times 4 on the diagonal and 1 beside it.
  double err = 0.0, norm = 0.0;
  for (int i = 1; i <= 10; ++i)
    for (int j = 1; j <= 10; ++j) {
      const double s = std::sqrt(static_cast<double>(i) * j);
      const double a = i == j ? 4.0 * s : (std::abs(i - j) == 1 ? s : 0.0);
      err += std::pow(lower_by_rows(r.h, i, j) - a, 2);
      norm += a * a;
    }
  EXPECT_LT(std::sqrt(err / norm), 0.01);

  Problem q1{"3(x-2)^2", {0.0}, {2.0}, 0.0, [](const std::vector<double>& x) { return 3.0 * (x[0] - 2.0) * (x[0] - 2.0); },
             nullptr};
  use_problem(q1, false);
  r = run(listing, q1.start, pt);
  EXPECT_TRUE(near(r.h(1), 6.0, 1e-5));
}

TEST(Optmz2, FactorsOfTheModifiedMatrix) {
  // Factors (packed by rows: D(i) at i(i+1)/2, L(i, j) at i(i-1)/2 + j) of
  // B + sig·z·z' against the product formed directly.
  std::mt19937 gen(20240611);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto product = [](const FArray<double, 1>& a, int n) {
    std::vector<std::vector<double>> l(n, std::vector<double>(n, 0.0)), b(n, std::vector<double>(n, 0.0));
    std::vector<double> d(n);
    for (int i = 1; i <= n; ++i) {
      d[i - 1] = a(i * (i + 1) / 2);
      l[i - 1][i - 1] = 1.0;
      for (int j = 1; j < i; ++j) l[i - 1][j - 1] = a(i * (i - 1) / 2 + j);
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int m = 0; m < n; ++m) b[i][j] += l[i][m] * d[m] * l[j][m];
    return b;
  };
  struct Case {
    const char* what;
    int n;
    double sig;     // or, when relative, sig/(z'B⁻¹z): -1 of that makes B + sig·z·z' singular
    bool relative;
    int ir_in;      // a negative rank indicator says a rank is to be lost
    int ir_out;
  } cases[] = {
      {"update", 4, 0.7, false, 4, 4},
      {"update n=1", 1, 0.7, false, 1, 1},
      {"downdate", 5, -0.5, true, 5, 5},
      {"downdate to singular", 4, -1.0, true, -4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.n;
    FArray<double, 1> a(n * (n + 1) / 2);
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j < i; ++j) a(i * (i - 1) / 2 + j) = u(gen);
      a(i * (i + 1) / 2) = 1.0 + 2.0 * std::fabs(u(gen));
    }
    std::vector<double> z0(n);
    for (auto& v : z0) v = u(gen);
    // z'B⁻¹z = Σ v(i)²/D(i) with v = L⁻¹z.
    std::vector<double> v = z0;
    double zbz = 0.0;
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j < i; ++j) v[i - 1] -= a(i * (i - 1) / 2 + j) * v[j - 1];
      zbz += v[i - 1] * v[i - 1] / a(i * (i + 1) / 2);
    }
    const double sig = c.relative ? c.sig / zbz : c.sig;
    auto before = product(a, n);
    FArray<double, 1> z = farray(z0), w(n);
    int ir = c.ir_in;
    om::optmizs_optmz2(a, n, z, sig, w, ir, 0.0);
    auto after = product(a, n);
    double err = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) err = std::max(err, std::fabs(after[i][j] - (before[i][j] + sig * z0[i] * z0[j])));
    EXPECT_LT(err, 1e-12);
    EXPECT_EQ(ir, c.ir_out);
  }
}

TEST(Optmz2, DowndateThatWouldBeIndefiniteIsBounded) {
  // B = I (n = 2) less 2·z·z' with z = e1 would have -1 on the diagonal.
  // With a bound eps the downdate stops short of that: D(1) stays positive
  // and small, the rest is untouched.
  FArray<double, 1> a = farray({1.0, 0.0, 1.0}), z = farray({1.0, 0.0}), w(2);
  int ir = 2;
  om::optmizs_optmz2(a, 2, z, -2.0, w, ir, 1e-3);
  EXPECT_GT(a(1), 0.0);
  EXPECT_LT(a(1), 1.0);
  EXPECT_EQ(a(3), 1.0);
  EXPECT_EQ(ir, 2);
}

using OptmizsListing = CaptureTest;

TEST_F(OptmizsListing, ProgressTextCountsIterations) {
  listing.color_output = 0;
  auto problems = standard_problems();
  PassThrough pt;
  use_problem(problems[2], false);  // Beale
  run(listing, problems[2].start, pt, 4000, 7, std::string(85, 'M'));
  const std::string scr = screen();
  const std::string name(80, 'M');
  // Iteration 0 before the first value, then one text per iteration; never
  // a value, never more than 80 characters of the name.
  EXPECT_NE(scr.find(name + " Iteration 0"), std::string::npos) << scr.substr(0, 300);
  EXPECT_NE(scr.find(name + " Iteration 1"), std::string::npos);
  EXPECT_EQ(scr.find(std::string(81, 'M')), std::string::npos);
  EXPECT_EQ(scr.find("-2logL"), std::string::npos);
  EXPECT_EQ(listing_text(), "");  // nothing goes to the listing
}
