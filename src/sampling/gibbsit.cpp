#include "sampling/gibbsit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sampling/mcmc_stats.h"

namespace gibbsit {

namespace {

// A count from a closed-form value: its whole part toward zero, when that
// is finite and fits 32 bits.
bool whole(double v, std::int64_t& out) {
  if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

bool fits(std::int64_t v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

}  // namespace

double empquant(std::span<const double> x, double q) {
  const int n = static_cast<int>(x.size());
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> work(x.begin(), x.end());
  mcmc_stats::sort_draws(work);
  const double h = (n - 1) * q + 1;
  const double f = std::fmod(h, 1.0);
  const int lo = std::clamp(static_cast<int>(h), 1, n);
  const int hi = std::min(n, lo + 1);
  return f * work[static_cast<std::size_t>(hi - 1)] + (1 - f) * work[static_cast<std::size_t>(lo - 1)];
}

std::vector<int> dichot(std::span<const double> x, double u) {
  std::vector<int> z(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) z[t] = x[t] <= u ? 1 : 0;
  return z;
}

std::vector<int> thin(std::span<const int> z, int k) {
  std::vector<int> w;
  for (std::size_t t = 0; t < z.size(); t += static_cast<std::size_t>(k)) w.push_back(z[t]);
  return w;
}

Transitions mcest(std::span<const int> w) {
  double n[2][2] = {};
  for (std::size_t t = 1; t < w.size(); ++t) n[w[t - 1]][w[t]] += 1;
  return {n[0][1] / (n[0][0] + n[0][1]), n[1][0] / (n[1][0] + n[1][1])};
}

Test indtest(std::span<const int> w) {
  double n[2][2] = {};
  for (std::size_t t = 1; t < w.size(); ++t) n[w[t - 1]][w[t]] += 1;
  const double pairs = static_cast<double>(w.size()) - 1;
  Test r;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      if (!(n[a][b] > 0)) continue;
      const double fitted = (n[a][0] + n[a][1]) * (n[0][b] + n[1][b]) / pairs;
      r.g2 += n[a][b] * std::log(n[a][b] / fitted);
    }
  r.g2 *= 2;
  r.bic = r.g2 - std::log(pairs);
  return r;
}

Test mctest(std::span<const int> w) {
  double n[2][2][2] = {};
  for (std::size_t t = 2; t < w.size(); ++t) n[w[t - 2]][w[t - 1]][w[t]] += 1;
  Test r;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) {
        if (!(n[a][b][c] > 0)) continue;
        const double middle = n[0][b][0] + n[0][b][1] + n[1][b][0] + n[1][b][1];
        const double fitted = (n[a][b][0] + n[a][b][1]) * (n[0][b][c] + n[1][b][c]) / middle;
        r.g2 += n[a][b][c] * std::log(n[a][b][c] / fitted);
      }
  r.g2 *= 2;
  r.bic = r.g2 - 2 * std::log(static_cast<double>(w.size()) - 2);
  return r;
}

double ppnd7(double p) {
  // AS 241, PPND7. The split, its constant, the seven coefficients of the
  // central region and the shift of the first tail region are the
  // single-precision values of the published routine; the other tail
  // constants are taken in double precision.
  constexpr double split1 = static_cast<double>(0.425f), const1 = static_cast<double>(0.180625f);
  constexpr double const2 = static_cast<double>(1.6f), split2 = 5.0;
  constexpr double a0 = static_cast<double>(3.3871327179e+00f), a1 = static_cast<double>(5.0434271938e+01f),
                   a2 = static_cast<double>(1.5929113202e+02f), a3 = static_cast<double>(5.9109374720e+01f),
                   b1 = static_cast<double>(1.7895169469e+01f), b2 = static_cast<double>(7.8757757664e+01f),
                   b3 = static_cast<double>(6.7187563600e+01f);
  constexpr double c0 = 1.4234372777e+00, c1 = 2.7568153900e+00, c2 = 1.3067284816e+00, c3 = 1.7023821103e-01,
                   d1 = 7.3700164250e-01, d2 = 1.2021132975e-01;
  constexpr double e0 = 6.6579051150e+00, e1 = 3.0812263860e+00, e2 = 4.2868294337e-01, e3 = 1.7337203997e-02,
                   f1 = 2.4197894225e-01, f2 = 1.2258202635e-02;
  const double q = p - 0.5;
  if (std::fabs(q) <= split1) {
    const double r = const1 - q * q;
    return q * (((a3 * r + a2) * r + a1) * r + a0) / (((b3 * r + b2) * r + b1) * r + 1.0);
  }
  double r = q < 0 ? p : 1.0 - p;
  if (!(r > 0)) return 0.0;
  r = std::sqrt(-std::log(r));
  double z;
  if (r <= split2) {
    r -= const2;
    z = (((c3 * r + c2) * r + c1) * r + c0) / ((d2 * r + d1) * r + 1.0);
  } else {
    r -= split2;
    z = (((e3 * r + e2) * r + e1) * r + e0) / ((f2 * r + f1) * r + 1.0);
  }
  return q < 0 ? -z : z;
}

RunLength run_length_counts(double alpha, double beta, int k1, double p0, double r, double s, double eps) {
  RunLength out;
  out.k1 = k1;
  const double a = alpha + beta;
  const double phi = ppnd7((s + 1) * 0.5);
  std::int64_t burn = 0, keep = 0, n0 = 0;
  // alpha + beta of 1 makes the log below minus infinity and the burn-in k1;
  // of 2 (a chain that alternates) or 0 (one that never moves) no count can
  // be formed.
  if (!(a > 0 && a < 2) ||
      !whole(std::log(eps * a / std::max(alpha, beta)) / std::log(std::fabs(1 - a)) + 1, burn) ||
      !whole((1 - p0) * p0 * phi * phi / (r * r) + 1, n0) ||
      !whole((2 - a) * alpha * beta * phi * phi / (a * a * a * r * r) + 1, keep) || !fits(burn * k1) ||
      !fits(keep * k1)) {
    out.code = not_formed;
    return out;
  }
  out.burn_in = static_cast<int>(burn * k1);
  out.keep = static_cast<int>(keep * k1);
  out.n0 = static_cast<int>(n0);
  return out;
}

RunLength gibbmain(std::span<const double> x, double q, double r, double s, double eps) {
  RunLength out;
  const int n = static_cast<int>(x.size());
  std::vector<int> z;
  double p0 = q;
  if (q > 0) {
    z = dichot(x, empquant(x, q));
  } else {
    z.resize(x.size());
    double sum = 0;
    for (std::size_t t = 0; t < x.size(); ++t) {
      if (x[t] != 0.0 && x[t] != 1.0) {
        out.code = not_zero_one;
        return out;
      }
      z[t] = x[t] == 1.0 ? 1 : 0;
      sum += x[t];
    }
    p0 = sum / n;
  }

  // Thinning until a first-order chain is preferred to a second-order one.
  // Each step shortens the thinned sequence; once it is too short for the
  // test (fewer than 3 elements) the search ends without a decision.
  int k1 = 1;
  std::vector<int> w;
  for (;; ++k1) {
    if (k1 > std::max(n, 1)) {
      out.code = not_formed;
      return out;
    }
    w = thin(z, k1);
    if (w.size() < 3) {
      out.code = not_formed;
      return out;
    }
    if (mctest(w).bic <= 0) break;
  }
  const Transitions t = mcest(w);
  if (!std::isfinite(t.alpha) || !std::isfinite(t.beta)) {  // the sequence keeps one state
    out.code = not_formed;
    return out;
  }

  // Thinning further until independence is preferred (at least 2 elements).
  int k0 = k1;
  double bic = indtest(w).bic;
  while (bic > 0) {
    ++k0;
    w = thin(z, k0);
    if (w.size() < 2 || k0 > n) {
      out.code = not_formed;
      return out;
    }
    bic = indtest(w).bic;
  }

  out = run_length_counts(t.alpha, t.beta, k1, p0, r, s, eps);
  out.k0 = k0;
  return out;
}

}  // namespace gibbsit
