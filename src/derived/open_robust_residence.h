#pragma once
// Derived parameters of the designs in which a population is open within a
// primary period (an animal enters on some secondary occasion, stays a while
// and leaves for good): the abundance of each group, stratum and period; the
// residence time within a period by two methods, and the duration of an
// attribute by the same two; the probability of being present on each
// occasion (alpha), and the mean arrival and departure dates of each period.
#include "base/farray.h"
#include "derived/derivedest.h"

#include "input/data_set.h"

namespace derived {

// The values of the sets at the real parameters `parm` (parm[i - 1] is real
// parameter i), from the PIMs of the model and the data's tallies. The
// positions are those of the data type's parameter names. Every function
// fills `out` in the order group, stratum, then primary period (occasion
// for alpha), as many values as the data's dimensions give.
namespace residence {

// Abundance: the animals captured in the period (released or lost on
// capture) over the chance of being captured at least once there; where the
// data tally animals of undetermined state, all captured animals spread over
// the states by Omega, over the Omega-weighted chance.
void abundance(const model::Model& model, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out);
// Residence time by method 1 (from the entry probabilities and the
// persistence of every entry cohort), with the entry probabilities and
// persistence of positions `entry` and `stay` (pent and Phi, or alpha and c
// for the duration of an attribute).
void method1(const model::Model& model, const input::DataSet& data, int entry, int stay, const double* parm, FArray<double, 1>& out);
// The seasonal form of method 1: the persistence of an animal that leaves
// from the diagonal of Phi by the occasions already present, its leaving
// factor from its entry occasion; of one still present at the end from the
// first row of Phi.
void method1_seasonal(const model::Model& model, const input::DataSet& data, int entry, int stay, const double* parm, FArray<double, 1>& out);
// Residence time by method 2: the expected occasions present of an animal
// that enters on the first occasion, from the first row of `stay`.
void method2(const model::Model& model, const input::DataSet& data, int stay, const double* parm, FArray<double, 1>& out);
// The probability of being present on each occasion, and the mean arrival
// and departure dates of each period, from pent and either Phi (the
// multi-state designs) or the departures d (occupancy); a data type with
// neither is warned about and its values are left alone.
void alpha(const model::Model& model, base::Listing& listing, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out);
void arrival(const model::Model& model, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out);
void departure(const model::Model& model, base::Listing& listing, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out);
// Method 1 residence time of occupancy, one value per group, the whole
// study being one period: pent and d of the first stratum and period; the
// expected number of occasions a site is used (the last entry the rest of
// the entries, at least 0).
void occupancy_method1(const model::Model& model, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out);

}  // namespace residence

// The set functions: the values above at call.betast.
void openrd_n(DerivedCall& call, FArray<double, 1>& out);
void openrd_rt1(DerivedCall& call, FArray<double, 1>& out);
void openrd_rt2(DerivedCall& call, FArray<double, 1>& out);
void openrdseas_rt1(DerivedCall& call, FArray<double, 1>& out);
void openrdseas_rt1a(DerivedCall& call, FArray<double, 1>& out);
void openrdseas_rt2a(DerivedCall& call, FArray<double, 1>& out);
void rdocc_alpha(DerivedCall& call, FArray<double, 1>& out);
void rdocc_arrival(DerivedCall& call, FArray<double, 1>& out);
void rdocc_depart(DerivedCall& call, FArray<double, 1>& out);
void occrelclos_rt1(DerivedCall& call, FArray<double, 1>& out);

// The alpha, mean arrival date and mean departure date tables and their
// records, the first with suffix `first_suffix`, the next two following it.
void rdocc_relaxed_closure(DerivedCall& call, char first_suffix);

// The derived sets of the data types (DerivedSetsFn): abundance and the two
// residence times, then the three tables above;
void open_robust_residence(DerivedCall& call);
// with an attribute: abundance, the residence times of individuals, the two
// attribute durations, then the three tables.
void open_robust_residence_attribute(DerivedCall& call);

// The values of one MCMC draw (DerivedDrawFn), in the order of the sets.
void open_robust_residence_draw(DerivedCall& call, DerivedDrawValues& values);
void open_robust_residence_attribute_draw(DerivedCall& call, DerivedDrawValues& values);
// The alpha, arrival and departure values of one draw, after the blocks
// written so far (the tables of rdocc_relaxed_closure, without printing).
void rdocc_relaxed_closure_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
