// Arms of the shared routine for multi-state designs: live and dead
// encounters, and the open robust design with seniority. Both carry the row
// of the state last seen through the transitions of the chain of live
// states, and start it again at each sighting; they supply the transitions
// and detections, the frames of multistate.h do the rest.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace ms = multistate;

// ---- live and dead encounters ---------------------------------------------------

namespace {

struct LiveDeadWork {
  ms::Movements movements;
  state_chain::Chain chain;  // alive in each state
};

}  // namespace

// Parameters S (1), p (2), Psi (3) and r (4), in row first1 (the release)
// of each state's matrices. Each stretch between two live encounters gives
// the (departure, arrival) element of the product of its interval matrices;
// after the last live encounter comes the observed dead recovery or the
// chance of no encounter at all.
ChprobResult chprob_multistate_live_dead(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                         int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int f = scans.first1, lc = scans.lastlc, K = data.noccas, n = data.nstrta;
  LiveDeadWork& w = ctx.work.get<LiveDeadWork>();
  w.movements.find(pims, 3, igroup, n);
  state_chain::Chain& chain = w.chain;
  chain.start(n);
  auto code = [&](int j) { return histry[static_cast<std::size_t>(j - 1)][0]; };
  // Step j, the interval after occasion j: survival times movement (a
  // negative remainder of the movements becomes 0, with its penalty), and
  // the detection at occasion j + 1.
  auto interval = [&](int j, double* p) {
    ms::survive_and_move(chain, pims, ctx.penalty[1], w.movements, parm, {1, 3, igroup, f, j}, data.timint(j));
    for (int s = 1; s <= n; ++s) p[s - 1] = ms::real(pims, parm, 2, s, 1, igroup, f, j);
  };
  // Found dead in the interval after occasion j, from each state.
  auto dead_and_reported = [&](int s, int j) {
    const double survival = std::pow(ms::real(pims, parm, 1, s, 1, igroup, f, j), static_cast<double>(data.timint(j)));
    return (1.0 - survival) * ms::real(pims, parm, 4, s, 1, igroup, f, j);
  };
  auto found_dead = [&](int j) {
    double sum = 0.0;
    for (int s = 1; s <= n; ++s) sum += chain.row()[s - 1] * dead_and_reported(s, j);
    return sum;
  };

  // The data reader refuses histories without a release and live codes
  // that are not states.
  const int released = f >= 1 ? ms::state_of(data, code(f)) : 0;
  if (released < 1 || released > n) {
    ctx.latch.fatal_or_latch("Multi-state history without a release in a state of the STRATA statement.");
    return ms::result(0.0);
  }
  // From the release to the last live encounter.
  int l = released;
  const std::optional<double> P = ms::sightings(chain, released, f, lc, 1.0, [&](int j, double* p) {
    interval(j, p);
    const char c = code(j + 1);
    if (c == '0') return 0;
    const int b = ms::state_of(data, c);
    if (b < 1 || b > n) {
      ctx.latch.fatal_or_latch("Live code that is not a state of the STRATA statement in a multi-state history.");
      return -1;
    }
    return l = b;
  });
  if (!P) return ms::result(0.0);
  // Removed at the last live encounter: nothing after it.
  if (lost != 0) return ms::result(*P);

  auto missed = [&](int j, double* p) {
    interval(j, p);
    return 0;
  };
  const int d = input::lastdr(data, histry);
  if (d > 0) {
    // Not seen alive at occasions lc + 1 .. d, then dead in the interval
    // after d and reported.
    ms::sightings(chain, l, lc, d, 1.0, missed);
    return ms::result(*P * found_dead(d));
  }
  // No encounter after the last live one: 1 less the chances of the first
  // later encounter being alive at occasion j + 1 (A) or dead in the
  // interval after occasion j (B), which exclude each other. Each term of B
  // holds the misses of every occasion from lc + 1 to j, the last occasion's
  // too, so that the chances of all ways to go on from the release add to 1.
  double B = 0.0;
  const double A = ms::first_later_sighting(chain, l, lc, K, [&](int j, double* p) {
    B += found_dead(j);
    interval(j, p);
  });
  B += found_dead(K);
  return ms::result(*P * (1.0 - A - B));
}

