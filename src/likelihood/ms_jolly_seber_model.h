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
//
// The forward vectors run on the state-chain kernel, state q of the model
// at [q - 1] of a row of the chain. A step reaches few of the N states from
// each, so the model applies its transition state by state rather than as
// an N x N matrix; the observation of an occasion is a diagonal.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "likelihood/barker_multistate.h"
#include "likelihood/state_chain.h"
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
  // Row 0: the history's forward vector; row 1: not captured yet (the
  // chance of a first capture).
  state_chain::Chain chain;
  std::vector<double> n0, pent, psi, delta, sigma;
  void size(int states, int occasions, int codes) {
    const auto grow = [](std::vector<double>& a, std::size_t m) {
      if (a.size() < m) a.resize(m);
    };
    const std::size_t K = static_cast<std::size_t>(occasions), Sz = static_cast<std::size_t>(states);
    grow(n0, Sz + 1);
    grow(pent, K * Sz + 1);
    grow(psi, K * K * Sz * Sz + 1);
    grow(delta, Sz * static_cast<std::size_t>(codes + 1) * K + 1);
    grow(sigma, K * Sz + 1);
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

  // The entry at step i (into occasion i + 1) of an animal that will enter
  // in state s, given that it has not entered before.
  double entering(int i, int s) const {
    if (i == 0) return pent(0, s);
    if (!(pent(i, s) >= tiny)) return 0.0;
    double before = 0.0;
    for (int j = 0; j < i; ++j) before += pent(j, s);
    // The earlier entries leave at least this one: at most all enter.
    const double left = 1.0 - before;
    return left > pent(i, s) ? pent(i, s) / left : 1.0;
  }

  // Step i, into occasion i + 1, of the x in state q, added into next
  // (state at [q - 1]): the entry of the not yet entered, the dead staying
  // dead, and (after the first step) death and survival with movement of
  // the live, with the parameters of the row of their occasion of entry.
  void transition(int i, int q, double x, double* next) const {
    if (q <= nS) {
      const double b = entering(i, q);
      next[q - 1] += x * (1.0 - b);
      next[alive(q, 1) - 1] += x * b;
      return;
    }
    if (q == N) {
      next[N - 1] += x;
      return;
    }
    // Alive in state s at its m-th occasion since entry (at occasion r).
    const int s = (q - nS - 1) / K + 1, m = q - alive(s, 0);
    if (i == 0 || m > i) return;  // none yet
    const int r = i - m + 1;
    const double sigma = survival(s, m);
    next[N - 1] += x * (1.0 - sigma);
    for (int s2 = 1; s2 <= nS; ++s2) next[alive(s2, m + 1) - 1] += x * sigma * psi(r, i, s, s2);
  }

  // The survival over step i of the live in state s at their m-th occasion
  // since entry, to the interval's length, for m = 1 .. i: the step's own,
  // made once for all the rows it carries (and its deaths).
  void survivals(int i) const {
    if (i == 0) return;
    const double t = static_cast<double>(data_set->timint(i));
    for (int s = 1; s <= nS; ++s)
      for (int m = 1; m <= i; ++m) survival(s, m) = std::pow(cell(S, s, 1, i - m + 1, i), t);
  }
  double& survival(int s, int m) const {
    return w->sigma[static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(K) + static_cast<std::size_t>(m - 1)];
  }

  // The chain of `rows` rows at the start, each at the shares of the
  // states at entry in the states of the animals not yet entered.
  void begin(state_chain::Chain& chain, int rows) const {
    chain.start_vectors(N, rows);
    for (int r = 0; r < rows; ++r)
      for (int s = 1; s <= nS; ++s) chain.row(r)[s - 1] = w->n0[static_cast<std::size_t>(s)];
  }

  // State q is alive in state s at occasion t, entered at occasion r (at
  // most t).
  bool live(int q, int t, int& s, int& r) const {
    if (q <= nS || q >= N) return false;
    s = (q - nS - 1) / K + 1;
    const int m = q - alive(s, 0);
    r = t - m + 1;
    return m <= t;
  }

  // What occasion t recorded (not "."): the code of the capture, 0 for none.
  struct Record {
    int t, e;
  };
  Record record(int t, char c) const { return {t, c == '0' ? 0 : bm::code_of(*data_set, c)}; }

  // The observation of state q at the occasion recorded: not captured (the
  // live times 1 - p, the others as they are), or captured and recorded
  // with the code by the live that can give it.
  double observed(const Record& o, int q) const {
    int s = 0, r = 0;
    if (!live(q, o.t, s, r)) return o.e == 0 ? 1.0 : 0.0;
    if (o.e == 0) return 1.0 - capture(s, r, o.t);
    if (o.e <= nS) return s == o.e ? capture(s, r, o.t) * (hidden ? delta(s, s, r) : 1.0) : 0.0;
    return capture(s, r, o.t) * delta(s, o.e, r);
  }

  // Step i of row r of the chain (its survivals made), without an
  // observation, or with the record o of the occasion it reaches.
  void step(state_chain::Chain& chain, int i, int r) const {
    chain.advance_by(r, [this, i](int q, double x, double* next) { transition(i, q, x, next); });
  }
  void step(state_chain::Chain& chain, int i, int r, const Record& o) const {
    chain.advance_by(r, [this, i](int q, double x, double* next) { transition(i, q, x, next); },
                     [this, &o](int q) { return observed(o, q); });
  }

  // The probability of a first capture at occasion t of the animals not
  // captured before, distributed as x (a row of the chain), which then goes
  // on not captured at t either.
  double first_capture(double* x, int t) const {
    double sum = 0.0;
    for (int s = 1; s <= nS; ++s)
      for (int m = 1; m <= t; ++m) {
        const double p = capture(s, t - m + 1, t);
        double& here = x[alive(s, m) - 1];
        sum += here * p;
        here *= 1.0 - p;
      }
    return sum;
  }

  // The chance that an animal distributed as x (a row of the chain) dies
  // (or leaves) in step i (its survivals made), from occasion i to i + 1.
  double dying(const double* x, int i) const {
    double sum = 0.0;
    for (int s = 1; s <= nS; ++s)
      for (int m = 1; m <= K; ++m) {
        const double here = x[alive(s, m) - 1];
        if (here == 0.0) continue;
        sum += m <= i ? here * (1.0 - survival(s, m)) : here;
      }
    return sum;
  }
};

}  // namespace ms_jolly_seber
