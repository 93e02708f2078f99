#pragma once
// The derived sets of single-season occupancy tied to abundance, of two
// species, and of occupancy with relaxed closure. Each builder prints its
// sets and writes their records from the set functions it is given: those
// functions belong to the occupancy family of derived values, and the
// data type's registration binds them.
#include "derived/derived_sets.h"

namespace derived {

// Abundance behind detections or counts: the occupancy 1 - Pr(N = 0) of
// each group (suffix " "), then the expected detection of an occupied site
// (suffix "2"); standard errors plain, intervals on the logit scale.
void abundance_occupancy_sets(DerivedCall& call, const SetFunction& psi, const SetFunction& expected_phat);

// Two species: the species interaction factor of each group (suffix " ",
// symmetric interval); where the conditional parametrisation gives them
// (psib and psiab not empty), the occupancy of species B ("2") and of both
// species ("3"), printed with standard errors scaled by c-hat and logit
// intervals from them, recorded unscaled. Leaves the full-beta flag at 0.
void two_species_sets(DerivedCall& call, const SetFunction& sif, const SetFunction& psib, const SetFunction& psiab);

// Relaxed closure: the method-1 residency time of occupancy of each group
// (suffix " ", symmetric interval), then the data type's further sets.
void relaxed_closure_residency_sets(DerivedCall& call, const SetFunction& residency, DerivedSetsFn further);

}  // namespace derived
