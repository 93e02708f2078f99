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
namespace dm = data_module;

namespace {

std::string word(int k) { return k <= sm::lstwrd ? sm::words(k).text : std::string(); }

// The group of a block's statement: at every word GROUP the group becomes
// the value of the next word, or of the word after it when the next is "=";
// the last such word counts. 0 when there is none.
int block_group() {
  int group = 0;
  for (int k = 1; k <= sm::lstwrd; ++k) {
    if (word(k) != "GROUP") continue;
    int v = k + 1;
    if (word(v) == "=") ++v;
    group = v <= sm::lstwrd ? sm::ivalue(word(v)) : 0;
  }
  return group;
}

// The group of the current statement, checked. A negative group has no
// place in the tallies and is refused as unspecified.
int checked_group(input::DataSet& data, const std::string& what) {
  const int g = block_group();
  if (g < 1) sm::error("Group # for this " + what + " was not specified.");
  if (g > data.ngrps) sm::error("Group # for this " + what + " is > number of groups specified.");
  return g;
}

// The work history, every cell "00".
void clear_history() { dm::ehist.fill(make_cell("00")); }

// Adds count animals of group g to the record of the work history.
void add_to_record(input::DataSet& data, XmatrxCall& call, int g, float count) {
  const int rec = dm::oindex(data, dm::ehist.span(), call.record_hints);
  call.distinct = std::max(call.distinct, rec);
  dm::encounters(rec).observed(g) += count;
}

// ---- nest records ----------------------------------------------------------------

// The three times of a faulty nest record, then its further lines, on the
// screen copy and the listing; the warning follows.
void nest_fault(int i, int j, int k, const std::string& further, const std::string& warning) {
  const std::string times = ffmt::list(i, j, k);
  sm::syscrn.write(times);
  sm::sysout.write(times);
  if (!further.empty()) {
    sm::syscrn.write(further);
    sm::sysout.write(further);
  }
  sm::warn(warning);
}

void nest_record(input::DataSet& data, XmatrxCall& call, int g) {
  const int n_cov = data.nicovs;
  if (sm::lstwrd <= n_cov + 3) sm::error("Number of values specified is incorrect for this type of data.");
  if (sm::lstwrd < 5) sm::error("Too few data values for following record.");
  sm::indent = -3;
  const int i = sm::ivalue(word(1)), j = sm::ivalue(word(2)), k = sm::ivalue(word(3));
  const int largest = std::max({i, j, k}), smallest = std::min({i, j, k});
  auto incorrect = [](int t) { return ffmt::list(" Incorrect time is ", t); };
  if (largest > data.noccas) return nest_fault(i, j, k, incorrect(largest), "Maximum time exceeds number of occasions.");
  if (smallest <= 0) return nest_fault(i, j, k, incorrect(smallest), "Minimum time is <= zero.");
  if (i == j && j == k) return nest_fault(i, j, k, incorrect(i), "Invalid observation -- all times same.");
  if (!(i <= j && j <= k)) return nest_fault(i, j, k, "", "Invalid observation -- times ordered correctly?");

  const int fate = sm::ivalue(word(4));
  if (j == k && fate > 0) return nest_fault(i, j, k, "", "Invalid observation -- last 2 times equal and fate>0.");
  if (i == j && j < k && fate == 0)
    return nest_fault(i, j, k, "", "Invalid observation -- first 2 times equal and fate=0.");
  if (i < j && j < k && fate == 0)
    return nest_fault(i, j, k, "", "Possibly invalid observation -- last 2 times not equal and fate=0.");

  // The number of nests of this record: an integer product kept as a real.
  // (In 64 bits: the factor times the count need not fit 32.)
  const float x = static_cast<float>(std::int64_t{call.dataclone} * sm::ivalue(word(5)));
  dm::u(i, g, 1) += x;
  clear_history();
  dm::ehist(i) = make_cell("10");
  dm::ehist(j) = make_cell("10");
  // Failed: found so at the check on occasion k.
  if (fate > 0) dm::ehist(k)[1] = '1';
  if (call.debug) {
    std::string cells;
    for (const Cell2& c : dm::ehist) cells += std::string{c[0], c[1]};
    const std::string line = ffmt::list(cells, i, j, k, fate, x, g);
    sm::syscrn.write(line);
    sm::sysout.write(line);
  }
  const int rec = dm::oindex(data, dm::ehist.span(), call.record_hints);
  call.distinct = std::max(call.distinct, rec);
  dm::encounters(rec).observed(g) += x;

  if (n_cov >= 1) {
    if (sm::lstwrd < n_cov + 5) sm::error("Not enough individual covariates specified on this record.");
    for (int c = 1; c <= n_cov; ++c) dm::encounters(rec).ind_covariates(c) = sm::value(word(5 + c));
  }
}

}  // namespace

