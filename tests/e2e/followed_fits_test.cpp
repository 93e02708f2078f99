// Fits of the followed designs through the vorl program, end to end: each
// fitted -2logL is the maximum of the likelihood the test writes itself
// (the hidden-fate probabilities of likelihood/followed_oracles.h, maximised
// by the test's own search), and known fate's estimates are its closed
// forms. The data come in through the matrix blocks where the design has
// one, and the residual file shows the histories and tallies they make.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/data_types.h"
#include "likelihood/followed_oracles.h"
#include "likelihood/open_models_oracle.h"
#include "support/family_histories.h"
#include "support/job.h"
#include "support/minimise.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace {

using oracle::History;
using vorl_test::number_after;

History cells_of(const std::string& text) {
  History h;
  for (std::size_t j = 0; j + 1 < text.size(); j += 2) h.push_back({text[j], text[j + 1]});
  return h;
}

std::string text_of(const History& h) {
  std::string s;
  for (const Cell2& c : h) s += std::string{c[0], c[1]};
  return s;
}

struct Outcome {
  vorl_test::RunResult result;
  std::string listing, residuals;
};

Outcome run(const std::string& name, const std::string& input, const std::vector<std::string>& extra = {}) {
  Outcome r;
  const auto dir = vorl_test::fresh_dir(name);
  vorl_test::write_file(dir + "/job.inp", input);
  std::vector<std::string> args = {"nocolor", "i=job.inp", "o=job.lst", "r=job.res"};
  args.insert(args.end(), extra.begin(), extra.end());
  r.result = vorl_test::run_vorl(args, dir);
  r.listing = vorl_test::read_file(dir + "/job.lst");
  r.residuals = vorl_test::read_file(dir + "/job.res");
  return r;
}

// The rows of the residual file: history, observed and expected counts of
// group 1.
struct Residual {
  std::string history;
  double observed, expected;
};
std::vector<Residual> residuals(const std::string& file) {
  std::vector<Residual> rows;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line.substr(1));
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    if (fields.size() >= 3) rows.push_back({fields[0], std::stod(fields[1]), std::stod(fields[2])});
  }
  return rows;
}

// -2 ln L of counted histories under the probabilities p.
using Counts = std::map<std::string, double>;
double minus_two_loglike(const Counts& data, const std::function<double(const History&)>& p) {
  double s = 0.0;
  for (const auto& [h, n] : data) {
    if (n <= 0) continue;
    const double q = p(cells_of(h));
    // Parameters that give a history no chance (or a negative one) are out.
    if (!(q > 0.0)) return std::numeric_limits<double>::infinity();
    s += n * std::log(q);
  }
  return -2.0 * s;
}

// The maximum of the test's likelihood over parameters on the logit scale.
double fitted(const Counts& data, int parameters,
              const std::function<double(const History&, const std::vector<double>&)>& p, double start = 0.3) {
  auto objective = [&](const std::vector<double>& beta) {
    std::vector<double> theta(beta.size());
    for (std::size_t k = 0; k < beta.size(); ++k) theta[k] = oracle::expit(beta[k]);
    return minus_two_loglike(data, [&](const History& h) { return p(h, theta); });
  };
  return vorl_test::nelder_mead(objective, std::vector<double>(static_cast<std::size_t>(parameters), start)).value;
}

// -2logL as the listing prints it (8 significant digits) against the
// test's maximum: the printed rounding is below 1e-7 of the value.
void expect_fitted(const std::string& listing, const std::string& model, double best) {
  EXPECT_TRUE(vorl_test::near(number_after(listing, "-2logL " + model + " = "), best, 1e-7)) << model;
}

// Counts of every history of the data type on n occasions: a cohort of
// `released` animals per occasion spread by the probabilities p, rounded.
Counts expected_counts(int type, int n, double released, const std::function<double(const History&)>& p) {
  Counts data;
  for (const History& h : vorl_test::histories_of(datatypes::of(type), n)) {
    const double c = std::round(released * p(h));
    if (c > 0) data[text_of(h)] = c;
  }
  return data;
}

std::string records(const Counts& data) {
  std::string s;
  for (const auto& [h, n] : data) s += " " + h + " " + std::to_string(static_cast<int>(n)) + ";\n";
  return s;
}

