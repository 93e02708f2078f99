// History probabilities of the open-population models with latent classes
// and with random effects, against calculations written here: enumeration
// over latent entry and death, and integrals over the draws with a
// Gauss-Hermite rule of the test's own at more nodes.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/open_models_oracle.h"
#include "model/data_module.h"
#include "model/model.h"
#include "registry/data_type_routines.h"
#include "support/test_kit.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace oo = open_oracle;

namespace {

// A model of one group: each matrix cell has a real of its own.
class OpenModels : public vorl_test::CaptureTest {
 protected:
  std::vector<double> parm;
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty

  void study(int t, int k, int M, const std::vector<float>& intervals) {
    data_set.dattyp = t;
    data_set.noccas = k;
    data_set.ngrps = 1;
    data_set.nstrta = 1;
    data_set.nprimy = 1;
    data_set.nmixtures = M;
    data_set.liveeh = 1;
    data_set.timevy = 0;
    for (float x : intervals) if (x != 1.0f) data_set.timevy = 1;
    data_set.strata = "10.";
    data_set.strata.resize(input::strata_length, ' ');
    data_set.timint.deallocate();
    data_set.timint.allocate(k);
    data_set.timint.fill(1.0f);
    for (std::size_t j = 0; j < intervals.size(); ++j) data_set.timint(static_cast<int>(j) + 1) = intervals[j];
    xmatrx_parameter_names(listing, data_set, false);
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    parm.clear();
  }
  // The matrix of a parameter: rows x cols, row r from column first(r).
  void matrix(int position, int rows, int cols, const std::function<double(int, int)>& value,
              const std::function<int(int)>& first = [](int) { return 1; }) {
    Pim& m = model_.pims(position, 1, 1, 1);
    m.shape = "SQUARE";
    m.nrows = rows;
    m.ncols = cols;
    m.pimrows.allocate(rows);
    for (int r = 1; r <= rows; ++r) {
      m.pimrows(r).col.allocate(Bounds(first(r), cols));
      for (int c = first(r); c <= cols; ++c) {
        parm.push_back(value(r, c));
        m.pimrows(r).col(c) = static_cast<int>(parm.size());
      }
    }
  }
  void nodes(int n) {
    data_set.ghqv.deallocate();
    data_set.ghqw.deallocate();
    data_set.nodes = n;
    xmatrx_gausquadpar(listing, data_set);
  }
  ChprobResult prob(const std::string& h, int lost = 0, int t = 0) {
    std::vector<Cell2> cells;
    for (char c : h) cells.push_back(Cell2{c, '0'});
    const registry::Routines& r = registry::of(t ? t : data_set.dattyp);
    model_.routines.arm = r.arm;
    return r.chprob(ctx, cells, 1, 1, lost, parm.data());
  }
};

// Values that differ by cell, so a cell read in the wrong place shows.
double wobble(double base, int r, int c) { return base + 0.03 * r - 0.02 * c + 0.005 * r * c; }

TEST_F(OpenModels, LiveMixtureIsTheWeightedSumOfItsClasses) {
  // Two and three classes over five occasions with unequal intervals; the
  // weights of a case may sum past 1, leaving a negative last weight, which
  // enters unchanged.
  const int k = 5;
  const std::vector<float> t = {1.0f, 0.5f, 2.0f, 1.0f};
  struct Case {
    std::vector<double> weights;  // classes 1 .. M - 1
  };
  for (const Case& cs : {Case{{0.3}}, Case{{0.25, 0.35}}, Case{{0.7, 0.5}}}) {
    const int M = static_cast<int>(cs.weights.size()) + 1;
    study(130, k, M, t);
    matrix(1, M - 1, 1, [&](int r, int) { return cs.weights[static_cast<std::size_t>(r - 1)]; });
    auto phi = [](int r, int c) { return wobble(0.55, r, c) - 0.05 * ((r - 1) / 4); };
    auto p = [](int r, int c) { return wobble(0.3, r, c) + 0.1 * ((r - 1) / 4); };
    auto stacked = [k](int r) { return (r - 1) % (k - 1) + 1; };
    matrix(2, M * (k - 1), k - 1, phi, stacked);
    matrix(3, M * (k - 1), k - 1, p, stacked);
    std::vector<double> pi(cs.weights);
    double rest = 1;
    for (double x : pi) rest -= x;
    pi.push_back(rest);
    for (const std::string& h : oo::captured_histories(k, "10.")) {
      if (h.back() == '1' && h.find('1') == static_cast<std::size_t>(k - 1)) continue;  // last release only
      const int f = static_cast<int>(h.find('1')) + 1;
      for (int lost : {0, 1}) {
        double expected = 0;
        for (int c = 1; c <= M; ++c) {
          const int R = f + (c - 1) * (k - 1);
          oo::Cohort co{std::vector<double>(k), std::vector<double>(k + 1), std::vector<double>(k)};
          for (int j = f; j < k; ++j) {
            co.phi[static_cast<std::size_t>(j)] = phi(R, j);
            co.p[static_cast<std::size_t>(j + 1)] = p(R, j);
            co.t[static_cast<std::size_t>(j)] = t[static_cast<std::size_t>(j - 1)];
          }
          expected += pi[static_cast<std::size_t>(c - 1)] * oo::cjs(h, co, lost != 0);
        }
        const ChprobResult r = prob(h, lost);
        EXPECT_TRUE(vorl_test::near(r.p, expected, 1e-13, 1e-16)) << h << " lost " << lost << " M " << M;
        EXPECT_EQ(r.logp, std::log(std::max(r.p, sm::minlog)));
      }
    }
  }
}

TEST_F(OpenModels, OneClassIsThePlainLiveRecapturesModel) {
  const int k = 6;
  const std::vector<float> t = {1.0f, 2.0f, 1.0f, 0.5f, 1.0f};
  // The plain model's matrices: one triangle of Phi and one of p.
  study(1, k, 1, t);
  auto phi = [](int r, int c) { return wobble(0.6, r, c); };
  auto p = [](int r, int c) { return wobble(0.4, r, c); };
  auto triangle = [](int r) { return r; };
  matrix(1, k - 1, k - 1, phi, triangle);
  matrix(2, k - 1, k - 1, p, triangle);
  std::vector<std::pair<std::string, double>> plain;
  for (const std::string& h : oo::captured_histories(k, "10."))
    if (h.find('1') + 1 < static_cast<std::size_t>(k)) plain.emplace_back(h, prob(h).p);
  study(130, k, 1, t);
  matrix(2, k - 1, k - 1, phi, triangle);
  matrix(3, k - 1, k - 1, p, triangle);
  for (const auto& [h, expected] : plain) EXPECT_TRUE(vorl_test::near(prob(h).p, expected, 1e-14)) << h;
}

// The Pradel mixtures: G_i by the model, from Phi and its third parameter.
struct PradelCase {
  int t;
  std::function<double(double phi, double x, double t)> seniority;
};

TEST_F(OpenModels, PradelMixturesAgainstEnumeration) {
  const int k = 5;
  const std::vector<float> t = {1.0f, 0.5f, 2.0f, 1.0f};
  const std::vector<PradelCase> cases = {
      {131, [](double, double g, double dt) { return std::pow(g, dt); }},
      {132, [](double phi, double lam, double dt) { return std::pow(phi, dt) / std::pow(lam, dt); }},
      {133, [](double phi, double fr, double dt) { return std::pow(phi / (phi + fr), dt); }},
  };
  for (const PradelCase& pc : cases) {
    for (int M : {1, 2, 3}) {
      SCOPED_TRACE("data type " + std::to_string(pc.t) + ", " + std::to_string(M) + " classes");
      study(pc.t, k, M, t);
      const std::vector<double> w = {0.45, 0.3};
      auto phi = [](int, int c) { return 0.7 - 0.04 * c; };
      auto third = [&](int, int c) { return pc.t == 131 ? 0.8 - 0.05 * c : pc.t == 132 ? 1.1 + 0.05 * c : 0.3 + 0.04 * c; };
      auto p = [](int r, int c) { return 0.2 + 0.15 * r + 0.03 * c; };
      matrix(1, 1, k - 1, phi);
      matrix(2, M - 1, 1, [&](int r, int) { return w[static_cast<std::size_t>(r - 1)]; });
      matrix(3, M, k, p);
      matrix(4, 1, k - 1, third);
      std::vector<double> pi;
      double rest = 1;
      for (int c = 1; c < M; ++c) {
        pi.push_back(w[static_cast<std::size_t>(c - 1)]);
        rest -= pi.back();
      }
      pi.push_back(rest);
      std::vector<double> G(k), F(k);
      for (int i = 1; i < k; ++i) {
        const double dt = t[static_cast<std::size_t>(i - 1)];
        G[static_cast<std::size_t>(i)] = pc.seniority(phi(1, i), third(1, i), dt);
        F[static_cast<std::size_t>(i)] = std::pow(phi(1, i), dt);
      }
      const auto all = oo::captured_histories(k);
      // Each class's probability of being caught at all: its numerators
      // summed over every captured history.
      std::vector<std::vector<double>> pc_of(static_cast<std::size_t>(M), std::vector<double>(k + 1));
      std::vector<double> caught(static_cast<std::size_t>(M), 0.0);
      for (int c = 1; c <= M; ++c) {
        for (int j = 1; j <= k; ++j) pc_of[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(j)] = p(c, j);
        for (const auto& h : all) caught[static_cast<std::size_t>(c - 1)] += oo::pradel_numerator(h, G, F, pc_of[static_cast<std::size_t>(c - 1)]);
      }
      double D = 0;
      for (int c = 0; c < M; ++c) D += pi[static_cast<std::size_t>(c)] * caught[static_cast<std::size_t>(c)];
      double total = 0;
      for (const auto& h : all) {
        double N = 0;
        for (int c = 0; c < M; ++c) N += pi[static_cast<std::size_t>(c)] * oo::pradel_numerator(h, G, F, pc_of[static_cast<std::size_t>(c)]);
        const double got = prob(h).p;
        total += got;
        EXPECT_TRUE(vorl_test::near(got, N / D, 1e-12, 1e-16)) << h;
      }
      EXPECT_NEAR(total, 1.0, 1e-13);
      // Lost on capture at the first occasion of a study seen only then.
      EXPECT_TRUE(vorl_test::near(prob("10000", 1).p, 1.0, 1e-14));
    }
  }
}

TEST_F(OpenModels, LinkBarkerMixtureMixesTheConditionalJollySeberProbabilities) {
  const int k = 5;
  const std::vector<float> t = {1.0f, 0.5f, 2.0f, 1.0f};
  for (int M : {1, 2}) {
    SCOPED_TRACE(std::to_string(M) + " classes");
    study(134, k, M, t);
    std::vector<double> phi(k), fr(k), tt(k);
    for (int i = 1; i < k; ++i) {
      phi[static_cast<std::size_t>(i)] = 0.75 - 0.05 * i;
      fr[static_cast<std::size_t>(i)] = 0.2 + 0.07 * i;
      tt[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(i - 1)];
    }
    auto p = [](int r, int c) { return 0.25 + 0.2 * r + 0.02 * c; };
    matrix(1, 1, k - 1, [&](int, int c) { return phi[static_cast<std::size_t>(c)]; });
    matrix(2, M - 1, 1, [](int, int) { return 0.35; });
    matrix(3, M, k, p);
    matrix(4, 1, k - 1, [&](int, int c) { return fr[static_cast<std::size_t>(c)]; });
    const std::vector<double> pi = M == 1 ? std::vector<double>{1.0} : std::vector<double>{0.35, 0.65};
    const auto all = oo::captured_histories(k);
    std::vector<std::vector<double>> pcls(static_cast<std::size_t>(M), std::vector<double>(k + 1));
    std::vector<double> caught(static_cast<std::size_t>(M), 0.0);
    for (int c = 0; c < M; ++c) {
      for (int j = 1; j <= k; ++j) pcls[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)] = p(c + 1, j);
      for (const auto& h : all) caught[static_cast<std::size_t>(c)] += oo::jolly_seber(h, phi, fr, tt, pcls[static_cast<std::size_t>(c)]);
    }
    double total = 0;
    for (const auto& h : all) {
      double expected = 0;
      for (int c = 0; c < M; ++c)
        expected += pi[static_cast<std::size_t>(c)] * oo::jolly_seber(h, phi, fr, tt, pcls[static_cast<std::size_t>(c)]) /
                    caught[static_cast<std::size_t>(c)];
      const double got = prob(h).p;
      total += got;
      EXPECT_TRUE(vorl_test::near(got, expected, 1e-12, 1e-16)) << h;
    }
    EXPECT_NEAR(total, 1.0, 1e-13);
  }
}

