#pragma once
// compact_data: the data set laid out for the history sum, built once when
// the data are read. The records of data_module::encounters hold each array
// on its own (a history is noccas two-character cells, its frequencies and
// covariates are arrays of their own); the loop over the records reads
// these flat arrays instead, one record after the other.
//
// The layout is a copy: it describes the data set as it was when built, and
// data_module's records must not change after that without a new build().
// current() refuses a layout whose sizes or records array no longer match
// the data set, so a stale one is never used.
#include <vector>

namespace compact_data {

struct Layout {
  int nhist = 0, noccas = 0, ngrps = 0, nicovs = 0;
  // The first character of every cell: record i's occasion j (both from 1)
  // at codes[(i - 1) * noccas + j - 1].
  std::vector<char> codes;
  // Per record (from index 0): the first live encounter, the last sampled
  // occasion and the last live capture (data_module::first1, lastsm, lastlc).
  std::vector<int> first, last_sampled, last_live;
  // Per record and group: animals observed and lost on capture,
  // at [(i - 1) * ngrps + g - 1].
  std::vector<float> observed, lost;
  // Per record: the individual covariates, at [(i - 1) * nicovs + k - 1].
  std::vector<double> covariates;
  // The history sum takes the records in chunks of chunk_records (func.h)
  // and visits those of a chunk grouped by first and last sampled occasion
  // (and last live capture, for those lost on capture), so records that take
  // the same steps come together, while
  // their terms keep the order of the records: visit holds the record
  // numbers (from 1) in the order of visiting, chunk after chunk; slot[i - 1]
  // is where record i's first term goes among its chunk's terms (a record's
  // terms: for each group, observed then lost on capture, those with
  // animals); terms[c] is the number of terms of chunk c (from 0).
  std::vector<int> visit, slot, terms;
  // Per chunk: a bound of its terms' frequencies, |n| < 2^frequency_top.
  std::vector<int> frequency_top;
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
