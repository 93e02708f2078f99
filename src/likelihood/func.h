#pragma once
// The objective: minus twice the log-likelihood of the data under the current
// model plus the penalties, and its finite-difference gradient.
#include <functional>

#include "base/farray.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"

// The two parts of the objective at one evaluation; f is their sum.
struct ObjectiveTerms {
  double minus2lnl = 0.0;  // minus twice the log-likelihood (historically `loglik`)
  double penalty = 0.0;    // minus twice its penalties (`sumpen`)
};

// The objective at xbeta into f, and its two parts.
ObjectiveTerms func_terms(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& xbeta, double& f,
                          FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design);
void func(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& xbeta, double& f, FArray<double, 1>& parm,
          FArray<double, 1>& beta, FArray<double, 2>& design);
void funcg(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& xbeta, double& f, FArray<double, 1>& grad,
           FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design);

// The objective at a base point and at `count` moved beta vectors, as func
// at the base and then at each moved vector in turn would give them, to the
// last bit and for any thread count, computed in passes over the records
// that serve many vectors at once. move(k, x) writes moved vector k (from 0)
// into x[0 .. nbeta - 1]; f_moved gets count values. Before the vectors
// first .. first + n - 1 are computed, before_vectors(first, n) is called
// (when given), in increasing order of first. Afterwards parm, beta and
// design are as func at the last vector left them; the
// "first iteration" lines are written for the base.
using MoveBetas = std::function<void(int k, double* x)>;
void func_vectors(base::Listing& listing, const model::Model& model, int nbeta, const FArray<double, 1>& xbeta, int count,
                  const MoveBetas& move, double& f_base, double* f_moved, FArray<double, 1>& parm,
                  FArray<double, 1>& beta, FArray<double, 2>& design,
                  const std::function<void(int first, int n)>& before_vectors = {});

// The terms of a data type that belong to no single history: each adds to f
// (the running log-likelihood) and leaves its penalties in ctx.penalty.
// Called on the main thread after the history sum (Phase2Fn).

// Adds the terms of the model of ctx (its data type's), if any.
Phase2Routine func_phase2;

// Bound penalty of a probability: negative below 0 or above 1, else 0.
inline double bound_penalty(double p) {
  if (p < status_module::minlog && p < 0.0) return p * status_module::penalty_slope;
  if (p >= status_module::minlog && p > 1.0) return (1.0 - p) * status_module::penalty_slope;
  return 0.0;
}

// The number of history cells (a record's observed or lost-on-capture
// frequency in one group) whose term at the betas xbeta is at the floor of
// the objective, ln(minlog) or below: a change of the betas that leaves
// them there changes nothing. Leaves parm,
// beta and design as func at xbeta does; the same for any thread count.
long long histories_at_floor(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 1>& xbeta, FArray<double, 1>& parm,
                             FArray<double, 1>& beta, FArray<double, 2>& design);

// Records per chunk of the history sum. The sum is split into chunks of
// records that do not depend on the number of threads; each chunk keeps its
// own partial sums and the partials are added in chunk order, so the
// objective is the same to the last bit for any thread count.
inline constexpr int chunk_records = 256;
