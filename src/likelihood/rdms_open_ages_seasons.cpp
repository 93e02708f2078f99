// Robust-design multi-state open model with state uncertainty and age and
// season effects: within each primary period an animal enters at one of the
// secondary occasions (pent) and stays from one occasion to the next with
// Phi of the occasions it has been present (its residence age), or departs
// for good; while present it is seen with p of its residence age. Every
// animal's season, entered or not, begins at one of the occasions (alpha)
// and goes on from one occasion to the next with c of the occasions spent in
// it (its season age); once over it does not come back. A sighting in the
// season ascertains the state with Delta of the season age; before or past
// the season a sighting says "u". The state does not change within a
// period, so the model runs once per state.
//
// The chain of one period of n occasions has (n + 2)(n + 1) - 1 states, in
// blocks by residence age m = 0 (not yet entered) .. n, and within a block
// by season age y = 0 (not begun) .. n, then the season over; the last
// block has no state with the season not begun, and the last state of all
// is departed. The frame (rdms::run_period) carries it through the period
// and checks every transition matrix for rows that do not sum to 1, the
// entry and season-start shares printed first; the model gives its matrices.
#include <algorithm>

#include "likelihood/chprob_routines.h"
#include "likelihood/rdms_frame.h"

namespace {

// The states of the chain of a period of n occasions, numbered from 1.
struct Layout {
  int n;
  int order() const { return (n + 2) * (n + 1) - 1; }
  // Residence age m (0 not entered), season age y (0 not begun; the last
  // block starts at 1).
  int at(int m, int y) const {
    if (m == 0) return 1 + y;
    if (m < n) return m * (n + 2) + y;
    return n * (n + 2) + y - 1;
  }
  int over(int m) const {
    if (m == 0) return n + 1;
    if (m < n) return m * (n + 2) + n + 1;
    return n * (n + 2) + n;
  }
  int departed() const { return order(); }
};

class AgesSeasons final : public rdms::PeriodChain {
 public:
  AgesSeasons(const ChprobContext& ctx, const rdms::Period& period, int igroup, const double* parm)
      : PeriodChain(ctx, period, igroup, parm), l_{period.nsec} {
    check = Check::shares_first;
    seasons = true;
    arrays = "MA, VPSS, VPUS, VQ, VT and others";
  }

  // The order grows with the square of nsec: compared before it is formed.
  int order(int nsec) const override {
    if (nsec < 1 || nsec > 4096 || Layout{nsec}.order() > rdms::largest_order) return 0;
    return Layout{nsec}.order();
  }

  // Entered at the first occasion or not, and the season begun there or
  // not, independently.
  void initial(double* v) const override {
    const int n = l_.n;
    const double b = entry[0], a = season[0];
    v[l_.at(0, 0) - 1] = (1.0 - b) * (1.0 - a);
    if (n >= 2) {
      v[l_.at(0, 1) - 1] = (1.0 - b) * a;
      v[l_.at(1, 0) - 1] = b * (1.0 - a);
    } else {
      // One occasion: everyone enters there in the first occasion of the
      // season (b = a = 1); the terms without the season or the entry are 0.
      v[l_.over(0) - 1] = (1.0 - b) * a;
      v[l_.departed() - 1] += b * (1.0 - a);
    }
    v[l_.at(1, 1) - 1] = b * a;
  }

  void transition(state_chain::Chain& t, int isec) const override {
    const int n = l_.n, gone = l_.departed();
    const double bn = entry[isec], an = season[isec];
    // Not entered, season not begun: entering and the season beginning at
    // the next occasion, independently.
    t.transition(1, l_.at(0, 0)) = (1.0 - bn) * (1.0 - an);
    t.transition(1, l_.at(0, 1)) = (1.0 - bn) * an;
    t.transition(1, l_.at(1, 0)) = bn * (1.0 - an);
    t.transition(1, l_.at(1, 1)) = bn * an;
    // What no rule below moves departs: the states the occasion cannot
    // reach, the last block and the departed.
    for (int r = 2; r <= gone; ++r) t.transition(r, gone) = 1.0;
    not_entered(t, isec, bn);
    for (int m = 1; m <= std::min(isec, n - 2); ++m) present(t, isec, an, m, m + 1);
    // Into the last block, which has no state with the season not begun:
    // staying without it counts as departing.
    if (isec == n - 1) present(t, isec, an, n - 1, n);
  }

  // By residence age, the state ascertained by season age in the season
  // only; the last block is there only at the last occasion.
  void detection(int isec, const rdms::Detection& d) const override {
    const int n = l_.n;
    for (int m = 1; m <= std::min(isec, n - 1); ++m) block(d, isec, m, 0);
    if (isec == n) block(d, isec, n, 1);
  }

