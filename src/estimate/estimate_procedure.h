#pragma once
#include <cstdint>

#include "catalogue/data_types.h"
#include "base/farray.h"
#include "base/job.h"
#include "base/random_values_module.h"
#include "estimate/fit.h"
#include "estimate/settings.h"
#include "input/data_set.h"
#include "model/model_object.h"
#include "registry/data_type_routines.h"
// PROC ESTIMATE (historically `estmat`, the prefix its steps keep): resets the model settings, chooses the history-probability
// routine of the data type, reads the statement's options and the model
// statements up to the next PROC statement, which it leaves current, builds
// the model's arrays and fits the model. The settings and the fit of the
// model are its own: they begin and end with it. random is the job's
// generator (the model's SEED goes into it); the routines of the model come
// from table.
void run_estimate_procedure(base::Job& job, input::DataSet& data, random_values_module::RandomValues& random,
                            const registry::RoutineTable& table = registry::routines);
// The first part of PROC ESTIMATE: the reset, the data type, the options,
// the model statements and the model arrays, without the fit (and without
// the check of the PIMs against what the likelihood reads, which run_estimate_procedure
// makes next). settings and fit start afresh: nothing of what they held
// stays; SEED goes into random; the routines come from table. The data set
// keeps the primary periods the data-type step counts, for the later models
// of it (the data types that take each occasion as a period).
void estmat_read_model(base::Job& job, input::DataSet& data, model::Model& model, random_values_module::RandomValues& random,
                       estimate::Settings& settings, estimate::Fit& fit,
                       const registry::RoutineTable& table = registry::routines);

// The data-type step: sets the default PIM bounds, stores the data type's
// routines from table in model.routines (fatal when this version has no
// history-probability routine), fills the primary-period lengths where the data type
// needs them, sets the data type's own PIM bounds and periods, and counts
// its derived parameters.
void estmat_data_type_step(model::Model& model, const registry::RoutineTable& table = registry::routines);
// The number of derived parameters of a model under the data type's rule,
// in 64 bits: G groups, K occasions, S strata, P primary periods.
std::int64_t derived_parameter_count(datatypes::DerivedCount rule, std::int64_t G, std::int64_t K, std::int64_t S,
                                     std::int64_t P, int species);
// Reads the options of the current PROC ESTIMATE statement into model and
// settings (SEED into random; DEBUG into model.debug).
void estmat_options(base::Job& job, model::Model& model, random_values_module::RandomValues& random,
                    estimate::Settings& settings);
// Reads the model statements up to the next PROC statement (INITIAL,
// PROFILE and HYPERDISTRIBUTIONS into settings) and checks that the model has a design matrix.
void estmat_statements(base::Job& job, const input::DataSet& data, model::Model& model, estimate::Settings& settings);
// Builds the working arrays of the model from its statements: the betas
// and real parameters of fit, with its count of free betas, and the
// profile-likelihood flags of settings.
void estmat_model_arrays(model::Model& model, estimate::Settings& settings, estimate::Fit& fit);

// (Historically `fillminlen`.) Fills the model's period_lengths with the number of occasions in each primary
// period: a time interval greater than 0 closes a period.
void count_period_lengths(model::Model& model);

// Reads the DESIGN MATRIX statement (current) and its rows into the design;
// the INITIAL values of settings, when given before it, must match its betas.
void estmat_design_matrix(base::Job& job, const input::DataSet& data, model::Model& model,
                          const estimate::Settings& settings);
// Allocates the model's PIMs with the bounds of the data type, every element undefined.
void estmat_allocate_pims(model::Model& model);
// With DEBUG, lists every element of the model's PIMs that has rows.
void estmat_list_pims(base::Listing& listing, const model::Model& model);
// The model header: model, link and variance procedure, the release tallies,
// the saturated model (fit.nobs, ncells, nmult), the effective sample size
// (fit.ess) and the design scale factors.
void estmat_model_header(base::Listing& listing, const input::DataSet& data, model::Model& model, const estimate::Settings& settings,
                         estimate::Fit& fit);
// One estimation pass: starting values, the fit, the objective at the
// optimum, the gradient report and the information matrix, into fit.pass.
void estmat_estimation_pass(base::Job& job, const model::Model& model, random_values_module::RandomValues& random,
                            const estimate::Settings& settings, estimate::Fit& fit);
// The model fitted by MCMC instead: the starting betas, the derived values
// of each draw, and the sampler.
void estmat_mcmc_pass(base::Job& job, const input::DataSet& data, const model::Model& model, random_values_module::RandomValues& random,
                      const estimate::Settings& settings, estimate::Fit& fit);
// The real parameters of the free betas of fit into target, with the
// individual covariates at the values chosen for reporting the estimates
// (the full betas of fit follow the free ones).
void estmat_recompute_reals(base::Listing& listing, const input::DataSet& data, const model::Model& model, estimate::Fit& fit, FArray<double, 1>& target);
// The variance-covariance matrix of the real parameters by the delta method,
// from the matrix of the betas (fit.pass.vcmat, released).
void estmat_real_variances(base::Listing& listing, const input::DataSet& data, const model::Model& model, estimate::Fit& fit);
// The table of real parameters with the interval of each parameter's class.
void estmat_real_table(base::Job& job, const input::DataSet& data, const model::Model& model, random_values_module::RandomValues& random,
                       const estimate::Settings& settings, estimate::Fit& fit);
// The end of a pass: real records, derived parameters and the timing line.
void estmat_real_records_and_derived(base::Listing& listing, const input::DataSet& data, const model::Model& model, estimate::Fit& fit);
// Fixes the least estimable free beta when there are more free betas than
// estimable parameters. Returns true when one was fixed.
bool estmat_singular_beta(base::Job& job, model::Model& model, estimate::Fit& fit);
// Closes the variance-covariance file (removing it when it is VORL.VCM) and
// frees every array of the model that the procedure's own objects do not
// hold.
void estmat_close_and_clean_up(base::Job& job, bool close_file);
// The betas of one pass, whose results start afresh: fitted (with the count
// of estimable parameters, the fit statistics, their variance-covariance
// matrix and the beta table) or read back with RDVC=, then written to the
// variance-covariance file.
void estmat_betas_of_pass(base::Job& job, const model::Model& model, random_values_module::RandomValues& random,
                          const estimate::Settings& settings, estimate::Fit& fit);
