#include "numerics/blas1.h"

#include <cmath>
#include <limits>

namespace numerics::blas1 {

void dscal(int n, double a, double* x) {
  for (int i = 0; i < n; ++i) x[i] = a * x[i];
}

void dswap(int n, double* x, double* y) {
  for (int i = 0; i < n; ++i) {
    const double t = x[i];
    x[i] = y[i];
    y[i] = t;
  }
}

void dcopy(int n, const double* x, double* y) {
  for (int i = 0; i < n; ++i) y[i] = x[i];
}

void daxpy(int n, double a, const double* x, double* y) {
  if (a == 0.0) return;  // as the BLAS: y is left as it is, NaNs in x included
  for (int i = 0; i < n; ++i) y[i] = y[i] + a * x[i];
}

double ddot(int n, const double* x, const double* y) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s = s + x[i] * y[i];
  return s;
}

double dasum(int n, const double* x) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s = s + std::fabs(x[i]);
  return s;
}

double dnrm2(int n, const double* x) {
  // Blue's scaling: squares of mid-range magnitudes are summed as they are,
  // those above tbig scaled down by sbig and those below tsml scaled up by
  // ssml, so no square overflows or vanishes. The thresholds are powers of 2
  // derived from the double format (exponents -1021..1024, 53 digits): tsml =
  // 2^ceil((-1021-1)/2), tbig = 2^floor((1024-53+1)/2), ssml =
  // 2^-floor((-1021-53)/2), sbig = 2^-ceil((1024+53-1)/2).
  static constexpr double tsml = 0x1p-511;
  static constexpr double tbig = 0x1p+486;
  static constexpr double ssml = 0x1p+537;
  static constexpr double sbig = 0x1p-538;
  static constexpr double maxn = std::numeric_limits<double>::max();
  if (n <= 0) return 0.0;
  bool notbig = true;
  double asml = 0.0, amed = 0.0, abig = 0.0;
  for (int i = 0; i < n; ++i) {
    const double ax = std::fabs(x[i]);
    if (ax > tbig) {
      const double t = ax * sbig;
      abig = abig + t * t;
      notbig = false;
    } else if (ax < tsml) {
      if (notbig) {
        const double t = ax * ssml;
        asml = asml + t * t;
      }
    } else {
      amed = amed + ax * ax;  // a NaN lands here and stays in the sum
    }
  }
  double scl = 1.0, sumsq = 0.0;
  const bool amed_counts = amed > 0.0 || amed > maxn || amed != amed;
  if (abig > 0.0) {
    if (amed_counts) abig = abig + (amed * sbig) * sbig;
    scl = 1.0 / sbig;
    sumsq = abig;
  } else if (asml > 0.0) {
    if (amed_counts) {
      amed = std::sqrt(amed);
      asml = std::sqrt(asml) / ssml;
      const double ymin = asml > amed ? amed : asml;
      const double ymax = asml > amed ? asml : amed;
      scl = 1.0;
      const double r = ymin / ymax;
      sumsq = ymax * ymax * (1.0 + r * r);
    } else {
      scl = 1.0 / ssml;
      sumsq = asml;
    }
  } else {
    scl = 1.0;
    sumsq = amed;
  }
  return scl * std::sqrt(sumsq);
}

void drot(int n, double* x, double* y, double c, double s) {
  for (int i = 0; i < n; ++i) {
    const double t = c * x[i] + s * y[i];
    y[i] = c * y[i] - s * x[i];
    x[i] = t;
  }
}

}  // namespace numerics::blas1
