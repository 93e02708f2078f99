// Cholesky factorisation, condition estimate, determinant and inverse. The
// oracles are the original matrix (RᵀR = A, A·A⁻¹ = I, ‖A·z‖₁), closed-form
// inverses and determinants (Hilbert, the second-difference matrix, small
// matrices inverted by hand through their adjugate) and diagonal matrices.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/cholesky.h"
#include "support/near.h"

namespace {

using numerics::dpoco;
using numerics::dpodi;
using numerics::dpofa;
using vorl_test::near;

constexpr double eps = DBL_EPSILON;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A dense symmetric n×n matrix, column-major, both triangles filled.
struct Dense {
  int n = 0;
  std::vector<double> v;
  explicit Dense(int order) : n(order), v(static_cast<std::size_t>(order) * order, 0.0) {}
  double& operator()(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * n]; }
  double operator()(int i, int j) const { return v[(i - 1) + static_cast<std::size_t>(j - 1) * n]; }
};

Dense from_rows(int n, std::initializer_list<double> rows) {
  Dense a(n);
  auto it = rows.begin();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = *it++;
  return a;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(y[i])) return false;
  return true;
}

double norm1(const Dense& a) {
  double best = 0.0;
  for (int j = 1; j <= a.n; ++j) {
    double s = 0.0;
    for (int i = 1; i <= a.n; ++i) s += std::fabs(a(i, j));
    best = std::fmax(best, s);
  }
  return best;
}

// The caller's array as the routines see it: leading dimension n + 2, the
// upper triangle from the matrix, and NaN in the strictly lower triangle and
// in the two rows of padding, so that any read of them would show and any
// write would be caught by a bitwise comparison.
struct Padded {
  int n, lda;
  std::vector<double> v;
  explicit Padded(const Dense& a) : n(a.n), lda(a.n + 2), v(static_cast<std::size_t>(lda) * std::max(n, 1), nan) {
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= j; ++i) at(i, j) = a(i, j);
  }
  double& at(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * lda]; }
  bool outside_upper_untouched() const {
    for (int j = 1; j <= n; ++j)
      for (int i = j + 1; i <= lda; ++i) {
        const double x = v[(i - 1) + static_cast<std::size_t>(j - 1) * lda];
        if (std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(nan)) return false;
      }
    return true;
  }
  // The symmetric matrix whose upper triangle the array holds.
  Dense upper_as_symmetric() {
    Dense s(n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= j; ++i) s(i, j) = s(j, i) = at(i, j);
    return s;
  }
};

Dense hilbert(int n) {
  Dense h(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) h(i, j) = 1.0 / (i + j - 1);
  return h;
}

long double binomial(int top, int k) {
  long double r = 1;
  for (int i = 1; i <= k; ++i) r = r * (top - k + i) / i;
  return r;
}

// (H⁻¹)ij = (−1)^(i+j)·(i+j−1)·C(n+i−1, n−j)·C(n+j−1, n−i)·C(i+j−2, i−1)², whole numbers.
Dense hilbert_inverse(int n) {
  Dense h(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const long double c = binomial(i + j - 2, i - 1);
      h(i, j) = static_cast<double>(((i + j) % 2 ? -1.0L : 1.0L) * (i + j - 1) *
                                    binomial(n + i - 1, n - j) * binomial(n + j - 1, n - i) * c * c);
    }
  return h;
}

// det H = c_n⁴ / c_2n with c_m = 1!·2!···(m−1)!.
double hilbert_log10_det(int n) {
  auto log_c = [](int m) {
    long double s = 0;
    for (int i = 1; i <= m - 1; ++i) s += std::lgamma(static_cast<long double>(i + 1));
    return s;
  };
  return static_cast<double>((4 * log_c(n) - log_c(2 * n)) / std::log(10.0L));
}

