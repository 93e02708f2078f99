#include "derived/derivedest.h"

#include "driver/status_module.h"

namespace sm = status_module;

void derivedest(int /*nbeta*/, FArray<double, 1>& /*betast*/, FArray<double, 1>& /*parm*/, FArray<double, 2>& /*v*/,
                FArray<double, 2>& /*vcrmat*/, FArray<double, 1>& /*beta*/, FArray<double, 2>& /*design*/,
                int& /*icflag*/) {
  // Data types without derived parameters print none. The data types that
  // have them cannot be fitted by this version, so none reaches here with
  // sets to compute; should one, the run says so rather than omit them.
  if (sm::numderivedmcmcpar > 0)
    sm::error("Derived parameters of data type " + sm::adjustfmt(sm::dattyp) + " are not available in this version.");
}
