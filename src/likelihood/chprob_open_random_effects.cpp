// Open-population models with individual random effects: live recaptures
// with a draw on survival and one on capture, and Link-Barker with draws on
// survival, capture and recruitment. Each animal's draws hold for its whole
// history; the probability is integrated over them by Gauss-Hermite
// quadrature on the full product grid, one level per random effect.
//
// The transformed values of a level depend only on its own node, so they are
// computed once per node of each level before the grid is walked (not once
// per grid point), and only for the cells the history reads. The
// live-recapture arm also keeps them from record to record: animals that
// share their reals share their node values.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/node_columns.h"
#include "likelihood/open_models_common.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace om = open_models;

namespace {

// Work space of the calling thread, grown when a study needs more. The
// live-recapture arm keeps the node values of each real it meets in a pool
// per level: survival raised to its interval at every node of the survival
// level (found by the real and the interval), capture at every node of the
// capture level (found by the real).
struct Work {
  om::Level la, lb, lc;
  std::vector<double> phi, phit, u, g, pent;
  node_columns::Pool survival, capture;
};

}  // namespace

ChprobResult chprob_live_random_effects_arm(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                            int igroup, int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int n = om::node_count(data);
  const int f = scans.first1, l = scans.lastlc;
  if (n <= 0) return state_chain::result(0.0);
  Work& w = ctx.work.get<Work>();
  const double sigma_phi = om::real_at(ctx.model->pims, parm, 1, igroup, 1, 1), sigma_p = om::real_at(ctx.model->pims, parm, 3, igroup, 1, 1);
  w.la.set(*ctx.data, sigma_phi, n, om::LevelWeights::rule);
  w.lb.set(*ctx.data, sigma_p, n, om::LevelWeights::rule);
  // chi runs to the last sampled occasion unless the animal was lost.
  const int e = f < 1 ? 0 : (lost != 0 ? l : input::lastsm(data, histry));
  // Columns f .. last - 1 of row f are read, last the end of what is read.
  const int last = std::max(l, e);
  const int width = std::max(last - f, 0);
  const std::size_t na = static_cast<std::size_t>(w.la.nodes), nb = static_cast<std::size_t>(w.lb.nodes);
  const std::size_t W = static_cast<std::size_t>(width);
  w.phit.resize(na * W);
  w.u.resize(nb * W);
  // Each column from its pool, made there by the first record that needs it
  // (the same values and flags as making it here).
  w.survival.begin(std::span<const double>(w.la.shift.data(), na), W);
  w.capture.begin(std::span<const double>(w.lb.shift.data(), nb), W);
  for (int j = f; j < last; ++j) {
    const std::size_t c = static_cast<std::size_t>(j - f);
    const double phi = om::real_at(ctx.model->pims, parm, 2, igroup, f, j), p = om::real_at(ctx.model->pims, parm, 4, igroup, f, j), t = om::interval(data, j);
    node_columns::Column& sc = w.survival.find(node_columns::bits_of(phi), node_columns::bits_of(t));
    double* sv = w.survival.values(sc);
    if (!sc.made) {
      node_columns::FlagWatch watch;
      const om::NodeProbability at(node_columns::opaque(phi));
      const double tt = node_columns::opaque(t);
      for (std::size_t a = 0; a < na; ++a) sv[a] = om::over_interval(at.at(w.la.shift[a]), tt);
      sc.flags = watch.take();
      sc.made = true;
    }
    node_columns::raise(sc.flags);
    for (std::size_t a = 0; a < na; ++a) w.phit[a * W + c] = sv[a];
    node_columns::Column& cc = w.capture.find(node_columns::bits_of(p), 0);
    double* cv = w.capture.values(cc);
    if (!cc.made) {
      node_columns::FlagWatch watch;
      const om::NodeProbability at(node_columns::opaque(p));
      for (std::size_t b = 0; b < nb; ++b) cv[b] = at.at(w.lb.shift[b]);
      cc.flags = watch.take();
      cc.made = true;
    }
    node_columns::raise(cc.flags);
    for (std::size_t b = 0; b < nb; ++b) w.u[b * W + c] = cv[b];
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
  return state_chain::result(outer / sm::pi);
}

ChprobResult chprob_link_barker_random_effects_arm(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                   int igroup, int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int n = om::node_count(data), k = data.noccas;
  const int f = scans.first1, l = scans.lastlc, d = scans.last1;
  if (n <= 0 || f < 1) return state_chain::result(0.0);
  Work& w = ctx.work.get<Work>();
  om::set_levels(data, ctx.model->pims, parm, igroup, n, om::LevelWeights::rule, {{&w.la, 1}, {&w.lb, 3}, {&w.lc, 5}});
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
      const double phi = om::real_at(ctx.model->pims, parm, 2, igroup, 1, j), fr = om::real_at(ctx.model->pims, parm, 6, igroup, 1, j), t = om::interval(data, j);
      for (std::size_t a = 0; a < na; ++a) {
        w.phi[a * K + c] = om::node_probability(phi, w.la.shift[a]);
        w.phit[a * K + c] = om::over_interval(w.phi[a * K + c], t);
      }
      for (std::size_t q = 0; q < nc; ++q) w.g[q * K + c] = om::node_rate(fr, w.lc.shift[q]);
    }
    const double p = om::real_at(ctx.model->pims, parm, 4, igroup, 1, j);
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
          [&](int j) { return om::interval(data, j); }, w.pent.data() + q * K);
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
  return state_chain::result(outer / (sm::pi * om::sqrt_pi));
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

// The three deviations (1, 3, 5) and all of row 1: survival (2) and
// recruitment (6) of every interval, capture (4) of every occasion, which
// the entries and the first-capture factor run over; nothing without a
// release.
int chprob_link_barker_random_effects_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                            int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int k = data.noccas;
  if (input::first1(data, histry) < 1) return 0;
  state_chain::Reads reads{reals};
  for (int position : {1, 3, 5}) reads.add(ctx.model->pims(position, 1, 1, igroup).pimrows(1).col(1));
  reads.row(ctx.model->pims(2, 1, 1, igroup), 1, 1, k - 1);
  reads.row(ctx.model->pims(6, 1, 1, igroup), 1, 1, k - 1);
  reads.row(ctx.model->pims(4, 1, 1, igroup), 1, 1, k);
  return reads.count;
}
