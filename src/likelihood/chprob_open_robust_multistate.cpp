// The open robust-design multi-state models (multistate.h has the model of
// a period and the chain between the periods).
//
// A history's probability is the product of
// - for every period with a sighting, the probability of its cells given at
//   least one sighting there (with state probabilities Omega: of its cells
//   and its state, the state weighted by Omega);
// - the chain from the first period with a sighting to the last, each later
//   period counting as seen in its state (p* of the period) or not seen
//   (1 - p*);
// - unless the animal was lost on capture, the chance of never being seen
//   again.
// Nothing before the first period with a sighting enters.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate.h"
#include "likelihood/robust_periods.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace ms = multistate;

namespace {

// A data type's parameters, and what its routine says when its work space
// cannot grow.
struct Design {
  ms::Layout k;
  const char* no_memory;
};
constexpr Design plain{{1, 2, 0, 3, 4, 5}, "from memory allocation of PSTARMS, CAP and TMAJOR."};
constexpr Design with_state_probabilities{{1, 2, 3, 4, 5, 6}, "from memory allocation of PSTARMS, CAP, OMEGA, and TMAJOR."};

struct Work {
  ms::Movements movements;
  ms::PeriodTables periods;
  std::vector<double> alpha;  // one period's table of one state
  std::vector<double> omega;
  state_chain::Chain chain;  // alive in each state
};

// Where the history stops: the last live capture of the animals lost on
// capture, else the last sampled occasion; `cut` when that is before the
// last occasion.
struct Extent {
  int last;
  bool cut;
};
Extent extent(const input::DataSet& data, std::span<const Cell2> histry, int lost) {
  const int last = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  return {last, lost != 0 || last < data.noccas};
}

// The state probabilities of period j: the last state takes the rest, 0
// (with its penalty) when the others sum past one.
void state_probabilities(ChprobContext& ctx, const double* parm, int omega, int g, int j, double* out) {
  const int n = ctx.data->nstrta;
  double sum = 0.0;
  for (int s = 1; s < n; ++s) {
    out[s - 1] = ms::real(ctx.model->pims, parm, omega, s, 1, g, 1, j);
    sum += out[s - 1];
  }
  out[n - 1] = state_chain::remainder(ctx.penalty[1], sum, 0.0);
}

ChprobResult open_robust_multistate_history(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                            const double* parm, const ms::Layout& k) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.nstrta, g = igroup;
  const int np = robust_periods::count(*ctx.model, data);
  if (n < 1 || np < 1) return ms::result(0.0);
  Work& w = ctx.work.get<Work>();
  ms::PeriodTables& periods = w.periods;
  periods.reset(n, np);
  double* omega = ms::sized(w.omega, static_cast<std::size_t>(n)).data();
  auto ps = [&periods](int s, int j) -> double& { return periods.ps(s, j); };
  // A last entry of a period that comes out negative becomes 0, with its
  // penalty, so that shares pushed past 1 cost the fit instead of lifting
  // the history's probability.
  auto last_entry = [&ctx](double entered) { return state_chain::remainder(ctx.penalty[1], entered, 0.0); };
  const Extent stop = extent(data, histry, lost);

