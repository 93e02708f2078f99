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

// Dead recoveries (data type 2): survival and reporting of the release
// cohort's row.
ChprobResult chprob002(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
int chprob002_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
// Joint live and dead encounters, Barker (data type 8).
ChprobResult chprob008(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
int chprob008_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
// Dead recoveries with a mixture of survival classes (data type 139).
ChprobResult chprob139(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
int chprob139_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
// Dead recoveries with random effects on survival and reporting (data type 140).
ChprobResult chprob140(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
int chprob140_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);

// Arms of the shared routine for designs in which an animal is released once
// and followed: joint live recaptures and dead recoveries (Burnham), known
// fate, recoveries conditional on recovery, Brownie dead recoveries and nest
// success; each with which reals a record reads.
ChprobResult chprob_both(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm,
                         const ChprobScans& scans);
int chprob_both_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
ChprobResult chprob_known(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm,
                          const ChprobScans& scans);
int chprob_known_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
ChprobResult chprob_bto(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm,
                        const ChprobScans& scans);
int chprob_bto_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
ChprobResult chprob_brownie(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm,
                            const ChprobScans& scans);
int chprob_brownie_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
ChprobResult chprob_nest(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm,
                         const ChprobScans& scans);
int chprob_nest_reads(std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals);
