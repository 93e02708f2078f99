// How a job ends: the stop it throws, what the program writes of it, and the
// stop that a worker thread meets inside a parallel region.
#include <gtest/gtest.h>
#include <omp.h>

#include <cfenv>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/runtime.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;

namespace {

TEST(Stop, ThrowsItsTextPrefixAndStatus) {
  struct Case {
    std::function<void()> stop;
    const char* prefix;
    const char* text;
    int status;
  } cases[] = {
      {[] { runtime::stop("NORMAL EXIT", 0); }, "STOP ", "NORMAL EXIT", 0},
      {[] { runtime::stop("ERROR EXIT from VORL", 1); }, "STOP ", "ERROR EXIT from VORL", 1},
      {[] { runtime::stop("No input file", 0); }, "STOP ", "No input file", 0},
      {[] { runtime::error_stop(" invalid value of step_mode"); }, "ERROR STOP ", " invalid value of step_mode", 1},
  };
  for (const Case& c : cases) {
    try {
      c.stop();
      ADD_FAILURE() << c.text << ": no stop";
    } catch (const runtime::JobStopped& s) {
      EXPECT_EQ(s.prefix(), c.prefix);
      EXPECT_EQ(s.text(), c.text);
      EXPECT_EQ(s.status(), c.status);
      EXPECT_EQ(s.line(), std::string(c.prefix) + c.text);
      EXPECT_STREQ(s.what(), (std::string(c.prefix) + c.text).c_str());
    }
  }
}

// The end the program writes on standard error: the floating-point
// exceptions still signalling (inexact does not count), then the stop line.
TEST(Stop, ReportListsTheSignallingExceptionsThenTheLine) {
  struct Case {
    int raised;
    const char* note;
  } cases[] = {
      {0, ""},
      {FE_INEXACT, ""},
      {FE_OVERFLOW | FE_INVALID | FE_INEXACT,
       "Note: floating-point exceptions are signalling: IEEE_OVERFLOW_FLAG IEEE_INVALID_FLAG\n"},
      {FE_DIVBYZERO | FE_UNDERFLOW,
       "Note: floating-point exceptions are signalling: IEEE_DIVIDE_BY_ZERO IEEE_UNDERFLOW_FLAG\n"},
  };
  for (const Case& c : cases) {
    std::feclearexcept(FE_ALL_EXCEPT);
    if (c.raised != 0) std::feraiseexcept(c.raised);
    ::testing::internal::CaptureStderr();
    const int status = runtime::report_stop(runtime::JobStopped("ERROR STOP ", "Error: at least one LB > UB.", 1));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, std::string(c.note) + "ERROR STOP Error: at least one LB > UB.\n") << c.raised;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

using FatalError = vorl_test::CaptureTest;

// The fatal error writes the statement, the message in the listing and on
// the screen copy, closes the files and only then stops; nothing is written
// after the stop.
TEST_F(FatalError, WritesBothCopiesClosesTheFilesThenStops) {
  for (int color : {0, 1}) {
    ASSERT_TRUE(listing.sysres.open_write(dir_ + "/residuals"));
    ASSERT_TRUE(listing.sysvcm.open_write(dir_ + "/variances"));
    listing.color_output = color;
    try {
      try {
        sm::error("Unrecognized input.");
        ADD_FAILURE() << "no error";
      } catch (const runtime::JobError& failed) {
        // Nothing is written until the job's owner reports the error.
        EXPECT_EQ(failed.message(), "Unrecognized input.");
        EXPECT_EQ(listing_text(), "");
        sm::report_error(job, failed.message());
      }
      ADD_FAILURE() << "no stop";
    } catch (const runtime::JobStopped& s) {
      EXPECT_EQ(s.line(), "STOP ERROR EXIT from VORL");
      EXPECT_EQ(s.status(), 1);
      EXPECT_FALSE(listing.sysout.is_open());
      EXPECT_FALSE(listing.sysres.is_open());
      EXPECT_FALSE(listing.sysvcm.is_open());
      EXPECT_FALSE(reader.input.is_open());
    }
    const std::string expected_screen =
        color ? " \x1b[31mERROR -- \x1b[0m Unrecognized input.\n" : " ERROR -- Unrecognized input.\n";
    EXPECT_EQ(screen(), expected_screen);
    EXPECT_EQ(listing_text(), "\n ERROR -- Unrecognized input.\n");
    ASSERT_TRUE(listing.sysout.open_write(dir_ + "/listing"));
    ASSERT_TRUE(listing.syscrn.open_write(dir_ + "/screen"));
  }
}

// The statement a fatal error echoes is the current one of the job that
// reports it, before the message; the stop closes that job's input.
TEST_F(FatalError, EchoesTheJobsCurrentStatementAndClosesItsInput) {
  listing.color_output = 0;
  open_input("proc chmatrix groups=2;\nproc stop;\n");
  reader.getcmd(listing);
  const std::string before = listing_text();
  try {
    sm::report_error(job, "No OCCASIONS= specified.");
  } catch (const runtime::JobStopped& s) {
    EXPECT_EQ(s.line(), "STOP ERROR EXIT from VORL");
  }
  const std::string written = listing_text().substr(before.size());
  const std::string echo = " INPUT --- proc chmatrix groups=2;\n";
  const std::string message = "\n ERROR -- No OCCASIONS= specified.\n";
  ASSERT_GE(written.size(), echo.size() + message.size()) << written;
  EXPECT_EQ(written.substr(written.size() - echo.size() - message.size()), echo + message);
  EXPECT_FALSE(reader.input.is_open());

  // Another job with no statement read echoes nothing, and leaves the
  // input of this one alone.
  open_input("proc chmatrix groups=2;\n");
  reader.getcmd(listing);
  base::Job other;
  other.listing.color_output = 0;
  ASSERT_TRUE(other.listing.sysout.open_write(dir_ + "/other_listing"));
  try {
    sm::report_error(other, "Unrecognized input.");
  } catch (const runtime::JobStopped&) {
  }
  EXPECT_EQ(vorl_test::read_file(dir_ + "/other_listing"), "\n ERROR -- Unrecognized input.\n");
  EXPECT_TRUE(reader.input.is_open());
}

// The helper of the tests: what the stop wrote, and the listing open on its
// file again, with what was written kept.
TEST_F(FatalError, TheTestsHelperTakesTheStopAndKeepsTheListing) {
  listing.color_output = 0;
  listing.sysout.write("before\n");
  const vorl_test::StopSeen seen = vorl_test::run_to_stop(job, [] { sm::error("No OCCASIONS= specified."); });
  EXPECT_TRUE(seen.stopped);
  EXPECT_EQ(seen.status, 1);
  EXPECT_EQ(seen.line, "STOP ERROR EXIT from VORL");
  EXPECT_EQ(seen.listing, "\n ERROR -- No OCCASIONS= specified.\n");
  EXPECT_EQ(seen.screen, " ERROR -- No OCCASIONS= specified.\n");
  ASSERT_TRUE(listing.sysout.is_open());
  listing.sysout.write("after\n");
  EXPECT_EQ(listing_text(), "before\n\n ERROR -- No OCCASIONS= specified.\nafter\n");

  EXPECT_EQ(vorl_test::fatal_error(job, [] { sm::error("Unrecognized input."); }), "Unrecognized input.");
  EXPECT_EQ(vorl_test::fatal_error(job, [] {}), "(no stop)");
  EXPECT_EQ(vorl_test::fatal_error(job, [] { runtime::stop("NORMAL EXIT", 0); }),
            "(stopped with \"STOP NORMAL EXIT\" and status 0)");
}

// Inside a parallel region a stop must not leave the region by an exception
// (the process would end without a word): a worker's stop ends the process
// at once with the stop line and the status, and a fatal error there writes
// its message first. In a region of one thread too.
TEST(StopInsideAParallelRegion, EndsTheProcessWithTheStopLineAndStatus) {
  // A child forked from a process whose earlier tests left a pool of threads
  // would wait for them forever: the child is a fresh run of this test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // (The regions stand in functions of their own: a directive cannot stand
  // in the argument of a macro.)
  const auto worker_stops = [] {
#pragma omp parallel num_threads(2)
    if (omp_get_thread_num() == 1) runtime::stop("ERROR EXIT from VORL", 1);
    std::_Exit(3);
  };
  EXPECT_EXIT(worker_stops(), ::testing::ExitedWithCode(1), "^STOP ERROR EXIT from VORL\n$");
  const auto worker_meets_a_fatal_error = [] {
#pragma omp parallel num_threads(2)
    if (omp_get_thread_num() == 1) sm::error("Unrecognized input.");
    std::_Exit(3);
  };
  EXPECT_EXIT(worker_meets_a_fatal_error(), ::testing::ExitedWithCode(1),
              "^ ERROR -- Unrecognized input.\nSTOP ERROR EXIT from VORL\n$");
  const auto one_thread_stops = [] {
#pragma omp parallel num_threads(1)
    runtime::error_stop("Error: at least one LB > UB.");
    std::_Exit(3);
  };
  EXPECT_EXIT(one_thread_stops(), ::testing::ExitedWithCode(1), "^ERROR STOP Error: at least one LB > UB.\n$");
}

}  // namespace
