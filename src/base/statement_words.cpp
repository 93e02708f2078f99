/*
 * Looks up the words of the current statement by number and cuts text out of the reader's buffer
 * by position, both counted from 1. A number outside the statement gives an empty text, except
 * that a required word past the end goes to the status module's error.
 */
#include "base/statement_words.h"

#include "base/listing.h"

namespace sm = status_module;

namespace estmat_words {

std::string upper(const base::Reader& reader, int k) {
  return k >= 1 && k <= reader.word_count ? reader.words(k).text : std::string();
}
std::string typed(const base::Reader& reader, int k) {
  return k >= 1 && k <= reader.word_count ? reader.typed_words(k).text : std::string();
}

std::string required(const base::Reader& reader, int k, std::string_view what) {
  if (k > reader.word_count) sm::error("The " + std::string(what) + " is missing at the end of this statement.");
  return typed(reader, k);
}

std::string file_name(const base::Reader& reader, int k, std::string_view what, int& last) {
  required(reader, k, what);
  const int start = reader.word_position(k);
  int end = start;  // one past the name
  for (;; ++end) {
    const char c = reader.buffer[static_cast<std::size_t>(end - 1)];
    if (c == ' ' || c == ',' || c == ';') break;
    // A lone "/" stays in the name. Since end counts from 1, buffer[end] is already the character
    // after c.
    if (c == '/' && reader.buffer[static_cast<std::size_t>(end)] == '*') break;  // a comment
  }
  // With a name from position 6 up to 13, following words that start at 7 and 8 are counted in,
  // one at 14 is not.
  last = k;
  while (last < reader.word_count && reader.word_position(last + 1) < end) ++last;
  return reader.buffer.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start));
}

std::string raw_text(const base::Reader& reader) {
  // Keeps the length below from going negative before its cast to an unsigned size.
  if (reader.statement_end <= reader.statement_start) return std::string();
  return reader.buffer.substr(static_cast<std::size_t>(reader.statement_start - 1),
                              static_cast<std::size_t>(reader.statement_end - reader.statement_start));
}

}  // namespace estmat_words
