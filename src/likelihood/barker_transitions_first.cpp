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

#include "base/listing.h"
#include "base/matrix_print.h"
#include "likelihood/barker_multistate.h"
#include "likelihood/chprob_routines.h"

namespace sm = status_module;
namespace bm = barker_ms;

namespace {

using bm::Code;
using enum bm::Slot;
using enum bm::Encounter;

class TransitionsFirst final : public bm::Interval {
 public:
  // The transitions at the start of the interval, every interval (the last
  // one, after the last occasion, included).
  bool moves_after_last() const override { return true; }

  // The step's transition, dense, at every step.
  void write_transitions(base::Listing& listing, const bm::Work& w, int) const override {
    bm::write_psi(listing, w.psi);
    const int n = w.n;
    FArray<double, 2> phi(2 * n + 1, 2 * n + 1);
    for (int q = n + 1; q <= 2 * n + 1; ++q) phi(q, 2 * n + 1) = 1.0;
    for (int l = 1; l <= n; ++l)
      for (int k = 1; k <= n; ++k) {
        phi(l, k) = w.psi(l, k) * w.s(k);
        phi(l, n + k) = w.psi(l, k) * (1.0 - w.s(k));
      }
    listing.sysout.write("PHI MATRIX\n");
    sm::real64_matrix(listing, phi);
  }

  // The probabilities of the observations of the interval given each state
  // at its end (PVECTOR): 0 for a pair of codes that fits no outcome.
  bm::Outcome observe(const bm::Step& st, const bm::Recording& codes, bm::Work& w) const override {
    const int n = st.n;
    const bm::Records& r = w.records;
    double* pv = w.observed = w.chain.diagonal();
    std::fill_n(pv, 2 * n + 1, 0.0);
    const Code &a = st.a, &b = st.b;
    if (a.kind == Code::dead || a.kind == Code::recovery_event) {
      // Found dead in the interval: what was recorded at the recovery is
      // all that is read; the history ends here.
      for (int k = 1; k <= n; ++k) pv[n + k - 1] = bm::recovery(st, codes, r, k);
      return {.valid = true, .recovered = true};
    }
    if (!bm::fits_alive(st)) return {.valid = false};
    // Resighted in a known state: both encounters of the interval see the
    // state held after its transition, so a capture must record that state.
    if (a.kind == Code::state && b.kind == Code::state && b.index != a.index) return {.valid = false};
    const bool nothing = bm::nothing_after(st);
    for (int k = 1; k <= n; ++k) {
      if (a.kind == Code::state && k != a.index) continue;
      if (b.kind == Code::state && k != b.index) continue;
      // The resighting part of a survivor in k; what was recorded is the
      // event, or the state itself.
      const int e = a.kind == Code::state ? 0 : a.index;
      const double resighted =
          a.kind == Code::unseen ? 1.0 - st.real(R, k) : codes.recorded(resighting, st, r, k, e) * st.real(R, k);
      double alive = 0.0;
      switch (b.kind) {
        case Code::unseen: alive = resighted * (1.0 - st.real(P, k)); break;
        case Code::not_sampled: alive = resighted; break;
        case Code::capture_event:
          alive = resighted * st.real(P, k) * codes.recorded(capture, st, r, k, b.index);
          break;
        default:  // captured with its state recorded
          alive = resighted * st.real(P, k) * codes.recorded(capture, st, r, k, 0);
          break;
      }
      pv[k - 1] = alive;
      // An animal that dies in the interval is never captured at its end.
      if (nothing)
        pv[n + k - 1] = a.kind == Code::unseen ? (1.0 - st.real(Rr, k)) * (1.0 - st.real(Rp, k))
                                               : (1.0 - st.real(Rr, k)) * st.real(Rp, k) *
                                                     codes.recorded(dead_resighting, st, r, k, e);
    }
    if (nothing && a.kind == Code::unseen) pv[2 * n] = 1.0;
    return {};
  }

  void write_observation(base::Listing& listing, std::span<const Cell2> histry, const bm::Step& st,
                         const bm::Work& w) const override {
    bm::write_pvector(listing, histry, st.dl1, st.dl2, {w.observed, static_cast<std::size_t>(2 * st.n + 1)});
  }

  // Alive in l moves to k and survives there (or dies there, newly dead in
  // k); the newly dead and the dead pass to the dead state; then the
  // observations of the state at the end. The cells written are the same
  // at every step, the others stay at the 0 the chain started with.
  void advance(bm::Work& w) const override {
    state_chain::Chain& chain = w.chain;
    const int n = w.n;
    for (int l = 1; l <= n; ++l) {
      double* t = chain.transition_row(l);
      for (int k = 1; k <= n; ++k) {
        t[k - 1] = w.psi(l, k) * w.s(k);
        t[n + k - 1] = w.psi(l, k) * (1.0 - w.s(k));
      }
    }
    for (int q = n + 1; q <= 2 * n + 1; ++q) chain.transition(q, 2 * n + 1) = 1.0;
    chain.advance_live(n, 0, w.observed);
  }
};

}  // namespace

ChprobResult barker_multistate_transitions_first(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                 int igroup, int lost, const double* parm) {
  const bm::Uncertain codes(*ctx.data, "CHPROB180");
  const TransitionsFirst order;
  return bm::probability(ctx, histry, igroup, lost, parm, codes, order);
}

int barker_multistate_transitions_first_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                              int lost, std::span<int> reals) {
  const bm::Uncertain codes(*ctx.data, "CHPROB180");
  const TransitionsFirst order;
  return bm::reads(ctx, histry, igroup, lost, reals, codes, order);
}
