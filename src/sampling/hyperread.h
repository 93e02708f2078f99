#pragma once
// The hyperdistributions of a model sampled by MCMC.
#include "base/job.h"
#include "sampling/mcmc_settings.h"

// Reads the HYPERDISTRIBUTIONS statement (current) and its sub-statements
// into hyper, replacing whatever it held.
namespace model {
struct Model;
}

void estmat_hyperread(base::Job& job, const model::Model& model, sampling::Hyperdistributions& hyper);
