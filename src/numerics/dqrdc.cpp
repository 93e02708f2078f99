// Householder QR factorisation with optional column pivoting, and its use for
// least squares (LINPACK DQRDC and DQRSL form).
#include "numerics/blas1.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "numerics/linpack.h"

namespace numerics {

void dqrdc(double* x, int ldx, int n, int p, double* qraux, int* jpvt, double* work, int job) {
  auto X = [=](int i, int j) -> double& {
    return x[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ldx];
  };
  auto QA = [=](int j) -> double& { return qraux[j - 1]; };
  auto JP = [=](int j) -> int& { return jpvt[j - 1]; };
  auto W = [=](int j) -> double& { return work[j - 1]; };

  // Free columns, the only ones that take part in pivoting, are pl..pu.
  int pl = 1;
  int pu = 0;
  if (job != 0) {
    // Leading columns to the front, in their order.
    for (int j = 1; j <= p; ++j) {
      const bool initial = JP(j) > 0;
      const bool final_col = JP(j) < 0;
      JP(j) = final_col ? -j : j;
      if (initial) {
        if (j != pl) blas1::dswap(n, &X(1, pl), &X(1, j));
        JP(j) = JP(pl);
        JP(pl) = j;
        ++pl;
      }
    }
    // Trailing columns to the back.
    pu = p;
    for (int j = p; j >= 1; --j) {
      if (JP(j) < 0) {
        JP(j) = -JP(j);
        if (j != pu) {
          blas1::dswap(n, &X(1, pu), &X(1, j));
          std::swap(JP(pu), JP(j));
        }
        --pu;
      }
    }
  }

  // Norms of the free columns: qraux keeps the running (downdated) norm,
  // work the norm last computed in full.
  for (int j = pl; j <= pu; ++j) {
    QA(j) = blas1::dnrm2(n, &X(1, j));
    W(j) = QA(j);
  }

  const int lup = std::min(n, p);
  for (int l = 1; l <= lup; ++l) {
    if (pl <= l && l < pu) {
      // The free column of largest reduced norm; the first one wins a tie.
      double maxnrm = 0.0;
      int maxj = l;
      for (int j = l; j <= pu; ++j) {
        if (QA(j) > maxnrm) {
          maxnrm = QA(j);
          maxj = j;
        }
      }
      if (maxj != l) {
        blas1::dswap(n, &X(1, l), &X(1, maxj));
        QA(maxj) = QA(l);
        W(maxj) = W(l);
        std::swap(JP(maxj), JP(l));
      }
    }
    QA(l) = 0.0;
    if (l == n) continue;

    // The reflection that zeroes x(l+1..n, l).
    double nrmxl = blas1::dnrm2(n - l + 1, &X(l, l));
    if (nrmxl == 0.0) continue;
    if (X(l, l) != 0.0) nrmxl = std::copysign(nrmxl, X(l, l));
    blas1::dscal(n - l + 1, 1.0 / nrmxl, &X(l, l));
    X(l, l) = 1.0 + X(l, l);

    for (int j = l + 1; j <= p; ++j) {
      const double t = -blas1::ddot(n - l + 1, &X(l, l), &X(l, j)) / X(l, l);
      blas1::daxpy(n - l + 1, t, &X(l, l), &X(l, j));
      if (j < pl || j > pu || QA(j) == 0.0) continue;
      // Downdate the norm of the rest of column j by the element just
      // moved into row l, in O(1). Once 0.05 * tau * (qraux/work)^2 no
      // longer changes 1 the downdated norm has shrunk so far below the last
      // full norm that cancellation has eaten its digits: compute it from
      // the column again (LINPACK's 0.05 rule).
      const double r = std::fabs(X(l, j)) / QA(j);
      const double tau = std::max(0.0, 1.0 - r * r);
      const double ratio = QA(j) / W(j);
      const double tt = 1.0 + 0.05 * tau * (ratio * ratio);
      if (tt != 1.0) {
        QA(j) = QA(j) * std::sqrt(tau);
      } else {
        QA(j) = blas1::dnrm2(n - l, &X(l + 1, j));
        W(j) = QA(j);
      }
    }
    QA(l) = X(l, l);
    X(l, l) = -nrmxl;
  }
}

void dqrsl(double* x, int ldx, int n, int k, const double* qraux, const double* y, double* qy,
           double* qty, double* b, double* rsd, double* xb, int job, int& info) {
  auto X = [=](int i, int j) -> double& {
    return x[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ldx];
  };
  auto QA = [=](int j) { return qraux[j - 1]; };

  info = 0;
  if (k < 1) {
    info = -4;
    return;
  }
  const bool cqy = job / 10000 != 0;
  const bool cqty = job % 10000 != 0;
  const bool cb = (job % 1000) / 100 != 0;
  const bool cr = (job % 100) / 10 != 0;
  const bool cxb = job % 10 != 0;

  // Columns beyond n: their coefficients are set to 0 and the rest solved
  // as for k = n.
  if (k > n) {
    if (cb)
      for (int j = n + 1; j <= k; ++j) b[j - 1] = 0.0;
    k = n;
  }
  const int ju = std::min(k, n - 1);

  if (ju == 0) {  // n = 1: Q is the identity
    if (cqy) qy[0] = y[0];
    if (cqty) qty[0] = y[0];
    if (cxb) xb[0] = y[0];
    if (cb) {
      if (X(1, 1) == 0.0)
        info = 1;
      else
        b[0] = y[0] / X(1, 1);
    }
    if (cr) rsd[0] = 0.0;
    return;
  }

  // H_j w for the vector w: x(j..n, j) holds the reflection vector once
  // qraux(j) is put in its leading place.
  auto reflect = [&](int j, double* w) {
    const double t = -blas1::ddot(n - j + 1, &X(j, j), &w[j - 1]) / X(j, j);
    blas1::daxpy(n - j + 1, t, &X(j, j), &w[j - 1]);
  };

  if (cqy && qy != y) blas1::dcopy(n, y, qy);
  if (cqty && qty != y) blas1::dcopy(n, y, qty);
  if (cqy) {
    for (int j = ju; j >= 1; --j) {
      if (QA(j) == 0.0) continue;
      const double temp = X(j, j);
      X(j, j) = QA(j);
      reflect(j, qy);
      X(j, j) = temp;
    }
  }
  if (cqty) {
    for (int j = 1; j <= ju; ++j) {
      if (QA(j) == 0.0) continue;
      const double temp = X(j, j);
      X(j, j) = QA(j);
      reflect(j, qty);
      X(j, j) = temp;
    }
  }

  // The order of these copies decides the result when qty shares storage
  // with b, rsd or xb.
  if (cb && b != qty) blas1::dcopy(k, qty, b);
  if (cxb && xb != qty) blas1::dcopy(k, qty, xb);
  if (cr && k < n && rsd != qty) blas1::dcopy(n - k, &qty[k], &rsd[k]);
  if (cxb)
    for (int i = k + 1; i <= n; ++i) xb[i - 1] = 0.0;
  if (cr)
    for (int i = 1; i <= k; ++i) rsd[i - 1] = 0.0;

  if (cb) {
    // Back substitution with R; an exactly zero diagonal element stops it.
    for (int j = k; j >= 1; --j) {
      if (X(j, j) == 0.0) {
        info = j;
        break;
      }
      b[j - 1] /= X(j, j);
      if (j != 1) blas1::daxpy(j - 1, -b[j - 1], &X(1, j), b);
    }
  }

  if (cr || cxb) {
    for (int j = ju; j >= 1; --j) {
      if (QA(j) == 0.0) continue;
      const double temp = X(j, j);
      X(j, j) = QA(j);
      if (cr) reflect(j, rsd);
      if (cxb) reflect(j, xb);
      X(j, j) = temp;
    }
  }
}

}  // namespace numerics
