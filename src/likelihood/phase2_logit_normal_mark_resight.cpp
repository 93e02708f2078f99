// The terms of the logit-normal mark-resight models that belong to no single
// history: the sightings of unmarked animals as a normal count truncated at
// zero, whose mean and variance follow from the expected resighting rate of
// a marked animal, and, by data type, the binomial of the marked animals
// present and the identification of resighted marks.
//
// Pooled form (a population N per primary period): the unmarked sightings
// of the period have mean N M and variance N V, M the sum of the rates of
// the period's occasions and V the variance of one animal's total over them,
// with the covariance between its occasions. Per-occasion form (a mean
// population Nbar per period with an effect alpha per occasion, and Nstar
// animals that may be present): each occasion has its own count, and the
// marked animals known to be present are a binomial draw of those marked.
//
// An occasion that no history surveyed adds nothing to the pooled sums and
// has no covariance with the others: a count that was not made cannot vary
// with one that was.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/func.h"
#include "likelihood/logit_normal_mark_resight.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ln = logit_normal;

namespace {

constexpr int kP = 1, kSigma = 2;
// The pooled form: N third; the per-occasion form: Nbar, alpha, Nstar.
constexpr int kN = 3, kNbar = 3, kAlpha = 4, kNstar = 5;

inline double real_at(const model::Pims& pims, const double* parm, int k, int period, int g, int c) {
  return parm[pims(k, 1, period, g).pimrows(1).col(c) - 1];
}

char cell(const input::DataSet& data, int i, int j) { return data.encounters(i).enc_hist(j)[0]; }

double lng(double x) {
  int sign = 0;
  // lgamma_r: plain lgamma writes the global sign of the gamma function.
  return lgamma_r(x, &sign);
}

double floor_log(double x) { return std::log(std::max(x, sm::minlog)); }

// ln of the normal density of a count y with mean mu and standard deviation
// d, truncated below at 0 (floored at minlog).
double truncated_normal_log(double y, double mu, double d) {
  const double z = (y - mu) / d;
  const double dens = sm::exprep(-0.5 * z * z) / (d * ln::sqrt2 * ln::sqrt_pi);
  // The normal probability above 0, from the upper tail so that it keeps its
  // digits when it is small.
  const double above = 0.5 * std::erfc((-mu / d) / ln::sqrt2);
  return floor_log(dens / above);
}

// ln of the binomial probability of x unidentified sightings of n marks, each
// with probability q.
double binomial_log(double n, double x, double q) {
  constexpr double largest_int = 2147483647.0;
  if (n >= 0.0 && n <= largest_int && x >= 0.0 && x <= largest_int) {
    const int in = static_cast<int>(n), ix = static_cast<int>(x);
    return floor_log(sm::bincoef(in, ix) * std::pow(q, x) * std::pow(1.0 - q, n - x));
  }
  // Counts beyond an integer (or not numbers): the same probability formed in
  // logs, where an integer conversion would be undefined.
  const double log_p = lng(n + 1.0) - lng(x + 1.0) - lng(n - x + 1.0) + x * std::log(q) + (n - x) * std::log1p(-q);
  return std::isnan(log_p) ? log_p : std::max(log_p, std::log(sm::minlog));
}

// The real parameters of record i (its individual covariates) at xbeta.
struct RecordReals {
  const model::Model& model;
  model::TransformWork& transform;
  std::vector<double> parm;
  int nbeta;
  FArray<double, 1>& xbeta;
  FArray<double, 1>& beta;
  FArray<double, 2>& design;
  base::Listing& listing;
  const double* of(int i) {
    dm::reals_from_betas(listing, model, transform, nbeta, xbeta.data(), parm.data(), beta.data(), design, i, 1);
    return parm.data();
  }
};

// Whether record i counts at occasion j (period first .. last) of group g in
// the covariate branch.
bool counts(const input::DataSet& data, int i, int g, int j, int first, int last, bool whole_period) {
  if (!(data.encounters(i).observed(g) > 0.0f)) return false;
  if (!whole_period) return cell(data, i, j) != '.';
  for (int t = first; t <= last; ++t)
    if (cell(data, i, t) != '.') return true;
  return false;
}

bool surveyed(const input::DataSet& data, int j) {
  for (int i = 1; i <= data.nhist; ++i)
    if (cell(data, i, j) != '.') return true;
  return false;
}

// ---- the pooled form ---------------------------------------------------------------

void pooled(const model::Pims& pims, const input::DataSet& data, double& f, const double* parm, RecordReals& rec, int ir) {
  const int H = data.nhist;
  const bool covariates = rec.model.licovs != 0;
  const bool corrected = ir == 0;  // unidentified sightings as a correction of the rate
  const int P = data.period_end.extent();
  std::vector<double> mu, lp;
  std::vector<char> skipped;
  std::vector<double> musij;
  std::vector<char> counted;
  for (int g = 1; g <= data.ngrps; ++g) {
    int first = 1;
    for (int k = 1; k <= P; ++k) {
      const int last = data.period_end(k), len = last - first + 1;
      const double marks = static_cast<double>(data.u(k, g, 1));
      mu.assign(static_cast<std::size_t>(len + 1), 0.0);
      skipped.assign(static_cast<std::size_t>(len + 1), 0);
      if (covariates) {
        musij.assign(static_cast<std::size_t>(H + 1) * static_cast<std::size_t>(len + 1), 0.0);
        counted.assign(musij.size(), 0);
      }
      auto at = [&](int i, int m) { return static_cast<std::size_t>(i) * static_cast<std::size_t>(len + 1) + static_cast<std::size_t>(m); };
      auto correction = [&](int j) { return corrected ? data.markunid(j, g) / marks : 0.0; };
      double M = 0.0, V = 0.0;
      for (int m = 1; m <= len; ++m) {
        const int j = first + m - 1;
        if (H < 1 || !surveyed(data, j)) {
          skipped[static_cast<std::size_t>(m)] = 1;
          continue;
        }
        const double c = correction(j);
        double r = 1.0;
        if (!covariates) {
          const double s = real_at(pims, parm, kSigma, k, g, 1);
          const double l = sm::logit(real_at(pims, parm, kP, k, g, m));
          const double x = ln::expected_rate(data, l, s) + c;
          mu[static_cast<std::size_t>(m)] = x;
          M += x;
          V += x * (1.0 - x);
          for (int o = 1; o < m; ++o) {
            if (skipped[static_cast<std::size_t>(o)]) continue;
            const double lo = sm::logit(real_at(pims, parm, kP, k, g, o));
            V += 2.0 * (ln::expected_product(data, l, c, lo, correction(first + o - 1), s) - mu[static_cast<std::size_t>(o)] * x);
          }
          if (ir > 0) r = real_at(pims, parm, ir, k, g, m);
        } else {
          double Vo = 0.0, rsum = 0.0;
          for (int i = 1; i <= H; ++i) {
            if (!counts(data, i, g, j, first, last, !corrected)) continue;
            const double* pi = rec.of(i);
            const double obs = static_cast<double>(data.encounters(i).observed(g));
            const double s = real_at(pims, pi, kSigma, k, g, 1);
            const double l = sm::logit(real_at(pims, pi, kP, k, g, m));
            const double x = ln::expected_rate(data, l, s) + c;
            musij[at(i, m)] = x;
            counted[at(i, m)] = 1;
            mu[static_cast<std::size_t>(m)] += obs * x;
            Vo += obs * x * (1.0 - x);
            for (int o = 1; o < m; ++o) {
              if (!counted[at(i, o)]) continue;
              const double lo = sm::logit(real_at(pims, pi, kP, k, g, o));
              Vo += 2.0 * obs * (ln::expected_product(data, l, c, lo, correction(first + o - 1), s) - musij[at(i, o)] * x);
            }
            if (ir > 0) rsum += obs * real_at(pims, pi, ir, k, g, m);
          }
          double& x = mu[static_cast<std::size_t>(m)];
          x /= marks;
          double S2 = 0.0;
          for (int i = 1; i <= H; ++i)
            if (counted[at(i, m)]) {
              const double d = musij[at(i, m)] - x;
              S2 += static_cast<double>(data.encounters(i).observed(g)) * d * d;
            }
          M += x;
          V += Vo / marks + S2 / (marks - 1.0);
          r = rsum / marks;
        }
        if (ir > 0 && r < 1.0)
          f += binomial_log(marks, data.markunid(j, g), (1.0 - r) * mu[static_cast<std::size_t>(m)]);
      }
      const double N = real_at(pims, parm, kN, k, g, 1);
      double variance = N * V;
      // A variance below the floor, or not a number, takes the floor.
      if (!(variance >= 0.0001)) variance = 0.0001;
      f += truncated_normal_log(data.unmarked(k, g), N * M, std::sqrt(variance));
      first = last + 1;
    }
  }
}

// ---- the per-occasion form ---------------------------------------------------------

void per_occasion(ChprobContext& ctx, double& f, const double* parm, RecordReals& rec, int ir) {
  const input::DataSet& data = *ctx.data;
  const int H = data.nhist;
  const bool covariates = rec.model.licovs != 0;
  const bool corrected = ir == 0;
  const int P = data.period_end.extent();
  std::vector<double> mu, mu2, alphas, musij;
  for (int g = 1; g <= data.ngrps; ++g) {
    int first = 1;
    for (int k = 1; k <= P; ++k) {
      const int last = data.period_end(k), len = last - first + 1;
      const double nbar = real_at(ctx.model->pims, parm, kNbar, k, g, 1);
      const double Nbar = nbar + data.nbarmin(k, g);
      const double Nstar = real_at(ctx.model->pims, parm, kNstar, k, g, 1) + nbar + data.nstarmin(k, g);
      mu.assign(static_cast<std::size_t>(len + 1), 0.0);
      mu2.assign(mu.size(), 0.0);
      alphas.assign(mu.size(), 0.0);
      double A = 0.0;
      for (int m = 1; m <= len; ++m) {
        const int j = first + m - 1;
        const double D = data.markknwn(j, g);
        const double c = corrected ? data.markunid(j, g) / D : 0.0;
        double r = 1.0;
        double& x = mu[static_cast<std::size_t>(m)];
        if (!covariates) {
          x = c + ln::expected_rate(data, sm::logit(real_at(ctx.model->pims, parm, kP, k, g, m)), real_at(ctx.model->pims, parm, kSigma, k, g, 1));
          mu2[static_cast<std::size_t>(m)] = x * (1.0 - x);
          if (ir > 0) r = real_at(ctx.model->pims, parm, ir, k, g, m);
        } else {
          musij.assign(static_cast<std::size_t>(H + 1), 0.0);
          std::vector<char> in(static_cast<std::size_t>(H + 1), 0);
          double Vo = 0.0, rsum = 0.0;
          for (int i = 1; i <= H; ++i) {
            if (!counts(data, i, g, j, first, last, false)) continue;
            const double* pi = rec.of(i);
            const double obs = static_cast<double>(data.encounters(i).observed(g));
            const double v = c + ln::expected_rate(data, sm::logit(real_at(ctx.model->pims, pi, kP, k, g, m)), real_at(ctx.model->pims, pi, kSigma, k, g, 1));
            musij[static_cast<std::size_t>(i)] = v;
            in[static_cast<std::size_t>(i)] = 1;
            x += obs * v;
            Vo += obs * v * (1.0 - v);
            if (ir > 0) rsum += obs * real_at(ctx.model->pims, pi, ir, k, g, m);
          }
          x /= D;
          double S2 = 0.0;
          for (int i = 1; i <= H; ++i)
            if (in[static_cast<std::size_t>(i)]) {
              const double d = musij[static_cast<std::size_t>(i)] - x;
              S2 += static_cast<double>(data.encounters(i).observed(g)) * d * d;
            }
          mu2[static_cast<std::size_t>(m)] = S2 / (D - 1.0) + Vo / D;
          r = rsum / D;
        }
        const double T = data.tmarked(j, g);
        f += lng(T + 1.0) - lng(D + 1.0) - lng(T - D + 1.0);
        if (ir > 0 && r < 1.0) f += binomial_log(D, data.markunid(j, g), (1.0 - r) * x);
        if (m < len) {
          alphas[static_cast<std::size_t>(m)] = real_at(ctx.model->pims, parm, kAlpha, k, g, m);
          A += alphas[static_cast<std::size_t>(m)];
        }
      }
      // The occasion effects of a period sum to zero.
      alphas[static_cast<std::size_t>(len)] = -A;
      double amax = alphas[1];
      for (int m = 2; m <= len; ++m) amax = std::max(amax, alphas[static_cast<std::size_t>(m)]);
      // More animals present at an occasion than may be present at all.
      if (amax + Nbar > Nstar) ctx.penalty[0] -= (amax + Nbar - Nstar) * sm::penalty_slope;
      for (int m = 1; m <= len; ++m) {
        const int j = first + m - 1;
        const double a = Nbar + alphas[static_cast<std::size_t>(m)];
        const double n = data.markknwn(j, g), T = data.tmarked(j, g), q = a / Nstar;
        f += n * floor_log(q) + (T - n) * floor_log(1.0 - q);
        double variance = mu2[static_cast<std::size_t>(m)] * (a - n);
        if (!(variance > 0.0)) variance = 0.0;
        const double d = std::sqrt(variance);
        if (d + 1.0 > 1.0)
          f += truncated_normal_log(data.unmarked(j, g), (a - n) * mu[static_cast<std::size_t>(m)], d);
        else
          f += std::log(sm::minlog);
      }
      first = last + 1;
    }
  }
}

}  // namespace

void phase2_logit_normal_mark_resight(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
                                      FArray<double, 2>& design, int nbeta, FArray<double, 1>& xbeta) {
  const input::DataSet& data = *ctx.data;
  if (!data.period_end.allocated()) return;
  const int ir = input::findpar(data, "r");
  // The covariate branch transforms into a copy: the reals of the model stay
  // as the history sum left them.
  RecordReals rec{*ctx.model, ctx.transform, std::vector<double>(static_cast<std::size_t>(std::max(ctx.model->nlogit, 1))), nbeta, xbeta, beta, design, *ctx.listing};
  if (datatypes::of(data.dattyp).extra_arrays == datatypes::ExtraArrays::immigration_mark_resight)
    per_occasion(ctx, f, parm.data(), rec, ir);
  else
    pooled(ctx.model->pims, *ctx.data, f, parm.data(), rec, ir);
}
