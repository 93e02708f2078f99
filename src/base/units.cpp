#include "base/units.h"

namespace units {

std::recursive_mutex& output_mutex() {
  static std::recursive_mutex m;
  return m;
}

bool TextUnit::open_write(const std::string& path) {
  close();
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  file_ = f;
  owned_ = true;
  name_ = path;
  return true;
}

bool TextUnit::open_read(const std::string& path) {
  close();
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  file_ = f;
  owned_ = true;
  name_ = path;
  return true;
}

bool TextUnit::open_scratch() {
  close();
  std::FILE* f = std::tmpfile();
  if (!f) return false;
  file_ = f;
  owned_ = true;
  name_.clear();
  return true;
}

void TextUnit::attach(std::FILE* stream) {
  close();
  file_ = stream;
  owned_ = false;
  name_.clear();
}

void TextUnit::write(std::string_view text) {
  std::lock_guard<std::recursive_mutex> lock(output_mutex());
  if (file_ && !text.empty()) std::fwrite(text.data(), 1, text.size(), file_);
}

void TextUnit::flush() {
  std::lock_guard<std::recursive_mutex> lock(output_mutex());
  if (file_) std::fflush(file_);
}

void TextUnit::close() {
  std::lock_guard<std::recursive_mutex> lock(output_mutex());
  if (!file_) return;
  if (owned_)
    std::fclose(file_);
  else
    std::fflush(file_);
  file_ = nullptr;
  owned_ = false;
}

}  // namespace units
