// The order statistics of a chain's draws on samples whose answers are known
// (evenly spaced quantiles of a normal, an exponential and a gamma
// distribution), DIC and WAIC from their definitions, and the comparison of
// chains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "sampling/mcmc_stats.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"
#include "support/test_kit.h"

using vorl_test::near;
namespace ms = mcmc_stats;

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The inverse of an increasing function on [lo, hi], by bisection.
double inverse(const std::function<double(double)>& f, double y, double lo, double hi) {
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) < y ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double normal_quantile(double p) { return inverse(normal_cdf, p, -40, 40); }
// Gamma with shape 3 and scale 1: density x^2 e^-x / 2, mode 2.
double gamma3_cdf(double x) { return 1 - std::exp(-x) * (1 + x + x * x / 2); }
double gamma3_density(double x) { return x * x * std::exp(-x) / 2; }

// The n evenly spaced quantiles (i - 1/2) / n of a distribution, ascending:
// a sample whose order statistics are known exactly.
std::vector<double> quantile_sample(int n, const std::function<double(double)>& quantile) {
  std::vector<double> x;
  for (int i = 1; i <= n; ++i) x.push_back(quantile((i - 0.5) / n));
  return x;
}

}  // namespace

TEST(McmcStats, DrawsThatAreNotANumberSortLast) {
  std::vector<double> x = {3, not_a_number, -1, not_a_number, 2, 0};
  ms::sort_draws(x);
  EXPECT_EQ(x[0], -1);
  EXPECT_EQ(x[1], 0);
  EXPECT_EQ(x[2], 2);
  EXPECT_EQ(x[3], 3);
  EXPECT_TRUE(std::isnan(x[4]) && std::isnan(x[5]));

  // A chain with one draw that is not a number: its mean and spread are not
  // numbers either, and the lower order statistics stay those of the others.
  std::vector<double> draws;
  double sum = 0;
  for (int i = 1; i <= 40; ++i) {
    draws.push_back(i == 17 ? not_a_number : 41 - i);
    sum += draws.back();
  }
  const ms::Row r = ms::row_statistics(draws, sum);
  EXPECT_TRUE(std::isnan(r.mean));
  EXPECT_TRUE(std::isnan(r.sd));
  EXPECT_EQ(r.percentiles[0], 1.0);  // position 1 of the 39 numbers 1..40 without 24
  EXPECT_EQ(r.percentiles[3], 8.0);  // position 8
  EXPECT_TRUE(std::isnan(r.percentiles[7]));  // position 40: the draw that is not a number
}

TEST(McmcStats, MedianOfOddAndEvenSamples) {
  EXPECT_EQ(ms::median(std::vector<double>{1, 2, 7}), 2);
  EXPECT_EQ(ms::median(std::vector<double>{1, 2, 7, 10}), 4.5);
  EXPECT_EQ(ms::median(std::vector<double>{5}), 5);
  EXPECT_TRUE(std::isnan(ms::median(std::vector<double>{})));
}

TEST(McmcStats, PercentilePositions) {
  // 10000 draws: positions 250, 500, 1000, 2000, 8001, 9001, 9501 and 9751.
  const int expected[] = {250, 500, 1000, 2000, 8001, 9001, 9501, 9751};
  for (int p = 1; p <= 8; ++p) EXPECT_EQ(ms::percentile_position(10000, p), expected[p - 1]) << p;
  // 40 draws, the fewest a chain may have: 1, 2, 4, 8, 33, 37, 39, 40.
  const int forty[] = {1, 2, 4, 8, 33, 37, 39, 40};
  for (int p = 1; p <= 8; ++p) EXPECT_EQ(ms::percentile_position(40, p), forty[p - 1]) << p;
  // Below that the positions are held inside the sample.
  for (int n = 1; n < 40; ++n)
    for (int p = 1; p <= 8; ++p) {
      EXPECT_GE(ms::percentile_position(n, p), 1);
      EXPECT_LE(ms::percentile_position(n, p), n);
    }
  EXPECT_EQ(ms::credibility_level(0.2), 80);
  EXPECT_EQ(ms::credibility_level(0.1), 90);
  EXPECT_EQ(ms::credibility_level(0.05), 95);
}

