// The derivative-free trust-region method: convergence on standard problems,
// the evaluation count and budget, the initial interpolation points, the
// progress text and traces, points where the objective cannot be evaluated,
// and the two geometry steps checked against the interpolation system
// inverted here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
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

struct Outcome {
  FArray<double, 1> x;
  std::int64_t nf = -1;
};

// A run of a job of default settings unless the test gives its own.
Outcome run(const std::vector<double>& start, PassThrough& pt, std::int64_t maxfun, base::Job& job,
            const std::string& model_name = "{m}") {
  Outcome r;
  r.x = farray(start);
  om::newoptmiz(job, model_name, test_objective(pt), static_cast<int>(start.size()), r.x, maxfun, r.nf);
  return r;
}

int npt_of(int n) { return std::min(4 * n + 1, (n + 1) * (n + 2) / 2); }

// The least value among the points evaluated, and whether x is one of them.
double least_value(const Problem& p) {
  double m = kInf;
  for (const auto& q : objective_state.points) {
    const double v = p.value(q);
    if (std::isfinite(v)) m = std::min(m, v);
  }
  return m;
}
bool evaluated(const std::vector<double>& x) {
  return std::find(objective_state.points.begin(), objective_state.points.end(), x) != objective_state.points.end();
}

double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// ---- the interpolation system, inverted here -------------------------------
//
// For points y_1..y_m in n dimensions, W = [[A, Xᵀ], [X, 0]] with
// A(i, j) = ½(y_iᵀy_j)² and X the (n+1)×m matrix of columns (1, y_i). Its
// inverse H gives the Lagrange functions of the least-Frobenius-norm
// quadratic interpolation: ℓ_k(x) = (H·w(x))_k with w(x) = (½(y_iᵀx)²; 1; x).
// The method keeps H without its row and column of the constant term: the
// leading m×m block as zmat·zmatᵀ, the last n columns as bmat.

using Matrix = std::vector<std::vector<double>>;

Matrix inverse(Matrix a) {
  const std::size_t n = a.size();
  Matrix inv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(inv[c], inv[p]);
    const double d = a[c][c];
    for (std::size_t j = 0; j < n; ++j) {
      a[c][j] /= d;
      inv[c][j] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (std::size_t j = 0; j < n; ++j) {
        a[r][j] -= f * a[c][j];
        inv[r][j] -= f * inv[c][j];
      }
    }
  }
  return inv;
}

// Eigenvalues and eigenvectors (columns of v) of a symmetric matrix by cyclic
// Jacobi rotations.
void jacobi(Matrix a, std::vector<double>& lambda, Matrix& v) {
  const std::size_t n = a.size();
  v.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  lambda.resize(n);
  for (std::size_t i = 0; i < n; ++i) lambda[i] = a[i][i];
}

struct Interpolation {
  int n = 0, npt = 0, ndim = 0, nptm = 0;
  Matrix y;     // the points
  Matrix hfull; // W⁻¹
  FArray<double, 2> xpt, bmat, zmat;

  std::vector<double> w_of(const std::vector<double>& x) const {
    std::vector<double> w;
    for (const auto& yi : y) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += yi[j] * x[j];
      w.push_back(0.5 * s * s);
    }
    w.push_back(1.0);
    for (double v : x) w.push_back(v);
    return w;
  }
  // H·w(x): the Lagrange values at x, then the constant row, then n more.
  std::vector<double> hw(const std::vector<double>& x) const {
    const std::vector<double> w = w_of(x);
    std::vector<double> r(w.size(), 0.0);
    for (std::size_t i = 0; i < w.size(); ++i)
      for (std::size_t j = 0; j < w.size(); ++j) r[i] += hfull[i][j] * w[j];
    return r;
  }
  // The scalar beta of replacing a point by x: ½|x|⁴ - w(x)ᵀH·w(x).
  double beta(const std::vector<double>& x) const {
    const std::vector<double> w = w_of(x), r = hw(x);
    double xx = 0.0, whw = 0.0;
    for (double v : x) xx += v * v;
    for (std::size_t i = 0; i < w.size(); ++i) whw += w[i] * r[i];
    return 0.5 * xx * xx - whw;
  }
};

