#pragma once
// Multi-state history probabilities computed the long way, for the tests:
// sums over every path of latent states (and, with dead recoveries, over
// when the animal dies and whether it is reported), written without the
// matrix recursions of the program. The open robust design with seniority
// is evaluated term by term: each period's history by every entry and
// departure occasion, each chain by every path of states.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"

namespace ms_oracle {

using History = std::vector<Cell2>;

inline History history(const std::string& live, const std::string& dead = "") {
  History h;
  for (std::size_t j = 0; j < live.size(); ++j) h.push_back({live[j], j < dead.size() ? dead[j] : '0'});
  return h;
}

// Every sequence of `length` states 1..n, each handed to f.
inline void each_path(int n, int length, const std::function<void(const std::vector<int>&)>& f) {
  std::vector<int> x(static_cast<std::size_t>(length), 1);
  if (length == 0) {
    f(x);
    return;
  }
  for (;;) {
    f(x);
    int k = 0;
    while (k < length && x[static_cast<std::size_t>(k)] == n) x[static_cast<std::size_t>(k++)] = 1;
    if (k == length) return;
    ++x[static_cast<std::size_t>(k)];
  }
}

// Multi-state live recaptures, and live and dead encounters: the real
// parameters of release cohort f (its PIM row) by state and occasion.
struct Model {
  std::string codes;        // the state codes, state 1 first
  std::vector<double> t;    // t[j]: length of interval j (index 0 unused)
  bool raise = true;        // survival raised to the interval length
  std::function<double(int m, int f, int j)> S, p, r;
  std::function<double(int a, int b, int f, int j)> psi;  // every cell, the remainder included
  int strata() const { return static_cast<int>(codes.size()); }
  int state(char c) const {
    const auto k = codes.find(c);
    return k == std::string::npos ? 0 : static_cast<int>(k) + 1;
  }
  double survival(int m, int f, int j) const {
    return raise ? std::pow(S(m, f, j), t[static_cast<std::size_t>(j)]) : S(m, f, j);
  }
};

inline int first_release(const History& h, const Model& m) {
  for (std::size_t j = 0; j < h.size(); ++j)
    if (m.state(h[j][0]) != 0) return static_cast<int>(j) + 1;
  return 0;
}
inline int last_live(const History& h, const Model& m) {
  for (std::size_t j = h.size(); j >= 1; --j)
    if (m.state(h[j - 1][0]) != 0) return static_cast<int>(j);
  return 0;
}

// Live recaptures: after the release, the animal is alive in a state or
// dead at each occasion; a path gives the chance of its moves times the
// chance of what was seen ("." not sampled: nothing seen, nothing missed).
// With `lost` the history ends at its last capture.
inline double live_recaptures(const History& h, int lost, const Model& m) {
  const int n = m.strata(), dead = n + 1;
  const int f = first_release(h, m);
  int e = 0;
  if (lost != 0) {
    e = last_live(h, m);
  } else {
    for (std::size_t j = 0; j < h.size(); ++j)
      if (h[j][0] != '.') e = static_cast<int>(j) + 1;
  }
  if (f >= e) return 1.0;
  double total = 0.0;
  each_path(dead, e - f, [&](const std::vector<int>& z) {
    double pr = 1.0;
    int from = m.state(h[static_cast<std::size_t>(f - 1)][0]);
    for (int j = f; j < e && pr != 0.0; ++j) {
      const int to = z[static_cast<std::size_t>(j - f)];
      if (from == dead) {
        pr *= to == dead ? 1.0 : 0.0;
      } else {
        const double s = m.survival(from, f, j);
        pr *= to == dead ? 1.0 - s : s * m.psi(from, to, f, j);
      }
      const char c = h[static_cast<std::size_t>(j)][0];
      if (c == '.') {
        // nothing observed
      } else if (c == '0') {
        if (to != dead) pr *= 1.0 - m.p(to, f, j);
      } else {
        pr *= to == m.state(c) ? m.p(to, f, j) : 0.0;
      }
      from = to;
    }
    total += pr;
  });
  return total;
}

// Live and dead encounters: from each occasion j at which the animal is
// alive in state z, it dies in the interval after j (found and reported or
// not) or lives on to j + 1 in some state, seen there or not; after the last
// occasion it dies in the interval after it or lives beyond the study. A
// death reported shows as the second code of occasion j, after which nothing
// more is seen. With `lost` the history ends at its last live encounter.
inline double live_dead(const History& h, int lost, const Model& m) {
  const int n = m.strata(), K = static_cast<int>(h.size());
  const int f = first_release(h, m), lc = last_live(h, m);
  auto nothing_after = [&](int j) {
    for (int i = j + 1; i <= K; ++i)
      if (h[static_cast<std::size_t>(i - 1)][0] != '0' || h[static_cast<std::size_t>(i - 1)][1] != '0') return false;
    return true;
  };
  std::function<double(int, int)> from = [&](int j, int z) -> double {
    if (lost != 0 && j == lc) return 1.0;
    const char dead = h[static_cast<std::size_t>(j - 1)][1];
    const double s = m.survival(z, f, j);
    double total = 0.0;
    if (nothing_after(j)) total += (1.0 - s) * (dead != '0' ? m.r(z, f, j) : 1.0 - m.r(z, f, j));
    if (dead == '0') {
      if (j == K) {
        total += s;
      } else {
        const char c = h[static_cast<std::size_t>(j)][0];
        for (int y = 1; y <= n; ++y) {
          double seen;
          if (c == '0')
            seen = 1.0 - m.p(y, f, j);
          else
            seen = m.state(c) == y ? m.p(y, f, j) : 0.0;
          if (seen != 0.0) total += s * m.psi(z, y, f, j) * seen * from(j + 1, y);
        }
      }
    }
    return total;
  };
  return from(f, m.state(h[static_cast<std::size_t>(f - 1)][0]));
}

// The open robust design with seniority, its parameters by state, primary
// period and occasion within the period (from 1).
struct Seniority {
  std::string codes;
  std::vector<std::pair<int, int>> periods;  // first and last occasion of each
  std::vector<double> T;                     // T[k]: interval after period k (index 0 unused)
  std::function<double(int a, int F, int k)> S;
  std::function<double(int a, int b, int F, int k)> psi;  // every cell, the remainder included
  std::function<double(int c, int r, int m)> gamma;
  std::function<double(int s, int k, int j)> pent, p;
  std::function<double(int s, int k, int c, int m)> phi;
  int strata() const { return static_cast<int>(codes.size()); }
  int state(char c) const {
    const auto k = codes.find(c);
    return k == std::string::npos ? 0 : static_cast<int>(k) + 1;
  }
};

// Entry at occasion c of a period of N occasions: the last takes what the
// others leave, cut at 0.
inline double entry(const Seniority& m, int s, int k, int N, int c) {
  if (c < N) return m.pent(s, k, c);
  double others = 0.0;
  for (int j = 1; j < N; ++j) others += m.pent(s, k, j);
  return std::max(0.0, 1.0 - others);
}

// Present from occasion c to d of a period of N occasions (entered at c,
// left after d or stayed to the end).
inline double present(const Seniority& m, int s, int k, int N, int c, int d) {
  double x = entry(m, s, k, N, c);
  for (int o = c; o < d; ++o) x *= m.phi(s, k, c, o);
  if (d < N) x *= 1.0 - m.phi(s, k, c, d);
  return x;
}

inline double seniority(const History& h, int lost, const Seniority& m) {
  const int n = m.strata(), K = static_cast<int>(m.periods.size());
  const int lc = [&] {
    for (std::size_t j = h.size(); j >= 1; --j)
      if (h[j - 1][0] != '0' && h[j - 1][0] != '.') return static_cast<int>(j);
    return 0;
  }();
  std::vector<std::vector<double>> pstar(static_cast<std::size_t>(n + 1), std::vector<double>(static_cast<std::size_t>(K + 2), 0.0));
  std::vector<int> cap(static_cast<std::size_t>(K + 2), 0);
  double P = 1.0;
  int F = 0, L = 0;
  for (int k = 1; k <= K; ++k) {
    const int b = m.periods[static_cast<std::size_t>(k - 1)].first;
    int e = m.periods[static_cast<std::size_t>(k - 1)].second;
    if (lost != 0) {
      if (lc < b) continue;
      e = std::min(e, lc);
    }
    const int N = e - b + 1;
    int state = 0, first = 0, last = 0;
    for (int o = b; o <= e; ++o)
      if (h[static_cast<std::size_t>(o - 1)][0] != '0') {
        state = m.state(h[static_cast<std::size_t>(o - 1)][0]);
        if (!first) first = o - b + 1;
        last = o - b + 1;
      }
    cap[static_cast<std::size_t>(k)] = state;
    if (state) {
      if (!F) F = k;
      L = k;
    }
    for (int s = 1; s <= n; ++s) {
      // At least one detection, and the period's own history, by entry
      // and departure.
      double any = 0.0, seen = 0.0;
      for (int c = 1; c <= N; ++c)
        for (int d = c; d <= N; ++d) {
          const double x = present(m, s, k, N, c, d);
          double missed = 1.0;
          for (int o = c; o <= d; ++o) missed *= 1.0 - m.p(s, k, o);
          any += x * (1.0 - missed);
          if (state == s && c <= first && d >= last) {
            double y = x;
            for (int o = c; o <= d; ++o)
              y *= h[static_cast<std::size_t>(b + o - 2)][0] != '0' ? m.p(s, k, o) : 1.0 - m.p(s, k, o);
            seen += y;
          }
        }
      pstar[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)] = any;
      if (state == s) P *= seen / any;
    }
  }
  auto ps = [&](int s, int k) { return pstar[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)]; };
  auto detect = [&](int s, int k, bool seen) { return seen ? ps(s, k) : 1.0 - ps(s, k); };
  auto phi = [&](int a, int b, int k) { return std::pow(m.S(a, F, k), m.T[static_cast<std::size_t>(k)]) * m.psi(a, b, F, k); };
  auto gam = [&](int r, int c, int k) { return std::pow(m.gamma(c, r, k), m.T[static_cast<std::size_t>(k)]); };
  const int a0 = cap[static_cast<std::size_t>(F)], aL = cap[static_cast<std::size_t>(L)];

  // A chain from F to L through the periods, the states of the periods with
  // a capture fixed, the others free: every path.
  auto chain = [&](const std::function<double(int, int, int)>& move) {
    double total = 0.0;
    each_path(n, L - F, [&](const std::vector<int>& x) {
      double pr = 1.0;
      int from = a0;
      for (int k = F; k < L; ++k) {
        const int to = x[static_cast<std::size_t>(k - F)];
        const int c = cap[static_cast<std::size_t>(k + 1)];
        if (c != 0 && to != c) return;
        pr *= move(from, to, k) * detect(to, k + 1, c != 0);
        from = to;
      }
      total += pr;
    });
    return total;
  };
  // The chance of a first detection in a period after L: every path from L.
  auto later = [&](const std::function<double(int, int, int)>& move) {
    double total = 0.0;
    for (int k = L; k < K; ++k)
      each_path(n, k - L + 1, [&](const std::vector<int>& x) {
        double pr = 1.0;
        int from = aL;
        for (int q = L; q <= k; ++q) {
          const int to = x[static_cast<std::size_t>(q - L)];
          pr *= move(from, to, q) * detect(to, q + 1, q == k);
          from = to;
        }
        total += pr;
      });
    return total;
  };
  if (F < L) P *= chain(phi);
  if (lost == 0) P *= 1.0 - later(phi);
  // Before F: from each step q (the first with weight 1, each later one
  // with the chance of not having been present before it), every path
  // that returns to a0 at F, missed at each period it passes.
  double before = 0.0;
  for (int q = 1; q <= F; ++q) {
    double weight = 1.0;
    if (q >= 2) {
      weight = 1.0;
      for (int c = 1; c <= n; ++c) weight -= gam(a0, c, q - 1);
    }
    each_path(n, F - q, [&](const std::vector<int>& x) {
      double pr = weight;
      int from = a0;
      for (int mm = q + 1; mm <= F; ++mm) {
        const int to = x[static_cast<std::size_t>(mm - q - 1)];
        if (mm == F && to != a0) return;
        pr *= gam(from, to, mm - 1) * (1.0 - ps(to, mm));
        from = to;
      }
      before += pr;
    });
  }
  P *= before;
  if (F < L) P *= chain(gam);
  if (lost == 0) P *= 1.0 - later(gam);
  return P;
}

}  // namespace ms_oracle