TEST(McmcStats, NormalSample) {
  const int n = 10000;
  const std::vector<double> sorted = quantile_sample(n, normal_quantile);
  std::vector<double> draws(sorted.rbegin(), sorted.rend());  // in another order than sorted
  double sum = 0;
  for (double x : draws) sum += x;
  const ms::Row r = ms::row_statistics(draws, sum);
  EXPECT_TRUE(near(r.mean, 0, 0, 1e-12));
  EXPECT_TRUE(near(r.median, 0, 0, 1e-12));
  // The spread of the quantiles of a unit normal is a little below 1.
  EXPECT_TRUE(near(r.sd, 1, 2e-3));
  EXPECT_TRUE(near(r.variance, r.sd * r.sd, 1e-14));
  // Percentile p is the order statistic at its position.
  const int positions[] = {250, 500, 1000, 2000, 8001, 9001, 9501, 9751};
  for (int p = 0; p < 8; ++p)
    EXPECT_TRUE(near(r.percentiles[p], normal_quantile((positions[p] - 0.5) / n), 1e-12)) << p;
  // The shortest windows of a symmetric unimodal sample are centred: 8000,
  // 9000 and 9500 draws from positions 1001, 501 and 251.
  const int lows[] = {1001, 501, 251}, kept[] = {8000, 9000, 9500};
  for (int a = 0; a < 3; ++a) {
    EXPECT_TRUE(near(r.hpd[2 * a], sorted[lows[a] - 1], 1e-14)) << a;
    EXPECT_TRUE(near(r.hpd[2 * a + 1], sorted[lows[a] + kept[a] - 2], 1e-14)) << a;
    EXPECT_TRUE(near(r.hpd[2 * a], -r.hpd[2 * a + 1], 1e-12)) << a;
  }
  EXPECT_TRUE(near(r.hpd[5], 1.959964, 2e-3));
  EXPECT_TRUE(near(r.mode, 0, 0, 0.02));
}

TEST(McmcStats, SkewedSamples) {
  const int n = 10000;
  // Exponential: the densest draws are the smallest. Every HPD interval
  // starts at the smallest draw, and the mode is the smallest draw (the bins
  // start at 0 and the first holds the most).
  {
    const std::vector<double> x = quantile_sample(n, [](double p) { return -std::log(1 - p); });
    const int kept[] = {8000, 9000, 9500};
    for (int a = 0; a < 3; ++a) {
      const ms::Interval i = ms::hpdcicalc(x, ms::alphalevel[a]);
      EXPECT_EQ(i.lower, x[0]) << a;
      EXPECT_EQ(i.upper, x[kept[a] - 1]) << a;
    }
    const ms::Mode m = ms::modecalc(x);
    EXPECT_EQ(m.mode, x[0]);
    EXPECT_LT(m.mode, 1e-3);
    // The short window holds the smallest tenth; its middle is draw 1 + 500.
    EXPECT_EQ(m.short_window, x[500]);
    // The same scaled into [0, 1], piled up at 0.
    std::vector<double> y;
    for (double v : x) y.push_back(v / 10);
    EXPECT_EQ(ms::modecalc(y).mode, y[0]);
  }
  // Gamma with shape 3: mode 2; the 95% HPD interval is the one whose ends
  // have equal density and that holds 95%, solved here.
  {
    const std::vector<double> x = quantile_sample(n, [](double p) { return inverse(gamma3_cdf, p, 0, 100); });
    EXPECT_TRUE(near(ms::modecalc(x).mode, 2.0, 0, 0.15));
    // For a lower end a below the mode, the upper end b of equal density.
    auto upper_of = [](double a) {
      return inverse([](double v) { return -gamma3_density(v); }, -gamma3_density(a), 2, 60);
    };
    const double a = inverse([&](double lo) { return -(gamma3_cdf(upper_of(lo)) - gamma3_cdf(lo)); }, -0.95, 0, 2);
    const ms::Interval i = ms::hpdcicalc(x, 0.05);
    EXPECT_TRUE(near(i.lower, a, 0, 0.01)) << a;
    EXPECT_TRUE(near(i.upper, upper_of(a), 0, 0.01)) << upper_of(a);
  }
}

