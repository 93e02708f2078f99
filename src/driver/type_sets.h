#pragma once
// Membership tests for the lists of data types that the rules of the
// program are written in.
#include <initializer_list>

inline bool between(int v, int lo, int hi) { return v >= lo && v <= hi; }

inline bool one_of(int v, std::initializer_list<int> list) {
  for (int x : list)
    if (x == v) return true;
  return false;
}
