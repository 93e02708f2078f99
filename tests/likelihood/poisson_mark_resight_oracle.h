#pragma once
// Poisson mark-resight written out apart from the program: the rate of an
// animal is alpha e^(sigma z) (times r) with z standard normal, integrated by
// Simpson's rule on a fine grid (not the program's Gauss-Hermite nodes);
// presence is summed over every path of the hidden states (in, away, dead;
// or available, unavailable, absent) rather than by the program's
// recursions; the sighting counts' terms are normal densities truncated at
// zero with the rate's moments in closed form.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace pmr_oracle {

// Parameters by occasion j (from 0) and by transition m -> m + 1 (index m,
// from 0); the transition parameters do not depend on the first occasion.
struct Params {
  std::vector<double> alpha, sigma, U, r;  // per occasion; r empty: no r
  std::vector<double> phi, gamma2, gamma1;  // per transition
  double w = 1, g = 1;                      // the zero-inflated forms
  std::vector<double> interval;             // lengths, per transition (empty: 1)
  double S(int m) const {
    const double t = interval.empty() ? 1.0 : interval[static_cast<std::size_t>(m)];
    return std::pow(phi[static_cast<std::size_t>(m)], t);
  }
  double rate_scale(int j) const { return r.empty() ? 1.0 : r[static_cast<std::size_t>(j)]; }
};

// The points of Simpson's rule over the effect: enough for a tolerance of
// 1e-10 on smooth integrands; a search over many parameter values may take
// fewer.
inline int grid_points = 2400;

// The mean over z standard normal of f(z): Simpson on [-12, 12].
inline double over_z(const std::function<double(double)>& f) {
  const int n = grid_points;
  const double a = -12.0, h = 24.0 / n;
  double s = 0;
  for (int i = 0; i <= n; ++i) {
    const double z = a + i * h, simpson = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    s += simpson * std::exp(-z * z / 2) * f(z);
  }
  return s * h / 3 / std::sqrt(2 * M_PI);
}

inline int count(const std::string& c) {
  auto v = [](char x) { return x >= '1' && x <= '9' ? x - '0' : 0; };
  return 10 * v(c[0]) + v(c[1]);
}
inline double poisson(int y, double lambda) { return std::exp(y * std::log(lambda) - lambda - std::lgamma(y + 1.0)); }
inline double poisson0(int y, double lambda) { return y == 0 ? std::exp(-lambda) : poisson(y, lambda); }

// One record: its cells (two characters each) and frequency.
struct Record {
  std::vector<std::string> cells;
  double n;
};
using Study = std::vector<Record>;

// Per occasion: the marks known (below 0.5 not known), and the counts c*
// (animals accounted for) and n* (sighted) of the study, of the animals not
// lost on capture (a negative frequency).
struct Tallies {
  std::vector<double> known, cstar, nstar;
};
inline Tallies tallies_of(const Study& s, std::vector<double> known) {
  const std::size_t K = known.size();
  Tallies t{known, std::vector<double>(K), std::vector<double>(K)};
  for (const Record& r : s)
    for (std::size_t j = 0; j < K && r.n > 0; ++j) {
      const std::string& c = r.cells[j];
      if (c == ".." || c == "-0") continue;
      t.cstar[j] += r.n;
      if (c != "+0" && c != "00" && c != "*0") t.nstar[j] += r.n;
    }
  return t;
}

inline bool accounted(const std::string& c) { return c != ".." && c != "-0"; }

// The count term of a cell: 0 none, 1 truncated at zero, 2 full.
inline int term(const std::string& c, double K) {
  if (c == "..") return 0;
  if (K < 0.5) return (c == "-0" || c == "+0" || c == "00") ? 0 : 1;
  return c == "-0" ? 0 : 2;
}

