#pragma once
// The frame of the robust-design multi-state routines with state uncertainty
// (the data types of the family robust_multistate_uncertain): one history is
// split into its primary periods, each period's cells are decoded into one
// observation code, a within-primary model of the data type gives for every
// state the detection summaries of the period and the probability of the
// cells recorded there, and the periods are chained from the first sighting
// on through survival and transitions between the states.
//
// A data type of the family supplies only its within-primary model; the
// frame does the rest, the same for all of them:
// - the split of the occasions into the primary periods counted when the
//   data were read (the model's period lengths), the decoding of the cells and the
//   state composition Omega of each period;
// - the period's factor of the history probability from the model's
//   summaries: the probability of the recorded cells, weighted by Omega,
//   given at least one sighting in the period;
// - the chain between the periods, from the period of the first sighting to
//   the last one that counts, through S and Psi and the detection summaries;
//   a negative remainder of a Psi row becomes 0 and twice it goes into the
//   calling thread's penalty.
#include <algorithm>
#include <span>
#include <vector>

#include "base/records.h"
#include "likelihood/chprob.h"
#include "likelihood/state_chain.h"

namespace rdms {

// One primary period, as the frame hands it to the within-primary model.
struct Period {
  int iprimy = 0;  // the period, from 1
  int ifirst = 0;  // its first occasion
  int last = 0;    // its last occasion
  int iend = 0;    // the last occasion decoded: `last`, or earlier in a history cut short
  int nsec = 0;    // occasions of the period, last - ifirst + 1 (also when iend < last)
  int cap = 0;     // what the period recorded: 0 not seen, 1..n seen in that known state,
                   // n + 1 seen only with the unknown-state code
  int known = 0;   // the known state met in the period, 0 when none
};

// Whether state s (1..n) agrees with a period's observation code: every state
// agrees with a sighting whose state is unknown, only the known state with a
// known one, none with no sighting.
inline bool agrees(int cap, int s, int n) { return cap == s || cap == n + 1; }

// What the within-primary model writes for each state s = 1..n, at index
// s - 1 of each span.
struct Summaries {
  std::span<double> pstarms;   // seen at least once in the period
  std::span<double> pstarmss;  // seen at least once with the state ascertained
  std::span<double> pstaru;    // seen, but never with the state ascertained
  // The probability of the cells recorded in the period, for the states that
  // agree with its observation code; left alone for the others.
  std::span<double> recorded;
};

// A within-primary model: for the period of the history in group igroup,
// with the real parameters parm, the summaries of every state. It runs on
// the calling thread, keeps its work space to that thread and writes nothing
// else; a fatal condition goes through ctx.latch.fatal_or_latch, and
// then the model returns false (the history gets probability 0).
using WithinPrimary = bool (*)(ChprobContext& ctx, const Period& period, std::span<const Cell2> histry, int igroup,
                               const double* parm, const Summaries& out);

// Conditional shares from the cells 1..nsec-1 of row 1 of a PIM (the entry
// shares pent, the season-start shares alpha): of the animals for which the
// event has not happened before occasion c, the share for which it happens
// at c, clamped to 0..1; the last occasion takes the rest, unclamped, unless
// the shares already reached 1. With nsec = 1 the one share is 1 and the PIM
// is not read. out receives nsec values.
void conditional_shares(const Pim& shares, int nsec, const double* parm, double* out);

// The check that every row of a within-primary transition matrix sums to 1.
struct RowCheck {
  int isec = 0, istrta = 0, iprimy = 0, nsec = 0;
  bool debug = false;  // the DEBUG option: dump every matrix checked, never stop
  // The age-structured form: the check is entered only when the total of
  // the matrix misses its order, the entry and season-start shares are
  // printed first, and DEBUG alone does not enter it.
  bool shares_first = false;
  std::span<const double> bvector, avector;
};
// ma: ndim by ndim, column-major; rowsums: ndim values of work space. When
// the total misses ndim by more than 0.001 (or DEBUG is on, in the plain
// form) and a row misses 1 by more than 1e-5 (or DEBUG is on), the matrix is
// dumped on the listing, whole under the listing lock; then, without DEBUG,
// the run stops ("'A' matrix is not correctly configured.") through
// ctx.latch.fatal_or_latch and the check returns false.
bool rows_sum_to_one(ChprobContext& ctx, const RowCheck& check, const double* ma, int ndim, double* rowsums);

// Within-primary matrices above this order are refused before any storage
// is asked for: a fatal error, not a wait for terabytes.
inline constexpr int largest_order = 1 << 13;

// The history probability of one history of a data type of the family, under
// the routine contract of likelihood/chprob.h, with the data type's
// within-primary model.
ChprobResult history_probability(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                 const double* parm, WithinPrimary model);

// Work space of the periods' routines, grown when a period needs more than
// an earlier one did.
inline void grow(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// v = v times the ndim by ndim matrix m (column-major); tmp receives the
// product first.
inline void times(double* v, const double* m, int ndim, double* tmp) {
  for (int c = 0; c < ndim; ++c) {
    double s = 0.0;
    for (int r = 0; r < ndim; ++r) s += v[r] * m[static_cast<std::size_t>(c) * ndim + r];
    tmp[c] = s;
  }
  std::copy_n(tmp, ndim, v);
}

inline double total(const double* v, int ndim) {
  double s = 0.0;
  for (int i = 0; i < ndim; ++i) s += v[i];
  return s;
}

}  // namespace rdms
