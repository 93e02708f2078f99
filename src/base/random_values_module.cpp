/*
 * Turns one integer seed into a reproducible stream of uniform and normal deviates. Seeding
 * expands the squared seed through lcg into eight words, which put packs into the 256-bit state.
 * Uniform and normal draws both advance that one state through next, so the order in which callers
 * mix them shapes the results.
 */
#include "base/random_values_module.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "base/runtime.h"

namespace random_values_module {

namespace {

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

void RandomValues::put(const std::int32_t (&w)[seed_size]) {
  std::memcpy(words_, w, sizeof words_);
  // Even words fill the low half, odd words the high half; the unsigned casts stop a negative word
  // from sign-extending over its partner.
  for (int k = 0; k < 4; ++k)
    state_[k] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(w[2 * k + 1])) << 32) |
                static_cast<std::uint32_t>(w[2 * k]);
  // An all-zero state would stay zero for ever.
  if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 0x9e3779b97f4a7c15ULL;
}

std::uint64_t RandomValues::next() {
  std::uint64_t* s = state_;
  const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

// Dropping 11 bits leaves 53, which a double holds exactly, so the largest result is 1 - 2^-53,
// never 1.
double RandomValues::next_double() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Zero would be a fixed point of the multiplication, hence the fixed restart. Reducing s below
// 2^32 first keeps the product near 1.2e18, inside 64 bits. From s = 1 the first word is
// 279470273.
std::int32_t lcg(std::int64_t& s) {
  if (s == 0) {
    s = 2735100143LL;
    return 587616496;
  }
  s = s % 4294967296LL;
  s = (s * 279470273LL) % 4294967291LL;
  return static_cast<std::int32_t>(s % 2147483647LL);
}

void RandomValues::init_random_seed() {
  if (seed == 0) {
    std::int32_t count = runtime::system_clock().count;
    if (count == 0) {
      auto v = runtime::date_and_time();
      std::uint32_t sum = static_cast<std::uint32_t>(v[0] - 1970) * static_cast<std::uint32_t>(1471228928) +
                          static_cast<std::uint32_t>(v[1]) * static_cast<std::uint32_t>(-1616567296) +
                          static_cast<std::uint32_t>(v[2]) * 86400000u + static_cast<std::uint32_t>(v[4]) * 3600000u +
                          static_cast<std::uint32_t>(v[5]) * 60000u + static_cast<std::uint32_t>(v[6]) * 1000u +
                          static_cast<std::uint32_t>(v[7]);
      count = static_cast<std::int32_t>(sum);
    }
    // A later call finds seed nonzero and therefore restarts the same stream.
    seed = count ^ static_cast<std::int32_t>(getpid());
  }
  // Only the square of the seed is used, wrapped to 32 bits.
  std::int64_t t = wrap32(static_cast<std::int64_t>(seed) * static_cast<std::int64_t>(seed));
  std::int32_t words[seed_size];
  for (auto& w : words) w = lcg(t);
  put(words);
  // A normal deviate kept from the old stream would otherwise come first in
  // the new one, and the same seed would not give the same deviates.
  normal_kept_ = false;
  kept_normal_ = 0.0;
}

double RandomValues::ranuni() { return next_double(); }

double RandomValues::uniform(double a, double b) {
  double u = next_double();
  return (b - a) * u + a;
}

double RandomValues::rannor() {
  if (normal_kept_) {
    normal_kept_ = false;
    return kept_normal_;
  }
  double x, y, rsq;
  // Rejects points outside the unit circle, and the origin, where the logarithm and division would
  // fail.
  do {
    double u1 = next_double();
    double u2 = next_double();
    x = 2.0 * u1 - 1.0;
    y = 2.0 * u2 - 1.0;
    rsq = x * x + y * y;
  } while (!(rsq > 0.0 && rsq < 1.0));
  double fac = std::sqrt(-(2.0 * std::log(rsq)) / rsq);
  // Each accepted pair yields two deviates: y is returned now, x on the next call without drawing.
  kept_normal_ = x * fac;
  normal_kept_ = true;
  return y * fac;
}

// Copies the words as put received them, not the advancing state; they are zeros before the first
// seeding.
void RandomValues::seed_words(std::int32_t (&words)[seed_size]) const { std::memcpy(words, words_, sizeof words); }

}  // namespace random_values_module
