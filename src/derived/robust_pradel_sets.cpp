// The abundance and growth-rate sets of the robust-design Pradel models
// (robust_pradel_sets.h).
#include "derived/robust_pradel_sets.h"

#include "base/dimensions.h"
#include "derived/closed_abundance.h"
#include "derived/open_population.h"
#include "input/data_set.h"

namespace sm = status_module;

namespace derived {

namespace {

// The growth rate of each group between successive primary periods, from
// the model's parameters; its tables follow the abundance set ("2", "3").
void growth_from_parameters(DerivedCall& call) {
  const input::DataSet& data = call.data;
  call.set_size = (call.model->period_count - 1) * data.ngrps;
  lambda_derived(call);
  call.k = 0;
}

// The growth rates N(k + 1) / N(k) of the abundance set just written, with
// the variances its matrix gives them; none when that set could not be
// computed.
void growth_from_abundances(DerivedCall& call, const AbundanceEstimates& kept) {
  base::Listing& listing = *call.listing;
  if (kept.estimates.allocated()) lambda_n_derived(listing, *call.model, kept.estimates, kept.covariances, kept.estimates.extent());
  call.k = 0;
}

}  // namespace

void full_abundance_then_growth(DerivedCall& call) {
  closed_full_abundance(call);
  growth_from_parameters(call);
}

void full_abundance_then_abundance_ratios(DerivedCall& call) {
  growth_from_abundances(call, closed_full_abundance_set(call));
}

void full_misidentified_abundance_then_growth(DerivedCall& call) {
  closed_full_misidentified_abundance(call);
  growth_from_parameters(call);
}

void huggins_abundance_then_growth(DerivedCall& call) {
  robust_huggins_abundance(call);
  growth_from_parameters(call);
}

void huggins_abundance_then_abundance_ratios(DerivedCall& call) {
  growth_from_abundances(call, robust_huggins_abundance_set(call));
}

void huggins_misidentified_abundance_then_growth(DerivedCall& call) {
  robust_huggins_misidentified_abundance(call);
  growth_from_parameters(call);
}

}  // namespace derived
