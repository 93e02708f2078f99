#pragma once
// varmat: the information matrix of the free betas at the estimates (the
// second derivatives of minus the log-likelihood, half those of the
// objective), by the variance method of the model, model::Model::variance_procedure:
//   1 Hessian   half the packed Hessian of the objective that the optimiser
//               left in h; nothing is evaluated
//   2 Observed  the sum over the observed cells of frequency times the outer
//               product of the derivatives of the cell probability, over its
//               square
//   3 Expected  the expected information of the multinomial cells, each
//               release cohort (data.u, ul) as the number of trials
//   4 2ndPart   finite-difference second derivatives of the objective,
//               halved, from 1 + 2n(n+1) evaluations with a progress text
// With the model's debug switch on it first prints the Jacobian diagnostic.
#include "base/farray.h"
#include "base/job.h"
#include "base/model_settings.h"
#include "model/model_object.h"

// nbeta   free betas n (0 is allowed and computes nothing but cellpr)
// h       n(n+1)/2 values, the upper triangle row by row: (1,1), (1,2), ...,
//         (1,n), (2,2), ... In: for the Hessian method, the Hessian of the
//         objective (not factors of it); out: the information matrix
// cellpr  (2, ngrps, nhist), allocated by the caller. Out: (1, g, i) the
//         probability of history i in group g, (2, g, i) its probability when
//         lost on capture where record i has a loss in group g, else 0
// betast  the estimates; each is moved and put back, bit for bit
// parm, beta, design  the objective's arrays. On return parm holds the real
//         parameters at the estimates for record 1 (after the Hessian method
//         with individual covariates: for the last record)
// Methods 2 and 3 call the history-probability routine serially; method 4
// evaluates the objective at moved betas.
void varmat(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& h, FArray<double, 3>& cellpr,
            FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design);

// The debug diagnostic: singular values of J'J, J the derivatives of the
// probabilities of the observed histories with respect to the betas (one
// column per group and beta), a count of parameters from their gaps, and
// the time taken; listing only, nothing is returned. betast is put back.
void varmat_jacobian(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& betast, FArray<double, 1>& parm,
                     FArray<double, 1>& beta, FArray<double, 2>& design);
