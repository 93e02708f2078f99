#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "derived/derivedest.h"


namespace sm = status_module;

void derivedest(int nbeta, FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 2>& v,
                FArray<double, 2>& vcrmat, FArray<double, 1>& beta, FArray<double, 2>& design, int& icflag) {
  if (derived_state::derivedsets) {
    DerivedCall call{nbeta, betast, parm, v, vcrmat, beta, design, icflag};
    derived_state::derivedsets(call);
    return;
  }
  // A data type without derived parameters prints none. One whose sets this
  // version cannot compute says so rather than omit them.
  if (sm::numderivedmcmcpar > 0)
    sm::error("Derived parameters of data type " + sm::adjustfmt(sm::dattyp) + " are not available in this version.");
}
