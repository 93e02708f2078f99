#pragma once
// profile_conf_interval_module: settings of the profile-likelihood intervals
// of a model, and the state that the profile search shares with its
// objective (prcisub with prfunc and prfuncg).
#include "base/farray.h"

namespace profile_conf_interval_module {

// c-hat of the profile-likelihood intervals (PROFILE = CHAT = c), 1.0 to
// below 10; each PROC ESTIMATE resets it to 1.0.
inline double chatuse = 1.0;
// -2 ln L at the optimum: the base of the profile-likelihood search.
inline double savexlogl = 0.0;
// Standard error of every beta on the user's scale, c-hat included; set with
// the beta records of a model that has profile-likelihood requests.
inline FArray<double, 1> beta_se;

// ---- the search of one real parameter's interval --------------------------------
inline int parmindex = 0;         // the real parameter whose limits are sought
inline double parmestimate = 0.0; // its estimate
inline int lowerci = 0;           // 1 while the lower limit is sought, 0 for the upper one
inline double devwght = 0.0;      // weight of the squared distance from the target -2 ln L
inline double currentxlogl = 0.0; // the objective of the last profile evaluation (func's value)

}  // namespace profile_conf_interval_module
