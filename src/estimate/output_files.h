#pragma once
// The checks an output file of PROC ESTIMATE passes before it is opened.
#include <string>
#include <string_view>

#include "base/job.h"

// Stops the run when path names the input file or the listing: opening it
// for writing would destroy what the run reads or what it has written.
void estmat_refuse_unsafe_output(base::Job& job, const std::string& path, std::string_view what);
