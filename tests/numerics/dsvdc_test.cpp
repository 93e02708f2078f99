// The singular value decomposition: X = U S V' with orthogonal U and V and
// descending singular values, agreement with LAPACK, the small cases worked
// out by hand, the job codes, shared storage and non-finite input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/dense.h"
#include "numerics/linpack.h"

namespace {

using vorl_test::Dense;

constexpr double kSentinel = -12345.678;  // in every element the routine must not write
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Svd {
  int n = 0, p = 0, info = -99;
  Dense x;  // as the routine left it
  std::vector<double> s, e, work;
  Dense u, v;
  bool tails_untouched = false;  // nothing written past the end of any array
};

// Spare elements after each array, holding sentinels: the BLAS kernels are
// not instrumented, so the checked build cannot see their stray accesses.
constexpr std::size_t kTail = 16;

bool tail_untouched(const std::vector<double>& a) {
  return std::all_of(a.end() - kTail, a.end(), [](double t) { return t == kSentinel; });
}

// Runs dsvdc on a copy of x with arrays of the documented sizes plus a
// guarded tail; u and v get leading dimensions one larger than needed, with
// sentinels in the spare row.
Svd svd(const Dense& x_in, int job) {
  Svd r;
  r.n = x_in.rows;
  r.p = x_in.cols;
  const int n = r.n, p = r.p;
  r.x = x_in;
  r.s.assign(static_cast<std::size_t>(std::max(0, std::min(n + 1, p))) + kTail, kSentinel);
  r.e.assign(static_cast<std::size_t>(std::max(0, p)) + kTail, kSentinel);
  r.work.assign(static_cast<std::size_t>(std::max(0, n)) + kTail, kSentinel);
  const int jobu = (job % 100) / 10;
  const int ncu = jobu > 1 ? std::min(n, p) : n;
  r.u = Dense(n, ncu, n + 1, kSentinel);
  r.v = Dense(p, p, p + 1, kSentinel);
  r.x.a.insert(r.x.a.end(), kTail, kSentinel);
  r.u.a.insert(r.u.a.end(), kTail, kSentinel);
  r.v.a.insert(r.v.a.end(), kTail, kSentinel);
  numerics::dsvdc(r.x.data(), r.x.ld, n, p, r.s.data(), r.e.data(), r.u.data(), r.u.ld, r.v.data(),
                  r.v.ld, r.work.data(), job, r.info);
  r.tails_untouched = tail_untouched(r.x.a) && tail_untouched(r.u.a) && tail_untouched(r.v.a) &&
                      tail_untouched(r.s) && tail_untouched(r.e) && tail_untouched(r.work);
  for (auto* a : {&r.x.a, &r.u.a, &r.v.a, &r.s, &r.e, &r.work}) a->resize(a->size() - kTail);
  return r;
}

// U(:, 1..k) diag(s(1..k)) V(:, 1..k)' with k = min(n, p).
Dense product(const Svd& r) {
  const int k = std::min(r.n, r.p);
  Dense us(r.n, k);
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= r.n; ++i) us(i, j) = r.u(i, j) * r.s[j - 1];
  Dense vk(r.p, k);
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= r.p; ++i) vk(i, j) = r.v(i, j);
  return vorl_test::multiply(us, vorl_test::transpose(vk));
}

Dense columns(const Dense& a) {  // a without the spare rows of its storage
  Dense c(a.rows, a.cols);
  for (int j = 1; j <= a.cols; ++j)
    for (int i = 1; i <= a.rows; ++i) c(i, j) = a(i, j);
  return c;
}

bool spare_rows_untouched(const Dense& a) {
  for (int j = 1; j <= a.cols; ++j)
    for (int i = a.rows + 1; i <= a.ld; ++i)
      if (a(i, j) != kSentinel) return false;
  return true;
}

