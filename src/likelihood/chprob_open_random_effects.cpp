// Open-population models with individual random effects: live recaptures
// with a draw on survival and one on capture, and Link-Barker with draws on
// survival, capture and recruitment. Each animal's draws hold for its whole
// history; the probability is integrated over them by Gauss-Hermite
// quadrature on the full product grid, one level per random effect.
//
// The transformed values of a level depend only on its own node, so they are
// computed once per node of each level before the grid is walked (not once
// per grid point), and only for the cells the history reads.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/open_models_common.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace om = open_models;
using om::over_interval;

namespace {

inline double real_at(const model::Pims& pims, const double* parm, int position, int igroup, int r, int j) {
  return parm[pims(position, 1, 1, igroup).pimrows(r).col(j) - 1];
}

inline double interval(const input::DataSet& data, int i) { return static_cast<double>(data.timint(i)); }

ChprobResult result_of(double p) { return {p, std::log(std::max(p, sm::minlog))}; }

// One quadrature level: the nodes it walks (1 when its deviation counts as
// zero), their weights (sqrt(pi) for the single node of a collapsed level,
// so every level integrates to sqrt(pi) and the grid to pi^(levels/2)) and
// the shift sqrt(2) sigma x of each node.
struct Level {
  int nodes = 0;
  std::vector<double> weight, shift;
  void set(const input::DataSet& data, double sigma, int n) {
    const bool collapsed = om::zero_deviation(sigma);
    nodes = collapsed ? std::min(n, 1) : n;
    weight.resize(static_cast<std::size_t>(std::max(nodes, 0)));
    shift.resize(static_cast<std::size_t>(std::max(nodes, 0)));
    for (int a = 0; a < nodes; ++a) {
      weight[static_cast<std::size_t>(a)] = collapsed ? om::sqrt_pi : data.ghqw(a + 1);
      shift[static_cast<std::size_t>(a)] = om::sqrt2 * sigma * data.ghqv(a + 1);
    }
  }
};

// The nodes in use: those the data reader set up for the data set.
int node_count(const input::DataSet& data) { return data.ghqv.allocated() ? std::min(data.nodes, data.ghqv.extent()) : 0; }

// Work space of the calling thread, grown when a study needs more.
struct Work {
  Level la, lb, lc;
  std::vector<double> phi, phit, u, g, pent;
};
Work& work(ChprobContext& ctx) { return ctx.work.get<Work>(); }

}  // namespace

ChprobResult chprob_live_random_effects_arm(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                            int igroup, int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int n = node_count(*ctx.data);
  const int f = scans.first1, l = scans.lastlc;
  if (n <= 0) return result_of(0.0);
  Work& w = work(ctx);
  const double sigma_phi = real_at(ctx.model->pims, parm, 1, igroup, 1, 1), sigma_p = real_at(ctx.model->pims, parm, 3, igroup, 1, 1);
  w.la.set(*ctx.data, sigma_phi, n);
  w.lb.set(*ctx.data, sigma_p, n);
  // chi runs to the last sampled occasion unless the animal was lost.
  const int e = f < 1 ? 0 : (lost != 0 ? l : input::lastsm(data, histry));
  // Columns f .. last - 1 of row f are read, last the end of what is read.
  const int last = std::max(l, e);
  const int width = std::max(last - f, 0);
  const std::size_t na = static_cast<std::size_t>(w.la.nodes), nb = static_cast<std::size_t>(w.lb.nodes);
  const std::size_t W = static_cast<std::size_t>(width);
  w.phit.resize(na * W);
  w.u.resize(nb * W);
  for (int j = f; j < last; ++j) {
    const std::size_t c = static_cast<std::size_t>(j - f);
    const double phi = real_at(ctx.model->pims, parm, 2, igroup, f, j), p = real_at(ctx.model->pims, parm, 4, igroup, f, j), t = interval(data, j);
    for (std::size_t a = 0; a < na; ++a) w.phit[a * W + c] = over_interval(om::node_probability(phi, w.la.shift[a]), t);
    for (std::size_t b = 0; b < nb; ++b) w.u[b * W + c] = om::node_probability(p, w.lb.shift[b]);
  }
  double outer = 0.0;
  for (std::size_t a = 0; a < na; ++a) {
    const double* phit = w.phit.data() + a * W;
    double inner = 0.0;
    for (std::size_t b = 0; b < nb; ++b) {
      const double* u = w.u.data() + b * W;
      const double v = f < 1 ? 1.0
                             : om::live_recapture_value(
                                   histry, f, l, e, [&](int j) { return phit[j - f]; }, [&](int j) { return u[j - f]; });
      inner += w.lb.weight[b] * v;
    }
    outer += w.la.weight[a] * inner;
  }
  return result_of(outer / sm::pi);
}

