// Gauss quadrature rules by the Golub-Welsch method.
#include "numerics/gaussq.h"

#include <cmath>

#include "base/numeric_utilities.h"
#include "numerics/array_view.h"

namespace numerics {

using detail::VectorView;

namespace {

// Zeroth moments of kinds 2, 3 and 4, as the doubles nearest π, π/2 and √π.
using status_module::pi;
constexpr double half_pi = 1.5707963267948966;
constexpr double root_pi = 1.7724538509055159;

// 2⁻⁵², the spacing of doubles at 1: an off-diagonal element this small
// against its two diagonal neighbours no longer moves their eigenvalues.
constexpr double machep = 2.220446049250313e-16;

// At most this many QL steps per eigenvalue, the limit of the implicit QL
// method of EISPACK; two or three are the rule.
constexpr int max_ql_steps = 30;

}  // namespace

void class_(std::int32_t kind, std::int32_t n, double alpha, double beta, double* b, double* a,
            double& muzero) {
  if (kind < 1 || kind > 6 || n < 1) return;
  const VectorView<double> A(a, n);
  const VectorView<double> B(b, n);
  const int nm1 = n - 1;

  switch (kind) {
    case 1:  // Legendre
      muzero = 2.0;
      for (int i = 1; i <= nm1; ++i) {
        A(i) = 0.0;
        const double abi = i;
        B(i) = abi / std::sqrt(4.0 * abi * abi - 1.0);
      }
      A(n) = 0.0;
      return;

    case 2:  // Chebyshev, first kind
      muzero = pi;
      for (int i = 1; i <= nm1; ++i) {
        A(i) = 0.0;
        B(i) = 0.5;
      }
      B(1) = std::sqrt(0.5);
      A(n) = 0.0;
      return;

    case 3:  // Chebyshev, second kind
      muzero = half_pi;
      for (int i = 1; i <= nm1; ++i) {
        A(i) = 0.0;
        B(i) = 0.5;
      }
      A(n) = 0.0;
      return;

    case 4:  // Hermite
      muzero = root_pi;
      for (int i = 1; i <= nm1; ++i) {
        A(i) = 0.0;
        B(i) = std::sqrt(i / 2.0);
      }
      A(n) = 0.0;
      return;

    case 5: {  // Jacobi
      const double ab = alpha + beta;
      double abi = 2.0 + ab;
      muzero = std::pow(2.0, ab + 1.0) * std::tgamma(alpha + 1.0) * std::tgamma(beta + 1.0) /
               std::tgamma(abi);
      A(1) = (beta - alpha) / abi;
      B(1) = std::sqrt(4.0 * (1.0 + alpha) * (1.0 + beta) / ((abi + 1.0) * abi * abi));
      const double a2b2 = beta * beta - alpha * alpha;
      for (int i = 2; i <= nm1; ++i) {
        abi = 2.0 * i + ab;
        A(i) = a2b2 / ((abi - 2.0) * abi);
        B(i) = std::sqrt(4.0 * i * (i + alpha) * (i + beta) * (i + ab) /
                         ((abi * abi - 1.0) * abi * abi));
      }
      // The general diagonal formula for i = 1 divides by α + β, which is 0
      // for every symmetric weight (Legendre and Gegenbauer included): a
      // one-point rule keeps a(1) = (β − α)/(α + β + 2), its limit.
      if (n >= 2) {
        abi = 2.0 * n + ab;
        A(n) = a2b2 / ((abi - 2.0) * abi);
      }
      return;
    }

    case 6:  // generalised Laguerre
      muzero = std::tgamma(alpha + 1.0);
      for (int i = 1; i <= nm1; ++i) {
        A(i) = 2.0 * i - 1.0 + alpha;
        B(i) = std::sqrt(i * (i + alpha));
      }
      A(n) = 2.0 * n - 1.0 + alpha;
      return;
  }
}

double solve(double shift, std::int32_t n, const double* a, const double* b) {
  const VectorView<const double> A(a, n);
  const VectorView<const double> B(b, n);
  double alpha = A(1) - shift;
  for (int i = 2; i <= n - 1; ++i) alpha = A(i) - shift - B(i - 1) * B(i - 1) / alpha;
  return 1.0 / alpha;
}

void gausq2(std::int32_t n, double* d, double* e, double* z, std::int32_t& ierr) {
  ierr = 0;
  if (n == 1) return;
  const VectorView<double> D(d, n);
  const VectorView<double> E(e, n);
  const VectorView<double> Z(z, n);

  E(n) = 0.0;
  for (int l = 1; l <= n; ++l) {
    int steps = 0;
    for (;;) {
      // The first negligible off-diagonal element from l on splits the matrix.
      int m = l;
      for (; m < n; ++m) {
        if (std::fabs(E(m)) <= machep * (std::fabs(D(m)) + std::fabs(D(m + 1)))) break;
      }
      if (m == l) break;  // d(l) has converged
      if (steps == max_ql_steps) {
        ierr = l;
        return;
      }
      ++steps;

      // Wilkinson-type shift from the leading 2×2 block of rows l..m.
      double g = (D(l + 1) - D(l)) / (2.0 * E(l));
      double r = std::sqrt(g * g + 1.0);
      g = D(m) - D(l) + E(l) / (g + std::copysign(r, g));
      double s = 1.0;
      double c = 1.0;
      double p = 0.0;
      for (int i = m - 1; i >= l; --i) {
        double f = s * E(i);
        const double bb = c * E(i);
        if (std::fabs(f) >= std::fabs(g)) {
          c = g / f;
          r = std::sqrt(c * c + 1.0);
          E(i + 1) = f * r;
          s = 1.0 / r;
          c = c * s;
        } else {
          s = f / g;
          r = std::sqrt(s * s + 1.0);
          E(i + 1) = g * r;
          c = 1.0 / r;
          s = s * c;
        }
        g = D(i + 1) - p;
        r = (D(i) - g) * s + 2.0 * c * bb;
        p = s * r;
        D(i + 1) = g + p;
        g = c * r - bb;
        // Only the first row of the eigenvector matrix is carried.
        f = Z(i + 1);
        Z(i + 1) = s * Z(i) + c * f;
        Z(i) = c * Z(i) - s * f;
      }
      D(l) = D(l) - p;
      E(l) = g;
      E(m) = 0.0;
    }
  }

  // Ascending order; a later element replaces the minimum only when smaller.
  for (int i = 1; i <= n - 1; ++i) {
    int k = i;
    double p = D(i);
    for (int j = i + 1; j <= n; ++j) {
      if (D(j) < p) {
        k = j;
        p = D(j);
      }
    }
    if (k != i) {
      D(k) = D(i);
      D(i) = p;
      const double zi = Z(i);
      Z(i) = Z(k);
      Z(k) = zi;
    }
  }
}

void gaussq(std::int32_t kind, std::int32_t n, double alpha, double beta, std::int32_t kpts,
            const double* endpts, double* b, double* t, double* w, std::int32_t& ierr) {
  // Arguments that would give no rule at all, or one computed from unset
  // values, are refused before anything is written.
  const bool radau = kpts == 1;
  const bool lobatto = kpts == 2;
  if (kind < 1 || kind > 6) {
    ierr = -1;
    return;
  }
  if (n < 1 || ((radau || lobatto) && n < 2)) {
    ierr = -2;
    return;
  }
  // Written so that NaN fails: the weight is not integrable at α, β ≤ −1.
  if ((kind == 5 || kind == 6) && !(alpha > -1.0)) {
    ierr = -3;
    return;
  }
  if (kind == 5 && !(beta > -1.0)) {
    ierr = -4;
    return;
  }
  if ((radau && !std::isfinite(endpts[0])) ||
      (lobatto && !(std::isfinite(endpts[0]) && std::isfinite(endpts[1]) && endpts[0] != endpts[1]))) {
    ierr = -6;
    return;
  }

  const VectorView<double> B(b, n);
  const VectorView<double> T(t, n);
  const VectorView<double> W(w, n);

  double muzero = 0.0;
  class_(kind, n, alpha, beta, b, t, muzero);

  if (radau) {
    // The last diagonal element that makes endpts[0] an eigenvalue.
    T(n) = endpts[0] + B(n - 1) * B(n - 1) * solve(endpts[0], n, t, b);
  } else if (lobatto) {
    // The last diagonal and off-diagonal elements that make both end points
    // eigenvalues.
    const double gam = solve(endpts[0], n, t, b);
    const double t1 = (endpts[0] - endpts[1]) / (solve(endpts[1], n, t, b) - gam);
    B(n - 1) = std::sqrt(t1);
    T(n) = endpts[0] + gam * t1;
  }

  W(1) = 1.0;
  for (int i = 2; i <= n; ++i) W(i) = 0.0;
  gausq2(n, t, b, w, ierr);
  for (int i = 1; i <= n; ++i) W(i) = muzero * W(i) * W(i);

  if (ierr == 0) {
    for (int i = 1; i <= n; ++i) {
      if (!std::isfinite(T(i)) || !std::isfinite(W(i))) {
        ierr = n + 1;
        break;
      }
    }
  }
}

}  // namespace numerics