// The checks that hold for every successful decomposition.
void expect_decomposition(const Dense& x, const Svd& r, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(r.info, 0);
  const int k = std::min(r.n, r.p);
  for (int i = 1; i <= k; ++i) {
    EXPECT_GE(r.s[i - 1], 0.0) << "s(" << i << ")";
    if (i > 1) {
      EXPECT_GE(r.s[i - 2], r.s[i - 1]) << "order at " << i;
    }
  }
  for (int i = 1; i <= std::min(r.n + 1, r.p); ++i) EXPECT_EQ(r.e[i - 1], 0.0) << "e(" << i << ")";
  const double scale = std::max(1.0, vorl_test::max_abs(x));
  const double tol = 1e-14 * (r.n + r.p);
  EXPECT_LE(vorl_test::max_diff(x, product(r)), tol * scale) << "X = U S V'";
  const Dense u = columns(r.u), v = columns(r.v);
  EXPECT_LE(vorl_test::max_diff(vorl_test::multiply(vorl_test::transpose(u), u),
                                vorl_test::identity(u.cols)),
            tol)
      << "U'U = I";
  EXPECT_LE(vorl_test::max_diff(vorl_test::multiply(vorl_test::transpose(v), v),
                                vorl_test::identity(v.cols)),
            tol)
      << "V'V = I";
  EXPECT_TRUE(spare_rows_untouched(r.u)) << "u beyond its leading rows";
  EXPECT_TRUE(spare_rows_untouched(r.v)) << "v beyond its leading rows";
  EXPECT_TRUE(spare_rows_untouched(r.x)) << "x beyond its leading rows";
  EXPECT_TRUE(r.tails_untouched) << "written past the end of an array";
}

struct Named {
  std::string name;
  Dense x;
};

std::vector<Named> test_matrices() {
  std::mt19937_64 gen(4242);
  std::vector<Named> m;
  m.push_back({"square 6x6", vorl_test::random_dense(6, 6, gen)});
  m.push_back({"square 17x17", vorl_test::random_dense(17, 17, gen, -3, 5)});
  m.push_back({"tall 9x4", vorl_test::random_dense(9, 4, gen)});
  m.push_back({"tall 30x7", vorl_test::random_dense(30, 7, gen, 0, 1000)});
  m.push_back({"wide 3x7", vorl_test::random_dense(3, 7, gen)});
  m.push_back({"wide 5x6", vorl_test::random_dense(5, 6, gen)});
  m.push_back({"wide 4x13", vorl_test::random_dense(4, 13, gen, -1e-3, 1e-3)});
  m.push_back({"column 7x1", vorl_test::random_dense(7, 1, gen)});
  m.push_back({"row 1x5", vorl_test::random_dense(1, 5, gen)});
  m.push_back({"scalar 1x1", Dense::of({{-2.5}})});
  // Rank 3 of 8 x 6 (exactly representable factors, so the product is
  // exactly rank 3).
  {
    Dense a(8, 3), b(3, 6);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 8; ++i) a(i, j) = static_cast<double>((i * 7 + j * 3) % 11 - 5);
    for (int j = 1; j <= 6; ++j)
      for (int i = 1; i <= 3; ++i) b(i, j) = static_cast<double>((i * 5 + j * 2) % 7 - 3);
    m.push_back({"rank 3 of 8x6", vorl_test::multiply(a, b)});
    m.push_back({"rank 3 of 6x8", vorl_test::transpose(vorl_test::multiply(a, b))});
  }
  {
    Dense a(5, 5);  // two equal columns and a zero column
    for (int i = 1; i <= 5; ++i) {
      a(i, 1) = i;
      a(i, 2) = i;
      a(i, 4) = 1.0 / i;
      a(i, 5) = i * i;
    }
    m.push_back({"repeated and zero columns", a});
  }
  {
    Dense h(8, 8);  // Hilbert: condition number about 1.5e10
    for (int j = 1; j <= 8; ++j)
      for (int i = 1; i <= 8; ++i) h(i, j) = 1.0 / (i + j - 1);
    m.push_back({"Hilbert 8x8", h});
  }
  {
    Dense g = vorl_test::random_dense(7, 7, gen);  // graded columns, 1 to 1e-12
    for (int j = 1; j <= 7; ++j)
      for (int i = 1; i <= 7; ++i) g(i, j) *= std::pow(10.0, -2.0 * (j - 1));
    m.push_back({"graded 7x7", g});
  }
  {
    Dense d(6, 6);  // equal singular values: the order must hold, ties stay
    for (int i = 1; i <= 6; ++i) d(i, i) = (i % 2) ? 2.0 : -2.0;
    d(2, 5) = 1e-9;
    m.push_back({"nearly equal values 6x6", d});
  }
  m.push_back({"identity 4x4", vorl_test::identity(4)});
  return m;
}

