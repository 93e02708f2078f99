#include "sampling/mcmc_reports.h"

#include "base/model_settings.h"
#include "derived/derivedest.h"
#include "likelihood/func.h"
#include "sampling/hyper_dist_module.h"

namespace hd = hyper_dist_module;

void mcmc_chain_report(McmcRun& run, int /*chain*/) {
  // The posterior mean of each beta: the stored values carry the scale
  // factor, the sampled betas do not.
  const double n = static_cast<double>(hd::nmcmc);
  for (int b = 1; b <= run.nbeta; ++b) (*run.xbeta)(b) = run.sumbeta(b) / n / run.scale(b);
  func(run.nbeta, *run.xbeta, run.objective, *run.parm, *run.beta, *run.design);
}

void mcmc_convergence_report(McmcRun& /*run*/) {}

void mcmc_closing_lines(McmcRun& /*run*/) {}

void mcmc_derived_of_draw(McmcRun& run) {
  // The covariance arguments are not read when only the values are wanted.
  FArray<double, 2> unused;
  int icflag = 0;
  derivedest(run.nbeta, *run.xbeta, *run.parm, unused, unused, *run.beta, *run.design, icflag);
}
