#pragma once
// The history-probability routines of this version and the arms of the
// shared routine, as the registry of data types names them.
#include <cstdint>

#include "base/farray.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_occupancy.h"
#include "likelihood/closed_kernel.h"
#include "likelihood/rdms_frame.h"

// The shared routine of the data types without one of their own.
ChprobRoutine chprob;
// Live recaptures (data type 1).
ChprobRoutine live_recaptures;
// Which reals live_recaptures reads for a record: survival and capture of its
// release cohort's row, from its release to its last occasion.
ChprobReadsRoutine live_recaptures_reads;
// Robust-design multi-state open model with state uncertainty (data type 126),
// and its within-primary model on the frame of its family (its chain and
// what the chain reads).
ChprobRoutine robust_multistate_uncertain;
extern const rdms::WithinPrimaryModel robust_multistate_uncertain_model;
// Which reals they read for a record: the frame's (rdms::history_reads) with
// each within-primary model's own, the same for the data types 142 and 184
// below.
ChprobReadsRoutine robust_multistate_uncertain_reads;
// The same with season effects (data type 142), and with age and season
// effects (data type 184).
ChprobRoutine robust_multistate_seasons;
extern const rdms::WithinPrimaryModel robust_multistate_seasons_model;
ChprobReadsRoutine robust_multistate_seasons_reads;
ChprobRoutine robust_multistate_age_seasons;
extern const rdms::WithinPrimaryModel robust_multistate_age_seasons_model;
ChprobReadsRoutine robust_multistate_age_seasons_reads;

// Open robust-design multi-state models (data type 32), and with the
// probabilities of the states in each primary period (data type 119).
ChprobRoutine open_robust_multistate;
ChprobRoutine open_robust_multistate_shares;
// Which reals they read for a record: the within-period parameters of the
// periods examined, S and the given movements of the first period's row.
ChprobReadsRoutine open_robust_multistate_reads;
ChprobReadsRoutine open_robust_multistate_shares_reads;

// Dead recoveries (data type 2): survival and reporting of the release
// cohort's row.
ChprobRoutine dead_recoveries;
ChprobReadsRoutine dead_recoveries_reads;
// Joint live and dead encounters, Barker (data type 8).
ChprobRoutine live_dead_barker;
ChprobReadsRoutine live_dead_barker_reads;
// Dead recoveries with a mixture of survival classes (data type 139).
ChprobRoutine dead_recoveries_mixtures;
ChprobReadsRoutine dead_recoveries_mixtures_reads;
// Dead recoveries with random effects on survival and reporting (data type 140).
ChprobRoutine dead_recoveries_random_effects;
ChprobReadsRoutine dead_recoveries_random_effects_reads;

// Arms of the shared routine for designs in which an animal is released once
// and followed: joint live recaptures and dead recoveries (Burnham), known
// fate, recoveries conditional on recovery, Brownie dead recoveries and nest
// success; each with which reals a record reads.
ChprobArmRoutine chprob_both;
ChprobReadsRoutine chprob_both_reads;
ChprobArmRoutine chprob_known;
ChprobReadsRoutine chprob_known_reads;
ChprobArmRoutine chprob_bto;
ChprobReadsRoutine chprob_bto_reads;
ChprobArmRoutine chprob_brownie;
ChprobReadsRoutine chprob_brownie_reads;
ChprobArmRoutine chprob_nest;
ChprobReadsRoutine chprob_nest_reads;

// ---- closed captures and density --------------------------------------------
// Arms of the shared routine: the closed-capture data types (the whole
// history one run of the closed kernel under the data set's closedmodel) and
// the density data types (the same, times the share of the record's
// locations inside the grid, the data set's ninside and nlocations).
ChprobArmRoutine chprob_closed;
ChprobArmRoutine chprob_density;
// The PIMs (k, 1, 1) of the kernel's roles in these data types, by closed
// model: p and c first (1, 2, 7, 8); pi and p (3, 5, 9, 11); pi or sigmap, p
// and c (4, 6, 10, 12, 13); alpha, or ptilde in the density types, after them.
ClosedRoles closed_roles(closed_models::ClosedModel model);
// Which reals they read: every cell of the group's PIMs that the closed
// model reads (and ptilde for the density types).
ChprobReadsRoutine chprob_closed_reads;
ChprobReadsRoutine chprob_density_reads;

