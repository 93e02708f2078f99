#pragma once
// The betas on the user's scale: the beta table of the listing, the beta
// records of the variance-covariance file, and their read-back (RDVC=).
#include "base/job.h"
#include <cstdint>

#include "base/model_settings.h"
#include "model/model_object.h"
#include "estimate/fit.h"
#include "estimate/settings.h"

// Derived estimates that the file header announces for a data type, with
// G groups, T occasions, S strata, P primary periods; `licovs` is set when
// the design uses individual covariates, `nspecies` is the species count of
// multi-species occupancy. A count beyond the 32-bit range is held at its
// largest value.
std::int32_t announced_derived_estimates(int dattyp, int G, int T, int S, int P, int licovs, int nspecies);

// Standard error of a beta from its variance: sqrt(max(0, var) * chat); an
// unknown (not-a-number) variance gives an unknown standard error.
double beta_standard_error(double variance, double chat);

// 1.96 held in single precision: the factor of every 95% limit.
inline constexpr double z95 = static_cast<double>(1.96f);

// After the fit statistics and the inverse of a pass with free betas: puts
// fit.beta and fit.pass.vcmat on the user's scale (unless NOSTANDDM), gives
// the floating-point report of the variance computation, prints the beta
// table and sets fit.pass.derived_estimates from the data type. beta and vcmat
// stay on the user's scale for estmat_write_beta_records.
void estmat_beta_table(base::Listing& listing, const model::Model& model, const estimate::Settings& settings, estimate::Fit& fit);

// Opens the variance-covariance file and writes the header; with free betas
// then the four beta records and the rows of vcmat (user's scale), the
// standard errors of the profile-likelihood search (fit.pass.beta_se, when settings has a
// profile-likelihood request), and returns beta and vcmat to the internal
// scale. Without free betas the header alone, with the count 0 for the betas
// and for the derived estimates.
void estmat_write_beta_records(base::Job& job, const input::DataSet& data, const model::Model& model,
                               const estimate::Settings& settings, estimate::Fit& fit);

// In place of the estimation pass with RDVC=: reads the betas and their
// matrix (user's scale, into fit.beta and fit.pass.vcmat) from the file,
// sets fit.pass.derived_estimates from it, makes every beta count as free
// (fit.nfree = all betas), and fills fit.betast and the free-beta matrix
// fit.pass.vmat on the internal scale. estmat_write_beta_records follows.
void estmat_read_back_betas(base::Job& job, const input::DataSet& data, const model::Model& model, estimate::Fit& fit);
