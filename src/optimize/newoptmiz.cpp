// Derivative-free minimisation by trust-region steps on quadratic models that
// interpolate the objective, with the freedom left in each model taken up by
// the least change of its second derivatives (method NEWOPTMIZ). The
// iteration and its constants are those of Powell's NEWUOA.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "optimize/optimizers_module.h"

namespace sm = status_module;

namespace optimizers_module {

namespace {

const double twopi = 8.0 * std::atan(1.0);

// The angle search of the geometry steps: t(i) is known at theta = i·2π/50
// for i = 0..49; returns the angle of the largest |t| (a later angle wins
// only with a strictly larger modulus), refined by a parabola through the
// values beside it.
template <class T>
double best_angle(T&& t) {
  const int iu = 49;
  const double step = twopi / (iu + 1);
  const double tbeg = t(0);
  double tmax = tbeg, told = tbeg, tnew = tbeg, before = 0.0, after = 0.0;
  int isave = 0;
  for (int i = 1; i <= iu; ++i) {
    tnew = t(i);
    if (std::fabs(tnew) > std::fabs(tmax)) {
      tmax = tnew;
      isave = i;
      before = told;
    } else if (i == isave + 1) {
      after = tnew;
    }
    told = tnew;
  }
  if (isave == 0) before = tnew;
  if (isave == iu) after = tbeg;
  double frac = 0.0;
  if (before != after) {
    before -= tmax;
    after -= tmax;
    frac = 0.5 * (before - after) / (before + after);
  }
  return step * (isave + frac);
}

// hd = (second derivatives of the model)·v: the explicit part hq (packed by
// columns of the upper triangle) and the implicit part, the sum over the
// points of pq(k)·(xpt(k)·v)·xpt(k).
void model_hessian_times(int n, int npt, const FArray<double, 2>& xpt, const FArray<double, 1>& hq,
                         const FArray<double, 1>& pq, const FArray<double, 1>& v, FArray<double, 1>& hd) {
  for (int i = 1; i <= n; ++i) hd(i) = 0.0;
  for (int k = 1; k <= npt; ++k) {
    double temp = 0.0;
    for (int j = 1; j <= n; ++j) temp += xpt(k, j) * v(j);
    temp *= pq(k);
    for (int i = 1; i <= n; ++i) hd(i) += temp * xpt(k, i);
  }
  int ih = 0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) {
      ++ih;
      if (i < j) hd(j) += hq(ih) * v(i);
      hd(i) += hq(ih) * v(j);
    }
}

// An approximate minimiser `step` of the model within distance delta of
// xopt: truncated conjugate gradients, then, once the boundary is reached,
// turns of the step along circles on the boundary. crvmin is the least
// curvature met by the conjugate gradients when they ended inside the
// region, 0 otherwise. g, hd and hs (n each) are work space.
void trsapp(int n, int npt, const FArray<double, 1>& xopt, const FArray<double, 2>& xpt,
            const FArray<double, 1>& gq, const FArray<double, 1>& hq, const FArray<double, 1>& pq, double delta,
            FArray<double, 1>& step, FArray<double, 1>& d, FArray<double, 1>& g, FArray<double, 1>& hd,
            FArray<double, 1>& hs, double& crvmin) {
  const double delsq = delta * delta;
  int iterc = 0;
  const int itermax = n;
  model_hessian_times(n, npt, xpt, hq, pq, xopt, hd);
  double qred = 0.0, dd = 0.0;
  for (int i = 1; i <= n; ++i) {
    step(i) = 0.0;
    hs(i) = 0.0;
    g(i) = gq(i) + hd(i);  // the gradient of the model at xopt
    d(i) = -g(i);
    dd += d(i) * d(i);
  }
  crvmin = 0.0;
  if (dd == 0.0) return;
  double ds = 0.0, ss = 0.0, gg = dd;
  const double ggbeg = gg;

  // Conjugate gradients while inside the region.
  for (;;) {
    ++iterc;
    double temp = delsq - ss;
    const double bstep = temp / (ds + std::sqrt(ds * ds + dd * temp));  // to the boundary along d
    model_hessian_times(n, npt, xpt, hq, pq, d, hd);
    double dhd = 0.0;
    for (int j = 1; j <= n; ++j) dhd += d(j) * hd(j);
    double alpha = bstep;
    if (dhd > 0.0) {
      temp = dhd / dd;
      if (iterc == 1) crvmin = temp;
      crvmin = std::min(crvmin, temp);
      alpha = std::min(alpha, gg / dhd);
    }
    const double qadd = alpha * (gg - 0.5 * alpha * dhd);
    qred += qadd;
    const double ggsav = gg;
    gg = 0.0;
    for (int i = 1; i <= n; ++i) {
      step(i) += alpha * d(i);
      hs(i) += alpha * hd(i);
      gg += (g(i) + hs(i)) * (g(i) + hs(i));
    }
    if (alpha < bstep) {
      if (qadd <= 0.01 * qred) return;
      if (gg <= 1.0e-4 * ggbeg) return;
      if (iterc == itermax) return;
      temp = gg / ggsav;
      dd = ds = ss = 0.0;
      for (int i = 1; i <= n; ++i) {
        d(i) = temp * d(i) - g(i) - hs(i);
        dd += d(i) * d(i);
        ds += d(i) * step(i);
        ss += step(i) * step(i);
      }
      if (ds <= 0.0) return;
      if (ss < delsq) continue;
    }
    break;
  }
  crvmin = 0.0;

  // On the boundary: turn the step in the plane of the step and the
  // gradient while that reduces the model enough.
  for (;;) {
    if (gg <= 1.0e-4 * ggbeg) return;
    double sg = 0.0, shs = 0.0;
    for (int i = 1; i <= n; ++i) {
      sg += step(i) * g(i);
      shs += step(i) * hs(i);
    }
    const double sgk = sg + shs;
    const double angtest = sgk / std::sqrt(gg * delsq);
    if (angtest <= -0.99) return;
    ++iterc;
    double temp = std::sqrt(delsq * gg - sgk * sgk);
    const double tempa = delsq / temp, tempb = sgk / temp;
    for (int i = 1; i <= n; ++i) d(i) = tempa * (g(i) + hs(i)) - tempb * step(i);
    model_hessian_times(n, npt, xpt, hq, pq, d, hd);
    double dg = 0.0, dhd = 0.0, dhs = 0.0;
    for (int i = 1; i <= n; ++i) {
      dg += d(i) * g(i);
      dhd += hd(i) * d(i);
      dhs += hd(i) * step(i);
    }
    // The model along step·cos θ + d·sin θ, less a constant; its least value
    // over 50 angles, refined by a parabola.
    const double cf = 0.5 * (shs - dhd);
    const double qbeg = sg + cf;
    double qsav = qbeg, qmin = qbeg, qnew = qbeg, before = 0.0, after = 0.0;
    int isave = 0;
    const int iu = 49;
    temp = twopi / (iu + 1);
    for (int i = 1; i <= iu; ++i) {
      const double angle = i * temp;
      const double cth = std::cos(angle), sth = std::sin(angle);
      qnew = (sg + cf * cth) * cth + (dg + dhs * cth) * sth;
      if (qnew < qmin) {
        qmin = qnew;
        isave = i;
        before = qsav;
      } else if (i == isave + 1) {
        after = qnew;
      }
      qsav = qnew;
    }
    if (isave == 0) before = qnew;
    if (isave == iu) after = qbeg;
    double frac = 0.0;
    if (before != after) {
      before -= qmin;
      after -= qmin;
      frac = 0.5 * (before - after) / (before + after);
    }
    const double angle = temp * (isave + frac);
    const double cth = std::cos(angle), sth = std::sin(angle);
    const double reduc = qbeg - (sg + cf * cth) * cth - (dg + dhs * cth) * sth;
    gg = 0.0;
    for (int i = 1; i <= n; ++i) {
      step(i) = cth * step(i) + sth * d(i);
      hs(i) = cth * hs(i) + sth * hd(i);
      gg += (g(i) + hs(i)) * (g(i) + hs(i));
    }
    qred += reduc;
    const double ratio = reduc / qred;
    if (!(iterc < itermax && ratio > 0.01)) return;
  }
}

// Brings H up to date for the replacement of point knew, given vlag and beta
// of the new point. w (ndim) is work space.
void update_h(int n, int npt, FArray<double, 2>& bmat, FArray<double, 2>& zmat, int& idz, FArray<double, 1>& vlag,
              double beta, int knew, FArray<double, 1>& w) {
  const int nptm = npt - n - 1;
  // Rotations that leave at most two nonzero elements in row knew of zmat:
  // in column 1 and in column idz.
  int jl = 1;
  for (int j = 2; j <= nptm; ++j) {
    if (j == idz) {
      jl = idz;
    } else if (zmat(knew, j) != 0.0) {
      const double temp = std::sqrt(zmat(knew, jl) * zmat(knew, jl) + zmat(knew, j) * zmat(knew, j));
      const double tempa = zmat(knew, jl) / temp, tempb = zmat(knew, j) / temp;
      for (int i = 1; i <= npt; ++i) {
        const double t = tempa * zmat(i, jl) + tempb * zmat(i, j);
        zmat(i, j) = tempa * zmat(i, j) - tempb * zmat(i, jl);
        zmat(i, jl) = t;
      }
      zmat(knew, j) = 0.0;
    }
  }
  // The first npt elements of column knew of H, and the scalars of the
  // updating formula.
  double tempa = zmat(knew, 1);
  if (idz >= 2) tempa = -tempa;
  double tempb = 0.0;
  if (jl > 1) tempb = zmat(knew, jl);
  for (int i = 1; i <= npt; ++i) {
    w(i) = tempa * zmat(i, 1);
    if (jl > 1) w(i) += tempb * zmat(i, jl);
  }
  const double alpha = w(knew);
  const double tau = vlag(knew);
  const double tausq = tau * tau;
  const double denom = alpha * beta + tausq;
  vlag(knew) -= 1.0;

  bool exchange = false;  // column 1 trades places with column idz - 1 afterwards
  if (jl == 1) {
    const double temp = std::sqrt(std::fabs(denom));
    const double tb = tempa / temp, ta = tau / temp;
    for (int i = 1; i <= npt; ++i) zmat(i, 1) = ta * zmat(i, 1) - tb * vlag(i);
    if (idz >= 2) exchange = true;
  } else {
    const int ja = beta >= 0.0 ? jl : 1;
    const int jb = jl + 1 - ja;
    double temp = zmat(knew, jb) / denom;
    const double ta = temp * beta, tb = temp * tau;
    temp = zmat(knew, ja);
    const double scala = 1.0 / std::sqrt(std::fabs(beta) * temp * temp + tausq);
    const double scalb = scala * std::sqrt(std::fabs(denom));
    for (int i = 1; i <= npt; ++i) {
      zmat(i, ja) = scala * (tau * zmat(i, ja) - temp * vlag(i));
      zmat(i, jb) = scalb * (zmat(i, jb) - ta * w(i) - tb * vlag(i));
    }
    if (denom <= 0.0) {
      if (beta < 0.0) ++idz;
      if (beta >= 0.0) exchange = true;
    }
  }
  if (exchange) {
    --idz;
    for (int i = 1; i <= npt; ++i) std::swap(zmat(i, 1), zmat(i, idz));
  }
  // Finally bmat, keeping its last n rows symmetric.
  for (int j = 1; j <= n; ++j) {
    const int jp = npt + j;
    w(jp) = bmat(knew, j);
    const double ta = (alpha * vlag(jp) - tau * w(jp)) / denom;
    const double tb = (-beta * w(jp) - tau * vlag(jp)) / denom;
    for (int i = 1; i <= jp; ++i) {
      bmat(i, j) += ta * vlag(i) + tb * w(i);
      if (i > npt) bmat(jp, i - npt) = bmat(i, j);
    }
  }
}

// Column knew of H, its first npt elements: sum over the columns of zmat,
// with the signs of S.
void h_column(int npt, int nptm, const FArray<double, 2>& zmat, int idz, int knew, FArray<double, 1>& hcol,
              int offset) {
  for (int k = 1; k <= npt; ++k) hcol(offset + k) = 0.0;
  for (int j = 1; j <= nptm; ++j) {
    double temp = zmat(knew, j);
    if (j < idz) temp = -temp;
    for (int k = 1; k <= npt; ++k) hcol(offset + k) += temp * zmat(k, j);
  }
}

void write_betas(base::Listing& listing, int n, const FArray<double, 1>& v, const FArray<double, 1>* base, const std::string& lead) {
  std::string line;
  for (int i = 1; i <= n; ++i) {
    line += listing.f14(base != nullptr ? (*base)(i) + v(i) : v(i));
    if (i % 5 == 0 || i == n) {
      listing.sysout.write(lead + line + "\n");
      line.clear();
    }
  }
}

}  // namespace

