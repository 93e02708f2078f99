// The term of the closed-capture data types with the full likelihood that
// belongs to no single history: the f0 animals of each group never caught.
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The history of an animal never caught, of the calling thread's context:
// made once, kept for the evaluations after it.
struct NeverCaught {
  std::vector<Cell2> cells;
};

}  // namespace

void phase2_closed_f0(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& /*beta*/,
                      FArray<double, 2>& /*design*/, int /*nbeta*/, FArray<double, 1>& /*xbeta*/) {
  const input::DataSet& data = *ctx.data;
  const int i0 = input::findpar(data, "f0");
  if (i0 < 1) return;
  // "00" in every cell, whatever the closed model makes of it.
  std::vector<Cell2>& never = ctx.work.get<NeverCaught>().cells;
  never.assign(static_cast<std::size_t>(data.noccas), Cell2{'0', '0'});
  for (int g = 1; g <= data.ngrps; ++g) {
    const ChprobResult p0 = ctx.model->routines.chprob(ctx, never, 1, g, 0, parm.data());
    ctx.penalty[0] += bound_penalty(p0.p);
    const double f0 = parm(ctx.model->pims(i0, 1, 1, g).pimrows(1).col(1));
    // The animals caught, summed in single precision as the tallies are kept.
    const double caught = static_cast<double>(data.u(1, g, 1) + data.ul(1, g, 1));
    int sign = 0;
    // lgamma_r: plain lgamma writes the global sign of the gamma function.
    f += lgamma_r(f0 + caught + 1.0, &sign) - lgamma_r(f0 + 1.0, &sign) + f0 * p0.logp;
  }
}
