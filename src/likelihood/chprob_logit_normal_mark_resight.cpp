// The resighting history of one marked animal under the logit-normal
// mark-resight models: in each primary period the animal is resighted at
// each occasion with probability p (times the probability r that a
// resighting is identified, where the data type has r), its logit moved by
// the animal's random effect of the period, integrated by Gauss-Hermite
// quadrature period by period. Only the first character of a cell is read:
// "1" resighted, "0" not, anything else (".": no survey) no factor; every
// cell counts as an occasion of its period.
//
// Each period stands on its own: a period whose sigma counts as zero is the
// plain product, the others are integrated over their own sigma; a period
// with no "1" or "0" contributes nothing; and every node counts in the sum
// (a node whose product is 1, the far tail of an all-"0" period, is as much
// a part of the integral as any other).
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/logit_normal_mark_resight.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ln = logit_normal;

namespace {

constexpr int kP = 1, kSigma = 2;

inline int real_number(const model::Pims& pims, int k, int period, int g, int c) { return pims(k, 1, period, g).pimrows(1).col(c); }
inline double real_at(const model::Pims& pims, const double* parm, int k, int period, int g, int c) {
  return parm[real_number(pims, k, period, g, c) - 1];
}

// The position of r in the data type's parameters, 0 without one.
int r_position(const input::DataSet& data) { return input::findpar(data, "r"); }

// Work space of the calling thread: the logits and identification
// probabilities of one period's observed cells, and whether each was a "1".
struct Work {
  std::vector<double> logit, r;
  std::vector<char> seen;
};
Work& work(ChprobContext& ctx) { return ctx.work.get<Work>(); }

}  // namespace

ChprobResult chprob_logit_normal_mark_resight(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                              int igroup, int /*lost*/, const double* parm,
                                              const ChprobScans& /*scans*/) {
  const input::DataSet& data = *ctx.data;
  const int K = data.noccas;
  const int P = data.period_end.allocated() ? data.period_end.extent() : 0;
  const int ir = r_position(data);
  const int nodes = ln::node_count(*ctx.data);
  Work& w = work(ctx);
  double prob = 1.0;
  int first = 1;
  for (int k = 1; k <= P && first <= K; ++k) {
    const int last = std::min(data.period_end(k), K);
    w.logit.clear();
    w.r.clear();
    w.seen.clear();
    double plain = 1.0;  // the product without random effect
    for (int j = first; j <= last; ++j) {
      const char c = histry[static_cast<std::size_t>(j - 1)][0];
      if (c != '1' && c != '0') continue;
      const int i = j - first + 1;
      const double p = real_at(ctx.model->pims, parm, kP, k, igroup, i);
      const double r = ir > 0 ? real_at(ctx.model->pims, parm, ir, k, igroup, i) : 1.0;
      const double q = ir > 0 ? p * r : p;
      plain *= c == '1' ? q : 1.0 - q;
      w.logit.push_back(sm::logit(p));
      w.r.push_back(r);
      w.seen.push_back(c == '1' ? 1 : 0);
    }
    if (!w.logit.empty()) {
      const double sigma = real_at(ctx.model->pims, parm, kSigma, k, igroup, 1);
      if (ln::no_deviation(sigma)) {
        prob *= plain;
      } else {
        const std::size_t n = w.logit.size();
        double S = 0.0;
        for (int a = 1; a <= nodes; ++a) {
          const double shift = ln::sqrt2 * sigma * ctx.data->ghqv(a);
          double F = 1.0;
          for (std::size_t c = 0; c < n; ++c) {
            double q = sm::expit(w.logit[c] + shift);
            if (ir > 0) q *= w.r[c];
            F *= w.seen[c] ? q : 1.0 - q;
          }
          S += ctx.data->ghqw(a) * F;
        }
        prob *= S / ln::sqrt_pi;
      }
    }
    first = last + 1;
  }
  return {prob, std::log(std::max(prob, sm::minlog))};
}

int chprob_logit_normal_mark_resight_reads(const ChprobContext& ctx, std::span<const Cell2> /*histry*/, int igroup, int /*lost*/,
                                           std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int K = data.noccas;
  const int P = data.period_end.allocated() ? data.period_end.extent() : 0;
  const int ir = r_position(data);
  std::size_t n = 0;
  auto add = [&](int real) {
    if (n < reals.size()) reals[n] = real;
    ++n;
  };
  int first = 1;
  for (int k = 1; k <= P && first <= K; ++k) {
    const int last = std::min(data.period_end(k), K);
    add(real_number(ctx.model->pims, kSigma, k, igroup, 1));
    for (int i = 1; i <= last - first + 1; ++i) {
      add(real_number(ctx.model->pims, kP, k, igroup, i));
      if (ir > 0) add(real_number(ctx.model->pims, ir, k, igroup, i));
    }
    first = last + 1;
  }
  return static_cast<int>(n);
}
