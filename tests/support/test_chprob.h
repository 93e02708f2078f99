#pragma once
// Routines for tests of PROC ESTIMATE, installed in the registry of data
// types for as long as the installer lives.
#include <array>

#include "registry/data_type_routines.h"

namespace vorl_test {

// Gives every history probability 1.
ChprobResult certain_history(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost,
                             const double* parm);

// While it lives, every data type has certain_history as its routine (and no
// terms beyond the history sum, even where it would have some), so that
// estmat gets past its choice of the routine. The registry is restored after.
class InstalledChprob {
 public:
  InstalledChprob();
  ~InstalledChprob();
  InstalledChprob(const InstalledChprob&) = delete;
  InstalledChprob& operator=(const InstalledChprob&) = delete;

 private:
  std::array<registry::Routines, datatypes::count + 1> saved_;
};

// While it lives, data type t has no routines: the state of a data type
// whose likelihood this version cannot compute.
class WithdrawnRoutines {
 public:
  explicit WithdrawnRoutines(int t);
  ~WithdrawnRoutines();
  WithdrawnRoutines(const WithdrawnRoutines&) = delete;
  WithdrawnRoutines& operator=(const WithdrawnRoutines&) = delete;

 private:
  int t_;
  registry::Routines saved_;
};

}  // namespace vorl_test
