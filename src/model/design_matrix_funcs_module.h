#pragma once
// design_matrix_funcs_module: the design functions of the current model, read
// from the design matrix and evaluated for every record.
#include "base/farray.h"

namespace design_matrix_funcs_module {

inline int numdmfuncs = 0;      // functions read in this model, nested ones included
inline int dmfuncslevel = 0;    // nesting depth of the function being read
inline int dmfuncsmaxnest = 0;  // deepest nesting met
// One column per function: argument kinds (1 value, 3 covariate), where its
// value goes (row and column, or argument and enclosing function), its kind
// 1..15 and its level.
inline FArray<int, 2> dmfuncstypes;
inline FArray<double, 2> dmfuncsargs;  // the two argument values of each function
// Design rows that hold a covariate or a function, ascending: the rows to
// recompute for every record. dmicrows has dimdmicrows entries, of which the
// first numdmicrows are used.
inline int numdmicrows = 0;
inline int dimdmicrows = 0;
inline FArray<int, 1> dmicrows;

// Capacity the function tables start with, and how much they grow by.
inline constexpr int initial_capacity = 20;
inline constexpr int growth = 10;

}  // namespace design_matrix_funcs_module
