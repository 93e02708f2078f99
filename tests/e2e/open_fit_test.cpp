// Open-population models fitted end to end by the vorl program, against
// likelihoods written here from a population of our own (an animal enters,
// lives and dies; the probability of a history is summed over its entry and
// death occasions) and maximised by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "likelihood/closed_study.h"
#include "likelihood/open_population.h"
#include "support/job.h"
#include "support/near.h"
#include "e2e/derived_checks.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace op = open_population;

namespace {

using vorl_test::Job;
using vorl_test::m2ll;
using vorl_test::run_stopped_job;
using vorl_test::same_m2ll;

// The rows of the table under `title`: estimate and standard error of each.
std::vector<std::pair<double, double>> table_rows(const std::string& listing, const std::string& title) {
  std::vector<std::pair<double, double>> rows;
  std::size_t at = listing.find(title);
  if (at == std::string::npos) return rows;
  at = listing.find("------", at);
  at = listing.find('\n', at) + 1;
  while (at < listing.size()) {
    const std::size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    int g = 0, i = 0;
    double est = 0, se = 0;
    if (std::sscanf(line.c_str(), "%d %d %lf %lf", &g, &i, &est, &se) != 4) break;
    rows.emplace_back(est, se);
    at = end + 1;
  }
  return rows;
}

using vorl_test::expit;
double lng(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

// A study of K occasions: each captured history with its count.
struct Line {
  std::string h;
  int n;
};
using Study = std::vector<Line>;

// The expected counts of a population of `animals`, rounded.
Study expected_study(const op::Population& m, double animals) {
  Study s;
  for (const auto& h : op::histories(static_cast<int>(m.p.size()), "10")) {
    if (h.find('1') == std::string::npos) continue;
    const int n = static_cast<int>(std::lround(animals * op::enumerated(m, h)));
    if (n > 0) s.push_back({h, n});
  }
  return s;
}

std::string data_section(const Study& s, const std::string& etype, const std::vector<double>& t) {
  std::string intervals = " time interval";
  for (double x : t) intervals += " " + std::to_string(x);
  return vorl_test::chmatrix_text(static_cast<int>(s.front().h.size()), s, "etype=" + etype, intervals + ";\n");
}

const std::vector<double> unit4{1.0, 1.0, 1.0}, uneven4{0.5, 2.0, 1.5};

// -2 ln L of the superpopulation: the n animals of each history out of the
// U + N ever present, N of them never caught, with the constants of the
// first-capture tallies (ln M_c! of the animals first caught on occasion c).
double popan_m2ll(const Study& s, const op::Population& m, double N) {
  double ll = 0.0, caught = 0.0;
  std::vector<double> first(m.p.size(), 0.0);
  for (const Line& l : s) {
    ll += l.n * std::log(op::enumerated(m, l.h));
    caught += l.n;
    first[l.h.find('1')] += l.n;
  }
  const double never = op::enumerated(m, std::string(m.p.size(), '0'));
  ll += N * std::log(never) + lng(caught + N + 1.0) - lng(N + 1.0);
  for (double M : first) ll -= lng(M + 1.0);
  return -2.0 * ll;
}

TEST(OpenFit, PopanWithItsOwnLinksReachesTheMaximumOfTheSuperpopulationLikelihood) {
  for (const auto& t : {unit4, uneven4}) {
    SCOPED_TRACE(t[0]);
    const op::Population truth{{0.4, 0.25, 0.2, 0.15}, {0.7, 0.7, 0.7}, {0.45, 0.45, 0.45, 0.45}, t};
    const Study s = expected_study(truth, 300.0);
    const std::string model = "Phi(.)p(.)pent(t)N(.)";
    const std::string input = data_section(s, "popan", t) + "proc estimate link=parm-specific;\n model={" + model +
                              "};\n group=1 Phi rows=1 cols=3 square constant=1;\n group=1 p rows=1 cols=4 square "
                              "constant=2;\n group=1 pent rows=1 cols=3 square time=3;\n group=1 N rows=1 cols=1 "
                              "square constant=6;\n design matrix constraints=6 covariates=6 identity;\n"
                              " links;\n logit;\n logit;\n mlogit(1);\n mlogit(1);\n mlogit(1);\n log;\n";
    const Job j = run_stopped_job("popan_fit", input);
    EXPECT_EQ(j.result.status, 0) << j.result.err;
    EXPECT_NE(j.listing.find("-2logL {" + model + "} = "), std::string::npos) << j.listing << j.result.err;
    // Betas: logit Phi, logit p, the multinomial logits of the entries of
    // occasions 2..4 (the first takes the rest), ln N of the never caught.
    auto population = [&](const std::vector<double>& b) {
      op::Population m;
      m.phi.assign(3, expit(b[0]));
      m.p.assign(4, expit(b[1]));
      m.t = t;
      const double sum = 1.0 + std::exp(b[2]) + std::exp(b[3]) + std::exp(b[4]);
      m.pent = {0.0, std::exp(b[2]) / sum, std::exp(b[3]) / sum, std::exp(b[4]) / sum};
      m.pent[0] = 1.0 - m.pent[1] - m.pent[2] - m.pent[3];
      return m;
    };
    const auto want = cs::minimise([&](const std::vector<double>& b) { return popan_m2ll(s, population(b), std::exp(b[5])); },
                                   {0.5, -0.2, -0.5, -0.5, -0.5, std::log(40.0)});
    EXPECT_TRUE(same_m2ll(m2ll(j, model), want.value));
    // The derived sets at the optimum: every animal ever present (those
    // caught and the N never caught) enters on its occasion and survives
    // from one occasion to the next; the births of an interval are its
    // entrants, the gross births those alive at its end scaled by
    // ln phi / (phi - 1) for the ones that entered and died within it.
    double caught = 0;
    for (const Line& l : s) caught += l.n;
    auto derived = [&](const std::vector<double>& b) {
      const op::Population m = population(b);
      const double total = caught + std::exp(b[5]);
      std::vector<double> gross, net, size{total * m.pent[0]};
      double super = total * m.pent[0];
      for (int k = 0; k < 3; ++k) {
        const double phi = std::pow(m.phi[k], t[k]);
        net.push_back(total * m.pent[k + 1]);
        gross.push_back(net.back() * std::log(phi) / (phi - 1.0));
        super += gross.back();
        size.push_back(size.back() * phi + net.back());
      }
      std::vector<double> all = gross;
      all.insert(all.end(), net.begin(), net.end());
      all.insert(all.end(), size.begin(), size.end());
      all.push_back(super);
      return all;
    };
    std::vector<std::pair<double, double>> printed;
    for (const char* title : {"Gross Birth+Immigration Estimates of", "Net Birth+Immigration Estimates of",
                              "Population Estimates of", "Gross Population Estimates of"}) {
      const auto rows = table_rows(j.listing, title);
      printed.insert(printed.end(), rows.begin(), rows.end());
    }
    const std::vector<double> at = derived(want.x);
    ASSERT_EQ(printed.size(), at.size()) << j.listing;
    // Standard errors by the delta method through our own variance of the
    // betas (the inverse of half the Hessian of -2 ln L).
    for (std::size_t i = 0; i < at.size(); ++i) {
      std::vector<double> grad(want.x.size());
      for (std::size_t k = 0; k < want.x.size(); ++k) {
        auto up = want.x, down = want.x;
        up[k] += 1e-5;
        down[k] -= 1e-5;
        grad[k] = (derived(up)[i] - derived(down)[i]) / 2e-5;
      }
      double var = 0;
      for (std::size_t a = 0; a < grad.size(); ++a)
        for (std::size_t b = 0; b < grad.size(); ++b) var += grad[a] * want.inverse[a][b] * grad[b];
      EXPECT_TRUE(vorl_test::near(printed[i].first, at[i], 1e-4, 1e-6)) << i;
      EXPECT_TRUE(vorl_test::near(printed[i].second, std::sqrt(var), 2e-3, 1e-6)) << i;
    }
  }
}

// -2 ln L of the animals caught, each history given that its animal was
// caught at all.
double conditional_m2ll(const Study& s, const op::Population& m) {
  const double caught = 1.0 - op::enumerated(m, std::string(m.p.size(), '0'));
  double ll = 0.0;
  for (const Line& l : s) ll += l.n * std::log(op::enumerated(m, l.h) / caught);
  return -2.0 * ll;
}

TEST(OpenFit, PradelParametrisationsAndLinkBarkerReachTheSameMaximum) {
  for (const auto& t : {unit4, uneven4}) {
    SCOPED_TRACE(t[0]);
    // Growth above survival: recruits every interval.
    const std::vector<double> phi{0.7, 0.6, 0.75}, f{0.35, 0.5, 0.3};
    const op::Population truth{op::entries_of_recruitment(phi, f, t), phi, {0.5, 0.4, 0.45, 0.5}, t};
    const Study s = expected_study(truth, 400.0);
    // Phi(.), p(.) and recruitment f(.) = exp(b3) on the log scale.
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          op::Population m;
          m.phi.assign(3, expit(b[0]));
          m.p.assign(4, expit(b[1]));
          m.t = t;
          m.pent = op::entries_of_recruitment(m.phi, std::vector<double>(3, std::exp(b[2])), t);
          return conditional_m2ll(s, m);
        },
        {0.5, 0.0, std::log(0.3)});
    for (const auto& [etype, third] : std::vector<std::pair<std::string, std::string>>{
             {"pradsen", "Gamma"}, {"pradlambda", "Lambda"}, {"pradrec", "f"}, {"linkbarker", "f"}}) {
      SCOPED_TRACE(etype);
      const std::string model = "Phi(.)p(.)" + third + "(.)";
      const std::string input = data_section(s, etype, t) + "proc estimate link=logit;\n model={" + model +
                                "};\n group=1 Phi rows=1 cols=3 square constant=1;\n group=1 p rows=1 cols=4 square "
                                "constant=2;\n group=1 " + third + " rows=1 cols=3 square constant=3;\n"
                                " design matrix constraints=3 covariates=3 identity;\n";
      const Job j = run_stopped_job("pradel_fit_" + etype, input);
      EXPECT_EQ(j.result.status, 0) << j.result.err;
      EXPECT_TRUE(same_m2ll(m2ll(j, model), want.value))
          << j.result.err;
      // The growth rate of every interval is Phi + f at the optimum, and
      // its logarithm the log table's estimate.
      const double lambda = expit(want.x[0]) + std::exp(want.x[2]);
      const auto rates = table_rows(j.listing, "Lambda Estimates of");
      const auto logs = table_rows(j.listing, "log(Lambda) Estimates of");
      ASSERT_EQ(rates.size(), 3u);
      ASSERT_EQ(logs.size(), 3u);
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(vorl_test::near(rates[k].first, lambda, 1e-4, 1e-6));
        EXPECT_TRUE(vorl_test::near(logs[k].first, std::log(lambda), 1e-4, 1e-5));
        // The log scale's standard error is the coefficient of variation.
        EXPECT_TRUE(vorl_test::near(logs[k].second, rates[k].second / rates[k].first, 1e-4, 1e-6));
      }
    }
  }
}

