// Barker multi-state design with state uncertainty: at each kind of
// encounter (live capture, live resighting, dead recovery) the state may be
// replaced by an event code of that kind, with probabilities from the
// state-assignment matrices of Delta, rho, rho' and b; an animal first
// captured with an event starts from the shares pi of that event. The
// probability of a history given its first capture and its recorded code,
// by the Barker steps over 2n + 1 states with the transitions last in each
// interval: the design's codes and order, nothing of its own.
#include "likelihood/barker_multistate.h"
#include "likelihood/chprob_routines.h"

namespace bm = barker_ms;

ChprobResult barker_multistate_uncertain(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                         int lost, const double* parm) {
  const bm::Uncertain codes(*ctx.data, "CHPROB179");
  const bm::TransitionsLast order;
  return bm::probability(ctx, histry, igroup, lost, parm, codes, order);
}

// Transitions are read before the last occasion only: in the period after
// it the animal keeps its state.
int barker_multistate_uncertain_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                      std::span<int> reals) {
  const bm::Uncertain codes(*ctx.data, "CHPROB179");
  const bm::TransitionsLast order;
  return bm::reads(ctx, histry, igroup, lost, reals, codes, order);
}
