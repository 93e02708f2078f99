#pragma once
// What PROC ESTIMATE gives the sampler: its settings (the options of the
// statement) and the hyperdistributions of the model (the HYPERDISTRIBUTIONS
// statement and its sub-statements). Both belong to one PROC ESTIMATE: it
// creates them, fills them from its statement and model statements and
// hands them to the sampler, which only reads them.
#include <string>

#include "base/farray.h"

namespace sampling {

struct McmcSettings {
  // File names are blank-padded to this length (a longer name is kept whole).
  static constexpr int filename_length = 255;

  int tune_in = 4000;       // TUNEIN (ntune)
  int burn_in = 1000;       // BURNIN (nburn)
  int samples = 10000;      // SAMPLES: draws stored per chain (nmcmc)
  int thinning = 1;         // THINCHAIN: the job's, copied for this model (thinchain)
  int chains = 1;           // NUMSERIES (nseries)
  double step_size = 0.5;   // STEPSIZE: the starting jump size of the betas (stepsize)
  bool run_length = false;  // GIBBSIT: the run-length diagnostics (mcmcsamsiz)
  // MCMCFILE and MCMCCSVFILE (mcmcfilename, mcmccsvfilename), as typed and
  // blank-padded; an all-blank summary name means no summary file.
  std::string sample_file = std::string("MCMC.BIN") + std::string(filename_length - 8, ' ');
  std::string summary_file = std::string(filename_length, ' ');
};

// PROC ESTIMATE checks these settings (and THINCHAIN) against the ranges of
// its option table before any work: the sampler is given only settings that
// can give a usable run (SAMPLES 0 or at least 40, NUMSERIES at least 1,
// TUNEIN and BURNIN not negative, 0 standing for the default).

struct Hyperdistributions {
  // Counts of the HYPERDISTRIBUTIONS statement.
  int nmeans = 0;         // hyperdistribution means (MEANS=)
  int nsigmas = 0;        // their standard deviations (SIGMAS=)
  int nrhos = 0;          // correlations (RHOS=)
  int ndesign_betas = 0;  // betas of the design of the means (DESIGN=; nhypdesignpars)
  int ndesign_rows = 0;   // rows of that design (HYPERDESIGN; nhypdesignrows)
  int ncorrelated = 0;    // order of the correlation structure (HYPERCORRELATION; nvcsize); 0: independent

  // Per mean / standard deviation / design beta: 1 jump size, 2 starting value
  // (missing value: computed by the sampler), 3 and 4 the prior's parameters.
  FArray<double, 2> means;         // nmeans x 4; prior normal(mean, sd) (hypmean)
  FArray<double, 2> sigmas;        // nsigmas x 4; gamma(shape, rate) prior of 1/sigma^2 (hypsigma)
  FArray<double, 2> design_betas;  // ndesign_betas x 4; prior normal(mean, sd) (hypdesignpar)
  // Per correlation: as above, then 3 and 4 its bounds, 5 and 6 the shapes of
  // its beta prior rescaled to the bounds.
  FArray<double, 2> rhos;  // nrhos x 6 (hyprho)
  // Per design column (ncovs x 2): the number of the beta's mean (or design
  // row) and of its sigma, 0 0 for none (hypbeta); the normal prior of a beta
  // in no hyperdistribution, -9999 for none (nonhypbeta).
  FArray<int, 2> beta_hyper;
  FArray<double, 2> beta_prior;
  FArray<double, 2> design;  // ndesign_rows x ndesign_betas: the design of the means (hypdesign)
  // ncorrelated x ncorrelated: the sigma numbers on the diagonal and the rho
  // numbers off it (vcrho), and the power of each correlation (vcpower).
  FArray<int, 2> vc_entry;
  FArray<int, 2> vc_power;
};

}  // namespace sampling
