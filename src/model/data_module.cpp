/*
 * Finds things by position: a parameter by name, the record that holds or can take a history, the
 * first or last occasion whose cell passes a test, and the place of an occasion or stratum pair in
 * packed storage. Positions count from 1, and a name or occasion not found gives 0. The occasion,
 * record and stratum counts of status_module must be set before the functions that read them run.
 */
#include "model/data_module.h"

#include "driver/status_module.h"

namespace data_module {

// Just the first 10 characters of name take part, and trailing blanks are ignored on both sides.
int findpar(std::string_view name) {
  if (numparmnames <= 0) return 0;
  std::string_view wanted = status_module::trim_right(name.substr(0, std::min<std::size_t>(name.size(), 10)));
  for (int k = 1; k <= numparmnames; ++k)
    if (status_module::trim_right(parameterlist(k).text) == wanted) return k;
  return 0;
}

}  // namespace data_module

namespace data_module {

namespace sm = status_module;

// A first cell equal to blank_cell marks a record as free, so a stored history must not begin with
// that cell or its record would be taken again.
int oindex(std::span<const Cell2> histry) {
  const int n = sm::noccas;
  auto copy_into = [&](int r) {
    auto& cells = encounters(r).enc_hist;
    for (int k = 1; k <= n; ++k) cells(k) = histry[static_cast<std::size_t>(k - 1)];
    return r;
  };
  auto is_blank = [&](int r) { return encounters(r).enc_hist(1) == blank_cell; };
  if (sm::nicovs > 0) {
    // Every record with covariates is an animal of its own.
    for (int r = 1; r <= sm::nhist; ++r)
      if (is_blank(r)) return copy_into(r);
    sm::error("Error from findloc finding a blank history.");
  }
  // Without covariates equal histories share a record. Records fill from the front, so the first
  // blank one is reached only after every stored history has been compared.
  for (int r = 1; r <= sm::nhist; ++r) {
    if (is_blank(r)) return copy_into(r);
    const auto& cells = encounters(r).enc_hist;
    bool equal = true;
    for (int k = 1; k <= n && equal; ++k) equal = cells(k) == histry[static_cast<std::size_t>(k - 1)];
    if (equal) return r;
  }
  sm::error("More histories found than specified on PROC card.");
}

namespace {
template <class Test>
int scan_last(std::span<const Cell2> h, Test qualifies) {
  for (int k = sm::noccas; k >= 1; --k)
    if (qualifies(h[static_cast<std::size_t>(k - 1)])) return k;
  return 0;
}
template <class Test>
int scan_first(std::span<const Cell2> h, Test qualifies) {
  for (int k = 1; k <= sm::noccas; ++k)
    if (qualifies(h[static_cast<std::size_t>(k - 1)])) return k;
  return 0;
}
}  // namespace

int lastdr(std::span<const Cell2> h) {
  return scan_last(h, [](const Cell2& c) { return c[1] != '0'; });
}
int lastlc(std::span<const Cell2> h) {
  return scan_last(h, [](const Cell2& c) { return c[0] != '0' && c[0] != '.'; });
}
int lastsm(std::span<const Cell2> h) {
  return scan_last(h, [](const Cell2& c) { return c[0] != '.'; });
}
int last1(std::span<const Cell2> h) {
  // Passes over the cells 00 and .0; a 1 in either place, as in 01 or .1, is enough to stop.
  return scan_last(h, [](const Cell2& c) { return !(c[1] == '0' && (c[0] == '0' || c[0] == '.')); });
}
int frstnz(std::span<const Cell2> h) {
  return scan_first(h, [](const Cell2& c) { return !(c[0] == '0' && c[1] == '0'); });
}
int first01(std::span<const Cell2> h) {
  return scan_first(h, [](const Cell2& c) { return c[0] != '.'; });
}
int first1(std::span<const Cell2> h) {
  return scan_first(h, [](const Cell2& c) { return c[0] != '0' && c[0] != '.'; });
}

// Position of (i, j), i <= j, in an upper triangle stored row by row. With n = 4, (1,1) gives 1,
// (2,2) gives 2 - 4 + 2 * 7 / 2 = 5 and (4,4) gives 10.
int lmdexgen(int i, int j, int n) {
  if (i < 1 || j < 1 || i > n || j > n || i > j) {
    std::string line = ffmt::list("Row=", i, "    Col=", j, " NCols=", n);
    sm::sysout.write(line);
    sm::syscrn.write(line);
    sm::error("Programming error from LMDEXGEN");
  }
  return j - n + i * (2 * n + 1 - i) / 2;
}

int lmdex(int i, int j) {
  const int n = sm::noccas;
  if (i < 1 || j < 1 || i > n || j > n || i > j) {
    sm::sysout.write(ffmt::list("Row=", i, "    Col=", j));
    sm::error("Programming error from LMDEX");
  }
  return j - n + i * (2 * n + 1 - i) / 2;
}

// Ordered pairs of different strata, row by row after the first 2s positions; columns past the
// diagonal move down one to close its gap. With s = 3, (1,2) gives 7 and (3,2) gives 12.
int lsdex(int i, int j) {
  const int s = sm::nstrta;
  if (i < 1 || j < 1 || i > s || j > s || i == j) {
    sm::sysout.write(ffmt::list("Row=", i, "    Col=", j));
    sm::error("Programming error from LSDEX");
  }
  return 2 * s + (i - 1) * (s - 1) + j - (i < j ? 1 : 0);
}

}  // namespace data_module
