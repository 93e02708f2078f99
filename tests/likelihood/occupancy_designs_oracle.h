#pragma once
// Occupancy likelihoods written out by the tests from the models' own
// description, independently of the routines: the sum over the abundance N
// carried far past any tolerance, and enumerations of every latent state
// path (species present, units used, availability, arrival and departure).
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace occupancy_designs_oracle {

using Real = long double;

// The abundance weights, summed to N = 3000 whatever the routine's tolerance.
inline std::vector<Real> poisson_weights(Real lambda, int n = 3000) {
  std::vector<Real> f(static_cast<std::size_t>(n) + 1);
  for (int N = 0; N <= n; ++N) f[static_cast<std::size_t>(N)] = std::exp(-lambda + N * std::log(lambda) - std::lgamma(N + 1.0L));
  return f;
}
// Negative binomial of size k and success q: f(0) = q^k, then the ratio of
// successive weights (k + N - 1) / N (1 - q).
inline std::vector<Real> negbin_weights(Real k, Real q, int n = 3000) {
  std::vector<Real> f(static_cast<std::size_t>(n) + 1);
  f[0] = std::pow(q, k);
  for (int N = 1; N <= n; ++N) f[static_cast<std::size_t>(N)] = f[static_cast<std::size_t>(N - 1)] * (k + N - 1) / N * (1 - q);
  return f;
}

// Detection or not: the site's detection probability 1 - (1 - r)^N, held
// in [delta, 1 - delta] as the model states.
inline Real detections(const std::vector<Real>& f, Real r, const std::string& h, Real delta) {
  Real P = 0;
  for (std::size_t N = 0; N < f.size(); ++N) {
    Real p = std::min(std::max(1 - std::pow(1 - r, static_cast<Real>(N)), delta), 1 - delta);
    Real b = 1;
    for (char c : h)
      if (c != '.') b *= c == '0' ? 1 - p : p;
    P += f[N] * b;
  }
  return P;
}

// Counts: binomial of N trials at each survey made.
inline Real counts(const std::vector<Real>& f, Real r, const std::vector<int>& n) {
  Real P = 0;
  for (std::size_t N = 0; N < f.size(); ++N) {
    Real b = 1;
    for (int x : n) {
      if (x < 0) continue;
      if (static_cast<int>(N) < x) {
        b = 0;
        break;
      }
      b *= std::exp(std::lgamma(N + 1.0L) - std::lgamma(x + 1.0L) - std::lgamma(N - x + 1.0L) +
                    x * std::log(r) + (N - x) * std::log1p(-r));
    }
    P += f[N] * b;
  }
  return P;
}

// The joint outcome of one survey at a site holding both species: the
// probabilities of (A seen, B seen) = 11, 10, 01, 00.
using Joint = std::array<Real, 4>;

// Sums over the latent state of the site and over the outcomes a "." hides.
inline Real two_species(const std::array<Real, 4>& psi, const std::vector<Joint>& both, const std::vector<Real>& pA,
                 const std::vector<Real>& pB, const std::string& h) {
  Real P = 0;
  for (int s = 0; s < 4; ++s) {
    const bool a = s == 0 || s == 1, b = s == 0 || s == 2;
    Real w = psi[static_cast<std::size_t>(s)];
    for (std::size_t j = 0; j < both.size(); ++j) {
      const char ca = h[2 * j], cb = h[2 * j + 1];
      Real cell = 0;
      for (int ya : {1, 0})
        for (int yb : {1, 0}) {
          if ((ca == '1' && ya != 1) || (ca == '0' && ya != 0) || (cb == '1' && yb != 1) || (cb == '0' && yb != 0))
            continue;
          Real pr;
          if (a && b) pr = both[j][static_cast<std::size_t>((1 - ya) * 2 + (1 - yb))];
          else
            pr = (a ? (ya ? pA[j] : 1 - pA[j]) : (ya ? 0 : 1)) * (b ? (yb ? pB[j] : 1 - pB[j]) : (yb ? 0 : 1));
          cell += pr;
        }
      w *= cell;
    }
    P += w;
  }
  return P;
}

// Multi-scale: the site occupied or not, each unit used or not.
inline Real multiscale(Real psi, const std::vector<Real>& theta, const std::vector<std::vector<Real>>& p, const std::string& h) {
  const std::size_t K = theta.size(), J = p[0].size();
  Real occupied = 0;
  for (unsigned used = 0; used < (1u << K); ++used) {
    Real w = 1;
    for (std::size_t k = 0; k < K; ++k) {
      const bool u = (used >> k) & 1u;
      w *= u ? theta[k] : 1 - theta[k];
      for (std::size_t l = 0; l < J; ++l) {
        const char c = h[k * J + l];
        if (c == '.') continue;
        w *= u ? (c == '1' ? p[k][l] : 1 - p[k][l]) : (c == '1' ? 0 : 1);
      }
    }
    occupied += w;
  }
  return psi * occupied + (h.find('1') == std::string::npos ? 1 - psi : 0);
}

// Chained availability: the availability of each segment, a chain started
// as the covariate FIRSTSEGID (or its stationary value) says.
inline Real chained(Real psi, const std::vector<Real>& theta, const std::vector<Real>& stay,
             const std::vector<std::vector<Real>>& p, const std::string& h, Real first_available) {
  const std::size_t S = p.size(), L = p[0].size();
  Real occupied = 0;
  for (unsigned avail = 0; avail < (1u << S); ++avail) {
    auto on = [&](std::size_t s) { return ((avail >> s) & 1u) != 0; };
    Real w = on(0) ? first_available : 1 - first_available;
    for (std::size_t s = 1; s < S; ++s) {
      const Real to = on(s - 1) ? stay[s] : theta[s];
      w *= on(s) ? to : 1 - to;
    }
    for (std::size_t s = 0; s < S; ++s)
      for (std::size_t k = 0; k < L; ++k) {
        const char c = h[s * L + k];
        if (c == '.') continue;
        w *= on(s) ? (c == '1' ? p[s][k] : 1 - p[s][k]) : (c == '1' ? 0 : 1);
      }
    occupied += w;
  }
  return psi * occupied + (h.find('1') == std::string::npos ? 1 - psi : 0);
}

// Relaxed closure in one season of n occasions: the species arrives at
// occasion a (pent of a, the rest at the last) and leaves after occasion b
// (d of each interval it survives), seen only in between.
inline Real season(const std::function<Real(int)>& pent, const std::function<Real(int)>& d,
            const std::function<Real(int)>& p, const std::string& h) {
  const int n = static_cast<int>(h.size());
  Real total = 0, entered = 0;
  for (int a = 1; a <= n; ++a) {
    const Real pa = a < n ? pent(a) : 1 - entered;
    entered += a < n ? pent(a) : 0;
    for (int b = a; b <= n; ++b) {  // last occasion present
      Real w = pa;
      for (int i = a; i < b; ++i) w *= 1 - d(i);
      if (b < n) w *= d(b);
      for (int j = 1; j <= n; ++j) {
        const char c = h[static_cast<std::size_t>(j - 1)];
        if (c == '.') continue;
        const bool here = j >= a && j <= b;
        w *= here ? (c == '0' ? 1 - p(j) : p(j)) : (c == '0' ? 1 : 0);
      }
      total += w;
    }
  }
  return total;
}

}  // namespace occupancy_designs_oracle
