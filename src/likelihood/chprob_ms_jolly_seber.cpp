// Multi-state Jolly-Seber: animals enter the population at an unobserved
// occasion in one of the live states, survive, move between states and are
// captured with state-dependent probabilities; in the hidden-Markov form a
// captured animal is recorded with its state or with one of the event codes
// (Delta). The probability of a history is conditional on at least one
// capture at the occasions it covers.
//
// The forward vector runs over the states "not yet entered, will enter in
// state s" (s = 1..S), "alive in state s at its m-th occasion since entry"
// (a(s, m) = S + (s - 1)K + m), and dead (N = S(K + 1) + 1). The occasion of
// entry is carried in m because every parameter may depend on it (the row of
// its PIM). Each step is the sparse form of the step matrix: entry of the
// not-yet-entered, then survival and movement of the live.
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/fortran_format.h"
#include "base/units.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "input/data_set.h"
#include "likelihood/barker_multistate.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace bm = barker_ms;

namespace {

enum Slot { S = 1, P, Psi, Pent, Pi, Delta };

constexpr double tiny = 2.220446049250313e-16;  // 2^-52

// A cell of a row whose other cells are given: 1 less their sum; a negative
// remainder becomes `floor` and adds twice itself to the call's penalty.
// `barely` counts a remainder as negative only when adding it to 1 gives
// less than 1.
double remainder(double sum, double floor, bool barely) {
  const double r = 1.0 - sum;
  if (barely ? r + 1.0 < 1.0 : r < 0.0) {
    sm::penlty[1] += 2.0 * r;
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

Work& work() {
  thread_local Work w;
  return w;
}

struct Model {
  int nS, K, nE, N, g;
  bool hidden;  // the hidden-Markov form, with Delta
  const double* parm;
  Work* w;

  int alive(int s, int m) const { return nS + (s - 1) * K + m; }
  double cell(int slot, int a, int b, int row, int col) const {
    return parm[dm::pim2(slot, a, b, g).pimrows(row).col(col) - 1];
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
    w->n0[static_cast<std::size_t>(nS)] = nS == 1 ? 1.0 : remainder(sum, tiny, hidden);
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
      const int offset = sm::pentfirst != 0 ? 0 : -1;
      for (int j = 1; j <= K - 1; ++j) {
        const double x = cell(Pent, s, 1, 1, j);
        pent(j + offset, s) = x;
        sum += x;
      }
      pent(sm::pentfirst != 0 ? 0 : K - 1, s) = remainder(sum, tiny, hidden);
    }
  }

  void movements() const {
    for (int r = 1; r <= K - 1; ++r)
      for (int c = r; c <= K - 1; ++c)
        for (int s = 1; s <= nS; ++s) {
          double sum = 0.0;
          int left = 0;
          for (int s2 = 1; s2 <= nS; ++s2) {
            if (bm::given(Psi, s, s2, g) != nullptr) {
              psi(r, c, s, s2) = cell(Psi, s, s2, r, c);
              sum += psi(r, c, s, s2);
            } else {
              psi(r, c, s, s2) = 0.0;
              left = s2;
            }
          }
          // Set-up refuses a row in which every movement is given.
          if (left != 0) psi(r, c, s, left) = remainder(sum, tiny, hidden);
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
          if (bm::given(Delta, e, s, g) != nullptr) {
            delta(s, e, r) = cell(Delta, e, s, r, t);
            sum += delta(s, e, r);
          } else {
            left = e;
          }
        };
        for (int e = nS + 1; e <= nS + nE; ++e) visit(e);
        visit(s);
        if (left != 0) delta(s, left, r) = remainder(sum, 0.0, true);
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
    const double t = static_cast<double>(dm::timint(i));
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
    const int e = bm::code_of(c);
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

// ---- the debug dump: the dense matrices of each step ----------------------------

void line(const std::string& text) { sm::sysout.write(" " + text + "\n"); }

FArray<double, 2> vector_matrix(const std::vector<double>& x, int first, int last) {
  FArray<double, 2> m(1, last - first + 1);
  for (int q = first; q <= last; ++q) m(1, q - first + 1) = x[static_cast<std::size_t>(q)];
  return m;
}

// The dense matrix of a linear map on row vectors, row q its image of unit
// vector q.
template <class Map>
FArray<double, 2> dense(const Model& M, Map map) {
  FArray<double, 2> a(M.N, M.N);
  std::vector<double> x(static_cast<std::size_t>(M.N) + 2);
  for (int q = 1; q <= M.N; ++q) {
    std::fill(x.begin(), x.end(), 0.0);
    x[static_cast<std::size_t>(q)] = 1.0;
    map(x);
    for (int c = 1; c <= M.N; ++c) a(q, c) = x[static_cast<std::size_t>(c)];
  }
  return a;
}

std::string general(double x) { return ffmt::format("(g14.7)", x); }

void dump_start(const Model& M, std::span<const Cell2> histry, int ihist) {
  std::string cells;
  for (const Cell2& c : histry) cells += c[0];
  sm::sysout.write("\n");
  line("****** IHIST = " + std::to_string(ihist) + " with history " + cells);
  line("n0 vector");
  sm::real64_matrix(vector_matrix(M.w->n0, 1, M.nS));
  line("PENT (beta) matrix");
  FArray<double, 2> pent(Bounds(0, M.K - 1), Bounds(1, M.nS));
  for (int j = 0; j < M.K; ++j)
    for (int s = 1; s <= M.nS; ++s) pent(j, s) = M.pent(j, s);
  sm::real64_matrix(pent);
  if (M.K < 2) return;
  FArray<double, 2> temp(M.K - 1, M.K - 1);
  for (int s = 1; s <= M.nS; ++s)
    for (int s2 = 1; s2 <= M.nS; ++s2) {
      line(std::string("PSIMATRIX MATRIX for state ") + dm::strata[static_cast<std::size_t>(s - 1)] + " to " +
           dm::strata[static_cast<std::size_t>(s2 - 1)]);
      for (int r = 1; r <= M.K - 1; ++r)
        for (int c = 1; c <= M.K - 1; ++c) temp(r, c) = c >= r ? M.psi(r, c, s, s2) : 0.0;
      sm::real64_matrix(temp);
    }
}

void dump_records(const Model& M, int t) {
  line("DELTAMATRIX for occasion " + sm::adjustfmt(t));
  FArray<double, 3> d(M.nS, M.nS + M.nE, M.K);
  for (int s = 1; s <= M.nS; ++s)
    for (int e = 1; e <= M.nS + M.nE; ++e)
      for (int r = 1; r <= M.K; ++r) d(s, e, r) = r <= t ? M.delta(s, e, r) : 0.0;
  sm::real64_matrix(d);
}

ChprobResult jolly_seber(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm,
                         bool hidden) {
  Model M{sm::nstrta, sm::noccas, hidden ? sm::nevents : 0, 0, igroup, hidden, parm, &work()};
  M.N = M.nS * (M.K + 1) + 1;
  M.w->size(M.nS, M.K, M.nS + M.nE);
  const int l = lost != 0 ? dm::lastlc(histry) : dm::lastsm(histry);

  M.shares();
  M.entries();
  M.movements();
  // The dump of one history goes out whole: no other thread writes between
  // its lines.
  std::unique_lock<std::recursive_mutex> dumping;
  const bool dump = sm::debug != 0;
  if (dump) {
    dumping = std::unique_lock<std::recursive_mutex>(units::output_mutex());
    dump_start(M, histry, ihist);
  }
  // A history with no occasion to evaluate has no probability of its own.
  if (l < 1) {
    sm::warn_once("A multi-state Jolly-Seber history with no sampled occasion was given probability 0.");
    return bm::result_of(0.0);
  }

  std::vector<double>& v = M.w->v;
  std::vector<double>& u = M.w->u;
  for (int q = 1; q <= M.N; ++q) v[static_cast<std::size_t>(q)] = u[static_cast<std::size_t>(q)] = 0.0;
  for (int s = 1; s <= M.nS; ++s) v[static_cast<std::size_t>(s)] = u[static_cast<std::size_t>(s)] = M.w->n0[static_cast<std::size_t>(s)];

  // p*: the chance of a first capture at each occasion up to l; an occasion
  // not sampled for this animal is no chance of capture.
  double pstar = 0.0;
  for (int i = 0; i < l; ++i) {
    const int t = i + 1;
    const char before = i >= 1 ? histry[static_cast<std::size_t>(i - 1)][0] : '.';
    const char c = histry[static_cast<std::size_t>(t - 1)][0];
    if (M.hidden) M.records(t);
    if (before != '.') M.missed(u, i);
    M.step(u, i);
    M.step(v, i);
    if (c != '.') pstar += M.caught(u, t);
    M.observe(v, t, c);
    if (dump) {
      if (i == 0) line("PSTAR for IOCCAS = 0 is " + general(pstar));
      line("PHI MATRIX for IOCCAS = " + std::to_string(i));
      sm::real64_matrix(dense(M, [&](std::vector<double>& x) { M.step(x, i); }));
      if (M.hidden) dump_records(M, t);
      line(std::string("P MATRIX for EH = '") + c + "' IOCCAS+1 = " + std::to_string(t));
      sm::real64_matrix(dense(M, [&](std::vector<double>& x) { M.observe(x, t, c); }));
      if (i >= 1) {
        line("PSTAR D(p^nocapture) MATRIX IOCCAS = " + std::to_string(i));
        sm::real64_matrix(dense(M, [&](std::vector<double>& x) {
          if (before != '.') M.missed(x, i);
        }));
        line("PSTAR D(p^event) MATRIX IOCCAS + 1 = " + std::to_string(t));
        sm::real64_matrix(dense(M, [&](std::vector<double>& x) {
          for (int q = 1; q <= M.N; ++q) {
            bool live = false;
            for (int s = 1; s <= M.nS; ++s)
              for (int m = 1; m <= t; ++m) live = live || q == M.alive(s, m);
            if (!live) x[static_cast<std::size_t>(q)] = 0.0;
          }
          if (c == '.') std::fill(x.begin(), x.end(), 0.0);
          for (int s = 1; s <= M.nS; ++s)
            for (int m = 1; m <= t; ++m) x[static_cast<std::size_t>(M.alive(s, m))] *= M.capture(s, t - m + 1, t);
        }));
        line("PSTAR for IOCCAS = " + std::to_string(i) + " is " + general(pstar));
      }
    }
  }
  double p = 0.0;
  for (int q = 1; q <= M.N; ++q) p += v[static_cast<std::size_t>(q)];
  if (!(pstar > 0.0)) {
    sm::warn_once(
        "The probability of capturing a multi-state Jolly-Seber animal at least once was 0; its history was given "
        "probability 0.");
    return bm::result_of(0.0);
  }
  return bm::result_of(p / pstar);
}

}  // namespace

ChprobResult chprob183(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm) {
  return jolly_seber(histry, ihist, igroup, lost, parm, false);
}

ChprobResult chprob185(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm) {
  return jolly_seber(histry, ihist, igroup, lost, parm, true);
}