std::string model(const std::string& name, const std::vector<std::string>& pims, int betas) {
  std::string s = "proc estimate link=logit;\n model={" + name + "};\n";
  for (const auto& p : pims) s += " " + p + ";\n";
  return s + " design matrix constraints=" + std::to_string(betas) + " covariates=" + std::to_string(betas) +
         " identity;\n";
}

}  // namespace

// Dead recoveries from a recovery matrix with its releases, unequal
// intervals: S(.)r(.) and S(t)r(.).
TEST(FollowedFits, DeadRecoveriesFromARecoveryMatrix) {
  const std::vector<std::vector<int>> rows = {{20, 11, 6, 3}, {25, 12, 8}, {22, 14}, {19}};
  const int released = 500, n = 4;
  const std::vector<double> t = {0, 1, 2, 1, 0.5};
  std::string input =
      "proc chmatrix occasions=4 groups=1 hist=20 etype=dead;\n time intervals 1 2 1 0.5;\n"
      " recovery group=1;\n";
  Counts data;
  for (int j = 1; j <= n; ++j) {
    int recovered = 0;
    for (int r = j; r <= n; ++r) {
      const int c = rows[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(r - j)];
      input += " " + std::to_string(c);
      History h(static_cast<std::size_t>(n), make_cell("00"));
      h[static_cast<std::size_t>(j - 1)][0] = '1';
      h[static_cast<std::size_t>(r - 1)][1] = '1';
      data[text_of(h)] = c;
      recovered += c;
    }
    input += ";\n";
    History h(static_cast<std::size_t>(n), make_cell("00"));
    h[static_cast<std::size_t>(j - 1)] = make_cell("10");
    data[text_of(h)] = released - recovered;
  }
  input += " 500 500 500 500;\n";
  input +=
      model("S(.)r(.)", {"group=1 S rows=4 cols=4 triang constant=1", "group=1 r rows=4 cols=4 triang constant=2"}, 2);
  input += model("S(t)r(.)", {"group=1 S rows=4 cols=4 triang time=1", "group=1 r rows=4 cols=4 triang constant=5"}, 5);
  input += "proc stop;\n";
  const Outcome r = run("fit_dead", input);
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;

  expect_fitted(
      r.listing, "{S(.)r(.)}", fitted(data, 2, [&](const History& h, const std::vector<double>& th) {
        return oracle::seber(h, {n, t, [&](int k, int, int) { return th[static_cast<std::size_t>(k - 1)]; }}, true);
      }));
  expect_fitted(
      r.listing, "{S(t)r(.)}", fitted(data, 5, [&](const History& h, const std::vector<double>& th) {
        return oracle::seber(
            h, {n, t, [&](int k, int, int c) { return k == 1 ? th[static_cast<std::size_t>(c - 1)] : th[4]; }}, true);
      }));

  // The residual file (of the last model) holds the matrix's histories and
  // counts; the expected counts of each release cohort add up to its
  // releases, the tally (each printed to 8 digits).
  std::map<int, double> cohort;
  const auto rows_read = residuals(r.residuals);
  EXPECT_EQ(rows_read.size(), data.size());
  for (const Residual& row : rows_read) {
    EXPECT_EQ(row.observed, data.at(row.history)) << row.history;
    cohort[static_cast<int>(row.history.find('1') / 2) + 1] += row.expected;
  }
  EXPECT_EQ(cohort.size(), 4u);
  for (const auto& [j, e] : cohort) EXPECT_NEAR(e, released, 1e-4) << "cohort " << j;
}

