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

// Arms of open-population models with latent classes: live recaptures, the
// Pradel models with seniority, lambda or recruitment, and Link-Barker.
ChprobResult chprob_live_mixture_arm(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                     const double* parm, const ChprobScans& scans);
ChprobResult chprob_pradel_seniority_mixture_arm(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                                 const double* parm, const ChprobScans& scans);
ChprobResult chprob_pradel_lambda_mixture_arm(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                              const double* parm, const ChprobScans& scans);
ChprobResult chprob_pradel_recruitment_mixture_arm(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                                   const double* parm, const ChprobScans& scans);
ChprobResult chprob_link_barker_mixture_arm(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                            const double* parm, const ChprobScans& scans);
// Arms of open-population models with individual random effects: live
// recaptures and Link-Barker.
ChprobResult chprob_live_random_effects_arm(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                            const double* parm, const ChprobScans& scans);
ChprobResult chprob_link_barker_random_effects_arm(std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                                   const double* parm, const ChprobScans& scans);
