/*
 * Stops the run before an output file replaces its input or its listing.
 */
#include "estimate/output_files.h"

#include <filesystem>
#include <system_error>

#include "base/job.h"
#include "base/listing.h"
#include "base/text_helpers.h"

namespace sm = status_module;

void estmat_refuse_unsafe_output(base::Job& job, const std::string& path, std::string_view what) {
  sm::refuse_if_input(job, path, what);
  const std::string listing(sm::trim_right(job.options.filout));
  if (path.empty() || listing.empty()) return;
  std::error_code ec;
  // Compares the files themselves, so two spellings of one path match. A failed comparison is
  // reported in ec, not thrown, and lets the path pass.
  if (std::filesystem::equivalent(path, listing, ec) && !ec)
    sm::error("The " + std::string(what) + " file " + path +
              " is the listing file; choose another name so the listing is not overwritten.");
}
