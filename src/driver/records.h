#pragma once
// Shared records. All behave as values: a copy owns copies of everything, and
// releasing a record releases everything it owns.
#include <string>

// One text of any length; an empty text holds no storage worth keeping.
struct Charray {
  std::string text;
};
