/*
 * Minimises a function from its values alone, so a caller after a maximum passes the negated
 * function. The inner run moves a simplex of d + 1 points until their values agree; the outer loop
 * then starts it afresh with a small simplex around the best point, since a simplex can flatten
 * and stall away from a minimum.
 */
#pragma once
// A Nelder-Mead search of the tests' own, to find the maximum of a
// likelihood written in a test independently of the program's optimisers.
// Restarted from its best point until a restart gains nothing, so it ends
// at a minimum to within rounding for the smooth, low-dimensional
// objectives of the tests.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

namespace vorl_test {

struct Minimum {
  double value;
  std::vector<double> at;
};

// x0 needs at least one coordinate, because the second worst point is looked up at d - 1. step is
// the first simplex's offset along each axis.
inline Minimum nelder_mead(const std::function<double(const std::vector<double>&)>& f, std::vector<double> x0,
                           double step = 0.5) {
  const std::size_t d = x0.size();
  auto run = [&](const std::vector<double>& start, double size) {
    std::vector<std::vector<double>> x(d + 1, start);
    for (std::size_t i = 0; i < d; ++i) x[i + 1][i] += size;
    std::vector<double> fx(d + 1);
    for (std::size_t i = 0; i <= d; ++i) fx[i] = f(x[i]);
    std::vector<std::size_t> order(d + 1);
    for (int iteration = 0; iteration < 200000; ++iteration) {
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fx[a] < fx[b]; });
      const std::size_t best = order.front(), worst = order.back(), second = order[d - 1];
      // The spread is judged relative to the best value; the tiny addend keeps the bound above
      // zero when that value is zero.
      if (std::fabs(fx[worst] - fx[best]) <= 1e-15 * (std::fabs(fx[best]) + 1e-300)) break;
      std::vector<double> centre(d, 0.0);
      for (std::size_t i = 0; i <= d; ++i)
        if (i != worst)
          for (std::size_t k = 0; k < d; ++k) centre[k] += x[i][k] / static_cast<double>(d);
      // A point on the line through the centre and the worst point: 1 is the worst point, 0 the
      // centre, -1 its mirror image, -2 twice as far out.
      auto towards = [&](double t) {
        std::vector<double> y(d);
        for (std::size_t k = 0; k < d; ++k) y[k] = centre[k] + t * (x[worst][k] - centre[k]);
        return y;
      };
      const auto reflected = towards(-1.0);
      const double fr = f(reflected);
      if (fr < fx[best]) {
        const auto expanded = towards(-2.0);
        const double fe = f(expanded);
        if (fe < fr) {
          x[worst] = expanded;
          fx[worst] = fe;
        } else {
          x[worst] = reflected;
          fx[worst] = fr;
        }
      } else if (fr < fx[second]) {
        x[worst] = reflected;
        fx[worst] = fr;
      } else {
        const auto contracted = towards(fr < fx[worst] ? -0.5 : 0.5);
        const double fc = f(contracted);
        if (fc < std::min(fr, fx[worst])) {
          x[worst] = contracted;
          fx[worst] = fc;
        } else {
          // No trial point helped, so all points but the best move halfway towards it and are
          // evaluated again.
          for (std::size_t i = 0; i <= d; ++i) {
            if (i == best) continue;
            for (std::size_t k = 0; k < d; ++k) x[i][k] = x[best][k] + 0.5 * (x[i][k] - x[best][k]);
            fx[i] = f(x[i]);
          }
        }
      }
    }
    const std::size_t best = static_cast<std::size_t>(std::min_element(fx.begin(), fx.end()) - fx.begin());
    return Minimum{fx[best], x[best]};
  };
  Minimum m = run(x0, step);
  for (int restart = 0; restart < 50; ++restart) {
    const Minimum again = run(m.at, 0.05);
    // Judged before m is replaced: a smaller improvement is still kept, but ends the search.
    const bool gained = again.value < m.value - 1e-13 * std::fabs(m.value);
    if (again.value < m.value) m = again;
    if (!gained) break;
  }
  return m;
}

}  // namespace vorl_test
