// The closed robust design with several states and state uncertainty: a
// detection on a secondary occasion records the animal's state, or only that
// it was seen ("u"). Each primary period with a detection gives the chance
// of its pattern of detections given a detection in the period, weighted by
// the period's state probabilities Omega; a chain over the states and death
// from the first period with a detection carries survival, movement and
// whether the animal was detected in each later period.
//
// The chance that a detection determines the state (Delta) enters once per
// observation, in the period's factor: the chain takes only the chance of a
// detection (p*), so the outcomes of every period sum to one. An occasion
// not sampled (".") has no chance of a detection, and every period of a
// history that was not removed enters the chain, whether sampled or not.
#include <algorithm>
#include <cmath>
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

struct Work {
  ms::Movements movements;
  std::vector<double> pstar, pstaru, omega1, psi, phi, row, next;
  std::vector<int> cap;
};

constexpr char uncertain = 'u';

}  // namespace

ChprobResult chprob121(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int s = data.nstrta, D = s + 1;
  const int P = std::min(ctx.model->period_count, data.period_end.extent());
  const auto n = static_cast<std::size_t>(s), nd = static_cast<std::size_t>(D);
  Work& w = ctx.work.get<Work>();
  double* pstar = ms::sized(w.pstar, n * static_cast<std::size_t>(P) + 1).data();
  double* pstaru = ms::sized(w.pstaru, n * static_cast<std::size_t>(P) + 1).data();
  double* omega1 = ms::sized(w.omega1, n).data();
  if (w.cap.size() < static_cast<std::size_t>(P) + 1) w.cap.resize(static_cast<std::size_t>(P) + 1);
  int* cap = w.cap.data();
  auto ps = [&](int m, int j) -> double& { return pstar[static_cast<std::size_t>((j - 1) * s + (m - 1))]; };
  auto pu = [&](int m, int j) -> double& { return pstaru[static_cast<std::size_t>((j - 1) * s + (m - 1))]; };
  auto omega = [&](int m, int j) {
    if (m < s) return ms::real(ctx.model->pims, parm, 4, m, 1, igroup, 1, j);
    double sum = 0.0;
    for (int k = 1; k < s; ++k) sum += ms::real(ctx.model->pims, parm, 4, k, 1, igroup, 1, j);
    return std::max(0.0, 1.0 - sum);
  };
  auto p_of = [&](int m, int j, int o) { return ms::real(ctx.model->pims, parm, 5, m, j, igroup, 1, o); };
  auto delta_of = [&](int m, int j, int o) { return ms::real(ctx.model->pims, parm, 6, m, j, igroup, 1, o); };

  // An animal removed at its last live capture: nothing after it counts.
  const int e = lost != 0 ? input::lastlc(data, histry) : data.noccas;
  double Q = 1.0;
  int c0 = 0, z = 0, examined = 0;
  for (int j = 1, b = 1; j <= P; ++j) {
    const int i = data.period_end(j);
    const int begin = b;
    b = i + 1;
    if (begin > e) break;
    examined = j;
    cap[j] = 0;
    if (j == 1)
      for (int m = 1; m <= s; ++m) omega1[m - 1] = omega(m, 1);
    const int end = std::min(i, e);
    for (int o = begin; o <= end; ++o) {
      const char c = histry[static_cast<std::size_t>(o - 1)][0];
      if (c == '0' || c == '.') continue;
      if (c == uncertain) {
        if (cap[j] == 0) cap[j] = D;
      } else {
        const int x = ms::state_of(data, c);
        if (x < 1 || x > s) {
          ctx.latch.fatal_or_latch("A detection code \"" + std::string(1, c) + "\" that is no state of the data.");
          return ms::result(0.0);
        }
        if (cap[j] == 0 || cap[j] == D) {
          cap[j] = x;
        } else if (cap[j] != x) {
          ctx.latch.fatal_or_latch("Multiple strata within one primary session: \"" +
                             std::string(1, data.strata[static_cast<std::size_t>(cap[j] - 1)]) + "\" and \"" +
                             std::string(1, c) + "\".");
          return ms::result(0.0);
        }
      }
      if (c0 == 0) c0 = j;
      z = j;
    }
    // The chances of a detection, of one that determines the state, and of
    // detections none of which does, over the sampled occasions.
    double T = 0.0;
    for (int m = 1; m <= s; ++m) {
      double miss = 1.0, undetermined = 1.0;
      for (int o = begin; o <= i; ++o) {
        if (histry[static_cast<std::size_t>(o - 1)][0] == '.') continue;
        const double p = p_of(m, j, o - begin + 1);
        miss *= 1.0 - p;
        undetermined *= 1.0 - p * delta_of(m, j, o - begin + 1);
      }
      ps(m, j) = 1.0 - miss;
      pu(m, j) = undetermined - miss;
      T += omega(m, j) * ps(m, j);
    }
    if (cap[j] == 0) continue;
    // The period's factor: its pattern given a detection in it.
    auto pattern = [&](int m) {
      double prod = 1.0;
      for (int o = begin; o <= end; ++o) {
        const char c = histry[static_cast<std::size_t>(o - 1)][0];
        const int l = o - begin + 1;
        if (c == '.') continue;
        if (c == '0')
          prod *= 1.0 - p_of(m, j, l);
        else if (c == uncertain)
          prod *= p_of(m, j, l) * (1.0 - delta_of(m, j, l));
        else
          prod *= p_of(m, j, l) * delta_of(m, j, l);
      }
      return prod;
    };
    double W = 0.0;
    if (cap[j] <= s) {
      W = omega(cap[j], j) * pattern(cap[j]);
    } else {
      for (int m = 1; m <= s; ++m) W += omega(m, j) * pattern(m);
    }
    Q = Q * W / T;
  }
  if (c0 == 0) return ms::result(Q);
  // The chain: to the last period of a removed animal's detections, else to
  // the last period.
  const int L = lost != 0 ? z : examined;
  if (L - 1 < c0) return ms::result(Q);

  double* psi = ms::sized(w.psi, n * n).data();
  double* phi = ms::sized(w.phi, nd * nd).data();
  double* row = ms::sized(w.row, nd).data();
  double* next = ms::sized(w.next, nd).data();
  w.movements.find(ctx.model->pims, 2, igroup, s);
  std::fill(row, row + nd, 0.0);
  if (cap[c0] <= s) {
    row[cap[c0] - 1] = 1.0;
  } else if (c0 == 1) {
    double sum = 0.0;
    for (int m = 1; m <= s; ++m) sum += pu(m, 1) * omega1[m - 1];
    for (int m = 1; m <= s; ++m) row[m - 1] = pu(m, 1) * omega1[m - 1] / sum;
  } else {
    double sum = 0.0;
    for (int m = 1; m < s; ++m) {
      row[m - 1] = ms::real(ctx.model->pims, parm, 3, m, 1, igroup, 1, c0 - 1);
      sum += row[m - 1];
    }
    row[s - 1] = s == 1 ? 1.0 : std::max(0.0, 1.0 - sum);
  }
  for (int d = c0; d < L; ++d) {
    ms::movement_matrix(ctx.model->pims, ctx.penalty[1], w.movements, parm, 2, igroup, s, c0, d, 0.0, psi);
    const double length = static_cast<double>(data.timint(data.period_end(d)));
    std::fill(phi, phi + nd * nd, 0.0);
    phi[nd * nd - 1] = 1.0;
    for (int m = 1; m <= s; ++m) {
      const double sv = std::pow(ms::real(ctx.model->pims, parm, 1, m, 1, igroup, c0, d), length);
      for (int k = 1; k <= s; ++k)
        phi[static_cast<std::size_t>((m - 1) * D + (k - 1))] = sv * psi[static_cast<std::size_t>((m - 1) * s + (k - 1))];
      phi[static_cast<std::size_t>((m - 1) * D + s)] = 1.0 - sv;
    }
    // The detection of period d + 1: not detected, detected in a known state,
    // or detected in an unknown one.
    const int c = cap[d + 1];
    for (int k = 1; k <= D; ++k) {
      double dk;
      if (k == D)
        dk = c == 0 ? 1.0 : 0.0;
      else if (c == 0)
        dk = 1.0 - ps(k, d + 1);
      else if (c <= s)
        dk = k == c ? ps(k, d + 1) : 0.0;
      else
        dk = ps(k, d + 1);
      double sum = 0.0;
      for (int m = 1; m <= D; ++m) sum += row[m - 1] * (phi[static_cast<std::size_t>((m - 1) * D + (k - 1))] * dk);
      next[k - 1] = sum;
    }
    std::copy(next, next + nd, row);
  }
  double total = 0.0;
  for (int k = 1; k <= D; ++k) total += row[k - 1];
  return ms::result(Q * total);
}
