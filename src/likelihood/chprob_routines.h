#pragma once
// The history-probability routines of this version and the arms of the
// shared routine, as the registry of data types names them.
#include "likelihood/chprob.h"

// The shared routine of the data types without one of their own.
ChprobResult chprob(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
// Live recaptures (data type 1).
ChprobResult chprob001(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);