// The presence of an animal in at its first accounted occasion f, summed
// over every path of in (0), away (1), dead (2) from f on; pstar(j) is the
// chance that an animal in at j is accounted for there.
inline double presence(const std::vector<std::string>& h, const Params& p, const std::vector<double>& pstar,
                       bool lost) {
  const int K = static_cast<int>(h.size());
  int f = -1, l = -1;
  for (int j = 0; j < K; ++j)
    if (accounted(h[static_cast<std::size_t>(j)])) {
      if (f < 0) f = j;
      l = j;
    }
  if (f < 0) return 1;
  const int end = (lost || l == K - 1 || h[static_cast<std::size_t>(l + 1)] == "..") ? l : K - 1;
  std::function<double(int, int)> from = [&](int j, int state) -> double {
    if (j == end) return 1.0;
    const int m = j;  // transition j -> j + 1
    const double S = p.S(m);
    double to[3] = {0, 0, 1 - S};
    if (state == 0) {
      to[0] = S * (1 - p.gamma2[static_cast<std::size_t>(m)]);
      to[1] = S * p.gamma2[static_cast<std::size_t>(m)];
    } else if (state == 1) {
      to[0] = S * (1 - p.gamma1[static_cast<std::size_t>(m)]);
      to[1] = S * p.gamma1[static_cast<std::size_t>(m)];
    } else {
      to[2] = 1;
    }
    double sum = 0;
    for (int s = 0; s < 3; ++s) {
      if (to[s] == 0) continue;
      const double ps = pstar[static_cast<std::size_t>(j + 1)];
      const double seen = accounted(h[static_cast<std::size_t>(j + 1)]) ? (s == 0 ? ps : 0.0) : (s == 0 ? 1 - ps : 1.0);
      if (seen == 0) continue;
      sum += to[s] * seen * from(j + 1, s);
    }
    return sum;
  };
  return from(f, 0);
}

// 115 and 160 (within = true): a random effect in every primary; 172 and 173
// (within = false): one random effect of the animal for all of them.
inline double history_probability(const std::vector<std::string>& h, const Params& p, const Tallies& t, bool within,
                                  bool lost = false) {
  const int K = static_cast<int>(h.size());
  auto lambda = [&](int j, double z) {
    return p.alpha[static_cast<std::size_t>(j)] * std::exp(p.sigma[static_cast<std::size_t>(j)] * z) * p.rate_scale(j);
  };
  auto count_term = [&](int j, double z) {
    const std::string& c = h[static_cast<std::size_t>(j)];
    const int kind = term(c, t.known[static_cast<std::size_t>(j)]);
    if (kind == 0) return 1.0;
    const double l = lambda(j, z);
    const double q = poisson0(count(c), l);
    return kind == 1 ? q / (1 - std::exp(-l)) : q;
  };
  auto any_term = [&] {
    for (int j = 0; j < K; ++j)
      if (term(h[static_cast<std::size_t>(j)], t.known[static_cast<std::size_t>(j)]) != 0) return true;
    return false;
  };
  auto pstar_of = [&](int j, double seen_at_least_once) {
    if (t.known[static_cast<std::size_t>(j)] >= 0.5) return 1.0;
    return std::min(1.0, t.cstar[static_cast<std::size_t>(j)] / t.nstar[static_cast<std::size_t>(j)] * seen_at_least_once);
  };
  if (within) {
    double P = 1;
    for (int j = 0; j < K; ++j) P *= over_z([&](double z) { return count_term(j, z); });
    if (K == 1 || !any_term()) return P;
    std::vector<double> pstar(static_cast<std::size_t>(K));
    for (int j = 0; j < K; ++j)
      pstar[static_cast<std::size_t>(j)] = pstar_of(j, 1 - over_z([&](double z) { return std::exp(-lambda(j, z)); }));
    return P * presence(h, p, pstar, lost);
  }
  return over_z([&](double z) {
    double M = 1;
    for (int j = 0; j < K; ++j) M *= count_term(j, z);
    if (K == 1 || !any_term()) return M;
    std::vector<double> pstar(static_cast<std::size_t>(K));
    for (int j = 0; j < K; ++j) pstar[static_cast<std::size_t>(j)] = pstar_of(j, 1 - std::exp(-lambda(j, z)));
    return M * presence(h, p, pstar, lost);
  });
}

