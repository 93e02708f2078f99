// The vector kernels of the decompositions: values against sums written out
// here, the fixed order of the reductions (what makes the results the same on
// every machine), the norm at the ends of the double range, and empty vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numerics/blas1.h"
#include "support/near.h"

namespace b = numerics::blas1;

TEST(Blas1, ElementwiseKernels) {
  std::vector<double> x = {1.5, -2.0, 4.0}, y = {0.5, 3.0, -1.0};
  b::daxpy(3, 2.0, x.data(), y.data());
  EXPECT_EQ(y, (std::vector<double>{3.5, -1.0, 7.0}));
  // A zero multiplier leaves y alone, also where x holds a NaN.
  std::vector<double> nan_x = {std::nan("")}, keep = {2.0};
  b::daxpy(1, 0.0, nan_x.data(), keep.data());
  EXPECT_EQ(keep[0], 2.0);
  b::dscal(3, -0.5, x.data());
  EXPECT_EQ(x, (std::vector<double>{-0.75, 1.0, -2.0}));
  b::dswap(3, x.data(), y.data());
  EXPECT_EQ(y, (std::vector<double>{-0.75, 1.0, -2.0}));
  EXPECT_EQ(x, (std::vector<double>{3.5, -1.0, 7.0}));
  std::vector<double> z(3, 0.0);
  b::dcopy(3, x.data(), z.data());
  EXPECT_EQ(z, x);
  // A quarter turn: (x, y) -> (y, -x).
  std::vector<double> p = {1.0, 2.0}, q = {3.0, -4.0};
  b::drot(2, p.data(), q.data(), 0.0, 1.0);
  EXPECT_EQ(p, (std::vector<double>{3.0, -4.0}));
  EXPECT_EQ(q, (std::vector<double>{-1.0, -2.0}));
}

TEST(Blas1, ReductionsAddInIndexOrder) {
  EXPECT_EQ(b::ddot(3, std::vector<double>{1, 2, 3}.data(), std::vector<double>{4, -5, 6}.data()), 12.0);
  EXPECT_EQ(b::dasum(3, std::vector<double>{-1.5, 2.0, -0.25}.data()), 3.75);
  // 2^53 + 1 rounds back to 2^53 when added first; a blocked or pairwise sum
  // that pairs the two large terms first gives 1 instead of 0.
  const double big = 9007199254740992.0;
  const std::vector<double> terms = {big, 1.0, -big, 0.0, 0.0, 0.0, 0.0, 0.0};
  const std::vector<double> ones(terms.size(), 1.0);
  EXPECT_EQ(b::ddot(static_cast<int>(terms.size()), terms.data(), ones.data()), 0.0);
  const std::vector<double> magnitudes = {big, 1.0, big, 1.0};
  EXPECT_EQ(b::dasum(4, magnitudes.data()), 2 * big);
  // Random vectors: the sum of the products taken one by one in order.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 1; n <= 40; ++n) {
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (auto& v : x) v = u(rng);
    for (auto& v : y) v = u(rng);
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += x[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
    EXPECT_EQ(b::ddot(n, x.data(), y.data()), s) << n;
  }
}

TEST(Blas1, NormOverTheWholeRange) {
  struct Case {
    std::vector<double> x;
    double expected;
  } cases[] = {
      {{3.0, -4.0}, 5.0},
      {{0.0, 0.0}, 0.0},
      // Squares that would overflow or vanish as plain products.
      {{3e300, 4e300}, 5e300},
      {{3e-300, -4e-300}, 5e-300},
      {{std::ldexp(3.0, -1070), std::ldexp(4.0, -1070)}, std::ldexp(5.0, -1070)},  // subnormal
      // Large and mid-range together; small and mid-range together.
      {{1e300, 1.0}, 1e300},
      {{1e-300, 2.0}, 2.0},
      {{std::numeric_limits<double>::max(), 0.0}, std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(vorl_test::near(b::dnrm2(static_cast<int>(c.x.size()), c.x.data()), c.expected, 4e-16))
        << c.x[0] << ", " << c.x[1];
  // Many equal mid-range elements: sqrt(n) |a| in long double.
  std::vector<double> many(1000, -0.37);
  EXPECT_TRUE(vorl_test::near(b::dnrm2(1000, many.data()), static_cast<double>(std::sqrt(1000.0L) * 0.37L), 1e-14));
  const std::vector<double> with_nan = {1.0, std::nan(""), 2.0};
  EXPECT_TRUE(std::isnan(b::dnrm2(3, with_nan.data())));
  const std::vector<double> with_inf = {1e-300, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(b::dnrm2(2, with_inf.data()), std::numeric_limits<double>::infinity());
}

TEST(Blas1, EmptyVectorsTouchNothing) {
  double x = 5.0, y = 7.0;
  b::daxpy(0, 2.0, &x, &y);
  b::dscal(0, 2.0, &x);
  b::dswap(0, &x, &y);
  b::dcopy(0, &x, &y);
  b::drot(0, &x, &y, 0.0, 1.0);
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(y, 7.0);
  EXPECT_EQ(b::ddot(0, &x, &y), 0.0);
  EXPECT_EQ(b::dasum(0, &x), 0.0);
  EXPECT_EQ(b::dnrm2(0, &x), 0.0);
  EXPECT_EQ(b::dnrm2(-1, &x), 0.0);
}
