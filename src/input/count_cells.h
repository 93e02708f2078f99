#pragma once
// The counts of the occupancy designs that record how many animals a survey
// saw: each cell is a decimal integer in a field of two characters, blanks
// ignored (two blanks read as 0), an optional sign ahead of the digits; the
// cell ".." is a survey not made.
#include "base/records.h"

namespace count_cells {

inline bool missing(const Cell2& c) { return c[0] == '.' && c[1] == '.'; }

// Reads the cell into value; false when it is not such an integer.
inline bool read(const Cell2& c, int& value) {
  int sign = 1, digits = 0, v = 0;
  bool signed_already = false;
  for (char ch : c) {
    if (ch == ' ') continue;
    if ((ch == '+' || ch == '-') && digits == 0 && !signed_already) {
      signed_already = true;
      if (ch == '-') sign = -1;
      continue;
    }
    if (ch < '0' || ch > '9') return false;
    v = 10 * v + (ch - '0');
    ++digits;
  }
  // A sign alone is no number.
  if (signed_already && digits == 0) return false;
  value = sign * v;
  return true;
}

}  // namespace count_cells