// Row first1 of every state's matrices: survival and movements of the
// intervals from the release on, detection of the occasions after it, and
// recovery from the last live encounter on; removed at the last live
// encounter, only the stretch up to it.
int chprob_multistate_live_dead_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int f = input::first1(data, histry), lc = input::lastlc(data, histry), K = data.noccas, n = data.nstrta;
  if (f < 1) return 0;
  state_chain::Reads out{reals};
  // Released on the last occasion: the PIMs of the intervals between
  // occasions have no row for it, and none is read.
  auto add = [&](int parameter, int a, int b, int to) {
    if (to >= f) out.row(pims(parameter, a, b, igroup), f, f, to);
  };
  const int moves_to = lost != 0 ? lc - 1 : K - 1;
  for (int a = 1; a <= n; ++a) {
    add(1, a, 1, lost != 0 ? lc - 1 : K);
    add(2, a, 1, moves_to);
    for (int b = 1; b <= n; ++b)
      if (ms::given(pims, 3, a, b, igroup)) add(3, a, b, moves_to);
    if (lost == 0) add(4, a, 1, K);
  }
  return out.count;
}

// ---- the open robust design with seniority ------------------------------------

namespace {

// S, Psi, Gamma (seniority: the chance of having been present before), pent,
// Phi, p.
constexpr ms::Layout seniority_layout{1, 2, 0, 4, 5, 6};
constexpr int gamma_slot = 3;

struct SeniorityWork {
  ms::Movements movements;
  ms::PeriodTables periods;
  std::vector<double> alpha;
  state_chain::Chain chain;  // alive in each state
};

}  // namespace

