// The PROC CHMATRIX arm: release of the old data set, size keywords,
// allocation of the empty records; the PROC ESTIMATE arm's refusal without data.
#include <gtest/gtest.h>

#include <regex>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/reader.h"
#include "driver/vorl_job.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
class ChmatrixArm : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 8;
    job.options.num_threads = 8;
  }
  // Reads the first statement of the input and runs the arm on it.
  void run_first(const std::string& input) {
    read_data_set(input);
  }
};
}  // namespace

TEST_F(ChmatrixArm, AllocatesTheTalliesAndAddsRecordsAsTheyAreRead) {
  run_first("proc chmatrix occasions=5 groups=2 hist=10 etype=live;\n 11010 3 4;\n 10000 1 0;\nproc stop;\n");
  EXPECT_EQ(data_set.nstrta, 1);
  EXPECT_EQ(data_set.nstrtaplus, 1);
  EXPECT_EQ(data_set.u.extent(1), 5);
  EXPECT_EQ(data_set.u.extent(2), 2);
  EXPECT_EQ(data_set.u.extent(3), 1);
  // Released at occasion 1: 3 and 1 animals in group 1, 4 and 0 in group 2.
  EXPECT_EQ(data_set.u(1, 1, 1), 4.0f);
  EXPECT_EQ(data_set.u(1, 2, 1), 4.0f);
  for (int j = 2; j <= 5; ++j) EXPECT_EQ(data_set.u(j, 1, 1) + data_set.u(j, 2, 1), 0.0f);
  EXPECT_EQ(data_set.ul.size(), 10u);
  EXPECT_EQ(data_set.timint.extent(), 5);
  EXPECT_EQ(data_set.glabel.extent(), 2);
  EXPECT_FALSE(data_set.icname.allocated());
  EXPECT_FALSE(data_set.icvrmn.allocated());
  // HIST= is how many records there may be: the two read are there, no more.
  EXPECT_EQ(data_set.nhist, 2);
  ASSERT_EQ(data_set.encounters.extent(), 2);
  for (const auto& rec : data_set.encounters) {
    EXPECT_EQ(rec.observed.extent(), 2);
    EXPECT_EQ(rec.lost_on_capture.extent(), 2);
    EXPECT_EQ(rec.enc_hist.extent(), 5);
    EXPECT_TRUE(rec.ind_covariates.allocated());
    EXPECT_EQ(rec.ind_covariates.extent(), 0);
    for (float f : rec.lost_on_capture) EXPECT_EQ(f, 0.0f);
  }
  EXPECT_EQ(data_set.encounters(1).enc_hist(2), make_cell("10"));
  EXPECT_EQ(data_set.encounters(1).observed(2), 4.0f);
  EXPECT_EQ(data_set.encounters(2).observed(1), 1.0f);
  EXPECT_EQ(reader.words(2).text, "STOP");  // the next PROC statement is current
}

TEST_F(ChmatrixArm, RecordsBeyondHistAreRefused) {
  EXPECT_EQ(vorl_test::fatal_error(job, 
                [&] { run_first("proc chmatrix occasions=2 groups=1 hist=2 etype=live;\n 11 1;\n 10 1;\n 01 1;\n"); }),
            "More histories found than specified on PROC card.");
  EXPECT_EQ(vorl_test::fatal_error(job, [&] {
              run_first("proc chmatrix occasions=2 groups=1 hist=2 icovar=1 etype=live;\n 11 1 0;\n 11 1 0;\n 11 1 0;\n");
            }),
            "Error from findloc finding a blank history.");
}

TEST_F(ChmatrixArm, CovariatesStartMissing) {
  run_first("proc chmatrix occasions=3 groups=1 hist=2 icovar=2 etype=live;\n");
  EXPECT_EQ(data_set.icname.extent(), 2);
  EXPECT_EQ(data_set.icvrmn.extent(), 2);
  EXPECT_EQ(data_set.icvrsd.extent(), 2);
  // A record added for a history while the data are read (HIST= of them
  // at most) starts with its covariates missing.
  data_set.nhist = 2;
  ASSERT_EQ(input::add_free_record(data_set), 1);
  ASSERT_EQ(input::add_free_record(data_set), 2);
  EXPECT_EQ(input::add_free_record(data_set), 0);
  ASSERT_EQ(data_set.encounters(1).ind_covariates.extent(), 2);
  for (double v : data_set.encounters(1).ind_covariates) EXPECT_EQ(v, -9999.0);
  for (auto c : data_set.encounters(1).enc_hist) EXPECT_EQ(c, blank_cell);
}

