#pragma once
// data_module: the data set of PROC CHMATRIX and the model of PROC ESTIMATE.
#include <cstdint>

namespace data_module {

// Gauss-Hermite nodes of the random-effects data types: set once per job at
// start-up and changed only by the NODES option, so a value stays in force
// for later data sets that give none.
inline std::int32_t order = 101;

}  // namespace data_module
