#pragma once
// Small closed-population studies with their likelihoods written out
// directly (the full likelihood in N, Huggins' conditional likelihood, finite
// mixtures, misidentification, a logit-normal random effect and the location
// term of density estimation), and a maximiser of our own: an oracle
// independent of the program for fits run end to end.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/test_kit.h"

namespace closed_study {

// One line of the data: the cells, the animals (negative: lost on capture
// at their last capture), and for density records the locations inside the
// grid and in all.
struct Line {
  std::string h;
  int n;
  int inside = 0, locations = 0;
};
using Study = std::vector<Line>;

using vorl_test::expit;
using vorl_test::logit;

inline int occasions(const Study& s) { return static_cast<int>(s.front().h.size()); }
inline double animals(const Study& s) {
  double m = 0;
  for (const Line& l : s) m += std::abs(l.n);
  return m;
}
inline int last_capture(const std::string& h) {
  int last = 0;
  for (int j = 1; j <= static_cast<int>(h.size()); ++j)
    if (h[static_cast<std::size_t>(j - 1)] == '1') last = j;
  return last;
}
// The occasions whose cells count: all, or up to the last capture of an
// animal lost on capture.
inline int in_use(const Line& l) { return l.n < 0 ? last_capture(l.h) : static_cast<int>(l.h.size()); }

// Capture probabilities of one animal: p[j] before its first capture and
// c[j] after it, occasion j from 0 (c[0] unused).
struct Capture {
  std::vector<double> p, c;
};

// The probability of the cells of occasions 1 .. n ("." not sampled).
inline double cells(const std::string& h, int n, const Capture& q) {
  double prob = 1;
  bool seen = false;
  for (int j = 0; j < n; ++j) {
    const char ch = h[static_cast<std::size_t>(j)];
    if (ch == '.') continue;
    const double x = seen ? q.c[static_cast<std::size_t>(j)] : q.p[static_cast<std::size_t>(j)];
    prob *= ch == '1' ? x : 1 - x;
    if (ch == '1') seen = true;
  }
  return prob;
}
// Caught at least once on the sampled occasions of h.
inline double caught(const std::string& h, const Capture& q) {
  double never = 1;
  for (std::size_t j = 0; j < h.size(); ++j)
    if (h[j] != '.') never *= 1 - q.p[j];
  return 1 - never;
}

// Minus twice the full log-likelihood of N animals, M of them caught, with
// the capture probabilities of each class m (weights w):
// ln N!/(N - M)! + sum n ln P(h) + (N - M) ln P(never caught).
inline double full_m2ll(const Study& s, double N, const std::vector<double>& w, const std::vector<Capture>& q) {
  const double M = animals(s);
  const std::string never(s.front().h.size(), '0');
  double ll = std::lgamma(N + 1) - std::lgamma(N - M + 1);
  for (const Line& l : s) {
    double p = 0;
    for (std::size_t m = 0; m < w.size(); ++m) p += w[m] * cells(l.h, in_use(l), q[m]);
    ll += std::abs(l.n) * std::log(p);
  }
  double p0 = 0;
  for (std::size_t m = 0; m < w.size(); ++m) p0 += w[m] * (1 - caught(never, q[m]));
  ll += (N - M) * std::log(p0);
  return -2 * ll;
}
inline double full_m2ll(const Study& s, double N, const Capture& q) { return full_m2ll(s, N, {1.0}, {q}); }

// Minus twice Huggins' conditional log-likelihood with the capture
// probabilities of each class m (weights w) and of each animal.
inline double huggins_m2ll(const Study& s, const std::vector<double>& w, const std::vector<Capture>& q) {
  double ll = 0;
  for (const Line& l : s) {
    double num = 0, pstar = 0;
    for (std::size_t m = 0; m < w.size(); ++m) {
      num += w[m] * cells(l.h, in_use(l), q[m]);
      pstar += w[m] * caught(l.h, q[m]);
    }
    ll += std::abs(l.n) * std::log(num / pstar);
  }
  return -2 * ll;
}

// Misidentification: a single capture is also the record of an animal whose
// first capture was misread (probability 1 - alpha); two or more need it read
// right. One class.
inline double misidentified_cells(const std::string& h, int n, const Capture& q, double alpha) {
  int k = 0, first = 0;
  for (int j = 0; j < n; ++j)
    if (h[static_cast<std::size_t>(j)] == '1') {
      if (!k) first = j;
      ++k;
    }
  if (k == 0) return cells(h, n, q);
  if (k >= 2) return alpha * cells(h, n, q);
  // A single capture: right and never seen again, or misread.
  double before = 1;
  for (int j = 0; j < first; ++j)
    if (h[static_cast<std::size_t>(j)] == '0') before *= 1 - q.p[static_cast<std::size_t>(j)];
  return alpha * cells(h, n, q) + (1 - alpha) * before * q.p[static_cast<std::size_t>(first)];
}

// Points and weights of an expectation over a normal effect of standard
// deviation sigma on the logit scale: Simpson's rule on a fine grid over ten
// standard deviations each side.
struct EffectGrid {
  std::vector<double> e, w;
};
inline EffectGrid effect_grid(double sigma, int n = 2000) {
  EffectGrid g;
  if (sigma == 0) return {{0.0}, {1.0}};
  const double a = -10 * sigma, h = 20 * sigma / n;
  for (int i = 0; i <= n; ++i) {
    const double e = a + i * h;
    const double simpson = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    g.e.push_back(e);
    g.w.push_back(simpson * h / 3 * std::exp(-e * e / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * M_PI)));
  }
  return g;
}
inline double over_effect(double sigma, const std::function<double(double)>& f) {
  const EffectGrid g = effect_grid(sigma);
  double sum = 0;
  for (std::size_t i = 0; i < g.e.size(); ++i) sum += g.w[i] * f(g.e[i]);
  return sum;
}
inline Capture shifted(const Capture& q, double e) {
  Capture r = q;
  for (double& v : r.p) v = expit(logit(v) + e);
  for (std::size_t j = 1; j < r.c.size(); ++j) r.c[j] = expit(logit(r.c[j]) + e);
  return r;
}

