#pragma once
// Density of the closed-capture designs with locations: the Huggins
// abundance of each group, every animal weighted by the share of its
// locations inside the study area (modelled, or observed where asked), its
// variance increased by what the delta method leaves out, and both divided
// by the group's area.
#include "base/farray.h"
#include "derived/derivedest.h"

namespace derived {

// The animals using the study area in each group at call.betast (before
// the division by the area): the sum over the records of the animals
// (observed and lost) times their weight over p*.
void density(DerivedCall& call, FArray<double, 1>& out);
// Adds to each group's element, at call.betast, the sampling variance of the
// abundance given p*, sum n (1 - p*) / p*^2, and under USEOBSERVED the
// binomial variance of the observed shares inside.
void density_var_add(DerivedCall& call, FArray<double, 1>& variance_added);

// The derived set (DerivedSetsFn): the density of every group.
void density_sets(DerivedCall& call);
// The values of one MCMC draw (DerivedDrawFn): the densities.
void density_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
