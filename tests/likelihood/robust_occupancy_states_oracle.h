#pragma once
// The test's own probabilities of occupancy histories over seasons with
// ordered levels of occupancy or two interacting species: a sum over every
// sequence of latent site states, one state per season, of the probability
// of the sequence times that of the cells given it.
#include <functional>
#include <string>
#include <vector>

namespace robust_occupancy_states_oracle {

using Matrix = std::vector<std::vector<double>>;

// The occasions that close each season (1-based, increasing; the last is
// the number of occasions).
using Ends = std::vector<int>;

// Season of occasion j (1-based) and its place within the season.
inline void season_of(const Ends& ends, int j, int& season, int& within) {
  int start = 1;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    if (j <= ends[k]) {
      season = static_cast<int>(k) + 1;
      within = j - start + 1;
      return;
    }
    start = ends[k] + 1;
  }
  season = within = 0;
}

// Calls visit(z) for every sequence z of n states out of m (0 .. m-1), the
// last state changing fastest.
template <class Visit>
void for_each_sequence(int m, int n, Visit visit) {
  std::vector<int> z(static_cast<std::size_t>(n), 0);
  while (true) {
    visit(static_cast<const std::vector<int>&>(z));
    int k = n - 1;
    while (k >= 0 && ++z[static_cast<std::size_t>(k)] == m) z[static_cast<std::size_t>(k--)] = 0;
    if (k < 0) return;
  }
}

// ---- levels ---------------------------------------------------------------------

// States 0 .. S; codes: code[b] is observed state b, any other character a
// survey not made.
struct Levels {
  int S = 2;
  Ends ends;
  std::string codes = "012";
  std::function<std::vector<double>()> initial;  // S + 1 state probabilities
  std::function<Matrix(int k)> transition;       // after season k, from (row) to (column)
  std::function<Matrix(int k, int i)> detection; // survey i of season k: true (row), observed (column)
};

inline double probability(const std::string& h, const Levels& m) {
  const int K = static_cast<int>(m.ends.size()), n = m.S + 1;
  const std::vector<double> pi = m.initial();
  // The model's matrices, asked for once per history rather than once per
  // sequence and step (the sum below still takes every sequence on its own).
  std::vector<Matrix> transitions(static_cast<std::size_t>(K));
  for (int k = 1; k < K; ++k) transitions[static_cast<std::size_t>(k)] = m.transition(k);
  std::vector<Matrix> detections(h.size() + 1);
  std::vector<int> season(h.size() + 1, 0);
  std::vector<std::size_t> code(h.size() + 1, std::string::npos);
  for (int j = 1; j <= static_cast<int>(h.size()); ++j) {
    int k = 0, i = 0;
    season_of(m.ends, j, k, i);
    season[static_cast<std::size_t>(j)] = k;
    code[static_cast<std::size_t>(j)] = m.codes.find(h[static_cast<std::size_t>(j - 1)]);
    if (code[static_cast<std::size_t>(j)] != std::string::npos) detections[static_cast<std::size_t>(j)] = m.detection(k, i);
  }
  double total = 0.0;
  for_each_sequence(n, K, [&](const std::vector<int>& z) {
    double p = pi[static_cast<std::size_t>(z[0])];
    for (int k = 1; k < K; ++k)
      p *= transitions[static_cast<std::size_t>(k)][static_cast<std::size_t>(z[static_cast<std::size_t>(k - 1)])]
                      [static_cast<std::size_t>(z[static_cast<std::size_t>(k)])];
    for (int j = 1; j <= static_cast<int>(h.size()); ++j) {
      const std::size_t b = code[static_cast<std::size_t>(j)];
      if (b == std::string::npos) continue;
      p *= detections[static_cast<std::size_t>(j)][static_cast<std::size_t>(z[static_cast<std::size_t>(season[static_cast<std::size_t>(j)] - 1)])][b];
    }
    total += p;
  });
  return total;
}

// ---- two species ----------------------------------------------------------------

// Joint states: A present, B present.
struct Species {
  bool a, b;
};
inline Species state(int s) { return {s == 0 || s == 1, s == 0 || s == 2}; }  // AB, A, B, neither

