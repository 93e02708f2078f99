// Occupancy fitted end to end by the vorl program: each -2logL equals the
// maximum of the test's own likelihood, the sum over latent occupancy
// sequences of occupancy_oracle.h (for the random effects on a fine grid of
// the test's own), and the derived occupancy of every season, its rate of
// change and odds ratio, and the derived colonisation or extinction equal
// the test's own formulas at that maximum. The seasons are cut by unequal
// intervals, which do nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/closed_jobs.h"
#include "e2e/occupancy_data.h"
#include "likelihood/closed_study.h"
#include "likelihood/occupancy_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace oo = occupancy_oracle;
namespace od = occupancy_data;
using namespace closed_jobs;

namespace {

const std::vector<int> ends = {2, 5, 7};
const std::string intervals = " time intervals 0 3 0 0 0.5 0;\n";

std::string data_text(const cs::Study& s, const std::string& etype, bool seasons) {
  return vorl_test::chmatrix_text(cs::occasions(s), s, "etype=" + etype, seasons ? intervals : "");
}

// -2 ln L of the data under the model.
double m2ll_of(const cs::Study& s, const oo::Model& m) {
  double sum = 0;
  for (const cs::Line& l : s) sum += l.n * std::log(oo::probability(l.h, m));
  return -2 * sum;
}

// A season function remembered for one parameter vector (the grid of the
// random effects is costly and many sites share a season's cells).
std::function<double(const std::string&, int, bool)> remembered(
    std::function<double(const std::string&, int, bool)> f) {
  auto memo = std::make_shared<std::map<std::tuple<std::string, int, bool>, double>>();
  return [f, memo](const std::string& cells, int k, bool occupied) {
    const auto key = std::make_tuple(cells, k, occupied);
    const auto it = memo->find(key);
    if (it != memo->end()) return it->second;
    const double v = f(cells, k, occupied);
    (*memo)[key] = v;
    return v;
  };
}

// The rows of the table that follows a title: the numbers after the row's
// labels (one label, or group and occasion).
std::vector<std::vector<double>> rows_after(const std::string& listing, const std::string& title, int labels) {
  std::vector<std::vector<double>> out;
  const auto at = listing.find(title);
  EXPECT_NE(at, std::string::npos) << title;
  if (at == std::string::npos) return out;
  const std::regex row(labels == 1 ? "^ +\\d+ +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$"
                                   : "^ +\\d+ +\\d+ +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$");
  std::istringstream lines(listing.substr(at));
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) break;
    out.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  return out;
}

