#pragma once
// Model-selection statistics of a fitted model: deviance, c-hat, AIC, AICc,
// BIC and their quasi-likelihood forms, then the Pearson and Fletcher
// goodness-of-fit statistics from the residual file.
#include "base/job.h"
#include <cstdint>

#include "base/model_settings.h"
#include "model/model_object.h"
#include "estimate/fit.h"
#include "estimate/settings.h"

// The deviance block.
//   L      -2 ln L of the model at the estimates
//   xlogs  -2 ln L of the saturated model
//   nobs   observed cells of the saturated model, less its multinomials
//   K      estimated parameters
//   n      effective sample size
// c-hat is D / df when df >= 1, else 1.0; the quasi forms use it when
// `quasi` is set. AICc's correction 2K(K + 1) is an integer product (formed
// in 64 bits, so no count of parameters makes it wrap) over the real
// divisor n - (K + 1); a zero divisor or n of zero gives what IEEE
// arithmetic gives, which the floating-point report then shows.
struct FitStatistics {
  double deviance = 0.0;
  std::int64_t df = 0;
  double chat = 1.0;
  double aic = 0.0;
  double aicc = 0.0;
  double bic = 0.0;
  double qaic = 0.0;   // only with quasi
  double qaicc = 0.0;  // only with quasi
  double qbic = 0.0;   // only with quasi
};
FitStatistics fit_statistics(double L, double xlogs, std::int64_t nobs, std::int32_t K, double n, bool quasi);

// The Pearson block, from the sums of the residual file.
//   chisq  Pearson chi-square; sumoe  sum of observed over expected
//   nposs  possible cells; K estimated parameters; ngrp multinomials
// Pearson c-hat is chisq / df when df = nposs - K - ngrp >= 1, else 1.0.
// Fletcher's c-hat divides the Pearson c-hat of nposs - ngrp - K degrees of
// freedom by 1 + s-bar, s-bar = (sumoe - nposs) / (nposs - ngrp); it is 1.0
// (and s-bar is not shown) unless ngrp < nposs - K and 1 + sumoe > 1.
struct PearsonStatistics {
  std::int32_t df = 0;
  double chat = 1.0;
  bool has_sbar = false;
  double sbar = 0.0;
  double fletcher = 1.0;
};
PearsonStatistics pearson_statistics(double chisq, double sumoe, std::int32_t nposs, std::int32_t K, std::int32_t ngrp);

// Prints the fit statistics of the pass (from -2 ln L of fit.pass and the
// saturated model and sample size of fit) and sets fit.pass.chat (the
// deviance c-hat with QUASI, else 1.0). With free betas it then writes the
// residual file (R=, else the null device) from the cell probabilities of
// fit.pass, releases them and prints the Pearson block.
void estmat_fit_statistics(base::Job& job, const model::Model& model, const estimate::Settings& settings, estimate::Fit& fit);
