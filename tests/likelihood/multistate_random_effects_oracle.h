#pragma once
// Multi-state live recaptures with random effects, two states, computed the
// long way for the tests: the history's probability is a sum over the paths
// of latent states (alive in a state, or dead); along one path every effect
// meets only its own factors (survival of its state, capture in its state,
// the moves out of its state), so the integral over the effects of one path
// is a product of one-dimensional integrals, each taken with the test's own
// Gauss-Hermite rule. The same rule on every effect gives the value of the
// product grid without walking it.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace msre_oracle {

// Gauss-Hermite nodes and weights for exp(-x^2) with m nodes, by Newton's
// method on the orthonormal Hermite polynomial from the usual first guesses.
struct Rule {
  std::vector<double> x, w;
};
inline Rule hermite(int m) {
  Rule r{std::vector<double>(static_cast<std::size_t>(m)), std::vector<double>(static_cast<std::size_t>(m))};
  const double pim4 = 0.7511255444649425;  // pi^(-1/4)
  double z = 0.0;
  for (int i = 1; i <= (m + 1) / 2; ++i) {
    if (i == 1) z = std::sqrt(2.0 * m + 1) - 1.85575 * std::pow(2.0 * m + 1, -0.16667);
    else if (i == 2) z -= 1.14 * std::pow(m, 0.426) / z;
    else if (i == 3) z = 1.86 * z - 0.86 * r.x[0];
    else if (i == 4) z = 1.91 * z - 0.91 * r.x[1];
    else z = 2.0 * z - r.x[static_cast<std::size_t>(i - 3)];
    double pp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p1 = pim4, p2 = 0.0;
      for (int j = 1; j <= m; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt((j - 1.0) / j) * p3;
      }
      pp = std::sqrt(2.0 * m) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= 1e-15 * std::max(1.0, std::fabs(z))) break;
    }
    r.x[static_cast<std::size_t>(i - 1)] = z;
    r.x[static_cast<std::size_t>(m - i)] = -z;
    r.w[static_cast<std::size_t>(i - 1)] = r.w[static_cast<std::size_t>(m - i)] = 2.0 / (pp * pp);
  }
  return r;
}

// x moved on the logit scale by sigma sqrt(2) z; 0, 1 and sigma 0 keep x.
inline double moved(double x, double sigma, double z) {
  if (x == 0.0 || x == 1.0 || sigma == 0.0) return x;
  return 1.0 / (1.0 + std::exp(-(std::log(x / (1.0 - x)) + sigma * std::sqrt(2.0) * z)));
}

// Two states "A" (1) and "B" (2), constant reals, intervals of 1.
struct Model {
  std::string codes = "AB";
  double S[3]{}, p[3]{}, psi[3]{};          // psi[a]: from a to the other state
  double sigmaS[3]{}, sigmap[3]{}, sigmaPsi[3]{};
  Rule rule;

  // One effect's integral over its factors along a path: each factor is
  // (value, taken) meaning value or 1 - value at the moved node.
  double integral(double sigma, const std::vector<std::pair<double, bool>>& factors) const {
    auto at = [&](double z) {
      double v = 1.0;
      for (const auto& [x, taken] : factors) {
        const double y = moved(x, sigma, z);
        v *= taken ? y : 1.0 - y;
      }
      return v;
    };
    if (sigma == 0.0) return at(0.0);
    double s = 0.0;
    for (std::size_t k = 0; k < rule.x.size(); ++k) s += rule.w[k] * at(rule.x[k]);
    return s / std::sqrt(M_PI);
  }

  // The probability of a history of one-character cells ("A", "B", "0",
  // "."), given its release; with lost, up to its last capture.
  double probability(const std::string& h, bool lost) const {
    auto state = [&](char c) { return c == 'A' ? 1 : c == 'B' ? 2 : 0; };
    const int K = static_cast<int>(h.size());
    int f = 0, l = 0;
    for (int j = 1; j <= K; ++j) {
      const char c = h[static_cast<std::size_t>(j - 1)];
      if (state(c) != 0 && f == 0) f = j;
      if (lost ? state(c) != 0 : c != '.') l = j;
    }
    if (l <= f) return 1.0;
    const int steps = l - f;
    double total = 0.0;
    // Paths: the state after each interval, 1, 2 or 3 (dead).
    std::vector<int> z(static_cast<std::size_t>(steps), 1);
    for (;;) {
      std::vector<std::pair<double, bool>> fs[3], fp[3], fm[3];
      bool possible = true;
      int from = state(h[static_cast<std::size_t>(f - 1)]);
      for (int i = 0; i < steps && possible; ++i) {
        const int to = z[static_cast<std::size_t>(i)];
        const char c = h[static_cast<std::size_t>(f + i)];
        if (from == 3) {
          possible = to == 3 && state(c) == 0;
          continue;
        }
        fs[from].push_back({S[from], to != 3});
        if (to != 3) fm[from].push_back({psi[from], to != from});
        if (to == 3) {
          possible = state(c) == 0;
        } else if (c == '0') {
          fp[to].push_back({p[to], false});
        } else if (c != '.') {
          possible = state(c) == to;
          fp[to].push_back({p[to], true});
        }
        from = to;
      }
      if (possible) {
        double v = 1.0;
        for (int s = 1; s <= 2; ++s)
          v *= integral(sigmaS[s], fs[s]) * integral(sigmap[s], fp[s]) * integral(sigmaPsi[s], fm[s]);
        total += v;
      }
      int k = 0;
      while (k < steps && z[static_cast<std::size_t>(k)] == 3) z[static_cast<std::size_t>(k++)] = 1;
      if (k == steps) break;
      ++z[static_cast<std::size_t>(k)];
    }
    return total;
  }
};

}  // namespace msre_oracle
