// The closed-population kernel against a brute-force oracle of its own: every
// true capture sequence of the animal is enumerated (and, with
// misidentification, whether its first capture was read right), latent
// classes are summed and the random effect is integrated by Simpson's rule;
// the observed cells are what the sequence shows on the sampled occasions
// kept. Sums to one, p*, and the reductions between models follow.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "likelihood/chprob.h"
#include "likelihood/closed_kernel.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cm = closed_models;

namespace {

// The closed model of number n (1 to 13, or an invalid number).
cm::ClosedModel closed(int n) { return static_cast<cm::ClosedModel>(n); }

// The parameters of a study: M classes with proportions pi (M - 1 listed),
// p[m][l] and c[m][l] (occasion l from 0; c[m][0] unused), alpha and sigma.
struct Design {
  int K = 1, M = 1;
  std::vector<double> pi;
  std::vector<std::vector<double>> p, c;
  double alpha = 1.0, sigma = 0.0;
};

Design random_design(int K, int M, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  Design d;
  d.K = K;
  d.M = M;
  double left = 1.0;
  for (int m = 1; m < M; ++m) {
    d.pi.push_back(u(rng) * left * 0.9);
    left -= d.pi.back();
  }
  d.p.assign(static_cast<std::size_t>(M), std::vector<double>(static_cast<std::size_t>(K)));
  d.c = d.p;
  for (auto& row : d.p)
    for (double& v : row) v = u(rng);
  for (auto& row : d.c)
    for (double& v : row) v = u(rng);
  d.alpha = u(rng);
  d.sigma = 0.2 + 1.5 * u(rng);
  return d;
}

// The roles of the test: pi (or sigmap) in PIM 1, p in 2, c in 3, alpha in 4.
const ClosedRoles roles{{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}};

// Puts the design into the model's PIMs (group 1) and a real-parameter vector: every
// cell a real of its own.
std::vector<double> install(input::DataSet& data_set, model::Model& model, const Design& d) {
  std::vector<double> parm;
  model.pims.deallocate();
  model.pims.allocate(4, 1, 1, 1);
  auto matrix = [&](int k, int rows, int cols, auto value) {
    Pim& m = model.pims(k, 1, 1, 1);
    m.shape = "SQUARE";
    m.nrows = rows;
    m.ncols = cols;
    m.pimrows.allocate(rows);
    for (int r = 1; r <= rows; ++r) {
      m.pimrows(r).col.allocate(cols);
      for (int c = 1; c <= cols; ++c) {
        parm.push_back(value(r, c));
        m.pimrows(r).col(c) = static_cast<int>(parm.size());
      }
    }
  };
  matrix(1, std::max(d.M - 1, 1), 1, [&](int r, int) { return r < d.M ? d.pi[static_cast<std::size_t>(r - 1)] : d.sigma; });
  // PIM 1 holds the proportions of the classes, or sigma with one class
  // (model 13).
  matrix(2, d.M, d.K, [&](int r, int c) { return d.p[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)]; });
  matrix(3, d.M, std::max(d.K - 1, 1), [&](int r, int c) {
    // Column c is occasion c + 1.
    return c < d.K ? d.c[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c)] : 0.5;
  });
  matrix(4, 1, 1, [&](int, int) { return d.alpha; });
  data_set.nmixtures = d.M;
  return parm;
}

std::vector<Cell2> cells(const std::string& h) {
  std::vector<Cell2> v;
  for (char ch : h) v.push_back(Cell2{ch, '0'});
  return v;
}

ClosedRun kernel(const input::DataSet& data, const model::Model& model_of_test, const std::string& h, int nocc, int nuse, int model,
                 const std::vector<double>& parm) {
  ChprobContext ctx{.model = &model_of_test, .data = &data};
  const auto c = cells(h);
  return chprob_closmods(ctx, c, nocc, nuse, closed(model), roles, 1, parm.data());
}

// ---- the oracle ------------------------------------------------------------------

using vorl_test::logit;
using vorl_test::expit;

