// Quasi-Newton minimisation with finite-difference gradients (method OPTMIZ).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/listing.h"
#include "base/model_settings.h"
#include "optimize/ldl_update.h"
#include "optimize/optimizers_module.h"

namespace sm = status_module;

namespace optimizers_module {

namespace {

// Position of element (i, j), j <= i, of a symmetric or lower triangular
// matrix packed by rows of its lower triangle.
inline int rowpos(int i, int j) { return i * (i - 1) / 2 + j; }

}  // namespace

void optmizs_optmz2(FArray<double, 1>& a, int n, FArray<double, 1>& z, double sig, FArray<double, 1>& w,
                    int& ir, double eps) {
  ldl_rank_one_update([&a](int i) -> double& { return a(rowpos(i, i)); },
                      [&a](int j, int i) -> double& { return a(rowpos(j, i)); }, n, z, sig, w, ir, false, true, eps);
}

void optmizs(base::Listing& listing, const std::string& model_name, const Objective& funct, int n, int nsig, std::int64_t maxfn, FArray<double, 1>& x,
             FArray<double, 1>& h, FArray<double, 1>& g, double& f, FArray<double, 1>& w, int& ier) {
  // Relative precision assumed of the objective (about 2^-36); the
  // difference step of x(i) is max(|x(i)|, 0.1)·sqrt(reps).
  constexpr double reps = 1.45519152284e-11;
  const double sqreps = std::sqrt(reps);
  const double tol = std::pow(10.0, -nsig);
  auto scale = [&x](int i) { return std::max(std::fabs(x(i)), 0.1); };
  auto d = [&h](int i) -> double& { return h(rowpos(i, i)); };
  auto l = [&h](int i, int j) -> double& { return h(rowpos(i, j)); };

  // grad: the current gradient estimate; s: the search direction; gold: the
  // gradient before the step; trial: the point being evaluated.
  FArray<double, 1> grad(n), s(n), gold(n), trial(n), z(n), scratch(n);
  std::int64_t ifn = 0;  // objective calls
  auto value_at = [&](FArray<double, 1>& p) {
    double v = 0.0;
    funct.value(n, p, v);
    ++ifn;
    return v;
  };
  auto set_trial = [&](double alpha) {
    for (int i = 1; i <= n; ++i) trial(i) = x(i) + alpha * s(i);
  };
  // The gradient by forward or central differences at x, where f is the
  // value. Once central differences are in use they stay in use.
  bool central = false;
  auto forward_gradient = [&] {
    for (int i = 1; i <= n; ++i) trial(i) = x(i);
    for (int i = 1; i <= n; ++i) {
      const double hi = scale(i) * sqreps;
      trial(i) = x(i) + hi;
      grad(i) = (value_at(trial) - f) / hi;
      trial(i) = x(i);
    }
    central = false;
  };
  auto central_gradient = [&] {
    for (int i = 1; i <= n; ++i) trial(i) = x(i);
    for (int i = 1; i <= n; ++i) {
      const double hi = scale(i) * sqreps;
      trial(i) = x(i) + hi;
      const double fp = value_at(trial);
      trial(i) = x(i) - hi;
      const double fm = value_at(trial);
      trial(i) = x(i);
      grad(i) = (fp - fm) / (2.0 * hi);
    }
    central = true;
  };
  // Only a finite value below f counts as progress.
  auto lower = [&f](double v) { return std::isfinite(v) && v < f; };

  w(1) = -1.0;
  w(2) = 0.0;
  w(3) = 0.0;
  ier = optmizs_normal;
  for (int k = 1; k <= n * (n + 1) / 2; ++k) h(k) = 0.0;
  for (int i = 1; i <= n; ++i) d(i) = 1.0;
  int ir = n;

  const std::string model = model_name.substr(0, 80);
  std::int64_t itn = 0;
  auto progress = [&] { listing.outtext(model + " Iteration " + std::to_string(itn)); };
  progress();
  f = value_at(x);
  forward_gradient();
  double df = -1.0;       // reduction of the last iteration; -1 before the first
  double relstep = -1.0;  // largest relative component of the last direction; none yet
  bool check_limit = true;

  for (;;) {
    if (check_limit && maxfn <= ifn) {
      ier = optmizs_limit;
      break;
    }
    ++itn;
    progress();

    // The direction solves (L·D·Lᵀ)·s = -grad; with singular factors it is
    // the steepest descent.
    if (ir < n) {
      for (int i = 1; i <= n; ++i) s(i) = -grad(i);
    } else {
      for (int i = 1; i <= n; ++i) {
        double v = -grad(i);
        for (int j = 1; j < i; ++j) v -= l(i, j) * s(j);
        s(i) = v;
      }
      for (int i = 1; i <= n; ++i) s(i) /= d(i);
      for (int i = n - 1; i >= 1; --i) {
        double v = s(i);
        for (int j = i + 1; j <= n; ++j) v -= l(j, i) * s(j);
        s(i) = v;
      }
    }
    double gs = 0.0;
    relstep = 0.0;
    bool finite_direction = true;
    for (int i = 1; i <= n; ++i) {
      gs += grad(i) * s(i);
      const double r = std::fabs(s(i)) / scale(i);
      if (!std::isfinite(r)) finite_direction = false;
      relstep = std::max(relstep, r);
    }
    if (!finite_direction) relstep = std::numeric_limits<double>::quiet_NaN();

    enum class Outcome { update, failure, stop } outcome = Outcome::failure;
    double t = 0.0;  // the step factor accepted
    const double f0 = f;
    if (!std::isfinite(gs)) {
      // A gradient or direction that is not a finite number gives no step.
      ier = optmizs_rounding;
    } else if (relstep == 0.0) {
      if (central) break;
    } else if (ier = optmizs_rounding; gs < 0.0 && df != 0.0) {
      const double alphamin = tol / relstep;
      ier = optmizs_normal;
      double alpha = -2.0 * df / gs > 0.0 ? std::min(-2.0 * df / gs, 1.0) : 1.0;
      if (central) alpha = std::max(alpha, 0.1);
      bool interpolated = false;
      for (;;) {
        set_trial(alpha);
        const double ft = value_at(trial);
        if (lower(ft)) {
          ier = optmizs_normal;
          f = ft;
          for (int i = 1; i <= n; ++i) x(i) = trial(i);
          t = alpha;
          outcome = Outcome::update;
          if (interpolated) {
            if (t < alphamin) outcome = Outcome::failure;
            break;
          }
          // Success at once: double the step while the values fall, and
          // stop after a point where the parabola through the values at 0,
          // t and 2t is convex with its minimum before 4t.
          for (;;) {
            if (maxfn <= ifn) {
              ier = optmizs_limit;
              outcome = Outcome::stop;
              break;
            }
            set_trial(alpha);
            const double fn = value_at(trial);
            if (!lower(fn)) break;
            const bool last = f0 + fn >= 2.0 * f && 7.0 * fn + 5.0 * f0 > 12.0 * f;
            for (int i = 1; i <= n; ++i) x(i) = trial(i);
            f = fn;
            t += alpha;
            alpha *= 2.0;
            if (last) break;
          }
          break;
        }
        if (central && relstep > tol) ier = optmizs_rounding;
        if (alpha < alphamin) {
          // Converged when the steps are already below the tolerance.
          outcome = (central && relstep <= tol) ? Outcome::stop : Outcome::failure;
          break;
        }
        if (maxfn <= ifn) {
          ier = optmizs_limit;
          outcome = Outcome::stop;
          break;
        }
        const double ah = 0.5 * alpha;
        set_trial(ah);
        const double fh = value_at(trial);
        if (lower(fh)) {
          ier = optmizs_normal;
          f = fh;
          for (int i = 1; i <= n; ++i) x(i) = trial(i);
          t = ah;
          outcome = t < alphamin ? Outcome::failure : Outcome::update;
          break;
        }
        if (maxfn <= ifn) {
          ier = optmizs_limit;
          outcome = Outcome::stop;
          break;
        }
        // The minimum of the parabola through the values at 0, ah and alpha,
        // at least a tenth of ah; a value that is not a finite number leaves
        // nothing to fit, and the step falls to that tenth.
        if (std::isfinite(ft) && std::isfinite(fh) && ft + f > 2.0 * fh)
          alpha = ah * std::max(1.0 + 0.5 * (f - ft) / (ft + f - 2.0 * fh), 0.1);
        else
          alpha = 0.1 * ah;
        interpolated = true;
      }
    }

    if (outcome == Outcome::stop) break;
    if (outcome == Outcome::update) {
      for (int i = 1; i <= n; ++i) gold(i) = grad(i);
      if (central)
        central_gradient();
      else
        forward_gradient();
      if (maxfn <= ifn) {
        ier = optmizs_limit;
        break;
      }
      double gys = 0.0;
      for (int i = 1; i <= n; ++i) gys += grad(i) * s(i);
      const double dgs = gys - gs;
      df = f0 - f;
      // Without positive curvature along the step (or with a slope that is
      // not a number) the factors are left as they are.
      if (dgs > 0.0 && std::isfinite(dgs)) {
        if (t * gs + dgs <= 0.0) {
          // BFGS form: remove the old curvature along the step, add the new.
          double sig = 1.0 / gs;
          ir = -ir;
          for (int i = 1; i <= n; ++i) z(i) = gold(i);
          optmizs_optmz2(h, n, z, sig, scratch, ir, 0.0);
          for (int i = 1; i <= n; ++i) z(i) = grad(i) - gold(i);
          sig = 1.0 / (t * dgs);
          ir = -ir;
          optmizs_optmz2(h, n, z, sig, scratch, ir, 0.0);
        } else {
          // DFP form; reps bounds the downdate against rounding.
          const double zz = t / (dgs - t * gs);
          double sig = -zz;
          for (int i = 1; i <= n; ++i) z(i) = gold(i);
          optmizs_optmz2(h, n, z, sig, scratch, ir, reps);
          for (int i = 1; i <= n; ++i) z(i) = grad(i) + (dgs * zz - 1.0) * gold(i);
          sig = 1.0 / (zz * dgs * dgs);
          optmizs_optmz2(h, n, z, sig, scratch, ir, 0.0);
        }
      }
      check_limit = false;
      continue;
    }

    // No progress along the direction: switch to central differences; with
    // them, stop unless the last step was a success too short to count.
    if (!central) {
      central_gradient();
    } else if (relstep <= tol) {
      break;
    } else if (ier == optmizs_normal) {
      central_gradient();
    } else {
      ier = optmizs_rounding;
      break;
    }
    check_limit = true;
  }

  double norm = 0.0;
  for (int i = 1; i <= n; ++i) {
    g(i) = grad(i);
    norm += grad(i) * grad(i);
  }
  w(1) = std::sqrt(norm);
  w(2) = static_cast<double>(ifn);
  // Digits of x: none known before a direction was taken, or from one that
  // is not a finite number.
  w(3) = (relstep >= 0.0 && std::isfinite(relstep)) ? -std::log10(std::max(relstep, reps)) : 0.0;

  // Multiply the factors out: element (i, j) becomes the sum over m <= j of
  // L(i, m)·D(m)·L(j, m), with L(m, m) = 1.
  const int nn = n * (n + 1) / 2;
  std::vector<double> b(static_cast<std::size_t>(nn));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double sum = 0.0;
      for (int m = 1; m <= j; ++m) {
        const double lim = m == i ? 1.0 : l(i, m);
        const double ljm = m == j ? 1.0 : l(j, m);
        sum += lim * d(m) * ljm;
      }
      b[static_cast<std::size_t>(rowpos(i, j) - 1)] = sum;
    }
  for (int k = 1; k <= nn; ++k) h(k) = b[static_cast<std::size_t>(k - 1)];
}

}  // namespace optimizers_module
