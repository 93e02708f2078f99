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
};

// Which elements of pim2 (second and third index) an entry covers; n is the
// number of strata. Multi-state likelihoods read a PIM per state, per pair
// of states or per recorded code; in a row of cells of which one takes what
// the others leave (transitions, shares of states, state assignments), the
// likelihood reads each cell only when its PIM is given, and the cell it
// names below as the remainder is the one models usually leave out.
enum class Cells {
  single,       // (1, 1)
  per_state,    // (s, 1), s = 1..n; every one read
  state_pairs,  // (l, k), l, k = 1..n; the row of l, remainder (l, l)
  state_shares,  // (s, 1), s = 1..n; one row, remainder (n, 1)
  // (code, s): the shares of the states among animals first recorded with
  // one of the `events` codes; one row per code, remainder (n, code).
  shares_by_code,
  // (B + e, s) for event e = 1..E of the `events` kind and (s, s): what is
  // recorded of an animal in true state s; the row of s, remainder (s, s).
  // Nothing is read without events.
  assignment,
};

// The event codes an entry counts, with the code number B + e of event e.
enum class Events {
  none,
  all,         // status_module::nevents, B = n
  capture,     // status_module::neventsp, B = 2n
  resighting,  // status_module::neventsbr, B = 2n + neventsp
  recovery,    // status_module::neventslr, B = 2n + neventsp + neventsbr
};

// Whether the likelihood reads a PIM whatever the model, or only when the
// model gives it (then it must have the cells the likelihood reads).
enum class Role {
  required,
  optional,
  remainder,  // optional, and the cell its row's remainder usually goes to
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
// a PIM at each element `cells` names (stratum pair (1, 1) by default) with
// `rows` rows of `cols` columns.
struct Shape {
  int dattyp;
  int parameter;
  Extent rows;
  Extent cols;
  Reads reads;
  Cells cells = Cells::single;
  Events events = Events::none;
};

// The table, ordered by data type, then parameter type.
std::span<const Shape> table();

// The data set's dimensions that the extents are counted from.
struct Dimensions {
  int noccas = 0;
  int ngrps = 0;
  int nstrta = 1;
  int nevents = 0, neventsp = 0, neventsbr = 0, neventslr = 0;
};

int count(Extent e, const Dimensions& d);

// One PIM that must exist: its element of pim2, the rows it must have and
// the columns read in each.
struct Need {
  int parameter, istrta, jstrta, group;
  int rows, cols;
  Reads reads;
  Role role = Role::required;
};

// Every PIM the data type's likelihood reads for a data set of these
// dimensions; empty for a data type that has no entry in the table. A need
// of no rows or no columns is left out: nothing of that PIM is read.
std::vector<Need> needs(int dattyp, const Dimensions& d);

// What is wrong with the PIM at need's element of data_module::pim2, as the
// tail of a message ("has 5 rows and 1 columns; ..."); empty when the PIM
// holds every cell the need reads, or when the need is not required and the
// model gives no PIM there (no rows, or an element outside pim2).
std::string fault(const Need& need);

}  // namespace pim_shapes

// Stops the run when a PIM that the data type's likelihood reads is missing
// or lacks a row or column the data set needs; the message names the PIM,
// what it has and what it needs. PIMs larger than needed are accepted.
void estmat_check_pim_shapes();