struct Oracle {
  const Design& d;
  int model;
  int classes() const { return cm::mixtures(closed(model)) ? d.M : 1; }
  double weight(int m) const {
    if (!cm::mixtures(closed(model))) return 1.0;
    if (m < d.M) return d.pi[static_cast<std::size_t>(m - 1)];
    double s = 0;
    for (double v : d.pi) s += v;
    return 1 - s;
  }
  // Capture probabilities of class m at occasion l (from 1): first capture
  // and after it, as the model reads them.
  double first(int m, int l) const {
    const auto& row = d.p[static_cast<std::size_t>(m - 1)];
    return cm::per_occasion(closed(model)) ? row[static_cast<std::size_t>(l - 1)] : row[0];
  }
  double after(int m, int l) const {
    return cm::per_occasion(closed(model)) ? d.c[static_cast<std::size_t>(m - 1)][static_cast<std::size_t>(l - 1)] : first(m, l);
  }
  // Probability of the true sequence x (1 caught, 0 not, -1 not sampled)
  // over occasions 1 .. n for class m, with the logit shift e.
  double sequence(const std::vector<int>& x, int n, int m, double e) const {
    double prob = 1;
    bool seen = false;
    for (int l = 1; l <= n; ++l) {
      const int v = x[static_cast<std::size_t>(l - 1)];
      if (v < 0) continue;
      double q = seen ? after(m, l) : first(m, l);
      if (e != 0) q = expit(logit(q) + e);
      prob *= v == 1 ? q : 1 - q;
      if (v == 1) seen = true;
    }
    return prob;
  }
  // The observed cells 1 .. nuse: the sum over the true sequences on
  // occasions 1 .. nocc that show them.
  double observed(const std::string& h, int nocc, int nuse, double e) const {
    std::vector<int> sampled;
    for (int l = 1; l <= nocc; ++l)
      if (h[static_cast<std::size_t>(l - 1)] != '.') sampled.push_back(l);
    const int S = static_cast<int>(sampled.size());
    double total = 0;
    for (int mask = 0; mask < (1 << S); ++mask) {
      std::vector<int> x(static_cast<std::size_t>(nocc), -1);
      for (int s = 0; s < S; ++s) x[static_cast<std::size_t>(sampled[static_cast<std::size_t>(s)] - 1)] = (mask >> s) & 1;
      auto shows = [&](const std::vector<int>& y) {
        for (int l = 1; l <= nuse; ++l) {
          const char ch = h[static_cast<std::size_t>(l - 1)];
          if (ch == '.') continue;
          if (y[static_cast<std::size_t>(l - 1)] != (ch == '0' ? 0 : 1)) return false;
        }
        return true;
      };
      // A misread first capture leaves a record of that capture alone.
      std::vector<int> first_only = x;
      bool seen = false;
      for (int& v : first_only)
        if (v == 1) {
          if (seen) v = 0;
          seen = true;
        }
      double ident;
      if (cm::misidentification(closed(model)))
        ident = d.alpha * shows(x) + (1 - d.alpha) * shows(first_only);
      else
        ident = shows(x);
      if (ident == 0) continue;
      for (int m = 1; m <= classes(); ++m) total += weight(m) * sequence(x, nocc, m, e) * ident;
    }
    return total;
  }
  double never(const std::string& h, int span, double e) const {
    double q = 0;
    for (int m = 1; m <= classes(); ++m) {
      std::vector<int> x(static_cast<std::size_t>(span));
      for (int l = 1; l <= span; ++l) x[static_cast<std::size_t>(l - 1)] = h[static_cast<std::size_t>(l - 1)] == '.' ? -1 : 0;
      q += weight(m) * sequence(x, span, m, e);
    }
    return q;
  }
  // The expectation over the random effect of model 13 (Simpson's rule).
  template <class F>
  double expect(F f) const {
    if (!cm::random_effect(closed(model)) || d.sigma == 0) return f(0.0);
    const int n = 4000;
    const double a = -12 * d.sigma, h = 24 * d.sigma / n;
    double s = 0;
    for (int i = 0; i <= n; ++i) {
      const double e = a + i * h;
      const double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
      s += w * f(e) * std::exp(-e * e / (2 * d.sigma * d.sigma));
    }
    return s * h / 3 / (d.sigma * std::sqrt(2 * M_PI));
  }
  double unconditional(const std::string& h, int nocc, int nuse) const {
    return expect([&](double e) { return observed(h, nocc, nuse, e); });
  }
  double pstar(const std::string& h, int span) const {
    return 1 - expect([&](double e) { return never(h, span, e); });
  }
  double prob(const std::string& h, int nocc, int nuse) const {
    const double u = unconditional(h, nocc, nuse);
    if (!cm::conditional(closed(model))) return u;
    return u / pstar(h, cm::random_effect(closed(model)) ? nuse : nocc);
  }
};

