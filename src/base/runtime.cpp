#include "base/runtime.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace runtime {

namespace {
std::mutex stop_mutex;

[[noreturn]] void stop_with(std::string_view prefix, std::string_view text, int status) {
  // A second thread that fails while the first one is stopping must not
  // interleave its stop with ours; it simply waits to be ended with the process.
  std::lock_guard<std::mutex> lock(stop_mutex);
#ifdef VORL_FUZZING
  throw JobStopped{status, std::string(text)};
#endif
  auto flags = fp_flags();
  static const char* names[5] = {"IEEE_OVERFLOW_FLAG", "IEEE_DIVIDE_BY_ZERO", "IEEE_INVALID_FLAG",
                                 "IEEE_UNDERFLOW_FLAG", nullptr};
  std::string note;
  for (int k = 0; k < 4; ++k)
    if (flags[k]) note += std::string(" ") + names[k];
  std::fflush(nullptr);
  if (!note.empty()) std::fprintf(stderr, "Note: floating-point exceptions are signalling:%s\n", note.c_str());
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(text.size()),
               text.data());
  std::fflush(nullptr);
  std::_Exit(status);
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

// A fuzzing build reads fixed clocks: an input then takes the same path on
// every run, which a fixed-seed run in CI depends on.
#ifdef VORL_FUZZING
float cpu_time() { return 0.0f; }
ClockReading system_clock() { return {0, 1000}; }
std::array<int, 8> date_and_time() { return {2000, 1, 1, 0, 12, 0, 0, 0}; }
#else
float cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<float>(static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9);
}

ClockReading system_clock() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Keep the low 31 bits: a 32-bit count that wraps, as the timing rules expect.
  return {static_cast<std::int32_t>(ms & 0x7fffffff), 1000};
}

std::array<int, 8> date_and_time() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = system_clock::to_time_t(now);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm lt{};
  localtime_r(&secs, &lt);
  return {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, static_cast<int>(lt.tm_gmtoff / 60),
          lt.tm_hour,        lt.tm_min,     lt.tm_sec,  ms};
}
#endif

#ifdef VORL_FUZZING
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
#else
bool may_write(const std::string&) { return true; }
#endif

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
