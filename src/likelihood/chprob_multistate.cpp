// Arms of the shared routine for multi-state designs: live and dead
// encounters, and the open robust design with seniority. Both are products
// of state-by-state matrices; where only one row of a product is ever read
// (the row of the state last seen), the row alone is carried.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ms = multistate;

namespace {

std::size_t at(int a, int b, int n) { return static_cast<std::size_t>((a - 1) * n + (b - 1)); }

// row := row x m x diag(d), for an n-row vector and an n x n matrix m;
// d may be null (no diagonal). `scratch` holds n values.
void times(double* row, const double* m, const double* d, int n, double* scratch) {
  for (int b = 1; b <= n; ++b) {
    double sum = 0.0;
    for (int a = 1; a <= n; ++a) {
      const double x = d ? m[at(a, b, n)] * d[b - 1] : m[at(a, b, n)];
      sum += row[a - 1] * x;
    }
    scratch[b - 1] = sum;
  }
  std::copy(scratch, scratch + n, row);
}

void unit(double* row, int n, int a) {
  std::fill(row, row + n, 0.0);
  row[a - 1] = 1.0;
}

// ---- live and dead encounters ---------------------------------------------------

struct LiveDeadWork {
  ms::Movements movements;
  std::vector<double> psi, phi, dp, row, scratch;
};

}  // namespace

// Parameters S (1), p (2), Psi (3) and r (4), in row first1 (the release)
// of each state's matrices. Each stretch between two live encounters gives
// the (departure, arrival) element of the product of its interval matrices;
// after the last live encounter comes the observed dead recovery or the
// chance of no encounter at all.
ChprobResult chprob_multistate_live_dead(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                         int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int f = scans.first1, lc = scans.lastlc, K = data.noccas, n = data.nstrta;
  const auto nn = static_cast<std::size_t>(n);
  LiveDeadWork& w = ctx.work.get<LiveDeadWork>();
  w.movements.find(ctx.model->pims, 3, igroup, n);
  double* psi = ms::sized(w.psi, nn * nn).data();
  double* phi = ms::sized(w.phi, nn * nn).data();
  double* dp = ms::sized(w.dp, nn).data();
  double* row = ms::sized(w.row, nn).data();
  double* scratch = ms::sized(w.scratch, nn).data();
  auto code = [&](int j) { return histry[static_cast<std::size_t>(j - 1)][0]; };
  auto survival = [&](int s, int j) {
    return std::pow(ms::real(ctx.model->pims, parm, 1, s, 1, igroup, f, j), static_cast<double>(data.timint(j)));
  };
  // The transition matrix of interval j: survival times movement. A
  // negative remainder of the movements becomes 0 (with its penalty).
  auto transitions = [&](int j) {
    ms::movement_matrix(ctx.model->pims, ctx.penalty[1], w.movements, parm, 3, igroup, n, f, j, 0.0, psi);
    for (int a = 1; a <= n; ++a) {
      const double sv = survival(a, j);
      for (int b = 1; b <= n; ++b) phi[at(a, b, n)] = sv * psi[at(a, b, n)];
    }
  };
  // Found dead in the interval after occasion j, from each state.
  auto dead_and_reported = [&](int s, int j) { return (1.0 - survival(s, j)) * ms::real(ctx.model->pims, parm, 4, s, 1, igroup, f, j); };

  // The data reader refuses histories without a release and live codes
  // that are not states.
  int a = f >= 1 ? ms::state_of(data, code(f)) : 0;
  if (a < 1 || a > n) {
    ctx.latch.fatal_or_latch("Multi-state history without a release in a state of the STRATA statement.");
    return ms::result(0.0);
  }
  double P = 1.0;
  // From the release to the last live encounter.
  unit(row, n, a);
  for (int i = f; i < lc; ++i) {
    transitions(i);
    const char c = code(i + 1);
    for (int s = 1; s <= n; ++s) {
      const double p = ms::real(ctx.model->pims, parm, 2, s, 1, igroup, f, i);
      dp[s - 1] = c != '0' ? p : 1.0 - p;
    }
    times(row, phi, dp, n, scratch);
    if (c != '0') {
      const int b = ms::state_of(data, c);
      if (b < 1 || b > n) {
        ctx.latch.fatal_or_latch("Live code that is not a state of the STRATA statement in a multi-state history.");
        return ms::result(0.0);
      }
      P *= row[b - 1];
      unit(row, n, b);
      a = b;
    }
  }
  // Removed at the last live encounter: nothing after it.
  if (lost != 0) return ms::result(P);

  const int l = a;
  const int d = input::lastdr(data, histry);
  if (d > 0) {
    // Not seen alive at occasions lc + 1 .. d, then dead in the interval
    // after d and reported.
    unit(row, n, l);
    for (int j = lc; j < d; ++j) {
      transitions(j);
      for (int s = 1; s <= n; ++s) dp[s - 1] = 1.0 - ms::real(ctx.model->pims, parm, 2, s, 1, igroup, f, j);
      times(row, phi, dp, n, scratch);
    }
    double found = 0.0;
    for (int s = 1; s <= n; ++s) found += row[s - 1] * dead_and_reported(s, d);
    return ms::result(P * found);
  }
  // No encounter after the last live one: 1 less the chances of the first
  // later encounter being alive at occasion j + 1 (A) or dead in the
  // interval after occasion j (B), which exclude each other. Each term of B
  // holds the misses of every occasion from lc + 1 to j, the last occasion's
  // too, so that the chances of all ways to go on from the release add to 1.
  double A = 0.0, B = 0.0;
  unit(row, n, l);
  for (int j = lc; j <= K; ++j) {
    for (int s = 1; s <= n; ++s) B += row[s - 1] * dead_and_reported(s, j);
    if (j < K) {
      transitions(j);
      times(row, phi, nullptr, n, scratch);
      for (int s = 1; s <= n; ++s) {
        const double p = ms::real(ctx.model->pims, parm, 2, s, 1, igroup, f, j);
        A += row[s - 1] * p;
        row[s - 1] *= 1.0 - p;
      }
    }
  }
  return ms::result(P * (1.0 - A - B));
}

