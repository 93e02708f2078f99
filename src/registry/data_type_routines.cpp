#include "registry/data_type_routines.h"

#include <initializer_list>

#include "base/dimensions.h"
#include "derived/closed_abundance.h"
#include "derived/mark_resight_poisson.h"
#include "derived/ms_jolly_seber.h"
#include "derived/multispecies_occupancy.h"
#include "derived/occupancy.h"
#include "derived/occupancy_species_sets.h"
#include "derived/density.h"
#include "derived/mark_resight_logit_normal.h"
#include "derived/open_population.h"
#include "derived/open_robust_residence.h"
#include "derived/robust_pradel_sets.h"
#include "derived/robust_occupancy_states_sets.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/poisson_mark_resight.h"
#include "input/data_set.h"

namespace registry {

namespace {

// Occupancy behind abundance: the occupancy and the expected detection of an
// occupied site; a sum over the abundance that its bound ended is reported
// once.
void warn_abundance_cut(base::Listing& listing, bool cut) {
  if (cut)
    listing.warn_once("The expected detection of an occupied site summed the abundance up to " +
                             std::to_string(derived::max_abundance) + " animals per site and was cut there.");
}
void abundance_occupancy(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  bool cut = false;
  derived::abundance_occupancy_sets(call, derived::psi_compute, [&cut](DerivedCall& c, FArray<double, 1>& out) {
    derived::expectedphat_compute(c, out, cut);
  });
  warn_abundance_cut(listing, cut);
}
void abundance_occupancy_draw(DerivedCall& call, DerivedDrawValues& values) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  bool cut = false;
  derived::append_values(call, values, data.ngrps, derived::psi_compute);
  derived::append_values(call, values, data.ngrps, [&cut](DerivedCall& c, FArray<double, 1>& out) {
    derived::expectedphat_compute(c, out, cut);
  });
  warn_abundance_cut(listing, cut);
}

// Two species: the interaction factor, and with the conditional
// parametrisation the occupancy of species B and of both.
void two_species(DerivedCall& call) { derived::two_species_sets(call, derived::sif, {}, {}); }
void two_species_conditional(DerivedCall& call) {
  derived::two_species_sets(call, derived::sif, derived::psib, derived::psiab);
}
void two_species_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  derived::append_values(call, values, data.ngrps, derived::sif);
}
void two_species_conditional_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  for (auto* f : {derived::sif, derived::psib, derived::psiab})
    derived::append_values(call, values, data.ngrps, f);
}

// Relaxed closure: in one season the residence time of occupancy, then the
// occupancy present on each occasion and the mean arrival and departure
// dates; over seasons the occupancy of each season and its changes, then
// the same three for every season.
void relaxed_closure_dates(DerivedCall& call) { derived::rdocc_relaxed_closure(call, '2'); }
void relaxed_closure(DerivedCall& call) {
  derived::relaxed_closure_residency_sets(call, derived::occrelclos_rt1, relaxed_closure_dates);
}
void robust_relaxed_closure(DerivedCall& call) {
  derived::occupancy_psi_family(call);
  derived::rdocc_relaxed_closure(call, '4');
}
void relaxed_closure_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  derived::append_values(call, values, data.ngrps, derived::occrelclos_rt1);
  derived::rdocc_relaxed_closure_draw(call, values);
}
void robust_relaxed_closure_draw(DerivedCall& call, DerivedDrawValues& values) {
  derived::occupancy_psi_family_draw(call, values);
  derived::rdocc_relaxed_closure_draw(call, values);
}

}  // namespace

