// Logit-normal mark-resight fitted end to end by the vorl program: each
// -2logL equals the maximum of the model written out in the test (its own
// Gauss-Hermite rule of more nodes than the program's), N-hat with its
// interval equals the test's own delta method at that maximum, and a study
// large enough to be split among threads gives the same numbers with 1 and
// 8 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "likelihood/closed_study.h"
#include "likelihood/logit_normal_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace lo = logit_normal_oracle;
using namespace closed_jobs;

namespace {

struct Line {
  std::string h;
  int n;
};

// Known marks: 25 marked animals resighted on occasions in periods of 4 and
// 3 (a "." where an animal was not available).
const std::vector<Line> known_marks = {
    {"10.1111", 1}, {"00.1101", 1}, {"1.00001", 1}, {"0001100", 1}, {"0001001", 1}, {"1110100", 1}, {"1011010", 1},
    {"00.0000", 1}, {"11.1101", 1}, {"0010011", 1}, {".001001", 1}, {"0011.00", 1}, {"0000001", 1}, {"0100001", 1},
    {"1011.10", 1}, {"0000010", 1}, {"010.101", 1}, {"1000000", 1}, {"0000011", 1}, {"0100110", 1}, {"010.0.0", 1},
    {"0111001", 1}, {"1.10000", 1}, {"0111.10", 1}, {"1.10111", 1}};
const std::vector<int> known_lengths = {4, 3};
const std::vector<double> known_unmarked = {103, 68};
const std::vector<double> known_unidentified = {2, 1, 0, 3, 1, 0, 2};

// Marks present unknown: 30 marked animals in two periods of 3 occasions,
// "." where an animal was not present.
const std::vector<Line> present_marks = {
    {"..01.0", 1}, {"1101.1", 1}, {"001.01", 1}, {"10101.", 1}, {"111110", 1}, {".01.0.", 1}, {".10000", 1},
    {".0.011", 1}, {".1.101", 1}, {"100.00", 1}, {"10.110", 1}, {"1...01", 1}, {"000100", 1}, {"00.110", 1},
    {"1..00.", 1}, {"..111.", 1}, {".1..00", 1}, {"000111", 1}, {"10..00", 1}, {"101001", 1}, {".00110", 1},
    {"111011", 1}, {"000011", 1}, {".1..1.", 1}, {"00.101", 1}, {"1...00", 1}, {"..10.1", 1}, {"001000", 1},
    {".1..0.", 1}, {"1001.0", 1}};
const std::vector<int> present_lengths = {3, 3};
const std::vector<double> present_unmarked = {20, 27, 21, 19, 25, 23};
const std::vector<double> present_unidentified = {1, 0, 2, 0, 1, 1};
const std::vector<double> superpopulation = {30, 30, 30, 30, 30, 30};

std::string intervals_of(const std::vector<int>& lengths) {
  std::string s = " time intervals";
  int occ = 0;
  for (int L : lengths) occ += L;
  int j = 0;
  for (int L : lengths)
    for (int m = 1; m <= L; ++m)
      if (++j < occ) s += m == L ? " 1" : " 0";
  return s + ";\n";
}

std::string values(const std::vector<double>& v) {
  std::ostringstream s;
  for (double x : v) s << ' ' << x;
  return s.str();
}

std::string data_text(const std::string& etype, const std::vector<Line>& lines, const std::vector<int>& lengths,
                      const std::string& tallies) {
  int occ = 0;
  for (int L : lengths) occ += L;
  return vorl_test::chmatrix_text(occ, lines, "etype=" + etype, intervals_of(lengths) + tallies);
}

// The periods of a model with one p and one sigma for every period.
std::vector<lo::Period> periods_of(const std::vector<int>& lengths, double p, double sigma) {
  std::vector<lo::Period> out;
  int first = 0;
  for (int L : lengths) {
    lo::Period P;
    P.first = first;
    P.sigma = sigma;
    P.p.assign(static_cast<std::size_t>(L), p);
    P.r.assign(static_cast<std::size_t>(L), 1.0);
    out.push_back(P);
    first += L;
  }
  return out;
}

// The animals of the records with a cell other than "." among occasions
// first .. last (from 0).
double available(const std::vector<Line>& lines, int first, int last) {
  double n = 0;
  for (const Line& l : lines)
    for (int j = first; j <= last; ++j)
      if (l.h[static_cast<std::size_t>(j)] != '.') {
        n += l.n;
        break;
      }
  return n;
}

// The rule of the test: more nodes than the program's 101.
const lo::Rule& rule() {
  static const lo::Rule r = lo::hermite(160);
  return r;
}

// Row `i` of the real-parameter table: estimate, standard error, limits.
std::vector<double> real_row(const std::string& listing, int i) {
  const std::regex row("^ +" + std::to_string(i) + ":.*?  +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$");
  std::istringstream lines(listing.substr(listing.find("Real Function Parameters")));
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row))
      return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
  }
  ADD_FAILURE() << "no row " << i << " in\n" << listing;
  return {};
}

