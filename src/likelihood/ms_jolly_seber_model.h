#pragma once
// The multi-state Jolly-Seber model of one group at the current real
// parameters, shared by the likelihood and the derived abundances: the
// shares of the states at entry, the entry at each step, the movements, the
// codes recorded of a capture (hidden-Markov form), and the step of a
// forward vector over the states "not yet entered, will enter in state s"
// (s = 1..S), "alive in state s at its m-th occasion since entry"
// (alive(s, m) = S + (s - 1)K + m) and dead (N = S(K + 1) + 1). The occasion
// of entry is carried in m because every parameter may depend on it (the
// row of its PIM).
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "likelihood/barker_multistate.h"
#include "model/data_module.h"

namespace ms_jolly_seber {

namespace sm = status_module;
namespace dm = data_module;
namespace bm = barker_ms;

enum Slot { S = 1, P, Psi, Pent, Pi, Delta };

constexpr double tiny = 2.220446049250313e-16;  // 2^-52

// A cell of a row whose other cells are given: 1 less their sum; a negative
// remainder becomes `floor` and adds twice itself to the call's penalty.
// `barely` counts a remainder as negative only when adding it to 1 gives
// less than 1.
inline double remainder(double& penalty, double sum, double floor, bool barely) {
  const double r = 1.0 - sum;
  if (barely ? r + 1.0 < 1.0 : r < 0.0) {
    penalty += 2.0 * r;
    return floor;
  }
  return r;
}

// The work space of one thread, grown only when a study needs more.
struct Work {
  std::vector<double> v, u, next, n0, pent, psi, delta, sigma;
  void size(int states, int occasions, int codes) {
    const auto grow = [](std::vector<double>& a, std::size_t m) {
      if (a.size() < m) a.resize(m);
    };
    const std::size_t N = static_cast<std::size_t>(states) * static_cast<std::size_t>(occasions + 1) + 2;
    const std::size_t K = static_cast<std::size_t>(occasions), Sz = static_cast<std::size_t>(states);
    grow(v, N);
    grow(u, N);
    grow(next, N);
    grow(n0, Sz + 1);
    grow(pent, K * Sz + 1);
    grow(psi, K * K * Sz * Sz + 1);
    grow(delta, Sz * static_cast<std::size_t>(codes + 1) * K + 1);
    grow(sigma, Sz + 1);
  }
};


struct Model {
  int nS, K, nE, N, g;
  bool hidden;  // the hidden-Markov form, with Delta
  const double* parm;
  Work* w;
  double* penalty;  // where a negative remainder is charged (cell 2 of the caller's accumulator)
  bool pent_first;  // the entry not in the PIM is the first step's (PENTFIRST), else the last's
  const input::DataSet* data_set;  // the data set (its time intervals)
  const model::Pims* pims;          // the model's PIMs

  int alive(int s, int m) const { return nS + (s - 1) * K + m; }
  double cell(int slot, int a, int b, int row, int col) const {
    return parm[(*pims)(slot, a, b, g).pimrows(row).col(col) - 1];
  }
  double capture(int s, int r, int t) const { return cell(P, s, 1, r, t); }
  // pent(j, s): entry at step j (occasion j + 1) of an animal entering in s.
  double& pent(int j, int s) const {
    return w->pent[static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(K) + static_cast<std::size_t>(j)];
  }
  // psi(r, c, s, s2): movement over interval c of an animal that entered at r.
  double& psi(int r, int c, int s, int s2) const {
    const std::size_t k = static_cast<std::size_t>(K);
    return w->psi[(((static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(nS) + static_cast<std::size_t>(s2 - 1)) *
                    k + static_cast<std::size_t>(r - 1)) *
                   k) +
                  static_cast<std::size_t>(c - 1)];
  }
  // delta(s, e, r): code e recorded of a capture in true state s, entered at r
  // (the occasion is the current one).
  double& delta(int s, int e, int r) const {
    return w->delta[(static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(nS + nE) + static_cast<std::size_t>(e - 1)) *
                        static_cast<std::size_t>(K) +
                    static_cast<std::size_t>(r - 1)];
  }

  void shares() const {
    double sum = 0.0;
    for (int s = 1; s < nS; ++s) {
      w->n0[static_cast<std::size_t>(s)] = cell(Pi, 1, 1, 1, s);
      sum += w->n0[static_cast<std::size_t>(s)];
    }
    w->n0[static_cast<std::size_t>(nS)] = nS == 1 ? 1.0 : remainder(*penalty, sum, tiny, hidden);
  }

  // Entry at each step: one step per state takes what the others leave. A
  // negative remainder is floored and penalised as every other is, so that
  // no entry probability is negative.
  void entries() const {
    for (int s = 1; s <= nS; ++s) {
      if (K == 1) {
        pent(0, s) = 1.0;
        continue;
      }
      double sum = 0.0;
      const int offset = pent_first ? 0 : -1;
      for (int j = 1; j <= K - 1; ++j) {
        const double x = cell(Pent, s, 1, 1, j);
        pent(j + offset, s) = x;
        sum += x;
      }
      pent(pent_first ? 0 : K - 1, s) = remainder(*penalty, sum, tiny, hidden);
    }
  }

