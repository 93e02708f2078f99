// The cheaper quadruple-precision sum against __float128 itself: the same
// bits after every step, the same floating-point flags.
#include "likelihood/quad_sum.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct Term {
  float n;
  double x;
};

bool same_bits(__float128 a, __float128 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string hex(__float128 q) {
  unsigned char b[16];
  std::memcpy(b, &q, 16);
  std::string s;
  char t[3];
  for (int i = 15; i >= 0; --i) {
    std::snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
  }
  return s;
}

// The flags the plain sequence raises over the first `end` terms.
int plain_flags_of(const std::vector<float>& n, const std::vector<double>& x, std::size_t end) {
  std::feclearexcept(FE_ALL_EXCEPT);
  __float128 s = 0;
  for (std::size_t k = 0; k < end; ++k) s += static_cast<__float128>(n[k]) * static_cast<__float128>(x[k]);
  volatile __float128 keep = s;
  (void)keep;
  const int flags = std::fetestexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  return flags;
}

// Runs the terms through the plain sequence and through QuadSum: every
// partial sum must agree to the bit, and so must the flags raised. The sum
// of a whole list, quad_sum_of, must agree on every prefix tried.
void expect_same_sequence(const std::vector<Term>& terms, const std::string& what) {
  std::vector<float> n;
  std::vector<double> x;
  std::vector<__float128> plain;
  __float128 s = 0;
  for (const Term& t : terms) {
    n.push_back(t.n);
    x.push_back(t.x);
    s += static_cast<__float128>(t.n) * static_cast<__float128>(t.x);
    plain.push_back(s);
  }
  const int all_flags = plain_flags_of(n, x, terms.size());
  QuadSum q;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    q.add(terms[k].n, terms[k].x);
    ASSERT_TRUE(same_bits(q.value(), plain[k]))
        << what << ": step " << k << " adding " << terms[k].n << " * " << terms[k].x << ": got " << hex(q.value())
        << ", __float128 gives " << hex(plain[k]);
  }
  q.raise_flags();
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), all_flags) << what;

  for (std::size_t end = 1; end <= terms.size(); end += end < 20 ? 1 : 97) {
    const int flags = plain_flags_of(n, x, end);
    bool rounded = false;
    const __float128 sum = quad_sum_of(n.data(), x.data(), end, rounded);
    if (rounded) std::feraiseexcept(FE_INEXACT);
    ASSERT_TRUE(same_bits(sum, plain[end - 1]))
        << what << ": the first " << end << " terms: got " << hex(sum) << ", __float128 gives " << hex(plain[end - 1]);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), flags) << what << ": the first " << end << " terms";
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace

// Log-probabilities of every size, mostly negative, with frequencies 1 and
// others: long runs where the sum dwarfs the terms (rounding at every step,
// ties included) and short ones where a term outgrows the sum.
TEST(QuadSum, EqualsFloat128AfterEveryStep) {
  std::mt19937_64 rng(20260);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const float frequencies[] = {1.0f, 1.0f, 1.0f, 2.0f, 3.0f, 0.5f, 10.5f, 7.3f, 1e-3f, 123456.7f, 3e7f};
  for (int run = 0; run < 200; ++run) {
    std::vector<Term> terms;
    const int length = run % 10 == 0 ? 5 : 3000;
    const int spread = 1 + run % 60;  // binary orders of magnitude the terms cover
    for (int k = 0; k < length; ++k) {
      double x = -std::ldexp(0.5 + 0.5 * u(rng), static_cast<int>(u(rng) * spread) - spread / 2);
      if (run % 3 == 0) x = std::log(u(rng));  // log-probabilities as they come
      if (run % 7 == 1 && k % 50 == 0) x = -x;  // an occasional term of the other sign
      terms.push_back({frequencies[static_cast<std::size_t>(u(rng) * 11)], x});
    }
    expect_same_sequence(terms, "run " + std::to_string(run));
  }
}

// Exact halfway cases: the term sits exactly half an ulp of the sum away, so
// the rounding is decided by evenness or by the sticky bits.
TEST(QuadSum, TiesRoundToEven) {
  std::vector<Term> terms = {{1.0f, -1.0}};
  for (int k = 0; k < 40; ++k) {
    terms.push_back({1.0f, -std::ldexp(1.0, -113)});             // exactly half an ulp of 1
    terms.push_back({1.0f, -std::ldexp(1.0, -112)});             // one ulp
    terms.push_back({1.0f, -std::ldexp(1.0 + 0x1p-52, -113)});   // a little more than half
    terms.push_back({3.0f, -std::ldexp(1.0, -114)});             // three quarters, via a product
    terms.push_back({1.0f, -std::ldexp(1.0, -200)});             // far below: sticky only
  }
  expect_same_sequence(terms, "ties");
  // A carry out of the top bit: 1.11..1 + 0.00..01 rounds up to 2.
  expect_same_sequence({{1.0f, -1.0}, {1.0f, -(1.0 - 0x1p-53)}, {1.0f, -0x1p-112}, {1.0f, -0x1p-113}}, "carry");
}

// Zeros, subnormals, infinities and NaNs, and sums that cancel to zero or
// change sign: all of them go through __float128 and must still agree.
TEST(QuadSum, SpecialValuesAndCancellation) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  expect_same_sequence({{1.0f, 0.0}, {1.0f, -0.0}, {1.0f, -2.5}, {1.0f, 0.0}, {1.0f, 2.5}, {1.0f, -0.0}}, "zeros");
  expect_same_sequence({{1.0f, -tiny}, {2.0f, -tiny}, {1.0f, -1.0}, {1.0f, -tiny}, {1.0f, 1.0}}, "subnormals");
  expect_same_sequence({{1.0f, -3.0}, {1.0f, -inf}, {1.0f, -1.0}, {1.0f, inf}, {1.0f, -1.0}}, "infinities");
  expect_same_sequence({{1.0f, -3.0}, {1.0f, nan}, {1.0f, -1.0}}, "NaN");
  expect_same_sequence({{1.0f, -1e-300}, {1.0f, -1e300}, {1.0f, 1e300}, {1.0f, -1e-300}, {1.0f, 3.0}, {1.0f, -0.5}},
                       "cancellation");
  expect_same_sequence({{1e38f, -1e300}, {3e38f, -1e300}, {1.0f, -0.1}}, "large products");
}