void newoptmiz_newuob(base::Listing& listing, const std::string& model_name, const Objective& funct, int n, int npt, int nptm, int ndim, FArray<double, 1>& x, double rhobeg,
                      double rhoend, int iprint, std::int64_t maxfun, std::int64_t& nf,
                      const NewoptmizObserver& observe) {
  const int np = n + 1;
  const int nh = n * np / 2;
  const std::int64_t nftest = std::max<std::int64_t>(maxfun, 1);

  FArray<double, 1> xbase(n), xopt(n), xnew(n), fval(npt), gq(n), hq(nh), pq(npt), d(n), vlag(ndim),
      w(2 * npt);
  FArray<double, 2> xpt(npt, n), bmat(ndim, n), zmat(npt, nptm), wvec(ndim, 5), prod(ndim, 5);
  // Work space of the trust-region step and of the Lagrange-function step.
  FArray<double, 1> tg(n), thd(n), ths(n), tdir(n), hcol(npt), gc(n), gd(n), ls(n), lw(n);

  const std::string model = model_name.substr(0, 80);
  double f = 0.0;
  // Calls the objective at x unless the budget is spent (then nf is set back
  // and false returned). A value that is not a finite number cannot enter
  // the models: it is replaced by one above every value held, so the point
  // is never taken as the best and the models stay finite.
  auto evaluate = [&]() -> bool {
    if (nf > nftest) {
      --nf;
      if (iprint > 0)
        listing.warn("Return from newoptmiz because funct has been called MAXFUN = " + std::to_string(nf) + " times.");
      return false;
    }
    funct.value(n, x, f);
    if (nf % 10 == 0) listing.outtext(model + " Func. Eval. " + std::to_string(nf));
    if (!std::isfinite(f) && nf > 1) {
      const std::int64_t held = std::min<std::int64_t>(nf - 1, npt);
      double best = fval(1), worst = fval(1);
      for (int k = 2; k <= held; ++k) {
        best = std::min(best, fval(k));
        worst = std::max(worst, fval(k));
      }
      f = worst + std::max(worst - best, 1.0);
    }
    return true;
  };

  for (int j = 1; j <= n; ++j) xbase(j) = x(j);
  const double rhosq0 = rhobeg * rhobeg;
  const double recip = 1.0 / rhosq0;
  const double reciq = std::sqrt(0.5) / rhosq0;

  // The initial interpolation points: xbase, a step of rhobeg forwards and
  // backwards along each coordinate, then steps along two coordinates at a
  // time, each towards the better of its two single-coordinate points.
  nf = 0;
  double fbeg = 0.0, fopt = 0.0;
  int kopt = 0;
  bool initial_complete = false;
  for (;;) {
    const int nfm = static_cast<int>(nf);
    const int nfmm = nfm - n;
    ++nf;
    const int k = static_cast<int>(nf);
    int ipt = 0, jpt = 0;
    double xipt = 0.0, xjpt = 0.0;
    if (nfm <= 2 * n) {
      if (nfm >= 1 && nfm <= n)
        xpt(k, nfm) = rhobeg;
      else if (nfm > n)
        xpt(k, nfmm) = -rhobeg;
    } else {
      int itemp = (nfmm - 1) / n;
      jpt = nfm - itemp * n - n;
      ipt = jpt + itemp;
      if (ipt > n) {
        itemp = jpt;
        jpt = ipt - n;
        ipt = itemp;
      }
      xipt = rhobeg;
      if (fval(ipt + np) < fval(ipt + 1)) xipt = -xipt;
      xjpt = rhobeg;
      if (fval(jpt + np) < fval(jpt + 1)) xjpt = -xjpt;
      xpt(k, ipt) = xipt;
      xpt(k, jpt) = xjpt;
    }
    for (int j = 1; j <= n; ++j) x(j) = xpt(k, j) + xbase(j);
    if (!evaluate()) break;
    // No model can be built from a start that cannot be evaluated.
    if (k == 1 && !std::isfinite(f)) break;
    fval(k) = f;
    if (k == 1) {
      fbeg = f;
      fopt = f;
      kopt = 1;
    } else if (f < fopt) {
      fopt = f;
      kopt = k;
    }
    if (nfm <= 2 * n) {
      if (nfm >= 1 && nfm <= n) {
        gq(nfm) = (f - fbeg) / rhobeg;
        if (npt < k + n) {
          bmat(1, nfm) = -1.0 / rhobeg;
          bmat(k, nfm) = 1.0 / rhobeg;
          bmat(npt + nfm, nfm) = -0.5 * rhosq0;
        }
      } else if (nfm > n) {
        bmat(k - n, nfmm) = 0.5 / rhobeg;
        bmat(k, nfmm) = -0.5 / rhobeg;
        zmat(1, nfmm) = -reciq - reciq;
        zmat(k - n, nfmm) = reciq;
        zmat(k, nfmm) = reciq;
        const int ih = nfmm * (nfmm + 1) / 2;
        const double temp = (fbeg - f) / rhobeg;
        hq(ih) = (gq(nfmm) - temp) / rhobeg;
        gq(nfmm) = 0.5 * (gq(nfmm) + temp);
      }
    } else {
      // The off-diagonal second derivative from the four values around it.
      const int ih = ipt * (ipt - 1) / 2 + jpt;
      if (xipt < 0.0) ipt += n;
      if (xjpt < 0.0) jpt += n;
      zmat(1, nfmm) = recip;
      zmat(k, nfmm) = recip;
      zmat(ipt + 1, nfmm) = -recip;
      zmat(jpt + 1, nfmm) = -recip;
      hq(ih) = (fbeg - fval(ipt + 1) - fval(jpt + 1) + f) / (xipt * xjpt);
    }
    if (k >= npt) {
      initial_complete = true;
      break;
    }
  }

  if (!initial_complete) {
    // The run ended before the first model was complete: the best point
    // evaluated (none but the start when the start could not be evaluated).
    for (int j = 1; j <= n; ++j) x(j) = xbase(j) + (kopt > 0 ? xpt(kopt, j) : 0.0);
    if (kopt > 0) f = fopt;
  } else {
    double rho = rhobeg, delta = rho;
    int idz = 1;
    double diffa = 0.0, diffb = 0.0, diffc = 0.0;
    int itest = 0;
    double xoptsq = 0.0;
    for (int i = 1; i <= n; ++i) {
      xopt(i) = xpt(kopt, i);
      xoptsq += xopt(i) * xopt(i);
    }
    std::int64_t nfsav = nf;
    int knew = 0, ksave = 0;
    double dsq = 0.0, dnorm = 0.0, crvmin = 0.0, ratio = 0.0, dstep = 0.0, alpha = 0.0, beta = 0.0;
    double vquad = 0.0, diff = 0.0, fsave = 0.0;
    auto report = [&] {
      if (observe) observe(NewoptmizState{n, npt, idz, kopt, rho, xbase, xopt, xpt, fval, gq, hq, pq, bmat, zmat});
    };
    report();

    enum class Step { trust_region, shift, evaluate, distance, reduce_rho, finish };
    Step next = Step::trust_region;
    while (next != Step::finish) {
      switch (next) {
        case Step::trust_region: {
          knew = 0;
          trsapp(n, npt, xopt, xpt, gq, hq, pq, delta, d, tdir, tg, thd, ths, crvmin);
          dsq = 0.0;
          for (int i = 1; i <= n; ++i) dsq += d(i) * d(i);
          dnorm = std::min(delta, std::sqrt(dsq));
          if (dnorm < 0.5 * rho) {
            // Too short a step to try now: improve the model instead, or
            // reduce rho when the model has been accurate lately.
            knew = -1;
            delta = 0.1 * delta;
            ratio = -1.0;
            if (delta <= 1.5 * rho) delta = rho;
            if (nf <= nfsav + 2)
              next = Step::distance;
            else if (0.125 * crvmin * rho * rho <= std::max({diffa, diffb, diffc}))
              next = Step::distance;
            else
              next = Step::reduce_rho;
            break;
          }
          next = Step::shift;
          break;
        }

        case Step::shift: {
          if (dsq <= 1.0e-3 * xoptsq) {
            // Move the origin to xopt, so that the points stay near it. First
            // the changes to bmat that do not depend on zmat.
            const double tempq = 0.25 * xoptsq;
            for (int k = 1; k <= npt; ++k) {
              double sum = 0.0;
              for (int i = 1; i <= n; ++i) sum += xpt(k, i) * xopt(i);
              const double temp = pq(k) * sum;
              sum -= 0.5 * xoptsq;
              w(npt + k) = sum;
              for (int i = 1; i <= n; ++i) {
                gq(i) += temp * xpt(k, i);
                xpt(k, i) -= 0.5 * xopt(i);
                vlag(i) = bmat(k, i);
                w(i) = sum * xpt(k, i) + tempq * xopt(i);
                const int ip = npt + i;
                for (int j = 1; j <= i; ++j) bmat(ip, j) += vlag(i) * w(j) + w(i) * vlag(j);
              }
            }
            // Then the changes that depend on zmat.
            for (int k = 1; k <= nptm; ++k) {
              double sumz = 0.0;
              for (int i = 1; i <= npt; ++i) {
                sumz += zmat(i, k);
                w(i) = w(npt + i) * zmat(i, k);
              }
              for (int j = 1; j <= n; ++j) {
                double sum = tempq * sumz * xopt(j);
                for (int i = 1; i <= npt; ++i) sum += w(i) * xpt(i, j);
                vlag(j) = sum;
                if (k < idz) sum = -sum;
                for (int i = 1; i <= npt; ++i) bmat(i, j) += sum * zmat(i, k);
              }
              for (int i = 1; i <= n; ++i) {
                const int ip = i + npt;
                double temp = vlag(i);
                if (k < idz) temp = -temp;
                for (int j = 1; j <= i; ++j) bmat(ip, j) += temp * vlag(j);
              }
            }
            // The shift of the points and of the model.
            int ih = 0;
            for (int j = 1; j <= n; ++j) {
              w(j) = 0.0;
              for (int k = 1; k <= npt; ++k) {
                w(j) += pq(k) * xpt(k, j);
                xpt(k, j) -= 0.5 * xopt(j);
              }
              for (int i = 1; i <= j; ++i) {
                ++ih;
                if (i < j) gq(j) += hq(ih) * xopt(i);
                gq(i) += hq(ih) * xopt(j);
                hq(ih) += w(i) * xopt(j) + xopt(i) * w(j);
                bmat(npt + i, j) = bmat(npt + j, i);
              }
            }
            for (int j = 1; j <= n; ++j) {
              xbase(j) += xopt(j);
              xopt(j) = 0.0;
            }
            xoptsq = 0.0;
            report();
          }

          // A geometry step when a point is to be moved.
          if (knew > 0) newoptmiz_biglag(n, npt, xopt, xpt, bmat, zmat, idz, ndim, knew, dstep, d, alpha, hcol, gc, gd, ls, lw);

          // vlag and beta of d; w(1..npt) keeps the values that the change of
          // the model along d needs.
          for (int k = 1; k <= npt; ++k) {
            double suma = 0.0, sumb = 0.0, sum = 0.0;
            for (int j = 1; j <= n; ++j) {
              suma += xpt(k, j) * d(j);
              sumb += xpt(k, j) * xopt(j);
              sum += bmat(k, j) * d(j);
            }
            w(k) = suma * (0.5 * suma + sumb);
            vlag(k) = sum;
          }
          beta = 0.0;
          for (int k = 1; k <= nptm; ++k) {
            double sum = 0.0;
            for (int i = 1; i <= npt; ++i) sum += zmat(i, k) * w(i);
            if (k < idz) {
              beta += sum * sum;
              sum = -sum;
            } else {
              beta -= sum * sum;
            }
            for (int i = 1; i <= npt; ++i) vlag(i) += sum * zmat(i, k);
          }
          double bsum = 0.0, dx = 0.0;
          for (int j = 1; j <= n; ++j) {
            double sum = 0.0;
            for (int i = 1; i <= npt; ++i) sum += w(i) * bmat(i, j);
            bsum += sum * d(j);
            const int jp = npt + j;
            for (int k = 1; k <= n; ++k) sum += bmat(jp, k) * d(k);
            vlag(jp) = sum;
            bsum += sum * d(j);
            dx += d(j) * xopt(j);
          }
          beta = dx * dx + dsq * (xoptsq + dx + dx + 0.5 * dsq) + beta - bsum;
          vlag(kopt) += 1.0;

          // Too much cancellation in the denominator of the update: choose the
          // geometry step by the denominator itself.
          if (knew > 0) {
            const double temp = 1.0 + alpha * beta / (vlag(knew) * vlag(knew));
            if (std::fabs(temp) <= 0.8)
              newoptmiz_bigden(n, npt, xopt, xpt, bmat, zmat, idz, ndim, kopt, knew, d, w, vlag, beta, xnew, wvec,
                               prod);
          }
          next = Step::evaluate;
          break;
        }

        case Step::evaluate: {
          for (int i = 1; i <= n; ++i) {
            xnew(i) = xopt(i) + d(i);
            x(i) = xbase(i) + xnew(i);
          }
          ++nf;
          if (!evaluate() || knew == -1) {
            next = Step::finish;
            break;
          }
          // The error of the model's prediction of the change.
          vquad = 0.0;
          int ih = 0;
          for (int j = 1; j <= n; ++j) {
            vquad += d(j) * gq(j);
            for (int i = 1; i <= j; ++i) {
              ++ih;
              double temp = d(i) * xnew(j) + d(j) * xopt(i);
              if (i == j) temp *= 0.5;
              vquad += temp * hq(ih);
            }
          }
          for (int k = 1; k <= npt; ++k) vquad += pq(k) * w(k);
          diff = f - fopt - vquad;
          diffc = diffb;
          diffb = diffa;
          diffa = std::fabs(diff);
          if (dnorm > rho) nfsav = nf;

          fsave = fopt;
          if (f < fopt) {
            fopt = f;
            xoptsq = 0.0;
            for (int i = 1; i <= n; ++i) {
              xopt(i) = xnew(i);
              xoptsq += xopt(i) * xopt(i);
            }
          }
          ksave = knew;
          if (knew == 0) {
            // After a trust-region step: the new radius, and the point that
            // the new one replaces.
            if (vquad >= 0.0) {
              if (iprint > 0) listing.warn("Return from newoptmiz because a trust region step has failed to reduce Q.");
              next = Step::finish;
              break;
            }
            ratio = (f - fsave) / vquad;
            if (ratio <= 0.1)
              delta = 0.5 * dnorm;
            else if (ratio <= 0.7)
              delta = std::max(0.5 * delta, dnorm);
            else
              delta = std::max(0.5 * delta, dnorm + dnorm);
            if (delta <= 1.5 * rho) delta = rho;

            const double rhosq = std::max(0.1 * delta, rho) * std::max(0.1 * delta, rho);
            int ktemp = 0;
            double detrat = 0.0;
            if (f >= fsave) {
              ktemp = kopt;
              detrat = 1.0;
            }
            for (int k = 1; k <= npt; ++k) {
              double hdiag = 0.0;
              for (int j = 1; j <= nptm; ++j) {
                const double sign = j < idz ? -1.0 : 1.0;
                hdiag += sign * zmat(k, j) * zmat(k, j);
              }
              double temp = std::fabs(beta * hdiag + vlag(k) * vlag(k));
              double distsq = 0.0;
              for (int j = 1; j <= n; ++j) distsq += (xpt(k, j) - xopt(j)) * (xpt(k, j) - xopt(j));
              if (distsq > rhosq) {
                const double q = distsq / rhosq;
                temp *= q * q * q;
              }
              if (temp > detrat && k != ktemp) {
                detrat = temp;
                knew = k;
              }
            }
            if (knew == 0) {
              next = Step::distance;
              break;
            }
          }

          // Replace point knew: H, then the model, which takes up the error
          // of its prediction with the least change of its Hessian.
          update_h(n, npt, bmat, zmat, idz, vlag, beta, knew, w);
          fval(knew) = f;
          ih = 0;
          for (int i = 1; i <= n; ++i) {
            const double temp = pq(knew) * xpt(knew, i);
            for (int j = 1; j <= i; ++j) {
              ++ih;
              hq(ih) += temp * xpt(knew, j);
            }
          }
          pq(knew) = 0.0;
          for (int j = 1; j <= nptm; ++j) {
            double temp = diff * zmat(knew, j);
            if (j < idz) temp = -temp;
            for (int k = 1; k <= npt; ++k) pq(k) += temp * zmat(k, j);
          }
          double gqsq = 0.0;
          for (int i = 1; i <= n; ++i) {
            gq(i) += diff * bmat(knew, i);
            gqsq += gq(i) * gq(i);
            xpt(knew, i) = xnew(i);
          }

          // After small changes of the objective at the least radius, a
          // model whose gradient is much larger than that of the interpolant
          // of least Frobenius norm is replaced by that interpolant when this
          // happens three times running.
          if (ksave == 0 && delta == rho) {
            if (std::fabs(ratio) > 1.0e-2) {
              itest = 0;
            } else {
              for (int k = 1; k <= npt; ++k) vlag(k) = fval(k) - fval(kopt);
              double gisq = 0.0;
              for (int i = 1; i <= n; ++i) {
                double sum = 0.0;
                for (int k = 1; k <= npt; ++k) sum += bmat(k, i) * vlag(k);
                gisq += sum * sum;
                w(i) = sum;
              }
              ++itest;
              if (gqsq < 1.0e2 * gisq) itest = 0;
              if (itest >= 3) {
                for (int i = 1; i <= n; ++i) gq(i) = w(i);
                for (int i = 1; i <= nh; ++i) hq(i) = 0.0;
                for (int j = 1; j <= nptm; ++j) {
                  w(j) = 0.0;
                  for (int k = 1; k <= npt; ++k) w(j) += vlag(k) * zmat(k, j);
                  if (j < idz) w(j) = -w(j);
                }
                for (int k = 1; k <= npt; ++k) {
                  pq(k) = 0.0;
                  for (int j = 1; j <= nptm; ++j) pq(k) += zmat(k, j) * w(j);
                }
                itest = 0;
              }
            }
          }
          if (f < fsave) kopt = knew;
          report();

          // A good trust-region step, or any geometry step: another
          // trust-region step.
          if (f <= fsave + 0.1 * vquad || ksave > 0) {
            next = Step::trust_region;
            break;
          }
          knew = 0;
          next = Step::distance;
          break;
        }

        case Step::distance: {
          // The point farthest from xopt, if it lies beyond 2·delta, is moved
          // by a geometry step.
          double distsq = 4.0 * delta * delta;
          for (int k = 1; k <= npt; ++k) {
            double sum = 0.0;
            for (int j = 1; j <= n; ++j) sum += (xpt(k, j) - xopt(j)) * (xpt(k, j) - xopt(j));
            if (sum > distsq) {
              knew = k;
              distsq = sum;
            }
          }
          if (knew > 0) {
            dstep = std::max(std::min(0.1 * std::sqrt(distsq), 0.5 * delta), rho);
            dsq = dstep * dstep;
            next = Step::shift;
          } else if (ratio > 0.0 || std::max(delta, dnorm) > rho) {
            next = Step::trust_region;
          } else {
            next = Step::reduce_rho;
          }
          break;
        }

        case Step::reduce_rho: {
          if (rho > rhoend) {
            delta = 0.5 * rho;
            const double r = rho / rhoend;
            if (r <= 16.0)
              rho = rhoend;
            else if (r <= 250.0)
              rho = std::sqrt(r) * rhoend;
            else
              rho = 0.1 * rho;
            delta = std::max(delta, rho);
            if (iprint >= 2) {
              listing.sysout.write("\n    New RHO =" + listing.f14(rho) + "  Number of function values = " +
                               std::to_string(nf) + "\n");
              listing.sysout.write("    Least value of -2logL = " + listing.f14(fopt) + "\n");
              listing.sysout.write("    The corresponding beta estimates are:\n");
              write_betas(listing, n, xopt, &xbase, "  ");
            }
            nfsav = nf;
            next = Step::trust_region;
          } else if (knew == -1) {
            // The last short step, which has not been tried.
            next = Step::evaluate;
          } else {
            next = Step::finish;
          }
          break;
        }

        case Step::finish:
          break;
      }
    }
    if (fopt <= f) {
      for (int i = 1; i <= n; ++i) x(i) = xbase(i) + xopt(i);
      f = fopt;
    }
  }

  if (iprint >= 1) {
    listing.sysout.write("\n    At the return from newoptmiz, the number of function values = " + std::to_string(nf) +
                     "\n");
    listing.sysout.write("    Least value of -2logL = " + listing.f14(f) + "\n");
    listing.sysout.write("    The corresponding beta estimates are:\n");
    write_betas(listing, n, x, nullptr, "   ");
  }
}

