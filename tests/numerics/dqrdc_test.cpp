// QR factorisation with pivoting and least squares: the cases worked out by
// hand, Q R = A P with orthogonal Q on random matrices, the pivot order,
// least-squares solutions against the normal equations in long double, and
// the storage that outputs may share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "numerics/dense.h"
#include "numerics/linpack.h"

namespace {

using vorl_test::Dense;

constexpr double kSentinel = -7777.25;
constexpr std::size_t kTail = 8;  // guarded elements after each array

template <class T>
std::vector<T> guarded(std::vector<T> v, T fill) {
  v.insert(v.end(), kTail, fill);
  return v;
}
template <class T>
bool tail_ok(const std::vector<T>& v, T fill) {
  return std::all_of(v.end() - kTail, v.end(), [&](T t) { return t == fill; });
}
template <class T>
std::vector<T> unguard(std::vector<T> v) {
  v.resize(v.size() - kTail);
  return v;
}

struct Qr {
  Dense x;
  std::vector<double> qraux, work;
  std::vector<int> jpvt;
  bool tails_ok = false;
};

// dqrdc on a copy of x; with job 0 jpvt and work are single dummies (as the
// caller of the starting values passes them).
Qr qr(const Dense& x_in, int job, std::vector<int> jpvt = {}) {
  Qr r;
  r.x = x_in;
  const int p = x_in.cols;
  if (jpvt.empty()) jpvt.assign(static_cast<std::size_t>(job ? p : 1), 0);
  r.jpvt = guarded(jpvt, -999);
  r.qraux = guarded(std::vector<double>(static_cast<std::size_t>(p), kSentinel), kSentinel);
  r.work = guarded(std::vector<double>(job ? static_cast<std::size_t>(p) : 1u, kSentinel), kSentinel);
  r.x.a = guarded(r.x.a, kSentinel);
  numerics::dqrdc(r.x.data(), r.x.ld, x_in.rows, p, r.qraux.data(), r.jpvt.data(), r.work.data(),
                  job);
  r.tails_ok = tail_ok(r.x.a, kSentinel) && tail_ok(r.qraux, kSentinel) &&
               tail_ok(r.work, kSentinel) && tail_ok(r.jpvt, -999);
  r.x.a = unguard(r.x.a);
  r.qraux = unguard(r.qraux);
  r.work = unguard(r.work);
  r.jpvt = unguard(r.jpvt);
  return r;
}

struct Solve {
  std::vector<double> qy, qty, b, rsd, xb;
  int info = -99;
  bool tails_ok = false;
  bool x_restored = false;
};

// dqrsl with every output in its own guarded array (filled with sentinels,
// b with `b_fill`).
Solve solve(Qr& f, int n, int k, const std::vector<double>& y, int job, double b_fill = kSentinel) {
  Solve s;
  const std::size_t nn = static_cast<std::size_t>(n);
  const std::size_t kk = static_cast<std::size_t>(std::max(k, 0));
  std::vector<double> yy = guarded(y, kSentinel);
  std::vector<double> qy = guarded(std::vector<double>(nn, kSentinel), kSentinel);
  std::vector<double> qty = qy, rsd = qy, xb = qy;
  std::vector<double> b = guarded(std::vector<double>(kk, b_fill), kSentinel);
  const std::vector<double> x_before = f.x.a;
  numerics::dqrsl(f.x.data(), f.x.ld, n, k, f.qraux.data(), yy.data(), qy.data(), qty.data(),
                  b.data(), rsd.data(), xb.data(), job, s.info);
  s.x_restored = f.x.a == x_before;
  s.tails_ok = tail_ok(yy, kSentinel) && tail_ok(qy, kSentinel) && tail_ok(qty, kSentinel) &&
               tail_ok(b, kSentinel) && tail_ok(rsd, kSentinel) && tail_ok(xb, kSentinel);
  s.qy = unguard(qy);
  s.qty = unguard(qty);
  s.b = unguard(b);
  s.rsd = unguard(rsd);
  s.xb = unguard(xb);
  return s;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol) << what << "(" << i + 1 << ")";
}

constexpr double kTol = 1e-15 * 8;

// ---- cases worked out by hand ---------------------------------------------------

struct Pivoting {
  std::string name;
  Dense x;
  int job;
  std::vector<int> jpvt_in, jpvt_out;
  std::vector<std::vector<double>> r;  // rows of R, upper part (0 below)
  std::vector<double> qraux;           // the entries that carry meaning
};