// Joint live and dead encounters (Burnham) with unequal intervals.
TEST(FollowedFits, JointLiveAndDeadEncounters) {
  const int n = 4;
  const std::vector<double> t = {0, 1, 1.5, 1, 1};
  const std::vector<double> truth = {0.75, 0.5, 0.3, 0.9};
  auto constant = [](const std::vector<double>& th) {
    return [th](int k, int, int) { return th[static_cast<std::size_t>(k - 1)]; };
  };
  const Counts data = expected_counts(3, n, 400, [&](const History& h) {
    return oracle::burnham(h, {n, t, constant(truth)});
  });
  std::string input = "proc chmatrix occasions=4 groups=1 hist=80 etype=both;\n time intervals 1 1.5 1 1;\n" +
                      records(data) +
                      model("S(.)p(.)r(.)F(.)",
                            {"group=1 S rows=4 cols=4 triang constant=1", "group=1 p rows=4 cols=4 triang constant=2",
                             "group=1 r rows=4 cols=4 triang constant=3", "group=1 F rows=4 cols=4 triang constant=4"},
                            4) +
                      "proc stop;\n";
  const Outcome r = run("fit_both", input);
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;
  expect_fitted(r.listing, "{S(.)p(.)r(.)F(.)}", fitted(data, 4, [&](const History& h, const std::vector<double>& th) {
                  return oracle::burnham(h, {n, t, constant(th)});
                }));
  // The data are the expected counts, rounded: the estimates are close to
  // the values that made them.
  for (int k = 1; k <= 4; ++k)
    EXPECT_NEAR(number_after(r.listing, " " + std::to_string(k) + ":real " + std::to_string(k) + " "),
                truth[static_cast<std::size_t>(k - 1)], 0.01);
}

// Known fate from a known-fate matrix: the estimates are one minus the
// deaths over the animals at risk, over the whole study or per interval.
// The derived set is the probability of surviving the whole study.
TEST(FollowedFits, KnownFateEstimatesAreTheClosedForms) {
  const std::vector<std::pair<int, int>> lines = {{50, 5}, {45, 9}, {36, 3}, {33, 6}};
  std::string input = "proc chmatrix occasions=4 groups=1 hist=10 etype=known;\n known fate group=1;\n";
  double at_risk = 0, deaths = 0, saturated = 0;
  for (const auto& [n, d] : lines) {
    input += " " + std::to_string(n) + " " + std::to_string(d) + ";\n";
    at_risk += n;
    deaths += d;
    const double s = 1.0 - static_cast<double>(d) / n;
    saturated += -2.0 * (d * std::log(1 - s) + (n - d) * std::log(s));
  }
  const double s_dot = 1.0 - deaths / at_risk;
  const double dot = -2.0 * (deaths * std::log(1 - s_dot) + (at_risk - deaths) * std::log(s_dot));
  for (const char* which : {"dot", "time"}) {
    const bool time = std::string(which) == "time";
    const std::string m = time ? model("S(t)", {"group=1 S rows=1 cols=4 square time=1"}, 4)
                               : model("S(.)", {"group=1 S rows=1 cols=4 square constant=1"}, 1);
    const Outcome r = run(std::string("fit_known_") + which, input + m + "proc stop;\n");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;
    // Surviving all four unit intervals: the product of the estimates.
    double study = 1.0;
    for (const auto& [n, d] : lines) study *= time ? 1.0 - static_cast<double>(d) / n : s_dot;
    EXPECT_NEAR(number_after(r.listing, " ----- -------------- -------------- -------------- --------------\n   1 "),
                study, 5e-7);
    if (!time) {
      expect_fitted(r.listing, "{S(.)}", dot);
      EXPECT_NEAR(number_after(r.listing, " 1:real 1 "), s_dot, 5e-8);
      continue;
    }
    expect_fitted(r.listing, "{S(t)}", saturated);
    for (int j = 1; j <= 4; ++j) {
      const auto& [n, d] = lines[static_cast<std::size_t>(j - 1)];
      EXPECT_NEAR(number_after(r.listing, " " + std::to_string(j) + ":real " + std::to_string(j) + " "),
                  1.0 - static_cast<double>(d) / n, 5e-8);
    }
    // At the closed forms every expected count is the observed one: the
    // histories and the animals at risk of the block are in the file.
    const std::map<std::string, double> want = {{"11000000", 5}, {"10000000", 45}, {"00110000", 9}, {"00100000", 36},
                                                {"00001100", 3}, {"00001000", 33}, {"00000011", 6}, {"00000010", 27}};
    const auto rows = residuals(r.residuals);
    ASSERT_EQ(rows.size(), want.size());
    for (const Residual& row : rows) {
      EXPECT_EQ(row.observed, want.at(row.history)) << row.history;
      EXPECT_NEAR(row.expected, row.observed, 1e-5) << row.history;
    }
  }
}