TEST(OpenFit, PopanOfTwoGroupsPrintsEveryGroupAndOccasion) {
  // Five occasions, two groups of the same history counts with their own
  // parameters (one for the entries of every occasion and group).
  const op::Population truth{{0.3, 0.2, 0.2, 0.15, 0.15}, {0.7, 0.7, 0.7, 0.7}, {0.5, 0.5, 0.5, 0.5, 0.5},
                             {1, 1, 1, 1}};
  const Study s = expected_study(truth, 300.0);
  std::string input = "proc chmatrix occasions=5 groups=2 hist=" + std::to_string(s.size()) + " etype=popan;\n";
  for (const Line& l : s) input += " " + l.h + " " + std::to_string(l.n) + " " + std::to_string(l.n + 1) + ";\n";
  std::string pims;
  for (int g = 1; g <= 2; ++g) {
    const int o = (g - 1) * 7;
    pims += " group=" + std::to_string(g) + " Phi rows=1 cols=4 square constant=" + std::to_string(o + 1) + ";\n";
    pims += " group=" + std::to_string(g) + " p rows=1 cols=5 square constant=" + std::to_string(o + 2) + ";\n";
    pims += " group=" + std::to_string(g) + " pent rows=1 cols=4 square time=" + std::to_string(o + 3) + ";\n";
    pims += " group=" + std::to_string(g) + " N rows=1 cols=1 square constant=" + std::to_string(o + 7) + ";\n";
  }
  input += "proc estimate link=parm-specific;\n model={two};\n" + pims +
           " design matrix constraints=14 covariates=14 identity;\n links;\n";
  for (int g = 1; g <= 2; ++g)
    input += " logit;\n logit;\n mlogit(" + std::to_string(g) + ");\n mlogit(" + std::to_string(g) + ");\n mlogit(" +
             std::to_string(g) + ");\n mlogit(" + std::to_string(g) + ");\n log;\n";
  const Job j = run_stopped_job("popan_two_groups", input);
  EXPECT_EQ(j.result.status, 0) << j.result.err;
  const std::vector<std::pair<std::string, std::size_t>> tables{{"Gross Birth+Immigration Estimates of", 8},
                                                                {"Net Birth+Immigration Estimates of", 8},
                                                                {"Population Estimates of", 10},
                                                                {"Gross Population Estimates of", 2}};
  for (const auto& [title, rows] : tables) EXPECT_EQ(table_rows(j.listing, title).size(), rows) << title;
  // The superpopulation rows read group 1 and 2, occasion 0; the second
  // group holds more animals.
  const std::size_t at = j.listing.find("Gross Population Estimates of");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(j.listing.find("\n   1     0 ", at), std::string::npos);
  EXPECT_NE(j.listing.find("\n   2     0 ", at), std::string::npos);
  const auto super = table_rows(j.listing, "Gross Population Estimates of");
  ASSERT_EQ(super.size(), 2u);
  EXPECT_GT(super[1].first, super[0].first);
}

