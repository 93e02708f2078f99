#pragma once
// Test objectives for the optimisers: standard minimisation problems with
// known minima, wrapped in the gradient form of the objective, with a count
// of the calls and a check that the pass-through arrays arrive unchanged.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/farray.h"
#include "optimize/objective.h"

namespace vorl_test {

struct Problem {
  std::string name;
  std::vector<double> start;
  std::vector<double> xmin;  // the known minimiser
  double fmin;               // the known minimum
  std::function<double(const std::vector<double>&)> value;
  std::function<std::vector<double>(const std::vector<double>&)> gradient;  // analytic
  int n() const { return static_cast<int>(start.size()); }
};

// Rosenbrock, Wood, Beale and Powell's singular function with their usual
// starting points, and a convex quadratic in 10 dimensions.
std::vector<Problem> standard_problems();

// The state that the test objective reads and counts.
struct ObjectiveState {
  const Problem* problem = nullptr;
  bool finite_differences = false;  // forward differences with deltax, as the model's gradient
  int calls = 0;
  int passthrough_faults = 0;  // calls that received other pass-through arrays
  std::vector<std::vector<double>> points;  // every point evaluated, in order
  FArray<double, 1>* parm = nullptr;
  FArray<double, 1>* beta = nullptr;
  FArray<double, 2>* design = nullptr;
};
inline ObjectiveState objective_state;

// The gradient form of the objective over objective_state.problem.
void problem_objective(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                       FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design);

// The pass-through arrays of a test, registered with objective_state.
struct PassThrough {
  FArray<double, 1> parm{3};
  FArray<double, 1> beta{2};
  FArray<double, 2> design{3, 2};
  PassThrough() {
    objective_state.parm = &parm;
    objective_state.beta = &beta;
    objective_state.design = &design;
  }
};

// Starts a run on the problem: resets the counts.
inline void use_problem(const Problem& p, bool finite_differences) {
  objective_state.problem = &p;
  objective_state.finite_differences = finite_differences;
  objective_state.calls = 0;
  objective_state.passthrough_faults = 0;
  objective_state.points.clear();
}

inline FArray<double, 1> farray(const std::vector<double>& v) {
  FArray<double, 1> a(static_cast<int>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) a(static_cast<int>(i) + 1) = v[i];
  return a;
}

inline std::vector<double> vec(const FArray<double, 1>& a, int n) {
  return std::vector<double>(a.data(), a.data() + n);
}

}  // namespace vorl_test
