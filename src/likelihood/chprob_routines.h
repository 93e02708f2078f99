#pragma once
// The history-probability routines of this version and the arms of the
// shared routine, as the registry of data types names them.
#include "likelihood/chprob.h"
#include "likelihood/rdms_frame.h"

// The shared routine of the data types without one of their own.
ChprobResult chprob(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
// Live recaptures (data type 1).
ChprobResult chprob001(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
// Which reals chprob001 reads for a record: survival and capture of its
// release cohort's row, from its release to its last occasion.
int chprob001_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
// Robust-design multi-state open model with state uncertainty (data type 126),
// and its within-primary model on the frame of its family.
ChprobResult chprob126(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
bool chprob126_within_primary(const rdms::Period& period, std::span<const Cell2> histry, int igroup,
                              const double* parm, const rdms::Summaries& out);
