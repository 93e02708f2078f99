#pragma once
// The derived sets of the robust designs whose primary periods are joined by
// Pradel's models: the abundance of every primary period (from f0 of the
// full likelihood, alpha (M + f0) with misidentification, the Huggins sum of
// n / p*, or alpha M / p-bar), then the rate of population growth between
// successive periods and its logarithm, either from the model's own
// parameters (Phi / Gamma, Lambda, Phi + f) or, where the model has none, as
// the ratio of successive abundances.
#include "derived/derivedest.h"

namespace derived {

// The sets of the data types (DerivedSetsFn), abundance first:
// full likelihood, rates from the parameters;
void full_abundance_then_growth(DerivedCall& call);
// full likelihood, rates from the abundances;
void full_abundance_then_abundance_ratios(DerivedCall& call);
// full likelihood with misidentification, rates from the parameters;
void full_misidentified_abundance_then_growth(DerivedCall& call);
// Huggins, rates from the parameters;
void huggins_abundance_then_growth(DerivedCall& call);
// Huggins, rates from the abundances;
void huggins_abundance_then_abundance_ratios(DerivedCall& call);
// Huggins with misidentification, rates from the parameters.
void huggins_misidentified_abundance_then_growth(DerivedCall& call);

}  // namespace derived