// The rows of a derived table of groups and occasions: estimate, standard
// error, limits.
std::vector<std::vector<double>> table_rows(const std::string& listing, const std::string& title) {
  std::vector<std::vector<double>> out;
  const auto at = listing.find(title);
  EXPECT_NE(at, std::string::npos) << listing;
  if (at == std::string::npos) return out;
  const std::regex row("^ +\\d+ +\\d+ +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$");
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

// A derived value f of the betas at the test's optimum x: the value and its
// standard error by the delta method with the test's own inverse Hessian.
template <class F>
std::pair<double, double> with_se(F f, const std::vector<double>& x, const std::vector<std::vector<double>>& inv) {
  const std::size_t n = x.size();
  std::vector<double> g(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<double> up = x, down = x;
    up[k] += 1e-5;
    down[k] -= 1e-5;
    g[k] = (f(up) - f(down)) / 2e-5;
  }
  double v = 0;
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b) v += g[a] * inv[a][b] * g[b];
  return {f(x), std::sqrt(v)};
}

// The mean resighting rate of an animal: its expected resighting
// probability plus the unidentified sightings per mark.
double mean_rate(double p, double sigma, double eps) {
  return eps + lo::expect(rule(), sigma, [&](double e) { return lo::expit(lo::logit(p) + e); });
}

const double z95 = static_cast<double>(1.96f);

// -2 ln L of the known-marks study (114) at betas logit p, ln sigma, ln N1, ln N2.
double known_m2ll(const std::vector<double>& b) {
  const auto P = periods_of(known_lengths, cs::expit(b[0]), std::exp(b[1]));
  double ll = 0;
  for (const Line& l : known_marks) ll += l.n * std::log(lo::history(l.h, P, rule()));
  std::vector<double> marks;
  for (const lo::Period& p : P) marks.push_back(available(known_marks, p.first, p.first + p.size() - 1));
  std::vector<bool> surveyed;
  for (int j = 0; j < 7; ++j) surveyed.push_back(available(known_marks, j, j) > 0);
  ll += lo::pooled_terms(P, marks, known_unmarked, known_unidentified, {std::exp(b[2]), std::exp(b[3])}, false,
                         surveyed, rule());
  return -2 * ll;
}

const std::string known_model =
    "proc estimate link=logit;\n model={known};\n"
    " group=1 p Session 1 rows=1 cols=4 square constant=1;\n group=1 p Session 2 rows=1 cols=3 square constant=1;\n"
    " group=1 sigma Session 1 rows=1 cols=1 square constant=2;\n"
    " group=1 sigma Session 2 rows=1 cols=1 square constant=2;\n"
    " group=1 N Session 1 rows=1 cols=1 square constant=3;\n group=1 N Session 2 rows=1 cols=1 square constant=4;\n"
    " design matrix constraints=4 covariates=4 identity;\n";

std::string known_data() {
  return data_text("logitnormalmr", known_marks, known_lengths,
                   " unmarked seen group=1;\n" + values(known_unmarked) + ";\n marked unidentified group=1;\n" +
                       values(known_unidentified) + ";\n");
}

