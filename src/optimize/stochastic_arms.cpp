#include "optimize/stochastic_arms.h"

#include <algorithm>
#include <span>

#include "base/arrays.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/random_values_module.h"
#include "optimize/optimizers_module.h"

namespace sm = status_module;
namespace om = optimizers_module;

int optmiz_simanneal(base::Job& job, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& h,
                     FArray<double, 1>& g, FArray<double, 1>& w, random_values_module::RandomValues& random) {
  int count = 0, ier = 0;
  int ncopy = n;
  // The Hessian array serves as the trial point and the gradient array as the
  // step lengths.
  om::simanneal(job, model_name, objective, ncopy, x, h, g, f, w, count, ier, random);
  // The method leaves its step lengths in g, and after the evaluation limit
  // x is not the point of f: the objective and its gradient at x replace them,
  // so the convergence test of the pass reads a gradient.
  objective.gradient(n, x, f, g);
  return count;
}

int optmiz_simanneal2(base::Listing& listing, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                      random_values_module::RandomValues& random) {
  FArray<double, 2> range(2, n);
  for (int i = 1; i <= n; ++i) {
    range(1, i) = -20.0;
    range(2, i) = 20.0;
  }
  om::Annealing_parameters params;
  om::set_parameters(params, 0, {}, {}, 1000, 0, {}, {}, 1);
  int count = 0;
  om::find_minimum(listing, model_name, params, n, range, x, objective, f, count, random);
  objective.gradient(n, x, f, g);
  return count;
}

int optmiz_simanneal3(base::Job& job, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                      random_values_module::RandomValues& random) {
  base::Listing& listing = job.listing;
  om::Simulated_annealing_type sa;
  FArray<double, 1> c(n), lb(n), ub(n), vm(n), xopt(n);
  c.fill(2.0);
  lb.fill(-20.0);
  ub.fill(20.0);
  vm.fill(1.0);
  const double initial_temperature = 5.0;
  const double rt = 0.5;
  const double eps = 1.0e-6;
  const int ns = 20;
  const int nt = std::max(100, 5 * n);
  const int neps = 4;
  const int maxevl = 10000 * n;
  const int iprint = 0;
  if (job.debug != 0)
    listing.sysout.put("(A,//A,I3,/,A,L5,/A,G9.2,/A,G9.2,/A,G9.2,/A,I4,/A,I4,/A,I4,/A,I10,/A,I4)",
                   " simulated annealing example", "   number of parameters: ", n, "   maximization:         ", false,
                   "   initial temp:         ", initial_temperature, "   rt:                   ", rt,
                   "   eps:                  ", eps, "   ns:                   ", ns, "   nt:                   ", nt,
                   "   neps:                 ", neps, "   maxevl:               ", maxevl,
                   "   iprint:               ", iprint);
  om::Sa_settings settings;
  settings.c = &c;
  settings.maximization = false;
  settings.eps = eps;
  settings.ns = ns;
  settings.nt = nt;
  settings.neps = neps;
  settings.maxevl = maxevl;
  settings.iprint = iprint;
  settings.step_mode = 1;
  settings.step_factor = 0.1;
  sa.initialize_sa(n, lb, ub, settings);
  double t = initial_temperature, fopt = 0.0;
  int nacc = 0, count = 0, ier = 0;
  sa.sa(job, model_name, objective, x, rt, t, vm, xopt, fopt, nacc, count, ier, random);
  if (ier == 1)
    listing.warn("Maximum number of " + sm::adjustfmt(maxevl) + " function evaluations were used in simanneal3.");
  objective.gradient(n, x, f, g);
  return count;
}

int optmiz_diff_evol(base::Listing& listing, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                     random_values_module::RandomValues& random) {
  FArray<double, 1> lb(n), ub(n);
  lb.fill(-2.0);
  ub.fill(2.0);
  random.init_random_seed();
  listing.sysout.put("(1x,a,i0)", "Random Number Seed = ", random.seed);
  listing.syscrn.put("(1x,a,i0)", "Random Number Seed = ", random.seed);
  // The seed just used is kept, so a repeated pass of the model draws
  // the same numbers again (as the annealers do).
  listing.syscrn.put("(1x,a,*(/1x,10(f5.2,1x)))", "Starting Values: ",
                 std::span<const double>(x.data(), static_cast<std::size_t>(n)));
  const int population = 10 * (n + 1);
  const int generations = 15000;
  const double f_lo = 0.758287544405155;  // the square root of 1 - 0.425
  const double f_hi = 0.95;
  const double cr = 0.85;
  const int restart = 1;  // scatter stalled populations again
  int count = 0;
  om::diff_evol(listing, model_name, objective, n, population, lb, ub, generations, f_lo, f_hi, cr, restart, x, f, count, random);
  objective.gradient(n, x, f, g);
  return count;
}
