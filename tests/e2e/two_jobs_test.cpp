// Two jobs one after another in one process, through the program's entry as
// main runs it: the second job's listing, residual and variance-covariance
// files are those it gives when it runs alone, whatever ran before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime.h"
#include "driver/vorl_main.h"
#include "support/job.h"

namespace {

struct JobFiles {
  int status = -1;
  std::string listing;  // masked: no date, time, folder or thread counts
  std::string threads;  // the thread line of the listing, which the mask hides
  std::string residuals;
  std::string variances;
};

JobFiles files_in(const std::string& dir, int status) {
  JobFiles f;
  f.status = status;
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  f.listing = vorl_test::mask_listing(listing);
  const auto at = listing.find(" This problem will use ");
  if (at != std::string::npos) f.threads = listing.substr(at, listing.find('\n', at) - at);
  f.residuals = vorl_test::read_file(dir + "/job.res");
  f.variances = vorl_test::read_file(dir + "/job.vcv");
  return f;
}

std::vector<std::string> arguments(const std::string& input, const std::string& dir,
                                   const std::vector<std::string>& options) {
  // BATCH keeps the screen copy off the test's standard error; one page, as
  // the page breaks of the build banner differ between builds.
  std::vector<std::string> args = {"batch", "nocolor", "lines=0"};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& file : {"i=" + input, "o=" + dir + "/job.lst", "r=" + dir + "/job.res", "v=" + dir + "/job.vcv"})
    args.push_back(file);
  return args;
}

// One job in this process, as main runs it: vorl_main ends in a stop.
JobFiles run_here(const std::string& input, const std::string& dir, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = arguments(input, dir, options);
  args.insert(args.begin(), "vorl");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = -1;
  try {
    vorl_main(static_cast<int>(argv.size()) - 1, argv.data());
  } catch (const runtime::JobStopped& stopped) {
    status = stopped.status();
  }
  return files_in(dir, status);
}

// The same job in a process of its own.
JobFiles run_alone(const std::string& input, const std::string& dir, const std::vector<std::string>& options = {}) {
  const vorl_test::RunResult r = vorl_test::run_vorl(arguments(input, dir, options), dir);
  return files_in(dir, r.status);
}

void expect_same(const JobFiles& got, const JobFiles& alone) {
  EXPECT_EQ(got.status, alone.status);
  EXPECT_EQ(got.listing, alone.listing);
  EXPECT_EQ(got.threads, alone.threads);
  EXPECT_FALSE(got.threads.empty());
  EXPECT_TRUE(got.residuals == alone.residuals) << "the residual files differ";
  EXPECT_TRUE(got.variances == alone.variances) << "the variance-covariance files differ";
}

// The live-recapture study of the example, sampled by MCMC with its own
// settings: a job that leaves more behind than the example's fits.
std::string sampled_study(const std::string& dir) {
  const std::string example = vorl_test::read_file(vorl_test::source_path("examples/live.inp"));
  const std::string data = example.substr(0, example.find("proc estimate"));
  return data +
         "proc estimate link=sin mcmc seed=17 samples=40 tunein=20 burnin=10 numseries=2 mcmcfile=" + dir +
         "/a.bin;\n model={Phi(t)p(.)};\n group=1 Phi rows=5 cols=5 triang time=1;\n"
         " group=1 p rows=5 cols=5 triang constant=6;\n design matrix constraints=6 covariates=6 identity;\n"
         "proc stop;\n";
}

}  // namespace

TEST(TwoJobs, TheExampleTwiceGivesTheSameFiles) {
  const std::string input = vorl_test::source_path("examples/live.inp");
  const JobFiles alone = run_alone(input, vorl_test::fresh_dir("two_jobs_alone"));
  ASSERT_EQ(alone.status, 0);
  const JobFiles first = run_here(input, vorl_test::fresh_dir("two_jobs_first"));
  const JobFiles second = run_here(input, vorl_test::fresh_dir("two_jobs_second"));
  ASSERT_EQ(first.status, 0);
  expect_same(first, alone);
  expect_same(second, first);
}

TEST(TwoJobs, AJobAfterAnotherIsTheJobAlone) {
  const std::string dir_a = vorl_test::fresh_dir("two_jobs_a");
  const std::string input_a = dir_a + "/a.inp";
  vorl_test::write_file(input_a, sampled_study(dir_a));
  const std::string input_b = vorl_test::source_path("examples/live.inp");
  const JobFiles alone = run_alone(input_b, vorl_test::fresh_dir("two_jobs_b_alone"));
  ASSERT_EQ(alone.status, 0);
  // A with options of the command line that B does not give.
  const JobFiles a = run_here(input_a, dir_a, {"noecho", "digits=3", "threads=2", "rdvc=" + dir_a + "/a.rdvc"});
  ASSERT_EQ(a.status, 0) << a.listing;
  const JobFiles b = run_here(input_b, vorl_test::fresh_dir("two_jobs_b"));
  expect_same(b, alone);
}
