// The summaries after the data section of PROC CHMATRIX.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "base/dimensions.h"
#include "base/job.h"
#include "driver/vorl_job.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
// Reads short PROC CHMATRIX texts and checks the summary tables, covariate moments and integration
// rule left in data_set against values worked out by hand. A test passes its text to read, which
// hands it to read_data_set as a complete job, and then looks at data_set and the captured output.
// A later read in the same test replaces the tables, but the listing goes on growing, so a search
// for absent text has to come before the read that would write it.
class Summaries : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 1;
  }
  void read(const std::string& text) {
    read_data_set(text + "\nproc stop;\n");
  }
};
}  // namespace

TEST_F(Summaries, DataTypeLines) {
  read("proc chmatrix occasions=3 groups=1 hist=2 etype=live;\n110 2;");
  EXPECT_NE(listing_text().find("\n\n      Data type number is 1\n      Data type is Live Recaptures (CJS)\n"),
            std::string::npos);
  EXPECT_EQ(listing_text().find("integration nodes"), std::string::npos);
}

TEST_F(Summaries, ClosedCapturesCountEveryReleaseOnTheFirstOccasion) {
  read("proc chmatrix occasions=3 groups=2 hist=4 etype=closed;\n110 2 1;\n011 3 0;\n001 -1 4;");
  // By hand: group 1 releases 2 + 3 (losses 1), group 2 releases 1 + 4.
  EXPECT_EQ(data_set.u(1, 1, 1), 5.0f);
  // The count of -1 in the third record is an animal lost on capture: it adds 1 to ul and nothing
  // to u, which stays 2 + 3 = 5.
  EXPECT_EQ(data_set.ul(1, 1, 1), 1.0f);
  EXPECT_EQ(data_set.u(1, 2, 1), 5.0f);
  // 011 and 001 are first seen on occasions 2 and 3, but the closed type books their animals on
  // occasion 1, so the later cells stay zero.
  for (int j = 2; j <= 3; ++j)
    for (int g = 1; g <= 2; ++g) {
      EXPECT_EQ(data_set.u(j, g, 1), 0.0f);
      EXPECT_EQ(data_set.ul(j, g, 1), 0.0f);
    }
  EXPECT_EQ(data_set.loss_on_caps, 1);
}

TEST_F(Summaries, RobustDesignCountsPerPrimaryPeriodAndStratum) {
  // Two primary periods of two occasions each.
  read("proc chmatrix occasions=4 groups=2 hist=4 etype=robust;\ntime intervals 0 1 0;\n"
       "1010 2 1;\n0011 3 0;\n0001 0 4;");
  // An interval of 0 joins two occasions into one primary period and the 1 separates periods, so 0
  // 1 0 gives {1, 2} and {3, 4}.
  EXPECT_EQ(data_set.nprimy, 2);
  EXPECT_EQ(data_set.u(1, 1, 1), 2.0f);  // only the first record is seen in period 1
  EXPECT_EQ(data_set.u(1, 2, 1), 1.0f);
  EXPECT_EQ(data_set.u(2, 1, 1), 5.0f);  // records 1 and 2 in period 2
  EXPECT_EQ(data_set.u(2, 2, 1), 5.0f);  // 1 + 4
  EXPECT_EQ(data_set.loss_on_caps, 0);
}

TEST_F(Summaries, OccupancySitesSurveyedAtLeastOnce) {
  read("proc chmatrix occasions=3 groups=1 hist=4 etype=occupancy;\n10. 2;\n... 3;\n0.0 4;");
  // A 0 is a survey without a detection and a dot is no survey, so 10. and 0.0 count (2 + 4) while
  // the 3 sites of ... drop out.
  EXPECT_EQ(data_set.u(1, 1, 1), 6.0f);
}

