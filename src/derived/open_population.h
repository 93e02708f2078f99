#pragma once
// Derived parameters of open populations: POPAN's births, population sizes
// and superpopulation; the survival over the whole study; and the rate of
// population growth with its logarithm, from the real parameters of the
// Pradel, Link-Barker and robust-design Pradel models or from the
// population sizes of successive primary periods.
#include <vector>

#include "base/farray.h"
#include "derived/derivedest.h"

namespace derived {

// The values of the sets for one group after another, at call.betast; each
// first computes the reals of the betas. `out` holds, group by group:
// gross births and immigrants B* of each interval (entries corrected for
// the animals that enter and die before the next occasion);
void popan_gb(DerivedCall& call, FArray<double, 1>& out);
// net births and immigrants B of each interval;
void popan_nb(DerivedCall& call, FArray<double, 1>& out);
// the population size of each occasion (less the animals lost on capture);
void popan_n(DerivedCall& call, FArray<double, 1>& out);
// the superpopulation, every animal ever present;
void popan_gn(DerivedCall& call, FArray<double, 1>& out);
// the survival over the whole study (the survival of each interval raised
// to its length, over the intervals after every occasion where the data
// type reads one per occasion);
void kmprod(DerivedCall& call, FArray<double, 1>& out);
// the growth rate of each interval (of each pair of primary periods in the
// robust designs): Lambda itself, Phi / Gamma or Phi + f, by the data
// type's parameters.
void lambda_pradel(DerivedCall& call, FArray<double, 1>& out);

// The derived sets of the data types (DerivedSetsFn):
// POPAN, four sets;
void popan_derived(DerivedCall& call);
// the survival over the study;
void survival_products(DerivedCall& call);
// the growth rate and its logarithm, none where the design uses individual
// covariates.
void pradel_lambda(DerivedCall& call);

// The two growth-rate tables and their records, call.set_size values:
// after a population set in the robust designs (suffixes "2" and
// "3"), else the first sets (" " and "2").
void lambda_derived(DerivedCall& call);
// The growth rates N(k + 1) / N(k) of successive primary periods from a
// population set of `count` values (count / groups per group) and their
// matrix, by the delta method, printed and recorded as "2" and "3".
void lambda_n_derived(base::Listing& listing, const model::Model& model, const FArray<double, 1>& nestimates, const FArray<double, 2>& covariances, int count);
// Those growth rates alone, group by group: count / groups - 1 of each.
std::vector<double> abundance_ratios(const input::DataSet& data, const FArray<double, 1>& nestimates, int count);

// The values of one MCMC draw (DerivedDrawFn), in the order of the sets:
// the survival over the study; POPAN's four sets; the growth rates and then
// their logarithms, after the blocks written so far (the abundances of the
// robust designs), for every design, with or without individual covariates.
void survival_products_draw(DerivedCall& call, DerivedDrawValues& values);
void popan_draw(DerivedCall& call, DerivedDrawValues& values);
void pradel_lambda_draw(DerivedCall& call, DerivedDrawValues& values);

}  // namespace derived
