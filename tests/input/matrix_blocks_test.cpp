// The data blocks that are tables rather than histories: KNOWN FATE, NEST
// and RECOVERY, with the histories, counts and tallies they make, and their
// warnings and faults; and the codes of the Barker design refused as the
// data are read.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

class MatrixBlocks : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 1;
  }
  void read(const std::string& text) { read_data_set(text + "\nproc stop;\n"); }
  // Every record's history and its count in group g.
  std::map<std::string, float> counts(int g = 1) {
    std::map<std::string, float> out;
    for (int i = 1; i <= data_set.nhist; ++i) {
      std::string h;
      for (auto c : data_set.encounters(i).enc_hist) h += std::string{c[0], c[1]};
      out[h] += data_set.encounters(i).observed(g);
    }
    return out;
  }
  std::string fatal(const std::string& text) {
    return vorl_test::fatal_error([&] { read(text); });
  }
};

}  // namespace

TEST_F(MatrixBlocks, KnownFateMatrixGivesOneHistoryPerFateAndTheAnimalsAtRisk) {
  read("proc chmatrix occasions=3 groups=1 hist=10 etype=known;\nknown fate group=1;\n10 2;\n8 0;\n8 1;");
  const std::map<std::string, float> want = {{"110000", 2}, {"100000", 8}, {"001000", 8}, {"000011", 1}, {"000010", 7}};
  EXPECT_EQ(counts(), want);
  EXPECT_EQ(data_set.u(1, 1, 1), 10.0f);
  EXPECT_EQ(data_set.u(2, 1, 1), 8.0f);
  EXPECT_EQ(data_set.u(3, 1, 1), 8.0f);
  EXPECT_NE(listing_text().find("Number of unique encounter histories read was 5."), std::string::npos);
  // Every line of the block is echoed as a data line.
  EXPECT_NE(listing_text().find(" INPUT ---        8 1;\n"), std::string::npos) << listing_text();
}

TEST_F(MatrixBlocks, KnownFateBlocksOfTwoGroupsPoolEqualHistoriesAndCloneTheCounts) {
  read(
      "proc chmatrix occasions=2 groups=2 hist=10 etype=known dataclones=2;\n"
      "known fate group 2;\n5 1;\n4 0;\nknown fate group=1 group=1;\n3 1.5;\n6 2;\n1100 1 1;");
  EXPECT_EQ(counts(1), (std::map<std::string, float>{{"1100", 3 + 2}, {"1000", 3}, {"0011", 4}, {"0010", 8}}));
  EXPECT_EQ(counts(2), (std::map<std::string, float>{{"1100", 2 + 2}, {"1000", 8}, {"0011", 0}, {"0010", 8}}));
  // The block's count of animals at risk replaces the tally; the record
  // read after it adds its own.
  EXPECT_EQ(data_set.u(1, 1, 1), 6.0f + 2.0f);
  EXPECT_EQ(data_set.u(2, 1, 1), 12.0f);
  EXPECT_EQ(data_set.u(1, 2, 1), 10.0f + 2.0f);
  EXPECT_EQ(data_set.u(2, 2, 1), 8.0f);
}

TEST_F(MatrixBlocks, NestRecordsGiveTheDaysFoundLastSeenAndChecked) {
  read(
      "proc chmatrix occasions=10 groups=2 hist=10 etype=nest;\nnest group=1;\n2 5 5 0 3;\n2 5 8 1 1;\n"
      "nest group=2;\n1 1 4 1 2;\nproc estimate;");
  EXPECT_EQ(counts(1), (std::map<std::string, float>{
                           {"00100000100000000000", 3}, {"00100000100000010000", 1}, {"10000001000000000000", 0}}));
  EXPECT_EQ(counts(2)["10000001000000000000"], 2.0f);
  EXPECT_EQ(data_set.u(2, 1, 1), 4.0f);
  EXPECT_EQ(data_set.u(1, 2, 1), 2.0f);
  // The PROC statement that ended the blocks is left current.
  EXPECT_EQ(reader.words(1).text, "PROC");
  EXPECT_EQ(reader.words(2).text, "ESTIMATE");
}

