#pragma once
// The logit-normal mark-resight model written out for tests: a Gauss-Hermite
// rule of the test's own (nodes by Newton's method on the orthonormal
// Hermite recurrence), the probability of a marked animal's resighting
// history, and the log-likelihood of the unmarked sightings in the pooled
// and per-occasion forms.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/test_kit.h"

namespace logit_normal_oracle {

using vorl_test::expit;
using vorl_test::logit;

// Nodes and weights for the weight function exp(-x^2).
struct Rule {
  std::vector<double> x, w;
};
inline Rule hermite(int n) {
  Rule r;
  r.x.assign(static_cast<std::size_t>(n), 0.0);
  r.w.assign(static_cast<std::size_t>(n), 0.0);
  const double pim4 = 0.7511255444649425;  // pi^(-1/4)
  double z = 0;
  for (int i = 0; i < (n + 1) / 2; ++i) {
    // Starting guesses for the largest nodes first.
    if (i == 0) z = std::sqrt(2.0 * n + 1) - 1.85575 * std::pow(2.0 * n + 1, -0.16667);
    else if (i == 1) z -= 1.14 * std::pow(static_cast<double>(n), 0.426) / z;
    else if (i == 2) z = 1.86 * z - 0.86 * r.x[0];
    else if (i == 3) z = 1.91 * z - 0.91 * r.x[1];
    else z = 2 * z - r.x[static_cast<std::size_t>(i - 2)];
    double pp = 1;
    for (int it = 0; it < 200; ++it) {
      double p1 = pim4, p2 = 0;
      for (int j = 0; j < n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / (j + 1)) * p2 - std::sqrt(static_cast<double>(j) / (j + 1)) * p3;
      }
      pp = std::sqrt(2.0 * n) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= 1e-15 * std::max(1.0, std::fabs(z))) break;
    }
    r.x[static_cast<std::size_t>(i)] = z;
    r.x[static_cast<std::size_t>(n - 1 - i)] = -z;
    r.w[static_cast<std::size_t>(i)] = r.w[static_cast<std::size_t>(n - 1 - i)] = 2 / (pp * pp);
  }
  return r;
}

// The expectation of f(e) over e ~ N(0, sigma^2).
template <class F>
double expect(const Rule& rule, double sigma, F f) {
  if (sigma == 0) return f(0.0);
  double s = 0;
  for (std::size_t i = 0; i < rule.x.size(); ++i) s += rule.w[i] * f(std::sqrt(2.0) * sigma * rule.x[i]);
  return s / std::sqrt(M_PI);
}

// One primary period of one group: its occasions from `first` (from 0), the
// resighting and identification probabilities of each, sigma, and the
// occasion effects alpha of all but the last occasion.
struct Period {
  int first = 0;
  double sigma = 0;
  std::vector<double> p, r, alpha;
  int size() const { return static_cast<int>(p.size()); }
};

// The probability of a history: in each period, the expectation over the
// animal's effect of the product of q for "1" and 1 - q for "0", q = p r.
inline double history(const std::string& h, const std::vector<Period>& periods, const Rule& rule) {
  double prob = 1;
  for (const Period& P : periods)
    prob *= expect(rule, P.sigma, [&](double e) {
      double v = 1;
      for (int m = 0; m < P.size(); ++m) {
        const char c = h[static_cast<std::size_t>(P.first + m)];
        const double q = expit(logit(P.p[static_cast<std::size_t>(m)]) + e) * P.r[static_cast<std::size_t>(m)];
        if (c == '1') v *= q;
        if (c == '0') v *= 1 - q;
      }
      return v;
    });
  return prob;
}

// ln of the normal density of y (mean mu, standard deviation d) truncated
// below at 0.
inline double truncated_normal_log(double y, double mu, double d) {
  const double z = (y - mu) / d;
  const double above = 1 - 0.5 * (1 + std::erf(-mu / d / std::sqrt(2.0)));
  return -0.5 * z * z - std::log(d * std::sqrt(2 * M_PI)) - std::log(above);
}
inline double binomial_log(double n, double x, double q) {
  return std::lgamma(n + 1) - std::lgamma(x + 1) - std::lgamma(n - x + 1) + x * std::log(q) + (n - x) * std::log(1 - q);
}