int captures(const std::string& h, int n) {
  int k = 0;
  for (int l = 0; l < n; ++l) k += h[static_cast<std::size_t>(l)] != '0' && h[static_cast<std::size_t>(l)] != '.';
  return k;
}
int last_capture(const std::string& h) {
  int last = 0;
  for (int l = 1; l <= static_cast<int>(h.size()); ++l)
    if (h[static_cast<std::size_t>(l - 1)] == '1') last = l;
  return last;
}
bool dots_in(const std::string& h, int n) { return h.substr(0, static_cast<std::size_t>(n)).find('.') != std::string::npos; }

// Where the model's rule for few captures is not that of the process
// enumerated (models 8, 11 and 12: see their edge cases below).
bool rule_of_its_own(int model, const std::string& h, int nocc, int nuse) {
  const int n = captures(h, nuse);
  if (model == 8) return n == 0 && nuse < nocc;
  if (model == 11) return (n == 1 && nuse < nocc) || (n == 0 && (nuse < nocc || dots_in(h, nuse)));
  if (model == 12) return n < 2 && (nuse < nocc || dots_in(h, nuse));
  return false;
}

std::vector<std::string> all_histories(int K, const std::string& codes) {
  std::vector<std::string> all{""};
  for (int j = 0; j < K; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  return all;
}

class ClosedKernel : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    data_set.nodes = 101;
    data_set.ghqv.deallocate();
    data_set.ghqw.deallocate();
    xmatrx_gausquadpar(listing, data_set);
  }
};

// Every model, design and history (observed to the last occasion, or cut at
// its last capture for an animal lost on capture) against the oracle.
TEST_F(ClosedKernel, EveryModelMatchesTheEnumerationOfTheCaptureProcess) {
  for (int model = 1; model <= 13; ++model)
    for (int K : {1, 2, 4})
      for (int M : {1, 2, 3}) {
        if (M > 1 && !cm::mixtures(closed(model))) continue;
        for (std::uint64_t seed : {1u, 2u}) {
          const Design d = random_design(K, M, seed * 100 + static_cast<std::uint64_t>(model * 10 + K + M));
          const auto parm = install(data_set, model_, d);
          const Oracle o{d, model};
          for (const std::string& h : all_histories(K, "10.")) {
            for (bool lost : {false, true}) {
              const int nuse = lost ? last_capture(h) : K;
              if (lost && nuse == 0) continue;
              int sampled = 0;
              for (int l = 0; l < (cm::random_effect(closed(model)) ? nuse : K); ++l) sampled += h[static_cast<std::size_t>(l)] != '.';
              if (cm::conditional(closed(model)) && sampled == 0) continue;  // p* = 0: an edge case of its own
              if (rule_of_its_own(model, h, K, nuse)) continue;
              SCOPED_TRACE("model " + std::to_string(model) + " K " + std::to_string(K) + " M " + std::to_string(M) +
                           " history " + h + " nuse " + std::to_string(nuse));
              const ClosedRun r = kernel(data_set, model_, h, K, nuse, model, parm);
              // Rounding of the sums only; the quadrature of model 13 is
              // compared with Simpson's rule on a fine grid.
              const double tol = cm::random_effect(closed(model)) ? 1e-9 : 1e-12;
              EXPECT_TRUE(vorl_test::near(r.prob, o.prob(h, K, nuse), tol, 1e-300));
            }
          }
        }
      }
}