void newoptmiz_biglag(int n, int npt, const FArray<double, 1>& xopt, const FArray<double, 2>& xpt,
                      const FArray<double, 2>& bmat, const FArray<double, 2>& zmat, int idz, int ndim, int knew,
                      double dstep, FArray<double, 1>& d, double& alpha, FArray<double, 1>& hcol,
                      FArray<double, 1>& gc, FArray<double, 1>& gd, FArray<double, 1>& s, FArray<double, 1>& w) {
  (void)ndim;
  const double delsq = dstep * dstep;
  const int nptm = npt - n - 1;
  int iterc = 0;
  h_column(npt, nptm, zmat, idz, knew, hcol, 0);
  alpha = hcol(knew);

  // The direction to point knew; the gradient gc of the knew-th Lagrange
  // function at xopt, and its second derivatives times d in gd.
  double dd = 0.0;
  for (int i = 1; i <= n; ++i) {
    d(i) = xpt(knew, i) - xopt(i);
    gc(i) = bmat(knew, i);
    gd(i) = 0.0;
    dd += d(i) * d(i);
  }
  for (int k = 1; k <= npt; ++k) {
    double temp = 0.0, sum = 0.0;
    for (int j = 1; j <= n; ++j) {
      temp += xpt(k, j) * xopt(j);
      sum += xpt(k, j) * d(j);
    }
    temp *= hcol(k);
    sum *= hcol(k);
    for (int i = 1; i <= n; ++i) {
      gc(i) += temp * xpt(k, i);
      gd(i) += sum * xpt(k, i);
    }
  }

  // Scale d to length dstep, with a change of sign if that helps, and take
  // s as a second direction of the first plane.
  double gg = 0.0, sp = 0.0, dhd = 0.0;
  for (int i = 1; i <= n; ++i) {
    gg += gc(i) * gc(i);
    sp += d(i) * gc(i);
    dhd += d(i) * gd(i);
  }
  double scale = dstep / std::sqrt(dd);
  if (sp * dhd < 0.0) scale = -scale;
  double temp = 0.0;
  if (sp * sp > 0.99 * dd * gg) temp = 1.0;
  double tau = scale * (std::fabs(sp) + 0.5 * scale * std::fabs(dhd));
  if (gg * delsq < 0.01 * tau * tau) temp = 1.0;
  for (int i = 1; i <= n; ++i) {
    d(i) = scale * d(i);
    gd(i) = scale * gd(i);
    s(i) = gc(i) + temp * gd(i);
  }

  for (;;) {
    ++iterc;
    // s orthogonal to d and as long; nearly parallel directions end the step.
    dd = 0.0;
    sp = 0.0;
    double ss = 0.0;
    for (int i = 1; i <= n; ++i) {
      dd += d(i) * d(i);
      sp += d(i) * s(i);
      ss += s(i) * s(i);
    }
    temp = dd * ss - sp * sp;
    if (temp <= 1.0e-8 * dd * ss) return;
    const double denom = std::sqrt(temp);
    for (int i = 1; i <= n; ++i) {
      s(i) = (dd * s(i) - sp * d(i)) / denom;
      w(i) = 0.0;
    }
    // The Lagrange function along the circle d·cos θ + s·sin θ.
    for (int k = 1; k <= npt; ++k) {
      double sum = 0.0;
      for (int j = 1; j <= n; ++j) sum += xpt(k, j) * s(j);
      sum *= hcol(k);
      for (int i = 1; i <= n; ++i) w(i) += sum * xpt(k, i);
    }
    double cf1 = 0.0, cf2 = 0.0, cf3 = 0.0, cf4 = 0.0, cf5 = 0.0;
    for (int i = 1; i <= n; ++i) {
      cf1 += s(i) * w(i);
      cf2 += d(i) * gc(i);
      cf3 += s(i) * gc(i);
      cf4 += d(i) * gd(i);
      cf5 += s(i) * gd(i);
    }
    cf1 = 0.5 * cf1;
    cf4 = 0.5 * cf4 - cf1;
    auto tau_at = [&](double angle) {
      const double cth = std::cos(angle), sth = std::sin(angle);
      return cf1 + (cf2 + cf4 * cth) * cth + (cf3 + cf5 * cth) * sth;
    };
    const double taubeg = cf1 + cf2 + cf4;
    const double angle =
        best_angle([&](int i) { return i == 0 ? taubeg : tau_at(i * (twopi / 50.0)); });
    const double cth = std::cos(angle), sth = std::sin(angle);
    tau = tau_at(angle);
    for (int i = 1; i <= n; ++i) {
      d(i) = cth * d(i) + sth * s(i);
      gd(i) = cth * gd(i) + sth * w(i);
      s(i) = gc(i) + gd(i);
    }
    if (std::fabs(tau) <= 1.1 * std::fabs(taubeg)) return;
    if (iterc >= n) return;
  }
}

