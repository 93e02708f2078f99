// Barker's design on robust-design data fitted end to end by the vorl
// program: -2logL equals the maximum of the likelihood summed over the
// latent survival, fidelity and availability states in the test
// (robust_barker_oracle.h); the abundance of every session after it equals
// the test's own formula at the fitted betas, with the test's own delta
// method over the fit's beta matrix (derived_checks.h).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "e2e/derived_checks.h"
#include "likelihood/closed_study.h"
#include "likelihood/robust_barker_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace rb = robust_barker_oracle;
namespace dc = derived_checks;
using namespace closed_jobs;

namespace {

// Four sessions of 2, 3, 2 and 3 occasions; intervals 1, 1, 2 and 1 after
// them. Two characters an occasion: the live capture, and at the last
// occasion of a session the code of the interval after it.
const std::vector<int> ends = {2, 5, 7, 10};
const std::vector<int> lengths = {2, 3, 2, 3};
const std::string intervals = " time intervals 0 1 0 0 1 0 2 0 0 1;\n";
const cs::Study data = {
    {"10000000000000000000", 14}, {"00100000000000000000", 9},  {"10100000000000000000", 6},
    {"10020000000000000000", 5},  {"10000010000000000000", 4},  {"00100000100000000000", 3},
    {"10000000010000000000", 2},  {"10010000000000000000", 3},  {"10000000000002000000", 3},
    {"00101000001000000000", 2},  {"10000000000000100000", 2},  {"00000010000000000000", 8},
    {"00000000100000000000", 7},  {"00001000000001000000", 3},  {"00000010000000000002", 2},
    {"00000000101000000000", 4},  {"00000000000010000000", 6},  {"00000000000000100000", 5},
    {"00000000000010100002", 2},  {"00000000000000000010", 7},  {"00000000000000000011", 2},
    {"10000000000010000000", 2},  {"00100000020000001000", 1},  {"00000010000000000001", 2},
    {"00100000000000000000", -2}, {"00000000000000001010", 4},
};

std::string data_text(const std::string& etype) {
  return vorl_test::chmatrix_text(10, data, "etype=" + etype, intervals);
}

// The animals caught alive in each session (the first character of a cell
// is the live capture), those lost on capture included.
std::vector<double> caught() {
  std::vector<double> M(4, 0.0);
  for (int m = 1, b = 0; m <= 4; b = ends[static_cast<std::size_t>(m - 1)], ++m)
    for (const cs::Line& l : data)
      for (int t = b; t < ends[static_cast<std::size_t>(m - 1)]; ++t)
        if (l.h[static_cast<std::size_t>(2 * t)] == '1') {
          M[static_cast<std::size_t>(m - 1)] += std::abs(l.n);
          break;
        }
  return M;
}

std::string pims() {
  std::string s;
  const char* names[] = {"S", "r", "R", "R'", "a''", "a'", "F"};
  const int sizes[] = {4, 4, 4, 4, 3, 2, 3};
  for (int k = 0; k < 7; ++k)
    s += " group=1 " + std::string(names[k]) + " rows=" + std::to_string(sizes[k]) + " cols=" + std::to_string(sizes[k]) +
         " triang constant=" + std::to_string(k + 1) + ";\n";
  for (int m = 1; m <= 4; ++m) {
    const std::string real = std::to_string(7 + m);
    const std::string L = std::to_string(lengths[static_cast<std::size_t>(m - 1)]);
    const std::string L1 = std::to_string(lengths[static_cast<std::size_t>(m - 1)] - 1);
    s += " group=1 p Session " + std::to_string(m) + " rows=1 cols=" + L + " square constant=" + real + ";\n";
    s += " group=1 c Session " + std::to_string(m) + " rows=1 cols=" + L1 + " square constant=" + real + ";\n";
  }
  return s;
}

TEST(RobustBarkerFit, HugginsSessionsWithResightingsAndRecoveries) {
  // a'' fixed at 1 (always available, so a' plays no part) and F at 1.
  const std::string input = data_text("rdbarkhug") + "proc estimate link=logit;\n model={barker};\n" + pims() +
                            " design matrix constraints=11 covariates=11 identity;\n fixed=3;\n parm(5)=1;\n parm(6)=0.5;\n parm(7)=1;\n" +
                            // The likelihood has a second maximum with R' at 1: both searches start at the same place.
                            " initial = 1 -1 -1 -1 0 0 0 0 0 0 0;\n";
  const Job j = run("robust_barker_huggins", input, {"v=job.vcv"});
  expect_fitted(j);
  // Betas: S, r, R, R' and p of sessions 1..4.
  const auto f = [&](const std::vector<double>& b) {
    rb::Model md;
    md.ends = ends;
    md.dt = {0, 1, 1, 2, 1};
    md.conditional = true;
    const double S = cs::expit(b[0]), r = cs::expit(b[1]), R = cs::expit(b[2]), Rp = cs::expit(b[3]);
    md.S = [S](int, int) { return S; };
    md.r = [r](int, int) { return r; };
    md.R = [R](int, int) { return R; };
    md.Rp = [Rp](int, int) { return Rp; };
    md.a2 = [](int, int) { return 1.0; };
    md.a1 = [](int, int) { return 0.5; };
    md.F = [](int, int) { return 1.0; };
    md.capture = [b](int period) {
      const double p = cs::expit(b[static_cast<std::size_t>(3 + period)]);
      return cs::Capture{repeat(p, 4), repeat(p, 4)};
    };
    double ll = 0;
    for (const cs::Line& l : data) ll += std::abs(l.n) * std::log(rb::probability(l.h, l.n < 0, md));
    return -2 * ll;
  };
  const auto want = cs::minimise(f, {1.0, -1.0, -1.0, -1.0, 0.0, 0.0, 0.0, 0.0});
  EXPECT_TRUE(same_m2ll(m2ll(j, "barker"), want.value));

  // N = M / p* of each session, p* = 1 - (1 - p)^occasions; the sampling
  // variance M (1 - p*) / p*^2 joins the delta method's on the diagonal, and
  // the interval is the closed-population one around the M caught.
  const dc::Fit fit = dc::read_fit(j.dir);
  const std::vector<double> M = caught();
  const std::size_t p1 = fit.b.size() - 4;  // the betas of p follow the others
  const dc::Function N = [&](const dc::Vector& b) {
    dc::Vector n;
    for (std::size_t m = 0; m < 4; ++m) n.push_back(M[m] / (1 - std::pow(1 - cs::expit(b[p1 + m]), lengths[m])));
    return n;
  };
  dc::Expected want_N{N(fit.b), dc::delta_method(N, fit), dc::Form::closed_population, M};
  for (std::size_t m = 0; m < 4; ++m) {
    const double pstar = M[m] / want_N.est[m];
    want_N.cov[m][m] += M[m] * (1 - pstar) / (pstar * pstar);
  }
  ASSERT_EQ(fit.sets.size(), 1u);
  dc::expect_set(fit.sets[0], ' ', want_N);
  dc::expect_listed(j.listing, "Population Estimates of {barker}", fit.sets[0]);
}

// The full likelihood: the animals never caught in each session, f0, are
// parameters (on the log scale), and N = M + f0 with the variance of f0 and
// the closed-population interval.
TEST(RobustBarkerFit, FullLikelihoodSessionsGiveTheAbundanceOfEach) {
  std::string f0;
  for (int m = 1; m <= 4; ++m)
    f0 += " group=1 f0 Session " + std::to_string(m) + " rows=1 cols=1 square constant=" + std::to_string(11 + m) + ";\n";
  const std::string input = data_text("rdbarker") + "proc estimate link=logit;\n model={full};\n" + pims() + f0 +
                            " design matrix constraints=15 covariates=15 identity;\n fixed=3;\n parm(5)=1;\n parm(6)=0.5;\n"
                            " parm(7)=1;\n initial = 1 -1 -1 -1 0 0 0 0 0 0 0 3 3 3 3;\n";
  const Job j = run("robust_barker_full", input, {"v=job.vcv"});
  expect_fitted(j);
  const dc::Fit fit = dc::read_fit(j.dir);
  const std::vector<double> M = caught();
  const std::size_t f1 = fit.b.size() - 4;  // the betas of f0 come last
  const dc::Function N = [&](const dc::Vector& b) {
    dc::Vector n;
    for (std::size_t m = 0; m < 4; ++m) n.push_back(M[m] + std::exp(b[f1 + m]));
    return n;
  };
  ASSERT_EQ(fit.sets.size(), 1u);
  dc::expect_set(fit.sets[0], ' ', {N(fit.b), dc::delta_method(N, fit), dc::Form::closed_population, M});
  dc::expect_listed(j.listing, "Population Estimates of {full}", fit.sets[0]);
}

}  // namespace