TEST_F(Summaries, PoissonMarkResightTableAgainstMarksKnown) {
  read("proc chmatrix occasions=2 groups=1 hist=4 etype=poissonmr;\nknown marks group=1;\n3 3;\n"
       "01+0 2;\n02-0 1;\n..01 1;");
  // By hand, occasion 1: cells "01" (2 animals) and "02" (1): u = 3, nstar = 3;
  // occasion 2: "+0" (2) counts in u only, "-0" nowhere, "01" (1) in both.
  EXPECT_EQ(data_set.u(1, 1, 1), 3.0f);
  EXPECT_EQ(data_set.nstar(1, 1), 3.0);
  EXPECT_EQ(data_set.u(2, 1, 1), 3.0f);
  EXPECT_EQ(data_set.cstar(2, 1), 3.0);
  EXPECT_EQ(data_set.nstar(2, 1), 1.0);
  std::string l = listing_text();
  // Both occasions tabulate 3 animals, which agrees with the 3 marks known; ..01 stays out of
  // occasion 1 because its first cell is dots. Occasion 1 is looked for in the listing and
  // occasion 2 on the screen, so both outputs are covered.
  EXPECT_NE(l.find("      Group=1\n      Occasion=1\n      Number of encounter histories tabulated =3\n"
                   "      Marks known = 3\n"),
            std::string::npos);
  EXPECT_NE(screen().find("      Occasion=2\n      Number of encounter histories tabulated =3\n"), std::string::npos);
}

TEST_F(Summaries, MarkResightFaults) {
  EXPECT_EQ(vorl_test::fatal_error(job, [&] {
              read("proc chmatrix occasions=2 groups=1 hist=4 etype=poissonmr;\nknown marks group=1;\n5 2;\n"
                   "0101 2;");
            }),
            "Number of marks known does not match number of animals in the encounter histories.");
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("proc chmatrix occasions=2 groups=1 hist=4 etype=poissonmr;\n0100 2;"); }),
            "History number 1 Encounter history entries of \"00\" are not allowed in this data type.  Change to "
            "\"+0\" or \"-0\".");
}

TEST_F(Summaries, PooledRecordsAreSortedByTheirFirstCells) {
  read("proc chmatrix occasions=3 groups=1 hist=5 etype=live;\n010 1;\n110 2;\n100 3;\n010 4;\n111 5;");
  std::vector<std::string> order;
  // nhist counts the records after pooling: the two 010 records have become one, so 4 of the 5
  // remain.
  for (int i = 1; i <= data_set.nhist; ++i) {
    const auto& h = data_set.encounters(i).enc_hist;
    order.push_back(std::string{h(1)[0], h(2)[0], h(3)[0]});
  }
  // Descending by the first two cells; 110 and 111 share them and keep their order.
  EXPECT_EQ(order, (std::vector<std::string>{"110", "111", "100", "010"}));
  EXPECT_EQ(data_set.encounters(4).observed(1), 5.0f);
}

