#pragma once
// random_values_module: seeding and deviates for the stochastic optimisers and
// the MCMC sampler. One uniform generator for the process; not for use from
// several threads at once.
#include <cstdint>

namespace random_values_module {

inline std::int32_t iseed = 0;  // 0: no seed set; after seeding, the seed used
inline std::int32_t iset = 0;   // 1 while gset holds a normal deviate not yet returned
inline double gset = 0.0;

// Number of 32-bit words the uniform generator takes as its seed.
inline constexpr int seed_size = 8;

// Seeds the generator from iseed, or from the clock and the process number
// when iseed is 0 (storing that value in iseed, so the run can be repeated).
void init_random_seed();
double ranuni();                    // uniform on [0, 1)
double uniform(double a, double b); // (b - a) u + a
double rannor();                    // standard normal, polar method
std::int32_t lcg(std::int64_t& s);  // one word of the seed from the state s

// The seed words last given to the generator (for tests and diagnostics).
void seed_words(std::int32_t (&words)[seed_size]);

}  // namespace random_values_module