std::string with_intervals(const std::string& head, const std::vector<double>& t) {
  std::string text = head + " time interval";
  for (double x : t) text += " " + std::to_string(x);
  return text + ";\n";
}

TEST(OpenFit, HarvestModelFitsAndPrintsItsRates) {
  const int K = 4;
  const std::vector<double> t{1.0, 0.5, 2.0, 1.5};
  // Natural mortality M(.), harvest mortality F(t): the probability of a
  // harvest in interval d after marking at f, given a harvest in the study.
  auto chances = [&](double M, const std::vector<double>& F, int f) {
    std::vector<double> c(static_cast<std::size_t>(K + 1), 0.0);
    double alive = 1.0, all = 0.0;
    for (int j = f; j <= K; ++j) {
      const double Z = M + F[static_cast<std::size_t>(j - 1)], T = t[static_cast<std::size_t>(j - 1)];
      c[static_cast<std::size_t>(j)] = alive * (1.0 - std::exp(-Z * T)) * F[static_cast<std::size_t>(j - 1)] / Z;
      all += c[static_cast<std::size_t>(j)];
      alive *= std::exp(-Z * T);
    }
    for (double& x : c) x /= all;
    return c;
  };
  struct Harvest {
    int f, d, n;
  };
  std::vector<Harvest> data;
  const auto truth_F = std::vector<double>{0.3, 0.5, 0.2, 0.4};
  for (int f = 1; f <= K - 1; ++f) {
    const auto c = chances(0.2, truth_F, f);
    for (int d = f; d <= K; ++d) data.push_back({f, d, static_cast<int>(std::lround(300.0 * c[static_cast<std::size_t>(d)]))});
  }
  std::string input = with_intervals("proc chmatrix occasions=4 groups=1 hist=" + std::to_string(data.size()) + " etype=vpa;\n", t);
  for (const Harvest& h : data) {
    std::string cells(2 * K, '0');
    cells[static_cast<std::size_t>(2 * (h.f - 1))] = '1';
    cells[static_cast<std::size_t>(2 * (h.d - 1) + 1)] = '1';
    input += " " + cells + " " + std::to_string(h.n) + ";\n";
  }
  const std::string model = "M(.)F(t)";
  input += "proc estimate link=logit;\n model={" + model + "};\n group=1 M rows=4 cols=4 triang constant=1;\n"
           " group=1 F rows=4 cols=4 triang time=2;\n design matrix constraints=5 covariates=5 identity;\n";
  const Job j = run_stopped_job("vpa_fit", input);
  EXPECT_EQ(j.result.status, 0) << j.result.err;
  const auto want = cs::minimise(
      [&](const std::vector<double>& b) {
        std::vector<double> F;
        for (int i = 1; i <= 4; ++i) F.push_back(expit(b[static_cast<std::size_t>(i)]));
        double ll = 0.0;
        for (const Harvest& h : data) ll += h.n * std::log(chances(expit(b[0]), F, h.f)[static_cast<std::size_t>(h.d)]);
        return -2.0 * ll;
      },
      {-1.0, -1.0, -0.5, -1.0, -0.5});
  EXPECT_TRUE(same_m2ll(m2ll(j, model), want.value));
  EXPECT_NE(j.listing.find("Real Function Parameters of {" + model + "}"), std::string::npos);
}