TEST_F(ChmatrixArm, ExtraStatesOfTheDataType) {
  struct Case {
    const char* options;
    int nstrtaplus;
  } cases[] = {{"strata=3 etype=rdms2misclass", 6}, {"strata=3 etype=msbarker", 4},
               {"strata=2 events=3 etype=hidmarkov", 5}, {"events=3 etype=popan", 2},
               {"etype=popan events=3", 4},          {"strata=2 eventsp=2 etype=jolly", 3}};
  for (auto c : cases) {
    run_first(std::string("proc chmatrix occasions=4 groups=1 hist=3 ") + c.options + ";\n");
    EXPECT_EQ(data_set.nstrtaplus, c.nstrtaplus) << c.options;
    EXPECT_EQ(data_set.u.extent(3), c.nstrtaplus) << c.options;
  }
}

TEST_F(ChmatrixArm, ThreadsOnTheStatement) {
  struct Case {
    const char* value;
    int threads;
  } cases[] = {{"2", 2}, {"-1", 7}, {"-20", 1}, {"0", 8}, {"99", 8}};
  for (auto c : cases) {
    run_first(std::string("proc chmatrix occasions=2 groups=1 hist=1 etype=live threads=") + c.value + ";\n");
    EXPECT_EQ(job.options.num_threads, c.threads) << c.value;
  }
  run_first("proc chmatrix occasions=2 groups=1 hist=1 etype=live;\n");  // no THREADS=: the setting stays
  EXPECT_EQ(job.options.num_threads, 8);
}

TEST_F(ChmatrixArm, SecondDataSetReplacesTheFirst) {
  run_first("proc chmatrix occasions=5 groups=2 hist=10 icovar=1 eventsp=3 etype=live;\n 11010 3 4 1.5;\n");
  ASSERT_EQ(data_set.encounters(1).observed(2), 4.0f);
  data_set.glabel(1).text = "males";
  data_set.ghqv.allocate(101);
  run_first("proc chmatrix occasions=3 groups=1 hist=4 etype=live;\n 011 2;\n");
  EXPECT_EQ(data_set.neventsp, 3);  // not reset by a statement without EVENTSP=
  EXPECT_EQ(data_set.encounters.extent(), 1);
  EXPECT_EQ(data_set.encounters(1).enc_hist.extent(), 3);
  EXPECT_EQ(data_set.encounters(1).enc_hist(1), make_cell("00"));
  EXPECT_EQ(data_set.encounters(1).observed.extent(), 1);
  EXPECT_EQ(data_set.encounters(1).observed(1), 2.0f);
  EXPECT_EQ(data_set.encounters(1).ind_covariates.extent(), 0);
  EXPECT_EQ(data_set.glabel(1).text, "Control Group");
  EXPECT_FALSE(data_set.icname.allocated());
  EXPECT_FALSE(data_set.ghqv.allocated());
}

// The options of a PROC CHMATRIX statement and what its data showed belong
// to that data set alone: the next statement starts from none of them.
TEST_F(ChmatrixArm, OptionsAndFlagsOfADataSetEndWithIt) {
  run_first(
      "proc chmatrix occasions=4 groups=2 hist=3 icovar=1 icmeans standardize etype=live;\n areas 2 3;\n"
      " 1.10 2 -1 1.5;\n 1100 1 1 2.5;\n");
  EXPECT_EQ(data_set.dt_string, "live");
  EXPECT_EQ(data_set.icmeans, 1);
  EXPECT_EQ(data_set.stdic, 1);
  EXPECT_EQ(data_set.lmissdots, 1);     // the "." of the first history
  EXPECT_EQ(data_set.loss_on_caps, 1);  // its -1 in group 2
  ASSERT_TRUE(data_set.areas.allocated());
  EXPECT_EQ(data_set.areas(1), 2.0);
  EXPECT_EQ(data_set.areas(2), 3.0);

  run_first("proc chmatrix occasions=4 groups=2 hist=3 etype=LIVE;\n 1100 1 1;\n");
  EXPECT_EQ(data_set.dt_string, "LIVE");
  EXPECT_EQ(data_set.icmeans, 0);
  EXPECT_EQ(data_set.stdic, 0);
  EXPECT_EQ(data_set.lmissdots, 0);
  EXPECT_EQ(data_set.loss_on_caps, 0);
  EXPECT_FALSE(data_set.areas.allocated());
  EXPECT_EQ(data_set.glabel.extent(), 2);
}

