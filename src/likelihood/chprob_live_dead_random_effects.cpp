// Joint live recaptures and dead recoveries with random effects on
// survival, capture, reporting and fidelity, and known fates with a random
// effect on survival. Each animal's draws hold for its whole history; the
// probability is integrated over them by Gauss-Hermite quadrature on the
// product grid.
//
// The transformed values of each level are computed once per node of that
// level. Reporting enters the history's value linearly (a recovery in one
// interval, or one minus a sum of recoveries), so its level is integrated
// by averaging the reporting probabilities over their nodes once, and the
// grid walked is that of the three other levels: the same sum, reordered.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/open_models_common.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace om = open_models;

namespace {

struct Work {
  om::Level ls, lp, lr, lf;
  // By node and occasion 1 .. k (index 0 unused): S raised, 1 - S raised,
  // p, F raised; r averaged over its nodes.
  std::vector<double> s, dead, p, fid, rbar;
};

}  // namespace

ChprobResult chprob_live_dead_random_effects_arm(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                 int igroup, int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  // Nothing to integrate without the rule or without a release.
  const int n = om::node_count(data);
  if (n <= 0 || scans.first1 < 1) return state_chain::result(0.0);
  const int k = data.noccas, f = scans.first1, l = scans.lastlc, d = scans.last1;
  Work& w = ctx.work.get<Work>();
  om::set_levels(data, ctx.model->pims, parm, igroup, n, om::LevelWeights::average,
                 {{&w.ls, 1}, {&w.lp, 3}, {&w.lr, 5}, {&w.lf, 7}});
  const std::size_t ns = static_cast<std::size_t>(w.ls.nodes), np = static_cast<std::size_t>(w.lp.nodes),
                    nr = static_cast<std::size_t>(w.lr.nodes), nf = static_cast<std::size_t>(w.lf.nodes);
  const std::size_t K = static_cast<std::size_t>(k) + 1;
  w.s.assign(ns * K, 0.0);
  w.dead.assign(ns * K, 0.0);
  w.p.assign(np * K, 0.0);
  w.fid.assign(nf * K, 0.0);
  w.rbar.assign(K, 0.0);
  // Row f: S and r in columns f .. k, p and F in columns f .. k - 1.
  for (int j = f; j <= k; ++j) {
    const std::size_t c = static_cast<std::size_t>(j);
    const double S = om::real_at(ctx.model->pims, parm, 2, igroup, f, j), r = om::real_at(ctx.model->pims, parm, 6, igroup, f, j), t = om::interval(data, j);
    for (std::size_t a = 0; a < ns; ++a) {
      const double v = om::over_interval(om::node_probability(S, w.ls.shift[a]), t);
      w.s[a * K + c] = v;
      w.dead[a * K + c] = 1.0 - v;
    }
    double avg = 0.0;
    for (std::size_t q = 0; q < nr; ++q) avg += w.lr.weight[q] * om::node_probability(r, w.lr.shift[q]);
    w.rbar[c] = avg;
    if (j < k) {
      const double p = om::real_at(ctx.model->pims, parm, 4, igroup, f, j), F = om::real_at(ctx.model->pims, parm, 8, igroup, f, j);
      for (std::size_t b = 0; b < np; ++b) w.p[b * K + c] = om::node_probability(p, w.lp.shift[b]);
      for (std::size_t e = 0; e < nf; ++e) w.fid[e * K + c] = om::over_interval(om::node_probability(F, w.lf.shift[e]), t);
    }
  }
  const char second = histry[static_cast<std::size_t>(std::max(d, 1) - 1)][1];
  const bool recovered = d >= 1 && second != '0' && second != '2';
  double total = 0.0;
  for (std::size_t a = 0; a < ns; ++a) {
    const double* S = w.s.data() + a * K;
    const double* dead = w.dead.data() + a * K;
    double over_p = 0.0;
    for (std::size_t b = 0; b < np; ++b) {
      const double* p = w.p.data() + b * K;
      double over_f = 0.0;
      for (std::size_t e = 0; e < nf; ++e) {
        const double* F = w.fid.data() + e * K;
        double v = 1.0;
        for (int i = f + 1; i <= l; ++i) {
          const double pc = p[i - 1];
          v *= S[i - 1] * F[i - 1] * (histry[static_cast<std::size_t>(i - 1)][0] == '0' ? 1.0 - pc : pc);
        }
        // Alive throughout and not recaptured at l + 1 .. i: G(l, i),
        // backwards from i.
        auto not_recaptured = [&](int i) {
          double q = 1.0;
          for (int j = i - 1; j >= l; --j) q = 1.0 - F[j] * (1.0 - (1.0 - p[j]) * q);
          return q;
        };
        if (recovered) {
          double surv = 1.0;
          for (int j = l; j < d; ++j) surv *= S[j];
          v *= surv * not_recaptured(d) * dead[d] * w.rbar[static_cast<std::size_t>(d)];
        } else if (lost == 0) {
          double D = 0.0, surv = 1.0;
          for (int i = l; i <= k; ++i) {
            D += surv * not_recaptured(i) * dead[i] * w.rbar[static_cast<std::size_t>(i)];
            surv *= S[i];
          }
          double y = 0.0;
          for (int m = k - 1; m >= l; --m) y = S[m] * F[m] * (p[m] + (1.0 - p[m]) * y);
          v *= 1.0 - (D + y);
        }
        over_f += w.lf.weight[e] * v;
      }
      over_p += w.lp.weight[b] * over_f;
    }
    total += w.ls.weight[a] * over_p;
  }
  return state_chain::result(total);
}

