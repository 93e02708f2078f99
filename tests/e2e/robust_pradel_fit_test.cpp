// The Pradel models on robust-design data fitted end to end by the vorl
// program: each -2logL equals the maximum of the likelihood summed over the
// latent entry and last periods in the test (robust_pradel_oracle.h). After
// the fit come the derived sets: the abundance of every session, then the
// growth rate between successive sessions and its logarithm, checked against
// the test's own formulas at the fitted betas and its own delta method with
// the fit's beta matrix (derived_checks.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/closed_jobs.h"
#include "e2e/derived_checks.h"
#include "likelihood/closed_study.h"
#include "likelihood/robust_pradel_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace rp = robust_pradel_oracle;
namespace dc = derived_checks;
using namespace closed_jobs;

namespace {

// Four sessions of 2, 3, 2 and 3 occasions; the last interval is 2.
const std::vector<int> ends = {2, 5, 7, 10};
const std::vector<int> lengths = {2, 3, 2, 3};
const std::vector<double> dts = {0, 1, 1, 2};
const std::string intervals = " time intervals 0 1 0 0 1 0 2 0 0;\n";
const cs::Study data = {
    {"1000000000", 14}, {"0100000000", 11}, {"1100000000", 6},  {"1010000000", 5},  {"1001100000", 3},
    {"0100010000", 4},  {"1000001000", 2},  {"1100101001", 3},  {"0001000000", 9},  {"0000100000", 8},
    {"0011000000", 5},  {"0010010100", 3},  {"0000110010", 2},  {"0000010000", 7},  {"0000001000", 6},
    {"0000011000", 4},  {"0000010100", 3},  {"0000000100", 8},  {"0000000010", 9},  {"0000000011", 4},
    {"0000000001", 7},  {"1000000110", 2},  {"0100100011", 1},  {"0010001000", -2}, {"0000000101", 3},
};

std::string data_text(const std::string& etype) {
  return vorl_test::chmatrix_text(10, data, "etype=" + etype, intervals);
}

// The PIMs of the closed part: p = c of session m in the real `first` + m,
// after `before` PIMs of the open part; f0 of session m after them.
std::string session_pims(int first, bool f0) {
  std::string s;
  for (int m = 1; m <= 4; ++m) {
    const std::string real = std::to_string(first + m);
    const std::string L = std::to_string(lengths[static_cast<std::size_t>(m - 1)]);
    const std::string L1 = std::to_string(lengths[static_cast<std::size_t>(m - 1)] - 1);
    s += " group=1 p Session " + std::to_string(m) + " rows=1 cols=" + L + " square constant=" + real + ";\n";
    s += " group=1 c Session " + std::to_string(m) + " rows=1 cols=" + L1 + " square constant=" + real + ";\n";
  }
  if (f0)
    for (int m = 1; m <= 4; ++m)
      s += " group=1 f0 Session " + std::to_string(m) + " rows=1 cols=1 square constant=" + std::to_string(first + 4 + m) + ";\n";
  return s;
}

// The animals caught in each session.
std::vector<double> caught() {
  std::vector<double> M(4, 0.0);
  for (int m = 1; m <= 4; ++m) {
    const int b = m == 1 ? 0 : ends[static_cast<std::size_t>(m - 2)];
    for (const cs::Line& l : data)
      if (l.h.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(lengths[static_cast<std::size_t>(m - 1)])).find('1') !=
          std::string::npos)
        M[static_cast<std::size_t>(m - 1)] += std::abs(l.n);
  }
  return M;
}

// p* of session m (1-based) with one capture probability p for all its
// occasions.
double pstar(int m, double p) { return 1 - std::pow(1 - p, lengths[static_cast<std::size_t>(m - 1)]); }