// The data type of a data set ends with it: EVENTS= read before the
// statement's ETYPE= is judged as in the first data set of a job, whatever
// type the data set before it had (the Barker types with state uncertainty
// accept no other events, EVENTS=0; the others need one at least).
TEST_F(ChmatrixArm, EventsBeforeTheDataTypeAreJudgedAsInAFirstDataSet) {
  const std::string sizes = "proc chmatrix occasions=5 groups=1 hist=2 ";
  const char* refused = "Invalid value for EVENTS=0";
  struct Case {
    std::string first;     // the options of the data set before
    std::string second;    // those of the statement judged
    std::string expected;  // its refusal, or "" when it is read
  } cases[] = {
      {"etype=msuncbarker events=0", "events=0 etype=live", refused},
      {"etype=msuncbarker events=0", "events=0 etype=msuncbarker", refused},
      {"etype=live events=2", "events=0 etype=live", refused},
      {"etype=live events=2", "etype=msuncbarker events=0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " | " + c.second);
    const std::string second = sizes + c.second + ";\n";
    // The statement alone, in a data set of its own, as the job's first.
    open_input(second + "proc stop;\n");
    reader.getcmd(listing);
    input::DataSet alone;
    const std::string judged_alone = vorl_test::fatal_error(job, [&] { vorl_job::proc_chmatrix(job, alone); });
    // The same statement after a data set of the other kind.
    read_data_set(sizes + c.first + ";\n" + second + "proc stop;\n");
    ASSERT_EQ(reader.words(2).text, "CHMATRIX");
    const std::string judged_after = vorl_test::fatal_error(job, [&] { vorl_job::proc_chmatrix(job, data_set); });
    EXPECT_EQ(judged_after, judged_alone);
    if (c.expected.empty()) {
      EXPECT_EQ(judged_after, "(no stop)");
      EXPECT_EQ(data_set.nevents, 0);
    } else {
      EXPECT_EQ(judged_after, c.expected);
    }
  }
}

TEST_F(ChmatrixArm, FatalSizeErrors) {
  struct Case {
    const char* statement;
    const char* message;
  } cases[] = {
      {"proc chmatrix;", "No OCCASIONS= specified\\."},
      {"proc chmatrix groups=1 hist=5;", "No OCCASIONS= specified\\."},
      {"proc chmatrix occasions=5 hist=5;", "No GROUPS= specified\\."},
      {"proc chmatrix occasions=5 groups=1;", "No HIST= specified\\."},
      {"proc chmatrix occasions=5 groups=1 hist;", "No HIST= specified\\."},
      {"proc chmatrix occasions=5 groups=-1 hist=3;", "GROUPS= may not be negative"},
      {"proc chmatrix occasions=x groups=1 hist=3;", "Error with integer read of 'X'"},
      // Sizes that no statement can hold, refused before anything is allocated.
      {"proc chmatrix occasions=2000000000 groups=2000000000 strata=20 hist=1;",
       "OCCASIONS=2000000000 is more occasions than an encounter history can hold: a statement holds at most 72000 "
       "characters\\."},
      {"proc chmatrix occasions=72001 groups=1 hist=1;", "OCCASIONS=72001 is more occasions"},
      {"proc chmatrix occasions=5 groups=36001 hist=1;",
       "GROUPS=36001 is more groups than an encounter history can hold frequencies for: a statement holds at most "
       "36000 values\\."},
      {"proc chmatrix occasions=5 groups=1 icovar=36001 hist=1;",
       "ICOVAR=36001 is more individual covariates than an encounter history can hold values for: a statement "
       "holds at most 36000 values\\."},
      {"proc chmatrix occasions=5 groups=1 hist=1 strata=2000000000;", "Invalid value for NSTRATA=2000000000\n"},
      {"proc chmatrix occasions=5 groups=1 hist=1 strata=1;", "Invalid value for NSTRATA=1\n"},
      {"proc chmatrix occasions=5 groups=1 hist=1 strata=97;", "Invalid value for NSTRATA=97\n"},
      {"proc chmatrix occasions=5 groups=1 hist=1 events=257;", "Invalid value for EVENTS=257\n"},
      {"proc chmatrix occasions=5 groups=1 hist=1 eventsp=-1;", "Invalid value for EVENTSP=-1\n"},
      // Each size one a statement can hold, but together more than any
      // machine holds: reported as an allocation that failed.
      {"proc chmatrix occasions=72000 groups=36000 strata=96 events=256 hist=1;",
       "Not enough memory for the data set"},
  };
  for (auto c : cases) {
    const std::string error = vorl_test::fatal_error(job, [&] { run_first(std::string(c.statement) + "\n"); });
    EXPECT_TRUE(std::regex_search(error + "\n", std::regex(c.message))) << c.statement << "\n" << error;
  }
  EXPECT_NE(listing_text().find("Error number 5020 from memory allocation of GLABEL, TIMINT, U, and UL."),
            std::string::npos);
}

TEST_F(ChmatrixArm, EstimateWithoutDataIsRefused) {
  open_input("proc estimate;\n");
  reader.getcmd(listing);
  data_set.dattyp = 0;
  random_values_module::RandomValues random;
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { vorl_job::proc_estimate(job, data_set, random); }),
            "An invalid value of DATTYP was set in proc chmatrix.");
}