// The term beyond the history sum of the full-likelihood closed-capture data
// types: for each group, ln Gamma(f0 + M + 1) - ln Gamma(f0 + 1) + f0 ln p0,
// with M the animals caught (the tallies u + ul of occasion 1) and p0 the
// routine's probability of the never-caught work history; the bound penalty
// of p0 goes to cell 1 of the accumulator.
Phase2Routine phase2_closed_f0;
// ---- robust design closed within primary periods -------------------------------
// Arm of the shared routine: the closed kernel in each primary period (the
// periods of data.period_end), survival S and temporary emigration
// Gamma'' (available to unavailable) and Gamma' (unavailable staying so)
// between them, read in the row of the first period with a capture.
ChprobArmRoutine chprob_robust;
ChprobReadsRoutine chprob_robust_reads;
// The term beyond the history sum of the full-likelihood robust designs: in
// each stratum, group and primary period, f0 ln p0 + ln Gamma(f0 + M + 1) -
// ln Gamma(f0 + 1), p0 the probability of never being caught in the period
// and M the animals caught in it; the bound penalty of p0 to cell 1.
Phase2Routine phase2_robust_f0;
// ---- Pradel models on robust-design data ------------------------------------
// Arms of the shared routine: the closed kernel in each primary period, Phi
// and seniority Gamma, the rate of change Lambda or recruitment f (by the
// data type's parameters) between the periods, read in row 1; and the same
// with the rate of change from the abundance of successive periods. The
// probability is conditional on a capture in some period.
ChprobArmRoutine chprob_robust_pradel;
ChprobArmRoutine chprob_robust_pradel_abundance;
ChprobReadsRoutine chprob_robust_pradel_reads;
ChprobReadsRoutine chprob_robust_pradel_abundance_reads;
// The robust design with live resightings and dead recoveries between the
// primary periods (Barker's design): S, r, R, R', a'', a' and F of the
// intervals after the periods, read in the row of the first period with a
// live capture, and the closed kernel in each period.
ChprobArmRoutine chprob_robust_barker;
ChprobReadsRoutine chprob_robust_barker_reads;
// The kernel's roles in primary period m when the closed parameters follow
// `offset` others (3 in the robust design: S, Gamma'' and Gamma'; 2 in
// Pradel's models; 7 in Barker's): the PIMs (k, 1, m) by closed model.
ClosedRoles robust_period_roles(int offset, closed_models::ClosedModel model, int period);
// The reals the closed kernel may read in every period 1 .. periods_read that
// counts for the history (its roles after `offset` others), appended to
// `reads`; the first of those periods with a live capture, 0 when none.
int robust_period_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, int offset,
                        closed_models::ClosedModel model, int periods_read, state_chain::Reads& reads);
