// Live recaptures: the probability of what was seen after the first release.
#include <cmath>

#include "base/dimensions.h"
#include "likelihood/chprob.h"
#include "likelihood/live_recaptures_kernel.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

ChprobResult live_recaptures(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                             const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry);
  const int e = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  double p = 1.0;
  if (f < e) {
    const auto& phi_row = ctx.model->pims(1, 1, 1, igroup).pimrows(f).col;
    const auto& p_row = ctx.model->pims(2, 1, 1, igroup).pimrows(f).col;
    double a = 1.0, d = 0.0;
    live_recapture_steps(
        f, e, [&](int j) { return phi_row(j) - 1; }, [&](int j) { return p_row(j) - 1; },
        [&](int j) { return histry[static_cast<std::size_t>(j)][0]; }, [&](int j) { return data.timint(j); },
        data.timevy != 0, parm, a, d);
    p = a + d;
  }
  return live_recapture_result(p);
}

// Steps f .. e - 1 of the recursion read survival and capture of row f (the
// release cohort) of the group's two matrices, columns f .. e - 1.
int live_recaptures_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                          std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry);
  const int e = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  if (f >= e) return 0;
  const auto& phi_row = ctx.model->pims(1, 1, 1, igroup).pimrows(f).col;
  const auto& p_row = ctx.model->pims(2, 1, 1, igroup).pimrows(f).col;
  const int count = 2 * (e - f);
  if (count > static_cast<int>(reals.size())) return count;
  std::size_t k = 0;
  for (int j = f; j < e; ++j) {
    reals[k++] = phi_row(j);
    reals[k++] = p_row(j);
  }
  return count;
}
