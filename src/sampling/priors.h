#pragma once
// The priors of the betas under hyperdistributions: the covariance matrix of
// the correlated betas and their multivariate normal log density, and the
// means given by the design of the means. They read the hyperdistributions
// at their current values (column 2 of each table) and keep what they form
// in the sampler's work fields.
#include "base/listing.h"
#include "base/farray.h"
#include "sampling/mcmc_settings.h"

namespace sampling {

// The work fields of the covariance of the correlated betas, kept by the
// sampler while it runs (ncorrelated > 0), and of the design of the means.
struct PriorWork {
  // The covariance matrix, its inverse (full and symmetric), determinant and
  // natural log-determinant (vcmatrix, vcinverse, vcdet, logvcdet), and the
  // inverse and determinants before the current proposal (vcinverseold,
  // vcdetold, logvcdetold).
  FArray<double, 2> matrix;
  FArray<double, 2> inverse;
  FArray<double, 2> inverse_before;
  double det = 0.0;
  double det_before = 0.0;
  double log_det = 0.0;
  double log_det_before = 0.0;
  FArray<double, 1> deviations;  // of the correlated betas from their means (xvec)
  FArray<double, 1> scaled;      // the deviations times the inverse; the factoring's work (xtemp)
  double quadratic = 0.0;        // minus half the quadratic form (xxtemp)
  // The mean of each row of the design of the means at the current design
  // betas, and its copy before a design-beta proposal (hypdesignxbeta,
  // hypdesignxbetaold).
  FArray<double, 1> design_means;
  FArray<double, 1> design_means_before;

  // Sized for a correlation structure of order n (the covariance fields).
  void allocate_covariance(int n);
};

// Builds the covariance matrix of the correlated betas from the current
// standard deviations and correlations (work.matrix), factors it and forms
// its inverse (work.inverse, full and symmetric), determinant (work.det)
// and natural log-determinant (work.log_det). Returns 0, or, when the
// matrix is not positive definite, the order of the first leading minor
// that is not; the inverse and determinant are then not formed and the
// caller decides (see createvc_not_positive_definite). A nearly singular
// matrix is reported on the listing and accepted.
int createvc(base::Listing& listing, const Hyperdistributions& hyper, PriorWork& work);

// The warning and listing printout of a covariance matrix that createvc
// found not positive definite (info as it returned).
void createvc_not_positive_definite(base::Listing& listing, int info, const Hyperdistributions& hyper, const PriorWork& work);

// Log density, up to a constant, of the betas under the multivariate normal
// with the current means and the covariance last built by createvc. hyp
// holds, for each beta in order, the number of its mean (or row of the
// design of the means) in column 1, 0 for a beta outside the
// hyperdistributions; the betas with a mean are the rows and columns of the
// covariance matrix, in increasing order.
double multnorm(const Hyperdistributions& hyper, PriorWork& work, const FArray<double, 1>& betas,
                const FArray<int, 2>& hyp);

// work.design_means = the design of the means times the current design
// betas (column 2 of hyper.design_betas).
void hypdesign_means(const Hyperdistributions& hyper, PriorWork& work);

}  // namespace sampling
