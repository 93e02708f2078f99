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
  if (seconds > 300.0f) return {three_decimals(seconds / 60.0f), "mins"};
  return {three_decimals(seconds), "secs"};
}

void start_timing() {
  auto c = runtime::system_clock();
  syscountstrt = c.count;
  count_rate = c.rate;
  timestrt = runtime::cpu_time();
}

std::array<std::string, 4> end_timing() {
  auto c = runtime::system_clock();
  syscountstop = c.count;
  count_rate = c.rate;
  float cpu = runtime::cpu_time() - timestrt;
  // A count that wrapped gives a negative difference, reported as 0.001 secs.
  float wall = static_cast<float>(syscountstop - syscountstrt) / static_cast<float>(count_rate);
  auto cpu_text = time_text(cpu);
  auto wall_text = time_text(wall);
  timestop = cpu > 300.0f ? cpu / 60.0f : cpu;
  systime = wall > 300.0f ? wall / 60.0f : wall;
  return {cpu_text[0], cpu_text[1], wall_text[0], wall_text[1]};
}

}  // namespace timing_module
