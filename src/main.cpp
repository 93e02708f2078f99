#include "base/runtime.h"
#include "driver/vorl_main.h"

// The program alone sets its threads' wait policy (starting itself again
// once when it must); a test or fuzzing harness that runs the job in its own
// process keeps its own.
int main(int argc, char** argv) {
  runtime::wait_passively(argv);
  vorl_main(argc, argv);
}