// ---- studies -------------------------------------------------------------------

// Five occasions; some animals lost on capture.
inline const Study closed_data = {
    {"11111", 4},  {"11110", 1},  {"11101", 2},  {"11100", 1}, {"11011", 5},  {"11010", 5},  {"11001", 2},
    {"11000", 1},  {"11000", -2}, {"10101", 3},  {"10100", 5}, {"10011", 3},  {"10010", 1},  {"10001", 6},
    {"10000", 4},  {"01111", 5},  {"01110", 5},  {"01101", 2}, {"01100", 2},  {"01011", 9},  {"01010", 4},
    {"01001", 11}, {"01000", 9},  {"00111", 3},  {"00110", 3}, {"00101", 6},  {"00100", 3},  {"00100", -1},
    {"00011", 10}, {"00010", 9},  {"00001", 5}};

// Five occasions, the third not sampled for some animals and the fifth for
// others; some animals lost on capture.
inline const Study huggins_data = {
    {"11111", 1},  {"11110", 2},  {"11101", 2}, {"11100", 1},  {"11011", 3}, {"11010", 3},  {"1101.", 1},
    {"11001", 1},  {"11000", 1},  {"1100.", 3}, {"11.11", 2},  {"11.10", 1}, {"11.01", 1},  {"11.00", 3},
    {"10111", 1},  {"10110", -1}, {"1011.", 1}, {"10101", 2},  {"10100", 2}, {"10011", 6},  {"10010", 2},
    {"1001.", 1},  {"10001", 1},  {"10000", -3}, {"10000", 1}, {"10.11", 2}, {"10.01", 4},  {"10.00", 1},
    {"01111", 6},  {"01110", -1}, {"01101", 3}, {"01100", -1}, {"01100", 5}, {"0110.", 2},  {"01011", 1},
    {"01010", 6},  {"0101.", 1},  {"01001", 5}, {"01000", -3}, {"01000", 4}, {"01.10", 1},  {"01.01", 2},
    {"01.00", 2},  {"00111", 1},  {"00110", 2}, {"0011.", 1},  {"00101", -1}, {"00101", 5}, {"00100", 1},
    {"0010.", 2},  {"00011", 2},  {"00010", 9}, {"0001.", 1},  {"00001", -1}, {"00001", 13}, {"00.11", 3},
    {"00.10", 1},  {"00.01", 6}};

// Six occasions; two kinds of animal, caught with 0.15 and 0.65.
inline const Study mixed_data = {
    {"111111", 14}, {"111110", 6}, {"111101", 11}, {"111100", 4}, {"111011", 8}, {"111010", 7}, {"111001", 5},
    {"111000", 1},  {"110111", 5}, {"110110", 2},  {"110101", 8}, {"110100", 1}, {"110011", 4}, {"110001", 3},
    {"110000", 1},  {"101111", 10}, {"101110", 7}, {"101101", 3}, {"101100", 3}, {"101011", 4}, {"101010", 5},
    {"101000", 1},  {"100111", 5}, {"100110", 2},  {"100101", 2}, {"100100", 1}, {"100011", 7}, {"100010", 1},
    {"100001", 1},  {"100000", 5}, {"011111", 10}, {"011110", 3}, {"011101", 7}, {"011100", 4}, {"011011", 7},
    {"011010", 2},  {"011001", 1}, {"011000", 6},  {"010111", 3}, {"010110", 3}, {"010101", 3}, {"010100", 2},
    {"010011", 2},  {"010010", 2}, {"010001", 1},  {"010000", 7}, {"001111", 3}, {"001110", 1}, {"001101", 4},
    {"001011", 3},  {"001010", 2}, {"001001", 2},  {"001000", 9}, {"000111", 6}, {"000110", 1}, {"000101", 4},
    {"000100", 9},  {"000011", 1}, {"000010", 9},  {"000001", 8}};