// The Huggins abundance of each session, M / p*, p of session m the expit
// of betas[first + m - 1]; the matrix of the estimates adds to the delta
// method's the sampling variance M (1 - p*) / p*^2 of each.
dc::Function huggins_abundance(int first) {
  return [first](const dc::Vector& b) {
    const std::vector<double> M = caught();
    dc::Vector N;
    for (int m = 1; m <= 4; ++m)
      N.push_back(M[static_cast<std::size_t>(m - 1)] / pstar(m, cs::expit(b[static_cast<std::size_t>(first + m - 1)])));
    return N;
  };
}
dc::Expected huggins_expected(const dc::Fit& fit, int first) {
  const std::vector<double> M = caught();
  dc::Expected x{huggins_abundance(first)(fit.b), dc::delta_method(huggins_abundance(first), fit),
                 dc::Form::closed_population, M};
  for (int m = 1; m <= 4; ++m) {
    const auto i = static_cast<std::size_t>(m - 1);
    const double p = M[i] / x.est[i];
    x.cov[i][i] += M[i] * (1 - p) / (p * p);
  }
  return x;
}

// The growth rates of the sessions' abundances, N(k + 1) / N(k), with the
// delta method of the ratios over the abundances' matrix.
dc::Expected abundance_ratios(const dc::Expected& N) {
  const dc::Function r = [](const dc::Vector& n) { return dc::ratios(n, 1); };
  return {r(N.est), dc::sandwich(dc::jacobian(r, N.est), N.cov), dc::Form::lognormal};
}

// The same rate of every interval (a function of the betas), three of them.
dc::Expected constant_rate(const dc::Fit& fit, const std::function<double(const dc::Vector&)>& rate) {
  const dc::Function f = [rate](const dc::Vector& b) { return dc::Vector(3, rate(b)); };
  return {f(fit.b), dc::delta_method(f, fit), dc::Form::lognormal};
}

// The three sets of a model and their tables: abundance " ", growth "2",
// its logarithm "3".
void expect_three_sets(const Job& j, const std::string& model, const dc::Expected& N, const dc::Expected& rates) {
  const dc::Fit fit = dc::read_fit(j.dir);
  ASSERT_EQ(fit.sets.size(), 3u);
  dc::expect_set(fit.sets[0], ' ', N);
  dc::expect_set(fit.sets[1], '2', rates);
  dc::expect_set(fit.sets[2], '3', dc::on_log_scale(rates));
  dc::expect_listed(j.listing, "Population Estimates of {" + model + "}", fit.sets[0]);
  dc::expect_listed(j.listing, "Lambda Estimates of {" + model + "}", fit.sets[1]);
  dc::expect_listed(j.listing, "log(Lambda) Estimates of {" + model + "}", fit.sets[2]);
  // Sessions 1 .. 4, and the rates between sessions 1 .. 3 and the next.
  EXPECT_NE(j.listing.find("\n   1     4   "), 0u);
}

// The test's model: Phi(.), p = c of each session from betas[first + m - 1].
rp::Model base_model(const std::vector<double>& b, int first, bool conditional) {
  rp::Model m;
  m.ends = ends;
  m.conditional = conditional;
  const double Phi = cs::expit(b[0]);
  m.phi = [Phi](int t) { return std::pow(Phi, dts[static_cast<std::size_t>(t)]); };
  m.capture = [b, first](int period) {
    const double p = cs::expit(b[static_cast<std::size_t>(first + period - 1)]);
    return cs::Capture{repeat(p, 4), repeat(p, 4)};
  };
  return m;
}

