// Occupancy over seasons with more than one occupied state: a site in one of
// nstrta + 1 ordered states (0 unoccupied, 1 .. nstrta levels of
// occupancy), or two interacting species with the four joint states both,
// A alone, B alone, neither. The state is fixed within a season (primary
// period) and moves between seasons by a transition matrix: the walk over
// the seasons of chprob_occupancy.h, each design supplying its initial
// distribution, its season cells given each state and its transitions.
//
// Work space: the chain and one survey's detection matrix are held per
// thread and grow once to the largest number of states met; nothing is
// allocated per history.
#include <algorithm>
#include <cstddef>
#include <string>

#include "base/dimensions.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_occupancy.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/state_chain.h"

namespace oc = occupancy;

namespace {

// The real in row 1, column c of PIM (k, s, t) of group g.
inline double real(const model::Pims& pims, const double* parm, int k, int s, int t, int g, int c) {
  return oc::real(pims, parm, k, s, t, g, 1, c);
}

// A PIM given with rows; one without takes a row's remainder.
inline bool given(const model::Pims& pims, int k, int s, int t, int g) {
  const Pim& pim = pims(k, s, t, g);
  return pim.nrows >= 1 && pim.pimrows.allocated();
}

// ---- levels of occupancy ----------------------------------------------------------

// The two parametrisations: chains of conditional probabilities (each level:
// go one level higher, or stop here), or rows of probabilities whose
// remainder is one less the others.
enum class Levels { chains, general };

// The initial state vector.
void initial_states(ChprobContext& ctx, Levels form, int S, int g, const double* parm, double* cum) {
  const int m = S + 1;
  if (form == Levels::chains) {
    for (int a = 0; a < m; ++a) cum[a] = 1.0;
    for (int s = 1; s <= S; ++s) {
      const double f = real(ctx.model->pims, parm, 1, 1, 1, g, s);
      cum[s - 1] *= 1.0 - f;
      for (int a = s; a < m; ++a) cum[a] *= f;
    }
    return;
  }
  double sum = 0.0;
  for (int a = 1; a <= S; ++a) {
    cum[a] = real(ctx.model->pims, parm, 1, 1, 1, g, a);
    sum += cum[a];
  }
  cum[0] = std::max(0.0, state_chain::remainder(ctx.penalty[1], sum, 0.0));
}

// The detection matrix of survey i of season k: row = true state, column =
// observed state (0-based, m x m).
void detection(ChprobContext& ctx, Levels form, int S, int g, int k, int i, const double* parm, double* pstar) {
  const int m = S + 1;
  auto cell = [&](int r, int c) -> double& { return pstar[static_cast<std::size_t>(r * m + c)]; };
  if (form == Levels::chains) {
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < m; ++c) cell(r, c) = c > r ? 0.0 : 1.0;
    // Detection chain v(s, a): numbered on from the transitions, level by
    // level, true states a = s .. S within a level.
    int first = m * S + 2;
    for (int s = 1; s <= S; ++s) {
      for (int a = s; a <= S; ++a) {
        const double v = real(ctx.model->pims, parm, first + (a - s), 1, k, g, i);
        cell(a, s - 1) *= 1.0 - v;
        for (int c = s; c <= a; ++c) cell(a, c) *= v;
      }
      first += m - s;
    }
    return;
  }
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < m; ++c) cell(r, c) = 0.0;
  cell(0, 0) = 1.0;  // an unoccupied site is never detected
  for (int a = 1; a <= S; ++a) {
    double sum = 0.0;
    for (int b = 1; b <= a; ++b) {
      const double p = real(ctx.model->pims, parm, 3 + a * (a - 1) / 2 + (b - 1), a + 1, k, g, i);
      cell(a, b) = p;
      sum += p;
    }
    cell(a, 0) = std::max(0.0, state_chain::remainder(ctx.penalty[1], sum, 0.0));
  }
}

