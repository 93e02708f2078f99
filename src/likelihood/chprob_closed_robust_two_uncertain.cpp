// The closed robust design with several states and two codes of a capture
// whose state was not ascertained. Within a primary period the animal keeps
// one state; the period's cells are scored occasion by occasion with p and
// Delta of each state, weighted by the period's state probabilities Omega
// and divided by the chance of a capture in the period. Between periods a
// row vector over the states and one absorbing state for the dead is carried
// from the first period with a capture through survival, movement and what
// was recorded in each later period.
//
// Within a period the characters "B", "n" and "b" keep the fixed meaning of
// this data type's coding (Delta p, (1 - Delta) p, Delta (1 - p)), whatever
// codes the STRATA statement gives; every other cell scores
// (1 - Delta)(1 - p). The factors are therefore not probabilities and a
// history's term may exceed 1.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ms = multistate;

namespace {

// Per-thread work space, grown once to the largest design met.
struct Work {
  ms::Movements movements;
  std::vector<double> pstarms, pstarmss, pstaru;  // state j, period m at (m - 1) n + j - 1
  std::vector<int> cap;                           // per period, from 1
  std::vector<double> psi, phi, diag, row, next;
};

// Parameter positions in the data type's list.
constexpr int k_S = 1, k_Psi = 2, k_pi = 3, k_Omega = 4, k_p = 5, k_Delta = 6;

// The within-period score of one cell for a state with p and Delta on that
// occasion.
double score(char c, double p, double delta) {
  switch (c) {
    case 'B': return delta * p;
    case 'n': return (1.0 - delta) * p;
    case 'b': return delta * (1.0 - p);
    default: return (1.0 - delta) * (1.0 - p);
  }
}

ChprobResult two_uncertain(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                           int lastlc) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, N = n + 1;  // N: with the dead state
  const int P = std::min(ctx.model->period_count, data.period_end.extent());
  const auto nn = static_cast<std::size_t>(n), nd = static_cast<std::size_t>(N);
  Work& w = ctx.work.get<Work>();
  double* pstarms = ms::sized(w.pstarms, nn * static_cast<std::size_t>(P) + 1).data();
  double* pstarmss = ms::sized(w.pstarmss, nn * static_cast<std::size_t>(P) + 1).data();
  double* pstaru = ms::sized(w.pstaru, nn * static_cast<std::size_t>(P) + 1).data();
  if (w.cap.size() < static_cast<std::size_t>(P) + 1) w.cap.resize(static_cast<std::size_t>(P) + 1);
  int* cap = w.cap.data();
  auto at = [n](int j, int m) { return static_cast<std::size_t>((m - 1) * n + (j - 1)); };

  // The shares of the states but the last come from their PIMs; the last
  // takes what they leave, or 0 when they leave less (without penalty).
  auto share = [&](int k, int r, int col) {
    if (r < n) return ms::real(ctx.model->pims, parm, k, r, 1, igroup, 1, col);
    double sum = 0.0;
    for (int q = 1; q < n; ++q) sum += ms::real(ctx.model->pims, parm, k, q, 1, igroup, 1, col);
    return std::max(0.0, 1.0 - sum);
  };

