#pragma once
// compact_data: the data set laid out for the history sum, built once when
// the data are read. The records of data.encounters sit in flat arrays, a
// fixed width of cells, frequencies and covariates each; the layout adds
// what the loop over the records needs to know of each, in the order it
// visits them, and reads the rest from the records.
//
// The history sum takes the records in chunks of chunk_records (func.h). The
// layout holds the records of each chunk in the order the sum visits them:
// grouped by first and last sampled occasion (and last live capture, for
// those lost on capture), so that records that take the same steps come
// together. Their terms keep the order of the records: a record's slot says
// where its first term goes among its chunk's terms (a record's terms: for
// each group, observed then lost on capture, those with animals).
//
// The layout describes the data set as it was when built, and refers to its
// records' arrays: data_module's records must not change after that without
// a new build(). current() refuses a layout whose sizes or records' storage
// no longer match the data set, so a stale one is never used.
#include <vector>

#include "base/dimensions.h"
#include "input/data_set.h"

namespace compact_data {

// The layout is held by the data set it describes (input::DataSet).
using Layout = input::CompactLayout;

// Lays out the records of the data set (data.nhist of them) into
// its compact layout, which is left empty when a record has another shape.
void build(input::DataSet& data);
// The data set's layout, or nullptr when none was built for its records as
// they are now.
const Layout* current(const input::DataSet& data);

}  // namespace compact_data
