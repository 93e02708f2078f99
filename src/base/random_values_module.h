#pragma once
// random_values_module: seeding and deviates for the stochastic optimisers and
// the MCMC sampler. The job owns one generator and hands it to whatever draws
// from it; not for use from several threads at once.
#include <cstdint>

namespace random_values_module {

// Number of 32-bit words the uniform generator takes as its seed.
inline constexpr int seed_size = 8;

std::int32_t lcg(std::int64_t& s);  // one word of the seed from the state s

// The uniform generator of a job with its seed and the normal deviate kept
// for the next call of rannor.
class RandomValues {
 public:
  std::int32_t seed = 0;  // iseed: 0, no seed set; after seeding, the seed used

  // Seeds the generator from seed, or from the clock and the process number
  // when seed is 0 (storing that value in seed, so the run can be repeated).
  void init_random_seed();
  double ranuni();                    // uniform on [0, 1)
  double uniform(double a, double b); // (b - a) u + a
  double rannor();                    // standard normal, polar method
  // Whether a normal deviate is kept for the next call of rannor (iset).
  bool normal_kept() const { return normal_kept_; }
  // The seed words last given to the generator (for tests and diagnostics).
  void seed_words(std::int32_t (&words)[seed_size]) const;

 private:
  // xoshiro256**, 256 bits of state taken from eight 32-bit seed words.
  std::uint64_t state_[4] = {0x9e3779b97f4a7c15ULL, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL,
                             0x2545f4914f6cdd1dULL};
  std::int32_t words_[seed_size] = {};
  bool normal_kept_ = false;  // iset
  double kept_normal_ = 0.0;  // gset

  void put(const std::int32_t (&w)[seed_size]);
  std::uint64_t next();
  double next_double();  // the top 53 bits as a double in [0, 1)
};

}  // namespace random_values_module