TEST(LogitNormalFit, KnownMarksFitsTheMaximumAndNHat) {
  const Job j = run("logitnormal_known", known_data() + known_model);
  expect_fitted(j);
  const auto want = cs::minimise(known_m2ll, {cs::logit(0.35), std::log(0.7), std::log(80.0), std::log(60.0)});
  EXPECT_TRUE(same_m2ll(m2ll(j, "known"), want.value)) << j.listing;
  // N-hat of each period: the unmarked animals N plus the marks, its
  // interval log-normal on N and shifted by the marks; the standard error
  // N se(ln N) by the delta method from the test's own Hessian.
  const auto inv = cs::inverse(cs::half_hessian(known_m2ll, want.x));
  const double z = static_cast<double>(1.96f);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const double N = std::exp(want.x[static_cast<std::size_t>(2 + k)]);
    const double se = N * std::sqrt(inv[static_cast<std::size_t>(2 + k)][static_cast<std::size_t>(2 + k)]);
    const double marks = 25;
    const double C = std::exp(z * std::sqrt(std::log(1 + (se / N) * (se / N))));
    const auto row = real_row(j.listing, 3 + k);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_TRUE(vorl_test::near(row[0], N + marks, 2e-4, 0.0));
    EXPECT_TRUE(vorl_test::near(row[1], se, 5e-3, 0.0));
    EXPECT_TRUE(vorl_test::near(row[2], marks + N / C, 5e-4, 0.0));
    EXPECT_TRUE(vorl_test::near(row[3], marks + N * C, 5e-4, 0.0));
  }
  // The mean resighting rate of each occasion, with its logit interval.
  const auto rates = table_rows(j.listing, "Mean Resighting Rate Estimates of {known}");
  ASSERT_EQ(rates.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const double eps = known_unidentified[static_cast<std::size_t>(i)] / 25;
    const auto [mu, se] = with_se([&](const std::vector<double>& b) { return mean_rate(cs::expit(b[0]), std::exp(b[1]), eps); },
                                  want.x, inv);
    const double C = std::exp(z95 * se / (mu * (1 - mu)));
    EXPECT_TRUE(vorl_test::near(rates[static_cast<std::size_t>(i)][0], mu, 1e-5, 0.0));
    EXPECT_TRUE(vorl_test::near(rates[static_cast<std::size_t>(i)][1], se, 5e-3, 0.0));
    EXPECT_TRUE(vorl_test::near(rates[static_cast<std::size_t>(i)][2], mu / (mu + C * (1 - mu)), 1e-3, 0.0));
    EXPECT_TRUE(vorl_test::near(rates[static_cast<std::size_t>(i)][3], mu / (mu + (1 - mu) / C), 1e-3, 0.0));
  }
  // One set: no population sizes for this data type.
  EXPECT_EQ(j.listing.find("Population Estimates of {known}"), std::string::npos);
}

// Unknown marks present: Nbar of each period with one occasion effect alpha
// for the occasions but the last of a period, Nstar of each period.
// Betas: logit p, ln sigma, ln Nbar1, ln Nbar2, alpha, ln Nstar1, ln Nstar2.
struct PresentStudy {
  std::vector<double> known, nbarmin, nstarmin;
  PresentStudy() {
    for (int j = 0; j < 6; ++j) known.push_back(available(present_marks, j, j));
    for (int k = 0; k < 2; ++k) {
      double a = 0, b = 0;
      for (int m = 0; m < 3; ++m) {
        const std::size_t j = static_cast<std::size_t>(3 * k + m);
        a = std::max(a, known[j] + present_unmarked[j]);
        b = std::max(b, superpopulation[j] + present_unmarked[j]);
      }
      nbarmin.push_back(a);
      nstarmin.push_back(b);
    }
  }
  double m2ll(const std::vector<double>& b) const {
    auto P = periods_of(present_lengths, cs::expit(b[0]), std::exp(b[1]));
    for (lo::Period& p : P) p.alpha = {b[4], b[4]};
    double ll = 0;
    for (const Line& l : present_marks) ll += l.n * std::log(lo::history(l.h, P, rule()));
    double penalty = 0;
    ll += lo::per_occasion_terms(P, known, present_unmarked, present_unidentified, superpopulation,
                                 {std::exp(b[2]), std::exp(b[3])}, {std::exp(b[5]), std::exp(b[6])}, nbarmin,
                                 nstarmin, false, &penalty, rule());
    return -2 * (ll + penalty);
  }
};

const std::string present_model =
    "proc estimate link=logit;\n model={present};\n"
    " group=1 p Session 1 rows=1 cols=3 square constant=1;\n group=1 p Session 2 rows=1 cols=3 square constant=1;\n"
    " group=1 sigma Session 1 rows=1 cols=1 square constant=2;\n"
    " group=1 sigma Session 2 rows=1 cols=1 square constant=2;\n"
    " group=1 Nbar Session 1 rows=1 cols=1 square constant=3;\n group=1 Nbar Session 2 rows=1 cols=1 square constant=4;\n"
    " group=1 alpha Session 1 rows=1 cols=2 square constant=5;\n"
    " group=1 alpha Session 2 rows=1 cols=2 square constant=5;\n"
    " group=1 Nstar Session 1 rows=1 cols=1 square constant=6;\n"
    " group=1 Nstar Session 2 rows=1 cols=1 square constant=7;\n"
    " design matrix constraints=7 covariates=7 identity;\n";

