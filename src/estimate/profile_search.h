#pragma once
// The profile-likelihood search of a model's real parameters: what the
// search of one parameter's interval shares with its objective (prfunc and
// prfuncg). The real-parameter table creates one for the intervals of a
// pass and hands it to profile_interval, which sets the part of each parameter.
// (Historically `profile_conf_interval_module`.)
#include "base/farray.h"

namespace estimate {

struct ProfileSearch {
  // ---- the same for every parameter of the pass ------------------------------
  double chat = 1.0;   // c-hat of the intervals, PROFILE = CHAT = (`chatuse`)
  double base = 0.0;   // -2 ln L at the estimates, from which the rise is measured (`savexlogl`)
  // Standard error of every beta on the user's scale, c-hat included: the
  // start of each search moves the betas by them.
  FArray<double, 1> beta_se;

  // ---- the search of one parameter's interval ------------------------------------
  int parameter = 0;                // the real parameter whose limits are sought (`parmindex`)
  double parameter_estimate = 0.0;  // its estimate (`parmestimate`)
  bool lower = false;               // true while the lower limit is sought (`lowerci`)
  double weight = 0.0;              // of the squared distance from the target -2 ln L (`devwght`)
  double last_minus2lnl = 0.0;      // func's value at the last profile evaluation (`currentxlogl`)
};

}  // namespace estimate
