/*
 * Evaluates the log of the joint normal prior of the betas that belong to hyperdistributions, at
 * the current sigmas, rhos and means. The covariance is built and inverted once, and its inverse
 * and log determinant stay in the shared PriorWork for the density to read. After a sigma or rho
 * changes, the covariance must therefore be rebuilt successfully before the density is taken
 * again; with a design of the means, its products must be refreshed likewise.
 */
#include "sampling/priors.h"

#include <cmath>
#include <cstdint>

#include "base/listing.h"
#include "base/matrix_print.h"
#include "numerics/cholesky.h"

namespace sm = status_module;

namespace sampling {
namespace {

void sigma_lines(base::Listing& listing, const Hyperdistributions& hyper) {
  for (int s = 1; s <= hyper.nsigmas; ++s)
    listing.sysout.put("(a,i0,a,g14.7)", " Sigma(", s, ") = ", hyper.sigmas(s, 2));
}

}  // namespace

// createvc passes hyper.ncorrelated as the leading dimension of the inverse, so n must equal it.
void PriorWork::allocate_covariance(int n) {
  matrix.allocate(n, n);
  inverse.allocate(n, n);
  inverse_before.allocate(n, n);
  deviations.allocate(n);
  scaled.allocate(n);
}

int createvc(base::Listing& listing, const Hyperdistributions& hyper, PriorWork& work) {
  const int n = hyper.ncorrelated;
  FArray<double, 2>& vc = work.matrix;
  vc.fill(0.0);
  // The diagonal holds standard deviations until the covariances are formed, and is squared only
  // afterwards. Sigmas 2 and 3 with rho 0.5 to the power 1 give covariance 3 and variances 4 and
  // 9.
  for (int j = 1; j <= n; ++j) vc(j, j) = hyper.sigmas(hyper.vc_entry(j, j), 2);
  if (hyper.nrhos > 0 && n > 1) {
    for (int j = 2; j <= n; ++j)
      for (int i = 1; i <= j - 1; ++i) {
        const int r = hyper.vc_entry(i, j);
        if (r <= 0) continue;
        const double v = std::pow(hyper.rhos(r, 2), hyper.vc_power(i, j)) * vc(j, j) * vc(i, i);
        vc(i, j) = v;
        vc(j, i) = v;
      }
  }
  for (int j = 1; j <= n; ++j) vc(j, j) *= vc(j, j);

  // The factorization overwrites its input, so it works on a copy and the covariance stays
  // printable.
  work.inverse = vc;
  double rcond = 0.0;
  std::int32_t info = 0;
  numerics::dpoco(work.inverse.data(), n, n, rcond, work.scaled.data(), info);
  // On this return the determinant, its log and the inverse are not usable.
  if (info != 0) return info;
  double det[2] = {0.0, 0.0};
  numerics::dpodi(work.inverse.data(), n, n, det, 11);
  work.det = std::pow(10.0, det[1]) * det[0];
  // ln 10: the logarithm is formed from the two parts, so it stays finite
  // when the determinant itself under- or overflows.
  work.log_det = std::log(det[0]) + det[1] * 2.302585092994046;
  if (rcond + 1000.0 == 1000.0) {
    listing.sysout.put("(a)", " Rounding errors are dominating calculations");
    sigma_lines(listing, hyper);
    listing.sysout.put("(a,g14.7)", " VCDET = ", work.det);
    listing.sysout.put("(a,g14.7)", " RCOND = ", rcond);
    listing.sysout.put("(a,2g14.7)", " DET = ", det[0], det[1]);
  }
  // dpodi fills only the upper triangle, while multnorm reads the full square.
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i <= j - 1; ++i) work.inverse(j, i) = work.inverse(i, j);
  return 0;
}

void createvc_not_positive_definite(base::Listing& listing, int info, const Hyperdistributions& hyper, const PriorWork& work) {
  listing.warnum("returned from DPOCO in MCMC.", info);
  listing.sysout.put("(1x,a)", "VC Matrix:");
  sm::real64_matrix(listing, work.matrix, "g10.2");
  sigma_lines(listing, hyper);
}

// The constant term in 2 pi is left out, so only differences between values matter.
double multnorm(const Hyperdistributions& hyper, PriorWork& work, const FArray<double, 1>& betas,
                const FArray<int, 2>& hyp) {
  work.deviations.fill(0.0);
  work.scaled.fill(0.0);
  work.quadratic = 0.0;
  int e = 0;
  for (int i = 1; i <= hyp.extent(1); ++i) {
    const int m = hyp(i, 1);
    if (m == 0) continue;
    const double mu = hyper.ndesign_betas < 1 ? hyper.means(m, 2) : work.design_means(m);
    // The e-th beta with a mean takes row e of the covariance.
    work.deviations(++e) = betas(i) - mu;
  }
  const int n = hyper.ncorrelated;
  for (int j = 1; j <= n; ++j) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += work.deviations(i) * work.inverse(i, j);
    work.scaled(j) = s;
  }
  double q = 0.0;
  for (int j = 1; j <= n; ++j) q += work.scaled(j) * work.deviations(j);
  work.quadratic = -0.5 * q;
  return work.quadratic - 0.5 * work.log_det;
}

void hypdesign_means(const Hyperdistributions& hyper, PriorWork& work) {
  for (int r = 1; r <= hyper.ndesign_rows; ++r) {
    double s = 0.0;
    for (int p = 1; p <= hyper.ndesign_betas; ++p) s += hyper.design(r, p) * hyper.design_betas(p, 2);
    work.design_means(r) = s;
  }
}

}  // namespace sampling
