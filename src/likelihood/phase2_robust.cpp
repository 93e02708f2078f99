// The term of the full-likelihood robust designs that belongs to no single
// history: the f0 animals never caught in each primary period.
#include <cmath>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_kernel.h"
#include "likelihood/func.h"
#include "likelihood/robust_periods.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cm = closed_models;
using closed_models::ClosedModel;

void phase2_robust_f0(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& /*beta*/,
                      FArray<double, 2>& /*design*/, int /*nbeta*/, FArray<double, 1>& /*xbeta*/) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = cm::base(data.closedmodel);
  const int ip = input::findpar(data, "p"), ipi = input::findpar(data, "pi"), i0 = input::findpar(data, "f0");
  if (ip < 1 || i0 < 1) return;
  const bool mixtures = model == ClosedModel::full_mixtures_p || model == ClosedModel::full_mixtures;
  const int P = robust_periods::count(*ctx.model, data);
  for (int k = 1; k <= data.nstrta; ++k)
    for (int g = 1; g <= data.ngrps; ++g)
      for (int t = 1, b = 1; t <= P; ++t) {
        const int length = data.period_end(t) - b + 1;
        b = data.period_end(t) + 1;
        auto value = [&](int par, int r, int c) { return parm(ctx.model->pims(par, k, t, g).pimrows(r).col(c)); };
        // The probability of never being caught in the period.
        double p0;
        if (!mixtures) {
          p0 = 1.0;
          for (int s = 1; s <= length; ++s) p0 *= 1.0 - value(ip, 1, s);
        } else if (data.nmixtures < 1) {
          p0 = sm::minlog;
        } else {
          const int M = data.nmixtures;
          double listed = 0.0;
          p0 = 0.0;
          for (int m = 1; m <= M; ++m) {
            double pi;
            if (m < M) {
              pi = value(ipi, m, 1);
              listed += pi;
            } else {
              pi = 1.0 - listed;
            }
            double never = 1.0;
            if (model == ClosedModel::full_mixtures_p) {
              never = std::pow(1.0 - value(ip, m, 1), length);
            } else {
              for (int s = 1; s <= length; ++s) never *= 1.0 - value(ip, m, s);
            }
            p0 += pi * never;
          }
        }
        ctx.penalty[0] += bound_penalty(p0);
        const double f0 = value(i0, 1, 1);
        // The animals caught, summed in single precision as the tallies are kept.
        const double caught = static_cast<double>(data.u(t, g, k) + data.ul(t, g, k));
        int sign = 0;
        // lgamma_r: plain lgamma writes the global sign of the gamma function.
        f += f0 * std::log(std::max(p0, sm::minlog)) + lgamma_r(f0 + caught + 1.0, &sign) - lgamma_r(f0 + 1.0, &sign);
      }
}