// Pooled form: per period, a marked animal's rate at occasion m is c_m plus
// its resighting probability (c_m the unidentified sightings per mark, or 0
// where identification is modelled); the unmarked sightings have mean N M
// and variance N V (at least 1e-4), M and V the mean and variance of one
// animal's total over the occasions surveyed. With identification, each
// surveyed occasion adds the binomial of the unidentified sightings of the
// marks, each with (1 - r) times the mean rate.
inline double pooled_terms(const std::vector<Period>& periods, const std::vector<double>& marks,
                           const std::vector<double>& unmarked, const std::vector<double>& unidentified,
                           const std::vector<double>& N, bool identification, const std::vector<bool>& surveyed,
                           const Rule& rule) {
  double ll = 0;
  for (std::size_t k = 0; k < periods.size(); ++k) {
    const Period& P = periods[k];
    auto rate = [&](int m, double e) {
      const double c = identification ? 0.0 : unidentified[static_cast<std::size_t>(P.first + m)] / marks[k];
      return c + expit(logit(P.p[static_cast<std::size_t>(m)]) + e);
    };
    std::vector<double> mu(static_cast<std::size_t>(P.size()));
    double M = 0, V = 0;
    for (int m = 0; m < P.size(); ++m) {
      if (!surveyed[static_cast<std::size_t>(P.first + m)]) continue;
      mu[static_cast<std::size_t>(m)] = expect(rule, P.sigma, [&](double e) { return rate(m, e); });
      M += mu[static_cast<std::size_t>(m)];
      V += mu[static_cast<std::size_t>(m)] * (1 - mu[static_cast<std::size_t>(m)]);
      const double r = P.r[static_cast<std::size_t>(m)];
      if (identification && r < 1)
        ll += binomial_log(marks[k], unidentified[static_cast<std::size_t>(P.first + m)], (1 - r) * mu[static_cast<std::size_t>(m)]);
    }
    for (int a = 0; a < P.size(); ++a)
      for (int b = a + 1; b < P.size(); ++b) {
        if (!surveyed[static_cast<std::size_t>(P.first + a)] || !surveyed[static_cast<std::size_t>(P.first + b)]) continue;
        const double both = expect(rule, P.sigma, [&](double e) { return rate(a, e) * rate(b, e); });
        V += 2 * (both - mu[static_cast<std::size_t>(a)] * mu[static_cast<std::size_t>(b)]);
      }
    const double var = std::max(N[k] * V, 1e-4);
    ll += truncated_normal_log(unmarked[k], N[k] * M, std::sqrt(var));
  }
  return ll;
}

// Per-occasion form: at occasion j of period k, a = Nbar_k + nbarmin_k +
// alpha_j animals are present (the effects of a period sum to 0), n of the
// T marked animals are known present, a binomial with probability
// a / Nstar_k (Nstar_k = Nstar + Nbar + nstarmin_k); the a - n unmarked
// animals present give sightings of mean (a - n) mu_j and variance
// (a - n) mu_j (1 - mu_j). With identification, the unidentified sightings of
// the n marks. A penalty of 1e6 per animal that the largest effect puts
// above Nstar_k.
inline double per_occasion_terms(const std::vector<Period>& periods, const std::vector<double>& known,
                                 const std::vector<double>& unmarked, const std::vector<double>& unidentified,
                                 const std::vector<double>& T, const std::vector<double>& nbar,
                                 const std::vector<double>& nstar, const std::vector<double>& nbarmin,
                                 const std::vector<double>& nstarmin, bool identification, double* penalty,
                                 const Rule& rule) {
  double ll = 0;
  *penalty = 0;
  for (std::size_t k = 0; k < periods.size(); ++k) {
    const Period& P = periods[k];
    const double Nbar = nbar[k] + nbarmin[k], Nstar = nstar[k] + nbar[k] + nstarmin[k];
    std::vector<double> alpha = P.alpha;
    double sum = 0;
    for (double a : alpha) sum += a;
    alpha.push_back(-sum);
    const double amax = *std::max_element(alpha.begin(), alpha.end());
    if (amax + Nbar > Nstar) *penalty -= (amax + Nbar - Nstar) * 1e6;
    for (int m = 0; m < P.size(); ++m) {
      const std::size_t j = static_cast<std::size_t>(P.first + m);
      const double n = known[j];
      const double c = identification ? 0.0 : unidentified[j] / n;
      const double mu = expect(rule, P.sigma, [&](double e) { return c + expit(logit(P.p[static_cast<std::size_t>(m)]) + e); });
      ll += std::lgamma(T[j] + 1) - std::lgamma(n + 1) - std::lgamma(T[j] - n + 1);
      const double r = P.r[static_cast<std::size_t>(m)];
      if (identification && r < 1) ll += binomial_log(n, unidentified[j], (1 - r) * mu);
      const double a = Nbar + alpha[static_cast<std::size_t>(m)], q = a / Nstar;
      // A share of 1 or more caps the binomial at the smallest normal double.
      ll += n * std::log(q) + (T[j] - n) * std::log(std::max(1 - q, 2.2250738585072014e-308));
      ll += truncated_normal_log(unmarked[j], (a - n) * mu, std::sqrt(mu * (1 - mu) * (a - n)));
    }
  }
  return ll;
}

