#pragma once
// design_matrix_funcs_module: the design functions of the current model, read
// from the design matrix and evaluated for every record.
#include <vector>

#include "base/farray.h"
#include "catalogue/design_functions.h"

namespace design_matrix_funcs_module {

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

inline int numdmfuncs = 0;      // functions read in this model, nested ones included
inline int dmfuncslevel = 0;    // nesting depth of the function being read
inline int dmfuncsmaxnest = 0;  // deepest nesting met
// The functions in the order read (an enclosing function before those nested
// in it); at least numdmfuncs entries. (dmfuncstypes, dmfuncsargs)
inline std::vector<FunctionCall> functions;
// Design rows that hold a covariate or a function, ascending: the rows to
// recompute for every record. dmicrows has dimdmicrows entries, of which the
// first numdmicrows are used.
inline int numdmicrows = 0;
inline int dimdmicrows = 0;
inline FArray<int, 1> dmicrows;

}  // namespace design_matrix_funcs_module
