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

std::string raw_text() {
  if (sm::lcmded <= sm::lcmdst) return std::string();
  return sm::string.substr(static_cast<std::size_t>(sm::lcmdst - 1), static_cast<std::size_t>(sm::lcmded - sm::lcmdst));
}

}  // namespace estmat_words
