#pragma once
// Poisson mark-resight: every record is a marked animal, every occasion a
// primary period, every cell the number of times the animal was resighted in
// it. An animal's resighting rate is log-normal (ln alpha plus a normal
// effect of standard deviation sigma), integrated by Gauss-Hermite
// quadrature: within each primary period, or once across all of them.
// Presence follows survival Phi and Markovian temporary emigration (Gamma'',
// Gamma'); the zero-inflated forms add the share w of animals in the marked
// population and the share g of them available for resighting.
#include <span>

#include "base/farray.h"
#include "base/records.h"
#include "likelihood/chprob.h"

// The history-probability routines: the random effect within each primary
// (115; 160 with the share r of sightings identified), across primaries
// (172; 173 with r), and the zero-inflated forms with r (171 within, 174
// across).
ChprobRoutine poisson_mark_resight_within;
ChprobRoutine poisson_mark_resight_unidentified_within;
ChprobRoutine poisson_mark_resight_zero_inflated_within;
ChprobRoutine poisson_mark_resight_across;
ChprobRoutine poisson_mark_resight_unidentified_across;
ChprobRoutine poisson_mark_resight_zero_inflated_across;
// The reals each record reads, for the forms within and across primaries
// with and without r; the two zero-inflated forms read the same ones.
ChprobReadsRoutine poisson_mark_resight_within_reads;
ChprobReadsRoutine poisson_mark_resight_unidentified_within_reads;
ChprobReadsRoutine poisson_mark_resight_across_reads;
ChprobReadsRoutine poisson_mark_resight_unidentified_across_reads;
ChprobReadsRoutine poisson_mark_resight_zero_inflated_reads;

// The terms of the sightings that belong to no single history, each count a
// normal density truncated at zero: the unmarked animals' sightings, with the
// unidentified sightings of marked animals in their mean (115, 172); the
// unidentified sightings of marked animals, then the unmarked animals'
// (160, 173, whose covariate means leave out a "-0" record where the marks
// are known; 171, 174, which keep it).
Phase2Routine phase2_poisson_unmarked;
Phase2Routine phase2_poisson_unidentified;
Phase2Routine phase2_poisson_zero_inflated;

namespace poisson_mark_resight {

// The moments of one animal's sightings in a primary under rate alpha and
// log-scale deviation sigma: the mean and variance of the rate, the
// probability of no sighting, E(1 - e^-rate)^2 and 2 E(rate (1 - e^-rate)).
struct Moments {
  double mean, variance, p0, q2, c2;
};
Moments moments(const input::DataSet& data, double alpha, double sigma, bool second_order);

// The count of a cell: ten times the value of its first character plus the
// value of its second, a character's value being its place in "123456789"
// (any other character counts 0).
int count_of(const Cell2& c);

}  // namespace poisson_mark_resight
