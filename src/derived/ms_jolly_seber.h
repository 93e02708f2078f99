#pragma once
// Derived parameters of the multi-state Jolly-Seber models (plain and
// hidden-Markov; Delta enters none of them).
#include "base/farray.h"
#include "derived/derivedest.h"

namespace derived {

// The values of the sets at call.betast, group after group:
// the super-population N* of each group (the animals caught over p*), then
// the abundance of each group, state and occasion (N* spread by the model's
// occupancy), then those summed over the states;
void msjspstar(DerivedCall& call, FArray<double, 1>& out);
// the abundance of each group, state and occasion from the animals seen
// there over the capture probability of an animal that arrived then, then
// those summed over the states;
void msjsnstar(DerivedCall& call, FArray<double, 1>& out);
// the expected occasion of entry of each group, of the last occasion alive,
// their difference plus one, and the expected residence from the survival
// of state 1 alone (in that order, all groups of one before the next).
void msjsgress(DerivedCall& call, FArray<double, 1>& out);

// The six sets (DerivedSetsFn).
void ms_jolly_seber_derived(DerivedCall& call);
// The values of one MCMC draw (DerivedDrawFn): the three functions' values
// one after the other, as the six sets hold them.
void ms_jolly_seber_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
