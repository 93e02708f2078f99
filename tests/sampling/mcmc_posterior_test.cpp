// The sampler draws from the posterior: a binomial probability on the logit
// scale under a normal prior against quadrature, and the two parameters of
// a live-recapture study against a grid. Fixed seeds; the tolerances are
// Monte-Carlo errors of the draws themselves (draws.h).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "estimate/live_study.h"
#include "sampling/draws.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

using vorl_test::near;

namespace {

std::vector<std::vector<double>> sample(const std::string& name, const std::string& input) {
  const vorl_test::Job j = vorl_test::run_job("posterior_" + name, input, {"nocolor", "i=job.inp", "o=job.lst"});
  EXPECT_EQ(j.result.status, 0) << j.result.err;
  return draws::read(j.dir + "/MCMC.BIN");
}

// Moments of a density known up to a constant, by the midpoint rule on a
// fine grid over [lo, hi]; log_density in logs, so nothing underflows.
struct Moments {
  double mean = 0, var = 0;
};
Moments moments(const std::function<double(double)>& log_density, double lo, double hi, int n) {
  const double h = (hi - lo) / n;
  double top = -INFINITY;
  for (int i = 0; i < n; ++i) top = std::max(top, log_density(lo + (i + 0.5) * h));
  double s0 = 0, s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    const double x = lo + (i + 0.5) * h, w = std::exp(log_density(x) - top);
    s0 += w;
    s1 += w * x;
    s2 += w * x * x;
  }
  Moments m;
  m.mean = s1 / s0;
  m.var = s2 / s0 - m.mean * m.mean;
  return m;
}

std::vector<double> squared_deviations(const std::vector<double>& x, double centre) {
  std::vector<double> y;
  for (double v : x) y.push_back((v - centre) * (v - centre));
  return y;
}

}  // namespace

TEST(McmcPosterior, BinomialProbabilityUnderANormalPrior) {
  // Two occasions and a capture probability fixed at 1: 14 of 40 released
  // animals survive, a binomial count of the survival probability Phi.
  // logit(Phi) = theta has the prior N(0.5, 1.5^2).
  const int survived = 14, released = 40;
  const double prior_mean = 0.5, prior_sd = 1.5;
  const std::string input =
      "proc chmatrix occasions=2 groups=1 hist=2 etype=live;\n 11 14;\n 10 26;\n"
      "proc estimate link=logit mcmc seed=7 samples=20000 tunein=2000 burnin=500;\n model={Phi(.)p(1)};\n"
      " group=1 Phi rows=1 cols=1 triang constant=1;\n group=1 p rows=1 cols=1 triang constant=2;\n"
      " design matrix constraints=2 covariates=1;\n 1;\n 0;\n fixed=1;\n parm(2)=1;\n"
      " hyperdistributions;\n beta(1) = 0.5 1.5;\nproc stop;\n";
  const auto records = sample("binomial", input);
  ASSERT_EQ(records.size(), 20000u);
  auto log_posterior = [&](double t) {
    const double log_phi = -std::log1p(std::exp(-t)), log_q = -std::log1p(std::exp(t));
    return survived * log_phi + (released - survived) * log_q - 0.5 * std::pow((t - prior_mean) / prior_sd, 2);
  };
  const Moments exact = moments(log_posterior, -15, 15, 300000);
  // Record: chain, sweep, share, ratio, theta, objective, Phi, p.
  const auto theta = draws::column(records, 4);
  EXPECT_TRUE(draws::mean_is(theta, exact.mean, std::sqrt(exact.var)));
  const auto sq = squared_deviations(theta, exact.mean);
  EXPECT_TRUE(draws::mean_is(sq, exact.var, draws::sd(sq)));

  // Each stored sweep follows the one before: where theta moved, its
  // proposal was accepted, and the ratio stored with it is the likelihood
  // ratio (from the stored objectives) times the prior ratio.
  int moves = 0;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto &before = records[i - 1], &now = records[i];
    EXPECT_EQ(now[2], now[4] != before[4] ? 1.0 : 0.0) << i;
    EXPECT_TRUE(near(now[6], live_study::expit(now[4]), 1e-14));
    EXPECT_EQ(now[7], 1.0);
    EXPECT_TRUE(near(now[5], -2 * (survived * std::log(now[6]) + (released - survived) * std::log(1 - now[6])), 1e-12));
    if (now[4] == before[4]) continue;
    ++moves;
    const double likelihood = std::exp(-(now[5] - before[5]) / 2);
    const double prior = std::exp(-(std::pow(now[4] - prior_mean, 2) - std::pow(before[4] - prior_mean, 2)) /
                                  (2 * prior_sd * prior_sd));
    EXPECT_TRUE(near(now[3], likelihood * prior, 1e-9)) << i;
  }
  // Tuned to about 44% acceptance.
  EXPECT_GT(moves, 0.35 * records.size());
  EXPECT_LT(moves, 0.55 * records.size());
}

