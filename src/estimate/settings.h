#pragma once
// The settings of one PROC ESTIMATE: what its options ask of the run and
// what its INITIAL, PROFILE and HYPERDISTRIBUTIONS statements request. The
// procedure creates
// them before it reads its statement and they end with it, so nothing of one
// model reaches the next.
#include <vector>

#include "base/farray.h"
#include "optimize/optimizers_module.h"
#include "sampling/mcmc_settings.h"

namespace estimate {

struct Settings {
  // ---- the options of the PROC ESTIMATE statement ------------------------------
  int method = optimizers_module::method_va09ad;  // the optimiser, as optmiz numbers them
  int maxfn = optimizers_module::default_maxfn;   // MAXFN: most evaluations of the objective
  int nsig = optimizers_module::default_nsig;     // NSIG: significant digits sought
  int numpar = 0;           // NUMPAR: the count of estimated parameters the user gives, 0 when none
  bool quasi = false;       // QUASI: the statistics of the fit take the c-hat of the deviance
  bool nostanddm = false;   // NOSTANDDM: the columns of the design matrix are not scaled
  bool essanimals = false;  // ESSANIMALS: the effective sample size counts animals
  // LOOP (and no NUMPAR): a pass that fixed a singular beta is repeated.
  // (Historically `noloop`, its negation.)
  bool loop = false;

  // ---- INITIAL and PROFILE ------------------------------------------------------
  // The starting value of every beta (`intvals`); allocated only when the
  // INITIAL statement was given, and used by the first pass alone.
  FArray<double, 1> initial;
  // The real parameters that PROFILE names, as given (`profilevals`).
  std::vector<int> profile;
  // The c-hat of their intervals, PROFILE = CHAT = c: 1.0 to below 10 (`chatuse`).
  double profile_chat = 1.0;
  // 1 for each real parameter with a profile-likelihood interval
  // (`profileflag`); built with the model's arrays once the design matrix
  // has fixed the count of real parameters.
  FArray<int, 1> profile_flags;

  // ---- the sampler ----------------------------------------------------------------
  sampling::McmcSettings mcmc;        // its options, checked as a set
  sampling::Hyperdistributions hyper;  // the model's hyperdistributions

  bool has_initial() const { return initial.extent() > 0; }
  bool has_profiles() const { return !profile.empty(); }
};

}  // namespace estimate
