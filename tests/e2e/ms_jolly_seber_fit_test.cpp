// Multi-state Jolly-Seber fits through the program: two states, constant
// survival and capture, a movement each way, entries by occasion shared by
// the states (a multinomial logit set) and the share of state A at entry;
// in the hidden-Markov form a capture may be recorded as event "1". The
// -2logL of each fit equals the maximum of the enumeration written for the
// tests, found by a search of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "likelihood/ms_jolly_seber_oracle.h"
#include "support/job.h"
#include "support/minimise.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace js = ms_jolly_seber_oracle;

namespace {

using vorl_test::expit;

// Betas: logit S, logit p, logit Psi A to B, logit Psi B to A, the
// multinomial logits of the entries at occasions 2 and 3 (the first takes the
// rest), logit of A's share, and with events logit Delta of "1".
js::Truth model_of(const std::vector<double>& b, int E) {
  js::Truth m;
  m.S = 2;
  m.K = 3;
  m.E = E;
  m.t = {0, 1.0, 1.0, 1.0};
  const double s = expit(b[0]), p = expit(b[1]), ab = expit(b[2]), ba = expit(b[3]);
  const double sum = 1.0 + std::exp(b[4]) + std::exp(b[5]);
  const double e1 = std::exp(b[4]) / sum, e2 = std::exp(b[5]) / sum, share = expit(b[6]);
  const double d = E > 0 ? expit(b[7]) : 0.0;
  m.surv = [s](int, int, int) { return s; };
  m.cap = [p](int, int, int) { return p; };
  m.move = [ab, ba](int from, int, int, int) { return from == 1 ? ab : ba; };
  m.entry = [e1, e2](int j, int) { return j == 1 ? e1 : e2; };
  m.share = [share](int) { return share; };
  m.record = [d](int, int, int, int) { return d; };
  return m;
}

std::vector<std::string> captured(const std::string& alphabet, int K) {
  std::vector<std::string> all{""};
  for (int j = 0; j < K; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : alphabet) next.push_back(h + c);
    all.swap(next);
  }
  std::vector<std::string> out;
  for (const auto& h : all)
    if (h.find_first_not_of('0') != std::string::npos) out.push_back(h);
  return out;
}

struct Case {
  const char* etype;
  int E;
  const char* strata;
  const char* alphabet;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.etype; }

class MsJollySeberFit : public testing::TestWithParam<Case> {};

