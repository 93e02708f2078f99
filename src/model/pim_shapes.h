#pragma once
// The PIMs a data type's likelihood reads: for each data type whose
// likelihood this version computes, and each of its parameter types, which
// elements of data_module::pim2 must exist and which of their rows and
// columns are read, as a function of the data set's dimensions. Every
// likelihood family states its shapes here, in the one table; a model whose
// PIMs lack a cell that its likelihood would read is refused when it is set
// up, before anything reads past a PIM.
#include <span>
#include <string>
#include <vector>

#include "base/dimensions.h"

namespace pim_shapes {

// A count that follows from the data set.
enum class Extent {
  one,        // 1
  occasions,  // status_module::noccas
  intervals,  // status_module::noccas - 1
  intervals_less_one,  // status_module::noccas - 2
  mixtures,            // status_module::nmixtures
  mixtures_less_one,   // status_module::nmixtures - 1
  mixture_occasions,   // status_module::nmixtures x status_module::noccas
};

// Which cells of a row the likelihood reads.
enum class Reads {
  // Row r (the release cohort) is read from column r to the last needed
  // column; the columns before r are never read, so a triangle will do.
  cohort_triangle,
  // Every row is read from column 1 to the last needed column.
  full_rows,
  // Triangles of the release cohorts stacked one below the other, one per
  // class of a mixture: row r is read from column ((r - 1) mod columns) + 1.
  stacked_cohort_triangles,
};

// One entry of the table: parameter type `parameter` (its position in the
// data type's parameter list) of data type `dattyp` needs, for every group,
// a PIM at stratum pair (1, 1) with `rows` rows of `cols` columns.
struct Shape {
  int dattyp;
  int parameter;
  Extent rows;
  Extent cols;
  Reads reads;
};

// The table, ordered by data type, then parameter type.
std::span<const Shape> table();

// The data set's dimensions that the extents are counted from.
struct Dimensions {
  int noccas = 0;
  int ngrps = 0;
  int nmixtures = 1;
};

int count(Extent e, const Dimensions& d);

// One PIM that must exist: its element of pim2, the rows it must have and
// the columns read in each.
struct Need {
  int parameter, istrta, jstrta, group;
  int rows, cols;
  Reads reads;
};

// Every PIM the data type's likelihood reads for a data set of these
// dimensions; empty for a data type that has no entry in the table. A need
// of no rows or no columns is left out: nothing of that PIM is read.
std::vector<Need> needs(int dattyp, const Dimensions& d);

// What is wrong with the PIM at need's element of data_module::pim2, as the
// tail of a message ("has 5 rows and 1 columns; ..."); empty when the PIM
// holds every cell the need reads.
std::string fault(const Need& need);

}  // namespace pim_shapes

// Stops the run when a PIM that the data type's likelihood reads is missing
// or lacks a row or column the data set needs; the message names the PIM,
// what it has and what it needs. PIMs larger than needed are accepted.
void estmat_check_pim_shapes();
