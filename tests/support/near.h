#pragma once
// One comparison of numbers for the tests: |actual − expected| within
// rel·|expected| or within abs_floor, whichever is larger (the floor serves
// values near zero). A NaN matches only a NaN, an infinity only the same
// infinity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace vorl_test {

inline ::testing::AssertionResult near(double actual, double expected, double rel,
                                       double abs_floor = 0.0) {
  if (std::isnan(expected) || std::isnan(actual)) {
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  } else if (std::isinf(expected) || std::isinf(actual)) {
    if (actual == expected) return ::testing::AssertionSuccess();
  } else {
    const double diff = std::fabs(actual - expected);
    if (diff <= std::fmax(rel * std::fabs(expected), abs_floor)) return ::testing::AssertionSuccess();
  }
  char text[200];
  std::snprintf(text, sizeof text,
                "got %.17g, expected %.17g (difference %.3g; relative tolerance %.3g, absolute floor %.3g)",
                actual, expected, std::fabs(actual - expected), rel, abs_floor);
  return ::testing::AssertionFailure() << text;
}

}  // namespace vorl_test