// ---- KNOWN FATE ------------------------------------------------------------------

void xmatrx_kfread(input::DataSet& data, XmatrxCall& call) {
  const int g = checked_group(data, "known fate data matrix");
  for (int j = 1; j <= data.noccas; ++j) {
    sm::getcmd();
    if (sm::lstwrd != 2) sm::error("Number of values specified is incorrect for this type of data.");
    sm::indent = -3;
    // Animals at risk at occasion j, and those of them that died in the
    // interval after it.
    const double n = call.dataclone * sm::value(word(1));
    const double d = call.dataclone * sm::value(word(2));
    dm::u(j, g, 1) = static_cast<float>(n);
    clear_history();
    if (d > 0.0) {
      dm::ehist(j) = make_cell("11");
      add_to_record(data, call, g, static_cast<float>(d));
    }
    if (n - d > 0.0) {
      dm::ehist(j) = make_cell("10");
      add_to_record(data, call, g, static_cast<float>(n - d));
    }
  }
}

// ---- NEST --------------------------------------------------------------------------

void xmatrx_nsread(input::DataSet& data, XmatrxCall& call) {
  // The current statement is a NEST statement; blocks follow until a
  // statement that ends them, which is left current.
  for (;;) {
    const int g = checked_group(data, "nest survival data matrix");
    for (;;) {
      sm::getcmd();
      sm::indent = -2;
      const std::string first = word(1);
      if (first == "NEST") break;
      if (first == "PROC" || first == "GLABEL" || first == "TIME" || first == "ICOVARIATES") return;
      nest_record(data, call, g);
    }
  }
}

// ---- RECOVERY ----------------------------------------------------------------------

void xmatrx_rcread(input::DataSet& data, XmatrxCall& call) {
  const int g = checked_group(data, "recovery matrix");
  const int n = data.noccas;
  for (int j = 1; j <= n; ++j) {
    // The recoveries at occasions j .. n of the animals released at j.
    sm::getcmd();
    if (sm::lstwrd != n - j + 1) sm::error("Number of recoveries specified is incorrect for this number of occasions.");
    sm::indent = -3;
    dm::u(j, g, 1) = 0.0f;
    for (int r = j; r <= n; ++r) {
      const std::int64_t h = std::int64_t{call.dataclone} * sm::ivalue(word(r - j + 1));
      if (h < 1) continue;
      clear_history();
      dm::ehist(j)[0] = '1';
      dm::ehist(r)[1] = '1';
      add_to_record(data, call, g, static_cast<float>(h));
      dm::u(j, g, 1) += static_cast<float>(h);
    }
  }
  if (!datatypes::of(data.dattyp).recovery_releases) return;
  sm::getcmd();
  if (sm::lstwrd != n) sm::error("Number of releases specified is incorrect for number of occasions.");
  sm::indent = -3;
  for (int j = 1; j <= n; ++j) {
    const std::int64_t f = std::int64_t{call.dataclone} * sm::ivalue(word(j));
    // The animals released at j and never recovered: the releases less the
    // recoveries of row j. Fewer releases than recoveries would be a
    // negative count, which no likelihood can take.
    const float recovered = dm::u(j, g, 1);
    if (static_cast<float>(f) < recovered)
      sm::error("Number of releases on occasion " + sm::adjustfmt(j) +
                " is less than the number recovered in this recovery matrix.");
    clear_history();
    dm::ehist(j) = make_cell("10");
    add_to_record(data, call, g, static_cast<float>(f) - recovered);
    dm::u(j, g, 1) = static_cast<float>(f);
  }
}
