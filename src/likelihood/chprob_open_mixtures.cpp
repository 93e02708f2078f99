// Open-population models whose animals belong to one of M latent classes:
// live recaptures, the three Pradel models and Link-Barker. Capture differs
// by class everywhere; in live recaptures survival does too.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/open_models_common.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"
#include "input/data_set.h"


namespace om = open_models;

namespace {

// Class weights 1 .. M - 1 from column 1 of the weights' matrix; the last
// is what remains, used as it comes even when negative.
void class_weights(const model::Pims& pims, const double* parm, int position, int igroup, int M, std::vector<double>& pi) {
  pi.assign(static_cast<std::size_t>(M) + 1, 0.0);
  double rest = 1.0;
  for (int h = 1; h < M; ++h) {
    pi[static_cast<std::size_t>(h)] = om::real_at(pims, parm, position, igroup, h, 1);
    rest -= pi[static_cast<std::size_t>(h)];
  }
  pi[static_cast<std::size_t>(M)] = rest;
}

// Work space of the calling thread, grown when a larger study needs it.
struct Work {
  std::vector<double> pi, a, b, c;
};

// The start of a mixture arm on the calling thread's work space: the
// classes' weights from the PIM of parameter `weights`, and `arrays` of the
// arrays by interval 1 .. k (index 0 unused) at 0. Null when there is no
// class or no release: nothing to compute.
Work* mixture_work(ChprobContext& ctx, const ChprobScans& scans, int igroup, const double* parm, int weights,
                   int arrays) {
  const input::DataSet& data = *ctx.data;
  const int M = data.nmixtures;
  if (M <= 0 || scans.first1 < 1) return nullptr;
  Work& w = ctx.work.get<Work>();
  class_weights(ctx.model->pims, parm, weights, igroup, M, w.pi);
  const std::size_t K = static_cast<std::size_t>(data.noccas) + 1;
  for (std::vector<double>* v : {&w.a, &w.b, &w.c})
    if (arrays-- > 0) v->assign(K, 0.0);
  return &w;
}

// The common parts of the Pradel models: G_i, the chance that an animal
// present at i + 1 was there at i, by the model's third parameter.
enum class Pradel { seniority, lambda, recruitment };

template <Pradel kind>
double seniority(const model::Pims& pims, const input::DataSet& data, const double* parm, int igroup, int i) {
  const double t = om::interval(data, i);
  if constexpr (kind == Pradel::seniority) {
    return om::over_interval(om::real_at(pims, parm, 4, igroup, 1, i), t);
  } else if constexpr (kind == Pradel::lambda) {
    return om::over_interval(om::real_at(pims, parm, 1, igroup, 1, i), t) / om::over_interval(om::real_at(pims, parm, 4, igroup, 1, i), t);
  } else {
    const double phi = om::real_at(pims, parm, 1, igroup, 1, i);
    return om::over_interval(phi / (phi + om::real_at(pims, parm, 4, igroup, 1, i)), t);
  }
}

template <Pradel kind>
ChprobResult pradel_mixture(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                            const ChprobScans& scans) {
  Work* const work = mixture_work(ctx, scans, igroup, parm, 2, 2);
  if (work == nullptr) return state_chain::result(0.0);
  Work& w = *work;
  const input::DataSet& data = *ctx.data;
  const int M = data.nmixtures, k = data.noccas;
  const int f = scans.first1, l = scans.lastlc, d = scans.last1;
  // G_i and F_i by interval, 1 .. k - 1.
  double* G = w.a.data();
  double* F = w.b.data();
  for (int i = 1; i < k; ++i) {
    G[i] = seniority<kind>(ctx.model->pims, data, parm, igroup, i);
    F[i] = om::over_interval(om::real_at(ctx.model->pims, parm, 1, igroup, 1, i), om::interval(data, i));
  }
  auto p_of = [&](int h, int j) { return om::real_at(ctx.model->pims, parm, 3, igroup, h, j); };

  const int e = lost != 0 ? l : k;
  double A = 1.0, B = 1.0;
  for (int i = f; i < e; ++i) A *= G[i];
  for (int i = 1; i < l; ++i) B *= F[i];
  const int m = lost != 0 ? d : k;

  double P = 0.0, D = 0.0;
  for (int h = 1; h <= M; ++h) {
    const double pi_h = w.pi[static_cast<std::size_t>(h)];
    double captures = 1.0;
    for (int i = f; i <= l; ++i)
      captures *= histry[static_cast<std::size_t>(i - 1)][0] == '0' ? 1.0 - p_of(h, i) : p_of(h, i);
    double seen_again = 0.0;
    if (lost == 0 && d < k) {
      double a = F[d];
      seen_again += a * p_of(h, d + 1);
      a *= 1.0 - p_of(h, d + 1);
      for (int i = d + 2; i <= k; ++i) {
        a *= F[i - 1];
        seen_again += a * p_of(h, i);
        a *= 1.0 - p_of(h, i);
      }
    }
    // xi_j: present at j and not caught before it.
    double xi = 1.0, xi_f = 1.0, Dh = 0.0;
    for (int j = 1; j <= std::max(f, m); ++j) {
      if (j > 1) xi = (1.0 - G[j - 1]) + G[j - 1] * (1.0 - p_of(h, j - 1)) * xi;
      if (j == f) xi_f = xi;
      if (j <= m) {
        double term = xi * p_of(h, j);
        for (int i = 1; i < j; ++i) term *= F[i];
        for (int i = j; i < m; ++i) term *= G[i];
        Dh += term;
      }
    }
    P += (1.0 - seen_again) * pi_h * captures * xi_f;
    D += pi_h * Dh;
  }
  P *= A * B;
  return state_chain::result(D > 0.0 ? P / D : P);
}

}  // namespace

