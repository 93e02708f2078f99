#pragma once
// Multi-species occupancy: what a survey cell records, and how many species
// a data set may hold.
//
// A cell holds the set of species detected on one survey as a two-digit
// number: each character counts by its position in "123456789" ("0" and any
// other character count 0), the number being 10 x first + second; species s
// (from 1) was detected when bit s - 1 of the number is set. ".." marks a
// survey not made.
#include "base/records.h"

namespace species_designs {

// The largest species count. n species have 2^n - 1 community states, and
// the design of the states is a table of (2^n - 1)^2 + n (2^n - 1) integers
// that the history probability of every site reads in full: 12 species need
// 16.8 million entries (64 MiB), 13 would need four times that, and each
// further species again four times more.
inline constexpr int max_species = 12;

inline bool not_surveyed(const Cell2& c) { return c[0] == '.' && c[1] == '.'; }

inline int digit(char ch) { return ch >= '1' && ch <= '9' ? ch - '0' : 0; }

// The number of a cell: the set of species detected, bit s - 1 for species s.
inline int detected(const Cell2& c) { return 10 * digit(c[0]) + digit(c[1]); }

}  // namespace species_designs
