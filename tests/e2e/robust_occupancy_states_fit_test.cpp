// Occupancy over seasons with ordered levels of occupancy (chains of
// conditional probabilities, or rows with a remainder) and with two
// interacting species, fitted end to end by the vorl program on small
// simulated studies: each -2logL equals the maximum of the test's own
// likelihood (the sum over latent state sequences of
// robust_occupancy_states_oracle.h), the run ends normally, and the derived
// values printed equal the test's own formulas at that maximum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "likelihood/closed_study.h"
#include "likelihood/robust_occupancy_states_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace oracle = robust_occupancy_states_oracle;
using namespace closed_jobs;
using oracle::Matrix;

namespace {

using vorl_test::history_records;

using Betas = std::vector<double>;

// Every string of n cells over the codes (cells of `width` characters).
std::vector<std::string> every(const std::string& codes, int n, std::size_t width) {
  std::vector<std::string> all{""};
  for (int j = 0; j < n; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (std::size_t c = 0; c < codes.size(); c += width) next.push_back(h + codes.substr(c, width));
    all.swap(next);
  }
  return all;
}

// `sites` histories drawn from their probabilities with a generator of the
// test's own (the same draws on every machine), tallied.
cs::Study simulate(const std::vector<std::string>& histories, const std::function<double(const std::string&)>& p,
                   int sites, std::uint64_t seed) {
  std::vector<double> cumulative;
  double total = 0;
  for (const auto& h : histories) cumulative.push_back(total += p(h));
  std::vector<int> counts(histories.size(), 0);
  vorl_test::Lcg64 draws{seed};
  for (int s = 0; s < sites; ++s) {
    const double u = draws() * total;
    std::size_t i = 0;
    while (i + 1 < cumulative.size() && cumulative[i] <= u) ++i;
    ++counts[i];
  }
  cs::Study out;
  for (std::size_t i = 0; i < histories.size(); ++i)
    if (counts[i] > 0) out.push_back({histories[i], counts[i]});
  return out;
}

double m2ll_of(const cs::Study& s, const std::function<double(const std::string&)>& p) {
  double sum = 0;
  for (const cs::Line& l : s) sum += l.n * std::log(p(l.h));
  return -2 * sum;
}

// The estimates of the table that follows a title: the first number after
// `labels` integer labels on each row.
std::vector<double> estimates_after(const std::string& listing, const std::string& title, int labels) {
  std::vector<double> out;
  const auto at = listing.find(title);
  EXPECT_NE(at, std::string::npos) << title;
  if (at == std::string::npos) return out;
  std::string pattern = "^";
  for (int k = 0; k < labels; ++k) pattern += " +\\d+";
  pattern += " +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$";
  const std::regex row(pattern);
  std::istringstream lines(listing.substr(at));
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) break;
    out.push_back(std::stod(m[1]));
  }
  return out;
}

