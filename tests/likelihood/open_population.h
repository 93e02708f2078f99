#pragma once
// An open population of our own for tests: an animal enters on one
// occasion, lives to a later one and dies; while present it is caught on
// each sampled occasion with that occasion's probability. A history's
// probability is the sum over the occasions of entry and of death.
#include <cmath>
#include <string>
#include <vector>

namespace open_population {

// An open population of K occasions: entry probabilities (summing to one),
// survival per unit time and capture of each occasion, interval lengths.
struct Population {
  std::vector<double> pent, phi, p, t;  // pent, p: occasions 1..K; phi, t: intervals 1..K-1 (index from 0)
};

// The probability of a history (cells '1', '0', '.'), summed over the
// occasions b of entry and e of the last occasion alive.
inline double enumerated(const Population& m, const std::string& h) {
  const int K = static_cast<int>(h.size());
  double total = 0.0;
  for (int b = 1; b <= K; ++b)
    for (int e = b; e <= K; ++e) {
      bool possible = true;
      for (int j = 1; j <= K; ++j)
        if ((j < b || j > e) && h[static_cast<std::size_t>(j - 1)] == '1') possible = false;
      if (!possible) continue;
      double w = m.pent[static_cast<std::size_t>(b - 1)];
      for (int i = b; i < e; ++i) w *= std::pow(m.phi[static_cast<std::size_t>(i - 1)], m.t[static_cast<std::size_t>(i - 1)]);
      if (e < K) w *= 1.0 - std::pow(m.phi[static_cast<std::size_t>(e - 1)], m.t[static_cast<std::size_t>(e - 1)]);
      for (int j = b; j <= e; ++j) {
        const char c = h[static_cast<std::size_t>(j - 1)];
        const double q = m.p[static_cast<std::size_t>(j - 1)];
        if (c == '1') w *= q;
        if (c == '0') w *= 1.0 - q;
      }
      total += w;
    }
  return total;
}

inline std::vector<std::string> histories(int K, const std::string& codes) {
  std::vector<std::string> all{""};
  for (int j = 0; j < K; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  return all;
}

// Entries of a population that starts with one animal and grows by
// recruits f per animal: the recruits of each interval relative to the first
// population, scaled to sum to one.
inline std::vector<double> entries_of_recruitment(const std::vector<double>& phi, const std::vector<double>& f,
                                           const std::vector<double>& t) {
  std::vector<double> pent{1.0};
  double size = 1.0, sum = 1.0;
  for (std::size_t i = 0; i < phi.size(); ++i) {
    const double next = size * std::pow(phi[i] + f[i], t[i]);
    pent.push_back(next - std::pow(phi[i], t[i]) * size);
    sum += pent.back();
    size = next;
  }
  for (double& x : pent) x /= sum;
  return pent;
}

}  // namespace open_population
