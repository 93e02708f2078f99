// Barker multi-state design: live captures at the occasions, live
// resightings and dead recoveries between them, the state recorded or not
// ("U", "u") at each kind of encounter. The probability of a history given
// its first live capture, by the Barker steps over 2n + 1 states with the
// transitions last in each interval.
//
// What this design's codes record is the uncertain designs' with one event
// of each kind: "U" at a capture or a resighting, "u" at a recovery, each
// with the probability that the state is not recorded; the recorded state
// takes the probability of its PIM (Delta, rho, rho', b of the state), read
// where the observation asks for it.
#include "likelihood/barker_multistate.h"
#include "likelihood/chprob_routines.h"

namespace bm = barker_ms;

namespace {

using bm::Code;
using enum bm::Slot;

// The codes of this design: the n states, "U", the states in lower case
// (dead), "u", "0" and ".". "0", "." and "U" are taken by the character.
class RecordedOrNot final : public bm::Recording {
 public:
  RecordedOrNot() : Recording(1, 1, 1, "") {}

  Code capture(const input::DataSet& data, char c) const override {
    if (c == 'U') return {Code::capture_event, 1};
    return classify(data, c);
  }
  Code encounter(const input::DataSet& data, char c) const override {
    if (c == 'U') return {Code::resighting_event, 1};
    return classify(data, c);
  }
  int shares_column(const input::DataSet&, char) const override { return 1; }

  // The shares of the states among animals captured first without their
  // state, made to sum to 1.
  void shares(ChprobContext& ctx, state_chain::Chain& chain, int n, int column, int g, int f,
              const double* parm) const override {
    bm::fill_row(
        ctx.penalty[1], chain.row(), 1, n, [&](int s) { return bm::given(ctx.model->pims, Pi, s, column, g); }, 1, f,
        parm, bm::floor_positive);
    double* v = chain.row();
    double sum = 0.0;
    for (int q = 0; q < chain.states(); ++q) sum += v[q];
    for (int q = 0; q < chain.states(); ++q) v[q] /= sum;
  }

  // Nothing to build: what is recorded is read from the PIMs where the
  // observation asks for it.
  void records(ChprobContext&, bm::Records&, const bm::Step&) const override {}
  // The state with the probability of its PIM; "U" (or "u") otherwise.
  double recorded(bm::Encounter at, const bm::Step& st, const bm::Records&, int s, int e) const override {
    const double x = st.real(slot_of(at), s);
    return e == 0 ? x : 1.0 - x;
  }

  void record_reads(state_chain::Reads& list, const model::Pims& pims, int n, int g, int f, int last,
                    int before) const override {
    for (int slot : {Rho, Rhop, B})
      for (int s = 1; s <= n; ++s) list.row(pims(slot, s, 1, g), f, f, last);
    for (int s = 1; s <= n; ++s) list.row(pims(Delta, s, 1, g), f, f, before);
  }

 private:
  static int slot_of(bm::Encounter at) {
    switch (at) {
      case bm::Encounter::capture: return Delta;
      case bm::Encounter::resighting: return Rho;
      case bm::Encounter::dead_resighting: return Rhop;
      default: return B;
    }
  }
  static Code classify(const input::DataSet& data, char c) {
    if (c == '0') return {Code::unseen, 0};
    if (c == '.') return {Code::not_sampled, 0};
    const int n = data.nstrta, k = bm::code_of(data, c);
    if (k >= 1 && k <= n) return {Code::state, k};
    if (k >= n + 2 && k <= 2 * n + 1) return {Code::dead, k - n - 1};
    if (k == 2 * n + 2) return {Code::recovery_event, 1};
    return {};
  }
};

}  // namespace

ChprobResult barker_multistate(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                               const double* parm) {
  const RecordedOrNot codes;
  const bm::TransitionsLast order;
  return bm::probability(ctx, histry, igroup, lost, parm, codes, order);
}

// The reals of the steps f .. last of the cohort f: survival, resighting,
// recovery and what is recorded of them in every step, transitions, capture
// and its record before the last occasion, and the shares of the states when
// the first capture has no state.
int barker_multistate_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                            std::span<int> reals) {
  const RecordedOrNot codes;
  const bm::TransitionsLast order;
  return bm::reads(ctx, histry, igroup, lost, reals, codes, order);
}
