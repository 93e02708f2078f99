#pragma once
// Binary units: Fortran unformatted sequential files (the V= variance-
// covariance file and its RDVC= read-back). Each record is framed by its
// payload length as a 4-byte little-endian signed integer, before and after
// the payload, so that gfortran reads our files and we read its files.
// Binary files are written by the serial code only: no output lock.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace units {

class BinaryUnit {
 public:
  // The largest payload one length marker can describe.
  static constexpr std::size_t max_marker = 0x7fffffff;

  enum class Read { ok, end, bad };

  BinaryUnit() = default;
  BinaryUnit(const BinaryUnit&) = delete;
  BinaryUnit& operator=(const BinaryUnit&) = delete;
  ~BinaryUnit() { close(); }

  // Creates or empties the file and opens it for writing records. A
  // max_record of 0 puts no limit on the payload of a record; any other
  // value makes longer records fail, as a file opened with RECL= does. On
  // failure returns false and leaves the unit closed; errno tells why.
  bool open_write(const std::string& path, std::size_t max_record = 0);
  // Opens an existing file for reading records from its start.
  bool open_read(const std::string& path);

  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }
  std::size_t max_record() const { return max_record_; }

  // Appends one record holding the bytes. Returns false, writing nothing,
  // when the unit is not open for writing or the payload is longer than the
  // unit's maximum record length (or than one marker can hold); false also
  // when the system write fails.
  bool write_record(std::span<const std::byte> payload);
  // Reads the next record into payload. end: no record left (payload
  // empty); bad: a truncated record, or markers that disagree (payload
  // empty, the unit stays where the fault was found).
  Read read_record(std::vector<std::byte>& payload);

  bool flush();
  void close();

 private:
  std::FILE* file_ = nullptr;
  bool writing_ = false;
  std::size_t max_record_ = 0;
  std::string name_;
};

// Builds the payload of one record from text and numbers, all little-endian.
class RecordBuilder {
 public:
  RecordBuilder& text(std::string_view s);  // the characters as they are
  RecordBuilder& int32(std::int32_t v);
  RecordBuilder& real64(double v);          // IEEE binary64
  std::span<const std::byte> bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::vector<std::byte> bytes_;
};

}  // namespace units
