// The data blocks of PROC CHMATRIX that are tables rather than histories:
// the known-fate matrix (KNOWN FATE), the nest-survival records (NEST) and
// the dead-recovery matrix (RECOVERY). Each line becomes one or two
// encounter histories whose counts are added to the records, pooled with
// equal histories, and each block sets the release tallies of its group.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "input/xmatrx.h"

namespace sm = status_module;

namespace {

std::string word(const base::Reader& reader, int k) {
  return k <= reader.word_count ? reader.words(k).text : std::string();
}

// The group of a block's statement: at every word GROUP the group becomes
// the value of the next word, or of the word after it when the next is "=";
// the last such word counts. 0 when there is none.
int block_group(const base::Reader& reader) {
  int group = 0;
  for (int k = 1; k <= reader.word_count; ++k) {
    if (word(reader, k) != "GROUP") continue;
    int v = k + 1;
    if (word(reader, v) == "=") ++v;
    group = v <= reader.word_count ? sm::ivalue(word(reader, v)) : 0;
  }
  return group;
}

// The group of the current statement, checked. A negative group has no
// place in the tallies and is refused as unspecified.
int checked_group(const base::Reader& reader, input::DataSet& data, const std::string& what) {
  const int g = block_group(reader);
  if (g < 1) sm::error("Group # for this " + what + " was not specified.");
  if (g > data.ngrps) sm::error("Group # for this " + what + " is > number of groups specified.");
  return g;
}

// The history being made, every cell "00".
void clear_history(XmatrxCall& call) { call.history.fill(make_cell("00")); }

// Adds count animals of group g to the record of the history being made.
void add_to_record(input::DataSet& data, XmatrxCall& call, int g, float count) {
  const int rec = input::oindex(data, call.history.span(), call.record_hints);
  call.distinct = std::max(call.distinct, rec);
  data.encounters(rec).observed(g) += count;
}

// ---- nest records ----------------------------------------------------------------

// The three times of a faulty nest record, then its further lines, on the
// screen copy and the listing; the warning follows.
void nest_fault(base::Listing& listing, int i, int j, int k, const std::string& further, const std::string& warning) {
  const std::string times = ffmt::list(i, j, k);
  listing.syscrn.write(times);
  listing.sysout.write(times);
  if (!further.empty()) {
    listing.syscrn.write(further);
    listing.sysout.write(further);
  }
  listing.warn(warning);
}

void nest_record(base::Job& job, input::DataSet& data, XmatrxCall& call, int g) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  const int n_cov = data.nicovs;
  if (reader.word_count <= n_cov + 3) sm::error("Number of values specified is incorrect for this type of data.");
  if (reader.word_count < 5) sm::error("Too few data values for following record.");
  reader.indent = -3;
  const int i = sm::ivalue(word(reader, 1)), j = sm::ivalue(word(reader, 2)), k = sm::ivalue(word(reader, 3));
  const int largest = std::max({i, j, k}), smallest = std::min({i, j, k});
  auto incorrect = [](int t) { return ffmt::list(" Incorrect time is ", t); };
  if (largest > data.noccas) return nest_fault(listing, i, j, k, incorrect(largest), "Maximum time exceeds number of occasions.");
  if (smallest <= 0) return nest_fault(listing, i, j, k, incorrect(smallest), "Minimum time is <= zero.");
  if (i == j && j == k) return nest_fault(listing, i, j, k, incorrect(i), "Invalid observation -- all times same.");
  if (!(i <= j && j <= k)) return nest_fault(listing, i, j, k, "", "Invalid observation -- times ordered correctly?");

  const int fate = sm::ivalue(word(reader, 4));
  if (j == k && fate > 0) return nest_fault(listing, i, j, k, "", "Invalid observation -- last 2 times equal and fate>0.");
  if (i == j && j < k && fate == 0)
    return nest_fault(listing, i, j, k, "", "Invalid observation -- first 2 times equal and fate=0.");
  if (i < j && j < k && fate == 0)
    return nest_fault(listing, i, j, k, "", "Possibly invalid observation -- last 2 times not equal and fate=0.");