// Barker's joint live and dead encounters, every parameter constant.
TEST(FollowedFits, BarkerWithConstantParameters) {
  const int n = 4;
  const std::vector<double> t = {0, 1, 1, 1, 1};
  const std::vector<double> truth = {0.8, 0.45, 0.35, 0.3, 0.2, 0.7, 0.4};
  auto constant = [](const std::vector<double>& th) {
    return [th](int k, int, int) { return th[static_cast<std::size_t>(k - 1)]; };
  };
  Counts data = expected_counts(8, n, 2000, [&](const History& h) {
    return oracle::barker(h, {n, t, constant(truth)});
  });
  for (auto it = data.begin(); it != data.end();)  // occasions all sampled
    it = it->first.find('.') != std::string::npos ? data.erase(it) : std::next(it);
  std::vector<std::string> pims;
  int k = 0;
  for (const char* name : {"S", "p", "r", "R", "R'", "F", "F'"})
    pims.push_back("group=1 " + std::string(name) + " rows=4 cols=4 triang constant=" + std::to_string(++k));
  const std::string input = "proc chmatrix occasions=4 groups=1 hist=300 etype=barker;\n" + records(data) +
                            model("S(.)p(.)r(.)R(.)R'(.)F(.)F'(.)", pims, 7) + "proc stop;\n";
  const Outcome r = run("fit_barker", input);
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;
  expect_fitted(r.listing, "{S(.)p(.)r(.)R(.)R'(.)F(.)F'(.)}",
                fitted(data, 7, [&](const History& h, const std::vector<double>& th) {
                  return oracle::barker(h, {n, t, constant(th)});
                }));
  for (int k = 1; k <= 7; ++k)
    EXPECT_NEAR(number_after(r.listing, " " + std::to_string(k) + ":real " + std::to_string(k) + " "),
                truth[static_cast<std::size_t>(k - 1)], 0.02);
}

// Nest success from nest records: daily survival S(.).
TEST(FollowedFits, NestSurvivalFromNestRecords) {
  const int n = 10;
  const std::vector<std::vector<int>> nests = {{1, 4, 4, 0, 6},  {1, 3, 6, 1, 2},   {2, 9, 9, 0, 4}, {2, 2, 5, 1, 3},
                                               {3, 7, 10, 1, 1}, {4, 10, 10, 0, 5}, {5, 6, 8, 1, 2}, {6, 9, 9, 0, 3}};
  std::string input = "proc chmatrix occasions=10 groups=1 hist=20 etype=nest;\n nest group=1;\n";
  Counts data;
  for (const auto& v : nests) {
    input += " " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " +
             std::to_string(v[3]) + " " + std::to_string(v[4]) + ";\n";
    History h(static_cast<std::size_t>(n), make_cell("00"));
    h[static_cast<std::size_t>(v[0] - 1)] = make_cell("10");
    h[static_cast<std::size_t>(v[1] - 1)] = make_cell("10");
    if (v[3] > 0) h[static_cast<std::size_t>(v[2] - 1)][1] = '1';
    data[text_of(h)] += v[4];
  }
  input += model("S(.)", {"group=1 S rows=1 cols=9 square constant=1"}, 1) + "proc stop;\n";
  const Outcome r = run("fit_nest", input);
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;
  // Nest success: the daily survival over the nine days between the ten.
  EXPECT_NEAR(number_after(r.listing, " ----- -------------- -------------- -------------- --------------\n   1 "),
              std::pow(number_after(r.listing, " 1:real 1 "), 9), 5e-7);
  const std::vector<double> t(static_cast<std::size_t>(n) + 1, 1.0);
  expect_fitted(r.listing, "{S(.)}", fitted(data, 1, [&](const History& h, const std::vector<double>& th) {
                  return oracle::nest(h, {n, t, [&](int, int, int) { return th[0]; }});
                }));
}

