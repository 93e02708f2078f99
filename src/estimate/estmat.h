#pragma once
#include <cstdint>

#include "catalogue/data_types.h"
#include "base/farray.h"
#include "base/random_values_module.h"
#include "sampling/mcmc_settings.h"
// PROC ESTIMATE: resets the model settings, chooses the history-probability
// routine of the data type, reads the statement's options and the model
// statements up to the next PROC statement, which it leaves current, and
// builds the model's arrays. random is the job's generator (the model's SEED
// goes into it).
void estmat(random_values_module::RandomValues& random);
// The first part of PROC ESTIMATE: the reset, the data type, the options,
// the model statements and the model arrays, without the fit (and without
// the check of the PIMs against what the likelihood reads, which estmat
// makes next). The sampler's settings and the hyperdistributions of the
// model are read into mcmc_settings and hyper, which start afresh; SEED into
// random.
void estmat_read_model(random_values_module::RandomValues& random, sampling::McmcSettings& mcmc_settings,
                       sampling::Hyperdistributions& hyper);

// The data-type step: sets the default pim2 bounds, stores the data type's
// history-probability routine in data_module::chprobpointer (fatal when this
// version has none), fills the primary-period lengths where the data type
// needs them, sets the data type's own pim2 bounds and periods, and counts
// its derived parameters.
void estmat_data_type_step();
// The number of derived parameters of a model under the data type's rule,
// in 64 bits: G groups, K occasions, S strata, P primary periods.
std::int64_t derived_parameter_count(datatypes::DerivedCount rule, std::int64_t G, std::int64_t K, std::int64_t S,
                                     std::int64_t P, int species);
// Reads the options of the current PROC ESTIMATE statement (those of the
// sampler into mcmc_settings, SEED into random).
void estmat_options(random_values_module::RandomValues& random, sampling::McmcSettings& mcmc_settings);
// Reads the model statements up to the next PROC statement (the
// hyperdistributions into hyper) and checks that the model has a design
// matrix.
void estmat_statements(sampling::Hyperdistributions& hyper);
// Builds the working arrays of the model from its statements.
void estmat_model_arrays();
// Frees every array of the last model.
void estmat_release_model();

// Fills data_module::minlen with the number of occasions in each primary
// period: a time interval greater than 0 closes a period.
void estmat_fillminlen();

// Reads the DESIGN MATRIX statement (current) and its rows into the design.
void estmat_design_matrix();
// Allocates pim2 with the bounds of the data type, every element undefined.
void estmat_allocate_pim2();
// With DEBUG, lists every element of pim2 that has rows.
void estmat_list_pims();
// The model header: model, link and variance procedure, the release tallies,
// the saturated model, the effective sample size and the design scale factors.
void estmat_model_header();
// One estimation pass: starting values, the fit, the objective at the
// optimum, the gradient report and the information matrix.
void estmat_estimation_pass(random_values_module::RandomValues& random);
// The model fitted by MCMC instead: the starting betas, the derived values
// of each draw, and the sampler with the model's settings and
// hyperdistributions.
void estmat_mcmc_pass(random_values_module::RandomValues& random, const sampling::McmcSettings& mcmc_settings,
                      const sampling::Hyperdistributions& hyper);
// The real parameters of the current free betas into target, with the
// individual covariates at the values chosen for reporting the estimates.
void estmat_recompute_reals(FArray<double, 1>& target);
// The variance-covariance matrix of the real parameters by the delta method.
void estmat_real_variances();
// The table of real parameters with the interval of each parameter's class.
void estmat_real_table(random_values_module::RandomValues& random);
// The end of a pass: real records, derived parameters and the timing line.
void estmat_real_records_and_derived();
// Fixes the least estimable free beta when there are more free betas than
// estimable parameters. Returns true when one was fixed.
bool estmat_singular_beta();
// Closes the variance-covariance file (removing it when it is VORL.VCM) and
// frees every array of the model.
void estmat_close_and_clean_up(bool close_file);
// The betas of one pass: fitted (with the count of estimable parameters, the
// fit statistics, their variance-covariance matrix and the beta table) or
// read back with RDVC=, then written to the variance-covariance file.
void estmat_betas_of_pass(random_values_module::RandomValues& random);
