#include "base/statement_words.h"

#include "base/listing.h"
#include "base/reader.h"

namespace sm = status_module;

namespace estmat_words {

std::string upper(int k) { return k >= 1 && k <= sm::lstwrd ? sm::words(k).text : std::string(); }
std::string typed(int k) { return k >= 1 && k <= sm::lstwrd ? sm::wordss(k).text : std::string(); }

std::string required(int k, std::string_view what) {
  if (k > sm::lstwrd) sm::error("The " + std::string(what) + " is missing at the end of this statement.");
  return typed(k);
}

std::string file_name(int k, std::string_view what, int& last) {
  required(k, what);
  const int start = sm::word_position(k);
  int end = start;  // one past the name
  for (;; ++end) {
    const char c = sm::string[static_cast<std::size_t>(end - 1)];
    if (c == ' ' || c == ',' || c == ';') break;
    if (c == '/' && sm::string[static_cast<std::size_t>(end)] == '*') break;  // a comment
  }
  last = k;
  while (last < sm::lstwrd && sm::word_position(last + 1) < end) ++last;
  return sm::string.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start));
}

std::string raw_text() {
  if (sm::lcmded <= sm::lcmdst) return std::string();
  return sm::string.substr(static_cast<std::size_t>(sm::lcmdst - 1), static_cast<std::size_t>(sm::lcmded - sm::lcmdst));
}

}  // namespace estmat_words
