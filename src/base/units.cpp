#include "base/units.h"

#include <omp.h>

#include <cerrno>

#include "base/runtime.h"

namespace units {

TextUnit::~TextUnit() {
  if (!file_) return;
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
  reported_ = true;
  on_failure_(*this, failed_errno_);
}

void TextUnit::write(std::string_view text) {
  const auto lock = hold();
  report_latched();
  if (!file_ || text.empty() || failed_) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failure(errno);
}

void TextUnit::flush() {
  const auto lock = hold();
  report_latched();
  if (!file_ || failed_) return;
  errno = 0;
  if (std::fflush(file_) != 0) failure(errno);
}

void TextUnit::close() {
  const auto lock = hold();
  report_latched();
  if (!file_) return;
  std::FILE* f = file_;
  const bool owned = owned_;
  file_ = nullptr;
  owned_ = false;
  errno = 0;
  const int status = owned ? std::fclose(f) : std::fflush(f);
  if (status != 0 && !failed_) failure(errno);
}

void TextUnit::abandon() {
  const auto lock = hold();
  if (!file_) return;
  if (owned_) std::fclose(file_);
  file_ = nullptr;
  owned_ = false;
}

}  // namespace units