TEST(RobustPradelFit, GrowthRateWithHugginsSessions) {
  const std::string input = data_text("rdpdlhuggins") + "proc estimate link=logit;\n model={lambda};\n" +
                            " group=1 Phi rows=1 cols=3 square constant=1;\n group=1 Lambda rows=1 cols=3 square constant=2;\n" +
                            session_pims(2, false) + " design matrix constraints=6 covariates=6 identity;\n";
  const Job j = run("robust_pradel_lambda", input, {"v=job.vcv"});
  expect_fitted(j);
  // Betas: Phi (logit), Lambda (log), p of sessions 1..4.
  const auto f = [&](const std::vector<double>& b) {
    rp::Model md = base_model(b, 2, true);
    const double Phi = cs::expit(b[0]), Lambda = std::exp(b[1]);
    md.gnum = md.gden = [=](int t) { return std::pow(Phi / Lambda, dts[static_cast<std::size_t>(t)]); };
    return rp::m2ll(data, md);
  };
  const auto want = cs::minimise(f, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  EXPECT_TRUE(same_m2ll(m2ll(j, "lambda"), want.value));
  // The abundance of each session from the Huggins sessions; the growth
  // rate the parameter Lambda itself.
  const dc::Fit fit = dc::read_fit(j.dir);
  ASSERT_EQ(fit.b.size(), 6u);
  expect_three_sets(j, "lambda", huggins_expected(fit, 2),
                    constant_rate(fit, [](const dc::Vector& b) { return std::exp(b[1]); }));
}

TEST(RobustPradelFit, GrowthRateFromTheAbundanceOfHugginsSessions) {
  const std::string input = data_text("rdpdnhuggins") + "proc estimate link=logit;\n model={abundance};\n" +
                            " group=1 Phi rows=1 cols=3 square constant=1;\n" + session_pims(1, false) +
                            " design matrix constraints=5 covariates=5 identity;\n";
  const Job j = run("robust_pradel_abundance", input, {"v=job.vcv"});
  expect_fitted(j);
  const std::vector<double> M = caught();
  // Betas: Phi, p of sessions 1..4; the abundance of session m is M / p*.
  const auto f = [&](const std::vector<double>& b) {
    rp::Model md = base_model(b, 1, true);
    auto A = [&, b](int m) {
      const double p = cs::expit(b[static_cast<std::size_t>(m)]);
      return M[static_cast<std::size_t>(m - 1)] / (1 - std::pow(1 - p, lengths[static_cast<std::size_t>(m - 1)]));
    };
    const double Phi = cs::expit(b[0]);
    md.gnum = md.gden = [=](int t) { return std::pow(Phi * A(t) / A(t + 1), dts[static_cast<std::size_t>(t)]); };
    return rp::m2ll(data, md);
  };
  const auto want = cs::minimise(f, {1.0, 0.0, 0.0, 0.0, 0.0});
  EXPECT_TRUE(same_m2ll(m2ll(j, "abundance"), want.value));
  // The model has no growth parameter: the rates are the ratios of
  // successive abundances, their variances from the abundances' matrix,
  // sampling variances included.
  const dc::Fit fit = dc::read_fit(j.dir);
  ASSERT_EQ(fit.b.size(), 5u);
  const dc::Expected N = huggins_expected(fit, 1);
  expect_three_sets(j, "abundance", N, abundance_ratios(N));
}

// The full likelihood: each session's closed part unconditional and its f0
// animals never caught in a term of their own, f0 ln P(never caught) +
// ln (f0 + M)! / f0!.
TEST(RobustPradelFit, SeniorityWithFullLikelihoodSessions) {
  const std::string input = data_text("rdpdgclosed") + "proc estimate link=logit;\n model={full};\n" +
                            " group=1 Phi rows=1 cols=3 square constant=1;\n group=1 Gamma rows=1 cols=3 square constant=2;\n" +
                            session_pims(2, true) + " design matrix constraints=10 covariates=10 identity;\n";
  const Job j = run("robust_pradel_full", input, {"v=job.vcv"});
  expect_fitted(j);
  const std::vector<double> M = caught();
  // Betas: Phi, Gamma, p of sessions 1..4, ln f0 of sessions 1..4.
  const auto f = [&](const std::vector<double>& b) {
    rp::Model md = base_model(b, 2, false);
    const double Gamma = cs::expit(b[1]);
    md.gnum = md.gden = [=](int t) { return std::pow(Gamma, dts[static_cast<std::size_t>(t)]); };
    double v = rp::m2ll(data, md);
    for (int m = 1; m <= 4; ++m) {
      const double f0 = std::exp(b[static_cast<std::size_t>(5 + m)]);
      const double p = cs::expit(b[static_cast<std::size_t>(1 + m)]), n = M[static_cast<std::size_t>(m - 1)];
      v -= 2 * (f0 * lengths[static_cast<std::size_t>(m - 1)] * std::log(1 - p) + std::lgamma(f0 + n + 1) - std::lgamma(f0 + 1));
    }
    return v;
  };
  const auto want = cs::minimise(f, {1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 3.0, 3.0, 3.0, 3.0});
  EXPECT_TRUE(same_m2ll(m2ll(j, "full"), want.value));
  // N = M + f0 of each session, the closed-population interval around the M
  // caught; the growth rate Phi / Gamma.
  const dc::Fit fit = dc::read_fit(j.dir);
  ASSERT_EQ(fit.b.size(), 10u);
  const dc::Function N = [&M](const dc::Vector& b) {
    dc::Vector n;
    for (int m = 1; m <= 4; ++m) n.push_back(M[static_cast<std::size_t>(m - 1)] + std::exp(b[static_cast<std::size_t>(5 + m)]));
    return n;
  };
  expect_three_sets(j, "full", {N(fit.b), dc::delta_method(N, fit), dc::Form::closed_population, M},
                    constant_rate(fit, [](const dc::Vector& b) { return cs::expit(b[0]) / cs::expit(b[1]); }));
}

// Growth and recruitment with misidentification (Huggins sessions, data
// types 86 and 98), on a study simulated here: entries, survival and four
// sessions of three occasions, and the first capture of an animal misread
// with probability 0.1, its record a history of its own. The seniority is
// divided by alpha in the numerator and the denominator alike, so the terms
// are probabilities; with the numerator alone divided, the fit of this
// study ran to terms above 1, some 107 below the true -2logL (on other
// studies it never converged). Like the forms without
// misidentification, the three are one model parametrised three ways: each
// reaches the maximum of the seniority form (data type 74).
TEST(RobustPradelFit, GrowthAndRecruitmentWithMisidentification) {
  vorl_test::SplitMix64 uniform{20261218};  // the same deviates on every machine
  // 150 animals present in session 1, a quarter as many new ones in each
  // later session as were alive in the one before; survival 0.8, capture
  // 0.35 on every occasion.
  std::map<std::string, int> counts;
  std::vector<std::pair<int, bool>> alive;  // entry session, alive
  for (int a = 0; a < 150; ++a) alive.push_back({0, true});
  std::vector<std::string> histories;
  for (int m = 0; m < 4; ++m) {
    if (m > 0) {
      int living = 0;
      for (auto& [entry, live] : alive)
        if (live) {
          live = uniform() < 0.8;
          living += live ? 1 : 0;
        }
      for (int k = 0; k < living / 4; ++k) alive.push_back({m, true});
    }
    histories.resize(alive.size(), std::string(12, '0'));
    for (std::size_t a = 0; a < alive.size(); ++a)
      if (alive[a].second && alive[a].first <= m)
        for (int j = 0; j < 3; ++j)
          if (uniform() < 0.35) histories[a][static_cast<std::size_t>(3 * m + j)] = '1';
  }
  for (std::string h : histories) {
    const auto first = h.find('1');
    if (first == std::string::npos) continue;
    if (uniform() < 0.1) {
      // The first capture misread: a record of its own.
      std::string ghost(12, '0');
      ghost[first] = '1';
      ++counts[ghost];
      h[first] = '0';
      if (h.find('1') == std::string::npos) continue;
    }
    ++counts[h];
  }
  cs::Study study;
  for (const auto& [h, n] : counts) study.push_back({h, n});
  std::string text = vorl_test::chmatrix_text(12, study, "etype=ETYPE", " time intervals 0 0 1 0 0 1 0 0 1 0 0;\n");
  std::string pims;
  for (int m = 1; m <= 4; ++m) {
    pims += " group=1 p Session " + std::to_string(m) + " rows=1 cols=3 square constant=3;\n";
    pims += " group=1 c Session " + std::to_string(m) + " rows=1 cols=2 square constant=3;\n";
  }
  for (int m = 1; m <= 4; ++m) pims += " group=1 alpha Session " + std::to_string(m) + " rows=1 cols=1 square constant=4;\n";
  enum class Form { seniority, growth, recruitment };
  struct Case {
    const char* etype;
    const char* second;
    int dattyp;
    Form form;
  } cases[] = {{"rdpdgidhuggins", "Gamma", 74, Form::seniority},
               {"rdpdlidhuggins", "Lambda", 86, Form::growth},
               {"rdpdfidhuggins", "f", 98, Form::recruitment}};
  std::vector<double> printed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.etype);
    std::string input = text;
    input.replace(input.find("ETYPE"), 5, c.etype);
    input += "proc estimate link=logit;\n model={misread};\n group=1 Phi rows=1 cols=3 square constant=1;\n group=1 " +
             std::string(c.second) + " rows=1 cols=3 square constant=2;\n" + pims +
             " design matrix constraints=4 covariates=4 identity;\n";
    const Job j = run(std::string("robust_pradel_misread_") + c.etype, input);
    expect_fitted(j);
    EXPECT_EQ(vorl_test::number_after(j.listing, "Penalty {misread} = "), 0.0);
    printed.push_back(m2ll(j, "misread"));
    // Betas: Phi (logit), Gamma (logit), Lambda (log) or f (log), p = c,
    // alpha (logit).
    const auto f = [&](const std::vector<double>& b) {
      rp::Model md;
      md.ends = {3, 6, 9, 12};
      md.conditional = true;
      const double Phi = cs::expit(b[0]), x = std::exp(b[1]), p = cs::expit(b[2]), alpha = cs::expit(b[3]);
      md.phi = [Phi](int) { return Phi; };
      md.capture = [p](int) { return cs::Capture{repeat(p, 3), repeat(p, 3)}; };
      md.alpha = [alpha](int) { return alpha; };
      // The seniority, over alpha and at most 1 in the growth and
      // recruitment forms.
      const double g = c.form == Form::seniority ? cs::expit(b[1])
                       : std::min(1.0, (c.form == Form::growth ? Phi / x : Phi / (Phi + x)) / alpha);
      md.gnum = md.gden = [g](int) { return g; };
      return rp::m2ll(study, md);
    };
    const auto want = cs::minimise(f, {1.4, c.form == Form::growth ? 0.0 : c.form == Form::seniority ? 1.0 : -1.4, -0.6, 2.2});
    EXPECT_TRUE(same_m2ll(m2ll(j, "misread"), want.value)) << m2ll(j, "misread") << " vs " << want.value;
    // A maximum inside: the seniority over alpha below 1, alpha near 0.9.
    const double Phi = cs::expit(want.x[0]), x = std::exp(want.x[1]), alpha = cs::expit(want.x[3]);
    if (c.form != Form::seniority) EXPECT_LT((c.form == Form::growth ? Phi / x : Phi / (Phi + x)) / alpha, 1.0);
    EXPECT_GT(alpha, 0.75);
  }
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_TRUE(same_m2ll(printed[1], printed[0]));
  EXPECT_TRUE(same_m2ll(printed[2], printed[0]));
}

}  // namespace

