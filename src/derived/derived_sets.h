#pragma once
// What every family of derived-parameter sets shares: the vectors of a set,
// the real parameters of the betas being differentiated, the numerical
// partial derivatives and the delta-method matrix, the interval forms, the
// frame of a set's table and the set's records in the variance-covariance
// file. A family registers its DerivedSetsFn (derivedest.h) for its data
// types in registry/data_type_routines.cpp and builds each set from these.
//
// A set, as a rule:
//   1. derived::section_heading() once for the data type, then
//      derived::set_title(model, "Population Estimates of ") (the model's name is
//      added), listing.linchk and the three head lines of the table;
//   2. derived::get_partials(call, n, f) with a set function f that fills the
//      n estimates from call.betast (through derived::recompute_reals);
//   3. per row: the standard error from the diagonal of the set's matrix, the
//      limits by one of the interval forms, one table row;
//   4. derived::print_derived(suffix, n, set): the records of the set.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/farray.h"
#include "derived/derivedest.h"

namespace derived {

// The normal quantile of the 95% intervals: 1.96 held in single precision.
inline constexpr double z95 = static_cast<double>(1.96f);

// ---- the vectors of one set ----------------------------------------------------

// The estimates of a set, their standard errors, 95% limits and
// variance-covariance matrix; all zero when made.
struct Set {
  FArray<double, 1> parmest, parmse, parmlci, parmuci;
  FArray<double, 2> vcdmat;
  Set() = default;
  explicit Set(int n);
  int size() const { return parmest.extent(); }
  bool allocated() const { return parmest.allocated(); }
  void release();
};

// A set of n estimates, or an empty set after the allocation warnings
// ("from memory allocation of " and `names`) when the memory cannot be had.
Set make_set(base::Listing& listing, int n, std::string_view names);

// ---- derivatives and variances -------------------------------------------------

// The real parameters of call.betast at the covariate values the derived
// parameters are reported at: none without individual covariates in the
// design; else the ICVALUES values, the covariates of record 1 without
// ICMEANS, zeros for standardised covariates, their means otherwise.
void recompute_reals(DerivedCall& call, FArray<double, 1>& out);

// Puts the real parameters (call.parm) and the full betas back to those of
// the estimates, after work at moved betas or for other records.
void restore_estimates(DerivedCall& call);

// The relative step of the numerical derivatives of derived parameters:
// 100000 times the central-difference step of the objective's gradient.
// deltax is the model's DELTAX.
double step_of(double deltax, double beta);

// A set function: the n estimates of a set at the current call.betast.
// It must compute them from the betas and the data alone.
using SetFunction = std::function<void(DerivedCall& call, FArray<double, 1>& out)>;

// Evaluates f at the estimates (parmest) and with every beta moved up and
// down by its step, and forms the delta-method matrix partials * v *
// partials' (vcdmat). Sets call.k to 1. On return every beta holds its value
// to the bit and the real parameters and full betas are those of the
// estimates again; parmse, parmlci and parmuci are zero. An empty set when
// its memory cannot be had.
Set get_partials(DerivedCall& call, int n, const SetFunction& f);

// a * m * a', the product with m first.
FArray<double, 2> sandwich(const FArray<double, 2>& a, const FArray<double, 2>& m);

// The square root of max(0, variance) * chat.
double standard_error(double variance, double chat = 1.0);

// ---- intervals ----------------------------------------------------------------

struct Interval {
  double lower, upper;
};
// Log-normal around est: est / C and est * C.
Interval lognormal_interval(double est, double se);
// On the logit scale, for an estimate between 0 and 1.
Interval logit_interval(double est, double se);
// est -/+ z se.
Interval symmetric_interval(double est, double se);
// An estimate M + f of a closed population, M the animals known to be in it
// and f the estimated rest: M + f / C and M + f * C, with C from the
// log-normal form of f (1 when f is not positive).
Interval closed_population_interval(double known, double f, double se);

// ---- the values of one MCMC draw -----------------------------------------------

// Writes the n values of f at call.betast into the block of `values` after
// the last element written so far, with call.set_size set to n first, as
// the printed set of f would have it.
void append_values(DerivedCall& call, DerivedDrawValues& values, int n, const SetFunction& f);
// Writes after the last element written the natural logarithm of each of
// the n elements from `first` on: the growth rates on the log scale.
void append_logarithms(DerivedDrawValues& values, std::int64_t first, int n);

// ---- the listing and the variance-covariance file ------------------------------

// "Estimates of Derived Parameters", once before a data type's first set.
void section_heading(base::Listing& listing);
// The set's title followed by the model's name.
void set_title(base::Listing& listing, const model::Model& model, std::string_view title);

// The records of a set in the variance-covariance file (when it is open):
// "DERIVED" and the suffix with the count n, "DERV PAR", "DERV SE ",
// "DERV LCI" and "DERV UCI" with elements 1 .. n, then the rows of vcdmat.
// The suffix distinguishes the sets of one model (" " for the first, then
// "2", "3", ...; front ends read it). The set is released unless kept.
void print_derived(base::Listing& listing, char suffix, int n, Set& set, bool keep = false);

}  // namespace derived
