/*
 * Writes and reads files of length-framed records, and assembles record payloads byte by byte. A
 * unit is in one mode at a time: opening closes whatever was open before, and record calls in the
 * wrong mode fail without touching the file. The length is written on both sides of the payload,
 * and the reader accepts a record only when the two agree.
 */
#include "base/binary_unit.h"

#include <algorithm>
#include <cerrno>
#include <bit>

#include "base/runtime.h"

namespace units {
namespace {

// Shifting instead of copying memory fixes the byte order on any host: 300 (0x012c) is stored as
// 2c 01 00 00.
void put_le32(std::byte* out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<std::byte>((v >> (8 * k)) & 0xffu);
}

std::uint32_t get_le32(const std::byte* in) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(in[k]) << (8 * k);
  return v;
}

}  // namespace

bool BinaryUnit::open_write(const std::string& path, std::size_t max_record) {
  close();
  if (!runtime::may_write(path)) {
    // No system call has failed at this point, so errno is set by hand to give the caller a
    // reason, as after a failed fopen.
    errno = EACCES;
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  file_ = f;
  writing_ = true;
  max_record_ = max_record;
  name_ = path;
  return true;
}

bool BinaryUnit::open_read(const std::string& path) {
  close();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  file_ = f;
  writing_ = false;
  max_record_ = 0;
  name_ = path;
  return true;
}

bool BinaryUnit::write_record(std::span<const std::byte> payload) {
  if (!file_ || !writing_) return false;
  const std::size_t n = payload.size();
  // Checked before anything is written, so a refused record leaves the file unchanged and the next
  // one can still follow.
  if (n > max_marker || (max_record_ != 0 && n > max_record_)) return false;
  std::byte marker[4];
  put_le32(marker, static_cast<std::uint32_t>(n));
  // A failure part way leaves at most a truncated last record, which a
  // reader reports as bad.
  return std::fwrite(marker, 1, 4, file_) == 4 &&
         (n == 0 || std::fwrite(payload.data(), 1, n, file_) == n) &&
         std::fwrite(marker, 1, 4, file_) == 4;
}

BinaryUnit::Read BinaryUnit::read_record(std::vector<std::byte>& payload) {
  payload.clear();
  if (!file_ || writing_) return Read::bad;
  std::byte head[4];
  const std::size_t got = std::fread(head, 1, 4, file_);
  // Only a file that stops exactly between records is a normal end; 1 to 3 leftover bytes fall
  // through to bad.
  if (got == 0 && std::feof(file_)) return Read::end;
  if (got != 4) return Read::bad;
  const std::uint32_t len = get_le32(head);
  // A negative marker opens a record split into subrecords, which only
  // records beyond 2 GiB need; none of ours is.
  if (len > max_marker) return Read::bad;
  // The payload grows as its bytes arrive: a damaged marker that claims
  // gigabytes costs no more memory than the file holds.
  constexpr std::size_t chunk = std::size_t{1} << 20;
  // With len 2,621,440 the passes read 1,048,576, 1,048,576 and 524,288 bytes. A len of 0 skips
  // the loop, leaving an empty payload that is still a valid record.
  for (std::size_t have = 0; have < len;) {
    const std::size_t n = std::min<std::size_t>(len - have, chunk);
    payload.resize(have + n);
    if (std::fread(payload.data() + have, 1, n, file_) != n) {
      payload.clear();
      return Read::bad;
    }
    have += n;
  }
  std::byte tail[4];
  if (std::fread(tail, 1, 4, file_) != 4 || get_le32(tail) != len) {
    payload.clear();
    return Read::bad;
  }
  return Read::ok;
}

bool BinaryUnit::flush() { return file_ && std::fflush(file_) == 0; }

// Harmless on a closed unit, which lets both open calls and the destructor call it freely. The
// name is kept after closing.
void BinaryUnit::close() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  writing_ = false;
  max_record_ = 0;
}

RecordBuilder& RecordBuilder::text(std::string_view s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  bytes_.insert(bytes_.end(), p, p + s.size());
  return *this;
}

RecordBuilder& RecordBuilder::int32(std::int32_t v) {
  std::byte b[4];
  put_le32(b, static_cast<std::uint32_t>(v));
  bytes_.insert(bytes_.end(), b, b + 4);
  return *this;
}

RecordBuilder& RecordBuilder::real64(double v) {
  // Takes the bit pattern unchanged, so NaN payloads and the sign of zero survive.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int k = 0; k < 8; ++k) bytes_.push_back(static_cast<std::byte>((bits >> (8 * k)) & 0xffu));
  return *this;
}

}  // namespace units