// ---- closed robust design with several states ---------------------------------
// The same with state uncertainty (data type 121): detections that leave the
// state unknown ("u"), state probabilities Omega of each period, and Delta,
// the chance that a detection determines the state.
ChprobRoutine closed_robust_multistate_uncertain;
// Which reals it reads for a record: Omega, p and Delta of the periods before
// a removal, S, Psi and pi of the chain from the first detection.
ChprobReadsRoutine closed_robust_multistate_uncertain_reads;
// Arms of the shared routine: the closed kernel of the data set's closedmodel
// for each state in each primary period, survival S and movement Psi between
// the periods read in the row of the first period with a capture; the
// second weighs each captured period by its state probabilities Omega. The
// first returns the sum of the logarithms of its factors.
ChprobArmRoutine chprob_closed_robust_multistate;
ChprobArmRoutine chprob_closed_robust_multistate_omega;
// Which reals each arm reads for a record: the closed kernel's of the periods
// where it runs (and Omega there), S and Psi of the chain from the first
// capture, alpha where the data type has misidentification.
ChprobReadsRoutine chprob_closed_robust_multistate_reads;
ChprobReadsRoutine chprob_closed_robust_multistate_omega_reads;
// The same with two codes of a capture whose state was not ascertained
// (data type 122): p and Delta of each occasion scored by the data type's
// fixed characters within a period, state probabilities Omega, shares pi of
// the states at a first capture of uncertain state, and a dead state in the
// chain between the periods. Its terms may exceed 1.
ChprobArmRoutine chprob_closed_robust_two_uncertain;
ChprobReadsRoutine chprob_closed_robust_two_uncertain_reads;
// The kernel's roles of state j in primary period m, the closed parameters
// starting at position 3 + offset (offset 1 where Omega comes before them).
ClosedRoles closed_robust_multistate_roles(closed_models::ClosedModel model, int state, int period, int offset);
// Multi-state live recaptures (data type 9).
ChprobRoutine multistate_live_recaptures;
// Which reals multistate_live_recaptures reads for a record: S, p and the given movements of
// every stratum in its release cohort's row, from its release to its last
// occasion.
ChprobReadsRoutine multistate_live_recaptures_reads;
// Arms of the shared routine: multi-state live and dead encounters, and the
// open robust-design multi-state model with seniority.
ChprobArmRoutine chprob_multistate_live_dead;
// Which reals the live and dead arm reads for a record.
ChprobReadsRoutine chprob_multistate_live_dead_reads;
ChprobArmRoutine chprob_open_robust_multistate_seniority;
// Which reals the seniority arm reads for a record: the within-period
// parameters of the periods examined, S, the given movements and Gamma of
// the intervals from the first period with a sighting.
ChprobReadsRoutine chprob_open_robust_multistate_seniority_reads;

// ---- open populations seen by live recaptures -------------------------------
// Arms of the shared routine: the capture part of the Jolly-Seber model
// (Phi, p), the Pradel model of seniority alone (Gamma, p), the Pradel
// models with survival (Phi, p and Gamma, Lambda or f; the history's
// probability given that the animal is caught at least once), the capture
// part of POPAN (Phi, p; unsampled occasions allowed) and the Link-Barker
// model (Phi, p, f).
ChprobArmRoutine chprob_jolly_seber;
ChprobArmRoutine chprob_pradel_seniority_only;
ChprobArmRoutine chprob_pradel_seniority;
ChprobArmRoutine chprob_pradel_lambda;
ChprobArmRoutine chprob_pradel_recruitment;
ChprobArmRoutine chprob_popan;
ChprobArmRoutine chprob_link_barker;
// Which reals they read for a record: the columns of row 1 its encounters
// and the conditioning reach (every interval's seniority in the Pradel
// models with survival; all of row 1 in Link-Barker).
ChprobReadsRoutine chprob_jolly_seber_reads;
ChprobReadsRoutine chprob_pradel_seniority_only_reads;
ChprobReadsRoutine chprob_pradel_seniority_reads;
ChprobReadsRoutine chprob_pradel_lambda_reads;
ChprobReadsRoutine chprob_pradel_recruitment_reads;
ChprobReadsRoutine chprob_popan_reads;
ChprobReadsRoutine chprob_link_barker_reads;
// The terms beyond the history sum: the recruitment and abundance terms of
// the Jolly-Seber model in its growth-rate form (penalties where its counts
// or probabilities leave their range), and the entry and superpopulation
// terms of POPAN (N the animals never caught when estimated, the whole
// superpopulation when fixed).
Phase2Routine phase2_jolly_seber;
Phase2Routine phase2_popan;