void newoptmiz_bigden(int n, int npt, const FArray<double, 1>& xopt, const FArray<double, 2>& xpt,
                      const FArray<double, 2>& bmat, const FArray<double, 2>& zmat, int idz, int ndim, int kopt,
                      int knew, FArray<double, 1>& d, FArray<double, 1>& w, FArray<double, 1>& vlag, double& beta,
                      FArray<double, 1>& s, FArray<double, 2>& wvec, FArray<double, 2>& prod) {
  const int nptm = npt - n - 1;
  std::array<double, 10> den{}, denex{}, par{};  // 1-based: index 0 unused
  // Column knew of H in w(n+1..n+npt).
  h_column(npt, nptm, zmat, idz, knew, w, n);
  const double alpha = w(n + knew);

  // s: the direction to point knew, or, when that is nearly parallel to d,
  // to the point (not kopt) least parallel to d.
  double dd = 0.0, ds = 0.0, ss = 0.0, xoptsq = 0.0;
  for (int i = 1; i <= n; ++i) {
    dd += d(i) * d(i);
    s(i) = xpt(knew, i) - xopt(i);
    ds += d(i) * s(i);
    ss += s(i) * s(i);
    xoptsq += xopt(i) * xopt(i);
  }
  if (ds * ds > 0.99 * dd * ss) {
    int ksav = knew;
    double dtest = ds * ds / ss;
    for (int k = 1; k <= npt; ++k) {
      if (k == kopt) continue;
      double dstemp = 0.0, sstemp = 0.0;
      for (int i = 1; i <= n; ++i) {
        const double diff = xpt(k, i) - xopt(i);
        dstemp += d(i) * diff;
        sstemp += diff * diff;
      }
      if (dstemp * dstemp / sstemp < dtest) {
        ksav = k;
        dtest = dstemp * dstemp / sstemp;
        ds = dstemp;
        ss = sstemp;
      }
    }
    for (int i = 1; i <= n; ++i) s(i) = xpt(ksav, i) - xopt(i);
  }
  double ssden = dd * ss - ds * ds;
  int iterc = 0;
  double densav = 0.0;

  for (;;) {
    ++iterc;
    // s orthogonal to d and as long.
    double temp = 1.0 / std::sqrt(ssden);
    double xoptd = 0.0, xopts = 0.0;
    for (int i = 1; i <= n; ++i) {
      s(i) = temp * (dd * s(i) - ds * d(i));
      xoptd += xopt(i) * d(i);
      xopts += xopt(i) * s(i);
    }
    // beta along the circle d·cos θ + s·sin θ as a trigonometric polynomial
    // in den (coefficients of 1, cos θ, sin θ, cos 2θ, ..., sin 4θ); first
    // the terms that do not involve H.
    double tempa = 0.5 * xoptd * xoptd;
    double tempb = 0.5 * xopts * xopts;
    den[1] = dd * (xoptsq + 0.5 * dd) + tempa + tempb;
    den[2] = 2.0 * xoptd * dd;
    den[3] = 2.0 * xopts * dd;
    den[4] = tempa - tempb;
    den[5] = xoptd * xopts;
    for (int i = 6; i <= 9; ++i) den[i] = 0.0;

    // The coefficients of W along the circle, and H times them.
    for (int k = 1; k <= npt; ++k) {
      double ta = 0.0, tb = 0.0, tc = 0.0;
      for (int i = 1; i <= n; ++i) {
        ta += xpt(k, i) * d(i);
        tb += xpt(k, i) * s(i);
        tc += xpt(k, i) * xopt(i);
      }
      wvec(k, 1) = 0.25 * (ta * ta + tb * tb);
      wvec(k, 2) = ta * tc;
      wvec(k, 3) = tb * tc;
      wvec(k, 4) = 0.25 * (ta * ta - tb * tb);
      wvec(k, 5) = 0.5 * ta * tb;
    }
    for (int i = 1; i <= n; ++i) {
      const int ip = i + npt;
      wvec(ip, 1) = 0.0;
      wvec(ip, 2) = d(i);
      wvec(ip, 3) = s(i);
      wvec(ip, 4) = 0.0;
      wvec(ip, 5) = 0.0;
    }
    for (int jc = 1; jc <= 5; ++jc) {
      const int nw = (jc == 2 || jc == 3) ? ndim : npt;
      for (int k = 1; k <= npt; ++k) prod(k, jc) = 0.0;
      for (int j = 1; j <= nptm; ++j) {
        double sum = 0.0;
        for (int k = 1; k <= npt; ++k) sum += zmat(k, j) * wvec(k, jc);
        if (j < idz) sum = -sum;
        for (int k = 1; k <= npt; ++k) prod(k, jc) += sum * zmat(k, j);
      }
      if (nw == ndim) {
        for (int k = 1; k <= npt; ++k) {
          double sum = 0.0;
          for (int j = 1; j <= n; ++j) sum += bmat(k, j) * wvec(npt + j, jc);
          prod(k, jc) += sum;
        }
      }
      for (int j = 1; j <= n; ++j) {
        double sum = 0.0;
        for (int i = 1; i <= nw; ++i) sum += bmat(i, j) * wvec(i, jc);
        prod(npt + j, jc) = sum;
      }
    }

    // The part of beta that involves H: minus Wᵀ·H·W, expanded in the
    // products of the terms.
    for (int k = 1; k <= ndim; ++k) {
      double sum = 0.0;
      for (int i = 1; i <= 5; ++i) {
        par[i] = 0.5 * prod(k, i) * wvec(k, i);
        sum += par[i];
      }
      den[1] = den[1] - par[1] - sum;
      tempa = prod(k, 1) * wvec(k, 2) + prod(k, 2) * wvec(k, 1);
      tempb = prod(k, 2) * wvec(k, 4) + prod(k, 4) * wvec(k, 2);
      double tempc = prod(k, 3) * wvec(k, 5) + prod(k, 5) * wvec(k, 3);
      den[2] = den[2] - tempa - 0.5 * (tempb + tempc);
      den[6] = den[6] - 0.5 * (tempb - tempc);
      tempa = prod(k, 1) * wvec(k, 3) + prod(k, 3) * wvec(k, 1);
      tempb = prod(k, 2) * wvec(k, 5) + prod(k, 5) * wvec(k, 2);
      tempc = prod(k, 3) * wvec(k, 4) + prod(k, 4) * wvec(k, 3);
      den[3] = den[3] - tempa - 0.5 * (tempb - tempc);
      den[7] = den[7] - 0.5 * (tempb + tempc);
      tempa = prod(k, 1) * wvec(k, 4) + prod(k, 4) * wvec(k, 1);
      den[4] = den[4] - tempa - par[2] + par[3];
      tempa = prod(k, 1) * wvec(k, 5) + prod(k, 5) * wvec(k, 1);
      tempb = prod(k, 2) * wvec(k, 3) + prod(k, 3) * wvec(k, 2);
      den[5] = den[5] - tempa - 0.5 * tempb;
      den[8] = den[8] - par[4] + par[5];
      tempa = prod(k, 4) * wvec(k, 5) + prod(k, 5) * wvec(k, 4);
      den[9] = den[9] - 0.5 * tempa;
    }

    // The denominator alpha·beta + tau², tau being element knew of H·W.
    double sum = 0.0;
    for (int i = 1; i <= 5; ++i) {
      par[i] = 0.5 * prod(knew, i) * prod(knew, i);
      sum += par[i];
    }
    denex[1] = alpha * den[1] + par[1] + sum;
    tempa = 2.0 * prod(knew, 1) * prod(knew, 2);
    tempb = prod(knew, 2) * prod(knew, 4);
    double tempc = prod(knew, 3) * prod(knew, 5);
    denex[2] = alpha * den[2] + tempa + tempb + tempc;
    denex[6] = alpha * den[6] + tempb - tempc;
    tempa = 2.0 * prod(knew, 1) * prod(knew, 3);
    tempb = prod(knew, 2) * prod(knew, 5);
    tempc = prod(knew, 3) * prod(knew, 4);
    denex[3] = alpha * den[3] + tempa + tempb - tempc;
    denex[7] = alpha * den[7] + tempb + tempc;
    tempa = 2.0 * prod(knew, 1) * prod(knew, 4);
    denex[4] = alpha * den[4] + tempa + par[2] - par[3];
    tempa = 2.0 * prod(knew, 1) * prod(knew, 5);
    denex[5] = alpha * den[5] + tempa + prod(knew, 2) * prod(knew, 3);
    denex[8] = alpha * den[8] + par[4] - par[5];
    denex[9] = alpha * den[9] + prod(knew, 4) * prod(knew, 5);

    // The angle of the largest denominator.
    auto set_par = [&par](double angle) {
      par[1] = 1.0;
      par[2] = std::cos(angle);
      par[3] = std::sin(angle);
      for (int j = 4; j <= 8; j += 2) {
        par[j] = par[2] * par[j - 2] - par[3] * par[j - 1];
        par[j + 1] = par[2] * par[j - 1] + par[3] * par[j - 2];
      }
    };
    const double denold = denex[1] + denex[2] + denex[4] + denex[6] + denex[8];
    const double angle = best_angle([&](int i) {
      if (i == 0) return denold;
      set_par(i * (twopi / 50.0));
      double v = 0.0;
      for (int j = 1; j <= 9; ++j) v += denex[j] * par[j];
      return v;
    });

    // beta, the denominator, vlag and d at that angle.
    set_par(angle);
    beta = 0.0;
    double denmax = 0.0;
    for (int j = 1; j <= 9; ++j) {
      beta += den[j] * par[j];
      denmax += denex[j] * par[j];
    }
    for (int k = 1; k <= ndim; ++k) {
      vlag(k) = 0.0;
      for (int j = 1; j <= 5; ++j) vlag(k) += prod(k, j) * par[j];
    }
    const double tau = vlag(knew);
    dd = 0.0;
    tempa = 0.0;
    tempb = 0.0;
    for (int i = 1; i <= n; ++i) {
      d(i) = par[2] * d(i) + par[3] * s(i);
      w(i) = xopt(i) + d(i);
      dd += d(i) * d(i);
      tempa += d(i) * w(i);
      tempb += w(i) * w(i);
    }
    if (iterc >= n) break;
    if (iterc > 1) densav = std::max(densav, denold);
    if (std::fabs(denmax) <= 1.1 * std::fabs(densav)) break;
    densav = denmax;

    // s: half the gradient of the denominator with respect to d.
    for (int i = 1; i <= n; ++i) {
      temp = tempa * xopt(i) + tempb * d(i) - vlag(npt + i);
      s(i) = tau * bmat(knew, i) + alpha * temp;
    }
    for (int k = 1; k <= npt; ++k) {
      double sk = 0.0;
      for (int j = 1; j <= n; ++j) sk += xpt(k, j) * w(j);
      temp = (tau * w(n + k) - alpha * vlag(k)) * sk;
      for (int i = 1; i <= n; ++i) s(i) += temp * xpt(k, i);
    }
    ss = 0.0;
    ds = 0.0;
    for (int i = 1; i <= n; ++i) {
      ss += s(i) * s(i);
      ds += d(i) * s(i);
    }
    ssden = dd * ss - ds * ds;
    if (ssden < 1.0e-8 * dd * ss) break;
  }

  // W of the new d, and vlag with 1 added at kopt.
  for (int k = 1; k <= ndim; ++k) {
    w(k) = 0.0;
    for (int j = 1; j <= 5; ++j) w(k) += wvec(k, j) * par[j];
  }
  vlag(kopt) += 1.0;
}