TEST_F(OpenModels, LinkBarkerEntryFactorNeedsAPositiveSum) {
  // Capture probabilities of 0 (an identity link allows them) leave no
  // animal caught: the entry factor's denominator is 0. The probability is
  // the floor, not a quotient of zeros.
  const int k = 4;
  study(134, k, 1, {1.0f, 1.0f, 1.0f});
  matrix(1, 1, k - 1, [](int, int) { return 0.8; });
  matrix(3, 1, k, [](int, int) { return 0.0; });
  matrix(4, 1, k - 1, [](int, int) { return 0.2; });
  ctx.penalty = {0.0, 0.0};
  ChprobResult r = prob("0110");
  EXPECT_EQ(r.p, 0.0);
  EXPECT_EQ(r.logp, std::log(sm::minlog));
  EXPECT_EQ(ctx.penalty[1], 0.0);
  // Negative capture probabilities make the sum negative: the floor, and
  // twice the negative sum added to the penalty.
  for (double& x : parm) if (x == 0.0) x = -0.1;
  ctx.penalty = {0.0, 0.0};
  r = prob("0110");
  EXPECT_EQ(r.p, 0.0);
  EXPECT_GT(ctx.penalty[1], 0.0);
  EXPECT_FALSE(std::isnan(r.logp));
}

