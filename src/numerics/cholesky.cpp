// Cholesky factorisation, condition estimate, determinant and inverse.
#include "numerics/cholesky.h"

#include "numerics/blas1.h"

#include <cfloat>
#include <cmath>

#include "numerics/array_view.h"

namespace numerics {

using detail::MatrixView;
using detail::VectorView;

void dpofa(double* a, std::int32_t lda, std::int32_t n, std::int32_t& info) {
  const MatrixView A(a, lda, n);
  for (int j = 1; j <= n; ++j) {
    info = j;
    double s = 0.0;
    for (int k = 1; k <= j - 1; ++k) {
      // Row k of column j uses the elements of column j already replaced.
      double t = A(k, j) - blas1::ddot(k - 1, A.col(k), A.col(j));
      t = t / A(k, k);
      A(k, j) = t;
      s += t * t;
    }
    s = A(j, j) - s;
    // Exact test, no tolerance. Written so that a NaN pivot fails (a plain
    // s <= 0 lets it through), and an infinite one too: it comes only from an
    // infinite a(j,j), and its square root would pass an infinity on.
    if (!(s > 0.0 && s <= DBL_MAX)) return;
    A(j, j) = std::sqrt(s);
  }
  info = 0;
}

void dpoco(double* a, std::int32_t lda, std::int32_t n, double& rcond, double* z,
           std::int32_t& info) {
  if (n <= 0) {
    // Nothing to estimate; returning here also spares the normalisations a
    // division by the zero norm of an empty vector.
    info = 0;
    rcond = 0.0;
    return;
  }
  const MatrixView A(a, lda, n);
  const VectorView<double> Z(z, n);

  // 1-norm of the symmetric matrix: column sums over the upper triangle, with
  // each element above the diagonal also counted in its row's sum.
  for (int j = 1; j <= n; ++j) {
    Z(j) = blas1::dasum(j, A.col(j));
    for (int i = 1; i <= j - 1; ++i) Z(i) += std::fabs(A(i, j));
  }
  double anorm = 0.0;
  for (int j = 1; j <= n; ++j) anorm = std::fmax(anorm, Z(j));

  dpofa(a, lda, n, info);
  if (info != 0) return;

  // Solve Rᵀw = e, choosing each element of e as +ek or −ek so that w grows
  // as much as it can; a large w points along the large singular directions
  // of A⁻¹.
  double ek = 1.0;
  for (int j = 1; j <= n; ++j) Z(j) = 0.0;
  for (int k = 1; k <= n; ++k) {
    if (Z(k) != 0.0) ek = std::copysign(ek, -Z(k));
    if (std::fabs(ek - Z(k)) > A(k, k)) {
      const double s = A(k, k) / std::fabs(ek - Z(k));
      blas1::dscal(n, s, z);
      ek = s * ek;
    }
    double wk = ek - Z(k);
    double wkm = -ek - Z(k);
    double s = std::fabs(wk);
    double sm = std::fabs(wkm);
    wk = wk / A(k, k);
    wkm = wkm / A(k, k);
    if (k + 1 <= n) {
      for (int j = k + 1; j <= n; ++j) {
        sm += std::fabs(Z(j) + wkm * A(k, j));
        Z(j) = Z(j) + wk * A(k, j);
        s += std::fabs(Z(j));
      }
      if (s < sm) {  // a tie keeps wk
        const double t = wkm - wk;
        wk = wkm;
        for (int j = k + 1; j <= n; ++j) Z(j) = Z(j) + t * A(k, j);
      }
    }
    Z(k) = wk;
  }
  blas1::dscal(n, 1.0 / blas1::dasum(n, z), z);

  // Solve R y = w.
  for (int k = n; k >= 1; --k) {
    if (std::fabs(Z(k)) > A(k, k)) blas1::dscal(n, A(k, k) / std::fabs(Z(k)), z);
    Z(k) = Z(k) / A(k, k);
    blas1::daxpy(k - 1, -Z(k), A.col(k), z);
  }
  blas1::dscal(n, 1.0 / blas1::dasum(n, z), z);

  double ynorm = 1.0;

  // Solve Rᵀv = y.
  for (int k = 1; k <= n; ++k) {
    Z(k) = Z(k) - blas1::ddot(k - 1, A.col(k), z);
    if (std::fabs(Z(k)) > A(k, k)) {
      const double s = A(k, k) / std::fabs(Z(k));
      blas1::dscal(n, s, z);
      ynorm = s * ynorm;
    }
    Z(k) = Z(k) / A(k, k);
  }
  double s = 1.0 / blas1::dasum(n, z);
  blas1::dscal(n, s, z);
  ynorm = s * ynorm;

  // Solve R z = v.
  for (int k = n; k >= 1; --k) {
    if (std::fabs(Z(k)) > A(k, k)) {
      const double sk = A(k, k) / std::fabs(Z(k));
      blas1::dscal(n, sk, z);
      ynorm = sk * ynorm;
    }
    Z(k) = Z(k) / A(k, k);
    blas1::daxpy(k - 1, -Z(k), A.col(k), z);
  }
  s = 1.0 / blas1::dasum(n, z);
  blas1::dscal(n, s, z);
  ynorm = s * ynorm;

  rcond = anorm != 0.0 ? ynorm / anorm : 0.0;
}

namespace {

// Brings det[0] into [1, 10) by powers of ten, counting them in det[1]. The
// caller has made sure det[0] is finite and not zero, so both loops end.
void scale_by_ten(double* det) {
  while (det[0] < 1.0) {
    det[0] = 10.0 * det[0];
    det[1] = det[1] - 1.0;
  }
  while (det[0] >= 10.0) {
    det[0] = det[0] / 10.0;
    det[1] = det[1] + 1.0;
  }
}

}  // namespace

void dpodi(double* a, std::int32_t lda, std::int32_t n, double* det, std::int32_t job) {
  const MatrixView A(a, lda, n);

  if (job / 10 != 0) {
    det[0] = 1.0;
    det[1] = 0.0;
    for (int i = 1; i <= n; ++i) {
      const double r = A(i, i);
      double p = r * r * det[0];
      if (std::isfinite(r) && r != 0.0 && !std::isnormal(p)) {
        // A finite, nonzero diagonal element whose square (times a
        // mantissa below 10) leaves the normal range: scale r itself by
        // powers of ten first, so the determinant keeps its digits.
        double m = std::fabs(r);
        double e = 0.0;
        while (m < 1.0) {
          m = 10.0 * m;
          e -= 1.0;
        }
        while (m >= 10.0) {
          m = m / 10.0;
          e += 1.0;
        }
        p = m * m * det[0];
        det[1] += 2.0 * e;
      }
      det[0] = p;
      // Exactly zero, or not a number or infinite (a non-finite diagonal):
      // the determinant is what it is; scaling it would never end.
      if (det[0] == 0.0 || !std::isfinite(det[0])) break;
      scale_by_ten(det);
    }
  }

  if (job % 10 != 0) {
    // R⁻¹ in place of R.
    for (int k = 1; k <= n; ++k) {
      A(k, k) = 1.0 / A(k, k);
      blas1::dscal(k - 1, -A(k, k), A.col(k));
      for (int j = k + 1; j <= n; ++j) {
        const double t = A(k, j);
        A(k, j) = 0.0;
        blas1::daxpy(k, t, A.col(k), A.col(j));
      }
    }
    // R⁻¹·R⁻ᵀ = A⁻¹ in place, upper triangle.
    for (int j = 1; j <= n; ++j) {
      for (int k = 1; k <= j - 1; ++k) blas1::daxpy(k, A(k, j), A.col(j), A.col(k));
      blas1::dscal(j, A(j, j), A.col(j));
    }
  }
}

}  // namespace numerics