namespace {

// Misidentification: one alpha of every session, in the real after the
// sessions' capture probabilities (first + 5); f0 of each session after it
// in the full likelihood.
std::string misidentified_pims(int first, bool f0) {
  std::string s = session_pims(first, false);
  for (int m = 1; m <= 4; ++m)
    s += " group=1 alpha Session " + std::to_string(m) + " rows=1 cols=1 square constant=" + std::to_string(first + 5) + ";\n";
  if (f0)
    for (int m = 1; m <= 4; ++m)
      s += " group=1 f0 Session " + std::to_string(m) + " rows=1 cols=1 square constant=" + std::to_string(first + 5 + m) + ";\n";
  return s;
}

}  // namespace

// The full likelihood with misidentification: N = alpha (M + f0) of each
// session with the delta method of both reals and the log-normal interval;
// the growth rate Phi / Gamma.
TEST(RobustPradelFit, MisidentifiedFullLikelihoodSessionsAndGrowth) {
  const std::string input = data_text("rdpdgidclosed") + "proc estimate link=logit;\n model={misread};\n" +
                            " group=1 Phi rows=1 cols=3 square constant=1;\n group=1 Gamma rows=1 cols=3 square constant=2;\n" +
                            misidentified_pims(2, true) + " design matrix constraints=11 covariates=11 identity;\n" +
                            " initial = 1 1 0 0 0 0 2 3 3 3 3;\n";
  const Job j = run("robust_pradel_misread_full", input, {"v=job.vcv"});
  expect_fitted(j);
  const dc::Fit fit = dc::read_fit(j.dir);
  ASSERT_EQ(fit.b.size(), 11u);
  const std::vector<double> M = caught();
  const dc::Function N = [&M](const dc::Vector& b) {
    dc::Vector n;
    for (std::size_t m = 0; m < 4; ++m) n.push_back(cs::expit(b[6]) * (M[m] + std::exp(b[7 + m])));
    return n;
  };
  expect_three_sets(j, "misread", {N(fit.b), dc::delta_method(N, fit), dc::Form::lognormal},
                    constant_rate(fit, [](const dc::Vector& b) { return cs::expit(b[0]) / cs::expit(b[1]); }));
}

