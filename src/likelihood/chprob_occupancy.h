#pragma once
// Arms of the shared routine for the occupancy of single species: a site is
// occupied or not, occupied sites are detected at a survey with some
// probability, and over several seasons the state changes between seasons
// by local extinction and colonisation. The detection within a season may be
// plain, a finite mixture of classes, integrated over a random site effect,
// or admit false detections; the multi-state form has two occupied states.
//
// One arm per data type: its parameter positions differ (see the table of
// PIM shapes), not its rules.
#include "likelihood/chprob.h"

#define VORL_OCCUPANCY_ARM(name)                                                                        \
  ChprobResult name(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost, \
                    const double* parm, const ChprobScans& scans)

// One season: p, Psi.
VORL_OCCUPANCY_ARM(chprob_occupancy);
// Several seasons: Psi of every season and Epsilon (Gamma derived); Psi of
// every season and Gamma (Epsilon derived); Psi of the first, Epsilon, Gamma.
VORL_OCCUPANCY_ARM(chprob_occupancy_psi_epsilon);
VORL_OCCUPANCY_ARM(chprob_occupancy_psi_gamma);
VORL_OCCUPANCY_ARM(chprob_occupancy_epsilon_gamma);
// The same four with a mixture of detection classes.
VORL_OCCUPANCY_ARM(chprob_occupancy_mixture);
VORL_OCCUPANCY_ARM(chprob_occupancy_mixture_psi_epsilon);
VORL_OCCUPANCY_ARM(chprob_occupancy_mixture_psi_gamma);
VORL_OCCUPANCY_ARM(chprob_occupancy_mixture_epsilon_gamma);
// The same four with a random site effect on detection (a fresh one each
// season).
VORL_OCCUPANCY_ARM(chprob_occupancy_random);
VORL_OCCUPANCY_ARM(chprob_occupancy_random_psi_epsilon);
VORL_OCCUPANCY_ARM(chprob_occupancy_random_psi_gamma);
VORL_OCCUPANCY_ARM(chprob_occupancy_random_epsilon_gamma);
// False detections at unoccupied sites: one season; seasons with Psi of the
// first, Epsilon and Gamma.
VORL_OCCUPANCY_ARM(chprob_occupancy_false_positive);
VORL_OCCUPANCY_ARM(chprob_occupancy_false_positive_epsilon_gamma);
// Two occupied states, the second one recordable as the first.
VORL_OCCUPANCY_ARM(chprob_occupancy_two_states);

#undef VORL_OCCUPANCY_ARM
