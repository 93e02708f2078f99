#pragma once
// An oracle for the multi-state Barker and hidden-Markov likelihoods,
// written apart from the program: the probability of a history is the sum,
// over every path the animal may have taken (its state at each occasion, or
// the interval in which it died), of the probability of the path times the
// probability of what was recorded along it. Nothing here is a matrix
// product; each record is given its probability by the story of the design:
//
// Barker designs (176, 179), interval j from occasion j to j + 1 (the last
// one is the period after the last occasion):
//   an animal alive in l at j survives (S(l)) and moves to k (Psi(l, k); it
//   stays after the last occasion), and may be resighted alive in the
//   interval (R(l)), the resighting recording its state l or not (rho); it
//   is then captured at j + 1 (p(k)), the capture recording its state k or
//   not (Delta). Or it dies in the interval in state l (1 - S(l)): it is
//   recovered dead (r(l)), the recovery recording l or not (b), or else it
//   may have been resighted alive before dying (R'(l)), recorded or not
//   (rho'). A dead animal is never seen again, and a recovered one leaves
//   the study.
// Hidden-Markov design (178), step j from occasion j to j + 1: survival
//   S(k) to the power of the interval's length, transition Psi(k, l), and at
//   j + 1 detection p(l) with the record: the state (Delta of the state's
//   own column) or event e (Delta(l, e)).
//
// The parameter values come from a function cell(slot, a, b, row, col): the
// real of PIM (slot, a, b) in row `row`, column `col`, or nothing when the
// model gives no such PIM. A row of cells of which one takes what the others
// leave gives the remainder to its last cell without a PIM.
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace barker_oracle {

using Cell = std::function<std::optional<double>(int slot, int a, int b, int row, int col)>;

// The cells 1..m of a row: given ones as they are, the last missing one the
// remainder, other missing ones 0.
inline std::vector<double> completed_row(int m, const std::function<std::optional<double>(int)>& given) {
  std::vector<double> v(static_cast<std::size_t>(m) + 1, 0.0);
  double sum = 0.0;
  int missing = 0;
  for (int k = 1; k <= m; ++k) {
    if (auto x = given(k)) {
      v[static_cast<std::size_t>(k)] = *x;
      sum += *x;
    } else {
      missing = k;
    }
  }
  if (missing > 0) v[static_cast<std::size_t>(missing)] = 1.0 - sum;
  return v;  // v[k], k = 1..m
}

// ---- the Barker designs ------------------------------------------------------------

struct Barker {
  bool uncertain = false;  // 179: events of each kind; 176: "U" and "u"
  int n = 2, T = 3;
  int ep = 0, er = 0, ed = 0;  // 179 only
  std::string strata;          // the code text
  Cell cell;

  int code(char c) const {
    const auto p = strata.find(c);
    return c == ' ' || p == std::string::npos ? 0 : static_cast<int>(p) + 1;
  }
  double req(int slot, int s, int f, int j) const { return *cell(slot, s, 1, f, j); }
  // What is recorded of an animal in true state s: event e of a kind (base
  // code number b, count m) or its state (column m + 1).
  double assigned(int slot, int base, int m, int s, int col, int f, int j) const {
    if (m == 0) return 1.0;
    auto row = completed_row(m + 1, [&](int e) {
      return e <= m ? cell(slot, base + e, s, f, j) : cell(slot, s, s, f, j);
    });
    return row[static_cast<std::size_t>(col)];
  }
  double psi(int l, int k, int f, int j) const {
    if (j == T) return l == k ? 1.0 : 0.0;
    auto row = completed_row(n, [&](int kk) { return cell(2, l, kk, f, j); });
    return row[static_cast<std::size_t>(k)];
  }

  // Resighting of a survivor in l during interval j, as character x.
  double seen_alive(char x, int l, int f, int j) const {
    const double R = req(4, l, f, j);
    if (x == '0') return 1 - R;
    const int c = code(x);
    if (!uncertain) {
      if (x == 'U') return R * (1 - req(8, l, f, j));
      if (c == l) return R * req(8, l, f, j);
      return 0;
    }
    const int base = 2 * n + ep;
    if (c > base && c <= base + er) return R * assigned(8, base, er, l, c - base, f, j);
    if (c == l) return R * assigned(8, base, er, l, er + 1, f, j);
    return 0;
  }
  // Capture at j + 1 of an animal in k there, as character y.
  double captured(char y, int k, int f, int j) const {
    if (y == '.') return 1;
    const double p = req(3, k, f, j);
    if (y == '0') return 1 - p;
    const int c = code(y);
    if (!uncertain) {
      if (y == 'U') return p * (1 - req(7, k, f, j));
      if (c == k) return p * req(7, k, f, j);
      return 0;
    }
    if (c > 2 * n && c <= 2 * n + ep) return p * assigned(7, 2 * n, ep, k, c - 2 * n, f, j);
    if (c == k) return p * assigned(7, 2 * n, ep, k, ep + 1, f, j);
    return 0;
  }
  // What is recorded in interval j of an animal that dies in it in state l.
  double seen_dying(char x, int l, int f, int j) const {
    const double r = req(6, l, f, j), Rp = req(5, l, f, j);
    if (x == '0') return (1 - r) * (1 - Rp);
    const int c = code(x);
    if (!uncertain) {
      if (x == 'U') return (1 - r) * Rp * (1 - req(9, l, f, j));
      if (c == l) return (1 - r) * Rp * req(9, l, f, j);
      if (c == n + 1 + l) return r * req(10, l, f, j);
      if (x == 'u') return r * (1 - req(10, l, f, j));
      return 0;
    }
    const int rb = 2 * n + ep, db = 2 * n + ep + er;
    if (c > rb && c <= rb + er) return (1 - r) * Rp * assigned(9, rb, er, l, c - rb, f, j);
    if (c == l) return (1 - r) * Rp * assigned(9, rb, er, l, er + 1, f, j);
    if (c == n + l) return r * assigned(10, db, ed, l, ed + 1, f, j);
    if (c > db && c <= db + ed) return r * assigned(10, db, ed, l, c - db, f, j);
    return 0;
  }
  bool recovery(char x) const {
    const int c = code(x);
    if (!uncertain) return x == 'u' || (c >= n + 2 && c <= 2 * n + 1);
    const int db = 2 * n + ep + er;
    return (c > n && c <= 2 * n) || (c > db && c <= db + ed);
  }

  // The state shares at the first capture f with code c.
  std::vector<double> start(int c, int f) const {
    std::vector<double> v(static_cast<std::size_t>(n) + 1, 0.0);
    if (c >= 1 && c <= n) {
      v[static_cast<std::size_t>(c)] = 1;
      return v;
    }
    if (!uncertain) {
      v = completed_row(n, [&](int s) { return cell(11, s, 1, 1, f); });
      double sum = 0;
      for (int s = 1; s <= n; ++s) sum += v[static_cast<std::size_t>(s)];
      for (auto& x : v) x /= sum;
      return v;
    }
    return completed_row(n, [&](int s) { return cell(11, s, c, 1, f); });
  }

  // The probability of the history given its first capture; with `lost`,
  // the animal leaves at its last encounter L (the last step opens at L - 1).
  double probability(const std::string& h, bool lost) const {
    int f = 0, L = 0;
    for (int j = 1; j <= T; ++j) {
      const char a = h[static_cast<std::size_t>(2 * j - 2)], b = h[static_cast<std::size_t>(2 * j - 1)];
      if (f == 0 && a != '0' && a != '.') f = j;
      if (!((a == '0' || a == '.') && b == '0')) L = j;
    }
    const int last = lost ? L - 1 : T;
    // state: 1..n alive, 0 dead.
    std::function<double(int, int)> go = [&](int j, int state) -> double {
      if (j > last) return 1.0;
      const char x = h[static_cast<std::size_t>(2 * j - 1)];
      const char y = j < T ? h[static_cast<std::size_t>(2 * j)] : '.';
      const bool quiet_next = y == '0' || y == '.';
      if (state == 0) return x == '0' && quiet_next ? go(j + 1, 0) : 0.0;
      const int l = state;
      const double S = req(1, l, f, j);
      double total = 0;
      if (!recovery(x))
        for (int k = 1; k <= n; ++k) {
          const double move = S * psi(l, k, f, j);
          if (move == 0) continue;
          const double seen = seen_alive(x, l, f, j) * captured(y, k, f, j);
          if (seen != 0) total += move * seen * go(j + 1, k);
        }
      const double die = (1 - S) * seen_dying(x, l, f, j) * (recovery(x) || quiet_next ? 1.0 : 0.0);
      if (die != 0) total += recovery(x) ? die : die * go(j + 1, 0);
      return total;
    };
    const auto init = start(code(h[static_cast<std::size_t>(2 * f - 2)]), f);
    double p = 0;
    for (int s = 1; s <= n; ++s)
      if (init[static_cast<std::size_t>(s)] != 0) p += init[static_cast<std::size_t>(s)] * go(f, s);
    return p;
  }
};

// ---- the hidden-Markov design -----------------------------------------------------------

struct HiddenMarkov {
  int n = 2, T = 4, E = 1;
  std::string strata;
  std::vector<double> interval;  // interval j at [j - 1]; 1 when empty
  Cell cell;

  int code(char c) const {
    const auto p = strata.find(c);
    return c == ' ' || p == std::string::npos ? 0 : static_cast<int>(p) + 1;
  }
  double delta(int s, int col, int f, int j) const {
    auto row = completed_row(E + 1, [&](int e) { return e <= E ? cell(5, n + e, s, f, j) : cell(5, s, s, f, j); });
    return row[static_cast<std::size_t>(col)];
  }
  // The record y at occasion j + 1 of an animal in state s (0: dead).
  double recorded(char y, int s, int f, int j) const {
    if (y == '.') return 1;
    if (s == 0) return y == '0' ? 1 : 0;
    const double p = *cell(2, s, 1, f, j);
    if (y == '0') return 1 - p;
    const int c = code(y);
    if (c == s) return p * delta(s, E + 1, f, j);
    if (c > n && c <= n + E) return p * delta(s, c - n, f, j);
    return 0;
  }
  double probability(const std::string& h, bool lost) const {
    int f = 0, L = 0;
    for (int j = 1; j <= T; ++j) {
      const char a = h[static_cast<std::size_t>(j - 1)];
      if (f == 0 && a != '0' && a != '.') f = j;
      if (a != '0' && a != '.') L = j;
    }
    const int last = lost ? L - 1 : T - 1;
    std::function<double(int, int)> go = [&](int j, int s) -> double {
      if (j > last) return 1.0;
      const char y = h[static_cast<std::size_t>(j)];
      if (s == 0) return recorded(y, 0, f, j) * go(j + 1, 0);
      const double t = interval.empty() ? 1.0 : interval[static_cast<std::size_t>(j - 1)];
      const double survive = std::pow(*cell(1, s, 1, f, j), t);
      double total = 0;
      const auto row = n == 1 ? std::vector<double>{0, 1} : completed_row(n, [&](int k) { return cell(3, s, k, f, j); });
      for (int k = 1; k <= n; ++k) {
        const double w = survive * row[static_cast<std::size_t>(k)] * recorded(y, k, f, j);
        if (w != 0) total += w * go(j + 1, k);
      }
      const double d = (1 - survive) * recorded(y, 0, f, j);
      if (d != 0) total += d * go(j + 1, 0);
      return total;
    };
    const int c = code(h[static_cast<std::size_t>(f - 1)]);
    if (c <= n) return go(f, c);
    const auto init = completed_row(n, [&](int s) { return cell(4, s, c, 1, f); });
    double p = 0;
    for (int s = 1; s <= n; ++s) p += init[static_cast<std::size_t>(s)] * go(f, s);
    return p;
  }
};

// ---- a minimiser for the oracle's maximum likelihood ----------------------------------

// Quasi-Newton (BFGS) with central-difference gradients and a backtracking
// line search, from x; returns the minimum found.
inline double minimise(const std::function<double(const std::vector<double>&)>& fn, std::vector<double>& x,
                       int iterations = 500) {
  const std::size_t m = x.size();
  auto gradient = [&](const std::vector<double>& at) {
    std::vector<double> g(m);
    for (std::size_t i = 0; i < m; ++i) {
      const double h = 1e-5 * (1 + std::fabs(at[i]));
      auto up = at, down = at;
      up[i] += h;
      down[i] -= h;
      g[i] = (fn(up) - fn(down)) / (2 * h);
    }
    return g;
  };
  std::vector<double> H(m * m, 0.0);  // inverse Hessian
  for (std::size_t i = 0; i < m; ++i) H[i * m + i] = 1.0;
  double fx = fn(x);
  auto g = gradient(x);
  for (int it = 0; it < iterations; ++it) {
    std::vector<double> d(m, 0.0);
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t k = 0; k < m; ++k) d[i] -= H[i * m + k] * g[k];
    double slope = 0;
    for (std::size_t i = 0; i < m; ++i) slope += d[i] * g[i];
    if (slope >= 0) {  // not a descent direction: start again from steepest descent
      for (std::size_t i = 0; i < m * m; ++i) H[i] = (i % (m + 1) == 0) ? 1.0 : 0.0;
      for (std::size_t i = 0; i < m; ++i) d[i] = -g[i];
      slope = 0;
      for (std::size_t i = 0; i < m; ++i) slope += d[i] * g[i];
    }
    double step = 1.0, fnew = 0;
    std::vector<double> xn(m);
    for (int k = 0; k < 60; ++k, step /= 2) {
      for (std::size_t i = 0; i < m; ++i) xn[i] = x[i] + step * d[i];
      fnew = fn(xn);
      if (std::isfinite(fnew) && fnew <= fx + 1e-4 * step * slope) break;
    }
    if (!(fnew < fx)) break;
    auto gn = gradient(xn);
    std::vector<double> s(m), y(m);
    double sy = 0;
    for (std::size_t i = 0; i < m; ++i) {
      s[i] = xn[i] - x[i];
      y[i] = gn[i] - g[i];
      sy += s[i] * y[i];
    }
    const double improvement = fx - fnew;
    x = xn;
    fx = fnew;
    g = gn;
    if (improvement < 1e-12 * (1 + std::fabs(fx))) break;
    if (sy <= 1e-300) continue;
    std::vector<double> Hy(m, 0.0);
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t k = 0; k < m; ++k) Hy[i] += H[i * m + k] * y[k];
    double yHy = 0;
    for (std::size_t i = 0; i < m; ++i) yHy += y[i] * Hy[i];
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t k = 0; k < m; ++k)
        H[i * m + k] += ((sy + yHy) * s[i] * s[k]) / (sy * sy) - (Hy[i] * s[k] + s[i] * Hy[k]) / sy;
  }
  return fx;
}

}  // namespace barker_oracle
