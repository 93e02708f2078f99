// Golub-Kahan-Reinsch singular value decomposition (LINPACK DSVDC form).
#include "numerics/blas1.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "numerics/linpack.h"

namespace numerics {

void rotation(double& a, double b, double& c, double& s) {
  // Scaling by |a| + |b| rather than by max(|a|, |b|): the results of the
  // decomposition are defined with this rounding, whatever the system BLAS's
  // own drotg does (recent reference BLAS scales by the maximum, which moves
  // the last bit of r in about half of all cases).
  const double roe = std::fabs(a) > std::fabs(b) ? a : b;
  const double scale = std::fabs(a) + std::fabs(b);
  if (scale == 0.0) {
    c = 1.0;
    s = 0.0;
    a = 0.0;
    return;
  }
  const double as = a / scale;
  const double bs = b / scale;
  const double r = std::copysign(1.0, roe) * (scale * std::sqrt(as * as + bs * bs));
  c = a / r;
  s = b / r;
  a = r;
}

void dsvdc(double* x, int ldx, int n, int p, double* s, double* e, double* u, int ldu, double* v,
           int ldv, double* work, int job, int& info) {
  // 1-based access to the arrays, as the algorithm is written.
  auto X = [=](int i, int j) -> double& {
    return x[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ldx];
  };
  auto U = [=](int i, int j) -> double& {
    return u[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ldu];
  };
  auto V = [=](int i, int j) -> double& {
    return v[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ldv];
  };
  auto S = [=](int i) -> double& { return s[i - 1]; };
  auto E = [=](int i) -> double& { return e[i - 1]; };
  auto W = [=](int i) -> double& { return work[i - 1]; };

  // The iteration limit: 30 QR sweeps in a row without a converged value.
  constexpr int maxit = 30;

  info = 0;
  const int jobu = (job % 100) / 10;
  const bool wantu = jobu != 0;
  const bool wantv = job % 10 != 0;
  const int ncu = jobu > 1 ? std::min(n, p) : n;

  if (n < 1 || p < 1) {
    // No singular values; the vectors that exist are the unit vectors.
    if (wantu)
      for (int j = 1; j <= ncu; ++j) {
        for (int i = 1; i <= n; ++i) U(i, j) = 0.0;
        U(j, j) = 1.0;
      }
    if (wantv)
      for (int j = 1; j <= p; ++j) {
        for (int i = 1; i <= p; ++i) V(i, j) = 0.0;
        V(j, j) = 1.0;
      }
    return;
  }

  // Reduce x to bidiagonal form: column reflections put the diagonal in s,
  // row reflections the superdiagonal in e.
  const int nct = std::min(n - 1, p);
  const int nrt = std::max(0, std::min(p - 2, n));
  const int lu = std::max(nct, nrt);
  for (int l = 1; l <= lu; ++l) {
    const int lp1 = l + 1;
    if (l <= nct) {
      S(l) = blas1::dnrm2(n - l + 1, &X(l, l));
      if (S(l) != 0.0) {
        if (X(l, l) != 0.0) S(l) = std::copysign(S(l), X(l, l));
        blas1::dscal(n - l + 1, 1.0 / S(l), &X(l, l));
        X(l, l) = 1.0 + X(l, l);
      }
      S(l) = -S(l);
    }
    for (int j = lp1; j <= p; ++j) {
      if (l <= nct && S(l) != 0.0) {
        const double t = -blas1::ddot(n - l + 1, &X(l, l), &X(l, j)) / X(l, l);
        blas1::daxpy(n - l + 1, t, &X(l, l), &X(l, j));
      }
      // Row l of x, the part that the row reflection will act on.
      E(j) = X(l, j);
    }
    if (wantu && l <= nct)
      for (int i = l; i <= n; ++i) U(i, l) = X(i, l);
    if (l <= nrt) {
      E(l) = blas1::dnrm2(p - l, &E(lp1));
      if (E(l) != 0.0) {
        if (E(lp1) != 0.0) E(l) = std::copysign(E(l), E(lp1));
        blas1::dscal(p - l, 1.0 / E(l), &E(lp1));
        E(lp1) = 1.0 + E(lp1);
      }
      E(l) = -E(l);
      if (lp1 <= n && E(l) != 0.0) {
        // The row reflection, applied column by column through work.
        for (int i = lp1; i <= n; ++i) W(i) = 0.0;
        for (int j = lp1; j <= p; ++j) blas1::daxpy(n - l, E(j), &X(lp1, j), &W(lp1));
        for (int j = lp1; j <= p; ++j)
          blas1::daxpy(n - l, -E(j) / E(lp1), &W(lp1), &X(lp1, j));
      }
      if (wantv)
        for (int i = lp1; i <= p; ++i) V(i, l) = E(i);
    }
  }

  // The bidiagonal matrix of order m.
  int m = std::min(p, n + 1);
  const int nctp1 = nct + 1;
  const int nrtp1 = nrt + 1;
  if (nct < p) S(nctp1) = X(nctp1, nctp1);
  if (n < m) S(m) = 0.0;
  if (nrtp1 < m) E(nrtp1) = X(nrtp1, m);
  E(m) = 0.0;

  if (wantu) {
    for (int j = nctp1; j <= ncu; ++j) {
      for (int i = 1; i <= n; ++i) U(i, j) = 0.0;
      U(j, j) = 1.0;
    }
    for (int l = nct; l >= 1; --l) {
      if (S(l) != 0.0) {
        for (int j = l + 1; j <= ncu; ++j) {
          const double t = -blas1::ddot(n - l + 1, &U(l, l), &U(l, j)) / U(l, l);
          blas1::daxpy(n - l + 1, t, &U(l, l), &U(l, j));
        }
        blas1::dscal(n - l + 1, -1.0, &U(l, l));
        U(l, l) = 1.0 + U(l, l);
        for (int i = 1; i <= l - 1; ++i) U(i, l) = 0.0;
      } else {
        for (int i = 1; i <= n; ++i) U(i, l) = 0.0;
        U(l, l) = 1.0;
      }
    }
  }

  if (wantv) {
    for (int l = p; l >= 1; --l) {
      const int lp1 = l + 1;
      if (l <= nrt && E(l) != 0.0) {
        for (int j = lp1; j <= p; ++j) {
          const double t = -blas1::ddot(p - l, &V(lp1, l), &V(lp1, j)) / V(lp1, l);
          blas1::daxpy(p - l, t, &V(lp1, l), &V(lp1, j));
        }
      }
      for (int i = 1; i <= p; ++i) V(i, l) = 0.0;
      V(l, l) = 1.0;
    }
  }

  // Drive the superdiagonal to zero.
  const int mm = m;
  int iter = 0;
  while (m > 0) {
    if (iter >= maxit) {
      info = m;
      return;
    }

    // Negligible elements: no tolerance, an element is negligible exactly
    // when adding it to its neighbours does not change their sum.
    int l = m - 1;
    for (; l >= 1; --l) {
      const double test = std::fabs(S(l)) + std::fabs(S(l + 1));
      if (test + std::fabs(E(l)) == test) {
        E(l) = 0.0;
        break;
      }
    }
    // l = 0 when nothing was found.
    int kase;
    if (l == m - 1) {
      kase = 4;
    } else {
      int ls = m;
      for (; ls > l; --ls) {
        double test = 0.0;
        if (ls != m) test += std::fabs(E(ls));
        if (ls != l + 1) test += std::fabs(E(ls - 1));
        if (test + std::fabs(S(ls)) == test) {
          S(ls) = 0.0;
          break;
        }
      }
      if (ls == l) {
        kase = 3;
      } else if (ls == m) {
        kase = 1;
      } else {
        kase = 2;
        l = ls;
      }
    }
    ++l;

    switch (kase) {
      case 1: {  // s(m) negligible: chase e(m-1) up the column m of V
        double f = E(m - 1);
        E(m - 1) = 0.0;
        if (f == 0.0) {
          // Only a NaN can bring us here (with finite values a zero e(m-1)
          // is found negligible first); the rotations would change nothing
          // and the next pass would choose this case again, for ever.
          info = m;
          return;
        }
        for (int k = m - 1; k >= l; --k) {
          double t1 = S(k);
          double cs, sn;
          rotation(t1, f, cs, sn);
          S(k) = t1;
          if (k != l) {
            f = -sn * E(k - 1);
            E(k - 1) = cs * E(k - 1);
          }
          if (wantv) blas1::drot(p, &V(1, k), &V(1, m), cs, sn);
        }
        break;
      }
      case 2: {  // split at a negligible s(l-1)
        double f = E(l - 1);
        E(l - 1) = 0.0;
        if (f == 0.0) {
          // As in case 1: reachable only through a NaN, and no progress.
          info = m;
          return;
        }
        for (int k = l; k <= m; ++k) {
          double t1 = S(k);
          double cs, sn;
          rotation(t1, f, cs, sn);
          S(k) = t1;
          f = -sn * E(k);
          E(k) = cs * E(k);
          // Row n+1 of the bidiagonal matrix (p > n) has no left vector;
          // with finite values it is settled by case 1 before any split.
          if (wantu && k <= n) blas1::drot(n, &U(1, k), &U(1, l - 1), cs, sn);
        }
        break;
      }
      case 3: {  // one implicitly shifted QR sweep on rows l..m
        const double scale = std::max({std::fabs(S(m)), std::fabs(S(m - 1)), std::fabs(E(m - 1)),
                                       std::fabs(S(l)), std::fabs(E(l))});
        const double sm = S(m) / scale;
        const double smm1 = S(m - 1) / scale;
        const double emm1 = E(m - 1) / scale;
        const double sl = S(l) / scale;
        const double el = E(l) / scale;
        const double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / 2.0;
        const double c = (sm * emm1) * (sm * emm1);
        double shift = 0.0;
        if (b != 0.0 || c != 0.0) {
          shift = std::sqrt(b * b + c);
          if (b < 0.0) shift = -shift;
          shift = c / (b + shift);
        }
        double f = (sl + sm) * (sl - sm) + shift;
        double g = sl * el;
        for (int k = l; k <= m - 1; ++k) {
          double cs, sn;
          rotation(f, g, cs, sn);
          if (k != l) E(k - 1) = f;
          f = cs * S(k) + sn * E(k);
          E(k) = cs * E(k) - sn * S(k);
          g = sn * S(k + 1);
          S(k + 1) = cs * S(k + 1);
          if (wantv) blas1::drot(p, &V(1, k), &V(1, k + 1), cs, sn);
          rotation(f, g, cs, sn);
          S(k) = f;
          f = cs * E(k) + sn * S(k + 1);
          S(k + 1) = -sn * E(k) + cs * S(k + 1);
          g = sn * E(k + 1);
          E(k + 1) = cs * E(k + 1);
          if (wantu && k < n) blas1::drot(n, &U(1, k), &U(1, k + 1), cs, sn);
        }
        E(m - 1) = f;
        ++iter;
        break;
      }
      default: {  // s(l) has converged: make it positive and sort it in
        if (std::isnan(S(l))) {
          // A lone value (m = 1) converges without any test, so a NaN can
          // arrive here; it is no singular value and must not pass as one.
          info = m;
          return;
        }
        if (S(l) < 0.0) {
          S(l) = -S(l);
          if (wantv) blas1::dscal(p, -1.0, &V(1, l));
        }
        while (l < mm && S(l) < S(l + 1)) {
          std::swap(S(l), S(l + 1));
          if (wantv && l < p) blas1::dswap(p, &V(1, l), &V(1, l + 1));
          if (wantu && l < n) blas1::dswap(n, &U(1, l), &U(1, l + 1));
          ++l;
        }
        iter = 0;
        --m;
        break;
      }
    }
  }
}

}  // namespace numerics
