#pragma once
// The reports of an MCMC run, called by the sampler at their places.
#include "base/model_settings.h"
#include "sampling/mcmc_run.h"

// After the sampling of chain c. The next chain starts from what this leaves:
// the betas (run.xbeta) at the chain's posterior means and the objective
// there (run.objective). The chain's printed summaries belong here too.
void mcmc_chain_report(McmcRun& run, int chain);

// After the last chain's report, before the sample file is closed: the
// comparison of the chains. Nothing the sampler needs comes from it.
void mcmc_convergence_report(McmcRun& run);

// After the sample file is closed: the closing lines of the run. Nothing the
// sampler needs comes from it.
void mcmc_closing_lines(McmcRun& run);

// The derived parameters of the stored draw into
// status_module::derivedmcmcparest (called only when the model has any).
void mcmc_derived_of_draw(McmcRun& run);
