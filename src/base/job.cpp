// The start-of-job defaults of the job's status, and the files of the job.
#include "base/job.h"

#include <filesystem>
#include <system_error>

#include "base/listing.h"
#include "base/reader.h"
#include "base/text_helpers.h"

namespace status_module {

bool same_file(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ea, eb;
  const bool a_exists = fs::exists(a, ea), b_exists = fs::exists(b, eb);
  if (a_exists && b_exists) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
  }
  // A file that does not exist yet is the other one only by its path.
  if (a_exists != b_exists) return false;
  std::error_code ca, cb;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, ca), ca);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, cb), cb);
  return !ca && !cb && pa == pb;
}

void refuse_if_input(base::Job& job, const std::string& path, std::string_view what) {
  std::string input = std::string(trim_right(job.options.filein));
  if (input.empty() || path.empty()) return;
  if (same_file(path, input))
    error("The " + std::string(what) + " file " + path +
          " is the input file; choose another name so the input is not overwritten.");
}

}  // namespace status_module
