#pragma once
// Independent probabilities of the histories of designs in which an animal
// (or nest) is released once and followed: each is written from the model's
// story, by enumerating the animal's hidden fates (when it dies, whether the
// death is reported, whether it is at risk of capture, when a nest fails)
// and adding the chances of the fates that give the history. None of them
// shares code or arrangement with the routines under test.
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/records.h"
#include "support/test_kit.h"

namespace oracle {

using History = std::vector<Cell2>;

// A real parameter by (parameter type, PIM row, PIM column).
using Value = std::function<double(int type, int row, int col)>;

struct Study {
  int n = 0;              // occasions
  std::vector<double> t;  // t[j]: length of interval j (from 1)
  Value v;
};

using vorl_test::expit;
using vorl_test::logit;

inline char live(const History& h, int j) { return h[static_cast<std::size_t>(j - 1)][0]; }
inline char second(const History& h, int j) { return h[static_cast<std::size_t>(j - 1)][1]; }
inline int release(const History& h) {
  for (int j = 1; j <= static_cast<int>(h.size()); ++j)
    if (live(h, j) == '1') return j;
  return 0;
}
// The period of the dead recovery, 0 when none.
inline int recovery(const History& h) {
  for (int j = 1; j <= static_cast<int>(h.size()); ++j)
    if (second(h, j) == '1') return j;
  return 0;
}

// ---- dead recoveries ------------------------------------------------------------------

// An animal released at f: in each period it survives (s), or dies and is
// reported (r) or not. The chance of each outcome: recovered in period j,
// or (key 0) never recovered.
inline std::map<int, double> recovery_outcomes(int f, int n, const std::function<double(int)>& s,
                                               const std::function<double(int)>& r) {
  std::map<int, double> out;
  double alive = 1.0;
  for (int j = f; j <= n; ++j) {
    const double dies = alive * (1.0 - s(j));
    out[j] += dies * r(j);
    out[0] += dies * (1.0 - r(j));
    alive *= s(j);
  }
  out[0] += alive;
  return out;
}

// Seber: S (type s_type) and r (type r_type) of the release row; S raised
// to the interval lengths when `raise`.
inline double seber(const History& h, const Study& st, bool raise, int s_type = 1, int r_type = 2,
                    int s_row_shift = 0) {
  const int f = release(h);
  auto s = [&](int j) {
    const double x = st.v(s_type, f + s_row_shift, j);
    return raise ? std::pow(x, st.t[static_cast<std::size_t>(j)]) : x;
  };
  auto r = [&](int j) { return st.v(r_type, f, j); };
  return recovery_outcomes(f, st.n, s, r)[recovery(h)];
}

// Pledger mixture: class t of K with weight pi(t) (the last the rest) and
// survival rows f + (t - 1) n.
inline double seber_mixture(const History& h, const Study& st, int K, bool raise) {
  double p = 0.0, rest = 1.0;
  for (int c = 1; c <= K; ++c) {
    const double pi = c < K ? st.v(1, c, 1) : rest;
    rest -= c < K ? pi : 0.0;
    p += pi * seber(h, st, raise, 2, 3, (c - 1) * st.n);
  }
  return p;
}

// Random effects: survival and reporting of each animal are shifted on the
// logit scale by sigmaS a and sigmar b, a and b standard normal; the
// expectation by the trapezoid rule over [-10, 10] (for smooth integrands
// the rule converges faster than any power of its step).
inline double seber_random(const History& h, const Study& st, bool raise, double step = 0.05) {
  const int f = release(h), n = st.n;
  const double sigma_s = st.v(1, 1, 1), sigma_r = st.v(3, 1, 1);
  const double pi2 = 2.5066282746310002;  // sqrt(2 pi)
  std::vector<double> nodes, weights;
  for (double a = -10.0; a <= 10.0 + 1e-12; a += step) {
    nodes.push_back(a);
    weights.push_back(step * std::exp(-0.5 * a * a) / pi2);
  }
  auto shift = [](double x, double by) { return x == 1.0 ? 1.0 : x == 0.0 ? 0.0 : expit(logit(x) + by); };
  const std::vector<double> one{0.0}, unit{1.0};
  const auto& as = sigma_s == 0.0 ? one : nodes;
  const auto& ws = sigma_s == 0.0 ? unit : weights;
  const auto& bs = sigma_r == 0.0 ? one : nodes;
  const auto& wr = sigma_r == 0.0 ? unit : weights;
  const int outcome = recovery(h);
  double p = 0.0;
  for (std::size_t i = 0; i < as.size(); ++i)
    for (std::size_t k = 0; k < bs.size(); ++k) {
      auto s = [&](int j) {
        const double x = shift(st.v(2, f, j), sigma_s * as[i]);
        return raise ? std::pow(x, st.t[static_cast<std::size_t>(j)]) : x;
      };
      auto r = [&](int j) { return shift(st.v(4, f, j), sigma_r * bs[k]); };
      p += ws[i] * wr[k] * recovery_outcomes(f, n, s, r)[outcome];
    }
  return p;
}

// Brownie: in each period an animal alive at its start is recovered dead
// in it (f), survives it (S) or dies unrecovered; after the last period
// only recovery matters.
inline double brownie(const History& h, const Study& st) {
  const int first = release(h), n = st.n;
  std::map<int, double> out;
  double alive = 1.0;
  for (int j = first; j <= n; ++j) {
    const double rate = st.v(2, first, j);
    out[j] += alive * rate;
    if (j == n) {
      out[0] += alive * (1.0 - rate);
      break;
    }
    const double s = std::pow(st.v(1, first, j), st.t[static_cast<std::size_t>(j)]);
    out[0] += alive * (1.0 - s - rate);
    alive *= s;
  }
  return out[recovery(h)];
}

// Ring recoveries conditional on recovery: every animal that dies in the
// study is recovered; the chance of the period of death among those that
// die in it.
inline double bto(const History& h, const Study& st) {
  const int f = release(h), n = st.n;
  std::map<int, double> died;
  double alive = 1.0, total = 0.0;
  for (int j = f; j <= n; ++j) {
    const double s = std::pow(st.v(1, f, j), st.t[static_cast<std::size_t>(j)]);
    died[j] = alive * (1.0 - s);
    total += died[j];
    alive *= s;
  }
  return died[recovery(h)] / total;
}

// ---- known fate and nests ----------------------------------------------------------

// An animal monitored from its first occasion dies in interval m or
// outlives the study; the history shows the monitored intervals up to the
// death ("11") or the last monitored one.
inline double known_fate(const History& h, const Study& st) {
  const int f = release(h), n = st.n;
  int last = 0;
  for (int j = 1; j <= n; ++j)
    if (live(h, j) == '1') last = j;
  const int dies_in = recovery(h);
  double p = 0.0, alive = 1.0;
  for (int m = f; m <= n + 1; ++m) {
    // fate: dies in interval m (m = n + 1: outlives the study)
    const double s = m <= n ? std::pow(st.v(1, 1, m), st.t[static_cast<std::size_t>(m)]) : 0.0;
    const double chance = m <= n ? alive * (1.0 - s) : alive;
    const bool fits = dies_in ? m == dies_in : m > last;
    if (fits) p += chance;
    alive *= s;
  }
  return p;
}

// A nest found active on day i fails in the interval after day m (or not
// within the study); it is seen active at every visit up to m and failed
// at the first visit after m. The history gives the day found, the last
// visit it was active (j) and, for a failed nest, the visit it was found
// failed (k).
inline double nest(const History& h, const Study& st) {
  const int i = release(h), n = st.n;
  int j = 0, k = 0;
  for (int d = 1; d <= n; ++d) {
    if (live(h, d) == '1') j = d;
    if (second(h, d) == '1') k = d;
  }
  double p = 0.0, alive = 1.0;
  for (int m = i; m <= n; ++m) {
    const double s = m < n ? std::pow(st.v(1, 1, m), st.t[static_cast<std::size_t>(m)]) : 0.0;
    const double fails_here = m < n ? alive * (1.0 - s) : alive;  // m = n: still active at the end
    const bool fits = k ? (m >= j && m < k) : m >= j;
    if (fits) p += fails_here;
    alive *= s;
  }
  return p;
}

// ---- joint live and dead encounters -------------------------------------------------

// Burnham: an animal alive in the study area at occasion j is captured
// with p (column j - 1); over interval j it dies (reported with r) or
// survives, and a survivor stays in the area with F or leaves it for good.
// Capture codes are read up to `until` (the whole history when 0); with
// until set, nothing after the capture at that occasion enters.
inline double burnham(const History& h, const Study& st, int until = 0) {
  const int f = release(h), n = st.n;
  enum State { present, away, dead };
  double total = 0.0;
  std::function<void(int, State, double)> step = [&](int j, State state, double chance) {
    if (j > f) {
      const bool caught = live(h, j) == '1';
      if (state == present) {
        const double p = st.v(2, f, j - 1);
        chance *= caught ? p : 1.0 - p;
      } else if (caught) {
        return;
      }
    }
    if (chance == 0.0) return;
    if (until && j == until) {
      total += chance;
      return;
    }
    const char code = second(h, j);
    if (state == dead) {
      if (code == '1') return;
      if (j == n)
        total += chance;
      else
        step(j + 1, dead, chance);
      return;
    }
    const double s = std::pow(st.v(1, f, j), st.t[static_cast<std::size_t>(j)]);
    const double r = st.v(3, f, j);
    const double dies = (1.0 - s) * (code == '1' ? r : 1.0 - r);
    if (j == n) {
      total += chance * dies + (code == '1' ? 0.0 : chance * s);
      return;
    }
    step(j + 1, dead, chance * dies);
    if (code == '1') return;
    if (state == present) {
      const double stay = std::pow(st.v(4, f, j), st.t[static_cast<std::size_t>(j)]);
      step(j + 1, present, chance * s * stay);
      step(j + 1, away, chance * s * (1.0 - stay));
    } else {
      step(j + 1, away, chance * s);
    }
  };
  step(f, present, 1.0);
  return total;
}

// Barker: an animal at risk of capture at occasion j (not on an occasion
// not sampled) is captured with p (column j - 1). Over interval j it
// survives (S) and is resighted alive (R) or not, or dies and is reported
// (r), or, unreported, is resighted alive before its death (R'). A
// survivor at risk stays at risk with F; one not at risk comes back with F'
// (column j - 1). R, R', F' enter as 1 - (1 - x)^t, S and F as x^t.
// Codes are read up to `until` as in burnham.
inline double barker(const History& h, const Study& st, int until = 0) {
  const int f = release(h), n = st.n;
  enum State { at_risk, not_at_risk, dead };
  auto tt = [&](int j) { return st.t[static_cast<std::size_t>(j)]; };
  double total = 0.0;
  std::function<void(int, State, double)> step = [&](int j, State state, double chance) {
    if (j > f && live(h, j) != '.') {
      const bool caught = live(h, j) == '1';
      if (state == at_risk) {
        const double p = st.v(2, f, j - 1);
        chance *= caught ? p : 1.0 - p;
      } else if (caught) {
        return;
      }
    }
    if (chance == 0.0) return;
    if (until && j == until) {
      total += chance;
      return;
    }
    const char code = second(h, j);
    if (state == dead) {
      if (code != '0') return;
      if (j == n)
        total += chance;
      else
        step(j + 1, dead, chance);
      return;
    }
    const double s = std::pow(st.v(1, f, j), tt(j));
    const double r = st.v(3, f, j);
    const double R = 1.0 - std::pow(1.0 - st.v(4, f, j), tt(j));
    const double Rd = 1.0 - std::pow(1.0 - st.v(5, f, j), tt(j));
    double dies = 0.0, lives = 0.0;
    if (code == '1') dies = (1.0 - s) * r;
    if (code == '2') dies = (1.0 - s) * (1.0 - r) * Rd, lives = s * R;
    if (code == '0') dies = (1.0 - s) * (1.0 - r) * (1.0 - Rd), lives = s * (1.0 - R);
    if (j == n) {
      total += chance * (dies + lives);
      return;
    }
    step(j + 1, dead, chance * dies);
    if (lives == 0.0) return;
    const double move =
        state == at_risk ? std::pow(st.v(6, f, j), tt(j)) : 1.0 - std::pow(1.0 - st.v(7, f, j - 1), tt(j));
    step(j + 1, at_risk, chance * lives * move);
    step(j + 1, not_at_risk, chance * lives * (1.0 - move));
  };
  step(f, at_risk, 1.0);
  return total;
}

}  // namespace oracle