TEST_F(Summaries, CovariateMomentsAndStandardisation) {
  read("proc chmatrix occasions=2 groups=1 hist=4 icovar=2 etype=live standardize;\n"
       "11 1 1 4;\n11 1 2 .;\n11 1 3 4;");
  // The values 1, 2, 3 have deviation 1 only with the divisor n - 1: (1 + 0 + 1) / 2. The divisor
  // n would give about 0.816.
  EXPECT_DOUBLE_EQ(data_set.icvrmn(1), 2.0);
  EXPECT_DOUBLE_EQ(data_set.icvrsd(1), 1.0);
  EXPECT_DOUBLE_EQ(data_set.encounters(1).ind_covariates(1), -1.0);
  EXPECT_DOUBLE_EQ(data_set.encounters(2).ind_covariates(1), 0.0);
  EXPECT_DOUBLE_EQ(data_set.encounters(3).ind_covariates(1), 1.0);
  // Covariate 2: equal values; its missing value becomes the mean, and a zero
  // deviation leaves it unstandardised with a warning.
  EXPECT_DOUBLE_EQ(data_set.encounters(2).ind_covariates(2), 4.0);
  EXPECT_NE(listing_text().find("has the same value for every animal; it is not standardized."), std::string::npos);

  // Weighted by every animal, lost on capture included.
  read("proc chmatrix occasions=2 groups=1 hist=4 icovar=1 etype=live;\n11 1 4;\n11 1 4;\n11 -1 1;");
  // The -1 weighs as one animal: the mean is (4 + 4 + 1) / 3 = 3 and the variance (1 + 1 + 4) / 2
  // = 3. Without it the mean would be 4 and the deviation 0.
  EXPECT_DOUBLE_EQ(data_set.icvrmn(1), 3.0);
  EXPECT_DOUBLE_EQ(data_set.icvrsd(1), std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(data_set.encounters(3).ind_covariates(1), 1.0);  // not standardised without the option

  read("proc chmatrix occasions=2 groups=1 hist=4 icovar=1 etype=live;\n11 1 .;\n11 2 -9999;");
  // Both . and -9999 are missing values, so nothing is left to average; the mean has to be 0 here,
  // not the NaN that 0 / 0 would spread into the covariates.
  EXPECT_EQ(data_set.icvrmn(1), 0.0);
  EXPECT_TRUE(std::isfinite(data_set.encounters(1).ind_covariates(1)));
  EXPECT_NE(listing_text().find("has no values; its missing values are set to 0."), std::string::npos);
}

TEST_F(Summaries, GaussHermiteRuleOfRandomEffectsTypes) {
  read("proc chmatrix occasions=2 groups=1 hist=2 etype=huggins;\n11 1;");
  EXPECT_FALSE(data_set.ghqv.allocated());

  read("proc chmatrix occasions=2 groups=1 hist=2 etype=hugginsre;\n11 1;");
  ASSERT_EQ(data_set.ghqv.extent(), 101);
  EXPECT_NE(listing_text().find("      Number of integration nodes = 101\n"), std::string::npos);
  EXPECT_NEAR(data_set.ghqv(51), 0.0, 1e-13);
  double sum = std::accumulate(data_set.ghqw.begin(), data_set.ghqw.end(), 0.0);
  EXPECT_NEAR(sum, std::sqrt(M_PI), 1e-13);
  for (int k = 1; k <= 50; ++k) EXPECT_NEAR(data_set.ghqv(k), -data_set.ghqv(102 - k), 1e-12);
  // Has to be asked before the 512-node read below, whose diagnostics contain this word and stay
  // in the listing.
  EXPECT_EQ(listing_text().find("denormal"), std::string::npos);

  // The outermost of 512 nodes lie beyond 30, where exp(-x*x) is below the smallest double, so
  // tail weights underflow; 101 nodes end near 13 and do not reach that range. The weights lost
  // are negligible, so the sum must still be the square root of pi.
  read("proc chmatrix occasions=2 groups=1 hist=2 etype=hugginsre nodes=512;\n11 1;");
  ASSERT_EQ(data_set.ghqw.extent(), 512);
  std::string l = listing_text();
  EXPECT_NE(l.find("Gauss-Hermite coefficients in each tail that were denormal values."), std::string::npos);
  EXPECT_NE(l.find("Numerical underflow occurred during calculation of Gauss-Hermite coefficients."),
            std::string::npos);
  EXPECT_NE(l.find("     IEEE flag status at end of calculation of Gauss-Hermite coefficients:\n"
                   "     overflow       F\n"),
            std::string::npos);
  EXPECT_NE(l.find("MIN(GHQV)="), std::string::npos);
  sum = std::accumulate(data_set.ghqw.begin(), data_set.ghqw.end(), 0.0);
  EXPECT_NEAR(sum, std::sqrt(M_PI), 1e-12);

  // A second data set with 101 nodes gets the ordinary rule again.
  read("proc chmatrix occasions=2 groups=1 hist=2 etype=hugginsre nodes=101;\n11 1;");
  // NODES=101 had to be written out, because the 512 would otherwise carry over to this data set.
  EXPECT_EQ(data_set.ghqw.extent(), 101);
  read("proc chmatrix occasions=2 groups=1 hist=2 etype=live;\n11 1;");
  EXPECT_FALSE(data_set.ghqv.allocated());
}
