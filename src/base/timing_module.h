#pragma once
// timing_module: the processor and wall-clock time of one phase of work.
#include <array>
#include <cstdint>
#include <string>

namespace timing_module {

inline float timestrt = 0.0f;   // processor seconds at the last start
inline float timestop = 0.0f;   // processor time of the last phase, in its unit
inline float systime = 0.0f;    // wall-clock time of the last phase, in its unit
inline std::int32_t syscountstrt = 0;
inline std::int32_t syscountstop = 0;
inline std::int32_t count_rate = 1000;

// Records the start of a phase; every call replaces the one start point.
void start_timing();
// Processor time, its unit, wall-clock time, its unit, since the last start.
std::array<std::string, 4> end_timing();

// A duration in seconds as the text and unit of the timing lines: above 300
// seconds in minutes, at least 0.001, three decimals, left-adjusted.
std::array<std::string, 2> time_text(float seconds);
// The same, for a value already in its unit.
std::string three_decimals(float value);

}  // namespace timing_module