// ---- random effects ----------------------------------------------------------

TEST_F(OpenModels, RandomEffectsLiveRecapturesAgainstOwnQuadrature) {
  const int k = 5;
  const std::vector<float> t = {1.0f, 2.0f, 1.0f, 0.5f};
  study(135, k, 1, t);
  nodes(40);
  auto phi = [](int r, int c) { return wobble(0.6, r, c); };
  auto p = [](int r, int c) { return wobble(0.35, r, c); };
  auto triangle = [](int r) { return r; };
  const double sphi = 0.8, sp = 1.3;
  matrix(1, 1, 1, [&](int, int) { return sphi; });
  matrix(2, k - 1, k - 1, phi, triangle);
  matrix(3, 1, 1, [&](int, int) { return sp; });
  matrix(4, k - 1, k - 1, p, triangle);
  for (const std::string& h : {std::string("11010"), std::string("1.100"), std::string("01000"), std::string("00110"),
                               std::string("10001"), std::string("0100.")}) {
    const int f = static_cast<int>(h.find('1')) + 1;
    for (int lost : {0, 1}) {
      const double expected = oo::normal_expectation(2, 80, [&](const std::vector<double>& e) {
        oo::Cohort co{std::vector<double>(k), std::vector<double>(k + 1), std::vector<double>(k)};
        for (int j = f; j < k; ++j) {
          co.phi[static_cast<std::size_t>(j)] = oo::expit(oo::logit(phi(f, j)) + sphi * e[0]);
          co.p[static_cast<std::size_t>(j + 1)] = oo::expit(oo::logit(p(f, j)) + sp * e[1]);
          co.t[static_cast<std::size_t>(j)] = t[static_cast<std::size_t>(j - 1)];
        }
        return oo::cjs(h, co, lost != 0);
      });
      // 40 nodes of the program against 80 of the test's own rule: the
      // program's rule is exact to a few parts in 10^9 here.
      EXPECT_TRUE(vorl_test::near(prob(h, lost).p, expected, 1e-8)) << h << " lost " << lost;
    }
  }
}