ChprobResult chprob_known_fate_random_effects_arm(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                  int igroup, int /*lost*/, const double* parm,
                                                  const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int f = scans.first1, l = scans.lastlc;
  const double sigma = om::real_at(ctx.model->pims, parm, 1, igroup, 1, 1);
  // The value of the monitored intervals f .. l with survival s(i).
  auto value = [&](auto s) {
    double v = 1.0;
    for (int i = std::max(f, 1); i <= l; ++i) {
      const Cell2& c = histry[static_cast<std::size_t>(i - 1)];
      if (c[0] == '.' || c[0] == '0') continue;
      const double S = om::over_interval(s(i), om::interval(data, i));
      v *= (c[1] == '.' || c[1] == '0') ? S : 1.0 - S;
    }
    return v;
  };
  if (om::zero_deviation(sigma)) return state_chain::result(value([&](int i) { return om::real_at(ctx.model->pims, parm, 2, igroup, 1, i); }));
  const int n = om::node_count(data);
  if (n <= 0) return state_chain::result(0.0);
  double total = 0.0;
  for (int a = 1; a <= n; ++a) {
    const double shift = om::sqrt2 * sigma * ctx.data->ghqv(a);
    total += ctx.data->ghqw(a) * value([&](int i) { return sm::expit(sm::logit(om::real_at(ctx.model->pims, parm, 2, igroup, 1, i)) + shift); });
  }
  return state_chain::result(total / om::sqrt_pi);
}

// The four deviations (1, 3, 5, 7) and row f: S (2) and r (6) of columns
// f .. k, p (4) and F (8) of columns f .. k - 1; nothing without a release.
int chprob_live_dead_random_effects_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                          int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int k = data.noccas, f = input::first1(data, histry);
  if (f < 1) return 0;
  state_chain::Reads reads{reals};
  for (int position : {1, 3, 5, 7}) reads.add(ctx.model->pims(position, 1, 1, igroup).pimrows(1).col(1));
  for (int position : {2, 6}) reads.row(ctx.model->pims(position, 1, 1, igroup), f, f, k);
  for (int position : {4, 8}) reads.row(ctx.model->pims(position, 1, 1, igroup), f, f, k - 1);
  return reads.count;
}

// The deviation (1), which every record reads, and survival (2) of row 1 in
// each monitored interval (first character neither "." nor "0") from the
// first live encounter to the last.
int chprob_known_fate_random_effects_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                           int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), l = input::lastlc(data, histry);
  state_chain::Reads reads{reals};
  reads.add(ctx.model->pims(1, 1, 1, igroup).pimrows(1).col(1));
  for (int i = std::max(f, 1); i <= l; ++i) {
    const Cell2& c = histry[static_cast<std::size_t>(i - 1)];
    if (c[0] == '.' || c[0] == '0') continue;
    reads.add(ctx.model->pims(2, 1, 1, igroup).pimrows(1).col(i));
  }
  return reads.count;
}