// Estimates printed to 7 significant digits (or to 1e-7 near zero) of
// values the test computes at its own optimum.
void expect_estimates(const std::vector<double>& printed, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(printed.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(vorl_test::near(printed[i], want[i], 2e-5, 2e-6)) << what << " row " << i + 1;
}

void expect_normal_exit(const Job& j) {
  expect_fitted(j);
  EXPECT_NE(j.result.err.find("STOP NORMAL EXIT"), std::string::npos) << j.result.err;
}

// The state probabilities of every season carried by the transitions alone.
std::vector<std::vector<double>> states_by_season(const oracle::Levels& m) {
  std::vector<std::vector<double>> out{m.initial()};
  for (int k = 1; k < static_cast<int>(m.ends.size()); ++k) {
    const Matrix phi = m.transition(k);
    std::vector<double> next(static_cast<std::size_t>(m.S + 1), 0.0);
    for (int a = 0; a <= m.S; ++a)
      for (int b = 0; b <= m.S; ++b)
        next[static_cast<std::size_t>(b)] += out.back()[static_cast<std::size_t>(a)] * phi[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
    out.push_back(next);
  }
  return out;
}

// Five surveys in seasons of 2, 1 and 2; two occupied levels coded 1 and 2.
const std::string levels_data_head = " strata=2 etype=";
const std::string levels_data_tail = ";\n strata 1 2;\n time intervals 0 1 2 0;\n";
const oracle::Ends ends_5 = {2, 3, 5};
const std::vector<int> season_lengths = {2, 1, 2};

// PIMs of one detection parameter in every season, all one real.
std::string season_pims(const std::string& name, const std::string& where, int real) {
  std::string s;
  for (int k = 1; k <= 3; ++k)
    s += " group=1 " + name + " " + where + "Session " + std::to_string(k) + " rows=1 cols=" +
         std::to_string(season_lengths[static_cast<std::size_t>(k - 1)]) + " square constant=" + std::to_string(real) + ";\n";
  return s;
}

// ---- levels as chains ------------------------------------------------------------

// Phi0 of both columns, Psi[0], Psi[1], Psi[2], one R, p[1], p[2], Delta.
oracle::Levels chains(const Betas& b) {
  std::vector<double> r(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) r[i] = cs::expit(b[i]);
  oracle::Levels m;
  m.S = 2;
  m.ends = ends_5;
  m.initial = [r] { return std::vector<double>{1 - r[0], r[0] * (1 - r[1]), r[0] * r[1]}; };
  m.transition = [r](int) {
    Matrix phi;
    for (int a = 0; a <= 2; ++a) {
      const double occupied = r[static_cast<std::size_t>(2 + a)], level2 = r[5];
      phi.push_back({1 - occupied, occupied * (1 - level2), occupied * level2});
    }
    return phi;
  };
  m.detection = [r](int, int) {
    return Matrix{{1, 0, 0}, {1 - r[6], r[6], 0}, {1 - r[7], r[7] * (1 - r[8]), r[7] * r[8]}};
  };
  return m;
}

TEST(RobustOccupancyStatesFit, LevelChainsWithTheirDerivedStates) {
  const Betas truth = {cs::logit(0.6), cs::logit(0.35), cs::logit(0.3), cs::logit(0.7), cs::logit(0.85),
                       cs::logit(0.4), cs::logit(0.5), cs::logit(0.65), cs::logit(0.55)};
  const oracle::Levels true_model = chains(truth);
  const cs::Study data = simulate(every("012", 5, 1), [&](const std::string& h) { return oracle::probability(h, true_model); },
                                  400, 124);
  const std::string name = "Phi0(col)Psi(state)R(.)p(level)Delta(.)";
  std::string pims = " group=1 Phi0 rows=1 cols=2 square time=1;\n";
  for (int a = 0; a <= 2; ++a)
    pims += " group=1 Psi[" + std::to_string(a) + "] rows=1 cols=2 square constant=" + std::to_string(3 + a) + ";\n";
  for (int a = 0; a <= 2; ++a) pims += " group=1 R[" + std::to_string(a) + ",2] rows=1 cols=2 square constant=6;\n";
  pims += season_pims("p[1]", "", 7) + season_pims("p[2]", "", 8) + season_pims("Delta[2,2]", "", 9);
  const Job j = run("rdmsoccrepro", "proc chmatrix occasions=5 groups=1 hist=" + std::to_string(data.size()) +
                                        levels_data_head + "RDMSOccRepro" + levels_data_tail + history_records(data) +
                                        estimate(name, pims, 9));
  expect_normal_exit(j);
  auto f = [&](const Betas& b) {
    const oracle::Levels m = chains(b);
    return m2ll_of(data, [&](const std::string& h) { return oracle::probability(h, m); });
  };
  const auto want = cs::minimise(f, Betas(9, 0.0));
  EXPECT_TRUE(same_m2ll(m2ll(j, name), want.value));

  // Derived: the transition matrices, then the state probabilities of every
  // season.
  const oracle::Levels fitted = chains(want.x);
  const std::string m = "{" + name + "}";
  std::vector<double> phi;
  for (int t = 1; t <= 2; ++t)
    for (const auto& row : fitted.transition(t))
      for (double v : row) phi.push_back(v);
  expect_estimates(estimates_after(j.listing, "Estimates of Phi_t Matrices " + m, 4), phi, "Phi_t");
  const auto states = states_by_season(fitted);
  auto of_state = [&](int a, bool complement) {
    std::vector<double> v;
    for (const auto& s : states) v.push_back(complement ? 1 - s[static_cast<std::size_t>(a)] : s[static_cast<std::size_t>(a)]);
    return v;
  };
  expect_estimates(estimates_after(j.listing, "Estimates of Pr(Not Occupied) " + m, 2), of_state(0, false),
                   "not occupied");
  expect_estimates(estimates_after(j.listing, "Estimates of Pr(Occupied) " + m, 2), of_state(0, true), "occupied");
  expect_estimates(estimates_after(j.listing, "Estimates of Pr(Occupied Level 1) " + m, 2), of_state(1, false),
                   "level 1");
  expect_estimates(estimates_after(j.listing, "Estimates of Pr(Occupied Level 2) " + m, 2), of_state(2, false),
                   "level 2");
}

// Three levels as chains read more parameter types than the data type
// names (its names follow two levels): the model is refused when it is set
// up, naming the first one missing, instead of reading past the PIMs.
TEST(RobustOccupancyStatesFit, LevelChainsBeyondTheirNamesAreRefused) {
  std::string pims = " group=1 Phi0 rows=1 cols=3 square time=1;\n";
  int next = 4;
  for (const char* n : {"Psi[0]", "Psi[1]", "Psi[2]", "Psi[3]", "R[0,3]", "R[1,3]", "R[2,3]", "R[3,3]", "p[1]", "p[2]",
                        "p[3]", "Delta[3,3]"})
    pims += std::string(" group=1 ") + n + " rows=1 cols=2 square constant=" + std::to_string(next++) + ";\n";
  const Job j = run("rdmsoccrepro_three_levels",
                    "proc chmatrix occasions=3 groups=1 hist=2 strata=3 etype=RDMSOccRepro;\n strata 1 2 3;\n"
                    " time intervals 1 1;\n 013 2;\n 000 5;\n" +
                        estimate("three levels", pims, next - 1));
  EXPECT_EQ(j.result.status, 1);
  EXPECT_NE(j.listing.find("ERROR -- The PIM of parameter 14 for group 1, session 1 is missing"), std::string::npos)
      << j.listing;
}

// ---- levels as rows with a remainder ---------------------------------------------------

// Phi0 of levels 1 and 2; Psi 0 to 1, 0 to 2, to 0 from 1 and 2, between 1
// and 2 either way (the diagonal the remainder); p of level 1 seen as 1, of
// level 2 seen as 1 and as 2. The shares of one row are a multinomial logit
// set, so that their remainder stays a probability.
oracle::Levels general(const Betas& b) {
  std::vector<double> r(b.size());
  for (std::size_t i : {0, 2, 4, 7}) {
    const double d = 1 + std::exp(b[i]) + std::exp(b[i + 1]);
    r[i] = std::exp(b[i]) / d;
    r[i + 1] = std::exp(b[i + 1]) / d;
  }
  r[6] = cs::expit(b[6]);
  oracle::Levels m;
  m.S = 2;
  m.ends = ends_5;
  m.initial = [r] { return std::vector<double>{1 - r[0] - r[1], r[0], r[1]}; };
  m.transition = [r](int) {
    return Matrix{{1 - r[2] - r[3], r[2], r[3]}, {r[4], 1 - r[4] - r[5], r[5]}, {r[4], r[5], 1 - r[4] - r[5]}};
  };
  m.detection = [r](int, int) {
    return Matrix{{1, 0, 0}, {1 - r[6], r[6], 0}, {1 - r[7] - r[8], r[7], r[8]}};
  };
  return m;
}

TEST(RobustOccupancyStatesFit, GeneralRowsWithARemainderPerRow) {
  // Shares of a row given as the logarithms of their ratios to the remainder.
  const Betas truth = {std::log(0.35 / 0.4), std::log(0.25 / 0.4), std::log(0.2 / 0.7), std::log(0.1 / 0.7),
                       std::log(0.15 / 0.6), std::log(0.25 / 0.6), cs::logit(0.5),       std::log(0.2 / 0.3),
                       std::log(0.5 / 0.3)};
  const oracle::Levels true_model = general(truth);
  const cs::Study data = simulate(every("012", 5, 1), [&](const std::string& h) { return oracle::probability(h, true_model); },
                                  400, 125);
  const std::string name = "Phi0(level)Psi(from,to)p(true,seen)";
  std::string pims = " group=1 Phi0 rows=1 cols=2 square time=1;\n";
  const char* moves[][3] = {{"0", "1", "3"}, {"0", "2", "4"}, {"1", "0", "5"}, {"2", "0", "5"}, {"1", "2", "6"}, {"2", "1", "6"}};
  for (const auto& mv : moves)
    pims += std::string(" group=1 Psi ") + mv[0] + " to " + mv[1] + " rows=1 cols=2 square constant=" + mv[2] + ";\n";
  pims += season_pims("p[1,1]", "1:", 7) + season_pims("p[1,2]", "2:", 8) + season_pims("p[2,2]", "2:", 9);
  const Job j = run("rdmsoccupancy", "proc chmatrix occasions=5 groups=1 hist=" + std::to_string(data.size()) +
                                         levels_data_head + "RDMSOccupancy" + levels_data_tail + history_records(data) +
                                         estimate(name, pims, 9, "parm-specific") +
                                         " links;\n mlogit(1);\n mlogit(1);\n mlogit(2);\n mlogit(2);\n mlogit(3);\n"
                                         " mlogit(3);\n logit;\n mlogit(4);\n mlogit(4);\n");
  expect_normal_exit(j);
  auto f = [&](const Betas& b) {
    const oracle::Levels m = general(b);
    return m2ll_of(data, [&](const std::string& h) { return oracle::probability(h, m); });
  };
  const auto want = cs::minimise(f, Betas(9, 0.0));
  EXPECT_TRUE(same_m2ll(m2ll(j, name), want.value));
}

// ---- two species -------------------------------------------------------------------------

// Four surveys in seasons of 2, 1 and 1. Betas: PsiA, PsiBA, PsiBa; the
// colonisation of A (with or without B), of B, the extinction of A, of B;
// detection of A (alone or with B), of B.
oracle::TwoSpecies two_species(const Betas& b) {
  std::vector<double> r(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) r[i] = cs::expit(b[i]);
  oracle::TwoSpecies m;
  m.ends = {2, 3, 4};
  m.psiA = r[0];
  m.psiBA = r[1];
  m.psiBa = r[2];
  auto constant = [&r](std::size_t i) { return [v = r[i]](int) { return v; }; };
  m.gA = m.gAB = constant(3);
  m.gB = m.gBA = constant(4);
  m.eA = m.eAB = constant(5);
  m.eB = m.eBA = constant(6);
  auto survey = [&r](std::size_t i) { return [v = r[i]](int, int) { return v; }; };
  m.pA = m.rA = survey(7);
  m.pB = m.rBA = m.rBa = survey(8);
  return m;
}

TEST(RobustOccupancyStatesFit, TwoSpeciesWithTheirNineDerivedQuantities) {
  const Betas truth = {cs::logit(0.6), cs::logit(0.4), cs::logit(0.55), cs::logit(0.3), cs::logit(0.25),
                       cs::logit(0.2), cs::logit(0.3), cs::logit(0.6), cs::logit(0.45)};
  const oracle::TwoSpecies true_model = two_species(truth);
  std::vector<std::string> histories = every("11100100", 4, 2);
  // A few sites where one species or a whole survey went unrecorded.
  for (const char* h : {"1.0...00", ".1001100", "00..0.01", "10..0000"}) histories.push_back(h);
  const cs::Study data =
      simulate(histories, [&](const std::string& h) { return oracle::probability(h, true_model); }, 500, 141);
  const std::string name = "PsiA(.)PsiBA(.)PsiBa(.)Gamma(species)Epsilon(species)p=r(species)";
  std::string pims;
  const char* first[] = {"PsiA", "PsiBA", "PsiBa"};
  for (int k = 0; k < 3; ++k)
    pims += std::string(" group=1 ") + first[k] + " rows=1 cols=1 square constant=" + std::to_string(k + 1) + ";\n";
  const char* changes[][2] = {{"GammaA", "4"}, {"GammaB", "5"}, {"GammaAB", "4"}, {"GammaBA", "5"},
                              {"EpsilonA", "6"}, {"EpsilonB", "7"}, {"EpsilonAB", "6"}, {"EpsilonBA", "7"}};
  for (const auto& c : changes)
    pims += std::string(" group=1 ") + c[0] + " rows=1 cols=2 square constant=" + c[1] + ";\n";
  const char* detections[][2] = {{"pA", "8"}, {"pB", "9"}, {"rA", "8"}, {"rBA", "9"}, {"rBa", "9"}};
  const int lengths[] = {2, 1, 1};
  for (const auto& d : detections)
    for (int k = 1; k <= 3; ++k)
      pims += std::string(" group=1 ") + d[0] + " Session " + std::to_string(k) + " rows=1 cols=" +
              std::to_string(lengths[k - 1]) + " square constant=" + d[1] + ";\n";
  const Job j = run("rd2spgeconocc", "proc chmatrix occasions=4 groups=1 hist=" + std::to_string(data.size()) +
                                         " etype=RD2SpGEConOcc;\n time intervals 0 1 1;\n" + history_records(data) +
                                         estimate(name, pims, 9));
  expect_normal_exit(j);
  auto f = [&](const Betas& b) {
    const oracle::TwoSpecies m = two_species(b);
    return m2ll_of(data, [&](const std::string& h) { return oracle::probability(h, m); });
  };
  const auto want = cs::minimise(f, Betas(9, 0.0));
  EXPECT_TRUE(same_m2ll(m2ll(j, name), want.value));

  // The nine quantities of every season from the joint states.
  const oracle::TwoSpecies fitted = two_species(want.x);
  const auto states = oracle::states_by_season(fitted);
  struct Quantity {
    std::string title;
    std::function<double(const std::vector<double>& s, int t)> value;
  };
  const std::vector<Quantity> quantities = {
      {"Species A Occupancy of ", [](const auto& s, int) { return s[0] + s[1]; }},
      {"Speciecs B given A Occupancy of ",
       [&](const auto& s, int t) { return t == 1 ? fitted.psiBA : s[0] / (s[0] + s[1]); }},
      {"Speciecs B given not A Occupancy of ",
       [&](const auto& s, int t) { return t == 1 ? fitted.psiBa : s[2] / (s[2] + s[3]); }},
      {"Species B Occupancy of ", [](const auto& s, int) { return s[0] + s[2]; }},
      {"Both Species Occupancy of ", [](const auto& s, int) { return s[0]; }},
      {"Species Interaction Factors of ", [](const auto& s, int) { return s[0] / ((s[0] + s[1]) * (s[0] + s[2])); }},
      {"Species A only of ", [](const auto& s, int) { return s[1]; }},
      {"Species B only of ", [](const auto& s, int) { return s[2]; }},
      {"Unoccupied of ", [](const auto& s, int) { return s[3]; }},
  };
  for (const Quantity& q : quantities) {
    std::vector<double> v;
    for (int t = 1; t <= 3; ++t) v.push_back(q.value(states[static_cast<std::size_t>(t - 1)], t));
    expect_estimates(estimates_after(j.listing, q.title + "{" + name + "}", 2), v, q.title);
  }
}

}  // namespace
