// The data-type step of PROC ESTIMATE: the history-probability routine of
// the data type, the primary-period lengths some data types need, the bounds
// of the PIMs and the number of derived parameters.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "model/data_module.h"
#include "registry/data_type_routines.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

std::int64_t derived_parameter_count(datatypes::DerivedCount rule, std::int64_t G, std::int64_t K, std::int64_t S,
                                     std::int64_t P, int species) {
  using datatypes::DerivedCount;
  switch (rule) {
    case DerivedCount::none: return 0;
    case DerivedCount::g: return G;
    case DerivedCount::gp: return G * P;
    case DerivedCount::two_g_k1: return 2 * G * (K - 1);
    case DerivedCount::popan: return 2 * G * (K - 1) + G * (K + 1);
    case DerivedCount::three_g_p1: return 3 * G * (P - 1);
    case DerivedCount::g_3p2: return G * (3 * P - 2);
    case DerivedCount::open_multistate: return S * (G * K + 5 * G * P);
    case DerivedCount::gsp: return G * S * P;
    case DerivedCount::two_g: return 2 * G;
    case DerivedCount::gk: return G * K;
    case DerivedCount::two_gk: return 2 * G * K;
    case DerivedCount::robust_multistate_occupancy: return G * (P * (S + 2) + (S + 1) * (S + 1) * (P - 1));
    case DerivedCount::three_g: return 3 * G;
    case DerivedCount::nine_gp: return 9 * G * P;
    case DerivedCount::gs_k7p: return G * S * (K + 7 * P);
    case DerivedCount::g_k3: return G * (K + 3);
    case DerivedCount::three_gk: return 3 * G * K;
    case DerivedCount::g_5p_k2: return G * (5 * P + K - 2);
    case DerivedCount::species:
      // More species than a 64-bit count can hold is more than can be counted.
      return species < 0 || species > 30 ? std::numeric_limits<std::int64_t>::max() : G * (std::int64_t{1} << species);
    case DerivedCount::ms_jolly_seber: return 2 * G * K * (S + 1) + 5 * G;
  }
  return 0;
}

void estmat_data_type_step(model::Model& model, const registry::RoutineTable& table) {
  const input::DataSet& data = model.data();
  // The bounds every data type starts from; the periods are the data set's,
  // before a data type below recounts them.
  model.period_count = data.nprimy;
  model.pim_second_last = data.nstrta;
  model.pim_third_last = std::max(data.nstrta, model.period_count);
  model.routines = {};

  const int t = data.dattyp;
  if (!datatypes::valid(t)) sm::error("An invalid value of DATTYP was set in proc chmatrix.");
  const datatypes::DataType& type = datatypes::of(t);
  const registry::Routines& routines = registry::of(table, t);
  // A likelihood without the terms its data type has beyond the history sum
  // would be a different likelihood: both are there, or neither is.
  if (routines.chprob == nullptr || (type.phase2_terms && routines.phase2 == nullptr))
    sm::error("The likelihood of data type " + sm::adjustfmt(t) + " (" + std::string(type.name) +
              ") is not available in this version.");
  model.routines = {.chprob = routines.chprob,
                    .arm = routines.arm,
                    .reads = routines.reads,
                    .phase2 = routines.phase2,
                    .derived = routines.derived,
                    .derived_draw = routines.derived_draw,
                    .grid_levels = routines.grid_levels,
                    .grid_steps = routines.grid_steps,
                    .check_model = routines.check_model};

  // Counts in 64 bits: a product of the data dimensions must not wrap.
  using I = std::int64_t;
  const I G = data.ngrps, K = data.noccas, S = data.nstrta, E = data.nevents;
  const I Ep = data.neventsp, Ebr = data.neventsbr, Elr = data.neventslr;
  // PROC CHMATRIX allows no fewer than one mixture; a zero would divide by zero.
  const int M = std::max(data.nmixtures, 1);
  int upbd2 = model.pim_second_last, upbd3 = model.pim_third_last;

  // What the data type does to the periods and the PIM bounds.
  using datatypes::PimBounds;
  switch (type.pim_bounds) {
    case PimBounds::strata: break;
    case PimBounds::occasions_per_mixture: upbd2 = static_cast<int>(K / M); break;
    case PimBounds::strata_and_one:
      // States 0 .. S: the transitions reach the last state in the third
      // index too, however few the periods.
      upbd2 = static_cast<int>(S + 1);
      upbd3 = std::max(upbd3, static_cast<int>(S + 1));
      break;
    case PimBounds::strata_and_events: upbd2 = upbd3 = static_cast<int>(S + E); break;
    case PimBounds::barker_uncertain:
      upbd2 = static_cast<int>(2 * S + Ep + Ebr + Elr);
      // The shares pi of the states are kept by the code number of a capture
      // event (2S + 1 .. 2S + Ep): the third index reaches them all.
      upbd3 = static_cast<int>(std::max(S + Ep + Ebr + Elr, 2 * S + Ep));
      break;
  }
  using datatypes::Periods;
  const Periods periods = type.periods;
  if (periods == Periods::lengths || periods == Periods::lengths_and_largest) count_period_lengths(model);
  if (periods == Periods::lengths_and_largest) {
    int largest = 0;
    for (int v : model.period_lengths) largest = std::max(largest, v);
    model.largest_period = largest;
  }
  if (periods == Periods::occasions) model.period_count = data.noccas;
  model.pim_second_last = upbd2;
  model.pim_third_last = upbd3;

  const I n = derived_parameter_count(type.derived_count, G, K, S, model.period_count, data.nspeciesocc);
  if (n > std::numeric_limits<std::int32_t>::max())
    sm::error("Data type " + sm::adjustfmt(t) + " would have more derived parameters than can be counted.");
  model.derived_count = static_cast<int>(std::max<I>(n, 0));
}
