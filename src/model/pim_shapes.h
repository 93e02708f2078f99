#pragma once
// The PIMs a data type's likelihood reads: for each data type whose
// likelihood this version computes, and each of its parameter types, which
// elements of the model's PIMs must exist and which of their rows and
// columns are read, as a function of the data set's dimensions. Every
// likelihood family states its shapes here, in the one table; a model whose
// PIMs lack a cell that its likelihood would read is refused when it is set
// up, before anything reads past a PIM.
#include <span>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "model/model_object.h"

#include "input/data_set.h"

namespace pim_shapes {

// A count that follows from the data set.
enum class Extent {
  one,        // 1
  occasions,  // data.noccas
  intervals,  // data.noccas - 1
  intervals_less_one,  // data.noccas - 2
  mixtures,   // data.nmixtures
  mixtures_less_one,  // data.nmixtures - 1
  mixture_occasions,  // data.nmixtures x data.noccas
  periods_less_one,           // the primary periods less one
  period_occasions,           // the occasions of the PIM's primary period
  period_occasions_less_one,  // one fewer
  periods,                    // the primary periods
  periods_less_two,           // the primary periods less two
  intervals_per_mixture,  // (data.noccas - 1) * data.nmixtures
  strata_less_one,  // data.nstrta - 1
  units,         // data.noccas / data.nmixtures (whole segments)
  period_units,  // data.noccas / (primary periods x data.nmixtures)
  strata,        // data.nstrta
  community_states,  // 2^data.nmixtures - 1 (the states with a species present)
};

// Which cells of a row the likelihood reads.
enum class Reads {
  // Row r (the release cohort) is read from column r to the last needed
  // column; the columns before r are never read, so a triangle will do.
  cohort_triangle,
  // Every row is read from column 1 to the last needed column.
  full_rows,
  // A triangle per class stacked one under the other, each `cols` rows
  // deep: row r is read from column (r - 1) mod cols + 1 on.
  stacked_triangles,
};

// Which elements of the PIMs (second and third index) an entry stands for; n is
// the number of strata.
enum class Index {
  none,            // (1, 1)
  stratum,         // (s, 1) for every stratum s
  stratum_but_last,  // (s, 1) for the strata s = 1 .. n - 1 (the last takes the rest)
  stratum_pair,    // (a, b) for every pair of strata, from a to b
  stratum_period,  // (s, k) for every stratum s and primary period k
  // The entries below take the event codes their `events` name.
  state_shares,    // (s, 1), s = 1..n: one row of shares, remainder (n, 1)
  // (s, code): the shares of the states among animals first recorded with
  // one of the event codes; one row per code, remainder (n, code).
  shares_by_code,
  // (B + e, s) for event e and (s, s): what is recorded of an animal in
  // true state s; the row of s, remainder (s, s). Nothing without events.
  assignment,
  unit,         // (u, 1) for every unit u, as many as the extent units
  unit_period,  // (u, k) for every unit u of the extent period_units and primary period k
  // Occupancy over seasons in states 0 .. n (element index 1 .. n + 1):
  // (a, b) for every pair of states, from a to b; with a remainder per row.
  occupancy_state_pair,
  // (a + 1, k) of parameter `parameter` + a(a - 1)/2 + b - 1, for the true
  // state a = 1 .. n seen as b = 1 .. a, in each primary period k.
  occupancy_detection,
  // Chains of conditional probabilities, element (1, 1): parameter
  // `parameter` + (l - 1)(n + 1) + a, for level l = 1 .. n and state
  // a = 0 .. n.
  level_chain,
  // The same for detection, numbered on from the chains above (from
  // `parameter` + n(n + 1)), level l = 1 .. n and true state a = l .. n, in
  // element (1, k) of each primary period k.
  level_detection_chain,
};

// The event codes an entry counts, with the code number B + e of event e.
enum class Events {
  none,
  all,         // data.nevents, B = n
  capture,     // data.neventsp, B = 2n
  resighting,  // data.neventsbr, B = 2n + neventsp
  recovery,    // data.neventslr, B = 2n + neventsp + neventsbr
};

// Whether the PIMs of an entry must be there.
enum class Presence {
  required,
  // Transitions from stratum a to b: a PIM may be left out (or have no
  // rows), and in each row a at least one is, for the remainder, which is 1
  // less the others. In the usual model the PIM left out is (a, a).
  transition,
  // Cells of a row of which one takes what the others leave: the likelihood
  // reads a cell only when its PIM is given (then it must hold the cells
  // read); the remainder cell the index names is the one models usually
  // leave out. A row given whole is not refused.
  partial,
};

// What a need is to the likelihood.
enum class Role {
  required,   // read whatever the model
  optional,   // read only when the model gives it
  remainder,  // optional, and the cell its row's remainder usually goes to
};

// One entry of the table: parameter type `parameter` (its position in the
// data type's parameter list) of data type `dattyp` needs, for every group
// and every element of its index, a PIM with `rows` rows of `cols` columns.
struct Shape {
  int dattyp;
  int parameter;
  Extent rows;
  Extent cols;
  Reads reads;
  Index index = Index::none;
  Presence presence = Presence::required;
  Events events = Events::none;
};

// The table, by family of data types, then parameter type.
std::span<const Shape> table();

// The data set's dimensions that the extents are counted from.
struct Dimensions {
  int noccas = 0;
  int ngrps = 0;
  int nstrta = 1;
  int nevents = 0, neventsp = 0, neventsbr = 0, neventslr = 0;
  int nmixtures = 1;
  // The occasions of each primary period; none: one period of all occasions.
  std::vector<int> period_lengths{};
};

// The count of extent e; period (from 1) is the primary period of the PIM
// for the extents of one period.
int count(Extent e, const Dimensions& d, int period = 1);

// The most rows or columns any PIM of the data type can have for a data set
// of these dimensions: its occasions (PIMs are commonly laid out by
// occasion, though the likelihood may read one row or column fewer) or the
// largest extent of its entries in the table, in any primary period.
int largest_extent(int dattyp, const Dimensions& d);

// The occasions of each primary period of the data set: occasion i closes a
// period when it is the last occasion or the interval after it is above 0.
std::vector<int> primary_period_lengths(const input::DataSet& data);

// One PIM that must exist (or, unless required, may be left out): its
// element of the PIMs, the rows it must have and the columns read in each.
struct Need {
  int parameter, istrta, jstrta, group;
  int rows, cols;
  Reads reads;
  Index index = Index::none;
  Presence presence = Presence::required;
  Role role = Role::required;
};

// Every PIM the data type's likelihood reads for a data set of these
// dimensions; empty for a data type that has no entry in the table. A need
// of no rows or no columns is left out: nothing of that PIM is read.
std::vector<Need> needs(int dattyp, const Dimensions& d);

// What is wrong with the PIM at need's element of the model's PIMs, as the
// tail of a message ("has 5 rows and 1 columns; ..."); empty when the PIM
// holds every cell the need reads, or when the need is not required and the
// model gives no PIM there (no rows, or an element outside the PIMs).
std::string fault(const model::Pims& pims, const Need& need);

// A row of transitions in which every PIM is there: it has no remainder.
struct FullRow {
  int parameter, from, group;
};
// The rows of transitions of the model's PIMs that have no
// remainder, for the data type's entries.
std::vector<FullRow> rows_without_remainder(const model::Pims& pims, int dattyp, const Dimensions& d);

}  // namespace pim_shapes

// Stops the run when a PIM that the data type's likelihood reads is missing
// or lacks a row or column the data set needs; the message names the PIM,
// what it has and what it needs. PIMs larger than needed are accepted, up to
// what estmat_check_pim_size allows as they are read.
void estmat_check_pim_shapes(const model::Model& model);

// Stops the run when a PIM statement declares more rows or columns than any
// PIM of the data set can have (pim_shapes::largest_extent); called before
// anything of the declared size is allocated or any of its rows is read, so
// a mistyped count costs nothing. The message names what the PIM has and
// what the data set needs of it. A PIM within that size but larger than the
// likelihood reads is read whole, as front ends lay PIMs out by occasion.
void estmat_check_pim_size(const input::DataSet& data, int parameter, int istrta, int jstrta, int group, int nrows, int ncols);

// How many cells the PIMs of a model of the data set in hand can hold in
// all: every element of the PIM array at the largest size a PIM of the data
// set can have. Each real parameter a model uses is named by a cell.
std::int64_t estmat_pim_cell_capacity(const model::Model& model);