// The second-difference matrix (2 on the diagonal, −1 beside it): its inverse
// is min(i,j)·(n+1−max(i,j))/(n+1) and its determinant n + 1.
Dense second_difference(int n) {
  Dense a(n);
  for (int i = 1; i <= n; ++i) {
    a(i, i) = 2.0;
    if (i > 1) a(i, i - 1) = a(i - 1, i) = -1.0;
  }
  return a;
}

Dense second_difference_inverse(int n) {
  Dense a(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = static_cast<double>(std::min(i, j)) * (n + 1 - std::max(i, j)) / (n + 1);
  return a;
}

Dense diagonal(std::initializer_list<double> d) {
  Dense a(static_cast<int>(d.size()));
  int i = 1;
  for (double x : d) {
    a(i, i) = x;
    ++i;
  }
  return a;
}

// Symmetric with entries in (−1, 1) off the diagonal and n + 1 on it:
// diagonally dominant, so positive definite and well conditioned.
Dense random_dominant(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense a(n);
  for (int j = 1; j <= n; ++j) {
    a(j, j) = n + 1.0;
    for (int i = 1; i < j; ++i) a(i, j) = a(j, i) = u(gen);
  }
  return a;
}

struct Spd {
  std::string name;
  Dense a;
  Dense inverse{0};        // closed form; empty when there is none
  double log10_det = nan;  // closed form; NaN when there is none
  double rcond = nan;      // exact value of the estimate where it is known in closed form
};

std::vector<Spd> spd_cases() {
  std::vector<Spd> c;
  c.push_back({"one by one", from_rows(1, {4}), from_rows(1, {0.25}), std::log10(4.0), 1.0});
  c.push_back({"two by two", from_rows(2, {2, 1, 1, 2}),
               from_rows(2, {2.0 / 3, -1.0 / 3, -1.0 / 3, 2.0 / 3}), std::log10(3.0), 1.0 / 3});
  c.push_back({"three by three", from_rows(3, {4, 2, 0, 2, 5, 3, 0, 3, 6}),
               from_rows(3, {21.0 / 60, -12.0 / 60, 6.0 / 60, -12.0 / 60, 24.0 / 60, -12.0 / 60, 6.0 / 60,
                             -12.0 / 60, 16.0 / 60}),
               std::log10(60.0)});
  for (int n : {4, 8}) c.push_back({"Hilbert " + std::to_string(n), hilbert(n), hilbert_inverse(n), hilbert_log10_det(n)});
  for (int n : {1, 2, 60})
    c.push_back({"second difference " + std::to_string(n), second_difference(n), second_difference_inverse(n),
                 std::log10(n + 1.0)});
  c.push_back({"1e100 times the identity of order 5", diagonal({1e100, 1e100, 1e100, 1e100, 1e100}),
               diagonal({1e-100, 1e-100, 1e-100, 1e-100, 1e-100}), 500.0});
  c.push_back({"1e-100 times the identity of order 5", diagonal({1e-100, 1e-100, 1e-100, 1e-100, 1e-100}),
               diagonal({1e100, 1e100, 1e100, 1e100, 1e100}), -500.0});
  // 2·1e308 does not fit in a double, but the determinant's mantissa and
  // exponent do.
  c.push_back({"diagonal 2, 1e308", diagonal({2.0, 1e308}), diagonal({0.5, 1e-308}), std::log10(2.0) + 308.0});
  c.push_back({"random dominant 30", random_dominant(30, 7u)});
  return c;
}

// log10 of det[0]·10^det[1], checking the form of the pair on the way.
double log10_of(const double det[2]) {
  EXPECT_GE(det[0], 1.0);
  EXPECT_LT(det[0], 10.0);
  EXPECT_EQ(det[1], std::trunc(det[1]));
  return std::log10(det[0]) + det[1];
}

TEST(Cholesky, FactorsEstimatesConditionAndInverts) {
  for (const Spd& c : spd_cases()) {
    SCOPED_TRACE(c.name);
    const int n = c.a.n;
    const double anorm = norm1(c.a);
    Padded p(c.a);
    std::vector<double> z(n, nan);
    double rcond = -1.0;
    std::int32_t info = -1;
    dpoco(p.v.data(), p.lda, n, rcond, z.data(), info);
    ASSERT_EQ(info, 0);
    EXPECT_TRUE(p.outside_upper_untouched());

    // RᵀR = A, elementwise within the backward error of Cholesky,
    // (n+1)·ε·√(a_ii·a_jj) and a little room.
    for (int j = 1; j <= n; ++j) {
      EXPECT_GT(p.at(j, j), 0.0);
      for (int i = 1; i <= j; ++i) {
        long double s = 0;
        for (int k = 1; k <= i; ++k) s += static_cast<long double>(p.at(k, i)) * p.at(k, j);
        const double tol = 2 * (n + 1) * eps * (std::sqrt(c.a(i, i)) * std::sqrt(c.a(j, j)));
        EXPECT_TRUE(near(static_cast<double>(s), c.a(i, j), 0.0, tol)) << "(RᵀR)(" << i << "," << j << ")";
      }
    }

    // z has 1-norm 1, and A·z = ynorm·y with ‖y‖₁ = 1 gives ‖A·z‖₁ = rcond·‖A‖₁.
    long double zsum = 0, azsum = 0;
    for (int i = 1; i <= n; ++i) {
      zsum += std::fabs(z[i - 1]);
      long double row = 0;
      for (int j = 1; j <= n; ++j) row += static_cast<long double>(c.a(i, j)) * z[j - 1];
      azsum += std::fabs(row);
    }
    EXPECT_TRUE(near(static_cast<double>(zsum), 1.0, 4 * n * eps));
    EXPECT_TRUE(near(static_cast<double>(azsum), rcond * anorm, 0.0, 8 * n * eps * anorm));

    if (c.inverse.n == n) {
      // The estimate of ‖A⁻¹‖₁ is a lower bound, so rcond is never below the
      // true reciprocal condition number; LINPACK's estimate is usually
      // within a small factor of it, and 10 leaves room.
      const double truth = 1.0 / (anorm * norm1(c.inverse));
      EXPECT_GE(rcond, truth * (1 - 1e-6));
      EXPECT_LE(rcond, 10 * truth);
    }
    if (!std::isnan(c.rcond)) {
      EXPECT_TRUE(near(rcond, c.rcond, 4 * eps));
    }

    double det[2] = {nan, nan};
    dpodi(p.v.data(), p.lda, n, det, 11);
    EXPECT_TRUE(p.outside_upper_untouched());
    if (!std::isnan(c.log10_det)) {
      // The stored matrix differs from the exact one by rounding, and the
      // factor carries Cholesky's backward error, both below
      // (n+1)·ε·√(a_ii·a_jj) per element; to first order ln det moves by
      // Σ |(A⁻¹)ij|·|ΔAij|.
      double sensitivity = 0;
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) sensitivity += std::fabs(c.inverse(i, j)) * (std::sqrt(c.a(i, i)) * std::sqrt(c.a(j, j)));
      const double tol = 4 * (n + 1) * eps * sensitivity / std::log(10.0) + 1e-13 * std::fmax(1, std::fabs(c.log10_det));
      EXPECT_TRUE(near(log10_of(det), c.log10_det, 0.0, tol));
    }

    // Cholesky's errors do not depend on the scaling of rows and columns, so
    // the bounds below are those of B = D·A·D with D = diag(a_ii)^(−1/2),
    // whose diagonal is 1, carried back to A: (A·X − I)ij = (d_j/d_i)·(B·Y − I)ij
    // with Y = D⁻¹·X·D⁻¹.
    std::vector<double> d(n);
    for (int i = 1; i <= n; ++i) d[i - 1] = 1.0 / std::sqrt(c.a(i, i));
    auto scaled = [&](const Dense& m, bool inverse_side) {
      Dense r(n);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
          r(i, j) = inverse_side ? m(i, j) / (d[i - 1] * d[j - 1]) : m(i, j) * d[i - 1] * d[j - 1];
      return r;
    };
    const double bnorm = norm1(scaled(c.a, false));

    // A·A⁻¹ = I within the residual of a stable inverse, n·ε·‖B‖₁·‖Y‖₁.
    const Dense x = p.upper_as_symmetric();
    const double y_norm = norm1(scaled(x, true));
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        long double s = 0;
        for (int k = 1; k <= n; ++k) s += static_cast<long double>(c.a(i, k)) * x(k, j);
        const double tol = 16 * n * eps * bnorm * y_norm * d[j - 1] / d[i - 1];
        EXPECT_TRUE(near(static_cast<double>(s), i == j ? 1.0 : 0.0, 0.0, tol)) << "(A·A⁻¹)(" << i << "," << j << ")";
      }
    if (c.inverse.n == n) {
      // Against the closed form, within the forward error n·ε·κ(B)·max|B⁻¹|.
      const Dense binv = scaled(c.inverse, true);
      const double kappa = bnorm * norm1(binv);
      double scale = 0;
      for (double v : binv.v) scale = std::fmax(scale, std::fabs(v));
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
          EXPECT_TRUE(near(x(i, j), c.inverse(i, j), 0.0, 16 * n * eps * kappa * scale * d[i - 1] * d[j - 1]))
              << "A⁻¹(" << i << "," << j << ")";
    }
  }
}