TEST(Dsvdc, DecomposesMatricesOfEveryShapeAndAgreesWithLapack) {
  const auto cases = test_matrices();
  std::vector<Dense> plain;
  for (const auto& c : cases) plain.push_back(c.x);
  const auto lapack = vorl_test::lapack_singular_values(plain);
  ASSERT_EQ(lapack.size(), cases.size());

  for (std::size_t c = 0; c < cases.size(); ++c) {
    for (int extra_ld : {0, 3}) {
      const Dense& x = cases[c].x;
      const Svd r = svd(extra_ld ? x.with_ld(x.rows + extra_ld, kSentinel) : x, 11);
      const std::string what = cases[c].name + (extra_ld ? " with ldx = n + 3" : "");
      expect_decomposition(x, r, what);

      SCOPED_TRACE(what);
      ASSERT_EQ(lapack[c].info, 0);
      const double s1 = lapack[c].s.empty() ? 0.0 : lapack[c].s[0];
      for (std::size_t i = 0; i < lapack[c].s.size(); ++i) {
        const double ours = r.s[i], theirs = lapack[c].s[i];
        // Both routines are backward stable: every value agrees within a
        // small multiple of eps * s(1); values well above the noise agree
        // relatively as well.
        EXPECT_LE(std::fabs(ours - theirs), 1e-12 * s1) << "s(" << i + 1 << ")";
        if (theirs > 1e-2 * s1) {
          EXPECT_LE(std::fabs(ours - theirs), 1e-12 * theirs) << "s(" << i + 1 << ")";
        }
      }
    }
  }
}

// The small cases worked out by hand (signs of the vectors as the
// reduction and the sweeps produce them; U and V by columns).
struct Small {
  std::string name;
  Dense x;
  int job;
  std::vector<double> s;               // all min(n + 1, p) entries
  std::vector<std::vector<double>> u;  // columns; empty: not checked
  std::vector<std::vector<double>> v;
};

TEST(Dsvdc, SmallCasesWorkedOutByHand) {
  const double s1 = std::sqrt(15 + std::sqrt(221.0));  // [[1,2],[3,4]]: s^2 = 15 +- sqrt(221)
  const double s2 = std::sqrt(15 - std::sqrt(221.0));
  const std::vector<Small> cases{
      {"diag(2, 3)", Dense::of({{2, 0}, {0, 3}}), 11, {3, 2}, {{0, 1}, {-1, 0}}, {{0, 1}, {-1, 0}}},
      {"diag(-2, -1)", Dense::of({{-2, 0}, {0, -1}}), 11, {2, 1}, {{-1, 0}, {0, 1}},
       {{1, 0}, {0, -1}}},
      {"column (3, 4)", Dense::of({{3}, {4}}), 11, {5}, {{-0.6, -0.8}, {-0.8, 0.6}}, {{-1}}},
      {"column (3, 4), job 21", Dense::of({{3}, {4}}), 21, {5}, {{-0.6, -0.8}}, {{-1}}},
      {"row (3, 4)", Dense::of({{3, 4}}), 11, {5, 0}, {{1}}, {{0.6, 0.8}, {-0.8, 0.6}}},
      {"[[1,2],[3,4]]", Dense::of({{1, 2}, {3, 4}}), 11, {s1, s2}, {}, {}},
      {"[[1,1],[1,1]]", Dense::of({{1, 1}, {1, 1}}), 11, {2, 0}, {}, {}},
  };
  for (const Small& c : cases) {
    SCOPED_TRACE(c.name);
    const Svd r = svd(c.x, c.job);
    ASSERT_EQ(r.info, 0);
    ASSERT_EQ(r.s.size(), c.s.size());
    for (std::size_t i = 0; i < c.s.size(); ++i)
      EXPECT_NEAR(r.s[i], c.s[i], 1e-14 * std::max(1.0, c.s[i])) << i;
    for (std::size_t j = 0; j < c.u.size(); ++j)
      for (std::size_t i = 0; i < c.u[j].size(); ++i)
        EXPECT_NEAR(r.u(static_cast<int>(i) + 1, static_cast<int>(j) + 1), c.u[j][i], 1e-15)
            << "u(" << i + 1 << ", " << j + 1 << ")";
    for (std::size_t j = 0; j < c.v.size(); ++j)
      for (std::size_t i = 0; i < c.v[j].size(); ++i)
        EXPECT_NEAR(r.v(static_cast<int>(i) + 1, static_cast<int>(j) + 1), c.v[j][i], 1e-15)
            << "v(" << i + 1 << ", " << j + 1 << ")";
    if (c.x.rows > 0 && c.x.cols > 0) expect_decomposition(c.x, r, c.name);
  }
}

