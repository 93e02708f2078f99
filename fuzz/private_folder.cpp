/*
 * Decides from the command line whether this process only launches workers, and creates the
 * directory a fuzzing process works in, aborting if it cannot.
 */
#include "private_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

bool starts_workers(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string_view a = argv[k];
    // A value of exactly "0" does not count: "-workers=4" gives true, "-jobs=0" lets the search go
    // on.
    if ((a.starts_with("-jobs=") || a.starts_with("-workers=")) && a.substr(a.find('=') + 1) != "0") return true;
  }
  return false;
}

std::string private_folder() {
  namespace fs = std::filesystem;
  if (const char* named = std::getenv("VORL_FUZZ_DIR"); named != nullptr && *named != '\0') {
    std::error_code ec;
    fs::remove_all(named, ec);
    fs::create_directories(named, ec);
    if (ec) std::abort();
    return fs::absolute(named).string();
  }
  std::string pattern = (fs::temp_directory_path() / "vorl-fuzz-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}
