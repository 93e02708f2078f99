#pragma once
// optimizers_module: the minimisation methods that PROC ESTIMATE chooses
// between, their method codes and the default settings of the PROC ESTIMATE
// options that feed them.
#include <string_view>

#include "base/farray.h"
#include "optimize/objective.h"

namespace optimizers_module {

// Method codes, as PROC ESTIMATE's method options set them and optmiz reads them.
inline constexpr int method_va09ad = 1;  // the default
inline constexpr int method_simanneal = 2;
inline constexpr int method_optmiz = 3;
inline constexpr int method_newoptmiz = 4;
inline constexpr int method_simanneal2 = 5;
inline constexpr int method_simanneal3 = 6;
inline constexpr int method_diff_evol = 7;

// The option keyword of a method code; empty for a code outside 1..7.
std::string_view method_keyword(int code);

// Defaults of the PROC ESTIMATE options MAXFN (evaluation limit) and NSIG
// (significant digits wanted); PROC ESTIMATE keeps the values of one model.
inline constexpr int default_maxfn = 2000;
inline constexpr int default_nsig = 7;

// Quasi-Newton minimisation with the Hessian approximation kept as factors
// L·D·Lᵀ, a line search with extrapolation and cubic interpolation, and
// BFGS or DFP updates of the factors.
//
//   funct      the objective with its gradient
//   n          number of variables, at least 1
//   x(n)       start; on return the last accepted point
//   f          on return the objective at x
//   g(n)       on return the gradient at x, or, when the run ended inside a
//              line search, the gradient where that iteration began
//   h          n(n+1)/2 values: on return the factors, packed by columns of
//              the lower triangle (column j: D(j), then L(j+1, j) .. L(n, j))
//   w          3n values of work space
//   dfn        expected first reduction: > 0 itself; 0, the first value of f;
//              < 0, |dfn·f| for the first value of f
//   eps(n)     step tolerance of each variable
//   mode       1: the factors start as the unit matrix; any other value: h
//              holds factors to start from
//   maxfn      limit on the number of objective calls
//   iprint     0 no trace; k > 0 a trace every k-th iteration; < 0 shortened
//   iexit      1 converged, 2 search direction not downhill (or the objective
//              or its gradient not a finite number where the iteration
//              starts), 3 evaluation limit reached
//   itn        number of iterations started
// Returns the number of objective calls (each with its gradient).
int va09ad(const Objective& funct, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
           FArray<double, 1>& h, FArray<double, 1>& w, double dfn, const FArray<double, 1>& eps,
           int mode, int maxfn, int iprint, int& iexit, int& itn);

// Replaces the factors a (layout of va09ad's h) of a matrix B by those of
// B + sig·z·zᵀ. z(1..n) is destroyed. With mk = 1, w(1..n) must hold L⁻¹z;
// with mk = 0 w(1..n) is work space. ir is the rank indicator (the number of
// positive diagonal factors; a negative value on entry says the result is
// expected to lose one rank). eps: a small positive number that bounds a
// downdate which would leave B indefinite, or 0.
void va09ad_mc11ad(FArray<double, 1>& a, int n, FArray<double, 1>& z, double sig,
                   FArray<double, 1>& w, int& ir, int mk, double eps);

}  // namespace optimizers_module
