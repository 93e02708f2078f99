// Arms of the shared routine for open populations seen by live recaptures:
// the capture part of the Jolly-Seber and POPAN models, the Pradel models
// (seniority alone, and survival with seniority, growth or recruitment) and
// the Link-Barker model. Every parameter is read from row 1 of its PIM,
// column i for occasion or interval i; survival, seniority, growth and
// recruitment are per unit of time and enter raised to the interval length.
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

// Real parameter k of the group in column c of row 1.
inline double real(const model::Pims& pims, const double* parm, int k, int g, int c) { return parm[pims(k, 1, 1, g).pimrows(1).col(c) - 1]; }
inline double interval(const input::DataSet& data, int i) { return static_cast<double>(data.timint(i)); }
inline bool seen(const Cell2& c) { return c[0] != '0'; }

// The probability of never being caught after occasion d: the animal
// survives each interval and is missed on every occasion to the last.
double chi(const model::Pims& pims, const input::DataSet& data, const double* parm, int g, int d, int phi_k, int p_k) {
  const int k = data.noccas;
  if (d >= k) return 1.0;
  double a = 1.0, s = 0.0;
  for (int j = d; j <= k - 1; ++j) {
    a *= std::pow(real(pims, parm, phi_k, g, j), interval(data, j));
    const double p = real(pims, parm, p_k, g, j + 1);
    s += a * p;
    a *= 1.0 - p;
  }
  return 1.0 - s;
}

ChprobResult result(double p) { return {p, std::log(std::max(p, sm::minlog))}; }

// How an animal present at occasion i + 1 was present at i already, over
// interval i, in each parametrisation of the Pradel models.
enum class Seniority { gamma, lambda, recruitment };

// Phi 1, p 2 and the third parameter (Gamma, Lambda or f) 3.
double seniority(const model::Pims& pims, const input::DataSet& data, Seniority form, const double* parm, int g, int i) {
  const double t = interval(data, i);
  switch (form) {
    case Seniority::gamma:
      return std::pow(real(pims, parm, 3, g, i), t);
    case Seniority::lambda:
      return std::pow(real(pims, parm, 1, g, i), t) / std::pow(real(pims, parm, 3, g, i), t);
    case Seniority::recruitment: {
      const double phi = real(pims, parm, 1, g, i);
      return std::pow(phi / (phi + real(pims, parm, 3, g, i)), t);
    }
  }
  return 1.0;
}

// xi_j for j = 1 .. upto (into xi[1 .. upto]): the probability of not being
// caught before occasion j by an animal present at j. `G(i)` is the
// seniority of interval i and p_k the PIM of the capture probabilities.
template <class Gf>
void not_caught_before(const model::Pims& pims, std::vector<double>& xi, int upto, const double* parm, int g, int p_k, const Gf& G) {
  if (static_cast<int>(xi.size()) < upto + 1) xi.resize(static_cast<std::size_t>(upto + 1));
  xi[1] = 1.0;
  for (int j = 2; j <= upto; ++j) {
    const double Gj = G(j - 1);
    xi[static_cast<std::size_t>(j)] =
        (1.0 - real(pims, parm, p_k, g, j - 1)) * xi[static_cast<std::size_t>(j - 1)] * Gj + (1.0 - Gj);
  }
}

ChprobResult pradel_with_survival(ChprobContext& ctx, Seniority form, std::span<const Cell2> h, int g, int lost,
                                  const double* parm, const ChprobScans& s) {
  const input::DataSet& data = *ctx.data;
  const int f = s.first1, l = s.lastlc, d = s.last1, k = data.noccas;
  if (f < 1) return result(1.0);
  auto G = [&](int i) { return seniority(ctx.model->pims, data, form, parm, g, i); };
  auto Phi = [&](int i) { return std::pow(real(ctx.model->pims, parm, 1, g, i), interval(data, i)); };
  auto c = [&](int i) {
    const double p = real(ctx.model->pims, parm, 2, g, i);
    return seen(h[static_cast<std::size_t>(i - 1)]) ? p : 1.0 - p;
  };
  struct Space {
    std::vector<double> xi;
  };
  std::vector<double>& xi = ctx.work.get<Space>().xi;
  not_caught_before(ctx.model->pims, xi, k, parm, g, 2, G);
  const int e = lost == 1 ? l : k;
  double A = 1.0;
  for (int i = f; i <= e - 1; ++i) A *= G(i);
  double B = 1.0;
  for (int i = 1; i <= l - 1; ++i) B *= Phi(i);
  double C = 1.0;
  for (int i = f; i <= l; ++i) C *= c(i);
  double P = A * B * C * xi[static_cast<std::size_t>(f)];
  if (lost == 0) P *= chi(ctx.model->pims, data, parm, g, d, 1, 2);
  // The probability of being caught at least once.
  const int m = lost == 1 ? d : k;
  double D = 0.0;
  double survived = 1.0;  // Phi over intervals 1 .. j - 1
  for (int j = 1; j <= m; ++j) {
    double later = 1.0;
    for (int i = j; i <= m - 1; ++i) later *= G(i);
    D += xi[static_cast<std::size_t>(j)] * real(ctx.model->pims, parm, 2, g, j) * survived * later;
    if (j < m) survived *= Phi(j);
  }
  return result(D > 0.0 ? P / D : P);
}

}  // namespace

