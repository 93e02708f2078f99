#pragma once
// A multi-state Jolly-Seber population of our own for tests: an animal
// enters in state s with its share, at occasion j + 1 with pent(j, s), then
// survives, moves and is captured with values that may depend on its state,
// its occasion of entry and the occasion; a capture may be recorded with an
// event code instead of the state (Delta). A history's probability is the
// sum over the state and occasion of entry, the path and the death.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace ms_jolly_seber_oracle {

// The study's values: by state s (and target y), occasion of entry k and
// occasion t or interval t.
struct Truth {
  int S = 2, K = 4, E = 0;
  std::vector<double> t;  // t[j]: interval j, from 1
  std::function<double(int, int, int)> surv, cap;
  std::function<double(int, int, int, int)> move;     // s -> y, y != s
  std::function<double(int, int, int, int)> record;   // code e of true state s: (e, s, k, t), e an event
  std::function<double(int, int)> entry;              // PIM cell j of state s
  std::function<double(int)> share;                   // state s < S at entry
  bool pentfirst = true;

  double n0(int s) const {
    if (S == 1) return 1.0;
    if (s < S) return share(s);
    double sum = 0.0;
    for (int x = 1; x < S; ++x) sum += share(x);
    return 1.0 - sum;
  }
  // Entry at occasion j + 1 of an animal entering in state s.
  double pent(int j, int s) const {
    if (K == 1) return 1.0;
    const int rest = pentfirst ? 0 : K - 1;
    if (j != rest) return entry(pentfirst ? j : j + 1, s);
    double sum = 0.0;
    for (int c = 1; c <= K - 1; ++c) sum += entry(c, s);
    return 1.0 - sum;
  }
  double psi(int s, int y, int k, int c) const {
    if (y != s) return move(s, y, k, c);
    double sum = 0.0;
    for (int z = 1; z <= S; ++z)
      if (z != s) sum += move(s, z, k, c);
    return 1.0 - sum;
  }
  double delta(int e, int s, int k, int c) const {
    if (e > S) return record(e, s, k, c);
    double sum = 0.0;
    for (int x = S + 1; x <= S + E; ++x) sum += record(x, s, k, c);
    return 1.0 - sum;
  }
};

inline int code(char c, const std::string& codes) { return static_cast<int>(codes.find(c)) + 1; }
inline bool captured(char c) { return c != '0' && c != '.'; }

// The probability of the cells 1..l of h for an animal never seen before its
// entry, summed over its entry and path.
inline double enumerate(const Truth& m, const std::string& codes, const std::string& h, int l) {
  auto quiet = [&](int from, int to) {
    for (int j = from; j <= to; ++j)
      if (captured(h[static_cast<std::size_t>(j - 1)])) return false;
    return true;
  };
  std::function<double(int, int, int)> alive = [&](int t, int x, int k) -> double {
    const char c = h[static_cast<std::size_t>(t - 1)];
    double obs = 1.0;
    if (c == '0') {
      obs = 1.0 - m.cap(x, k, t);
    } else if (c != '.') {
      const int e = code(c, codes);
      if (e <= m.S && e != x) return 0.0;
      obs = m.cap(x, k, t) * (m.E > 0 || e > m.S ? m.delta(e, x, k, t) : 1.0);
    }
    if (t == l) return obs;
    const double sigma = std::pow(m.surv(x, k, t), m.t[static_cast<std::size_t>(t)]);
    double rest = (1.0 - sigma) * (quiet(t + 1, l) ? 1.0 : 0.0);
    for (int y = 1; y <= m.S; ++y) rest += sigma * m.psi(x, y, k, t) * alive(t + 1, y, k);
    return obs * rest;
  };
  double total = 0.0;
  for (int s = 1; s <= m.S; ++s)
    for (int j = 0; j < m.K; ++j) {
      const int k = j + 1;
      const double w = m.n0(s) * m.pent(j, s);
      if (k > l) {
        total += w * (quiet(1, l) ? 1.0 : 0.0);
      } else if (quiet(1, k - 1)) {
        total += w * alive(k, s, k);
      }
    }
  return total;
}

// The history's probability given at least one capture at its sampled
// occasions up to l.
inline double conditional(const Truth& m, const std::string& codes, const std::string& h, int lost) {
  int l = 0;
  for (int j = 1; j <= static_cast<int>(h.size()); ++j)
    if (lost ? captured(h[static_cast<std::size_t>(j - 1)]) : h[static_cast<std::size_t>(j - 1)] != '.') l = j;
  std::string never = h;
  for (char& c : never)
    if (c != '.') c = '0';
  return enumerate(m, codes, h, l) / (1.0 - enumerate(m, codes, never, l));
}

}  // namespace ms_jolly_seber_oracle
