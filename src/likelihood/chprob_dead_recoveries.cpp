// Dead recoveries (Seber): survival S and reporting r per period, and the
// mixture and random-effects forms that make both vary among animals.
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/dead_recovery_kernel.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The real (from 1) in row r, column c of PIM k of group g.
int real_of(const model::Pims& pims, int k, int g, int r, int c) { return pims(k, 1, 1, g).pimrows(r).col(c); }

// The reals of row r, columns from .. n, of PIM k of group g, appended to
// reals from position at; the new position.
int row_reals(const model::Pims& pims, int k, int g, int r, int from, int n, std::span<int> reals, int at) {
  const auto& col = pims(k, 1, 1, g).pimrows(r).col;
  for (int c = from; c <= n; ++c, ++at)
    if (at < static_cast<int>(reals.size())) reals[static_cast<std::size_t>(at)] = col(c);
  return at;
}

ChprobResult result_of(double p) { return {p, std::log(std::max(sm::minlog, p))}; }

constexpr double root_two = 1.4142135623730951;
constexpr double root_pi = 1.7724538509055159;  // the Gauss-Hermite weights sum to it

// A probability x of one animal whose logit is shifted by sigma z: x itself
// when sigma is 0, 1 when x is exactly 1, 0 when x is 0 or too small to
// change 1 + x; otherwise the inverse logit saturates for a large sigma, so
// nothing jumps at any sigma.
double shifted(double x, double sigma, double z) {
  if (sigma + 1.0 == 1.0) return x;
  if ((x - 1.0) + 1.0 == 1.0) return 1.0;
  if (x + 1.0 == 1.0) return 0.0;
  return sm::expit(std::log(std::max(sm::minlog, x / (1.0 - x))) + sigma * root_two * z);
}

}  // namespace

// ---- data type 2 ---------------------------------------------------------------------

ChprobResult dead_recoveries(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int /*lost*/,
                             const double* parm) {
  const input::DataSet& data = *ctx.data;
  const DeadRecoveryHistory h = dead_recovery_history(data, histry);
  const bool unequal = data.timevy != 0;
  const auto& S = ctx.model->pims(1, 1, 1, igroup).pimrows(h.f).col;
  const auto& r = ctx.model->pims(2, 1, 1, igroup).pimrows(h.f).col;
  const double p = dead_recovery_probability(
      h, data.noccas,
      [&](int j) {
        const double s = parm[S(j) - 1];
        return unequal ? std::pow(s, static_cast<double>(data.timint(j))) : s;
      },
      [&](int j) { return parm[r(j) - 1]; });
  return result_of(p);
}

int dead_recoveries_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/,
                          std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), n = data.noccas;
  int at = row_reals(ctx.model->pims, 1, igroup, f, f, n, reals, 0);
  return row_reals(ctx.model->pims, 2, igroup, f, f, n, reals, at);
}

// ---- data type 139 -------------------------------------------------------------------

// Class t of K: weight pi(t) in row t of PIM 1 (the last class takes the
// rest, used as it is), survival in rows f + (t - 1) n of PIM 2, reporting
// in row f of PIM 3 for every class.
ChprobResult dead_recoveries_mixtures(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                      int /*lost*/, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const DeadRecoveryHistory h = dead_recovery_history(data, histry);
  const int n = data.noccas, K = data.nmixtures;
  const bool unequal = data.timevy != 0;
  const auto& r = ctx.model->pims(3, 1, 1, igroup).pimrows(h.f).col;
  double p = 0.0, total = 0.0;
  for (int t = 1; t <= K; ++t) {
    double pi;
    if (t < K) {
      pi = parm[real_of(ctx.model->pims, 1, igroup, t, 1) - 1];
      total += pi;
    } else {
      pi = 1.0 - total;
    }
    const auto& S = ctx.model->pims(2, 1, 1, igroup).pimrows(h.f + (t - 1) * n).col;
    const double pt = dead_recovery_probability(
        h, n,
        [&](int j) {
          const double s = parm[S(j) - 1];
          return unequal ? std::pow(s, static_cast<double>(data.timint(j))) : s;
        },
        [&](int j) { return parm[r(j) - 1]; });
    p += pt * pi;
  }
  return result_of(p);
}

