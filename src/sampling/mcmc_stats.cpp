#include "sampling/mcmc_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/listing.h"
#include "base/numeric_utilities.h"

namespace sm = status_module;

namespace mcmc_stats {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Element i (1..n) of a sorted sample, the position held inside the sample.
double at(std::span<const double> c, long long i) {
  const long long n = static_cast<long long>(c.size());
  return c[static_cast<std::size_t>(std::clamp(i, 1LL, n) - 1)];
}

}  // namespace

int credibility_level(double alpha) { return static_cast<int>((1.0 - alpha) * 100.0 + 0.5); }

void sort_draws(std::span<double> x) {
  // A strict weak order with every NaN after every number: a comparison
  // that NaN answers false to both ways would leave the sort undefined.
  std::sort(x.begin(), x.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
}

double median(std::span<const double> c) {
  const long long n = static_cast<long long>(c.size());
  if (n == 0) return nan;
  if (n % 2 == 1) return at(c, n / 2 + 1);
  return (at(c, n / 2) + at(c, n / 2 + 1)) * 0.5;
}

int percentile_position(int n, int p) {
  int q = static_cast<int>(static_cast<double>(n) * percentvalues[static_cast<std::size_t>(p - 1)]);
  if (p >= 5) ++q;
  return std::clamp(q, 1, std::max(n, 1));
}

Mode modecalc(std::span<const double> c) {
  const long long n = static_cast<long long>(c.size());
  if (n == 0) return {nan, nan};
  // The window holds a tenth of the draws, at least one.
  const long long kw = std::max(n / 10, 1LL), hw = n / 20;
  double d = at(c, n) - at(c, 1);
  long long best = 1;
  for (long long i = 1; i <= n - kw + 1; ++i) {
    const double w = at(c, i + kw - 1) - at(c, i);
    if (w < d) {
      d = w;
      best = i;
    }
  }
  const long long h = std::min(best + hw, n);
  Mode r;
  r.short_window = at(c, h);

  // Three bins of width d. Near the ends of the sample they are placed
  // against 0 or 1 (the second test wins when both hold); the two tests are
  // made in single precision.
  double lo = 0.0;
  bool placed = false;
  const float kw15 = 1.5f * static_cast<float>(kw);
  if (kw15 >= static_cast<float>(h)) {
    lo = 0.0;
    placed = true;
  }
  if (static_cast<float>(h) >= static_cast<float>(n) - kw15) {
    lo = 1.0 - 3.0 * d;
    placed = true;
  }
  if (!placed) lo = r.short_window - 1.5 * d;
  double b1 = 0, b2 = 0, b3 = 0;
  for (long long i = 1; i <= n; ++i) {
    const double x = at(c, i);
    if (lo <= x && x < lo + d) b1 += 1;
    if (lo + d <= x && x < lo + 2 * d) b2 += 1;
    if (lo + 2 * d <= x && x <= lo + 3 * d) b3 += 1;
  }
  double t = r.short_window;
  if (b2 > b1 && b2 > b3) {
    // The vertex of the parabola through the three bin centres.
    t = lo + 0.5 * d + 0.5 * d * (3 * b1 + b3 - 4 * b2) / (b1 + b3 - 2 * b2);
  } else if (b3 > (b1 + b2) / 2) {
    t = at(c, n);
  } else if (b1 > (b2 + b3) / 2) {
    t = at(c, 1);
  }
  r.mode = std::fabs(r.short_window - t) <= 2 * d ? t : r.short_window;
  return r;
}

Interval hpdcicalc(std::span<const double> c, double alpha) {
  const long long n = static_cast<long long>(c.size());
  if (n == 0) return {nan, nan};
  Interval r{at(c, 1), at(c, n)};
  // Draws left out; at least one is kept.
  const long long kt = std::clamp(static_cast<long long>(static_cast<double>(n) * alpha + 0.5), 0LL, n - 1);
  for (long long i = 1; i <= kt + 1; ++i) {
    const double lower = at(c, i), upper = at(c, i + n - kt - 1);
    if (upper - lower < r.upper - r.lower) r = {lower, upper};
  }
  return r;
}

Row row_statistics(std::vector<double>& draws, double sum) {
  const int n = static_cast<int>(draws.size());
  if (n < min_draws)
    sm::error("The summaries of a chain need at least " + sm::adjustfmt(min_draws) + " stored draws; it has " +
              sm::adjustfmt(n) + ".");
  Row r;
  r.mean = sum / n;
  double s = 0.0;
  for (double x : draws) s += (x - r.mean) * (x - r.mean);
  sort_draws(draws);
  const std::span<const double> c(draws);
  r.median = median(c);
  r.variance = s / (n - 1);
  r.sd = std::sqrt(r.variance);
  r.mode = modecalc(c).mode;
  for (int p = 1; p <= 8; ++p) r.percentiles[static_cast<std::size_t>(p - 1)] = at(c, percentile_position(n, p));
  for (std::size_t a = 0; a < alphalevel.size(); ++a) {
    const Interval i = hpdcicalc(c, alphalevel[a]);
    r.hpd[2 * a] = i.lower;
    r.hpd[2 * a + 1] = i.upper;
  }
  return r;
}

Dic dic(double sum_objective, int n, double dhat) {
  Dic r;
  r.dbar = sum_objective / n;
  r.dhat = dhat;
  r.penalty = 2.0 * (r.dbar - dhat);
  r.dic = 2.0 * (r.dbar - dhat) + dhat;
  return r;
}

Waic waic(FArray<double, 2>& s, std::int64_t cells, int n) {
  Waic r;
  for (std::int64_t cell = 1; cell <= cells; ++cell) {
    const int e = static_cast<int>(cell);
    const double f = s(4, e), s1 = s(2, e), s2 = s(3, e);
    double mean_p = s(1, e) / n;
    // The log of a probability is never taken below the log of the smallest
    // normal double (so a history that no draw allows counts hugely, never
    // infinitely).
    if (mean_p < sm::minlog) {
      mean_p = sm::minlog;
      ++r.floored;
    }
    const double lppd = f * std::log(mean_p);
    const double v = f * (s2 - s1 * s1 / n) / n;
    r.waic = r.waic - 2.0 * lppd + 2.0 * v;
    s(1, e) = lppd;
    s(2, e) = v;
  }
  return r;
}

Convergence convergence(std::span<const double> means, std::span<const double> variances, int n) {
  const double m = static_cast<double>(means.size());
  Convergence r;
  double xbar = 0.0;
  for (double x : means) xbar += x;
  xbar /= m;
  for (double v : variances) r.w += v;
  r.w /= m;
  double between = 0.0;
  for (double x : means) between += (x - xbar) * (x - xbar);
  r.b = n * between / (m - 1.0);
  r.rhat = ((n - 1) * r.w + r.b) / n / r.w;
  return r;
}

}  // namespace mcmc_stats