// 171 (within = true) and 174 (within = false): every path of available
// (0), unavailable (1) and absent (2) over the occasions with a cell other
// than "..", the transition into an occasion being that of the interval just
// before it.
inline double zero_inflated_probability(const std::vector<std::string>& h, const Params& p, const Tallies& t,
                                        bool within) {
  const int K = static_cast<int>(h.size());
  std::vector<int> used;
  for (int j = 0; j < K; ++j)
    if (h[static_cast<std::size_t>(j)] != "..") used.push_back(j);
  if (used.empty()) return 1.0;
  auto paths = [&](const std::function<double(int j, int y)>& C) {
    auto emit = [&](int j, int s) {
      const std::string& c = h[static_cast<std::size_t>(j)];
      const int y = count(c);
      const bool known = t.known[static_cast<std::size_t>(j)] >= 0.5;
      if (y > 0) return s == 0 ? C(j, y) : 0.0;
      if (!known) return s == 0 ? C(j, 0) : 1.0;
      if (c == "*0") return s == 1 ? 1.0 : 0.0;
      return s == 0 ? C(j, 0) : 0.0;
    };
    std::function<double(std::size_t, int)> go = [&](std::size_t k, int s) -> double {
      if (k + 1 == used.size()) return 1.0;
      const int j = used[k + 1], m = j - 1;
      const double S = p.S(m);
      double to[3] = {0, 0, 1};
      if (s != 2) {
        const double G = s == 0 ? p.gamma2[static_cast<std::size_t>(m)] : p.gamma1[static_cast<std::size_t>(m)];
        to[0] = S * (1 - G);
        to[1] = S * G;
        to[2] = 1 - S;
      } else {
        to[0] = to[1] = 0;
      }
      double sum = 0;
      for (int n = 0; n < 3; ++n)
        if (to[n] != 0) sum += to[n] * emit(j, n) * go(k + 1, n);
      return sum;
    };
    const double start[3] = {p.g * p.w, (1 - p.g) * p.w, 1 - p.w};
    double sum = 0;
    for (int s = 0; s < 3; ++s) sum += start[s] * emit(used[0], s) * go(0, s);
    return sum;
  };
  auto lambda = [&](int j, double z) {
    return p.alpha[static_cast<std::size_t>(j)] * std::exp(p.sigma[static_cast<std::size_t>(j)] * z) * p.rate_scale(j);
  };
  if (within) {
    // Each occasion's count probability, integrated once.
    std::vector<double> C(static_cast<std::size_t>(K));
    for (int j : used) {
      const int y = count(h[static_cast<std::size_t>(j)]);
      C[static_cast<std::size_t>(j)] = over_z([&](double z) { return poisson0(y, lambda(j, z)); });
    }
    return paths([&](int j, int) { return C[static_cast<std::size_t>(j)]; });
  }
  return over_z([&](double z) { return paths([&](int j, int y) { return poisson0(y, lambda(j, z)); }); });
}

// ---- the sighting counts -----------------------------------------------------------

// ln of the normal density of y with mean mu and variance v truncated at
// zero; 0 (left out) for a variance of 0 or less.
inline double log_truncated_normal(double y, double mu, double v) {
  if (!(v > 0)) return 0;
  const double d = std::sqrt(v), z = (y - mu) / d;
  const double density = std::exp(-z * z / 2) / (d * std::sqrt(2 * M_PI));
  const double above = 0.5 * std::erfc(-mu / d / std::sqrt(2.0));
  return std::log(density / above);
}

struct Counts {
  std::vector<double> unmarked, unidentified;
};

// The log-likelihood of the counts, without individual covariates. The
// unidentified sightings enter the unmarked count's mean (115, 172: r empty)
// or have their own term (with r).
inline double counts_loglik(const Params& p, const Tallies& t, const Counts& c) {
  double ll = 0;
  for (std::size_t j = 0; j < p.alpha.size(); ++j) {
    const double a = p.alpha[j], s = p.sigma[j], U = p.U[j], K = t.known[j], eps = c.unidentified[j];
    const double E = a * std::exp(s * s / 2), V = a * a * (std::exp(2 * s * s) - std::exp(s * s));
    const double P0 = over_z([&](double z) { return std::exp(-a * std::exp(s * z)); });
    if (p.r.empty()) {
      if (!(c.unmarked[j] > 0)) continue;
      double R, X = 0;
      if (K >= 0.5) {
        R = eps / K;
      } else {
        const double Q2 = over_z([&](double z) { return std::pow(1 - std::exp(-a * std::exp(s * z)), 2); });
        const double C2 = over_z([&](double z) {
          const double l = a * std::exp(s * z);
          return 2 * l * (1 - std::exp(-l));
        });
        const double khat = t.nstar[j] / (1 - P0), ns = t.nstar[j];
        R = eps / khat;
        X = -2 * E * eps / khat + (eps / ns) * (eps / ns) * Q2 + C2 * eps / ns - (eps / khat) * (eps / khat);
      }
      ll += log_truncated_normal(c.unmarked[j], U * (E + R), U * (V + E + R + X));
    } else {
      const double r = p.r[j];
      const double khat = K >= 0.5 ? K : t.nstar[j] / (1 - r * P0);
      if (r < 1) ll += log_truncated_normal(eps, E * khat * (1 - r), khat * ((1 - r) * (1 - r) * V + (1 - r) * E));
      if (c.unmarked[j] > 0) ll += log_truncated_normal(c.unmarked[j], U * E, U * (V + E));
    }
  }
  return ll;
}

