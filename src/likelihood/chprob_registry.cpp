// One table of the history-probability routines by data type: the routine
// of each data type whose likelihood this version computes.
#include <array>

#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"

namespace {
// Routines installed by tests and their declarations, by data type (index 0
// unused).
std::array<ChprobFn, 186> installed_for_test{};
std::array<ChprobReadsFn, 186> installed_reads_for_test{};
}  // namespace

ChprobFn chprob_routine(int dattyp) {
  if (dattyp >= 1 && dattyp <= 185 && installed_for_test[static_cast<std::size_t>(dattyp)] != nullptr)
    return installed_for_test[static_cast<std::size_t>(dattyp)];
  switch (dattyp) {
    case 1:
      return chprob001;
    default:
      return nullptr;
  }
}

ChprobReadsFn chprob_reads(int dattyp) {
  if (dattyp >= 1 && dattyp <= 185 && installed_for_test[static_cast<std::size_t>(dattyp)] != nullptr)
    return installed_reads_for_test[static_cast<std::size_t>(dattyp)];
  return dattyp == 1 ? chprob001_reads : nullptr;
}

void chprob_install_for_test(int dattyp, ChprobFn fn, ChprobReadsFn reads) {
  if (dattyp < 1 || dattyp > 185) return;
  installed_for_test[static_cast<std::size_t>(dattyp)] = fn;
  installed_reads_for_test[static_cast<std::size_t>(dattyp)] = fn != nullptr ? reads : nullptr;
}
