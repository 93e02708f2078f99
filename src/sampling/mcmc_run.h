#pragma once
// The state of one run of the MCMC sampler, shared by the sampler and the
// reports that follow each chain. The run owns it: it begins with the run
// and ends with it, closing the run's files.
#include <cstdint>

#include "base/farray.h"
#include "base/listing.h"
#include "base/units.h"
#include "model/model_object.h"
#include "model/transform_work.h"
#include "input/data_set.h"
#include "sampling/mcmc_settings.h"
#include "sampling/priors.h"
#include "sampling/sample_file.h"

struct McmcRun {
  McmcRun() = default;
  McmcRun(const McmcRun&) = delete;
  McmcRun& operator=(const McmcRun&) = delete;
  // A run that ends early (a stop) still leaves its files closed, with
  // every record written so far.
  ~McmcRun() { summary_file.close(); }

  // The settings as the run uses them: 0 for TUNEIN, BURNIN and SAMPLES
  // replaced by their defaults, and, once the files are open, their names as
  // full paths, blank-padded.
  sampling::McmcSettings settings;
  // The hyperdistributions at the sampler's current values: column 1 of
  // each table the current jump size, column 2 the current value (the
  // starting values the model leaves to the sampler filled in).
  sampling::Hyperdistributions hyper;
  sampling::PriorWork prior;  // the covariance of the correlated betas and the means of the design of the means

  mcmc_file::SampleFile sample_file;  // every stored draw (sysmcmc)
  units::TextUnit summary_file;       // the summary tables (CSV), when one is named (sysmcmccsv)

  // The model as mcmc received it.
  const model::Model* model = nullptr;
  // The transform from betas to reals of the run's draws.
  model::TransformWork transform;
  const input::DataSet* data = nullptr;  // the data set of PROC CHMATRIX
  base::Listing* listing = nullptr;       // the job's listing
  int nbeta = 0;
  FArray<double, 1>* xbeta = nullptr;  // the sampled betas
  FArray<double, 1>* parm = nullptr;   // real parameters
  FArray<double, 1>* beta = nullptr;   // the full beta vector
  FArray<double, 2>* design = nullptr;

  // Sampled quantities, numbered 1..k: the betas, then the hyperdistribution
  // means, the design betas of the means, the standard deviations and the
  // correlations. first_* is the number before the first of each kind.
  int k = 0;
  int first_mean = 0, first_design = 0, first_sigma = 0, first_rho = 0;
  int nderived = 0;  // derived parameters of each stored draw
  FArray<double, 1> derived_values;  // their values at the current draw (`derivedmcmcparest`)

  // The betas in the sampler's numbering (the estimated betas in order):
  // their beta numbers (design columns), their hyperdistribution (number of
  // the mean or design row, number of the standard deviation; 0 0 for none),
  // their own normal prior (mean and standard deviation; missing value: flat)
  // and the scale factors of their columns.
  FArray<int, 1> column;
  FArray<int, 2> hypbeta;
  FArray<double, 2> nonhypbeta;
  FArray<double, 1> scale;

  FArray<double, 1> ir;                  // acceptance ratio of each quantity's latest proposal
  FArray<double, 1> sumbeta;             // per chain: sums of the stored values; k+1 the objective
  FArray<std::int64_t, 1> njumpsparm;    // per chain: accepted proposals after burn-in
  FArray<double, 1> jumpsize;            // current jump sizes, carried from chain to chain
  FArray<double, 1> sumparm;             // per chain: sums of the real parameters
  FArray<double, 1> sumderived;          // per chain: sums of the derived parameters
  FArray<int, 1> jdex;                   // the order in which the betas are visited
  FArray<double, 3> series;              // (chain, quantity, 1 mean / 2 variance)
  FArray<double, 2> sum_for_waic;        // (1 sum p, 2 sum log p, 3 sum (log p)^2, 4 count; cell)
  std::int64_t waic_cells = 0;

  double objective = 0.0;      // the objective of the current betas
  std::int64_t sweeps = 0;     // sweeps per chain
};

// Adds the stored draw to run.sum_for_waic: for every history and group with
// a positive frequency, and then for every one with animals lost on
// capture, the probability p of the history under the real parameters in
// run.parm (recomputed per history when the design uses individual
// covariates or design functions), log p, (log p)^2, and the frequency.
void mcmc_add_waic_sums(const input::DataSet& data, McmcRun& run);
