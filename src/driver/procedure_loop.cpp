#include "driver/runtime.h"
#include "driver/vorl_job.h"

namespace vorl_job {

void run() { runtime::stop("NORMAL EXIT", 0); }

}  // namespace vorl_job
