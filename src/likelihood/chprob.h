#pragma once
// The history-probability routines: one per data type that has its own,
// the shared chprob for the others, all reached through
// data_module::chprobpointer with one signature.
//
// Contract of a routine:
// - histry: the noccas two-character cells of one history; ihist: its record
//   number (1 for the work history of phase 2); igroup: the group; lost: 1
//   for the record's lost-on-capture frequency, 0 for its observed one;
//   parm: the real parameters of the model (for this record when the design
//   uses individual covariates or design functions).
// - Result: the probability p of the history and ln(max(p, minlog)).
//   A p of 0 or below minlog is not an error; its log is ln(minlog).
// - It is called from several threads at once. It reads only its arguments
//   and data that nothing writes during an evaluation; its work space belongs
//   to the call (or to its thread). It never clears the penalty accumulator:
//   a multinomial cell computed as one minus the others that comes out
//   negative takes 2.220446049250313e-16 and twice the negative remainder is
//   added to cell 2 of the calling thread's accumulator (penalty_add).
// - The same arguments give the same result to the bit, add the same penalty
//   and raise the same floating-point flags: the history sum computes a record once for the
//   beta vectors that leave the reals it reads unchanged (see ChprobReadsFn).
//
// Which reals a record reads (the routine's declaration, optional):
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

#include "driver/records.h"

struct ChprobResult {
  double p;
  double logp;
};

using ChprobFn = ChprobResult (*)(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
using ChprobReadsFn = int (*)(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);

namespace status_module {
// The penalty accumulator of the calling thread: cell 1 (index 0) holds the
// caller's bound penalties, cell 2 (index 1) what a routine adds during a call.
inline thread_local std::array<double, 2> penlty{};
}  // namespace status_module

namespace data_module {
inline ChprobFn chprobpointer = nullptr;
}  // namespace data_module

// The routine of a data type, or nullptr when this version cannot compute
// its likelihood yet.
ChprobFn chprob_routine(int dattyp);

// The declaration of which reals the routine of a data type reads, or
// nullptr when it declares none (it reads them all). It belongs to
// chprob_routine(dattyp): while a test has installed a routine, the one
// installed with it.
ChprobReadsFn chprob_reads(int dattyp);

// Test hook: from now on chprob_routine(dattyp) returns fn, ahead of the
// table, and chprob_reads(dattyp) returns reads; nullptr withdraws them.
// Tests of PROC ESTIMATE use it to get past the choice of the routine for
// data types whose likelihood is not built yet. The program never calls it.
// dattyp outside 1..185 is ignored.
void chprob_install_for_test(int dattyp, ChprobFn fn, ChprobReadsFn reads = nullptr);