ChprobResult chprob_live_mixture_arm(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                     int lost, const double* parm, const ChprobScans& scans) {
  Work* const work = mixture_work(ctx, scans, igroup, parm, 1, 0);
  if (work == nullptr) return state_chain::result(0.0);
  const Work& w = *work;
  const input::DataSet& data = *ctx.data;
  const int M = data.nmixtures, k = data.noccas;
  const int f = scans.first1, l = scans.lastlc;
  const int e = lost != 0 ? l : input::lastsm(data, histry);
  double p = 0.0;
  for (int h = 1; h <= M; ++h) {
    // Class h's cohort f in the block of rows of its class.
    const int R = f + (h - 1) * (k - 1);
    const double v = om::live_recapture_value(
        histry, f, l, e, [&](int j) { return om::over_interval(om::real_at(ctx.model->pims, parm, 2, igroup, R, j), om::interval(data, j)); },
        [&](int j) { return om::real_at(ctx.model->pims, parm, 3, igroup, R, j); });
    p += w.pi[static_cast<std::size_t>(h)] * v;
  }
  return state_chain::result(p);
}

ChprobResult chprob_pradel_seniority_mixture_arm(ChprobContext& ctx, std::span<const Cell2> histry, int, int igroup,
                                                 int lost, const double* parm, const ChprobScans& scans) {
  return pradel_mixture<Pradel::seniority>(ctx, histry, igroup, lost, parm, scans);
}
ChprobResult chprob_pradel_lambda_mixture_arm(ChprobContext& ctx, std::span<const Cell2> histry, int, int igroup,
                                              int lost, const double* parm, const ChprobScans& scans) {
  return pradel_mixture<Pradel::lambda>(ctx, histry, igroup, lost, parm, scans);
}
ChprobResult chprob_pradel_recruitment_mixture_arm(ChprobContext& ctx, std::span<const Cell2> histry, int, int igroup,
                                                   int lost, const double* parm, const ChprobScans& scans) {
  return pradel_mixture<Pradel::recruitment>(ctx, histry, igroup, lost, parm, scans);
}

ChprobResult chprob_link_barker_mixture_arm(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                            int igroup, int lost, const double* parm, const ChprobScans& scans) {
  Work* const work = mixture_work(ctx, scans, igroup, parm, 2, 3);
  if (work == nullptr) return state_chain::result(0.0);
  Work& w = *work;
  const input::DataSet& data = *ctx.data;
  const int M = data.nmixtures, k = data.noccas;
  const int f = scans.first1, l = scans.lastlc, d = scans.last1;
  double* phi = w.a.data();   // survival per unit of time
  double* phit = w.b.data();  // raised to the interval
  double* pent = w.c.data();
  for (int i = 1; i < k; ++i) {
    phi[i] = om::real_at(ctx.model->pims, parm, 1, igroup, 1, i);
    phit[i] = om::over_interval(phi[i], om::interval(data, i));
  }
  // The entries are the same for every class.
  om::link_barker_entries(
      ctx.penalty[1], k, [&](int j) { return phi[j]; }, [&](int j) { return phit[j]; },
      [&](int j) { return om::real_at(ctx.model->pims, parm, 4, igroup, 1, j); }, [&](int j) { return om::interval(data, j); }, pent);
  double p = 0.0;
  for (int h = 1; h <= M; ++h) {
    auto u = [&](int j) { return om::real_at(ctx.model->pims, parm, 3, igroup, h, j); };
    double v = 1.0;
    for (int i = f + 1; i <= l; ++i)
      v *= phit[i - 1] * (histry[static_cast<std::size_t>(i - 1)][0] == '0' ? 1.0 - u(i) : u(i));
    if (lost == 0 && d < k) {
      double a = 1.0, q = 0.0;
      for (int i = d + 1; i <= k; ++i) {
        a *= phit[i - 1];
        q += a * u(i);
        a *= 1.0 - u(i);
      }
      v *= 1.0 - q;
    }
    v *= om::link_barker_first_capture(
        ctx.penalty[1], k, f, [&](int j) { return phit[j]; }, u, pent);
    p += w.pi[static_cast<std::size_t>(h)] * v;
  }
  return state_chain::result(p);
}