int dead_recoveries_mixtures_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/,
                                   std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), n = data.noccas, K = data.nmixtures;
  int at = 0;
  for (int t = 1; t < K; ++t) at = row_reals(ctx.model->pims, 1, igroup, t, 1, 1, reals, at);
  for (int t = 1; t <= K; ++t) at = row_reals(ctx.model->pims, 2, igroup, f + (t - 1) * n, f, n, reals, at);
  return row_reals(ctx.model->pims, 3, igroup, f, f, n, reals, at);
}

// ---- data type 140 -------------------------------------------------------------------

// Survival and reporting of each animal are normal on the logit scale about
// the model's values, with deviations sigmaS (PIM 1) and sigmar (PIM 3):
// one effect for survival and one for reporting per animal, integrated by
// Gauss-Hermite quadrature. Only the release cohort's row is read.
ChprobResult dead_recoveries_random_effects(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                            int igroup, int /*lost*/, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const DeadRecoveryHistory h = dead_recovery_history(data, histry);
  const int n = data.noccas, nodes = data.nodes;
  const bool unequal = data.timevy != 0;
  const double sigma_s = parm[real_of(ctx.model->pims, 1, igroup, 1, 1) - 1];
  const double sigma_r = parm[real_of(ctx.model->pims, 3, igroup, 1, 1) - 1];
  const auto& S = ctx.model->pims(2, 1, 1, igroup).pimrows(h.f).col;
  const auto& r = ctx.model->pims(4, 1, 1, igroup).pimrows(h.f).col;
  // Work space of the thread, grown once: survival of the current node,
  // reporting of every node.
  struct Space {
    std::vector<double> svec, rvec;
  };
  Space& space = ctx.work.get<Space>();
  std::vector<double>& svec = space.svec;
  std::vector<double>& rvec = space.rvec;
  const std::size_t width = static_cast<std::size_t>(n) + 1;
  if (svec.size() < width) svec.resize(width);
  if (rvec.size() < width * static_cast<std::size_t>(nodes)) rvec.resize(width * static_cast<std::size_t>(nodes));
  const int r_nodes = sigma_r + 1.0 == 1.0 ? 1 : nodes;
  const int s_nodes = sigma_s + 1.0 == 1.0 ? 1 : nodes;
  for (int q = 1; q <= r_nodes; ++q) {
    double* rq = rvec.data() + static_cast<std::size_t>(q - 1) * width;
    for (int j = h.f; j <= n; ++j) rq[j] = shifted(parm[r(j) - 1], sigma_r, data.ghqv(q));
  }
  double p = 0.0;
  for (int hs = 1; hs <= s_nodes; ++hs) {
    for (int j = h.f; j <= n; ++j) {
      double s = shifted(parm[S(j) - 1], sigma_s, data.ghqv(hs));
      if (unequal) s = std::pow(s, static_cast<double>(data.timint(j)));
      svec[static_cast<std::size_t>(j)] = s;
    }
    double l = 0.0;
    for (int q = 1; q <= r_nodes; ++q) {
      const double* rq = rvec.data() + static_cast<std::size_t>(q - 1) * width;
      const double Q = dead_recovery_probability(
          h, n, [&](int j) { return svec[static_cast<std::size_t>(j)]; }, [&](int j) { return rq[j]; });
      if (r_nodes == 1)
        l = Q;
      else
        l += Q * data.ghqw(q) / root_pi;
    }
    if (s_nodes == 1)
      p = l;
    else
      p += l * data.ghqw(hs) / root_pi;
  }
  return result_of(p);
}

int dead_recoveries_random_effects_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                         int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), n = data.noccas;
  int at = row_reals(ctx.model->pims, 1, igroup, 1, 1, 1, reals, 0);
  at = row_reals(ctx.model->pims, 2, igroup, f, f, n, reals, at);
  at = row_reals(ctx.model->pims, 3, igroup, 1, 1, 1, reals, at);
  return row_reals(ctx.model->pims, 4, igroup, f, f, n, reals, at);
}
