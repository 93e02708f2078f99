#pragma once
// Multi-species occupancy written out by enumeration, independently of the
// program: a site holds one of the 2^n sets of species z (bit s - 1 for
// species s), with probability exp(sum of f_t over the non-empty sets t
// contained in z) over the sum of that for every z (the empty set giving
// exp(0)); given z, each survey detects each present species s with its
// probability p(s, i) and never an absent one. A survey cell holds the set
// of species detected as a two-digit number, ".." for a survey not made.
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace multispecies_oracle {

struct Community {
  int n = 0;                           // species
  std::vector<double> f;               // f of the sets t = 1 .. 2^n - 1, f[t - 1]
  std::vector<std::vector<double>> p;  // p[s - 1][i - 1], species s on survey i
};

// The probability of each set of species present, z = 0 .. 2^n - 1.
inline std::vector<double> state_probabilities(const Community& c) {
  const int M = 1 << c.n;
  std::vector<double> w(static_cast<std::size_t>(M));
  double sum = 0;
  for (int z = 0; z < M; ++z) {
    double eta = 0;
    for (int t = 1; t < M; ++t)
      if ((t & z) == t) eta += c.f[static_cast<std::size_t>(t - 1)];
    w[static_cast<std::size_t>(z)] = std::exp(eta);
    sum += w[static_cast<std::size_t>(z)];
  }
  for (double& v : w) v /= sum;
  return w;
}

// The set of species a cell records; -1 for a survey not made.
inline int cell_set(const std::string& h, int i) {
  const char a = h[static_cast<std::size_t>(2 * i)], b = h[static_cast<std::size_t>(2 * i + 1)];
  if (a == '.' && b == '.') return -1;
  return (a - '0') * 10 + (b - '0');
}

// The probability of a site's cells (two characters per survey), summed
// over every set of species the site may hold.
inline double probability(const std::string& h, const Community& c) {
  const auto psi = state_probabilities(c);
  const int K = static_cast<int>(h.size() / 2);
  double total = 0;
  for (int z = 0; z < (1 << c.n); ++z) {
    double given = psi[static_cast<std::size_t>(z)];
    for (int i = 0; i < K; ++i) {
      const int y = cell_set(h, i);
      if (y < 0) continue;
      if ((y & ~z) != 0) given = 0;  // a species detected that is not there
      for (int s = 1; s <= c.n; ++s) {
        if (((z >> (s - 1)) & 1) == 0) continue;
        const double q = c.p[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(i)];
        given *= ((y >> (s - 1)) & 1) != 0 ? q : 1 - q;
      }
    }
    total += given;
  }
  return total;
}

// A uniform deviate in [0, 1) from the top 53 bits of the generator, the
// same on every machine.
inline double uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// Sites simulated under the community: each survey made with probability
// `made`; the distinct histories with their counts.
inline std::map<std::string, int> simulate(const Community& c, int K, int sites, double made, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto psi = state_probabilities(c);
  std::map<std::string, int> out;
  for (int site = 0; site < sites; ++site) {
    double u = uniform(rng);
    int z = 0;
    while (z + 1 < static_cast<int>(psi.size()) && u >= psi[static_cast<std::size_t>(z)]) {
      u -= psi[static_cast<std::size_t>(z)];
      ++z;
    }
    std::string h;
    for (int i = 0; i < K; ++i) {
      if (uniform(rng) >= made) {
        h += "..";
        continue;
      }
      int y = 0;
      for (int s = 1; s <= c.n; ++s)
        if (((z >> (s - 1)) & 1) != 0 && uniform(rng) < c.p[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(i)])
          y |= 1 << (s - 1);
      h += std::to_string(y / 10) + std::to_string(y % 10);
    }
    ++out[h];
  }
  return out;
}

}  // namespace multispecies_oracle
