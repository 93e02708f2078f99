// The shared history-probability routine: entry scans, the arm of the data
// type (chosen with the routine when the model is set up) and the common exit.
#include <cmath>

#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

ChprobResult chprob(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost,
                    const double* parm) {
  const input::DataSet& data = *ctx.data;
  const ChprobScans scans{input::first1(data, histry), input::last1(data, histry), input::lastlc(data, histry)};
  // A data type with a routine of its own, or none, has no arm here.
  const ChprobArm arm = ctx.model->routines.arm;
  if (!arm) {
    ctx.latch.fatal_or_latch("Incorrect value of DATTYP.");
    return {0.0, std::log(sm::minlog)};
  }
  ChprobResult r = arm(ctx, histry, ihist, igroup, lost, parm, scans);
  if (r.p != 1.0 && r.logp == 0.0)
    ctx.latch.fatal_or_latch("result_var has an error for this data type.  LOGLIKE not computed.");
  return r;
}
