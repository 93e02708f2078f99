// The record index, the history scans, the index functions and the
// primary-period lengths.
#include <gtest/gtest.h>

#include "base/dimensions.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
// Builds a history with one cell per occasion. The vector counts from 0, while the scans and the
// record index answer with positions that count from 1.
std::vector<Cell2> cells(std::initializer_list<const char*> texts) {
  std::vector<Cell2> h;
  for (const char* t : texts) h.push_back(make_cell(t));
  return h;
}

// make_records lays out the empty records, and oindex then gives each history a record number and
// remembers its findings in hints. The hints live as long as the test, so a stale memory of an
// earlier data set would show up as a wrong number.
class RecordIndex : public vorl_test::CaptureTest {
 protected:
  // Throws away the earlier records and adds nhist new ones whose cells are all blank. A blank
  // history is what marks a record as free, so oindex can hand out exactly nhist of them.
  void make_records(int nhist, int noccas, int nicovs) {
    data_set.nhist = nhist;
    data_set.noccas = noccas;
    data_set.nicovs = nicovs;
    data_set.encounters.deallocate();
    data_set.encounters.shape(noccas, 0, 0);
    const std::vector<Cell2> blank(static_cast<std::size_t>(noccas), blank_cell);
    for (int r = 1; r <= nhist; ++r) data_set.encounters.add(blank, {}, {}, {});
  }
  input::RecordHints hints;  // one reading's, kept across data sets where a test says so
};
}  // namespace

TEST_F(RecordIndex, EqualHistoriesArePooledWithoutCovariates) {
  make_records(3, 3, 0);
  auto a = cells({"1 ", "0 ", "1 "}), b = cells({"1 ", "1 ", "1 "}), c = cells({"0 ", "1 ", "1 "});
  EXPECT_EQ(input::oindex(data_set, a, hints), 1);
  EXPECT_EQ(input::oindex(data_set, b, hints), 2);
  // The same history again gives back record 1 and uses up no new one, which is why c still finds
  // record 3 free.
  EXPECT_EQ(input::oindex(data_set, a, hints), 1);
  EXPECT_EQ(input::oindex(data_set, c, hints), 3);
  EXPECT_EQ(input::oindex(data_set, b, hints), 2);
  // oindex writes the history into the record it hands out: the first cell of c is now in record
  // 3.
  EXPECT_EQ(data_set.encounters(3).enc_hist(1), make_cell("0 "));
  auto d = cells({"1 ", "1 ", "0 "});
  // Records 1 to 3 hold a, b and c, so a fourth distinct history has nowhere to go and is fatal.
  EXPECT_EQ(vorl_test::fatal_error([&] { input::oindex(data_set, d, hints); }), "More histories found than specified on PROC card.");
}

TEST_F(RecordIndex, ANewDataSetOrChangedRecordsAreIndexedAfresh) {
  auto a = cells({"1 ", "0 "}), b = cells({"1 ", "1 "}), c = cells({"0 ", "1 "});
  make_records(3, 2, 0);
  EXPECT_EQ(input::oindex(data_set, a, hints), 1);
  EXPECT_EQ(input::oindex(data_set, b, hints), 2);
  // A second data set starts from blank records: the first one's histories are gone.
  make_records(3, 2, 0);
  // The hints still come from the first data set, where b was record 2. Here b arrives first and
  // must get record 1.
  EXPECT_EQ(input::oindex(data_set, b, hints), 1);
  EXPECT_EQ(input::oindex(data_set, a, hints), 2);
  EXPECT_EQ(input::oindex(data_set, b, hints), 1);
  // A record blanked behind the index is free again and its history forgotten.
  data_set.encounters(2).enc_hist(1) = blank_cell;
  // Both cells have to be blank for the record to count as free. The change is made directly in
  // the record and hints is not told.
  data_set.encounters(2).enc_hist(2) = blank_cell;
  // c takes the freed record 2 ahead of the untouched record 3. History a, which was in record 2,
  // must then move to 3, while b keeps 1.
  EXPECT_EQ(input::oindex(data_set, c, hints), 2);
  EXPECT_EQ(input::oindex(data_set, a, hints), 3);
  EXPECT_EQ(input::oindex(data_set, b, hints), 1);
}

TEST_F(RecordIndex, EveryAnimalHasItsRecordWithCovariates) {
  make_records(3, 2, 1);
  auto a = cells({"1 ", "0 "});
  // With a covariate, equal histories are not pooled, since each animal has its own covariate
  // value: the same history gets records 1, 2 and 3, and the fourth call finds no blank one.
  EXPECT_EQ(input::oindex(data_set, a, hints), 1);
  EXPECT_EQ(input::oindex(data_set, a, hints), 2);
  EXPECT_EQ(input::oindex(data_set, a, hints), 3);
  EXPECT_EQ(vorl_test::fatal_error([&] { input::oindex(data_set, a, hints); }), "Error from findloc finding a blank history.");
}