// W for the points y (rows), with the constant row and column at m.
Matrix system_matrix(const Matrix& y) {
  const std::size_t m = y.size(), n = y[0].size(), size = m + 1 + n;
  Matrix w(size, std::vector<double>(size, 0.0));
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      double d = 0.0;
      for (std::size_t k = 0; k < n; ++k) d += y[i][k] * y[j][k];
      w[i][j] = 0.5 * d * d;
    }
    w[i][m] = w[m][i] = 1.0;
    for (std::size_t k = 0; k < n; ++k) w[i][m + 1 + k] = w[m + 1 + k][i] = y[i][k];
  }
  return w;
}

Matrix system_inverse(const Matrix& y) { return inverse(system_matrix(y)); }

Interpolation interpolation(int n, int npt, unsigned seed) {
  Interpolation s;
  s.n = n;
  s.npt = npt;
  s.ndim = npt + n;
  s.nptm = npt - n - 1;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  s.y.assign(static_cast<std::size_t>(npt), std::vector<double>(static_cast<std::size_t>(n)));
  for (auto& p : s.y)
    for (auto& v : p) v = u(gen);
  const std::size_t m = static_cast<std::size_t>(npt);
  s.hfull = system_inverse(s.y);
  s.xpt.allocate(npt, n);
  for (int k = 1; k <= npt; ++k)
    for (int j = 1; j <= n; ++j) s.xpt(k, j) = s.y[k - 1][j - 1];
  s.bmat.allocate(s.ndim, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= s.ndim; ++i) {
      const std::size_t row = i <= npt ? static_cast<std::size_t>(i - 1) : m + static_cast<std::size_t>(i - npt);
      s.bmat(i, j) = s.hfull[row][m + static_cast<std::size_t>(j)];
    }
  // The leading block is positive semidefinite of rank npt - n - 1.
  Matrix omega(m, std::vector<double>(m));
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) omega[i][j] = s.hfull[i][j];
  std::vector<double> lambda;
  Matrix v;
  jacobi(omega, lambda, v);
  double top = *std::max_element(lambda.begin(), lambda.end());
  s.zmat.allocate(npt, s.nptm);
  int col = 0;
  for (std::size_t e = 0; e < m; ++e) {
    if (lambda[e] <= 1e-9 * top) continue;
    ++col;
    if (col > s.nptm) break;
    for (std::size_t i = 0; i < m; ++i) s.zmat(static_cast<int>(i) + 1, col) = std::sqrt(lambda[e]) * v[i][e];
  }
  EXPECT_EQ(col, s.nptm) << "rank of the leading block";
  return s;
}

double norm(const FArray<double, 1>& d, int n) {
  double s = 0.0;
  for (int i = 1; i <= n; ++i) s += d(i) * d(i);
  return std::sqrt(s);
}

std::vector<double> shifted(const FArray<double, 1>& xopt, const FArray<double, 1>& d, int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) x[static_cast<std::size_t>(i - 1)] = xopt(i) + d(i);
  return x;
}

}  // namespace

TEST(Newoptmiz, ReachesKnownMinimaAndCountsEveryCall) {
  base::Job job;  // a job of default settings
  // The resolution ends at 1e-7, which bounds the error in x where the
  // Hessian is regular; at Powell's singular minimum x is only as good as
  // f^(1/4). Below five variables the points are those of a full quadratic.
  std::vector<Problem> problems = standard_problems();
  problems.push_back(chebyquad(8));
  problems.push_back({"1-D", {5.0}, {-1.0}, 2.0, [](const std::vector<double>& x) { return 2.0 + (x[0] + 1.0) * (x[0] + 1.0); },
                      nullptr});
  const std::vector<double> xtol = {1e-5, 1e-5, 1e-5, 1e-2, 1e-5, 0.0, 1e-5};
  ASSERT_EQ(problems.size(), xtol.size());
  for (std::size_t k = 0; k < problems.size(); ++k) {
    const Problem& p = problems[k];
    SCOPED_TRACE(p.name);
    const int n = p.n();
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(p.start, pt, 2000 * n, job);
    EXPECT_EQ(r.nf, objective_state.calls);
    EXPECT_LT(r.nf, 2000 * n);
    EXPECT_EQ(objective_state.passthrough_faults, 0);
    const std::vector<double> x = vec(r.x, n);
    // The best point evaluated comes back.
    EXPECT_TRUE(evaluated(x));
    EXPECT_EQ(p.value(x), least_value(p));
    if (p.name == "Chebyquad8") {
      EXPECT_TRUE(near(p.value(x), 3.5168737e-3, 2e-8));  // the published least value
    } else {
      EXPECT_LE(max_abs_diff(x, p.xmin), xtol[k]);
      EXPECT_LE(p.value(x) - p.fmin, 1e-9);
    }
  }
}

