// Page layout, warnings and the floating-point report.
#include <gtest/gtest.h>

#include <cfenv>
#include <regex>
#include <sstream>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
#include "base/runtime.h"
#include "support/capture.h"

namespace sm = status_module;
using vorl_test::CaptureTest;

namespace {
// getline drops the newline, so a final one adds no extra element: a text of two ended lines gives
// two strings, and an empty text gives none. The line counts asserted below rest on this.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}
int count_char(const std::string& s, char c) { return static_cast<int>(std::count(s.begin(), s.end(), c)); }
}  // namespace

using Listing = CaptureTest;

TEST_F(Listing, HeaderLayoutOnFirstAndLaterPages) {
  listing.headng();
  // Reserving three lines writes nothing, so the ten lines counted below are just two headers of
  // five lines each.
  listing.linchk(3);
  listing.headng();
  auto l = split_lines(listing_text());
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], " " + std::string(sm::page_title));  // page 1: the break character is a blank
  std::regex third(R"( v{39}  [ 0-9]\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d    Page  001)");
  EXPECT_TRUE(std::regex_match(l[2], third)) << l[2];
  EXPECT_EQ(l[3].size(), 76u);
  EXPECT_EQ(l[3].substr(0, 4), " - -");
  EXPECT_EQ(l[4], " ");
  EXPECT_EQ(l[6], "\f" + std::string(sm::page_title));
  EXPECT_NE(l[7].find(" Page  002"), std::string::npos);
  EXPECT_EQ(listing.npage, 2);
  EXPECT_EQ(listing.newpag, 1);
}

// A title takes one line of the page, so 45 countable lines remain instead of 46. The inner loop
// uses up exactly that room without leaving the page, and one more reservation must start the next
// one.
TEST_F(Listing, PageHoldsFortySixCountedLinesOrFortyFiveWithTitle) {
  for (std::string title : {"", "A study"}) {
    listing.npage = 0;
    listing.lines = 0;
    listing.titstr = title;
    listing.headng();
    int first = listing.npage;
    int room = title.empty() ? 46 : 45;
    for (int k = 0; k < room; ++k) listing.linchk(1);
    EXPECT_EQ(listing.npage, first) << "title '" << title << "'";
    listing.linchk(1);
    EXPECT_EQ(listing.npage, first + 1) << "title '" << title << "'";
  }
  EXPECT_NE(listing_text().find("\n A study\n"), std::string::npos);
}

// The field lines counts down the room left on the page. A block of 60 does not fit in 46, so page
// 2 is started and lines becomes 46 - 60 = -14. Even a single line is more than that, so the next
// call moves on to page 3.
TEST_F(Listing, OversizeBlockLeavesLinesNegativeAndNextReservationBreaksPage) {
  listing.headng();
  listing.linchk(60);  // more than a page: new page, then counted across its end
  EXPECT_EQ(listing.npage, 2);
  EXPECT_EQ(listing.lines, 46 - 60);
  listing.linchk(1);
  EXPECT_EQ(listing.npage, 3);
}

// With maxlin at 0 neither 1000 reserved lines nor a second headng brings out another header, and
// linchk and warn leave the line count alone.
TEST_F(Listing, WithoutPagingOneHeaderAndNoFormFeed) {
  listing.maxlin = 0;
  listing.headng();
  int lines_after = listing.lines;
  for (int k = 0; k < 200; ++k) listing.linchk(5);
  listing.headng();
  listing.warn("w");
  EXPECT_EQ(listing.lines, lines_after);
  std::string text = listing_text();
  EXPECT_EQ(count_char(text, '\f'), 0);
  EXPECT_EQ(text.find(sm::page_title), text.rfind(sm::page_title));
  EXPECT_EQ(text.substr(0, 2), "\n ");
}