TEST_F(OpenModels, RandomEffectsWithoutDeviationAreThePlainModels) {
  const int k = 5;
  const std::vector<float> t = {1.0f, 2.0f, 1.0f, 0.5f};
  auto phi = [](int r, int c) { return wobble(0.6, r, c); };
  auto p = [](int r, int c) { return wobble(0.35, r, c); };
  auto triangle = [](int r) { return r; };
  study(1, k, 1, t);
  matrix(1, k - 1, k - 1, phi, triangle);
  matrix(2, k - 1, k - 1, p, triangle);
  std::vector<std::pair<std::string, double>> plain;
  for (const std::string& h : oo::captured_histories(k, "10."))
    if (h.find('1') + 1 < static_cast<std::size_t>(k)) plain.emplace_back(h, prob(h).p);
  study(135, k, 1, t);
  nodes(30);
  matrix(1, 1, 1, [](int, int) { return 0.0; });
  matrix(2, k - 1, k - 1, phi, triangle);
  matrix(3, 1, 1, [](int, int) { return 0.0; });
  matrix(4, k - 1, k - 1, p, triangle);
  for (const auto& [h, expected] : plain) EXPECT_TRUE(vorl_test::near(prob(h).p, expected, 1e-13)) << h;

  // Link-Barker with three deviations of 0 against its one-class mixture.
  std::vector<std::pair<std::string, double>> lb;
  study(134, k, 1, t);
  matrix(1, 1, k - 1, [](int, int c) { return 0.8 - 0.05 * c; });
  matrix(3, 1, k, [](int, int c) { return 0.3 + 0.05 * c; });
  matrix(4, 1, k - 1, [](int, int c) { return 0.1 + 0.1 * c; });
  for (const std::string& h : oo::captured_histories(k)) lb.emplace_back(h, prob(h).p);
  study(136, k, 1, t);
  nodes(30);
  matrix(1, 1, 1, [](int, int) { return 0.0; });
  matrix(2, 1, k - 1, [](int, int c) { return 0.8 - 0.05 * c; });
  matrix(3, 1, 1, [](int, int) { return 0.0; });
  matrix(4, 1, k, [](int, int c) { return 0.3 + 0.05 * c; });
  matrix(5, 1, 1, [](int, int) { return 0.0; });
  matrix(6, 1, k - 1, [](int, int c) { return 0.1 + 0.1 * c; });
  for (const auto& [h, expected] : lb) EXPECT_TRUE(vorl_test::near(prob(h).p, expected, 1e-13)) << h;
}

