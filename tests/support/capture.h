#pragma once
// Sends the listing and the screen copy to files for the length of a test.
#include <gtest/gtest.h>
#include <omp.h>

#include <cfenv>

#include <string>

#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "estimate/fit.h"
#include "estimate/settings.h"
#include "support/job.h"

namespace vorl_test {

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fresh_dir(std::string("capture_") + info->test_suite_name() + "_" + info->name());
    model_.data_set = &data_set;  // as estmat_read_model sets it
    listing.verson = std::string(39, 'v');
    listing.sysout.open_write(dir_ + "/listing");
    listing.syscrn.open_write(dir_ + "/screen");
    // The job starts as a process starts: no floating-point flag raised.
    std::feclearexcept(FE_ALL_EXCEPT);
    // The history sum runs on the job's threads, one unless a test asks for
    // more. The count is a setting of the whole process, put back at the end.
    process_threads_ = omp_get_max_threads();
    omp_set_num_threads(job.options.num_threads);
  }
  void TearDown() override {
    listing.sysout.attach(stdout);
    listing.syscrn.attach(stderr);
    omp_set_num_threads(process_threads_);
  }
  // Starts reading the text as the input file, as start-up does; the listing
  // is not paged and the screen copy has no colour.
  void open_input(const std::string& text) {
    write_file(dir_ + "/input", text);
    reader.input.open_read(dir_ + "/input");
    reader.start();
    listing.color_output = 0;
    listing.maxlin = 0;
    reader.fillsg(listing);
  }
  // Reads the text as the input file and runs PROC CHMATRIX on its first
  // statement; the statement after the data is then the current one.
  void read_data_set(const std::string& text) {
    open_input(text);
    reader.getcmd(listing);
    vorl_job::proc_chmatrix(job, data_set);
  }
  // PROC ESTIMATE's reading of the model whose statement is current (its
  // options, statements and arrays, without the fit); the model, the
  // settings and the fit it makes stay for the test to read.
  void read_model() { estmat_read_model(job, data_set, model_, random, settings, fit, routine_table); }
  std::string listing_text() {
    listing.sysout.flush();
    return read_file(dir_ + "/listing");
  }
  // The text of the last error in the listing; "(no error)" when there is none.
  std::string last_error() {
    const std::string l = listing_text();
    const auto p = l.rfind(" ERROR -- ");
    if (p == std::string::npos) return "(no error)";
    return l.substr(p + 10, l.find('\n', p) - p - 10);
  }
  std::string screen() {
    listing.syscrn.flush();
    return read_file(dir_ + "/screen");
  }
  std::string dir_;
  int process_threads_ = 1;  // the process's thread count before the test
  base::Job job;  // the test's own job
  base::Reader& reader = job.reader;  // the job's statement reader
  base::Listing& listing = job.listing;  // the job's listing, written to the test's files
  input::DataSet data_set;  // the data set of the last read_data_set
  random_values_module::RandomValues random;  // the job's generator, one per test
  // The routines PROC ESTIMATE chooses from: the registered ones, unless
  // the test installs its own.
  registry::RoutineTable routine_table = registry::routines;
  model::Model model_;  // the model of PROC ESTIMATE, as run_estimate_procedure would own it
  model::TransformWork transform_;  // the work of the test's own transforms from betas to reals
  estimate::Settings settings;
  estimate::Fit fit;
};

}  // namespace vorl_test
