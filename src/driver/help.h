#pragma once
// The help text of the command line, on the screen copy: the file names and
// the options (in colour unless NOCOLOR).
#include "base/listing.h"

namespace vorl_job {
void help(base::Listing& listing);
}  // namespace vorl_job
