#pragma once
// What the multi-state Barker and hidden-Markov routines share: the PIM cells
// they read, the rows of cells of which one takes what the others leave, the
// state-assignment matrices of the designs with state uncertainty, the
// classes of the history codes, the forward step of the Barker designs and
// the lines they write.
//
// The Barker designs run a forward vector over 2n + 1 states (alive in live
// state s = 1..n; newly dead, having died in state s in the interval just
// past: n + s; dead for longer: 2n + 1) through one step per interval j
// (occasion j to j + 1; the interval that opens at the last occasion is the
// period after it). The observations of a step are the second character of
// cell j (resighting or recovery in the interval) and the first character of
// cell j + 1 (capture at the next occasion).
#include <span>
#include <string>
#include <string_view>

#include "base/farray.h"
#include "base/records.h"
#include "input/state_codes.h"
#include "likelihood/chprob.h"

namespace barker_ms {

// The codes of history cells, as the data were checked with them.
using state_codes::classify_uncertain;
using state_codes::code_of;
using state_codes::UncertainCode;


// ---- PIM cells ------------------------------------------------------------------

// The PIM of slot P at (a, b) for group g when the model gives it (an element
// of the PIMs with at least one row), nullptr otherwise, an element outside them
// included.
const Pim* given(const model::Pims& pims, int slot, int a, int b, int g);

// The real parameter in row `row`, column `col` of a PIM.
inline double real_of(const Pim& pim, int row, int col, const double* parm) {
  return parm[pim.pimrows(row).col(col) - 1];
}

// ---- rows with a remainder --------------------------------------------------------

// Floors of a remainder that comes out negative.
inline constexpr double floor_positive = 2.220446049250313e-16;  // transition rows of the Barker designs
inline constexpr double floor_zero = 0.0;                        // everything else

// One row of m cells (cell k at out[(k - 1) * stride]): cell k takes the real
// of its PIM when `pim(k)` gives one, the others are 0, and the last cell
// without a PIM takes 1 minus the sum of the cells with one. A remainder x
// with x + 1 < 1 adds 2x to the call's penalty and becomes `floor`. A row in
// which every cell has a PIM has no remainder cell and is used as it is.
template <class PimOf>
void fill_row(double& penalty, double* out, int stride, int m, PimOf pim, int row, int col, const double* parm,
              double floor) {
  double sum = 0.0;
  int left = 0;
  for (int k = 1; k <= m; ++k) {
    const Pim* q = pim(k);
    double v = 0.0;
    if (q) {
      v = real_of(*q, row, col, parm);
      sum += v;
    } else {
      left = k;
    }
    out[static_cast<std::ptrdiff_t>(k - 1) * stride] = v;
  }
  if (left == 0) return;
  double x = 1.0 - sum;
  if (x + 1.0 < 1.0) {
    penalty += 2.0 * x;
    x = floor;
  }
  out[static_cast<std::ptrdiff_t>(left - 1) * stride] = x;
}

// The transitions of interval j of group g for animals first captured at f:
// psi(l, k) from the PIMs (slot, l, k), row f, column j, each row completed
// by its remainder (floor `floor`).
void transitions(ChprobContext& ctx, FArray<double, 2>& psi, int slot, int g, int f, int j, const double* parm,
                 double floor);

// A state-assignment matrix M (n x (E + 1)): M(s, e) is the probability that
// an animal in true state s is recorded with event e (e <= E, code number
// base + e, PIM (slot, base + e, s)) or with its own state (e = E + 1, PIM
// (slot, s, s)); row f, column j; each row completed by its remainder
// (floor 0). Without events every entry is 1 and nothing is read. With
// the context's debug switch on, a build from PIMs is written after the label.
void state_assignment(ChprobContext& ctx, FArray<double, 2>& m, int slot, int base, int events, int g, int f, int j,
                      const double* parm, std::string_view label);

// ---- codes ----------------------------------------------------------------------

// ---- the forward step of the Barker designs ---------------------------------------

// The observations of one interval, in factors: for an animal in state l at
// occasion j that is in state k at j + 1, left(l) * right(k); for one that
// dies in state l, dead(l); for one dead before, gone.
struct StepFactors {
  FArray<double, 1> left, right, dead;
  double gone = 0.0;
  bool recovered = false;  // a dead recovery ends the history
  bool valid = true;       // false: a code that fits no outcome; every factor is 0
};

// The work space of one thread, sized once for the data set and reused.
struct Work {
  FArray<double, 1> pivector, scratch, s;
  FArray<double, 2> psi, delta, rho, rhop, bpar;
  StepFactors step;
  // Sizes the arrays for n states and the event counts (state-assignment
  // matrices of n x (E + 1)); nothing is allocated when they fit already.
  void size(int n, int ep = 0, int er = 0, int ed = 0);
};
Work& work(ChprobContext& ctx);

// pivector after the interval: alive in k from alive in l through survival
// s(l), transition psi(l, k) and the observations; newly dead in l through
// 1 - s(l); dead from newly dead and dead through the observations of the
// dead. The same sums as the dense product of the forward vector with
// PHI * PMATRIX * C, without the terms that are 0.
void forward_step(FArray<double, 1>& pivector, const FArray<double, 1>& s, const FArray<double, 2>& psi,
                  const StepFactors& f, FArray<double, 1>& scratch, int n);

// ---- listing lines ------------------------------------------------------------------

// The history as its cells, two characters each, on one line.
std::string history_text(std::span<const Cell2> histry);

// The two lines of a step code that fits no row: the history, then the code
// and its numbers (and the occasion when `occasion` > 0), written together
// in one write, so no other line comes between them.
void write_code_error(base::Listing& listing, std::span<const Cell2> histry, char dl1, char dl2, int kstrta, int lstrta, int occasion);

// Debug lines of a step: the dense PHI, the PVECTOR line.
void debug_phi(base::Listing& listing, const FArray<double, 1>& s, const FArray<double, 2>& psi, int n);
void debug_pvector(base::Listing& listing, std::span<const Cell2> histry, char dl1, char dl2, const StepFactors& f, int n);

// The result of a probability p: p and ln(max(minlog, p)); a p that is not a
// number keeps a logarithm that is not a number.
ChprobResult result_of(double p);

// ---- which reals a record reads ------------------------------------------------------

// A list of real-parameter numbers written into a caller's span, with
// repeats of the last one dropped; the count goes on beyond the span.
struct ReadsList {
  std::span<int> out;
  int count = 0;
  int last = 0;
  void add(int real) {
    if (count > 0 && real == last) return;
    if (count < static_cast<int>(out.size())) out[static_cast<std::size_t>(count)] = real;
    ++count;
    last = real;
  }
  // The reals of a PIM's row, columns from..to.
  void row(const Pim& pim, int r, int from, int to) {
    for (int c = from; c <= to; ++c) add(pim.pimrows(r).col(c));
  }
};

// The reals of the steps f .. last of the cohort f of the designs with
// uncertain states (parameter order S, Psi, p, r, R, R', Delta, rho, rho',
// b, pi): survival, resighting and recovery in every step, with what is
// recorded at resightings and recoveries; capture and what is recorded at
// capture before the last occasion; the shares of the states of a first
// capture event. Transitions are read to the last step where they come
// first in an interval, otherwise only before the last occasion.
int uncertain_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
                    bool transitions_to_last);

}  // namespace barker_ms
