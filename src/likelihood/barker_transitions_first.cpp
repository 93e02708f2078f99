// Barker multi-state design with state uncertainty, transitions first: in
// each interval the animal first moves (Psi), then survives or dies in its
// new state (S of that state), and every resighting, recovery and capture of
// the interval sees it in that new state. The state at the start of the
// interval is therefore never needed: the forward vector over 2n + 1 states
// (alive in s; newly dead, having died in s; dead for longer) goes through
// one (2n + 1) x (2n + 1) transition matrix per interval, then through the
// probabilities of the interval's observations given the state at its end.
// The probability of a history given its first capture and its recorded code.
#include <algorithm>
#include <cmath>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "likelihood/barker_multistate.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
namespace bm = barker_ms;

namespace {

enum Slot { S = 1, Psi, P, R, Rp, Rr, Delta, Rho, Rhop, B, Pi };
using Code = bm::UncertainCode;

// The real of slot P for state s in step j of the cohort f.
inline double value(const model::Pims& pims, int slot, int s, int g, int f, int j, const double* parm) {
  return parm[pims(slot, s, 1, g).pimrows(f).col(j) - 1];
}

// The probabilities of the observations of one interval given the state at
// its end (PVECTOR), beside the shared work space of the Barker designs.
struct Observations {
  FArray<double, 1> pvector;
  void size(int n) {
    if (!pvector.allocated() || pvector.extent() != 2 * n + 1) pvector.allocate(2 * n + 1);
  }
};
Observations& observations(ChprobContext& ctx) { return ctx.work.get<Observations>(); }

// Fills pv with the probabilities of the observations of interval j given
// each state at its end: a (the second character of cell j, resighting or
// recovery in the interval) and b (the first of cell j + 1, the capture at
// its end; "." after the last occasion). The state-assignment matrices of
// captures and resightings are those of the step; the one of recoveries is
// built here, where a recovery reads it. Returns false for a pair of codes
// that fits no outcome (pv then stays 0); `recovered` is set when a dead
// recovery ends the history.
bool observe(ChprobContext& ctx, FArray<double, 1>& pv, bm::Work& w, const Code& a, const Code& b, int n, int ep,
             int er, int ed, int g, int f, int j, const double* parm, bool& recovered) {
  pv.fill(0.0);
  recovered = false;
  const int kp = ep + 1, kr = er + 1, kd = ed + 1;
  if (a.kind == Code::dead || a.kind == Code::recovery_event) {
    // Found dead in the interval: what was recorded at the recovery is all
    // that is read; the history ends here.
    bm::state_assignment(ctx, w.bpar, B, 2 * n + ep + er, ed, g, f, j, parm, "BPARMATRIX");
    if (a.kind == Code::dead) {
      const int t = a.index;
      pv(n + t) = w.bpar(t, kd) * value(ctx.model->pims, Rr, t, g, f, j, parm);
    } else {
      for (int k = 1; k <= n; ++k) pv(n + k) = w.bpar(k, a.index) * value(ctx.model->pims, Rr, k, g, f, j, parm);
    }
    recovered = true;
    return true;
  }
  if (a.kind != Code::unseen && a.kind != Code::resighting_event && a.kind != Code::state) return false;
  const bool nothing_after = b.kind == Code::unseen || b.kind == Code::not_sampled;
  if (!nothing_after && b.kind != Code::capture_event && b.kind != Code::state) return false;
  // Resighted in a known state: both encounters of the interval see the
  // state held after its transition, so a capture must record that state.
  if (a.kind == Code::state && b.kind == Code::state && b.index != a.index) return false;
  for (int k = 1; k <= n; ++k) {
    if (a.kind == Code::state && k != a.index) continue;
    if (b.kind == Code::state && k != b.index) continue;
    // The resighting part of a survivor in k; the column of what was
    // recorded is the event's, or the state's own.
    const int e = a.kind == Code::state ? kr : a.index;
    double alive = 0.0;
    switch (b.kind) {
      case Code::unseen:
        alive = a.kind == Code::unseen ? (1.0 - value(ctx.model->pims, R, k, g, f, j, parm)) * (1.0 - value(ctx.model->pims, P, k, g, f, j, parm))
                                       : w.rho(k, e) * value(ctx.model->pims, R, k, g, f, j, parm) * (1.0 - value(ctx.model->pims, P, k, g, f, j, parm));
        break;
      case Code::not_sampled:
        alive = a.kind == Code::unseen ? 1.0 - value(ctx.model->pims, R, k, g, f, j, parm) : w.rho(k, e) * value(ctx.model->pims, R, k, g, f, j, parm);
        break;
      case Code::capture_event:
        alive = a.kind == Code::unseen
                    ? (1.0 - value(ctx.model->pims, R, k, g, f, j, parm)) * value(ctx.model->pims, P, k, g, f, j, parm) * w.delta(k, b.index)
                    : w.rho(k, e) * value(ctx.model->pims, R, k, g, f, j, parm) * value(ctx.model->pims, P, k, g, f, j, parm) * w.delta(k, b.index);
        break;
      default:  // captured with its state recorded
        alive = a.kind == Code::unseen
                    ? (1.0 - value(ctx.model->pims, R, k, g, f, j, parm)) * value(ctx.model->pims, P, k, g, f, j, parm) * w.delta(k, kp)
                    : w.rho(k, e) * value(ctx.model->pims, R, k, g, f, j, parm) * value(ctx.model->pims, P, k, g, f, j, parm) * w.delta(k, kp);
        break;
    }
    pv(k) = alive;
    // An animal that dies in the interval is never captured at its end.
    if (nothing_after)
      pv(n + k) = a.kind == Code::unseen
                      ? (1.0 - value(ctx.model->pims, Rr, k, g, f, j, parm)) * (1.0 - value(ctx.model->pims, Rp, k, g, f, j, parm))
                      : (1.0 - value(ctx.model->pims, Rr, k, g, f, j, parm)) * value(ctx.model->pims, Rp, k, g, f, j, parm) * w.rhop(k, e);
  }
  if (nothing_after && a.kind == Code::unseen) pv(2 * n + 1) = 1.0;
  return true;
}

// The transition matrix of the interval, dense, for the debug lines only.
void debug_phi(base::Listing& listing, const FArray<double, 2>& psi, const FArray<double, 1>& s, int n) {
  FArray<double, 2> phi(2 * n + 1, 2 * n + 1);
  for (int q = n + 1; q <= 2 * n + 1; ++q) phi(q, 2 * n + 1) = 1.0;
  for (int l = 1; l <= n; ++l)
    for (int k = 1; k <= n; ++k) {
      phi(l, k) = psi(l, k) * s(k);
      phi(l, n + k) = psi(l, k) * (1.0 - s(k));
    }
  listing.sysout.write("PHI MATRIX\n");
  sm::real64_matrix(listing, phi);
}

}  // namespace

