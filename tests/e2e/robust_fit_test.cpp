// The Huggins robust design fitted end to end by the vorl program: each
// -2logL equals the maximum of the likelihood summed over the latent
// availability states in the test (robust_oracle.h), and N-hat of every
// session equals the animals caught in it over their p* at the test's own
// optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "likelihood/closed_study.h"
#include "likelihood/robust_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace ro = robust_oracle;
using namespace closed_jobs;

namespace {

// Four sessions of 2, 3, 2 and 3 occasions; the last interval is 2.
const std::vector<int> ends = {2, 5, 7, 10};
const std::vector<int> lengths = {2, 3, 2, 3};
const std::string intervals = " time intervals 0 1 0 0 1 0 2 0 0;\n";
const cs::Study data = {
    {"1000000000", 14}, {"0100000000", 11}, {"1100000000", 6},  {"1010000000", 5},  {"1001100000", 3},
    {"0100010000", 4},  {"1000001000", 2},  {"1100101001", 3},  {"0001000000", 9},  {"0000100000", 8},
    {"0011000000", 5},  {"0010010100", 3},  {"0000110010", 2},  {"0000010000", 7},  {"0000001000", 6},
    {"0000011000", 4},  {"0000010100", 3},  {"0000000100", 8},  {"0000000010", 9},  {"0000000011", 4},
    {"0000000001", 7},  {"1000000110", 2},  {"0100100011", 1},  {"0010001000", -2}, {"0000000101", 3},
};

std::string pims(bool same_gamma) {
  std::string s = " group=1 S rows=3 cols=3 triang constant=1;\n group=1 Gamma'' rows=3 cols=3 triang constant=2;\n";
  s += " group=1 Gamma' rows=2 cols=2 triang constant=" + std::string(same_gamma ? "2" : "2") + ";\n";
  for (int m = 1; m <= 4; ++m) {
    const std::string where = " group=1 p Session " + std::to_string(m);
    const std::string real = std::to_string(2 + m);
    s += where + " rows=1 cols=" + std::to_string(lengths[static_cast<std::size_t>(m - 1)]) + " square constant=" + real + ";\n";
    s += " group=1 c Session " + std::to_string(m) + " rows=1 cols=" +
         std::to_string(lengths[static_cast<std::size_t>(m - 1)] - 1) + " square constant=" + real + ";\n";
  }
  return s;
}

// The test's model: S(.), Gamma'' = Gamma' (or none), p = c of each session.
ro::Model model_of(const std::vector<double>& b, bool emigration) {
  ro::Model m;
  m.ends = ends;
  m.dt = {0, 1, 1, 2};
  const double S = cs::expit(b[0]), G = emigration ? cs::expit(b[1]) : 0.0;
  m.S = [S](int, int) { return S; };
  m.G2 = [G](int, int) { return G; };
  m.G1 = [G](int, int) { return G; };
  m.capture = [b](int period) {
    const double p = cs::expit(b[static_cast<std::size_t>(1 + period)]);
    return cs::Capture{repeat(p, 4), repeat(p, 4)};
  };
  return m;
}

// A column of the session table of a model: N-hat (1) or its standard error (2).
std::vector<double> n_hats(const std::string& listing, const std::string& model, int column = 1) {
  std::vector<double> out;
  const auto at = listing.find("Population Estimates of " + model);
  EXPECT_NE(at, std::string::npos) << listing;
  if (at == std::string::npos) return out;
  const std::regex row("^ +\\d+ +\\d+ +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$");
  std::istringstream lines(listing.substr(at));
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) break;
    out.push_back(std::stod(m[static_cast<std::size_t>(column)]));
  }
  return out;
}

std::string data_text(const std::string& etype = "rdhuggins") {
  return vorl_test::chmatrix_text(10, data, "etype=" + etype, intervals);
}

