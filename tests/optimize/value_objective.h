#pragma once
// The value form of the test objective (the optimisers that use no
// gradient), counted and checked like the gradient form of problems.h, and
// Fletcher's Chebyquad problem.
#include <cmath>
#include <vector>

#include "optimize/objective.h"
#include "optimize/problems.h"

namespace vorl_test {

// The value of objective_state.problem at x: counts the call, records the
// point and checks the pass-through arrays.
inline void problem_value_objective(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& parm,
                                    FArray<double, 1>& beta, FArray<double, 2>& design) {
  auto& s = objective_state;
  ++s.calls;
  if (&parm != s.parm || &beta != s.beta || &design != s.design) ++s.passthrough_faults;
  std::vector<double> p = vec(x, n);
  s.points.push_back(p);
  f = s.problem->value(p);
}

// Both forms over the registered problem and the test's arrays.
inline Objective test_objective(PassThrough& pt) {
  return Objective{problem_value_objective, problem_objective, pt.parm, pt.beta, pt.design};
}

// Chebyquad (Fletcher 1965): the sum over i = 1..n of the squares of
// (1/n)·Σ_j T_i(2x_j - 1) minus the integral of T_i(2t - 1) over [0, 1]
// (0 for odd i, -1/(i² - 1) for even i), T_i the Chebyshev polynomials; from
// x_j = j/(n+1). Its least value for n = 8 is 3.5168737e-3 (not zero: no
// 8-point rule integrates these polynomials exactly).
inline Problem chebyquad(int n) {
  std::vector<double> start(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) start[static_cast<std::size_t>(j)] = (j + 1.0) / (n + 1.0);
  auto value = [n](const std::vector<double>& x) {
    std::vector<double> fi(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) {
      const double y = 2.0 * x[static_cast<std::size_t>(j)] - 1.0;
      double t0 = 1.0, t1 = y;  // T_0 and T_1 at y
      for (int i = 1; i <= n; ++i) {
        fi[static_cast<std::size_t>(i - 1)] += t1;
        const double t2 = 2.0 * y * t1 - t0;
        t0 = t1;
        t1 = t2;
      }
    }
    double f = 0.0;
    for (int i = 1; i <= n; ++i) {
      double r = fi[static_cast<std::size_t>(i - 1)] / n;
      if (i % 2 == 0) r += 1.0 / (i * i - 1.0);
      f += r * r;
    }
    return f;
  };
  return {"Chebyquad" + std::to_string(n), start, {}, n == 8 ? 3.5168737e-3 : 0.0, value, nullptr};
}

}  // namespace vorl_test
