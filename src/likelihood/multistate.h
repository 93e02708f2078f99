#pragma once
// What the multi-state routines share: the state of a code, the reals of
// their PIMs, the movement matrix of an interval with its remainder, and
// work space kept per thread; and, for the routines that carry the state of
// an animal from one sighting to the next on the state-chain kernel, the
// frames of their recursions:
// - the transition of an interval between the live states (survival times
//   movement);
// - the stretch between sightings, and the chance of never being seen
//   again after the last one;
// - for the open robust designs, the sightings of a primary period, the
//   model within it, and the chain between the periods.
// A routine supplies to a frame only its matrices: the transition and the
// detection of each step.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "base/records.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace multistate {

// The result of a history of probability p. A probability that is not a
// number keeps its logarithm not a number, so the objective shows it.
inline ChprobResult result(double p) { return state_chain::result(p); }

// The floor of a negative remainder of the movements of the live-recapture
// designs: the smallest value that still counts as a chance, the machine
// epsilon of a double.
inline constexpr double epsilon_floor = 2.220446049250313e-16;

// The state of a code: its position (from 1) among the allowed characters,
// 0 when it has none.
inline int state_of(const input::DataSet& data, char c) {
  const auto p = std::string_view(data.strata).find(c);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// The PIM of parameter k at (a, b) of group g has rows: it is given.
inline bool given(const model::Pims& pims, int k, int a, int b, int g) {
  const Pim& m = pims(k, a, b, g);
  return m.nrows >= 1 && m.pimrows.allocated();
}

// The reals of survival (PIM k_S) and of the given movements (PIM k_Psi) of
// every state of n, in row r of group g, columns r .. to: what a chain
// between periods reads from its first sighting on.
inline void survival_and_movement_reads(const model::Pims& pims, int k_S, int k_Psi, int n, int g, int r, int to,
                                        state_chain::Reads& reads) {
  for (int a = 1; a <= n; ++a) {
    reads.row(pims(k_S, a, 1, g), r, r, to);
    for (int b = 1; b <= n; ++b)
      if (given(pims, k_Psi, a, b, g)) reads.row(pims(k_Psi, a, b, g), r, r, to);
  }
}

// The real in row r, column c of the PIM of parameter k at (a, b) of group g.
inline double real(const model::Pims& pims, const double* parm, int k, int a, int b, int g, int r, int c) {
  return parm[pims(k, a, b, g).pimrows(r).col(c) - 1];
}

// Work space that lives with its thread: grown to the largest design met and
// then reused, so a history allocates nothing.
inline std::vector<double>& sized(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v;
}

// Which destinations of each row of transitions (parameter k, group g, n
// strata) are given, and the remainder column of each row: the last one
// not given, 0 when every one is (a model refused at set-up).
struct Movements {
  std::vector<unsigned char> is_given;  // n x n, row by row
  std::vector<int> remainder;           // n
  void find(const model::Pims& pims, int k, int g, int n) {
    is_given.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    remainder.resize(static_cast<std::size_t>(n));
    for (int a = 1; a <= n; ++a) {
      int rest = 0;
      for (int b = 1; b <= n; ++b) {
        const bool here = given(pims, k, a, b, g);
        is_given[static_cast<std::size_t>((a - 1) * n + (b - 1))] = here ? 1 : 0;
        if (!here) rest = b;
      }
      remainder[static_cast<std::size_t>(a - 1)] = rest;
    }
  }
};

// The movement matrix psi (n x n, row by row: from a to b) of the column
// `col` in row `row` of parameter k: the given cells, and in each row the
// remainder, 1 less the others. A remainder that comes out negative (1 plus
// it below 1) takes `floor` and adds twice itself to the penalty of the
// call. Cells neither given nor the remainder are 0.
inline void movement_matrix(const model::Pims& pims, double& penalty, const Movements& mv, const double* parm, int k, int g, int n, int row,
                            int col, double floor, double* psi) {
  for (int a = 1; a <= n; ++a) {
    double sum = 0.0;
    double* out = psi + static_cast<std::size_t>((a - 1) * n);
    for (int b = 1; b <= n; ++b) {
      if (mv.is_given[static_cast<std::size_t>((a - 1) * n + (b - 1))]) {
        out[b - 1] = real(pims, parm, k, a, b, g, row, col);
        sum += out[b - 1];
      } else {
        out[b - 1] = 0.0;
      }
    }
    const int rest = mv.remainder[static_cast<std::size_t>(a - 1)];
    if (rest != 0) out[rest - 1] = state_chain::remainder(penalty, sum, floor);
  }
}

// ---- the frames of the recursions ---------------------------------------------------

// The parameters of one interval between the live states: survival S and
// movement Psi (their places in the data type's list), in row `row` and
// column `col` of their PIMs, for group g.
struct Interval {
  int S, Psi, g, row, col;
};

// The transition of the chain (of the n live states) over an interval of
// length `length`: movement, a negative remainder at `floor` with its
// penalty, times the survival of the state left raised to the length.
inline void survive_and_move(state_chain::Chain& chain, const model::Pims& pims, double& penalty, const Movements& mv,
                             const double* parm, const Interval& at, double length, double floor = 0.0) {
  const int n = chain.states();
  movement_matrix(pims, penalty, mv, parm, at.Psi, at.g, n, at.row, at.col, floor, chain.transition_row(1));
  for (int a = 1; a <= n; ++a) {
    const double sv = std::pow(real(pims, parm, at.S, a, 1, at.g, at.row, at.col), length);
    double* t = chain.transition_row(a);
    for (int b = 0; b < n; ++b) t[b] = sv * t[b];
  }
}

// The sightings of steps from .. to - 1 of an animal last seen in `state`,
// times P: row 0 of the chain goes through the transition of each step and
// the detection at its end; at a sighting P takes the chance of the state
// seen, and the row starts again from it. step(j, p) fills the transition
// of step j and the detection p[s - 1] of each state s at its end, and
// gives the state seen there: 0 for none, below 0 to stop after a fatal
// condition (then there is no result).
template <class Step>
std::optional<double> sightings(state_chain::Chain& chain, int state, int from, int to, double P, Step&& step) {
  chain.unit(state);
  const int n = chain.states();
  for (int j = from; j < to; ++j) {
    double* d = chain.diagonal();
    const int seen = step(j, d);
    if (seen < 0) return std::nullopt;
    if (seen == 0)
      for (int s = 0; s < n; ++s) d[s] = 1.0 - d[s];
    chain.advance(0, d);
    if (seen != 0) {
      P *= chain.row()[seen - 1];
      chain.unit(seen);
    }
  }
  return P;
}

// The chance that an animal last seen in `state` is seen first again at the
// end of one of the steps from .. to - 1: row 0 of the chain goes through
// the transition of each step, adds its chance of being seen at the step's
// end and goes on with the chance of not being seen there. step(j, p)
// fills the transition of step j and the detection p[s - 1] at its end.
template <class Step>
double first_later_sighting(state_chain::Chain& chain, int state, int from, int to, Step&& step) {
  chain.unit(state);
  const int n = chain.states();
  double later = 0.0;
  for (int j = from; j < to; ++j) {
    double* p = chain.diagonal();
    step(j, p);
    chain.advance();
    double* v = chain.row();
    for (int s = 0; s < n; ++s) {
      later += v[s] * p[s];
      v[s] *= 1.0 - p[s];
    }
  }
  return later;
}

// ---- the open robust designs ---------------------------------------------------------
// Within each primary period an animal in one state enters at one of the
// occasions (pent), stays from one occasion to the next with Phi of its
// entry's row or leaves for good, and is seen with p while present; between
// the periods it survives (S to the interval's length) and moves between
// the states (Psi).

// The places of the parameters in the data type's list; omega is 0 where
// the data type has no state probabilities.
struct Layout {
  int S, Psi, omega, pent, Phi, p;
};

// What one primary period of a history recorded: the one state seen there
// (0 when none) and its first and last sighting, counted from 1 within the
// period.
struct PeriodSightings {
  int state = 0, first = 0, last = 0;
};

// The sightings of occasions begin .. end: "0" is a miss, and "." an
// occasion not sampled where `unsampled` says the data type has them; every
// other code must be a state, one per period. Both are refused when the
// data are read; a caller of its own meets them here as a fatal condition,
// and gets false.
inline bool period_sightings(ChprobContext& ctx, std::span<const Cell2> histry, int begin, int end, bool unsampled,
                             PeriodSightings& out) {
  out = {};
  for (int o = begin; o <= end; ++o) {
    const char c = histry[static_cast<std::size_t>(o - 1)][0];
    if (c == '0' || (unsampled && c == '.')) continue;
    const int x = state_of(*ctx.data, c);
    if (x < 1 || x > ctx.data->nstrta) {
      ctx.latch.fatal_or_latch("Live code that is not a state of the STRATA statement in a multi-state history.");
      return false;
    }
    if (out.state == 0) {
      out.state = x;
      out.first = o - begin + 1;
    } else if (x != out.state) {
      ctx.latch.fatal_or_latch("Multiple strata within one primary session.");
      return false;
    }
    out.last = o - begin + 1;
  }
  return true;
}

// One primary period as its model reads it.
struct Period {
  int index;    // the period, from 1
  int begin;    // its first occasion
  int entries;  // its occasions with an entry: the last takes what the others leave
  int span;     // the occasions examined, 1 .. span (fewer when the history stops inside the period)
};

// The cells a period recorded, for the state seen: their chance from the
// first sighting on, summed over the occasions of entry up to it, and the
// chance of the first sighting itself (p there).
struct PeriodCells {
  double onward = 0.0, first = 0.0;
};

// The model of a period for an animal of state s: p*, the chance of at
// least one sighting at the occasions examined (the unsampled, ".", passed
// over). With `seen` (the period's sightings, in state s), `cells` receives
// what the sightings recorded. last_entry(entered) gives the entry at the
// last occasion from the sum of the others; `table` is the caller's work
// space.
template <class LastEntry>
double period_model(std::vector<double>& table, const model::Pims& pims, const double* parm, const Layout& k, int g,
                    std::span<const Cell2> histry, int s, const Period& at, LastEntry&& last_entry,
                    const PeriodSightings* seen, PeriodCells& cells) {
  const int N = at.entries, M = at.span, j = at.index;
  const auto NN = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  double* alpha = sized(table, NN).data();
  auto al = [&](int l, int e) -> double& { return alpha[static_cast<std::size_t>((l - 1) * N + (e - 1))]; };
  auto p = [&](int m) { return real(pims, parm, k.p, s, j, g, 1, m); };
  auto Phi = [&](int e, int m) { return real(pims, parm, k.Phi, s, j, g, e, m); };
  auto code = [&](int m) { return histry[static_cast<std::size_t>(at.begin + m - 2)][0]; };
  auto sampled = [&](int m) { return code(m) != '.'; };
  std::fill(alpha, alpha + NN, 0.0);
  // Entry at each occasion of the whole period, also when the history
  // stops inside it.
  double entered = 0.0;
  for (int e = 1; e < N; ++e) {
    al(e, e) = real(pims, parm, k.pent, s, j, g, 1, e);
    entered += al(e, e);
  }
  al(N, N) = last_entry(entered);
  // Entered at e, present at l, not seen at e .. l - 1.
  for (int l = 2; l <= M; ++l)
    for (int e = 1; e < l; ++e) {
      double a = al(e, e);
      for (int m = e; m < l; ++m) a *= Phi(e, m) * (sampled(m) ? 1.0 - p(m) : 1.0);
      al(l, e) = a;
    }
  double pstar = 0.0;
  for (int l = 1; l <= M; ++l) {
    if (!sampled(l)) continue;
    double present = 0.0;
    for (int e = 1; e <= l; ++e) present += al(l, e);
    pstar += p(l) * present;
  }
  if (seen == nullptr) return pstar;
  // The cells from the first sighting f to the last L, then none after L.
  const int f = seen->first, L = seen->last;
  double total = 0.0;
  for (int e = f; e >= 1; --e) {
    double D = 1.0;
    for (int m = f; m < L; ++m) {
      const char c = code(m + 1);
      D *= Phi(e, m) * (c == '.' ? 1.0 : c == '0' ? 1.0 - p(m + 1) : p(m + 1));
    }
    double T = 1.0;
    if (L < M) {
      // Seen again after L within the span.
      double a = Phi(e, L), later = 0.0;
      for (int m = L + 1; m <= M; ++m) {
        const bool here = sampled(m);
        if (here) later += a * p(m);
        if (m < M) a *= (here ? 1.0 - p(m) : 1.0) * Phi(e, m);
      }
      T = 1.0 - later;
    }
    total += al(f, e) * D * T;
  }
  cells = {total, p(f)};
  return pstar;
}

// What a history's periods give the chain between them, period k at
// [k - 1]: p* of each state (state fastest), the state seen (0 when none)
// and the interval after the period. Kept by the thread and grown to the
// largest design met.
struct PeriodTables {
  std::vector<double> pstar, length;
  std::vector<int> cap;
  int n = 0, count = 0;
  // n states over `periods` periods, every entry at 0.
  void reset(int states, int periods) {
    n = states;
    count = periods;
    const auto kk = static_cast<std::size_t>(std::max(periods, 1));
    const auto cells = static_cast<std::size_t>(states) * kk;
    sized(pstar, cells);
    sized(length, kk);
    if (cap.size() < kk) cap.resize(kk);
    std::fill_n(pstar.begin(), cells, 0.0);
    std::fill_n(length.begin(), kk, 0.0);
    std::fill_n(cap.begin(), kk, 0);
  }
  // p* of state s in period k.
  double& ps(int s, int k) { return pstar[static_cast<std::size_t>((k - 1) * n + (s - 1))]; }
  const double* ps_of(int k) const { return pstar.data() + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n); }
};

