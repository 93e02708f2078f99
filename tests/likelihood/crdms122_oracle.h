#pragma once
// The closed robust design with several states and two codes of a capture
// whose state was not ascertained, computed in the test: the detection
// summaries of each period by enumeration over the outcomes of its
// occasions (captured or not, Delta met or not), each captured period's
// factor from its cells, and the chain from the first period with a capture
// by enumeration over every latent path of states and death. Independent of
// the program: an oracle for its tests.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace crdms122_oracle {

struct Model {
  int n = 2;
  std::string codes = "BN";  // the states; their lower-case forms follow as uncertain codes
  std::vector<int> lengths;  // occasions of each period
  std::vector<double> gaps;  // interval lengths after periods 1 .. P - 1
  std::function<double(int r, int f, int t)> S;
  std::function<double(int r, int s, int f, int t)> psi;  // r != s
  std::function<double(int r, int col)> pi;               // r < n
  std::function<double(int r, int m)> omega;              // r < n
  std::function<double(int j, int m, int l)> p, delta;
};

inline int periods(const Model& md) { return static_cast<int>(md.lengths.size()); }

// The characters a history may hold, in the order that numbers them.
inline std::string allowed(const Model& md) {
  std::string lower = md.codes;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return md.codes + lower + "0.";
}

inline int position(const Model& md, char c) {
  const auto at = allowed(md).find(c);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// The last state takes what the others leave, never below 0.
inline double share(const Model& md, const std::function<double(int)>& of, int r) {
  if (r < md.n) return of(r);
  double sum = 0;
  for (int k = 1; k < md.n; ++k) sum += of(k);
  return std::max(0.0, 1 - sum);
}

inline std::vector<std::string> periods_of(const Model& md, const std::string& h) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (int L : md.lengths) {
    out.push_back(h.substr(b, static_cast<std::size_t>(L)));
    b += static_cast<std::size_t>(L);
  }
  return out;
}

// Over every outcome of the period's occasions in state j (captured or not
// with p, Delta met or not with Delta): the chance of a capture, of a
// capture with Delta met at least once, and of a capture with Delta never.
struct Summaries {
  double seen = 0, ascertained = 0, unascertained = 0;
};
inline Summaries summaries(const Model& md, int j, int m) {
  const int L = md.lengths[static_cast<std::size_t>(m - 1)];
  Summaries out;
  for (int caught = 0; caught < (1 << L); ++caught)
    for (int met = 0; met < (1 << L); ++met) {
      double w = 1;
      for (int l = 1; l <= L; ++l) {
        const double p = md.p(j, m, l), d = md.delta(j, m, l);
        w *= (caught >> (l - 1) & 1) ? p : 1 - p;
        w *= (met >> (l - 1) & 1) ? d : 1 - d;
      }
      if (caught == 0) continue;
      out.seen += w;
      (met != 0 ? out.ascertained : out.unascertained) += w;
    }
  return out;
}

// The score of one cell: the data type's fixed characters.
inline double score(char c, double p, double d) {
  if (c == 'B') return d * p;
  if (c == 'n') return (1 - d) * p;
  if (c == 'b') return d * (1 - p);
  return (1 - d) * (1 - p);
}

// What a period recorded: 0 nothing, 1 .. n a certain state, kUncertain a
// capture of uncertain state.
constexpr int kUncertain = -1;

inline int classify(const Model& md, const std::string& cells) {
  int known = 0;
  bool any = false, first = false, second = false;
  for (char c : cells) {
    if (c == '0' || c == '.') continue;
    any = true;
    const int pos = position(md, c);
    if (pos <= md.n) known = pos;
    if (pos == md.n + 1) first = true;
    if (pos == md.n + 2) second = true;
  }
  if (known) return known;
  if (first && second) return 1;
  return any ? kUncertain : 0;
}

inline std::vector<int> classify_all(const Model& md, const std::string& h) {
  std::vector<int> out;
  for (const std::string& cells : periods_of(md, h)) out.push_back(classify(md, cells));
  return out;
}

// The factor of a captured period m: its cells weighted by Omega over the
// states, given a capture in it; 0 when no state can be caught.
// The summaries of every state j and period m, at (m - 1) n + j - 1.
inline std::vector<Summaries> summary_table(const Model& md) {
  std::vector<Summaries> table;
  for (int m = 1; m <= periods(md); ++m)
    for (int j = 1; j <= md.n; ++j) table.push_back(summaries(md, j, m));
  return table;
}