  // The entry and season-start shares of the whole period; at the transition
  // after occasion isec Phi and c of the ages 1..isec, at the detection of
  // occasion isec p and Delta of the ages 1..isec: row r from column r on, over
  // the occasions decoded.
  static void reads(const rdms::PeriodReads& at) {
    at.shares(7);
    at.shares(9);
    for (int r = 1; r <= at.moves(); ++r) {
      at.row(8, r, r, at.moves());
      at.row(10, r, r, at.moves());
    }
    for (int r = 1; r <= at.used(); ++r) {
      at.row(5, r, r, at.used());
      at.row(6, r, r, at.used());
    }
  }

 private:
  double gamma(int y, int isec) const { return real(c->pimrows(y).col(isec)); }

  // The rows of the animals not entered, in the season or past it.
  void not_entered(state_chain::Chain& t, int isec, double bn) const {
    const int n = l_.n, gone = l_.departed();
    for (int y = 1; y <= std::min(isec, n - 2); ++y) {
      const int r = l_.at(0, y);
      const double g = gamma(y, isec);
      t.transition(r, l_.at(0, y + 1)) = g * (1.0 - bn);
      t.transition(r, l_.over(0)) = (1.0 - g) * (1.0 - bn);
      t.transition(r, l_.at(1, y + 1)) = g * bn;
      t.transition(r, l_.over(1)) = (1.0 - g) * bn;
      t.transition(r, gone) = 0.0;
    }
    if (isec == n - 1) {
      // The last occasion in block 0: not entering there leaves no state.
      const int r = l_.at(0, n - 1);
      const double g = gamma(n - 1, isec);
      t.transition(r, l_.at(1, n)) = g * bn;
      t.transition(r, l_.over(1)) = (1.0 - g) * bn;
      t.transition(r, gone) = 1.0 - bn;
    }
    t.transition(l_.over(0), l_.over(1)) = bn;
    t.transition(l_.over(0), l_.over(0)) = 1.0 - bn;
    t.transition(l_.over(0), gone) = 0.0;
  }

  // The rows of the animals present for m occasions, into block `to` (m + 1)
  // with Phi of age m; into the last block (to = n) the season must have
  // begun, and season ages up to n - 1 are read.
  void present(state_chain::Chain& t, int isec, double an, int m, int to) const {
    const int n = l_.n, gone = l_.departed();
    const double f = real(phi->pimrows(m).col(isec));
    if (to < n) {
      t.transition(l_.at(m, 0), l_.at(to, 0)) = f * (1.0 - an);
      t.transition(l_.at(m, 0), l_.at(to, 1)) = f * an;
      t.transition(l_.at(m, 0), gone) = 1.0 - f;
    } else {
      t.transition(l_.at(m, 0), l_.at(to, 1)) = f * an;
      t.transition(l_.at(m, 0), gone) = 1.0 - f * an;
    }
    const int ages = to < n ? std::min(isec, n - 1) : n - 1;
    for (int y = 1; y <= ages; ++y) {
      const double g = gamma(y, isec);
      t.transition(l_.at(m, y), l_.at(to, y + 1)) = f * g;
      t.transition(l_.at(m, y), l_.over(to)) = f * (1.0 - g);
      t.transition(l_.at(m, y), gone) = 1.0 - f;
    }
    t.transition(l_.over(m), l_.over(to)) = f;
    t.transition(l_.over(m), gone) = 1.0 - f;
  }

  // The detection of the animals present for m occasions, season ages from
  // `lowest` on.
  void block(const rdms::Detection& d, int isec, int m, int lowest) const {
    const double pi = real(p->pimrows(m).col(isec));
    const auto at = [](int state) { return static_cast<std::size_t>(state - 1); };
    for (int st = l_.at(m, lowest); st <= l_.over(m); ++st) {
      d.missed[at(st)] = 1.0 - pi;
      d.seen[at(st)] = pi;
    }
    if (lowest == 0) d.unknown[at(l_.at(m, 0))] = pi;
    for (int y = 1; y <= isec; ++y) {
      const double sure = real(delta->pimrows(y).col(isec));
      const auto st = at(l_.at(m, y));
      d.ascertained[st] = pi * sure;
      d.unknown[st] = pi * (1.0 - sure);
      d.unascertained[st] = 1.0 - pi * sure;
    }
    d.unknown[at(l_.over(m))] = pi;
  }

  Layout l_;

};

}  // namespace

extern const rdms::WithinPrimaryModel robust_multistate_age_seasons_model = rdms::model_of<AgesSeasons>;