std::string present_data() {
  return data_text("ielogitnormalmr", present_marks, present_lengths,
                   " unmarked seen group=1;\n" + values(present_unmarked) + ";\n marked unidentified group=1;\n" +
                       values(present_unidentified) + ";\n marked superpopulation group=1;\n" +
                       values(superpopulation) + ";\n");
}

TEST(LogitNormalFit, UnknownMarksPresentFitsTheMaximum) {
  const Job j = run("logitnormal_present", present_data() + present_model);
  expect_fitted(j);
  const PresentStudy s;
  const auto f = [&](const std::vector<double>& b) { return s.m2ll(b); };
  const auto want = cs::minimise(f, {cs::logit(0.35), std::log(0.7), std::log(20.0), std::log(20.0), 0.0,
                                     std::log(20.0), std::log(20.0)});
  EXPECT_TRUE(same_m2ll(m2ll(j, "present"), want.value)) << j.listing;
  // The population of each occasion: Nbar of its period above the floor,
  // plus the occasion's effect (the last of a period takes the rest); its
  // interval log-normal.
  const auto inv = cs::inverse(cs::half_hessian(f, want.x));
  const auto sizes = table_rows(j.listing, "Population Estimates of {present}");
  const auto rates = table_rows(j.listing, "Mean Resighting Rate Estimates of {present}");
  ASSERT_EQ(sizes.size(), 6u);
  ASSERT_EQ(rates.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::size_t k = static_cast<std::size_t>(i / 3);
    const int m = i % 3;
    const auto [N, se] = with_se(
        [&](const std::vector<double>& b) { return std::exp(b[2 + k]) + s.nbarmin[k] + (m < 2 ? b[4] : -2 * b[4]); },
        want.x, inv);
    const double C = std::exp(z95 * std::sqrt(std::log(1 + (se / N) * (se / N))));
    const auto& row = sizes[static_cast<std::size_t>(i)];
    EXPECT_TRUE(vorl_test::near(row[0], N, 2e-5, 0.0));
    EXPECT_TRUE(vorl_test::near(row[1], se, 5e-3, 0.0));
    EXPECT_TRUE(vorl_test::near(row[2], N / C, 5e-4, 0.0));
    EXPECT_TRUE(vorl_test::near(row[3], N * C, 5e-4, 0.0));
    const double eps = present_unidentified[static_cast<std::size_t>(i)] / s.known[static_cast<std::size_t>(i)];
    EXPECT_TRUE(vorl_test::near(rates[static_cast<std::size_t>(i)][0],
                                mean_rate(cs::expit(want.x[0]), std::exp(want.x[1]), eps), 1e-5, 0.0));
  }
}

// Individual covariates: each animal's p has its own logit, b0 + b1 x, and
// the unmarked sightings average over the animals.
// Betas: b0, b1, ln sigma, ln N1, ln N2.
double covariate_of(std::size_t i) { return static_cast<double>(i % 5) - 2.0; }
double covariate_m2ll(const std::vector<double>& b) {
  std::vector<lo::Animal> animals;
  double ll = 0;
  for (std::size_t i = 0; i < known_marks.size(); ++i) {
    const auto P = periods_of(known_lengths, cs::expit(b[0] + b[1] * covariate_of(i)), std::exp(b[2]));
    ll += known_marks[i].n * std::log(lo::history(known_marks[i].h, P, rule()));
    animals.push_back({known_marks[i].h, static_cast<double>(known_marks[i].n), P});
  }
  ll += lo::pooled_terms_by_animal(animals, {25, 25}, known_unmarked, known_unidentified,
                                   {std::exp(b[3]), std::exp(b[4])}, rule());
  return -2 * ll;
}

