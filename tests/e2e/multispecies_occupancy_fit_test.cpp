// Multi-species occupancy fitted end to end by the vorl program on sites
// simulated by the test: -2logL equals the maximum of the test's own
// likelihood (the enumeration of every set of species a site may hold), and
// the derived probability of every community state, with its standard
// error, equals the test's own formula at that maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "likelihood/closed_study.h"
#include "likelihood/multispecies_occupancy_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace mo = multispecies_oracle;
using namespace closed_jobs;

namespace {

struct Study {
  int n, K;
  std::map<std::string, int> sites;
};

std::string data_text(const Study& s) {
  return vorl_test::chmatrix_text(s.K, s.sites, "mixtures=" + std::to_string(s.n) + " etype=NSpeciesOcc");
}

// f of every state its own beta, then p of each species constant over the
// surveys; an identity design.
std::string model_text(const std::string& name, const Study& s) {
  const int S = (1 << s.n) - 1;
  std::string text = "proc estimate link=logit;\n model={" + name + "};\n group=1 f rows=" + std::to_string(S) +
                     " cols=1 square;\n";
  for (int t = 1; t <= S; ++t) text += " " + std::to_string(t) + ";\n";
  text += " group=1 p rows=" + std::to_string(s.n) + " cols=" + std::to_string(s.K) + " square;\n";
  for (int r = 1; r <= s.n; ++r) {
    for (int i = 1; i <= s.K; ++i) text += " " + std::to_string(S + r);
    text += ";\n";
  }
  const std::string betas = std::to_string(S + s.n);
  return text + " design matrix constraints=" + betas + " covariates=" + betas + " identity;\n";
}

mo::Community community_of(const std::vector<double>& b, int n, int K) {
  mo::Community c;
  c.n = n;
  const std::size_t S = static_cast<std::size_t>((1 << n) - 1);
  c.f.assign(b.begin(), b.begin() + static_cast<long>(S));
  for (int s = 0; s < n; ++s) c.p.push_back(std::vector<double>(static_cast<std::size_t>(K), cs::expit(b[S + static_cast<std::size_t>(s)])));
  return c;
}

double m2ll_of(const Study& s, const std::vector<double>& b) {
  const mo::Community c = community_of(b, s.n, s.K);
  double sum = 0;
  for (const auto& [h, count] : s.sites) sum += count * std::log(mo::probability(h, c));
  return -2 * sum;
}

struct Row {
  int group;
  std::string label;
  double est, se, lower, upper;
};

std::vector<Row> derived_rows(const std::string& listing, const std::string& title) {
  std::vector<Row> out;
  const auto at = listing.find(title);
  EXPECT_NE(at, std::string::npos) << title;
  if (at == std::string::npos) return out;
  const std::regex row("^ +(\\d+) (Psi[01]+) +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$");
  std::istringstream lines(listing.substr(at));
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) break;
    out.push_back({std::stoi(m[1]), m[2], std::stod(m[3]), std::stod(m[4]), std::stod(m[5]), std::stod(m[6])});
  }
  return out;
}