TEST(Dsvdc, SignsAndLeftoversOfTheReduction) {
  {
    // [[1,2],[3,4]]: u1 and v1 are eigenvectors of X X' = [[5,11],[11,25]]
    // and X'X = [[10,14],[14,20]] for s1^2, with negative first components;
    // the second columns complete them to rotations with the signs the
    // sweep leaves.
    const Svd r = svd(Dense::of({{1, 2}, {3, 4}}), 11);
    ASSERT_EQ(r.info, 0);
    const double l1 = 15 + std::sqrt(221.0);
    const double tu = (l1 - 5) / 11, tv = (l1 - 10) / 14;
    const double u11 = -1 / std::sqrt(1 + tu * tu), u21 = tu * u11;
    const double v11 = -1 / std::sqrt(1 + tv * tv), v21 = tv * v11;
    const double tol = 1e-15 * 4;
    EXPECT_NEAR(r.u(1, 1), u11, tol);
    EXPECT_NEAR(r.u(2, 1), u21, tol);
    EXPECT_NEAR(r.u(1, 2), u21, tol);
    EXPECT_NEAR(r.u(2, 2), -u11, tol);
    EXPECT_NEAR(r.v(1, 1), v11, tol);
    EXPECT_NEAR(r.v(2, 1), v21, tol);
    EXPECT_NEAR(r.v(1, 2), -v21, tol);
    EXPECT_NEAR(r.v(2, 2), v11, tol);
    EXPECT_NEAR(r.u(1, 1), -0.40455, 1e-5);  // the rounded values quoted for it
    EXPECT_NEAR(r.v(2, 1), -0.81742, 1e-5);
  }
  {
    // A row of three: two entries of s, and e(3) keeps a value of the row
    // reduction: the reflection of (2, 3) scaled by its norm sqrt(13).
    const Svd r = svd(Dense::of({{1, 2, 3}}), 11);
    ASSERT_EQ(r.info, 0);
    ASSERT_EQ(r.s.size(), 2u);
    EXPECT_NEAR(r.s[0], std::sqrt(14.0), 1e-15 * 4);
    EXPECT_EQ(r.s[1], 0.0);
    EXPECT_EQ(r.e[0], 0.0);
    EXPECT_EQ(r.e[1], 0.0);
    EXPECT_NEAR(r.e[2], 3 / std::sqrt(13.0), 1e-15);
  }
  {
    // The zero matrix: no sweep; the first value is the negative zero of
    // the empty column reflection, the unit vectors are the vectors.
    const Svd r = svd(Dense(2, 2), 11);
    ASSERT_EQ(r.info, 0);
    EXPECT_EQ(r.s[0], 0.0);
    EXPECT_TRUE(std::signbit(r.s[0]));
    EXPECT_EQ(r.s[1], 0.0);
    EXPECT_FALSE(std::signbit(r.s[1]));
    EXPECT_EQ(vorl_test::max_diff(columns(r.u), vorl_test::identity(2)), 0.0);
    EXPECT_EQ(vorl_test::max_diff(columns(r.v), vorl_test::identity(2)), 0.0);
  }
  {
    // [[1,1],[1,1]]: the second value is rounding noise, not forced to 0.
    const Svd r = svd(Dense::of({{1, 1}, {1, 1}}), 11);
    EXPECT_LT(r.s[1], 1e-15);
  }
}