TEST_P(MsJollySeberFit, ReachesTheMaximumOfTheEnumeration) {
  const Case c = GetParam();
  const std::vector<double> truth = {1.2, -0.2, -1.0, -1.5, -0.3, -0.6, 0.4, -1.0};
  const std::string codes = c.strata;
  // Expected numbers of 2000 animals caught at least once, rounded.
  std::map<std::string, int> data;
  for (const std::string& h : captured(c.alphabet, 3)) {
    const int n = static_cast<int>(std::lround(2000 * js::conditional(model_of(truth, c.E), codes, h, 0)));
    if (n > 0) data[h] = n;
  }
  std::string input =
      "proc title Multi-state entries;\n" +
      vorl_test::chmatrix_text(3, data, std::string("strata=2 etype=") + c.etype + (c.E > 0 ? " events=1" : ""),
                               std::string(" strata ") + (c.E > 0 ? "A B 1" : "A B") + ";\n");
  input += "proc estimate link=parm-specific;\n model={dot};\n";
  for (const char* s : {"A:", "B:"}) {
    input += std::string(" group=1 S ") + s + " rows=2 cols=2 triang constant=1;\n";
    input += std::string(" group=1 p ") + s + " rows=3 cols=3 triang constant=2;\n";
  }
  input += " group=1 Psi A to B rows=2 cols=2 triang constant=3;\n group=1 Psi B to A rows=2 cols=2 triang constant=4;\n";
  for (const char* s : {"A:", "B:"}) input += std::string(" group=1 pent ") + s + " rows=1 cols=2 square time=5;\n";
  input += " group=1 pi rows=1 cols=1 square constant=7;\n";
  if (c.E > 0)
    for (const char* s : {"A", "B"})
      input += std::string(" group=1 Delta 1|") + s + " rows=3 cols=3 triang constant=8;\n";
  const int betas = c.E > 0 ? 8 : 7;
  input += " design matrix constraints=" + std::to_string(betas) + " covariates=" + std::to_string(betas) +
           " identity;\n links;\n logit;\n logit;\n logit;\n logit;\n mlogit(1);\n mlogit(1);\n logit;\n" +
           (c.E > 0 ? " logit;\n" : "") + "proc stop;\n";

  const std::string dir = vorl_test::fresh_dir(std::string("ms_jolly_seber_") + c.etype);
  vorl_test::write_file(dir + "/job.inp", input);
  const auto run = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(run.status, 0) << run.err << listing;
  const double program = vorl_test::m2ll(listing, "dot");

  auto m2ll = [&](const std::vector<double>& b) {
    const js::Truth m = model_of(b, c.E);
    double s = 0.0;
    for (const auto& [h, n] : data) s += n * std::log(js::conditional(m, codes, h, 0));
    return -2.0 * s;
  };
  std::vector<double> start(truth.begin(), truth.begin() + betas);
  for (double& x : start) x += 0.3;
  const vorl_test::Minimum best = vorl_test::nelder_mead(m2ll, start);
  EXPECT_TRUE(vorl_test::near(program, best.value, 1e-7)) << program << " against " << best.value;

  // The derived sets at the test's own optimum, each from the model's story:
  // the animals caught over p*; N* spread by the chance of being alive in a
  // state at an occasion; the animals seen in a state over p; the expected
  // occasions of entry and of the last one alive.
  const js::Truth at = model_of(best.at, c.E);
  const int K = 3;
  double n = 0.0;
  std::map<std::pair<int, int>, double> seen;  // (state, occasion)
  for (const auto& [h, count] : data) {
    n += count;
    for (int k = 1; k <= K; ++k) {
      const int e = js::code(h[static_cast<std::size_t>(k - 1)], codes);
      if (h[static_cast<std::size_t>(k - 1)] != '0' && e <= 2) seen[{e, k}] += count;
    }
  }
  const double super = n / (1.0 - js::enumerate(at, codes, "000", K));
  std::map<std::pair<int, int>, double> present;  // chance of being alive in state s at occasion k
  double ingress = 0.0, egress = 0.0;
  for (int e = 1; e <= 2; ++e)
    for (int j = 1; j <= K; ++j) {
      const double w = at.n0(e) * at.pent(j - 1, e);
      ingress += j * w;
      std::vector<double> d = {0.0, e == 1 ? w : 0.0, e == 2 ? w : 0.0};
      for (int k = j; k <= K; ++k) {
        const double alive = d[1] + d[2];
        for (int x = 1; x <= 2; ++x) present[{x, k}] += d[static_cast<std::size_t>(x)];
        std::vector<double> next = {0.0, 0.0, 0.0};
        if (k < K)
          for (int x = 1; x <= 2; ++x)
            for (int y = 1; y <= 2; ++y) next[static_cast<std::size_t>(y)] += d[static_cast<std::size_t>(x)] * at.surv(x, j, k) * at.psi(x, y, j, k);
        egress += k * (alive - (k < K ? next[1] + next[2] : 0.0));
        d = next;
      }
    }
  const double sigma = at.surv(1, 1, 1);
  const double residence = (1 - sigma) + 2 * sigma * (1 - sigma) + 3 * sigma * sigma;
  auto after = [&](const std::string& title, const std::string& label) {
    const std::size_t from = listing.find(title);
    EXPECT_NE(from, std::string::npos) << title;
    return vorl_test::number_after(listing.substr(from), label);
  };
  auto close = [](double program_value, double own) { return vorl_test::near(program_value, own, 2e-5); };
  const std::string rule = "--------------  --------------  --------------  --------------\n";
  EXPECT_TRUE(close(after("Total Abundance Estimates of {dot}", rule + "    1 "), super));
  double summed_seen[4] = {0, 0, 0, 0}, summed[4] = {0, 0, 0, 0};
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= K; ++k) {
      const std::string label = std::string("    1    ") + codes[static_cast<std::size_t>(s - 1)] + "    " + std::to_string(k) + " ";
      const double own = super * present[{s, k}];
      summed[k] += own;
      EXPECT_TRUE(close(after("Abundance Estimates of {dot}", label), own)) << label;
      const double counted = seen[{s, k}] / at.cap(s, k, k);
      summed_seen[k] += counted;
      EXPECT_TRUE(close(after("Abundance Estimates without TSA of {dot}", label), counted)) << label;
    }
  for (int k = 1; k <= K; ++k) {
    const std::string label = "    1    " + std::to_string(k) + " ";
    EXPECT_TRUE(close(after("Summed Abundance Estimates of {dot}", label), summed[k])) << k;
    EXPECT_TRUE(close(after("Summed Abundance Estimates without TSA of {dot}", label), summed_seen[k])) << k;
  }
  const std::size_t times = listing.find("Expected Ingress, Egress, and Residence Times 1&2 {dot}");
  ASSERT_NE(times, std::string::npos);
  std::string rows = listing.substr(listing.find(rule, times) + rule.size());
  const double own_times[4] = {ingress, egress, egress + 1 - ingress, residence};
  for (double own : own_times) {
    EXPECT_TRUE(close(vorl_test::number_after(rows, "    1 "), own)) << own;
    rows = rows.substr(rows.find('\n') + 1);
  }

  // The same fit on eight threads prints the same -2logL.
  const vorl_test::Job eight = vorl_test::run_job(std::string("ms_jolly_seber_8_") + c.etype, input,
                                                  {"nocolor", "threads=8", "i=job.inp", "o=job.lst"});
  EXPECT_EQ(vorl_test::m2ll(eight, "dot"), program);
}