// Row first1 of every state's matrices: survival and movements of the
// intervals from the release on, detection of the occasions after it, and
// recovery from the last live encounter on; removed at the last live
// encounter, only the stretch up to it.
int chprob_multistate_live_dead_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), lc = input::lastlc(data, histry), K = data.noccas, n = data.nstrta;
  if (f < 1) return 0;
  std::size_t k = 0;
  int count = 0;
  auto add = [&](int parameter, int a, int b, int to) {
    // Released on the last occasion: the PIMs of the intervals between
    // occasions have no row for it, and none is read.
    if (to < f) return;
    const auto& col = ctx.model->pims(parameter, a, b, igroup).pimrows(f).col;
    for (int j = f; j <= to; ++j) {
      if (k < reals.size()) reals[k++] = col(j);
      ++count;
    }
  };
  const int moves_to = lost != 0 ? lc - 1 : K - 1;
  for (int a = 1; a <= n; ++a) {
    add(1, a, 1, lost != 0 ? lc - 1 : K);
    add(2, a, 1, moves_to);
    for (int b = 1; b <= n; ++b)
      if (ms::given(ctx.model->pims, 3, a, b, igroup)) add(3, a, b, moves_to);
    if (lost == 0) add(4, a, 1, K);
  }
  return count;
}

// ---- the open robust design with seniority ------------------------------------

namespace {

struct SeniorityWork {
  ms::Movements movements;
  std::vector<double> pstar, alpha, psi, phi, gam, dp, row, scratch;
  std::vector<int> cap;
  std::vector<double> tmajor;
};

}  // namespace

