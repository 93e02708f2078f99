#pragma once
// The statistics of a chain's stored draws: posterior mean, standard
// deviation, median, mode, percentiles and highest-posterior-density
// intervals of one quantity; DIC and WAIC of the chain; and the comparison of
// several chains. Pure functions of their inputs: the reports that print
// them live in mcmc_reports.cpp.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/farray.h"

namespace mcmc_stats {

// The fewest draws a chain's summaries are formed from: with fewer, the
// position of the 2.5th percentile is 0 and the window of the mode holds
// too few draws to mean anything.
inline constexpr int min_draws = 40;

// Shares of the eight percentiles, in column order.
inline constexpr std::array<double, 8> percentvalues = {0.025, 0.05, 0.1, 0.2, 0.8, 0.9, 0.95, 0.975};
// Tail shares of the 80%, 90% and 95% HPD intervals.
inline constexpr std::array<double, 3> alphalevel = {0.2, 0.1, 0.05};
// The credibility level printed for a tail share: 80, 90, 95.
int credibility_level(double alpha);

// Sorts ascending in place; draws that are not a number go last, so every
// other draw keeps its order statistic.
void sort_draws(std::span<double> x);

// The median of a sorted sample: the middle draw, or the mean of the two
// middle draws.
double median(std::span<const double> sorted);

// Position (1..n) of percentile p (1..8) in a sorted sample of n draws: the
// whole part of n times its share, one further up for the upper four.
int percentile_position(int n, int p);

struct Mode {
  double short_window = 0;  // the middle of the shortest window holding a tenth of the draws
  double mode = 0;          // refined by a parabola through three bins, where that is near
};
// The mode of a sorted sample. The bins of the refinement are aimed at
// quantities in [0, 1]: near the lower end of the sample they start at 0,
// near the upper end they end at 1. Any n >= 1 is read inside the sample.
Mode modecalc(std::span<const double> sorted);

struct Interval {
  double lower = 0, upper = 0;
};
// The shortest interval of consecutive sorted draws that leaves out about a
// share alpha of them (the lowest of equally short ones).
Interval hpdcicalc(std::span<const double> sorted, double alpha);

// Everything a table row shows of one quantity.
struct Row {
  double mean = 0, sd = 0, median = 0, mode = 0;
  double variance = 0;  // sum of squared deviations / (n - 1)
  std::array<double, 8> percentiles{};
  std::array<double, 6> hpd{};  // 80% lower, upper, 90% lower, upper, 95% lower, upper
};
// The row of a quantity from its draws in draw order (sorted in place) and
// the chain's running sum of them. Fewer than min_draws draws stop the run.
Row row_statistics(std::vector<double>& draws, double sum);

// DIC of a chain from the sum of the objective over its n draws and the
// objective at the posterior-mean betas.
struct Dic {
  double dbar = 0, dhat = 0, penalty = 0, dic = 0;
};
Dic dic(double sum_objective, int n, double dhat);

// WAIC from the per-cell sums of the chain's n draws (1 sum p, 2 sum log p,
// 3 sum (log p)^2, 4 the frequency). Slots 1 and 2 of each cell are replaced
// by its lppd and its variance term. A cell whose probability is 0 in every
// draw has its lppd taken at the log of the smallest normal double, the floor
// of every log-probability, and is counted in `floored`.
struct Waic {
  double waic = 0;
  std::int64_t floored = 0;
};
Waic waic(FArray<double, 2>& sum_for_waic, std::int64_t cells, int n);

// The within-chain variance W, the between-chain variance B and R-hat
// ((n - 1) W + B) / n / W of one quantity, from each chain's posterior mean
// and variance and n draws per chain.
struct Convergence {
  double w = 0, b = 0, rhat = 0;
};
Convergence convergence(std::span<const double> means, std::span<const double> variances, int n);

}  // namespace mcmc_stats