// The transition matrix after season k into the chain (state a + 1 is level
// a).
void transition(ChprobContext& ctx, Levels form, int S, int g, int k, const double* parm, state_chain::Chain& chain) {
  const int m = S + 1;
  if (form == Levels::chains) {
    for (int a = 1; a <= m; ++a) std::fill_n(chain.transition_row(a), m, 1.0);
    for (int s = 1; s <= S; ++s)
      for (int a = 0; a < m; ++a) {
        const double w = real(ctx.model->pims, parm, 2 + (s - 1) * m + a, 1, 1, g, k);
        double* row = chain.transition_row(a + 1);
        row[s - 1] *= 1.0 - w;
        for (int c = s; c < m; ++c) row[c] *= w;
      }
    return;
  }
  for (int a = 0; a < m; ++a) {
    double* row = chain.transition_row(a + 1);
    double sum = 0.0;
    int rest = -1;  // the highest to-state without a PIM takes the remainder
    for (int b = 0; b < m; ++b) {
      row[b] = 0.0;
      if (given(ctx.model->pims, 2, a + 1, b + 1, g)) {
        row[b] = real(ctx.model->pims, parm, 2, a + 1, b + 1, g, k);
        sum += row[b];
      } else {
        rest = b;
      }
    }
    // A row without a remainder is refused when the model is set up.
    if (rest >= 0) row[rest] = state_chain::remainder(ctx.penalty[1], sum, 0.0);
  }
}

ChprobResult levels(ChprobContext& ctx, Levels form, std::span<const Cell2> histry, int g, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int S = std::max(data.nstrta, 1), m = S + 1;
  oc::Work& w = ctx.work.get<oc::Work>();
  state_chain::Chain& chain = w.seasons;
  chain.start(m);
  initial_states(ctx, form, S, g, parm, chain.row());
  if (data.noccas <= 0) return state_chain::result(1.0);
  if (w.values.size() < static_cast<std::size_t>(m * m)) w.values.resize(static_cast<std::size_t>(m * m));
  double* pstar = w.values.data();
  oc::walk(
      chain, 1, oc::Seasons{data},
      [&](const oc::Season& s, double* d) {
        for (int j = s.first; j <= s.last; ++j) {
          // The observed state: the code's place among the state codes; a
          // code beyond them (a survey not made) gives no detection term.
          const std::size_t at = data.strata.find(oc::code(histry, j));
          const int c = at == std::string::npos ? m : static_cast<int>(at);
          if (c >= m) continue;
          detection(ctx, form, S, g, s.k, j - s.first + 1, parm, pstar);
          for (int r = 0; r < m; ++r) d[r] *= pstar[static_cast<std::size_t>(r * m + c)];
        }
      },
      [&](int k, state_chain::Chain& moves) { transition(ctx, form, S, g, k, parm, moves); });
  return state_chain::result(chain.total());
}

// What levels reads: the initial states, the detection matrix of every
// survey whose code is a state's, and every transition after each season
// but the last.
int levels_reads(const ChprobContext& ctx, Levels form, std::span<const Cell2> histry, int g, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int S = std::max(data.nstrta, 1), m = S + 1;
  state_chain::Reads reads{reals};
  reads.row(pims(1, 1, 1, g), 1, 1, S);
  if (data.noccas <= 0) return reads.count;
  auto detection_reads = [&](int k, int i) {
    if (form == Levels::chains) {
      int first = m * S + 2;
      for (int s = 1; s <= S; ++s) {
        for (int a = s; a <= S; ++a) reads.add(pims(first + (a - s), 1, k, g).pimrows(1).col(i));
        first += m - s;
      }
      return;
    }
    for (int a = 1; a <= S; ++a)
      for (int b = 1; b <= a; ++b) reads.add(pims(3 + a * (a - 1) / 2 + (b - 1), a + 1, k, g).pimrows(1).col(i));
  };
  oc::walk_reads(
      oc::Seasons{data},
      [&](const oc::Season& s) {
        for (int j = s.first; j <= s.last; ++j) {
          const std::size_t at = data.strata.find(oc::code(histry, j));
          if (at == std::string::npos || static_cast<int>(at) >= m) continue;
          detection_reads(s.k, j - s.first + 1);
        }
      },
      [&](int k) {
        if (form == Levels::chains) {
          for (int s = 1; s <= S; ++s)
            for (int a = 0; a < m; ++a) reads.add(pims(2 + (s - 1) * m + a, 1, 1, g).pimrows(1).col(k));
          return;
        }
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b)
            if (given(pims, 2, a + 1, b + 1, g)) reads.add(pims(2, a + 1, b + 1, g).pimrows(1).col(k));
      });
  return reads.count;
}

}  // namespace

