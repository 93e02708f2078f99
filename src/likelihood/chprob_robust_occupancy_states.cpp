// Occupancy over seasons with more than one occupied state: a site in one of
// nstrta + 1 ordered states (0 unoccupied, 1 .. nstrta levels of
// occupancy), or two interacting species with the four joint states both,
// A alone, B alone, neither. The state is fixed within a season (primary
// period) and moves between seasons by a transition matrix; the
// probability of a history is the forward product
//   pi . D_1 . Phi_1 . D_2 . Phi_2 ... D_K . 1
// with D_k the diagonal of the season's detection terms per true state.
//
// Work space: the state vectors and matrices of the level designs are held
// per thread and grow once to the largest number of states met; nothing is
// allocated per history.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

ChprobResult result(double p) { return {p, std::log(std::max(p, sm::minlog))}; }

// The real in row 1, column c of PIM (k, s, t) of group g.
inline double real(const model::Pims& pims, const double* parm, int k, int s, int t, int g, int c) {
  return parm[pims(k, s, t, g).pimrows(1).col(c) - 1];
}

// A PIM given with rows; one without takes a row's remainder.
inline bool given(const model::Pims& pims, int k, int s, int t, int g) {
  const Pim& pim = pims(k, s, t, g);
  return pim.nrows >= 1 && pim.pimrows.allocated();
}

// A remainder 1 - (sum of the others): when it comes out negative the cell
// takes 0 and twice the remainder goes to the calling thread's penalty.
inline double remainder_cell(double& penalty, double r) {
  if (r + 1.0 < 1.0) {
    penalty += 2.0 * r;
    return 0.0;
  }
  return r;
}

// ---- levels of occupancy ----------------------------------------------------------

// Per-thread work space of m states: the state vector, a second one for the
// product, the season's detection diagonal, one survey's detection matrix
// and the transition matrix (row-major, m x m).
struct LevelWork {
  int m = 0;
  std::vector<double> cum, next, diag, pstar, phi;
  void size_to(int states) {
    if (states <= m) return;
    m = states;
    const auto n = static_cast<std::size_t>(states);
    cum.resize(n);
    next.resize(n);
    diag.resize(n);
    pstar.resize(n * n);
    phi.resize(n * n);
  }
};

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
  const double r = 1.0 - sum;
  cum[0] = r + 1.0 < 1.0 ? remainder_cell(ctx.penalty[1], r) : std::max(0.0, r);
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
    const double r = 1.0 - sum;
    cell(a, 0) = r + 1.0 < 1.0 ? remainder_cell(ctx.penalty[1], r) : std::max(0.0, r);
  }
}

// The transition matrix after season k (row = from, column = to).
void transition(ChprobContext& ctx, Levels form, int S, int g, int k, const double* parm, double* phi) {
  const int m = S + 1;
  auto cell = [&](int r, int c) -> double& { return phi[static_cast<std::size_t>(r * m + c)]; };
  if (form == Levels::chains) {
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < m; ++c) cell(r, c) = 1.0;
    for (int s = 1; s <= S; ++s)
      for (int a = 0; a < m; ++a) {
        const double w = real(ctx.model->pims, parm, 2 + (s - 1) * m + a, 1, 1, g, k);
        cell(a, s - 1) *= 1.0 - w;
        for (int c = s; c < m; ++c) cell(a, c) *= w;
      }
    return;
  }
  for (int a = 0; a < m; ++a) {
    double sum = 0.0;
    int rest = -1;  // the highest to-state without a PIM takes the remainder
    for (int b = 0; b < m; ++b) {
      cell(a, b) = 0.0;
      if (given(ctx.model->pims, 2, a + 1, b + 1, g)) {
        cell(a, b) = real(ctx.model->pims, parm, 2, a + 1, b + 1, g, k);
        sum += cell(a, b);
      } else {
        rest = b;
      }
    }
    // A row without a remainder is refused when the model is set up.
    if (rest >= 0) {
      const double r = 1.0 - sum;
      cell(a, rest) = r + 1.0 < 1.0 ? remainder_cell(ctx.penalty[1], r) : r;
    }
  }
}

ChprobResult levels(ChprobContext& ctx, Levels form, std::span<const Cell2> histry, int g, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int S = std::max(data.nstrta, 1), m = S + 1;
  LevelWork& w = ctx.work.get<LevelWork>();
  w.size_to(m);
  initial_states(ctx, form, S, g, parm, w.cum.data());
  if (data.noccas <= 0) return result(1.0);
  std::fill(w.diag.begin(), w.diag.begin() + m, 1.0);
  int k = 1, i = 0;
  for (int j = 1; j <= data.noccas; ++j) {
    ++i;
    // The observed state: the code's place among the state codes; a code
    // beyond them (a survey not made) gives no detection term.
    const char code = histry[static_cast<std::size_t>(j - 1)][0];
    const std::size_t at = data.strata.find(code);
    const int c = at == std::string::npos ? m : static_cast<int>(at);
    if (c < m) {
      detection(ctx, form, S, g, k, i, parm, w.pstar.data());
      for (int r = 0; r < m; ++r) w.diag[static_cast<std::size_t>(r)] *= w.pstar[static_cast<std::size_t>(r * m + c)];
    }
    if (j == data.noccas) {
      double p = 0.0;
      for (int r = 0; r < m; ++r) p += w.cum[static_cast<std::size_t>(r)] * w.diag[static_cast<std::size_t>(r)];
      return result(p);
    }
    if (data.timint(j) > 0.0f) {
      transition(ctx, form, S, g, k, parm, w.phi.data());
      for (int b = 0; b < m; ++b) {
        double s = 0.0;
        for (int a = 0; a < m; ++a)
          s += (w.cum[static_cast<std::size_t>(a)] * w.diag[static_cast<std::size_t>(a)]) *
               w.phi[static_cast<std::size_t>(a * m + b)];
        w.next[static_cast<std::size_t>(b)] = s;
      }
      std::swap(w.cum, w.next);
      std::fill(w.diag.begin(), w.diag.begin() + m, 1.0);
      ++k;
      i = 0;
    }
  }
  return result(1.0);
}

