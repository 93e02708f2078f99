// The stochastic optimisers fitting a live-recapture model end to end: the
// fit agrees with the default method and with the test's own likelihood, and
// a fixed SEED gives the same listing for one thread and for eight.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace {

// Four occasions, one group; the betas of Phi(.)p(.) lie inside the search
// box (-2, 2) of differential evolution.
struct History {
  const char* cells;
  int count;
};
const std::vector<History> histories = {{"1111", 6}, {"1110", 5}, {"1100", 9},  {"1000", 25},
                                        {"1010", 9}, {"0111", 7}, {"0110", 10}, {"0100", 30},
                                        {"0011", 20}, {"1001", 6}, {"0101", 8}};

std::string input(const std::string& method) {
  std::string text = "proc title Small live-recapture study;\n"
                     "proc chmatrix occasions=4 groups=1 hist=11 etype=live;\n"
                     " glabel(1)=Adults;\n"
                     " time intervals 1 1 1;\n";
  for (const auto& h : histories) text += " " + std::string(h.cells) + " " + std::to_string(h.count) + ";\n";
  text += "proc estimate link=logit seed=4242 " + method + ";\n"
          " model={Phi(.)p(.)};\n"
          " group=1 Phi rows=3 cols=3 triang constant=1;\n"
          " group=1 p rows=3 cols=3 triang constant=2;\n"
          " design matrix constraints=2 covariates=2 identity;\n"
          "proc stop;\n";
  return text;
}

// -2 ln L of the Cormack-Jolly-Seber model with constant survival phi and
// capture probability p, conditional on first capture, written out here.
double cjs_minus2logl(double phi, double p) {
  double total = 0.0;
  for (const auto& h : histories) {
    const std::string c = h.cells;
    const int k = static_cast<int>(c.size());
    const int first = static_cast<int>(c.find('1')), last = static_cast<int>(c.rfind('1'));
    double pr = 1.0;
    for (int t = first + 1; t <= last; ++t) pr *= phi * (c[static_cast<std::size_t>(t)] == '1' ? p : 1.0 - p);
    double chi = 1.0;  // never seen again after the last occasion
    for (int t = k - 1; t > last; --t) chi = (1.0 - phi) + phi * (1.0 - p) * chi;
    total += -2.0 * h.count * std::log(pr * chi);
  }
  return total;
}

// The maximum of that likelihood by a grid search zooming in on the best
// cell, independent of the program's optimisers.
double cjs_minimum() {
  double best = 1e300, bphi = 0.5, bp = 0.5, step = 0.02;
  for (int level = 0; level < 8; ++level) {
    const double c_phi = bphi, c_p = bp;
    for (int i = -25; i <= 25; ++i)
      for (int j = -25; j <= 25; ++j) {
        const double phi = c_phi + i * step, p = c_p + j * step;
        if (phi <= 0.0 || phi >= 1.0 || p <= 0.0 || p >= 1.0) continue;
        const double v = cjs_minus2logl(phi, p);
        if (v < best) {
          best = v;
          bphi = phi;
          bp = p;
        }
      }
    step /= 10.0;
  }
  return best;
}

struct Fit {
  int status;
  std::string listing, err;
  bool sim_file;
};

Fit fit(const std::string& method, const std::string& dir, const std::string& threads) {
  std::filesystem::create_directories(dir);
  vorl_test::write_file(dir + "/study.inp", input(method));
  auto r = vorl_test::run_vorl({"nocolor", "lines=0", "threads=" + threads, "i=study.inp", "o=study.lst"}, dir);
  return {r.status, vorl_test::read_file(dir + "/study.lst"), r.err, std::filesystem::exists(dir + "/study.SIM")};
}

class StochasticFit : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST(StochasticFitOracle, DefaultMethodReachesTheMaximumOfTheLikelihood) {
  const auto dir = vorl_test::fresh_dir("stochastic_default");
  Fit d = fit("", dir, "1");
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(vorl_test::near(vorl_test::m2ll(d.listing, "Phi(.)p(.)"), cjs_minimum(), 1e-7));
}

TEST_P(StochasticFit, AgreesWithTheDefaultMethodAndWithItselfOnEightThreads) {
  const std::string method = GetParam();
  const auto dir = vorl_test::fresh_dir("stochastic_" + method);
  Fit one = fit(method, dir + "/t1", "1");
  ASSERT_EQ(one.status, 0) << one.err;
  Fit eight = fit(method, dir + "/t8", "8");
  ASSERT_EQ(eight.status, 0) << eight.err;
  Fit standard = fit("", dir + "/default", "1");
  ASSERT_EQ(standard.status, 0) << standard.err;

  // The same seed: the same listing, whatever the thread count (only the
  // thread counts, times and dates differ, and those are masked).
  EXPECT_EQ(vorl_test::mask_listing(one.listing), vorl_test::mask_listing(eight.listing));
  EXPECT_NE(one.listing.find("\n Random Number Seed = 4242\n"), std::string::npos);

  const double m2l = vorl_test::m2ll(one.listing, "Phi(.)p(.)");
  const double m2l_default = vorl_test::m2ll(standard.listing, "Phi(.)p(.)");
  EXPECT_LE(std::fabs(m2l - m2l_default), 1e-2);
  EXPECT_LE(std::fabs(m2l - cjs_minimum()), 1e-2);

  // SIMANNEAL removes its annealing file at its normal end; SIMANNEAL3
  // leaves it; the others write none.
  EXPECT_EQ(one.sim_file, method == "SIMANNEAL3");
  EXPECT_EQ(eight.sim_file, method == "SIMANNEAL3");
}

INSTANTIATE_TEST_SUITE_P(Methods, StochasticFit,
                         ::testing::Values("SIMANNEAL", "SIMANNEAL2", "SIMANNEAL3", "DIFF_EVOL"),
                         [](const auto& info) { return std::string(info.param); });