// Brownie dead recoveries from a recovery matrix with its releases.
TEST(FollowedFits, BrownieRecoveries) {
  const std::vector<std::vector<int>> rows = {{30, 18, 9}, {33, 20}, {35}};
  const int n = 3;
  const std::vector<int> released = {400, 450, 500};
  std::string input = "proc chmatrix occasions=3 groups=1 hist=20 etype=brownie;\n recovery group=1;\n";
  Counts data;
  for (int j = 1; j <= n; ++j) {
    int recovered = 0;
    for (int r = j; r <= n; ++r) {
      const int c = rows[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(r - j)];
      input += " " + std::to_string(c);
      History h(static_cast<std::size_t>(n), make_cell("00"));
      h[static_cast<std::size_t>(j - 1)][0] = '1';
      h[static_cast<std::size_t>(r - 1)][1] = '1';
      data[text_of(h)] = c;
      recovered += c;
    }
    input += ";\n";
    History h(static_cast<std::size_t>(n), make_cell("00"));
    h[static_cast<std::size_t>(j - 1)] = make_cell("10");
    data[text_of(h)] = released[static_cast<std::size_t>(j - 1)] - recovered;
  }
  input += " 400 450 500;\n";
  input += model("S(.)f(t)", {"group=1 S rows=3 cols=3 triang constant=1", "group=1 f rows=3 cols=3 triang time=2"}, 4);
  input += "proc stop;\n";
  const Outcome r = run("fit_brownie", input);
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;
  const std::vector<double> t = {0, 1, 1, 1};
  expect_fitted(r.listing, "{S(.)f(t)}",
                fitted(
                    data, 4,
                    [&](const History& h, const std::vector<double>& th) {
                      return oracle::brownie(h, {n, t, [&](int k, int, int c) {
                                                   return k == 1 ? th[0] : th[static_cast<std::size_t>(c)];
                                                 }});
                    },
                    -1.0));
}

// Dead recoveries with random effects: the same -2logL, and the same
// listing apart from the thread count, from one thread and from eight.
TEST(FollowedFits, RandomEffectRecoveriesGiveTheSameFitOnOneAndEightThreads) {
  const std::string input =
      "proc chmatrix occasions=4 groups=1 hist=20 etype=redead nodes=31;\n recovery group=1;\n"
      " 21 12 9 4;\n 26 10 6;\n 24 11;\n 20;\n 500 500 500 500;\n" +
      model("sigmaS(.)S(.)sigmar(.)r(.)",
            {"group=1 sigmaS rows=1 cols=1 square constant=1", "group=1 S rows=4 cols=4 triang constant=2",
             "group=1 sigmar rows=1 cols=1 square constant=3", "group=1 r rows=4 cols=4 triang constant=4"},
            4) +
      "proc stop;\n";
  const Outcome one = run("fit_redead_1", input, {"threads=1"});
  const Outcome eight = run("fit_redead_8", input, {"threads=8"});
  ASSERT_EQ(one.result.status, 0) << one.result.err << one.listing;
  ASSERT_EQ(eight.result.status, 0) << eight.result.err << eight.listing;
  const std::string label = "-2logL {sigmaS(.)S(.)sigmar(.)r(.)} = ";
  const auto line = [&](const std::string& l) {
    return l.substr(l.find(label), l.find('\n', l.find(label)) - l.find(label));
  };
  ASSERT_NE(one.listing.find(label), std::string::npos) << one.listing;
  EXPECT_EQ(line(one.listing), line(eight.listing));
  EXPECT_EQ(vorl_test::mask_listing(one.listing), vorl_test::mask_listing(eight.listing));
}

// With a random effect on survival: the expectation of a history's
// probability over an animal's deviation on the logit scale, by the test's
// own Gauss-Hermite rule of `nodes` nodes.
double over_deviations(int nodes, double sigma, const std::function<double(const std::function<double(double)>&)>& p) {
  std::vector<double> x, w;
  open_oracle::gauss_hermite(nodes, x, w);
  double total = 0.0;
  for (std::size_t a = 0; a < x.size(); ++a)
    total += w[a] / std::sqrt(M_PI) *
             p([&, a](double s) { return oracle::expit(oracle::logit(s) + std::sqrt(2.0) * sigma * x[a]); });
  return total;
}