// ---- harvest and young survival -----------------------------------------------
// Arms of the shared routine: marked animals harvested, natural mortality M
// and harvest mortality F of each interval read from the row of the
// release cohort (the probability of the harvest interval given a harvest
// in the study; the smallest normal double where no harvest can happen);
// and the young of a marked adult, survival Phi of interval i and detection
// p of the count at occasion i + 1 (two-digit counts, ".." no count).
ChprobArmRoutine chprob_harvest;
ChprobArmRoutine chprob_young_survival;
// Which reals they read: M and F of the cohort's row from its release; Phi
// before the last count and p of the counted occasions.
ChprobReadsRoutine chprob_harvest_reads;
ChprobReadsRoutine chprob_young_survival_reads;
// The Barker multi-state design (data type 176), the hidden-Markov design
// (178) and the Barker multi-state design with state uncertainty (179), with
// the reals each record reads.
ChprobRoutine barker_multistate;
ChprobReadsRoutine barker_multistate_reads;
ChprobRoutine hidden_markov;
ChprobReadsRoutine hidden_markov_reads;
ChprobRoutine barker_multistate_uncertain;
// Multi-state Jolly-Seber, plain and hidden-Markov (codes recorded with Delta),
// with the reals each record reads.
ChprobRoutine multistate_jolly_seber;
ChprobReadsRoutine multistate_jolly_seber_reads;
ChprobRoutine hidden_markov_jolly_seber;
ChprobReadsRoutine hidden_markov_jolly_seber_reads;
ChprobReadsRoutine barker_multistate_uncertain_reads;
// The same design with the transitions first in each interval (180).
ChprobRoutine barker_multistate_transitions_first;
ChprobReadsRoutine barker_multistate_transitions_first_reads;
// Multi-state live recaptures with random effects on survival and capture of
// each state (data type 181), and on each transition as well (182): the
// reals each record reads, the random effects the model's grid integrates
// over (those whose deviation the model does not fix at 0, most of any
// group), the steps of one evaluation at a number of nodes, and for 182 the refusal of transition layouts it cannot compute.
ChprobRoutine multistate_random_effects;
ChprobRoutine multistate_random_movement;
ChprobReadsRoutine multistate_random_effects_reads;
ChprobReadsRoutine multistate_random_movement_reads;
int multistate_random_effects_levels(const input::DataSet& data, const model::Model& model);
int multistate_random_movement_levels(const input::DataSet& data, const model::Model& model);
std::int64_t multistate_random_effects_steps(const input::DataSet& data, const model::Model& model, int nodes);
std::int64_t multistate_random_movement_steps(const input::DataSet& data, const model::Model& model, int nodes);
void multistate_random_movement_check_model(const input::DataSet& data, const model::Model& model);
// Arms of open-population models with latent classes: live recaptures, the
// Pradel models with seniority, lambda or recruitment, and Link-Barker.
ChprobArmRoutine chprob_live_mixture_arm;
// Which reals a record reads: the weights and its cohort's row in each class.
ChprobReadsRoutine chprob_live_mixture_reads;
ChprobArmRoutine chprob_pradel_seniority_mixture_arm;
ChprobArmRoutine chprob_pradel_lambda_mixture_arm;
ChprobArmRoutine chprob_pradel_recruitment_mixture_arm;
ChprobArmRoutine chprob_link_barker_mixture_arm;
// Which reals they read: the weights, the intervals' parameters of row 1 and
// p of each class's row.
ChprobReadsRoutine chprob_pradel_seniority_mixture_reads;
ChprobReadsRoutine chprob_pradel_lambda_mixture_reads;
ChprobReadsRoutine chprob_pradel_recruitment_mixture_reads;
ChprobReadsRoutine chprob_link_barker_mixture_reads;
// Arms of open-population models with individual random effects: live
// recaptures and Link-Barker.
ChprobArmRoutine chprob_live_random_effects_arm;
// Which reals a record reads: the deviations and its cohort's row.
ChprobReadsRoutine chprob_live_random_effects_reads;
ChprobArmRoutine chprob_link_barker_random_effects_arm;
// Which reals it reads: the deviations and all of row 1.
ChprobReadsRoutine chprob_link_barker_random_effects_reads;

