#include "estimate/profile_interval.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "estimate/prfunc.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "optimize/objective.h"
#include "optimize/optimizers_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace om = optimizers_module;

namespace {

enum class Stage { first_lower, first_rerun, second_rerun, upper, sharpen_lower, sharpen_upper };

// The threshold of the lower search's acceptance test and the least move of
// the parameter it asks for, both single-precision values.
const double accepted_gap = static_cast<double>(3.8f);
const double least_move = static_cast<double>(0.001f);

// How far -2 ln L of the last evaluation lies from its target, as a
// fraction of the target rise 3.84·c-hat.
double miss(const estimate::ProfileSearch& search) {
  const double target = profile_chisquare * search.chat;
  return std::fabs(search.last_minus2lnl - search.base - target) / target;
}

bool moved(const estimate::ProfileSearch& search, double p, bool lower) {
  return lower ? p < search.parameter_estimate : p > search.parameter_estimate;
}

struct Search {
  base::Job& job;
  const model::Model& model;
  estimate::ProfileSearch& profile;
  int method, nsig, maxfn, n;
  FArray<double, 1>& betast;
  double& f;
  FArray<double, 1>& parm;
  FArray<double, 1>& beta;
  FArray<double, 2>& design;
  FArray<double, 1> g, w, h;  // optimiser work, zeroed once and handed from run to run
  random_values_module::RandomValues& random;  // the job's generator
  base::Listing& listing = job.listing;

  std::string side(Stage s) const { return s == Stage::upper || s == Stage::sharpen_upper ? "upper" : "lower"; }
  std::string ci_of_parameter(Stage s) const {
    return " digits for " + side(s) + " profile CI of parameter " + sm::adjustfmt(profile.parameter) + ".";
  }

  void quasi_newton_minimise(Stage s, const Objective& objective) {
    FArray<double, 1> eps(n);
    eps.fill(std::pow(10.0, 1 - nsig));
    const double dfn = -0.01;
    const int mode = 1;
    const int iprint = job.debug != 0 ? 1 : 0;
    int iexit = 0, itn = 0;
    om::quasi_newton_minimise(listing, model.name, objective, n, betast, f, g, h, w, dfn, eps, mode, maxfn, iprint, iexit, itn);
    // Every stage reads the gradient by absolute value: a large gradient of
    // either sign says the run stopped short.
    double largest = 0.0;
    for (int k = 1; k <= n; ++k) largest = std::max(largest, std::fabs(g(k)));
    if (n < 1 || iexit < 2 || !(largest > eps(1))) return;
    const std::string digits = sm::adjustfmt(nsig - 1);
    const std::string limit = sm::adjustfmt(maxfn);
    switch (s) {
      case Stage::first_lower:
      case Stage::upper:
      case Stage::sharpen_upper:
        listing.warnum("from " + side(s) + " CI VA09AD optimization routine.", iexit);
        if (iexit == 3) {
          listing.warn("Number of function evaluations exceeded MAXFN = " + limit + " before parameters");
          listing.warn("were estimated to NSIG = " + digits + ci_of_parameter(s));
        }
        break;
      default:
        listing.warnum("from VA09AD optimization routine.", iexit);
        if (iexit == 3) {
          listing.warn("Number of function evaluations exceeded MAXFN = " + limit + " before");
          listing.warn("parameters were estimated to NSIG = " + digits + " digits for " + model.name + ".");
        }
    }
  }

  void optmizs(Stage s, const Objective& objective) {
    // MAXFN evaluations per free beta, formed in 64 bits; MAXFN itself is
    // never changed.
    const std::int64_t limit = static_cast<std::int64_t>(maxfn) * n;
    int ier = om::optmizs_normal;
    om::optmizs(listing, model.name, objective, n, nsig - 1, limit, betast, h, g, f, w, ier);
    const std::string digits = sm::adjustfmt(nsig - 1);
    switch (ier) {
      case om::optmizs_normal: break;
      case om::optmizs_not_positive_definite:
        listing.warn("Hessian matrix was not initialized positive definite for " + model.name + ".");
        break;
      case om::optmizs_rounding:
        listing.warn("Rounding errors became dominant before parameters were estimated");
        listing.warn("to NSIG = " + digits + ci_of_parameter(s));
        listing.warn("Parameters were estimated to only " + sm::adjustfmt(static_cast<int>(w(3))) + " digits.");
        break;
      case om::optmizs_limit:
        listing.warn("Number of function evaluations exceeded MAXFN = " + sm::adjustfmt(maxfn) + " before parameters were");
        listing.warn("estimated to NSIG = " + digits + " digits for " + side(s) + " profile CI of parameter " +
                 sm::adjustfmt(profile.parameter) + ".");
        break;
      default: sm::error("Unknown error message from OPTMIZS subroutine.");
    }
  }

