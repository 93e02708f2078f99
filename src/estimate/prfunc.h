#pragma once
// The objective of the profile-likelihood search and its gradient form: the
// model's objective turned into a penalised distance that an optimiser
// minimises while one real parameter is pushed away from its estimate.
//
// With v the value of func at the betas, p the profiled real parameter that
// the same evaluation left in parm, and of the search: e its estimate
// (parameter_estimate), w its weight and T = 3.84·chat + base the -2 ln L
// to reach:
//   lower limit  C = w·(v − T)² − (e − p)
//   upper limit  C = w·(v − T)² − (p − e)
// prfunc adds penalty_slope times the distance by which p lies on the wrong
// side of e; prfuncg does not, and returns the finite-difference gradient of
// C (forward differences, or central ones with CENTRALFD). Both set the
// search's last_minus2lnl to v at x itself and leave x as they found it;
// parm and beta hold what the last evaluation left (for prfuncg, its last
// moved point).
#include "base/listing.h"
#include "base/farray.h"
#include "estimate/profile_search.h"
#include "model/model_object.h"

// 3.84: the 95% point of chi-square with one degree of freedom as the search
// aims at it (scaled by the profile c-hat).
inline constexpr double profile_chisquare = 3.84;

// The core value C for a func value v and the profiled parameter p.
double profile_core(const estimate::ProfileSearch& search, double v, double p);

void prfunc(base::Listing& listing, const model::Model& model, estimate::ProfileSearch& search, int n, FArray<double, 1>& x, double& f,
            FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design);
void prfuncg(base::Listing& listing, const model::Model& model, estimate::ProfileSearch& search, int n, FArray<double, 1>& x, double& f,
             FArray<double, 1>& g, FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design);