void newoptmiz(base::Job& job, const std::string& model_name, const Objective& funct, int n, FArray<double, 1>& x, std::int64_t maxfun, std::int64_t& nf) {
  base::Listing& listing = job.listing;
  const int iprint = job.debug != 0 ? 2 : 0;
  // 4n+1 points, but never more than a full quadratic needs, (n+1)(n+2)/2:
  // below five variables 4n+1 would exceed it and leave the method unusable.
  const int npt = std::min(4 * n + 1, (n + 1) * (n + 2) / 2);
  const int nptm = npt - n - 1;
  const int ndim = npt + n;
  const double rhoend = 1.0e-7;
  double xmax = 0.0;
  bool not_a_number = false;
  for (int i = 1; i <= n; ++i) {
    if (std::isnan(x(i))) not_a_number = true;
    xmax = std::max(xmax, std::fabs(x(i)));
  }
  const double rhobeg = (!not_a_number && 0.1 * xmax > 0.15) ? 0.1 * xmax : 0.15;
  if (npt < n + 2 || npt > (n + 1) * (n + 2) / 2) {
    listing.warn("Return from newoptmiz because npt = " + std::to_string(npt) + " is not in the required interval.");
    return;
  }
  newoptmiz_newuob(listing, model_name, funct, n, npt, nptm, ndim, x, rhobeg, rhoend, iprint, maxfun, nf, {});
}

}  // namespace optimizers_module
