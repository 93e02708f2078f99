#pragma once
// The state-chain kernel of the hidden-state likelihoods: the multi-state,
// the open and closed robust-design multi-state, the Barker multi-state, the
// hidden-Markov, the multi-state Jolly-Seber and the multi-season occupancy
// routines. Each carries a row vector of state probabilities from step to
// step: times the transition matrix of the step, times the diagonal of what
// the step observed. A routine supplies only its matrices; the chain owns
// the vectors, the matrix and the scratch space, lives in the thread's work
// space (ChprobContext::work) and keeps them between calls, so a history
// allocates nothing once the chain has grown to the largest design met.
//
// Several row vectors may share one chain's transitions (the robust designs
// carry "not seen yet", "not seen with the state ascertained" and "the cells
// recorded" side by side through the same occasions).
//
// The kernel also holds the two other pieces these routines share: the
// remainder cell of a row of shares, floored and charged to the call's
// penalty when it comes out negative, and the list of the reals a record
// reads, which a routine's declaration of its reads fills.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "base/numeric_utilities.h"
#include "base/records.h"
#include "likelihood/chprob.h"

namespace state_chain {

class Chain {
 public:
  // A chain of n states (from 1) and `rows` row vectors over them (from 0),
  // every vector at 0 and the transition of the next step at 0.
  void start(int n, int rows = 1) {
    n_ = n;
    rows_ = rows;
    const auto nn = static_cast<std::size_t>(n);
    if (vectors_.size() < nn * static_cast<std::size_t>(rows)) vectors_.resize(nn * static_cast<std::size_t>(rows));
    if (transition_.size() < nn * nn) transition_.resize(nn * nn);
    // Room for the rows that advance_rows steps together.
    const auto stepped = nn * static_cast<std::size_t>(std::min(rows, rows_per_pass));
    if (scratch_.size() < stepped) scratch_.resize(stepped);
    if (diagonal_.size() < nn) diagonal_.resize(nn);
    std::fill_n(vectors_.begin(), nn * static_cast<std::size_t>(rows), 0.0);
    clear_transition();
  }
  int states() const { return n_; }