// Summed over every history of the same unsampled occasions: one for the
// full likelihood (the history never caught included), one over the
// captured histories for the conditional models (model 12 only without
// unsampled occasions). p* is one minus the unconditional probability of
// the history never caught.
TEST_F(ClosedKernel, ProbabilitiesSumToOneAndPstarIsTheComplementOfNeverCaught) {
  for (int model = 1; model <= 13; ++model)
    for (int K : {1, 3, 4})
      for (int M : {1, 2, 3}) {
        if (M > 1 && !cm::mixtures(closed(model))) continue;
        const Design d = random_design(K, M, static_cast<std::uint64_t>(1000 + model * 10 + K + M));
        const auto parm = install(data_set, model_, d);
        const Oracle o{d, model};
        for (const std::string& pattern : all_histories(K, "-.")) {
          if (model == 12 && pattern.find('.') != std::string::npos) continue;
          double sum = 0;
          std::string two_captures;
          for (const std::string& h : all_histories(K, "10")) {
            std::string with_dots = h;
            bool skip = false;
            for (int l = 0; l < K; ++l)
              if (pattern[static_cast<std::size_t>(l)] == '.') {
                if (h[static_cast<std::size_t>(l)] == '1') skip = true;
                with_dots[static_cast<std::size_t>(l)] = '.';
              }
            if (skip) continue;
            const int n = captures(with_dots, K);
            if (cm::conditional(closed(model)) && n == 0) continue;
            sum += kernel(data_set, model_, with_dots, K, K, model, parm).prob;
            if (n >= 2 || (n >= 1 && two_captures.empty())) two_captures = with_dots;
          }
          SCOPED_TRACE("model " + std::to_string(model) + " K " + std::to_string(K) + " M " + std::to_string(M) +
                       " pattern " + pattern);
          if (pattern.find('-') == std::string::npos) continue;  // nothing sampled
          EXPECT_TRUE(vorl_test::near(sum, 1.0, 1e-12));
          // p* of a captured history (two captures where there can be: the
          // single-capture rule of models 11 and 12 aside).
          std::string never = pattern;
          for (char& ch : never) ch = ch == '-' ? '0' : '.';
          const double want = 1 - o.unconditional(never, K, K);
          EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, two_captures, K, K, model, parm).pstar, want,
                                      cm::random_effect(closed(model)) ? 1e-9 : 1e-12));
        }
      }
}

// One class of a mixture is the model without mixtures: models 3 and 5 with
// c equal to p, 4 and 6 as they are, and their misidentification forms.
TEST_F(ClosedKernel, OneClassOfAMixtureIsTheModelWithoutMixtures) {
  struct Pair {
    int mixture, plain;
    bool constant_p;
  } pairs[] = {{3, 1, true}, {4, 1, false}, {5, 2, true}, {6, 2, false},
               {9, 7, true}, {10, 7, false}, {11, 8, true}, {12, 8, false}};
  for (const Pair& pr : pairs)
    for (int K : {1, 2, 5})
      for (std::uint64_t seed : {7u, 8u, 9u}) {
        Design d = random_design(K, 1, seed + static_cast<std::uint64_t>(K));
        if (pr.constant_p) {
          for (double& v : d.p[0]) v = d.p[0][0];
          d.c[0] = d.p[0];
        }
        const auto parm = install(data_set, model_, d);
        for (const std::string& h : all_histories(K, "10")) {
          if (cm::conditional(closed(pr.plain)) && captures(h, K) == 0) continue;
          SCOPED_TRACE("models " + std::to_string(pr.mixture) + " and " + std::to_string(pr.plain) + " history " + h);
          const ClosedRun a = kernel(data_set, model_, h, K, K, pr.mixture, parm), b = kernel(data_set, model_, h, K, K, pr.plain, parm);
          EXPECT_TRUE(vorl_test::near(a.prob, b.prob, 1e-15));
          EXPECT_TRUE(vorl_test::near(a.pstar, b.pstar, 1e-15));
        }
      }
  // Model 13 with no spread is model 2, up to the rounding of the weights'
  // sum to the square root of pi.
  Design d = random_design(4, 1, 11);
  d.sigma = 0.0;
  const auto parm = install(data_set, model_, d);
  for (const std::string& h : all_histories(4, "10.")) {
    if (captures(h, 4) == 0) continue;
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, h, 4, 4, 13, parm).prob, kernel(data_set, model_, h, 4, 4, 2, parm).prob, 1e-13)) << h;
  }
}

