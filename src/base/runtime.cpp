#include "base/runtime.h"

#include <omp.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace runtime {

JobStopped::JobStopped(std::string_view prefix, std::string_view text, int status)
    : prefix_(prefix), text_(text), line_(std::string(prefix) + std::string(text)), status_(status) {}

int report_stop(const JobStopped& stopped) {
  auto flags = fp_flags();
  static const char* const names[4] = {"IEEE_OVERFLOW_FLAG", "IEEE_DIVIDE_BY_ZERO", "IEEE_INVALID_FLAG",
                                       "IEEE_UNDERFLOW_FLAG"};
  std::string note;
  for (int k = 0; k < 4; ++k)
    if (flags[k]) note += std::string(" ") + names[k];
  std::fflush(nullptr);
  if (!note.empty()) std::fprintf(stderr, "Note: floating-point exceptions are signalling:%s\n", note.c_str());
  std::fprintf(stderr, "%s\n", stopped.line().c_str());
  std::fflush(nullptr);
  return stopped.status();
}

namespace {

[[noreturn]] void stop_with(std::string_view prefix, std::string_view text, int status) {
  // Active or not, a parallel region must not be left by an exception: the
  // process ends here. A second thread that stops while the first one is
  // ending the process must not interleave its lines with the first one's;
  // it waits to be ended with the process. The lock is the runtime's own:
  // ending the process is the one thing that is truly process-wide.
  if (omp_get_level() > 0) {
#pragma omp critical(vorl_process_end)
    std::_Exit(report_stop(JobStopped(prefix, text, status)));
  }
  throw JobStopped(prefix, text, status);
}

}  // namespace

void stop(std::string_view text, int status) { stop_with("STOP ", text, status); }

void error_stop(std::string_view text) { stop_with("ERROR STOP ", text, 1); }

void disable_fp_traps() {
  // glibc starts with every trap masked; this makes the intent explicit and
  // undoes any mask a host program may have set.
  fedisableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_UNDERFLOW);
}

std::array<bool, 5> fp_flags() {
  return {std::fetestexcept(FE_OVERFLOW) != 0, std::fetestexcept(FE_DIVBYZERO) != 0,
          std::fetestexcept(FE_INVALID) != 0, std::fetestexcept(FE_UNDERFLOW) != 0,
          std::fetestexcept(FE_INEXACT) != 0};
}

void clear_fp_flags() { std::feclearexcept(FE_ALL_EXCEPT); }

std::string time_of_day() {
  auto v = date_and_time();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d.%03d", v[4], v[5], v[6], v[7]);
  return buf;
}

void wait_passively(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: not started again. The setting stays for nothing.
}

void hold_freed_memory() {
#if defined(__GLIBC__)
  // The top of a heap is given back only once 256 MB of it are free, and
  // blocks under 32 MB (the most the allocator takes) come from the heaps,
  // where they are used again, instead of being mapped and unmapped each.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

std::string getenv_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
  return buf;
}

std::string current_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace runtime
