/*
 * Swaps stub routines into a caller's routine table, or empties one entry, for the lifetime of a
 * guard object. Each guard copies what it replaces before writing and puts it back in its
 * destructor, so the table must outlive the guard.
 */
#include "support/test_chprob.h"

namespace vorl_test {

namespace {
void no_terms(ChprobContext&, double&, FArray<double, 1>&, FArray<double, 1>&, FArray<double, 2>&, int,
              FArray<double, 1>&) {}
}  // namespace

ChprobResult certain_history(ChprobContext&, std::span<const Cell2>, int, int, int, const double*) {
  return {1.0, 0.0};
}

InstalledChprob::InstalledChprob(registry::RoutineTable& table) : table_(table), saved_(table) {
  // Data types count from 1, so entry 0 stays as it was.
  for (int t = 1; t <= datatypes::count; ++t) {
    table_[static_cast<std::size_t>(t)] = {.chprob = certain_history};
    if (datatypes::of(t).phase2_terms) table_[static_cast<std::size_t>(t)].phase2 = no_terms;
  }
}

InstalledChprob::~InstalledChprob() { table_ = saved_; }

WithdrawnRoutines::WithdrawnRoutines(registry::RoutineTable& table, int t)
    : table_(table), t_(t), saved_(registry::of(table, t)) {
  table_[static_cast<std::size_t>(t)] = {};
}

WithdrawnRoutines::~WithdrawnRoutines() { table_[static_cast<std::size_t>(t_)] = saved_; }

}  // namespace vorl_test
