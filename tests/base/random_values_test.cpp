// Seeding and deviates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "base/random_values_module.h"

namespace rv = random_values_module;

namespace {
// The seed words of a seed, by the rule written out independently here.
std::int32_t expected_word(__int128& s) {
  if (s == 0) {
    s = 2735100143LL;
    return 587616496;
  }
  s = s % 4294967296LL;
  s = (s * 279470273) % 4294967291LL;
  return static_cast<std::int32_t>(s % 2147483647);
}
std::vector<std::int32_t> words_after_seeding(std::int32_t seed) {
  rv::iseed = seed;
  rv::init_random_seed();
  std::int32_t w[rv::seed_size];
  rv::seed_words(w);
  return std::vector<std::int32_t>(w, w + rv::seed_size);
}
}  // namespace

TEST(Lcg, StartsFromZeroWithTheFixedWords) {
  std::int64_t s = 0;
  EXPECT_EQ(rv::lcg(s), 587616496);
  EXPECT_EQ(rv::lcg(s), 134135365);
}

TEST(Seeding, WordsFromTheSquareOfTheSeed) {
  struct Case {
    std::int32_t seed;
  } cases[] = {{1}, {-1}, {50000}, {65536}, {123456789}, {-2147483647 - 1}};
  for (auto c : cases) {
    std::int64_t sq = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.seed) * static_cast<std::uint32_t>(c.seed));
    __int128 s = sq;
    std::vector<std::int32_t> expected;
    for (int k = 0; k < rv::seed_size; ++k) expected.push_back(expected_word(s));
    EXPECT_EQ(words_after_seeding(c.seed), expected) << c.seed;
    EXPECT_EQ(rv::iseed, c.seed);
  }
  EXPECT_EQ(words_after_seeding(1)[0], 279470273);
  EXPECT_EQ(words_after_seeding(-1), words_after_seeding(1));
  for (auto w : words_after_seeding(50000)) EXPECT_LE(w, 0);
  auto zero = words_after_seeding(65536);
  EXPECT_EQ(zero[0], 587616496);
  EXPECT_EQ(zero[1], 134135365);
}

TEST(Seeding, ClockSeedIsStoredAndRepeatsTheStream) {
  rv::iseed = 0;
  rv::init_random_seed();
  const std::int32_t used = rv::iseed;
  EXPECT_NE(used, 0);
  double first[5];
  for (double& x : first) x = rv::ranuni();
  rv::iseed = used;
  rv::init_random_seed();
  for (double x : first) EXPECT_EQ(rv::ranuni(), x);
}

TEST(Deviates, PolarMethodPairsAndCache) {
  rv::iset = 0;
  rv::iseed = 7;
  rv::init_random_seed();
  // Replay the uniform stream to find the first accepted pair.
  double x = 0, y = 0, rsq = 0;
  do {
    x = 2 * rv::ranuni() - 1;
    y = 2 * rv::ranuni() - 1;
    rsq = x * x + y * y;
  } while (!(rsq > 0 && rsq < 1));
  const double fac = std::sqrt(-2 * std::log(rsq) / rsq);
  rv::init_random_seed();
  EXPECT_EQ(rv::rannor(), y * fac);
  // The second of the pair is kept for the next call.
  EXPECT_EQ(rv::iset, 1);
  EXPECT_EQ(rv::rannor(), x * fac);
  EXPECT_EQ(rv::iset, 0);
  // A new seeding forgets a kept deviate: the same seed gives the same
  // normal deviates from the first, whatever was drawn before.
  rv::init_random_seed();
  EXPECT_EQ(rv::rannor(), y * fac);
  EXPECT_EQ(rv::iset, 1);
  rv::init_random_seed();
  EXPECT_EQ(rv::iset, 0);
  EXPECT_EQ(rv::rannor(), y * fac);
}

TEST(Deviates, UniformRangeAndMoments) {
  rv::iseed = 99;
  rv::init_random_seed();
  double sum = 0, sum2 = 0;
  const int n = 200000;
  for (int k = 0; k < n; ++k) {
    double u = rv::uniform(2, 5);
    ASSERT_GE(u, 2.0);
    ASSERT_LT(u, 5.0);
    double r = rv::uniform(5, 2);
    ASSERT_GT(r, 2.0);
    ASSERT_LE(r, 5.0);
    double z = rv::rannor();
    sum += z;
    sum2 += z * z;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sum2 / n, 1.0, 0.02);
}