// The same with individual covariates: record i has its own parameters
// params(i) (of which alpha, sigma, U and r are read at each occasion);
// every mean is weighted by the frequencies of the records with a count at
// the occasion, and U too is such a mean. keep_minus0: a "-0" record counts
// in the means of the forms with r where the marks are known.
inline double counts_loglik_covariates(const Study& s, const std::function<Params(std::size_t)>& params,
                                       const Tallies& t, const Counts& c, bool keep_minus0) {
  double ll = 0;
  const std::size_t K = t.known.size();
  const bool with_r = !params(0).r.empty();
  for (std::size_t j = 0; j < K; ++j) {
    const double Km = t.known[j], eps = c.unidentified[j], ns = t.nstar[j];
    const bool known = Km >= 0.5;
    struct Each {
      double f, E, V, P0, Q2, C2, U, r;
    };
    std::vector<Each> each;
    std::vector<bool> in_means;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i].cells[j] == ".." || !(s[i].n > 0)) continue;
      const Params p = params(i);
      const double a = p.alpha[j], sg = p.sigma[j];
      auto mean = [&](const std::function<double(double)>& h) {
        return over_z([&](double z) { return h(a * std::exp(sg * z)); });
      };
      each.push_back({s[i].n, a * std::exp(sg * sg / 2), a * a * (std::exp(2 * sg * sg) - std::exp(sg * sg)),
                      mean([](double l) { return std::exp(-l); }),
                      mean([](double l) { return std::pow(1 - std::exp(-l), 2); }),
                      mean([](double l) { return 2 * l * (1 - std::exp(-l)); }), p.U[j], p.rate_scale(j)});
      in_means.push_back(keep_minus0 || !known || s[i].cells[j] != "-0");
    }
    if (!with_r) {
      if (!(c.unmarked[j] > 0) || each.empty()) continue;
      double n = 0, Smean = 0, Svar = 0, SU = 0, khat = Km;
      for (const Each& e : each) {
        khat = known ? Km : ns / (1 - e.P0);
        const double R = eps / khat;
        const double X = known ? 0.0
                               : -2 * e.E * eps / khat + (eps / ns) * (eps / ns) * e.Q2 + e.C2 * eps / ns -
                                     (eps / khat) * (eps / khat);
        n += e.f;
        Smean += e.f * (e.E + R);
        Svar += e.f * (e.V + e.E + R + X);
        SU += e.f * e.U;
      }
      double B = 0;
      for (const Each& e : each) B += e.f * std::pow(eps / khat + e.E - Smean / n, 2);
      const double U = SU / n;
      ll += log_truncated_normal(c.unmarked[j], U * Smean / n, (B / (n - 1) + Svar / n) * U);
      continue;
    }
    double n = 0, SE = 0, Sr = 0, SP = 0, SVX = 0, SVU = 0, SU = 0;
    for (std::size_t k = 0; k < each.size(); ++k) {
      if (!in_means[k]) continue;
      const Each& e = each[k];
      n += e.f;
      SE += e.f * e.E;
      Sr += e.f * e.r;
      SP += e.f * (1 - e.r * e.P0);
      SVX += e.f * ((1 - e.r) * (1 - e.r) * e.V + (1 - e.r) * e.E);
      SVU += e.f * (e.V + e.E);
      SU += e.f * e.U;
    }
    const double Ebar = SE / n, rbar = Sr / n, Pbar = SP / n, U = SU / n;
    double B1 = 0, B2 = 0;
    for (const Each& e : each) {
      B1 += e.f * (e.E - Ebar) * (e.E - Ebar);
      B2 += e.f * std::pow((1 - e.r) * e.E - (1 - rbar) * Ebar, 2);
    }
    const double khat = known ? Km : ns / Pbar;
    if (rbar < 1) ll += log_truncated_normal(eps, (1 - rbar) * khat * Ebar, (SVX / n + B2 / (n - 1)) * khat);
    if (c.unmarked[j] > 0) ll += log_truncated_normal(c.unmarked[j], Ebar * U, (B1 / (n - 1) + SVU / n) * U);
  }
  return ll;
}

}  // namespace pmr_oracle
