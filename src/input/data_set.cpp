/*
 * Assigns encounter histories to numbered records of a data set and answers small index questions
 * about them. For each history, oindex finds the first blank record, adds one when none is blank,
 * and, when there are no covariates, returns an existing record holding the same history.
 * RecordHints carries the next free position and a map of histories already seen between calls;
 * both are checked against the records before use. The remaining functions find occasions within a
 * history, turn row and column into packed matrix positions, and total memory. Positions count
 * from 1, and 0 means not found.
 */
#include "input/data_set.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/text_helpers.h"


namespace input {

int findpar(const input::DataSet& data, std::string_view name) {
  if (data.numparmnames <= 0) return 0;
  // Only the first 10 characters of the name count, so a longer name matches a stored label equal
  // to its first 10. The labels themselves are not shortened.
  std::string_view wanted = status_module::trim_right(name.substr(0, std::min<std::size_t>(name.size(), 10)));
  for (int k = 1; k <= data.numparmnames; ++k)
    if (status_module::trim_right(data.parameterlist(k).text) == wanted) return k;
  return 0;
}

}  // namespace input

namespace input {

namespace sm = status_module;

namespace {


// Packs two characters per occasion, so n occasions give a key of 2n characters: cells "10" and
// "01" become "1001". histry must hold at least n cells.
std::string key_of(std::span<const Cell2> histry, int n) {
  std::string key(static_cast<std::size_t>(2 * n), ' ');
  for (int k = 0; k < n; ++k) {
    key[static_cast<std::size_t>(2 * k)] = histry[static_cast<std::size_t>(k)][0];
    key[static_cast<std::size_t>(2 * k + 1)] = histry[static_cast<std::size_t>(k)][1];
  }
  return key;
}

// Only the first occasion is examined, so a used record must never start with blank_cell.
bool record_is_blank(const input::DataSet& data, int r) { return data.encounters(r).enc_hist(1) == blank_cell; }

// The records there are to search: those added so far, never more than HIST=.
int records_held(const input::DataSet& data) { return std::min(data.encounters.extent(), data.nhist); }

// The first blank record, 0 when there is none among those held.
int first_blank(input::DataSet& data, const RecordHints& hints) {
  const int held = records_held(data);
  const int h = hints.next_free;
  // The hint counts only if its record is blank and the one before it is used; otherwise an
  // earlier blank record could be missed.
  const bool hint_holds = h >= 1 && h <= held && record_is_blank(data, h) && (h == 1 || !record_is_blank(data, h - 1));
  if (hint_holds) {
    // Records before the hint are used when they fill in order; make sure.
    if (h == 1 || !record_is_blank(data, 1)) return h;
  }
  // Every record held is used when they fill in order and the hint points
  // past the last: the next one is to be added.
  if (h == held + 1 && (held == 0 || (!record_is_blank(data, held) && !record_is_blank(data, 1)))) return 0;
  for (int r = 1; r <= held; ++r)
    if (record_is_blank(data, r)) return r;
  return 0;
}

bool same_history(const input::DataSet& data, int r, std::span<const Cell2> histry, int n) {
  const auto& cells = data.encounters(r).enc_hist;
  for (int k = 1; k <= n; ++k)
    if (cells(k) != histry[static_cast<std::size_t>(k - 1)]) return false;
  return true;
}

}  // namespace

// Returns the new record's number, or 0 once nhist records exist. Widths are set only while there
// are no records; negative counts are compared as 0.
int add_free_record(input::DataSet& data) {
  if (data.encounters.extent() >= data.nhist) return 0;
  Records& records = data.encounters;
  // The first record takes the widths of the data set as it is now.
  if (records.extent() == 0 && (!records.allocated() || records.noccas() != std::max(data.noccas, 0) ||
                                records.ngrps() != std::max(data.ngrps, 0) || records.nicovs() != std::max(data.nicovs, 0)))
    records.shape(data.noccas, data.ngrps, data.nicovs);
  return records.add_blank();
}

int oindex(input::DataSet& data, std::span<const Cell2> histry, RecordHints& hints) {
  const int n = data.noccas;
  auto take = [&](int r) {
    const auto cells = data.encounters(r).enc_hist;
    for (int k = 1; k <= n; ++k) cells(k) = histry[static_cast<std::size_t>(k - 1)];
    hints.next_free = r + 1;
    return r;
  };
  // These records are never merged, so equal histories still get separate records and the map of
  // seen histories is not touched.
  if (data.nicovs > 0) {
    // Every record with covariates is an animal of its own.
    int r = first_blank(data, hints);
    if (r == 0) r = add_free_record(data);
    if (r == 0) sm::error("Error from findloc finding a blank history.");
    return take(r);
  }
  const std::string key = key_of(histry, n);
  int free = first_blank(data, hints);
  // The used records: those before the first blank one.
  const int used_end = free == 0 ? records_held(data) : free - 1;
  if (used_end == 0) hints.seen.clear();  // a new data set
  // An equal history among the used records.
  if (auto it = hints.seen.find(key);
      it != hints.seen.end() && it->second >= 1 && it->second <= used_end && same_history(data, it->second, histry, n))
    return it->second;
  // The hint may be stale (records changed behind it): fall back to a scan.
  if (static_cast<int>(hints.seen.size()) != used_end) {
    hints.seen.clear();
    // emplace keeps the first entry for a key, so repeated histories resolve to the lowest record
    // number.
    for (int r = 1; r <= used_end; ++r) hints.seen.emplace(key_of(data.encounters(r).enc_hist.span(), n), r);
    if (auto it = hints.seen.find(key); it != hints.seen.end()) return it->second;
  }
  if (free == 0) free = add_free_record(data);
  if (free == 0) sm::error("More histories found than specified on PROC card.");
  // Keeps the map in step with the used records: with 3 used and 3 seen, a new history goes to
  // record 4, the map grows to 4 and next_free becomes 5.
  hints.seen.emplace(key, free);
  return take(free);
}

namespace {
// Walks back from the last occasion, so the first hit is the latest one; h needs at least noccas
// cells.
template <class Test>
int scan_last(const input::DataSet& data, std::span<const Cell2> h, Test qualifies) {
  for (int k = data.noccas; k >= 1; --k)
    if (qualifies(h[static_cast<std::size_t>(k - 1)])) return k;
  return 0;
}
template <class Test>
int scan_first(const input::DataSet& data, std::span<const Cell2> h, Test qualifies) {
  for (int k = 1; k <= data.noccas; ++k)
    if (qualifies(h[static_cast<std::size_t>(k - 1)])) return k;
  return 0;
}
}  // namespace

int lastdr(const input::DataSet& data, std::span<const Cell2> h) {
  return scan_last(data, h, [](const Cell2& c) { return c[1] != '0'; });
}
int lastlc(const input::DataSet& data, std::span<const Cell2> h) {
  return scan_last(data, h, [](const Cell2& c) { return c[0] != '0' && c[0] != '.'; });
}
// Differs from lastlc in accepting '0': for cells "10", "00", ".0" lastsm gives 2 and lastlc gives
// 1.
int lastsm(const input::DataSet& data, std::span<const Cell2> h) {
  return scan_last(data, h, [](const Cell2& c) { return c[0] != '.'; });
}
int last1(const input::DataSet& data, std::span<const Cell2> h) {
  return scan_last(data, h, [](const Cell2& c) { return !(c[1] == '0' && (c[0] == '0' || c[0] == '.')); });
}
// Only "00" is skipped, so a '.' cell counts: for ".0", "00", "10" frstnz gives 1, first01 gives 2
// and first1 gives 3.
int frstnz(const input::DataSet& data, std::span<const Cell2> h) {
  return scan_first(data, h, [](const Cell2& c) { return !(c[0] == '0' && c[1] == '0'); });
}
int first01(const input::DataSet& data, std::span<const Cell2> h) {
  return scan_first(data, h, [](const Cell2& c) { return c[0] != '.'; });
}
int first1(const input::DataSet& data, std::span<const Cell2> h) {
  return scan_first(data, h, [](const Cell2& c) { return c[0] != '0' && c[0] != '.'; });
}

int lmdexgen(base::Listing& listing, int i, int j, int n) {
  if (i < 1 || j < 1 || i > n || j > n || i > j) {
    std::string line = ffmt::list("Row=", i, "    Col=", j, " NCols=", n);
    listing.sysout.write(line);
    listing.syscrn.write(line);
    sm::error("Programming error from LMDEXGEN");
  }
  // Numbers the upper triangle row by row, diagonal included. With n = 4, row 1 takes 1 to 4, and
  // (2,3) gives 3 - 4 + 2 * 7 / 2 = 6. The halving is exact because i and 2n + 1 - i have opposite
  // parity.
  return j - n + i * (2 * n + 1 - i) / 2;
}

// Same numbering as lmdexgen, with the size taken from noccas.
int lmdex(base::Listing& listing, const input::DataSet& data, int i, int j) {
  const int n = data.noccas;
  if (i < 1 || j < 1 || i > n || j > n || i > j) {
    listing.sysout.write(ffmt::list("Row=", i, "    Col=", j));
    sm::error("Programming error from LMDEX");
  }
  return j - n + i * (2 * n + 1 - i) / 2;
}

int lsdex(base::Listing& listing, const input::DataSet& data, int i, int j) {
  const int s = data.nstrta;
  if (i < 1 || j < 1 || i > s || j > s || i == j) {
    listing.sysout.write(ffmt::list("Row=", i, "    Col=", j));
    sm::error("Programming error from LSDEX");
  }
  // The first 2s positions are left for other use, then come the off-diagonal cells row by row, s
  // - 1 to a row. Columns past the diagonal shift down by one to close its gap: with s = 3, (1,2)
  // gives 7, (2,1) gives 9 and (2,3) gives 10.
  return 2 * s + (i - 1) * (s - 1) + j - (i < j ? 1 : 0);
}

}  // namespace input

namespace input {

std::size_t CompactLayout::memory_bytes() const {
  // Uses capacity rather than size, so reserved but unfilled space is counted too.
  return (record.capacity() + slot.capacity() + first.capacity() + last_sampled.capacity() + last_live.capacity() +
          terms.capacity() + frequency_top.capacity()) *
             sizeof(int) +
         same_as_next.capacity();
}

std::size_t records_memory_bytes(const input::DataSet& data) {
  return data.encounters.memory_bytes() + data.compact_layout.memory_bytes();
}

}  // namespace input
