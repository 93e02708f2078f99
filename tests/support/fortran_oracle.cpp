/*
 * Turns Fortran source text into an executable kept on disk, runs it through the shell and hands
 * back what it printed and how it ended. The file name is a hash of flags and source, so a change
 * to either gives a new program, while an unchanged pair skips the compiler. The remaining
 * functions write C++ values as Fortran expressions to splice into such a source; numbers travel
 * as integer bit patterns through transfer, so no decimal conversion can alter them.
 */
#include "support/fortran_oracle.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace vorl_test {
namespace {

namespace fs = std::filesystem;

// The 64-bit FNV-1a hash of a, one zero byte and b. The zero byte marks the boundary: without it
// the pairs "ab", "c" and "a", "bc" would hash alike.
std::uint64_t fnv1a(std::string_view a, std::string_view b) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
  };
  mix(a);
  mix(std::string_view("\0", 1));
  mix(b);
  return h;
}

// Single quotes for the shell. A quote inside the path closes the string, adds an escaped quote
// and opens it again, so a'b becomes 'a'\''b'.
std::string quoted(const fs::path& p) {
  std::string s = "'";
  for (char c : p.string()) {
    if (c == '\'')
      s += "'\\''";
    else
      s += c;
  }
  return s + "'";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Folds a wait status into one number: exit 3 gives 3, an end by signal 11 gives 139, and a failed
// system or pclose gives -1.
int exit_status(int raw) {
  if (raw == -1) return -1;
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

FortranRun run_fortran(std::string_view source, const fs::path& run_dir, std::string_view flags) {
  const fs::path dir = fs::path(VORL_TEST_WORK_DIR) / "fortran";
  fs::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "f%016llx",
                static_cast<unsigned long long>(fnv1a(flags, source)));
  const fs::path src = dir / (std::string(name) + ".f90");
  const fs::path exe = dir / (std::string(name) + ".exe");

  if (!fs::exists(exe)) {
    // Tests run as separate processes and may build the same program at
    // once: each compiles to its own file and renames it into place.
    const std::string tag = "." + std::to_string(::getpid());
    const fs::path src_tmp = dir / (std::string(name) + tag + ".f90");
    const fs::path exe_tmp = dir / (std::string(name) + tag + ".exe");
    const fs::path log = dir / (std::string(name) + tag + ".log");
    {
      // The enclosing block closes the stream, so the whole source is on disk before the compiler
      // reads it.
      std::ofstream out(src_tmp, std::ios::binary);
      out << source;
    }
    const std::string cmd = quoted(VORL_GFORTRAN) + " " + std::string(flags) + " -o " +
                            quoted(exe_tmp) + " " + quoted(src_tmp) + " >" + quoted(log) + " 2>&1";
    const int status = exit_status(std::system(cmd.c_str()));
    // A failed build renames nothing, so the next call with the same source compiles again.
    if (status != 0 || !fs::exists(exe_tmp)) {
      ADD_FAILURE() << "gfortran could not compile the oracle program " << src_tmp.string()
                    << " (status " << status << "):\n"
                    << slurp(log);
      return {};
    }
    // The source moves first: the executable's final name is what the check above looks for, so it
    // appears last.
    fs::rename(src_tmp, src);
    fs::rename(exe_tmp, exe);
    fs::remove(log);
  }

  const fs::path where = run_dir.empty() ? fs::path(VORL_TEST_WORK_DIR) : run_dir;
  // With standard input empty, a program that reads gets end of file instead of waiting.
  const std::string cmd = "cd " + quoted(where) + " && " + quoted(exe) + " </dev/null";
  FortranRun run;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot start " << exe.string();
    return run;
  }
  // The pipe is drained to its end before pclose; a program with more output than the pipe holds
  // would otherwise block.
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  run.status = exit_status(::pclose(pipe));
  return run;
}

std::string fortran_real8(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // These are the bits of -0.0. Fortran reads a minus sign as an operator on a positive literal,
  // and 9223372036854775808 does not fit integer(8), hence the subtraction.
  if (bits == std::numeric_limits<std::int64_t>::min())
    return "transfer(-9223372036854775807_8-1_8,0d0)";
  return "transfer(" + std::to_string(bits) + "_8,0d0)";
}

std::string fortran_real4(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  if (bits == std::numeric_limits<std::int32_t>::min()) return "transfer(-2147483647_4-1_4,0.0)";
  return "transfer(" + std::to_string(bits) + "_4,0.0)";
}

namespace {
// An integer(8) literal of any value, the most negative one included.
std::string int8_literal(std::int64_t v) {
  if (v == std::numeric_limits<std::int64_t>::min()) return "(-9223372036854775807_8-1_8)";
  return std::to_string(v) + "_8";
}

// A real of the given kind from its 16 bytes of storage (low word first).
std::string real_from_words(const unsigned char (&bytes)[16], const char* mold) {
  std::int64_t lo = 0, hi = 0;
  std::memcpy(&lo, bytes, 8);
  std::memcpy(&hi, bytes + 8, 8);
  return "transfer([integer(8) :: " + int8_literal(lo) + ", " + int8_literal(hi) + "], " + mold +
         ")";
}
}  // namespace

std::string fortran_real10(long double v) {
  static_assert(sizeof(long double) == 16);
  unsigned char bytes[16] = {};
  // Copying the padding too could make the generated source, and so its hash, vary for equal
  // values.
  std::memcpy(bytes, &v, 10);  // the six bytes of padding stay zero
  return real_from_words(bytes, "0.0_10");
}

std::string fortran_real16(__float128 v) {
  unsigned char bytes[16];
  std::memcpy(bytes, &v, 16);
  return real_from_words(bytes, "0.0_16");
}

std::string fortran_text(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += '\'';
    r += c;
  }
  return r + "'";
}

}  // namespace vorl_test