  // The number of nests of this record: an integer product kept as a real.
  // (In 64 bits: the factor times the count need not fit 32.)
  const float x = static_cast<float>(std::int64_t{call.dataclone} * sm::ivalue(word(reader, 5)));
  data.u(i, g, 1) += x;
  clear_history(call);
  call.history(i) = make_cell("10");
  call.history(j) = make_cell("10");
  // Failed: found so at the check on occasion k.
  if (fate > 0) call.history(k)[1] = '1';
  if (call.debug) {
    std::string cells;
    for (const Cell2& c : call.history) cells += std::string{c[0], c[1]};
    const std::string line = ffmt::list(cells, i, j, k, fate, x, g);
    listing.syscrn.write(line);
    listing.sysout.write(line);
  }
  const int rec = input::oindex(data, call.history.span(), call.record_hints);
  call.distinct = std::max(call.distinct, rec);
  data.encounters(rec).observed(g) += x;

  if (n_cov >= 1) {
    if (reader.word_count < n_cov + 5) sm::error("Not enough individual covariates specified on this record.");
    for (int c = 1; c <= n_cov; ++c) data.encounters(rec).ind_covariates(c) = sm::value(word(reader, 5 + c));
  }
}

}  // namespace

// ---- KNOWN FATE ------------------------------------------------------------------

void xmatrx_kfread(base::Job& job, input::DataSet& data, XmatrxCall& call) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  const int g = checked_group(reader, data, "known fate data matrix");
  for (int j = 1; j <= data.noccas; ++j) {
    reader.getcmd(listing);
    if (reader.word_count != 2) sm::error("Number of values specified is incorrect for this type of data.");
    reader.indent = -3;
    // Animals at risk at occasion j, and those of them that died in the
    // interval after it.
    const double n = call.dataclone * sm::value(word(reader, 1));
    const double d = call.dataclone * sm::value(word(reader, 2));
    data.u(j, g, 1) = static_cast<float>(n);
    clear_history(call);
    if (d > 0.0) {
      call.history(j) = make_cell("11");
      add_to_record(data, call, g, static_cast<float>(d));
    }
    if (n - d > 0.0) {
      call.history(j) = make_cell("10");
      add_to_record(data, call, g, static_cast<float>(n - d));
    }
  }
}

// ---- NEST --------------------------------------------------------------------------

void xmatrx_nsread(base::Job& job, input::DataSet& data, XmatrxCall& call) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  // The current statement is a NEST statement; blocks follow until a
  // statement that ends them, which is left current.
  for (;;) {
    const int g = checked_group(reader, data, "nest survival data matrix");
    for (;;) {
      reader.getcmd(listing);
      reader.indent = -2;
      const std::string first = word(reader, 1);
      if (first == "NEST") break;
      if (first == "PROC" || first == "GLABEL" || first == "TIME" || first == "ICOVARIATES") return;
      nest_record(job, data, call, g);
    }
  }
}

// ---- RECOVERY ----------------------------------------------------------------------

void xmatrx_rcread(base::Job& job, input::DataSet& data, XmatrxCall& call) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  const int g = checked_group(reader, data, "recovery matrix");
  const int n = data.noccas;
  for (int j = 1; j <= n; ++j) {
    // The recoveries at occasions j .. n of the animals released at j.
    reader.getcmd(listing);
    if (reader.word_count != n - j + 1) sm::error("Number of recoveries specified is incorrect for this number of occasions.");
    reader.indent = -3;
    data.u(j, g, 1) = 0.0f;
    for (int r = j; r <= n; ++r) {
      const std::int64_t h = std::int64_t{call.dataclone} * sm::ivalue(word(reader, r - j + 1));
      if (h < 1) continue;
      clear_history(call);
      call.history(j)[0] = '1';
      call.history(r)[1] = '1';
      add_to_record(data, call, g, static_cast<float>(h));
      data.u(j, g, 1) += static_cast<float>(h);
    }
  }
  if (!datatypes::of(data.dattyp).recovery_releases) return;
  reader.getcmd(listing);
  if (reader.word_count != n) sm::error("Number of releases specified is incorrect for number of occasions.");
  reader.indent = -3;
  for (int j = 1; j <= n; ++j) {
    const std::int64_t f = std::int64_t{call.dataclone} * sm::ivalue(word(reader, j));
    // The animals released at j and never recovered: the releases less the
    // recoveries of row j. Fewer releases than recoveries would be a
    // negative count, which no likelihood can take.
    const float recovered = data.u(j, g, 1);
    if (static_cast<float>(f) < recovered)
      sm::error("Number of releases on occasion " + sm::adjustfmt(j) +
                " is less than the number recovered in this recovery matrix.");
    clear_history(call);
    call.history(j) = make_cell("10");
    add_to_record(data, call, g, static_cast<float>(f) - recovered);
    data.u(j, g, 1) = static_cast<float>(f);
  }
}
