#pragma once
// Routines for tests of PROC ESTIMATE, installed in a table of routines
// (a test's copy of the registry) for as long as the installer lives.
#include <array>

#include "registry/data_type_routines.h"

namespace vorl_test {

// Gives every history probability 1.
ChprobResult certain_history(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost,
                             const double* parm);

// While it lives, every data type of table has certain_history as its
// routine (and no terms beyond the history sum, even where it would have
// some), so that run_estimate_procedure gets past its choice of the routine. The table is
// restored after.
class InstalledChprob {
 public:
  explicit InstalledChprob(registry::RoutineTable& table);
  ~InstalledChprob();
  InstalledChprob(const InstalledChprob&) = delete;
  InstalledChprob& operator=(const InstalledChprob&) = delete;

 private:
  registry::RoutineTable& table_;
  registry::RoutineTable saved_;
};

// While it lives, data type t has no routines in table: the state of a data
// type whose likelihood this version cannot compute.
class WithdrawnRoutines {
 public:
  WithdrawnRoutines(registry::RoutineTable& table, int t);
  ~WithdrawnRoutines();
  WithdrawnRoutines(const WithdrawnRoutines&) = delete;
  WithdrawnRoutines& operator=(const WithdrawnRoutines&) = delete;

 private:
  registry::RoutineTable& table_;
  int t_;
  registry::Routines saved_;
};

}  // namespace vorl_test
