#pragma once
// The MCMC sampler: fits the current model of PROC ESTIMATE by random-walk
// Metropolis sampling of its betas and of the parameters of their
// hyperdistributions, over one or more chains, writing every stored draw to
// the MCMC sample file.
#include "base/job.h"
#include "base/farray.h"
#include "base/random_values_module.h"
#include "model/model_object.h"
#include "input/data_set.h"
#include "sampling/mcmc_settings.h"

// The model, the sampler's settings and the model's hyperdistributions as PROC
// ESTIMATE read them; nbeta estimated betas (the model's bindex places them
// among all betas), xbeta(1..nbeta) their starting values, sampled in place;
// parm the real-parameter work vector; beta the full beta vector (fixed
// betas at their values) and design the design matrix, as func takes them;
// random the job's generator, seeded here from its seed.
void mcmc(base::Job& job, const input::DataSet& data, const model::Model& model, const sampling::McmcSettings& settings,
          const sampling::Hyperdistributions& hyper, int nbeta, FArray<double, 1>& xbeta, FArray<double, 1>& parm,
          FArray<double, 1>& beta, FArray<double, 2>& design, random_values_module::RandomValues& random);