TEST(McmcStats, EvenlySpacedDrawsTakeTheFirstShortestWindow) {
  // 1..100: every window of a given count is as long as every other; the
  // first wins. Mode window 10 draws from draw 1, its middle draw 6; bins of
  // width 9 from 0 hold 8, 9 and 10 draws, so the third bin points at the
  // largest draw, 94 beyond twice the width: the mode stays 6.
  std::vector<double> x;
  for (int i = 1; i <= 100; ++i) x.push_back(i);
  const ms::Mode m = ms::modecalc(x);
  EXPECT_EQ(m.short_window, 6);
  EXPECT_EQ(m.mode, 6);
  const ms::Interval i = ms::hpdcicalc(x, 0.2);  // 80 draws kept
  EXPECT_EQ(i.lower, 1);
  EXPECT_EQ(i.upper, 80);
}

TEST(McmcStats, AllDrawsEqual) {
  for (double v : {0.0, 0.37, -4.0}) {
    std::vector<double> draws(50, v);
    const ms::Row r = ms::row_statistics(draws, 50 * v);
    EXPECT_TRUE(near(r.mean, v, 1e-15));
    EXPECT_TRUE(near(r.sd, 0, 0, 1e-15));
    EXPECT_EQ(r.median, v);
    EXPECT_EQ(r.mode, v);
    for (double p : r.percentiles) EXPECT_EQ(p, v);
    for (double h : r.hpd) EXPECT_EQ(h, v);
  }
}

class McmcStatsListing : public vorl_test::CaptureTest {};

TEST_F(McmcStatsListing, SmallSamplesAreReadInsideAndChainsShorterThan40Refused) {
  // The order-statistic routines hold every position inside the sample
  // (the checked build traps a read outside it).
  for (int n = 1; n <= 12; ++n) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(i * i);
    const ms::Mode m = ms::modecalc(x);
    EXPECT_GE(m.mode, x.front());
    EXPECT_LE(m.mode, x.back());
    for (double a : ms::alphalevel) {
      const ms::Interval i = ms::hpdcicalc(x, a);
      EXPECT_GE(i.lower, x.front());
      EXPECT_LE(i.upper, x.back());
      EXPECT_LE(i.lower, i.upper);
    }
  }
  EXPECT_TRUE(std::isnan(ms::modecalc(std::vector<double>{}).mode));
  std::vector<double> draws(39, 1.0);
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { ms::row_statistics(draws, 39.0); }), "The summaries of a chain need at least 40 stored draws; it has 39.");
}

TEST(McmcStats, DicFromItsDefinition) {
  const ms::Dic d = ms::dic(3000.0, 10, 290.0);
  EXPECT_EQ(d.dbar, 300.0);
  EXPECT_EQ(d.dhat, 290.0);
  EXPECT_EQ(d.penalty, 20.0);
  EXPECT_EQ(d.dic, 310.0);
  EXPECT_EQ(d.dic - d.penalty, d.dhat);
}