  // First pass: what each period recorded, its detection summaries by
  // state, and the factor of each period with a capture.
  double prob = 1.0;
  int f = P, l = 0;
  for (int m = 1, b = 1; m <= P; ++m) {
    const int i = data.period_end(m);
    const int begin = b;
    b = i + 1;
    cap[m] = 0;
    int known = 0, captures = 0;
    bool first_code = false, second_code = false;
    if (!(lost != 0 && lastlc < begin)) {
      for (int o = begin; o <= i; ++o) {
        const char c = histry[static_cast<std::size_t>(o - 1)][0];
        if (c == '.' || c == '0') continue;
        const int pos = ms::state_of(data, c);
        if (pos < 1) {
          // The data reader refuses codes that are not allowed.
          ctx.latch.fatal_or_latch("A capture code \"" + std::string(1, c) + "\" that is not among the strata codes.");
          return ms::result(0.0);
        }
        f = std::min(f, m);
        ++captures;
        l = m;
        if (pos > n) {
          if (pos == n + 1) first_code = true;
          if (pos == n + 2) second_code = true;
          if (cap[m] == 0) cap[m] = pos;
        } else if (known == 0) {
          known = pos;
          cap[m] = pos;
        } else if (pos != known) {
          // The data reader refuses such a history before any model.
          ctx.latch.fatal_or_latch("Multiple strata within one primary session: \"" +
                             std::string(1, data.strata[static_cast<std::size_t>(known - 1)]) + "\" and \"" +
                             std::string(1, c) + "\".");
          return ms::result(0.0);
        }
      }
    }
    // Both codes of an uncertain state in one period read as state 1.
    if (cap[m] > n && first_code && second_code) cap[m] = 1;

    double D = 0.0, H = 0.0;
    for (int j = 1; j <= n; ++j) {
      double miss = 1.0, never = 1.0, cells = 1.0;
      for (int o = begin; o <= i; ++o) {
        const int occ = o - begin + 1;
        const double p = ms::real(ctx.model->pims, parm, k_p, j, m, igroup, 1, occ);
        const double delta = ms::real(ctx.model->pims, parm, k_Delta, j, m, igroup, 1, occ);
        miss *= 1.0 - p;
        never *= 1.0 - delta;
        if (captures > 0) cells *= score(histry[static_cast<std::size_t>(o - 1)][0], p, delta);
      }
      const double seen = 1.0 - miss;
      pstarms[at(j, m)] = seen;
      pstarmss[at(j, m)] = seen * (1.0 - never);
      pstaru[at(j, m)] = seen * never;
      const double omega = share(k_Omega, j, m);
      D += seen * omega;
      if (captures > 0) H += omega * cells;
    }
    if (captures > 0) {
      // No state can be caught in a period with a capture: the history has
      // no chance, not an undefined one.
      if (!(D > 0.0)) return ms::result(0.0);
      prob *= H / D;
    }
  }

  // The chain ends at the last period, or at the last capture of an animal
  // removed there; none when the first capture is in that period.
  const int E = lost != 0 ? l : P;
  if (E - 1 < f) return ms::result(prob);

  double* psi = ms::sized(w.psi, nn * nn).data();
  double* phi = ms::sized(w.phi, nd * nd).data();
  double* diag = ms::sized(w.diag, nd).data();
  double* row = ms::sized(w.row, nd).data();
  double* next = ms::sized(w.next, nd).data();
  w.movements.find(ctx.model->pims, k_Psi, igroup, n);

  // The state at the first capture: the one recorded, or for an uncertain
  // code in period 1 the states weighted by Omega and by a capture that
  // never ascertained the state, later the shares pi of the period before.
  std::fill(row, row + nd, 0.0);
  const int first = cap[f];
  if (first <= n) {
    row[first - 1] = 1.0;
  } else if (f == 1) {
    double sum = 0.0;
    for (int j = 1; j <= n; ++j) {
      row[j - 1] = pstaru[at(j, 1)] * share(k_Omega, j, 1);
      sum += row[j - 1];
    }
    if (!(sum > 0.0)) return ms::result(0.0);  // no state could have been caught so
    for (int j = 1; j <= n; ++j) row[j - 1] /= sum;
  } else {
    for (int r = 1; r <= n; ++r) row[r - 1] = share(k_pi, r, f - 1);
  }

