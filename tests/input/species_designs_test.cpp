// The design of the community states of multi-species occupancy read with
// its data: the species line and the printed containment matrix, the tables
// against the containment of the states' bit patterns, and the species
// counts and detection codes the reader refuses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/model_settings.h"
#include "input/data_set.h"
#include "input/species_designs.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/fortran_oracle.h"
#include "support/job.h"

namespace sm = status_module;

namespace {

class SpeciesDesigns : public vorl_test::CaptureTest {
 protected:
  void read(int species, int K, const std::string& records, int hist = 1) {
    read_data_set("proc chmatrix occasions=" + std::to_string(K) + " groups=1 hist=" + std::to_string(hist) +
                  " mixtures=" + std::to_string(species) + " etype=nspeciesocc;\n" + records + "\nproc stop;\n");
  }
  // The lines of the design in the listing: the species line and the matrix.
  std::string design_lines(std::size_t from = 0) {
    const std::string l = listing_text();
    const auto at = l.find(" Number of Species = ", from);
    if (at == std::string::npos) return "(none)";
    std::istringstream in(l.substr(at));
    std::string out, line;
    while (std::getline(in, line)) {
      if (!out.empty() && line.rfind("    COLS:", 0) != 0 && line.rfind(" ROW ", 0) != 0) break;
      out += line + "\n";
    }
    return out;
  }
};

TEST_F(SpeciesDesigns, TheMatrixIsPrintedAsItIsLaidOut) {
  // Written out by hand: state s contains state t when every species of t
  // is in s (3 = {1, 2}, 5 = {1, 3}, 6 = {2, 3}, 7 = all three).
  struct Case {
    int species;
    std::string lines;
  };
  const Case cases[] = {
      {1, " Number of Species = 1\n    COLS:  1\n ROW   1:  1\n"},
      {2, " Number of Species = 2\n    COLS:  1  2  3\n ROW   1:  1  0  0\n ROW   2:  0  1  0\n ROW   3:  1  1  1\n"},
      {3, " Number of Species = 3\n"
          "    COLS:  1  2  3  4  5  6  7\n"
          " ROW   1:  1  0  0  0  0  0  0\n"
          " ROW   2:  0  1  0  0  0  0  0\n"
          " ROW   3:  1  1  1  0  0  0  0\n"
          " ROW   4:  0  0  0  1  0  0  0\n"
          " ROW   5:  1  0  0  1  1  0  0\n"
          " ROW   6:  0  1  0  1  0  1  0\n"
          " ROW   7:  1  1  1  1  1  1  1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.species) + " species");
    const auto before = listing_text().size();
    read(c.species, 2, " 0000 1;");
    EXPECT_EQ(vorl_test::golden_difference(design_lines(before), c.lines), "");
    EXPECT_EQ(data_set.nspeciesocc, c.species);
  }
}

TEST_F(SpeciesDesigns, SevenSpeciesContinueTheirLinesAsTheFortranRuntimeDoes) {
  read(7, 2, " 0000 1;");
  // The same lines from gfortran: the containment by the bits of the state
  // numbers, written with the formats the design is printed with (a header or
  // row of more than 64 numbers goes on in a further line of its format).
  const auto run = vorl_test::run_fortran(R"(program design
  implicit none
  integer :: s, t
  integer :: a(127)
  write(*, '(1x,"Number of Species = ",i0)') 7
  write(*, '(4x,''COLS:'',64i3)') (t, t = 1, 127)
  do s = 1, 127
    do t = 1, 127
      a(t) = 0
      if (iand(s, t) == t) a(t) = 1
    end do
    write(*, '(1x,''ROW '',i3,'':'',64i3)') s, (a(t), t = 1, 127)
  end do
end program design
)");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(design_lines(), run.out);
}

TEST_F(SpeciesDesigns, TheTablesHoldTheContainmentOfTheStates) {
  for (int n : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(std::to_string(n) + " species");
    read(n, 1, " 00 1;");
    const int S = (1 << n) - 1;
    ASSERT_EQ(data_set.fdesign.extent(1), S);
    ASSERT_EQ(data_set.fdesign.extent(2), S);
    ASSERT_EQ(data_set.pdesign.extent(1), S);
    ASSERT_EQ(data_set.pdesign.extent(2), n);
    for (int s = 1; s <= S; ++s) {
      for (int t = 1; t <= S; ++t) EXPECT_EQ(data_set.fdesign(s, t), (s & t) == t ? 1 : 0) << s << " " << t;
      for (int r = 1; r <= n; ++r) EXPECT_EQ(data_set.pdesign(s, r), (s >> (r - 1)) & 1) << s << " " << r;
    }
  }
}

TEST_F(SpeciesDesigns, OtherDataTypesLeaveTheSpeciesAlone) {
  data_set.nspeciesocc = 5;
  read_data_set("proc chmatrix occasions=3 groups=1 hist=1 mixtures=3 etype=occupancy;\n 101 1;\nproc stop;\n");
  EXPECT_EQ(data_set.nspeciesocc, 5);
  EXPECT_FALSE(data_set.fdesign.allocated());
  EXPECT_EQ(listing_text().find("Number of Species"), std::string::npos);
}

TEST_F(SpeciesDesigns, CountsAndCodesBeyondTheSpeciesAreRefused) {
  struct Case {
    int species;
    std::string record;
    std::string error;  // empty: accepted
    std::string shown;  // the history shown before the error
  };
  const std::string beyond = " of the above history names a species beyond the ";
  const Case cases[] = {
      {2, " 0300 1;", "", ""},
      {2, " 0104 1;", "The detection code '04'" + beyond + "2 species of MIXTURES=.", " 0104\n"},
      {3, " 07.. 1;", "", ""},
      {3, " ..10 1;", "The detection code '10'" + beyond + "3 species of MIXTURES=.", " ..10\n"},
      {4, " ..10 1;", "", ""},
      {1, " 0002 1;", "The detection code '02'" + beyond + "1 species of MIXTURES=.", " 0002\n"},
      {6, " 6399 1;", "The detection code '99'" + beyond + "6 species of MIXTURES=.", " 6399\n"},
      {7, " 9999 1;", "", ""},
      {8, " 0000 1;", "", ""},
      {13, " 0000 1;",
       "MIXTURES=13 species of multi-species occupancy cannot be held: at most 12 species (4095 community states) "
       "are allowed.",
       ""},
      {256, " 0000 1;",
       "MIXTURES=256 species of multi-species occupancy cannot be held: at most 12 species (4095 community states) "
       "are allowed.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.species) + " species," + c.record);
    const auto before = listing_text().size();
    if (c.error.empty()) {
      read(c.species, 2, c.record);
      EXPECT_EQ(data_set.nspeciesocc, c.species);
      EXPECT_EQ(data_set.fdesign.extent(1), (1 << c.species) - 1);
      continue;
    }
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { read(c.species, 2, c.record); }), c.error);
    // Refused before any table is printed.
    const std::string l = listing_text().substr(before);
    EXPECT_EQ(l.find("    COLS:"), std::string::npos);
    if (!c.shown.empty()) {
      const auto shown = l.find(c.shown);
      EXPECT_NE(shown, std::string::npos) << l;
      EXPECT_LT(shown, l.find(" ERROR -- "));
    }
  }
}

}  // namespace