  void newoptmiz(Stage s, const Objective& objective) {
    const std::int64_t limit = std::int64_t{6000} * n;
    std::int64_t count = 0;
    om::newoptmiz(job, model.name, objective, n, betast, limit, count);
    if (count < limit) return;
    const char* name = s == Stage::first_rerun                                      ? "newoptmiz2"
                       : s == Stage::second_rerun || s == Stage::sharpen_lower ? "newoptmiz3"
                                                                                  : "newoptmiz";
    listing.warn("Max of " + std::to_string(limit) + " function evaluations were used in " + name + " for " + side(s) +
             " profile CI of parameter " + sm::adjustfmt(profile.parameter) + ".");
  }

  void diff_evol(const Objective& objective) {
    FArray<double, 1> lb(n), ub(n);
    lb.fill(-2.0);
    ub.fill(2.0);
    const double f_lo = 0.758287544405155;  // the square root of 1 - 0.425
    int count = 0;
    om::diff_evol(listing, model.name, objective, n, 10 * n + 10, lb, ub, 10000, f_lo, 0.95, 0.85, 1, betast, f, count, random);
  }

  // One run of the model's optimiser on the profile objective, then the
  // objective at the betas it returned, so parm and currentxlogl belong to
  // them. False when the method makes no run.
  bool run(Stage s) {
    estimate::ProfileSearch& search = profile;
    const Objective objective{
        [&](int m, FArray<double, 1>& x, double& value) { prfunc(listing, model, search, m, x, value, parm, beta, design); },
        [&](int m, FArray<double, 1>& x, double& value, FArray<double, 1>& g) {
          prfuncg(listing, model, search, m, x, value, g, parm, beta, design);
        }};
    switch (method) {
      case om::method_va09ad: quasi_newton_minimise(s, objective); break;
      case om::method_simanneal: {
        int count = 0, ier = 0;
        om::simanneal(job, model.name, objective, n, betast, h, g, f, w, count, ier, random);
        break;
      }
      case om::method_optmiz: optmizs(s, objective); break;
      case om::method_newoptmiz: newoptmiz(s, objective); break;
      case om::method_diff_evol: diff_evol(objective); break;
      default: return false;
    }
    double value = 0.0;
    prfunc(listing, model, profile, n, betast, value, parm, beta, design);
    return true;
  }

  // One more run with a weight 1000 times larger, from where the last one
  // stopped; its result replaces the last only when it lies on the searched
  // side and nearer the target, so a run that goes astray costs nothing.
  void sharpen(Stage s, bool lower) {
    const FArray<double, 1> kept = betast;
    const double before = miss(profile);
    profile.weight = 1000.0 * profile.weight;
    run(s);
    if (moved(profile, parm(profile.parameter), lower) && miss(profile) < before) return;
    betast = kept;
    double value = 0.0;
    prfunc(listing, model, profile, n, betast, value, parm, beta, design);
  }
};


// Whether the betas lie on the profile: at a limit the gradient of -2 ln L
// has no component across the gradient of the parameter, since the other
// directions are at their best. A search stopped by a bound of its box, or
// early, may meet the target -2 ln L away from the profile. The point is
// evaluated last, so parm and the search's last -2 ln L stay those of the
// betas.
bool on_profile(base::Listing& listing, const model::Model& model, estimate::ProfileSearch& search, int n, FArray<double, 1>& x,
                FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design) {
  std::vector<double> gv(static_cast<std::size_t>(n)), gp(static_cast<std::size_t>(n));
  double v0 = 0.0;
  func(listing, model, n, x, v0, parm, beta, design);
  const double p0 = parm(search.parameter);
  for (int k = 1; k <= n; ++k) {
    const double kept = x(k);
    const double h = model.deltax * (std::fabs(kept) + 1.0);
    x(k) = kept + h;
    double v = 0.0;
    func(listing, model, n, x, v, parm, beta, design);
    x(k) = kept;
    gv[static_cast<std::size_t>(k - 1)] = (v - v0) / h;
    gp[static_cast<std::size_t>(k - 1)] = (parm(search.parameter) - p0) / h;
  }
  double vp = 0.0, pp = 0.0, vv = 0.0;
  for (int k = 0; k < n; ++k) {
    vp += gv[static_cast<std::size_t>(k)] * gp[static_cast<std::size_t>(k)];
    pp += gp[static_cast<std::size_t>(k)] * gp[static_cast<std::size_t>(k)];
    vv += gv[static_cast<std::size_t>(k)] * gv[static_cast<std::size_t>(k)];
  }
  double value = 0.0;
  prfunc(listing, model, search, n, x, value, parm, beta, design);
  if (!(pp > 0.0) || !(vv > 0.0)) return false;
  // The squared length of the part of gv across gp, relative to gv's.
  const double across = std::max(0.0, 1.0 - vp * vp / (pp * vv));
  return std::sqrt(across) <= profile_found_tolerance;
}

bool reached(const estimate::ProfileSearch& search, bool ran, double p, bool lower) {
  return ran && moved(search, p, lower) && miss(search) <= profile_found_tolerance;
}

// The optimum of the profile objective lies beyond the limit, where
// -2 ln L exceeds its target by 1 / (2·devwght·|slope of the profile|): by
// several thousandths for a probability estimated from a hundred animals.
// A run that ends off its target by more than sharpen_tolerance is followed
// by one more from where it stopped with a weight 1000 times larger, which
// shrinks that excess a thousandfold.
constexpr double sharpen_tolerance = 1.0e-5;

}  // namespace

