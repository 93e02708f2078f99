#pragma once
// The rank-one modification of a factorised symmetric matrix that both
// quasi-Newton methods make after each step: B = L·D·Lᵀ is replaced by
// B + sig·z·zᵀ, the factors updated in place. The methods keep the factors
// in different packed layouts, so they hand in accessors of D(i) and L(j, i).
#include "base/farray.h"

namespace optimizers_module {

// d(i) and l(j, i) (j > i) return references to D(i) and L(j, i). z(1..n) is
// destroyed. With w_given, w(1..n) holds L⁻¹z; otherwise it is work space.
// ir is the rank indicator (the number of positive diagonal factors; a
// negative value on entry says the result is expected to lose one rank). eps
// is a small positive number that bounds a downdate which would leave B
// indefinite, or 0. With drop_zero_pivots, a direction whose diagonal factor
// is zero takes no part in L⁻¹z (it is set to 0 and not carried on).
template <class Diagonal, class Lower>
void ldl_rank_one_update(Diagonal d, Lower l, int n, FArray<double, 1>& z, double sig, FArray<double, 1>& w,
                         int& ir, bool w_given, bool drop_zero_pivots, double eps) {
  if (n == 1) {
    d(1) = d(1) + sig * z(1) * z(1);
    ir = 1;
    if (!(d(1) > 0.0)) {
      d(1) = 0.0;
      ir = 0;
    }
    return;
  }
  int mm = 0;
  double tim = 0.0;
  double ti = 0.0;
  if (sig > 0.0) {
    tim = 1.0 / sig;
  } else {
    if (sig == 0.0 || ir == 0) return;
    // w = L⁻¹z by forward substitution (unless given), and ti = 1/sig +
    // zᵀB⁻¹z: the downdated matrix stays positive definite exactly when ti < 0.
    ti = 1.0 / sig;
    if (!w_given)
      for (int i = 1; i <= n; ++i) w(i) = z(i);
    for (int i = 1; i <= n; ++i) {
      if (drop_zero_pivots && d(i) <= 0.0) {
        w(i) = 0.0;
        continue;
      }
      const double v = w(i);
      if (d(i) != 0.0) ti += v * v / d(i);
      if (!w_given)
        for (int j = i + 1; j <= n; ++j) w(j) -= l(j, i) * v;
    }
    bool new_diagonal = true;
    if (ir <= 0) {
      ti = 0.0;
      ir = -ir - 1;
    } else if (ti > 0.0) {
      ti = eps / sig;
      if (eps == 0.0) ir = ir - 1;
    } else {
      tim = 1.0 / sig;
      new_diagonal = false;
    }
    if (new_diagonal) {
      // The new diagonal terms, from the last one back.
      mm = 1;
      tim = ti;
      for (int j = n; j >= 1; --j) {
        if (d(j) != 0.0) tim = ti - w(j) * w(j) / d(j);
        w(j) = ti;
        ti = tim;
      }
    }
  }

  for (int i = 1; i <= n; ++i) {
    const double v = z(i);
    if (d(i) <= 0.0) {
      if (ir <= 0 && sig >= 0.0 && v != 0.0) {
        // A zero diagonal factor takes up the new direction: the rank grows.
        ir = 1 - ir;
        d(i) = v * v / tim;
        for (int k = i + 1; k <= n; ++k) l(k, i) = z(k) / v;
        return;
      }
      ti = tim;
      continue;
    }
    const double al = v / d(i);
    ti = (mm == 0) ? tim + v * al : w(i);
    const double r = ti / tim;
    d(i) = d(i) * r;
    if (r == 0.0 || i == n) break;
    const double b = al / ti;
    if (r > 4.0) {
      // A large growth of the diagonal: the form that keeps the old factor in
      // a temporary loses less accuracy.
      const double gm = tim / ti;
      for (int j = i + 1; j <= n; ++j) {
        const double y = l(j, i);
        l(j, i) = b * z(j) + y * gm;
        z(j) = z(j) - v * y;
      }
    } else {
      for (int j = i + 1; j <= n; ++j) {
        z(j) = z(j) - v * l(j, i);
        l(j, i) = l(j, i) + b * z(j);
      }
    }
    tim = ti;
  }
  if (ir < 0) ir = -ir;
}

}  // namespace optimizers_module