TEST(Newoptmiz, EvaluationBudget) {
  base::Job job;  // a job of default settings
  auto problems = standard_problems();
  const Problem& wood = problems[1];
  const int n = 4, npt = npt_of(n);  // 15
  // Budgets that end inside the initial points, with them, and later.
  for (std::int64_t maxfun : {-3, 0, 1, 7, npt, npt + 1, npt + 9, 100}) {
    SCOPED_TRACE(maxfun);
    PassThrough pt;
    use_problem(wood, false);
    Outcome r = run(wood.start, pt, maxfun, job);
    EXPECT_EQ(r.nf, std::max<std::int64_t>(maxfun, 1));
    EXPECT_EQ(r.nf, objective_state.calls);
    const std::vector<double> x = vec(r.x, n);
    EXPECT_TRUE(evaluated(x));
    EXPECT_EQ(wood.value(x), least_value(wood));
  }
  // A budget beyond 32 bits is a budget, not a wrapped-round number.
  PassThrough pt;
  use_problem(wood, false);
  Outcome r = run(wood.start, pt, (std::int64_t{1} << 32) + 5, job);
  EXPECT_GT(r.nf, 100);
  EXPECT_LE(wood.value(vec(r.x, n)), 1e-9);
}

TEST(Newoptmiz, InitialInterpolationPoints) {
  base::Job job;  // a job of default settings
  // The start; a step of rho forwards along each coordinate; one backwards;
  // then pairs of coordinates (i, i+1) and (i, i+2), cyclic, each coordinate
  // stepped towards the better of its two single points. rho is
  // max(0.1·max|x|, 0.15).
  struct Case {
    std::vector<double> start;
    double rho;
  } cases[] = {
      {{0.0, 0.0, 0.0, 0.0, 0.0}, 0.15},
      {{0.5, -3.0, 1.0, 0.0, 2.0}, 0.3},
      {{0.2, 0.1}, 0.15},
      {{1.0, 0.0, -0.5}, 0.15},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.start.size()), npt = npt_of(n);
    SCOPED_TRACE(n);
    // Backwards is better for the even coordinates.
    const std::vector<double> start = c.start;
    Problem p{"linear", start, {}, 0.0,
              [](const std::vector<double>& x) {
                double f = 0.0;
                for (std::size_t i = 0; i < x.size(); ++i) f += (i % 2 == 0 ? 1.0 : -1.0) * (i + 1.0) * x[i];
                return f;
              },
              nullptr};
    PassThrough pt;
    use_problem(p, false);
    run(start, pt, npt, job);
    ASSERT_EQ(static_cast<int>(objective_state.points.size()), npt);
    std::vector<std::vector<double>> expect(1, start);
    for (int sign : {1, -1})
      for (int i = 0; i < n; ++i) {
        std::vector<double> q = start;
        q[static_cast<std::size_t>(i)] += sign * c.rho;
        expect.push_back(q);
      }
    for (int gap : {1, 2})
      for (int i = 0; i < n && static_cast<int>(expect.size()) < npt; ++i) {
        std::vector<double> q = start;
        for (int j : {i, (i + gap) % n}) q[static_cast<std::size_t>(j)] += (j % 2 == 0 ? -c.rho : c.rho);
        expect.push_back(q);
      }
    ASSERT_EQ(static_cast<int>(expect.size()), npt);
    // A pair that repeats is no new point: the expected points are distinct.
    for (int k = 0; k < npt; ++k)
      for (int l = k + 1; l < npt; ++l) ASSERT_NE(expect[static_cast<std::size_t>(k)], expect[static_cast<std::size_t>(l)]);
    for (int k = 0; k < npt; ++k)
      EXPECT_LT(max_abs_diff(objective_state.points[static_cast<std::size_t>(k)], expect[static_cast<std::size_t>(k)]), 1e-15)
          << "point " << k + 1;
  }
}

