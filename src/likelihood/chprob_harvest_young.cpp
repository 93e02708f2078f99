// Arms of the shared routine for marked animals removed by harvest (natural
// and harvest mortality competing over each interval, given that the animal
// is harvested during the study), and for the young counted beside a marked
// adult (a chain on the number of young still alive, seen by binomial
// counts).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

ChprobResult result(double p) { return {p, std::log(std::max(p, sm::minlog))}; }

// The value of a count's digit: its place in "123456789", 0 otherwise.
int digit(char c) { return c >= '1' && c <= '9' ? c - '0' : 0; }

// b ^ e for an integer e >= 0, by repeated products.
double ipow(double b, int e) {
  double r = 1.0;
  for (int i = 0; i < e; ++i) r *= b;
  return r;
}

}  // namespace

ChprobResult chprob_harvest(ChprobContext& ctx, std::span<const Cell2> /*histry*/, int /*ihist*/, int g, int /*lost*/,
                            const double* parm, const ChprobScans& s) {
  const input::DataSet& data = *ctx.data;
  const int f = s.first1, d = s.last1, k = data.noccas;
  if (f < 1 || d < 1) return result(sm::minlog);
  const Pim& Mp = ctx.model->pims(1, 1, 1, g);
  const Pim& Fp = ctx.model->pims(2, 1, 1, g);
  auto M = [&](int i) { return parm[Mp.pimrows(f).col(i) - 1]; };
  auto F = [&](int i) { return parm[Fp.pimrows(f).col(i) - 1]; };
  auto survive = [&](int i) { return sm::exprep(-(M(i) + F(i)) * static_cast<double>(data.timint(i))); };
  // The share of interval i's deaths that are harvest, times its deaths.
  // Without mortality of either kind nothing is harvested (the limit of
  // F / Z (1 - e) as Z goes to 0 with F <= Z), rather than 0 / 0.
  auto harvested = [&](int i) {
    const double Z = M(i) + F(i);
    if (Z == 0.0) return 0.0;
    return (1.0 - survive(i)) * F(i) / Z;
  };
  double A = 1.0;
  for (int i = f; i <= d - 1; ++i) A *= survive(i);
  const double B = harvested(d);
  double D = 0.0, alive = 1.0;
  for (int j = f; j <= k; ++j) {
    D += alive * harvested(j);
    alive *= survive(j);
  }
  if (!(1.0 + D > 1.0)) return result(sm::minlog);
  return result(A * B / D);
}

ChprobResult chprob_young_survival(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g,
                                   int /*lost*/, const double* parm, const ChprobScans& /*s*/) {
  const input::DataSet& data = *ctx.data;
  const int K = data.noccas;
  // The counts (-1 for no count), the brood (the largest count) and the
  // last occasion with a count. Work space of the thread, sized once.
  struct Space {
    std::vector<int> cap;
    std::vector<double> cum, next;
  };
  auto& [cap, cum, next] = ctx.work.get<Space>();
  if (static_cast<int>(cap.size()) < K + 1) cap.resize(static_cast<std::size_t>(K + 1));
  int n = 0, L = 0;
  for (int i = 1; i <= K; ++i) {
    const Cell2& c = histry[static_cast<std::size_t>(i - 1)];
    if (c[0] == '.' && c[1] == '.') {
      cap[static_cast<std::size_t>(i)] = -1;
      continue;
    }
    const int count = 10 * digit(c[0]) + digit(c[1]);
    cap[static_cast<std::size_t>(i)] = count;
    n = std::max(n, count);
    L = i;
  }
  if (L <= 1) return result(1.0);
  // cum[a]: the probability of a young alive (a = 0 .. n) and the counts so far.
  const auto size = static_cast<std::size_t>(n + 1);
  if (cum.size() < size) {
    cum.resize(size);
    next.resize(size);
  }
  std::fill(cum.begin(), cum.begin() + static_cast<std::ptrdiff_t>(size), 0.0);
  cum[static_cast<std::size_t>(n)] = 1.0;
  const Pim& Phi = ctx.model->pims(1, 1, 1, g);
  const Pim& P = ctx.model->pims(2, 1, 1, g);
  for (int i = 1; i <= L - 1; ++i) {
    const double S = std::pow(parm[Phi.pimrows(1).col(i) - 1], static_cast<double>(data.timint(i)));
    std::fill(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(size), 0.0);
    for (int a = 0; a <= n; ++a) {
      const double w = cum[static_cast<std::size_t>(a)];
      if (w == 0.0) continue;
      for (int b = 0; b <= a; ++b)
        next[static_cast<std::size_t>(b)] += w * sm::bincoef(a, b) * ipow(S, b) * ipow(1.0 - S, a - b);
    }
    const int c = cap[static_cast<std::size_t>(i + 1)];
    if (c >= 0) {
      const double p = parm[P.pimrows(1).col(i) - 1];
      for (int a = 0; a <= n; ++a)
        next[static_cast<std::size_t>(a)] *= a < c ? 0.0 : sm::bincoef(a, c) * ipow(p, c) * ipow(1.0 - p, a - c);
    }
    std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(size), cum.begin());
  }
  double p = 0.0;
  for (std::size_t a = 0; a < size; ++a) p += cum[a];
  return result(p);
}

// M (1) and F (2) of the release cohort's row, columns f .. k: the harvest
// interval, the survival before it and the chance of a harvest in the study.
int chprob_harvest_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, int /*lost*/,
                         std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), d = input::last1(data, histry), k = data.noccas;
  if (f < 1 || d < 1) return 0;
  state_chain::Reads reads{reals};
  reads.row(ctx.model->pims(1, 1, 1, g), f, f, k);
  reads.row(ctx.model->pims(2, 1, 1, g), f, f, k);
  return reads.count;
}

// Phi (1) of row 1 for every interval before the last count, and p (2) of
// interval i where occasion i + 1 has a count.
int chprob_young_survival_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, int /*lost*/,
                                std::span<int> reals) {
  const int K = ctx.data->noccas;
  int L = 0;
  for (int i = 1; i <= K; ++i)
    if (!(histry[static_cast<std::size_t>(i - 1)][0] == '.' && histry[static_cast<std::size_t>(i - 1)][1] == '.')) L = i;
  if (L <= 1) return 0;
  state_chain::Reads reads{reals};
  const Pim& Phi = ctx.model->pims(1, 1, 1, g);
  const Pim& P = ctx.model->pims(2, 1, 1, g);
  for (int i = 1; i <= L - 1; ++i) {
    reads.add(Phi.pimrows(1).col(i));
    const Cell2& c = histry[static_cast<std::size_t>(i)];
    if (!(c[0] == '.' && c[1] == '.')) reads.add(P.pimrows(1).col(i));
  }
  return reads.count;
}
