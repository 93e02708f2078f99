#include "sampling/priors.h"

#include <cmath>
#include <cstdint>

#include "base/listing.h"
#include "base/matrix_print.h"
#include "numerics/cholesky.h"
#include "sampling/hyper_dist_module.h"

namespace sm = status_module;
namespace hd = hyper_dist_module;

namespace {

void sigma_lines() {
  for (int s = 1; s <= hd::nsigmas; ++s) sm::sysout.put("(a,i0,a,g14.7)", " Sigma(", s, ") = ", hd::hypsigma(s, 2));
}

}  // namespace

int createvc() {
  const int n = hd::nvcsize;
  hd::vcmatrix.fill(0.0);
  for (int j = 1; j <= n; ++j) hd::vcmatrix(j, j) = hd::hypsigma(hd::vcrho(j, j), 2);
  if (hd::nrhos > 0 && n > 1) {
    for (int j = 2; j <= n; ++j)
      for (int i = 1; i <= j - 1; ++i) {
        const int r = hd::vcrho(i, j);
        if (r <= 0) continue;
        const double v = std::pow(hd::hyprho(r, 2), hd::vcpower(i, j)) * hd::vcmatrix(j, j) * hd::vcmatrix(i, i);
        hd::vcmatrix(i, j) = v;
        hd::vcmatrix(j, i) = v;
      }
  }
  for (int j = 1; j <= n; ++j) hd::vcmatrix(j, j) *= hd::vcmatrix(j, j);

  hd::vcinverse = hd::vcmatrix;
  double rcond = 0.0;
  std::int32_t info = 0;
  numerics::dpoco(hd::vcinverse.data(), n, n, rcond, hd::xtemp.data(), info);
  if (info != 0) return info;
  double det[2] = {0.0, 0.0};
  numerics::dpodi(hd::vcinverse.data(), n, n, det, 11);
  hd::vcdet = std::pow(10.0, det[1]) * det[0];
  // ln 10: the logarithm is formed from the two parts, so it stays finite
  // when the determinant itself under- or overflows.
  hd::logvcdet = std::log(det[0]) + det[1] * 2.302585092994046;
  if (rcond + 1000.0 == 1000.0) {
    sm::sysout.put("(a)", " Rounding errors are dominating calculations");
    sigma_lines();
    sm::sysout.put("(a,g14.7)", " VCDET = ", hd::vcdet);
    sm::sysout.put("(a,g14.7)", " RCOND = ", rcond);
    sm::sysout.put("(a,2g14.7)", " DET = ", det[0], det[1]);
  }
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i <= j - 1; ++i) hd::vcinverse(j, i) = hd::vcinverse(i, j);
  return 0;
}

void createvc_not_positive_definite(int info) {
  sm::warnum("returned from DPOCO in MCMC.", info);
  sm::sysout.put("(1x,a)", "VC Matrix:");
  sm::real64_matrix(hd::vcmatrix, "g10.2");
  sigma_lines();
}

double multnorm(const FArray<double, 1>& betas, const FArray<int, 2>& hyp) {
  hd::xvec.fill(0.0);
  hd::xtemp.fill(0.0);
  hd::xxtemp = 0.0;
  int e = 0;
  for (int i = 1; i <= hyp.extent(1); ++i) {
    const int m = hyp(i, 1);
    if (m == 0) continue;
    const double mu = hd::nhypdesignpars < 1 ? hd::hypmean(m, 2) : hd::hypdesignxbeta(m);
    hd::xvec(++e) = betas(i) - mu;
  }
  const int n = hd::nvcsize;
  for (int j = 1; j <= n; ++j) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += hd::xvec(i) * hd::vcinverse(i, j);
    hd::xtemp(j) = s;
  }
  double q = 0.0;
  for (int j = 1; j <= n; ++j) q += hd::xtemp(j) * hd::xvec(j);
  hd::xxtemp = -0.5 * q;
  return hd::xxtemp - 0.5 * hd::logvcdet;
}

void hypdesign_means() {
  for (int r = 1; r <= hd::nhypdesignrows; ++r) {
    double s = 0.0;
    for (int p = 1; p <= hd::nhypdesignpars; ++p) s += hd::hypdesign(r, p) * hd::hypdesignpar(p, 2);
    hd::hypdesignxbeta(r) = s;
  }
}