TEST(Newoptmiz, ObjectiveThatCannotBeEvaluated) {
  base::Job job;  // a job of default settings
  // A start where the objective is not a number: one call, the start back.
  for (double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    Problem p{"bad start", {0.5, 0.5, 0.5}, {}, 0.0, [bad](const std::vector<double>&) { return bad; }, nullptr};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(p.start, pt, 1000, job);
    EXPECT_EQ(r.nf, 1);
    EXPECT_EQ(objective_state.calls, 1);
    EXPECT_EQ(vec(r.x, 3), p.start);
  }
  // Points beyond x1 = 1.05 cannot be evaluated; the minimum of the rest is
  // at (1, -0.5, 0, 0, 0), just inside, and far from it the objective is
  // nearly linear in x1, so the models overshoot. Such points are never the
  // best, and the run still converges. Minus infinity would beat every value
  // if it were taken as it comes.
  for (double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    Problem p{"edge", {-5.0, 1.0, 0.0, 0.0, 0.0}, {1.0, -0.5, 0.0, 0.0, 0.0}, 1.0,
              [bad](const std::vector<double>& x) {
                if (x[0] >= 1.05) return bad;
                double f = std::sqrt(1.0 + (x[0] - 1.0) * (x[0] - 1.0)) + 3.0 * (x[1] + 0.5) * (x[1] + 0.5);
                for (std::size_t i = 2; i < x.size(); ++i) f += x[i] * x[i];
                for (std::size_t i = 3; i < x.size(); ++i) f += 0.5 * x[i] * x[i - 1];
                return f;
              },
              nullptr};
    PassThrough pt;
    use_problem(p, false);
    Outcome r = run(p.start, pt, 10000, job);
    int bad_points = 0;
    for (const auto& q : objective_state.points) bad_points += q[0] >= 1.05;
    ASSERT_GT(bad_points, 0) << "the case must reach the region";
    const std::vector<double> x = vec(r.x, 5);
    EXPECT_LT(x[0], 1.05);
    EXPECT_LT(p.value(x) - p.fmin, 1e-12);
    EXPECT_LT(max_abs_diff(x, p.xmin), 1e-5);
    EXPECT_EQ(r.nf, objective_state.calls);
  }
}

using NewoptmizListing = CaptureTest;

TEST_F(NewoptmizListing, ProgressTextEveryTenthEvaluation) {
  listing.color_output = 0;
  auto problems = standard_problems();
  PassThrough pt;
  use_problem(problems[4], false);
  Outcome r = run(problems[4].start, pt, 20000, job, std::string(85, 'M'));
  const std::string scr = screen();
  const std::string name(80, 'M');
  for (std::int64_t k = 1; k <= r.nf; ++k) {
    const bool shown = scr.find(name + " Func. Eval. " + std::to_string(k) + " ") != std::string::npos;
    EXPECT_EQ(shown, k % 10 == 0) << k;
  }
  EXPECT_EQ(scr.find(std::string(81, 'M')), std::string::npos);
  EXPECT_EQ(listing_text(), "");  // without the debug flag nothing reaches the listing
}