ChprobResult chprob_link_barker_random_effects_arm(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                   int igroup, int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int n = node_count(*ctx.data), k = data.noccas;
  const int f = scans.first1, l = scans.lastlc, d = scans.last1;
  if (n <= 0 || f < 1) return result_of(0.0);
  Work& w = work(ctx);
  w.la.set(*ctx.data, real_at(ctx.model->pims, parm, 1, igroup, 1, 1), n);
  w.lb.set(*ctx.data, real_at(ctx.model->pims, parm, 3, igroup, 1, 1), n);
  w.lc.set(*ctx.data, real_at(ctx.model->pims, parm, 5, igroup, 1, 1), n);
  const std::size_t na = static_cast<std::size_t>(w.la.nodes), nb = static_cast<std::size_t>(w.lb.nodes),
                    nc = static_cast<std::size_t>(w.lc.nodes);
  // Arrays by occasion or interval, 1 .. k, index 0 unused.
  const std::size_t K = static_cast<std::size_t>(k) + 1;
  w.phi.resize(na * K);
  w.phit.resize(na * K);
  w.u.resize(nb * K);
  w.g.resize(nc * K);
  w.pent.resize(nc * K);
  for (int j = 1; j <= k; ++j) {
    const std::size_t c = static_cast<std::size_t>(j);
    if (j < k) {
      const double phi = real_at(ctx.model->pims, parm, 2, igroup, 1, j), fr = real_at(ctx.model->pims, parm, 6, igroup, 1, j), t = interval(data, j);
      for (std::size_t a = 0; a < na; ++a) {
        w.phi[a * K + c] = om::node_probability(phi, w.la.shift[a]);
        w.phit[a * K + c] = over_interval(w.phi[a * K + c], t);
      }
      for (std::size_t q = 0; q < nc; ++q) w.g[q * K + c] = om::node_rate(fr, w.lc.shift[q]);
    }
    const double p = real_at(ctx.model->pims, parm, 4, igroup, 1, j);
    for (std::size_t b = 0; b < nb; ++b) w.u[b * K + c] = om::node_probability(p, w.lb.shift[b]);
  }
  double outer = 0.0;
  for (std::size_t a = 0; a < na; ++a) {
    const double* phi = w.phi.data() + a * K;
    const double* phit = w.phit.data() + a * K;
    // The entries of each recruitment node under this survival node.
    for (std::size_t q = 0; q < nc; ++q) {
      const double* g = w.g.data() + q * K;
      om::link_barker_entries(
          ctx.penalty[1], k, [&](int j) { return phi[j]; }, [&](int j) { return phit[j]; }, [&](int j) { return g[j]; },
          [&](int j) { return interval(data, j); }, w.pent.data() + q * K);
    }
    double middle = 0.0;
    for (std::size_t b = 0; b < nb; ++b) {
      const double* u = w.u.data() + b * K;
      // What was seen after the first capture, which the recruitment node
      // does not change; "." counts as a capture.
      double v = 1.0;
      for (int i = f + 1; i <= l; ++i)
        v *= phit[i - 1] * (histry[static_cast<std::size_t>(i - 1)][0] == '0' ? 1.0 - u[i] : u[i]);
      if (lost == 0 && d < k) {
        double x = 1.0, s = 0.0;
        for (int i = d + 1; i <= k; ++i) {
          x *= phit[i - 1];
          s += x * u[i];
          x *= 1.0 - u[i];
        }
        v *= 1.0 - s;
      }
      double inner = 0.0;
      for (std::size_t q = 0; q < nc; ++q)
        inner += w.lc.weight[q] * om::link_barker_first_capture(
                                      ctx.penalty[1], k, f, [&](int j) { return phit[j]; }, [&](int j) { return u[j]; },
                                      w.pent.data() + q * K);
      middle += w.lb.weight[b] * (v * inner);
    }
    outer += w.la.weight[a] * middle;
  }
  return result_of(outer / (sm::pi * om::sqrt_pi));
}

// The two deviations and row f's survival and capture, columns f to the
// last occasion the history follows less one.
int chprob_live_random_effects_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), l = input::lastlc(data, histry);
  const int e = f < 1 ? 0 : (lost != 0 ? l : input::lastsm(data, histry));
  const int last = std::max(l, e);
  const int width = f < 1 ? 0 : std::max(last - f, 0);
  const int count = 2 + 2 * width;
  if (count > static_cast<int>(reals.size())) return count;
  std::size_t n = 0;
  reals[n++] = ctx.model->pims(1, 1, 1, igroup).pimrows(1).col(1);
  reals[n++] = ctx.model->pims(3, 1, 1, igroup).pimrows(1).col(1);
  for (int j = f; j < f + width; ++j) {
    reals[n++] = ctx.model->pims(2, 1, 1, igroup).pimrows(f).col(j);
    reals[n++] = ctx.model->pims(4, 1, 1, igroup).pimrows(f).col(j);
  }
  return count;
}