// A = RᵀR with R bidiagonal, 2⁻¹⁰ on the diagonal and 1 above it, every
// element exact in binary. R⁻¹ grows by 1024 per row, so ‖A⁻¹‖₁ lies far
// beyond the largest double and the reciprocal condition number far below
// the smallest; the solves of the estimate must rescale to stay finite.
TEST(Cholesky, ConditionEstimateOfAMatrixWhoseInverseOverflows) {
  const int n = 120;
  const double r = std::ldexp(1.0, -10);
  Dense a(n);
  for (int k = 1; k <= n; ++k) {
    a(k, k) = (k > 1 ? 1.0 : 0.0) + r * r;
    if (k > 1) a(k - 1, k) = a(k, k - 1) = r;
  }
  Padded p(a);
  std::vector<double> z(n, nan);
  double rcond = nan;
  std::int32_t info = -1;
  dpoco(p.v.data(), p.lda, n, rcond, z.data(), info);
  ASSERT_EQ(info, 0);
  for (int k = 1; k <= n; ++k) {
    EXPECT_EQ(p.at(k, k), r);
    if (k > 1) {
      EXPECT_EQ(p.at(k - 1, k), 1.0);
    }
  }
  EXPECT_TRUE(std::isfinite(rcond));
  EXPECT_GE(rcond, 0.0);
  EXPECT_LT(rcond, DBL_MIN);
  long double zsum = 0, azsum = 0;
  for (int i = 1; i <= n; ++i) {
    ASSERT_TRUE(std::isfinite(z[i - 1]));
    zsum += std::fabs(z[i - 1]);
    long double row = 0;
    for (int j = 1; j <= n; ++j) row += static_cast<long double>(a(i, j)) * z[j - 1];
    azsum += std::fabs(row);
  }
  EXPECT_TRUE(near(static_cast<double>(zsum), 1.0, 4 * n * eps));
  EXPECT_LE(static_cast<double>(azsum), 8 * n * eps * norm1(a)) << "z is nearly a null vector";
}

