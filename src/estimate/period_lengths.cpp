/*
 * Cuts the occasions of the data into periods, each ended by a positive time interval, and stores
 * the number of occasions in each.
 */
#include "base/arrays.h"
#include "base/dimensions.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

void count_period_lengths(model::Model& model) {
  const input::DataSet& data = model.data();
  FArray<int, 1>& lengths = model.period_lengths;
  lengths.deallocate();
  lengths.allocate(std::max(model.period_count, 0));
  int length = 1, period = 1;
  for (int k = 1; k <= data.noccas; ++k) {
    // The last occasion closes its period without its interval being read. Five occasions with
    // intervals 0, 1, 0, 0 give lengths 2 and 3.
    if (k == data.noccas || data.timint(k) > 0.0f) {
      // A walk that finds more periods than were counted stores nothing
      // beyond the array.
      if (period <= model.period_count) lengths(period) = length;
      ++period;
      length = 1;
    } else {
      ++length;
    }
  }
}