// The cases the enumeration leaves aside, by the rules of the models.
TEST_F(ClosedKernel, RulesForFewCapturesAndRunsWithoutSampling) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  Design d = random_design(4, 2, 21);
  d.pi = {0.4};
  const auto parm = install(data_set, model_, d);
  auto P = [&](int m, int l) { return d.p[static_cast<std::size_t>(m - 1)][static_cast<std::size_t>(l - 1)]; };
  const double w1 = 0.4, w2 = 0.6;

  // First capture on the last occasion in use: a single capture with A = 1.
  EXPECT_DOUBLE_EQ(kernel(data_set, model_, "0001", 4, 4, 7, parm).prob, (1 - P(1, 1)) * (1 - P(1, 2)) * (1 - P(1, 3)) * P(1, 4));
  // Model 8 never caught and cut short: the numerator is over every occasion.
  {
    const double q = (1 - P(1, 1)) * (1 - P(1, 2)) * (1 - P(1, 3)) * (1 - P(1, 4));
    const ClosedRun r = kernel(data_set, model_, "0000", 4, 2, 8, parm);
    EXPECT_DOUBLE_EQ(r.pstar, 1 - q);
    EXPECT_DOUBLE_EQ(r.prob, q / (1 - q));
  }
  // Models 11 and 12 with no capture count unsampled occasions in their
  // never-caught product; model 5 does not.
  {
    double q11 = 0, q12 = 0, q5 = 0;
    for (int m = 1; m <= 2; ++m) {
      const double w = m == 1 ? w1 : w2;
      q11 += w * std::pow(1 - P(m, 1), 4);
      q12 += w * (1 - P(m, 1)) * (1 - P(m, 2)) * (1 - P(m, 3)) * (1 - P(m, 4));
      q5 += w * std::pow(1 - P(m, 1), 3);
    }
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "0.00", 4, 4, 11, parm).pstar, 1 - q11, 1e-15));
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "0.00", 4, 4, 11, parm).prob, q11 / (1 - q11), 1e-14));
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "0.00", 4, 4, 12, parm).prob, q12 / (1 - q12), 1e-14));
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "0.00", 4, 4, 5, parm).pstar, 1 - q5, 1e-15));
  }
  // Models 11 and 12 lost on capture: p* over the occasions in use with one
  // capture (unsampled ones included in model 12), over all with two.
  {
    double one11 = 0, one12 = 0, two12 = 0;
    for (int m = 1; m <= 2; ++m) {
      const double w = m == 1 ? w1 : w2;
      one11 += w * (1 - (1 - P(m, 1)) * (1 - P(m, 1)));
      one12 += w * (1 - (1 - P(m, 1)) * (1 - P(m, 2)) * (1 - P(m, 3)));
      two12 += w * (1 - (1 - P(m, 1)) * (1 - P(m, 3)) * (1 - P(m, 4)));
    }
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "0.10", 4, 3, 11, parm).pstar, one11, 1e-15));
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "0.10", 4, 3, 12, parm).pstar, one12, 1e-15));
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "1.10", 4, 3, 12, parm).pstar, two12, 1e-15));
  }
  // A run with nothing sampled: p* 0 and probability 1 in the full models,
  // minlog in the conditional ones; models 11 and 12 count its occasions.
  for (int model : {1, 3, 4, 7, 9, 10}) {
    const ClosedRun r = kernel(data_set, model_, "....", 4, 4, model, parm);
    EXPECT_NEAR(r.prob, 1.0, 1e-15) << model;
    EXPECT_NEAR(r.pstar, 0.0, 1e-15) << model;
  }
  for (int model : {2, 5, 6, 8, 13}) {
    const ClosedRun r = kernel(data_set, model_, "....", 4, 4, model, parm);
    EXPECT_EQ(r.prob, sm::minlog) << model;
    EXPECT_NEAR(r.pstar, 0.0, 1e-15) << model;
  }
  for (int model : {11, 12}) EXPECT_GT(kernel(data_set, model_, "....", 4, 4, model, parm).pstar, 0.1) << model;
  // A negative last proportion is used as it comes out, without penalty.
  {
    Design n = random_design(3, 2, 22);
    n.pi = {1.3};
    const auto np = install(data_set, model_, n);
    ctx.penalty = {0.0, 0.0};
    const double h1 = n.p[0][0] * (1 - n.p[0][0]) * n.p[0][0], h2 = n.p[1][0] * (1 - n.p[1][0]) * n.p[1][0];
    EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "101", 3, 3, 3, np).prob, 1.3 * h1 - 0.3 * h2, 1e-14));
    EXPECT_EQ(ctx.penalty[0], 0.0);
    EXPECT_EQ(ctx.penalty[1], 0.0);
  }
}