TEST(RobustFit, HugginsRobustDesignWithoutAndWithRandomEmigration) {
  struct Case {
    std::string name;
    bool emigration;
  };
  for (const Case& c : {Case{"none", false}, Case{"random", true}}) {
    SCOPED_TRACE(c.name);
    std::string input = data_text() + "proc estimate link=logit;\n model={" + c.name + "};\n" + pims(true) +
                        " design matrix constraints=6 covariates=6 identity;\n";
    if (!c.emigration) input += " fixed=1;\n parm(2)=0;\n";
    const Job j = run("robust_" + c.name, input);
    expect_fitted(j);
    const auto f = [&](const std::vector<double>& b) {
      std::vector<double> x = b;
      if (!c.emigration) x.insert(x.begin() + 1, 0.0);
      return ro::m2ll(data, model_of(x, c.emigration));
    };
    std::vector<double> start(c.emigration ? 6 : 5, 0.0);
    start[0] = 1.0;
    if (c.emigration) start[1] = -1.0;
    const auto want = cs::minimise(f, start);
    EXPECT_TRUE(same_m2ll(m2ll(j, c.name), want.value));
    // N-hat of each session: the animals caught in it over p*.
    std::vector<double> x = want.x;
    if (!c.emigration) x.insert(x.begin() + 1, 0.0);
    const auto printed = n_hats(j.listing, "{" + c.name + "}");
    const auto printed_se = n_hats(j.listing, "{" + c.name + "}", 2);
    ASSERT_EQ(printed.size(), 4u);
    ASSERT_EQ(printed_se.size(), 4u);
    for (int m = 1; m <= 4; ++m) {
      double M = 0;
      const int b = m == 1 ? 0 : ends[static_cast<std::size_t>(m - 2)];
      for (const cs::Line& l : data)
        if (l.h.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(lengths[static_cast<std::size_t>(m - 1)]))
                .find('1') != std::string::npos)
          M += std::abs(l.n);
      const double p = cs::expit(x[static_cast<std::size_t>(1 + m)]);
      const int L = lengths[static_cast<std::size_t>(m - 1)];
      const double pstar = 1 - std::pow(1 - p, L);
      EXPECT_TRUE(vorl_test::near(printed[static_cast<std::size_t>(m - 1)], M / pstar, 2e-4)) << "session " << m;
      // Its standard error: the sampling variance M (1 - p*) / p*^2 and the
      // delta method over the session's capture beta, whose variance is the
      // inverse of half the Hessian of the test's own -2logL.
      const std::size_t ib = static_cast<std::size_t>(c.emigration ? 1 + m : m);
      const double dN = -M / (pstar * pstar) * L * std::pow(1 - p, L - 1) * p * (1 - p);
      const double se = std::sqrt(M * (1 - pstar) / (pstar * pstar) + dN * dN * want.inverse[ib][ib]);
      EXPECT_TRUE(vorl_test::near(printed_se[static_cast<std::size_t>(m - 1)], se, 2e-3)) << "session " << m;
    }
  }
}

