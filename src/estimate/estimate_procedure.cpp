#include "estimate/estimate_procedure.h"

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "estimate/beta_table.h"
#include "estimate/estimable.h"
#include "estimate/fit_statistics.h"
#include "estimate/quadrature_grid.h"
#include "registry/data_type_routines.h"

#include <string>

#include "base/arrays.h"
#include "base/random_values_module.h"
#include "model/data_module.h"
#include "model/design.h"
#include "model/pim_shapes.h"
#include "optimize/optimizers_module.h"
#include "sampling/mcmc_settings.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
namespace om = optimizers_module;

namespace {

// Every PIM cell names a real parameter, a row of the design matrix.
void check_pim_cells(const model::Model& model) {
  if (!model.pims.allocated()) return;
  for (const Pim& pim : model.pims)
    for (int r = 1; r <= pim.nrows; ++r)
      for (int v : pim.pimrows(r).col)
        if (v < 1 || v > model.nlogit)
          sm::error("The PIM of " + pim.name + " names real parameter " + sm::adjustfmt(v) +
                    ", but the design matrix has " + sm::adjustfmt(model.nlogit) + " rows.");
}

// The settings every model starts from. deltax, thinchain and the job's debug switch are not
// among them: they stay as earlier statements left them.
void reset_model_settings(random_values_module::RandomValues& random) {
  random.seed = 0;
}

// Labels "Derived Parameter 1", ... of the data type's derived parameters.
void derived_labels(model::Model& model) {
  if (model.derived_count < 1) return;
  model.derived_labels.allocate(model.derived_count);
  for (int i = 1; i <= model.derived_count; ++i)
    model.derived_labels(i).text = "Derived Parameter " + sm::adjustfmt(i);
}

}  // namespace

void estmat_read_model(base::Job& job, input::DataSet& data, model::Model& model, random_values_module::RandomValues& random,
                       estimate::Settings& settings, estimate::Fit& fit, const registry::RoutineTable& table) {
  base::Listing& listing = job.listing;
  // Nothing of the previous model may leak into this one: its arrays go
  // first, then every setting returns to its default.
  model = {};
  model.data_set = &data;
  settings = {};
  fit = {};
  reset_model_settings(random);
  estmat_data_type_step(model, table);
  // The periods the data type counts stay with the data set: a later model
  // of it starts from them (and so bounds the sessions of its PIMs by them).
  data.nprimy = model.period_count;
  estmat_allocate_pims(model);
  derived_labels(model);
  estmat_options(job, model, random, settings);
  // The DEBUG option turns the job's switch on; the model keeps the switch.
  if (model.debug) job.debug = 1;
  model.debug = job.debug != 0;
  settings.mcmc.thinning = job.estimate_defaults.thinning;
  model.deltax = job.estimate_defaults.deltax;

  estmat_statements(job, data, model, settings);
  check_pim_cells(model);
  estmat_model_arrays(model, settings, fit);
  estmat_list_pims(listing, model);
}

void estmat_betas_of_pass(base::Job& job, const model::Model& model, random_values_module::RandomValues& random,
                          const estimate::Settings& settings, estimate::Fit& fit) {
  base::Listing& listing = job.listing;
  const input::DataSet& data = model.data();
  // What an earlier pass of LOOP made of its betas is no part of this one.
  fit.pass = {};
  estimate::PassResults& pass = fit.pass;
  if (job.options.onlyrealderiv != 0) {
    // RDVC=: the betas and their matrix come from the file; nothing is fitted.
    estmat_read_back_betas(job, data, model, fit);
  } else {
    estmat_estimation_pass(job, model, random, settings, fit);
    const int numpar = settings.numpar > 0 ? settings.numpar : 0;
    const ParameterCounts counts = estmat_count_parameters(listing, model, fit.nfree, pass.vcmat, pass.max_gradient, numpar,
                                                           pass.singular_values, pass.umat, pass.vmat, pass.clock);
    pass.gap_count = counts.gap;
    pass.estimated_count = counts.estimated;
    estmat_fit_statistics(job, model, settings, fit);
    if (fit.nfree >= 1) {
      estmat_loop_handoff(fit.loop_reference, fit.nfree, pass.estimated_count);
      estmat_vc_of_betas(listing, model, fit.nfree, pass.vcmat, pass.singular_values, pass.umat, pass.vmat, pass.estimable);
      estmat_beta_table(listing, model, settings, fit);
    }
  }
  estmat_write_beta_records(job, data, model, settings, fit);
}

void run_estimate_procedure(base::Job& job, input::DataSet& data, random_values_module::RandomValues& random,
                            const registry::RoutineTable& table) {
  base::Listing& listing = job.listing;
  // The model, its own settings and fit, ended with the procedure.
  model::Model model;
  estimate::Settings settings;
  estimate::Fit fit;
  estmat_read_model(job, data, model, random, settings, fit, table);
  // Before anything reads a PIM through the likelihood: every cell it will
  // read must exist.
  estmat_check_pim_shapes(model);
  if (const auto check = model.routines.check_model) check(data, model);
  estmat_model_header(listing, data, model, settings, fit);
  estmat_check_quadrature_grid(listing, data, model);
  if (model.mcmc != 0) {
    // The sampler writes its own sections and files; no fit, no tables and no
    // variance-covariance file follow, and that file stays as it is.
    estmat_mcmc_pass(job, data, model, random, settings, fit);
    estmat_close_and_clean_up(job, false);
    return;
  }
  for (;;) {
    estmat_betas_of_pass(job, model, random, settings, fit);
    if (fit.nfree >= 1) {
      estmat_real_variances(listing, data, model, fit);
      estmat_real_table(job, data, model, random, settings, fit);
      estmat_real_records_and_derived(listing, data, model, fit);
    }
    // A pass that fixed no beta (and a read-back) has nothing new to fit:
    // the loop ends.
    const bool fixed = estmat_singular_beta(job, model, fit);
    fit.nfree -= 1;
    if (!settings.loop) fit.loop_reference = model.ncovs_nlbetas;
    if (!fixed || fit.nfree < fit.loop_reference) break;
  }
  estmat_close_and_clean_up(job, true);
  // The statement that ended the model stays current: the procedure loop
  // dispatches it without reading another.
}