// Five occasions; the first capture of 15% of the animals misread.
inline const Study misread_data = {
    {"11111", 2}, {"11110", 3},  {"11101", 1}, {"11100", 4},  {"11011", 2},  {"11010", 1},  {"11001", 6},
    {"11000", 3}, {"10111", 1},  {"10101", 5}, {"10100", 5},  {"10011", 6},  {"10010", 5},  {"10001", 4},
    {"10000", 26}, {"01111", 1}, {"01110", 2}, {"01101", 2},  {"01100", 10}, {"01011", 5},  {"01010", 9},
    {"01001", 4}, {"01000", 19}, {"00111", 4}, {"00110", 7},  {"00101", 5},  {"00100", 20}, {"00011", 6},
    {"00010", 15}, {"00001", 15}};

// ---- a maximiser of our own ---------------------------------------------------

using Objective = std::function<double(const std::vector<double>&)>;

struct Optimum {
  std::vector<double> x;
  double value = 0;
  std::vector<std::vector<double>> inverse;  // of half the Hessian of the objective
};

inline std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t piv = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[piv][k])) piv = i;
    std::swap(a[k], a[piv]);
    std::swap(b[k], b[piv]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = a[i][k] / a[k][k];
      for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (std::size_t k = n; k-- > 0;) {
    double s = b[k];
    for (std::size_t j = k + 1; j < n; ++j) s -= a[k][j] * x[j];
    x[k] = s / a[k][k];
  }
  return x;
}

// Half the Hessian of f (minus twice a log-likelihood) at x, by central
// differences with step h.
inline std::vector<std::vector<double>> half_hessian(const Objective& f, const std::vector<double>& x, double h = 1e-4) {
  const std::size_t n = x.size();
  std::vector<std::vector<double>> H(n, std::vector<double>(n));
  auto at = [&](std::size_t i, double di, std::size_t j, double dj) {
    std::vector<double> y = x;
    y[i] += di;
    y[j] += dj;
    return f(y);
  };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) {
      const double v = (at(i, h, j, h) - at(i, h, j, -h) - at(i, -h, j, h) + at(i, -h, j, -h)) / (4 * h * h) / 2;
      H[i][j] = H[j][i] = v;
    }
  return H;
}

inline std::vector<std::vector<double>> inverse(const std::vector<std::vector<double>>& a) {
  const std::size_t n = a.size();
  std::vector<std::vector<double>> inv(n, std::vector<double>(n));
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> e(n, 0.0);
    e[j] = 1;
    const auto col = solve(a, e);
    for (std::size_t i = 0; i < n; ++i) inv[i][j] = col[i];
  }
  return inv;
}

// Newton's method with numerical derivatives and step halving, from start.
inline Optimum minimise(const Objective& f, std::vector<double> x) {
  const std::size_t n = x.size();
  double fx = f(x);
  for (int it = 0; it < 200; ++it) {
    const double h = 1e-5;
    std::vector<double> g(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> a = x, b = x;
      a[i] += h;
      b[i] -= h;
      g[i] = (f(a) - f(b)) / (2 * h);
    }
    auto H = half_hessian(f, x, 1e-4);
    for (auto& row : H)
      for (double& v : row) v *= 2;
    std::vector<double> minus_g = g;
    for (double& v : minus_g) v = -v;
    std::vector<double> step = solve(H, minus_g);
    double slope = 0;
    for (std::size_t i = 0; i < n; ++i) slope += step[i] * g[i];
    if (!(slope < 0)) step = minus_g;  // not a descent direction: the gradient
    double t = 1;
    std::vector<double> y(n);
    double fy = fx;
    for (int k = 0; k < 60; ++k, t /= 2) {
      for (std::size_t i = 0; i < n; ++i) y[i] = x[i] + t * step[i];
      fy = f(y);
      if (fy < fx) break;
    }
    if (!(fy < fx)) break;
    double moved = 0;
    for (std::size_t i = 0; i < n; ++i) moved = std::max(moved, std::fabs(y[i] - x[i]));
    x = y;
    fx = fy;
    if (moved < 1e-10) break;
  }
  Optimum o;
  o.x = x;
  o.value = fx;
  o.inverse = inverse(half_hessian(f, x));
  return o;
}

}  // namespace closed_study