// ---- occupancy tied to abundance, two species, nested and chained surveys ----
// Arms of the shared routine: detections or counts at sites whose abundance
// is Poisson or negative binomial (r, Lambda and VarAdd in the first cell);
// two species at a site, unconditional and conditional parametrisations;
// sample units nested in a site (MIXTURES= surveys per unit).
ChprobArmRoutine chprob_occupancy_rn_poisson;
ChprobArmRoutine chprob_occupancy_rn_negbin;
ChprobArmRoutine chprob_occupancy_counts_poisson;
ChprobArmRoutine chprob_occupancy_counts_negbin;
// Which reals their records read: r, Lambda and VarAdd of the group.
ChprobReadsRoutine chprob_occupancy_rn_poisson_reads;
ChprobReadsRoutine chprob_occupancy_rn_negbin_reads;
ChprobReadsRoutine chprob_occupancy_counts_poisson_reads;
ChprobReadsRoutine chprob_occupancy_counts_negbin_reads;
namespace occupancy_abundance {
// The largest abundance a sum over N reaches: a sum still short of its
// tolerance there is cut and reported.
inline constexpr int max_abundance = 10000;
// Makes the data set's table of ln k!, k = 0 .. max_abundance, when its data
// type sums over abundance; the sums read it instead of computing each term.
void build_log_factorials(input::DataSet& data);
// Writes the listing line of each kind of sum cut in the contexts (those of
// every thread of an evaluation) since the last call, once, and clears
// them; called on the main thread when an evaluation of the objective ends.
void report_cut_sums(base::Listing& listing, std::span<ChprobContext* const> contexts);
}  // namespace occupancy_abundance
ChprobArmRoutine chprob_two_species_occupancy;
ChprobArmRoutine chprob_two_species_conditional_occupancy;
ChprobArmRoutine chprob_multiscale_occupancy;
// Which reals their records read: the site's states, and the detection
// reals of the surveys (of the visits, for nested units) the record made.
ChprobReadsRoutine chprob_two_species_occupancy_reads;
ChprobReadsRoutine chprob_two_species_conditional_occupancy_reads;
ChprobReadsRoutine chprob_multiscale_occupancy_reads;
// Occupancy with availability chained from segment to segment (MIXTURES=
// occasions each), with relaxed closure in one season, and with relaxed
// closure in each primary period of a robust design; robust-design
// multi-scale occupancy.
ChprobRoutine occupancy_correlated_detections;
ChprobRoutine occupancy_relaxed_closure;
ChprobRoutine robust_occupancy_relaxed_closure;
ChprobRoutine robust_multiscale_occupancy;
// Which reals their records read: Psi and the moves of every season, the
// availability, arrival and departure reals of every season, and p of the
// visits the record made.
ChprobReadsRoutine occupancy_correlated_detections_reads;
ChprobReadsRoutine occupancy_relaxed_closure_reads;
ChprobReadsRoutine robust_occupancy_relaxed_closure_reads;
ChprobReadsRoutine robust_multiscale_occupancy_reads;
// Occupancy over seasons with ordered levels of occupancy (chains of
// conditional probabilities, or rows with a remainder), and with two
// interacting species.
ChprobArmRoutine chprob_robust_occupancy_chains;
ChprobArmRoutine chprob_robust_occupancy_general;
ChprobRoutine robust_two_species_occupancy;
// Which reals their records read: the first season's states, the moves of
// every season, and the detection reals of the surveys the record made
// (every survey for the two species, whose factors are read before the
// code).
ChprobReadsRoutine chprob_robust_occupancy_chains_reads;
ChprobReadsRoutine chprob_robust_occupancy_general_reads;
ChprobReadsRoutine robust_two_species_occupancy_reads;
// Multi-species occupancy: a community state of present species per site,
// each present species detected on its own; which reals a record reads (p of
// its surveyed occasions, every f).
ChprobRoutine multispecies_occupancy;
ChprobReadsRoutine multispecies_occupancy_reads;
// Arms of joint live-dead encounters and of known fates with random effects.
ChprobArmRoutine chprob_live_dead_random_effects_arm;
ChprobArmRoutine chprob_known_fate_random_effects_arm;
// Which reals they read: the deviations and the cohort's row from its
// release; the deviation and S of the monitored intervals.
ChprobReadsRoutine chprob_live_dead_random_effects_reads;
ChprobReadsRoutine chprob_known_fate_random_effects_reads;

// ---- logit-normal mark-resight ----------------------------------------------
// The arm of the logit-normal mark-resight data types: the resightings of one
// marked animal, integrated over its random effect period by period; which
// reals it reads (p, r and sigma of every period); and the terms of the
// unmarked sightings, marks present and identification beyond the history sum.
ChprobArmRoutine chprob_logit_normal_mark_resight;
ChprobReadsRoutine chprob_logit_normal_mark_resight_reads;
Phase2Routine phase2_logit_normal_mark_resight;
