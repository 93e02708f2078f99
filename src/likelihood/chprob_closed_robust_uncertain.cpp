// The closed robust design with several states and state uncertainty: a
// detection on a secondary occasion records the animal's state, or only that
// it was seen ("u"). Each primary period with a detection gives the chance
// of its pattern of detections given a detection in the period, weighted by
// the period's state probabilities Omega; a chain over the states and death
// from the first period with a detection carries survival, movement and
// whether the animal was detected in each later period.
//
// The chance that a detection determines the state (Delta) enters once per
// observation, in the period's factor: the chain takes only the chance of a
// detection (p*), so the outcomes of every period sum to one. An occasion
// not sampled (".") has no chance of a detection, and every period of a
// history that was not removed enters the chain, whether sampled or not.
#include <cstddef>
#include <span>

#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_robust_chain.h"
#include "likelihood/multistate.h"
#include "likelihood/robust_periods.h"

namespace ms = multistate;
namespace cr = closed_robust;

namespace {

constexpr cr::Codes detection_codes{.unascertained = 'u',
                                    .refused_as = "A detection code",
                                    .refused_because = "that is no state of the data."};

// One primary period j: its occasions, and those that count (a removed
// animal's cells stop at its last detection).
struct Period {
  int j;
  robust_periods::Span s;
};

double p_of(const ChprobContext& ctx, const double* parm, int igroup, int m, int j, int o) {
  return ms::real(ctx.model->pims, parm, cr::k_p, m, j, igroup, 1, o);
}
double delta_of(const ChprobContext& ctx, const double* parm, int igroup, int m, int j, int o) {
  return ms::real(ctx.model->pims, parm, cr::k_Delta, m, j, igroup, 1, o);
}

// The chances of a detection in the period and of detections none of which
// determines the state, state by state over the sampled occasions (ps and
// pu, n values each); returns the chance of a detection weighed by Omega.
double chances(const ChprobContext& ctx, std::span<const Cell2> histry, const Period& x, int n, int igroup,
               const double* parm, double* ps, double* pu) {
  double T = 0.0;
  for (int m = 1; m <= n; ++m) {
    double miss = 1.0, undetermined = 1.0;
    for (int o = x.s.begin; o <= x.s.end; ++o) {
      if (histry[static_cast<std::size_t>(o - 1)][0] == '.') continue;
      const double p = p_of(ctx, parm, igroup, m, x.j, o - x.s.begin + 1);
      miss *= 1.0 - p;
      undetermined *= 1.0 - p * delta_of(ctx, parm, igroup, m, x.j, o - x.s.begin + 1);
    }
    ps[m - 1] = 1.0 - miss;
    pu[m - 1] = undetermined - miss;
    T += cr::share(ctx.model->pims, parm, cr::k_Omega, m, n, igroup, x.j) * ps[m - 1];
  }
  return T;
}

// The chance of the period's pattern of detections in state m.
double pattern(const ChprobContext& ctx, std::span<const Cell2> histry, const Period& x, int m, int igroup,
               const double* parm) {
  double prod = 1.0;
  for (int o = x.s.begin; o <= x.s.last; ++o) {
    const char c = histry[static_cast<std::size_t>(o - 1)][0];
    const int l = o - x.s.begin + 1;
    if (c == '.') continue;
    if (c == '0')
      prod *= 1.0 - p_of(ctx, parm, igroup, m, x.j, l);
    else if (c == detection_codes.unascertained)
      prod *= p_of(ctx, parm, igroup, m, x.j, l) * (1.0 - delta_of(ctx, parm, igroup, m, x.j, l));
    else
      prod *= p_of(ctx, parm, igroup, m, x.j, l) * delta_of(ctx, parm, igroup, m, x.j, l);
  }
  return prod;
}

// The pattern weighed by Omega: of the state detected, or summed over the
// states when none was determined.
double weighed_pattern(const ChprobContext& ctx, std::span<const Cell2> histry, const Period& x, int cap, int n,
                       int igroup, const double* parm) {
  auto omega = [&](int m) { return cr::share(ctx.model->pims, parm, cr::k_Omega, m, n, igroup, x.j); };
  if (cap <= n) return omega(cap) * pattern(ctx, histry, x, cap, igroup, parm);
  double W = 0.0;
  for (int m = 1; m <= n; ++m) W += omega(m) * pattern(ctx, histry, x, m, igroup, parm);
  return W;
}

}  // namespace

