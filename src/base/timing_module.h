#pragma once
// timing_module: the processor and wall-clock time of one phase of work.
#include <array>
#include <cstdint>
#include <string>

namespace timing_module {

// The start of a phase of work, and the times since then as the timing
// lines print them. Whoever times a phase owns its clock; a phase that
// starts in one routine and ends in another passes the clock along.
class PhaseClock {
 public:
  // A clock started now.
  PhaseClock() { start(); }
  // Records the start of a phase; every call replaces the one start point.
  void start();
  // Processor time, its unit, wall-clock time, its unit, since the start.
  // A wall-clock count that wrapped gives a negative difference, reported as
  // 0.001 secs.
  std::array<std::string, 4> end_timing() const;

 private:
  float cpu_start_ = 0.0f;         // processor seconds at the start (`timestrt`)
  std::int32_t count_start_ = 0;   // wall-clock count at the start (`syscountstrt`)
};

// A duration in seconds as the text and unit of the timing lines: above 300
// seconds in minutes, at least 0.001, three decimals, left-adjusted.
std::array<std::string, 2> time_text(float seconds);
// The same, for a value already in its unit.
std::string three_decimals(float value);

}  // namespace timing_module