// Upper triangles that cannot be factored, each with the column at which the
// factorisation must stop. A NaN or an infinity must never pass as success.
TEST(Cholesky, ReportsTheFirstColumnThatFails) {
  struct Case {
    const char* name;
    Dense a;
    std::int32_t info;
  };
  const Dense pd3 = from_rows(3, {4, 2, 0, 2, 5, 3, 0, 3, 6});
  auto with = [&](int i, int j, double x, int i2 = 0, int j2 = 0, double x2 = 0) {
    Dense a = pd3;
    a(i, j) = a(j, i) = x;
    if (i2 > 0) a(i2, j2) = a(j2, i2) = x2;
    return a;
  };
  const std::vector<Case> cases = {
      {"indefinite 2x2", from_rows(2, {1, 2, 2, 1}), 2},
      {"negative 1x1", from_rows(1, {-1}), 1},
      {"zero 2x2", Dense(2), 1},
      {"singular, pivot exactly 0", from_rows(3, {1, 1, 1, 1, 1, 1, 1, 1, 1}), 2},
      {"indefinite in column 3", with(3, 3, 1.0), 3},
      {"NaN on the diagonal", with(1, 1, nan), 1},
      {"NaN last on the diagonal", with(3, 3, nan), 3},
      {"NaN above the diagonal", with(2, 3, nan), 3},
      {"infinite diagonal", with(2, 2, inf), 2},
      {"infinite last diagonal", with(3, 3, inf), 3},
      {"minus infinity on the diagonal", with(1, 1, -inf), 1},
      {"infinity above the diagonal", with(1, 2, inf), 2},
      {"minus infinity above the diagonal", with(1, 3, -inf), 3},
      {"infinities on and above the diagonal", with(1, 2, inf, 2, 2, inf), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.n;
    const std::int32_t j = c.info;

    Padded p(c.a);
    std::int32_t info = -1;
    dpofa(p.v.data(), p.lda, n, info);
    EXPECT_EQ(info, j);
    EXPECT_TRUE(p.outside_upper_untouched());
    // a(j,j) and the later columns are as given.
    for (int col = j; col <= n; ++col)
      for (int i = col == j ? j : 1; i <= col; ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.at(i, col)), std::bit_cast<std::uint64_t>(c.a(i, col)))
            << "a(" << i << "," << col << ")";
    // The columns before j hold the factor of the leading block.
    for (int col = 1; col < j; ++col)
      for (int i = 1; i <= col; ++i) {
        double s = 0;
        for (int k = 1; k <= i; ++k) s += p.at(k, i) * p.at(k, col);
        EXPECT_TRUE(near(s, c.a(i, col), 8 * eps, 8 * eps));
      }

    Padded q(c.a);
    std::vector<double> z(n, 0.0);
    const double untouched = -12.5;
    double rcond = untouched;
    info = -1;
    dpoco(q.v.data(), q.lda, n, rcond, z.data(), info);
    EXPECT_EQ(info, j);
    EXPECT_EQ(rcond, untouched);
    EXPECT_TRUE(same_bits(q.v, p.v)) << "dpoco leaves the array as dpofa does";
  }

  // The description's example in full: column 2 above the diagonal holds its
  // value for R, a(2,2) is as given, z holds the column sums of |A|.
  Padded p(from_rows(2, {1, 2, 2, 1}));
  std::vector<double> z(2);
  double rcond = 0;
  std::int32_t info = 0;
  dpoco(p.v.data(), p.lda, 2, rcond, z.data(), info);
  EXPECT_EQ(info, 2);
  EXPECT_EQ(p.at(1, 1), 1.0);
  EXPECT_EQ(p.at(1, 2), 2.0);
  EXPECT_EQ(p.at(2, 2), 1.0);
  EXPECT_EQ(z, (std::vector<double>{3.0, 3.0}));
}