struct TwoSpecies {
  Ends ends;
  double psiA = 0, psiBA = 0, psiBa = 0;
  // Of interval t (from season t to t + 1).
  std::function<double(int t)> gA, gB, gAB, gBA, eA, eB, eAB, eBA;
  // Of survey i of season k.
  std::function<double(int k, int i)> pA, pB, rA, rBA, rBa;
};

// The probability of moving from joint state s to joint state u after
// season t: each species changes on its own given who is present now.
inline double move(const TwoSpecies& m, int t, int s, int u) {
  const Species now = state(s), next = state(u);
  const double a_there = now.a ? 1 - (now.b ? m.eAB(t) : m.eA(t)) : (now.b ? m.gAB(t) : m.gA(t));
  const double b_there = now.b ? 1 - (now.a ? m.eBA(t) : m.eB(t)) : (now.a ? m.gBA(t) : m.gB(t));
  return (next.a ? a_there : 1 - a_there) * (next.b ? b_there : 1 - b_there);
}

// The probability of one two-character cell in joint state s: the sum over
// every detection outcome of both species that agrees with what was
// recorded ("." agrees with anything).
inline double cell(const TwoSpecies& m, int k, int i, int s, char ca, char cb) {
  const Species z = state(s);
  double sum = 0.0;
  for (int da = 0; da <= 1; ++da)
    for (int db = 0; db <= 1; ++db) {
      double p = 1.0;
      if (z.a && z.b) {
        p *= da ? m.rA(k, i) : 1 - m.rA(k, i);
        const double rb = da ? m.rBA(k, i) : m.rBa(k, i);
        p *= db ? rb : 1 - rb;
      } else {
        p *= z.a ? (da ? m.pA(k, i) : 1 - m.pA(k, i)) : (da ? 0.0 : 1.0);
        p *= z.b ? (db ? m.pB(k, i) : 1 - m.pB(k, i)) : (db ? 0.0 : 1.0);
      }
      const bool agrees = (ca == '.' || (ca == '1') == (da == 1)) && (cb == '.' || (cb == '1') == (db == 1));
      if (agrees) sum += p;
    }
  return sum;
}

// h: two characters per occasion.
inline double probability(const std::string& h, const TwoSpecies& m) {
  const int K = static_cast<int>(m.ends.size());
  const double pi[4] = {m.psiA * m.psiBA, m.psiA * (1 - m.psiBA), (1 - m.psiA) * m.psiBa,
                        (1 - m.psiA) * (1 - m.psiBa)};
  double total = 0.0;
  for_each_sequence(4, K, [&](const std::vector<int>& z) {
    double p = pi[z[0]];
    for (int t = 1; t < K; ++t) p *= move(m, t, z[static_cast<std::size_t>(t - 1)], z[static_cast<std::size_t>(t)]);
    for (int j = 1; 2 * j <= static_cast<int>(h.size()); ++j) {
      int k = 0, i = 0;
      season_of(m.ends, j, k, i);
      p *= cell(m, k, i, z[static_cast<std::size_t>(k - 1)], h[static_cast<std::size_t>(2 * j - 2)],
                h[static_cast<std::size_t>(2 * j - 1)]);
    }
    total += p;
  });
  return total;
}

// The probabilities of the four joint states in every season (AB, A, B,
// neither), from the first season's occupancies and the moves.
inline std::vector<std::vector<double>> states_by_season(const TwoSpecies& m) {
  std::vector<double> pi = {m.psiA * m.psiBA, m.psiA * (1 - m.psiBA), (1 - m.psiA) * m.psiBa,
                            (1 - m.psiA) * (1 - m.psiBa)};
  std::vector<std::vector<double>> out{pi};
  for (int t = 1; t < static_cast<int>(m.ends.size()); ++t) {
    std::vector<double> next(4, 0.0);
    for (int s = 0; s < 4; ++s)
      for (int u = 0; u < 4; ++u) next[static_cast<std::size_t>(u)] += pi[static_cast<std::size_t>(s)] * move(m, t, s, u);
    pi = next;
    out.push_back(pi);
  }
  return out;
}

}  // namespace robust_occupancy_states_oracle
