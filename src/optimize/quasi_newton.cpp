// Quasi-Newton minimisation with a factorised Hessian approximation.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "base/listing.h"
#include "base/model_settings.h"
#include "optimize/ldl_update.h"
#include "optimize/optimizers_module.h"

namespace sm = status_module;

namespace optimizers_module {

void va09ad_mc11ad(FArray<double, 1>& a, int n, FArray<double, 1>& z, double sig,
                   FArray<double, 1>& w, int& ir, int mk, double eps) {
  // The factors packed by columns of the lower triangle: D(i) heads column
  // i, L(i+1..n, i) follow it.
  auto diagonal_at = [n](int i) { return (i - 1) * n - (i - 1) * (i - 2) / 2 + 1; };
  ldl_rank_one_update([&a, diagonal_at](int i) -> double& { return a(diagonal_at(i)); },
                      [&a, diagonal_at](int j, int i) -> double& { return a(diagonal_at(i) + (j - i)); }, n, z,
                      sig, w, ir, mk == 1, false, eps);
}

namespace {

// Trace of the iteration: counts, value, and with a positive interval the
// point and the gradient.
void trace_lines(base::Listing& listing, std::string_view counts, double f, int n, FArray<double, 1>& x, FArray<double, 1>& g,
                 bool full, bool to_screen) {
  std::string value = ffmt::format("(1x,'Current Function Value = ',g15.7)", f);
  std::string point, gradient;
  if (full) {
    point = ffmt::format("(1x,'Current Parameter Values:')") +
            ffmt::format("(5g15.7)", std::span<const double>(x.data(), static_cast<std::size_t>(n)));
    gradient = ffmt::format("(1x,'Current Gradient:')") +
               ffmt::format("(5g15.7)", std::span<const double>(g.data(), static_cast<std::size_t>(n)));
  }
  listing.sysout.write(counts);
  if (to_screen) listing.syscrn.write(counts);
  listing.sysout.write(value);
  if (to_screen) listing.syscrn.write(value);
  if (full) {
    listing.sysout.write(point);
    if (to_screen) listing.syscrn.write(point);
    listing.sysout.write(gradient);
    if (to_screen) listing.syscrn.write(gradient);
  }
  listing.sysout.flush();
}

}  // namespace

int quasi_newton_minimise(base::Listing& listing, const std::string& model_name, const Objective& funct, int n, FArray<double, 1>& x, double& f, FArray<double, 1>& g,
                          FArray<double, 1>& h, FArray<double, 1>& w, double dfn, const FArray<double, 1>& eps,
                          int mode, int maxfn, int iprint, int& iexit, int& itn) {
  const int np = n + 1;
  const int n1 = n - 1;
  const int nn = n * np / 2;
  const int is = n;      // w(is+i): the gradient where the iteration began
  const int iu = 2 * n;  // w(iu+i): the search direction, then the new gradient
  // Position of D(j) in the packed factors.
  auto diag = [n](int j) { return 1 + (j - 1) * n - (j - 1) * (j - 2) / 2; };

  if (iprint != 0) listing.sysout.put("('  ENTERING MINIMIZATION'/)");
  iexit = 0;
  int ir = n;
  if (mode == 1) {
    for (int k = 1; k <= nn; ++k) h(k) = 0.0;
    for (int j = 1; j <= n; ++j) h(diag(j)) = 1.0;
  } else {
    // Factors supplied by the caller; a zero diagonal factor lowers the rank.
    ir = 0;
    for (int j = 1; j <= n; ++j)
      if (h(diag(j)) > 0.0) ++ir;
  }

  f = 0.0;
  itn = 0;
  funct.gradient(n, x, f, g);
  int ifn = 1;
  double df;
  if (dfn > 0.0)
    df = dfn;
  else if (dfn == 0.0)
    df = f;
  else
    df = std::fabs(dfn * f);
  if (df <= 0.0) df = 1.0;

  const std::string model = model_name.substr(0, 80);
  bool restore_gradient = true;  // exit inside an iteration: g back to its start
  for (;;) {
    if (iprint != 0 && itn % iprint == 0) {
      trace_lines(listing, ffmt::format("(24i5)", itn, ifn, maxfn, iexit), f, n, x, g, iprint > 0, true);
    }
    listing.outtext(model + " Iteration " + sm::adjustfmt(itn) + " -2logL:" + listing.f14(f));
    ++itn;

    for (int i = 1; i <= n; ++i) w(is + i) = g(i);
    if (ir >= n) {
      // Solve (L·D·Lᵀ)·y = gradient in place in g; w(1..n) keeps L⁻¹·gradient
      // for the first factor update.
      w(1) = g(1);
      for (int i = 2; i <= n; ++i) {
        int ij = i;
        int i1 = i - 1;
        double v = g(i);
        for (int j = 1; j <= i1; ++j) {
          v -= h(ij) * g(j);
          ij += n - j;
        }
        w(i) = v;
        g(i) = v;
      }
      g(n) = g(n) / h(nn);
      int ij = nn;
      for (int nip = 1; nip <= n1; ++nip) {
        int i = n - nip;
        ij -= nip + 1;
        double v = g(i) / h(ij);
        int ip = ij;
        for (int j = i + 1; j <= n; ++j) {
          ++ip;
          v -= h(ip) * g(j);
        }
        g(i) = v;
      }
    }
    // Otherwise the factors are singular: steepest descent along -g.

    double gs = 0.0;
    for (int i = 1; i <= n; ++i) {
      w(iu + i) = -g(i);
      gs -= w(is + i) * g(i);
    }
    iexit = 2;
    // A direction that is not downhill ends the run; so does one whose slope
    // is not a number (a gradient or factors that are not finite), and a value
    // at the start that is not finite, from which no decrease can be measured.
    if (!(gs < 0.0) || !std::isfinite(f)) break;

    const double gs0 = gs;
    double alpha = std::min(-2.0 * df / gs, 1.0);
    const double f0 = f;
    double tot = 0.0;
    double fy = 0.0;
    double gys = 0.0;
    int icon = 0;
    bool accepted = false;
    for (;;) {
      iexit = 3;
      // ">=" and not "==": a limit below 1 stops here instead of never.
      if (ifn >= maxfn) break;
      iexit = 1;
      icon = 0;
      for (int i = 1; i <= n; ++i) {
        double z = alpha * w(iu + i);
        if (std::fabs(z) >= eps(i)) icon = 1;
        x(i) = x(i) + z;
      }
      funct.gradient(n, x, fy, g);
      ++ifn;
      gys = 0.0;
      for (int i = 1; i <= n; ++i) gys += g(i) * w(iu + i);
      // A value or slope that is not a finite number is a failed trial: the
      // comparisons below would all be false for it and send the search
      // outwards by ever larger steps.
      const bool usable = std::isfinite(fy) && std::isfinite(gys);
      if (usable && fy < f) {
        if (std::fabs(gys / gs0) <= 0.9) {
          accepted = true;
          break;
        }
        if (!(gys > 0.0)) {
          // Still falling steeply: extrapolate.
          tot += alpha;
          double z = 10.0;
          if (gys > gs) z = std::min(10.0, gys / (gs - gys));
          alpha *= z;
          f = fy;
          gs = gys;
          continue;
        }
      }
      // Step back to the last accepted point.
      for (int i = 1; i <= n; ++i) x(i) = x(i) - alpha * w(iu + i);
      if (icon == 0) break;
      double z = 0.1;  // the factor that undoes one extrapolation
      if (usable) {
        // Minimum of the cubic through the two values and slopes.
        z = 3.0 * (f - fy) / alpha + gys + gs;
        double zz = std::sqrt(std::max(0.0, z * z - gs * gys));
        z = 1.0 - (gys + zz - z) / (2.0 * zz + gys - gs);
        if (!std::isfinite(z)) z = 0.1;
      }
      alpha *= z;
    }
    if (!accepted) break;

    alpha = tot + alpha;
    f = fy;
    if (icon == 0) {
      restore_gradient = false;
      break;
    }
    df = f0 - f;
    double dgs = gys - gs0;
    for (int i = 1; i <= n; ++i) {
      w(iu + i) = g(i);
      g(i) = -w(is + i);
    }
    if (dgs + alpha * gs0 <= 0.0) {
      // BFGS form: remove the old curvature along the step, add the new.
      double sig = 1.0 / gs0;
      ir = -ir;
      va09ad_mc11ad(h, n, g, sig, w, ir, 1, 0.0);
      for (int i = 1; i <= n; ++i) g(i) = w(iu + i) - w(is + i);
      sig = 1.0 / (alpha * dgs);
      ir = -ir;
      va09ad_mc11ad(h, n, g, sig, w, ir, 0, 0.0);
    } else {
      // DFP form; the double epsilon keeps the downdate from leaving the
      // factors indefinite through rounding.
      double zz = alpha / (dgs - alpha * gs0);
      double sig = -zz;
      va09ad_mc11ad(h, n, g, sig, w, ir, 1, 2.220446049250313e-16);
      for (int i = 1; i <= n; ++i) g(i) = w(iu + i) + (dgs * zz - 1.0) * w(is + i);
      sig = 1.0 / (zz * dgs * dgs);
      va09ad_mc11ad(h, n, g, sig, w, ir, 0, 0.0);
    }
    for (int i = 1; i <= n; ++i) g(i) = w(iu + i);
  }

  if (restore_gradient)
    for (int i = 1; i <= n; ++i) g(i) = w(is + i);
  if (iprint != 0) trace_lines(listing, ffmt::format("(24i5)", itn, ifn, iexit), f, n, x, g, true, false);
  return ifn;
}

}  // namespace optimizers_module
