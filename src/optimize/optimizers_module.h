#pragma once
// optimizers_module: the minimisation methods that PROC ESTIMATE chooses
// between, their method codes and the default settings of the PROC ESTIMATE
// options that feed them.
#include <cstdint>
#include <functional>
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

// ---- quasi-Newton minimisation with finite-difference gradients (OPTMIZ) ----

// Status values of optmizs.
inline constexpr int optmizs_normal = 0;
inline constexpr int optmizs_not_positive_definite = 129;  // a supplied Hessian; never produced here
inline constexpr int optmizs_rounding = 130;  // progress stopped before nsig digits were reached
inline constexpr int optmizs_limit = 131;     // maxfn objective calls were made

// Quasi-Newton minimisation that needs objective values only: gradients by
// forward differences, by central differences once forward ones stop giving
// progress. The Hessian approximation starts as the unit matrix and is kept as
// factors L·D·Lᵀ, updated like va09ad's; the line search scales its first
// step by the last reduction, doubles after an immediate success, and
// otherwise halves and interpolates quadratically.
//
//   funct   the objective (its value form)
//   n       number of variables, at least 1
//   nsig    digits wanted in x: the run ends when the relative step falls
//           below 10^-nsig
//   maxfn   limit on objective calls (checked between steps, so a gradient
//           may overrun it by up to 2n calls)
//   x(n)    start; on return the last accepted point
//   h       n(n+1)/2 values: on return the Hessian approximation L·D·Lᵀ
//           itself, its lower triangle by rows (element (i, j), j ≤ i, at
//           i(i-1)/2 + j)
//   g(n)    on return the last gradient estimate: at x, except after a limit
//           stop while extrapolating, where it is the one the iteration
//           began with
//   f       on return the objective at x
//   w       3n values of work space; on return w(1) the length of g, w(2)
//           the number of objective calls, w(3) the estimated number of
//           correct digits in x
//   ier     optmizs_normal, optmizs_rounding or optmizs_limit
// A trial point where the objective is not a finite number is a failed trial.
void optmizs(const Objective& funct, int n, int nsig, std::int64_t maxfn, FArray<double, 1>& x,
             FArray<double, 1>& h, FArray<double, 1>& g, double& f, FArray<double, 1>& w, int& ier);

// The modification a ← a + sig·z·zᵀ of factors L·D·Lᵀ held like optmizs's h
// (D(i) at i(i+1)/2, L(i, j) at i(i-1)/2 + j), by the steps of va09ad_mc11ad
// without a supplied L⁻¹z: z(1..n) is destroyed, w(1..n) is work space, ir
// the rank indicator as there, eps a small positive bound for a downdate that
// would leave the matrix indefinite, or 0.
void optmizs_optmz2(FArray<double, 1>& a, int n, FArray<double, 1>& z, double sig, FArray<double, 1>& w,
                    int& ir, double eps);

// ---- derivative-free trust-region minimisation (NEWOPTMIZ) ----

// Minimises the objective without derivatives by trust-region steps on a
// quadratic model that interpolates it at npt = min(4n+1, (n+1)(n+2)/2)
// points, the remaining freedom of the model taken up by the least change of
// its Hessian; the resolution falls from max(0.1·max|x(i)|, 0.15) to 1e-7.
//
//   funct   the objective (its value form)
//   n       number of variables, at least 1
//   x(n)    start; on return the best point evaluated
//   maxfun  limit on objective calls (at least 1 call is made)
//   nf      on return the number of objective calls
// No value is returned: the caller evaluates the objective at x itself. A
// point where the objective is not a finite number is never taken as the
// best; a start where it is not ends the run after that one call. With the
// debug flag on, every fall of the resolution and the end are traced in the
// listing, and an early end is warned of.
void newoptmiz(const Objective& funct, int n, FArray<double, 1>& x, std::int64_t maxfun, std::int64_t& nf);

// The interpolation state of a newoptmiz run: the points xpt (npt rows, n
// columns) relative to the origin xbase, their values fval, the best point
// kopt (xopt = its row), the resolution rho, the quadratic model (gradient gq
// at xbase, second derivatives hq packed by columns of the upper triangle
// plus the sum over k of pq(k)·xpt(k)·xpt(k)ᵀ) and the inverse H of the
// interpolation system held as zmat, idz and bmat (see newoptmiz_biglag).
struct NewoptmizState {
  int n, npt, idz, kopt;
  double rho;
  const FArray<double, 1>&xbase, &xopt;
  const FArray<double, 2>& xpt;
  const FArray<double, 1>&fval, &gq, &hq, &pq;
  const FArray<double, 2>&bmat, &zmat;
};
// Called, when given, whenever the state is complete: after the initial
// points, after each move of the origin, after each replacement of a point.
using NewoptmizObserver = std::function<void(const NewoptmizState&)>;

// The iteration of newoptmiz with its settings: npt interpolation points
// (nptm = npt - n - 1, ndim = npt + n), the resolution from rhobeg down to
// rhoend, the print level (0 none; 1 warnings and the end; 2 also each fall
// of the resolution), the budget maxfun; x and nf as for newoptmiz.
void newoptmiz_newuob(const Objective& funct, int n, int npt, int nptm, int ndim, FArray<double, 1>& x, double rhobeg,
                      double rhoend, int iprint, std::int64_t maxfun, std::int64_t& nf,
                      const NewoptmizObserver& observe);

// The two steps with which newoptmiz moves interpolation point knew instead
// of taking a trust-region step. Both read the interpolation state: the
// points xpt (npt rows, n columns) relative to the model's origin, the best
// of them xopt, and the inverse H of the interpolation system, whose leading
// npt×npt block is zmat·S·zmatᵀ (zmat npt × (npt-n-1), S diagonal with -1 in
// its first idz-1 places and +1 in the others) and whose last n columns are
// bmat (npt+n rows, n columns); ndim = npt + n.
//
// Lagrange-function step: d (n) of length dstep from xopt that makes the
// knew-th Lagrange function large in modulus; alpha is H(knew, knew).
// hcol (npt), gc, gd, s and w (n each) are work space.
void newoptmiz_biglag(int n, int npt, const FArray<double, 1>& xopt, const FArray<double, 2>& xpt,
                      const FArray<double, 2>& bmat, const FArray<double, 2>& zmat, int idz, int ndim, int knew,
                      double dstep, FArray<double, 1>& d, double& alpha, FArray<double, 1>& hcol,
                      FArray<double, 1>& gc, FArray<double, 1>& gd, FArray<double, 1>& s, FArray<double, 1>& w);

// Denominator step: turns d (the Lagrange-function step, length kept) to make
// the denominator alpha·beta + tau² of the update of H large in modulus. On
// return w(1..ndim) holds the vector W of the new d (its first npt entries
// (xpt(k)·d)·(0.5·xpt(k)·d + xpt(k)·xopt)), vlag (ndim) the values H·W with 1
// added at kopt, and beta the scalar of the update. s (n), wvec and prod
// (ndim rows, 5 columns each) are work space; w must hold at least ndim values.
void newoptmiz_bigden(int n, int npt, const FArray<double, 1>& xopt, const FArray<double, 2>& xpt,
                      const FArray<double, 2>& bmat, const FArray<double, 2>& zmat, int idz, int ndim, int kopt,
                      int knew, FArray<double, 1>& d, FArray<double, 1>& w, FArray<double, 1>& vlag, double& beta,
                      FArray<double, 1>& s, FArray<double, 2>& wvec, FArray<double, 2>& prod);

}  // namespace optimizers_module