ChprobResult chprob180(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, T = data.noccas, g = igroup;
  const int ep = data.neventsp, er = data.neventsbr, ed = data.neventslr;
  const int f = input::first1(data, histry);
  // The data reader keeps out a history without a live capture and a first
  // capture in a code that is neither a state nor a capture event.
  if (f < 1) return bm::result_of(0.0);
  const char first_char = histry[static_cast<std::size_t>(f - 1)][0];
  const Code first = bm::classify_uncertain(data, first_char, n, ep, er, ed);
  if (first.kind != Code::state && first.kind != Code::capture_event) return bm::result_of(0.0);
  const int fststa = bm::code_of(data, first_char);

  bm::Work& w = bm::work(ctx);
  w.size(n, ep, er, ed);
  Observations& o = observations(ctx);
  o.size(n);
  auto& pi = w.pivector;
  auto& pv = o.pvector;
  auto& next = w.scratch;
  pi.fill(0.0);
  if (first.kind == Code::state) {
    pi(first.index) = 1.0;
  } else {
    // The shares of the states among animals first captured with this
    // event; the first capture itself contributes no factor.
    bm::fill_row(
        ctx.penalty[1], &pi(1), 1, n, [&](int s) { return bm::given(ctx.model->pims, Pi, s, fststa, g); }, 1, f, parm, bm::floor_zero);
  }
  if (ctx.debug) {
    ctx.listing->sysout.write("Entering CHPROB180\n" + bm::history_text(histry) + "\n" +
                     ffmt::list("  FSTSTA = ", fststa, "  FSTCAP = ", f, "  IEVENTP =", 0) + "PIVECTOR\n");
    sm::real64_matrix(*ctx.listing, pi);
  }

  // Animals lost on capture leave the study at their last encounter L: the
  // last step is the one that ends there, so the capture at L counts.
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T;
  int lstrta = 0;
  for (int j = f; j <= last; ++j) {
    // The transitions at the start of the interval, every interval (the last
    // one, after the last occasion, included), and the survival of each
    // state they lead to.
    bm::transitions(ctx, w.psi, Psi, g, f, j, parm, bm::floor_positive);
    for (int k = 1; k <= n; ++k) w.s(k) = value(ctx.model->pims, S, k, g, f, j, parm);
    if (ctx.debug) {
      ctx.listing->sysout.write("PSIMATRIX MATRIX\n");
      sm::real64_matrix(*ctx.listing, w.psi);
      debug_phi(*ctx.listing, w.psi, w.s, n);
    }
    const char dl1 = histry[static_cast<std::size_t>(j - 1)][1];
    const char dl2 = j < T ? histry[static_cast<std::size_t>(j)][0] : '.';
    const int kstrta = bm::code_of(data, dl1);
    if (j < T) lstrta = bm::code_of(data, dl2);
    if (ctx.debug)
      ctx.listing->sysout.write(ffmt::list("DL=", std::string{dl1, dl2}, "   KSTRTA=", kstrta, "   LSTRTA=", lstrta));
    if (j < T) bm::state_assignment(ctx, w.delta, Delta, 2 * n, ep, g, f, j, parm, "DELTAMATRIX");
    bm::state_assignment(ctx, w.rho, Rho, 2 * n + ep, er, g, f, j, parm, "RHOMATRIX");
    bm::state_assignment(ctx, w.rhop, Rhop, 2 * n + ep, er, g, f, j, parm, "RHOPMATRIX");
    bool recovered = false;
    if (!observe(ctx, pv, w, bm::classify_uncertain(data, dl1, n, ep, er, ed), bm::classify_uncertain(data, dl2, n, ep, er, ed), n,
                 ep, er, ed, g, f, j, parm, recovered))
      bm::write_code_error(*ctx.listing, histry, dl1, dl2, kstrta, lstrta, j);
    if (ctx.debug) {
      std::vector<double> entries(pv.begin(), pv.end());
      ctx.listing->sysout.write(bm::history_text(histry) + "\n" +
                       ffmt::format("(1x,'DL=',a,1x,'PVECTOR=',*(f6.3))", std::string{dl1, dl2}, entries));
    }
    // pivector * PHI * diag(PVECTOR), without the terms that are 0: alive in
    // l moves to k and survives there (or dies there, newly dead in k); the
    // newly dead and the dead pass to the dead state.
    for (int k = 1; k <= n; ++k) {
      double stay = 0.0, die = 0.0;
      for (int l = 1; l <= n; ++l) {
        stay += pi(l) * (w.psi(l, k) * w.s(k));
        die += pi(l) * (w.psi(l, k) * (1.0 - w.s(k)));
      }
      next(k) = pv(k) * stay;
      next(n + k) = pv(n + k) * die;
    }
    double gone = 0.0;
    for (int q = n + 1; q <= 2 * n + 1; ++q) gone += pi(q);
    next(2 * n + 1) = pv(2 * n + 1) * gone;
    for (int q = 1; q <= 2 * n + 1; ++q) pi(q) = next(q);
    if (ctx.debug) {
      ctx.listing->sysout.write("PIVECTOR\n");
      sm::real64_matrix(*ctx.listing, pi);
    }
    if (recovered) break;
  }
  double p = 0.0;
  for (int q = 1; q <= 2 * n + 1; ++q) p += pi(q);
  return bm::result_of(p);
}

int chprob180_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  return bm::uncertain_reads(ctx, histry, igroup, lost, reals, true);
}