TEST_F(OpenModels, RandomEffectsLinkBarkerAgainstOwnQuadrature) {
  const int k = 4;
  const std::vector<float> t = {1.0f, 2.0f, 1.0f};
  study(136, k, 1, t);
  nodes(24);
  std::vector<double> phi(k), fr(k), tt(k), p(k + 1);
  for (int i = 1; i < k; ++i) {
    phi[static_cast<std::size_t>(i)] = 0.75 - 0.05 * i;
    fr[static_cast<std::size_t>(i)] = 0.2 + 0.07 * i;
    tt[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(i - 1)];
  }
  for (int j = 1; j <= k; ++j) p[static_cast<std::size_t>(j)] = 0.3 + 0.08 * j;
  const double sphi = 0.5, sp = 0.9, sf = 0.4;
  matrix(1, 1, 1, [&](int, int) { return sphi; });
  matrix(2, 1, k - 1, [&](int, int c) { return phi[static_cast<std::size_t>(c)]; });
  matrix(3, 1, 1, [&](int, int) { return sp; });
  matrix(4, 1, k, [&](int, int c) { return p[static_cast<std::size_t>(c)]; });
  matrix(5, 1, 1, [&](int, int) { return sf; });
  matrix(6, 1, k - 1, [&](int, int c) { return fr[static_cast<std::size_t>(c)]; });
  const auto all = oo::captured_histories(k);
  // The history given capture at each draw, integrated over the draws.
  auto conditional = [&](const std::string& h, const std::vector<double>& e) {
    std::vector<double> a(phi), g(fr), u(p);
    for (int i = 1; i < k; ++i) {
      a[static_cast<std::size_t>(i)] = oo::expit(oo::logit(phi[static_cast<std::size_t>(i)]) + sphi * e[0]);
      g[static_cast<std::size_t>(i)] = std::exp(std::log(fr[static_cast<std::size_t>(i)]) + sf * e[2]);
    }
    for (int j = 1; j <= k; ++j) u[static_cast<std::size_t>(j)] = oo::expit(oo::logit(p[static_cast<std::size_t>(j)]) + sp * e[1]);
    double caught = 0;
    for (const auto& x : all) caught += oo::jolly_seber(x, a, g, tt, u);
    return oo::jolly_seber(h, a, g, tt, u) / caught;
  };
  for (const std::string& h : {std::string("1101"), std::string("0110"), std::string("0001"), std::string("1000")}) {
    const double expected = oo::normal_expectation(3, 30, [&](const std::vector<double>& e) { return conditional(h, e); });
    EXPECT_TRUE(vorl_test::near(prob(h).p, expected, 1e-8)) << h;
  }
}

