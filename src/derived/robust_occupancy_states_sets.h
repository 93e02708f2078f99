#pragma once
// Derived sets of occupancy over seasons with more than one occupied state:
// ordered levels of occupancy (the transition matrices between seasons and
// the probability of each state in every season), and two interacting
// species (nine quantities of the joint states in every season).
#include "base/farray.h"
#include "derived/derivedest.h"

namespace derived {

// The nine quantities of two species A and B at every season, carried from
// the first season's occupancies by the colonisation and extinction of each
// species given the other's presence; `quantity` 1 .. 9: A, B given A,
// B given not A, B, both, the interaction factor, A only, B only, neither
// (any other number leaves the call.set_size values at 0). a value per primary period and group.
void rd2species(DerivedCall& call, FArray<double, 1>& out, int quantity);

// Levels of occupancy: the transition matrices, Pr(not occupied),
// Pr(occupied) and Pr(occupied at each level) of every season.
void robust_occupancy_levels_sets(DerivedCall& call);
// Two species: the nine quantities, one set each.
void robust_two_species_sets(DerivedCall& call);

// The same values for one MCMC draw, in the order of the sets (the levels:
// the matrices, Pr(not occupied), its complement, each occupied level).
void robust_occupancy_levels_draw(DerivedCall& call, DerivedDrawValues& values);
void robust_two_species_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
