/*
 * Stores fixed-length records of doubles through one stdio stream, assembling the bytes by hand so
 * that the layout does not depend on the host's byte order. Writing and both ways of reading share
 * buffer_, sized for one whole frame of 8 * values_ + 8 bytes. last_was_write_ remembers the
 * direction of the last transfer, because stdio needs a positioning call between writing and
 * reading on one stream. One of the two open calls must succeed before records can be moved.
 */
#include "sampling/sample_file.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "base/runtime.h"

namespace mcmc_file {
namespace {

void put_le32(unsigned char* out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>((v >> (8 * k)) & 0xffu);
}

// Each byte is widened before the shift: as a plain int, a byte of 128 or more shifted by 24 would
// run into the sign bit.
std::uint32_t get_le32(const unsigned char* in) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(in[k]) << (8 * k);
  return v;
}

// The largest payload one length marker can describe.
constexpr std::size_t max_payload = 0x7fffffff;

}  // namespace

bool SampleFile::open(const std::string& path, std::size_t values) {
  close();
  // Dividing the limit avoids overflow in 8 * values: at most 2147483647 / 8 = 268435455 values
  // fit one marker.
  if (values > max_payload / 8) return false;
  if (!runtime::may_write(path)) {
    // fopen is not reached on this path, so errno has to be set by hand for the caller.
    errno = EACCES;
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  if (!f) return false;
  file_ = f;
  values_ = values;
  name_ = path;
  last_was_write_ = false;
  return true;
}

bool SampleFile::open_read(const std::string& path, std::size_t values) {
  close();
  if (values > max_payload / 8) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  file_ = f;
  values_ = values;
  name_ = path;
  last_was_write_ = false;
  return true;
}

bool SampleFile::write(const std::vector<double>& record) {
  if (!file_ || record.size() != values_) return false;
  // A write may follow a read only after a positioning call.
  if (!last_was_write_ && std::fseek(file_, 0, SEEK_CUR) != 0) return false;
  // Set before the transfer, so that a read after a failed write repositions too.
  last_was_write_ = true;
  const std::size_t n = 8 * values_;
  // Marker, payload, marker: with values_ = 2, n is 16, the frame 24 bytes, and the trailing
  // marker starts at byte 20.
  buffer_.resize(n + 8);
  put_le32(buffer_.data(), static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < values_; ++i) {
    const auto bits = std::bit_cast<std::uint64_t>(record[i]);
    for (int k = 0; k < 8; ++k) buffer_[4 + 8 * i + static_cast<std::size_t>(k)] = static_cast<unsigned char>((bits >> (8 * k)) & 0xffu);
  }
  put_le32(buffer_.data() + 4 + n, static_cast<std::uint32_t>(n));
  return std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
}

bool SampleFile::rewind() {
  if (!file_) return false;
  last_was_write_ = false;
  return std::fseek(file_, 0, SEEK_SET) == 0;
}

SampleFile::Read SampleFile::read(std::vector<double>& record) {
  // Cleared first, so end and bad leave the caller an empty record.
  record.clear();
  if (!file_) return Read::bad;
  if (last_was_write_) {
    if (std::fseek(file_, 0, SEEK_CUR) != 0) return Read::bad;
    last_was_write_ = false;
  }
  const std::size_t n = 8 * values_;
  buffer_.resize(n + 8);
  const std::size_t got = std::fread(buffer_.data(), 1, 4, file_);
  // No byte at all at the end of the file is a regular end; one to three bytes are a cut marker
  // and fall through to bad.
  if (got == 0 && std::feof(file_)) return Read::end;
  if (got != 4 || get_le32(buffer_.data()) != n) return Read::bad;
  if (std::fread(buffer_.data() + 4, 1, n + 4, file_) != n + 4 || get_le32(buffer_.data() + 4 + n) != n)
    return Read::bad;
  record.resize(values_);
  for (std::size_t i = 0; i < values_; ++i) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
      bits |= static_cast<std::uint64_t>(buffer_[4 + 8 * i + static_cast<std::size_t>(k)]) << (8 * k);
    record[i] = std::bit_cast<double>(bits);
  }
  return Read::ok;
}

bool SampleFile::skip(long long n) {
  std::vector<double> record;
  for (long long i = 0; i < n; ++i)
    if (read(record) != Read::ok) return false;
  return true;
}

bool SampleFile::seek_record(long long r) {
  if (!file_ || r < 0) return false;
  last_was_write_ = false;
  const long long length = static_cast<long long>(8 * values_ + 8);
  if (std::fseek(file_, 0, SEEK_END) != 0) return false;
  const long long size = std::ftell(file_);
  // r may equal the number of whole records, the place just after the last one: 72 bytes of
  // 24-byte records admit r = 3 but not r = 4.
  if (size < 0 || r > size / length) return false;
  return std::fseek(file_, static_cast<long>(r * length), SEEK_SET) == 0;
}

SampleFile::Read SampleFile::read_field(std::size_t f, double& value) {
  if (!file_ || f >= values_) return Read::bad;
  if (last_was_write_) {
    if (std::fseek(file_, 0, SEEK_CUR) != 0) return Read::bad;
    last_was_write_ = false;
  }
  const std::size_t n = 8 * values_;
  buffer_.resize(n + 8);
  // The whole frame is read for one field, which checks both markers and leaves the stream at the
  // next record.
  const std::size_t got = std::fread(buffer_.data(), 1, n + 8, file_);
  if (got == 0 && std::feof(file_)) return Read::end;
  if (got != n + 8 || get_le32(buffer_.data()) != n || get_le32(buffer_.data() + 4 + n) != n) return Read::bad;
  std::uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(buffer_[4 + 8 * f + static_cast<std::size_t>(k)]) << (8 * k);
  value = std::bit_cast<double>(bits);
  return Read::ok;
}

bool SampleFile::seek_end() {
  if (!file_) return false;
  last_was_write_ = false;
  return std::fseek(file_, 0, SEEK_END) == 0;
}

bool SampleFile::flush() { return file_ && std::fflush(file_) == 0 && std::ferror(file_) == 0; }

bool SampleFile::close() {
  if (!file_) return true;
  // The error flag must be read before fclose, after which the stream may no longer be used. name_
  // is kept, so name() still answers after closing.
  const bool ok = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  values_ = 0;
  last_was_write_ = false;
  return ok && closed;
}

}  // namespace mcmc_file