ChprobResult chprob_jolly_seber(ChprobContext& ctx, std::span<const Cell2> h, int /*ihist*/, int g, int lost,
                                const double* parm, const ChprobScans& s) {
  const input::DataSet& data = *ctx.data;
  double p = 1.0;
  for (int i = s.first1; i >= 1 && i <= s.lastlc - 1; ++i) {
    const double q = real(ctx.model->pims, parm, 2, g, i + 1);
    p *= std::pow(real(ctx.model->pims, parm, 1, g, i), interval(data, i)) * (seen(h[static_cast<std::size_t>(i)]) ? q : 1.0 - q);
  }
  if (lost == 0 && s.first1 >= 1) p *= chi(ctx.model->pims, data, parm, g, s.last1, 1, 2);
  return result(p);
}

ChprobResult chprob_pradel_seniority_only(ChprobContext& ctx, std::span<const Cell2> h, int /*ihist*/, int g,
                                          int /*lost*/, const double* parm, const ChprobScans& s) {
  const input::DataSet& data = *ctx.data;
  const int f = s.first1, l = s.lastlc;
  if (f < 1) return result(1.0);
  auto G = [&](int i) { return std::pow(real(ctx.model->pims, parm, 1, g, i), interval(data, i)); };
  double p = 1.0;
  for (int i = f; i <= l - 1; ++i) {
    const double q = real(ctx.model->pims, parm, 2, g, i);
    p *= G(i) * (seen(h[static_cast<std::size_t>(i - 1)]) ? q : 1.0 - q);
  }
  struct Space {
    std::vector<double> xi;
  };
  std::vector<double>& xi = ctx.work.get<Space>().xi;
  not_caught_before(ctx.model->pims, xi, f, parm, g, 2, G);
  return result(p * xi[static_cast<std::size_t>(f)]);
}

ChprobResult chprob_pradel_seniority(ChprobContext& ctx, std::span<const Cell2> h, int, int g, int lost,
                                     const double* parm, const ChprobScans& s) {
  return pradel_with_survival(ctx, Seniority::gamma, h, g, lost, parm, s);
}
ChprobResult chprob_pradel_lambda(ChprobContext& ctx, std::span<const Cell2> h, int, int g, int lost,
                                  const double* parm, const ChprobScans& s) {
  return pradel_with_survival(ctx, Seniority::lambda, h, g, lost, parm, s);
}
ChprobResult chprob_pradel_recruitment(ChprobContext& ctx, std::span<const Cell2> h, int, int g, int lost,
                                       const double* parm, const ChprobScans& s) {
  return pradel_with_survival(ctx, Seniority::recruitment, h, g, lost, parm, s);
}

ChprobResult chprob_popan(ChprobContext& ctx, std::span<const Cell2> h, int /*ihist*/, int g, int lost,
                          const double* parm, const ChprobScans& s) {
  const input::DataSet& data = *ctx.data;
  const int f = s.first1, l = s.lastlc, d = s.last1;
  double p = 1.0;
  if (f < 1) return result(p);
  for (int i = f; i <= l - 1; ++i) {
    const double phi = std::pow(real(ctx.model->pims, parm, 1, g, i), interval(data, i));
    switch (h[static_cast<std::size_t>(i)][0]) {
      case '1':
        p *= phi * real(ctx.model->pims, parm, 2, g, i + 1);
        break;
      case '0':
        p *= phi * (1.0 - real(ctx.model->pims, parm, 2, g, i + 1));
        break;
      case '.':
        p *= phi;
        break;
      default:
        break;
    }
  }
  if (lost == 0) {
    // Occasions after the last sampled one play no part.
    const int last_sampled = input::lastsm(data, h);
    if (d < last_sampled) {
      double a = 1.0, q = 0.0;
      for (int j = d; j <= last_sampled - 1; ++j) {
        switch (h[static_cast<std::size_t>(j)][0]) {
          case '0': {
            a *= std::pow(real(ctx.model->pims, parm, 1, g, j), interval(data, j));
            const double pj = real(ctx.model->pims, parm, 2, g, j + 1);
            q += a * pj;
            a *= 1.0 - pj;
            break;
          }
          case '.':
            a *= std::pow(real(ctx.model->pims, parm, 1, g, j), interval(data, j));
            break;
          default:
            break;
        }
      }
      p *= 1.0 - q;
    }
  }
  return result(p);
}