// The full likelihood: each session's closed part unconditional, and its
// f0 animals never caught (on the log scale, one per session) in a term of
// their own: f0 ln P(never caught) + ln (f0 + M)! / f0!.
TEST(RobustFit, FullLikelihoodRobustDesignWithF0OfEachSession) {
  std::string input = data_text("robust") + "proc estimate link=logit;\n model={full};\n" + pims(true);
  for (int m = 1; m <= 4; ++m)
    input += " group=1 f0 Session " + std::to_string(m) + " rows=1 cols=1 square constant=" + std::to_string(6 + m) + ";\n";
  input += " design matrix constraints=10 covariates=10 identity;\n fixed=1;\n parm(2)=0;\n";
  const Job j = run("robust_full", input);
  expect_fitted(j);
  std::vector<double> M(4, 0.0);
  for (int m = 1; m <= 4; ++m) {
    const int b = m == 1 ? 0 : ends[static_cast<std::size_t>(m - 2)];
    for (const cs::Line& l : data)
      if (l.h.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(lengths[static_cast<std::size_t>(m - 1)]))
              .find('1') != std::string::npos)
        M[static_cast<std::size_t>(m - 1)] += std::abs(l.n);
  }
  // Betas: S, p of sessions 1..4, ln f0 of sessions 1..4.
  const auto f = [&](const std::vector<double>& b) {
    std::vector<double> x(b.begin(), b.begin() + 5);
    x.insert(x.begin() + 1, 0.0);
    ro::Model md = model_of(x, false);
    md.conditional = false;
    double v = ro::m2ll(data, md);
    for (int m = 1; m <= 4; ++m) {
      const double f0 = std::exp(b[static_cast<std::size_t>(4 + m)]);
      const double p = cs::expit(b[static_cast<std::size_t>(m)]), caught = M[static_cast<std::size_t>(m - 1)];
      v -= 2 * (f0 * lengths[static_cast<std::size_t>(m - 1)] * std::log(1 - p) + std::lgamma(f0 + caught + 1) -
                std::lgamma(f0 + 1));
    }
    return v;
  };
  const auto want = cs::minimise(f, {1.0, 0.0, 0.0, 0.0, 0.0, 3.0, 3.0, 3.0, 3.0});
  EXPECT_TRUE(same_m2ll(m2ll(j, "full"), want.value));
  // N-hat of each session: M + f0.
  const auto printed = n_hats(j.listing, "{full}");
  ASSERT_EQ(printed.size(), 4u);
  for (int m = 1; m <= 4; ++m)
    EXPECT_TRUE(vorl_test::near(printed[static_cast<std::size_t>(m - 1)],
                                M[static_cast<std::size_t>(m - 1)] + std::exp(want.x[static_cast<std::size_t>(4 + m)]), 2e-4))
        << "session " << m;
}

// Misidentification with one alpha for every session: -2logL, and N-hat of
// each session alpha M / p*.
TEST(RobustFit, MisidentifiedHugginsRobustDesign) {
  std::string input = data_text("rdidhuggins") + "proc estimate link=logit;\n model={misread};\n" + pims(true);
  for (int m = 1; m <= 4; ++m) input += " group=1 alpha Session " + std::to_string(m) + " rows=1 cols=1 square constant=7;\n";
  input += " design matrix constraints=7 covariates=7 identity;\n fixed=1;\n parm(2)=0;\n";
  const Job j = run("robust_misread", input);
  expect_fitted(j);
  // Betas: S, p of sessions 1..4, alpha.
  auto model = [](const std::vector<double>& b) {
    std::vector<double> x(b.begin(), b.begin() + 5);
    x.insert(x.begin() + 1, 0.0);
    ro::Model md = model_of(x, false);
    const double a = cs::expit(b[5]);
    md.alpha = [a](int) { return a; };
    return md;
  };
  const auto want =
      cs::minimise([&](const std::vector<double>& b) { return ro::misidentified_m2ll(data, model(b)); }, {1.0, 0.0, 0.0, 0.0, 0.0, 2.0});
  EXPECT_TRUE(same_m2ll(m2ll(j, "misread"), want.value));
  const auto printed = n_hats(j.listing, "{misread}");
  ASSERT_EQ(printed.size(), 4u);
  for (int m = 1; m <= 4; ++m) {
    double M = 0;
    const int b = m == 1 ? 0 : ends[static_cast<std::size_t>(m - 2)];
    for (const cs::Line& l : data)
      if (l.h.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(lengths[static_cast<std::size_t>(m - 1)]))
              .find('1') != std::string::npos)
        M += std::abs(l.n);
    const double p = cs::expit(want.x[static_cast<std::size_t>(m)]);
    const double pstar = 1 - std::pow(1 - p, lengths[static_cast<std::size_t>(m - 1)]);
    EXPECT_TRUE(vorl_test::near(printed[static_cast<std::size_t>(m - 1)], cs::expit(want.x[5]) * M / pstar, 2e-4))
        << "session " << m;
  }
}

TEST(RobustFit, AHistoryWithNoCaptureIsRefusedWhenRead) {
  const Job j = run("robust_never_caught", "proc chmatrix occasions=4 groups=1 hist=2 etype=rdhuggins;\n"
                                           " time intervals 0 1 0;\n 1010 3;\n 0000 2;\n");
  EXPECT_EQ(j.result.status, 1);
  EXPECT_NE(j.listing.find("History number 2 Animal was never released"), std::string::npos) << j.listing;
}

}  // namespace