void profile_interval_start(const model::Model& model, const estimate::ProfileSearch& search, FArray<double, 1>& betast,
                            const FArray<double, 2>& design, int direction) {
  for (int j = 1; j <= model.ncovs; ++j) {
    if (design(search.parameter, j) == 0.0 || model.bindex(j) < 1) continue;
    double& b = betast(model.bindex(j));
    const double s = search.beta_se(j) / model.scalefactor(j);
    const double step = (s > 0.0 && s < std::fabs(b)) ? s : std::fabs(b) / 2.0;
    b += direction * step;
  }
}

ProfileOutcome profile_interval(base::Job& job, const model::Model& model, estimate::ProfileSearch& profile, int method, int i, double& lower,
                                double& upper, int nsig, int n, FArray<double, 1>& betast, double& f, int maxfn,
                                FArray<double, 1>& parm, FArray<double, 1>& beta, FArray<double, 2>& design,
                                random_values_module::RandomValues& random) {
  base::Listing& listing = job.listing;
  const FArray<double, 1> parmsave = parm, betasave = beta, betastsave = betast;
  auto restore = [&] {
    parm = parmsave;
    betast = betastsave;
    beta = betasave;
  };
  profile.parameter = i;
  profile.parameter_estimate = parm(i);
  const double e = profile.parameter_estimate;
  Search search{job,
                model,
                profile,
                method,
                nsig,
                maxfn,
                n,
                betast,
                f,
                parm,
                beta,
                design,
                FArray<double, 1>(n),
                FArray<double, 1>(3 * n),
                FArray<double, 1>(n * (n + 1) / 2),
                random};
  search.g.fill(0.0);
  search.w.fill(0.0);
  search.h.fill(0.0);
  ProfileOutcome outcome;
  const double weight = e > 10.0 ? e : 1.0;

  // Lower limit: one run, and two more from the halved betas when the first
  // fell short of the target or hardly moved the parameter.
  profile.lower = true;
  profile.weight = weight;
  profile_interval_start(model, profile, betast, design, -1);
  bool ran = search.run(Stage::first_lower);
  lower = std::min(e, parm(i));
  const bool accepted = ran && profile.last_minus2lnl - profile.base >= accepted_gap && e - lower >= least_move;
  if (!accepted) {
    restore();
    for (int j = 1; j <= model.ncovs; ++j)
      if (design(i, j) != 0.0 && model.bindex(j) >= 1) betast(model.bindex(j)) /= 2.0;
    ran = search.run(Stage::first_rerun);
    profile.weight = 1000.0 * profile.weight;
    ran = search.run(Stage::second_rerun) || ran;
    lower = std::min(e, parm(i));
  }
  if (ran && moved(profile, parm(i), true) && miss(profile) > sharpen_tolerance) {
    search.sharpen(Stage::sharpen_lower, true);
    lower = std::min(e, parm(i));
  }
  outcome.lower_found =
      reached(profile, ran, parm(i), true) && on_profile(listing, model, profile, n, betast, parm, beta, design);
  restore();

  // Upper limit: a single run.
  profile.lower = false;
  profile.weight = weight;
  restore();
  profile_interval_start(model, profile, betast, design, +1);
  ran = search.run(Stage::upper);
  upper = std::max(e, parm(i));
  if (ran && moved(profile, parm(i), false) && miss(profile) > sharpen_tolerance) {
    search.sharpen(Stage::sharpen_upper, false);
    upper = std::max(e, parm(i));
  }
  outcome.upper_found =
      reached(profile, ran, parm(i), false) && on_profile(listing, model, profile, n, betast, parm, beta, design);
  restore();
  return outcome;
}
