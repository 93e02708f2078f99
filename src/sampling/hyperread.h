#pragma once
// The hyperdistributions of a model sampled by MCMC.
#include "base/job.h"
#include "sampling/mcmc_settings.h"

// Reads the HYPERDISTRIBUTIONS statement (current) and its sub-statements
// into hyper, replacing whatever it held.
#include "model/model_object.h"

void estmat_hyperread(base::Job& job, const model::Model& model, sampling::Hyperdistributions& hyper);
