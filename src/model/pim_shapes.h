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
  mixtures,   // status_module::nmixtures
  mixtures_less_one,  // status_module::nmixtures - 1
  periods,             // status_module::nprimy
  period_intervals,    // status_module::nprimy - 1
  periods_less_two,    // status_module::nprimy - 2
  secondaries,         // the occasions of the primary period named by the third index
  secondary_intervals, // those occasions less one
};

// Which PIMs of a parameter type are read, by the second or third index of
// data_module::pim2.
enum class Over {
  one,              // index 1 only
  strata,           // 1 .. status_module::nstrta
  strata_less_one,  // 1 .. status_module::nstrta - 1
  periods,          // 1 .. status_module::nprimy
};

// Which cells of a row the likelihood reads.
enum class Reads {
  // Row r (the release cohort) is read from column r to the last needed
  // column; the columns before r are never read, so a triangle will do.
  cohort_triangle,
  // Every row is read from column 1 to the last needed column.
  full_rows,
};

// One entry of the table: parameter type `parameter` (its position in the
// data type's parameter list) of data type `dattyp` needs, for every group,
// a PIM with `rows` rows of `cols` columns at each second and third index of
// pim2 that `second` and `third` name (stratum pair (1, 1) by default).
// A multinomial row (`remainder`) is read over the third index, a stratum:
// each of its PIMs may be left out, and one of them must be, as the cell that
// takes what the given ones leave.
struct Shape {
  int dattyp;
  int parameter;
  Extent rows;
  Extent cols;
  Reads reads;
  Over second = Over::one;
  Over third = Over::one;
  bool remainder = false;
};

// The table, ordered by data type, then parameter type.
std::span<const Shape> table();

// The data set's dimensions that the extents are counted from.
struct Dimensions {
  int noccas = 0;
  int ngrps = 0;
  int nmixtures = 1;
  int nstrta = 1;
  int nprimy = 1;
  // The occasions of each primary period; when empty, one period of all the
  // occasions.
  std::vector<int> lengths{};
};

// The extent for the PIM at third index `third` (a primary period where the
// extent counts its occasions).
int count(Extent e, const Dimensions& d, int third = 1);
int count(Over o, const Dimensions& d);

// One PIM that must exist: its element of pim2, the rows it must have and
// the columns read in each.
struct Need {
  int parameter, istrta, jstrta, group;
  int rows, cols;
  Reads reads;
  bool optional = false;  // a cell of a multinomial row: it may be left out
  Over second = Over::one;  // what istrta and jstrta count, for messages
  Over third = Over::one;
};

// Every PIM the data type's likelihood reads for a data set of these
// dimensions; empty for a data type that has no entry in the table. A need
// of no rows or no columns is left out: nothing of that PIM is read.
std::vector<Need> needs(int dattyp, const Dimensions& d);

// What is wrong with the PIM at need's element of data_module::pim2, as the
// tail of a message ("has 5 rows and 1 columns; ..."); empty when the PIM
// holds every cell the need reads.
std::string fault(const Need& need);

// The code of stratum s, as messages name it.
std::string stratum_text(int s);

// A multinomial row of the PIMs at pim2(parameter, istrta, 1.., group).
struct Row {
  int parameter, istrta, group;
};
// The multinomial rows of data_module::pim2 in which every cell has a PIM,
// leaving none to take the remainder.
std::vector<Row> rows_without_remainder(int dattyp, const Dimensions& d);

}  // namespace pim_shapes

// Stops the run when a PIM that the data type's likelihood reads is missing
// or lacks a row or column the data set needs, or when a multinomial row
// gives every cell a PIM; the message names the PIM, what it has and what it
// needs. PIMs larger than needed are accepted.
void estmat_check_pim_shapes();
