// Differential evolution (method DIFF_EVOL).
#include <cmath>
#include <limits>
#include <string>

#include "base/listing.h"
#include "base/model_settings.h"
#include "base/random_values_module.h"
#include "base/text_helpers.h"
#include "optimize/optimizers_module.h"

namespace sm = status_module;

namespace optimizers_module {

namespace {

// The first member with the smallest cost, costs that are not numbers passed
// over; 0 when every cost is not a number (or there are no members).
int best_member(const FArray<double, 1>& cost, int np) {
  int best = 0;
  for (int m = 1; m <= np; ++m)
    if (!std::isnan(cost(m)) && (best == 0 || cost(m) < cost(best))) best = m;
  return best;
}

// A member index drawn uniformly from 1..np.
int draw_member(int np, double u) { return static_cast<int>(std::floor(np * u + 1.0)); }

}  // namespace

void diff_evol(base::Listing& listing, const std::string& model_name, const Objective& fcn, int n, int np, const FArray<double, 1>& lb, const FArray<double, 1>& ub,
               int itermax, double f_lo, double f_hi, double cr, int restart, FArray<double, 1>& x, double& f,
               int& nfe, random_values_module::RandomValues& random) {
  nfe = 0;
  FArray<double, 1> range(n), cost(np > 0 ? np : 0), v(n), u(n), z0(n), w(n), member(n);
  FArray<double, 2> theta(n, np > 0 ? np : 0);
  for (int k = 1; k <= n; ++k) range(k) = ub(k) - lb(k);

  // Evaluates member m of the population into its cost.
  const auto evaluate = [&](int m) {
    for (int k = 1; k <= n; ++k) member(k) = theta(k, m);
    fcn.value(n, member, cost(m));
    ++nfe;
  };
  // Scatters member m uniformly over the box and evaluates it.
  const auto scatter = [&](int m) {
    for (int k = 1; k <= n; ++k) w(k) = random.ranuni();
    for (int k = 1; k <= n; ++k) theta(k, m) = lb(k) + range(k) * w(k);
    evaluate(m);
  };

  if (np < 1) {
    f = std::numeric_limits<double>::max();
    return;
  }
  for (int k = 1; k <= n; ++k) theta(k, 1) = x(k);
  evaluate(1);
  for (int m = 2; m <= np; ++m) scatter(m);
  int best = best_member(cost, np);
  if (best == 0) {
    f = std::numeric_limits<double>::quiet_NaN();
  } else {
    f = cost(best);
    for (int k = 1; k <= n; ++k) x(k) = theta(k, best);
  }

  const std::string model = model_name.substr(0, 80);
  for (int gen = 1; gen <= itermax; ++gen) {
    const double scale = f_lo + (f_hi - f_lo) * random.ranuni();
    int replaced = 0;
    for (int i = 1; i <= np; ++i) {
      const double r1 = random.ranuni(), r2 = random.ranuni(), r3 = random.ranuni();
      int a = draw_member(np, r1);
      const int b = draw_member(np, r2);
      const int c = draw_member(np, r3);
      // Only the base member is kept apart from the member challenged.
      while (a == i && np > 1) a = draw_member(np, random.ranuni());

      for (int k = 1; k <= n; ++k) v(k) = theta(k, a) + scale * (theta(k, b) - theta(k, c));
      // A component outside the box is folded back into it; with a divisor
      // of zero (possible only for bounds of one sign) it goes to the bound.
      for (int k = 1; k <= n; ++k)
        if (v(k) < lb(k)) v(k) = (lb(k) + v(k) == 0.0) ? lb(k) : lb(k) + std::fabs(v(k) / (lb(k) + v(k))) * range(k);
      for (int k = 1; k <= n; ++k)
        if (v(k) > ub(k)) v(k) = (ub(k) + v(k) == 0.0) ? ub(k) : ub(k) - std::fabs(v(k) / (ub(k) + v(k))) * range(k);

      for (int k = 1; k <= n; ++k) z0(k) = random.ranuni();
      // The factor n + 1: with probability 1/(n + 1) no component is forced.
      const int jrand = static_cast<int>(std::floor((n + 1) * z0(n) + 1.0));
      for (int k = 1; k <= n; ++k) u(k) = (z0(k) <= cr || k == jrand) ? v(k) : theta(k, i);

      double value = 0.0;
      fcn.value(n, u, value);
      ++nfe;
      // Strictly better only; a value that is not a number never wins, and
      // a member whose cost is not a number is never beaten.
      if (value < cost(i)) {
        for (int k = 1; k <= n; ++k) theta(k, i) = u(k);
        cost(i) = value;
        ++replaced;
      }
    }

    best = best_member(cost, np);
    const double share = static_cast<double>(replaced) / static_cast<double>(np);
    const double smallest = best == 0 ? std::numeric_limits<double>::quiet_NaN() : cost(best);
    const std::string status_line =
        model + " -2logL: " + std::string(sm::trim_right(sm::adjustl(listing.f14(smallest)))) +
        " Func. Eval. " + sm::adjustfmt(nfe);
    listing.outtext(status_line);
    if (best != 0 && (smallest < f || std::isnan(f))) {
      for (int k = 1; k <= n; ++k) x(k) = theta(k, best);
      f = smallest;
    }

    if (gen > 250 && share == 0.0 && restart == 0) break;
    if (restart == 1 && gen % 10 == 0 && share < 0.01) {
      for (int m = 1; m <= np; ++m) {
        if (m == best) continue;
        if (random.ranuni() > 0.1) scatter(m);
      }
    }
  }
}

}  // namespace optimizers_module