TEST(HistoryScans, FirstAndLastCellsOfEachKind) {
  input::DataSet data_set;  // its occasions bound the scans
  // Each row holds a history and the expected answer of every scan, with 0 for nothing found. A
  // '.' cell is passed over by first01 but not by frstnz: for ". ", "1 ", "0 " they give 2 and 1.
  // For three "00" cells it is the other way round, 1 and 0.
  struct Case {
    std::vector<Cell2> h;
    int first1, first01, lastlc, lastsm, lastdr, last1, frstnz;
  } cases[] = {
      {cells({"10", ".0", "01"}), 1, 1, 1, 3, 3, 3, 1},
      {cells({".0", ".0", ".0"}), 0, 0, 0, 0, 0, 0, 1},
      {cells({"00", "00", "00"}), 0, 1, 0, 3, 0, 0, 0},
      {cells({"00", "11", "0 "}), 2, 1, 2, 3, 3, 3, 2},
      {cells({". ", "1 ", "0 "}), 2, 2, 2, 3, 3, 3, 1},
  };
  for (const auto& c : cases) {
    // The scans take their length from noccas and not from the vector, so it must follow each
    // history.
    data_set.noccas = static_cast<int>(c.h.size());
    EXPECT_EQ(input::first1(data_set, c.h), c.first1);
    EXPECT_EQ(input::first01(data_set, c.h), c.first01);
    EXPECT_EQ(input::lastlc(data_set, c.h), c.lastlc);
    EXPECT_EQ(input::lastsm(data_set, c.h), c.lastsm);
    EXPECT_EQ(input::lastdr(data_set, c.h), c.lastdr);
    EXPECT_EQ(input::last1(data_set, c.h), c.last1);
    EXPECT_EQ(input::frstnz(data_set, c.h), c.frstnz);
  }
  // With no occasions the scans must not look at the one cell present, although it would match.
  data_set.noccas = 0;
  auto any = cells({"11"});
  EXPECT_EQ(input::first1(data_set, any), 0);
  EXPECT_EQ(input::last1(data_set, any), 0);
}

TEST(IndexFunctions, TriangleAndOffDiagonalNumbering) {
  input::DataSet data_set;  // its occasions and strata size the numbering
  base::Listing listing;  // the test's own listing
  for (int n : {1, 2, 5, 9}) {
    data_set.noccas = n;
    // For n = 5, row 1 takes numbers 1 to 5 and cell (2, 2) is number 6.
    int expected = 0;
    for (int i = 1; i <= n; ++i)
      for (int j = i; j <= n; ++j) {
        ++expected;  // row after row, row i holding columns i..n
        EXPECT_EQ(input::lmdex(listing, data_set, i, j), expected) << n;
        EXPECT_EQ(input::lmdexgen(listing, i, j, n), expected) << n;
      }
  }
  for (int s : {2, 3, 5}) {
    data_set.nstrta = s;
    // The numbering starts after 2s. For s = 3 the pairs (1,2), (1,3) and (2,1) get 7, 8 and 9;
    // the diagonal takes no number.
    int expected = 2 * s;
    for (int i = 1; i <= s; ++i)
      for (int j = 1; j <= s; ++j)
        if (i != j) {
          EXPECT_EQ(input::lsdex(listing, data_set, i, j), ++expected) << s;
        }
  }
  data_set.nstrta = 2;
  EXPECT_EQ(input::lsdex(listing, data_set, 1, 2), 5);
  EXPECT_EQ(input::lsdex(listing, data_set, 2, 1), 6);
}

using IndexFaults = vorl_test::CaptureTest;

// Each call breaks one rule: a column left of the diagonal, column 5 of 4, and a diagonal pair.
// The row and column of the first are looked for in the listing, the column count of the second on
// the screen.
TEST_F(IndexFaults, OutOfRangeIsAProgrammingError) {
  data_set.noccas = 4;
  data_set.nstrta = 2;
  EXPECT_EQ(vorl_test::fatal_error([this] { input::lmdex(listing, data_set, 2, 1); }), "Programming error from LMDEX");
  EXPECT_NE(listing_text().find(" Row=           2     Col=           1\n"), std::string::npos) << listing_text();
  EXPECT_EQ(vorl_test::fatal_error(job, [this] { input::lmdexgen(listing, 1, 5, 4); }), "Programming error from LMDEXGEN");
  EXPECT_NE(screen().find("NCols="), std::string::npos);
  EXPECT_EQ(vorl_test::fatal_error([this] { input::lsdex(listing, data_set, 1, 1); }), "Programming error from LSDEX");
}

TEST(PrimaryPeriods, LengthsFromTheTimeIntervals) {
  input::DataSet data_set;
  model::Model model_;
  model_.data_set = &data_set;
  data_set.noccas = 6;
  model_.period_count = 3;
  data_set.timint.deallocate();
  data_set.timint.allocate(6);
  // A nonzero interval closes a period. Occasion 1 closes the first, occasion 4 the second after
  // three occasions, and occasions 5 and 6 are left for the third: 1 + 3 + 2 = 6.
  float t[6] = {1, 0, 0, 1, 0, 0};
  for (int k = 1; k <= 6; ++k) data_set.timint(k) = t[k - 1];
  count_period_lengths(model_);
  ASSERT_EQ(model_.period_lengths.extent(), 3);
  EXPECT_EQ(model_.period_lengths(1), 1);
  EXPECT_EQ(model_.period_lengths(2), 3);
  EXPECT_EQ(model_.period_lengths(3), 2);
  // More closing occasions than periods counted: nothing is stored past the array.
  model_.period_count = 2;
  count_period_lengths(model_);
  EXPECT_EQ(model_.period_lengths.extent(), 2);
}