ChprobResult closed_robust_multistate_uncertain(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                int igroup, int lost, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, P = cr::periods(ctx);
  // By period and state: the chance of a detection in the period (pstar),
  // and of detections none of which determines the state (pstaru).
  cr::UncertainWork& w = ctx.work.get<cr::UncertainWork>();
  w.size(n, P, false);
  double* pstar = w.seen.data();
  double* pstaru = w.unascertained.data();
  int* cap = w.cap.data();

  // An animal removed at its last live capture: nothing after it counts.
  robust_periods::Walk walk(data, lost, lost != 0 ? input::lastlc(data, histry) : 0);
  double Q = 1.0;
  int c0 = 0, z = 0, examined = 0;
  for (int j = 1; j <= P; ++j) {
    const Period x{j, walk.next(j)};
    if (x.s.removed) break;
    examined = j;
    cr::Recorded rec;
    if (!cr::read_period(ctx, histry, x.s, n, detection_codes, rec)) return ms::result(0.0);
    cap[j] = rec.state != 0 ? rec.state : rec.unascertained != 0 ? n + 1 : 0;
    if (rec.detections > 0) {
      if (c0 == 0) c0 = j;
      z = j;
    }
    const auto at = static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n);
    const double T = chances(ctx, histry, x, n, igroup, parm, pstar + at, pstaru + at);
    // The period's factor: its pattern given a detection in it.
    if (cap[j] != 0) Q = Q * weighed_pattern(ctx, histry, x, cap[j], n, igroup, parm) / T;
  }
  if (c0 == 0) return ms::result(Q);
  // The chain: to the last period of a removed animal's detections, else to
  // the last period.
  const int L = lost != 0 ? z : examined;
  if (L - 1 < c0) return ms::result(Q);

  // The chain sees only whether the animal was detected: p* in every state.
  cr::Between& between = w.between;
  between.start(ctx, igroup, n, true);
  // Weights of period 1 that sum to 0 leave the row, and so the history,
  // not a number.
  between.first_row(ctx, parm, igroup, c0, cap[c0], pstaru, cr::Between::NoWeight::divide);
  return ms::result(Q * between.through(ctx, parm, igroup, c0, L, cap, {pstar, pstar, pstar}));
}

// The reals a history reads: in every period before a removal, Omega, and p
// and Delta of every state at the occasions sampled (the chance of a
// detection runs over the whole period, the pattern over those that count);
// S and the given movements of every state in the row of the first period
// with a detection, over the intervals of the chain; pi of the period before
// it when that period's detections left the state unknown.
int closed_robust_multistate_uncertain_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                             int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.nstrta, P = cr::periods(ctx), g = igroup;
  state_chain::Reads reads{reals};
  robust_periods::Walk walk(data, lost, lost != 0 ? input::lastlc(data, histry) : 0);
  int c0 = 0, z = 0, examined = 0;
  bool first_known = false;  // a state was ascertained in period c0
  for (int j = 1; j <= P; ++j) {
    const robust_periods::Span s = walk.next(j);
    if (s.removed) break;
    examined = j;
    for (int m = 1; m < n; ++m) reads.row(pims(cr::k_Omega, m, 1, g), 1, j, j);
    for (int m = 1; m <= n; ++m)
      for (int k : {cr::k_p, cr::k_Delta})
        for (int o = s.begin; o <= s.end; ++o)
          if (histry[static_cast<std::size_t>(o - 1)][0] != '.') reads.row(pims(k, m, j, g), 1, o - s.begin + 1, o - s.begin + 1);
    for (int o = s.begin; o <= s.last; ++o) {
      const char c = histry[static_cast<std::size_t>(o - 1)][0];
      if (c == '.' || c == '0') continue;
      if (c0 == 0) c0 = j;
      if (c0 == j && c != detection_codes.unascertained) first_known = true;
      z = j;
    }
  }
  const int L = lost != 0 ? z : examined;
  if (c0 == 0 || L - 1 < c0) return reads.count;
  if (c0 > 1 && !first_known)
    for (int m = 1; m < n; ++m) reads.row(pims(cr::k_pi, m, 1, g), 1, c0 - 1, c0 - 1);
  ms::survival_and_movement_reads(pims, cr::k_S, cr::k_Psi, n, g, c0, L - 1, reads);
  return reads.count;
}