TEST(McmcPosterior, LiveRecaptureSurvivalAndCaptureAgainstAGrid) {
  // Normal priors N(0, 2^2) on logit(Phi) = a and logit(p) = b.
  const std::string input = live_study::data_section() +
                            "proc estimate link=logit mcmc seed=2024 samples=20000 tunein=2000 burnin=500;\n"
                            " model={Phi(.)p(.)};\n group=1 Phi rows=4 cols=4 triang constant=1;\n"
                            " group=1 p rows=4 cols=4 triang constant=2;\n"
                            " design matrix constraints=2 covariates=2 identity;\n"
                            " hyperdistributions;\n beta(1) = 0 2;\n beta(2) = 0 2;\nproc stop;\n";
  const auto records = sample("live_grid", input);
  ASSERT_EQ(records.size(), 20000u);
  // The posterior on a grid of our own: step 0.01 over a box that holds all
  // but a negligible share of it.
  const double lo_a = -2, hi_a = 9, lo_b = -4, hi_b = 4, step = 0.01;
  const int na = static_cast<int>((hi_a - lo_a) / step), nb = static_cast<int>((hi_b - lo_b) / step);
  std::vector<double> lp(static_cast<std::size_t>(na) * nb);
  double top = -INFINITY;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) {
      const double a = lo_a + (i + 0.5) * step, b = lo_b + (j + 0.5) * step;
      const double v = -0.5 * live_study::minus_two_loglike(live_study::expit(a), live_study::expit(b)) -
                       (a * a + b * b) / 8;
      lp[static_cast<std::size_t>(i) * nb + j] = v;
      top = std::max(top, v);
    }
  double s0 = 0, sa = 0, sb = 0, saa = 0, sbb = 0, edge = 0;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) {
      const double a = lo_a + (i + 0.5) * step, b = lo_b + (j + 0.5) * step;
      const double w = std::exp(lp[static_cast<std::size_t>(i) * nb + j] - top);
      s0 += w;
      sa += w * a;
      sb += w * b;
      saa += w * a * a;
      sbb += w * b * b;
      if (i == 0 || j == 0 || i == na - 1 || j == nb - 1) edge += w;
    }
  ASSERT_LT(edge / s0, 1e-9);  // the box holds the posterior
  const double mean_a = sa / s0, mean_b = sb / s0;
  const double var_a = saa / s0 - mean_a * mean_a, var_b = sbb / s0 - mean_b * mean_b;
  // Record: chain, sweep, share, 2 ratios, a, b, objective, Phi, p.
  const auto a = draws::column(records, 5), b = draws::column(records, 6);
  EXPECT_TRUE(draws::mean_is(a, mean_a, std::sqrt(var_a)));
  EXPECT_TRUE(draws::mean_is(b, mean_b, std::sqrt(var_b)));
  const auto qa = squared_deviations(a, mean_a), qb = squared_deviations(b, mean_b);
  EXPECT_TRUE(draws::mean_is(qa, var_a, draws::sd(qa)));
  EXPECT_TRUE(draws::mean_is(qb, var_b, draws::sd(qb)));
}