INSTANTIATE_TEST_SUITE_P(Forms, MsJollySeberFit,
                         testing::Values(Case{"MSJollySeber", 0, "AB", "AB0"}, Case{"HMMMSJollySeber", 1, "AB1", "AB10"}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.E > 0 ? "Hidden" : "Plain"); });

// With one state the model is the open population of entries, survival and
// capture: fitted to the same animals, the multi-state form and the
// superpopulation form give the same survival, capture and entries, and the
// multi-state form's N* (the animals caught over p*) is the superpopulation
// form's N, which it prints as its animals never caught plus those caught.
// Not to the last digit: the superpopulation form maximises
// the likelihood with the count of animals never caught in it, whose profile
// over that count moves the other estimates by a term of the order of one
// over the animals caught.
TEST(MsJollySeberFits, OneStateIsTheSuperpopulationModel) {
  js::Truth truth;
  truth.S = 1;
  truth.K = 4;
  truth.t = {0, 1.0, 1.0, 1.0, 1.0};
  truth.surv = [](int, int, int) { return 0.75; };
  truth.cap = [](int, int, int) { return 0.45; };
  truth.move = [](int, int, int, int) { return 0.0; };
  truth.entry = [](int j, int) { return 0.2 + 0.02 * j; };
  truth.share = [](int) { return 1.0; };
  std::map<std::string, int> data;
  for (const std::string& h : captured("A0", 4)) {
    const int n = static_cast<int>(std::lround(500 * js::conditional(truth, "A", h, 0)));
    if (n > 0) data[h] = n;
  }
  auto records = [&](char code) {
    std::string text;
    for (const auto& [h, n] : data) {
      std::string cells = h;
      for (char& c : cells)
        if (c == 'A') c = code;
      text += " " + cells + " " + std::to_string(n) + ";\n";
    }
    return text;
  };
  auto listing_of = [](const std::string& name, const std::string& input) {
    return vorl_test::fitted_listing(name, input, {"nocolor", "i=job.inp", "o=job.lst"});
  };
  const std::string hist = std::to_string(data.size());
  const std::string popan = listing_of(
      "ms_jolly_seber_popan",
      "proc chmatrix occasions=4 groups=1 hist=" + hist + " etype=popan;\n time intervals 1 1 1;\n" + records('1') +
          "proc estimate link=parm-specific;\n model={dot};\n group=1 Phi rows=1 cols=3 square constant=1;\n"
          " group=1 p rows=1 cols=4 square constant=2;\n group=1 pent rows=1 cols=3 square time=3;\n"
          " group=1 N rows=1 cols=1 square constant=6;\n design matrix constraints=6 covariates=6 identity;\n"
          " links;\n logit;\n logit;\n mlogit(1);\n mlogit(1);\n mlogit(1);\n log;\nproc stop;\n");
  const std::string states = listing_of(
      "ms_jolly_seber_one_state",
      "proc chmatrix occasions=4 groups=1 hist=" + hist + " etype=MSJollySeber;\n strata A;\n" + records('A') +
          "proc estimate link=parm-specific;\n model={dot};\n group=1 S A: rows=3 cols=3 triang constant=1;\n"
          " group=1 p A: rows=4 cols=4 triang constant=2;\n group=1 pent A: rows=1 cols=3 square time=3;\n"
          " design matrix constraints=5 covariates=5 identity;\n"
          " links;\n logit;\n logit;\n mlogit(1);\n mlogit(1);\n mlogit(1);\nproc stop;\n");
  for (int k = 1; k <= 5; ++k) {
    const std::string label = " " + std::to_string(k) + ":real " + std::to_string(k) + " ";
    EXPECT_NEAR(vorl_test::number_after(states, label), vorl_test::number_after(popan, label), 3e-3) << label;
  }
  const std::size_t at = states.find("Total Abundance Estimates of {dot}");
  ASSERT_NE(at, std::string::npos) << states;
  const double nstar =
      vorl_test::number_after(states.substr(at), "--------------  --------------  --------------  --------------\n    1 ");
  EXPECT_TRUE(vorl_test::near(nstar, vorl_test::number_after(popan, " 6:real 6 "), 5e-3)) << nstar;
}

