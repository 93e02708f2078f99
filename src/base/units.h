#pragma once
// Text units: the listing, the screen copy, the residual file, the input file.
// Every write takes the one output lock, so worker threads may warn or stop
// while the likelihood is summed without tearing a line.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "base/fortran_format.h"

namespace units {

// The lock under which all listing and screen output is written. Recursive:
// a warning reserves lines, which may write a page header.
std::recursive_mutex& output_mutex();

class TextUnit {
 public:
  TextUnit() = default;
  TextUnit(const TextUnit&) = delete;
  TextUnit& operator=(const TextUnit&) = delete;
  ~TextUnit() = default;  // units live for the whole process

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
  std::FILE* file() const { return file_; }
  const std::string& name() const { return name_; }

  // Writes the bytes as they are (records carry their own newlines).
  void write(std::string_view text);
  // A formatted write: the records of a Fortran edit-descriptor format.
  template <class... A>
  void put(std::string_view fmt, const A&... args) {
    write(ffmt::format(fmt, args...));
  }
  void flush();
  void close();

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::string name_;
};

}  // namespace units