TEST_F(OpenModels, LargeDeviationsHaveNoStep) {
  // The probability moves smoothly through sigma = 7.5; certain values stay
  // certain at every node.
  const int k = 4;
  study(135, k, 1, {1.0f, 1.0f, 1.0f});
  nodes(40);
  auto triangle = [](int r) { return r; };
  matrix(1, 1, 1, [](int, int) { return 7.5; });
  matrix(2, k - 1, k - 1, [](int, int) { return 0.7; }, triangle);
  matrix(3, 1, 1, [](int, int) { return 0.5; });
  matrix(4, k - 1, k - 1, [](int, int) { return 0.4; }, triangle);
  const double at = prob("1101").p;
  parm[0] = 7.5 * (1 - 1e-9);
  const double below = prob("1101").p;
  EXPECT_GT(at, 0.01);
  EXPECT_TRUE(vorl_test::near(at, below, 1e-7));
  // The integral at a large deviation: survival is near 0 or 1 for most
  // draws, about half the draws each way. The integrand is nearly a step, which
  // 40 nodes resolve to about a per cent.
  const double expected = oo::normal_expectation(2, 120, [&](const std::vector<double>& e) {
    oo::Cohort co{{0, 0.7, 0.7, 0.7}, {0, 0, 0.4, 0.4, 0.4}, {0, 1, 1, 1}};
    for (int j = 1; j < k; ++j) {
      co.phi[static_cast<std::size_t>(j)] = oo::expit(oo::logit(0.7) + 7.5 * e[0]);
      co.p[static_cast<std::size_t>(j + 1)] = oo::expit(oo::logit(0.4) + 0.5 * e[1]);
    }
    return oo::cjs("1101", co, false);
  });
  parm[0] = 7.5;
  EXPECT_TRUE(vorl_test::near(prob("1101").p, expected, 2e-2));
  // Survival of exactly 1 keeps its value at every node.
  for (std::size_t i = 1; i <= 6; ++i) parm[i] = 1.0;
  oo::Cohort sure{{0, 1, 1, 1}, {0, 0, 0.4, 0.4, 0.4}, {0, 1, 1, 1}};
  const double certain = oo::normal_expectation(1, 80, [&](const std::vector<double>& e) {
    oo::Cohort c = sure;
    for (int j = 2; j <= k; ++j) c.p[static_cast<std::size_t>(j)] = oo::expit(oo::logit(0.4) + 0.5 * e[0]);
    return oo::cjs("1101", c, false);
  });
  EXPECT_TRUE(vorl_test::near(prob("1101").p, certain, 1e-10));
}