// Parameters S (1), Psi (2), Gamma (3), pent (4), Phi (5), p (6). Within each
// primary period: entry, staying and detection, conditional on at least one
// detection; between periods: the survival chain, the chance of no later
// detection, and their seniority versions, with p* (at least one detection in
// a period) as the detection of a period.
ChprobResult chprob_open_robust_multistate_seniority(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                     int igroup, int lost, const double* parm,
                                                     const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int K = ctx.model->period_count, n = data.nstrta, lc = scans.lastlc, g = igroup;
  const auto nn = static_cast<std::size_t>(n), kk = static_cast<std::size_t>(std::max(K, 1));
  SeniorityWork& w = ctx.work.get<SeniorityWork>();
  double* pstar = ms::sized(w.pstar, nn * kk).data();  // p*(s, k) at (k - 1) n + s - 1
  if (w.cap.size() < kk) w.cap.resize(kk);
  if (w.tmajor.size() < kk) w.tmajor.resize(kk);
  int* cap = w.cap.data();
  double* tmajor = w.tmajor.data();
  std::fill(pstar, pstar + nn * kk, 0.0);
  std::fill(cap, cap + kk, 0);
  std::fill(tmajor, tmajor + kk, 0.0);
  auto ps = [&](int s, int k) -> double& { return pstar[static_cast<std::size_t>((k - 1) * n + (s - 1))]; };
  auto code = [&](int i) { return histry[static_cast<std::size_t>(i - 1)][0]; };

  double P = 1.0;
  int F = 0, L = 0;
  // The periods, one at a time.
  int k = 0, begin = 1;
  for (int i = 1; i <= data.noccas; ++i) {
    if (!(i == data.noccas || data.timint(i) > 0.0f)) continue;
    ++k;
    // The data set has as many periods as its intervals say.
    if (k > K) break;
    tmajor[k - 1] = data.timint(i);
    const int b = begin;
    begin = i + 1;
    int last = i;
    if (lost != 0) {
      if (lc < b) continue;  // after the removal: not scanned
      last = std::min(i, lc);
    }
    const int N = last - b + 1;
    int state = 0, first = 0, lastcap = 0;
    for (int o = b; o <= last; ++o) {
      const char c = code(o);
      if (c == '0') continue;
      const int x = ms::state_of(data, c);
      if (x < 1 || x > n) {
        ctx.latch.fatal_or_latch("Live code that is not a state of the STRATA statement in a multi-state history.");
        return ms::result(0.0);
      }
      if (state == 0) {
        state = x;
        cap[k - 1] = x;
        if (F == 0) F = k;
        L = k;
        first = o - b + 1;
      } else if (x != state) {
        ctx.latch.fatal_or_latch("Multiple strata within one primary session.");
        return ms::result(0.0);
      }
      lastcap = o - b + 1;
    }
    double* alpha = ms::sized(w.alpha, static_cast<std::size_t>(N) * static_cast<std::size_t>(N)).data();
    auto al = [&](int r, int c) -> double& { return alpha[static_cast<std::size_t>((r - 1) * N + (c - 1))]; };
    for (int s = 1; s <= n; ++s) {
      auto p = [&](int j) { return ms::real(ctx.model->pims, parm, 6, s, k, g, 1, j); };
      auto Phi = [&](int c, int m) { return ms::real(ctx.model->pims, parm, 5, s, k, g, c, m); };
      std::fill(alpha, alpha + static_cast<std::size_t>(N) * static_cast<std::size_t>(N), 0.0);
      // Entry at each occasion; the last takes what is left, cut at 0.
      double entered = 0.0;
      for (int j = 1; j < N; ++j) {
        al(j, j) = ms::real(ctx.model->pims, parm, 4, s, k, g, 1, j);
        entered += al(j, j);
      }
      al(N, N) = std::max(0.0, 1.0 - entered);
      // Entered at c, stayed to r, not detected at c .. r - 1.
      for (int r = 2; r <= N; ++r)
        for (int c = r - 1; c >= 1; --c) {
          double x = al(c, c);
          for (int m = c; m <= r - 1; ++m) x *= (1.0 - p(m)) * Phi(c, m);
          al(r, c) = x;
        }
      double pst = 0.0;
      for (int r = 1; r <= N; ++r) {
        double present = 0.0;
        for (int c = 1; c <= r; ++c) present += al(r, c);
        pst += p(r) * present;
      }
      ps(s, k) = pst;
      if (state == 0 || s != state) continue;
      // The period's history, given at least one detection in it.
      const int fs = first, ls = lastcap;
      double sum = 0.0;
      for (int c = fs; c >= 1; --c) {
        double D = 1.0;
        for (int m = fs; m <= ls - 1; ++m) D *= Phi(c, m) * (code(b + m) != '0' ? p(m + 1) : 1.0 - p(m + 1));
        double X = 1.0;
        if (ls < N) {
          double later = 0.0;
          for (int r = ls + 1; r <= N; ++r) {
            double x = p(r) * Phi(c, ls);
            for (int m = ls + 1; m <= r - 1; ++m) x *= (1.0 - p(m)) * Phi(c, m);
            later += x;
          }
          X = 1.0 - later;
        }
        sum += al(fs, c) * D * X;
      }
      P *= sum * p(fs) / pst;
    }
  }
  // The data reader refuses histories without a capture.
  if (F == 0) {
    ctx.latch.fatal_or_latch("Multi-state history without a capture.");
    return ms::result(0.0);
  }

  w.movements.find(ctx.model->pims, 2, g, n);
  double* psi = ms::sized(w.psi, nn * nn).data();
  double* phi = ms::sized(w.phi, nn * nn).data();
  double* gam = ms::sized(w.gam, nn * nn).data();
  double* dp = ms::sized(w.dp, nn).data();
  double* row = ms::sized(w.row, nn).data();
  double* scratch = ms::sized(w.scratch, nn).data();
  // Survival and movement of interval k; a negative remainder becomes 0.
  auto transitions = [&](int kk_) {
    ms::movement_matrix(ctx.model->pims, ctx.penalty[1], w.movements, parm, 2, g, n, F, kk_, 0.0, psi);
    for (int a = 1; a <= n; ++a) {
      const double sv = std::pow(ms::real(ctx.model->pims, parm, 1, a, 1, g, F, kk_), static_cast<double>(tmajor[kk_ - 1]));
      for (int b = 1; b <= n; ++b) phi[at(a, b, n)] = sv * psi[at(a, b, n)];
    }
  };
  // Seniority of interval m: gam(r, c) = Gamma(c, r, m) to the interval's length.
  auto seniority = [&](int m) {
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c)
        gam[at(r, c, n)] = std::pow(ms::real(ctx.model->pims, parm, 3, c, r, g, 1, m), static_cast<double>(tmajor[m - 1]));
  };
  auto detection = [&](int period, bool seen) {
    for (int s = 1; s <= n; ++s) dp[s - 1] = seen ? ps(s, period) : 1.0 - ps(s, period);
  };
  const int a0 = cap[F - 1], aL = cap[L - 1];

  // Survival chain from F to L.
  if (F < L) {
    unit(row, n, a0);
    for (int kk_ = F; kk_ < L; ++kk_) {
      transitions(kk_);
      const int next = cap[kk_];
      detection(kk_ + 1, next != 0);
      times(row, phi, dp, n, scratch);
      if (next != 0) {
        P *= row[next - 1];
        unit(row, n, next);
      }
    }
  }
  // No later detection, survival version.
  if (lost == 0) {
    double A = 0.0;
    unit(row, n, aL);
    for (int kk_ = L; kk_ < K; ++kk_) {
      transitions(kk_);
      times(row, phi, nullptr, n, scratch);
      for (int s = 1; s <= n; ++s) A += row[s - 1] * ps(s, kk_ + 1);
      if (kk_ < K - 1)
        for (int s = 1; s <= n; ++s) row[s - 1] *= 1.0 - ps(s, kk_ + 1);
    }
    P *= 1.0 - A;
  }
  // Seniority before F: the product's diagonal gains, at each step, the
  // chance of not having been present before. Only the row of a0 is read.
  unit(row, n, a0);
  for (int m = 2; m <= F; ++m) {
    seniority(m - 1);
    detection(m, false);
    times(row, gam, dp, n, scratch);
    double present = 0.0;
    for (int c = 1; c <= n; ++c) present += gam[at(a0, c, n)];
    row[a0 - 1] += 1.0 - present;
  }
  P *= row[a0 - 1];
  // Seniority chain from F to L.
  if (F < L) {
    unit(row, n, a0);
    for (int m = F; m < L; ++m) {
      seniority(m);
      const int next = cap[m];
      detection(m + 1, next != 0);
      times(row, gam, dp, n, scratch);
      if (next != 0) {
        P *= row[next - 1];
        unit(row, n, next);
      }
    }
  }
  // No later detection, seniority version.
  if (lost == 0) {
    double B = 0.0;
    unit(row, n, aL);
    for (int m = L; m < K; ++m) {
      seniority(m);
      times(row, gam, nullptr, n, scratch);
      for (int s = 1; s <= n; ++s) B += row[s - 1] * ps(s, m + 1);
      if (m < K - 1)
        for (int s = 1; s <= n; ++s) row[s - 1] *= 1.0 - ps(s, m + 1);
    }
    P *= 1.0 - B;
  }
  return ms::result(P);
}