// Pooled form with animals of their own resighting probabilities
// (individual covariates), the unidentified sightings as a correction: at
// each occasion surveyed, the animals seen as available there (cell not
// ".") give the mean rate, the sum of their counts over the marks; the
// variance of the period's total adds, per animal, its own variance with
// the covariances of its available occasions, over the marks, and the
// spread of the animals' rates around the mean, over the marks less one.
struct Animal {
  std::string h;
  double n;
  std::vector<Period> periods;
};
inline double pooled_terms_by_animal(const std::vector<Animal>& animals, const std::vector<double>& marks,
                                     const std::vector<double>& unmarked, const std::vector<double>& unidentified,
                                     const std::vector<double>& N, const Rule& rule) {
  double ll = 0;
  for (std::size_t k = 0; k < N.size(); ++k) {
    const int first = animals.front().periods[k].first, len = animals.front().periods[k].size();
    double M = 0, V = 0;
    auto rate = [&](const Period& P, int m, double e) {
      return unidentified[static_cast<std::size_t>(first + m)] / marks[k] + expit(logit(P.p[static_cast<std::size_t>(m)]) + e);
    };
    auto available = [&](const Animal& a, int m) { return a.h[static_cast<std::size_t>(first + m)] != '.'; };
    for (int m = 0; m < len; ++m) {
      bool surveyed = false;
      for (const Animal& a : animals) surveyed = surveyed || available(a, m);
      if (!surveyed) continue;
      double mean = 0, within = 0;
      std::vector<double> own(animals.size());
      for (std::size_t i = 0; i < animals.size(); ++i) {
        const Animal& a = animals[i];
        if (!available(a, m) || !(a.n > 0)) continue;
        const Period& P = a.periods[k];
        own[i] = expect(rule, P.sigma, [&](double e) { return rate(P, m, e); });
        mean += a.n * own[i];
        within += a.n * own[i] * (1 - own[i]);
        for (int o = 0; o < m; ++o) {
          if (!available(a, o)) continue;
          const double mo = expect(rule, P.sigma, [&](double e) { return rate(P, o, e); });
          const double both = expect(rule, P.sigma, [&](double e) { return rate(P, m, e) * rate(P, o, e); });
          within += 2 * a.n * (both - mo * own[i]);
        }
      }
      mean /= marks[k];
      double spread = 0;
      for (std::size_t i = 0; i < animals.size(); ++i)
        if (available(animals[i], m) && animals[i].n > 0) spread += animals[i].n * (own[i] - mean) * (own[i] - mean);
      M += mean;
      V += within / marks[k] + spread / (marks[k] - 1);
    }
    const double var = std::max(N[k] * V, 1e-4);
    ll += truncated_normal_log(unmarked[k], N[k] * M, std::sqrt(var));
  }
  return ll;
}

}  // namespace logit_normal_oracle
