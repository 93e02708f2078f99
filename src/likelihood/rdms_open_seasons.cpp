// Robust-design multi-state open model with state uncertainty and season
// effects: within each primary period an animal enters at one of the
// secondary occasions (pent), stays from one occasion to the next with
// probability Phi or departs for good, and while present is seen with
// probability p. Once present it waits for its season, which begins at an
// occasion by the shares alpha and goes on from one occasion to the next
// with probability c by the occasions already spent in it; once over it does
// not come back. Only an animal in its season can have its state ascertained
// (with probability Delta); before or past it a sighting says "u". The state
// does not change within a period, so the model runs once per state.
//
// The chain of one period of nsec occasions has nsec + 4 states: 1 not yet
// entered, 2 present with the season not begun, m + 2 in the season for its
// m-th occasion (m = 1..nsec), nsec + 3 season over, nsec + 4 departed. The
// frame (rdms::run_period) carries it through the period and checks every
// transition matrix for rows that do not sum to 1; the model gives its
// matrices.
#include <algorithm>

#include "likelihood/chprob_routines.h"
#include "likelihood/rdms_frame.h"

namespace {

class Seasons final : public rdms::PeriodChain {
 public:
  Seasons(const ChprobContext& ctx, const rdms::Period& period, int igroup, const double* parm)
      : PeriodChain(ctx, period, igroup, parm) {
    check = Check::plain;
    seasons = true;
    arrays = "MA, MPSS, MPUS, MQ, MT and others";
  }

  int order(int nsec) const override { return nsec < 1 || nsec + 4 > rdms::largest_order ? 0 : nsec + 4; }

  // Entered at the first occasion or not, and when entered, in the season
  // from there or not.
  void initial(double* v) const override {
    v[0] = 1.0 - entry[0];
    v[1] = (1.0 - season[0]) * entry[0];
    v[2] = entry[0] * season[0];
  }

  void transition(state_chain::Chain& t, int isec) const override {
    const int nsec = period.nsec, over = nsec + 3, departed = nsec + 4;
    const double bn = entry[isec], an = season[isec];
    const double stays = real(phi->pimrows(1).col(isec));
    t.transition(1, 1) = 1.0 - bn;
    t.transition(1, 2) = (1.0 - an) * bn;
    t.transition(1, 3) = bn * an;
    t.transition(2, 2) = stays * (1.0 - an);
    t.transition(2, 3) = stays * an;
    // In the season for m occasions: on with c of row m, else over; a state
    // the occasion cannot reach moves on and reads no c.
    for (int m = 1; m <= nsec - 1; ++m) {
      if (m <= isec) {
        const double gamma = real(c->pimrows(m).col(isec));
        t.transition(m + 2, m + 3) = stays * gamma;
        t.transition(m + 2, over) = stays * (1.0 - gamma);
      } else {
        t.transition(m + 2, m + 3) = stays;
      }
    }
    t.transition(nsec + 2, over) = stays;
    t.transition(over, over) = stays;
    for (int r = 2; r <= departed - 1; ++r) t.transition(r, departed) = 1.0 - stays;
    t.transition(departed, departed) = 1.0;
  }

  // Before or past the season a sighting never ascertains the state.
  void detection(int isec, const rdms::Detection& d) const override {
    const int nsec = period.nsec, over = nsec + 3;
    const double seen = real(p->pimrows(1).col(isec));
    const double sure = real(delta->pimrows(1).col(isec));
    const double ascertained = seen * sure, unknown = seen * (1.0 - sure);
    for (int i : {2, over}) {
      d.unknown[i - 1] = seen;
      d.seen[i - 1] = seen;
      d.missed[i - 1] = 1.0 - seen;
    }
    for (int m = 1; m <= nsec; ++m) {
      d.ascertained[m + 1] = ascertained;
      d.unknown[m + 1] = unknown;
      d.unascertained[m + 1] = 1.0 - ascertained;
      d.seen[m + 1] = ascertained + unknown;
      d.missed[m + 1] = 1.0 - (ascertained + unknown);
    }
  }

  // The entry and season-start shares of the whole period; over the
  // transitions decoded Phi, and c of each season age from the occasion it can
  // first be reached; p and Delta of the occasions decoded.
  static void reads(const rdms::PeriodReads& at) {
    at.shares(7);
    at.shares(9);
    at.row(8, 1, 1, at.moves());
    for (int m = 1; m <= at.moves(); ++m) at.row(10, m, m, at.moves());
    at.row(5, 1, 1, at.used());
    at.row(6, 1, 1, at.used());
  }
};

}  // namespace

extern const rdms::WithinPrimaryModel robust_multistate_seasons_model = rdms::model_of<Seasons>;