inline double factor(const Model& md, const std::vector<Summaries>& table, const std::string& cells, int m) {
  double H = 0, D = 0;
  for (int j = 1; j <= md.n; ++j) {
    const double om = share(md, [&](int k) { return md.omega(k, m); }, j);
    double w = om;
    for (std::size_t o = 0; o < cells.size(); ++o)
      w *= score(cells[o], md.p(j, m, static_cast<int>(o) + 1), md.delta(j, m, static_cast<int>(o) + 1));
    H += w;
    D += om * table[static_cast<std::size_t>((m - 1) * md.n + (j - 1))].seen;
  }
  return D > 0 ? H / D : 0.0;
}

// The probability of history h with the periods' records `caps` (as
// classify_all gives them, or as a test states them); lost: the animal was
// removed at its last capture; table: summary_table(md).
inline double probability_with(const Model& md, const std::vector<Summaries>& table, const std::string& h, bool lost,
                               const std::vector<int>& caps) {
  const auto per = periods_of(md, h);
  const int P = periods(md), dead = md.n + 1;
  auto summary = [&](int j, int m) { return table[static_cast<std::size_t>((m - 1) * md.n + (j - 1))]; };
  double prob = 1;
  int f = 0, l = 0;
  for (int m = 1; m <= P; ++m) {
    if (caps[static_cast<std::size_t>(m - 1)] == 0) continue;
    if (!f) f = m;
    l = m;
    prob *= factor(md, table, per[static_cast<std::size_t>(m - 1)], m);
  }
  const int E = lost ? l : P;
  if (!f || E - 1 < f) return prob;
  // The state at the first capture.
  std::vector<double> start(static_cast<std::size_t>(dead) + 1, 0.0);
  const int first = caps[static_cast<std::size_t>(f - 1)];
  if (first != kUncertain) {
    start[static_cast<std::size_t>(first)] = 1;
  } else if (f == 1) {
    double sum = 0;
    for (int j = 1; j <= md.n; ++j) {
      start[static_cast<std::size_t>(j)] =
          share(md, [&](int k) { return md.omega(k, 1); }, j) * summary(j, 1).unascertained;
      sum += start[static_cast<std::size_t>(j)];
    }
    if (!(sum > 0)) return 0.0;
    for (int j = 1; j <= md.n; ++j) start[static_cast<std::size_t>(j)] /= sum;
  } else {
    for (int r = 1; r <= md.n; ++r) start[static_cast<std::size_t>(r)] = share(md, [&](int k) { return md.pi(k, f - 1); }, r);
  }
  // Every path of latent states and death over periods f .. E.
  const int steps = E - f;
  int paths = 1;
  for (int i = 0; i < steps; ++i) paths *= dead;
  double chain = 0;
  for (int z0 = 1; z0 <= md.n; ++z0)
    for (int code = 0; code < paths; ++code) {
      double w = start[static_cast<std::size_t>(z0)];
      for (int t = f, z = z0, x = code; t < E && w != 0; ++t, x /= dead) {
        const int to = x % dead + 1;
        if (z == dead) {
          w *= to == dead ? 1 : 0;
        } else {
          const double sv = std::pow(md.S(z, f, t), md.gaps[static_cast<std::size_t>(t - 1)]);
          if (to == dead) {
            w *= 1 - sv;
          } else if (to != z) {
            w *= sv * md.psi(z, to, f, t);
          } else {
            double stay = 1;
            for (int k = 1; k <= md.n; ++k)
              if (k != z) stay -= md.psi(z, k, f, t);
            w *= sv * std::max(0.0, stay);
          }
        }
        const int c = caps[static_cast<std::size_t>(t)];
        if (to == dead) {
          w *= c == 0 ? 1 : 0;
        } else {
          const Summaries s = summary(to, t + 1);
          if (c == 0) w *= 1 - s.seen;
          else if (c == kUncertain) w *= s.unascertained;
          else w *= to == c ? s.ascertained : 0;
        }
        z = to;
      }
      chain += w;
    }
  return prob * chain;
}

inline double probability_with(const Model& md, const std::string& h, bool lost, const std::vector<int>& caps) {
  return probability_with(md, summary_table(md), h, lost, caps);
}

inline double probability(const Model& md, const std::vector<Summaries>& table, const std::string& h,
                          bool lost = false) {
  return probability_with(md, table, h, lost, classify_all(md, h));
}

inline double probability(const Model& md, const std::string& h, bool lost = false) {
  return probability(md, summary_table(md), h, lost);
}

}  // namespace crdms122_oracle
