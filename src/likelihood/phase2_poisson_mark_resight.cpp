// The sighting counts of Poisson mark-resight that belong to no single
// history (poisson_mark_resight.h): each occasion's count of unmarked
// animals' sightings and of unidentified sightings of marked animals, each
// a normal density truncated at zero whose mean and variance follow from the
// log-normal rate of one animal.
#include <cmath>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/func.h"
#include "likelihood/poisson_mark_resight.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
constexpr double root_two = 1.4142135623730951;
constexpr double root_pi = 1.7724538509055159;  // the Gauss-Hermite weights sum to it
}  // namespace

namespace poisson_mark_resight {

Moments moments(const input::DataSet& data, double alpha, double sigma, bool second_order) {
  const double la = std::log(std::max(alpha, sm::minlog)), s2 = sigma * sigma;
  Moments m{};
  m.mean = sm::exprep(la + s2 / 2.0);
  m.variance = (sm::exprep(2.0 * s2) - sm::exprep(s2)) * sm::exprep(2.0 * la);
  if (sigma + 1.0 == 1.0) {
    // No spread: the rate is alpha itself.
    const double a = sm::exprep(la), none = sm::exprep(-a);
    m.p0 = none;
    m.q2 = (1.0 - none) * (1.0 - none);
    m.c2 = 2.0 * a * (1.0 - none);
    return m;
  }
  const int nodes = data.nodes;
  if (nodes < 1) return m;
  double p0 = 0.0, q2 = 0.0, c2 = 0.0;
  for (int i = 1; i <= nodes; ++i) {
    const double lambda = sm::exprep(la + sigma * root_two * data.ghqv(i)), none = sm::exprep(-lambda);
    p0 += none * data.ghqw(i);
    if (second_order) {
      q2 += (1.0 - none) * (1.0 - none) * data.ghqw(i);
      c2 += 2.0 * lambda * (1.0 - none) * data.ghqw(i);
    }
  }
  m.p0 = p0 / root_pi;
  m.q2 = q2 / root_pi;
  m.c2 = c2 / root_pi;
  return m;
}

}  // namespace poisson_mark_resight

namespace {

using poisson_mark_resight::Moments;
using poisson_mark_resight::moments;

// The real parameter k of occasion j and group g (row 1, column j).
double real_of(const model::Pims& pims, const FArray<double, 1>& parm, int k, int g, int j) { return parm(pims(k, 1, 1, g).pimrows(1).col(j)); }

// The log of the normal density of y with mean mu, truncated at zero; left
// out when the variance is 0, negative, not a number or too small to
// change 1.
void truncated_normal(double& f, double y, double mu, double variance) {
  const double d = std::sqrt(variance > 0.0 ? variance : 0.0);
  if (!(d + 1.0 > 1.0)) return;
  const double z = (y - mu) / d;
  const double density = sm::exprep(-0.5 * z * z) / (d * root_two * root_pi);
  const double below_zero = 0.5 * (1.0 + std::erf((-mu / d) / root_two));
  f += std::log(std::max(density / (1.0 - below_zero), sm::minlog));
}

bool counts_at(const input::DataSet& data, int i, int j, int g) {
  const Encounter_data& r = data.encounters(i);
  const Cell2& c = r.enc_hist(j);
  return !(c[0] == '.' && c[1] == '.') && r.observed(g) > 0.0f;
}

void transform(base::Listing& listing, const model::Model& model, model::TransformWork& work, FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design, int nbeta,
               FArray<double, 1>& xbeta, int i) {
  dm::reals_from_betas(listing, model, work, nbeta, xbeta.data(), parm.data(), beta.data(), design, i, 1);
}

// The extra variance of the unmarked count where the number of marks is
// estimated (K-hat = n* / P) and the unidentified sightings enter its mean.
double extra_variance(const Moments& m, double eps, double khat, double nstar) {
  return -2.0 * m.mean * eps / khat + (eps / nstar) * (eps / nstar) * m.q2 + m.c2 * eps / nstar -
         (eps / khat) * (eps / khat);
}

// The unidentified sightings, then the unmarked animals' sightings, of the
// types with r; keep_minus0: a "-0" record counts in the means where the
// marks are known.
void unidentified_terms(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
                        FArray<double, 2>& design, int nbeta, FArray<double, 1>& xbeta, bool keep_minus0) {
  const input::DataSet& data = *ctx.data;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int j = 1; j <= data.noccas; ++j) {
      const double K = data.markknwn(j, g), eps = data.markunid(j, g), nstar = data.nstar(j, g);
      const double unmarked = data.unmarked(j, g);
      const bool known = K >= 0.5;
      double muX, varX, muU, varU, r;
      if (ctx.model->licovs == 0) {
        const Moments m = moments(data, real_of(ctx.model->pims, parm, 1, g, j), real_of(ctx.model->pims, parm, 2, g, j), false);
        r = real_of(ctx.model->pims, parm, 4, g, j);
        const double U = real_of(ctx.model->pims, parm, 3, g, j);
        const double khat = known ? K : nstar / (1.0 - r * m.p0);
        muX = m.mean * khat * (1.0 - r);
        varX = khat * ((1.0 - r) * (1.0 - r) * m.variance + (1.0 - r) * m.mean);
        muU = U * m.mean;
        varU = U * (m.variance + m.mean);
      } else {
        // Frequency-weighted means over the animals seen at the occasion,
        // each with the reals of its own covariates; U too is averaged over
        // them (it is the same for all where its design has no covariate).
        double n = 0, SE = 0, Sr = 0, SP = 0, SVX = 0, SVU = 0, SU = 0;
        for (int i = 1; i <= data.nhist; ++i) {
          if (!counts_at(data, i, j, g)) continue;
          const Cell2& c = data.encounters(i).enc_hist(j);
          if (!keep_minus0 && known && c[0] == '-' && c[1] == '0') continue;
          transform(*ctx.listing, *ctx.model, ctx.transform, parm, beta, design, nbeta, xbeta, i);
          const double w = data.encounters(i).observed(g);
          const double ri = real_of(ctx.model->pims, parm, 4, g, j);
          const Moments m = moments(data, real_of(ctx.model->pims, parm, 1, g, j), real_of(ctx.model->pims, parm, 2, g, j), false);
          n += w;
          SE += w * m.mean;
          Sr += w * ri;
          if (!known) SP += w * (1.0 - ri * m.p0);
          SVX += w * ((1.0 - ri) * (1.0 - ri) * m.variance + (1.0 - ri) * m.mean);
          SVU += w * (m.variance + m.mean);
          SU += w * real_of(ctx.model->pims, parm, 3, g, j);
        }
        const double Ebar = SE / n, rbar = Sr / n, Pbar = SP / n, Ubar = SU / n;
        double B1 = 0, B2 = 0;
        for (int i = 1; i <= data.nhist; ++i) {
          if (!counts_at(data, i, j, g)) continue;
          transform(*ctx.listing, *ctx.model, ctx.transform, parm, beta, design, nbeta, xbeta, i);
          const double w = data.encounters(i).observed(g);
          const double ri = real_of(ctx.model->pims, parm, 4, g, j);
          const Moments m = moments(data, real_of(ctx.model->pims, parm, 1, g, j), real_of(ctx.model->pims, parm, 2, g, j), false);
          B1 += w * (m.mean - Ebar) * (m.mean - Ebar);
          const double d = (1.0 - ri) * m.mean - (1.0 - rbar) * Ebar;
          B2 += w * d * d;
        }
        r = rbar;
        const double khat = known ? K : nstar / Pbar;
        muX = (1.0 - rbar) * khat * Ebar;
        varX = (SVX / n + B2 / (n - 1.0)) * khat;
        muU = Ebar * Ubar;
        varU = (B1 / (n - 1.0) + SVU / n) * Ubar;
      }
      if (r < 1.0) truncated_normal(f, eps, muX, varX);
      if (unmarked > 0.0) truncated_normal(f, unmarked, muU, varU);
    }
}

}  // namespace

