#pragma once
// Barker's design on robust-design data written out by brute force: from the
// first primary period with a live capture f the animal lives to a last
// period and dies in the interval after it (or survives the last one);
// between the periods it stays on the study area or leaves for good, and on
// the area is available for capture or not. The probability of a history is
// the sum over every path of these latent states of the product of the
// transitions and of what each state lets be seen: live captures in the
// periods, and in each interval a dead recovery ("1"), a live resighting
// ("2") or nothing ("0"). An oracle independent of the program's chains.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "likelihood/closed_study.h"

namespace robust_barker_oracle {

namespace cs = closed_study;

struct Model {
  std::vector<int> ends;    // last occasion of each period (1-based)
  std::vector<double> dt;   // interval after period t (t from 1; dt[0] unused)
  // The rates of interval t for an animal first caught in period f: survival,
  // recovery, resighting if it survives, if it dies, staying available
  // (a''), becoming available (a'), staying on the area (F); all per unit of
  // time but r.
  std::function<double(int f, int t)> S, r, R, Rp, a2, a1, F;
  std::function<cs::Capture(int m)> capture;
  bool conditional = true;
};

inline int periods(const Model& m) { return static_cast<int>(m.ends.size()); }

// h: two characters per occasion. lost: removed at its last live capture.
inline double probability(const std::string& h, bool lost, const Model& md) {
  const int P = periods(md);
  const int K = static_cast<int>(h.size()) / 2;
  auto live = [&](int j) { return h[static_cast<std::size_t>(2 * (j - 1))]; };
  int lc = 0;
  for (int j = 1; j <= K; ++j)
    if (live(j) != '0' && live(j) != '.') lc = j;
  std::vector<int> caught(static_cast<std::size_t>(P) + 1, 0);
  std::vector<char> code(static_cast<std::size_t>(P) + 1, '0');
  std::vector<double> pstar(static_cast<std::size_t>(P) + 1, 0.0), closed(static_cast<std::size_t>(P) + 1, 1.0);
  int f = 0, l = 0;
  for (int m = 1, b = 1; m <= P; ++m) {
    const int e = md.ends[static_cast<std::size_t>(m - 1)];
    const auto i = static_cast<std::size_t>(m);
    code[i] = h[static_cast<std::size_t>(2 * (e - 1) + 1)];
    std::string whole, cells;
    for (int j = b; j <= e; ++j) {
      const char c = live(j) == '0' || live(j) == '.' ? live(j) : '1';
      whole += c;
      if (!lost || j <= lc) cells += c;
    }
    b = e + 1;
    caught[i] = cells.find('1') != std::string::npos;
    if (!cells.empty()) {
      pstar[i] = cs::caught(md.conditional ? whole : cells, md.capture(m));
      if (caught[i]) {
        const double x = cs::cells(cells, static_cast<int>(cells.size()), md.capture(m));
        closed[i] = md.conditional ? x / pstar[i] : x;
      }
    }
    if (caught[i] && !f) f = m;
    if (caught[i] || code[i] != '0') l = m;
  }
  if (f == 0) return 0;
  // A lost animal: nothing after its last encounter is scored.
  const int limit = lost ? l : P;
  auto pw = [](double x, double d) { return std::pow(x, d); };
  auto dt = [&](int t) { return md.dt[static_cast<std::size_t>(t)]; };
  auto s = [&](int t) { return pw(md.S(f, t), dt(t)); };
  auto Rs = [&](int t) { return 1 - pw(1 - md.R(f, t), dt(t)); };
  auto Rps = [&](int t) { return 1 - pw(1 - md.Rp(f, t), dt(t)); };
  auto alpha = [&](int t) { return pw(md.a2(f, t), dt(t)); };
  auto beta = [&](int t) { return 1 - pw(1 - md.a1(f, t), dt(t)); };
  auto phi = [&](int t) { return pw(md.F(f, t), dt(t)); };

  double total = 0;
  for (int last = f; last <= P; ++last)
    for (int survives = 0; survives <= (last == P ? 1 : 0); ++survives) {
      // Survival and what the intervals show.
      double w = closed[static_cast<std::size_t>(f)];
      for (int t = f; t <= last - 1; ++t) w *= s(t);
      w *= survives ? s(P) : 1 - s(last);
      for (int t = f; t <= limit && w != 0; ++t) {
        const char c = code[static_cast<std::size_t>(t)];
        // Nothing seen after a lost animal's last encounter is scored.
        if (lost && t == l && c == '0') continue;
        if (t < last || survives) {
          w *= c == '2' ? Rs(t) : c == '0' ? 1 - Rs(t) : 0.0;
        } else if (t == last) {
          const double rt = md.r(f, t);
          w *= c == '1' ? rt : c == '2' ? (1 - rt) * Rps(t) : (1 - rt) * (1 - Rps(t));
        } else if (c != '0') {
          w = 0;
        }
      }
      if (w == 0) continue;
      // The live-capture states of periods f + 1 .. last: 0 available, 1
      // unavailable, 2 gone for good; no live capture after death.
      for (int m = last + 1; m <= limit; ++m)
        if (caught[static_cast<std::size_t>(m)]) w = 0;
      const int top = std::min(last, limit);
      int paths = 1;
      for (int m = f + 1; m <= top; ++m) paths *= 3;
      for (int code_path = 0; code_path < paths; ++code_path) {
        double x = w;
        int state = 0, rest = code_path;
        for (int m = f + 1; m <= top && x != 0; ++m) {
          const int next = rest % 3;
          rest /= 3;
          const int t = m - 1;
          double move;
          if (state == 2) {
            move = next == 2 ? 1.0 : 0.0;
          } else {
            const double stay = state == 0 ? alpha(t) : beta(t);
            move = next == 2 ? 1 - phi(t) : next == 0 ? phi(t) * stay : phi(t) * (1 - stay);
          }
          x *= move;
          const auto i = static_cast<std::size_t>(m);
          if (next == 0)
            x *= caught[i] ? pstar[i] * closed[i] : 1 - pstar[i];
          else if (caught[i])
            x = 0;
          state = next;
        }
        total += x;
      }
    }
  return total;
}

}  // namespace robust_barker_oracle