TEST_F(NewoptmizListing, DebugTracesTheResolutionAndTheEnd) {
  job.debug = 1;
  auto problems = standard_problems();
  const Problem& q = problems[4];  // from zeros: rho starts at 0.15
  PassThrough pt;
  use_problem(q, false);
  Outcome r = run(q.start, pt, 20000, job);
  job.debug = 0;
  const std::string list = listing_text();
  // rho falls tenfold while rho/1e-7 > 250, then to sqrt(150)·1e-7, then to
  // the end: six reductions.
  const std::vector<double> rhos = {0.015, 0.0015, 1.5e-4, 1.5e-5, std::sqrt(150.0) * 1e-7, 1e-7};
  std::regex line(R"(\n    New RHO =(.{14})  Number of function values = (\d+)\n    Least value of -2logL = (.{14})\n    The corresponding beta estimates are:\n((  .{70}\n){2}))");
  std::vector<double> seen;
  std::int64_t last_nf = 0;
  for (std::sregex_iterator it(list.begin(), list.end(), line), end; it != end; ++it) {
    seen.push_back(std::strtod((*it)[1].str().c_str(), nullptr));
    const std::int64_t nf = std::stoll((*it)[2].str());
    EXPECT_GT(nf, last_nf);
    last_nf = nf;
  }
  ASSERT_EQ(seen.size(), rhos.size()) << list;
  for (std::size_t i = 0; i < rhos.size(); ++i) EXPECT_TRUE(near(seen[i], rhos[i], 1e-6)) << i;
  // The end: the count, the value and the betas returned, five a line.
  std::string tail = "\n    At the return from newoptmiz, the number of function values = " + std::to_string(r.nf) +
                     "\n    Least value of -2logL = " + listing.f14(q.value(vec(r.x, 10))) +
                     "\n    The corresponding beta estimates are:\n   ";
  for (int i = 1; i <= 5; ++i) tail += listing.f14(r.x(i));
  tail += "\n   ";
  for (int i = 6; i <= 10; ++i) tail += listing.f14(r.x(i));
  tail += "\n";
  ASSERT_GE(list.size(), tail.size());
  EXPECT_EQ(list.substr(list.size() - tail.size()), tail);
}

TEST_F(NewoptmizListing, DebugWarnsOfAnEarlyEnd) {
  auto problems = standard_problems();
  const Problem& rosenbrock = problems[0];
  PassThrough pt;
  use_problem(rosenbrock, false);
  job.debug = 1;
  Outcome r = run(rosenbrock.start, pt, 30, job);
  job.debug = 0;
  EXPECT_EQ(r.nf, 30);
  EXPECT_NE(listing_text().find("  * *  WARNING  * *   Return from newoptmiz because funct has been called MAXFUN = 30 times."),
            std::string::npos)
      << listing_text();
  // Without the flag the method says nothing; its caller reports the budget.
  const std::string before = listing_text();
  use_problem(rosenbrock, false);
  run(rosenbrock.start, pt, 30, job);
  EXPECT_EQ(listing_text(), before);
}

TEST_F(NewoptmizListing, NoVariablesIsRefused) {
  FArray<double, 1> x(1);
  std::int64_t nf = -7;
  auto problems = standard_problems();
  PassThrough pt;
  use_problem(problems[0], false);
  om::newoptmiz(job, "{m}", test_objective(pt), 0, x, 100, nf);
  EXPECT_EQ(nf, -7);
  EXPECT_EQ(objective_state.calls, 0);
  EXPECT_NE(listing_text().find("Return from newoptmiz because npt = 1 is not in the required interval."), std::string::npos);
}

