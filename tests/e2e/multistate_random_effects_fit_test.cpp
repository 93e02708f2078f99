// Multi-state live recaptures with random effects fitted end to end: small
// two-state studies simulated here with each animal's own effects, fitted
// by the vorl program at NODES=10, whose -2logL must be the maximum of the
// test's own likelihood (the path sums of multistate_random_effects_oracle.h
// with its own Gauss-Hermite rule), found by a search of our own; the same
// -2logL on 1 and 8 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "likelihood/multistate_random_effects_oracle.h"
#include "support/job.h"
#include "support/minimise.h"
#include "support/near.h"
#include "support/test_kit.h"

using vorl_test::near;

namespace {

struct Draws {
  std::uint64_t x;
  double uniform() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return (static_cast<double>(x >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
  bool chance(double p) { return uniform() < p; }
  double normal() { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); }
};

using vorl_test::expit;
using vorl_test::logit;

// Animals by history.
using Counts = std::map<std::string, int>;

// The true values: S, p, Psi(A to B), Psi(B to A) and the deviations.
struct Truth {
  double S, p, psiAB, psiBA, sigmaS, sigmap, sigmaPsi;
};

// Released in A or B on occasions 1 .. T - 1; each animal draws its own
// effects (survival, capture and moves of each state) once.
Counts simulate(const Truth& v, int T, int per_occasion, std::uint64_t seed) {
  Draws d{seed};
  Counts counts;
  const std::string code = "AB";
  for (int f = 1; f < T; ++f)
    for (int a = 0; a < per_occasion; ++a) {
      double eS[2], ep[2], em[2];
      for (int s = 0; s < 2; ++s) {
        eS[s] = v.sigmaS * d.normal();
        ep[s] = v.sigmap * d.normal();
        em[s] = v.sigmaPsi * d.normal();
      }
      int s = a % 2;
      std::string h(static_cast<std::size_t>(T), '0');
      h[static_cast<std::size_t>(f - 1)] = code[static_cast<std::size_t>(s)];
      for (int j = f; j < T; ++j) {
        if (!d.chance(expit(logit(v.S) + eS[s]))) break;
        const double move = expit(logit(s == 0 ? v.psiAB : v.psiBA) + em[s]);
        if (d.chance(move)) s = 1 - s;
        if (d.chance(expit(logit(v.p) + ep[s]))) h[static_cast<std::size_t>(j)] = code[static_cast<std::size_t>(s)];
      }
      ++counts[h];
    }
  return counts;
}

// The PIMs: one real for each parameter type, shared by both states; the
// deviations on their own reals.
std::string input(int type, const Counts& counts, int T, const std::string& fixed, const std::string& threads) {
  std::string s = vorl_test::chmatrix_text(
      T, counts, std::string("strata=2 nodes=10 etype=") + (type == 181 ? "multistate2re" : "multistate3re") + threads,
      " strata A B;\n");
  s += "proc estimate link=logit;\n model={dot};\n";
  auto pim = [&](const std::string& name, const std::string& where, int size, int real) {
    s += " group=1 " + name + " " + where + " rows=" + std::to_string(size) + " cols=" + std::to_string(size) +
         " triang constant=" + std::to_string(real) + ";\n";
  };
  for (const char* st : {"A:", "B:"}) {
    pim("sigmaS", st, 1, 1);
    pim("S", st, T - 1, 2);
    pim("sigmap", st, 1, 3);
    pim("p", st, T - 1, 4);
  }
  if (type == 182) {
    pim("sigmaPsi", "A to B", 1, 7);
    pim("sigmaPsi", "B to A", 1, 7);
  }
  pim("Psi", "A to B", T - 1, 5);
  pim("Psi", "B to A", T - 1, 6);
  const int reals = type == 181 ? 6 : 7;
  s += " design matrix constraints=" + std::to_string(reals) + " covariates=" + std::to_string(reals) +
       " identity;\n" + fixed + "proc stop;\n";
  return s;
}

using vorl_test::fitted_dot;

double minus_two_loglike(const msre_oracle::Model& m, const Counts& counts) {
  double s = 0;
  for (const auto& [h, n] : counts) s += n * std::log(m.probability(h, false));
  return -2 * s;
}

TEST(MultistateRandomEffectsFits, SurvivalAndCaptureEffectsFitToTheTestsMaximum) {
  const int T = 4;
  const Truth truth{0.75, 0.55, 0.3, 0.2, 0.9, 0.7, 0.0};
  const Counts counts = simulate(truth, T, 60, 181);
  std::string listing;
  const double program = fitted_dot("msre_181_one", input(181, counts, T, "", " threads=1"), &listing);
  const double eight = fitted_dot("msre_181_eight", input(181, counts, T, "", " threads=8"));
  EXPECT_EQ(program, eight);
  EXPECT_NE(listing.find("Quadrature grid: NODES=10 for 4 random effects, 10000 points per history"),
            std::string::npos);

  msre_oracle::Model m;
  m.rule = msre_oracle::hermite(10);
  // x: log sigmaS, logit S, log sigmap, logit p, logit Psi(A to B), logit Psi(B to A).
  auto nll = [&](const std::vector<double>& x) {
    m.sigmaS[1] = m.sigmaS[2] = std::exp(x[0]);
    m.S[1] = m.S[2] = expit(x[1]);
    m.sigmap[1] = m.sigmap[2] = std::exp(x[2]);
    m.p[1] = m.p[2] = expit(x[3]);
    m.psi[1] = expit(x[4]);
    m.psi[2] = expit(x[5]);
    return minus_two_loglike(m, counts);
  };
  const auto best = vorl_test::nelder_mead(
      nll, {std::log(truth.sigmaS), logit(truth.S), std::log(truth.sigmap), logit(truth.p), logit(truth.psiAB),
            logit(truth.psiBA)});
  EXPECT_TRUE(near(program, best.value, 0.0, 1e-4)) << "the oracle's maximum at " << best.value;
}

TEST(MultistateRandomEffectsFits, TransitionEffectsFitToTheTestsMaximum) {
  const int T = 4;
  const Truth truth{0.8, 0.6, 0.35, 0.25, 0.0, 0.0, 1.2};
  const Counts counts = simulate(truth, T, 150, 182);
  // The survival and capture deviations fixed at 0: the two transition
  // effects in the grid.
  const std::string fixed = " fixed=2;\n parm(1)=0;\n parm(3)=0;\n";
  std::string listing;
  const double program = fitted_dot("msre_182_one", input(182, counts, T, fixed, " threads=1"), &listing);
  const double eight = fitted_dot("msre_182_eight", input(182, counts, T, fixed, " threads=8"));
  EXPECT_EQ(program, eight);
  EXPECT_NE(listing.find("Quadrature grid: NODES=10 for 2 random effects, 100 points per history"),
            std::string::npos);

  msre_oracle::Model m;
  m.rule = msre_oracle::hermite(10);
  // x: logit S, logit p, logit Psi(A to B), logit Psi(B to A), log sigmaPsi.
  auto nll = [&](const std::vector<double>& x) {
    m.S[1] = m.S[2] = expit(x[0]);
    m.p[1] = m.p[2] = expit(x[1]);
    m.psi[1] = expit(x[2]);
    m.psi[2] = expit(x[3]);
    m.sigmaPsi[1] = m.sigmaPsi[2] = std::exp(x[4]);
    return minus_two_loglike(m, counts);
  };
  const auto best = vorl_test::nelder_mead(
      nll, {logit(truth.S), logit(truth.p), logit(truth.psiAB), logit(truth.psiBA), std::log(truth.sigmaPsi)});
  EXPECT_TRUE(near(program, best.value, 0.0, 1e-4)) << "the oracle's maximum at " << best.value;
}

}  // namespace
