#include "support/test_kit.h"

#include <set>

namespace vorl_test {

std::string records_with_losses(const CountsWithLosses& counts) {
  std::string s;
  for (const auto& [key, n] : counts) s += " " + key.first + " " + std::to_string(key.second ? -n : n) + ";\n";
  return s;
}

std::size_t distinct_histories(const CountsWithLosses& counts) {
  std::set<std::string> h;
  for (const auto& [key, n] : counts) h.insert(key.first);
  return h.size();
}

}  // namespace vorl_test