TEST(Dqrdc, CasesWorkedOutByHand) {
  const Dense d123 = Dense::of({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  const std::vector<Pivoting> cases{
      {"(3, 4)' without pivoting", Dense::of({{3}, {4}}), 0, {}, {}, {{-5}}, {1.6}},
      {"diag(1, 2, 3), all free", d123, 1, {0, 0, 0}, {3, 2, 1},
       {{-3, 0, 0}, {0, -2, 0}, {0, 0, -1}}, {1, 2, 0}},
      {"diag(1, 2, 3), column 1 initial", d123, 1, {1, 0, 0}, {1, 3, 2},
       {{-1, 0, 0}, {0, -3, 0}, {0, 0, -2}}, {2, 1, 0}},
      {"diag(1, 2, 3), column 3 final", d123, 1, {0, 0, -1}, {2, 1, 3},
       {{-2, 0, 0}, {0, 1, 0}, {0, 0, 3}}, {1, 2, 0}},
      {"tie of norms: the first column wins", Dense::of({{3, 0, 4}, {4, 0, 3}}), 1, {0, 0, 0},
       {1, 3, 2}, {{-5, -4.8, 0}, {0, -1.4, 0}}, {1.6, 0}},
      {"diag(1, 2, 3) without pivoting", d123, 0, {}, {}, {{-1, 0, 0}, {0, -2, 0}, {0, 0, 3}},
       {2, 2, 0}},
      {"zero matrix with pivoting", Dense(2, 2), 1, {0, 0}, {1, 2}, {{0, 0}, {0, 0}}, {0, 0}},
  };
  for (const Pivoting& c : cases) {
    SCOPED_TRACE(c.name);
    Qr f = qr(c.x, c.job, c.jpvt_in);
    EXPECT_TRUE(f.tails_ok);
    if (c.job == 0) {
      EXPECT_EQ(f.jpvt[0], 0) << "jpvt referenced";
      EXPECT_EQ(f.work[0], kSentinel) << "work referenced";
    } else {
      EXPECT_EQ(f.jpvt, c.jpvt_out);
    }
    for (std::size_t i = 0; i < c.r.size(); ++i)
      for (std::size_t j = i; j < c.r[i].size(); ++j)
        EXPECT_NEAR(f.x(static_cast<int>(i) + 1, static_cast<int>(j) + 1), c.r[i][j], kTol)
            << "R(" << i + 1 << ", " << j + 1 << ")";
    expect_near(std::vector<double>(f.qraux.begin(), f.qraux.begin() + c.qraux.size()), c.qraux,
                kTol, "qraux");
  }
  // Nothing moves in the zero matrix: x stays exactly zero.
  const Qr z = qr(Dense(2, 2), 1, {0, 0});
  EXPECT_TRUE(std::all_of(z.x.a.begin(), z.x.a.end(), [](double t) { return t == 0.0; }));
  // (3, 4)': the reflection vector below the diagonal.
  EXPECT_NEAR(qr(Dense::of({{3}, {4}}), 0).x(2, 1), 0.8, kTol);
}

TEST(Dqrsl, CasesWorkedOutByHand) {
  {
    // b = (3*1 + 4*2)/25; xb = b (3, 4); rsd = y - xb; qty = H y.
    Qr f = qr(Dense::of({{3}, {4}}), 0);
    const Solve only_b = solve(f, 2, 1, {1, 2}, 100);
    EXPECT_EQ(only_b.info, 0);
    expect_near(only_b.qty, {-2.2, 0.4}, kTol, "qty");
    expect_near(only_b.b, {0.44}, kTol, "b");
    EXPECT_TRUE(std::all_of(only_b.qy.begin(), only_b.qy.end(), [](double t) { return t == kSentinel; }))
        << "qy referenced with job 100";
    EXPECT_EQ(only_b.rsd, std::vector<double>(2, kSentinel)) << "rsd referenced with job 100";
    EXPECT_EQ(only_b.xb, std::vector<double>(2, kSentinel)) << "xb referenced with job 100";
    const Solve all = solve(f, 2, 1, {1, 2}, 11111);
    EXPECT_EQ(all.info, 0);
    expect_near(all.qy, {-2.2, 0.4}, kTol, "qy");
    expect_near(all.qty, {-2.2, 0.4}, kTol, "qty");
    expect_near(all.b, {0.44}, kTol, "b");
    expect_near(all.rsd, {-0.32, 0.24}, kTol, "rsd");
    expect_near(all.xb, {1.32, 1.76}, kTol, "xb");
    EXPECT_TRUE(all.tails_ok);
    EXPECT_TRUE(all.x_restored);
  }
  {
    // A zero on the diagonal of R stops the back substitution at once.
    Qr f = qr(Dense::of({{1, 2}, {0, 0}, {0, 0}}), 0);
    EXPECT_NEAR(f.x(1, 1), -1, kTol);
    EXPECT_NEAR(f.x(1, 2), -2, kTol);
    EXPECT_EQ(f.x(2, 2), 0.0);
    const Solve s = solve(f, 3, 2, {1, 1, 1}, 100);
    EXPECT_EQ(s.info, 2);
    expect_near(s.qty, {-1, 1, 1}, kTol, "qty");
    expect_near(s.b, {-1, 1}, kTol, "b");
  }
  {
    // One row: Q is the identity.
    Qr f = qr(Dense::of({{2, 5}}), 0);
    const Solve s = solve(f, 1, 1, {4}, 11111);
    EXPECT_EQ(s.info, 0);
    EXPECT_EQ(s.qy, std::vector<double>{4});
    EXPECT_EQ(s.qty, std::vector<double>{4});
    EXPECT_EQ(s.xb, std::vector<double>{4});
    EXPECT_EQ(s.b, std::vector<double>{2});
    EXPECT_EQ(s.rsd, std::vector<double>{0});
    Qr g = qr(Dense::of({{0, 5}}), 0);
    const Solve t = solve(g, 1, 1, {4}, 100, 3.5);
    EXPECT_EQ(t.info, 1);
    EXPECT_EQ(t.b, std::vector<double>{3.5}) << "b keeps what it held";
  }
}

// ---- random matrices ---------------------------------------------------------------

// Q from dqrsl (Q e_i, column by column) and R from the factor.
void expect_qr_equals_ap(const Dense& a, Qr& f, bool pivoting, const std::string& what) {
  SCOPED_TRACE(what);
  const int n = a.rows, p = a.cols, lup = std::min(n, p);
  EXPECT_TRUE(f.tails_ok);
  Dense q(n, n);
  for (int i = 1; i <= n; ++i) {
    std::vector<double> e(static_cast<std::size_t>(n), 0.0);
    e[static_cast<std::size_t>(i - 1)] = 1.0;
    const Solve s = solve(f, n, lup, e, 10000);
    EXPECT_TRUE(s.x_restored);
    for (int r = 1; r <= n; ++r) q(r, i) = s.qy[static_cast<std::size_t>(r - 1)];
  }
  Dense r(n, p);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= std::min(j, lup); ++i) r(i, j) = f.x(i, j);
  Dense ap(n, p);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) ap(i, j) = a(i, pivoting ? f.jpvt[j - 1] : j);
  const double tol = 1e-14 * (n + p) * std::max(1.0, vorl_test::max_abs(a));
  EXPECT_LE(vorl_test::max_diff(vorl_test::multiply(q, r), ap), tol) << "Q R = A P";
  EXPECT_LE(vorl_test::max_diff(vorl_test::multiply(vorl_test::transpose(q), q),
                                vorl_test::identity(n)),
            1e-14 * n)
      << "Q'Q = I";
}

