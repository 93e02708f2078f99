/*
 * Builds the test problems and evaluates the chosen one as a value with its gradient. A test
 * creates its pass-through arrays, which registers their addresses in the shared objective_state,
 * then selects a problem, which resets the counts, and only then runs an optimiser. The evaluation
 * reads the problem through a pointer, so the Problem must outlive the run. Other tests pick
 * problems by position or pair them with a list of tolerances, so new ones belong at the end and
 * need a tolerance there.
 */
#include "base/job.h"
#include "base/model_settings.h"
#include "optimize/problems.h"

namespace vorl_test {

std::vector<Problem> standard_problems() {
  std::vector<Problem> p;
  p.push_back({"Rosenbrock", {-1.2, 1.0}, {1.0, 1.0}, 0.0,
               [](const std::vector<double>& x) {
                 // At the start (-1.2, 1), a = -0.44 and b = 2.2, so f = 19.36 + 4.84 = 24.2.
                 double a = x[1] - x[0] * x[0], b = 1.0 - x[0];
                 return 100.0 * a * a + b * b;
               },
               [](const std::vector<double>& x) {
                 double a = x[1] - x[0] * x[0];
                 return std::vector<double>{-400.0 * x[0] * a - 2.0 * (1.0 - x[0]), 200.0 * a};
               }});
  p.push_back({"Wood", {-3.0, -1.0, -3.0, -1.0}, {1.0, 1.0, 1.0, 1.0}, 0.0,
               [](const std::vector<double>& x) {
                 double a = x[1] - x[0] * x[0], b = 1.0 - x[0], c = x[3] - x[2] * x[2], d = 1.0 - x[2];
                 double e = x[1] - 1.0, q = x[3] - 1.0;
                 // The e * q term couples x[1] with x[3], which is why each of their derivatives
                 // below carries 19.8 times the other's offset.
                 return 100.0 * a * a + b * b + 90.0 * c * c + d * d + 10.1 * (e * e + q * q) +
                        19.8 * e * q;
               },
               [](const std::vector<double>& x) {
                 double a = x[1] - x[0] * x[0], c = x[3] - x[2] * x[2];
                 double e = x[1] - 1.0, q = x[3] - 1.0;
                 return std::vector<double>{-400.0 * x[0] * a - 2.0 * (1.0 - x[0]),
                                            200.0 * a + 20.2 * e + 19.8 * q,
                                            -360.0 * x[2] * c - 2.0 * (1.0 - x[2]),
                                            180.0 * c + 20.2 * q + 19.8 * e};
               }});
  p.push_back({"Beale", {1.0, 1.0}, {3.0, 0.5}, 0.0,
               [](const std::vector<double>& x) {
                 // All three residuals vanish at (3, 0.5): for example t2 = 2.25 - 3 + 0.75 = 0.
                 double t1 = 1.5 - x[0] + x[0] * x[1];
                 double t2 = 2.25 - x[0] + x[0] * x[1] * x[1];
                 double t3 = 2.625 - x[0] + x[0] * x[1] * x[1] * x[1];
                 return t1 * t1 + t2 * t2 + t3 * t3;
               },
               [](const std::vector<double>& x) {
                 double y = x[1];
                 double t1 = 1.5 - x[0] + x[0] * y;
                 double t2 = 2.25 - x[0] + x[0] * y * y;
                 double t3 = 2.625 - x[0] + x[0] * y * y * y;
                 return std::vector<double>{
                     2.0 * (t1 * (y - 1.0) + t2 * (y * y - 1.0) + t3 * (y * y * y - 1.0)),
                     2.0 * x[0] * (t1 + t2 * 2.0 * y + t3 * 3.0 * y * y)};
               }});
  p.push_back({"PowellSingular", {3.0, -1.0, 0.0, 1.0}, {0.0, 0.0, 0.0, 0.0}, 0.0,
               [](const std::vector<double>& x) {
                 // Near the minimum c and d enter only to the fourth power, so the Hessian there
                 // comes from a and b alone and has rank 2 of 4.
                 double a = x[0] + 10.0 * x[1], b = x[2] - x[3], c = x[1] - 2.0 * x[2], d = x[0] - x[3];
                 return a * a + 5.0 * b * b + c * c * c * c + 10.0 * d * d * d * d;
               },
               [](const std::vector<double>& x) {
                 double a = x[0] + 10.0 * x[1], b = x[2] - x[3], c = x[1] - 2.0 * x[2], d = x[0] - x[3];
                 return std::vector<double>{2.0 * a + 40.0 * d * d * d, 20.0 * a + 4.0 * c * c * c,
                                            10.0 * b - 8.0 * c * c * c, -10.0 * b - 40.0 * d * d * d};
               }});
  // 0.5 (x - c)' A (x - c), A = S T S with T tridiagonal (4 on the diagonal,
  // 1 beside it: strictly diagonally dominant, so positive definite) and
  // S = diag(sqrt(1), ..., sqrt(10)): positive definite and moderately
  // ill-conditioned.
  {
    constexpr int n = 10;
    auto a = [](int i, int j) {
      double s = std::sqrt((i + 1.0) * (j + 1.0));
      if (i == j) return 4.0 * s;
      if (i - j == 1 || j - i == 1) return 1.0 * s;
      return 0.0;
    };
    std::vector<double> c(n), start(n, 0.0);
    // The minimiser runs from -1.5 to 3.0 in steps of 0.5; c[3] is 0, so that coordinate starts at
    // its solution.
    for (int i = 0; i < n; ++i) c[i] = 0.5 * (i + 1) - 2.0;
    p.push_back({"Quadratic10", start, c, 0.0,
                 [a, c](const std::vector<double>& x) {
                   double f = 0.0;
                   for (int i = 0; i < n; ++i)
                     for (int j = 0; j < n; ++j) f += 0.5 * (x[i] - c[i]) * a(i, j) * (x[j] - c[j]);
                   return f;
                 },
                 [a, c](const std::vector<double>& x) {
                   std::vector<double> g(n, 0.0);
                   for (int i = 0; i < n; ++i)
                     for (int j = 0; j < n; ++j) g[i] += a(i, j) * (x[j] - c[j]);
                   return g;
                 }});
  }
  return p;
}

// Calls, faults and points are recorded before the value is computed, so points[0] is the first
// point asked for.
void problem_objective(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                       FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  auto& s = objective_state;
  ++s.calls;
  // Compares addresses, not contents, so a copied array counts as a fault; a call adds at most
  // one.
  if (&parm != s.parm || &beta != s.beta || &design != s.design) ++s.passthrough_faults;
  std::vector<double> p = vec(x, n);
  s.points.push_back(p);
  f = s.problem->value(p);
  if (!s.finite_differences) {
    // An empty gradient function throws std::bad_function_call here.
    std::vector<double> gr = s.problem->gradient(p);
    for (int i = 1; i <= n; ++i) g(i) = gr[i - 1];
    return;
  }
  // Forward differences with the model's relative step.
  for (int i = 1; i <= n; ++i) {
    std::vector<double> q = p;
    // Adding 1 keeps the step nonzero at a zero coordinate; at -3 the step is 4 * deltax.
    double e = (std::fabs(p[i - 1]) + 1.0) * base::EstimateDefaults{}.deltax;
    q[i - 1] += e;
    // Calling value directly leaves these n extra evaluations out of calls and points.
    g(i) = (s.problem->value(q) - f) / e;
  }
}

}  // namespace vorl_test
