#pragma once
// status_module: the dimensions of the data set of PROC CHMATRIX.
#include <array>
#include <string>

namespace status_module {

// ---- data dimensions of PROC CHMATRIX ----------------------------------------
inline int noccas = 0;      // occasions per history
inline int ngrps = 0;       // groups
inline int nhist = 0;       // history records (filled records after the data are read)
inline int nicovs = 0;      // individual covariates
inline int nstrta = 1;      // strata
inline int dattyp = 0;      // the data type (catalogue/data_types.h); 0 before any data set
inline int nprimy = 1;         // primary periods

// The value a missing individual covariate holds.
inline constexpr double missrwp = -9999.0;

}  // namespace status_module
