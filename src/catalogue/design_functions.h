#pragma once
// The functions a cell of the design matrix may hold (ADD(x 1), PRIORCAPL(1 3),
// ...), by their numbers 1 to 15, and their names as a design writes them.
#include <array>
#include <string_view>

namespace design_functions {

enum class DesignFunction : int {
  none = 0,  // the word names no function
  add = 1,
  product,
  eq,
  ge,
  gt,
  le,
  lt,
  power,
  min,
  max,
  log,
  exp,
  priorcapl,  // 1 when the animal was live-captured in the occasions given
  priorcapd,  // the same for a dead recovery
  nlbeta,     // one of the model's extra betas
};

// The names, the function of number n at position n - 1.
inline constexpr std::array<std::string_view, 15> names = {
    "ADD", "PRODUCT", "EQ", "GE", "GT", "LE", "LT", "POWER", "MIN", "MAX", "LOG", "EXP", "PRIORCAPL", "PRIORCAPD", "NLBETA"};

// The function a word (in upper case) names; none for any other word.
inline DesignFunction named(std::string_view word) {
  for (std::size_t k = 0; k < names.size(); ++k)
    if (word == names[k]) return static_cast<DesignFunction>(k + 1);
  return DesignFunction::none;
}

}  // namespace design_functions