// ---- two species ---------------------------------------------------------------------

bool is(const Cell2& c, const char* code) { return c[0] == code[0] && c[1] == code[1]; }

}  // namespace

ChprobResult chprob_robust_occupancy_chains(ChprobContext& ctx, std::span<const Cell2> histry, int, int igroup, int,
                                            const double* parm, const ChprobScans&) {
  return levels(ctx, Levels::chains, histry, igroup, parm);
}

ChprobResult chprob_robust_occupancy_general(ChprobContext& ctx, std::span<const Cell2> histry, int, int igroup, int,
                                             const double* parm, const ChprobScans&) {
  return levels(ctx, Levels::general, histry, igroup, parm);
}

ChprobResult chprob141(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g, int /*lost*/,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  // States AB, A, B, 0.
  const double psiA = real(ctx.model->pims, parm, 1, 1, 1, g, 1), psiBA = real(ctx.model->pims, parm, 2, 1, 1, g, 1),
               psiBa = real(ctx.model->pims, parm, 3, 1, 1, g, 1);
  double pi[4] = {psiA * psiBA, psiA * (1.0 - psiBA), (1.0 - psiA) * psiBa, (1.0 - psiA) * (1.0 - psiBa)};
  int start = 1, a = 0;
  for (int j = 1; j <= data.noccas; ++j) {
    if (j < data.noccas && !(data.timint(j) > 0.0f)) continue;
    ++a;
    // Primary a holds occasions start .. j.
    bool detA = false, detB = false;
    for (int o = start; o <= j; ++o) {
      const Cell2& c = histry[static_cast<std::size_t>(o - 1)];
      detA = detA || c[0] == '1';
      detB = detB || c[1] == '1';
    }
    double o[4] = {1.0, detB ? 0.0 : 1.0, detA ? 0.0 : 1.0, detA || detB ? 0.0 : 1.0};
    for (int occ = start; occ <= j; ++occ) {
      const Cell2& c = histry[static_cast<std::size_t>(occ - 1)];
      const int col = occ - start + 1;
      const double pA = real(ctx.model->pims, parm, 12, 1, a, g, col), pB = real(ctx.model->pims, parm, 13, 1, a, g, col);
      const double rA = real(ctx.model->pims, parm, 14, 1, a, g, col), rBA = real(ctx.model->pims, parm, 15, 1, a, g, col),
                   rBa = real(ctx.model->pims, parm, 16, 1, a, g, col);
      // Cells outside the eight codes (".." among them) give nothing.
      if (is(c, "11")) {
        o[0] *= rA * rBA;
      } else if (is(c, "10")) {
        o[0] *= rA * (1.0 - rBA);
        o[1] *= pA;
        o[2] *= 1.0 - pB;
      } else if (is(c, "01")) {
        o[0] *= (1.0 - rA) * rBa;
        o[1] *= 1.0 - pA;
        o[2] *= pB;
      } else if (is(c, "00")) {
        o[0] *= (1.0 - rA) * (1.0 - rBa);
        o[1] *= 1.0 - pA;
        o[2] *= 1.0 - pB;
      } else if (is(c, "0.")) {
        o[0] *= 1.0 - rA;
        o[1] *= 1.0 - pA;
      } else if (is(c, ".0")) {
        o[0] *= rA * (1.0 - rBA) + (1.0 - rA) * (1.0 - rBa);
        o[2] *= 1.0 - pB;
      } else if (is(c, "1.")) {
        o[0] *= rA;
        o[1] *= pA;
      } else if (is(c, ".1")) {
        o[0] *= rA * rBA + (1.0 - rA) * rBa;
        o[2] *= pB;
      }
    }
    if (j == data.noccas) return result(pi[0] * o[0] + pi[1] * o[1] + pi[2] * o[2] + pi[3] * o[3]);
    const double gA = real(ctx.model->pims, parm, 4, 1, 1, g, a), gB = real(ctx.model->pims, parm, 5, 1, 1, g, a), gAB = real(ctx.model->pims, parm, 6, 1, 1, g, a),
                 gBA = real(ctx.model->pims, parm, 7, 1, 1, g, a), eA = real(ctx.model->pims, parm, 8, 1, 1, g, a), eB = real(ctx.model->pims, parm, 9, 1, 1, g, a),
                 eAB = real(ctx.model->pims, parm, 10, 1, 1, g, a), eBA = real(ctx.model->pims, parm, 11, 1, 1, g, a);
    const double T[4][4] = {
        {(1.0 - eAB) * (1.0 - eBA), (1.0 - eAB) * eBA, eAB * (1.0 - eBA), eAB * eBA},
        {(1.0 - eA) * gBA, (1.0 - eA) * (1.0 - gBA), eA * gBA, eA * (1.0 - gBA)},
        {gAB * (1.0 - eB), gAB * eB, (1.0 - gAB) * (1.0 - eB), (1.0 - gAB) * eB},
        {gA * gB, gA * (1.0 - gB), (1.0 - gA) * gB, (1.0 - gA) * (1.0 - gB)},
    };
    double next[4] = {0.0, 0.0, 0.0, 0.0};
    for (int t = 0; t < 4; ++t)
      for (int s = 0; s < 4; ++s) next[t] += pi[s] * o[s] * T[s][t];
    for (int s = 0; s < 4; ++s) pi[s] = next[s];
    start = j + 1;
  }
  return result(1.0);  // no occasions
}
