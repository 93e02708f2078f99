/*
 * Sends text to a stream, either directly or gathered into blocks, and keeps track of the first
 * failure. That failure is latched with its error number, later output is dropped, and the
 * handler, if there is one, is called once per opening, outside parallel regions. Each opening
 * closes the previous file first, so an old failure is dealt with before the flags are cleared.
 */
#include "base/units.h"

#include <omp.h>

#include <unistd.h>

#include <cerrno>

#include "base/runtime.h"

namespace units {

namespace {
// Held writes reach the file once they gather this many bytes.
constexpr std::size_t held_block = 1 << 16;
}  // namespace

TextUnit::~TextUnit() {
  if (!file_) return;
  if (!held_text_.empty() && !failed_) std::fwrite(held_text_.data(), 1, held_text_.size(), file_);
  if (owned_)
    std::fclose(file_);
  else
    std::fflush(file_);
}

bool TextUnit::open_write(const std::string& path) {
  close();
  if (!runtime::may_write(path)) {
    errno = EACCES;
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  file_ = f;
  owned_ = true;
  name_ = path;
  failed_ = reported_ = false;
  return true;
}

bool TextUnit::open_read(const std::string& path) {
  close();
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  file_ = f;
  owned_ = true;
  name_ = path;
  failed_ = reported_ = false;
  return true;
}

bool TextUnit::open_scratch() {
  close();
  std::FILE* f = std::tmpfile();
  if (!f) return false;
  file_ = f;
  owned_ = true;
  name_.clear();
  failed_ = reported_ = false;
  return true;
}

void TextUnit::attach(std::FILE* stream) {
  close();
  file_ = stream;
  owned_ = false;
  name_.clear();
  failed_ = reported_ = false;
}

void TextUnit::failure(int err) {
  if (!failed_) {
    failed_ = true;
    failed_errno_ = err;
  }
  report_latched();
}

void TextUnit::report_latched() {
  if (!failed_ || reported_ || on_failure_ == nullptr || omp_in_parallel()) return;
  // Set before the call: the handler may throw, or write to this same unit, which the recursive
  // lock allows, and must not be called again from there.
  reported_ = true;
  on_failure_(*this, failed_errno_);
}

void TextUnit::write(std::string_view text) {
  const auto lock = hold();
  report_latched();
  if (!file_ || text.empty() || failed_) return;
  if (held_) {
    held_text_.append(text);
    // With 65,000 bytes gathered, 600 more pass the 65,536 limit and all 65,600 go out in one
    // write.
    if (held_text_.size() >= held_block) write_held();
    return;
  }
  // Cleared so that a failure that sets no error number is passed on as 0, not as a leftover from
  // an earlier call.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failure(errno);
}

void TextUnit::write_held() {
  if (held_text_.empty()) return;
  if (file_ && !failed_) {
    errno = 0;
    if (std::fwrite(held_text_.data(), 1, held_text_.size(), file_) != held_text_.size()) failure(errno);
  }
  held_text_.clear();
}

void TextUnit::hold_writes(bool held) {
  const auto lock = hold();
  // Text gathered so far goes out before the mode changes, so later direct writes cannot overtake
  // it.
  write_held();
  held_ = held && file_ != nullptr && isatty(fileno(file_)) == 0;
}

void TextUnit::flush() {
  const auto lock = hold();
  report_latched();
  write_held();
  if (!file_ || failed_) return;
  errno = 0;
  if (std::fflush(file_) != 0) failure(errno);
}

void TextUnit::close() {
  const auto lock = hold();
  // The open functions and attach all come through here, so this one step marks their change of
  // file too.
  ++opening_;
  report_latched();
  write_held();
  held_ = false;
  if (!file_) return;
  std::FILE* f = file_;
  const bool owned = owned_;
  // Detached before the stream is closed, so a handler called below finds the unit closed and
  // cannot close the stream a second time.
  file_ = nullptr;
  owned_ = false;
  errno = 0;
  const int status = owned ? std::fclose(f) : std::fflush(f);
  if (status != 0 && !failed_) failure(errno);
}

void TextUnit::abandon() {
  const auto lock = hold();
  ++opening_;
  held_text_.clear();
  held_ = false;
  if (!file_) return;
  if (owned_) std::fclose(file_);
  file_ = nullptr;
  owned_ = false;
}

}  // namespace units
