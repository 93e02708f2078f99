#pragma once
// The one place where a data type's routines are registered: the routine of
// its history probabilities (or the arm of the shared routine), the terms of
// its likelihood beyond the history sum and its derived sets. What is known of
// a data type without running anything stands in its row of the table of
// data types (catalogue/data_types.h).
#include <array>
#include <cstdint>

#include "catalogue/data_types.h"
#include "derived/derivedest.h"
#include "likelihood/chprob.h"
#include "likelihood/func.h"

namespace registry {

struct Routines {
  ChprobFn chprob = nullptr;  // nullptr: this version cannot compute the likelihood
  ChprobArm arm = nullptr;    // the arm, when chprob is the shared routine
  ChprobReadsFn reads = nullptr;  // which reals a record reads; nullptr: all of them
  Phase2Fn phase2 = nullptr;  // terms beyond the history sum, where the table says it has them
  DerivedSetsFn derived = nullptr;  // derived sets, where the table says it has them
  // The derived values of one MCMC draw, where the table says it has derived
  // sets: the vector of the data type's layout, filled block by block
  // (DerivedDrawFn in derived/derivedest.h gives the contract).
  DerivedDrawFn derived_draw = nullptr;
  // The random effects the model's quadrature grid integrates over, where
  // their number depends on the model (the data type's row gives a fixed
  // number otherwise); the grid then has NODES^levels points per history.
  int (*grid_levels)(const input::DataSet& data, const model::Model& model) = nullptr;
  // With grid_levels: the steps one evaluation of the histories takes at a
  // number of nodes, which is what a fit's budget is checked against.
  std::int64_t (*grid_steps)(const input::DataSet& data, const model::Model& model, int nodes) = nullptr;
  // Refuses, at model set-up, a model whose PIMs the routine cannot compute
  // although each PIM has the cells it reads (stops the run with a message).
  void (*check_model)(const input::DataSet& data, const model::Model& model) = nullptr;
};

// The routines of every data type by number (entry 0: no data type).
using RoutineTable = std::array<Routines, datatypes::count + 1>;

// The routines registered in this version, by data type number.
RoutineTable registered_routines();

// The registered routines, as the program reads them: PROC ESTIMATE takes
// a model's routines from this table unless it is handed another (a test's).
inline const RoutineTable routines = registered_routines();

// The routines of data type t in a table; those of no data type outside
// 1..count.
const Routines& of(const RoutineTable& table, int t);
// The same in the registered table.
inline const Routines& of(int t) { return of(routines, t); }

}  // namespace registry