TEST_F(Listing, PageNumberFieldShowsAtLeastThreeDigitsOrAsterisks) {
  struct Case {
    int page;
    const char* shown;
  } cases[] = {{1, " Page  001"}, {999, " Page  999"}, {1000, " Page 1000"}, {99999, " Page99999"},
               {100000, " Page*****"}};
  for (auto c : cases) {
    // headng adds one to npage before it prints, so the field is set one below the wanted page.
    // The number has five places: 1 shows as two blanks and 001, while 100000 needs six digits and
    // becomes asterisks.
    listing.npage = c.page - 1;
    listing.headng();
    EXPECT_NE(listing_text().find(c.shown), std::string::npos) << c.page;
  }
}

TEST_F(Listing, SectionHeadingSkipsBlankLinesRightAfterHeader) {
  listing.headng();
  // The text is centred in the given width: (11 - 3) / 2 = 4 blanks before ABC. The last argument
  // is the number of blank lines above it, which are dropped here because the header has just been
  // written.
  listing.sectionhead("ABC", 11, 2);  // at the top of a page: no blank lines
  listing.sectionhead("ABC", 11, 2);
  listing.sectionhead(std::string(20, 'x'), 11, 0);  // wider than the width: one blank
  listing.sectionhead("ABCD", 11, 1);              // (11 - 4) / 2 = 3
  auto l = split_lines(listing_text());
  ASSERT_EQ(l.size(), 12u);
  EXPECT_EQ(l[5], "    ABC");
  EXPECT_EQ(l[6], "");
  EXPECT_EQ(l[7], "");
  EXPECT_EQ(l[8], "    ABC");
  EXPECT_EQ(l[9], " " + std::string(20, 'x'));
  EXPECT_EQ(l[10], "");
  EXPECT_EQ(l[11], "   ABCD");
}

// Colour changes the screen copy alone; the listing text is the same for both settings. The colour
// is reset before the message, so just the WARNING marker is coloured.
TEST_F(Listing, WarningsOnListingAndScreen) {
  struct Case {
    int color;
    bool numbered;
    const char* listing;
    const char* screen;
  } cases[] = {
      {0, false, "\n   * *  WARNING  * *   Lines per page set to 50. \n",
       "\n   * *  WARNING  * *  Lines per page set to 50. \n"},
      {1, false, "\n   * *  WARNING  * *   Lines per page set to 50. \n",
       "\n \x1b[33m  * *  WARNING  * *  \x1b[0m Lines per page set to 50. \n"},
      {0, true, "\n   * *  WARNING  * *   Error number -12 Lines per page set to 50. \n",
       "\n   * *  WARNING  * *   Error number -12 Lines per page set to 50. \n"},
      {1, true, "\n   * *  WARNING  * *   Error number -12 Lines per page set to 50. \n",
       "\n \x1b[33m  * *  WARNING  * *  \x1b[0m Error number -12 Lines per page set to 50. \n"},
  };
  listing.maxlin = 0;  // keep the header out of the comparison
  listing.headng();
  std::size_t lstart = listing_text().size();
  for (const auto& c : cases) {
    listing.color_output = c.color;
    std::size_t sstart = screen().size();
    lstart = listing_text().size();
    if (c.numbered)
      listing.warnum("Lines per page set to 50.", -12);
    else
      listing.warn("Lines per page set to 50.");
    EXPECT_EQ(listing_text().substr(lstart), c.listing);
    EXPECT_EQ(screen().substr(sstart), c.screen);
  }
}

TEST_F(Listing, WarningReservesTwoLines) {
  listing.headng();
  int before = listing.lines;
  listing.warn("x");
  EXPECT_EQ(listing.lines, before - 2);
}

// The number of backspaces is the length of the text without trailing blanks, plus two: 3 + 2 = 5
// for "50%" and 2 + 2 = 4 for "ab". The colour codes take no room on the screen and are not
// counted.
TEST_F(Listing, ProgressTextBackspacesOverItsOwnLength) {
  listing.color_output = 0;
  listing.outtext("50%   ");
  listing.color_output = 1;
  listing.outtext("ab");
  EXPECT_EQ(screen(), std::string(5, '\b') + "50% " + std::string(4, '\b') + "\x1b[36mab\x1b[0m  ");
}

