// Records as values, array release and resize, text helpers.
#include <gtest/gtest.h>

#include "base/arrays.h"
#include "base/records.h"
#include "base/text_helpers.h"

namespace sm = status_module;

// Checks that records behave as values, and runs the array and text helpers against results
// written out by hand. A record is copied and one side changed, which shows whether the two share
// the arrays inside them, even two levels down. Release, resize and search are also given arrays
// with no storage or no elements, and the text helpers blank or empty text. Each test builds its
// own data, so none depends on the order they run in.
TEST(Records, CopiesOwnTheirArrays) {
  Encounter_record a;
  a.observed.allocate(2);
  a.observed(1) = 3.0f;
  a.enc_hist.allocate_bounds({Bounds(3)}, make_cell("1 "));
  Encounter_record b = a;
  EXPECT_FALSE(b.ind_covariates.allocated());
  b.observed(1) = 7.0f;
  b.enc_hist(2) = make_cell("0 ");
  EXPECT_EQ(a.observed(1), 3.0f);
  EXPECT_EQ(a.enc_hist(2), make_cell("1 "));

  Pim p;
  p.name = "Phi";
  p.pimrows.allocate(3);
  for (int r = 1; r <= 3; ++r) {
    p.pimrows(r).col.allocate(3);
    p.pimrows(r).col(1) = r;
  }
  Pim q = p;
  // This writes two levels down: if the copy shared its rows' own arrays, p's row 2 would read 99
  // as well.
  q.pimrows(2).col(1) = 99;
  EXPECT_EQ(p.pimrows(2).col(1), 2);
  EXPECT_EQ(q.pimrows.extent(), 3);
  q = q;  // onto itself: nothing changes
  EXPECT_EQ(q.pimrows(2).col(1), 99);
}

TEST(Release, FreesOnceAndLeavesAnArrayWithoutStorageAlone) {
  FArray<double, 1> a;
  a.allocate(0);  // storage, no elements
  sm::real8_free1(a, "a");
  EXPECT_FALSE(a.allocated());
  sm::real8_free1(a, "a");
  EXPECT_FALSE(a.allocated());

  FArray<Encounter_record, 1> recs;
  recs.allocate(2);
  recs(1).observed.allocate(1);  // the other parts hold nothing
  sm::encounter_data_free1(recs, "encounters");
  EXPECT_FALSE(recs.allocated());

  FArray<Charray, 1> texts;
  texts.allocate(3);
  texts(2).text = "x";
  sm::charray_free1(texts, "glabel");
  EXPECT_FALSE(texts.allocated());
}

TEST(Resize, KeepsTheSharedPartAndZeroFillsTheRest) {
  auto make = [] {
    FArray<int, 2> a;
    a.allocate(3, 4);
    // Each value encodes its place, so a(2, 3) is 23 and an element that lands in the wrong row or
    // column after a resize shows up.
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 3; ++i) a(i, j) = 10 * i + j;
    return a;
  };
  // n is the new extent of dimension dim and the other extent stays. {9, 3} names a dimension a
  // matrix lacks, so 3 by 4 is kept; {0, 2} leaves 3 by 0, still allocated.
  struct Case {
    int n, dim, rows, cols;
  } cases[] = {{6, 2, 3, 6}, {2, 1, 2, 4}, {4, 2, 3, 4}, {9, 3, 3, 4}, {0, 2, 3, 0}, {5, 1, 5, 4}};
  for (auto c : cases) {
    auto a = make();
    sm::array_resize_int2(a, c.n, c.dim);
    ASSERT_TRUE(a.allocated());
    EXPECT_EQ(a.extent(1), c.rows);
    EXPECT_EQ(a.extent(2), c.cols);
    for (int j = 1; j <= c.cols; ++j)
      for (int i = 1; i <= c.rows; ++i) EXPECT_EQ(a(i, j), (i <= 3 && j <= 4) ? 10 * i + j : 0) << i << "," << j;
  }
  FArray<double, 1> v;
  v.allocate(3);
  v(3) = 2.5;
  sm::array_resize_real64(v, 5);
  EXPECT_EQ(v(3), 2.5);
  EXPECT_EQ(v(5), 0.0);
}

TEST(TextHelpers, CaseConversionLocateAndTranslate) {
  std::string t = "Ab1-z\xc3\xa9  ";
  std::string up = t, low = t;
  sm::cvtcas(up);
  sm::cvtlcas(low);
  EXPECT_EQ(up, "AB1-Z\xc3\xa9  ");
  EXPECT_EQ(low, "ab1-z\xc3\xa9  ");

  FArray<Charray, 1> names;
  EXPECT_EQ(sm::findloc_ch(names, "AGE"), 0);
  // The fourth name is never set; it is what the empty and all-blank texts match, since trailing
  // blanks do not count.
  names.allocate(4);
  names(1).text = "AGE";
  names(2).text = "WEIGHT";
  names(3).text = "AGE";
  struct Case {
    const char* text;
    int position;
  } cases[] = {{"AGE", 1}, {"AGE   ", 1}, {"age", 0}, {"WEIGHT", 2}, {"", 4}, {"  ", 4}, {"LENGTH", 0}};
  for (auto c : cases) EXPECT_EQ(sm::findloc_ch(names, c.text), c.position) << "'" << c.text << "'";

  EXPECT_EQ(sm::translate("abcab", "ab", "xy"), "xycxy");
  // A replacement is looked up again: a becomes b, then c, so all five characters end as c.
  EXPECT_EQ(sm::translate("abcab", "ab", "bc"), "ccccc");
  // Cycles (a character onto itself, two onto each other) end instead of
  // looping for ever.
  EXPECT_EQ(sm::translate("aa", "a", "a"), "aa");
  // Only the length and the letters are checked, so the test does not fix where a cycle ends.
  auto swapped = sm::translate("abab", "ab", "ba");
  EXPECT_EQ(swapped.size(), 4u);
  EXPECT_EQ(swapped.find_first_not_of("ab"), std::string::npos);
}

TEST(TextHelpers, BlanksTrimmedAndLeftAdjusted) {
  struct Case {
    const char* text;
    const char* left, *right, *adjusted;
  } cases[] = {
      {"  12.5  ", "12.5  ", "  12.5", "12.5    "},
      {"ab", "ab", "ab", "ab"},
      {"   ", "", "", "   "},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sm::trim_left(c.text), c.left) << '"' << c.text << '"';
    EXPECT_EQ(sm::trim_right(c.text), c.right) << '"' << c.text << '"';
    EXPECT_EQ(sm::adjustl(c.text), c.adjusted) << '"' << c.text << '"';
  }
}

// An element count beyond what can be addressed is refused, not wrapped
// around to a small array that the bounds would then overrun; the array
// keeps what it held.
TEST(FArrayAllocation, CountsBeyondTheAddressSpaceAreRefused) {
  FArray<double, 3> a(2, 3, 4);
  a(2, 3, 4) = 7.0;
  const int big = 1 << 30;
  EXPECT_THROW(a.allocate(big, big, big), std::length_error);  // 2^90 wraps a 64-bit count
  // The count itself fits in an unsigned 64-bit integer, but at 8 bytes each the size is 2^66,
  // which would wrap to 0.
  EXPECT_THROW(a.allocate(big, big, 8), std::length_error);    // 2^63 doubles
  EXPECT_TRUE(a.allocated());
  EXPECT_EQ(a.extent(3), 4);
  EXPECT_EQ(a(2, 3, 4), 7.0);
  a.allocate(big, 0, big);  // empty: no elements at all
  EXPECT_EQ(a.size(), 0u);
}
