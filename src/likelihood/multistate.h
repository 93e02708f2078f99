#pragma once
// What the multi-state routines share: the state of a code, the reals of
// their PIMs, the movement matrix of an interval with its remainder, and
// work space kept per thread.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "base/records.h"
#include "likelihood/chprob.h"
#include "model/data_module.h"

namespace multistate {

// The result of a history of probability p. A probability that is not a
// number keeps its logarithm not a number, so the objective shows it.
inline ChprobResult result(double p) {
  return {p, std::isnan(p) ? p : std::log(std::max(status_module::minlog, p))};
}

// The state of a code: its position (from 1) among the allowed characters,
// 0 when it has none.
inline int state_of(const input::DataSet& data, char c) {
  const auto p = std::string_view(data.strata).find(c);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// The PIM of parameter k at (a, b) of group g has rows: it is given.
inline bool given(const model::Pims& pims, int k, int a, int b, int g) {
  const Pim& m = pims(k, a, b, g);
  return m.nrows >= 1 && m.pimrows.allocated();
}

// The real in row r, column c of the PIM of parameter k at (a, b) of group g.
inline double real(const model::Pims& pims, const double* parm, int k, int a, int b, int g, int r, int c) {
  return parm[pims(k, a, b, g).pimrows(r).col(c) - 1];
}

// Work space that lives with its thread: grown to the largest design met and
// then reused, so a history allocates nothing.
inline std::vector<double>& sized(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  return v;
}

// Which destinations of each row of transitions (parameter k, group g, n
// strata) are given, and the remainder column of each row: the last one
// not given, 0 when every one is (a model refused at set-up).
struct Movements {
  std::vector<unsigned char> is_given;  // n x n, row by row
  std::vector<int> remainder;           // n
  void find(const model::Pims& pims, int k, int g, int n) {
    is_given.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    remainder.resize(static_cast<std::size_t>(n));
    for (int a = 1; a <= n; ++a) {
      int rest = 0;
      for (int b = 1; b <= n; ++b) {
        const bool here = given(pims, k, a, b, g);
        is_given[static_cast<std::size_t>((a - 1) * n + (b - 1))] = here ? 1 : 0;
        if (!here) rest = b;
      }
      remainder[static_cast<std::size_t>(a - 1)] = rest;
    }
  }
};

// The movement matrix psi (n x n, row by row: from a to b) of the column
// `col` in row `row` of parameter k: the given cells, and in each row the
// remainder, 1 less the others. A remainder that comes out negative (1 plus
// it below 1) takes `floor` and adds twice itself to the penalty of the
// call. Cells neither given nor the remainder are 0.
inline void movement_matrix(const model::Pims& pims, double& penalty, const Movements& mv, const double* parm, int k, int g, int n, int row,
                            int col, double floor, double* psi) {
  for (int a = 1; a <= n; ++a) {
    double sum = 0.0;
    double* out = psi + static_cast<std::size_t>((a - 1) * n);
    for (int b = 1; b <= n; ++b) {
      if (mv.is_given[static_cast<std::size_t>((a - 1) * n + (b - 1))]) {
        out[b - 1] = real(pims, parm, k, a, b, g, row, col);
        sum += out[b - 1];
      } else {
        out[b - 1] = 0.0;
      }
    }
    const int rest = mv.remainder[static_cast<std::size_t>(a - 1)];
    if (rest == 0) continue;
    const double x = 1.0 - sum;
    if (x + 1.0 < 1.0) {
      out[rest - 1] = floor;
      penalty += 2.0 * x;
    } else {
      out[rest - 1] = x;
    }
  }
}

}  // namespace multistate
