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

namespace js = ms_jolly_seber_oracle;

namespace {

double expit(double x) { return 1.0 / (1.0 + std::exp(-x)); }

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
  std::string input = "proc title Multi-state entries;\nproc chmatrix occasions=3 groups=1 hist=" +
                      std::to_string(data.size()) + " strata=2 etype=" + c.etype +
                      (c.E > 0 ? " events=1" : "") + ";\n strata " + (c.E > 0 ? "A B 1" : "A B") + ";\n";
  for (const auto& [h, n] : data) input += " " + h + " " + std::to_string(n) + ";\n";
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
  ASSERT_NE(listing.find("-2logL {dot} = "), std::string::npos) << run.err << listing;
  const double program = vorl_test::number_after(listing, "-2logL {dot} = ");

  auto m2ll = [&](const std::vector<double>& b) {
    const js::Truth m = model_of(b, c.E);
    double s = 0.0;
    for (const auto& [h, n] : data) s += n * std::log(js::conditional(m, codes, h, 0));
    return -2.0 * s;
  };
  std::vector<double> start(truth.begin(), truth.begin() + betas);
  for (double& x : start) x += 0.3;
  const double best = vorl_test::nelder_mead(m2ll, start).value;
  EXPECT_TRUE(vorl_test::near(program, best, 1e-7)) << program << " against " << best;

  // The same fit on eight threads prints the same -2logL.
  const std::string eight_path = vorl_test::fresh_dir(std::string("ms_jolly_seber_8_") + c.etype);
  vorl_test::write_file(eight_path + "/job.inp", input);
  vorl_test::run_vorl({"nocolor", "threads=8", "i=job.inp", "o=job.lst"}, eight_path);
  EXPECT_EQ(vorl_test::number_after(vorl_test::read_file(eight_path + "/job.lst"), "-2logL {dot} = "), program);
}

INSTANTIATE_TEST_SUITE_P(Forms, MsJollySeberFit,
                         testing::Values(Case{"MSJollySeber", 0, "AB", "AB0"}, Case{"HMMMSJollySeber", 1, "AB1", "AB10"}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.E > 0 ? "Hidden" : "Plain"); });

}  // namespace