  for (int t = f; t < E; ++t) {
    ms::movement_matrix(ctx.model->pims, ctx.penalty[1], w.movements, parm, k_Psi, igroup, n, f, t, 0.0, psi);
    const double length = static_cast<double>(data.timint(data.period_end(t)));
    std::fill(phi, phi + nd * nd, 0.0);
    phi[nd * nd - 1] = 1.0;
    for (int r = 1; r <= n; ++r) {
      const double survive = std::pow(ms::real(ctx.model->pims, parm, k_S, r, 1, igroup, f, t), length);
      double* out = phi + static_cast<std::size_t>(r - 1) * nd;
      for (int s = 1; s <= n; ++s) out[s - 1] = survive * psi[static_cast<std::size_t>((r - 1) * n + (s - 1))];
      out[n] = 1.0 - survive;
    }
    // What period t + 1 recorded: nothing, a certain state, or an
    // uncertain code.
    const int c = cap[t + 1];
    std::fill(diag, diag + nd, 0.0);
    if (c == 0) {
      for (int r = 1; r <= n; ++r) diag[r - 1] = 1.0 - pstarms[at(r, t + 1)];
      diag[n] = 1.0;
    } else if (c <= n) {
      diag[c - 1] = pstarmss[at(c, t + 1)];
    } else {
      for (int r = 1; r <= n; ++r) diag[r - 1] = pstaru[at(r, t + 1)];
    }
    for (int s = 1; s <= N; ++s) {
      double sum = 0.0;
      for (int r = 1; r <= N; ++r)
        sum += row[r - 1] * (phi[static_cast<std::size_t>(r - 1) * nd + static_cast<std::size_t>(s - 1)] * diag[s - 1]);
      next[s - 1] = sum;
    }
    std::copy(next, next + nd, row);
  }
  double total = 0.0;
  for (int s = 1; s <= N; ++s) total += row[s - 1];
  return ms::result(prob * total);
}

}  // namespace

ChprobResult chprob_closed_robust_two_uncertain(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                int igroup, int lost, const double* parm, const ChprobScans& scans) {
  try {
    return two_uncertain(ctx, histry, igroup, lost, parm, scans.lastlc);
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch("from memory allocation of PSTARMS, PSTARMSS, PSTARU, CAP, OMEGA, and TMAJOR.");
    return ms::result(0.0);
  }
}

// The reals a history reads: p and Delta of every state and Omega in every
// period up to the end of the chain (all of them for the factor of a period
// and the detection summaries); S and the given movements of every state in
// the row of the first period with a capture, over the intervals of the
// chain; pi of the period before the first capture.
int chprob_closed_robust_two_uncertain_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                             std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, g = igroup;
  const int P = std::min(ctx.model->period_count, data.period_end.allocated() ? data.period_end.extent() : 0);
  const int lastlc = input::lastlc(data, histry);
  std::size_t next = 0;
  int count = 0;
  auto add = [&](int k, int a, int b, int row, int from, int to) {
    const Pim& pim = ctx.model->pims(k, a, b, g);
    for (int c = from; c <= to; ++c) {
      if (next < reals.size()) reals[next++] = pim.pimrows(row).col(c);
      ++count;
    }
  };
  int f = P, l = 0;
  for (int m = 1, b = 1; m <= P; ++m) {
    const int i = data.period_end(m);
    if (!(lost != 0 && lastlc < b))
      for (int o = b; o <= i; ++o) {
        const char c = histry[static_cast<std::size_t>(o - 1)][0];
        if (c == '.' || c == '0') continue;
        f = std::min(f, m);
        l = m;
      }
    for (int j = 1; j < n; ++j) add(k_Omega, j, 1, 1, m, m);
    for (int j = 1; j <= n; ++j) {
      add(k_p, j, m, 1, 1, i - b + 1);
      add(k_Delta, j, m, 1, 1, i - b + 1);
    }
    b = i + 1;
  }
  const int E = lost != 0 ? l : P;
  if (E - 1 < f) return count;
  if (f > 1)
    for (int r = 1; r < n; ++r) add(k_pi, r, 1, 1, f - 1, f - 1);
  for (int a = 1; a <= n; ++a) {
    add(k_S, a, 1, f, f, E - 1);
    for (int b = 1; b <= n; ++b)
      if (ms::given(ctx.model->pims, k_Psi, a, b, g)) add(k_Psi, a, b, f, f, E - 1);
  }
  return count;
}
