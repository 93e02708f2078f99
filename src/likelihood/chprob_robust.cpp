// The arm of the robust design closed within primary periods: the closed
// kernel gives each primary period's cells and p*, and an open chain between
// the periods carries survival and temporary emigration (an animal is
// available for capture in a period or not). The probability is conditional
// on the first primary period with a capture.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_kernel.h"
#include "likelihood/robust_periods.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace cm = closed_models;
using closed_models::ClosedModel;

namespace {

// Per-thread work space of the arm: grows once to the number of periods.
struct RobustWork {
  std::vector<double> pstar;
  std::vector<int> cap;
};

}  // namespace

ClosedRoles robust_period_roles(int offset, ClosedModel model, int period) {
  const ClosedModel b = cm::base(model);
  const bool misread = cm::misidentification(model);
  const int o = offset, m = period;
  if (b == ClosedModel::full || b == ClosedModel::huggins) return {{}, {o + 1, 1, m}, {o + 2, 1, m}, misread ? ClosedRole{o + 3, 1, m} : ClosedRole{}};
  if (b == ClosedModel::full_mixtures_p || b == ClosedModel::huggins_mixtures_p) return {{o + 1, 1, m}, {o + 2, 1, m}, {}, misread ? ClosedRole{o + 3, 1, m} : ClosedRole{}};
  return {{o + 1, 1, m}, {o + 2, 1, m}, {o + 3, 1, m}, misread ? ClosedRole{o + 4, 1, m} : ClosedRole{}};
}

ChprobResult chprob_robust(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                           const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = ctx.data->closedmodel;
  // The periods counted when the data were read; never more than the split holds.
  const int P = robust_periods::count(*ctx.model, data);
  RobustWork& w = ctx.work.get<RobustWork>();
  const auto pp = static_cast<std::size_t>(std::max(P, 0)) + 1;
  if (w.pstar.size() < pp) {
    w.pstar.resize(pp);
    w.cap.resize(pp);
  }
  double* pstar = w.pstar.data();  // from index 1
  int* cap = w.cap.data();
  const int lc = scans.lastlc;

  // First pass: each period's capture status, its p* and, where the animal
  // was caught, the probability of its cells.
  double product = 1.0;
  int n = 0;
  robust_periods::Walk periods(data, lost, lc);
  for (int m = 1; m <= P; ++m) {
    const robust_periods::Span span = periods.next(m);
    const int begin = span.begin, j = span.end, e = span.last;
    pstar[m] = 1.0;
    cap[m] = -1;
    // Nothing counts after an animal's removal.
    if (span.removed) {
      pstar[m] = 0.0;
      continue;
    }
    for (int o = begin; o <= e; ++o) {
      const char c = histry[static_cast<std::size_t>(o - 1)][0];
      if (c == '.') continue;
      cap[m] = std::max(cap[m], 0);
      if (c != '0') {
        cap[m] = 1;
        ++n;
        break;
      }
    }
    if (cap[m] == -1) {
      pstar[m] = 0.0;
      continue;
    }
    if (!cm::valid(model)) {
      ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL.");
      return {0.0, std::log(sm::minlog)};
    }
    const ClosedRun run = chprob_closmods(ctx, histry.subspan(static_cast<std::size_t>(begin - 1)), j - begin + 1,
                                          e - begin + 1, model, robust_period_roles(3, model, m), igroup, parm);
    pstar[m] = run.pstar;
    if (cap[m] == 1) product *= run.prob;
  }

  int f = 0, l = 0, L = 0;
  for (int m = 1; m <= P && f == 0; ++m)
    if (cap[m] == 1) f = m;
  // The data hold no history without a capture; such a history has no
  // probability conditional on its first capture.
  if (f == 0) return state_chain::result(0.0);
  for (int m = P; m >= f && l == 0; --m)
    if (cap[m] == 1) l = m;
  for (int m = P; m >= l && L == 0; --m)
    if (cap[m] >= 0) L = m;

  // The open part, read in the row of the first period with a capture; the
  // column of Gamma' is one less than the interval's.
  const Pim& Spim = ctx.model->pims(1, 1, 1, igroup);
  const Pim& G2pim = ctx.model->pims(2, 1, 1, igroup);
  const Pim& G1pim = ctx.model->pims(3, 1, 1, igroup);
  auto delta = [&](int t) { return static_cast<double>(data.timint(data.period_end(t))); };
  auto s = [&](int t) { return std::pow(parm[Spim.pimrows(f).col(t) - 1], delta(t)); };
  auto em = [&](int t) { return 1.0 - std::pow(1.0 - parm[G2pim.pimrows(f).col(t) - 1], delta(t)); };
  auto r = [&](int t) { return std::pow(parm[G1pim.pimrows(f).col(t - 1) - 1], delta(t)); };

  // Between successive periods with captures.
  for (int i = f; i < l;) {
    int j = i + 1;
    while (cap[j] != 1) ++j;
    double T;
    if (j == i + 1) {
      T = s(i) * (1.0 - em(i)) * pstar[j];
    } else {
      // Unavailable (u) or available and not caught (a) through the periods
      // i + 1 .. j - 1: the product of the steps' 2 x 2 matrices (rows: from
      // unavailable, from available) applied to the state after interval i.
      const double ei = em(i);
      const double u0 = ei, a0 = (1.0 - ei) * (1.0 - pstar[i + 1]);
      double m11 = 1.0, m12 = 0.0, m21 = 0.0, m22 = 1.0;
      for (int t = i + 1; t <= j - 2; ++t) {
        const double rt = r(t), et = em(t), miss = 1.0 - pstar[t + 1];
        const double x11 = rt, x12 = (1.0 - rt) * miss, x21 = et, x22 = (1.0 - et) * miss;
        const double n11 = m11 * x11 + m12 * x21, n12 = m11 * x12 + m12 * x22;
        const double n21 = m21 * x11 + m22 * x21, n22 = m21 * x12 + m22 * x22;
        m11 = n11;
        m12 = n12;
        m21 = n21;
        m22 = n22;
      }
      const double u = u0 * m11 + a0 * m21, a = u0 * m12 + a0 * m22;
      double survive = 1.0;
      for (int t = i; t <= j - 1; ++t) survive *= s(t);
      T = survive * pstar[j] * (u * (1.0 - r(j - 1)) + a * (1.0 - em(j - 1)));
    }
    product *= T;
    i = j;
  }

  // Misidentification: an animal caught in two or more periods was read
  // right; one caught in a single period may be a misread record.
  const ClosedModel type_model = datatypes::of(data.dattyp).closedmodel;
  const bool misread = cm::misidentification(type_model);
  double alpha = 0.0;
  if (misread) {
    const int a = robust_period_roles(3, type_model, f).alpha.k;
    alpha = parm[ctx.model->pims(a, 1, f, igroup).pimrows(1).col(1) - 1];
    if (n >= 2) product *= alpha;
  }

  // Never seen again after period l, up to the last sampled period L.
  double X = 1.0;
  if (lost == 0 && L > l) {
    double chiA = 1.0, chiU = 1.0;
    for (int t = L - 1; t >= l; --t) {
      const double st = s(t), et = em(t), miss = 1.0 - pstar[t + 1];
      const double A = 1.0 - st * (1.0 - et * chiU - (1.0 - et) * miss * chiA);
      if (t > f) {
        const double rt = r(t);
        chiU = 1.0 - st * (1.0 - rt * chiU - (1.0 - rt) * miss * chiA);
      }
      chiA = A;
    }
    X = chiA;
    if (n == 1 && misread) X = alpha * X + (1.0 - alpha);
  }
  return state_chain::result(X * product);
}

