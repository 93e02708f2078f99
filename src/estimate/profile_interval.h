#pragma once
// profile_interval (historically `prcisub`): the profile-likelihood confidence interval of one real parameter
// of a fitted model, by re-running the model's optimiser on the profile
// objective (prfunc, prfuncg) once towards each side of the estimate.
#include "base/job.h"
#include "base/farray.h"
#include "base/random_values_module.h"
#include "estimate/profile_search.h"
#include "model/model_object.h"

// Whether each limit was found: the search ended, at the betas the optimiser
// returned, with the parameter on its side of the estimate, -2 ln L at its
// target within profile_found_tolerance, and on the profile (the gradient of
// -2 ln L along the gradient of the parameter, within the same tolerance).
struct ProfileOutcome {
  bool lower_found = false;
  bool upper_found = false;
};

// How far -2 ln L at a limit may lie from 3.84·c-hat above its minimum for
// the limit to count as found, as a fraction of 3.84·c-hat; and the largest
// sine of the angle between the gradients of -2 ln L and of the parameter.
inline constexpr double profile_found_tolerance = 0.02;

//   model       the model of the objective
//   profile     the search: chat, base and beta_se as the pass gives them;
//               the part of the parameter is set here, and holds what the
//               upper search left on return
//   method      the model's optimiser code (optimizers_module::method_*);
//               SIMANNEAL2, SIMANNEAL3 and codes outside 1..7 search nothing
//   i           the real parameter, 1 .. nlogit
//   lower, upper  out: the limits, on the scale of the real parameter; the
//               lower never above the estimate, the upper never below it
//   nsig, maxfn the model's NSIG and MAXFN; the runs ask one digit less
//   n           free betas; betast(1..n) the estimates on the internal scale
//   f           out: the last objective value an optimiser left
//   parm, beta, design  the objective's arrays
//   random      the job's generator, for the stochastic methods
// On return parm, beta and betast are bit for bit as on entry.
ProfileOutcome profile_interval(base::Job& job, const model::Model& model, estimate::ProfileSearch& profile, int method, int i, double& lower,
                                double& upper, int nsig, int n, FArray<double, 1>& betast, double& f, int maxfn,
                                FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design,
                                random_values_module::RandomValues& random);

// The start of a search from the estimates: the free beta of every design
// column that enters the row of the search's parameter (a NaN entry counts)
// moves by direction (-1 down, +1 up) times its standard error on the
// internal scale, the search's beta_se over the column's scale factor, when
// that is positive and below the beta's size, else by half the beta's size.
// Fixed betas and the other columns keep their values.
void profile_interval_start(const model::Model& model, const estimate::ProfileSearch& search, FArray<double, 1>& betast,
                            const FArray<double, 2>& design, int direction);
