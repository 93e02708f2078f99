#pragma once
// optimizers_module: the minimisation methods that PROC ESTIMATE chooses
// between, their method codes and the default settings of the PROC ESTIMATE
// options that feed them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/farray.h"
#include "base/job.h"
#include "base/random_values_module.h"
#include "optimize/objective.h"

namespace optimizers_module {

// Every method takes the name of the model being fitted (model_name) for the
// warnings and progress texts it writes (a progress text shows at most 80
// characters of it).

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

// Quasi-Newton minimisation (historically `va09ad`, the name the METHOD
// option still takes) with the Hessian approximation kept as factors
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
int quasi_newton_minimise(base::Listing& listing, const std::string& model_name, const Objective& funct, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                          FArray<double, 1>& h, FArray<double, 1>& w, double dfn, const FArray<double, 1>& eps,
                          int mode, int maxfn, int iprint, int& iexit, int& itn);

// Replaces the factors a (layout of quasi_newton_minimise's h) of a matrix B by those of
// B + sig·z·zᵀ. z(1..n) is destroyed. With mk = 1, w(1..n) must hold L⁻¹z;
// with mk = 0 w(1..n) is work space. ir is the rank indicator (the number of
// positive diagonal factors; a negative value on entry says the result is
// expected to lose one rank). eps: a small positive number that bounds a
// downdate which would leave B indefinite, or 0.
void va09ad_mc11ad(FArray<double, 1>& a, int n, FArray<double, 1>& z, double sig,
                   FArray<double, 1>& w, int& ir, int mk, double eps);


// ---- the stochastic methods: three annealers and differential evolution ----
// Each draws its random numbers from the job's generator, handed to it as
// random; the annealers seed it themselves from its seed, so the same seed
// and start give the same search.

// Evaluation limit of simanneal: 2^25 objective calls.
inline constexpr int simanneal_maxevl = 33554432;

// Simulated annealing with one step length per coordinate: trials move one
// coordinate at a time inside the box [min(-20, start), max(20, start)], the
// temperature falls by 0.05 per stage, and the search ends when the value at
// the end of four stages agrees within 1e-6. After every stage that does not
// end the search the current point is written to the annealing file
// (named after the listing: see simneal_file_name), which a normal end
// removes.
//
//   fcn        the objective (its value form)
//   n          number of variables, at least 1
//   x(n)       start; on return the best point after a normal end, the
//              current point after the evaluation limit
//   trial(n)   work: the trial point; the last one on return
//   vm(n)      on return the step lengths
//   fopt       on return the smallest value found
//   w          at least max(n, 3) values: the best point while it runs; on
//              return w(2) = the evaluation count, w(3) = minus the integer
//              part of log10 of the largest step length, the rest the best point
//   nfe        number of objective calls
//   ier        0 normal end, 131 evaluation limit
//   maxevl     the evaluation limit (tests use a smaller one)
void simanneal(base::Job& job, const std::string& model_name, const Objective& fcn, int n, FArray<double, 1>& x, FArray<double, 1>& trial, FArray<double, 1>& vm,
               double& fopt, FArray<double, 1>& w, int& nfe, int& ier, random_values_module::RandomValues& random,
               int maxevl = simanneal_maxevl);

// Settings and working state of the one-coordinate annealing chain; every
// component starts at zero.
struct Annealing_parameters {
  double initial_temperature = 0.0;
  double temperature = 0.0;
  double cooling_factor = 0.0;  // temperature times this after a block with acceptances, divided by it after one without
  double k = 0.0;               // energy scale: differences are divided by k times the temperature
  double last_accepted = 0.0;   // the objective at the chain's current point
  double saved_value = 0.0;     // the coordinate value the last move replaced
  int steps_per_block = 0;
  int step_counter = 0;
  int blocks_without_acceptance = 0;
  int allowed_blocks_without_acceptance = 0;  // the search ends when the count exceeds this
  int started = 0;
  int accepted_count = 0;
  int moved_coordinate = 0;  // 0 before the first move
  int progress = 0;          // nonzero: a progress text after every block with acceptances
  int estimate_k = 0;        // nonzero: k is estimated from a first third of a block of free moves
  int accepted = 0;          // nonzero once the current block has accepted a trial
};

// Fills the record: with keep 0 it is first reset (temperature 1, cooling
// 0.95, k 1, 1000 steps a block, 5 blocks without acceptance allowed, last
// accepted value sqrt(huge)), then the settings given are applied; the
// started flag is always cleared.
void set_parameters(Annealing_parameters& p, int keep, std::optional<double> initial_temperature = {},
                    std::optional<double> cooling_factor = {}, std::optional<int> steps_per_block = {},
                    std::optional<int> allowed_blocks_without_acceptance = {}, std::optional<double> k = {},
                    std::optional<int> estimate_k = {}, std::optional<int> progress = {});

// The chain: each step redraws one random coordinate uniformly in
// range(1, i) .. range(2, i) and keeps it by the Metropolis rule. Returns the
// point where the chain stands in x, its value in f and the number of
// objective calls in nfe.
void find_minimum(base::Listing& listing, const std::string& model_name, Annealing_parameters& p, int n, const FArray<double, 2>& range, FArray<double, 1>& x,
                  const Objective& fcn, double& f, int& nfe, random_values_module::RandomValues& random);

// The optional settings of Simulated_annealing_type::initialize_sa.
struct Sa_settings {
  const FArray<double, 1>* c = nullptr;  // step-adaptation factors (n values); 2.0 each when absent
  std::optional<bool> maximization;
  std::optional<double> eps;
  std::optional<int> ns, nt, neps, maxevl, iprint, step_mode;
  std::optional<double> step_factor;
  std::optional<bool> use_start;
  std::optional<int> runs;
  std::optional<bool> known_optimum_flag;
  std::optional<double> known_optimum, known_tolerance;
};

// Simulated annealing that moves every coordinate at once inside a box around
// the current point, with one acceptance ratio for all step lengths, run
// `runs` times from the best point so far.
struct Simulated_annealing_type {
  int n = 0;
  bool maximization = false;
  double eps = 1.0e-9;
  int ns = 20;
  int nt = 100;
  int neps = 4;
  int maxevl = 10000;
  bool use_start = true;  // the first trial of a run evaluates the current point
  int runs = 2;
  FArray<double, 1> lb, ub, c;
  int iprint = 1;
  int step_mode = 1;  // 1 adapt to the acceptance ratio, 2 keep, 3 multiply by step_factor
  double step_factor = 0.1;
  bool known_optimum_flag = false;
  double known_optimum = 0.0;
  double known_tolerance = 0.0;