// Joint live and dead encounters with a random effect on survival (the
// deviations of capture, reporting and fidelity fixed at 0). The program's
// grid has NODES^4 points; with three deviations at 0 it is the one-
// dimensional rule of NODES nodes, which the test computes itself.
TEST(FollowedFits, JointLiveAndDeadWithRandomSurvival) {
  const int n = 4, nodes = 10;
  const std::vector<double> t = {0, 1, 1.5, 1, 1};
  auto probability = [&](const History& h, double sigma, const std::vector<double>& th) {
    return over_deviations(nodes, sigma, [&](const std::function<double(double)>& deviate) {
      return oracle::burnham(h, {n, t, [&](int k, int, int) {
                                   return k == 1 ? deviate(th[0]) : th[static_cast<std::size_t>(k - 1)];
                                 }});
    });
  };
  const Counts data = expected_counts(3, n, 3000, [&](const History& h) {
    return probability(h, 1.0, {0.75, 0.5, 0.3, 0.9});
  });
  std::string input = "proc chmatrix occasions=4 groups=1 hist=" + std::to_string(data.size()) +
                      " etype=BurnhamLDRE nodes=" + std::to_string(nodes) + ";\n time intervals 1 1.5 1 1;\n" +
                      records(data) +
                      model("RE",
                            {"group=1 sigmaS rows=1 cols=1 square constant=1", "group=1 S rows=4 cols=4 triang constant=2",
                             "group=1 sigmap rows=1 cols=1 square constant=3", "group=1 p rows=3 cols=3 triang constant=4",
                             "group=1 sigmar rows=1 cols=1 square constant=5", "group=1 r rows=4 cols=4 triang constant=6",
                             "group=1 sigmaF rows=1 cols=1 square constant=7", "group=1 F rows=3 cols=3 triang constant=8"},
                            8) +
                      " fixed=3;\n parm(3)=0;\n parm(5)=0;\n parm(7)=0;\nproc stop;\n";
  const Outcome r = run("fit_both_random", input);
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;
  EXPECT_NE(r.listing.find("Quadrature grid: NODES=10 for 4 random effects, 10000 points per history."), std::string::npos);
  auto objective = [&](const std::vector<double>& b) {
    const std::vector<double> th = {oracle::expit(b[1]), oracle::expit(b[2]), oracle::expit(b[3]), oracle::expit(b[4])};
    return minus_two_loglike(data, [&](const History& h) { return probability(h, std::exp(b[0]), th); });
  };
  const double best = vorl_test::nelder_mead(objective, {0.0, 1.0, 0.0, -1.0, 2.0}).value;
  expect_fitted(r.listing, "{RE}", best);
  // The same fit on eight threads prints the same -2logL.
  const Outcome eight = run("fit_both_random_8", input, {"threads=8"});
  EXPECT_EQ(vorl_test::m2ll(eight.listing, "RE"), vorl_test::m2ll(r.listing, "RE"));
}

// Known fates with a random effect on survival, S(.): the program at 30
// nodes against the test's own rule at 80.
TEST(FollowedFits, KnownFateWithRandomSurvival) {
  const int n = 4;
  const std::vector<double> t = {0, 1, 0.5, 1, 1};
  auto probability = [&](const History& h, double sigma, double s, int nodes) {
    return over_deviations(nodes, sigma, [&](const std::function<double(double)>& deviate) {
      return oracle::known_fate(h, {n, t, [&](int, int, int) { return deviate(s); }});
    });
  };
  const Counts data = expected_counts(4, n, 2000, [&](const History& h) {
    // Monitored from the first occasion to the last or to its death.
    const bool followed = oracle::release(h) == 1 && (oracle::recovery(h) != 0 || oracle::live(h, n) == '1');
    return followed ? probability(h, 1.5, 0.8, 80) : 0.0;
  });
  const std::string input = "proc chmatrix occasions=4 groups=1 hist=" + std::to_string(data.size()) +
                            " etype=KnownRE nodes=30;\n time intervals 1 0.5 1 1;\n" + records(data) +
                            model("RE", {"group=1 sigmaS rows=1 cols=1 square constant=1",
                                         "group=1 S rows=1 cols=4 square constant=2"},
                                  2) +
                            "proc stop;\n";
  const Outcome r = run("fit_known_random", input);
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;
  // Surviving the whole study (3.5 units of time) at the mean survival.
  EXPECT_NEAR(number_after(r.listing, " ----- -------------- -------------- -------------- --------------\n   1 "),
              std::pow(number_after(r.listing, " 2:real 2 "), 3.5), 5e-7);
  const double best = vorl_test::nelder_mead(
                          [&](const std::vector<double>& b) {
                            return minus_two_loglike(
                                data, [&](const History& h) { return probability(h, std::exp(b[0]), oracle::expit(b[1]), 80); });
                          },
                          {0.0, 1.0})
                          .value;
  // The 30-node rule against the 80-node one: a few parts in 10^8.
  EXPECT_TRUE(vorl_test::near(vorl_test::m2ll(r.listing, "RE"), best, 1e-7));
}
