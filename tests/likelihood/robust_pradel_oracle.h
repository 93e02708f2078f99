#pragma once
// The Pradel models on robust-design data written out by brute force: an
// animal is present from an entry period b to a last period d; the weight of
// (b, d) is the chance of entering just before b read backwards through the
// seniority terms, times survival to d and death after it; the numerator of
// a history sums over every (b, d) the chance of its captures, the
// denominator the chance of any capture. An oracle independent of the
// program's recursions (xi, the never-seen-again term and the sum over
// first periods of capture).
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "likelihood/closed_study.h"

namespace robust_pradel_oracle {

namespace cs = closed_study;

struct Model {
  std::vector<int> ends;  // last occasion of each period (1-based)
  // Survival phi(m) over interval m (already raised to its length), and the
  // seniority terms of the numerator and the denominator.
  std::function<double(int m)> phi, gnum, gden;
  std::function<cs::Capture(int m)> capture;
  bool conditional = true;  // the closed part given a capture in the period
  std::function<double(int m)> alpha;  // misidentification, none when empty
};

inline int periods(const Model& m) { return static_cast<int>(m.ends.size()); }

struct Periods {
  std::vector<std::string> cells;  // per period, cut at a lost animal's removal
  std::vector<int> caught;
  std::vector<double> pstar, closed;
  int f = 0, l = 0, n = 0;
};

inline Periods split(const std::string& h, bool lost, const Model& md) {
  const int P = periods(md);
  const int lc = cs::last_capture(h);
  Periods s;
  s.cells.assign(static_cast<std::size_t>(P) + 1, "");
  s.caught.assign(static_cast<std::size_t>(P) + 1, 0);
  s.pstar.assign(static_cast<std::size_t>(P) + 1, 0.0);
  s.closed.assign(static_cast<std::size_t>(P) + 1, 1.0);
  for (int m = 1, b = 1; m <= P; ++m) {
    const int e = md.ends[static_cast<std::size_t>(m - 1)];
    const std::string whole = h.substr(static_cast<std::size_t>(b - 1), static_cast<std::size_t>(e - b + 1));
    std::string c = whole;
    const bool after = lost && lc < b;
    if (lost && lc >= b && lc <= e) c = c.substr(0, static_cast<std::size_t>(lc - b + 1));
    b = e + 1;
    if (after) continue;
    const auto i = static_cast<std::size_t>(m);
    s.cells[i] = c;
    s.caught[i] = c.find('1') != std::string::npos;
    // p* over the period's sampled occasions (up to the removal in the full
    // likelihood).
    s.pstar[i] = cs::caught(md.conditional ? whole : c, md.capture(m));
    if (s.caught[i]) {
      const int n = static_cast<int>(c.size());
      const double x = md.alpha ? cs::misidentified_cells(c, n, md.capture(m), md.alpha(m)) : cs::cells(c, n, md.capture(m));
      s.closed[i] = md.conditional ? x / s.pstar[i] : x;
      if (!s.f) s.f = m;
      s.l = m;
      ++s.n;
    }
  }
  return s;
}

// The weight of presence from b to d among N periods.
inline double weight(int b, int d, int N, const std::function<double(int)>& g, const Model& md) {
  double w = b > 1 ? 1 - g(b - 1) : 1.0;
  for (int m = b; m <= N - 1; ++m) w *= g(m);
  for (int m = 1; m <= d - 1; ++m) w *= md.phi(m);
  if (d < N) w *= 1 - md.phi(d);
  return w;
}

// The probability of history h (lost: removed at its last capture);
// `after` false leaves out what is seen after the last capture.
inline double numerator(const Periods& s, int N, bool after, const Model& md) {
  double total = 0;
  for (int b = 1; b <= N; ++b)
    for (int d = b; d <= N; ++d) {
      double x = weight(b, d, N, md.gnum, md);
      for (int m = 1; m <= N && x != 0; ++m) {
        const auto i = static_cast<std::size_t>(m);
        const bool present = m >= b && m <= d;
        if (!after && m > s.l) continue;
        if (present)
          x *= s.caught[i] ? s.pstar[i] * s.closed[i] : 1 - s.pstar[i];
        else if (s.caught[i])
          x = 0;
      }
      total += x;
    }
  return total;
}

inline double probability(const std::string& h, bool lost, const Model& md) {
  const Periods s = split(h, lost, md);
  if (s.f == 0) return 0;
  const int N = lost ? s.l : periods(md);
  double num = numerator(s, N, true, md);
  if (md.alpha) {
    const double a = md.alpha(s.f);
    num = s.n >= 2 ? a * num : a * num + (1 - a) * numerator(s, N, false, md);
  }
  double D = 0;
  for (int b = 1; b <= N; ++b)
    for (int d = b; d <= N; ++d) {
      double never = 1;
      for (int m = b; m <= d; ++m) never *= 1 - s.pstar[static_cast<std::size_t>(m)];
      D += weight(b, d, N, md.gden, md) * (1 - never);
    }
  return num / D;
}

inline double m2ll(const cs::Study& data, const Model& md) {
  double ll = 0;
  for (const cs::Line& l : data) ll += std::abs(l.n) * std::log(probability(l.h, l.n < 0, md));
  return -2 * ll;
}

}  // namespace robust_pradel_oracle