TEST(Dsvdc, JobCodesSelectTheVectors) {
  std::mt19937_64 gen(7);
  for (const auto& [n, p] : std::vector<std::pair<int, int>>{{5, 3}, {3, 5}, {4, 4}, {6, 1}}) {
    const Dense x = vorl_test::random_dense(n, p, gen);
    const Svd full = svd(x, 11);
    ASSERT_EQ(full.info, 0);
    const std::string shape = std::to_string(n) + "x" + std::to_string(p);
    for (int job : {0, 1, 10, 21, 20, 100, -11}) {
      SCOPED_TRACE(shape + " job " + std::to_string(job));
      const Svd r = svd(x, job);
      ASSERT_EQ(r.info, 0);
      EXPECT_EQ(r.s, full.s) << "the values do not depend on the job";
      const int jobu = (job % 100) / 10;
      const bool wantv = job % 10 != 0;
      if (jobu == 0) {
        EXPECT_TRUE(std::all_of(r.u.a.begin(), r.u.a.end(), [](double t) { return t == kSentinel; }))
            << "u referenced";
      } else {
        // All n columns for jobu 1, the first min(n, p) for 2 or more;
        // the same columns as job 11.
        ASSERT_EQ(r.u.cols, jobu > 1 ? std::min(n, p) : n);
        for (int j = 1; j <= r.u.cols; ++j)
          for (int i = 1; i <= n; ++i) EXPECT_EQ(r.u(i, j), full.u(i, j)) << i << "," << j;
      }
      if (!wantv) {
        EXPECT_TRUE(std::all_of(r.v.a.begin(), r.v.a.end(), [](double t) { return t == kSentinel; }))
            << "v referenced";
      } else {
        EXPECT_EQ(r.v.a, full.v.a);
      }
    }
  }
}

TEST(Dsvdc, VectorsMayShareTheStorageOfX) {
  std::mt19937_64 gen(11);
  for (const auto& [n, p] : std::vector<std::pair<int, int>>{{3, 5}, {4, 4}, {6, 2}}) {
    SCOPED_TRACE(std::to_string(n) + "x" + std::to_string(p));
    const Dense x = vorl_test::random_dense(n, p, gen);
    const Svd ref = svd(x, 11);
    std::vector<double> s(static_cast<std::size_t>(std::min(n + 1, p))), e(p), work(n);
    int info = -1;
    if (n <= p) {  // u in x: x has at least n columns
      Dense xu = x;
      Dense v(p, p);
      numerics::dsvdc(xu.data(), xu.ld, n, p, s.data(), e.data(), xu.data(), xu.ld, v.data(), v.ld,
                      work.data(), 11, info);
      ASSERT_EQ(info, 0);
      EXPECT_EQ(s, ref.s);
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) EXPECT_EQ(xu(i, j), ref.u(i, j));
      EXPECT_EQ(v.a, columns(ref.v).a);
    }
    if (p <= n) {  // v in x: x has at least p rows
      Dense xv = x;
      Dense u(n, n);
      numerics::dsvdc(xv.data(), xv.ld, n, p, s.data(), e.data(), u.data(), u.ld, xv.data(), xv.ld,
                      work.data(), 11, info);
      ASSERT_EQ(info, 0);
      EXPECT_EQ(s, ref.s);
      for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i) EXPECT_EQ(xv(i, j), ref.v(i, j));
      EXPECT_EQ(u.a, columns(ref.u).a);
    }
  }
}

TEST(Dsvdc, EmptyMatrixHasNoValuesAndUnitVectors) {
  for (const auto& [n, p] : std::vector<std::pair<int, int>>{{0, 3}, {2, 0}, {0, 0}}) {
    const Svd r = svd(Dense(n, p), 11);
    EXPECT_EQ(r.info, 0);
    EXPECT_EQ(vorl_test::max_diff(columns(r.u), vorl_test::identity(n)), 0.0);
    EXPECT_EQ(vorl_test::max_diff(columns(r.v), vorl_test::identity(p)), 0.0);
  }
}