#define VORL_ARM(name, form)                                                                               \
  ChprobResult name(ChprobContext& ctx, std::span<const Cell2> histry, int, int igroup, int, const double* parm, \
                    const ChprobScans&) {                                                                  \
    return levels(ctx, form, histry, igroup, parm);                                                        \
  }

VORL_ARM(chprob_robust_occupancy_chains, Levels::chains)
VORL_ARM(chprob_robust_occupancy_general, Levels::general)

#undef VORL_ARM

int chprob_robust_occupancy_chains_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int,
                                         std::span<int> reals) {
  return levels_reads(ctx, Levels::chains, histry, igroup, reals);
}
int chprob_robust_occupancy_general_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int,
                                          std::span<int> reals) {
  return levels_reads(ctx, Levels::general, histry, igroup, reals);
}

// PsiA, PsiBA and PsiBa of the first season; the colonisations GammaA,
// GammaB, GammaAB, GammaBA and extinctions EpsilonA, EpsilonB, EpsilonAB,
// EpsilonBA of each interval; pA, pB, rA, rBA and rBa of each survey of
// each season, in the states both (1), A alone (2), B alone (3), neither
// (4).
ChprobResult robust_two_species_occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g,
                                          int /*lost*/, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  if (data.noccas <= 0) return state_chain::result(1.0);
  const double psiA = real(pims, parm, 1, 1, 1, g, 1), psiBA = real(pims, parm, 2, 1, 1, g, 1),
               psiBa = real(pims, parm, 3, 1, 1, g, 1);
  state_chain::Chain& chain = ctx.work.get<oc::Work>().seasons;
  chain.start(4);
  double* pi = chain.row();
  pi[0] = psiA * psiBA;
  pi[1] = psiA * (1.0 - psiBA);
  pi[2] = (1.0 - psiA) * psiBa;
  pi[3] = (1.0 - psiA) * (1.0 - psiBa);
  oc::walk(
      chain, 1, oc::Seasons{data},
      [&](const oc::Season& s, double* d) {
        oc::two_species_cells(histry, s.first, s.last, oc::ConditionalFactors(pims, parm, 12, s.k, g), d);
      },
      [&](int a, state_chain::Chain& moves) {
        auto at = [&](int k) { return real(pims, parm, k, 1, 1, g, a); };
        const double gA = at(4), gB = at(5), gAB = at(6), gBA = at(7), eA = at(8), eB = at(9), eAB = at(10),
                     eBA = at(11);
        const double T[4][4] = {
            {(1.0 - eAB) * (1.0 - eBA), (1.0 - eAB) * eBA, eAB * (1.0 - eBA), eAB * eBA},
            {(1.0 - eA) * gBA, (1.0 - eA) * (1.0 - gBA), eA * gBA, eA * (1.0 - gBA)},
            {gAB * (1.0 - eB), gAB * eB, (1.0 - gAB) * (1.0 - eB), (1.0 - gAB) * eB},
            {gA * gB, gA * (1.0 - gB), (1.0 - gA) * gB, (1.0 - gA) * (1.0 - gB)},
        };
        for (int s = 0; s < 4; ++s) std::copy_n(T[s], 4, moves.transition_row(s + 1));
      });
  return state_chain::result(chain.total());
}

// PsiA, PsiBA and PsiBa; the five detection reals of every occasion of each
// season, surveyed or not; the eight moves after each season but the last.
int robust_two_species_occupancy_reads(const ChprobContext& ctx, std::span<const Cell2> /*histry*/, int g,
                                       int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  state_chain::Reads reads{reals};
  if (data.noccas <= 0) return 0;
  for (int k = 1; k <= 3; ++k) reads.add(pims(k, 1, 1, g).pimrows(1).col(1));
  oc::walk_reads(
      oc::Seasons{data},
      [&](const oc::Season& s) { oc::ConditionalFactors::reads(pims, 12, s.k, g, s.first, s.last, reads); },
      [&](int a) {
        for (int k = 4; k <= 11; ++k) reads.add(pims(k, 1, 1, g).pimrows(1).col(a));
      });
  return reads.count;
}