TEST(OpenFit, YoungSurvivalFitsAndPrintsTheSurvivalOverTheStudy) {
  const std::vector<double> t{1.0, 2.0, 0.5};
  // Broods of three seen on the first occasion, counted on the next three
  // with p(.); young survive with Phi(.) per unit of time.
  auto chance = [&](const std::vector<int>& counts, double phi, double p) {
    std::vector<double> alive{0, 0, 0, 1};  // young alive: 0 .. 3
    for (int i = 1; i < 4; ++i) {
      const double S = std::pow(phi, t[static_cast<std::size_t>(i - 1)]);
      std::vector<double> next(4, 0.0);
      for (int a = 0; a <= 3; ++a)
        for (int b = 0; b <= a; ++b) {
          const double detect = counts[static_cast<std::size_t>(i)] > b ? 0.0
                                : std::tgamma(b + 1) / std::tgamma(counts[static_cast<std::size_t>(i)] + 1) /
                                      std::tgamma(b - counts[static_cast<std::size_t>(i)] + 1) *
                                      std::pow(p, counts[static_cast<std::size_t>(i)]) *
                                      std::pow(1 - p, b - counts[static_cast<std::size_t>(i)]);
          next[static_cast<std::size_t>(b)] += alive[static_cast<std::size_t>(a)] * std::tgamma(a + 1) /
                                                   std::tgamma(b + 1) / std::tgamma(a - b + 1) * std::pow(S, b) *
                                                   std::pow(1 - S, a - b) * detect;
        }
      alive = next;
    }
    return alive[0] + alive[1] + alive[2] + alive[3];
  };
  struct Brood {
    std::vector<int> counts;
    int n;
  };
  std::vector<Brood> data;
  for (int a = 0; a <= 3; ++a)
    for (int b = 0; b <= 3; ++b)
      for (int c = 0; c <= 3; ++c) {
        const int n = static_cast<int>(std::lround(400.0 * chance({3, a, b, c}, 0.85, 0.6)));
        if (n > 0) data.push_back({{3, a, b, c}, n});
      }
  std::string input = with_intervals("proc chmatrix occasions=4 groups=1 hist=" + std::to_string(data.size()) + " etype=lysma;\n", t);
  for (const Brood& b : data) {
    input += " ";
    for (int c : b.counts) input += "0" + std::to_string(c);
    input += " " + std::to_string(b.n) + ";\n";
  }
  const std::string model = "Phi(.)p(.)";
  input += "proc estimate link=logit;\n model={" + model + "};\n group=1 Phi rows=1 cols=3 square constant=1;\n"
           " group=1 p rows=1 cols=3 square constant=2;\n design matrix constraints=2 covariates=2 identity;\n";
  const Job j = run_stopped_job("lysma_fit", input);
  EXPECT_EQ(j.result.status, 0) << j.result.err;
  const auto want = cs::minimise(
      [&](const std::vector<double>& b) {
        double ll = 0.0;
        for (const Brood& x : data) ll += x.n * std::log(chance(x.counts, expit(b[0]), expit(b[1])));
        return -2.0 * ll;
      },
      {1.0, 0.0});
  EXPECT_TRUE(same_m2ll(m2ll(j, model), want.value));
  // Surviving the whole study: Phi over the three intervals' total length.
  const double survival = std::pow(expit(want.x[0]), 3.5);
  const std::size_t at = j.listing.find("Survival Estimates of");
  ASSERT_NE(at, std::string::npos) << j.listing;
  EXPECT_TRUE(vorl_test::near(vorl_test::number_after(j.listing.substr(at), "\n   1   "), survival, 1e-4, 1e-6));
}