// The chain between the periods of the open robust designs, times P: from
// the first period with a sighting (F) to the last (L), each period after F
// seen in its state (p* there) or not seen (1 - p*); unless the animal was
// lost on capture, times the chance of never being seen after L. Survival
// and movement in row F of their PIMs; a negative remainder of a row of
// movements becomes 0, with its penalty.
inline double between_periods(ChprobContext& ctx, state_chain::Chain& chain, Movements& mv, const double* parm,
                              const Layout& k, int g, const PeriodTables& periods, int F, int L, bool lost, double P) {
  const model::Pims& pims = ctx.model->pims;
  const int n = ctx.data->nstrta;
  mv.find(pims, k.Psi, g, n);
  chain.start(n);
  auto step = [&](int m, double* p) {
    survive_and_move(chain, pims, ctx.penalty[1], mv, parm, {k.S, k.Psi, g, F, m}, periods.length[static_cast<std::size_t>(m - 1)]);
    std::copy_n(periods.ps_of(m + 1), n, p);
    return periods.cap[static_cast<std::size_t>(m)];
  };
  P = *sightings(chain, periods.cap[static_cast<std::size_t>(F - 1)], F, L, P, step);
  if (lost) return P;
  return P * (1.0 - first_later_sighting(chain, periods.cap[static_cast<std::size_t>(L - 1)], L, periods.count, step));
}

}  // namespace multistate
