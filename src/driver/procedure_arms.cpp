// The arms of the procedure loop that read data and fit models.
#include "driver/status_module.h"
#include "driver/vorl_job.h"

namespace vorl_job {

void proc_chmatrix() { status_module::error("PROC CHMATRIX is not available in this version."); }

void proc_estimate() { status_module::error("PROC ESTIMATE is not available in this version."); }

void release_data_set_at_end() {}

}  // namespace vorl_job
