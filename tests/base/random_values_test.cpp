// Seeding and deviates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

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
std::vector<std::int32_t> words_after_seeding(rv::RandomValues& random, std::int32_t seed) {
  random.seed = seed;
  random.init_random_seed();
  std::int32_t w[rv::seed_size];
  random.seed_words(w);
  return std::vector<std::int32_t>(w, w + rv::seed_size);
}
std::vector<std::int32_t> words_after_seeding(std::int32_t seed) {
  rv::RandomValues random;
  return words_after_seeding(random, seed);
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
    rv::RandomValues random;
    EXPECT_EQ(words_after_seeding(random, c.seed), expected) << c.seed;
    EXPECT_EQ(random.seed, c.seed);
  }
  EXPECT_EQ(words_after_seeding(1)[0], 279470273);
  EXPECT_EQ(words_after_seeding(-1), words_after_seeding(1));
  for (auto w : words_after_seeding(50000)) EXPECT_LE(w, 0);
  auto zero = words_after_seeding(65536);
  EXPECT_EQ(zero[0], 587616496);
  EXPECT_EQ(zero[1], 134135365);
}

TEST(Seeding, ClockSeedIsStoredAndRepeatsTheStream) {
  rv::RandomValues random;
  EXPECT_EQ(random.seed, 0);
  random.init_random_seed();
  const std::int32_t used = random.seed;
  EXPECT_NE(used, 0);
  double first[5];
  for (double& x : first) x = random.ranuni();
  random.seed = used;
  random.init_random_seed();
  for (double x : first) EXPECT_EQ(random.ranuni(), x);
}

TEST(Deviates, PolarMethodPairsAndCache) {
  rv::RandomValues random;
  EXPECT_FALSE(random.normal_kept());
  random.seed = 7;
  random.init_random_seed();
  // Replay the uniform stream to find the first accepted pair.
  double x = 0, y = 0, rsq = 0;
  do {
    x = 2 * random.ranuni() - 1;
    y = 2 * random.ranuni() - 1;
    rsq = x * x + y * y;
  } while (!(rsq > 0 && rsq < 1));
  const double fac = std::sqrt(-2 * std::log(rsq) / rsq);
  random.init_random_seed();
  EXPECT_EQ(random.rannor(), y * fac);
  // The second of the pair is kept for the next call.
  EXPECT_TRUE(random.normal_kept());
  EXPECT_EQ(random.rannor(), x * fac);
  EXPECT_FALSE(random.normal_kept());
  // A new seeding forgets a kept deviate: the same seed gives the same
  // normal deviates from the first, whatever was drawn before.
  random.init_random_seed();
  EXPECT_EQ(random.rannor(), y * fac);
  EXPECT_TRUE(random.normal_kept());
  random.init_random_seed();
  EXPECT_FALSE(random.normal_kept());
  EXPECT_EQ(random.rannor(), y * fac);
}

TEST(Deviates, UniformRangeAndMoments) {
  rv::RandomValues random;
  random.seed = 99;
  random.init_random_seed();
  double sum = 0, sum2 = 0;
  const int n = 200000;
  for (int k = 0; k < n; ++k) {
    double u = random.uniform(2, 5);
    ASSERT_GE(u, 2.0);
    ASSERT_LT(u, 5.0);
    double r = random.uniform(5, 2);
    ASSERT_GT(r, 2.0);
    ASSERT_LE(r, 5.0);
    double z = random.rannor();
    sum += z;
    sum2 += z * z;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sum2 / n, 1.0, 0.02);
}

// Each job has its own generator: two seeded alike give the same streams
// whatever the other draws in between, and drawing from one leaves the other
// where it was.
TEST(Deviates, GeneratorsAreIndependent) {
  rv::RandomValues alone, first, second;
  for (rv::RandomValues* g : {&alone, &first, &second}) {
    g->seed = 20240607;
    g->init_random_seed();
  }
  std::vector<double> expected;
  for (int k = 0; k < 6; ++k) expected.push_back(k % 3 == 2 ? alone.rannor() : alone.ranuni());
  for (int k = 0; k < 6; ++k) {
    for (int j = 0; j <= k; ++j) second.ranuni();  // the other job draws in between
    EXPECT_EQ(k % 3 == 2 ? first.rannor() : first.ranuni(), expected[static_cast<std::size_t>(k)]) << k;
  }
  second.seed = 0;
  second.init_random_seed();
  EXPECT_EQ(first.seed, 20240607);
}
