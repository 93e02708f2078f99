#pragma once
// The priors of the betas under hyperdistributions: the covariance matrix of
// the correlated betas and their multivariate normal log density, and the
// means given by the design of the means. All read and write the fields of
// hyper_dist_module.
#include "base/farray.h"

// Builds the covariance matrix of the correlated betas from the current
// standard deviations and correlations (vcmatrix), factors it and forms its
// inverse (vcinverse, full and symmetric), determinant (vcdet) and natural
// log-determinant (logvcdet). Returns 0, or, when the matrix is not positive
// definite, the order of the first leading minor that is not; the inverse
// and determinant are then not formed and the caller decides (see
// createvc_not_positive_definite). A nearly singular matrix is reported on
// the listing and accepted.
int createvc();

// The warning and listing printout of a covariance matrix that createvc
// found not positive definite (info as it returned).
void createvc_not_positive_definite(int info);

// Log density, up to a constant, of the betas under the multivariate normal
// with the current means and the covariance last built by createvc. hyp
// holds, for each beta in order, the number of its mean (or row of the
// design of the means) in column 1, 0 for a beta outside the
// hyperdistributions; the betas with a mean are the rows and columns of the
// covariance matrix, in increasing order.
double multnorm(const FArray<double, 1>& betas, const FArray<int, 2>& hyp);

// hypdesignxbeta = hypdesign times the current design betas (column 2 of
// hypdesignpar).
void hypdesign_means();
