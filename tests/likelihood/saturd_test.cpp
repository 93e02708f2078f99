// The saturated model against hand calculations.
#include <gtest/gtest.h>

#include <cmath>

#include "base/job.h"
#include "driver/vorl_job.h"
#include "likelihood/saturd.h"
#include "model/data_module.h"
#include "support/capture.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
// A test hands its PROC text to read, then calls saturd, which fills the four result members
// checked afterwards. The members carry over between calls, so a second data set in one test
// checks that saturd overwrites them.
class Saturated : public vorl_test::CaptureTest {
 protected:
  void read(const std::string& text) {
    job.options.num_max_threads = 1;
    read_data_set(text + "\nproc stop;\n");
  }
  double xlogs = 0;
  std::int64_t nobs = 0;
  std::int32_t ncells = 0, nmult = 0;
};
}  // namespace

TEST_F(Saturated, LiveRecaptureCohorts) {
  read("proc chmatrix occasions=3 groups=1 hist=6 etype=live;\n110 10;\n100 20;\n011 5;\n010 15;\n101 4;\n001 9;");
  saturd(data_set, xlogs, nobs, ncells, nmult);
  // Cohort 1 released 34 animals, cohort 2 released 20; the release on the
  // last occasion says nothing.
  const double s = 10 * std::log(10.0 / 34) + 20 * std::log(20.0 / 34) + 4 * std::log(4.0 / 34) +
                   5 * std::log(5.0 / 20) + 15 * std::log(15.0 / 20);
  EXPECT_NEAR(xlogs, -2 * s, 1e-12);
  // Five histories with a count enter the sum, three from cohort 1 and two from cohort 2, and each
  // cohort gives up one.
  EXPECT_EQ(nobs, 5 - 2);
  // Cells count possible histories, seen or not: four can follow a release on occasion 1 (111
  // among them) and two a release on occasion 2.
  EXPECT_EQ(ncells, 4 + 2);
  EXPECT_EQ(nmult, 2);
}

TEST_F(Saturated, ClosedCapturesAndOccupancy) {
  read("proc chmatrix occasions=2 groups=1 hist=4 etype=huggins;\n11 3;\n10 5;\n01 2;");
  saturd(data_set, xlogs, nobs, ncells, nmult);
  // All 10 animals form one multinomial, and lgamma(11) adds log 10!, a term the live recaptures
  // above do not have.
  const double s = 3 * std::log(0.3) + 5 * std::log(0.5) + 2 * std::log(0.2) + std::lgamma(11.0);
  EXPECT_NEAR(xlogs, -2 * s, 1e-12);
  EXPECT_EQ(nobs, 3);
  // 00 cannot be observed here, which leaves 11, 10 and 01.
  EXPECT_EQ(ncells, 3);
  EXPECT_EQ(nmult, 1);

  read("proc chmatrix occasions=2 groups=2 hist=4 etype=occupancy;\n11 3 1;\n10 5 0;\n00 2 1;");
  saturd(data_set, xlogs, nobs, ncells, nmult);
  // Group 1 has 10 animals and group 2 has two, one each in 11 and 00. The zero count of group 2
  // adds nothing.
  const double s1 = 3 * std::log(0.3) + 5 * std::log(0.5) + 2 * std::log(0.2) + std::log(0.5) + std::log(0.5);
  EXPECT_NEAR(xlogs, -2 * s1, 1e-12);
  EXPECT_EQ(nobs, 5 - 2);  // one cell less per group
  EXPECT_EQ(ncells, 8);
  EXPECT_EQ(nmult, 2);
}

// The animals at risk and those that died in each interval are counted
// from the histories (12 and 4 in interval 1, 8 and 2 in interval 2); the
// data set's release tallies stay as they were read.
TEST_F(Saturated, KnownFateCountsTheAnimalsAtRiskAndLeavesTheTallies) {
  read("proc chmatrix occasions=2 groups=1 hist=4 etype=known;\n1010 6;\n1011 2;\n1100 4;");
  // Taken before the call, so the loop compares with the tallies as read.
  const FArray<float, 3> released = data_set.u, lost = data_set.ul;
  saturd(data_set, xlogs, nobs, ncells, nmult);
  ASSERT_EQ(data_set.u.size(), released.size());
  for (std::size_t k = 0; k < released.size(); ++k) {
    EXPECT_EQ(data_set.u.data()[k], released.data()[k]);
    EXPECT_EQ(data_set.ul.data()[k], lost.data()[k]);
  }
  const double s = 4 * std::log(4.0f / 12.0f) + 8 * std::log(8.0f / 12.0f) + 2 * std::log(2.0f / 8.0f) +
                   6 * std::log(6.0f / 8.0f);
  // The quotients above are single precision, hence the wider tolerance.
  EXPECT_NEAR(xlogs, -2 * s, 1e-5);
  EXPECT_EQ(nobs, 2);
  EXPECT_EQ(ncells, 4);
}

TEST_F(Saturated, WithoutASaturatedModel) {
  read("proc chmatrix occasions=2 groups=2 hist=4 strata=2 etype=mslivedead;\nstrata A B;\nA0B0 1 2;\nB000 3 0;");
  saturd(data_set, xlogs, nobs, ncells, nmult);
  EXPECT_EQ(xlogs, 0.0);
  // Zero and negative zero compare equal, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(xlogs));
  EXPECT_EQ(nobs, 2 * 2);
  EXPECT_EQ(ncells, 0);
  EXPECT_EQ(nmult, 0);
}