TEST(NewoptmizState, ModelInterpolatesAndHInvertsTheSystem) {
  base::Listing listing;  // the test's own listing
  // At every point where the run reports its state: xopt is the best point;
  // the model interpolates the values (Q(y_k) - Q(y_kopt) = f_k - f_kopt);
  // and H, held as zmat, idz and bmat, is the inverse of the interpolation
  // system W of the current points, inverted here. Rounding bounds the
  // agreement of two inverses by about cond(W)·eps, so H is compared where
  // that bound is informative (below 1e-4), and must agree within ten times
  // it. One case travels far from its start, so the origin moves.
  std::vector<Problem> problems = {standard_problems()[0], standard_problems()[1], chebyquad(6)};
  const std::vector<double> centre = {-40.0, 25.0, 10.0, -30.0, 5.0};
  problems.push_back({"far", {3.0, -2.0, 1.0, 0.5, 2.0}, centre, 0.0,
                      [centre](const std::vector<double>& x) {
                        double f = 0.0;
                        for (std::size_t i = 0; i < x.size(); ++i) f += (i + 1.0) * std::pow(x[i] - centre[i], 2);
                        return f + 0.3 * (x[0] - centre[0]) * (x[1] - centre[1]) + 0.01 * std::pow(x[2] - centre[2], 4);
                      },
                      nullptr});
  constexpr double eps = 2.220446049250313e-16;
  for (const Problem& p : problems) {
    SCOPED_TRACE(p.name);
    const int n = p.n(), npt = npt_of(n);
    const std::size_t m = static_cast<std::size_t>(npt);
    int reports = 0, compared = 0, moves = 0;
    double worst_fit = 0.0, worst_h = 0.0;  // the latter in units of cond(W)·eps
    std::vector<double> last_base;
    // The larger of the two, a number that is not a number winning.
    auto worse = [](double& worst, double v) {
      if (!(v <= worst)) worst = v;
    };
    auto check = [&](const om::NewoptmizState& s) {
      ++reports;
      const std::vector<double> base = vec(s.xbase, n);
      if (!last_base.empty() && base != last_base) ++moves;
      last_base = base;
      double least = s.fval(1);
      for (int k = 2; k <= npt; ++k) least = std::min(least, s.fval(k));
      EXPECT_EQ(s.fval(s.kopt), least);
      for (int i = 1; i <= n; ++i) EXPECT_EQ(s.xopt(i), s.xpt(s.kopt, i));

      Matrix y(m, std::vector<double>(static_cast<std::size_t>(n)));
      for (int k = 1; k <= npt; ++k)
        for (int i = 1; i <= n; ++i) y[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(i - 1)] = s.xpt(k, i);
      // Q(y) - Q(0) = gq·y + ½ yᵀ(hq + Σ pq(k)·y_k·y_kᵀ)y, with the sum of
      // the moduli of its terms as the scale of its rounding.
      auto q = [&](const std::vector<double>& v) {
        double lin = 0.0, quad = 0.0;
        for (int i = 1; i <= n; ++i) lin += s.gq(i) * v[static_cast<std::size_t>(i - 1)];
        int ih = 0;
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= j; ++i) {
            const double t = s.hq(++ih) * v[static_cast<std::size_t>(i - 1)] * v[static_cast<std::size_t>(j - 1)];
            quad += i == j ? 0.5 * t : t;
          }
        for (std::size_t k = 0; k < m; ++k) {
          double d = 0.0;
          for (int i = 0; i < n; ++i) d += y[k][static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i)];
          quad += 0.5 * s.pq(static_cast<int>(k) + 1) * d * d;
        }
        return std::make_pair(lin + quad, std::fabs(lin) + std::fabs(quad));
      };
      const auto qopt = q(y[static_cast<std::size_t>(s.kopt - 1)]);
      for (int k = 1; k <= npt; ++k) {
        const auto qk = q(y[static_cast<std::size_t>(k - 1)]);
        const double df = s.fval(k) - s.fval(s.kopt);
        worse(worst_fit, std::fabs((qk.first - qopt.first) - df) / (qk.second + qopt.second + std::fabs(df)));
      }

      const Matrix w = system_matrix(y), h = inverse(w);
      double nw = 0.0, nh = 0.0;
      for (std::size_t i = 0; i < w.size(); ++i) {
        double rw = 0.0, rh = 0.0;
        for (std::size_t j = 0; j < w.size(); ++j) {
          rw += std::fabs(w[i][j]);
          rh += std::fabs(h[i][j]);
        }
        nw = std::max(nw, rw);
        nh = std::max(nh, rh);
      }
      const double bound = nw * nh * eps;
      if (bound > 1e-4) return;  // (a bound that is not a number is compared)
      double top = 0.0, err = 0.0;
      for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) {
          double omega = 0.0;
          for (int c = 1; c <= npt - n - 1; ++c)
            omega += (c < s.idz ? -1.0 : 1.0) * s.zmat(static_cast<int>(i) + 1, c) * s.zmat(static_cast<int>(j) + 1, c);
          top = std::max(top, std::fabs(h[i][j]));
          worse(err, std::fabs(omega - h[i][j]));
        }
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= npt + n; ++i) {
          const std::size_t row = i <= npt ? static_cast<std::size_t>(i - 1) : m + static_cast<std::size_t>(i - npt);
          const double want = h[row][m + static_cast<std::size_t>(j)];
          top = std::max(top, std::fabs(want));
          worse(err, std::fabs(s.bmat(i, j) - want));
        }
      worse(worst_h, err / top / bound);
      ++compared;
    };
    PassThrough pt;
    use_problem(p, false);
    FArray<double, 1> x = farray(p.start);
    std::int64_t nf = 0;
    double rhobeg = 0.15;
    for (double v : p.start) rhobeg = std::max(rhobeg, 0.1 * std::fabs(v));
    om::newoptmiz_newuob(listing, "{m}", test_objective(pt), n, npt, npt - n - 1, npt + n, x, rhobeg, 1e-7, 0, 2000 * n, nf, check);
    EXPECT_GT(compared, 10);
    EXPECT_LT(worst_fit, 1e-6);
    EXPECT_LT(worst_h, 10.0);
    if (p.name == "far") {
      EXPECT_GT(moves, 0);
    }
    EXPECT_LE(p.value(vec(x, n)) - p.fmin, 1e-9);
  }
}

