#pragma once
// The derived parameters of Poisson mark-resight, for every group and
// occasion: the population size, the mean resighting rate and the
// probability that a marked animal present is sighted at least once, with
// delta-method standard errors and 95% intervals.
//
// Two forms: the plain one, in which the sightings of marked animals not
// identified to the individual enter the rate and the probability, and U
// counts only where unmarked animals were seen; and the one with the share r
// of sightings identified, in which r scales the rate in the population size
// alone. With individual covariates the values are frequency-weighted means
// over the animals with a count at the occasion, each with the reals of its
// own covariates.
#include "base/farray.h"
#include "derived/derivedest.h"

namespace derived {

// The values of every group and occasion ((g - 1) K + i), at call.betast.
void poisson_lognormal_n(DerivedCall& call, bool with_r, FArray<double, 1>& out);
void poisson_lognormal_lambda(DerivedCall& call, bool with_r, FArray<double, 1>& out);
void poisson_lognormal_pstar(DerivedCall& call, bool with_r, FArray<double, 1>& out);

// The three sets, printed and recorded (DerivedSetsFn), of each form.
void poisson_mark_resight_sets(DerivedCall& call);
void poisson_mark_resight_sets_with_r(DerivedCall& call);
// The values of one MCMC draw (DerivedDrawFn) of each form: the three sets
// one after the other.
void poisson_mark_resight_draw(DerivedCall& call, DerivedDrawValues& values);
void poisson_mark_resight_draw_with_r(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
