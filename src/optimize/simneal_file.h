#pragma once
// The annealing file: the current point of a simulated-annealing search, one
// value a line, rewritten after every temperature stage so that a user can
// recover the values when a long run is stopped.
#include <string>
#include <string_view>

#include "base/farray.h"
#include "base/job.h"

// The file's name for a listing name: the listing's file name up to and
// including its last "." (one is added when it has none) followed by "SIM",
// in the listing's folder. RUN.OUT gives RUN.SIM, A.B.C gives A.B.SIM, RUN
// gives RUN.SIM and an empty name ".SIM".
std::string simneal_file_name(std::string_view listing);

// The annealing file's name for the listing's name, shown on the screen
// copy; the search that prepares it owns the name. A name that is one of the run's other files (input, listing,
// residual or variance file) stops the run: rewriting and removing it would
// destroy that file.
[[nodiscard]] std::string simneal_file_prepare(base::Job& job);

// Creates or replaces the file with x(1) .. x(n), written with the format
// (one value a line). A file that cannot be written gives a warning; the
// search goes on.
void simneal_file_write(base::Listing& listing, const std::string& file, const FArray<double, 1>& x, int n, std::string_view format);

// Removes the file; whether it existed is not examined.
void simneal_file_remove(const std::string& file);
