// The host as a fuzz target shows it to the job, in place of
// src/base/host.cpp (the linker takes these definitions and leaves that file
// out of the target): fixed clocks, so that an input takes the same path on
// every run, which a fixed-seed run depends on; and writes only inside the
// current folder (the target's own), since the inputs name files at random.
#include <algorithm>
#include <filesystem>
#include <string>

#include "base/runtime.h"

namespace runtime {

float cpu_time() { return 0.0f; }

ClockReading system_clock() { return {0, 1000}; }

std::array<int, 8> date_and_time() { return {2000, 1, 1, 0, 12, 0, 0, 0}; }

bool may_write(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec) return false;
  const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  auto [h, t] = std::mismatch(here.begin(), here.end(), target.begin(), target.end());
  return h == here.end() && t != target.end();
}

}  // namespace runtime