TEST(Dqrdc, FactorsRandomMatricesAsQTimesR) {
  std::mt19937_64 gen(31);
  for (const auto& [n, p] :
       std::vector<std::pair<int, int>>{{6, 6}, {12, 5}, {4, 9}, {1, 3}, {5, 1}, {20, 20}}) {
    const Dense a = vorl_test::random_dense(n, p, gen, -2, 3);
    const std::string shape = std::to_string(n) + "x" + std::to_string(p);
    Qr plain = qr(a, 0);
    expect_qr_equals_ap(a, plain, false, shape + " without pivoting");
    Qr piv = qr(a, 1);
    expect_qr_equals_ap(a, piv, true, shape + " with pivoting");
    // A leading dimension beyond n: the spare rows are never touched.
    Qr wide_ld = qr(a.with_ld(n + 2, kSentinel), 1);
    for (int j = 1; j <= p; ++j)
      for (int i = n + 1; i <= n + 2; ++i) EXPECT_EQ(wide_ld.x(i, j), kSentinel);
    for (int j = 1; j <= p; ++j)
      for (int i = 1; i <= n; ++i) EXPECT_EQ(wide_ld.x(i, j), piv.x(i, j)) << shape;
  }
}

TEST(Dqrdc, PivotingTakesTheLargestReducedNormAndKeepsFixedColumns) {
  std::mt19937_64 gen(5);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 3 + static_cast<int>(gen() % 8), p = 2 + static_cast<int>(gen() % 8);
    Dense a = vorl_test::random_dense(n, p, gen);
    // Columns of very different sizes, so that the order matters.
    for (int j = 1; j <= p; ++j)
      for (int i = 1; i <= n; ++i) a(i, j) *= std::pow(3.0, static_cast<double>(gen() % 7));
    std::vector<int> jpvt(static_cast<std::size_t>(p));
    for (int& v : jpvt) {
      const int r = static_cast<int>(gen() % 5);
      v = r == 0 ? -1 : r == 1 ? 1 : 0;  // some final, some initial, most free
    }
    const std::string what = std::to_string(n) + "x" + std::to_string(p) + " trial " +
                             std::to_string(trial);
    Qr f = qr(a, 1, jpvt);
    expect_qr_equals_ap(a, f, true, what);
    SCOPED_TRACE(what);
    // A permutation with the initial columns first in their order and the
    // final ones last.
    std::vector<int> sorted = f.jpvt;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(static_cast<std::size_t>(p));
    std::iota(all.begin(), all.end(), 1);
    ASSERT_EQ(sorted, all);
    std::vector<int> initial, final_cols;
    for (int j = 1; j <= p; ++j) {
      if (jpvt[j - 1] > 0) initial.push_back(j);
      if (jpvt[j - 1] < 0) final_cols.push_back(j);
    }
    const int ni = static_cast<int>(initial.size()), nf = static_cast<int>(final_cols.size());
    EXPECT_EQ(std::vector<int>(f.jpvt.begin(), f.jpvt.begin() + ni), initial);
    std::vector<int> tail(f.jpvt.end() - nf, f.jpvt.end());
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, final_cols);
    // Among the free columns each step takes the largest reduced norm, so
    // |R(l, l)| does not grow along them (up to the rounding of the norm
    // downdates).
    const int last_free = std::min(p - nf, std::min(n, p));
    for (int l = ni + 1; l < last_free; ++l)
      EXPECT_GE(std::fabs(f.x(l, l)) * (1 + 1e-12), std::fabs(f.x(l + 1, l + 1))) << "l = " << l;
  }
}