void fit_and_check(const Study& s, const std::string& name, const std::string& tag) {
  const Job j = run("multispecies_" + tag, data_text(s) + model_text(name, s));
  expect_fitted(j);
  const int S = (1 << s.n) - 1;
  const auto want = cs::minimise([&](const std::vector<double>& b) { return m2ll_of(s, b); },
                                 std::vector<double>(static_cast<std::size_t>(S + s.n), 0.0));
  EXPECT_TRUE(same_m2ll(m2ll(j, name), want.value));

  // The probability of every state at the test's maximum, its standard
  // error by the delta method over the test's own inverse of half the
  // Hessian, and the limits on the logit scale.
  const auto rows = derived_rows(j.listing, "Occupancy Estimates (psi) of {" + name + "}");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(S + 1));
  const auto psi_at = [&](const std::vector<double>& b) { return mo::state_probabilities(community_of(b, s.n, s.K)); };
  const auto psi = psi_at(want.x);
  const std::size_t d = want.x.size();
  for (int z = 0; z <= S; ++z) {
    SCOPED_TRACE("state " + std::to_string(z));
    const Row& r = rows[static_cast<std::size_t>(z)];
    EXPECT_EQ(r.group, 1);
    std::string label = "Psi";
    for (int sp = 1; sp <= s.n; ++sp) label += ((z >> (sp - 1)) & 1) != 0 ? '1' : '0';
    EXPECT_EQ(r.label, label);
    const double est = psi[static_cast<std::size_t>(z)];
    EXPECT_TRUE(vorl_test::near(r.est, est, 2e-5, 1e-6));
    std::vector<double> grad(d);
    for (std::size_t k = 0; k < d; ++k) {
      std::vector<double> up = want.x, down = want.x;
      up[k] += 1e-6;
      down[k] -= 1e-6;
      grad[k] = (psi_at(up)[static_cast<std::size_t>(z)] - psi_at(down)[static_cast<std::size_t>(z)]) / 2e-6;
    }
    double var = 0;
    for (std::size_t a = 0; a < d; ++a)
      for (std::size_t b = 0; b < d; ++b) var += grad[a] * want.inverse[a][b] * grad[b];
    const double se = std::sqrt(var);
    EXPECT_TRUE(vorl_test::near(r.se, se, 2e-3)) << "standard error";
    // Logit limits from the printed estimate and standard error.
    const double logit = std::log(r.est / (1 - r.est)), half = 1.96 * r.se / (r.est * (1 - r.est));
    EXPECT_TRUE(vorl_test::near(r.lower, cs::expit(logit - half), 1e-4)) << "lower limit";
    EXPECT_TRUE(vorl_test::near(r.upper, cs::expit(logit + half), 1e-4)) << "upper limit";
  }
}

TEST(MultiSpeciesOccupancyFit, TwoSpecies) {
  mo::Community truth;
  truth.n = 2;
  truth.f = {0.3, -0.4, 0.9};
  truth.p = {{0.45, 0.5, 0.4, 0.55}, {0.35, 0.3, 0.4, 0.3}};
  const Study s{2, 4, mo::simulate(truth, 4, 300, 0.9, 20261217)};
  fit_and_check(s, "f(state)p(species)", "two");
}

TEST(MultiSpeciesOccupancyFit, ThreeSpecies) {
  mo::Community truth;
  truth.n = 3;
  truth.f = {0.1, -0.2, 0.5, -0.4, 0.3, 0.2, 0.0};
  truth.p = {{0.5, 0.5, 0.5, 0.5}, {0.4, 0.4, 0.4, 0.4}, {0.6, 0.6, 0.6, 0.6}};
  const Study s{3, 4, mo::simulate(truth, 4, 600, 0.9, 177)};
  fit_and_check(s, "f(state)p(species)", "three");
}

TEST(MultiSpeciesOccupancyFit, OneAndEightThreadsGiveTheSameListing) {
  mo::Community truth;
  truth.n = 2;
  truth.f = {-0.2, 0.4, 0.5};
  truth.p = {{0.4, 0.4, 0.4}, {0.5, 0.5, 0.5}};
  const Study s{2, 3, mo::simulate(truth, 3, 200, 0.85, 8)};
  const std::string input = data_text(s) + model_text("threads", s);
  const Job one = run("multispecies_threads_1", input, {"threads=1"});
  const Job eight = run("multispecies_threads_8", input, {"threads=8"});
  expect_fitted(one);
  expect_fitted(eight);
  // Everything from the fit on, thread counts and timings masked.
  auto from_fit = [](const std::string& l) {
    const std::string m = vorl_test::mask_listing(l);
    return m.substr(std::min(m.size(), m.find("-2logL")));
  };
  EXPECT_EQ(from_fit(one.listing), from_fit(eight.listing));
  EXPECT_NE(one.listing.find("Occupancy Estimates (psi) of {threads}"), std::string::npos);
}

}  // namespace