ChprobResult chprob_link_barker(ChprobContext& ctx, std::span<const Cell2> h, int /*ihist*/, int g, int lost,
                                const double* parm, const ChprobScans& s) {
  const input::DataSet& data = *ctx.data;
  const int f = s.first1, l = s.lastlc, d = s.last1, k = data.noccas;
  if (f < 1) return result(1.0);
  double capture = 1.0;
  for (int i = f + 1; i <= l; ++i) {
    const double q = real(ctx.model->pims, parm, 2, g, i);
    capture *= std::pow(real(ctx.model->pims, parm, 1, g, i - 1), interval(data, i - 1)) * (seen(h[static_cast<std::size_t>(i - 1)]) ? q : 1.0 - q);
  }
  const double later = lost == 0 && d < k ? chi(ctx.model->pims, data, parm, g, d, 1, 2) : 1.0;
  double E = 1.0;
  if (k > 1) {
    // Work space of the thread, sized once for the study.
    struct Space {
      std::vector<double> dvec, pent, psi;
    };
    auto& [dvec, pent, psi] = ctx.work.get<Space>();
    const auto n = static_cast<std::size_t>(k + 1);
    if (dvec.size() < n) {
      dvec.resize(n);
      pent.resize(n);
      psi.resize(n);
    }
    dvec[1] = 1.0;
    pent[1] = 1.0;
    double total = 1.0;
    for (int j = 2; j <= k; ++j) {
      const double t = interval(data, j - 1);
      const double phi = real(ctx.model->pims, parm, 1, g, j - 1);
      const auto J = static_cast<std::size_t>(j);
      dvec[J] = dvec[J - 1] * std::pow(phi + real(ctx.model->pims, parm, 3, g, j - 1), t);
      pent[J] = dvec[J] - std::pow(phi, t) * dvec[J - 1];
      total += pent[J];
    }
    for (int j = 1; j <= k; ++j) pent[static_cast<std::size_t>(j)] /= total;
    psi[1] = pent[1];
    double caught = real(ctx.model->pims, parm, 2, g, 1) * psi[1];
    for (int j = 2; j <= k; ++j) {
      const auto J = static_cast<std::size_t>(j);
      psi[J] = psi[J - 1] * std::pow(real(ctx.model->pims, parm, 1, g, j - 1), interval(data, j - 1)) * (1.0 - real(ctx.model->pims, parm, 2, g, j - 1)) +
               pent[J];
      caught += real(ctx.model->pims, parm, 2, g, j) * psi[J];
    }
    E = real(ctx.model->pims, parm, 2, g, f) * psi[static_cast<std::size_t>(f)] / caught;
  }
  return result(E * capture * later);
}

// ---- which reals a record reads ---------------------------------------------
// Every arm here reads row 1 of its PIMs only, so a record's list is columns
// of row 1 chosen by its first and last encounters.

namespace {

struct OpenScans {
  int f, l, d, k;
};
OpenScans open_scans(const ChprobContext& ctx, std::span<const Cell2> h) {
  const input::DataSet& data = *ctx.data;
  return {input::first1(data, h), input::lastlc(data, h), input::last1(data, h), data.noccas};
}

// Columns from .. to of row 1 of the PIM of parameter k of the group.
void row1(state_chain::Reads& reads, const ChprobContext& ctx, int k, int g, int from, int to) {
  if (from <= to) reads.row(ctx.model->pims(k, 1, 1, g), 1, from, to);
}

// What chi after occasion d reads: Phi (1) of intervals d .. k - 1 and p (2)
// of occasions d + 1 .. k.
void chi_reads(state_chain::Reads& reads, const ChprobContext& ctx, int g, int d, int k) {
  for (int j = std::max(d, 1); j <= k - 1; ++j) {
    reads.add(ctx.model->pims(1, 1, 1, g).pimrows(1).col(j));
    reads.add(ctx.model->pims(2, 1, 1, g).pimrows(1).col(j + 1));
  }
}

}  // namespace

// Phi of intervals f .. l - 1 and p of occasions f + 1 .. l, and chi's after
// the last encounter for the observed frequency.
int chprob_jolly_seber_reads(const ChprobContext& ctx, std::span<const Cell2> h, int g, int lost, std::span<int> reals) {
  const auto [f, l, d, k] = open_scans(ctx, h);
  state_chain::Reads reads{reals};
  if (f < 1) return 0;
  for (int i = f; i <= l - 1; ++i) {
    reads.add(ctx.model->pims(1, 1, 1, g).pimrows(1).col(i));
    reads.add(ctx.model->pims(2, 1, 1, g).pimrows(1).col(i + 1));
  }
  if (lost == 0) chi_reads(reads, ctx, g, d, k);
  return reads.count;
}

