#pragma once
// The design matrix of the current model and what its reader shares. Every
// PROC ESTIMATE sets it anew.
#include <cstdint>

#include "base/farray.h"

namespace design_state {

inline FArray<double, 2> design;         // the design matrix: nlogit rows, ncovs columns
// What a design cell holds besides a number: an individual covariate or a
// design function, whose values a record writes into the cell.
enum class CellKind : std::uint8_t { value, covariate, function };
struct DesignCell {
  CellKind kind = CellKind::value;
  int ref = 0;  // the covariate's number, or the function's
};
inline FArray<DesignCell, 2> designcells;  // one per cell of the design matrix
inline FArray<int, 1> designicvarflag;   // 1 for a row with a covariate or function cell
inline int priorcap = 0;                 // 1 when PRIORCAPL or PRIORCAPD is used
inline int word_offset = 0;              // words taken by the functions of the row so far
inline int identity = 0;                 // DESIGN MATRIX IDENTITY
inline int column = 0;                   // design column whose cell is being read

}  // namespace design_state
