#pragma once
// State of the PROC ESTIMATE procedure that its statement readers share.
#include "driver/farray.h"

namespace estmat_state {

inline FArray<double, 2> design;         // the design matrix: nlogit rows, ncovs columns
inline FArray<int, 1> designicvarflag;   // 1 for a row with a covariate or function cell
inline int priorcap = 0;                 // 1 when PRIORCAPL or PRIORCAPD is used
inline int word_offset = 0;              // words taken by the functions of the row so far
inline int identity = 0;                 // DESIGN MATRIX IDENTITY
inline int column = 0;                   // design column whose cell is being read
inline int ninitial = -1;                // values of an INITIAL statement before the design, -1 when none

// Parameters counted as estimable from the largest gap between successive
// singular values of the information matrix, in the last fit.
inline int npargap = 0;

}  // namespace estmat_state
