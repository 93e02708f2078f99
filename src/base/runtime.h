#pragma once
// The small platform layer the job driver needs: the stop statement, the
// floating-point environment, clocks, the date and time, and the environment.
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace runtime {

// How a job ends. stop and error_stop throw it; the program's main catches
// it, writes it with report_stop and exits with its status. Whatever runs a
// job in a process of its own (a fuzz target, a test) catches the same
// exception and goes on. Nothing in the job catches it, so nothing of the
// job runs after a stop.
class JobStopped : public std::exception {
 public:
  JobStopped(std::string_view prefix, std::string_view text, int status);
  int status() const noexcept { return status_; }
  // "STOP " or "ERROR STOP ".
  const std::string& prefix() const noexcept { return prefix_; }
  // The stop text: "NORMAL EXIT", "ERROR EXIT from VORL", ...
  const std::string& text() const noexcept { return text_; }
  // The stop line as standard error shows it: the prefix and the text.
  const std::string& line() const noexcept { return line_; }
  const char* what() const noexcept override { return line_.c_str(); }

 private:
  std::string prefix_, text_, line_;
  int status_;
};

// A fatal error of the job, carrying only its message (status_module::error
// throws it). Whoever owns the job (its entry point) catches it and writes
// the stop: the current statement, the message on the listing and the screen
// copy, the files closed, then "ERROR EXIT from VORL" (status_module::
// report_error). So a routine that can only fail needs nothing of the job.
class JobError : public std::exception {
 public:
  explicit JobError(std::string_view message) : message_(message) {}
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Ends the job with "STOP " and the text, and the exit status: throws
// JobStopped. Inside a parallel region no exception may leave the region
// (that would end the process without a word), so there the process ends at
// once as report_stop and an exit with the status would end it: a fatal
// condition that a worker can meet is latched instead and raised once the
// region has closed (status_module::WorkerLatch). Of several threads that
// stop so, the first one wins.
[[noreturn]] void stop(std::string_view text, int status);
// The same with "ERROR STOP " before the text and exit status 1: the end of a
// run that met settings it cannot work with.
[[noreturn]] void error_stop(std::string_view text);

// Writes the end of a stopped job on standard error: every stream flushed,
// the floating-point exceptions still signalling listed, then the stop line;
// everything flushed again. Returns the exit status.
int report_stop(const JobStopped& stopped);

// Whether the job may create, write or remove the file. The program may
// write any file; a fuzz target, whose inputs name files at random, links a
// policy of its own (fuzz/sandbox.cpp) in place of this one.
bool may_write(const std::string& path);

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

// Freed memory stays with the program for its next use instead of going back
// to the system at once. The threads of a pass allocate their work arrays and
// free them at its end, evaluation after evaluation; given back each time,
// their pages are faulted in again on every pass (for a multi-state fit of
// 10,000 animals at 8 threads, 13,000 page faults against 4,000 and 5% of
// the wall time). The program's own, as the wait policy is: a harness that
// runs the job in its own process keeps its allocator as it is.
void hold_freed_memory();

std::string getenv_or_empty(const char* name);
bool env_present(const char* name);
std::string host_name();
std::string current_folder();

}  // namespace runtime
