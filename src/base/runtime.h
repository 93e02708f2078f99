#pragma once
// The small platform layer the job driver needs: the stop statement, the
// floating-point environment, clocks, the date and time, and the environment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

// Ends the process: lists the floating-point exceptions still signalling on
// standard error, writes "STOP " and the text there, flushes every stream and
// exits with the status. Safe to call from any thread; the first caller wins.
//
// In a fuzzing build (VORL_FUZZING) the process must outlive the job, so
// stop throws JobStopped instead, writing nothing; the fuzz target catches
// it on the thread that started the job. Every lock on the way out is a
// scoped one, so nothing stays locked for the next job.
[[noreturn]] void stop(std::string_view text, int status);
// The same with "ERROR STOP " before the text and exit status 1: the end of a
// run that met settings it cannot work with.
[[noreturn]] void error_stop(std::string_view text);

// Whether the job may create, write or remove the file: always, except in a
// fuzzing build, whose inputs name files at random; there only a file inside
// the current folder (the fuzz target's own).
bool may_write(const std::string& path);

// What a fuzzing build throws where the job would end.
struct JobStopped {
  int status;
  std::string text;
};

// Floating-point exceptions only raise flags, they never trap.
void disable_fp_traps();

// The five exception flags in the order overflow, divide by zero, invalid,
// underflow, inexact.
std::array<bool, 5> fp_flags();
void clear_fp_flags();

// Processor time of the whole process (all threads), seconds.
float cpu_time();

// A 32-bit millisecond clock that wraps, and its rate (counts per second).
struct ClockReading {
  std::int32_t count;
  std::int32_t rate;
};
ClockReading system_clock();

// Local date and time as year, month, day, offset from UTC in minutes, hour,
// minute, second, millisecond.
std::array<int, 8> date_and_time();
// Local time of day as hhmmss.sss.
std::string time_of_day();

// Idle threads of the parallel history sum must wait without taking the
// processor from the working ones. The OpenMP runtime reads its wait policy
// from the environment once, when the program is loaded, before main: so
// when no policy is set, this sets the passive one and starts the program
// again in its place, once, with the same arguments. A policy set by the
// user is kept; where the program cannot be started again it goes on as it
// is (idle threads then spin a while before they sleep).
void wait_passively(char** argv);

std::string getenv_or_empty(const char* name);
bool env_present(const char* name);
std::string host_name();
std::string current_folder();

}  // namespace runtime
