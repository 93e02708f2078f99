#pragma once
// The table of data types: one row per study design, holding everything the
// program needs to know about a data type before any routine of its own is
// called. Every rule that depends on the data type reads its row here; code
// never lists data-type numbers. The routines that compute a data type's
// likelihood, terms and derived sets are registered elsewhere (registry.h).
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "catalogue/closed_models.h"

namespace datatypes {

// Data types are numbered 1 to count.
inline constexpr int count = 185;
inline constexpr bool valid(int t) { return t >= 1 && t <= count; }

// The model family: which history-probability routine or arm of the shared
// routine computes the data type's likelihood.
enum class Family : std::uint8_t {
  none,  // no data type
  live_recaptures,
  dead_recoveries,
  live_dead,
  known_fate,
  closed,
  bto,
  robust,
  barker,
  multistate,
  brownie,
  jolly_seber,
  pradel,
  robust_barker,
  popan,
  vpa,
  multistate_live_dead,
  nest,
  occupancy,
  link_barker,
  open_robust_multistate,
  closed_robust_multistate,
  young_survival,
  robust_pradel,
  open_robust_multistate_seniority,
  closed_robust_multistate_state_probabilities,
  occupancy_heterogeneity,
  occupancy_abundance,
  two_species_occupancy,
  logit_normal_mark_resight,
  poisson_mark_resight,
  multistate_occupancy,
  open_robust_multistate_state_probabilities,
  closed_robust_multistate_uncertain,
  closed_robust_multistate_two_uncertain,
  multiscale_occupancy,
  robust_multistate_occupancy,
  robust_multistate_uncertain,
  density,
  open_mixtures,
  open_random_effects,
  live_dead_random_effects,
  dead_recovery_mixtures,
  two_species_robust_occupancy,
  occupancy_correlated,
  occupancy_random_effects,
  occupancy_false_positives,
  robust_pradel_abundance,
  poisson_mark_resight_zero_inflated,
  robust_multiscale_occupancy,
  barker_multistate,
  multispecies_occupancy,
  hidden_markov,
  barker_multistate_uncertain,
  multistate_random_effects,
  multistate_jolly_seber,
};

// ---- reading the data ----------------------------------------------------------

// Data arrays that the data type's statements and likelihood fill.
enum class ExtraArrays : std::uint8_t {
  none,
  density,                     // locations and animals inside the grid, per record
  ms_jolly_seber,              // animals per occasion, state and group
  hmm_ms_jolly_seber,          // the same, with the event codes among the states
  logit_normal_mark_resight,   // unmarked and unidentified marked sightings
  immigration_mark_resight,    // the same, with new marks and known marks
  poisson_mark_resight,        // the same, with known marks and the n* and c* tallies
  zero_inflated_mark_resight,  // known marks, new marks and the n* tally
};

// What a STRATA statement adds to the state codes it gives.
enum class StrataCompletion : std::uint8_t {
  unseen,                   // "0."
  dead_state,               // "01"
  unknown_state,            // "u0."
  lower_case_states,        // the states in lower case, then "0."
  occupancy_states,         // "0" ahead of the states, "." after them
  barker_states,            // "U", the states in lower case, "u0."
  events,                   // the event codes, then "0."
  barker_uncertain_states,  // the states in lower case, the event codes, "0."
};

// Which codes may release an animal, counted in the allowed characters.
enum class ReleaseCodes : std::uint8_t {
  strata,              // the states
  strata_and_unknown,  // the states and the unknown state after them
  strata_twice,        // the states and their lower-case forms
  strata_and_events,   // the states and the event codes
  barker_uncertain,    // the states, their lower-case forms (the same states) and the live events
};

// Checks of the live and dead encounters of every history.
enum class EncounterCheck : std::uint8_t { none, dead_only, live_and_dead };

// What the live code (first character) of a history cell may be, beyond
// being an allowed character: where the live codes are the states of the
// STRATA statement, any other code has no state and is refused.
enum class LiveCodes : std::uint8_t {
  any,                  // any allowed character
  states,               // a state code or "0" (not encountered)
  states_or_unsampled,  // a state code, "0" or "." (occasion not sampled)
};

// How the data reader holds the captures of one primary period to one state.
enum class PeriodStates : std::uint8_t {
  any,         // no rule (or the rule of one_state_per_period)
  one,         // a second state code stops the run, naming the two codes
  one_listed,  // the same, after listing the period's number and its cells
};

// How the release tallies are formed after the records are read.
enum class Tallies : std::uint8_t {
  as_read,                     // the occasion and stratum of each release, as read
  closed,                      // every release on the first occasion
  robust_strata,               // first capture in each primary period, by stratum
  occupancy,                   // sites surveyed at all
  robust_occupancy,            // sites surveyed in each primary period
  poisson_mark_resight,        // sightings per occasion, n* and c*
  zero_inflated_mark_resight,  // sightings per occasion, new marks and n*
  immigration_mark_resight,    // sightings per primary period, known marks, minimum abundances
  ms_jolly_seber,              // animals per occasion and state
};

// Whether the tallies are kept per primary period: their first index is a
// period, not an occasion.
constexpr bool per_period(Tallies t) {
  return t == Tallies::robust_strata || t == Tallies::robust_occupancy || t == Tallies::immigration_mark_resight;
}

// ---- PROC ESTIMATE ---------------------------------------------------------------

// The primary periods a model needs.
enum class Periods : std::uint8_t {
  none,
  lengths,              // the occasions of each primary period
  lengths_and_largest,  // and the largest period
  occasions,            // every occasion is a period of its own
};

// The bounds of the second and third index of the PIMs.
enum class PimBounds : std::uint8_t {
  strata,                 // 1..strata, 1..max(strata, periods)
  occasions_per_mixture,  // second index 1..occasions / mixtures
  strata_and_one,         // second index 1..strata + 1, third at least to strata + 1
  strata_and_events,      // both 1..strata + events
  barker_uncertain,       // 1..2 strata + live, recovery and resighting events; 1..strata + events,
                          // and at least to 2 strata + live events
};

// The number of derived parameters a model of the data type has, by its
// dimensions: G groups, K occasions, S strata, P primary periods.
enum class DerivedCount : std::uint8_t {
  none,
  g,                            // G
  gp,                           // G P
  two_g_k1,                     // 2 G (K - 1)
  popan,                        // 2 G (K - 1) + G (K + 1)
  three_g_p1,                   // 3 G (P - 1)
  g_3p2,                        // G (3 P - 2)
  open_multistate,              // S (G K + 5 G P)
  gsp,                          // G S P
  two_g,                        // 2 G
  gk,                           // G K
  two_gk,                       // 2 G K
  robust_multistate_occupancy,  // G (P (S + 2) + (S + 1)^2 (P - 1))
  three_g,                      // 3 G
  nine_gp,                      // 9 G P
  gs_k7p,                       // G S (K + 7 P)
  g_k3,                         // G (K + 3)
  three_gk,                     // 3 G K
  g_5p_k2,                      // G (5 P + K - 2)
  species,                      // G 2^species
  ms_jolly_seber,               // 2 G K (S + 1) + 5 G
};

// The derived estimates the header of the variance-covariance file announces.
enum class Announced : std::uint8_t {
  none,
  g,                            // G
  g_t1_without_covariates,      // G (K - 1), none with individual covariates
  gt,                           // G K
  gp,                           // G P
  gsp,                          // G S P
  gst,                          // G S K
  gs_t1,                        // G S (K + 1)
  robust_multistate_occupancy,  // G (S + 1)^2 (P - 1)
  species,                      // G 2^species
};

// PIMs as a set of parameter numbers 1..15.
using PimSet = std::uint16_t;
constexpr PimSet pims(std::initializer_list<int> ks) {
  PimSet s = 0;
  for (int k : ks) s = static_cast<PimSet>(s | (1u << k));
  return s;
}
template <class... K>
constexpr PimSet pims(K... ks) {
  return pims({ks...});
}
constexpr bool has(PimSet s, int k) { return k >= 0 && k < 16 && ((s >> k) & 1u) != 0; }

// Where the first cell of the PIMs in `first` is linked by LOG.
enum class LinkScope : std::uint8_t {
  none,
  group,           // each group
  period,          // each primary period of each group
  stratum_period,  // each stratum and primary period of each group
  group_stratum,   // each stratum of each group
};
enum class Row1Extent : std::uint8_t { none, occasions_less_one, occasions, periods_less_one };

// The links the data type imposes whatever the model's link: abundances and
// rates on the log scale, some deviations on the identity scale.
struct LinkRules {
  LinkScope scope = LinkScope::none;
  PimSet first = 0;         // PIMs whose first cell is LOG in each scope
  PimSet pairs = 0;         // PIMs whose first cell is LOG for every pair of strata
  bool identity_row1 = false;  // row 1 of PIM 4 IDENTITY in each period (period scope)
  PimSet row1 = 0;          // PIMs whose row 1 is LOG for the columns of row1_extent
  Row1Extent row1_extent = Row1Extent::none;
  bool mixture_identity = false;  // the mixture rows of PIM 1 IDENTITY
};

// The release tallies the model header lists.
enum class HeaderTally : std::uint8_t { none, closed, robust, open_population, ms_jolly_seber };

// The rule of the effective sample size.
enum class Ess : std::uint8_t {
  encounters,  // live encounters after the first release
  closed,
  nest,
  marks_known,
  poisson_releases,
  occupancy_single_season,
  occupancy_seasons,
  resightings,
  young_survival,
};

// The saturated model.
enum class Saturated : std::uint8_t {
  none,  // no saturated likelihood: the histories of single animals
  cohort,
  group_totals,
  closed,
  known_fate,
  robust,
  occupancy,
  occupancy_seasons,
};
// The possible cells of one release cohort of the saturated model.
enum class CohortCells : std::uint8_t { none, live, dead, multistate, live_dead, barker };

// Which tally scales the expected frequencies of the residual file.
enum class ResidBase : std::uint8_t {
  none,
  group_totals,     // the group's total count
  first,            // the first occasion's tally
  first_encounter,  // the tally of the history's first encounter
  first_sampled,    // the tally of the first occasion that was sampled
  primary_period,   // the tally of the primary period of the first capture
  // (first_encounter and first_sampled read the period of that occasion
  // where the tallies are kept per period)
};

// The confidence interval of the real parameters that are abundances or
// unbounded rates.
enum class IntervalRule : std::uint8_t {
  none,
  f0,
  jolly_seber,
  popan,
  lambda,
  abundance_occupancy,
  poisson_mark_resight,
  mixture_lambda,
  live_random_effects,
  link_barker_random_effects,
  live_dead_random_effects,
  sigma,
  logit_normal_mark_resight,
  immigration_mark_resight,
};

// Starting values from the data for an identity design.
enum class InitialRule : std::uint8_t {
  none,
  closed,
  robust,
  jolly_seber,
  lambda,
  logit_normal_mark_resight,
  poisson_mark_resight,
  immigration_mark_resight,
  // Lambda from the sites' largest counts (detections count 1).
  abundance_occupancy,
  // Two species: every derived state and joint outcome starts at a quarter.
  two_species,
};

// Names of the parameter types: the catalogue's list, or names built from
// the strata codes.
enum class ParameterNames : std::uint8_t { listed, robust_multistate_occupancy_reproduction, robust_multistate_occupancy };

// Which histories have probabilities that sum to one under any parameters.
enum class Normalised : std::uint8_t {
  unknown,      // not stated
  per_release,  // the histories that share their first release (occasion and code)
  // The histories with a dead recovery that share their release: the
  // likelihood is conditional on the animal being recovered.
  recovered_per_release,
  // The fates of an animal monitored on every occasion from its first to a
  // last one: it survives them all, or dies in one interval ("11") and is
  // followed no further.
  known_fate_schedule,
  // The fates of a nest found on one occasion and visited on a schedule of
  // later ones: it is active at the last visit, or it is last seen active at
  // one visit and found failed at the next ("10" then "01").
  nest_visit_schedule,
  // The histories first seen in the last primary period that agree before
  // it and leave the same occasions of it unsampled (the chain between the
  // periods does not sum to one in general: only the last period's factor,
  // which is conditional on a sighting in it, does).
  first_seen_in_last_period,
  // The histories with the same unsampled occasions, the one never caught
  // included (the full likelihood of a closed population).
  every_history,
  // Those of them with a capture (a likelihood conditional on being caught).
  captured,
  // The histories with a capture and no unsampled occasion.
  captured_fully_sampled,
  // The histories that share their first release (occasion and live code)
  // in two-character layouts with dead recoveries: every way to go on from
  // the release, live codes and at most one dead code, after which nothing
  // more is seen.
  release_continuations,
  // The same for histories of live and dead encounters that end at a dead
  // recovery: each history counts once, up to its first recovery (the cells
  // after it are empty), and the occasions not sampled after the release
  // are shared too.
  per_release_to_recovery,
  // The histories that share the first primary period with a capture, their
  // cells before it and their occasions not sampled from it on (a
  // likelihood conditional on the first period of capture, the closed part
  // of that period conditional on a capture in it).
  first_capture_period,
  // The same with the state of the first capture shared too (a multi-state
  // likelihood conditional on the first period of capture and the state
  // seen in it).
  first_capture_period_and_state,
  // The histories that share their last live capture (occasion and code),
  // nothing seen after it: a likelihood read backwards in time from the
  // last capture.
  per_last_capture,
  // The histories of one site over "." (not surveyed), "0" (no detection)
  // and "1" (a detection) with the same occasions not surveyed; every other
  // detection code reads as "1", so those histories are left out.
  site_detections,
  // The same over ".", "0", "1" and "2", two kinds of detection.
  site_outcomes,
  // The histories of two codes per occasion (two species) with the same
  // occasions unsampled for each code, the one with nothing seen included.
  every_history_both_codes,
  // The histories of one site over ".." (not surveyed) and the sets of
  // species detected on a survey, with the same surveys not made.
  site_species_detections,
};

struct DataType {
  int number = 0;
  std::string_view keyword{};   // the ETYPE keyword, upper case
  std::string_view alias{};     // a second keyword, empty when none
  std::string_view name{};      // the display name
  std::string_view parameters{};  // the quoted parameter names, in PIM order
  Family family = Family::none;
  int liveeh = 1;                // 1: one character per occasion; 0: two
  closed_models::ClosedModel closedmodel = closed_models::ClosedModel::none;  // closed-capture submodel
  std::string_view codes{};      // default history codes, empty when none of its own
  bool random_effects = false;   // Gauss-Hermite nodes are set up
  ExtraArrays extra_arrays = ExtraArrays::none;
  // Reading the data.
  bool released = true;                 // every history starts with a release
  bool interval_per_occasion = false;   // TIME gives one interval per occasion, not per gap
  bool primary_periods = false;         // zero intervals group occasions into primary periods
  StrataCompletion strata_completion = StrataCompletion::unseen;
  ReleaseCodes release_codes = ReleaseCodes::strata;
  EncounterCheck encounter_check = EncounterCheck::none;
  LiveCodes live_codes = LiveCodes::any;
  bool one_state_per_period = false;    // the captures of one primary period carry one state code
  // The same for the state codes alone (the first nstrta allowed
  // characters; codes of an uncertain state never conflict), refused with a
  // message that names the two codes.
  PeriodStates period_states = PeriodStates::any;
  // Warnings when the live-and-dead data hold only one kind of encounter.
  std::string_view only_live_warning{};
  std::string_view only_dead_warning{};
  bool starts_live = false;             // every history starts with a live capture
  bool recovery_releases = false;       // a RECOVERY matrix ends with a row of releases
  // A state recorded at a resighting or a dead recovery between occasions is
  // the state the animal held at the occasion that opens the interval, so it
  // must be the state of a live capture recorded there.
  bool resighting_in_capture_state = false;
  // A state recorded at a live resighting between occasions is the state
  // held at the end of the interval, so a live capture at the occasion that
  // closes it that records a state must record that one.
  bool capture_in_resighting_state = false;
  bool positive_frequencies = false;    // negative frequencies are read as positive
  Tallies tallies = Tallies::as_read;
  // PROC ESTIMATE.
  Periods periods = Periods::none;
  PimBounds pim_bounds = PimBounds::strata;
  DerivedCount derived_count = DerivedCount::none;
  Announced announced = Announced::none;
  LinkRules links{};
  HeaderTally header_tally = HeaderTally::none;
  bool tally_by_stratum = false;        // the header lists the tallies of each stratum
  bool tally_unknown_state = false;     // and of the unknown state after them
  Ess ess = Ess::encounters;
  bool last_releases_idle = false;      // releases on the last occasion tell nothing
  bool live_encounters_twice = false;   // a live encounter counts twice in the sample size
  Saturated saturated = Saturated::none;
  CohortCells cohort_cells = CohortCells::none;
  bool cohort_last_interval = false;    // the cohorts of the saturated model end before the last occasion
  bool saturated_skips_last_release = false;
  ResidBase resid_base = ResidBase::none;
  bool resid_skips_last_releases = false;
  IntervalRule interval = IntervalRule::none;
  InitialRule initial = InitialRule::none;
  bool initial_any_link = false;  // starting values from the data whatever the model's link
  ParameterNames parameter_names = ParameterNames::listed;
  // The model's parts beyond the history sum.
  bool phase2_terms = false;   // terms that belong to no single history
  bool derived_sets = false;   // derived parameters after the fit
  Normalised normalised = Normalised::unknown;
  // The history's term is no probability (it may leave [0, 1]).
  bool exceeds_one = false;
  // The logarithm a history's routine returns is the sum of the logarithms
  // of its factors, each at least minlog, not the logarithm of the product:
  // a product that underflows keeps its exact logarithm.
  bool log_of_factors = false;
  // Random effects integrated over a product grid of the Gauss-Hermite nodes:
  // the grid has NODES^quadrature_levels points per history (0: no grid).
  int quadrature_levels = 0;
};

// The row of data type t; a value outside 1..count gives an empty row
// (family none, every rule at its default).
const DataType& of(int t);

// The data type of a keyword (upper case, trailing blanks ignored), 0 when
// it is not one.
int lookup(std::string_view word);

}  // namespace datatypes