// A NaN defeats every negligibility test; the routine must still stop, and
// report the failure (never a NaN as a singular value with info 0). Infinities
// turn into NaNs in the reflections and must stop as well.
TEST(Dsvdc, NonFiniteInputStopsAndNaNReportsFailure) {
  {
    Dense x = Dense::of({{1, 2}, {3, 4}});
    x(2, 1) = kNaN;
    const Svd r = svd(x, 11);
    EXPECT_EQ(r.info, 2);
  }
  for (const auto& [n, p] : std::vector<std::pair<int, int>>{{1, 1}, {4, 1}, {1, 4}}) {
    Dense x(n, p, 0, 1.0);
    x(n, p) = kNaN;
    const Svd r = svd(x, 11);
    EXPECT_GT(r.info, 0) << n << "x" << p << ": a lone NaN value converges without a test";
  }
  std::mt19937_64 gen(99);
  for (int n = 1; n <= 6; ++n)
    for (int p = 1; p <= 6; ++p)
      for (int trial = 0; trial < 12; ++trial) {
        Dense x = vorl_test::random_dense(n, p, gen);
        // Sparse patterns reach the splitting cases; zeros keep parts of
        // the matrix apart so that a NaN stays local.
        for (int j = 1; j <= p; ++j)
          for (int i = 1; i <= n; ++i)
            if (gen() % 3 == 0) x(i, j) = 0.0;
        const int bad = 1 + static_cast<int>(gen() % 3);
        bool has_nan = false;
        for (int k = 0; k < bad; ++k) {
          const int i = 1 + static_cast<int>(gen() % n), j = 1 + static_cast<int>(gen() % p);
          const int kind = static_cast<int>(gen() % 3);
          x(i, j) = kind == 0 ? kNaN : kind == 1 ? kInf : -kInf;
        }
        for (double t : x.a) has_nan = has_nan || std::isnan(t);
        for (int job : {11, 21, 1, 0}) {
          const Svd r = svd(x, job);  // must return
          EXPECT_TRUE(r.tails_untouched) << n << "x" << p << " job " << job << " trial " << trial;
          EXPECT_GE(r.info, 0);
          EXPECT_LE(r.info, std::min(n + 1, p));
          if (has_nan) {
            EXPECT_GT(r.info, 0) << n << "x" << p << " job " << job << " trial " << trial;
          }
          if (r.info == 0) {
            for (int i = 0; i < std::min(n, p); ++i)
              EXPECT_FALSE(std::isnan(r.s[i])) << "NaN reported as a singular value";
          }
        }
      }
}

TEST(Rotation, TurnsThePairOntoTheFirstAxisWithTheSignOfTheLargerPart) {
  struct Case {
    double a, b;
  };
  for (const Case& c : std::vector<Case>{{3, 4}, {-3, 4}, {4, -3}, {-4, 3}, {0, -2}, {-5, 0},
                                         {2, 2}, {2, -2}, {1e-300, 1e-300}, {1e300, -1e300},
                                         {0.1, 0.7}}) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    double r = c.a, cs = 0, sn = 0;
    numerics::rotation(r, c.b, cs, sn);
    const double larger = std::fabs(c.a) > std::fabs(c.b) ? c.a : c.b;
    EXPECT_EQ(std::signbit(r), std::signbit(larger));
    EXPECT_NEAR(std::fabs(r), std::hypot(c.a, c.b), 1e-15 * std::hypot(c.a, c.b));
    EXPECT_NEAR(cs * cs + sn * sn, 1.0, 1e-15);
    EXPECT_NEAR(cs * c.a + sn * c.b, r, 1e-15 * std::fabs(r));
    EXPECT_NEAR(-sn * c.a + cs * c.b, 0.0, 1e-15 * std::fabs(r));
  }
  double r = 0, cs = 0.5, sn = 0.5;
  numerics::rotation(r, 0.0, cs, sn);
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(cs, 1.0);
  EXPECT_EQ(sn, 0.0);
}

}  // namespace
