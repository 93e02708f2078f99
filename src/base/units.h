#pragma once
// Text units: the listing, the screen copy, the residual file, the input file.
// A unit of the listing takes the listing's lock at every write, so worker
// threads may warn or stop while the likelihood is summed without tearing a
// line.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/fortran_format.h"

namespace units {

class TextUnit;

// Called when a write, flush or close of a unit that reports its failures
// fails, with the unit and the system's error number (0 when none was
// given); it is expected to end the run. Inside a parallel region the
// failure is only latched, and the handler runs at the unit's next write,
// flush or close outside one.
using WriteFailure = std::function<void(TextUnit& unit, int err)>;

class TextUnit {
 public:
  TextUnit() = default;
  // A unit whose writes take the lock (none when null).
  explicit TextUnit(std::recursive_mutex* lock) : lock_(lock) {}
  // A unit whose failed writes are reported: `what` names it in messages
  // ("listing", "residual"). Its writes take the lock (none when null).
  TextUnit(std::string_view what, WriteFailure on_failure, std::recursive_mutex* lock = nullptr)
      : what_(what), on_failure_(std::move(on_failure)), lock_(lock) {}
  TextUnit(const TextUnit&) = delete;
  TextUnit& operator=(const TextUnit&) = delete;
  // Closes an owned file (a standard stream is flushed) without reporting
  // anything: a failure there has no one left to tell.
  ~TextUnit();

  // Creates or empties the file and opens it for writing. On failure returns
  // false and leaves the unit closed; errno tells why.
  bool open_write(const std::string& path);
  // Opens an existing file for reading.
  bool open_read(const std::string& path);
  // An unnamed scratch file, removed when closed or when the process ends.
  bool open_scratch();
  // Writes to a standard stream (never closed by close()).
  void attach(std::FILE* stream);

  bool is_open() const { return file_ != nullptr; }
  // Which opening of the unit this is: it changes whenever a file is opened,
  // attached, closed or dropped, so that a reader that keeps bytes read
  // ahead knows they are from another file.
  std::uint64_t opening() const { return opening_; }
  std::FILE* file() const { return file_; }
  const std::string& name() const { return name_; }
  // What the unit is, for messages; empty for a unit that does not report
  // its failures.
  const std::string& what() const { return what_; }
  // True once a write, flush or close has failed; cleared when the unit is
  // opened or attached again.
  bool failed() const { return failed_; }
  // Drops the file without writing or checking anything more: after a
  // failure the unit takes no further output.
  void abandon();

  // Writes the bytes as they are (records carry their own newlines). A
  // write, flush or close that fails is reported (see WriteFailure) when
  // the unit reports its failures, and otherwise ignored.
  void write(std::string_view text);
  // A formatted write: the records of a Fortran edit-descriptor format.
  template <class... A>
  void put(std::string_view fmt, const A&... args) {
    write(ffmt::format(fmt, args...));
  }
  void flush();
  void close();
  // While held, the writes gather in the unit and reach the file a block at
  // a time, and at a flush, a close or the release: a run of short writes
  // to an unbuffered stream (standard error) would each cost a system call.
  // A terminal is not held: someone may be watching it line by line.
  void hold_writes(bool held);

 private:
  // Writes what the held writes gathered.
  void write_held();
  // Records a failure and, outside a parallel region, reports it.
  void failure(int err);
  // Reports a failure latched inside a parallel region.
  void report_latched();

  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::string name_;
  std::string what_;
  // The lock of the unit's writes: held (when there is one) for the whole
  // of a write, flush or close.
  std::unique_lock<std::recursive_mutex> hold() const {
    return lock_ ? std::unique_lock<std::recursive_mutex>(*lock_) : std::unique_lock<std::recursive_mutex>();
  }

  WriteFailure on_failure_;
  std::recursive_mutex* lock_ = nullptr;
  bool failed_ = false;
  int failed_errno_ = 0;
  bool reported_ = false;
  std::uint64_t opening_ = 0;
  bool held_ = false;
  std::string held_text_;
};

// Holds a unit's writes for as long as it lives (TextUnit::hold_writes).
class HeldWrites {
 public:
  explicit HeldWrites(TextUnit& unit) : unit_(unit) { unit_.hold_writes(true); }
  // Writes what was held; a failure is reported as a write's would be.
  void release() { unit_.hold_writes(false); }
  // Left by an exception, the held text is still written, but a failure to
  // write it cannot be reported on top of what is already ending the run.
  ~HeldWrites() {
    try {
      unit_.hold_writes(false);
    } catch (...) {
    }
  }
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;

 private:
  TextUnit& unit_;
};

}  // namespace units
