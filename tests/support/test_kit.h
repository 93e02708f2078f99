#pragma once
// Small helpers many tests need.
#include <cmath>

namespace vorl_test {

// The inverse of the logit link, and the link. No guard: the tests give
// arguments well inside the range where both are finite.
inline double expit(double x) { return 1 / (1 + std::exp(-x)); }
inline double logit(double p) { return std::log(p / (1 - p)); }

}  // namespace vorl_test
