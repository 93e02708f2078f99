// Gauss quadrature rules. The oracles are independent of the eigenvalue
// method: rules known in closed form (small rules, Chebyshev rules of any
// order), exactness on polynomials against closed-form moments, and for
// Gauss-Hermite rules the roots of the Hermite recurrence refined by Newton's
// method in extended precision with the Christoffel weights 1/Σ p_k(t)².
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "numerics/gaussq.h"
#include "support/near.h"

namespace {

using numerics::gaussq;
using vorl_test::near;

constexpr double eps = DBL_EPSILON;
constexpr long double pi_l = 3.141592653589793238462643383279502884L;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double root_pi = std::sqrt(3.141592653589793);

struct Rule {
  std::vector<double> t, w;
  std::int32_t ierr = -99;
};

Rule rule(int kind, int n, double alpha = 0, double beta = 0, int kpts = 0, double e1 = 0, double e2 = 0) {
  Rule r;
  r.t.assign(n, nan);
  r.w.assign(n, nan);
  std::vector<double> b(n, nan);
  const double endpts[2] = {e1, e2};
  gaussq(kind, n, alpha, beta, kpts, endpts, b.data(), r.t.data(), r.w.data(), r.ierr);
  return r;
}

std::string describe(int kind, int n, double alpha, double beta, int kpts) {
  return "kind " + std::to_string(kind) + " n " + std::to_string(n) + " alpha " + std::to_string(alpha) +
         " beta " + std::to_string(beta) + " kpts " + std::to_string(kpts);
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(y[i])) return false;
  return true;
}

