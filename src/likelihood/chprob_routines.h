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
// Multi-state live recaptures (data type 9).
ChprobResult chprob009(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
// Which reals chprob009 reads for a record: S, p and the given movements of
// every stratum in its release cohort's row, from its release to its last
// occasion.
int chprob009_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
// Arms of the shared routine: multi-state live and dead encounters, and the
// open robust-design multi-state model with seniority.
ChprobResult chprob_multistate_live_dead(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                         const double* parm, const ChprobScans& scans);
// Which reals the live and dead arm reads for a record.
int chprob_multistate_live_dead_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
ChprobResult chprob_open_robust_multistate_seniority(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                                     const double* parm, const ChprobScans& scans);