int robust_period_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, int offset,
                        ClosedModel model, int periods_read, state_chain::Reads& reads) {
  const input::DataSet& data = *ctx.data;
  int f = 0;
  robust_periods::Walk periods(data, lost, input::lastlc(data, histry));
  for (int m = 1; m <= periods_read; ++m) {
    const robust_periods::Span span = periods.next(m);
    if (span.removed) continue;
    closed_kernel_reads(ctx.model->pims, data, model, robust_period_roles(offset, model, m), span.end - span.begin + 1,
                        igroup, reads);
    if (f == 0 && robust_periods::caught_alive(histry, span)) f = m;
  }
  return f;
}

int chprob_robust_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                        std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = data.closedmodel;
  if (!cm::valid(model)) return static_cast<int>(reals.size()) + 1;  // the kernel stops; say all
  const model::Pims& pims = ctx.model->pims;
  const int P = robust_periods::count(*ctx.model, data);
  state_chain::Reads reads{reals};
  // The open part is read in the row of the first period with a capture.
  const int f = robust_period_reads(ctx, histry, igroup, lost, 3, model, P, reads);
  if (f == 0) return reads.count;
  // S and Gamma'' of the intervals f .. P - 1, Gamma' a column less.
  reads.row(pims(1, 1, 1, igroup), f, f, P - 1);
  reads.row(pims(2, 1, 1, igroup), f, f, P - 1);
  reads.row(pims(3, 1, 1, igroup), f, f, P - 2);
  const ClosedModel type_model = datatypes::of(data.dattyp).closedmodel;
  if (cm::misidentification(type_model))
    reads.add(pims(robust_period_roles(3, type_model, f).alpha.k, 1, f, igroup).pimrows(1).col(1));
  return reads.count;
}
