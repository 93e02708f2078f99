#pragma once
// Arms of the shared routine for the occupancy of single species: a site is
// occupied or not, occupied sites are detected at a survey with some
// probability, and over several seasons the state changes between seasons
// by local extinction and colonisation. The detection within a season may be
// plain, a finite mixture of classes, integrated over a random site effect,
// or admit false detections; the multi-state form has two occupied states.
//
// One arm per data type: its parameter positions differ (see the table of
// PIM shapes), not its rules.
//
// Below the arms, the walk over the seasons that every multi-season
// occupancy routine shares (single species, relaxed closure, nested units,
// levels of occupancy, two species): the state of a site is fixed within a
// season and moves between seasons, so the probability of a history is
//   pi . D_1 . T_1 . D_2 . T_2 ... D_K . 1
// on a state chain, with D_k the diagonal of the season's cells given each
// state and T_k the transition to the next season. Each routine supplies pi,
// D_k and T_k.
#include <cstddef>
#include <span>
#include <vector>

#include "base/farray.h"
#include "base/records.h"
#include "likelihood/chprob.h"
#include "likelihood/state_chain.h"
#include "model/model_object.h"

#define VORL_OCCUPANCY_ARM(name)                                                                        \
  ChprobResult name(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost, \
                    const double* parm, const ChprobScans& scans)

// One season: p, Psi.
VORL_OCCUPANCY_ARM(chprob_occupancy);
// Several seasons: Psi of every season and Epsilon (Gamma derived); Psi of
// every season and Gamma (Epsilon derived); Psi of the first, Epsilon, Gamma.
VORL_OCCUPANCY_ARM(chprob_occupancy_psi_epsilon);
VORL_OCCUPANCY_ARM(chprob_occupancy_psi_gamma);
VORL_OCCUPANCY_ARM(chprob_occupancy_epsilon_gamma);
// The same four with a mixture of detection classes.
VORL_OCCUPANCY_ARM(chprob_occupancy_mixture);
VORL_OCCUPANCY_ARM(chprob_occupancy_mixture_psi_epsilon);
VORL_OCCUPANCY_ARM(chprob_occupancy_mixture_psi_gamma);
VORL_OCCUPANCY_ARM(chprob_occupancy_mixture_epsilon_gamma);
// The same four with a random site effect on detection (a fresh one each
// season).
VORL_OCCUPANCY_ARM(chprob_occupancy_random);
VORL_OCCUPANCY_ARM(chprob_occupancy_random_psi_epsilon);
VORL_OCCUPANCY_ARM(chprob_occupancy_random_psi_gamma);
VORL_OCCUPANCY_ARM(chprob_occupancy_random_epsilon_gamma);
// False detections at unoccupied sites: one season; seasons with Psi of the
// first, Epsilon and Gamma.
VORL_OCCUPANCY_ARM(chprob_occupancy_false_positive);
VORL_OCCUPANCY_ARM(chprob_occupancy_false_positive_epsilon_gamma);
// Two occupied states, the second one recordable as the first.
VORL_OCCUPANCY_ARM(chprob_occupancy_two_states);

#undef VORL_OCCUPANCY_ARM

// Which reals each arm reads for a record: Psi and the moves of every
// season, since the walk reads them whatever the history, and the detection
// reals of the surveys the record made (every survey for two states, whose
// cells are read whether surveyed or not).
ChprobReadsRoutine chprob_occupancy_reads;
ChprobReadsRoutine chprob_occupancy_psi_epsilon_reads;
ChprobReadsRoutine chprob_occupancy_psi_gamma_reads;
ChprobReadsRoutine chprob_occupancy_epsilon_gamma_reads;
ChprobReadsRoutine chprob_occupancy_mixture_reads;
ChprobReadsRoutine chprob_occupancy_mixture_psi_epsilon_reads;
ChprobReadsRoutine chprob_occupancy_mixture_psi_gamma_reads;
ChprobReadsRoutine chprob_occupancy_mixture_epsilon_gamma_reads;
ChprobReadsRoutine chprob_occupancy_random_reads;
ChprobReadsRoutine chprob_occupancy_random_psi_epsilon_reads;
ChprobReadsRoutine chprob_occupancy_random_psi_gamma_reads;
ChprobReadsRoutine chprob_occupancy_random_epsilon_gamma_reads;
ChprobReadsRoutine chprob_occupancy_false_positive_reads;
ChprobReadsRoutine chprob_occupancy_false_positive_epsilon_gamma_reads;
ChprobReadsRoutine chprob_occupancy_two_states_reads;

