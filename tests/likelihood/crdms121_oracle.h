#pragma once
// The closed robust design with several states and state uncertainty,
// computed in the test: the chances of each primary period by enumeration
// over the outcomes of its occasions (not detected, detected with the state
// determined, detected without), the period's pattern weighted by its state
// probabilities Omega given a detection in it, and the chain from the first
// period with a detection by enumeration over the latent paths of states and
// death. Independent of the program: an oracle for its tests.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace crdms121_oracle {

struct Model {
  int n = 2;
  std::string codes = "AB";
  std::vector<int> lengths;
  std::vector<double> gaps;
  std::function<double(int m, int f, int d)> S;
  std::function<double(int m, int k, int f, int d)> psi;  // m != k
  std::function<double(int m, int col)> pi;               // m < n
  std::function<double(int m, int j)> omega;              // m < n
  std::function<double(int m, int j, int o)> p, delta;
};

inline double last_share(const Model& md, const std::function<double(int)>& share, int m) {
  if (m < md.n) return share(m);
  double sum = 0;
  for (int k = 1; k < md.n; ++k) sum += share(k);
  return std::max(0.0, 1 - sum);
}

// A period's cells.
inline std::vector<std::string> periods_of(const Model& md, const std::string& h) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (int L : md.lengths) {
    out.push_back(h.substr(b, static_cast<std::size_t>(L)));
    b += static_cast<std::size_t>(L);
  }
  return out;
}

// Over every outcome of the sampled occasions of period j in state m (0 not
// detected, 1 detected without the state, 2 with it): the chance of a
// detection, and of detections none of which determines the state.
struct Chances {
  double detected = 0, undetermined = 0;
};
inline Chances chances(const Model& md, const std::string& cells, int m, int j) {
  std::vector<int> sampled;
  for (std::size_t o = 0; o < cells.size(); ++o)
    if (cells[o] != '.') sampled.push_back(static_cast<int>(o) + 1);
  int outcomes = 1;
  for (std::size_t i = 0; i < sampled.size(); ++i) outcomes *= 3;
  Chances c;
  for (int code = 0; code < outcomes; ++code) {
    double w = 1;
    bool any = false, known = false;
    for (std::size_t i = 0, x = static_cast<std::size_t>(code); i < sampled.size(); ++i, x /= 3) {
      const int o = sampled[i];
      const double p = md.p(m, j, o), d = md.delta(m, j, o);
      const int r = static_cast<int>(x % 3);
      w *= r == 0 ? 1 - p : r == 1 ? p * (1 - d) : p * d;
      any = any || r > 0;
      known = known || r == 2;
    }
    if (any) c.detected += w;
    if (any && !known) c.undetermined += w;
  }
  return c;
}

// The chance of a period's cells in state m.
inline double pattern(const Model& md, const std::string& cells, int m, int j) {
  double w = 1;
  for (std::size_t o = 0; o < cells.size(); ++o) {
    const int l = static_cast<int>(o) + 1;
    const char c = cells[o];
    if (c == '.') continue;
    const double p = md.p(m, j, l), d = md.delta(m, j, l);
    w *= c == '0' ? 1 - p : c == 'u' ? p * (1 - d) : p * d;
  }
  return w;
}

inline int state_of(const Model& md, char c) {
  const auto p = md.codes.find(c);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// The probability of history h (not removed).
inline double probability(const Model& md, const std::string& h) {
  const auto per = periods_of(md, h);
  const int P = static_cast<int>(per.size()), D = md.n + 1;
  std::vector<int> cap(static_cast<std::size_t>(P) + 1, 0);
  int c0 = 0;
  double Q = 1;
  for (int j = 1; j <= P; ++j) {
    const std::string& cells = per[static_cast<std::size_t>(j - 1)];
    for (char c : cells) {
      if (state_of(md, c)) cap[static_cast<std::size_t>(j)] = state_of(md, c);
      else if (c == 'u' && cap[static_cast<std::size_t>(j)] == 0) cap[static_cast<std::size_t>(j)] = D;
    }
    if (cap[static_cast<std::size_t>(j)] == 0) continue;
    if (!c0) c0 = j;
    auto om = [&](int m) { return last_share(md, [&](int k) { return md.omega(k, j); }, m); };
    double T = 0, W = 0;
    for (int m = 1; m <= md.n; ++m) {
      T += om(m) * chances(md, cells, m, j).detected;
      if (cap[static_cast<std::size_t>(j)] == D || cap[static_cast<std::size_t>(j)] == m) W += om(m) * pattern(md, cells, m, j);
    }
    Q *= W / T;
  }
  if (!c0) return 1.0;
  // The starting distribution over the states.
  std::vector<double> start(static_cast<std::size_t>(D) + 1, 0.0);
  const int first = cap[static_cast<std::size_t>(c0)];
  if (first <= md.n) {
    start[static_cast<std::size_t>(first)] = 1;
  } else if (c0 == 1) {
    double sum = 0;
    for (int m = 1; m <= md.n; ++m) {
      const double om = last_share(md, [&](int k) { return md.omega(k, 1); }, m);
      start[static_cast<std::size_t>(m)] = om * chances(md, per[0], m, 1).undetermined;
      sum += start[static_cast<std::size_t>(m)];
    }
    for (int m = 1; m <= md.n; ++m) start[static_cast<std::size_t>(m)] /= sum;
  } else {
    for (int m = 1; m <= md.n; ++m)
      start[static_cast<std::size_t>(m)] = last_share(md, [&](int k) { return md.pi(k, c0 - 1); }, m);
  }
  // Every path of latent states over periods c0 .. P.
  const int steps = P - c0;
  int paths = 1;
  for (int i = 0; i < steps; ++i) paths *= D;
  double chain = 0;
  for (int z0 = 1; z0 <= md.n; ++z0)
    for (int code = 0; code < paths; ++code) {
      double w = start[static_cast<std::size_t>(z0)];
      int z = z0, x = code;
      for (int d = c0; d < P && w != 0; ++d) {
        const int next = x % D + 1;
        x /= D;
        if (z == D) {
          w *= next == D ? 1 : 0;
        } else {
          const double sv = std::pow(md.S(z, c0, d), md.gaps[static_cast<std::size_t>(d - 1)]);
          double move;
          if (next == D) {
            move = 1 - sv;
          } else if (next != z) {
            move = sv * md.psi(z, next, c0, d);
          } else {
            double stay = 1;
            for (int k = 1; k <= md.n; ++k)
              if (k != z) stay -= md.psi(z, k, c0, d);
            move = sv * stay;
          }
          w *= move;
        }
        const int c = cap[static_cast<std::size_t>(d + 1)];
        const double detected = next == D ? 0.0 : chances(md, per[static_cast<std::size_t>(d)], next, d + 1).detected;
        if (c == 0) w *= 1 - detected;
        else if (c <= md.n) w *= next == c ? detected : 0.0;
        else w *= detected;
        z = next;
      }
      chain += w;
    }
  return Q * chain;
}

}  // namespace crdms121_oracle