TEST(NewoptmizGeometry, LagrangeFunctionStep) {
  // Against the Lagrange functions of the inverted system: the step has the
  // length asked for, alpha is H(knew, knew), and the knew-th Lagrange
  // function at xopt + d is as large in modulus as along the direction to the
  // point it starts from; in two dimensions, as large as anywhere on the
  // circle (up to its search over 50 angles).
  struct Case {
    int n, npt;
    unsigned seed;
    int kopt, knew;
    double dstep;
  } cases[] = {{2, 6, 11, 1, 4, 0.3}, {2, 6, 12, 3, 6, 0.05}, {3, 10, 13, 2, 7, 0.4}, {5, 21, 14, 5, 12, 0.2},
               {5, 21, 15, 1, 2, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " seed " << c.seed);
    Interpolation s = interpolation(c.n, c.npt, c.seed);
    const int n = c.n;
    FArray<double, 1> xopt(n), d(n), hcol(c.npt), gc(n), gd(n), sv(n), w(n);
    for (int i = 1; i <= n; ++i) xopt(i) = s.xpt(c.kopt, i);
    double alpha = 0.0;
    om::newoptmiz_biglag(n, c.npt, xopt, s.xpt, s.bmat, s.zmat, 1, s.ndim, c.knew, c.dstep, d, alpha, hcol, gc, gd, sv, w);
    EXPECT_TRUE(near(alpha, s.hfull[static_cast<std::size_t>(c.knew - 1)][static_cast<std::size_t>(c.knew - 1)], 1e-9));
    EXPECT_TRUE(near(norm(d, n), c.dstep, 1e-12));
    const auto lagrange = [&](const std::vector<double>& x) { return s.hw(x)[static_cast<std::size_t>(c.knew - 1)]; };
    const double got = std::fabs(lagrange(shifted(xopt, d, n)));
    // Along the direction to point knew, either way.
    double dist = 0.0;
    for (int i = 1; i <= n; ++i) dist += std::pow(s.xpt(c.knew, i) - xopt(i), 2);
    dist = std::sqrt(dist);
    for (double sign : {1.0, -1.0}) {
      std::vector<double> x(static_cast<std::size_t>(n));
      for (int i = 1; i <= n; ++i) x[static_cast<std::size_t>(i - 1)] = xopt(i) + sign * c.dstep * (s.xpt(c.knew, i) - xopt(i)) / dist;
      EXPECT_GE(got, std::fabs(lagrange(x)) * (1.0 - 1e-9));
    }
    if (n == 2) {
      double best = 0.0;
      for (int k = 0; k < 3600; ++k) {
        const double t = k * (8.0 * std::atan(1.0) / 3600.0);
        best = std::max(best, std::fabs(lagrange({xopt(1) + c.dstep * std::cos(t), xopt(2) + c.dstep * std::sin(t)})));
      }
      EXPECT_GE(got, 0.99 * best);
    }
  }
}

