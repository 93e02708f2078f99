#pragma once
// compact_data: the data set laid out for the history sum, built once when
// the data are read. The records of data_module::encounters hold each array
// on its own (a history is noccas two-character cells, its frequencies and
// covariates are arrays of their own); the loop over the records reads
// these flat arrays instead, one record after the other.
//
// The history sum takes the records in chunks of chunk_records (func.h). The
// layout holds the records of each chunk in the order the sum visits them:
// grouped by first and last sampled occasion (and last live capture, for
// those lost on capture), so that records that take the same steps come
// together. Their terms keep the order of the records: a record's slot says
// where its first term goes among its chunk's terms (a record's terms: for
// each group, observed then lost on capture, those with animals).
//
// The layout is a copy: it describes the data set as it was when built, and
// data_module's records must not change after that without a new build().
// current() refuses a layout whose sizes or records array no longer match
// the data set, so a stale one is never used.
#include <vector>

#include "base/dimensions.h"

namespace compact_data {

struct Layout {
  int nhist = 0, noccas = 0, ngrps = 0, nicovs = 0;
  // By position in the order of visiting (from 0), chunk after chunk:
  std::vector<int> record;  // the record number (from 1)
  std::vector<int> slot;    // where its first term goes among its chunk's terms
  // The first live encounter, the last sampled occasion and the last live
  // capture (data_module::first1, lastsm, lastlc).
  std::vector<int> first, last_sampled, last_live;
  // The first character of each cell: occasion j (from 1) at
  // codes[position * noccas + j - 1].
  std::vector<char> codes;
  // Animals observed and lost on capture in group g, at [position * ngrps + g - 1].
  std::vector<float> observed, lost;
  // The individual covariates, k at [position * nicovs + k - 1].
  std::vector<double> covariates;
  // 1 when the record takes the same steps as the next one of its chunk:
  // the same terms (groups with animals observed or lost) over the same
  // occasions.
  std::vector<unsigned char> same_as_next;
  // Whether every record has a live encounter (first >= 1).
  bool all_released = true;
  // Per chunk (from 0): its number of terms, and a bound of their
  // frequencies, |n| < 2^frequency_top.
  std::vector<int> terms, frequency_top;
  const void* records = nullptr;  // the records array it was built from
};

// Lays out the data set of data_module (status_module::nhist records).
void build();
// Forgets the layout (with the data set).
void release();
// The layout of the data set in data_module, or nullptr when none was built
// for it.
const Layout* current();

}  // namespace compact_data
