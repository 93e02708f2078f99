// Guarded exponentials, logits, binomial coefficients and in-place sorting.
#include "base/numeric_utilities.h"

#include <cmath>
#include <utility>

#include "base/model_settings.h"

namespace status_module {

double exprep(double x) {
  double t = std::min(maxexp, x);
  t = std::max(t, minexp);
  return std::exp(t);
}

double expit(double x) {
  double t = std::min(maxexp, -x);
  t = std::max(t, minexp);
  return 1.0 / (1.0 + std::exp(t));
}

double logit(double p) {
  double q = std::min(std::max(0.0, p), 1.0);
  if (q < minlog) return minexp;
  if (1.0 - q < minlog) return maxexp;
  return std::log(q / (1.0 - q));
}

double bincoef(int n, int k) {
  if (k == 0 || k == n) return 1.0;
  if (n - k == 1 || k == 1) return static_cast<double>(n);
  if (n - k == 2 || k == 2) return (static_cast<double>(n) - 1.0) * static_cast<double>(n) * 0.5;
  // lgamma_r: plain lgamma writes the global sign of the gamma function, and
  // this is called from the parallel history sum.
  int sign = 0;
  double t = lgamma_r(static_cast<double>(n) + 1.0, &sign) - lgamma_r(static_cast<double>(k) + 1.0, &sign) -
             lgamma_r(static_cast<double>(n - k) + 1.0, &sign);
  return exprep(t);
}

namespace {
// A strided view of the list, numbered 1..n.
struct Strided {
  double* first;
  int stride;
  double& operator()(int i) const { return first[static_cast<std::ptrdiff_t>(i - 1) * stride]; }
};

void exchange_sort(Strided list, int n) {
  for (int i = 1; i <= n - 1; ++i)
    for (int j = i + 1; j <= n; ++j)
      if (list(i) > list(j)) std::swap(list(i), list(j));
}

void quick(Strided list, int n) {
  // Short lists are cheaper to sort by exchanges than to split further.
  if (n <= 6) {
    exchange_sort(list, n);
    return;
  }
  const double pivot = list(n / 2);
  int i = 0, j = n + 1;
  for (;;) {
    do ++i;
    while (i <= n && !(list(i) >= pivot));
    do --j;
    while (j >= 1 && !(list(j) <= pivot));
    if (i < j) {
      std::swap(list(i), list(j));
    } else {
      if (i == j) ++i;
      break;
    }
  }
  if (j > 1) quick(list, j);
  if (i < n) quick(Strided{&list(i), list.stride}, n - i + 1);
}
}  // namespace

void quick_sort(double* first, int n, int stride) {
  if (n > 1) quick(Strided{first, stride}, n);
}

void interchange_sort(double* first, int n, int stride) {
  if (n > 1) exchange_sort(Strided{first, stride}, n);
}

}  // namespace status_module
