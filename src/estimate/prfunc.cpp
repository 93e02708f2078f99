/*
 * Scores trial points of a profile-likelihood search. func yields the likelihood value and refills
 * parm, and profile_core combines the two, so parm must be read after each call and before the
 * next.
 */
#include "estimate/prfunc.h"

#include <cmath>

#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "likelihood/func.h"

namespace sm = status_module;

// With chat 1, base 100 and weight 1 the target is 103.84. For a lower limit with estimate 0.5, v
// = 102.84 and p = 0.4 give 1 - 0.1 = 0.9.
double profile_core(const estimate::ProfileSearch& search, double v, double p) {
  const double target = profile_chisquare * search.chat + search.base;
  const double gap = v - target;
  const double moved = search.lower ? search.parameter_estimate - p : p - search.parameter_estimate;
  return search.weight * gap * gap - moved;
}

void prfunc(base::Listing& listing, const model::Model& model, estimate::ProfileSearch& search, int n, FArray<double, 1>& x, double& f,
            FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  double v = 0.0;
  func(listing, model, n, x, v, parm, beta, design);
  search.last_minus2lnl = v;
  const double p = parm(search.parameter), e = search.parameter_estimate;
  f = profile_core(search, v, p);
  // A steep wall on the wrong side of the estimate keeps the search on its
  // own side; a NaN compares false and adds nothing.
  if (search.lower && p > e) f += (p - e) * sm::penalty_slope;
  if (!search.lower && p < e) f += (e - p) * sm::penalty_slope;
}

void prfuncg(base::Listing& listing, const model::Model& model, estimate::ProfileSearch& search, int n, FArray<double, 1>& x, double& f,
             FArray<double, 1>& g, FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  double v = 0.0;
  func(listing, model, n, x, v, parm, beta, design);
  // Stored before the loop, whose evaluations at moved points must not replace it.
  search.last_minus2lnl = v;
  f = profile_core(search, v, parm(search.parameter));
  for (int i = 1; i <= n; ++i) {
    const double kept = x(i);
    double moved = 0.0;
    if (model.central_differences) {
      // Adding 1 keeps the step from vanishing at x = 0. Half steps span the same width as one
      // forward step: for x = 3 and deltax 0.01, 0.02 each way against 0.04.
      const double h = model.deltax * 0.5 * (std::fabs(kept) + 1.0);
      x(i) = kept + h;
      func(listing, model, n, x, moved, parm, beta, design);
      const double up = profile_core(search, moved, parm(search.parameter));
      x(i) = kept - h;
      func(listing, model, n, x, moved, parm, beta, design);
      const double down = profile_core(search, moved, parm(search.parameter));
      x(i) = kept;
      g(i) = (up - down) / (2.0 * h);
    } else {
      const double h = (std::fabs(kept) + 1.0) * model.deltax;
      x(i) = kept + h;
      func(listing, model, n, x, moved, parm, beta, design);
      const double up = profile_core(search, moved, parm(search.parameter));
      // Restored from the copy, so no rounding error builds up.
      x(i) = kept;
      g(i) = (up - f) / h;
    }
  }
}
