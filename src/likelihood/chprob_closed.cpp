// The arms of the closed-capture and density data types: the whole history
// is one closed run of the kernel; the density types multiply in the share
// of the animal's locations that fall inside the grid.
#include <cmath>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_kernel.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cm = closed_models;
using closed_models::ClosedModel;

namespace {

ChprobResult result_of(double p) { return {p, std::isnan(p) ? p : std::log(std::max(sm::minlog, p))}; }

int nuse_of(const input::DataSet& data, int lost, const ChprobScans& scans) { return lost != 0 ? scans.lastlc : data.noccas; }

// Which reals the kernel may read for the whole history of a group under a
// closed model, and those of one more one-cell role (ptilde); the count.
int kernel_reads(const model::Pims& pims, const input::DataSet& data, ClosedModel model, const ClosedRoles& roles,
                 const ClosedRole& extra, int igroup, std::span<int> reals) {
  state_chain::Reads reads{reals};
  closed_kernel_reads(pims, data, model, roles, data.noccas, igroup, reads);
  if (extra.k != 0) reads.add(pims(extra.k, extra.s, extra.t, igroup).pimrows(1).col(1));
  return reads.count;
}

// The density types put ptilde where the closed-capture types put alpha:
// after the parameters of their closed model.
const ClosedRole& ptilde_of(const ClosedRoles& roles) { return roles.alpha; }

bool density_model(ClosedModel model) {
  return model == ClosedModel::huggins || model == ClosedModel::huggins_mixtures_p ||
         model == ClosedModel::huggins_mixtures || model == ClosedModel::huggins_random_effect;
}

}  // namespace

ClosedRoles closed_roles(ClosedModel model) {
  const ClosedModel b = cm::base(model);
  if (b == ClosedModel::full || b == ClosedModel::huggins) return {{}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}};
  if (b == ClosedModel::full_mixtures_p || b == ClosedModel::huggins_mixtures_p) return {{1, 1, 1}, {2, 1, 1}, {}, {3, 1, 1}};
  return {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}};
}

ChprobResult chprob_closed(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                           const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = ctx.data->closedmodel;
  const ClosedRun run =
      chprob_closmods(ctx, histry, data.noccas, nuse_of(data, lost, scans), model, closed_roles(model), igroup, parm);
  return result_of(run.prob);
}

int chprob_closed_reads(const ChprobContext& ctx, std::span<const Cell2> /*histry*/, int igroup, int /*lost*/, std::span<int> reals) {
  const ClosedModel model = ctx.data->closedmodel;
  if (!cm::valid(model)) return static_cast<int>(reals.size()) + 1;  // the kernel stops; say all
  return kernel_reads(ctx.model->pims, *ctx.data, model, closed_roles(model), {}, igroup, reals);
}

ChprobResult chprob_density(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost,
                            const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = ctx.data->closedmodel;
  const ClosedRoles roles = closed_roles(model);
  double p = 1.0;
  if (density_model(model))
    p = chprob_closmods(ctx, histry, data.noccas, nuse_of(data, lost, scans), model, roles, igroup, parm).prob;
  const Encounter_data& rec = data.encounters(ihist);
  const float animals = rec.observed(igroup) + rec.lost_on_capture(igroup);
  const double inside = ctx.data->ninside(ihist), locations = ctx.data->nlocations(ihist);
  if (!(animals > 0.0f) || !(locations > 0.0)) return result_of(p);
  const ClosedRole& t = ptilde_of(roles);
  const double ptilde = parm[ctx.model->pims(t.k, t.s, t.t, igroup).pimrows(1).col(1) - 1];
  // A ptilde of 0 (or 1) skips the term whose base is 0: an animal located
  // inside a grid it cannot be inside keeps its capture probability.
  if (1.0 + ptilde > 1.0) p *= std::pow(ptilde, inside);
  if (1.0 + (1.0 - ptilde) > 1.0) p *= std::pow(1.0 - ptilde, locations - inside);
  return result_of(p);
}

int chprob_density_reads(const ChprobContext& ctx, std::span<const Cell2> /*histry*/, int igroup, int /*lost*/, std::span<int> reals) {
  const ClosedModel model = ctx.data->closedmodel;
  const ClosedRoles roles = closed_roles(model);
  if (!density_model(model)) return kernel_reads(ctx.model->pims, *ctx.data, ClosedModel::full, {}, ptilde_of(roles), igroup, reals);
  return kernel_reads(ctx.model->pims, *ctx.data, model, roles, ptilde_of(roles), igroup, reals);
}
