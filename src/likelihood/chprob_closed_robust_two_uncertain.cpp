// The closed robust design with several states and two codes of a capture
// whose state was not ascertained. Within a primary period the animal keeps
// one state; the period's cells are scored occasion by occasion with p and
// Delta of each state, weighted by the period's state probabilities Omega
// and divided by the chance of a capture in the period. Between periods a
// row vector over the states and one absorbing state for the dead is carried
// from the first period with a capture through survival, movement and what
// was recorded in each later period.
//
// Within a period the characters "B", "n" and "b" keep the fixed meaning of
// this data type's coding (Delta p, (1 - Delta) p, Delta (1 - p)), whatever
// codes the STRATA statement gives; every other cell scores
// (1 - Delta)(1 - p). The factors are therefore not probabilities and a
// history's term may exceed 1.
#include <algorithm>
#include <cstddef>
#include <new>
#include <span>

#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_robust_chain.h"
#include "likelihood/multistate.h"
#include "likelihood/robust_periods.h"
#include "likelihood/state_chain.h"

namespace ms = multistate;
namespace cr = closed_robust;

namespace {

// The codes the STRATA statement gives after the states' are captures whose
// state was not ascertained.
constexpr cr::Codes capture_codes{.codes_after_states = true,
                                  .refused_as = "A capture code",
                                  .refused_because = "that is not among the strata codes."};

// The within-period score of one cell for a state with p and Delta on that
// occasion.
double score(char c, double p, double delta) {
  switch (c) {
    case 'B': return delta * p;
    case 'n': return (1.0 - delta) * p;
    case 'b': return delta * (1.0 - p);
    default: return (1.0 - delta) * (1.0 - p);
  }
}

// What period m recorded: nothing, the state ascertained, or else a capture
// whose state was not; both codes of such a capture in one period read as
// state 1.
int recorded(const cr::Recorded& rec, int n) {
  if (rec.state != 0) return rec.state;
  if (rec.unascertained == 0) return 0;
  return (rec.unascertained & 3u) == 3u ? 1 : n + 1;
}

// The detection summaries of period m (all its occasions) by state, at
// index j - 1 of each: seen, seen with the state ascertained and seen but
// never with it; and for a period with a capture its factor into prob: the
// cells scored in each state, weighted by Omega, over the chance of a
// capture. False when no state can be caught in a period with a capture: the
// history has no chance, not an undefined one.
bool period_summaries(const ChprobContext& ctx, std::span<const Cell2> histry, int m, const robust_periods::Span& s,
                      bool captured, int igroup, const double* parm, double* seen, double* ascertained,
                      double* unascertained, double& prob) {
  const model::Pims& pims = ctx.model->pims;
  const int n = ctx.data->nstrta;
  double D = 0.0, H = 0.0;
  for (int j = 1; j <= n; ++j) {
    double miss = 1.0, never = 1.0, cells = 1.0;
    for (int o = s.begin; o <= s.end; ++o) {
      const int occ = o - s.begin + 1;
      const double p = ms::real(pims, parm, cr::k_p, j, m, igroup, 1, occ);
      const double delta = ms::real(pims, parm, cr::k_Delta, j, m, igroup, 1, occ);
      miss *= 1.0 - p;
      never *= 1.0 - delta;
      if (captured) cells *= score(histry[static_cast<std::size_t>(o - 1)][0], p, delta);
    }
    const double caught = 1.0 - miss;
    seen[j - 1] = caught;
    ascertained[j - 1] = caught * (1.0 - never);
    unascertained[j - 1] = caught * never;
    const double omega = cr::share(pims, parm, cr::k_Omega, j, n, igroup, m);
    D += caught * omega;
    if (captured) H += omega * cells;
  }
  if (!captured) return true;
  if (!(D > 0.0)) return false;
  prob *= H / D;
  return true;
}

ChprobResult two_uncertain(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                           int lastlc) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, P = cr::periods(ctx);
  cr::UncertainWork& w = ctx.work.get<cr::UncertainWork>();
  w.size(n, P, true);
  int* cap = w.cap.data();

