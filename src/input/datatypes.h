#pragma once
// The data-type keywords of the ETYPE option and the attributes each data
// type sets when its keyword is read.
#include <array>
#include <string_view>

namespace datatypes {

struct Keyword {
  std::string_view word;  // upper case
  int type;
};

struct Attributes {
  int liveeh;                // 1: one character per occasion, 0: two
  int closedmodel;           // closed-capture submodel, 0 when none
  std::string_view codes;    // default history codes, empty when none of its own
  bool gauss_hermite;        // random-effects data type
};

extern const std::array<Keyword, 189> keywords;
extern const std::array<Attributes, 186> attributes;  // by data type, entry 0 unused

// The data type of a keyword (upper case), 0 when it is not one.
inline int lookup(std::string_view word) {
  for (const auto& k : keywords)
    if (k.word == word) return k.type;
  return 0;
}

}  // namespace datatypes