  // Resets the object, then sets n, the bounds and the settings given. Any
  // lb(i) > ub(i) ends the program ("Error: at least one LB > UB.").
  void initialize_sa(int n, const FArray<double, 1>& lb, const FArray<double, 1>& ub, const Sa_settings& s = {});
  // Releases the arrays and puts every setting back to its default.
  void destroy_sa();
  // The search, minimising (or maximising) fcn from x.
  //   rt      temperature reduction factor (its absolute value)
  //   t       in: starting temperature; out: the temperature at the end
  //   vm(n)   in: starting step lengths (absolute values); out: final ones
  //   xopt(n) out: the best point; x also holds it on return
  //   fopt    out: the best value
  //   nacc    out: accepted trials of the last run
  //   nfcnev  out: objective calls
  //   ier     out: 0 normal end, 1 evaluation limit, 3 negative temperature
  void sa(base::Job& job, const std::string& model_name, const Objective& fcn, FArray<double, 1>& x, double rt, double& t, FArray<double, 1>& vm,
          FArray<double, 1>& xopt, double& fopt, int& nacc, int& nfcnev, int& ier,
          random_values_module::RandomValues& random);
};

// Differential evolution over the box lb .. ub: a population of np members,
// member 1 the start x, evolves for at most itermax generations with a scale
// factor drawn in [f_lo, f_hi) per generation and crossover rate cr. With
// restart 1 a stalled population is scattered again every tenth generation;
// with restart 0 a run stalled after generation 250 stops. The generator is
// not seeded here. On return x is the best member found and f its value;
// nfe counts the objective calls.
void diff_evol(base::Listing& listing, const std::string& model_name, const Objective& fcn, int n, int np, const FArray<double, 1>& lb, const FArray<double, 1>& ub,
               int itermax, double f_lo, double f_hi, double cr, int restart, FArray<double, 1>& x, double& f,
               int& nfe, random_values_module::RandomValues& random);

// ---- quasi-Newton minimisation with finite-difference gradients (OPTMIZ) ----

// Status values of optmizs.
inline constexpr int optmizs_normal = 0;
inline constexpr int optmizs_not_positive_definite = 129;  // a supplied Hessian; never produced here
inline constexpr int optmizs_rounding = 130;  // progress stopped before nsig digits were reached
inline constexpr int optmizs_limit = 131;     // maxfn objective calls were made

// Quasi-Newton minimisation that needs objective values only: gradients by
// forward differences, by central differences once forward ones stop giving
// progress. The Hessian approximation starts as the unit matrix and is kept as
// factors L·D·Lᵀ, updated like quasi_newton_minimise's; the line search scales its first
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
void optmizs(base::Listing& listing, const std::string& model_name, const Objective& funct, int n, int nsig, std::int64_t maxfn, FArray<double, 1>& x,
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
// job's debug switch on, every fall of the resolution and the end are traced in the
// listing, and an early end is warned of.
void newoptmiz(base::Job& job, const std::string& model_name, const Objective& funct, int n, FArray<double, 1>& x, std::int64_t maxfun, std::int64_t& nf);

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
void newoptmiz_newuob(base::Listing& listing, const std::string& model_name, const Objective& funct, int n, int npt, int nptm, int ndim, FArray<double, 1>& x, double rhobeg,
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
