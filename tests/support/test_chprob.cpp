#include "support/test_chprob.h"

namespace vorl_test {

ChprobResult certain_history(std::span<const Cell2>, int, int, int, const double*) { return {1.0, 0.0}; }

InstalledChprob::InstalledChprob() {
  for (int t = 1; t <= 185; ++t) chprob_install_for_test(t, certain_history);
}

InstalledChprob::~InstalledChprob() {
  for (int t = 1; t <= 185; ++t) chprob_install_for_test(t, nullptr);
}

}  // namespace vorl_test