  // Row vector r: the probability of state s at [s - 1].
  double* row(int r = 0) { return vectors_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n_); }
  const double* row(int r = 0) const {
    return vectors_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n_);
  }
  // Row vector r becomes the certainty of state s.
  void unit(int s, int r = 0) {
    double* v = row(r);
    std::fill_n(v, n_, 0.0);
    v[s - 1] = 1.0;
  }
  // Row vector `to` becomes a copy of row vector `from`.
  void copy_row(int from, int to) { std::copy_n(row(from), n_, row(to)); }

  // The transition of the next step: from state a to state b (both from 1).
  double& transition(int a, int b) {
    return transition_[static_cast<std::size_t>(a - 1) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(b - 1)];
  }
  // Its row a: the n transitions out of state a.
  double* transition_row(int a) { return transition_.data() + static_cast<std::size_t>(a - 1) * static_cast<std::size_t>(n_); }
  void clear_transition() {
    std::fill_n(transition_.begin(), static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_), 0.0);
  }

  // A diagonal of n values for the caller to fill (an observation of the
  // step), at 1 for every state; it is the chain's own until the next call.
  double* diagonal() {
    std::fill_n(diagonal_.begin(), n_, 1.0);
    return diagonal_.data();
  }

  // Row vector r times the transition: the probability of each state after
  // the step, summed over the states before it in their order. With an
  // observation d, each state's probability is then multiplied by d[s - 1].
  void advance(int r = 0, const double* d = nullptr) {
    double* v = row(r);
    double* next = scratch_.data();
    std::fill_n(next, n_, 0.0);
    for (int a = 0; a < n_; ++a) {
      const double x = v[a];
      const double* t = transition_.data() + static_cast<std::size_t>(a) * static_cast<std::size_t>(n_);
      for (int b = 0; b < n_; ++b) next[b] += x * t[b];
    }
    if (d != nullptr)
      for (int b = 0; b < n_; ++b) next[b] *= d[b];
    std::copy_n(next, n_, v);
  }
  // Row vector r times the diagonal d: what the step observed, without a
  // transition.
  void observe(const double* d, int r = 0) {
    double* v = row(r);
    for (int s = 0; s < n_; ++s) v[s] *= d[s];
  }
  // The sum of row vector r over the states.
  double total(int r = 0) const {
    const double* v = row(r);
    double sum = 0.0;
    for (int s = 0; s < n_; ++s) sum += v[s];
    return sum;
  }

  // ---- addition: states that lead only to the last one ---------------------
  // Chains whose states after the first `live` lead only to the last state
  // (the dead, however long dead) need not sum the cells that are 0 by the
  // design: row vector r times the transition, then times d when given, as
  // advance(r, d) computes it for finite rows, with the states after `live`
  // adding only to the last state.
  void advance_live(int live, int r = 0, const double* d = nullptr) {
    const auto width = static_cast<std::size_t>(n_);
    double* v = row(r);
    double* next = scratch_.data();
    const double* t = transition_.data();
    std::fill_n(next, n_, 0.0);
    for (int a = 0; a < live; ++a, t += width) {
      const double x = v[a];
      for (int b = 0; b < n_; ++b) next[b] += x * t[b];
    }
    for (int a = live; a < n_; ++a, t += width) next[n_ - 1] += v[a] * t[n_ - 1];
    std::copy_n(next, n_, v);
    if (d != nullptr) observe(d, r);
  }

  // ---- addition: rows stepped side by side ----------------------------------
  // Row vectors first .. first + count - 1 through one step, each as
  // advance(r) takes it. Each state's probability after the step is one
  // running total over the column of the transition into it, its terms in
  // advance's order, so the numbers are the same to the bit; up to
  // rows_per_pass rows share each read of the transition, and nothing is
  // zeroed or read back per term. For small chains stepped many times with
  // several rows (the robust designs' rows within a period) that is much the
  // cheaper way. The chain must have been begun by start().
  void advance_rows(int first, int count) {
    for (; count >= 3; first += 3, count -= 3) step_by_columns<3>(first);
    if (count == 2) step_by_columns<2>(first);
    if (count == 1) step_by_columns<1>(first);
  }

 private:
  static constexpr int rows_per_pass = 3;
  int n_ = 0, rows_ = 0;
  std::vector<double> vectors_, transition_, scratch_, diagonal_;

  // Rows first .. first + K - 1 through one step, by the columns of the
  // transition; the new rows wait in the scratch space until all are summed.
  template <int K>
  void step_by_columns(int first) {
    static_assert(K >= 1 && K <= rows_per_pass);
    const auto n = static_cast<std::size_t>(n_);
    const double* v = row(first);  // row first + k starts at v + k * n
    double* next = scratch_.data();
    for (std::size_t b = 0; b < n; ++b) {
      const double* t = transition_.data() + b;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0;
      for (std::size_t a = 0; a < n; ++a, t += n) {
        const double x = *t;
        s0 += v[a] * x;
        if constexpr (K > 1) s1 += v[n + a] * x;
        if constexpr (K > 2) s2 += v[2 * n + a] * x;
      }
      next[b] = s0;
      if constexpr (K > 1) next[n + b] = s1;
      if constexpr (K > 2) next[2 * n + b] = s2;
    }
    std::copy_n(next, n * K, row(first));
  }

  // ---- addition: transitions applied state by state ---------------------------
  // For chains whose routine applies the transition itself, state by state,
  // where an n x n matrix filled for each step would cost more than the
  // step: over many states of which a step reaches few (the multi-state
  // Jolly-Seber chain, a state per stratum and occasion since entry), or
  // with a transition that changes at every point of a grid (the
  // random-effects chains).
 public:
  // A chain of n states and `rows` row vectors, every vector at 0, whose
  // steps go by advance_by only: no n x n matrix is made for it.
  void start_vectors(int n, int rows = 1) {
    n_ = n;
    rows_ = rows;
    const auto size = static_cast<std::size_t>(n) * static_cast<std::size_t>(rows);
    if (vectors_.size() < size) vectors_.resize(size);
    if (scratch_.size() < static_cast<std::size_t>(n)) scratch_.resize(static_cast<std::size_t>(n));
    if (diagonal_.size() < static_cast<std::size_t>(n)) diagonal_.resize(static_cast<std::size_t>(n));
    std::fill_n(vectors_.begin(), size, 0.0);
  }
  // Row vector r through the step that add_row(a, x, next) applies: it adds
  // x times the transitions out of state a (from 1) into next (state b at
  // next[b - 1]), and is called for each state a of the row whose
  // probability x is not 0, in their order.
  template <class AddRow>
  void advance_by(int r, AddRow&& add_row) {
    std::copy_n(stepped(r, add_row), n_, row(r));
  }
  // The same, then each state's probability times observed(s), what the
  // step observed of state s (from 1).
  template <class AddRow, class Observed>
  void advance_by(int r, AddRow&& add_row, Observed&& observed) {
    const double* next = stepped(r, add_row);
    double* v = row(r);
    for (int b = 0; b < n_; ++b) v[b] = next[b] * observed(b + 1);
  }

 private:
  // The sums of the step add_row applies to row vector r, in the scratch
  // vector.
  template <class AddRow>
  const double* stepped(int r, AddRow& add_row) {
    double* next = scratch_.data();
    std::fill_n(next, n_, 0.0);
    const double* v = row(r);
    for (int a = 0; a < n_; ++a)
      if (v[a] != 0.0) add_row(a + 1, v[a], next);
    return next;
  }
};

// The result of a history of probability p: its logarithm floored at the
// smallest normal double; a probability that is not a number keeps its
// logarithm not a number, so the objective shows it.
inline ChprobResult result(double p) {
  return {p, std::isnan(p) ? p : std::log(std::max(status_module::minlog, p))};
}

// The remainder 1 - `given` of a row of shares whose other cells sum to
// `given`. One that comes out negative (x + 1 below 1) adds twice itself to
// the call's penalty (cell 2 of its accumulator, which penalties lower) and
// takes `floor`, so that no likelihood grows by pushing shares above one.
inline double remainder(double& penalty, double given, double floor) {
  const double x = 1.0 - given;
  if (x + 1.0 < 1.0) {
    penalty += 2.0 * x;
    return floor;
  }
  return x;
}

// The reals a record reads, as a routine's declaration lists them: every
// real once in a run of the same real, as many as `out` holds; `count`
// counts all of them, so a caller whose span was too short can tell.
struct Reads {
  std::span<int> out;
  int count = 0;
  int last = 0;
  void add(int real) {
    if (count > 0 && real == last) return;
    if (count < static_cast<int>(out.size())) out[static_cast<std::size_t>(count)] = real;
    ++count;
    last = real;
  }
  // The reals of row r of a PIM, columns from .. to.
  void row(const Pim& pim, int r, int from, int to) {
    for (int c = from; c <= to; ++c) add(pim.pimrows(r).col(c));
  }
};

}  // namespace state_chain