// Huggins sessions with misidentification: N = alpha M / p*, its variance
// the delta method of alpha and p* over the betas plus that of the count M,
// (alpha / p*)^2 (1 - p*) M; the log-normal interval; the growth rate
// Phi / Gamma.
TEST(RobustPradelFit, MisidentifiedHugginsSessionsAndGrowth) {
  const std::string input = data_text("rdpdgidhuggins") + "proc estimate link=logit;\n model={misread};\n" +
                            " group=1 Phi rows=1 cols=3 square constant=1;\n group=1 Gamma rows=1 cols=3 square constant=2;\n" +
                            misidentified_pims(2, false) + " design matrix constraints=7 covariates=7 identity;\n" +
                            " initial = 1 1 0 0 0 0 2;\n";
  const Job j = run("robust_pradel_misread_huggins", input, {"v=job.vcv"});
  expect_fitted(j);
  const dc::Fit fit = dc::read_fit(j.dir);
  ASSERT_EQ(fit.b.size(), 7u);
  const std::vector<double> M = caught();
  const dc::Function N = [&M](const dc::Vector& b) {
    dc::Vector n;
    for (int m = 1; m <= 4; ++m)
      n.push_back(cs::expit(b[6]) * M[static_cast<std::size_t>(m - 1)] / pstar(m, cs::expit(b[static_cast<std::size_t>(1 + m)])));
    return n;
  };
  dc::Expected want{N(fit.b), dc::delta_method(N, fit), dc::Form::lognormal};
  for (int m = 1; m <= 4; ++m) {
    const auto i = static_cast<std::size_t>(m - 1);
    const double p = pstar(m, cs::expit(fit.b[i + 2])), a = cs::expit(fit.b[6]);
    want.cov[i][i] += (a / p) * (a / p) * (1 - p) * M[i];
  }
  expect_three_sets(j, "misread", want,
                    constant_rate(fit, [](const dc::Vector& b) { return cs::expit(b[0]) / cs::expit(b[1]); }));
}

