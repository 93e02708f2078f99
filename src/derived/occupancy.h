#pragma once
// Derived parameters of occupancy: the values of every set (set functions,
// which first compute the reals of call.betast and fill `out` group by
// group) and the printed sets of the single-season and multi-season data
// types.
//
// The set functions read the reals of group g at fixed PIM positions,
// element (position, 1, 1, g), row 1 unless said otherwise:
// - multi-season: Psi at 1 (column t for season t), then Epsilon or Gamma
//   at 2 and, where both are modelled, Gamma at 3 (column t for the
//   interval from season t to t + 1);
// - abundance-based occupancy: r at 1, Lambda at 2, VarAdd at 3 (first
//   cells; the negative-binomial forms are those with a "VarAdd");
// - two species and two states: a, b and c in the first cells of 1, 2, 3;
// - community states: f(j) in row j, column 1 of position 1;
// - multi-state over seasons with S occupied levels: the first season's
//   level probabilities in row 1 of position 1, column l; the transition
//   probability q(i, l, t) of state i (1 unoccupied, 2 .. S + 1 occupied
//   levels) and level l in column t of position 1 + i + (S + 1)(l - 1).
// A ratio whose denominator is an occupancy of 0 or 1 gives a quiet "not a
// number" (no division by zero); the sets warn once when an estimate is one.
#include "base/farray.h"
#include "derived/derivedest.h"

namespace derived {

// ---- multi-season sets over P primary periods, (P - 1) values per group unless said

// Occupancy of every season from the first season's Psi and the Epsilon and
// Gamma of each interval (P values per group).
void rdocc_psi(DerivedCall& call, FArray<double, 1>& out);
// Its rate of change Psi(t + 1) / Psi(t), and the ratio of its odds (0 where
// Psi(t) is not above 0).
void rdocc_lam2(DerivedCall& call, FArray<double, 1>& out);
void rdocc_lamp2(DerivedCall& call, FArray<double, 1>& out);
// Extinction given the modelled Psi of every season and Gamma; colonisation
// given Psi and Epsilon (neither cut to [0, 1]).
void rdocc_eps(DerivedCall& call, FArray<double, 1>& out);
void rdocc_gam(DerivedCall& call, FArray<double, 1>& out);
// The rate of change and odds ratio of the modelled Psi of every season.
void rdocc_lam(DerivedCall& call, FArray<double, 1>& out);
void rdocc_lamp(DerivedCall& call, FArray<double, 1>& out);

// ---- single-season sets, one value per group unless said ---------------------

// Occupancy 1 - Pr(N = 0) of the abundance distribution (Poisson, or
// negative binomial with the variance added); nothing for a data type
// without a Lambda.
void psi_compute(DerivedCall& call, FArray<double, 1>& out);
// The expected detection of an occupied site: the mean of 1 - (1 - r)^N,
// kept in [DELTAX, 1 - DELTAX], over the abundance given N >= 1. The terms
// are formed in logarithms and the sum ends at the tolerance 1 - DELTAX of
// the abundance's mass or at max_abundance terms, whichever comes first;
// `cut` is set when the bound ended it. 0 for a data type without a Lambda.
inline constexpr int max_abundance = 1000000;
void expectedphat_compute(DerivedCall& call, FArray<double, 1>& out, bool& cut);
// The species interaction factor: PsiAB / (PsiA PsiB) with the three
// occupancies given, or PsiA PsiBA / (PsiA PsiB) with PsiB from PsiBA and
// PsiBa; nothing for a data type with neither.
void sif(DerivedCall& call, FArray<double, 1>& out);
// Species B's occupancy (1 - PsiA) PsiBa + PsiA PsiBA, and both species'
// PsiA PsiBA.
void psib(DerivedCall& call, FArray<double, 1>& out);
void psiab(DerivedCall& call, FArray<double, 1>& out);
// Psi1 Psi2 of the two occupied states.
void psi1psi2(DerivedCall& call, FArray<double, 1>& out);
// The probability of each of the 2^nspeciesocc community states (state 1:
// no species; state s + 1: row s of the design), from the f parameters and
// the design's integer coefficients (2^n - 1 rows by as many columns).
void multiocc_psi(DerivedCall& call, FArray<double, 1>& out, const FArray<int, 2>& design);
// The transition matrices between successive seasons of the multi-state
// occupancy over seasons, (S + 1)^2 (P - 1) values per group, row by
// row; and the probability of one state (1 .. S + 1) in every season
// (P values per group).
void phi_t(DerivedCall& call, FArray<double, 1>& out);
void phi_t_psi(DerivedCall& call, FArray<double, 1>& out, int state);

// ---- printed sets (DerivedSetsFn) --------------------------------------------

// One season: Psi of each group, from the fitted reals.
void occupancy_single_season(DerivedCall& call);
// Several seasons: Gamma (Psi and Epsilon modelled), Epsilon (Psi and Gamma
// modelled) or Psi of every season (Epsilon and Gamma modelled), each then
// with Lambda and Lambda'. A data type that adds sets of its own calls its
// family's function first.
void occupancy_gamma_family(DerivedCall& call);
void occupancy_epsilon_family(DerivedCall& call);
void occupancy_psi_family(DerivedCall& call);
// Two occupied states: Psi1 * Psi2 of each group.
void occupancy_two_states(DerivedCall& call);

// ---- the values of one MCMC draw (DerivedDrawFn), in the order of the sets ---------

void occupancy_single_season_draw(DerivedCall& call, DerivedDrawValues& values);
void occupancy_gamma_family_draw(DerivedCall& call, DerivedDrawValues& values);
void occupancy_epsilon_family_draw(DerivedCall& call, DerivedDrawValues& values);
void occupancy_psi_family_draw(DerivedCall& call, DerivedDrawValues& values);
void occupancy_two_states_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
