#include "base/runtime.h"
#include "driver/vorl_main.h"

// The program alone sets its threads' wait policy (starting itself again
// once when it must) and how its allocator keeps freed memory; a test or
// fuzzing harness that runs the job in its own process keeps its own. The
// job ends in a stop, which is written on standard error and gives the exit
// status.
int main(int argc, char** argv) {
  runtime::wait_passively(argv);
  runtime::hold_freed_memory();
  try {
    vorl_main(argc, argv);
  } catch (const runtime::JobStopped& stopped) {
    return runtime::report_stop(stopped);
  }
}