// A p of 0 on every sampled occasion leaves nothing to condition on.
TEST_F(ClosedKernel, ConditionalModelsWithoutAChanceOfCaptureGiveMinlog) {
  for (int model : {2, 5, 6, 8}) {
    Design d = random_design(3, 2, 31);
    for (auto& row : d.p)
      for (double& v : row) v = 0.0;
    const auto parm = install(data_set, model_, d);
    const ClosedRun r = kernel(data_set, model_, "1.0", 3, 3, model, parm);
    EXPECT_EQ(r.prob, sm::minlog) << model;
    EXPECT_EQ(r.pstar, 0.0) << model;
  }
}

// Model 13 has no cut-off in sigma: the probability is continuous through
// 7.5 and still the expectation over the random effect.
TEST_F(ClosedKernel, RandomEffectHasNoCutOffInSigma) {
  // A wide effect needs many nodes: the most the data input allows.
  data_set.nodes = 512;
  data_set.ghqv.deallocate();
  data_set.ghqw.deallocate();
  xmatrx_gausquadpar(listing, data_set);
  Design d = random_design(4, 1, 41);
  for (double sigma : {7.4999999, 7.5, 9.0}) {
    d.sigma = sigma;
    const auto parm = install(data_set, model_, d);
    const Oracle o{d, 13};
    for (const std::string h : {"1010", "1.11", "0001"}) {
      const ClosedRun r = kernel(data_set, model_, h, 4, 4, 13, parm);
      EXPECT_GT(r.prob, 1e-6) << sigma << " " << h;
      EXPECT_TRUE(vorl_test::near(r.prob, o.prob(h, 4, 4), 1e-3)) << sigma << " " << h;
    }
  }
  d.sigma = 7.5;
  const auto at = install(data_set, model_, d);
  d.sigma = std::nextafter(7.5, 0.0);
  const auto below = install(data_set, model_, d);
  EXPECT_TRUE(vorl_test::near(kernel(data_set, model_, "1010", 4, 4, 13, at).prob, kernel(data_set, model_, "1010", 4, 4, 13, below).prob, 1e-12));
}