// The live-recapture arm keeps the survival and capture values at the nodes
// for the records after it on the thread. A record gives the same bits and
// raises the same floating-point flags as on a thread that has computed
// nothing before it, whatever records came before, and the caller's flags
// stay raised. A survival deviation wide enough to underflow at the outer
// nodes gives the flags something to show; a history never caught reads no
// column at all.
TEST_F(OpenModels, RandomEffectsLiveRecapturesGiveTheSameBitsAndFlagsWhateverCameBefore) {
  const int k = 5;
  study(135, k, 1, {1.0f, 2.0f, 1.0f, 0.5f});
  nodes(40);
  auto triangle = [](int r) { return r; };
  matrix(1, 1, 1, [](int, int) { return 0.8; });
  matrix(2, k - 1, k - 1, [](int r, int c) { return wobble(0.6, r, c); }, triangle);
  matrix(3, 1, 1, [](int, int) { return 1.3; });
  matrix(4, k - 1, k - 1, [](int r, int c) { return wobble(0.35, r, c); }, triangle);
  std::vector<std::vector<double>> parms{parm, parm, parm};
  parms[1][0] = 150.0;  // survival deviation: underflows
  for (std::size_t i = 1; i < parms[2].size(); ++i) parms[2][i] *= 0.97;
  struct Call {
    std::string h;
    int lost;
    std::size_t parm;
  };
  std::vector<Call> calls;
  for (std::size_t v = 0; v < parms.size(); ++v)
    for (const std::string h : {"11010", "1.100", "00000", "01000", "00110", "10001", "0100."})
      for (int lost : {0, 1}) calls.push_back({h, lost, v});
  const registry::Routines& routines = registry::of(135);
  model_.routines.arm = routines.arm;
  auto run = [&](ChprobContext& on, const Call& c, int& flags) {
    std::vector<Cell2> cells;
    for (char ch : c.h) cells.push_back(Cell2{ch, '0'});
    std::feclearexcept(FE_ALL_EXCEPT);
    const ChprobResult r = routines.chprob(on, cells, 1, 1, c.lost, parms[c.parm].data());
    flags = std::fetestexcept(FE_ALL_EXCEPT);
    return r;
  };
  std::vector<ChprobResult> alone;
  std::vector<int> alone_flags;
  for (const Call& c : calls) {
    ChprobContext fresh{.model = &model_, .data = &data_set, .listing = &listing};
    int flags = 0;
    alone.push_back(run(fresh, c, flags));
    alone_flags.push_back(flags);
  }
  EXPECT_NE(alone_flags[14] & FE_UNDERFLOW, 0);  // the wide deviation underflows
  EXPECT_EQ(alone_flags[0] & FE_UNDERFLOW, 0);   // the narrow one does not
  EXPECT_EQ(alone_flags[18] & FE_UNDERFLOW, 0);  // nor a history that reads no column
  for (std::size_t i : vorl_test::forward_back_forward(calls.size())) {
    int flags = 0;
    const ChprobResult r = run(ctx, calls[i], flags);
    EXPECT_EQ(std::memcmp(&r.p, &alone[i].p, sizeof r.p), 0) << calls[i].h << " call " << i;
    EXPECT_EQ(std::memcmp(&r.logp, &alone[i].logp, sizeof r.logp), 0) << calls[i].h << " call " << i;
    EXPECT_EQ(flags, alone_flags[i]) << calls[i].h << " call " << i;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_DIVBYZERO);
  int flags = 0;
  std::vector<Cell2> cells;
  for (char ch : std::string("11010")) cells.push_back(Cell2{ch, '0'});
  routines.chprob(ctx, cells, 1, 1, 0, parms[1].data());
  flags = std::fetestexcept(FE_ALL_EXCEPT);
  EXPECT_NE(flags & FE_DIVBYZERO, 0);  // the caller's flags are still raised
  std::feclearexcept(FE_ALL_EXCEPT);
}

