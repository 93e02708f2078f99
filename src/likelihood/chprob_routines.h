#pragma once
// The history-probability routines of this version and the arms of the
// shared routine, as the registry of data types names them.
#include "likelihood/chprob.h"

// The shared routine of the data types without one of their own.
ChprobResult chprob(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
// Live recaptures (data type 1).
ChprobResult chprob001(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
// Which reals chprob001 reads for a record: survival and capture of its
// release cohort's row, from its release to its last occasion.
int chprob001_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
// The Barker multi-state design (data type 176), the hidden-Markov design
// (178) and the Barker multi-state design with state uncertainty (179), with
// the reals each record reads.
ChprobResult chprob176(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
int chprob176_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
ChprobResult chprob178(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
int chprob178_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
ChprobResult chprob179(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
int chprob179_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
