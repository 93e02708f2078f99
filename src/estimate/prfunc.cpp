#include "estimate/prfunc.h"

#include <cmath>

#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "estimate/profile_conf_interval_module.h"
#include "likelihood/func.h"

namespace sm = status_module;
namespace pc = profile_conf_interval_module;

double profile_core(double v, double p) {
  const double target = profile_chisquare * pc::chatuse + pc::savexlogl;
  const double gap = v - target;
  const double moved = pc::lowerci != 0 ? pc::parmestimate - p : p - pc::parmestimate;
  return pc::devwght * gap * gap - moved;
}

void prfunc(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
            FArray<double, 2>& design) {
  double v = 0.0;
  func(n, x, v, parm, beta, design);
  pc::currentxlogl = v;
  const double p = parm(pc::parmindex), e = pc::parmestimate;
  f = profile_core(v, p);
  // A steep wall on the wrong side of the estimate keeps the search on its
  // own side; a NaN compares false and adds nothing.
  if (pc::lowerci != 0 && p > e) f += (p - e) * sm::penalty_slope;
  if (pc::lowerci == 0 && p < e) f += (e - p) * sm::penalty_slope;
}

void prfuncg(int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g, FArray<double, 1>& parm,
             FArray<double, 1>& beta, FArray<double, 2>& design) {
  double v = 0.0;
  func(n, x, v, parm, beta, design);
  pc::currentxlogl = v;
  f = profile_core(v, parm(pc::parmindex));
  for (int i = 1; i <= n; ++i) {
    const double kept = x(i);
    double moved = 0.0;
    if (sm::centfd != 0) {
      const double h = sm::deltax * 0.5 * (std::fabs(kept) + 1.0);
      x(i) = kept + h;
      func(n, x, moved, parm, beta, design);
      const double up = profile_core(moved, parm(pc::parmindex));
      x(i) = kept - h;
      func(n, x, moved, parm, beta, design);
      const double down = profile_core(moved, parm(pc::parmindex));
      x(i) = kept;
      g(i) = (up - down) / (2.0 * h);
    } else {
      const double h = (std::fabs(kept) + 1.0) * sm::deltax;
      x(i) = kept + h;
      func(n, x, moved, parm, beta, design);
      const double up = profile_core(moved, parm(pc::parmindex));
      x(i) = kept;
      g(i) = (up - f) / h;
    }
  }
}
