// Failed writes of the text units that report them.
#include <gtest/gtest.h>

#include <omp.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/units.h"
#include "support/job.h"

namespace {

struct Report {
  std::string what, name;
  int err;
  bool in_parallel;
};
std::vector<Report> reports;

void record(units::TextUnit& unit, int err) {
  reports.push_back({unit.what(), unit.name(), err, omp_in_parallel() != 0});
  unit.abandon();
}

class TextUnitFailures : public ::testing::Test {
 protected:
  void SetUp() override { reports.clear(); }
};

}  // namespace

TEST_F(TextUnitFailures, AFullDeviceIsReportedOnceWithTheSystemsReason) {
  units::TextUnit unit("listing", record);
  ASSERT_TRUE(unit.open_write("/dev/full"));
  unit.write("a line\n");  // buffered: nothing has reached the device yet
  EXPECT_TRUE(reports.empty());
  unit.flush();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].what, "listing");
  EXPECT_EQ(reports[0].name, "/dev/full");
  EXPECT_EQ(reports[0].err, ENOSPC);
  unit.write("more\n");
  unit.close();
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(TextUnitFailures, AFailedCloseIsReported) {
  units::TextUnit unit("residual", record);
  ASSERT_TRUE(unit.open_write("/dev/full"));
  unit.write("row\n");
  unit.close();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].what, "residual");
  EXPECT_EQ(reports[0].err, ENOSPC);
}

TEST_F(TextUnitFailures, ABufferLargerThanTheStreamsFailsAtTheWrite) {
  units::TextUnit unit("listing", record);
  ASSERT_TRUE(unit.open_write("/dev/full"));
  unit.write(std::string(1 << 20, 'x'));
  EXPECT_EQ(reports.size(), 1u);
}

// Inside the parallel history sum nothing may end the run: the failure is
// latched and reported by the next write outside the region.
TEST_F(TextUnitFailures, AFailureInsideAParallelRegionIsReportedAfterIt) {
  units::TextUnit unit("listing", record);
  ASSERT_TRUE(unit.open_write("/dev/full"));
#pragma omp parallel num_threads(2)
  {
    unit.write("from a worker\n");
    unit.flush();
  }
  EXPECT_TRUE(reports.empty());
  unit.write("after the loop\n");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].in_parallel);
}

TEST_F(TextUnitFailures, UnitsThatDoNotReportStaySilentAndGoodFilesAreUntouched) {
  units::TextUnit quiet;
  ASSERT_TRUE(quiet.open_write("/dev/full"));
  quiet.write("x\n");
  quiet.close();
  EXPECT_TRUE(reports.empty());

  const std::string dir = vorl_test::fresh_dir("text_unit_good");
  units::TextUnit good("listing", record);
  ASSERT_TRUE(good.open_write(dir + "/out.lst"));
  good.write("kept\n");
  good.close();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(vorl_test::read_file(dir + "/out.lst"), "kept\n");
}

// Held writes reach the file in the order written: a block at a time, at a
// flush, and at the release, also when the holding scope is left by an
// exception. The file here takes each write at once, as standard error does.
TEST(TextUnitHeldWrites, ReachTheFileInOrderAtABlockAFlushOrTheRelease) {
  const std::string dir = vorl_test::fresh_dir("text_unit_held");
  const std::string path = dir + "/screen";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::setvbuf(f, nullptr, _IONBF, 0), 0);
  units::TextUnit unit;
  unit.attach(f);
  const auto on_disk = [&] { return vorl_test::read_file(path); };

  std::string expected = "before\n";
  unit.write("before\n");
  EXPECT_EQ(on_disk(), expected);
  {
    units::HeldWrites held(unit);
    unit.write("one\n");
    EXPECT_EQ(on_disk(), expected);  // held
    const std::string long_text(70000, 'b');
    unit.write(long_text);  // more than a block: all so far goes out
    expected += "one\n" + long_text;
    EXPECT_EQ(on_disk(), expected);
    unit.write("two\n");
    EXPECT_EQ(on_disk(), expected);
    unit.flush();
    expected += "two\n";
    EXPECT_EQ(on_disk(), expected);
    unit.write("three\n");
    held.release();
    expected += "three\n";
    EXPECT_EQ(on_disk(), expected);
    unit.write("after\n");  // no longer held
    expected += "after\n";
    EXPECT_EQ(on_disk(), expected);
  }
  try {
    units::HeldWrites held(unit);
    unit.write("last\n");
    throw std::runtime_error("a stop");
  } catch (const std::runtime_error&) {
  }
  expected += "last\n";
  EXPECT_EQ(on_disk(), expected);
  unit.close();
  std::fclose(f);
}
