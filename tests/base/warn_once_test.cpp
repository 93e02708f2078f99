// A warning that a routine may meet on every history is written once per
// job: once however often it is met, and again in the next job that meets it.
#include <gtest/gtest.h>

#include <omp.h>

#include <string>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
#include "support/capture.h"
#include "support/stop.h"

namespace {

class WarnOnce : public vorl_test::CaptureTest {
 protected:
  int times_written(const std::string& text) {
    const std::string l = listing_text();
    int n = 0;
    for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(WarnOnce, EachTextOncePerJob) {
  const std::string first = "A first warning of the routine.", second = "A second warning of the routine.";
  listing.warn_once(first);
  listing.warn_once(second);
  listing.warn_once(first);
  EXPECT_EQ(times_written(first), 1);
  EXPECT_EQ(times_written(second), 1);
  // The next job in the same process has a listing of its own, which has
  // warned of nothing yet (here it writes to the same file).
  base::Job next;
  next.listing.sysout.attach(listing.sysout.file());
  next.listing.warn_once(first);
  next.listing.sysout.flush();
  EXPECT_EQ(times_written(first), 2);
  EXPECT_EQ(times_written(second), 1);
}

// Inside a parallel region a worker neither writes nor stops: each keeps
// what it met in its own latch, and the code that opened the region raises
// them once it has closed: the warnings once per job, the stop with the
// first message a worker kept.
TEST_F(WarnOnce, WorkersKeepWarningsAndStopsUntilTheRegionHasClosed) {
  omp_set_num_threads(2);  // a job of two threads
  if (omp_get_max_threads() < 2) GTEST_SKIP() << "needs a parallel region of two threads";
  const std::string note = "A note that every worker meets.", other = "A note that one worker meets.";
  std::vector<status_module::WorkerLatch> latches(2);
  int workers = 0;
#pragma omp parallel num_threads(2) reduction(+ : workers)
  {
    const int t = omp_get_thread_num();
    status_module::WorkerLatch& latch = latches[static_cast<std::size_t>(t)];
    for (int k = 0; k < 3; ++k) latch.warn_once(listing, note);
    if (t == 1) {
      latch.warn_once(listing, other);
      latch.fatal_or_latch("The first condition met.");
      latch.fatal_or_latch("A later condition.");
    }
    ++workers;  // the worker went on after the fatal condition
  }
  ASSERT_EQ(workers, 2);
  EXPECT_EQ(times_written(note), 0);
  EXPECT_EQ(times_written(other), 0);
  for (status_module::WorkerLatch& latch : latches) latch.raise_warnings(listing);
  EXPECT_EQ(times_written(note), 1);
  EXPECT_EQ(times_written(other), 1);
  for (status_module::WorkerLatch& latch : latches) latch.raise_warnings(listing);  // raised once
  listing.warn_once(note);  // and once per job
  EXPECT_EQ(times_written(note), 1);

  EXPECT_EQ(vorl_test::fatal_error(job, [&] { latches[0].raise_error(); }), "(no stop)");
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { latches[1].raise_error(); }), "The first condition met.");
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { latches[1].raise_error(); }), "(no stop)");
  // Outside a parallel region the run stops at once.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { latches[0].fatal_or_latch("Met on the main thread."); }),
            "Met on the main thread.");
}

}  // namespace