TEST(McmcStats, WaicFromItsDefinition) {
  // Three cells over two draws: probabilities (0.2, 0.5) with frequency 3;
  // log-probabilities -1 and -3 with frequency 2; probability 0 in both
  // draws (its log at the floor) with frequency 1.
  const double floor_log = std::log(2.2250738585072014e-308);
  const double logs[3][2] = {{std::log(0.2), std::log(0.5)}, {-1, -3}, {floor_log, floor_log}};
  const double ps[3][2] = {{0.2, 0.5}, {std::exp(-1.0), std::exp(-3.0)}, {0, 0}};
  const double f[3] = {3, 2, 1};
  FArray<double, 2> s(4, 3);
  for (int e = 1; e <= 3; ++e) {
    for (int t = 0; t < 2; ++t) {
      s(1, e) += ps[e - 1][t];
      s(2, e) += logs[e - 1][t];
      s(3, e) += logs[e - 1][t] * logs[e - 1][t];
    }
    s(4, e) = f[e - 1];
  }
  const ms::Waic w = ms::waic(s, 3, 2);
  double expected = 0;
  for (int e = 0; e < 3; ++e) {
    const double mean_p = std::max((ps[e][0] + ps[e][1]) / 2, 2.2250738585072014e-308);
    const double m = (logs[e][0] + logs[e][1]) / 2;
    const double var = ((logs[e][0] - m) * (logs[e][0] - m) + (logs[e][1] - m) * (logs[e][1] - m)) / 2;
    expected += -2 * f[e] * std::log(mean_p) + 2 * f[e] * var;
  }
  EXPECT_TRUE(std::isfinite(w.waic));
  EXPECT_TRUE(near(w.waic, expected, 1e-13));
  EXPECT_EQ(w.floored, 1);
  // The variance of log p takes the divisor n: -1 and -3 give 1, times f.
  EXPECT_TRUE(near(s(2, 2), 2.0, 1e-14));
  EXPECT_TRUE(near(s(1, 3), floor_log, 1e-14));
  // No cells: WAIC 0.
  FArray<double, 2> none(4, 0);
  EXPECT_EQ(ms::waic(none, 0, 5).waic, 0.0);
}

TEST(McmcStats, ConvergenceOfChains) {
  // Two chains of 100 draws, means 0 and 1, variances 1: W 1, B 50, R-hat 1.49.
  const ms::Convergence c = ms::convergence(std::vector<double>{0, 1}, std::vector<double>{1, 1}, 100);
  EXPECT_EQ(c.w, 1.0);
  EXPECT_EQ(c.b, 50.0);
  EXPECT_TRUE(near(c.rhat, 1.49, 1e-15));
  // Equal means: B 0 and R-hat (n - 1) / n.
  const ms::Convergence same = ms::convergence(std::vector<double>{2, 2, 2}, std::vector<double>{0.5, 1, 1.5}, 40);
  EXPECT_EQ(same.b, 0.0);
  EXPECT_TRUE(near(same.rhat, 39.0 / 40.0, 1e-15));
  // A quantity that never moves: 0/0.
  EXPECT_TRUE(std::isnan(ms::convergence(std::vector<double>{3, 3}, std::vector<double>{0, 0}, 40).rhat));

  // Chains of autocorrelated draws: four from one target are near 1; two
  // from a target centred at 0 and two from one centred at 3 are far above.
  vorl_test::Lcg64 u{2718};
  auto chain = [&](double centre, std::vector<double>& means, std::vector<double>& vars) {
    const int n = 2000;
    double x = centre, s = 0, ss = 0;
    std::vector<double> d;
    for (int t = 0; t < n; ++t) {
      // AR(1) with coefficient 0.5 and stationary variance 1 (uniform innovations).
      x = centre + 0.5 * (x - centre) + (u() - 0.5) * 3;
      d.push_back(x);
      s += x;
    }
    const double m = s / n;
    for (double v : d) ss += (v - m) * (v - m);
    means.push_back(m);
    vars.push_back(ss / (n - 1));
  };
  std::vector<double> m1, v1, m2, v2;
  for (int c = 0; c < 4; ++c) chain(0, m1, v1);
  chain(0, m2, v2);
  chain(0, m2, v2);
  chain(3, m2, v2);
  chain(3, m2, v2);
  const double one = ms::convergence(m1, v1, 2000).rhat, two = ms::convergence(m2, v2, 2000).rhat;
  EXPECT_GT(one, 0.99);
  EXPECT_LT(one, 1.02);
  EXPECT_GT(two, 2.0);  // about 4: B near 6000 against W near 1
}
