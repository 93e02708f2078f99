/*
 * Turns the processor seconds and clock counts elapsed since a recorded start into printable
 * values with their units. Reading the times leaves the start point alone, so one clock can be
 * read repeatedly, each time from the same start.
 */
#include "base/timing_module.h"

#include "base/fortran_format.h"
#include "base/runtime.h"
#include "base/text_helpers.h"

namespace timing_module {

std::string three_decimals(float value) {
  if (value < 0.001f) value = 0.001f;  // a phase is never reported as taking no time
  std::string t = ffmt::format_line("(f14.3)", value);
  return std::string(status_module::trim_left(t));
}

std::array<std::string, 2> time_text(float seconds) {
  // The limit itself stays in seconds: 300 gives "300.000" secs, 330 gives "5.500" mins.
  if (seconds > 300.0f) return {three_decimals(seconds / 60.0f), "mins"};
  return {three_decimals(seconds), "secs"};
}

void PhaseClock::start() {
  count_start_ = runtime::system_clock().count;
  cpu_start_ = runtime::cpu_time();
}

std::array<std::string, 4> PhaseClock::end_timing() const {
  const auto c = runtime::system_clock();
  const float cpu = runtime::cpu_time() - cpu_start_;
  // Counts over counts per second: 2500 counts at a rate of 1000 make 2.5 seconds.
  const float wall = static_cast<float>(c.count - count_start_) / static_cast<float>(c.rate);
  const auto cpu_text = time_text(cpu);
  const auto wall_text = time_text(wall);
  return {cpu_text[0], cpu_text[1], wall_text[0], wall_text[1]};
}

}  // namespace timing_module
