#pragma once
// profile_conf_interval_module: settings of the profile-likelihood intervals
// of a model.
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

}  // namespace profile_conf_interval_module
