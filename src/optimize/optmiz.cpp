#include "optimize/optmiz.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/fortran_format.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/timing_module.h"
#include "optimize/optimizers_module.h"
#include "optimize/stochastic_arms.h"

namespace sm = status_module;
namespace om = optimizers_module;

namespace {

// Gradient components at most this large (the double epsilon) in absolute
// value count as zero: a method that stopped there stopped at a minimum.
constexpr double negligible_gradient = 2.220446049250313e-16;

void run_va09ad(base::Job& job, const std::string& model_name, const Objective& objective, int maxfn, int nsig, int n, FArray<double, 1>& x, double& f,
                FArray<double, 1>& h, FArray<double, 1>& g, FArray<double, 1>& w, int& count) {
  base::Listing& listing = job.listing;
  FArray<double, 1> eps(n);
  eps.fill(std::pow(10.0, -nsig));
  const int iprint = job.debug != 0 ? 1 : 0;
  const int mode = 1;         // start from the unit matrix
  const double dfn = -0.01;   // expect the first step to gain 1 per cent of |f|
  int iexit = 0;
  om::quasi_newton_minimise(listing, model_name, objective, n, x, f, g, h, w, dfn, eps, mode, maxfn, iprint, iexit, count);

  // A failed run is worth a warning unless it stopped where the gradient
  // vanishes. A component that is not a number is no evidence of a minimum:
  // it counts as not negligible, so a gradient of NaNs is always reported.
  bool negligible = true;
  for (int i = 1; i <= n; ++i)
    if (!(std::fabs(g(i)) <= negligible_gradient)) negligible = false;
  if (iexit > 1 && !negligible) {
    listing.warnum("from VA09AD optimization routine.", iexit);
    if (iexit == 3) {
      listing.warn("Number of function evaluations exceeded MAXFN = " + sm::adjustfmt(maxfn) + " before");
      listing.warn("parameters were estimated to NSIG = " + sm::adjustfmt(nsig) + " digits for " +
               model_name + ".");
    }
  }
}

// Arm OPTMIZ: a limit of maxfn calls per free beta, formed in 64 bits.
std::int64_t run_optmizs(base::Listing& listing, const std::string& model_name, const Objective& objective, int maxfn, int nsig, int n, FArray<double, 1>& x, double& f,
                         FArray<double, 1>& h, FArray<double, 1>& g, FArray<double, 1>& w) {
  const std::int64_t limit = static_cast<std::int64_t>(maxfn) * n;
  int ier = om::optmizs_normal;
  om::optmizs(listing, model_name, objective, n, nsig, limit, x, h, g, f, w, ier);
  const auto count = static_cast<std::int64_t>(w(2));
  const std::string digits = " digits for " + model_name + ".";
  switch (ier) {
    case om::optmizs_normal:
      break;
    case om::optmizs_not_positive_definite:
      listing.warn("Hessian matrix was not initialized positive definite for " + model_name + ".");
      break;
    case om::optmizs_rounding:
      listing.warn("Rounding errors became dominant before parameters were estimated");
      listing.warn("to NSIG = " + sm::adjustfmt(nsig) + digits);
      listing.warn("Parameters were estimated to only " + sm::adjustfmt(static_cast<int>(w(3))) + " digits.");
      listing.warn("Check to be sure the parameters are identifiable,");
      listing.warn("but the problem may just be ill-conditioned.");
      break;
    case om::optmizs_limit:
      // The option's value, not the limit per beta times n.
      listing.warn("Number of function evaluations exceeded MAXFN = " + sm::adjustfmt(maxfn) + " before");
      listing.warn("parameters were estimated to NSIG = " + sm::adjustfmt(nsig) + digits);
      break;
    default:
      sm::error("Unknown error message from OPTMIZS subroutine.");
  }
  // The method leaves its Hessian approximation by rows of the lower
  // triangle; the caller wants the layout of the default method, by columns
  // of the lower triangle.
  std::vector<double> m(static_cast<std::size_t>(n) * n);
  auto at = [&m, n](int i, int j) -> double& { return m[static_cast<std::size_t>((j - 1) * n + (i - 1))]; };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) at(i, j) = at(j, i) = h(i * (i - 1) / 2 + j);
  int k = 0;
  for (int j = 1; j <= n; ++j)
    for (int i = j; i <= n; ++i) h(++k) = at(i, j);
  return count;
}

// Arm NEWOPTMIZ: a budget of 2000 calls per free beta, formed in 64 bits;
// the value and the gradient at the point returned are evaluated afresh.
std::int64_t run_newoptmiz(base::Job& job, const std::string& model_name, const Objective& objective, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g) {
  base::Listing& listing = job.listing;
  const std::int64_t maxfun = std::int64_t{2000} * n;
  std::int64_t count = 0;
  om::newoptmiz(job, model_name, objective, n, x, maxfun, count);
  objective.gradient(n, x, f, g);
  if (count >= maxfun)
    listing.warn("Maximum number of " + std::to_string(maxfun) + " function evaluations were used in newoptmiz.");
  return count;
}

}  // namespace

void optmiz(base::Job& job, const std::string& model_name, const Objective& objective, int method, int maxfn, int nsig, int n, FArray<double, 1>& x, double& f,
            FArray<double, 1>& h, FArray<double, 1>& g, FArray<double, 1>& w,
            random_values_module::RandomValues& random) {
  base::Listing& listing = job.listing;
  // Every method works on at least one beta; a pass without free betas has
  // nothing to minimise and must not get here.
  if (n < 1) sm::error("The optimizer was called with " + sm::adjustfmt(n) + " parameters to estimate.");
  std::string_view keyword = om::method_keyword(method);
  if (keyword.empty()) sm::error("Unknown optimization method code " + sm::adjustfmt(method) + ".");
  const timing_module::PhaseClock clock;
  std::int64_t count = 0;
  switch (method) {
    case om::method_simanneal: count = optmiz_simanneal(job, model_name, objective, n, x, f, h, g, w, random); break;
    case om::method_simanneal2: count = optmiz_simanneal2(listing, model_name, objective, n, x, f, g, random); break;
    case om::method_simanneal3: count = optmiz_simanneal3(job, model_name, objective, n, x, f, g, random); break;
    case om::method_diff_evol: count = optmiz_diff_evol(listing, model_name, objective, n, x, f, g, random); break;
    case om::method_optmiz: count = run_optmizs(listing, model_name, objective, maxfn, nsig, n, x, f, h, g, w); break;
    case om::method_newoptmiz: count = run_newoptmiz(job, model_name, objective, n, x, f, g); break;
    default: {
      int itn = 0;
      run_va09ad(job, model_name, objective, maxfn, nsig, n, x, f, h, g, w, itn);
      count = itn;
      break;
    }
  }

  listing.sysout.put("(/1X,'Number of function evaluations was ',i0,' for ',i0,' parameters.')", count, n);
  auto t = clock.end_timing();
  // "System Time" is the elapsed wall-clock time.
  listing.sysout.put("(1x,9a)", "For numerical optimization, CPU Time was ", t[0], " ", t[1],
                 " and System Time was ", t[2], " ", t[3], ".");
  listing.syscrn.put("(/1x,9a)", "For numerical optimization, CPU Time was ", t[0], " ", t[1],
                 " and System Time was ", t[2], " ", t[3], ".");
}
