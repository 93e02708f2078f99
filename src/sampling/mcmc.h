#pragma once
// The MCMC sampler: fits the current model of PROC ESTIMATE by random-walk
// Metropolis sampling of its betas and of the parameters of their
// hyperdistributions, over one or more chains, writing every stored draw to
// the MCMC sample file.
#include "base/farray.h"
#include "base/random_values_module.h"

// nbeta estimated betas (data_module::bindex places them among all betas),
// xbeta(1..nbeta) their starting values, sampled in place; parm the
// real-parameter work vector; beta the full beta vector (fixed betas at
// their values) and design the design matrix, as func takes them; random the
// job's generator, seeded here from its seed.
void mcmc(int nbeta, FArray<double, 1>& xbeta, FArray<double, 1>& parm, FArray<double, 1>& beta,
          FArray<double, 2>& design, random_values_module::RandomValues& random);

// Stops the run when a sampler setting cannot give a usable run: THINCHAIN
// below 1, SAMPLES negative or from 1 to 39, NUMSERIES below 1, TUNEIN or
// BURNIN negative. (0 for SAMPLES, TUNEIN and BURNIN means the default.)
void mcmc_check_settings();