// Model 13 keeps the node values of the reals it meets for the records
// after it on the thread. A record gives the same bits and raises the same
// floating-point flags as on a thread that has computed nothing before it,
// whatever records came before, and the caller's flags stay raised. A sigma
// wide enough that the shifted probabilities underflow at the outer nodes
// gives the flags something to show.
TEST_F(ClosedKernel, RandomEffectGivesTheSameBitsAndFlagsWhateverCameBefore) {
  struct Call {
    std::string h;
    int nuse;
    const std::vector<double>* parm;
  };
  Design narrow = random_design(5, 1, 61), wide = random_design(5, 1, 62);
  wide.sigma = 60.0;
  Design shared = narrow;  // c of occasion 3 equal to p: theta takes p's values
  shared.c[0][2] = shared.p[0][2];
  Design missing = narrow;
  missing.sigma = std::nan("");
  std::vector<std::vector<double>> parms;
  for (const Design* d : {&narrow, &wide, &shared, &missing}) parms.push_back(install(data_set, model_, *d));
  std::vector<Call> calls;
  for (const auto& parm : parms)
    for (const std::string h : {"10100", "1.110", "00010", ".....", "01111", "11000"})
      for (int nuse : {5, 3}) calls.push_back({h, nuse, &parm});
  // Each call on a thread of its own: its bits and the flags it raises.
  auto run = [&](ChprobContext& ctx, const Call& c, int& flags) {
    std::feclearexcept(FE_ALL_EXCEPT);
    const auto cells_of_call = cells(c.h);
    const ClosedRun r = chprob_closmods(ctx, cells_of_call, 5, c.nuse, closed(13), roles, 1, c.parm->data());
    flags = std::fetestexcept(FE_ALL_EXCEPT);
    return r;
  };
  std::vector<ClosedRun> alone;
  std::vector<int> alone_flags;
  for (const Call& c : calls) {
    ChprobContext fresh{.model = &model_, .data = &data_set};
    int flags = 0;
    alone.push_back(run(fresh, c, flags));
    alone_flags.push_back(flags);
  }
  EXPECT_NE(alone_flags[12] & FE_UNDERFLOW, 0);  // the wide sigma underflows
  EXPECT_EQ(alone_flags[0] & FE_UNDERFLOW, 0);   // the narrow one does not
  // One thread, the calls in order, in reverse and in order again.
  ChprobContext ctx{.model = &model_, .data = &data_set};
  for (std::size_t i : vorl_test::forward_back_forward(calls.size())) {
    int flags = 0;
    const ClosedRun r = run(ctx, calls[i], flags);
    EXPECT_EQ(std::memcmp(&r.prob, &alone[i].prob, sizeof r.prob), 0) << calls[i].h << " call " << i;
    EXPECT_EQ(std::memcmp(&r.pstar, &alone[i].pstar, sizeof r.pstar), 0) << calls[i].h << " call " << i;
    EXPECT_EQ(flags, alone_flags[i]) << calls[i].h << " call " << i;
  }
  // The caller's flags are still raised after a call.
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_DIVBYZERO);
  const auto c = cells("10100");
  chprob_closmods(ctx, c, 5, 5, closed(13), roles, 1, parms[1].data());
  EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
  std::feclearexcept(FE_ALL_EXCEPT);

  // Records that share no real with the ones before them (an individual
  // covariate on capture), more than enough for the thread to stop keeping
  // their values for a while, and then some that share them again.
  std::vector<std::vector<double>> own;
  for (int i = 0; i < 300; ++i) {
    Design d = i % 2 == 0 ? narrow : wide;
    for (double& v : d.p[0]) v *= 1.0 - 0.001 * (i < 250 ? i : 0);
    for (double& v : d.c[0]) v *= 1.0 - 0.0007 * (i < 250 ? i : 0);
    own.push_back(install(data_set, model_, d));
  }
  ChprobContext covariate{.model = &model_, .data = &data_set};
  for (std::size_t i = 0; i < own.size(); ++i) {
    const Call c{i % 3 == 0 ? "10100" : "01110", 5, &own[i]};
    ChprobContext fresh{.model = &model_, .data = &data_set};
    int expected_flags = 0, flags = 0;
    const ClosedRun expected = run(fresh, c, expected_flags);
    const ClosedRun r = run(covariate, c, flags);
    EXPECT_EQ(std::memcmp(&r.prob, &expected.prob, sizeof r.prob), 0) << "record " << i;
    EXPECT_EQ(flags, expected_flags) << "record " << i;
  }

  // Three nodes and a recapture probability whose values underflow at the
  // lowest node, where capture does not: after a first capture every
  // recapture is missed, so the underflowed values enter only as 1 - c and
  // only the making of their column raises the flag. Every record raises it,
  // the ones that find the column made too.
  data_set.nodes = 3;
  data_set.ghqv.deallocate();
  data_set.ghqw.deallocate();
  xmatrx_gausquadpar(listing, data_set);
  Design isolated = narrow;
  isolated.sigma = 400.0;
  for (double& v : isolated.p[0]) v = 0.5;
  for (double& v : isolated.c[0]) v = 1e-10;
  const auto iso = install(data_set, model_, isolated);
  ChprobContext one{.model = &model_, .data = &data_set};
  for (int i = 0; i < 3; ++i) {
    int flags = 0;
    const ClosedRun r = run(one, {"10000", 5, &iso}, flags);
    EXPECT_GT(r.prob, 0.0);
    EXPECT_NE(flags & FE_UNDERFLOW, 0) << "call " << i;
  }
}

TEST_F(ClosedKernel, AnInvalidClosedModelStopsTheRun) {
  const auto parm = install(data_set, model_, random_design(3, 1, 51));
  for (int model : {0, 14}) {
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { kernel(data_set, model_, "101", 3, 3, model, parm); }), "Incorrect closed model number specified.");
  }
}

}  // namespace