  void movements() const {
    for (int r = 1; r <= K - 1; ++r)
      for (int c = r; c <= K - 1; ++c)
        for (int s = 1; s <= nS; ++s) {
          double sum = 0.0;
          int left = 0;
          for (int s2 = 1; s2 <= nS; ++s2) {
            if (bm::given(*pims, Psi, s, s2, g) != nullptr) {
              psi(r, c, s, s2) = cell(Psi, s, s2, r, c);
              sum += psi(r, c, s, s2);
            } else {
              psi(r, c, s, s2) = 0.0;
              left = s2;
            }
          }
          // Set-up refuses a row in which every movement is given.
          if (left != 0) psi(r, c, s, left) = remainder(*penalty, sum, tiny, hidden);
        }
  }

  // The codes recorded of captures at occasion t, for every true state and
  // every occasion of entry up to t.
  void records(int t) const {
    for (int s = 1; s <= nS; ++s)
      for (int r = t; r >= 1; --r) {
        double sum = 0.0;
        int left = 0;
        for (int e = 1; e <= nS + nE; ++e) delta(s, e, r) = 0.0;
        auto visit = [&](int e) {
          if (bm::given(*pims, Delta, e, s, g) != nullptr) {
            delta(s, e, r) = cell(Delta, e, s, r, t);
            sum += delta(s, e, r);
          } else {
            left = e;
          }
        };
        for (int e = nS + 1; e <= nS + nE; ++e) visit(e);
        visit(s);
        if (left != 0) delta(s, left, r) = remainder(*penalty, sum, 0.0, true);
      }
  }

  // x := x . phi(i), the step into occasion i + 1.
  void step(std::vector<double>& x, int i) const {
    std::vector<double>& y = w->next;
    for (int q = 1; q <= N; ++q) y[static_cast<std::size_t>(q)] = 0.0;
    for (int s = 1; s <= nS; ++s) {
      double b = 0.0;
      if (i == 0) {
        b = pent(0, s);
      } else if (pent(i, s) >= tiny) {
        double before = 0.0;
        for (int j = 0; j < i; ++j) before += pent(j, s);
        // The earlier entries leave at least this one: at most all enter.
        const double left = 1.0 - before;
        b = left > pent(i, s) ? pent(i, s) / left : 1.0;
      }
      const double here = x[static_cast<std::size_t>(s)];
      y[static_cast<std::size_t>(s)] += here * (1.0 - b);
      y[static_cast<std::size_t>(alive(s, 1))] += here * b;
    }
    y[static_cast<std::size_t>(N)] += x[static_cast<std::size_t>(N)];
    if (i == 0) {
      x.swap(y);
      return;
    }
    const double t = static_cast<double>(data_set->timint(i));
    for (int s = 1; s <= nS; ++s)
      for (int m = 1; m <= i; ++m) {
        const double here = x[static_cast<std::size_t>(alive(s, m))];
        if (here == 0.0) continue;
        const int r = i - m + 1;
        const double sigma = std::pow(cell(S, s, 1, r, i), t);
        y[static_cast<std::size_t>(N)] += here * (1.0 - sigma);
        for (int s2 = 1; s2 <= nS; ++s2)
          y[static_cast<std::size_t>(alive(s2, m + 1))] += here * sigma * psi(r, i, s, s2);
      }
    x.swap(y);
  }

  // The chance that an animal distributed as x dies (or leaves) in step i,
  // from occasion i to i + 1.
  double dying(const std::vector<double>& x, int i) const {
    const double t = static_cast<double>(data_set->timint(i));
    double sum = 0.0;
    for (int s = 1; s <= nS; ++s)
      for (int m = 1; m <= K; ++m) {
        const double here = x[static_cast<std::size_t>(alive(s, m))];
        if (here == 0.0) continue;
        sum += m <= i ? here * (1.0 - std::pow(cell(S, s, 1, i - m + 1, i), t)) : here;
      }
    return sum;
  }

  // Live states multiplied by 1 - p at occasion t (not captured).
  void missed(std::vector<double>& x, int t) const {
    for (int s = 1; s <= nS; ++s)
      for (int m = 1; m <= t; ++m) x[static_cast<std::size_t>(alive(s, m))] *= 1.0 - capture(s, t - m + 1, t);
  }

  // The probability of a first capture at occasion t from x.
  double caught(const std::vector<double>& x, int t) const {
    double sum = 0.0;
    for (int s = 1; s <= nS; ++s)
      for (int m = 1; m <= t; ++m) sum += x[static_cast<std::size_t>(alive(s, m))] * capture(s, t - m + 1, t);
    return sum;
  }

  // x := x . D(t), the observation of occasion t, recorded as code c.
  void observe(std::vector<double>& x, int t, char c) const {
    if (c == '.') return;
    if (c == '0') {
      missed(x, t);
      return;
    }
    const int e = bm::code_of(*data_set, c);
    std::vector<double>& y = w->next;
    for (int q = 1; q <= N; ++q) y[static_cast<std::size_t>(q)] = 0.0;
    for (int m = 1; m <= t; ++m) {
      const int r = t - m + 1;
      if (e <= nS) {
        const double d = hidden ? delta(e, e, r) : 1.0;
        y[static_cast<std::size_t>(alive(e, m))] = x[static_cast<std::size_t>(alive(e, m))] * capture(e, r, t) * d;
      } else {
        for (int s = 1; s <= nS; ++s)
          y[static_cast<std::size_t>(alive(s, m))] =
              x[static_cast<std::size_t>(alive(s, m))] * capture(s, r, t) * delta(s, e, r);
      }
    }
    x.swap(y);
  }
};

}  // namespace ms_jolly_seber