namespace occupancy {

// PIM (parameter, s, t) of group g. Out of line: inlined into the loops that
// carry the chain, the lookup in the four-way array costs more than the
// arithmetic around it.
const Pim& pim(const model::Pims& pims, int parameter, int s, int t, int g);

// The real in row r, column c of PIM (parameter, s, t) of group g.
inline double real(const model::Pims& pims, const double* parm, int parameter, int s, int t, int g, int r, int c) {
  return parm[pim(pims, parameter, s, t, g).pimrows(r).col(c) - 1];
}

// The reals of row r of one PIM by column, the PIM looked up once for all
// the reads of a season. The row itself is found at each read: a PIM of no
// columns (the entries of a season of one occasion) has no rows either, and
// is then never read.
class PimRow {
 public:
  PimRow(const Pim& of, const double* parm, int r = 1) : rows_(of.pimrows), r_(r), parm_(parm) {}
  PimRow(const model::Pims& pims, const double* parm, int parameter, int s, int t, int g, int r = 1)
      : PimRow(pim(pims, parameter, s, t, g), parm, r) {}
  double operator()(int c) const { return parm_[rows_(r_).col(c) - 1]; }

 private:
  const FArray<Pimrow, 1>& rows_;
  int r_;
  const double* parm_;
};

// The first character of cell j (from 1).
inline char code(std::span<const Cell2> histry, int j) { return histry[static_cast<std::size_t>(j - 1)][0]; }

// A share given as it is rather than as one less the others (a difference of
// two modelled probabilities, say), under the rule of the remainder cells
// (state_chain::remainder): one that comes out negative (x + 1 below 1) adds
// twice itself to the call's penalty and takes 0, so that the search is
// pushed back to where the shares exist instead of walking a floor on which
// a history can come out above 1.
inline double floored(double& penalty, double x) {
  if (x + 1.0 < 1.0) {
    penalty += 2.0 * x;
    return 0.0;
  }
  return x;
}

// ---- seasons ------------------------------------------------------------------------

// Season k: occasions first .. last.
struct Season {
  int k = 0, first = 1, last = 0;
};

// The seasons of the primary periods: one ends at the last occasion and
// wherever time passes after an occasion; how long the time is changes
// nothing. None without occasions.
struct Seasons {
  const input::DataSet& data;
  bool next(Season& s) const {
    if (s.last >= data.noccas) return false;
    ++s.k;
    s.first = s.last + 1;
    s.last = s.first;
    while (s.last < data.noccas && !(data.timint(s.last) > 0.0f)) ++s.last;
    return true;
  }
  bool final(const Season& s) const { return s.last >= data.noccas; }
};

// One season of every occasion.
struct OneSeason {
  int occasions;
  bool next(Season& s) const {
    if (s.k >= 1) return false;
    s = {1, 1, occasions};
    return true;
  }
  bool final(const Season&) const { return true; }
};

// `count` seasons of `size` occasions each, from the first occasion on.
struct EqualSeasons {
  int count, size;
  bool next(Season& s) const {
    if (s.k >= count) return false;
    ++s.k;
    s.first = (s.k - 1) * size + 1;
    s.last = s.k * size;
    return true;
  }
  bool final(const Season& s) const { return s.k >= count; }
};

// The walk over the seasons of `split` on the chain, whose rows 0 .. rows - 1
// hold the distribution of the state in the first season (the caller started
// the chain and filled them; several rows share the transitions). In each
// season s, cells(s, d) multiplies into d, at 1 for every state, the
// probability of the season's cells given the state; after every season but
// the last, moves(k, chain) writes every cell of the chain's transition: the
// moves from season k to the next (asked before the next season's cells, so
// whatever the two charge to the penalty comes in the order of the seasons).
// The rows end with the probability of the history and of each state in the
// last season.
template <class Split, class Cells, class Moves>
void walk(state_chain::Chain& chain, int rows, const Split& split, Cells&& cells, Moves&& moves) {
  Season s;
  if (!split.next(s)) return;
  double* d = chain.diagonal();
  cells(s, d);
  for (int r = 0; r < rows; ++r) chain.observe(d, r);
  while (!split.final(s)) {
    // Into the next season: its moves, then its cells, in one step.
    const int k = s.k;
    split.next(s);
    moves(k, chain);
    d = chain.diagonal();
    cells(s, d);
    for (int r = 0; r < rows; ++r) chain.advance(r, d);
  }
}

// What walk reads, season by season in its order: cells(s) lists the reals
// of season s's cells, moves(k) those of the moves from season k to the
// next. A declaration follows the same seasons as the routine, so that the
// two cannot disagree on where a season ends.
template <class Split, class Cells, class Moves>
void walk_reads(const Split& split, Cells&& cells, Moves&& moves) {
  Season s;
  if (!split.next(s)) return;
  cells(s);
  while (!split.final(s)) {
    const int k = s.k;
    split.next(s);
    moves(k);
    cells(s);
  }
}

// The work space of the family's routines on the calling thread: the chain
// of the seasons and the values one survey or one season of a detection
// model keeps, both grown to the largest design met.
struct Work {
  state_chain::Chain seasons;
  std::vector<double> values;
};

// ---- occupied or not ---------------------------------------------------------------

// Which season quantity is derived so that the modelled occupancies of
// successive seasons agree.
enum class Derived { none, gamma, epsilon };

// Where the season quantities stand: the PIM positions of Psi, Epsilon and
// Gamma (0: derived), read in row 1 of PIM (position, 1, 1), and whether Psi
// is read for every season or for the first one only.
struct Layout {
  int psi = 1;
  bool psi_every_season = false;
  int epsilon = 0, gamma = 0;
  Derived derived = Derived::none;
};

// Psi of the first season, Epsilon at 2 and Gamma at 3.
constexpr Layout seasons_epsilon_gamma{.psi = 1, .epsilon = 2, .gamma = 3};

// A derived transition probability outside [0, 1] is cut to the nearer end
// and twice the excess is charged to the calling thread's penalty cell, as
// for a negative remainder: 1 - x below 0 when x exceeds 1, x itself when it
// is below 0. Both tests see through rounding at 1.
inline double bounded(double& penalty, double x) {
  if ((1.0 - x) + 1.0 < 1.0) {
    penalty += 2.0 * (1.0 - x);
    return 1.0;
  }
  return floored(penalty, x);
}

// The probability of a history of a site occupied (state 1) or not (state 2)
// in each season of `split`, moving between seasons by local extinction and
// colonisation: cells(s, d) gives the season's cells given each state (d[0]
// occupied, d[1] not).
template <class Split, class Cells>
double occupied_or_not(ChprobContext& ctx, const Layout& layout, const Split& split, int igroup, const double* parm,
                       Cells&& cells) {
  const model::Pims& pims = ctx.model->pims;
  const PimRow psi_row(pims, parm, layout.psi, 1, 1, igroup);
  auto psi = [&](int k) { return psi_row(layout.psi_every_season ? k : 1); };
  // The PIMs of Epsilon and Gamma where the layout reads them.
  const Pim* epsilon_pim = layout.epsilon > 0 ? &pim(pims, layout.epsilon, 1, 1, igroup) : nullptr;
  const Pim* gamma_pim = layout.gamma > 0 ? &pim(pims, layout.gamma, 1, 1, igroup) : nullptr;
  state_chain::Chain& chain = ctx.work.get<Work>().seasons;
  chain.start(2);
  const double psi1 = psi(1);
  chain.row()[0] = psi1;
  chain.row()[1] = 1.0 - psi1;
  walk(chain, 1, split, cells, [&](int k, state_chain::Chain& moves) {
    double epsilon = 0.0, gamma = 0.0;
    switch (layout.derived) {
      case Derived::none:
        epsilon = PimRow(*epsilon_pim, parm)(k);
        gamma = PimRow(*gamma_pim, parm)(k);
        break;
      case Derived::gamma: {
        epsilon = PimRow(*epsilon_pim, parm)(k);
        const double now = psi(k), next = psi(k + 1);
        gamma = bounded(ctx.penalty[1], (next - (1.0 - epsilon) * now) / (1.0 - now));
        break;
      }
      case Derived::epsilon: {
        gamma = PimRow(*gamma_pim, parm)(k);
        const double now = psi(k), next = psi(k + 1);
        epsilon = bounded(ctx.penalty[1], 1.0 - (next - (1.0 - now) * gamma) / now);
        break;
      }
    }
    moves.transition(1, 1) = 1.0 - epsilon;
    moves.transition(1, 2) = epsilon;
    moves.transition(2, 1) = gamma;
    moves.transition(2, 2) = 1.0 - gamma;
  });
  return chain.total();
}

// The reals occupied_or_not reads with the same layout and seasons: Psi of
// the first season, the Epsilon, Gamma or Psi each move between seasons
// reads (every move, whatever the history), and what cells(s, reads) lists
// for each season's cells.
template <class Split, class Cells>
void occupied_or_not_reads(const model::Pims& pims, const Layout& layout, const Split& split, int igroup,
                           Cells&& cells, state_chain::Reads& reads) {
  const Pim& psi = pim(pims, layout.psi, 1, 1, igroup);
  auto add_psi = [&](int k) { reads.add(psi.pimrows(1).col(layout.psi_every_season ? k : 1)); };
  add_psi(1);
  const Pim* epsilon = layout.epsilon > 0 ? &pim(pims, layout.epsilon, 1, 1, igroup) : nullptr;
  const Pim* gamma = layout.gamma > 0 ? &pim(pims, layout.gamma, 1, 1, igroup) : nullptr;
  walk_reads(
      split, [&](const Season& s) { cells(s, reads); },
      [&](int k) {
        // The derived quantity reads the occupancy on both sides of the move.
        if (layout.derived != Derived::none) {
          add_psi(k);
          add_psi(k + 1);
        }
        if (layout.derived != Derived::epsilon) reads.add(epsilon->pimrows(1).col(k));
        if (layout.derived != Derived::gamma) reads.add(gamma->pimrows(1).col(k));
      });
}

// ---- two species ---------------------------------------------------------------------

// Two species at a site: the states both (1), A alone (2), B alone (3) and
// neither (4). A survey's factors for the first three states (neither only
// ever gives non-detections); a factor of 1 stands for "no change".
struct Factors {
  double ab_both, a_only, b_only;
};

// The cells of occasions first .. last given each state, multiplied into d:
// a species seen in them rules out the states without it, and factors(cell,
// i, f) gives the factors of the survey at place i (from 1) among them, or
// false for a cell that gives none.
template <class CellFactors>
void two_species_cells(std::span<const Cell2> histry, int first, int last, CellFactors&& factors, double* d) {
  bool seen_a = false, seen_b = false;
  for (int j = first; j <= last; ++j) {
    const Cell2& c = histry[static_cast<std::size_t>(j - 1)];
    seen_a = seen_a || c[0] == '1';
    seen_b = seen_b || c[1] == '1';
  }
  if (seen_b) d[1] = 0.0;
  if (seen_a) d[2] = 0.0;
  if (seen_a || seen_b) d[3] = 0.0;
  for (int j = first; j <= last; ++j) {
    Factors f{1.0, 1.0, 1.0};
    if (!factors(histry[static_cast<std::size_t>(j - 1)], j - first + 1, f)) continue;
    d[0] *= f.ab_both;
    d[1] *= f.a_only;
    d[2] *= f.b_only;
  }
}

inline bool is(const Cell2& c, const char* code) { return c[0] == code[0] && c[1] == code[1]; }

// The factors of the surveys of a season in the parametrisation conditional
// on species A: pA, pB, rA, rBA and rBa at PIM positions from .. from + 4,
// (position, 1, t), column i; the eight codes of a survey of one or both
// species, any other cell (".." among them) none.
struct ConditionalFactors {
  PimRow pA, pB, rA, rBA, rBa;
  ConditionalFactors(const model::Pims& pims, const double* parm, int from, int t, int g)
      : pA(pims, parm, from, 1, t, g),
        pB(pims, parm, from + 1, 1, t, g),
        rA(pims, parm, from + 2, 1, t, g),
        rBA(pims, parm, from + 3, 1, t, g),
        rBa(pims, parm, from + 4, 1, t, g) {}
  bool operator()(const Cell2& c, int i, Factors& f) const {
    const double pa = pA(i), pb = pB(i), ra = rA(i), rba = rBA(i), rb = rBa(i);
    if (is(c, "11"))
      f = {ra * rba, 1.0, 1.0};
    else if (is(c, "10"))
      f = {ra * (1.0 - rba), pa, 1.0 - pb};
    else if (is(c, "01"))
      f = {(1.0 - ra) * rb, 1.0 - pa, pb};
    else if (is(c, "00"))
      f = {(1.0 - ra) * (1.0 - rb), 1.0 - pa, 1.0 - pb};
    else if (is(c, "1."))
      f = {ra, pa, 1.0};
    else if (is(c, ".1"))
      f = {ra * rba + (1.0 - ra) * rb, 1.0, pb};
    else if (is(c, "0."))
      f = {1.0 - ra, 1.0 - pa, 1.0};
    else if (is(c, ".0"))
      f = {ra * (1.0 - rba) + (1.0 - ra) * (1.0 - rb), 1.0, 1.0 - pb};
    else
      return false;
    return true;
  }
  // The reals the factors of occasions first .. last read, the PIMs as the
  // constructor takes them: all five at every place, surveyed or not, since
  // they are read before the cell's code is looked at.
  static void reads(const model::Pims& pims, int from, int t, int g, int first, int last, state_chain::Reads& reads) {
    for (int k = from; k <= from + 4; ++k) reads.row(pim(pims, k, 1, t, g), 1, 1, last - first + 1);
  }
};

}  // namespace occupancy
