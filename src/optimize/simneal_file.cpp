#include "optimize/simneal_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include "base/job.h"
#include "base/listing.h"
#include "base/runtime.h"
#include "base/text_helpers.h"

namespace sm = status_module;

std::string simneal_file_name(std::string_view listing) {
  // Only the file name itself counts: a "." in a folder name must not move
  // the file into another folder.
#ifdef _WIN32
  const auto slash = listing.find_last_of("/\\");
#else
  const auto slash = listing.find_last_of('/');
#endif
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(listing);
  if (name.find('.', start) == std::string::npos) name += '.';
  name.resize(name.rfind('.') + 1);
  return name + "SIM";
}

namespace {

// Whether two names lead to one file: the same file when both exist, else
// the same path once both are made absolute (an output file of the model may
// be created only after the search).
bool same_target(const std::string& a, const std::string& b) {
  if (sm::same_file(a, b)) return true;
  std::error_code ea, eb;
  const auto pa = std::filesystem::weakly_canonical(a, ea), pb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
}

}  // namespace

std::string simneal_file_prepare(base::Job& job) {
  base::Listing& listing = job.listing;
  std::string file = simneal_file_name(sm::trim_right(job.options.filout));
  const struct {
    const std::string& name;
    const char* what;
  } others[] = {{job.options.filein, "input"},
                {job.options.filout, "listing"},
                {job.options.filres, "residual"},
                {job.options.filvcm, "variance-covariance"},
                {job.options.filvcmonlyrealderiv, "RDVC"}};
  for (const auto& o : others) {
    const std::string other(sm::trim_right(o.name));
    if (!other.empty() && same_target(file, other))
      sm::error("The annealing file " + file + " is the " + o.what +
                " file; give the listing (O=) a name that does not lead to it.");
  }
  listing.syscrn.put("(1x,a)", "Current Estimates File: " + file);
  return file;
}

void simneal_file_write(base::Listing& listing, const std::string& file, const FArray<double, 1>& x, int n, std::string_view format) {
  units::TextUnit unit;  // open only while it is rewritten
  if (!unit.open_write(file)) {
    listing.warn("Cannot write the annealing file " + file + ": " + std::strerror(errno));
    return;
  }
  unit.put(format, std::span<const double>(x.data(), static_cast<std::size_t>(n)));
  unit.close();
}

void simneal_file_remove(const std::string& file) {
  std::error_code ec;
  if (runtime::may_write(file)) std::filesystem::remove(file, ec);
}