// Estimates printed to 7 significant digits of values the test computes at
// its own optimum.
void expect_estimates(const std::vector<std::vector<double>>& rows, const std::vector<double>& want,
                      const std::string& what) {
  ASSERT_EQ(rows.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(vorl_test::near(rows[i][0], want[i], 2e-5, 1e-6)) << what << " row " << i + 1;
}

// ---- one season ---------------------------------------------------------------

TEST(OccupancyFit, OneSeasonWithSurveysNotMade) {
  struct Case {
    std::string name, pims;
    int betas;
    std::function<double(const std::vector<double>&, int i)> p;  // p of survey i
  };
  const std::vector<Case> cases = {
      {"p(.)Psi(.)", " group=1 p rows=1 cols=5 square constant=1;\n group=1 Psi rows=1 cols=1 square constant=2;\n", 2,
       [](const std::vector<double>& b, int) { return cs::expit(b[0]); }},
      {"p(t)Psi(.)", " group=1 p rows=1 cols=5 square time=1;\n group=1 Psi rows=1 cols=1 square constant=6;\n", 6,
       [](const std::vector<double>& b, int i) { return cs::expit(b[static_cast<std::size_t>(i - 1)]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Job j = run("occupancy_" + std::to_string(c.betas), data_text(od::one_season, "occupancy", false) +
                                                                  estimate(c.name, c.pims, c.betas));
    expect_fitted(j);
    auto model = [&](const std::vector<double>& b) {
      oo::Model m;
      m.ends = {5};
      const double psi = cs::expit(b.back());
      m.psi1 = [psi] { return psi; };
      m.eps = m.gam = [](int) { return 0.0; };
      m.season = oo::plain([&c, b](int, int i) { return c.p(b, i); });
      return m;
    };
    const auto want = cs::minimise([&](const std::vector<double>& b) { return m2ll_of(od::one_season, model(b)); },
                                   std::vector<double>(static_cast<std::size_t>(c.betas), 0.0));
    EXPECT_TRUE(same_m2ll(m2ll(j, c.name), want.value));
    // Psi-hat and its standard error by the delta method over the test's
    // own inverse of half the Hessian.
    const auto rows = rows_after(j.listing, "Occupancy Estimates of {" + c.name + "}", 1);
    const double psi = cs::expit(want.x.back());
    expect_estimates(rows, {psi}, "Psi");
    const std::size_t last = want.x.size() - 1;
    const double se = psi * (1 - psi) * std::sqrt(want.inverse[last][last]);
    if (!rows.empty()) {
      EXPECT_TRUE(vorl_test::near(rows[0][1], se, 2e-3)) << "standard error";
    }
  }
}

// ---- several seasons --------------------------------------------------------------

// PIMs of p: one column per survey of each season, numbered as given.
std::string season_pims(const std::vector<std::string>& per_season) {
  std::string s;
  const std::vector<int> lengths = {2, 3, 2};
  for (int k = 1; k <= 3; ++k)
    s += " group=1 p Session " + std::to_string(k) + " rows=1 cols=" + std::to_string(lengths[static_cast<std::size_t>(k - 1)]) +
         " square " + per_season[static_cast<std::size_t>(k - 1)] + ";\n";
  return s;
}

TEST(OccupancyFit, SeasonsWithEpsilonAndGammaAndTheirDerivedOccupancy) {
  struct Case {
    std::string name;
    std::vector<std::string> p_pims;
    int betas;
    std::function<double(const std::vector<double>&, int k, int i)> p;
  };
  const std::vector<int> first = {0, 2, 5};  // surveys before each season
  const std::vector<Case> cases = {
      {"Psi(.)Epsilon(.)Gamma(.)p(season)", {"constant=4", "constant=5", "constant=6"}, 6,
       [](const std::vector<double>& b, int k, int) { return cs::expit(b[static_cast<std::size_t>(2 + k)]); }},
      {"Psi(.)Epsilon(.)Gamma(.)p(.)", {"constant=4", "constant=4", "constant=4"}, 4,
       [](const std::vector<double>& b, int, int) { return cs::expit(b[3]); }},
      {"Psi(.)Epsilon(.)Gamma(.)p(t)", {"time=4", "time=6", "time=9"}, 10,
       [first](const std::vector<double>& b, int k, int i) {
         return cs::expit(b[static_cast<std::size_t>(2 + first[static_cast<std::size_t>(k - 1)] + i)]);
       }},
  };
  const std::string fixed_pims = " group=1 Psi rows=1 cols=1 square constant=1;\n"
                                 " group=1 Epsilon rows=1 cols=2 square constant=2;\n"
                                 " group=1 Gamma rows=1 cols=2 square constant=3;\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Job j = run("rdoccupeg_" + std::to_string(c.betas),
                      data_text(od::three_seasons, "rdoccupeg", true) + estimate(c.name, fixed_pims + season_pims(c.p_pims), c.betas));
    expect_fitted(j);
    auto model = [&](const std::vector<double>& b) {
      oo::Model m;
      m.ends = ends;
      const double psi = cs::expit(b[0]), e = cs::expit(b[1]), g = cs::expit(b[2]);
      m.psi1 = [psi] { return psi; };
      m.eps = [e](int) { return e; };
      m.gam = [g](int) { return g; };
      m.season = oo::plain([&c, b](int k, int i) { return c.p(b, k, i); });
      return m;
    };
    std::vector<double> start(static_cast<std::size_t>(c.betas), 0.0);
    const auto want = cs::minimise([&](const std::vector<double>& b) { return m2ll_of(od::three_seasons, model(b)); }, start);
    EXPECT_TRUE(same_m2ll(m2ll(j, c.name), want.value));
    // Occupancy of each season by its own recursion, its rate of change and
    // the ratio of its odds.
    const double e = cs::expit(want.x[1]), g = cs::expit(want.x[2]);
    std::vector<double> psi = {cs::expit(want.x[0])};
    for (int t = 1; t < 3; ++t) psi.push_back(psi.back() * (1 - e) + (1 - psi.back()) * g);
    const std::string m = "{" + c.name + "}";
    expect_estimates(rows_after(j.listing, "Psi Estimates of " + m, 2), psi, "Psi");
    std::vector<double> lambda, odds;
    for (int t = 0; t < 2; ++t) {
      lambda.push_back(psi[static_cast<std::size_t>(t + 1)] / psi[static_cast<std::size_t>(t)]);
      odds.push_back((psi[static_cast<std::size_t>(t + 1)] / (1 - psi[static_cast<std::size_t>(t + 1)])) /
                     (psi[static_cast<std::size_t>(t)] / (1 - psi[static_cast<std::size_t>(t)])));
    }
    expect_estimates(rows_after(j.listing, "Lambda Estimates of " + m, 2), lambda, "Lambda");
    expect_estimates(rows_after(j.listing, "Lambda' Estimates of " + m, 2), odds, "Lambda'");
  }
}

// Psi of every season with Epsilon (Gamma derived) or Gamma (Epsilon
// derived): the fit, and the derived transitions with Lambda and Lambda'.
TEST(OccupancyFit, SeasonsWithPsiOfEverySeasonDeriveTheOtherTransition) {
  for (const bool epsilon_given : {true, false}) {
    const std::string etype = epsilon_given ? "rdoccuppe" : "rdoccuppg";
    const std::string given = epsilon_given ? "Epsilon" : "Gamma";
    const std::string name = "Psi(t)" + given + "(.)p(.)";
    SCOPED_TRACE(name);
    const std::string pims = " group=1 Psi rows=1 cols=3 square time=1;\n group=1 " + given +
                             " rows=1 cols=2 square constant=4;\n" + season_pims({"constant=5", "constant=5", "constant=5"});
    const Job j = run(etype, data_text(od::three_seasons, etype, true) + estimate(name, pims, 5));
    expect_fitted(j);
    // The transition that keeps the modelled occupancies consistent.
    auto derived = [epsilon_given](double now, double next, double x) {
      return epsilon_given ? (next - (1 - x) * now) / (1 - now) : 1 - (next - (1 - now) * x) / now;
    };
    auto model = [&](const std::vector<double>& b) {
      oo::Model m;
      m.ends = ends;
      auto psi = [b](int k) { return cs::expit(b[static_cast<std::size_t>(k - 1)]); };
      const double x = cs::expit(b[3]);
      m.psi1 = [psi] { return psi(1); };
      auto other = [=](int k) { return std::min(1.0, std::max(0.0, derived(psi(k), psi(k + 1), x))); };
      m.eps = epsilon_given ? std::function<double(int)>([x](int) { return x; }) : std::function<double(int)>(other);
      m.gam = epsilon_given ? std::function<double(int)>(other) : std::function<double(int)>([x](int) { return x; });
      const double p = cs::expit(b[4]);
      m.season = oo::plain([p](int, int) { return p; });
      return m;
    };
    const auto want = cs::minimise([&](const std::vector<double>& b) { return m2ll_of(od::three_seasons, model(b)); },
                                   {0.3, 0.3, 0.3, -1.0, 0.0});
    EXPECT_TRUE(same_m2ll(m2ll(j, name), want.value));
    std::vector<double> psi;
    for (int k = 0; k < 3; ++k) psi.push_back(cs::expit(want.x[static_cast<std::size_t>(k)]));
    std::vector<double> other, lambda, odds;
    for (int t = 0; t < 2; ++t) {
      const double now = psi[static_cast<std::size_t>(t)], next = psi[static_cast<std::size_t>(t + 1)];
      other.push_back(derived(now, next, cs::expit(want.x[3])));
      lambda.push_back(next / now);
      odds.push_back((next / (1 - next)) / (now / (1 - now)));
    }
    const std::string m = "{" + name + "}";
    expect_estimates(rows_after(j.listing, std::string(epsilon_given ? "Gamma" : "Epsilon") + " Estimates of " + m, 2),
                     other, "derived transition");
    expect_estimates(rows_after(j.listing, "Lambda Estimates of " + m, 2), lambda, "Lambda");
    expect_estimates(rows_after(j.listing, "Lambda' Estimates of " + m, 2), odds, "Lambda'");
  }
}

// ---- random site effects ------------------------------------------------------------

TEST(OccupancyFit, RandomSiteEffectsMatchAFineGridAndAnyThreadCount) {
  struct Case {
    std::string etype, name, pims;
    const cs::Study* data;
    bool seasons;
    int betas;
    std::vector<double> start;
  };
  const std::vector<Case> cases = {
      {"occupancyre", "sigmap(.)p(.)Psi(.)",
       " group=1 sigmap rows=1 cols=1 square constant=1;\n group=1 p rows=1 cols=5 square constant=2;\n"
       " group=1 Psi rows=1 cols=1 square constant=3;\n",
       &od::one_season_random, false, 3, {0.0, 0.0, 0.0}},
      {"rdoccupreeg", "Psi(.)Epsilon(.)Gamma(.)sigmap(.)p(.)",
       " group=1 Psi rows=1 cols=1 square constant=1;\n group=1 Epsilon rows=1 cols=2 square constant=2;\n"
       " group=1 Gamma rows=1 cols=2 square constant=3;\n"
       " group=1 sigmap Session 1 rows=1 cols=1 square constant=4;\n"
       " group=1 sigmap Session 2 rows=1 cols=1 square constant=4;\n"
       " group=1 sigmap Session 3 rows=1 cols=1 square constant=4;\n" +
           season_pims({"constant=5", "constant=5", "constant=5"}),
       &od::three_seasons_random, true, 5, {0.0, -1.0, -1.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etype);
    const std::string input = data_text(*c.data, c.etype, c.seasons) + estimate(c.name, c.pims, c.betas);
    const Job one = run(c.etype + "_1", input, {"threads=1"});
    const Job eight = run(c.etype + "_8", input, {"threads=8"});
    expect_fitted(one);
    expect_fitted(eight);
    // The same digits from one thread and from eight.
    const auto printed = [&](const Job& j) {
      const std::string label = "-2logL {" + c.name + "} = ";
      const auto at = j.listing.find(label);
      return at == std::string::npos ? std::string() : j.listing.substr(at, j.listing.find('\n', at) - at);
    };
    EXPECT_FALSE(printed(one).empty());
    EXPECT_EQ(printed(one), printed(eight));
    // The sigma of the site effect is on the log scale, the rest logit. A
    // grid of 600 intervals over +-10 sigma integrates these smooth
    // integrands to far below the printed digits of -2logL.
    const int grid = 600;
    auto model = [&](const std::vector<double>& b) {
      oo::Model m;
      if (c.seasons) {
        m.ends = ends;
        const double psi = cs::expit(b[0]), e = cs::expit(b[1]), g = cs::expit(b[2]);
        const double sigma = std::exp(b[3]), p = cs::expit(b[4]);
        m.psi1 = [psi] { return psi; };
        m.eps = [e](int) { return e; };
        m.gam = [g](int) { return g; };
        m.season = remembered(oo::random_effect([sigma](int) { return sigma; }, [p](int, int) { return p; }, grid));
      } else {
        m.ends = {5};
        const double sigma = std::exp(b[0]), p = cs::expit(b[1]), psi = cs::expit(b[2]);
        m.psi1 = [psi] { return psi; };
        m.eps = m.gam = [](int) { return 0.0; };
        m.season = remembered(oo::random_effect([sigma](int) { return sigma; }, [p](int, int) { return p; }, grid));
      }
      return m;
    };
    const auto want = cs::minimise([&](const std::vector<double>& b) { return m2ll_of(*c.data, model(b)); }, c.start);
    EXPECT_TRUE(same_m2ll(m2ll(one, c.name), want.value));
  }
}

}  // namespace