TEST(LogitNormalFit, KnownMarksWithIndividualCovariates) {
  std::string input = "proc chmatrix occasions=7 groups=1 hist=25 icovar=1 etype=logitnormalmr;\n icovariates x;\n" +
                      intervals_of(known_lengths) + " unmarked seen group=1;\n" + values(known_unmarked) +
                      ";\n marked unidentified group=1;\n" + values(known_unidentified) + ";\n";
  for (std::size_t i = 0; i < known_marks.size(); ++i)
    input += " " + known_marks[i].h + " 1 " + std::to_string(covariate_of(i)) + ";\n";
  input +=
      "proc estimate link=logit;\n model={cov};\n"
      " group=1 p Session 1 rows=1 cols=4 square constant=1;\n group=1 p Session 2 rows=1 cols=3 square constant=1;\n"
      " group=1 sigma Session 1 rows=1 cols=1 square constant=2;\n"
      " group=1 sigma Session 2 rows=1 cols=1 square constant=2;\n"
      " group=1 N Session 1 rows=1 cols=1 square constant=3;\n group=1 N Session 2 rows=1 cols=1 square constant=4;\n"
      " design matrix constraints=4 covariates=5;\n 1 x 0 0 0;\n 0 0 1 0 0;\n 0 0 0 1 0;\n 0 0 0 0 1;\n"
      // Far from the counts the density of the unmarked sightings is at its
      // floor, flat in N: the fit starts near them.
      " initial = -0.6 0 -0.5 4 4;\n";
  const Job j = run("logitnormal_covariates", input);
  expect_fitted(j);
  const auto want = cs::minimise(covariate_m2ll, {cs::logit(0.35), 0.0, std::log(0.7), std::log(80.0), std::log(60.0)});
  EXPECT_TRUE(same_m2ll(m2ll(j, "cov"), want.value)) << j.listing;
  // The mean rate of each occasion: the average over the animals available
  // there of their own rates.
  const auto rates = table_rows(j.listing, "Mean Resighting Rate Estimates of {cov}");
  ASSERT_EQ(rates.size(), 7u);
  for (std::size_t t = 0; t < 7; ++t) {
    double F = 0, S = 0;
    for (std::size_t i = 0; i < known_marks.size(); ++i) {
      if (known_marks[i].h[t] == '.') continue;
      F += 1;
      S += mean_rate(cs::expit(want.x[0] + want.x[1] * covariate_of(i)), std::exp(want.x[2]), known_unidentified[t] / 25);
    }
    EXPECT_TRUE(vorl_test::near(rates[t][0], S / F, 1e-5, 0.0)) << t;
  }
}

// A study of many animals, each a record of its own (an individual
// covariate the model does not use keeps them apart), is split among
// threads: the fit is the same to the last printed digit with 1 and 8.
TEST(LogitNormalFit, SameFitWithOneAndEightThreads) {
  std::string input = "proc chmatrix occasions=5 groups=1 hist=2400 etype=logitnormalmr icovar=1;\n"
                      " time intervals 0 0 1 0;\n unmarked seen group=1;\n 5200 3100;\n"
                      " marked unidentified group=1;\n 30 12 20 15 11;\n";
  unsigned state = 12345;
  auto uniform = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
  };
  for (int a = 0; a < 2400; ++a) {
    std::string h;
    const double e = uniform() - 0.5;
    for (int j = 0; j < 5; ++j) h += uniform() < 0.05 ? '.' : (uniform() < 0.4 + e * 0.5 ? '1' : '0');
    input += " " + h + " 1 " + std::to_string(a % 7) + ";\n";
  }
  const std::string model =
      "proc estimate link=logit;\n model={threads};\n"
      " group=1 p Session 1 rows=1 cols=3 square constant=1;\n group=1 p Session 2 rows=1 cols=2 square constant=1;\n"
      " group=1 sigma Session 1 rows=1 cols=1 square constant=2;\n"
      " group=1 sigma Session 2 rows=1 cols=1 square constant=2;\n"
      " group=1 N Session 1 rows=1 cols=1 square constant=3;\n group=1 N Session 2 rows=1 cols=1 square constant=4;\n"
      " design matrix constraints=4 covariates=4 identity;\n";
  const Job one = run("logitnormal_threads1", input + model, {"threads=1"});
  const Job eight = run("logitnormal_threads8", input + model, {"threads=8"});
  expect_fitted(one);
  expect_fitted(eight);
  const double a = m2ll(one, "threads"), b = m2ll(eight, "threads");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::isfinite(a));
  const auto real_table = [](const std::string& l) {
    const auto at = l.find("Real Function Parameters");
    return at == std::string::npos ? std::string() : l.substr(at, 1200);
  };
  EXPECT_FALSE(real_table(one.listing).empty());
  EXPECT_EQ(real_table(one.listing), real_table(eight.listing));
}

}  // namespace