TEST(Cholesky, JobSelectsDeterminantAndInverse) {
  const Dense a = from_rows(3, {4, 2, 0, 2, 5, 3, 0, 3, 6});
  Padded factor(a);
  std::int32_t info = -1;
  dpofa(factor.v.data(), factor.lda, 3, info);
  ASSERT_EQ(info, 0);

  for (std::int32_t job : {0, 1, 2, 10, 11, 12, 20, 21}) {
    SCOPED_TRACE("job " + std::to_string(job));
    Padded p = factor;
    double det[2] = {-3.0, -4.0};
    dpodi(p.v.data(), p.lda, 3, det, job);
    if (job / 10 != 0) {
      // 60 = 6·10¹
      EXPECT_TRUE(near(det[0], 6.0, 8 * eps));
      EXPECT_EQ(det[1], 1.0);
    } else {
      EXPECT_EQ(det[0], -3.0);
      EXPECT_EQ(det[1], -4.0);
    }
    if (job % 10 != 0) {
      EXPECT_TRUE(near(p.at(1, 1), 21.0 / 60, 16 * eps));
      EXPECT_TRUE(near(p.at(2, 3), -12.0 / 60, 16 * eps));
      EXPECT_TRUE(near(p.at(3, 3), 16.0 / 60, 16 * eps));
    } else {
      EXPECT_TRUE(same_bits(p.v, factor.v));
    }
  }
}

