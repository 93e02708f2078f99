// Robust-design multi-state open model with state uncertainty: within each
// primary period an animal enters at one of the secondary occasions (pent),
// stays from one occasion to the next with probability Phi or departs for
// good, and while present is seen with probability p; a sighting ascertains
// its state with probability Delta, otherwise the cell says "u". The state
// does not change within a period, so the model runs once per state.
//
// The chain of one period has nsec + 2 states: 1 not yet entered, m + 1
// present for m occasions so far (m = 1..nsec), nsec + 2 departed. The frame
// (rdms::run_period) carries it through the period; the model gives its
// matrices.
#include <algorithm>
#include <string>

#include "likelihood/chprob_routines.h"
#include "likelihood/rdms_frame.h"

namespace {

class Entries final : public rdms::PeriodChain {
 public:
  Entries(const ChprobContext& ctx, const rdms::Period& period, int igroup, const double* parm)
      : PeriodChain(ctx, period, igroup, parm) {
    unascertained_from_totals = true;
  }

  int order(int nsec) const override { return nsec + 2; }
  std::string refusal(int /*nsec*/) const override {
    return "from memory allocation of MA, MPSS, MPUS, MQ, MT, MPS, bVECTOR, MA0,MAPREV, N0, CUM, CUM2, CUM3, CUM4 and "
           "CUMVEC.";
  }

  // Into occasion 1 from "not yet entered".
  void initial(double* v) const override {
    v[0] = 1.0 - entry[0];
    v[1] = entry[0];
  }

  // Entering at the next occasion from "not yet entered"; present for m
  // occasions, having entered at occasion isec - m + 1, staying with Phi of
  // that entry's row, else departing; the presence states the occasion
  // cannot reach pass on, the departed stay departed.
  void transition(state_chain::Chain& t, int isec) const override {
    const int nsec = period.nsec, departed = nsec + 2;
    for (int i = 2; i <= nsec + 1; ++i) t.transition(i, i + 1) = 1.0;
    t.transition(departed, departed) = 1.0;
    t.transition(1, 1) = 1.0 - entry[isec];
    t.transition(1, 2) = entry[isec];
    for (int m = 1; m <= isec; ++m) {
      const double stays = real(phi->pimrows(isec - m + 1).col(isec));
      t.transition(m + 1, m + 2) = stays;
      t.transition(m + 1, departed) = 1.0 - stays;
    }
  }

  // Every animal present is seen with p, its state ascertained with Delta.
  void detection(int isec, const rdms::Detection& d) const override {
    const double seen = real(p->pimrows(1).col(isec));
    const double sure = real(delta->pimrows(1).col(isec));
    const double ascertained = seen * sure, unknown = seen * (1.0 - sure);
    for (int i = 1; i <= period.nsec; ++i) {
      d.ascertained[i] = ascertained;
      d.unknown[i] = unknown;
      d.missed[i] = 1.0 - seen;
      d.unascertained[i] = 1.0 - ascertained;
      d.seen[i] = ascertained + unknown;
    }
  }

  // The entry shares of the whole period; Phi of every entry row from its
  // occasion to the last transition decoded; p and Delta of the occasions
  // decoded.
  static void reads(const rdms::PeriodReads& at) {
    at.shares(7);
    for (int r = 1; r <= at.moves(); ++r) at.row(8, r, r, at.moves());
    at.row(5, 1, 1, at.used());
    at.row(6, 1, 1, at.used());
  }
};

}  // namespace

extern const rdms::WithinPrimaryModel robust_multistate_uncertain_model = rdms::model_of<Entries>;
