// The run-length diagnostic on two-state Markov chains with known
// transition probabilities, against the closed form of the burn-in and the
// run length written out here; its searches on sequences too short to decide;
// and the normal quantile it uses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sampling/gibbsit.h"
#include "support/near.h"
#include "support/test_kit.h"

using vorl_test::near;

namespace {

constexpr double r_accuracy = 0.0125, s_probability = 0.95, eps_tolerance = 0.001;
// The standard normal quantile of (1 + 0.95) / 2.
constexpr double phi = 1.959963984540054;

// A two-state chain: from 0 to 1 with probability alpha, from 1 to 0 with
// probability beta, started from its stationary distribution.
std::vector<int> markov_chain(int n, double alpha, double beta, std::uint64_t seed) {
  vorl_test::Lcg64 u{seed};
  std::vector<int> z;
  int state = u() < alpha / (alpha + beta) ? 1 : 0;
  for (int t = 0; t < n; ++t) {
    z.push_back(state);
    const double move = state == 0 ? alpha : beta;
    if (u() < move) state = 1 - state;
  }
  return z;
}

std::vector<double> as_doubles(const std::vector<int>& z) { return std::vector<double>(z.begin(), z.end()); }

// The closed form: transition probabilities counted in the sequence thinned
// by k, then the burn-in, the run length and the pilot size.
struct ClosedForm {
  double alpha, beta;
  long long burn_in, keep, n0;
};
ClosedForm closed_form(const std::vector<int>& z, int k) {
  double n[2][2] = {};
  for (std::size_t t = static_cast<std::size_t>(k); t < z.size(); t += static_cast<std::size_t>(k))
    n[z[t - static_cast<std::size_t>(k)]][z[t]] += 1;
  ClosedForm c;
  c.alpha = n[0][1] / (n[0][0] + n[0][1]);
  c.beta = n[1][0] / (n[1][0] + n[1][1]);
  const double a = c.alpha + c.beta;
  double ones = 0;
  for (int v : z) ones += v;
  const double p0 = ones / static_cast<double>(z.size());
  const double r2 = r_accuracy * r_accuracy;
  c.burn_in = static_cast<long long>(std::log(eps_tolerance * a / std::max(c.alpha, c.beta)) / std::log(std::fabs(1 - a)) + 1) * k;
  c.keep = static_cast<long long>((2 - a) * c.alpha * c.beta * phi * phi / (a * a * a * r2) + 1) * k;
  c.n0 = static_cast<long long>((1 - p0) * p0 * phi * phi / r2 + 1);
  return c;
}

double normal_quantile(double p) {
  double lo = -40, hi = 40;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

TEST(Gibbsit, NormalQuantileToSevenDigits) {
  for (double p : {0.975, 0.5, 0.3, 0.6, 0.01, 0.9999, 1e-12, 1 - 1e-9})
    EXPECT_TRUE(near(gibbsit::ppnd7(p), normal_quantile(p), 1e-6, 1e-9)) << p;
  EXPECT_TRUE(near(gibbsit::ppnd7(0.975), phi, 1e-7));
  EXPECT_EQ(gibbsit::ppnd7(0.0), 0.0);
  EXPECT_EQ(gibbsit::ppnd7(1.0), 0.0);
}

TEST(Gibbsit, FirstOrderChainAgainstTheClosedForm) {
  // alpha 0.1 and beta 0.3: the chain forgets its start at the rate
  // |1 - alpha - beta| = 0.6 per step.
  const std::vector<int> z = markov_chain(20000, 0.1, 0.3, 17);
  const gibbsit::RunLength g = gibbsit::gibbmain(as_doubles(z), 0.0, r_accuracy, s_probability, eps_tolerance);
  ASSERT_EQ(g.code, gibbsit::ok);
  // A first-order chain needs no thinning to be one.
  EXPECT_EQ(g.k1, 1);
  const ClosedForm c = closed_form(z, 1);
  EXPECT_NEAR(c.alpha, 0.1, 0.01);
  EXPECT_NEAR(c.beta, 0.3, 0.02);
  EXPECT_EQ(g.burn_in, c.burn_in);
  EXPECT_EQ(g.keep, c.keep);
  EXPECT_EQ(g.n0, c.n0);
  // Near the values of the true probabilities: burn-in
  // trunc(ln(0.001 * 0.4 / 0.3) / ln 0.6 + 1) = 13, run length
  // trunc(1.6 * 0.03 * phi^2 / (0.4^3 * 0.0125^2) + 1) = 18440.
  EXPECT_NEAR(g.burn_in, 13, 1);
  EXPECT_NEAR(g.keep, 18440, 3000);
  // Independence takes a few more steps: the correlation 0.6^k must fall
  // below what 20000 / k draws can show.
  EXPECT_GE(g.k0, 3);
  EXPECT_LE(g.k0, 10);

  // The same chain as draws of a parameter cut at the quantile that holds
  // its ones: the diagnostic of those draws is the diagnostic of the chain.
  vorl_test::Lcg64 u{5};
  std::vector<double> x;
  double ones = 0;
  for (int v : z) {
    x.push_back(v == 1 ? -(1 + u()) : 1 + u());
    ones += v;
  }
  const gibbsit::RunLength q = gibbsit::gibbmain(x, ones / static_cast<double>(z.size()), r_accuracy, s_probability,
                                                 eps_tolerance);
  ASSERT_EQ(q.code, gibbsit::ok);
  EXPECT_EQ(q.k1, g.k1);
  EXPECT_EQ(q.k0, g.k0);
  EXPECT_EQ(q.burn_in, g.burn_in);
  EXPECT_EQ(q.keep, g.keep);
  EXPECT_EQ(q.n0, g.n0);
}

TEST(Gibbsit, SecondOrderChainIsThinnedAndCountsAreMultiplesOfTheThinning) {
  // Two independent chains interleaved: each element depends on the one two
  // steps back, not on its neighbour. Thinned by 2 it is the first chain.
  const std::vector<int> a = markov_chain(10000, 0.1, 0.3, 3), b = markov_chain(10000, 0.1, 0.3, 4);
  std::vector<int> z;
  for (std::size_t t = 0; t < a.size(); ++t) {
    z.push_back(a[t]);
    z.push_back(b[t]);
  }
  const gibbsit::RunLength g = gibbsit::gibbmain(as_doubles(z), 0.0, r_accuracy, s_probability, eps_tolerance);
  ASSERT_EQ(g.code, gibbsit::ok);
  EXPECT_EQ(g.k1, 2);
  const ClosedForm c = closed_form(z, 2);
  EXPECT_EQ(g.burn_in, c.burn_in);
  EXPECT_EQ(g.keep, c.keep);
  EXPECT_EQ(g.burn_in % 2, 0);
  EXPECT_EQ(g.keep % 2, 0);
  EXPECT_GE(g.k0, g.k1);
}

TEST(Gibbsit, RowsThatCannotBeFormed) {
  struct Case {
    const char* what;
    std::vector<double> x;
    double q;
    int code;
  } cases[] = {
      // Thinned by 1 the test prefers a second order; thinned by 2 the
      // sequence is too short for the test: the search stops there.
      {"four draws", {0, 1, 1, 0}, 0.0, gibbsit::not_formed},
      {"two draws", {0, 1}, 0.0, gibbsit::not_formed},
      {"one draw", {1}, 0.0, gibbsit::not_formed},
      {"no draws", {}, 0.0, gibbsit::not_formed},
      {"one state only", std::vector<double>(50, 0.4), 0.025, gibbsit::not_formed},
      {"alternating states", {}, 0.0, gibbsit::not_formed},
      {"not a 0/1 sequence", {0, 1, 0.5, 1}, 0.0, gibbsit::not_zero_one},
  };
  for (int t = 0; t < 60; ++t) cases[5].x.push_back(t % 2);
  for (const Case& c : cases) EXPECT_EQ(gibbsit::gibbmain(c.x, c.q, r_accuracy, s_probability, eps_tolerance).code, c.code) << c.what;

  // alpha + beta = 1: the logarithm of |1 - a| is minus infinity and the
  // burn-in is one thinning step.
  const gibbsit::RunLength h = gibbsit::run_length_counts(0.5, 0.5, 3, 0.5, r_accuracy, s_probability, eps_tolerance);
  ASSERT_EQ(h.code, gibbsit::ok);
  EXPECT_EQ(h.burn_in, 3);
  EXPECT_EQ(h.keep, static_cast<int>(0.25 * phi * phi / (r_accuracy * r_accuracy) + 1) * 3);
  // A run length beyond 32 bits cannot be formed.
  EXPECT_EQ(gibbsit::run_length_counts(1e-6, 1e-6, 1, 0.5, r_accuracy, s_probability, eps_tolerance).code,
            gibbsit::not_formed);
}
