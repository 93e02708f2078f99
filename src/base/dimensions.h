#pragma once
// status_module: the value that stands for a missing individual covariate.
#include <array>
#include <string>

namespace status_module {

// The value a missing individual covariate holds.
inline constexpr double missrwp = -9999.0;

}  // namespace status_module
