#pragma once
// The derived set of multi-species occupancy: the probability of every
// community state of each group, from the f parameters through the design
// of the states, with standard errors scaled by c-hat (printed and
// recorded) and intervals on the logit scale.
#include <string>

#include "derived/derivedest.h"

namespace derived {

// The label of community state j (1 .. 2^n, state 1 holding no species) of
// n species: "Psi" and a digit per species, "1" where species s is present
// (bit s - 1 of j - 1).
std::string community_state_label(int j, int n);

// One row of the table: the group, the label and the four numbers (14
// characters each) from column 21 on; a label too long for the columns
// before that pushes the numbers right rather than run under them.
std::string community_state_row(int g, const std::string& label, const std::string& est, const std::string& se,
                                const std::string& lower, const std::string& upper);

// The printed set and its records (suffix " ").
void multispecies_occupancy_sets(DerivedCall& call);
// The same values for one MCMC draw: every state of every group, from
// element 1.
void multispecies_occupancy_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