TEST_F(MatrixBlocks, FaultyNestRecordsAreSkippedWithAWarning) {
  read(
      "proc chmatrix occasions=10 groups=1 hist=10 etype=nest;\nnest group=1;\n"
      "2 5 5 1 1;\n5 3 8 1 1;\n4 4 4 0 1;\n2 5 12 1 1;\n0 2 3 1 1;\n2 5 8 0 1;\n2 2 6 0 1;\n3 4 6 1 7;");
  EXPECT_EQ(counts(), (std::map<std::string, float>{{"00001010000100000000", 7}}));
  EXPECT_EQ(data_set.u(3, 1, 1), 7.0f);
  const std::string l = listing_text(), s = screen();
  for (const char* w :
       {"Invalid observation -- last 2 times equal and fate>0.", "Invalid observation -- times ordered correctly?",
        "Invalid observation -- all times same.", "Maximum time exceeds number of occasions.",
        "Minimum time is <= zero.", "Possibly invalid observation -- last 2 times not equal and fate=0.",
        "Invalid observation -- first 2 times equal and fate=0."})
    EXPECT_NE(l.find(std::string("  * *  WARNING  * *   ") + w), std::string::npos) << w;
  // The times of the record, then the time at fault (free-format lines),
  // on the screen copy and the listing, ahead of the warning.
  for (const std::string& out : {l, s}) {
    EXPECT_NE(out.find("4           4           4\n  Incorrect time is            4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2           5          12\n  Incorrect time is           12\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0           2           3\n  Incorrect time is            0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("5           3           8\n"), std::string::npos) << out;
  }
}

// The data section ends with the nest blocks; a TIME, GLABEL or
// ICOVARIATES statement that stops them is left current for the job
// driver, which takes only a procedure there.
TEST_F(MatrixBlocks, NestBlocksEndTheDataSection) {
  read("proc chmatrix occasions=6 groups=1 hist=10 etype=nest;\nnest group=1;\n1 2 3 1 1;\ntime intervals 1 1 1 1 1;");
  EXPECT_EQ(data_set.nhist, 1);
  EXPECT_EQ(reader.words(1).text, "TIME");
}

TEST_F(MatrixBlocks, NestRecordsShownWithDebug) {
  read("proc chmatrix occasions=4 groups=1 hist=10 etype=nest debug;\nnest group=1;\n1 2 4 1 3;");
  const std::string line = "10100001";
  for (const std::string& out : {listing_text(), screen()}) {
    const auto at = out.find(" " + line + " ");
    ASSERT_NE(at, std::string::npos) << out;
    // the cells, then i, j, k, the fate, the number of nests and the group
    std::istringstream rest(out.substr(at + line.size() + 1, out.find('\n', at) - at - line.size() - 1));
    double v[6];
    for (double& x : v) rest >> x;
    EXPECT_EQ(std::vector<double>(v, v + 6), (std::vector<double>{1, 2, 4, 1, 3, 1})) << out;
  }
}

TEST_F(MatrixBlocks, NestRecordsWithCovariates) {
  read(
      "proc chmatrix occasions=6 groups=1 hist=10 etype=nest icovar=1;\nnest group=1;\n1 3 3 0 1 2.5;\n"
      "1 3 3 0 1 4 9;");
  ASSERT_EQ(data_set.nhist, 2);  // with covariates every nest is a record of its own
  EXPECT_EQ(data_set.encounters(1).ind_covariates(1), 2.5);
  EXPECT_EQ(data_set.encounters(2).ind_covariates(1), 4.0);
}

TEST_F(MatrixBlocks, RecoveryMatrixWithItsReleases) {
  read("proc chmatrix occasions=3 groups=1 hist=12 etype=dead;\nrecovery group=1;\n5 3 1;\n4 2;\n6;\n100 80 50;");
  const std::map<std::string, float> want = {{"110000", 5},  {"100100", 3},  {"100001", 1},
                                             {"001100", 4},  {"001001", 2},  {"000011", 6},
                                             {"100000", 91}, {"001000", 74}, {"000010", 44}};
  EXPECT_EQ(counts(), want);
  EXPECT_EQ(data_set.u(1, 1, 1), 100.0f);
  EXPECT_EQ(data_set.u(2, 1, 1), 80.0f);
  EXPECT_EQ(data_set.u(3, 1, 1), 50.0f);
}

// Counts of the blocks times the data-clone factor beyond 32-bit integers:
// the products are exact (each a multiple of 2^k that a float holds).
TEST_F(MatrixBlocks, ClonedCountsBeyond32BitsAreKept) {
  read("proc chmatrix occasions=3 groups=1 hist=12 etype=dead dataclones=65536;\nrecovery group=1;\n"
       "65536 3 1;\n4 2;\n6;\n131072 80 50;");
  EXPECT_EQ(counts().at("110000"), 4294967296.0f);
  EXPECT_EQ(counts().at("100000"), (131072.0f - 65536.0f - 4.0f) * 65536.0f);
  EXPECT_EQ(data_set.u(1, 1, 1), 131072.0f * 65536.0f);
  read("proc chmatrix occasions=10 groups=1 hist=5 etype=nest dataclones=65536;\nnest group=1;\n2 5 5 0 65536;");
  EXPECT_EQ(data_set.u(2, 1, 1), 4294967296.0f);
}

TEST_F(MatrixBlocks, RecoveryMatrixWithoutReleasesTalliesTheRecoveries) {
  // Recoveries conditional on recovery read no releases row; zeros make no
  // history.
  read("proc chmatrix occasions=3 groups=1 hist=12 etype=bto;\nrecovery group=1;\n5 0 1;\n4 2;\n0;\n110000 2;");
  EXPECT_EQ(counts(), (std::map<std::string, float>{{"110000", 7}, {"100001", 1}, {"001100", 4}, {"001001", 2}}));
  EXPECT_EQ(data_set.u(1, 1, 1), 6.0f + 2.0f);
  EXPECT_EQ(data_set.u(2, 1, 1), 6.0f);
  EXPECT_EQ(data_set.u(3, 1, 1), 0.0f);
}

TEST_F(MatrixBlocks, FaultsOfTheBlocks) {
  const std::string known = "proc chmatrix occasions=3 groups=2 hist=10 etype=known;\n";
  const std::string nest = "proc chmatrix occasions=6 groups=1 hist=10 etype=nest;\n";
  const std::string nest1 = "proc chmatrix occasions=6 groups=1 hist=10 etype=nest icovar=1;\n";
  const std::string dead = "proc chmatrix occasions=3 groups=1 hist=10 etype=dead;\n";
  struct Case {
    std::string input, message;
  } cases[] = {
      {known + "known fate;\n1 0;\n1 0;\n1 0;", "Group # for this known fate data matrix was not specified."},
      {known + "known fate group=-1;\n1 0;\n1 0;\n1 0;", "Group # for this known fate data matrix was not specified."},
      {known + "known fate group=3;\n1 0;\n1 0;\n1 0;",
       "Group # for this known fate data matrix is > number of groups specified."},
      {known + "known fate group=1;\n10 2;\n8 0 1;\n8 1;",
       "Number of values specified is incorrect for this type of data."},
      {nest + "nest;\n1 2 3 1 1;", "Group # for this nest survival data matrix was not specified."},
      {nest + "nest group=2;\n1 2 3 1 1;",
       "Group # for this nest survival data matrix is > number of groups specified."},
      {nest + "nest group=1;\n1 2 3 1;", "Too few data values for following record."},
      {nest + "nest group=1;\n1 2 3;", "Number of values specified is incorrect for this type of data."},
      {nest1 + "nest group=1;\n1 2 3 1 1;", "Not enough individual covariates specified on this record."},
      {nest1 + "nest group=1;\n1 2 3 1;", "Number of values specified is incorrect for this type of data."},
      {dead + "recovery;\n1 2 3;\n1 2;\n1;\n10 10 10;", "Group # for this recovery matrix was not specified."},
      {dead + "recovery group=2;\n1 2 3;\n1 2;\n1;\n10 10 10;",
       "Group # for this recovery matrix is > number of groups specified."},
      {dead + "recovery group=1;\n1 2 3;\n1 2 3;\n1;\n10 10 10;",
       "Number of recoveries specified is incorrect for this number of occasions."},
      {dead + "recovery group=1;\n1 2 3;\n1 2;\n1;\n10 10;",
       "Number of releases specified is incorrect for number of occasions."},
      // Fewer releases than recoveries would leave a negative count of
      // animals never recovered.
      {dead + "recovery group=1;\n1 2 3;\n1 2;\n1;\n10 2 10;",
       "Number of releases on occasion 2 is less than the number recovered in this recovery matrix."},
  };
  for (const auto& c : cases) EXPECT_EQ(fatal(c.input), c.message) << c.input;
}

// The code of the Barker design's last interval that its likelihood cannot
// read is refused with the data, not met inside the history sum; so is a
// found-dead code before the last encounter. Earlier interval codes are
// read as resighted or not, as the likelihood reads them.
TEST_F(MatrixBlocks, BarkerCodesAreCheckedWhenRead) {
  const std::string wide = "proc chmatrix occasions=2 groups=1 hist=3 etype=barker strata=3;\nstrata 1 2 3;\n";
  const std::string plain = "proc chmatrix occasions=2 groups=1 hist=3 etype=barker;\n";
  struct Case {
    std::string input, message;
  } cases[] = {
      {wide + "1013 5;", "Error in Barker capture history: 3"},
      {wide + "1310 5;\n1013 5;", "Error in Barker capture history: 3"},
      {wide + "101. 5;", "Error in Barker capture history: ."},
      {wide + "1.00 5;", "Error in Barker capture history: ."},
      {plain + "1102 5;", "History number 1 Encounters after a dead recovery: 1102"},
      {plain + "1012 5;\n1101 5;", "History number 2 Encounters after a dead recovery: 1101"},
  };
  for (const auto& c : cases) EXPECT_EQ(fatal(c.input), c.message) << c.input;
  read(plain + "1012 5;\n1200 3;\n1100 2;");
  EXPECT_EQ(data_set.nhist, 3);
  read(wide + "1310 4;\n1.20 1;");
  EXPECT_EQ(data_set.nhist, 2);
}
