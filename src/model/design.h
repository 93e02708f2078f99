#pragma once
// The design matrix of a model as its DESIGN MATRIX statement read it: the
// numbers, the cells an animal's covariates or a design function fill, the
// design functions and the rows a record changes. The model owns it and
// keeps it constant while it is fitted; what an evaluation writes into the
// matrix (a record's covariates, the values of the functions) goes into a
// copy owned by the fit (estimate::Fit::design) and, in the history sum,
// into each thread's own copy.
#include <cstdint>
#include <vector>

#include "base/farray.h"
#include "catalogue/design_functions.h"

namespace model {

// What a design cell holds besides a number: an individual covariate or a
// design function, whose values a record writes into the cell.
enum class CellKind : std::uint8_t { value, covariate, function };
struct DesignCell {
  CellKind kind = CellKind::value;
  int ref = 0;  // the covariate's number, or the function's
};

// What an argument of a design function holds.
enum class ArgumentKind : int {
  value = 1,      // a number, or the result of a nested function put in its place
  covariate = 3,  // an individual covariate, by its number
};

// One design function of the model, as read from its cell.
struct FunctionCall {
  design_functions::DesignFunction kind = design_functions::DesignFunction::none;
  ArgumentKind argument_kind[2] = {ArgumentKind::value, ArgumentKind::value};
  double argument[2] = {0.0, 0.0};  // the values, or the covariates' numbers
  // Where the value goes: design row and column at level 1; in a nested
  // function the argument position (1 or 2) and the enclosing function.
  int target[2] = {0, 0};
  int level = 0;  // 1 for a function in a cell, deeper for nested ones
};

struct Design {
  // The design matrix: nlogit rows, ncovs columns; a covariate or function
  // cell holds 0 (historically `design`).
  FArray<double, 2> matrix;
  FArray<DesignCell, 2> cells;  // one per cell of the matrix (`designcells`)
  // 1 for a row with a covariate or function cell (`designicvarflag`).
  FArray<int, 1> row_per_record;
  int identity = 0;  // DESIGN MATRIX IDENTITY
  // 1 when a cell uses PRIORCAPL or PRIORCAPD (`priorcap`).
  int prior_captures = 0;
  // The design functions in the order read (an enclosing function before
  // those nested in it; `dmfuncstypes`, `dmfuncsargs`), how many
  // (`numdmfuncs`) and the deepest nesting met (`dmfuncsmaxnest`).
  std::vector<FunctionCall> functions;
  int function_count = 0;
  int deepest_nesting = 0;
  // The rows that hold a covariate or a function, ascending: the rows to
  // recompute for every record. The first record_row_count entries of
  // record_rows are used (`dmicrows`, `numdmicrows`; its extent was
  // `dimdmicrows`).
  FArray<int, 1> record_rows;
  int record_row_count = 0;
};

}  // namespace model