// Three nodes and a capture probability whose values underflow at the lowest
// node of the capture level, entering only as 1 - u (a miss before the last
// capture of an animal lost there): only the making of its column raises the
// flag, and every record raises it, the ones that find the column made too.
TEST_F(OpenModels, RandomEffectsLiveRecapturesRaiseTheFlagsOfColumnsMadeBefore) {
  const int k = 3;
  study(135, k, 1, {1.0f, 1.0f});
  nodes(3);
  auto triangle = [](int r) { return r; };
  matrix(1, 1, 1, [](int, int) { return 0.8; });
  matrix(2, k - 1, k - 1, [](int, int) { return 0.7; }, triangle);
  matrix(3, 1, 1, [](int, int) { return 400.0; });
  matrix(4, k - 1, k - 1, [](int, int c) { return c == 1 ? 1e-10 : 0.5; }, triangle);
  for (int i = 0; i < 3; ++i) {
    std::feclearexcept(FE_ALL_EXCEPT);
    const ChprobResult r = prob("101", 1);
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    EXPECT_GT(r.p, 0.0);
    EXPECT_NE(flags & FE_UNDERFLOW, 0) << "call " << i;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST_F(OpenModels, ResultsDependOnlyOnTheDeclaredReals) {
  // Every real outside a record's declared list is changed: the result stays
  // the same to the bit. The list is not empty where the record reads a real.
  const int k = 5;
  auto triangle = [](int r) { return r; };
  auto stacked = [k](int r) { return (r - 1) % (k - 1) + 1; };
  struct Case {
    int t, M;
  };
  for (const Case c : {Case{130, 2}, Case{130, 3}, Case{135, 1}, Case{131, 3}, Case{132, 2}, Case{133, 2}, Case{134, 3},
                       Case{136, 1}}) {
    SCOPED_TRACE("data type " + std::to_string(c.t));
    study(c.t, k, c.M, {1.0f, 0.5f, 1.0f, 2.0f});
    if (c.t == 130) {
      matrix(1, c.M - 1, 1, [](int r, int) { return 0.2 * r; });
      matrix(2, c.M * (k - 1), k - 1, [](int r, int cc) { return wobble(0.5, r, cc); }, stacked);
      matrix(3, c.M * (k - 1), k - 1, [](int r, int cc) { return wobble(0.3, r, cc); }, stacked);
    } else if (c.t >= 131 && c.t <= 134) {
      // Phi, the weights, p of each class, then Gamma, Lambda or f.
      matrix(1, 1, k - 1, [](int r, int cc) { return wobble(0.6, r, cc); });
      matrix(2, c.M - 1, 1, [](int r, int) { return 0.25 * r; });
      matrix(3, c.M, k, [](int r, int cc) { return wobble(0.3, r, cc); });
      matrix(4, 1, k - 1, [&c](int r, int cc) { return wobble(c.t == 132 ? 1.1 : 0.4, r, cc); });
    } else if (c.t == 136) {
      nodes(5);
      for (int position : {1, 3, 5}) matrix(position, 1, 1, [position](int, int) { return 0.2 * position; });
      matrix(2, 1, k - 1, [](int r, int cc) { return wobble(0.6, r, cc); });
      matrix(4, 1, k, [](int r, int cc) { return wobble(0.3, r, cc); });
      matrix(6, 1, k - 1, [](int r, int cc) { return wobble(0.25, r, cc); });
    } else {
      nodes(12);
      matrix(1, 1, 1, [](int, int) { return 0.7; });
      matrix(2, k - 1, k - 1, [](int r, int cc) { return wobble(0.5, r, cc); }, triangle);
      matrix(3, 1, 1, [](int, int) { return 0.9; });
      matrix(4, k - 1, k - 1, [](int r, int cc) { return wobble(0.3, r, cc); }, triangle);
    }
    const registry::Routines& r = registry::of(c.t);
    ASSERT_NE(r.reads, nullptr);
    for (const std::string& h : oo::captured_histories(k, "10.")) {
      if (h.find('1') + 1 >= static_cast<std::size_t>(k)) continue;
      for (int lost : {0, 1}) {
        std::vector<Cell2> cells;
        for (char x : h) cells.push_back(Cell2{x, '0'});
        std::vector<int> list(200);
        const int n = r.reads(ChprobContext{.model = &model_, .data = &data_set}, cells, 1, lost, list);
        ASSERT_LE(n, 200);
        std::vector<bool> read(parm.size() + 1, false);
        for (int i = 0; i < n; ++i) read[static_cast<std::size_t>(list[static_cast<std::size_t>(i)])] = true;
        const ChprobResult base = prob(h, lost);
        const std::vector<double> saved = parm;
        for (std::size_t i = 0; i < parm.size(); ++i)
          if (!read[i + 1]) parm[i] = 0.5 * parm[i] + 0.11;
        const ChprobResult moved = prob(h, lost);
        parm = saved;
        EXPECT_EQ(base.p, moved.p) << h << " lost " << lost;
        EXPECT_EQ(base.logp, moved.logp) << h << " lost " << lost;
      }
    }
  }
}

}  // namespace
