// A warning that a routine may meet on every history is written once per
// job: once however often it is met, and again in the next job that meets it.
#include <gtest/gtest.h>

#include <string>

#include "base/job.h"
#include "base/listing.h"
#include "support/capture.h"

namespace {

class WarnOnce : public vorl_test::CaptureTest {
 protected:
  int times_written(const std::string& text) {
    const std::string l = listing();
    int n = 0;
    for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(WarnOnce, EachTextOncePerJob) {
  const std::string first = "A first warning of the routine.", second = "A second warning of the routine.";
  status_module::warn_once(first);
  status_module::warn_once(second);
  status_module::warn_once(first);
  EXPECT_EQ(times_written(first), 1);
  EXPECT_EQ(times_written(second), 1);
  // The next job in the same process starts from the job's defaults.
  status_module::set_defaults();
  status_module::warn_once(first);
  EXPECT_EQ(times_written(first), 2);
  EXPECT_EQ(times_written(second), 1);
}

}  // namespace