// The full likelihood without a growth parameter: N = M + f0 of each
// session, then the rates N(k + 1) / N(k) with the delta method over the
// abundances' matrix (that of the f0).
TEST(RobustPradelFit, GrowthFromTheAbundanceOfFullLikelihoodSessions) {
  const std::string input = data_text("rdpdnclosed") + "proc estimate link=logit;\n model={ratios};\n" +
                            " group=1 Phi rows=1 cols=3 square constant=1;\n" + session_pims(1, true) +
                            " design matrix constraints=9 covariates=9 identity;\n";
  const Job j = run("robust_pradel_full_ratios", input, {"v=job.vcv"});
  expect_fitted(j);
  const dc::Fit fit = dc::read_fit(j.dir);
  ASSERT_EQ(fit.b.size(), 9u);
  const std::vector<double> M = caught();
  const dc::Function N = [&M](const dc::Vector& b) {
    dc::Vector n;
    for (std::size_t m = 0; m < 4; ++m) n.push_back(M[m] + std::exp(b[5 + m]));
    return n;
  };
  const dc::Expected abundance{N(fit.b), dc::delta_method(N, fit), dc::Form::closed_population, M};
  expect_three_sets(j, "ratios", abundance, abundance_ratios(abundance));
}

// One primary period: the abundance of that period, and no growth rate. The
// two rate tables keep their heads without rows and their records hold no
// value, whether the rates would come from the parameters or from the
// abundances.
TEST(RobustPradelFit, OnePrimaryPeriodHasItsAbundanceAndNoGrowthRate) {
  const cs::Study one = {{"110", 5}, {"100", 7}, {"011", 4}, {"001", 6}, {"010", -3}};
  for (const std::string etype : {"rdpdlhuggins", "rdpdnhuggins"}) {
    SCOPED_TRACE(etype);
    std::string input = vorl_test::chmatrix_text(3, one, "etype=" + etype, " time intervals 0 0;\n");
    input += "proc estimate link=logit;\n model={one};\n group=1 Phi rows=1 cols=0 square constant=1;\n";
    if (etype == "rdpdlhuggins") input += " group=1 Lambda rows=1 cols=0 square constant=1;\n";
    input += " group=1 p Session 1 rows=1 cols=3 square constant=1;\n group=1 c Session 1 rows=1 cols=2 square constant=1;\n"
             " design matrix constraints=1 covariates=1 identity;\n";
    const Job j = run("robust_pradel_one_period_" + etype, input, {"v=job.vcv"});
    expect_fitted(j);
    const dc::Fit fit = dc::read_fit(j.dir);
    ASSERT_EQ(fit.b.size(), 1u);
    const double M = cs::animals(one);
    const dc::Function N = [M](const dc::Vector& b) { return dc::Vector{M / (1 - std::pow(1 - cs::expit(b[0]), 3))}; };
    dc::Expected want{N(fit.b), dc::delta_method(N, fit), dc::Form::closed_population, {M}};
    const double p = M / want.est[0];
    want.cov[0][0] += M * (1 - p) / (p * p);
    ASSERT_EQ(fit.sets.size(), 3u);
    dc::expect_set(fit.sets[0], ' ', want);
    dc::expect_listed(j.listing, "Population Estimates of {one}", fit.sets[0]);
    for (std::size_t i : {1u, 2u}) {
      EXPECT_EQ(fit.sets[i].suffix, "23"[i - 1]);
      EXPECT_EQ(fit.sets[i].n, 0);
      EXPECT_TRUE(fit.sets[i].est.empty());
    }
    EXPECT_TRUE(dc::table_rows(j.listing, "Lambda Estimates of {one}").empty());
    EXPECT_TRUE(dc::table_rows(j.listing, "log(Lambda) Estimates of {one}").empty());
  }
}

