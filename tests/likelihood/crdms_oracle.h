#pragma once
// The closed robust design with several states, written out in the test by
// enumeration over the latent paths of an animal after its first primary
// period with a capture: in each later period it is dead or alive in one of
// the states, moving between periods with survival S of its state and the
// movements Psi (the stay the remainder), and it is caught in a period only
// in the state it holds, with the closed probability of its cells there.
// Independent of the program: an oracle for the tests of that family.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "likelihood/closed_study.h"

namespace crdms_oracle {

namespace cs = closed_study;

struct Model {
  int n = 2;                 // states
  std::string codes = "AB";  // their codes
  std::vector<int> lengths;  // occasions of each primary period
  std::vector<double> gaps;  // interval length after each period but the last
  // S of state r over interval t, read in the row of the first period f.
  std::function<double(int r, int f, int t)> S;
  // Movement from r to s != r over interval t (row f); the stay is the rest.
  std::function<double(int r, int s, int f, int t)> psi;
  // Capture probabilities of state j in period m, occasion from 0.
  std::function<cs::Capture(int j, int m)> capture;
  // The conditional form of the closed part (the full one otherwise).
  bool conditional = true;
  // Misidentification: alpha of state j in period m; none when empty.
  std::function<double(int j, int m)> alpha;
};

inline int periods(const Model& m) { return static_cast<int>(m.lengths.size()); }

// The state of a code, 0 for "0" and ".".
inline int state_of(const Model& m, char c) {
  const auto p = m.codes.find(c);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

struct Period {
  std::string cells;  // "1" caught, "0", "."
  int state = 0;      // the state caught in, 0 none
  bool sampled = false;
};

inline std::vector<Period> split(const Model& md, const std::string& h) {
  std::vector<Period> out;
  std::size_t b = 0;
  for (int len : md.lengths) {
    Period p;
    for (std::size_t j = b; j < b + static_cast<std::size_t>(len); ++j) {
      const char c = h[j];
      const int s = state_of(md, c);
      p.cells += s ? '1' : c;
      if (s) p.state = s;
      if (c != '.') p.sampled = true;
    }
    out.push_back(p);
    b += static_cast<std::size_t>(len);
  }
  return out;
}

// p* of state j in period m over its sampled occasions.
inline double pstar(const Model& md, const Period& p, int j, int m) { return cs::caught(p.cells, md.capture(j, m)); }

// The closed part of the cells in state j of period m: given a capture in
// the conditional form.
inline double closed(const Model& md, const Period& p, int j, int m) {
  const int n = static_cast<int>(p.cells.size());
  const cs::Capture q = md.capture(j, m);
  const double x = md.alpha ? cs::misidentified_cells(p.cells, n, q, md.alpha(j, m)) : cs::cells(p.cells, n, q);
  return md.conditional ? x / pstar(md, p, j, m) : x;
}

// The chance to go from state r (alive) to z over interval t: 0 .. n-1 a
// state, n dead.
inline double move(const Model& md, int r, int z, int f, int t) {
  const double s = std::pow(md.S(r, f, t), md.gaps[static_cast<std::size_t>(t - 1)]);
  if (z == md.n + 1) return 1 - s;
  if (z != r) return s * md.psi(r, z, f, t);
  double rest = 1;
  for (int k = 1; k <= md.n; ++k)
    if (k != r) rest -= md.psi(r, k, f, t);
  return s * rest;
}

// The probability of history h (not lost), conditional on the first period
// with a capture and its state.
inline double probability(const Model& md, const std::string& h) {
  const auto per = split(md, h);
  const int P = periods(md);
  int f = 0, caught = 0;
  for (int m = 1; m <= P; ++m)
    if (per[static_cast<std::size_t>(m - 1)].state) {
      if (!f) f = m;
      ++caught;
    }
  if (!f) return 0.0;
  const Period& first = per[static_cast<std::size_t>(f - 1)];
  const double start = closed(md, first, first.state, f);
  // Every path of latent states 1 .. n + 1 (dead) over periods f + 1 .. P.
  const int D = md.n + 1, steps = P - f;
  int paths = 1;
  for (int i = 0; i < steps; ++i) paths *= D;
  double after = 0;
  for (int code = 0; code < paths; ++code) {
    double w = 1;
    int z = first.state, x = code;
    for (int m = f + 1; m <= P && w != 0; ++m) {
      const int next = x % D + 1;
      x /= D;
      w *= z == D ? (next == D ? 1.0 : 0.0) : move(md, z, next, f, m - 1);
      const Period& p = per[static_cast<std::size_t>(m - 1)];
      if (p.state)
        w *= next == p.state ? pstar(md, p, next, m) * closed(md, p, next, m) : 0.0;
      else if (p.sampled && next != D)
        w *= 1 - pstar(md, p, next, m);
      z = next;
    }
    after += w;
  }
  if (!md.alpha) return start * after;
  // An animal caught in two or more periods was read right; one caught in a
  // single period may be a misread record that is never seen again.
  const double a = md.alpha(first.state, f);
  if (caught >= 2) return start * a * after;
  return start * ((1 - a) + a * after);
}

}  // namespace crdms_oracle