// Columns nearly parallel to the first pivot: after the first step their
// reduced norms are 1e-9 to 1e-11 of the original ones, far below what the
// O(1) downdate can resolve (about sqrt(eps)), so they must be recomputed to
// choose the next pivots right.
TEST(Dqrdc, NormsAreRecomputedWhenTheDowndateLosesThem) {
  // v, and w1, w2, w3 orthogonal to v and to each other.
  const std::vector<double> v{1, 1, 1, 1, 0, 0}, w1{1, -1, 0, 0, 0, 0}, w2{0, 0, 1, -1, 0, 0},
      w3{0, 0, 0, 0, 1, 0};
  Dense a(6, 4);
  for (int i = 1; i <= 6; ++i) {
    a(i, 1) = 2 * v[i - 1];
    a(i, 2) = v[i - 1] + 1e-11 * w3[i - 1];  // reduced norm 1e-11
    a(i, 3) = v[i - 1] + 1e-9 * w1[i - 1];   // 1.4e-9
    a(i, 4) = v[i - 1] + 1e-10 * w2[i - 1];  // 1.4e-10
  }
  const Qr f = qr(a, 1, {0, 0, 0, 0});
  EXPECT_EQ(f.jpvt, (std::vector<int>{1, 3, 4, 2}));
  EXPECT_NEAR(std::fabs(f.x(2, 2)), 1e-9 * std::sqrt(2.0), 1e-15);
}

// ---- least squares -------------------------------------------------------------------

