#pragma once
// The fit of one PROC ESTIMATE model: the betas and what the estimation
// passes make of them. The procedure creates it once its statements are
// read and it ends with the procedure; each pass of the LOOP option starts
// its results afresh from the betas that the previous pass left.
#include <cstdint>

#include "base/farray.h"
#include "base/timing_module.h"
#include "model/transform_work.h"

namespace estimate {

// What one estimation pass (or the read-back of RDVC=) makes of the betas.
struct PassResults {
  double minus2lnl = 0.0;     // -2 ln L at the optimum, without the penalty (`f`)
  double max_gradient = 0.0;  // largest absolute gradient component at the optimum (`maxg`)
  // The c-hat that scales the standard errors: the deviance's with QUASI,
  // else 1 (`chat`).
  double chat = 1.0;
  FArray<double, 1> hessian;   // the optimiser's Hessian work; then the packed information matrix (`h`)
  FArray<double, 1> gradient;  // the gradient at the optimum (`g`)
  FArray<double, 3> cell_probabilities;  // 2 x groups x records, for the residual file (`cellpr`)
  // The information matrix of the free betas, unpacked; after the
  // decomposition the variance-covariance matrix of all the betas.
  FArray<double, 2> vcmat;
  // Parameters counted as estimable from the largest gap between successive
  // singular values of the information matrix (`npargap`).
  int gap_count = 0;
  // Parameters counted as estimated: the threshold count, the gap count when
  // the gradient is negligible, or NUMPAR; the K of the fit statistics
  // (historically `npargmaxest`).
  int estimated_count = 0;
  FArray<double, 1> singular_values;  // of the information matrix (`svals`)
  FArray<double, 2> umat;             // its left singular vectors
  // Its right singular vectors; after the decomposition the
  // variance-covariance matrix of the free betas.
  FArray<double, 2> vmat;
  FArray<int, 1> estimable;  // 1 for each free beta that the data estimate
  // Derived estimates the header of the variance-covariance file announces:
  // from the data type, or read back with the betas (`nests`).
  int derived_estimates = 0;

  // ---- the real parameters -------------------------------------------------------
  FArray<double, 2> vcrmat;  // their variance-covariance matrix (delta method)
  FArray<double, 1> parmse;  // standard errors as the real table prints them
  FArray<double, 1> parmlci; // lower limits
  FArray<double, 1> parmuci; // upper limits

  // Standard error of every beta on the user's scale, c-hat included; kept
  // with the beta records of a model that has profile-likelihood requests,
  // for the start of each search.
  FArray<double, 1> beta_se;

  // The start of the timed phase: the information matrix, its inversion,
  // and the parameter estimates (from the inversion, or from the read-back
  // of RDVC=), each ended by its timing line.
  timing_module::PhaseClock clock;
};

struct Fit {
  // ---- the betas, kept from pass to pass ---------------------------------------
  FArray<double, 1> parm;    // real parameters of the last evaluation (nlogit)
  FArray<double, 1> beta;    // every beta, fixed ones at their values (ncovs_nlbetas)
  FArray<double, 1> betast;  // the free betas in positions 1..nfree (ncovs_nlbetas)
  // The transform from betas to reals of the fit's own loops over the records.
  model::TransformWork transform;
  int nfree = 0;             // free betas
  // The fit's own copy of the model's design matrix, made when the model's
  // arrays are built: the transform writes a record's covariates and the
  // values of the design functions into it.
  FArray<double, 2> design;

  // ---- the LOOP option ------------------------------------------------------------
  int loop_reference = 0;          // passes repeat while nfree is at least this
  FArray<double, 1> previous_beta; // the betas at the end of the previous pass (`betsav`)
  int last_fixed_beta = 0;         // the beta fixed by the last step
  int passes = 0;                  // estimation passes begun

  // ---- the model header -----------------------------------------------------------
  std::int64_t nobs = 0;    // observed cells of the saturated model, less its multinomials
  std::int32_t ncells = 0;  // possible cells
  std::int32_t nmult = 0;   // multinomials
  double ess = 0.0;         // effective sample size
  double saturated_minus2lnl = 0.0;  // -2 ln L of the saturated model (`xlogs`)

  PassResults pass;  // the results of the current pass
};

}  // namespace estimate
