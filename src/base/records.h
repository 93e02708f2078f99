#pragma once
// Shared records. All behave as values: a copy owns copies of every array and
// text of the source, and releasing a record releases everything it owns.
#include <array>
#include <string>
#include <string_view>

#include "base/farray.h"

// One text of any length; without storage it holds no text.
struct Charray {
  std::string text;
};

// One cell of an encounter history: two characters.
using Cell2 = std::array<char, 2>;
inline constexpr Cell2 blank_cell{' ', ' '};
inline Cell2 make_cell(std::string_view s) {
  return {s.size() > 0 ? s[0] : ' ', s.size() > 1 ? s[1] : ' '};
}

// One encounter-history record of the data set.
struct Encounter_data {
  FArray<float, 1> observed;         // frequency per group
  FArray<float, 1> lost_on_capture;  // animals per group removed at their last encounter
  FArray<Cell2, 1> enc_hist;         // one cell per occasion
  FArray<double, 1> ind_covariates;  // missing values hold -9999.0
};

// One row of a parameter index matrix: the real-parameter number of each cell.
struct Pimrow {
  FArray<int, 1> col;
};

// One parameter index matrix.
struct Pim {
  std::string name;
  std::string descr;
  int group = 0;
  std::string shape;  // "SQUARE", "TRIANG" or "STRIANG"
  int nrows = 0;
  int ncols = 0;
  int nmix = 0;
  FArray<Pimrow, 1> pimrows;
};