// Pradel's seniority model with two classes of capture: the growth rate of
// every interval is Phi / Gamma of the first row of their PIMs, its table and
// records the first sets of the model (" " and "2"), then its logarithm with
// the matrix divided by the products of the rates; the test's own delta
// method over the fit's beta matrix.
TEST(OpenFit, PradelMixtureGrowthRatesAreDerivedFromPhiAndGamma) {
  const std::vector<double> phi{0.7, 0.6, 0.75}, f{0.35, 0.5, 0.3};
  Study s;
  // Two classes of animals, caught with 0.3 and 0.7.
  for (double p : {0.3, 0.7}) {
    const op::Population m{op::entries_of_recruitment(phi, f, unit4), phi, std::vector<double>(4, p), unit4};
    for (const Line& l : expected_study(m, 300.0)) {
      bool found = false;
      for (Line& x : s)
        if (x.h == l.h) {
          x.n += l.n;
          found = true;
        }
      if (!found) s.push_back(l);
    }
  }
  const std::string input = data_section(s, "pradsenmix mixtures=2", unit4) +
                            "proc estimate link=logit;\n model={mixture};\n group=1 Phi rows=1 cols=3 square constant=1;\n"
                            " group=1 pi rows=1 cols=1 square constant=2;\n group=1 p rows=2 cols=4 square;\n 3 3 3 3;\n"
                            " 4 4 4 4;\n group=1 Gamma rows=1 cols=3 square constant=5;\n"
                            " design matrix constraints=5 covariates=5 identity;\n initial = 0.5 0 -1 1 1;\n";
  const Job j = run_stopped_job("pradel_mixture_lambda", input, {"v=job.vcv"});
  ASSERT_EQ(j.result.status, 0) << j.result.err;
  const derived_checks::Fit fit = derived_checks::read_fit(j.dir);
  ASSERT_EQ(fit.b.size(), 5u);
  const derived_checks::Function rates = [](const derived_checks::Vector& b) {
    return derived_checks::Vector(3, expit(b[0]) / expit(b[4]));
  };
  const derived_checks::Expected want{rates(fit.b), derived_checks::delta_method(rates, fit)};
  ASSERT_EQ(fit.sets.size(), 2u);
  derived_checks::expect_set(fit.sets[0], ' ', want);
  derived_checks::expect_set(fit.sets[1], '2', derived_checks::on_log_scale(want));
  derived_checks::expect_listed(j.listing, "Lambda Estimates of {mixture}", fit.sets[0]);
  derived_checks::expect_listed(j.listing, "log(Lambda) Estimates of {mixture}", fit.sets[1]);
  EXPECT_GT(fit.sets[0].se[0], 0.0);
}

}  // namespace
