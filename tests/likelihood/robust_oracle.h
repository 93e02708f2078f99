#pragma once
// The robust design closed within primary periods, written out by brute
// force: after the first primary period with a capture an animal is, in each
// later period, available (A), temporarily away (U) or dead (D); the
// probability of a history is the sum over every path of these latent
// states of the product of the transitions and of what each state lets be
// seen. An oracle independent of the program's two-state chain.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "likelihood/closed_study.h"

namespace robust_oracle {

namespace cs = closed_study;

struct Model {
  std::vector<int> ends;      // last occasion of each period (1-based), in order
  std::vector<double> dt;     // interval after period t (t from 1; dt[0] unused)
  // Rates of interval t (from period t to t + 1) for an animal first caught
  // in period f: survival, Gamma'' (available -> away) and Gamma' (away ->
  // away).
  std::function<double(int f, int t)> S, G2, G1;
  // Capture probabilities of period m, its occasions from 0.
  std::function<cs::Capture(int m)> capture;
  // The closed part of each period given a capture in it (Huggins), or its
  // unconditional cells (the full likelihood, whose animals never caught
  // enter through a term of their own).
  bool conditional = true;
  // Misidentification within each period: alpha of period m; none when empty.
  std::function<double(int m)> alpha;
};

inline int periods(const Model& m) { return static_cast<int>(m.ends.size()); }

// The probability of history h; lost: removed at its last capture.
inline double probability(const std::string& h, bool lost, const Model& md) {
  const int P = periods(md);
  const int lc = cs::last_capture(h);
  std::vector<std::string> cells(static_cast<std::size_t>(P) + 1);
  std::vector<int> caught(static_cast<std::size_t>(P) + 1, 0);
  int f = 0, last = P;  // last: the last period that counts
  for (int m = 1, b = 1; m <= P; ++m) {
    const int e = md.ends[static_cast<std::size_t>(m - 1)];
    std::string c = h.substr(static_cast<std::size_t>(b - 1), static_cast<std::size_t>(e - b + 1));
    if (lost && lc >= b && lc <= e) {
      c = c.substr(0, static_cast<std::size_t>(lc - b + 1));
      last = m;
    }
    cells[static_cast<std::size_t>(m)] = c;
    caught[static_cast<std::size_t>(m)] = c.find('1') != std::string::npos;
    if (caught[static_cast<std::size_t>(m)] && f == 0) f = m;
    b = e + 1;
  }
  if (f == 0) return 0.0;
  // The capture probability of a period (p*): over its sampled occasions,
  // those of a lost animal's last period up to its removal where the
  // closed part is the full likelihood.
  auto pstar = [&](int m) {
    const int b = m == 1 ? 1 : md.ends[static_cast<std::size_t>(m - 2)] + 1;
    const int len = md.ends[static_cast<std::size_t>(m - 1)] - b + 1;
    const std::string& c = cells[static_cast<std::size_t>(m)];
    const std::string over = md.conditional ? h.substr(static_cast<std::size_t>(b - 1), static_cast<std::size_t>(len)) : c;
    return cs::caught(over, md.capture(m));
  };
  // The closed part of a period with a capture: its cells, given a capture
  // in the conditional form; with misidentification, a single capture may
  // also be a misread record.
  auto closed = [&](int m) {
    const std::string& c = cells[static_cast<std::size_t>(m)];
    const int n = static_cast<int>(c.size());
    const double x = md.alpha ? cs::misidentified_cells(c, n, md.capture(m), md.alpha(m)) : cs::cells(c, n, md.capture(m));
    return md.conditional ? x / pstar(m) : x;
  };
  // What an available animal lets be seen in a later period: caught (p*)
  // with the closed part of its cells, or not caught.
  auto seen_available = [&](int m) { return caught[static_cast<std::size_t>(m)] ? pstar(m) * closed(m) : 1.0 - pstar(m); };
  const double first = closed(f);
  // Every path of states over periods f + 1 .. last.
  const int n = last - f;
  double total = 0.0;
  int paths = 1;
  for (int i = 0; i < n; ++i) paths *= 3;
  for (int code = 0; code < paths; ++code) {
    double w = first;
    int state = 0, x = code;  // 0 available, 1 away, 2 dead
    for (int m = f + 1; m <= last && w != 0.0; ++m) {
      const int next = x % 3;
      x /= 3;
      const int t = m - 1;
      const double d = md.dt[static_cast<std::size_t>(t)];
      const double s = std::pow(md.S(f, t), d);
      const double e = 1.0 - std::pow(1.0 - md.G2(f, t), d);
      double move;
      if (state == 2) {
        move = next == 2 ? 1.0 : 0.0;
      } else {
        // From the first period of capture the animal is available.
        const double away = state == 0 ? e : std::pow(md.G1(f, t), d);
        move = next == 2 ? 1.0 - s : next == 1 ? s * away : s * (1.0 - away);
      }
      w *= move;
      if (next == 0)
        w *= seen_available(m);
      else
        w *= caught[static_cast<std::size_t>(m)] ? 0.0 : 1.0;
      state = next;
    }
    total += w;
  }
  return total;
}

// Minus twice the log-likelihood of the data (n < 0: lost on capture).
inline double m2ll(const cs::Study& data, const Model& md) {
  double ll = 0.0;
  for (const cs::Line& l : data) ll += std::abs(l.n) * std::log(probability(l.h, l.n < 0, md));
  return -2.0 * ll;
}

// With misidentification (md.alpha): an animal caught in two or more
// periods had its captures read right (alpha of its first period of
// capture); one caught in a single period may also be the misread record
// (1 - alpha) of an animal then never seen again, where a later period was
// sampled and the animal was not removed.
inline double misidentified_probability(const std::string& h, bool lost, const Model& md) {
  const int P = periods(md);
  int first = 0, caught = 0, last_sampled = 0, last_caught = 0;
  for (int p = 1, b = 1; p <= P; b = md.ends[static_cast<std::size_t>(p - 1)] + 1, ++p) {
    const std::string c = h.substr(static_cast<std::size_t>(b - 1),
                                   static_cast<std::size_t>(md.ends[static_cast<std::size_t>(p - 1)] - b + 1));
    if (c.find('1') != std::string::npos) {
      if (!first) first = p;
      ++caught;
      last_caught = p;
    }
    if (c.find_first_not_of('.') != std::string::npos) last_sampled = p;
  }
  const double all = probability(h, lost, md);
  if (first == 0) return all;
  const double a = md.alpha(first);
  if (caught >= 2) return a * all;
  if (lost || last_sampled <= last_caught) return all;
  // Its first period's part alone: nothing sampled after it.
  std::string cut = h;
  for (std::size_t j = static_cast<std::size_t>(md.ends[static_cast<std::size_t>(first - 1)]); j < cut.size(); ++j) cut[j] = '.';
  return a * all + (1 - a) * probability(cut, false, md);
}

inline double misidentified_m2ll(const cs::Study& data, const Model& md) {
  double ll = 0.0;
  for (const cs::Line& l : data) ll += std::abs(l.n) * std::log(misidentified_probability(l.h, l.n < 0, md));
  return -2.0 * ll;
}

}  // namespace robust_oracle