// Within each primary period: entry, staying and detection, conditional on
// at least one detection; between periods: the survival chain, the chance
// of no later detection, and their seniority versions, with p* (at least
// one detection in a period) as the detection of a period.
ChprobResult chprob_open_robust_multistate_seniority(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                     int igroup, int lost, const double* parm,
                                                     const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int K = ctx.model->period_count, n = data.nstrta, lc = scans.lastlc, g = igroup;
  SeniorityWork& w = ctx.work.get<SeniorityWork>();
  ms::PeriodTables& periods = w.periods;
  periods.reset(n, K);
  int* cap = periods.cap.data();
  double* tmajor = periods.length.data();
  auto ps = [&periods](int s, int k) -> double& { return periods.ps(s, k); };
  // The entries of a period sum past one: the last one is cut at 0, without
  // a penalty.
  auto last_entry = [](double entered) { return std::max(0.0, 1.0 - entered); };

  double P = 1.0;
  int F = 0, L = 0;
  // The periods, one at a time.
  int k = 0, begin = 1;
  for (int i = 1; i <= data.noccas; ++i) {
    if (!(i == data.noccas || data.timint(i) > 0.0f)) continue;
    ++k;
    // The data set has as many periods as its intervals say.
    if (k > K) break;
    tmajor[k - 1] = data.timint(i);
    const int b = begin;
    begin = i + 1;
    int last = i;
    if (lost != 0) {
      if (lc < b) continue;  // after the removal: not scanned
      last = std::min(i, lc);
    }
    ms::PeriodSightings seen;
    if (!ms::period_sightings(ctx, histry, b, last, false, seen)) return ms::result(0.0);
    if (seen.state != 0) {
      cap[k - 1] = seen.state;
      if (F == 0) F = k;
      L = k;
    }
    // Every state's p*; the period's history, given at least one detection
    // in it, for the state seen.
    const ms::Period period{k, b, last - b + 1, last - b + 1};
    for (int s = 1; s <= n; ++s) {
      ms::PeriodCells cells;
      const bool here = s == seen.state;
      ps(s, k) = ms::period_model(w.alpha, pims, parm, seniority_layout, g, histry, s, period, last_entry,
                                  here ? &seen : nullptr, cells);
      if (here) P *= cells.onward * cells.first / ps(s, k);
    }
  }
  // The data reader refuses histories without a capture.
  if (F == 0) {
    ctx.latch.fatal_or_latch("Multi-state history without a capture.");
    return ms::result(0.0);
  }

  state_chain::Chain& chain = w.chain;
  P = ms::between_periods(ctx, chain, w.movements, parm, seniority_layout, g, periods, F, L, lost != 0, P);
  // Seniority of interval m: from r to c, Gamma(c, r, m) to the interval's
  // length; the detection of the period after it.
  auto seniority = [&](int m, double* p) {
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c)
        chain.transition(r, c) = std::pow(ms::real(pims, parm, gamma_slot, c, r, g, 1, m), tmajor[m - 1]);
    std::copy_n(&ps(1, m + 1), n, p);
    return cap[m];
  };
  const int a0 = cap[F - 1];
  // Seniority before F: the product's diagonal gains, at each step, the
  // chance of not having been present before. Only the row of a0 is read.
  chain.unit(a0);
  for (int m = 2; m <= F; ++m) {
    double* d = chain.diagonal();
    seniority(m - 1, d);
    for (int s = 0; s < n; ++s) d[s] = 1.0 - d[s];
    chain.advance(0, d);
    double present = 0.0;
    for (int c = 1; c <= n; ++c) present += chain.transition(a0, c);
    chain.row()[a0 - 1] += 1.0 - present;
  }
  P *= chain.row()[a0 - 1];
  // Seniority chain from F to L, then no later detection.
  P = *ms::sightings(chain, a0, F, L, P, seniority);
  if (lost == 0) P *= 1.0 - ms::first_later_sighting(chain, cap[L - 1], L, K, seniority);
  return ms::result(P);
}

// The reals of the seniority arm for a record: within every period examined,
// pent, Phi and p of every state over the occasions examined; S and the given
// movements of every state in the row of the first period with a sighting,
// and every Gamma of the intervals from the first on, to the last sighting
// for an animal removed there, else to the last period.
int chprob_open_robust_multistate_seniority_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                                  int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int K = ctx.model->period_count, n = data.nstrta, lc = input::lastlc(data, histry), g = igroup;
  const ms::Layout& k = seniority_layout;
  state_chain::Reads out{reals};
  int F = 0, L = 0;
  // The periods as the arm finds them.
  for (int i = 1, period = 0, begin = 1; i <= data.noccas; ++i) {
    if (!(i == data.noccas || data.timint(i) > 0.0f)) continue;
    ++period;
    if (period > K) break;
    const int b = begin;
    begin = i + 1;
    int last = i;
    if (lost != 0) {
      if (lc < b) continue;
      last = std::min(i, lc);
    }
    for (int o = b; o <= last; ++o)
      if (histry[static_cast<std::size_t>(o - 1)][0] != '0') {
        if (F == 0) F = period;
        L = period;
      }
    const int M = last - b + 1;
    for (int s = 1; s <= n; ++s) {
      out.row(pims(k.pent, s, period, g), 1, 1, M - 1);
      for (int e = 1; e <= M - 1; ++e) out.row(pims(k.Phi, s, period, g), e, e, M - 1);
      out.row(pims(k.p, s, period, g), 1, 1, M);
    }
  }
  // No sighting: the run stops.
  if (F == 0) return out.count;
  const int to = lost != 0 ? L - 1 : K - 1;
  ms::survival_and_movement_reads(pims, k.S, k.Psi, n, g, F, to, out);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) out.row(pims(gamma_slot, c, r, g), 1, 1, to);
  return out.count;
}
