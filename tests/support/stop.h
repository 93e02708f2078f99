#pragma once
// Tests of a stop. A statement that ends the job throws runtime::JobStopped;
// these helpers run it, catch the stop, take what it wrote, and put every
// state variable back as it was before the statement (the listing and the
// screen copy keep what was written), so the test goes on from there.
#include <functional>
#include <string>

#include "base/job.h"

namespace vorl_test {

struct StopSeen {
  bool stopped = false;  // false: the statement returned without a stop
  int status = -1;       // the exit status of the stop
  std::string line;      // the stop line, as standard error shows it: "STOP ERROR EXIT from VORL"
  std::string listing;   // what the statement added to the listing (when the listing is a file)
  std::string screen;    // what it added to the screen copy (when that is a file)
};

// Runs the statement on this thread and takes its stop, if any, reported as
// the job's owner reports it (with the job's current statement). The job's
// input, closed by the stop, is opened again where it was.
StopSeen run_to_stop(base::Job& job, const std::function<void()>& statement);
// The same for a statement that reads no statements: a job of its own.
StopSeen run_to_stop(const std::function<void()>& statement);

// The message of the fatal error that the statement ends with: the run
// stops with "STOP ERROR EXIT from VORL" and status 1, the listing gains
// one " ERROR -- " line and the screen copy the same message. When any of
// that does not hold, a text in parentheses that tells what happened
// instead, which no expected message equals.
std::string fatal_error(base::Job& job, const std::function<void()>& statement);
std::string fatal_error(const std::function<void()>& statement);

}  // namespace vorl_test
