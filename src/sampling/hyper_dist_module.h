#pragma once
// hyper_dist_module: the hyperdistributions of a model sampled by MCMC (the
// HYPERDISTRIBUTIONS statement and its sub-statements) and the sampler's
// settings from the PROC ESTIMATE options. Everything here belongs to one
// model: each PROC ESTIMATE resets it.
#include <string>

#include "base/farray.h"

namespace hyper_dist_module {

// Counts of the HYPERDISTRIBUTIONS statement.
inline int nmeans = 0;          // hyperdistribution means (MEANS=)
inline int nsigmas = 0;         // their standard deviations (SIGMAS=)
inline int nrhos = 0;           // correlations (RHOS=)
inline int nhypdesignpars = 0;  // betas of the design of the means (DESIGN=)
inline int nhypdesignrows = 0;  // rows of that design (HYPERDESIGN)
inline int nvcsize = 0;         // order of the correlation structure (HYPERCORRELATION); 0: independent

// Per mean / standard deviation / design beta: 1 jump size, 2 starting value
// (missing value: computed by the sampler), 3 and 4 the prior's parameters.
inline FArray<double, 2> hypmean;       // nmeans x 4; prior normal(mean, sd)
inline FArray<double, 2> hypsigma;      // nsigmas x 4; gamma(shape, rate) prior of 1/sigma^2
inline FArray<double, 2> hypdesignpar;  // nhypdesignpars x 4; prior normal(mean, sd)
// Per correlation: as above, then 3 and 4 its bounds, 5 and 6 the shapes of
// its beta prior rescaled to the bounds.
inline FArray<double, 2> hyprho;        // nrhos x 6
inline FArray<int, 2> hypbeta;          // ncovs x 2: number of the beta's mean (or design row) and sigma; 0 0: none
inline FArray<double, 2> nonhypbeta;    // ncovs x 2: normal prior of a beta in no hyperdistribution; -9999: none
inline FArray<double, 2> hypdesign;     // nhypdesignrows x nhypdesignpars
inline FArray<int, 2> vcrho;            // nvcsize x nvcsize: sigma numbers on the diagonal, rho numbers off it
inline FArray<int, 2> vcpower;          // nvcsize x nvcsize: power of each correlation

// Work fields of the covariance of the correlated betas, kept by the sampler
// while it runs (nvcsize > 0): the covariance matrix, its inverse, and the
// inverse, determinant and log-determinant before the current proposal.
inline FArray<double, 2> vcmatrix;
inline FArray<double, 2> vcinverse;
inline FArray<double, 2> vcinverseold;
inline double vcdet = 0.0;
inline double vcdetold = 0.0;
inline double logvcdet = 0.0;
inline double logvcdetold = 0.0;
inline FArray<double, 1> xvec;   // deviations of the correlated betas from their means
inline FArray<double, 1> xtemp;  // xvec times the inverse
inline double xxtemp = 0.0;      // minus half the quadratic form
// The mean of each row of the design of the means at the current design
// betas, and its copy before a design-beta proposal.
inline FArray<double, 1> hypdesignxbeta;
inline FArray<double, 1> hypdesignxbetaold;

// Releases the priors of the betas: before a model's hyperdistributions are
// read and when the model ends.
inline void release_priors() {
  hypmean.deallocate();
  hypsigma.deallocate();
  hypbeta.deallocate();
  hyprho.deallocate();
  nonhypbeta.deallocate();
  hypdesignpar.deallocate();
}

// Releases the sampler's work fields of the covariance and of the design of
// the means.
inline void release_work() {
  vcmatrix.deallocate();
  vcinverse.deallocate();
  vcinverseold.deallocate();
  xvec.deallocate();
  xtemp.deallocate();
  hypdesignxbeta.deallocate();
  hypdesignxbetaold.deallocate();
}

// Sampler settings (PROC ESTIMATE options).
inline constexpr int filename_length = 255;
inline double xlogs = 0.0;  // -2 ln L of the saturated model
inline int ntune = 4000;       // TUNEIN
inline int nburn = 1000;       // BURNIN
inline int nmcmc = 10000;      // SAMPLES
inline int nseries = 1;        // NUMSERIES
inline double stepsize = 0.5;  // STEPSIZE
inline bool mcmcsamsiz = false;  // GIBBSIT: run-length diagnostics
// File names, blank-padded to filename_length; an all-blank summary name
// means no summary file.
inline std::string mcmcfilename = std::string("MCMC.BIN") + std::string(filename_length - 8, ' ');
inline std::string mcmccsvfilename = std::string(filename_length, ' ');

}  // namespace hyper_dist_module
