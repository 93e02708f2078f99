#pragma once
// A history-probability routine for tests of PROC ESTIMATE: while an
// InstalledChprob lives, every data type has it, so that estmat gets past its
// choice of the routine. The routine gives every history probability 1.
#include "likelihood/chprob.h"

namespace vorl_test {

ChprobResult certain_history(std::span<const Cell2> histry, int ihist, int igroup, int lost, const double* parm);

class InstalledChprob {
 public:
  InstalledChprob();
  ~InstalledChprob();
  InstalledChprob(const InstalledChprob&) = delete;
  InstalledChprob& operator=(const InstalledChprob&) = delete;
};

}  // namespace vorl_test