// The least-squares coefficients of y on the columns of a from the normal
// equations A'A b = A'y, solved in long double by Gaussian elimination with
// partial pivoting.
std::vector<double> normal_equations(const Dense& a, const std::vector<double>& y) {
  const int n = a.rows, p = a.cols;
  std::vector<std::vector<long double>> m(static_cast<std::size_t>(p),
                                          std::vector<long double>(static_cast<std::size_t>(p + 1)));
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) {
      long double t = 0;
      for (int r = 1; r <= n; ++r) t += static_cast<long double>(a(r, i + 1)) * a(r, j + 1);
      m[i][j] = t;
    }
    long double t = 0;
    for (int r = 1; r <= n; ++r) t += static_cast<long double>(a(r, i + 1)) * y[r - 1];
    m[i][p] = t;
  }
  for (int c = 0; c < p; ++c) {
    int piv = c;
    for (int r = c + 1; r < p; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) piv = r;
    std::swap(m[c], m[piv]);
    for (int r = c + 1; r < p; ++r) {
      const long double f = m[r][c] / m[c][c];
      for (int j = c; j <= p; ++j) m[r][j] -= f * m[c][j];
    }
  }
  std::vector<double> b(static_cast<std::size_t>(p));
  for (int c = p - 1; c >= 0; --c) {
    long double t = m[c][p];
    for (int j = c + 1; j < p; ++j) t -= m[c][j] * b[j];
    b[c] = static_cast<double>(t / m[c][c]);
  }
  return b;
}

TEST(Dqrsl, LeastSquaresAgreesWithTheNormalEquations) {
  std::mt19937_64 gen(77);
  for (const auto& [n, p, k] : std::vector<std::tuple<int, int, int>>{
           {15, 6, 6}, {15, 6, 4}, {8, 8, 8}, {30, 3, 3}, {9, 12, 5}, {7, 2, 1}}) {
    for (int job : {0, 1}) {
      const std::string what = std::to_string(n) + "x" + std::to_string(p) + " k=" +
                               std::to_string(k) + (job ? " pivoting" : "");
      SCOPED_TRACE(what);
      const Dense a = vorl_test::random_dense(n, p, gen, -1, 1);
      std::vector<double> y(static_cast<std::size_t>(n));
      std::uniform_real_distribution<double> u(-5, 5);
      for (double& t : y) t = u(gen);
      Qr f = qr(a, job);
      const Solve s = solve(f, n, k, y, 111);
      EXPECT_EQ(s.info, 0);
      EXPECT_TRUE(s.tails_ok);
      EXPECT_TRUE(s.x_restored);
      // x_k: the first k columns of the (permuted) matrix.
      Dense xk(n, k);
      for (int j = 1; j <= k; ++j)
        for (int i = 1; i <= n; ++i) xk(i, j) = a(i, job ? f.jpvt[j - 1] : j);
      const std::vector<double> want = normal_equations(xk, y);
      for (int j = 0; j < k; ++j)
        EXPECT_NEAR(s.b[j], want[j], 1e-11 * std::max(1.0, std::fabs(want[j]))) << "b(" << j + 1 << ")";
      // xb = x_k b, rsd = y - xb, and rsd is orthogonal to the columns.
      for (int i = 1; i <= n; ++i) {
        long double fit = 0;
        for (int j = 1; j <= k; ++j) fit += static_cast<long double>(xk(i, j)) * s.b[j - 1];
        EXPECT_NEAR(s.xb[i - 1], static_cast<double>(fit), 1e-13) << "xb(" << i << ")";
        EXPECT_NEAR(s.rsd[i - 1], y[i - 1] - s.xb[i - 1], 1e-13) << "rsd(" << i << ")";
      }
      for (int j = 1; j <= k; ++j) {
        long double dot = 0;
        for (int i = 1; i <= n; ++i) dot += static_cast<long double>(xk(i, j)) * s.rsd[i - 1];
        EXPECT_NEAR(static_cast<double>(dot), 0.0, 1e-12) << "column " << j << " . rsd";
      }
    }
  }
}

