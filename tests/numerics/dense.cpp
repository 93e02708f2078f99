/*
 * Builds, combines and compares small column-major matrices, and gets reference singular values
 * from LAPACK. The helpers address elements by 1-based row and column through each matrix's own
 * leading dimension, so operands with different padding can be mixed. The LAPACK part writes the
 * matrices to a file, runs a Fortran program on them and parses its output, with doubles crossing
 * both ways as 64-bit integers so that no decimal rounding enters.
 */
#include "numerics/dense.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fortran_oracle.h"
#include "support/job.h"

namespace vorl_test {

// The first row fixes the column count, so the other rows must have the same length: {{3}, {4}}
// gives a 2×1 matrix.
Dense Dense::of(std::initializer_list<std::initializer_list<double>> rows_in) {
  const int m = static_cast<int>(rows_in.size());
  // An empty list has no first row to look at, so it becomes a 0×0 matrix.
  const int n = m ? static_cast<int>(rows_in.begin()->size()) : 0;
  Dense d(m, n);
  int i = 1;
  for (const auto& r : rows_in) {
    int j = 1;
    for (double v : r) d(i, j++) = v;
    ++i;
  }
  return d;
}

// lead must be at least rows, or the columns would overlap. A 2×2 matrix with lead 4 takes 8
// elements, and offsets 2, 3, 6 and 7 keep the sentinel.
Dense Dense::with_ld(int lead, double sentinel) const {
  Dense d(rows, cols, lead, sentinel);
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) d(i, j) = (*this)(i, j);
  return d;
}

// Values are drawn down each column in turn, so the generator's state on entry fixes the matrix.
Dense random_dense(int m, int n, std::mt19937_64& gen, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  Dense d(m, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i) d(i, j) = u(gen);
  return d;
}

Dense multiply(const Dense& x, const Dense& y) {
  Dense r(x.rows, y.cols);
  for (int j = 1; j <= y.cols; ++j)
    for (int i = 1; i <= x.rows; ++i) {
      // Summing in long double leaves the rounding to double to the end, once per element.
      long double t = 0;
      for (int k = 1; k <= x.cols; ++k) t += static_cast<long double>(x(i, k)) * y(k, j);
      r(i, j) = static_cast<double>(t);
    }
  return r;
}

Dense transpose(const Dense& x) {
  Dense r(x.cols, x.rows);
  for (int j = 1; j <= x.cols; ++j)
    for (int i = 1; i <= x.rows; ++i) r(j, i) = x(i, j);
  return r;
}

Dense identity(int n) {
  Dense r(n, n);
  for (int i = 1; i <= n; ++i) r(i, i) = 1.0;
  return r;
}

double max_diff(const Dense& x, const Dense& y) {
  double d = 0;
  for (int j = 1; j <= x.cols; ++j)
    for (int i = 1; i <= x.rows; ++i) d = std::max(d, std::fabs(x(i, j) - y(i, j)));
  return d;
}

double max_abs(const Dense& x) {
  double d = 0;
  for (int j = 1; j <= x.cols; ++j)
    for (int i = 1; i <= x.rows; ++i) d = std::max(d, std::fabs(x(i, j)));
  return d;
}

std::vector<LapackSvd> lapack_singular_values(const std::vector<Dense>& matrices) {
  // One program for every test: it reads the matrices as bit patterns from
  // a file in its folder.
  static const char* const program = R"(program lapack_svd
  implicit none
  integer :: nmat, k, m, n, lwork, info
  integer(8), allocatable :: bits(:)
  real(8), allocatable :: a(:,:), s(:), work(:)
  real(8) :: dummy(1,1), query(1)
  open(10, file='matrices.txt', status='old', action='read')
  read(10,*) nmat
  do k = 1, nmat
    read(10,*) m, n
    allocate(bits(m*n), a(m,n), s(min(m,n)))
    read(10,*) bits
    a = reshape(transfer(bits, 0d0, m*n), [m, n])
    call dgesvd('N', 'N', m, n, a, m, s, dummy, 1, dummy, 1, query, -1, info)
    lwork = int(query(1))
    allocate(work(lwork))
    call dgesvd('N', 'N', m, n, a, m, s, dummy, 1, dummy, 1, work, lwork, info)
    write(*,'(i0,*(1x,i0))') info, transfer(s, 0_8, size(s))
    deallocate(bits, a, s, work)
  end do
end program
)";
  // The test's name goes into the folder's name, so this must be called from inside a running
  // test.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = fresh_dir(std::string("lapack_svd_") + test->test_suite_name() + "_" +
                                    test->name());
  {
    // The enclosing block closes the file, which flushes it before the program reads it.
    std::ofstream out(dir + "/matrices.txt");
    out << matrices.size() << "\n";
    for (const Dense& d : matrices) {
      out << d.rows << " " << d.cols << "\n";
      // Column order is what reshape expects, and padding rows are left out, so the program can
      // pass m as leading dimension.
      for (int j = 1; j <= d.cols; ++j)
        for (int i = 1; i <= d.rows; ++i) out << std::bit_cast<std::int64_t>(d(i, j)) << "\n";
    }
  }
  // The libraries come before the source on the command line, so they must
  // be kept even though nothing has asked for them yet.
  const auto run = run_fortran(program, dir,
                               "-O0 -ffree-line-length-none -Wl,--no-as-needed -llapack -lblas");
  std::vector<LapackSvd> result;
  EXPECT_EQ(run.status, 0) << run.out;
  std::istringstream in(run.out);
  for (const Dense& d : matrices) {
    LapackSvd r;
    // Each output line holds info, then min(rows, cols) values. If output runs out here, the
    // result is shorter than the input.
    if (!(in >> r.info)) {
      ADD_FAILURE() << "LAPACK oracle wrote too little";
      break;
    }
    for (int k = 0; k < std::min(d.rows, d.cols); ++k) {
      std::int64_t bits = 0;
      in >> bits;
      r.s.push_back(std::bit_cast<double>(bits));
    }
    result.push_back(r);
  }
  return result;
}

}  // namespace vorl_test
