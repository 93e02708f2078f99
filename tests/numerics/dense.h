#pragma once
// Small column-major matrices for the tests of the numerical library, with
// a leading dimension that may exceed the row count, and LAPACK run through a
// gfortran program as an independent oracle.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vorl_test {

struct Dense {
  int rows = 0, cols = 0, ld = 0;
  std::vector<double> a;  // ld * cols elements
  Dense() = default;
  Dense(int m, int n, int lead = 0, double fill = 0.0)
      : rows(m), cols(n), ld(lead > 0 ? lead : (m > 0 ? m : 1)),
        a(static_cast<std::size_t>(ld) * static_cast<std::size_t>(n > 0 ? n : 0), fill) {}
  double& operator()(int i, int j) { return a[(i - 1) + static_cast<std::size_t>(j - 1) * ld]; }
  double operator()(int i, int j) const {
    return a[(i - 1) + static_cast<std::size_t>(j - 1) * ld];
  }
  double* data() { return a.data(); }
  // Rows given as lists, as a matrix is written on paper.
  static Dense of(std::initializer_list<std::initializer_list<double>> rows_in);
  // The same values with leading dimension lead; the rows below `rows` hold
  // the sentinel.
  Dense with_ld(int lead, double sentinel) const;
};

Dense random_dense(int m, int n, std::mt19937_64& gen, double lo = -1.0, double hi = 1.0);
Dense multiply(const Dense& x, const Dense& y);   // x * y
Dense transpose(const Dense& x);
Dense identity(int n);
// max |x(i, j) - y(i, j)| over the rows and columns of x (same shape).
double max_diff(const Dense& x, const Dense& y);
double max_abs(const Dense& x);

// The singular values of each matrix, in descending order, from LAPACK's
// DGESVD in a gfortran program linked with the system LAPACK. The status
// of each call is checked by the caller through info.
struct LapackSvd {
  int info = 0;
  std::vector<double> s;
};
std::vector<LapackSvd> lapack_singular_values(const std::vector<Dense>& matrices);

}  // namespace vorl_test