// Storage that outputs may share: every grouping gives the outputs that
// separate arrays give, the shared array ending with its last member's value.
TEST(Dqrsl, OutputsMaySharePermittedStorage) {
  std::mt19937_64 gen(3);
  const int n = 7, p = 4, k = 4;
  const Dense a = vorl_test::random_dense(n, p, gen);
  std::vector<double> y(n);
  for (double& t : y) t = static_cast<double>(gen() % 100) / 7.0;
  Qr f = qr(a, 1);
  const Solve ref = solve(f, n, k, y, 11111);

  enum Out { Y, QY, QTY, B, RSD, XB };
  struct Grouping {
    std::string name;
    std::vector<std::vector<Out>> groups;  // members of one array, in order
    int job;
  };
  const std::vector<Grouping> groupings{
      {"(y, qty, b)", {{Y, QTY, B}}, 1100},
      {"(y, qty, rsd)", {{Y, QTY, RSD}}, 1010},
      {"(y, qty, xb)", {{Y, QTY, XB}}, 1001},
      {"(y, qty, b) with rsd and xb", {{Y, QTY, B}}, 1111},
      {"(y, qy) and (qty, b)", {{Y, QY}, {QTY, B}}, 11100},
      {"(y, qy) and (qty, rsd)", {{Y, QY}, {QTY, RSD}}, 11010},
      {"(y, qy) and (qty, xb)", {{Y, QY}, {QTY, XB}}, 11001},
      {"(y, qty) as the starting values use it", {{Y, QTY}}, 100},
  };
  for (const Grouping& g : groupings) {
    SCOPED_TRACE(g.name);
    std::vector<std::vector<double>> store(6);
    std::vector<int> where{0, 1, 2, 3, 4, 5};  // array that holds each output
    for (const auto& grp : g.groups)
      for (Out o : grp) where[o] = grp.front();
    for (int o = 0; o < 6; ++o) store[o].assign(n, kSentinel);
    store[Y] = y;
    for (const auto& grp : g.groups)
      if (grp.front() != Y) store[grp.front()].assign(n, kSentinel);
    int info = -1;
    numerics::dqrsl(f.x.data(), f.x.ld, n, k, f.qraux.data(), store[where[Y]].data(),
                    store[where[QY]].data(), store[where[QTY]].data(), store[where[B]].data(),
                    store[where[RSD]].data(), store[where[XB]].data(), g.job, info);
    EXPECT_EQ(info, 0);
    const std::vector<double>* want[6] = {&y, &ref.qy, &ref.qty, &ref.b, &ref.rsd, &ref.xb};
    const int job = g.job;
    const bool requested[6] = {false, job / 10000 != 0, job % 10000 != 0, (job % 1000) / 100 != 0,
                               (job % 100) / 10 != 0, job % 10 != 0};
    for (int o = 1; o < 6; ++o) {
      if (!requested[o]) continue;
      // The last member of a group decides what its array holds.
      bool overwritten = false;
      for (const auto& grp : g.groups) {
        const auto at = std::find(grp.begin(), grp.end(), static_cast<Out>(o));
        if (at == grp.end()) continue;
        for (auto later = at + 1; later != grp.end(); ++later) overwritten |= requested[*later];
      }
      if (overwritten) continue;
      const std::vector<double>& got = store[where[o]];
      const std::vector<double>& w = *want[o];
      for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(got[i], w[i]) << "output " << o << " " << i;
    }
  }
}

// k beyond the rows: the first n columns are solved and the rest set to 0;
// k below 1 is refused without writing.
TEST(Dqrsl, OutOfRangeColumnCounts) {
  std::mt19937_64 gen(8);
  const int n = 3, p = 5;
  const Dense a = vorl_test::random_dense(n, p, gen);
  const std::vector<double> y{1.0, -2.0, 0.5};
  Qr f = qr(a, 0);
  const Solve exact = solve(f, n, n, y, 111);
  const Solve over = solve(f, n, p, y, 111, 9.0);
  EXPECT_EQ(over.info, 0);
  EXPECT_TRUE(over.tails_ok);
  for (int j = 0; j < n; ++j) EXPECT_EQ(over.b[j], exact.b[j]);
  for (int j = n; j < p; ++j) EXPECT_EQ(over.b[j], 0.0);
  EXPECT_EQ(over.rsd, exact.rsd);
  EXPECT_EQ(over.xb, exact.xb);
  // A basic solution fits exactly: x b = y.
  for (int i = 1; i <= n; ++i) {
    double fit = 0;
    for (int j = 1; j <= n; ++j) fit += a(i, j) * over.b[j - 1];
    EXPECT_NEAR(fit, y[i - 1], 1e-13);
  }
  for (int k : {0, -3}) {
    const Solve none = solve(f, n, k, y, 11111);
    EXPECT_EQ(none.info, -4) << k;
    EXPECT_EQ(none.qy, std::vector<double>(n, kSentinel));
    EXPECT_EQ(none.qty, std::vector<double>(n, kSentinel));
    EXPECT_EQ(none.rsd, std::vector<double>(n, kSentinel));
    EXPECT_EQ(none.xb, std::vector<double>(n, kSentinel));
    EXPECT_TRUE(none.tails_ok);
  }
}

}  // namespace