// Runs fn in a child process that is killed after a few seconds, so that a
// routine that loops for ever fails the test instead of hanging it.
bool ends_in_time(const std::function<void()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    fn();
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// dpodi takes any upper triangular factor; the determinant is Π r_ii².
TEST(Cholesky, DeterminantOfExtremeAndNonFiniteFactors) {
  struct Case {
    const char* name;
    Dense r;
    double det0, det1;  // expected pair; det0 NaN with det1 the exponent: log10 in log10_det
    double log10_det;   // NaN when the pair is given exactly
  };
  const std::vector<Case> cases = {
      // r² underflows and overflows although the determinant has a decimal form.
      {"r 1e-170", diagonal({1e-170, 1.0}), 0, 0, -340.0},
      {"r 1e160", diagonal({1e160, 3.0}), 0, 0, 320.0 + std::log10(9.0)},
      {"r subnormal", diagonal({3.0, 5e-320}), 0, 0, std::log10(9.0) + 2 * std::log10(5e-320)},
      // A zero ends the product with the exponent reached so far.
      {"zero on the diagonal", diagonal({10.0, 0.0, 5.0}), 0.0, 2.0, nan},
      // A non-finite diagonal ends it with that value; nothing loops.
      {"infinite diagonal", diagonal({2.0, inf, 3.0}), inf, 0.0, nan},
      {"NaN diagonal", diagonal({2.0, nan}), nan, 0.0, nan},
      {"NaN after scaling", diagonal({100.0, nan}), nan, 4.0, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Padded p(c.r);
    double det[2] = {-1, -1};
    ASSERT_TRUE(ends_in_time([&] {
      for (std::int32_t job : {10, 11}) {
        Padded q(c.r);
        dpodi(q.v.data(), q.lda, c.r.n, det, job);
      }
    }));
    dpodi(p.v.data(), p.lda, c.r.n, det, 10);
    if (std::isnan(c.log10_det)) {
      EXPECT_TRUE(near(det[0], c.det0, 0.0));
      EXPECT_EQ(det[1], c.det1);
    } else {
      EXPECT_TRUE(near(log10_of(det), c.log10_det, 0.0, 1e-13 * std::fabs(c.log10_det)));
    }
  }

  // The inverse of a factor with an infinite diagonal element ends as well:
  // 1/∞ = 0 takes that element's place.
  Padded p(diagonal({2.0, inf}));
  double det[2];
  dpodi(p.v.data(), p.lda, 2, det, 11);
  EXPECT_EQ(p.at(1, 1), 0.25);
  EXPECT_EQ(p.at(2, 2), 0.0);
  EXPECT_EQ(det[0], inf);
}

TEST(Cholesky, EmptyMatrix) {
  std::feclearexcept(FE_ALL_EXCEPT);
  double a[1] = {nan};
  double z[1] = {nan};
  std::int32_t info = -1;
  dpofa(a, 1, 0, info);
  EXPECT_EQ(info, 0);
  double rcond = -1;
  info = -1;
  dpoco(a, 1, 0, rcond, z, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(rcond, 0.0);
  double det[2] = {nan, nan};
  dpodi(a, 1, 0, det, 11);
  EXPECT_EQ(det[0], 1.0);
  EXPECT_EQ(det[1], 0.0);
  // Nothing to compute, so no division by zero or invalid operation either.
  EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW));
}

}  // namespace
