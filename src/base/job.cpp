// The start-of-job defaults of the job's status, and the files of the job.
#include "base/job.h"

#include <filesystem>
#include <system_error>

#include "base/listing.h"
#include "base/reader.h"
#include "base/text_helpers.h"

namespace status_module {

void set_defaults() {
  maxlin = 50;
  max_word_used = 0;
  eof = 0;
  nxtchr = 1;
  lstchr = 0;
  lcmdst = 1;
  lcmded = 0;
  indent = 1;
  npage = 0;
  lines = 0;
  newpag = 0;
  prt_digits = 7;
  titstr = " ";
  batchmode = 0;
  noecho = 0;
  color_output = 1;
  onlyrealderiv = 0;
  show_dt_model = 0;
  debug = 0;
  debugsa = 0;
  flags5 = {};
}


bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

void refuse_if_input(const std::string& path, std::string_view what) {
  std::string input = std::string(trim_right(filein));
  if (input.empty() || path.empty()) return;
  if (same_file(path, input))
    error("The " + std::string(what) + " file " + path +
          " is the input file; choose another name so the input is not overwritten.");
}

}  // namespace status_module
