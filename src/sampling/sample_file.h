#pragma once
// The MCMC sample file: a Fortran unformatted sequential file of
// fixed-length records of little-endian IEEE doubles, one record per stored
// draw, each framed by its payload length in bytes as a 4-byte little-endian
// signed integer before and after the payload. The sampler writes it; the
// reports of each chain rewind it, read it back and leave it at its end, where
// the next chain's records follow.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace mcmc_file {

class SampleFile {
 public:
  enum class Read { ok, end, bad };

  SampleFile() = default;
  SampleFile(const SampleFile&) = delete;
  SampleFile& operator=(const SampleFile&) = delete;
  ~SampleFile() { close(); }  // an open file is closed, with every record written

  // Creates the file or empties it, open for writing and reading records of
  // `values` doubles each. On failure returns false, the unit closed; errno
  // tells why.
  bool open(const std::string& path, std::size_t values);
  // Opens an existing file for reading records of `values` doubles.
  bool open_read(const std::string& path, std::size_t values);
  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }
  std::size_t values() const { return values_; }

  // Appends one record after the last one. False, writing nothing, when the
  // record does not hold values() doubles; false when the system write fails.
  bool write(const std::vector<double>& record);
  // Back to the first record.
  bool rewind();
  // Reads the next record (values() doubles). end: no record left; bad: a
  // truncated record or one of another length.
  Read read(std::vector<double>& record);
  // Skips n records; false when fewer are left or one is bad.
  bool skip(long long n);
  // Moves to record r (counted from 0): the records have one length, so
  // the records of earlier chains need not be read. False when the file is
  // shorter.
  bool seek_record(long long r);
  // Reads the next record and gives field f (counted from 0) of it; the
  // framing of the record is checked as by read().
  Read read_field(std::size_t f, double& value);
  // Moves to the end of the file, after the last record.
  bool seek_end();
  // Hands the buffered records to the system; false when that fails.
  bool flush();
  // Closes the file (kept); false when the last records could not be written.
  bool close();

 private:
  std::FILE* file_ = nullptr;
  bool last_was_write_ = false;
  std::size_t values_ = 0;
  std::string name_;
  std::vector<unsigned char> buffer_;
};

}  // namespace mcmc_file