  // First pass: what each period recorded, its detection summaries by
  // state, and the factor of each period with a capture.
  double prob = 1.0;
  int f = P, l = 0;
  robust_periods::Walk walk(data, lost, lastlc);
  for (int m = 1; m <= P; ++m) {
    const robust_periods::Span s = walk.next(m);
    cr::Recorded rec;
    if (!cr::read_period(ctx, histry, s, n, capture_codes, rec)) return ms::result(0.0);
    cap[m] = recorded(rec, n);
    if (rec.detections > 0) {
      f = std::min(f, m);
      l = m;
    }
    const auto at = static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(n);
    if (!period_summaries(ctx, histry, m, s, rec.detections > 0, igroup, parm, w.seen.data() + at,
                          w.ascertained.data() + at, w.unascertained.data() + at, prob))
      return ms::result(0.0);
  }

  // The chain ends at the last period, or at the last capture of an animal
  // removed there; none when the first capture is in that period.
  const int E = lost != 0 ? l : P;
  if (E - 1 < f) return ms::result(prob);

  // The state at the first capture: the one recorded, or for an uncertain
  // code in period 1 the states weighted by Omega and by a capture that
  // never ascertained the state (none such: no chance), later the shares pi
  // of the period before.
  cr::Between& between = w.between;
  between.start(ctx, igroup, n, true);
  if (!between.first_row(ctx, parm, igroup, f, cap[f], w.unascertained.data(), cr::Between::NoWeight::refuse))
    return ms::result(0.0);
  const cr::Detections x{w.seen.data(), w.ascertained.data(), w.unascertained.data()};
  return ms::result(prob * between.through(ctx, parm, igroup, f, E, cap, x));
}

}  // namespace

ChprobResult chprob_closed_robust_two_uncertain(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                int igroup, int lost, const double* parm, const ChprobScans& scans) {
  try {
    return two_uncertain(ctx, histry, igroup, lost, parm, scans.lastlc);
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch("from memory allocation of PSTARMS, PSTARMSS, PSTARU, CAP, OMEGA, and TMAJOR.");
    return ms::result(0.0);
  }
}

// The reals a history reads: p and Delta of every state and Omega in every
// period up to the end of the chain (all of them for the factor of a period
// and the detection summaries); S and the given movements of every state in
// the row of the first period with a capture, over the intervals of the
// chain; pi of the period before the first capture.
int chprob_closed_robust_two_uncertain_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                             int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.nstrta, g = igroup;
  const int P = cr::periods(ctx);
  const int lastlc = input::lastlc(data, histry);
  state_chain::Reads reads{reals};
  int f = P, l = 0;
  robust_periods::Walk walk(data, lost, lastlc);
  for (int m = 1; m <= P; ++m) {
    const robust_periods::Span s = walk.next(m);
    if (robust_periods::caught_alive(histry, s)) {
      f = std::min(f, m);
      l = m;
    }
    for (int j = 1; j < n; ++j) reads.row(pims(cr::k_Omega, j, 1, g), 1, m, m);
    for (int j = 1; j <= n; ++j) {
      reads.row(pims(cr::k_p, j, m, g), 1, 1, s.end - s.begin + 1);
      reads.row(pims(cr::k_Delta, j, m, g), 1, 1, s.end - s.begin + 1);
    }
  }
  const int E = lost != 0 ? l : P;
  if (E - 1 < f) return reads.count;
  if (f > 1)
    for (int r = 1; r < n; ++r) reads.row(pims(cr::k_pi, r, 1, g), 1, f - 1, f - 1);
  ms::survival_and_movement_reads(pims, cr::k_S, cr::k_Psi, n, g, f, E - 1, reads);
  return reads.count;
}
