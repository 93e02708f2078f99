#pragma once
// Independent calculations of the open-population models with latent
// classes and random effects: probabilities by enumeration over each
// animal's latent entry and last occasion alive, and integrals over normal
// draws with a Gauss-Hermite rule computed here by Newton's method on the
// Hermite polynomials (the program solves an eigenproblem instead).
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/test_kit.h"

namespace open_oracle {

using vorl_test::expit;
using vorl_test::logit;

// Survival and capture of one cohort: phi[j] over interval j (per unit of
// time), p[j] capture at occasion j (1-based; index 0 unused), t[j] the
// length of interval j.
struct Cohort {
  std::vector<double> phi, p, t;
  double S(int j) const { return std::pow(phi[static_cast<std::size_t>(j)], t[static_cast<std::size_t>(j)]); }
};

// Live recaptures after release at f: the sum over the last occasion alive
// z (from the last capture to the end e of what is followed) of surviving
// to z, dying after it unless z = e, and each cell's chance ("1" p, "0"
// 1 - p, "." nothing) while alive; a capture after z is impossible.
inline double cjs(const std::string& h, const Cohort& c, bool lost) {
  const int k = static_cast<int>(h.size());
  int f = 0, l = 0, e = 0;
  for (int j = 1; j <= k; ++j) {
    const char x = h[static_cast<std::size_t>(j - 1)];
    if (x == '1') {
      if (!f) f = j;
      l = j;
    }
    if (x != '.') e = j;
  }
  if (lost) e = l;
  double total = 0;
  for (int z = l; z <= e; ++z) {
    double v = 1;
    for (int j = f; j < z; ++j) v *= c.S(j);
    if (z < e) v *= 1 - c.S(z);
    for (int i = f + 1; i <= z; ++i) {
      const char x = h[static_cast<std::size_t>(i - 1)];
      if (x == '1') v *= c.p[static_cast<std::size_t>(i)];
      if (x == '0') v *= 1 - c.p[static_cast<std::size_t>(i)];
    }
    total += v;
  }
  return total;
}

// Every history of k occasions over the codes with at least one "1".
inline std::vector<std::string> captured_histories(int k, const std::string& codes = "10") {
  std::vector<std::string> all{""};
  for (int j = 0; j < k; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  std::vector<std::string> out;
  for (const auto& h : all)
    if (h.find('1') != std::string::npos) out.push_back(h);
  return out;
}

// The Pradel numerator of one class: G[i] the seniority over interval i,
// F[i] survival over it (both raised), p[j] capture at occasion j. Not seen
// before f by enumeration over the entry occasion b, not seen after the last
// capture d by enumeration over the last occasion alive; then the products
// over the intervals that the model carries.
inline double pradel_numerator(const std::string& h, const std::vector<double>& G, const std::vector<double>& F,
                               const std::vector<double>& p) {
  const int k = static_cast<int>(h.size());
  const int f = static_cast<int>(h.find('1')) + 1, l = static_cast<int>(h.rfind('1')) + 1;
  double xi = 0;
  for (int b = 1; b <= f; ++b) {
    double v = b == 1 ? 1.0 : 1 - G[static_cast<std::size_t>(b - 1)];
    for (int j = b; j < f; ++j) v *= G[static_cast<std::size_t>(j)] * (1 - p[static_cast<std::size_t>(j)]);
    xi += v;
  }
  double chi = 0;
  for (int z = l; z <= k; ++z) {
    double v = z < k ? 1 - F[static_cast<std::size_t>(z)] : 1.0;
    for (int j = l; j < z; ++j) v *= F[static_cast<std::size_t>(j)] * (1 - p[static_cast<std::size_t>(j + 1)]);
    chi += v;
  }
  double seen = 1;
  for (int i = f; i <= l; ++i)
    seen *= h[static_cast<std::size_t>(i - 1)] == '1' ? p[static_cast<std::size_t>(i)] : 1 - p[static_cast<std::size_t>(i)];
  double A = 1, B = 1;
  for (int i = f; i < k; ++i) A *= G[static_cast<std::size_t>(i)];
  for (int i = 1; i < l; ++i) B *= F[static_cast<std::size_t>(i)];
  return A * B * xi * chi * seen;
}

// Link-Barker as a Jolly-Seber process: entry at b with the share pent[b]
// of the recruits (N_1 = 1, N_j = N_(j-1) (phi + f)^t, recruits
// N_j - Phi N_(j-1)), alive from b to z, captured with p while alive; the
// joint probability of the history (not yet conditional on capture).
inline double jolly_seber(const std::string& h, const std::vector<double>& phi, const std::vector<double>& fr,
                          const std::vector<double>& t, const std::vector<double>& p) {
  const int k = static_cast<int>(h.size());
  std::vector<double> pent(static_cast<std::size_t>(k) + 1);
  double N = 1, sum = 1;
  pent[1] = 1;
  for (int j = 2; j <= k; ++j) {
    const double prev = N;
    const std::size_t i = static_cast<std::size_t>(j - 1);
    N = prev * std::pow(phi[i] + fr[i], t[i]);
    pent[static_cast<std::size_t>(j)] = N - std::pow(phi[i], t[i]) * prev;
    sum += pent[static_cast<std::size_t>(j)];
  }
  double total = 0;
  for (int b = 1; b <= k; ++b)
    for (int z = b; z <= k; ++z) {
      double v = pent[static_cast<std::size_t>(b)] / sum;
      for (int j = b; j < z; ++j) v *= std::pow(phi[static_cast<std::size_t>(j)], t[static_cast<std::size_t>(j)]);
      if (z < k) v *= 1 - std::pow(phi[static_cast<std::size_t>(z)], t[static_cast<std::size_t>(z)]);
      for (int i = 1; i <= k; ++i) {
        const bool seen = h[static_cast<std::size_t>(i - 1)] == '1';
        if (i < b || i > z) {
          if (seen) v = 0;
        } else {
          v *= seen ? p[static_cast<std::size_t>(i)] : 1 - p[static_cast<std::size_t>(i)];
        }
      }
      total += v;
    }
  return total;
}

// Gauss-Hermite nodes and weights for the weight exp(-x^2), by Newton's
// method on the orthonormal Hermite recurrence (up to about 150 nodes: the
// recurrence underflows beyond).
inline void gauss_hermite(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(static_cast<std::size_t>(n), 0);
  w.assign(static_cast<std::size_t>(n), 0);
  const double pim4 = 0.7511255444649425;  // pi^(-1/4)
  double z = 0;
  for (int i = 0; i < (n + 1) / 2; ++i) {
    if (i == 0) z = std::sqrt(2.0 * n + 1) - 1.85575 * std::pow(2.0 * n + 1, -0.16667);
    else if (i == 1) z -= 1.14 * std::pow(n, 0.426) / z;
    else if (i == 2) z = 1.86 * z - 0.86 * x[0];
    else if (i == 3) z = 1.91 * z - 0.91 * x[1];
    else z = 2.0 * z - x[static_cast<std::size_t>(i - 2)];
    double pp = 0;
    for (int it = 0; it < 100; ++it) {
      double p1 = pim4, p2 = 0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt((j - 1.0) / j) * p3;
      }
      pp = std::sqrt(2.0 * n) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= 1e-15) break;
    }
    x[static_cast<std::size_t>(i)] = z;
    x[static_cast<std::size_t>(n - 1 - i)] = -z;
    w[static_cast<std::size_t>(i)] = 2.0 / (pp * pp);
    w[static_cast<std::size_t>(n - 1 - i)] = w[static_cast<std::size_t>(i)];
  }
}

// The expectation of g over `dims` independent standard normal draws.
inline double normal_expectation(int dims, int n, const std::function<double(const std::vector<double>&)>& g) {
  std::vector<double> x, w;
  gauss_hermite(n, x, w);
  std::vector<double> e(static_cast<std::size_t>(dims));
  std::vector<int> idx(static_cast<std::size_t>(dims), 0);
  double total = 0;
  for (;;) {
    double weight = 1;
    for (int d = 0; d < dims; ++d) {
      e[static_cast<std::size_t>(d)] = std::sqrt(2.0) * x[static_cast<std::size_t>(idx[static_cast<std::size_t>(d)])];
      weight *= w[static_cast<std::size_t>(idx[static_cast<std::size_t>(d)])] / std::sqrt(M_PI);
    }
    total += weight * g(e);
    int d = 0;
    while (d < dims && ++idx[static_cast<std::size_t>(d)] == n) idx[static_cast<std::size_t>(d++)] = 0;
    if (d == dims) break;
  }
  return total;
}

}  // namespace open_oracle