TEST_F(Listing, FloatingPointReport) {
  listing.maxlin = 0;
  listing.headng();
  std::size_t start = listing_text().size();

  // Inexact alone: nothing written, nothing cleared.
  runtime::clear_fp_flags();
  std::feraiseexcept(FE_INEXACT);
  listing.check_ieee_exceptions("reading data");
  EXPECT_EQ(listing_text().size(), start);
  // The flag stays set, which is why the next table shows inexact T although only invalid is
  // raised there.
  EXPECT_TRUE(std::fetestexcept(FE_INEXACT));

  // Invalid alone: no warning, but the table, and every flag cleared.
  std::feraiseexcept(FE_INVALID);
  // Trailing blanks of the phrase are cut, so the colon follows the last word directly.
  listing.check_ieee_exceptions("during optimization   ");
  EXPECT_EQ(listing_text().substr(start),
            "     IEEE flag status during optimization:\n"
            "     overflow       F\n"
            "     divide by zero F\n"
            "     invalid        T\n"
            "     underflow      F\n"
            "     inexact        T\n\n");
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);

  // Overflow and underflow: two warnings in order, then the table.
  start = listing_text().size();
  std::feraiseexcept(FE_UNDERFLOW | FE_OVERFLOW);
  listing.check_ieee_exceptions("reading data");
  std::string text = listing_text().substr(start);
  auto over = text.find("Numerical overflow occurred reading data. ");
  auto under = text.find("Numerical underflow occurred reading data. ");
  auto table = text.find("IEEE flag status reading data:");
  EXPECT_NE(over, std::string::npos);
  EXPECT_LT(over, under);
  EXPECT_LT(under, table);
  EXPECT_EQ(text.find("Divide by zero"), std::string::npos);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

// The smallest int is written as -2147483647 - 1 because 2147483648 alone does not fit an int.
TEST(Adjustfmt, ShortestDecimalText) {
  struct Case {
    int n;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {999999, "999999"}, {1000000, "1000000"}, {-42, "-42"},
               {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (auto c : cases) EXPECT_EQ(sm::adjustfmt(c.n), c.text);
}

// The eight values are year, month, day, offset from UTC in minutes, hour, minute, second and
// millisecond. February has 29 days in 2024 and 2000 but 28 in 2023 and 1900. The last case shows
// that the offsets are not used: 10:00:00.000 to 10:00:01.500 gives 1.5 / 60 = 0.025 minutes in
// spite of 60 and -300.
TEST(ElapsedMinutes, GregorianCalendarInSinglePrecision) {
  struct Case {
    std::array<int, 8> a, b;
    float minutes;
  } cases[] = {
      {{2023, 12, 31, 0, 23, 59, 30, 0}, {2024, 1, 1, 0, 0, 0, 30, 0}, 1.0f},
      {{2024, 2, 28, 0, 12, 0, 0, 0}, {2024, 3, 1, 0, 12, 0, 0, 0}, 2880.0f},
      {{2023, 2, 28, 0, 12, 0, 0, 0}, {2023, 3, 1, 0, 12, 0, 0, 0}, 1440.0f},
      {{1900, 2, 28, 0, 0, 0, 0, 0}, {1900, 3, 1, 0, 0, 0, 0, 0}, 1440.0f},
      {{2000, 2, 28, 0, 0, 0, 0, 0}, {2000, 3, 1, 0, 0, 0, 0, 0}, 2880.0f},
      {{2026, 1, 1, 60, 10, 0, 0, 0}, {2026, 1, 1, -300, 10, 0, 1, 500}, 1.5f / 60.0f},
  };
  // Single precision: minutes of the day near 600 keep about four decimals.
  for (const auto& c : cases) EXPECT_NEAR(sm::elaspedminutes(c.a, c.b), c.minutes, 1e-4);
}
