#include "base/text_helpers.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/arrays.h"

namespace status_module {

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string adjustl(std::string_view s) {
  const std::string_view body = trim_left(s);
  return std::string(body) + std::string(s.size() - body.size(), ' ');
}

std::string whole_count_text(double count) {
  if (std::isnan(count)) return "NaN";
  if (std::isinf(count)) return count > 0.0 ? "Infinity" : "-Infinity";
  // Every double is a finite binary fraction, so its whole part has an exact
  // decimal form: the digits of the integer it truncates to.
  const double whole = std::trunc(count);
  char text[400];  // the largest double has 309 digits
  std::snprintf(text, sizeof text, "%.0f", whole == 0.0 ? 0.0 : whole);
  return text;
}

void cvtcas(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

void cvtlcas(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

int findloc_ch(const FArray<Charray, 1>& array, std::string_view text) {
  if (!array.allocated()) return 0;
  std::string_view wanted = trim_right(text);
  int position = 0;
  for (const auto& element : array) {
    ++position;
    if (trim_right(element.text) == wanted) return position;
  }
  return 0;
}

std::string translate(std::string_view text, std::string_view old_set, std::string_view new_set) {
  // Each position changes independently of the others, so each character
  // follows its chain of replacements on its own. A chain longer than the old
  // set has entered a cycle (a character mapped onto itself, or two onto each
  // other) and stops there instead of looping for ever.
  std::string result(text);
  for (char& c : result) {
    for (std::size_t steps = 0; steps <= old_set.size(); ++steps) {
      auto r = old_set.find(c);
      if (r == std::string_view::npos || r >= new_set.size()) break;
      c = new_set[r];
    }
  }
  return result;
}

}  // namespace status_module
