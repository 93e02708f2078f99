#pragma once
// The history-probability routines: one per data type that has its own,
// the shared chprob with one arm per family for the others, all reached
// through data_module::chprobpointer with one signature. Each data type's
// routine is registered in registry/data_type_routines.cpp.
//
// Contract of a routine:
// - histry: the noccas two-character cells of one history; ihist: its record
//   number (1 for the work history of phase 2); igroup: the group; lost: 1
//   for the record's lost-on-capture frequency, 0 for its observed one;
//   parm: the real parameters of the model (for this record when the design
//   uses individual covariates or design functions).
// - Result: the probability p of the history and ln(max(p, minlog)).
//   A p of 0 or below minlog is not an error; its log is ln(minlog). A p that
//   is not a number keeps a logarithm that is not a number, so the objective
//   shows the failed model instead of a finite floor.
// - It is called from several threads at once. It reads only its arguments
//   and data that nothing writes during an evaluation; its work space belongs
//   to the call (or to its thread) and is not allocated per call on the hot
//   path. It writes no shared state and never stops the run: a fatal
//   condition goes through status_module::fatal_or_latch, which stops the run
//   on the main thread once the sum is done, and the call returns p = 0.
// - It never clears the penalty accumulator: a multinomial cell computed as
//   one minus the others that comes out negative takes the value its family
//   gives it and twice the negative remainder is added to cell 2 of the
//   calling thread's accumulator.
// - The same arguments give the same result to the bit, add the same penalty
//   and raise the same floating-point flags: the history sum computes a record
//   once for the beta vectors that leave the reals it reads unchanged.
//
// Which reals a record reads (the routine's declaration, optional, registered
// beside the routine as .reads):
// - A ChprobReadsFn of a routine writes into `reals` the numbers (from 1) of
//   the real parameters that the routine may read for the history in group
//   igroup with the lost-on-capture flag `lost`, whatever their values, and
//   returns how many there are (in any order, repeats allowed). When the
//   count exceeds reals.size() only the count is returned, and the caller
//   takes it that the routine reads them all.
// - A routine's result must not depend on any real outside its list; the
//   history sum relies on it and takes the result at one beta vector for
//   every vector that changes none of the listed reals.
// - A routine that declares nothing reads every real parameter.
#include <array>
#include <span>

#include "base/listing.h"
#include "base/records.h"

struct ChprobResult {
  double p;
  double logp;
};

using ChprobFn = ChprobResult (*)(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
using ChprobReadsFn = int (*)(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);

// The scans the shared routine makes of every history before its arm runs.
struct ChprobScans {
  int first1;  // first live encounter or release, 0 when none
  int last1;   // last cell neither "00" nor ".0", 0 when none
  int lastlc;  // last live encounter, 0 when none
};

// An arm of the shared routine chprob: the family's part of the history
// probability, under the same contract as a routine of its own.
using ChprobArm = ChprobResult (*)(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                   const double* parm, const ChprobScans& scans);

namespace status_module {
// The penalty accumulator of the calling thread: cell 1 (index 0) holds the
// caller's bound penalties, cell 2 (index 1) what a routine adds during a call.
inline thread_local std::array<double, 2> penlty{};
}  // namespace status_module

namespace data_module {
// The routine of the model's data type, and the arm of the shared routine
// when the data type has no routine of its own; both chosen when a model is
// set up.
inline ChprobFn chprobpointer = nullptr;
inline ChprobArm chprobarm = nullptr;
// The declaration of which reals a record reads, and the routine it was
// registered with: it counts only while that routine is the model's.
inline ChprobReadsFn chprobreads = nullptr;
inline ChprobFn chprobreads_routine = nullptr;
}  // namespace data_module
