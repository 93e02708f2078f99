#include "optimize/optmiz.h"

#include <cmath>
#include <string>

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

void run_va09ad(const Objective& objective, int maxfn, int nsig, int n, FArray<double, 1>& x, double& f,
                FArray<double, 1>& h, FArray<double, 1>& g, FArray<double, 1>& w, int& count) {
  FArray<double, 1> eps(n);
  eps.fill(std::pow(10.0, -nsig));
  const int iprint = sm::debug != 0 ? 1 : 0;
  const int mode = 1;         // start from the unit matrix
  const double dfn = -0.01;   // expect the first step to gain 1 per cent of |f|
  int iexit = 0;
  om::va09ad(objective, n, x, f, g, h, w, dfn, eps, mode, maxfn, iprint, iexit, count);

  // A failed run is worth a warning unless it stopped where the gradient
  // vanishes. A component that is not a number is no evidence of a minimum:
  // it counts as not negligible, so a gradient of NaNs is always reported.
  bool negligible = true;
  for (int i = 1; i <= n; ++i)
    if (!(std::fabs(g(i)) <= negligible_gradient)) negligible = false;
  if (iexit > 1 && !negligible) {
    sm::warnum("from VA09AD optimization routine.", iexit);
    if (iexit == 3) {
      sm::warn("Number of function evaluations exceeded MAXFN = " + sm::adjustfmt(maxfn) + " before");
      sm::warn("parameters were estimated to NSIG = " + sm::adjustfmt(nsig) + " digits for " +
               sm::modnam + ".");
    }
  }
}

}  // namespace

void optmiz(const Objective& objective, int method, int maxfn, int nsig, int n, FArray<double, 1>& x, double& f,
            FArray<double, 1>& h, FArray<double, 1>& g, FArray<double, 1>& w) {
  // Every method works on at least one beta; a pass without free betas has
  // nothing to minimise and must not get here.
  if (n < 1) sm::error("The optimizer was called with " + sm::adjustfmt(n) + " parameters to estimate.");
  std::string_view keyword = om::method_keyword(method);
  if (keyword.empty()) sm::error("Unknown optimization method code " + sm::adjustfmt(method) + ".");
  if (method == om::method_optmiz || method == om::method_newoptmiz)
    sm::error("The " + std::string(keyword) + " optimization method is not available yet.");

  timing_module::start_timing();
  int count = 0;
  switch (method) {
    case om::method_va09ad: run_va09ad(objective, maxfn, nsig, n, x, f, h, g, w, count); break;
    case om::method_simanneal: count = optmiz_simanneal(objective, n, x, f, h, g, w); break;
    case om::method_simanneal2: count = optmiz_simanneal2(objective, n, x, f, g); break;
    case om::method_simanneal3: count = optmiz_simanneal3(objective, n, x, f, g); break;
    case om::method_diff_evol: count = optmiz_diff_evol(objective, n, x, f, g); break;
  }

  sm::sysout.put("(/1X,'Number of function evaluations was ',i0,' for ',i0,' parameters.')", count, n);
  auto t = timing_module::end_timing();
  // "System Time" is the elapsed wall-clock time.
  sm::sysout.put("(1x,9a)", "For numerical optimization, CPU Time was ", t[0], " ", t[1],
                 " and System Time was ", t[2], " ", t[3], ".");
  sm::syscrn.put("(/1x,9a)", "For numerical optimization, CPU Time was ", t[0], " ", t[1],
                 " and System Time was ", t[2], " ", t[3], ".");
}