TEST(Gaussq, SmallRulesInClosedForm) {
  const double s2 = std::sqrt(2.0), s3 = std::sqrt(3.0), s5 = std::sqrt(5.0), s37 = std::sqrt(3.0 / 7.0);
  const double pi = 3.141592653589793;
  struct Case {
    const char* name;
    int kind, n;
    double alpha, beta;
    int kpts;
    double e1, e2;
    std::vector<double> t, w;
  };
  const std::vector<Case> cases = {
      {"Hermite 1", 4, 1, 0, 0, 0, 0, 0, {0}, {root_pi}},
      {"Hermite 2", 4, 2, 0, 0, 0, 0, 0, {-1 / s2, 1 / s2}, {root_pi / 2, root_pi / 2}},
      {"Hermite 3", 4, 3, 0, 0, 0, 0, 0, {-std::sqrt(1.5), 0, std::sqrt(1.5)}, {root_pi / 6, 2 * root_pi / 3, root_pi / 6}},
      {"Legendre 2", 1, 2, 0, 0, 0, 0, 0, {-1 / s3, 1 / s3}, {1, 1}},
      {"Legendre-Lobatto 3", 1, 3, 0, 0, 2, -1, 1, {-1, 0, 1}, {1.0 / 3, 4.0 / 3, 1.0 / 3}},
      {"Legendre-Lobatto 4", 1, 4, 0, 0, 2, -1, 1, {-1, -1 / s5, 1 / s5, 1}, {1.0 / 6, 5.0 / 6, 5.0 / 6, 1.0 / 6}},
      {"Legendre-Lobatto 5", 1, 5, 0, 0, 2, -1, 1, {-1, -s37, 0, s37, 1}, {0.1, 49.0 / 90, 32.0 / 45, 49.0 / 90, 0.1}},
      {"Legendre-Radau 2 at -1", 1, 2, 0, 0, 1, -1, 0, {-1, 1.0 / 3}, {0.5, 1.5}},
      {"Legendre-Radau 2 at +1", 1, 2, 0, 0, 1, 1, 0, {-1.0 / 3, 1}, {1.5, 0.5}},
      {"Chebyshev I 3", 2, 3, 0, 0, 0, 0, 0, {-s3 / 2, 0, s3 / 2}, {pi / 3, pi / 3, pi / 3}},
      {"Chebyshev II 1", 3, 1, 0, 0, 0, 0, 0, {0}, {pi / 2}},
      {"Laguerre 2", 6, 2, 0, 0, 0, 0, 0, {2 - s2, 2 + s2}, {(2 + s2) / 4, (2 - s2) / 4}},
      {"Laguerre 1, alpha 2", 6, 1, 2, 0, 0, 0, 0, {3}, {2}},
      // One node at 0 and exact on 1, x, x²: the other node 2, both weights ½.
      {"Laguerre-Radau 2 at 0", 6, 2, 0, 0, 1, 0, 0, {0, 2}, {0.5, 0.5}},
      // One-point Jacobi rules: node (β−α)/(α+β+2), weight the zeroth moment,
      // also when α + β = 0.
      {"Jacobi 1, alpha = beta = 0", 5, 1, 0, 0, 0, 0, 0, {0}, {2}},
      {"Jacobi 1, alpha 0.5 beta -0.5", 5, 1, 0.5, -0.5, 0, 0, 0, {-0.5}, {pi}},
      {"Jacobi 1, alpha 1 beta 0", 5, 1, 1, 0, 0, 0, 0, {-1.0 / 3}, {2}},
      {"Jacobi 2 = Legendre 2", 5, 2, 0, 0, 0, 0, 0, {-1 / s3, 1 / s3}, {1, 1}},
      {"Jacobi 3 at -1/2 = Chebyshev I 3", 5, 3, -0.5, -0.5, 0, 0, 0, {-s3 / 2, 0, s3 / 2}, {pi / 3, pi / 3, pi / 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rule r = rule(c.kind, c.n, c.alpha, c.beta, c.kpts, c.e1, c.e2);
    ASSERT_EQ(r.ierr, 0);
    // The bounds of the Chebyshev rules below, for these few nodes.
    for (int j = 0; j < c.n; ++j) {
      EXPECT_TRUE(near(r.t[j], c.t[j], 16 * c.n * eps, 16 * c.n * eps)) << "t(" << j + 1 << ")";
      EXPECT_TRUE(near(r.w[j], c.w[j], 4 * std::max(c.n * c.n, 4) * eps)) << "w(" << j + 1 << ")";
    }
  }
}

// Only kpts 1 and 2 prescribe nodes; the end points are not read otherwise.
TEST(Gaussq, OtherEndPointCountsGiveTheGaussRule) {
  for (int kind : {1, 4, 6}) {
    const Rule plain = rule(kind, 5, 0.5, 0, 0);
    ASSERT_EQ(plain.ierr, 0);
    for (int kpts : {3, -1, 7}) {
      SCOPED_TRACE(describe(kind, 5, 0.5, 0, kpts));
      const Rule r = rule(kind, 5, 0.5, 0, kpts, nan, nan);
      EXPECT_EQ(r.ierr, 0);
      EXPECT_TRUE(same_bits(r.t, plain.t));
      EXPECT_TRUE(same_bits(r.w, plain.w));
    }
  }
}

// Chebyshev rules are known in closed form for every n; the Jacobi rules with
// α = β = ∓½ are the same rules reached through the general recurrence.
// Nodes: QL is backward stable, so their error is a few ε·‖J‖₂ (‖J‖₂ ≤ 1
// here), growing slowly with n. Weights: an eigenvector's components carry
// an error of about ε over the relative gap to the next eigenvalue, and the
// nodes crowd near ±1 with gaps of order 1/n².
TEST(Gaussq, ChebyshevRulesOfAnyOrder) {
  std::vector<int> orders;
  for (int n = 1; n <= 40; ++n) orders.push_back(n);
  for (int n : {64, 99, 100, 255, 256, 511, 512}) orders.push_back(n);
  for (int n : orders) {
    const double node_tol = 4 * std::sqrt(static_cast<double>(n)) * eps;
    const double weight_tol = 4 * std::max(n * n, 4) * eps;
    struct Variant {
      int kind;
      double ab;
    };
    for (const Variant v : {Variant{2, 0}, Variant{5, -0.5}, Variant{3, 0}, Variant{5, 0.5}}) {
      SCOPED_TRACE(describe(v.kind, n, v.ab, v.ab, 0));
      const bool first_kind = v.kind == 2 || v.ab < 0;
      const Rule r = rule(v.kind, n, v.ab, v.ab);
      ASSERT_EQ(r.ierr, 0);
      for (int j = 1; j <= n; ++j) {
        long double t, w;
        if (first_kind) {
          t = -std::cos((2 * j - 1) * pi_l / (2 * n));
          w = pi_l / n;
        } else {
          const long double th = j * pi_l / (n + 1);
          t = -std::cos(th);
          w = pi_l / (n + 1) * std::sin(th) * std::sin(th);
        }
        EXPECT_TRUE(near(r.t[j - 1], static_cast<double>(t), 0.0, node_tol)) << "t(" << j << ")";
        EXPECT_TRUE(near(r.w[j - 1], static_cast<double>(w), weight_tol)) << "w(" << j << ")";
      }
    }
  }
}

// ∫ f·w for the test functions of a family, in closed form.
struct Family {
  const char* name;
  int kind;
  double alpha, beta;
  int kpts;
  double e1, e2;
};

// Kinds 1, 2, 3 and 5 are Jacobi weights (1−x)^α(1+x)^β with (α, β) = (0, 0),
// (−½, −½) and (½, ½) for the first three; their test functions are (1+x)^k,
// whose moments 2^(k+α+β+1)·B(k+β+1, α+1) are sums without cancellation.
// Hermite and Laguerre use x^k: Γ((k+1)/2) for even k and 0 for odd k, and
// Γ(k+α+1).
long double moment(const Family& f, int k) {
  long double a = f.alpha, b = f.beta;
  if (f.kind == 1) a = b = 0;
  if (f.kind == 2) a = b = -0.5;
  if (f.kind == 3) a = b = 0.5;
  switch (f.kind) {
    case 4:
      return k % 2 ? 0.0L : std::tgamma((k + 1) / 2.0L);
    case 6:
      return std::tgamma(k + static_cast<long double>(f.alpha) + 1);
    default:
      return std::pow(2.0L, k + a + b + 1) * std::tgamma(k + b + 1) * std::tgamma(a + 1) / std::tgamma(k + a + b + 2);
  }
}

long double test_function(const Family& f, int k, double x) {
  return f.kind == 4 || f.kind == 6 ? std::pow(static_cast<long double>(x), k)
                                    : std::pow(1.0L + static_cast<long double>(x), k);
}

// The n-point Gauss rule integrates every polynomial of degree up to 2n − 1
// exactly; with one prescribed node (Radau) up to 2n − 2, with two (Lobatto)
// up to 2n − 3. The prescribed nodes must be among the nodes. The error
// allowed is relative to Σ|w_j·f(t_j)|, the scale of the rounding in the sum:
// each node and weight carries a rounding error of a few n·ε, and 32·n·ε
// leaves room.
TEST(Gaussq, ExactOnPolynomialsForAllKindsAndEndPoints) {
  const std::vector<Family> families = {
      {"Legendre", 1, 0, 0, 0, 0, 0},
      {"Legendre-Radau -1", 1, 0, 0, 1, -1, 0},
      {"Legendre-Radau +1", 1, 0, 0, 1, 1, 0},
      {"Legendre-Lobatto", 1, 0, 0, 2, -1, 1},
      {"Chebyshev I", 2, 0, 0, 0, 0, 0},
      {"Chebyshev I-Radau -1", 2, 0, 0, 1, -1, 0},
      {"Chebyshev I-Lobatto", 2, 0, 0, 2, -1, 1},
      {"Chebyshev II", 3, 0, 0, 0, 0, 0},
      {"Chebyshev II-Radau +1", 3, 0, 0, 1, 1, 0},
      {"Chebyshev II-Lobatto", 3, 0, 0, 2, -1, 1},
      {"Hermite", 4, 0, 0, 0, 0, 0},
      {"Jacobi 0.5, -0.3", 5, 0.5, -0.3, 0, 0, 0},
      {"Jacobi 2.5, 1", 5, 2.5, 1, 0, 0, 0},
      {"Jacobi -0.7, -0.7", 5, -0.7, -0.7, 0, 0, 0},
      {"Jacobi 0.5, -0.3, Radau +1", 5, 0.5, -0.3, 1, 1, 0},
      {"Jacobi 3, 0, Lobatto", 5, 3, 0, 2, -1, 1},
      {"Laguerre", 6, 0, 0, 0, 0, 0},
      {"Laguerre 1.5", 6, 1.5, 0, 0, 0, 0},
      {"Laguerre -0.5, Radau 0", 6, -0.5, 0, 1, 0, 0},
  };
  for (const Family& f : families) {
    for (int n : {1, 2, 3, 5, 8, 12, 16, 24}) {
      if (f.kpts != 0 && n < 2) continue;
      SCOPED_TRACE(std::string(f.name) + ", " + describe(f.kind, n, f.alpha, f.beta, f.kpts));
      const Rule r = rule(f.kind, n, f.alpha, f.beta, f.kpts, f.e1, f.e2);
      ASSERT_EQ(r.ierr, 0);
      EXPECT_TRUE(std::is_sorted(r.t.begin(), r.t.end()));
      for (double w : r.w) EXPECT_GT(w, 0.0);
      if (f.kpts >= 1) {
        const double e1 = f.e1;
        EXPECT_TRUE(std::any_of(r.t.begin(), r.t.end(), [&](double t) { return near(t, e1, 0.0, 16 * n * eps); }))
            << "node " << e1 << " prescribed";
      }
      if (f.kpts == 2) {
        EXPECT_TRUE(near(r.t.front(), f.e1, 0.0, 16 * n * eps));
        EXPECT_TRUE(near(r.t.back(), f.e2, 0.0, 16 * n * eps));
      }
      const int degree = 2 * n - 1 - (f.kpts == 1 ? 1 : f.kpts == 2 ? 2 : 0);
      for (int k = 0; k <= degree; ++k) {
        long double q = 0, scale = 0;
        for (int j = 0; j < n; ++j) {
          const long double term = r.w[j] * test_function(f, k, r.t[j]);
          q += term;
          scale += std::fabs(term);
        }
        const long double exact = moment(f, k);
        EXPECT_TRUE(near(static_cast<double>(q), static_cast<double>(exact), 0.0,
                         32 * n * eps * static_cast<double>(scale)))
            << "degree " << k;
      }
    }
  }
}

// Orthonormal Hermite polynomials for exp(−x²), p₀ = π^(−1/4),
// p_{k+1} = √(2/(k+1))·x·p_k − √(k/(k+1))·p_{k−1}, evaluated in extended
// precision: p_n(x), p_{n−1}(x) and Σ_{k<n} p_k(x)².
struct HermiteValues {
  long double pn, pn1, sumsq;
};
HermiteValues hermite(int n, long double x) {
  long double prev = 0, p = std::pow(pi_l, -0.25L), sumsq = 0;
  for (int k = 0; k < n; ++k) {
    sumsq += p * p;
    const long double next = std::sqrt(2.0L / (k + 1)) * x * p - std::sqrt(static_cast<long double>(k) / (k + 1)) * prev;
    prev = p;
    p = next;
  }
  return {p, prev, sumsq};
}

// The rules of 10 to 512 nodes that the random-effects models use.
TEST(Gaussq, GaussHermiteRulesOfTenToFiveHundredTwelveNodes) {
  for (int n : {10, 11, 20, 64, 101, 128, 255, 256, 400, 511, 512}) {
    SCOPED_TRACE("n " + std::to_string(n));
    const Rule r = rule(4, n);
    ASSERT_EQ(r.ierr, 0);

    // Nodes: backward error a few ε·‖J‖₂, ‖J‖₂ < √(2n), growing with n.
    // Weights: eigenvector components, as for Chebyshev within n²·ε
    // relative; those below the normal range have lost digits, so they are
    // held to the same bound times the smallest normal number.
    const double node_tol = n * eps * std::sqrt(2.0 * n);
    const double weight_tol = n * n * eps;

    for (int j = 0; j < n; ++j) {
      ASSERT_TRUE(std::isfinite(r.t[j]) && std::isfinite(r.w[j])) << "j " << j + 1;
      EXPECT_GE(r.w[j], 0.0);
      if (j > 0) {
        EXPECT_LT(r.t[j - 1], r.t[j]);
      }
      EXPECT_TRUE(near(r.t[j], -r.t[n - 1 - j], 0.0, 2 * node_tol)) << "symmetric node " << j + 1;
      EXPECT_TRUE(near(r.w[j], r.w[n - 1 - j], 2 * weight_tol, 2 * weight_tol * DBL_MIN)) << "symmetric weight " << j + 1;

      // Newton's method on p_n from the computed node, and the Christoffel weight.
      long double x = r.t[j];
      for (int it = 0; it < 3; ++it) {
        const HermiteValues h = hermite(n, x);
        x -= h.pn / (std::sqrt(2.0L * n) * h.pn1);
      }
      const long double w = 1 / hermite(n, x).sumsq;
      EXPECT_TRUE(near(r.t[j], static_cast<double>(x), 0.0, node_tol)) << "node " << j + 1;
      EXPECT_TRUE(near(r.w[j], static_cast<double>(w), weight_tol, weight_tol * DBL_MIN)) << "weight " << j + 1;
    }

    long double sum = 0;
    for (double w : r.w) sum += w;
    EXPECT_TRUE(near(static_cast<double>(sum), root_pi, 8 * std::sqrt(static_cast<double>(n)) * eps));

    // ∫ x^{2k} e^{−x²} dx = Γ(k+½) for every k up to n − 1, degree 2n − 2.
    // The sums overflow a double long before k = n − 1, so they are
    // compared as logarithms: log Σ w_j t_j^{2k} against lgamma(k+½). A
    // node's error of a few ε·‖J‖ grows 2k-fold in t^{2k}, some n·ε all told.
    for (int k = 0; k < n; ++k) {
      long double top = -std::numeric_limits<long double>::infinity();
      std::vector<long double> logs;
      for (int j = 0; j < n; ++j) {
        if (r.w[j] == 0 || (k > 0 && r.t[j] == 0)) continue;
        logs.push_back(std::log(static_cast<long double>(r.w[j])) +
                       (k > 0 ? 2.0L * k * std::log(std::fabs(static_cast<long double>(r.t[j]))) : 0.0L));
        top = std::max(top, logs.back());
      }
      long double s = 0;
      for (long double l : logs) s += std::exp(l - top);
      const double log_q = static_cast<double>(top + std::log(s));
      EXPECT_TRUE(near(log_q, static_cast<double>(std::lgamma(k + 0.5L)), 0.0, 32 * n * eps)) << "k " << k;
    }
  }
}

// The outermost weights of long rules fall below the normal range; the
// underflow is left raised for the caller to report, and the rounding mode
// is as before.
TEST(Gaussq, UnderflowOfTailWeightsStaysRaised) {
  struct Case {
    int n;
    bool underflows;
  };
  for (const Case c : {Case{101, false}, Case{512, true}}) {
    SCOPED_TRACE("n " + std::to_string(c.n));
    std::feclearexcept(FE_ALL_EXCEPT);
    const int round = std::fegetround();
    const Rule r = rule(4, c.n);
    const bool raised = std::fetestexcept(FE_UNDERFLOW) != 0;
    EXPECT_EQ(std::fegetround(), round);
    ASSERT_EQ(r.ierr, 0);
    const double smallest = *std::min_element(r.w.begin(), r.w.end());
    if (c.underflows) {
      EXPECT_TRUE(raised);
      EXPECT_LT(smallest, DBL_MIN);
    } else {
      EXPECT_GE(smallest, DBL_MIN);
    }
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW));
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

// Arguments that give no rule are refused with a negative status before
// anything is written.
TEST(Gaussq, RefusesArgumentsThatGiveNoRule) {
  struct Case {
    const char* name;
    int kind, n;
    double alpha, beta;
    int kpts;
    double e1, e2;
    std::int32_t ierr;
  };
  const std::vector<Case> cases = {
      {"kind 0", 0, 4, 0, 0, 0, 0, 0, -1},
      {"kind 7", 7, 4, 0, 0, 0, 0, 0, -1},
      {"no node", 4, 0, 0, 0, 0, 0, 0, -2},
      {"negative n", 1, -3, 0, 0, 0, 0, 0, -2},
      {"Radau with one node", 1, 1, 0, 0, 1, -1, 0, -2},
      {"Lobatto with one node", 1, 1, 0, 0, 2, -1, 1, -2},
      {"Jacobi alpha -1", 5, 4, -1, 0, 0, 0, 0, -3},
      {"Jacobi alpha NaN", 5, 4, nan, 0, 0, 0, 0, -3},
      {"Jacobi beta -1.5", 5, 4, 0, -1.5, 0, 0, 0, -4},
      {"Jacobi beta NaN", 5, 4, 0, nan, 0, 0, 0, -4},
      {"Laguerre alpha -1", 6, 4, -1, 0, 0, 0, 0, -3},
      {"Radau end point NaN", 1, 4, 0, 0, 1, nan, 0, -6},
      {"Radau end point infinite", 6, 4, 0, 0, 1, -inf, 0, -6},
      {"Lobatto end points equal", 1, 4, 0, 0, 2, 1, 1, -6},
      {"Lobatto end point infinite", 1, 4, 0, 0, 2, -1, inf, -6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int len = 4;
    std::vector<double> b(len, 7.5), t(len, 7.5), w(len, 7.5);
    const std::vector<double> untouched(len, 7.5);
    const double endpts[2] = {c.e1, c.e2};
    std::int32_t ierr = 99;
    gaussq(c.kind, c.n, c.alpha, c.beta, c.kpts, endpts, b.data(), t.data(), w.data(), ierr);
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_TRUE(same_bits(b, untouched) && same_bits(t, untouched) && same_bits(w, untouched));
  }

  // Shape parameters are read only by the kinds that use them.
  EXPECT_EQ(rule(4, 3, nan, nan).ierr, 0);
  EXPECT_EQ(rule(6, 3, 0.5, nan).ierr, 0);

  // The Jacobi matrix routine sets nothing for an unknown kind either.
  std::vector<double> a(3, 7.5), b(3, 7.5);
  double muzero = 7.5;
  numerics::class_(9, 3, 0, 0, b.data(), a.data(), muzero);
  EXPECT_EQ(muzero, 7.5);
  EXPECT_TRUE(same_bits(a, std::vector<double>(3, 7.5)) && same_bits(b, std::vector<double>(3, 7.5)));
}

// A rule that cannot be formed is reported, never passed on as a success.
TEST(Gaussq, ReportsRulesThatFailOrAreNotFinite) {
  struct Case {
    const char* name;
    int kind, n;
    double alpha;
    int kpts;
    double e1, e2;
    bool unconverged;  // else converged with a non-finite node or weight: ierr n + 1
  };
  const std::vector<Case> cases = {
      // Γ(201) overflows: infinite weights.
      {"Laguerre alpha 200", 6, 5, 200, 0, 0, 0, false},
      // 0 is a node of the one-point Legendre rule, so the modified matrix
      // is singular and the last node infinite.
      {"Legendre-Radau 2 at 0", 1, 2, 0, 1, 0, 0, false},
      // Interior end points ask for the square root of a negative number:
      // the matrix holds a NaN and the QL iteration cannot converge.
      {"Legendre-Lobatto 3 at -1/2, 1/2", 1, 3, 0, 2, -0.5, 0.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rule r = rule(c.kind, c.n, c.alpha, 0, c.kpts, c.e1, c.e2);
    if (c.unconverged) {
      EXPECT_GE(r.ierr, 1);
      EXPECT_LE(r.ierr, c.n);
    } else {
      EXPECT_EQ(r.ierr, c.n + 1);
    }
  }
}

// The eigenvalue routine on its own.
TEST(Gaussq, TridiagonalEigenvaluesAndFirstComponents) {
  // The second-difference matrix: eigenvalues 2 − 2cos(kπ/(n+1)) and first
  // components √(2/(n+1))·sin(kπ/(n+1)) of the normalised eigenvectors.
  for (int n : {1, 2, 3, 7, 30}) {
    SCOPED_TRACE("n " + std::to_string(n));
    std::vector<double> d(n, 2.0), e(n, -1.0), z(n, 0.0);
    z[0] = 1.0;
    std::int32_t ierr = -1;
    numerics::gausq2(n, d.data(), e.data(), z.data(), ierr);
    ASSERT_EQ(ierr, 0);
    for (int k = 1; k <= n; ++k) {
      const long double th = k * pi_l / (n + 1);
      EXPECT_TRUE(near(d[k - 1], static_cast<double>(2 - 2 * std::cos(th)), 0.0, 16 * n * eps));
      EXPECT_TRUE(near(std::fabs(z[k - 1]), static_cast<double>(std::sqrt(2.0L / (n + 1)) * std::sin(th)), 0.0, 16 * n * eps));
    }
  }

  // An already diagonal matrix is only sorted, its components following.
  {
    std::vector<double> d = {3, 1, 2}, e = {0, 0, 5}, z = {1, 0, 0};
    std::int32_t ierr = -1;
    numerics::gausq2(3, d.data(), e.data(), z.data(), ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(d, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(z, (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(e[2], 0.0);
  }

  // A NaN never converges: the status names the first eigenvalue.
  {
    std::vector<double> d = {nan, 1, 2}, e = {1, 1, 0}, z = {1, 0, 0};
    std::int32_t ierr = -1;
    numerics::gausq2(3, d.data(), e.data(), z.data(), ierr);
    EXPECT_EQ(ierr, 1);
  }
}

// The last component of (J′ − s·I)⁻¹·e for the leading block J′ of order
// n − 1, against Gaussian elimination with partial pivoting in extended
// precision on the dense matrix.
TEST(Gaussq, SolveForPrescribedNodes) {
  const int n = 7;
  const int m = n - 1;
  std::vector<double> a(n), b(n);
  double muzero = 0;
  numerics::class_(5, n, 0.7, -0.2, b.data(), a.data(), muzero);
  for (double shift : {-1.0, 0.3, 2.5}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    std::vector<std::vector<long double>> g(m, std::vector<long double>(m + 1, 0));
    for (int i = 0; i < m; ++i) {
      g[i][i] = static_cast<long double>(a[i]) - shift;
      if (i + 1 < m) g[i][i + 1] = g[i + 1][i] = b[i];
    }
    g[m - 1][m] = 1;
    for (int c = 0; c < m; ++c) {
      int p = c;
      for (int i = c + 1; i < m; ++i)
        if (std::fabs(g[i][c]) > std::fabs(g[p][c])) p = i;
      std::swap(g[c], g[p]);
      for (int i = c + 1; i < m; ++i) {
        const long double f = g[i][c] / g[c][c];
        for (int j = c; j <= m; ++j) g[i][j] -= f * g[c][j];
      }
    }
    std::vector<long double> x(m);
    for (int i = m - 1; i >= 0; --i) {
      long double s = g[i][m];
      for (int j = i + 1; j < m; ++j) s -= g[i][j] * x[j];
      x[i] = s / g[i][i];
    }
    EXPECT_TRUE(near(numerics::solve(shift, n, a.data(), b.data()), static_cast<double>(x[m - 1]), 64 * eps));
  }
}

}  // namespace