void phase2_poisson_unmarked(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
                             FArray<double, 2>& design, int nbeta, FArray<double, 1>& xbeta) {
  const input::DataSet& data = *ctx.data;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int j = 1; j <= data.noccas; ++j) {
      const double y = data.unmarked(j, g);
      if (!(y > 0.0)) continue;
      const double K = data.markknwn(j, g), eps = data.markunid(j, g), nstar = data.nstar(j, g);
      const bool known = K >= 0.5;
      double mu, variance;
      if (ctx.model->licovs == 0) {
        const Moments m = moments(data, real_of(ctx.model->pims, parm, 1, g, j), real_of(ctx.model->pims, parm, 2, g, j), !known);
        const double U = real_of(ctx.model->pims, parm, 3, g, j);
        double R = eps / K, X = 0.0;
        if (!known) {
          const double khat = nstar / (1.0 - m.p0);
          R = eps / khat;
          X = extra_variance(m, eps, khat, nstar);
        }
        mu = U * (m.mean + R);
        variance = U * (m.variance + m.mean + R + X);
      } else {
        double n = 0, Smean = 0, Svar = 0, SU = 0, khat = K;
        for (int i = 1; i <= data.nhist; ++i) {
          if (!counts_at(data, i, j, g)) continue;
          transform(*ctx.listing, *ctx.model, ctx.transform, parm, beta, design, nbeta, xbeta, i);
          const double w = data.encounters(i).observed(g);
          const Moments m = moments(data, real_of(ctx.model->pims, parm, 1, g, j), real_of(ctx.model->pims, parm, 2, g, j), true);
          khat = known ? K : nstar / (1.0 - m.p0);
          const double R = eps / khat, X = known ? 0.0 : extra_variance(m, eps, khat, nstar);
          n += w;
          Smean += w * (m.mean + R);
          Svar += w * (m.variance + m.mean + R + X);
          SU += w * real_of(ctx.model->pims, parm, 3, g, j);
        }
        if (n == 0.0) continue;
        double B = 0;
        for (int i = 1; i <= data.nhist; ++i) {
          if (!counts_at(data, i, j, g)) continue;
          transform(*ctx.listing, *ctx.model, ctx.transform, parm, beta, design, nbeta, xbeta, i);
          const double w = data.encounters(i).observed(g);
          const Moments m = moments(data, real_of(ctx.model->pims, parm, 1, g, j), real_of(ctx.model->pims, parm, 2, g, j), false);
          const double D = eps / khat + m.mean - Smean / n;
          B += w * D * D;
        }
        // U averaged over the animals (the same for all where its design
        // has no covariate).
        const double U = SU / n;
        mu = U * Smean / n;
        variance = (B / (n - 1.0) + Svar / n) * U;
      }
      truncated_normal(f, y, mu, variance);
    }
}

void phase2_poisson_unidentified(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
                                 FArray<double, 2>& design, int nbeta, FArray<double, 1>& xbeta) {
  unidentified_terms(ctx, f, parm, beta, design, nbeta, xbeta, false);
}

void phase2_poisson_zero_inflated(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& beta,
                                  FArray<double, 2>& design, int nbeta, FArray<double, 1>& xbeta) {
  unidentified_terms(ctx, f, parm, beta, design, nbeta, xbeta, true);
}
