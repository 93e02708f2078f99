#pragma once
// The hyperdistributions of a model sampled by MCMC.
// Reads the HYPERDISTRIBUTIONS statement (current) and its sub-statements
// into hyper_dist_module.
void estmat_hyperread();
