#pragma once
// The abundance of closed populations as derived parameters: N = M + f0 of
// the full likelihood (alpha (M + f0) with misidentification), and the
// Huggins estimator N = sum of n / p* over the animals caught (times alpha
// with misidentification), with their standard errors, 95% intervals and
// variance-covariance matrices.
#include <span>

#include "base/farray.h"
#include "base/records.h"
#include "derived/derivedest.h"

namespace derived {

// p* of a history: the probability that an animal with the real parameters
// parm is caught at least once on the sampled occasions first .. last (a
// cell beginning with "." is not sampled; occasion t reads column
// t - first + 1), under the data set's closedmodel: the capture
// probabilities of parameter ip of the PIM (ip, i2, i3, group), and
// the mixing proportions (or sigmap) of the parameter before it. 0 for a
// closed model without p*; 1 for the random effect without nodes.
double huggins_pstar(const model::Pims& pims, const input::DataSet& data, const double* parm, int first, int last, int ip, int i2, int i3, int group,
                     std::span<const Cell2> histry);

// The estimates of an abundance set as printed and its variance-covariance
// matrix, for sets that follow it (rates of change between primary
// periods); empty when the set could not be computed.
struct AbundanceEstimates {
  FArray<double, 1> estimates;
  FArray<double, 2> covariances;
};

// N = M + f0 of every stratum, group and primary period (stratum outermost,
// period innermost), from f0 and its variances among the real parameters;
// the standard errors are scaled by c-hat, the recorded matrix is not.
AbundanceEstimates closed_full_abundance_set(DerivedCall& call);

// The derived sets of the data types (DerivedSetsFn):
// full likelihood, N = M + f0;
void closed_full_abundance(DerivedCall& call);
// full likelihood with misidentification, N = alpha (M + f0);
void closed_full_misidentified_abundance(DerivedCall& call);
// Huggins, N = sum of n / p*, and of the individuals when the first
// individual covariate is GROUPSIZE;
void huggins_abundance(DerivedCall& call);
// Huggins with misidentification, N = alpha M / p-bar.
void huggins_misidentified_abundance(DerivedCall& call);
// Robust designs with a Huggins closed part: N = sum of n / p* over the
// animals caught in each group, stratum and primary period (group
// outermost, period innermost), its variance the delta method's plus the
// sampling variance sum of n (1 - p*) / p*^2.
void robust_huggins_abundance(DerivedCall& call);
// The same set, returning its estimates and their matrix (sampling
// variances on the diagonal) as printed, for sets that follow it.
AbundanceEstimates robust_huggins_abundance_set(DerivedCall& call);
// The same with misidentification: N = alpha M / p-bar of each stratum,
// group and primary period (stratum outermost), its variance by the delta
// method over the p-bars and alphas from the betas and the counts M, each
// of variance (1 - p-bar) M.
void robust_huggins_misidentified_abundance(DerivedCall& call);

// The values of one MCMC draw (DerivedDrawFn): the abundance of every group
// of a closed population (one session), M + f0 with the full likelihood,
// the sum of n / p* over the animals caught with Huggins' (one p* per
// record where covariates or "." cells make them differ), times alpha with
// misidentification, as the printed set has it;
void closed_abundance_draw(DerivedCall& call, DerivedDrawValues& values);
// in the robust designs the same for every group, stratum and primary
// period (group outermost, period innermost), only the animals caught in
// the period counting in Huggins' sum, the full likelihood's of the first
// stratum alone unless the states are strata; for the robust-design Pradel
// models then the growth rates of each group between successive periods,
// from the parameters or, where the model has none, N(k + 1) / N(k), and
// their logarithms.
void robust_abundance_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
