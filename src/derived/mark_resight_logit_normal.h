#pragma once
// Derived parameters of the logit-normal mark-resight models: the mean
// resighting rate of every group and occasion (the resighting probability
// averaged over the animals' random effect, plus the unidentified sightings
// per mark where the data type corrects for them), and for the models with
// immigration and emigration the population size of every group and
// occasion (Nbar of its period, less what is known to be there, plus the
// occasion's effect).
#include "base/farray.h"
#include "derived/derivedest.h"

namespace derived {

// The values of the sets at call.betast, group by group and within a group
// occasion by occasion (element (g - 1) noccas + i); each first computes the
// reals of the betas. The mean resighting rates:
void logitnormal_mu(DerivedCall& call, FArray<double, 1>& out);
// the population sizes (data types with Nbar and alpha only):
void logitnormal_n(DerivedCall& call, FArray<double, 1>& out);

// The derived sets (DerivedSetsFn): the mean resighting rates, and the
// population sizes where the data type has them.
void logit_normal_mark_resight_sets(DerivedCall& call);
// The values of one MCMC draw (DerivedDrawFn): the rates, then the sizes.
void logit_normal_mark_resight_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