// Gamma (1) and p (2) of columns 1 .. l - 1: the product from f and the
// chance of not being caught before f.
int chprob_pradel_seniority_only_reads(const ChprobContext& ctx, std::span<const Cell2> h, int g, int /*lost*/,
                                       std::span<int> reals) {
  const auto [f, l, d, k] = open_scans(ctx, h);
  state_chain::Reads reads{reals};
  if (f < 1) return 0;
  const int last = std::max(l - 1, f - 1);
  row1(reads, ctx, 1, g, 1, last);
  row1(reads, ctx, 2, g, 1, last);
  return reads.count;
}

namespace {

// The Pradel models with survival: the seniority of every interval (the
// chance of not being caught before j is built to the last occasion), which
// is Gamma (3) alone or Phi (1) with Lambda or f (3); p (2) of every
// occasion the captures, chi and the chance of a capture reach (to k for the
// observed frequency, to the later of l, d and k - 1 for the lost one); Phi
// of the intervals up to the last one those reach.
int pradel_reads(const ChprobContext& ctx, Seniority form, std::span<const Cell2> h, int g, int lost,
                 std::span<int> reals) {
  const auto [f, l, d, k] = open_scans(ctx, h);
  state_chain::Reads reads{reals};
  if (f < 1) return 0;
  const int m = lost == 1 ? d : k;
  const int p_last = lost == 0 ? k : std::max({k - 1, l, d});
  const int phi_last = form == Seniority::gamma ? std::max({l - 1, m - 1, lost == 0 && d < k ? k - 1 : 0}) : k - 1;
  row1(reads, ctx, 1, g, 1, phi_last);
  row1(reads, ctx, 2, g, 1, p_last);
  row1(reads, ctx, 3, g, 1, k - 1);
  return reads.count;
}

}  // namespace

int chprob_pradel_seniority_reads(const ChprobContext& ctx, std::span<const Cell2> h, int g, int lost,
                                  std::span<int> reals) {
  return pradel_reads(ctx, Seniority::gamma, h, g, lost, reals);
}
int chprob_pradel_lambda_reads(const ChprobContext& ctx, std::span<const Cell2> h, int g, int lost,
                               std::span<int> reals) {
  return pradel_reads(ctx, Seniority::lambda, h, g, lost, reals);
}
int chprob_pradel_recruitment_reads(const ChprobContext& ctx, std::span<const Cell2> h, int g, int lost,
                                    std::span<int> reals) {
  return pradel_reads(ctx, Seniority::recruitment, h, g, lost, reals);
}

// Phi of the intervals f .. l - 1 and p of the sampled occasions among
// f + 1 .. l, then, for the observed frequency, the same over the occasions
// after the last encounter up to the last sampled one. Cells of other codes
// read nothing.
int chprob_popan_reads(const ChprobContext& ctx, std::span<const Cell2> h, int g, int lost, std::span<int> reals) {
  const auto [f, l, d, k] = open_scans(ctx, h);
  state_chain::Reads reads{reals};
  if (f < 1) return 0;
  const Pim& phi = ctx.model->pims(1, 1, 1, g);
  const Pim& p = ctx.model->pims(2, 1, 1, g);
  auto interval_reads = [&](int i) {
    const char c = h[static_cast<std::size_t>(i)][0];
    if (c != '1' && c != '0' && c != '.') return;
    reads.add(phi.pimrows(1).col(i));
    if (c != '.') reads.add(p.pimrows(1).col(i + 1));
  };
  for (int i = f; i <= l - 1; ++i) interval_reads(i);
  if (lost == 0) {
    const int last_sampled = input::lastsm(*ctx.data, h);
    // After d every cell is "00" or ".0": a "1" cannot come up there.
    for (int j = d; j <= last_sampled - 1; ++j) interval_reads(j);
  }
  return reads.count;
}

// With more than one occasion the first-capture factor runs over the whole
// study: Phi (1) and f (3) of every interval and p (2) of every occasion of
// row 1, all of the group's reals but those of other rows.
int chprob_link_barker_reads(const ChprobContext& ctx, std::span<const Cell2> h, int g, int /*lost*/,
                             std::span<int> reals) {
  const auto [f, l, d, k] = open_scans(ctx, h);
  state_chain::Reads reads{reals};
  if (f < 1 || k <= 1) return 0;
  row1(reads, ctx, 1, g, 1, k - 1);
  row1(reads, ctx, 2, g, 1, k);
  row1(reads, ctx, 3, g, 1, k - 1);
  return reads.count;
}