TEST(NewoptmizGeometry, DenominatorStep) {
  // Starting from the Lagrange-function step (or from a random direction),
  // the denominator step keeps the length of d, returns the Lagrange values
  // H·w at xopt + d (with the 1 at kopt), beta = ½|x|⁴ - wᵀHw there, w
  // itself, and a denominator alpha·beta + tau² at least as large in modulus
  // as at the d it started from (much larger from a random direction); in two
  // dimensions, as large as anywhere on the circle.
  struct Case {
    int n, npt;
    unsigned seed;
    int kopt, knew;
    double dstep;
    bool from_random;  // start from a random direction instead
  } cases[] = {{2, 6, 21, 2, 5, 0.3, false},   {3, 10, 22, 4, 1, 0.2, false}, {5, 21, 23, 3, 17, 0.25, false},
               {5, 21, 24, 9, 8, 0.05, false}, {2, 6, 25, 1, 3, 0.3, true},   {3, 10, 26, 4, 2, 0.2, true},
               {5, 21, 27, 3, 11, 0.25, true}, {5, 21, 28, 7, 20, 0.1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " seed " << c.seed);
    Interpolation s = interpolation(c.n, c.npt, c.seed);
    const int n = c.n, ndim = s.ndim;
    FArray<double, 1> xopt(n), d(n), hcol(c.npt), gc(n), gd(n), sv(n), w(std::max(3 * n, ndim));
    for (int i = 1; i <= n; ++i) xopt(i) = s.xpt(c.kopt, i);
    double alpha = 0.0;
    om::newoptmiz_biglag(n, c.npt, xopt, s.xpt, s.bmat, s.zmat, 1, ndim, c.knew, c.dstep, d, alpha, hcol, gc, gd, sv, w);
    if (c.from_random) {
      std::mt19937 gen(c.seed + 100);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      for (int i = 1; i <= n; ++i) d(i) = u(gen);
      const double scale = c.dstep / norm(d, n);
      for (int i = 1; i <= n; ++i) d(i) *= scale;
    }
    const auto sigma = [&](const std::vector<double>& x) {
      const double tau = s.hw(x)[static_cast<std::size_t>(c.knew - 1)];
      return alpha * s.beta(x) + tau * tau;
    };
    const double before = std::fabs(sigma(shifted(xopt, d, n)));
    const double length = norm(d, n);

    FArray<double, 1> vlag(ndim), work(n), wd(ndim);
    FArray<double, 2> wvec(ndim, 5), prod(ndim, 5);
    double beta = 0.0;
    om::newoptmiz_bigden(n, c.npt, xopt, s.xpt, s.bmat, s.zmat, 1, ndim, c.kopt, c.knew, d, wd, vlag, beta, work, wvec,
                         prod);
    const std::vector<double> x = shifted(xopt, d, n);
    EXPECT_TRUE(near(norm(d, n), length, 1e-12));
    const std::vector<double> hw = s.hw(x);
    for (int k = 1; k <= c.npt; ++k) EXPECT_NEAR(vlag(k), hw[static_cast<std::size_t>(k - 1)], 1e-8) << "vlag " << k;
    for (int j = 1; j <= n; ++j)
      EXPECT_NEAR(vlag(c.npt + j), hw[static_cast<std::size_t>(c.npt + j)], 1e-8) << "vlag " << c.npt + j;
    EXPECT_NEAR(beta, s.beta(x), 1e-8 * std::max(1.0, std::fabs(beta)));
    // (A maximum already at the start may lose a few parts in 1e9 to the
    // parabola that refines the angle.)
    EXPECT_GE(std::fabs(sigma(x)), before * (1.0 - 1e-7));
    if (c.from_random) {
      EXPECT_GT(std::fabs(sigma(x)), 1.5 * before);
    }
    if (n == 2) {
      // In two dimensions the circle is the whole sphere of radius |d|.
      double best = 0.0;
      for (int k = 0; k < 3600; ++k) {
        const double t = k * (8.0 * std::atan(1.0) / 3600.0);
        best = std::max(best, std::fabs(sigma({xopt(1) + length * std::cos(t), xopt(2) + length * std::sin(t)})));
      }
      EXPECT_GE(std::fabs(sigma(x)), 0.99 * best);
    }
    // w: its first npt entries ½(y_kᵀx)² - ½(y_kᵀxopt)², then d.
    const std::vector<double> wx = s.w_of(x), wopt = s.w_of(shifted(xopt, FArray<double, 1>(n), n));
    for (int k = 1; k <= c.npt; ++k)
      EXPECT_NEAR(wd(k), wx[static_cast<std::size_t>(k - 1)] - wopt[static_cast<std::size_t>(k - 1)], 1e-12) << "w " << k;
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(wd(c.npt + j), d(j), 1e-15);
  }
}