  double Q = 1.0;
  int c = 0, z = 0;
  for (int j = 1, b = 1; j <= np; ++j) {
    const int i = data.period_end(j);
    periods.length[static_cast<std::size_t>(j - 1)] = static_cast<double>(data.timint(i));
    const int end = stop.cut && stop.last < i ? stop.last : i;
    ms::PeriodSightings seen;
    if (!ms::period_sightings(ctx, histry, b, end, true, seen)) return ms::result(0.0);
    if (seen.state != 0) {
      periods.cap[static_cast<std::size_t>(j - 1)] = seen.state;
      z = j;
      if (c == 0) c = j;
    }
    if (k.omega != 0) state_probabilities(ctx, parm, k.omega, g, j, omega);
    // Every state's p*; the cells of the period for the state seen.
    const ms::Period period{j, b, i - b + 1, end - b + 1};
    ms::PeriodCells cells;
    for (int s = 1; s <= n; ++s)
      ps(s, j) = ms::period_model(w.alpha, pims, parm, k, g, histry, s, period, last_entry,
                                  s == seen.state ? &seen : nullptr, cells);
    if (const int s = seen.state; s != 0) {
      double shown = ps(s, j), weight = 1.0;
      if (k.omega != 0) {
        shown = 0.0;
        for (int t = 1; t <= n; ++t) shown += ps(t, j) * omega[t - 1];
        weight = omega[s - 1];
      }
      // Seen where no animal can be seen, or cells no animal gives: the
      // history is impossible (its factor is 0, not left out).
      Q *= shown == 0.0 && !std::isnan(cells.onward) ? 0.0 : cells.onward * cells.first * weight / shown;
    }
    b = i + 1;
    if (stop.cut && stop.last < b) break;
  }
  // The data reader refuses histories without a capture.
  if (c == 0) {
    ctx.latch.fatal_or_latch("Multi-state history without a capture.");
    return ms::result(0.0);
  }
  return ms::result(ms::between_periods(ctx, w.chain, w.movements, parm, k, g, periods, c, z, lost != 0, Q));
}

// The reals a history reads: within every period examined, pent, Phi and p
// of every state (and Omega); S and the given movements of every state in
// the row of the first period with a sighting, from it to the last interval
// (to the last sighting for the animals lost on capture).
int reads_of(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
             const ms::Layout& k) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.nstrta, g = igroup;
  const int np = robust_periods::count(*ctx.model, data);
  state_chain::Reads out{reals};
  const Extent stop = extent(data, histry, lost);
  int c = 0, z = 0;
  for (int j = 1, b = 1; j <= np; ++j) {
    const int i = data.period_end(j), N = i - b + 1;
    for (int o = b; o <= (stop.cut && stop.last < i ? stop.last : i); ++o) {
      const char ch = histry[static_cast<std::size_t>(o - 1)][0];
      if (ch == '0' || ch == '.') continue;
      if (c == 0) c = j;
      z = j;
    }
    if (k.omega != 0)
      for (int s = 1; s < n; ++s) out.row(pims(k.omega, s, 1, g), 1, j, j);
    for (int s = 1; s <= n; ++s) {
      out.row(pims(k.pent, s, j, g), 1, 1, N - 1);
      for (int e = 1; e <= N - 1; ++e) out.row(pims(k.Phi, s, j, g), e, e, N - 1);
      out.row(pims(k.p, s, j, g), 1, 1, N);
    }
    b = i + 1;
    if (stop.cut && stop.last < b) break;
  }
  if (c == 0) return out.count;
  const int to = lost != 0 ? z - 1 : np - 1;
  ms::survival_and_movement_reads(pims, k.S, k.Psi, n, g, c, to, out);
  return out.count;
}

// The work space grows only with the largest design met; when it cannot, the
// run stops on the main thread after the sum and the history counts as 0.
ChprobResult guarded(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                     const Design& design) {
  try {
    return open_robust_multistate_history(ctx, histry, igroup, lost, parm, design.k);
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch(design.no_memory);
    return ms::result(0.0);
  }
}

}  // namespace

int open_robust_multistate_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                 std::span<int> reals) {
  return reads_of(ctx, histry, igroup, lost, reals, plain.k);
}

int open_robust_multistate_shares_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                        std::span<int> reals) {
  return reads_of(ctx, histry, igroup, lost, reals, with_state_probabilities.k);
}

ChprobResult open_robust_multistate(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                    int lost, const double* parm) {
  return guarded(ctx, histry, igroup, lost, parm, plain);
}

ChprobResult open_robust_multistate_shares(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                           int lost, const double* parm) {
  return guarded(ctx, histry, igroup, lost, parm, with_state_probabilities);
}
