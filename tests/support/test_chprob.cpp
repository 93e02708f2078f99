#include "support/test_chprob.h"

namespace vorl_test {

namespace {
void no_terms(ChprobContext&, double&, FArray<double, 1>&, FArray<double, 1>&, FArray<double, 2>&, int,
              FArray<double, 1>&) {}
}  // namespace

ChprobResult certain_history(ChprobContext&, std::span<const Cell2>, int, int, int, const double*) {
  return {1.0, 0.0};
}

InstalledChprob::InstalledChprob() : saved_(registry::routines) {
  for (int t = 1; t <= datatypes::count; ++t) {
    registry::routines[static_cast<std::size_t>(t)] = {.chprob = certain_history};
    if (datatypes::of(t).phase2_terms) registry::routines[static_cast<std::size_t>(t)].phase2 = no_terms;
  }
}

InstalledChprob::~InstalledChprob() { registry::routines = saved_; }

WithdrawnRoutines::WithdrawnRoutines(int t) : t_(t), saved_(registry::of(t)) {
  registry::routines[static_cast<std::size_t>(t)] = {};
}

WithdrawnRoutines::~WithdrawnRoutines() { registry::routines[static_cast<std::size_t>(t_)] = saved_; }

}  // namespace vorl_test