// Two models of one study: the first one's derived sets do not end the run,
// both are fitted and printed, and the job ends normally.
TEST(RobustPradelFit, TwoModelsOfOneInputBothRunToTheEnd) {
  const std::string first = "proc estimate link=logit;\n model={lambda};\n"
                            " group=1 Phi rows=1 cols=3 square constant=1;\n group=1 Lambda rows=1 cols=3 square constant=2;\n" +
                            session_pims(2, false) + " design matrix constraints=6 covariates=6 identity;\n";
  std::string same_p;
  for (int m = 1; m <= 4; ++m) {
    const std::string L = std::to_string(lengths[static_cast<std::size_t>(m - 1)]);
    const std::string L1 = std::to_string(lengths[static_cast<std::size_t>(m - 1)] - 1);
    same_p += " group=1 p Session " + std::to_string(m) + " rows=1 cols=" + L + " square constant=3;\n";
    same_p += " group=1 c Session " + std::to_string(m) + " rows=1 cols=" + L1 + " square constant=3;\n";
  }
  const std::string second = "proc estimate link=logit;\n model={same p};\n"
                             " group=1 Phi rows=1 cols=3 square constant=1;\n group=1 Lambda rows=1 cols=3 square constant=2;\n" +
                             same_p + " design matrix constraints=3 covariates=3 identity;\n";
  const Job j = run("robust_pradel_two_models", data_text("rdpdlhuggins") + first + second);
  expect_fitted(j);
  EXPECT_NE((j.result.out + j.result.err).find("NORMAL EXIT"), std::string::npos) << j.result.err;
  for (const std::string model : {"{lambda}", "{same p}"}) {
    SCOPED_TRACE(model);
    EXPECT_NE(j.listing.find("-2logL " + model + " = "), std::string::npos);
    EXPECT_EQ(dc::table_rows(j.listing, "Population Estimates of " + model).size(), 4u);
    EXPECT_EQ(dc::table_rows(j.listing, "Lambda Estimates of " + model).size(), 3u);
    EXPECT_EQ(dc::table_rows(j.listing, "log(Lambda) Estimates of " + model).size(), 3u);
  }
  EXPECT_EQ(j.listing.find("ERROR"), std::string::npos);
}
