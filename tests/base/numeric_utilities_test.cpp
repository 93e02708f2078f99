// Guarded exponentials, logits, binomial coefficients and sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/model_settings.h"
#include "base/numeric_utilities.h"


namespace sm = status_module;

// Compares the numeric helpers with independent references: std::exp and std::log at fixed bounds,
// binomials built up by a recurrence, and std::sort. Extreme arguments must give bounded results
// instead of zero or infinity. Equality is exact except for the binomials away from both ends of a
// row, which get a relative tolerance.
TEST(GuardedExp, StaysNormalAndFinite) {
  EXPECT_EQ(sm::exprep(-1000), std::exp(-708.3964185322641));
  EXPECT_TRUE(std::isnormal(sm::exprep(-1000)));
  EXPECT_EQ(sm::exprep(1000), std::exp(709.782712893384));
  EXPECT_TRUE(std::isfinite(sm::exprep(1000)));
  EXPECT_EQ(sm::exprep(1.0), std::exp(1.0));
  EXPECT_EQ(sm::expit(0), 0.5);
  EXPECT_EQ(sm::expit(800), 1.0);
  // The exponent 800 is cut to the upper bound before the division, which leaves about 5.6e-309
  // where an infinite exponential would give 0.
  EXPECT_EQ(sm::expit(-800), 1.0 / (1.0 + std::exp(709.782712893384)));
  EXPECT_GT(sm::expit(-800), 0.0);
}

TEST(Logit, HeldInRange) {
  struct Case {
    double p, expected;
  } cases[] = {{0.0, -708.3964185322641},  {-3.0, -708.3964185322641}, {1e-309, -708.3964185322641},
               {1.0, 709.782712893384},    {7.0, 709.782712893384},    {0.5, 0.0},
               {0.25, std::log(1.0 / 3.0)}};
  // Zero, negative and subnormal p such as 1e-309 share the lower bound, and p of 1 or more the
  // upper; inside, 0.25 gives log(0.25 / 0.75).
  for (auto c : cases) EXPECT_EQ(sm::logit(c.p), c.expected) << c.p;
}

TEST(Bincoef, AgreesWithExactBinomials) {
  for (int n = 0; n <= 60; ++n) {
    long double exact = 1;
    for (int k = 0; k <= n; ++k) {
      // Multiplying before dividing keeps the quotient whole, as the product is k times the new
      // binomial: for n = 10, k = 2 it is 10 * 9 / 2 = 45.
      if (k > 0) exact = exact * (n - k + 1) / k;
      double b = sm::bincoef(n, k);
      if (k <= 2 || n - k <= 2)
        EXPECT_EQ(b, static_cast<double>(exact)) << n << " " << k;  // the closed forms are exact
      else
        EXPECT_NEAR(b / static_cast<double>(exact), 1.0, 1e-12) << n << " " << k;
    }
  }
  EXPECT_EQ(sm::bincoef(10, 8), 45.0);
  EXPECT_TRUE(std::isfinite(sm::bincoef(5000, 2500)));  // held below the largest double
}

TEST(QuickSort, AgreesWithStdSort) {
  std::mt19937_64 rng(12345);
  std::vector<std::vector<double>> inputs;
  // The sizes include empty and single-element lists and lie on both sides of six, the length
  // tried on its own against interchange_sort below.
  for (int n : {0, 1, 2, 5, 6, 7, 8, 13, 100, 1000, 4096}) {
    std::vector<double> v(static_cast<std::size_t>(n));
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    for (auto& x : v) x = u(rng);
    inputs.push_back(v);
    std::vector<double> dup(v.size());
    // Only the values 0, 1 and 2 occur, so long lists are full of ties.
    for (auto& x : dup) x = static_cast<double>(rng() % 3);
    inputs.push_back(dup);
    auto sorted = v;
    std::sort(sorted.begin(), sorted.end());
    inputs.push_back(sorted);
    std::reverse(sorted.begin(), sorted.end());
    inputs.push_back(sorted);
    std::vector<double> pipe(v.size());
    // Rises to the middle and falls again: eight elements give 0 1 2 3 4 3 2 1.
    for (std::size_t k = 0; k < pipe.size(); ++k) pipe[k] = static_cast<double>(std::min(k, pipe.size() - k));
    inputs.push_back(pipe);
    inputs.push_back(std::vector<double>(v.size(), 2.5));
  }
  for (const auto& input : inputs) {
    auto ours = input, reference = input;
    sm::quick_sort(ours.data(), static_cast<int>(ours.size()));
    std::sort(reference.begin(), reference.end());
    EXPECT_EQ(ours, reference) << "n = " << input.size();
  }
}

TEST(QuickSort, StridedShortAndUnorderedLists) {
  // Every second element of an array: the others stay where they are.
  std::vector<double> v = {9, -1, 8, -2, 7, -3, 6, -4, 5, -5, 4, -6, 3, -7, 2, -8};
  // The 8 counts the elements to sort, not the array's 16; with stride 2 they sit at indexes 0, 2,
  // up to 14.
  sm::quick_sort(v.data(), 8, 2);
  EXPECT_EQ(v, (std::vector<double>{2, -1, 3, -2, 4, -3, 5, -4, 6, -5, 7, -6, 8, -7, 9, -8}));

  // Six elements: exactly the exchange sort.
  std::vector<double> six = {3, 1, 2, 1, 0, -1}, six_ex = six;
  sm::quick_sort(six.data(), 6);
  sm::interchange_sort(six_ex.data(), 6);
  EXPECT_EQ(six, six_ex);

  // NaN stops neither scan, yet the sort ends and keeps every value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> with_nan = {5, nan, 3, 9, nan, 1, 7, 2, nan, 4};
  sm::quick_sort(with_nan.data(), static_cast<int>(with_nan.size()));
  // Only the number of NaNs is checked, since NaN has no place in the order and compares unequal
  // even to itself.
  EXPECT_EQ(std::count_if(with_nan.begin(), with_nan.end(), [](double x) { return std::isnan(x); }), 3);
}
