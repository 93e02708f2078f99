#pragma once
// status_module: the dimensions of the data set of PROC CHMATRIX.
#include <array>
#include <string>

namespace status_module {

// ---- data dimensions of PROC CHMATRIX ----------------------------------------
inline int nprimy = 1;         // primary periods

// The value a missing individual covariate holds.
inline constexpr double missrwp = -9999.0;

}  // namespace status_module