// Two occasions, every real fixed but capture: the derived sets against
// their closed forms. With survival sigma and capture p the same in both
// states and entries of 0.6 at the first occasion and 0.4 at the second,
// p* = 0.6 (p + (1 - p) sigma p) + 0.4 p; ingress 0.6 + 2 x 0.4; egress
// 0.6 (1 - sigma) + 2 (0.6 sigma + 0.4); residence time 2 = 1 + sigma.
TEST(MsJollySeberFits, TwoOccasionsClosedForms) {
  const std::map<std::string, int> data = {{"AA", 10}, {"AB", 5}, {"A0", 30}, {"0A", 20},
                                           {"B0", 25}, {"0B", 15}, {"BB", 8},  {"BA", 4}};
  std::string input = "proc chmatrix occasions=2 groups=1 hist=8 strata=2 etype=MSJollySeber;\n strata A B;\n";
  int n = 0;
  for (const auto& [h, count] : data) {
    input += " " + h + " " + std::to_string(count) + ";\n";
    n += count;
  }
  input +=
      "proc estimate link=logit;\n model={fixed};\n group=1 S A: rows=1 cols=1 triang constant=1;\n"
      " group=1 S B: rows=1 cols=1 triang constant=1;\n group=1 p A: rows=2 cols=2 triang constant=2;\n"
      " group=1 p B: rows=2 cols=2 triang constant=2;\n group=1 Psi A to B rows=1 cols=1 triang constant=3;\n"
      " group=1 Psi B to A rows=1 cols=1 triang constant=4;\n group=1 pent A: rows=1 cols=1 square constant=5;\n"
      " group=1 pent B: rows=1 cols=1 square constant=5;\n group=1 pi rows=1 cols=1 square constant=6;\n"
      " design matrix constraints=6 covariates=6 identity;\n fixed=5;\n parm(1)=0.8;\n parm(3)=0.2;\n"
      " parm(4)=0.3;\n parm(5)=0.4;\n parm(6)=0.6;\nproc stop;\n";
  const std::string dir = vorl_test::fresh_dir("ms_jolly_seber_two_occasions");
  vorl_test::write_file(dir + "/job.inp", input);
  const auto run = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(run.status, 0) << run.err << listing;
  const double sigma = 0.8, p = vorl_test::number_after(listing, " 2:real 2 ");
  const double pstar = 0.6 * (p + (1 - p) * sigma * p) + 0.4 * p;
  const double ingress = 0.6 + 2 * 0.4, egress = 0.6 * (1 - sigma) + 2 * (0.6 * sigma + 0.4);
  const std::string rule = "--------------  --------------  --------------  --------------\n";
  const std::size_t total = listing.find("Total Abundance Estimates of {fixed}");
  ASSERT_NE(total, std::string::npos) << listing;
  // p is printed to seven digits.
  EXPECT_TRUE(vorl_test::near(vorl_test::number_after(listing.substr(total), rule + "    1 "), n / pstar, 1e-6));
  const std::size_t times = listing.find("Expected Ingress, Egress, and Residence Times 1&2 {fixed}");
  ASSERT_NE(times, std::string::npos);
  std::string rows = listing.substr(listing.find(rule, times) + rule.size());
  for (double own : {ingress, egress, egress + 1 - ingress, 1 + sigma}) {
    EXPECT_TRUE(vorl_test::near(vorl_test::number_after(rows, "    1 "), own, 1e-7)) << own;
    rows = rows.substr(rows.find('\n') + 1);
  }
}

}  // namespace