std::array<Routines, datatypes::count + 1> registered_routines() {
  std::array<Routines, datatypes::count + 1> r{};
  // A likelihood is registered here, one line per data type: its routine
  // {.chprob = chprobNNN}, or the shared routine and its family's arm
  // {.chprob = chprob, .arm = ...}, with .reads where the routine declares
  // which reals a record reads, and .phase2 and .derived where the
  // data type's row says it has terms beyond the history sum or derived sets
  // (.derived for the printed sets, .derived_draw for the values of each
  // MCMC draw).
  r[1] = {.chprob = live_recaptures, .reads = live_recaptures_reads};
  r[2] = {.chprob = dead_recoveries, .reads = dead_recoveries_reads};
  r[3] = {.chprob = chprob, .arm = chprob_both, .reads = chprob_both_reads};
  const auto survival = [](ChprobArm arm, ChprobReadsFn reads) {
    return Routines{.chprob = chprob,
                    .arm = arm,
                    .reads = reads,
                    .derived = derived::survival_products,
                    .derived_draw = derived::survival_products_draw};
  };
  r[4] = survival(chprob_known, chprob_known_reads);
  r[6] = {.chprob = chprob, .arm = chprob_bto, .reads = chprob_bto_reads};
  r[8] = {.chprob = live_dead_barker, .reads = live_dead_barker_reads};
  r[10] = {.chprob = chprob, .arm = chprob_brownie, .reads = chprob_brownie_reads};
  r[24] = survival(chprob_nest, chprob_nest_reads);
  r[139] = {.chprob = dead_recoveries_mixtures, .reads = dead_recoveries_mixtures_reads};
  r[140] = {.chprob = dead_recoveries_random_effects, .reads = dead_recoveries_random_effects_reads};
  r[126] = {.chprob = robust_multistate_uncertain,
            .reads = robust_multistate_uncertain_reads,
            .derived = derived::open_robust_residence,
            .derived_draw = derived::open_robust_residence_draw};
  // With an attribute of the animals: their abundance, residence times and
  // the attribute's durations, then the arrival and departure sets.
  r[142] = {.chprob = robust_multistate_seasons,
            .reads = robust_multistate_seasons_reads,
            .derived = derived::open_robust_residence_attribute,
            .derived_draw = derived::open_robust_residence_attribute_draw};
  r[184] = {.chprob = robust_multistate_age_seasons,
            .reads = robust_multistate_age_seasons_reads,
            .derived = derived::open_robust_residence_attribute,
            .derived_draw = derived::open_robust_residence_attribute_draw};
  // Closed captures: p and c; heterogeneity pi and p; pi, p and c; random
  // effects; with their abundance sets.
  const Routines closed{.chprob = chprob, .arm = chprob_closed, .reads = chprob_closed_reads};
  const Routines closed_f0{.chprob = chprob, .arm = chprob_closed, .reads = chprob_closed_reads,
                           .phase2 = phase2_closed_f0};
  auto with = [](Routines routines, DerivedSetsFn sets, DerivedDrawFn draw) {
    routines.derived = sets;
    routines.derived_draw = draw;
    return routines;
  };
  const DerivedDrawFn closed_draw = derived::closed_abundance_draw;
  const Routines full = with(closed_f0, derived::closed_full_abundance, closed_draw);
  const Routines full_misidentified = with(closed_f0, derived::closed_full_misidentified_abundance, closed_draw);
  const Routines huggins = with(closed, derived::huggins_abundance, closed_draw);
  const Routines huggins_misidentified = with(closed, derived::huggins_misidentified_abundance, closed_draw);
  r[5] = full;
  r[12] = huggins;
  r[49] = full_misidentified;
  r[50] = huggins_misidentified;
  r[22] = full;
  r[25] = huggins;
  r[51] = full_misidentified;
  r[53] = huggins_misidentified;
  r[23] = full;
  r[26] = huggins;
  r[52] = full_misidentified;
  r[54] = huggins_misidentified;
  r[145] = huggins;
  // Density estimation with closed captures.
  const Routines density{.chprob = chprob, .arm = chprob_density, .reads = chprob_density_reads, .derived = derived::density_sets, .derived_draw = derived::density_draw};
  r[127] = density;
  r[128] = density;
  r[129] = density;
  r[161] = density;
  // The robust design closed within primary periods: the full likelihood
  // with its f0 term and abundance N = M + f0 of every period, and the
  // Huggins forms.
  const DerivedDrawFn robust_draw = derived::robust_abundance_draw;
  const Routines robust{.chprob = chprob, .arm = chprob_robust, .reads = chprob_robust_reads};
  const Routines robust_full = with({.chprob = chprob, .arm = chprob_robust, .reads = chprob_robust_reads, .phase2 = phase2_robust_f0},
                                    derived::closed_full_abundance, robust_draw);
  const Routines robust_full_misidentified =
      with({.chprob = chprob, .arm = chprob_robust, .reads = chprob_robust_reads, .phase2 = phase2_robust_f0},
           derived::closed_full_misidentified_abundance, robust_draw);
  r[7] = robust_full;
  r[39] = robust_full;
  r[40] = robust_full;
  r[55] = robust_full_misidentified;
  r[57] = robust_full_misidentified;
  r[58] = robust_full_misidentified;
  const Routines robust_huggins = with(robust, derived::robust_huggins_abundance, robust_draw);
  r[13] = robust_huggins;
  r[41] = robust_huggins;
  r[42] = robust_huggins;
  r[146] = robust_huggins;
  const Routines robust_huggins_misidentified =
      with(robust, derived::robust_huggins_misidentified_abundance, robust_draw);
  r[56] = robust_huggins_misidentified;
  r[59] = robust_huggins_misidentified;
  r[60] = robust_huggins_misidentified;
  // Pradel models and Barker's design on robust-design data: the full
  // likelihoods with the f0 term of every period, and the conditional forms.
  for (int t = 1; t <= datatypes::count; ++t) {
    const datatypes::Family family = datatypes::of(t).family;
    const ChprobArm arm = family == datatypes::Family::robust_pradel           ? chprob_robust_pradel
                          : family == datatypes::Family::robust_pradel_abundance ? chprob_robust_pradel_abundance
                          : family == datatypes::Family::robust_barker           ? chprob_robust_barker
                                                                                 : nullptr;
    if (arm == nullptr) continue;
    const ChprobReadsFn reads = family == datatypes::Family::robust_pradel ? chprob_robust_pradel_reads
                                : family == datatypes::Family::robust_pradel_abundance
                                    ? chprob_robust_pradel_abundance_reads
                                    : chprob_robust_barker_reads;
    r[static_cast<std::size_t>(t)] = {.chprob = chprob, .arm = arm, .reads = reads,
                                      .phase2 = datatypes::of(t).phase2_terms ? phase2_robust_f0 : nullptr,
                                      .derived_draw = robust_draw};
  }
  // Their sets: the abundance of every primary period, and for Pradel's
  // models the growth rates between periods after it, from the model's
  // parameters or from the ratios of successive abundances.
  auto sets_of = [&r](std::initializer_list<int> types, DerivedSetsFn sets) {
    for (int t : types) r[static_cast<std::size_t>(t)].derived = sets;
  };
  sets_of({18, 44, 45}, derived::closed_full_abundance);
  sets_of({43, 46, 47, 162}, derived::robust_huggins_abundance);
  sets_of({67, 69, 70, 79, 81, 82, 91, 93, 94}, derived::full_abundance_then_growth);
  sets_of({73, 75, 76, 85, 87, 88, 97, 99, 100}, derived::full_misidentified_abundance_then_growth);
  sets_of({163, 165, 166}, derived::full_abundance_then_abundance_ratios);
  sets_of({68, 71, 72, 80, 83, 84, 92, 95, 96, 148, 149, 150}, derived::huggins_abundance_then_growth);
  sets_of({164, 167, 168, 169}, derived::huggins_abundance_then_abundance_ratios);
  sets_of({74, 77, 78, 86, 89, 90, 98, 101, 102}, derived::huggins_misidentified_abundance_then_growth);
  // The closed robust design with several states: the same terms and sets
  // as the robust design, by state.
  const Routines crdms{.chprob = chprob, .arm = chprob_closed_robust_multistate,
                       .reads = chprob_closed_robust_multistate_reads};
  const Routines crdms_full = with({.chprob = chprob, .arm = chprob_closed_robust_multistate,
                                    .reads = chprob_closed_robust_multistate_reads, .phase2 = phase2_robust_f0},
                                   derived::closed_full_abundance, robust_draw);
  const Routines crdms_full_misidentified = with({.chprob = chprob, .arm = chprob_closed_robust_multistate,
                                                  .reads = chprob_closed_robust_multistate_reads,
                                                  .phase2 = phase2_robust_f0},
                                                 derived::closed_full_misidentified_abundance, robust_draw);
  r[33] = crdms_full;
  r[35] = crdms_full;
  r[36] = crdms_full;
  r[61] = crdms_full_misidentified;
  r[63] = crdms_full_misidentified;
  r[64] = crdms_full_misidentified;
  for (int t : {34, 37, 38, 147})
    r[static_cast<std::size_t>(t)] = with(crdms, derived::robust_huggins_abundance, robust_draw);
  for (int t : {62, 65, 66})
    r[static_cast<std::size_t>(t)] = with(crdms, derived::robust_huggins_misidentified_abundance, robust_draw);
  for (int t : {104, 105, 106})
    r[static_cast<std::size_t>(t)] = {.chprob = chprob, .arm = chprob_closed_robust_multistate_omega,
                                      .reads = chprob_closed_robust_multistate_omega_reads};
  r[121] = {.chprob = closed_robust_multistate_uncertain, .reads = closed_robust_multistate_uncertain_reads};
  r[122] = {.chprob = chprob, .arm = chprob_closed_robust_two_uncertain,
            .reads = chprob_closed_robust_two_uncertain_reads};
  r[9] = {.chprob = multistate_live_recaptures, .reads = multistate_live_recaptures_reads};
  r[21] = {.chprob = chprob, .arm = chprob_multistate_live_dead, .reads = chprob_multistate_live_dead_reads};
  r[103] = {.chprob = chprob, .arm = chprob_open_robust_multistate_seniority,
            .reads = chprob_open_robust_multistate_seniority_reads};
  // The open robust-design multi-state models, with their abundance,
  // residence, arrival and departure sets.
  r[32] = {.chprob = open_robust_multistate,
           .reads = open_robust_multistate_reads,
           .derived = derived::open_robust_residence,
           .derived_draw = derived::open_robust_residence_draw};
  r[119] = {.chprob = open_robust_multistate_shares,
            .reads = open_robust_multistate_shares_reads,
            .derived = derived::open_robust_residence,
            .derived_draw = derived::open_robust_residence_draw};
  // Open populations seen by live recaptures, with POPAN's sets and the
  // growth rates.
  r[11] = {.chprob = chprob, .arm = chprob_jolly_seber, .reads = chprob_jolly_seber_reads, .phase2 = phase2_jolly_seber};
  r[14] = {.chprob = chprob, .arm = chprob_pradel_seniority_only, .reads = chprob_pradel_seniority_only_reads};
  const auto growth = [](ChprobArm arm, ChprobReadsFn reads) {
    return Routines{.chprob = chprob,
                    .arm = arm,
                    .reads = reads,
                    .derived = derived::pradel_lambda,
                    .derived_draw = derived::pradel_lambda_draw};
  };
  r[15] = growth(chprob_pradel_seniority, chprob_pradel_seniority_reads);
  r[16] = growth(chprob_pradel_lambda, chprob_pradel_lambda_reads);
  r[17] = growth(chprob_pradel_recruitment, chprob_pradel_recruitment_reads);
  r[19] = {.chprob = chprob,
           .arm = chprob_popan,
           .reads = chprob_popan_reads,
           .phase2 = phase2_popan,
           .derived = derived::popan_derived,
           .derived_draw = derived::popan_draw};
  r[31] = growth(chprob_link_barker, chprob_link_barker_reads);
  // Harvested animals, and young survival with the survival over the study.
  r[20] = {.chprob = chprob, .arm = chprob_harvest, .reads = chprob_harvest_reads};
  r[48] = survival(chprob_young_survival, chprob_young_survival_reads);
  r[176] = {.chprob = barker_multistate, .reads = barker_multistate_reads};
  r[178] = {.chprob = hidden_markov, .reads = hidden_markov_reads};
  r[179] = {.chprob = barker_multistate_uncertain, .reads = barker_multistate_uncertain_reads};
  r[180] = {.chprob = barker_multistate_transitions_first, .reads = barker_multistate_transitions_first_reads};
  r[181] = {.chprob = multistate_random_effects,
            .reads = multistate_random_effects_reads,
            .grid_levels = multistate_random_effects_levels,
            .grid_steps = multistate_random_effects_steps};
  r[182] = {.chprob = multistate_random_movement,
            .reads = multistate_random_movement_reads,
            .grid_levels = multistate_random_movement_levels,
            .grid_steps = multistate_random_movement_steps,
            .check_model = multistate_random_movement_check_model};
  r[183] = {.chprob = multistate_jolly_seber,
            .reads = multistate_jolly_seber_reads,
            .derived = derived::ms_jolly_seber_derived,
            .derived_draw = derived::ms_jolly_seber_draw};
  r[185] = {.chprob = hidden_markov_jolly_seber,
            .reads = hidden_markov_jolly_seber_reads,
            .derived = derived::ms_jolly_seber_derived,
            .derived_draw = derived::ms_jolly_seber_draw};
  r[130] = {.chprob = chprob, .arm = chprob_live_mixture_arm, .reads = chprob_live_mixture_reads};
  r[131] = growth(chprob_pradel_seniority_mixture_arm, chprob_pradel_seniority_mixture_reads);
  r[132] = growth(chprob_pradel_lambda_mixture_arm, chprob_pradel_lambda_mixture_reads);
  r[133] = growth(chprob_pradel_recruitment_mixture_arm, chprob_pradel_recruitment_mixture_reads);
  r[134] = growth(chprob_link_barker_mixture_arm, chprob_link_barker_mixture_reads);
  r[135] = {.chprob = chprob, .arm = chprob_live_random_effects_arm, .reads = chprob_live_random_effects_reads};
  r[136] = growth(chprob_link_barker_random_effects_arm, chprob_link_barker_random_effects_reads);
  // Occupancy of single species: plain, mixture, random-effect and
  // false-positive detection, one season or several, and two occupied states.
  const auto occupancy = [](ChprobArm arm, ChprobReadsFn reads, DerivedSetsFn sets, DerivedDrawFn draw) {
    return Routines{.chprob = chprob, .arm = arm, .reads = reads, .derived = sets, .derived_draw = draw};
  };
  const DerivedSetsFn single = derived::occupancy_single_season, gamma = derived::occupancy_gamma_family,
                      epsilon = derived::occupancy_epsilon_family, psi = derived::occupancy_psi_family;
  const DerivedDrawFn single_draw = derived::occupancy_single_season_draw,
                      gamma_draw = derived::occupancy_gamma_family_draw,
                      epsilon_draw = derived::occupancy_epsilon_family_draw,
                      psi_draw = derived::occupancy_psi_family_draw;
  r[27] = occupancy(chprob_occupancy, chprob_occupancy_reads, single, single_draw);
  r[28] = occupancy(chprob_occupancy_psi_epsilon, chprob_occupancy_psi_epsilon_reads, gamma, gamma_draw);
  r[29] = occupancy(chprob_occupancy_psi_gamma, chprob_occupancy_psi_gamma_reads, epsilon, epsilon_draw);
  r[30] = occupancy(chprob_occupancy_epsilon_gamma, chprob_occupancy_epsilon_gamma_reads, psi, psi_draw);
  r[107] = occupancy(chprob_occupancy_mixture, chprob_occupancy_mixture_reads, single, single_draw);
  r[108] = occupancy(chprob_occupancy_mixture_psi_epsilon, chprob_occupancy_mixture_psi_epsilon_reads, gamma, gamma_draw);
  r[109] = occupancy(chprob_occupancy_mixture_psi_gamma, chprob_occupancy_mixture_psi_gamma_reads, epsilon, epsilon_draw);
  r[110] = occupancy(chprob_occupancy_mixture_epsilon_gamma, chprob_occupancy_mixture_epsilon_gamma_reads, psi, psi_draw);
  r[151] = occupancy(chprob_occupancy_random, chprob_occupancy_random_reads, single, single_draw);
  r[152] = occupancy(chprob_occupancy_random_psi_epsilon, chprob_occupancy_random_psi_epsilon_reads, gamma, gamma_draw);
  r[153] = occupancy(chprob_occupancy_random_psi_gamma, chprob_occupancy_random_psi_gamma_reads, epsilon, epsilon_draw);
  r[154] = occupancy(chprob_occupancy_random_epsilon_gamma, chprob_occupancy_random_epsilon_gamma_reads, psi, psi_draw);
  r[156] = occupancy(chprob_occupancy_false_positive, chprob_occupancy_false_positive_reads, single, single_draw);
  r[157] = occupancy(chprob_occupancy_false_positive_epsilon_gamma, chprob_occupancy_false_positive_epsilon_gamma_reads, psi, psi_draw);
  r[116] = occupancy(chprob_occupancy_two_states, chprob_occupancy_two_states_reads, derived::occupancy_two_states, derived::occupancy_two_states_draw);
  r[111] = occupancy(chprob_occupancy_rn_poisson, chprob_occupancy_rn_poisson_reads, abundance_occupancy, abundance_occupancy_draw);
  r[112] = occupancy(chprob_occupancy_rn_negbin, chprob_occupancy_rn_negbin_reads, abundance_occupancy, abundance_occupancy_draw);
  r[117] = occupancy(chprob_occupancy_counts_poisson, chprob_occupancy_counts_poisson_reads, abundance_occupancy, abundance_occupancy_draw);
  r[118] = occupancy(chprob_occupancy_counts_negbin, chprob_occupancy_counts_negbin_reads, abundance_occupancy, abundance_occupancy_draw);
  r[113] = occupancy(chprob_two_species_occupancy, chprob_two_species_occupancy_reads, two_species, two_species_draw);
  r[137] = occupancy(chprob_two_species_conditional_occupancy, chprob_two_species_conditional_occupancy_reads, two_species_conditional, two_species_conditional_draw);
  r[123] = {.chprob = chprob, .arm = chprob_multiscale_occupancy, .reads = chprob_multiscale_occupancy_reads};
  r[143] = {.chprob = occupancy_correlated_detections, .reads = occupancy_correlated_detections_reads};
  r[144] = {.chprob = occupancy_relaxed_closure,
            .reads = occupancy_relaxed_closure_reads,
            .derived = relaxed_closure, .derived_draw = relaxed_closure_draw};
  r[170] = {.chprob = robust_occupancy_relaxed_closure,
            .reads = robust_occupancy_relaxed_closure_reads,
            .derived = robust_relaxed_closure,
            .derived_draw = robust_relaxed_closure_draw};
  r[175] = {.chprob = robust_multiscale_occupancy,
            .reads = robust_multiscale_occupancy_reads,
            .derived = psi, .derived_draw = psi_draw};
  r[124] = {.chprob = chprob,
            .arm = chprob_robust_occupancy_chains,
            .reads = chprob_robust_occupancy_chains_reads,
            .derived = derived::robust_occupancy_levels_sets,
            .derived_draw = derived::robust_occupancy_levels_draw};
  r[125] = {.chprob = chprob, .arm = chprob_robust_occupancy_general, .reads = chprob_robust_occupancy_general_reads};
  r[141] = {.chprob = robust_two_species_occupancy,
            .reads = robust_two_species_occupancy_reads,
            .derived = derived::robust_two_species_sets,
            .derived_draw = derived::robust_two_species_draw};
  r[177] = {.chprob = multispecies_occupancy,
            .reads = multispecies_occupancy_reads,
            .derived = derived::multispecies_occupancy_sets,
            .derived_draw = derived::multispecies_occupancy_draw};
  // Poisson mark-resight: the plain forms and those with r.
  auto poisson = [](ChprobFn c, ChprobReadsFn reads, Phase2Fn terms, bool with_r) {
    return Routines{.chprob = c,
                    .reads = reads,
                    .phase2 = terms,
                    .derived = with_r ? derived::poisson_mark_resight_sets_with_r : derived::poisson_mark_resight_sets,
                    .derived_draw = with_r ? derived::poisson_mark_resight_draw_with_r
                                           : derived::poisson_mark_resight_draw};
  };
  r[115] = poisson(poisson_mark_resight_within, poisson_mark_resight_within_reads, phase2_poisson_unmarked, false);
  r[172] = poisson(poisson_mark_resight_across, poisson_mark_resight_across_reads, phase2_poisson_unmarked, false);
  r[160] = poisson(poisson_mark_resight_unidentified_within, poisson_mark_resight_unidentified_within_reads,
                   phase2_poisson_unidentified, true);
  r[173] = poisson(poisson_mark_resight_unidentified_across, poisson_mark_resight_unidentified_across_reads,
                   phase2_poisson_unidentified, true);
  r[171] = poisson(poisson_mark_resight_zero_inflated_within, poisson_mark_resight_zero_inflated_reads,
                   phase2_poisson_zero_inflated, true);
  r[174] = poisson(poisson_mark_resight_zero_inflated_across, poisson_mark_resight_zero_inflated_reads,
                   phase2_poisson_zero_inflated, true);
  r[138] = {.chprob = chprob, .arm = chprob_live_dead_random_effects_arm, .reads = chprob_live_dead_random_effects_reads};
  r[155] = survival(chprob_known_fate_random_effects_arm, chprob_known_fate_random_effects_reads);
  // Logit-normal mark-resight: the marked animals' resightings and the terms of the unmarked sightings.
  const Routines logit_normal{.chprob = chprob, .arm = chprob_logit_normal_mark_resight, .reads = chprob_logit_normal_mark_resight_reads, .phase2 = phase2_logit_normal_mark_resight, .derived = derived::logit_normal_mark_resight_sets, .derived_draw = derived::logit_normal_mark_resight_draw};
  for (int t : {114, 120, 158, 159}) r[static_cast<std::size_t>(t)] = logit_normal;
  return r;
}

const Routines& of(const RoutineTable& table, int t) {
  return table[static_cast<std::size_t>(datatypes::valid(t) ? t : 0)];
}

}  // namespace registry