// The weights of classes 1 .. M - 1 and, in each class's block, row f's
// survival and capture up to the last occasion the history follows.
int chprob_live_mixture_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int M = data.nmixtures, k = data.noccas;
  const int f = input::first1(data, histry), l = input::lastlc(data, histry);
  if (M <= 0 || f < 1) return 0;
  const int e = lost != 0 ? l : input::lastsm(data, histry);
  const int width = std::max(std::max(l, e) - f, 0);
  const int count = (M - 1) + 2 * M * width;
  if (count > static_cast<int>(reals.size())) return count;
  std::size_t n = 0;
  for (int h = 1; h < M; ++h) reals[n++] = ctx.model->pims(1, 1, 1, igroup).pimrows(h).col(1);
  for (int h = 1; h <= M; ++h) {
    const int R = f + (h - 1) * (k - 1);
    for (int j = f; j < f + width; ++j) {
      reals[n++] = ctx.model->pims(2, 1, 1, igroup).pimrows(R).col(j);
      reals[n++] = ctx.model->pims(3, 1, 1, igroup).pimrows(R).col(j);
    }
  }
  return count;
}

namespace {

// The reals of row r of the PIM of parameter `position`, columns from .. to.
void row_reads(state_chain::Reads& reads, const ChprobContext& ctx, int position, int igroup, int r, int from, int to) {
  if (from <= to) reads.row(ctx.model->pims(position, 1, 1, igroup), r, from, to);
}

// The weights of classes 1 .. M - 1, column 1 of rows 1 .. M - 1 of the
// weights' PIM.
void weight_reads(state_chain::Reads& reads, const ChprobContext& ctx, int position, int igroup, int M) {
  for (int h = 1; h < M; ++h) reads.add(ctx.model->pims(position, 1, 1, igroup).pimrows(h).col(1));
}

// The Pradel mixtures: the weights (2); Phi (1) and the seniority, Lambda or
// f (4) of every interval of row 1, since G and F are made for all of them;
// p (3) of each class's row, columns 1 to the last occasion the chance of a
// capture reaches (d for the lost frequency, k otherwise).
int pradel_mixture_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                         std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int M = data.nmixtures, k = data.noccas;
  const int f = input::first1(data, histry);
  if (M <= 0 || f < 1) return 0;
  const int d = input::last1(data, histry), l = input::lastlc(data, histry);
  state_chain::Reads reads{reals};
  weight_reads(reads, ctx, 2, igroup, M);
  row_reads(reads, ctx, 1, igroup, 1, 1, k - 1);
  row_reads(reads, ctx, 4, igroup, 1, 1, k - 1);
  const int p_last = lost != 0 ? std::max({f, l, d}) : k;
  for (int h = 1; h <= M; ++h) row_reads(reads, ctx, 3, igroup, h, 1, p_last);
  return reads.count;
}

}  // namespace

int chprob_pradel_seniority_mixture_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                          int lost, std::span<int> reals) {
  return pradel_mixture_reads(ctx, histry, igroup, lost, reals);
}
int chprob_pradel_lambda_mixture_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                       std::span<int> reals) {
  return pradel_mixture_reads(ctx, histry, igroup, lost, reals);
}
int chprob_pradel_recruitment_mixture_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                            int lost, std::span<int> reals) {
  return pradel_mixture_reads(ctx, histry, igroup, lost, reals);
}

// Link-Barker with classes: the weights (2), Phi (1) and f (4) of every
// interval of row 1 (the entries), and p (3) of every occasion of each
// class's row (the first-capture factor); with one occasion, the captures
// after the first and chi read nothing.
int chprob_link_barker_mixture_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/,
                                     std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int M = data.nmixtures, k = data.noccas;
  if (M <= 0 || input::first1(data, histry) < 1) return 0;
  state_chain::Reads reads{reals};
  weight_reads(reads, ctx, 2, igroup, M);
  row_reads(reads, ctx, 1, igroup, 1, 1, k - 1);
  row_reads(reads, ctx, 4, igroup, 1, 1, k - 1);
  if (k > 1)
    for (int h = 1; h <= M; ++h) row_reads(reads, ctx, 3, igroup, h, 1, k);
  return reads.count;
}
