// What the job reads of its host and a fuzz target supplies itself: the
// clocks, and which files the job may write. This file defines nothing else,
// so a program that defines these functions itself (fuzz/sandbox.cpp: fixed
// clocks, and writes kept inside its own folder) is linked without it.
#include <chrono>
#include <ctime>
#include <string>

#include "base/runtime.h"

namespace runtime {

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

bool may_write(const std::string&) { return true; }

}  // namespace runtime
