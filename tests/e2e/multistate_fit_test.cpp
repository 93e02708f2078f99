// Multi-state models fitted end to end by the vorl program: STRATA codes of
// our own, unequal intervals (0.5 among them), the PIM descriptions of the
// strata, and -2logL equal to the maximum of a likelihood written here as a
// sum over latent paths, found by a search of our own.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "likelihood/multistate_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

using ms_oracle::History;

namespace {

using vorl_test::expit;
using vorl_test::logit;

// Newton's method with derivatives by central differences and a halving
// line search, from x: the minimum of f near x.
std::vector<double> minimise(const std::function<double(const std::vector<double>&)>& f, std::vector<double> x) {
  const std::size_t n = x.size();
  const double h = 1e-4;
  double fx = f(x);
  for (int it = 0; it < 200; ++it) {
    std::vector<double> g(n);
    std::vector<std::vector<double>> H(n, std::vector<double>(n));
    auto at = [&](std::size_t i, double di, std::size_t j, double dj) {
      auto y = x;
      y[i] += di;
      y[j] += dj;
      return f(y);
    };
    for (std::size_t i = 0; i < n; ++i) {
      const double up = at(i, h, i, 0), down = at(i, -h, i, 0);
      g[i] = (up - down) / (2 * h);
      H[i][i] = (up - 2 * fx + down) / (h * h);
      for (std::size_t j = 0; j < i; ++j)
        H[i][j] = H[j][i] = (at(i, h, j, h) - at(i, h, j, -h) - at(i, -h, j, h) + at(i, -h, j, -h)) / (4 * h * h);
    }
    // Solve (H + lambda I) d = -g by elimination, lambda raised until the
    // step goes downhill.
    for (double lambda = 0.0;; lambda = lambda == 0.0 ? 1e-3 : lambda * 10) {
      auto A = H;
      auto b = g;
      for (std::size_t i = 0; i < n; ++i) {
        A[i][i] += lambda;
        b[i] = -b[i];
      }
      for (std::size_t c = 0; c < n; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < n; ++r)
          if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
        std::swap(A[c], A[piv]);
        std::swap(b[c], b[piv]);
        for (std::size_t r = c + 1; r < n; ++r) {
          const double q = A[r][c] / A[c][c];
          for (std::size_t k = c; k < n; ++k) A[r][k] -= q * A[c][k];
          b[r] -= q * b[c];
        }
      }
      std::vector<double> d(n);
      for (std::size_t c = n; c-- > 0;) {
        double s = b[c];
        for (std::size_t k = c + 1; k < n; ++k) s -= A[c][k] * d[k];
        d[c] = s / A[c][c];
      }
      double slope = 0.0;
      for (std::size_t i = 0; i < n; ++i) slope += g[i] * d[i];
      if (!(slope < 0.0) && lambda < 1e8) continue;
      double t = 1.0, best = fx;
      std::vector<double> y = x;
      for (int half = 0; half < 40; ++half, t /= 2) {
        y = x;
        for (std::size_t i = 0; i < n; ++i) y[i] += t * d[i];
        best = f(y);
        if (best < fx) break;
      }
      if (!(best < fx)) return x;  // no step lowers f: at the minimum
      const double gain = fx - best;
      x = y;
      fx = best;
      if (gain < 1e-13) return x;
      break;
    }
  }
  return x;
}

// Every history of K occasions over the live codes (and, with dead codes,
// at most one recovery after the release, nothing after it) with a release.
std::vector<History> all_histories(int K, const std::string& live, const std::string& dead, const std::string& states) {
  std::vector<History> all{{}};
  for (int j = 0; j < K; ++j) {
    std::vector<History> next;
    for (const auto& h : all)
      for (char c : live)
        for (char e : dead) {
          auto x = h;
          x.push_back({c, e});
          next.push_back(x);
        }
    all.swap(next);
  }
  std::vector<History> kept;
  for (const auto& h : all) {
    bool released = false, gone = false, ok = true;
    for (const auto& c : h) {
      if (gone && (c[0] != '0' || c[1] != '0')) ok = false;
      released = released || states.find(c[0]) != std::string::npos;
      if (c[1] != '0') {
        ok = ok && released;
        gone = true;
      }
    }
    if (released && ok) kept.push_back(h);
  }
  return kept;
}

std::string text_of(const History& h, bool two) {
  std::string s;
  for (const auto& c : h) {
    s += c[0];
    if (two) s += c[1];
  }
  return s;
}

// One record of the data: a history and its animals, negative for those
// removed at their last live encounter.
struct Record {
  History h;
  int n;
};

// The model's constant parameters by state: survival, capture, recovery and
// the movements given (from a to b, a != b), each from its own value of x.
struct Constants {
  int strata = 0;
  bool same_survival = false;  // one survival for every state
  bool recovery = false;       // data type 21: r by state
  bool mlogit = false;         // movements from a state as one multinomial set
  std::size_t count() const {
    return static_cast<std::size_t>((same_survival ? 1 : strata) + strata + (recovery ? strata : 0) +
                                    strata * (strata - 1));
  }
  // The reals in the order of the model's PIM numbers: S, p, r, then Psi by
  // origin and destination.
  std::vector<double> reals(const std::vector<double>& x) const {
    std::vector<double> v;
    std::size_t k = 0;
    for (std::size_t i = 0; i < count() - static_cast<std::size_t>(strata * (strata - 1)); ++i) v.push_back(expit(x[k++]));
    for (int a = 1; a <= strata; ++a) {
      double sum = 1.0;
      for (int b = 0; b < strata - 1; ++b) sum += std::exp(x[k + static_cast<std::size_t>(b)]);
      for (int b = 0; b < strata - 1; ++b, ++k) v.push_back(mlogit ? std::exp(x[k]) / sum : expit(x[k]));
    }
    return v;
  }
  ms_oracle::Model model(const std::vector<double>& x, const std::string& codes, const std::vector<double>& t,
                         bool raise) const {
    const auto v = reals(x);
    const int n = strata, ns = same_survival ? 1 : n;
    ms_oracle::Model m;
    m.codes = codes;
    m.t = t;
    m.raise = raise;
    m.S = [v, ns](int s, int, int) { return v[static_cast<std::size_t>(ns == 1 ? 0 : s - 1)]; };
    m.p = [v, ns](int s, int, int) { return v[static_cast<std::size_t>(ns + s - 1)]; };
    m.r = [v, ns, n](int s, int, int) { return v[static_cast<std::size_t>(ns + n + s - 1)]; };
    const std::size_t first_psi = count() - static_cast<std::size_t>(n * (n - 1));
    m.psi = [v, n, first_psi](int a, int b, int, int) {
      auto given = [&](int c) {  // Psi from a to c != a
        return v[first_psi + static_cast<std::size_t>((a - 1) * (n - 1) + (c < a ? c - 1 : c - 2))];
      };
      if (a != b) return given(b);
      double rest = 1.0;
      for (int c = 1; c <= n; ++c)
        if (c != a) rest -= given(c);
      return rest;
    };
    return m;
  }
  // The PIM statements, the design matrix and the links.
  std::string statements(const std::string& codes, int rows_s, int rows_p) const {
    const int n = strata;
    std::string out;
    int next = 0;
    auto pim = [&](const std::string& name, const std::string& descr, int rows, int constant) {
      out += " group=1 " + name + " " + descr + " rows=" + std::to_string(rows) + " cols=" + std::to_string(rows) +
             " triang constant=" + std::to_string(constant) + ";\n";
    };
    const int s_real = next + 1;
    for (int a = 0; a < n; ++a) pim("S", std::string(1, codes[static_cast<std::size_t>(a)]) + ":", rows_s, same_survival ? s_real : ++next);
    if (same_survival) ++next;
    for (int a = 0; a < n; ++a) pim("p", std::string(1, codes[static_cast<std::size_t>(a)]) + ":", rows_p, ++next);
    if (recovery)
      for (int a = 0; a < n; ++a) pim("r", std::string(1, codes[static_cast<std::size_t>(a)]) + ":", rows_s, ++next);
    const int first_psi = next + 1;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        if (a != b)
          pim("Psi", std::string(1, codes[static_cast<std::size_t>(a)]) + " to " + codes[static_cast<std::size_t>(b)],
              rows_p, ++next);
    out += " design matrix constraints=" + std::to_string(next) + " covariates=" + std::to_string(next) + " identity;\n";
    if (mlogit) {
      out += " links;\n";
      for (int i = 1; i < first_psi; ++i) out += " logit;\n";
      for (int a = 1; a <= n; ++a)
        for (int b = 1; b < n; ++b) out += " mlogit(" + std::to_string(a) + ");\n";
    }
    return out;
  }
};

// The truth that made the data and the starting point of our search.
std::vector<double> truth(const Constants& c) {
  std::vector<double> x;
  const int ns = c.same_survival ? 1 : c.strata;
  for (int s = 0; s < ns; ++s) x.push_back(logit(0.8 - 0.1 * s));
  for (int s = 0; s < c.strata; ++s) x.push_back(logit(0.6 - 0.15 * s));
  if (c.recovery)
    for (int s = 0; s < c.strata; ++s) x.push_back(logit(0.3 + 0.1 * s));
  for (int a = 0; a < c.strata; ++a)
    for (int b = 0; b < c.strata - 1; ++b) x.push_back(c.mlogit ? std::log(0.2 + 0.05 * (a + b)) - std::log(0.5) : logit(0.25 + 0.1 * a));
  return x;
}

// The data: releases of 300 in each state on each occasion, every history
// at its expected number under the truth (rounded), and a few more by hand.
std::vector<Record> expected_data(const Constants& c, const std::vector<double>& x, int K, const std::string& codes,
                                  const std::vector<double>& t, bool dead, bool raise, std::vector<Record> extra) {
  const auto m = c.model(x, codes, t, raise);
  std::vector<Record> data;
  for (const auto& h : all_histories(K, codes + "0", dead ? "01" : "0", codes)) {
    const double p = dead ? ms_oracle::live_dead(h, 0, m) : ms_oracle::live_recaptures(h, 0, m);
    const int n = static_cast<int>(std::lround(300.0 * p));
    if (n > 0) data.push_back({h, n});
  }
  for (auto& r : extra) data.push_back(r);
  return data;
}

double minus_two_loglike(const std::vector<Record>& data, const ms_oracle::Model& m, bool dead) {
  double s = 0.0;
  for (const auto& r : data) {
    const int lost = r.n < 0 ? 1 : 0;
    const double p = dead ? ms_oracle::live_dead(r.h, lost, m) : ms_oracle::live_recaptures(r.h, lost, m);
    s += std::abs(r.n) * std::log(p);
  }
  return -2.0 * s;
}

// The real estimates of the listing's table, in order: the rows from the
// table's heading to the first empty line after them.
std::vector<double> real_estimates(const std::string& listing, const std::string& model) {
  std::vector<double> out;
  const auto heading = listing.find("Real Function Parameters of " + model);
  if (heading == std::string::npos) return out;
  const auto rows = listing.find(":real ", heading);
  if (rows == std::string::npos) return out;
  const std::string block = listing.substr(heading, listing.find("\n\n", rows) - heading);
  static const std::regex row(R"(\n +\d+:real \d+ +(-?[0-9.]+(?:E[-+][0-9]+)?))");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), row); it != std::sregex_iterator(); ++it)
    out.push_back(std::stod((*it)[1]));
  return out;
}

struct Study {
  std::string name, etype, codes;
  int K;
  std::vector<double> t;  // t[j], j from 1
  std::string intervals;  // the TIME statement's values
  bool dead;
  std::vector<Record> extra;
};

void fit_and_compare(const Study& st, const std::vector<std::pair<std::string, Constants>>& models) {
  const int n = static_cast<int>(st.codes.size());
  const bool raise = true;  // every study here has unequal intervals
  // The data come from the first model's truth.
  const Constants& first = models.front().second;
  const auto data = expected_data(first, truth(first), st.K, st.codes, st.t, st.dead, raise, st.extra);
  std::string input = "proc chmatrix occasions=" + std::to_string(st.K) + " groups=1 hist=" +
                      std::to_string(data.size()) + " strata=" + std::to_string(n) + " etype=" + st.etype + ";\n strata";
  for (char c : st.codes) input += std::string(" ") + c;
  input += ";\n time intervals " + st.intervals + ";\n";
  for (const auto& r : data) input += " " + text_of(r.h, st.dead) + " " + std::to_string(r.n) + ";\n";
  for (const auto& [name, c] : models)
    input += "proc estimate link=" + std::string(c.mlogit ? "parm-specific" : "logit") + ";\n model=" + name + ";\n" +
             c.statements(st.codes, st.dead ? st.K : st.K - 1, st.K - 1);
  input += "proc stop;\n";
  const auto dir = vorl_test::fresh_dir(st.name);
  vorl_test::write_file(dir + "/job.inp", input);
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(r.status, 0) << r.err << listing;
  for (const auto& [name, c] : models) {
    SCOPED_TRACE(st.name + " " + name);
    auto f = [&](const std::vector<double>& x) { return minus_two_loglike(data, c.model(x, st.codes, st.t, raise), st.dead); };
    const auto best = minimise(f, truth(c));
    EXPECT_TRUE(vorl_test::near(vorl_test::number_after(listing, "-2logL " + name + " = "), f(best), 0.0, 5e-5));
    EXPECT_EQ(vorl_test::number_after(listing, "Penalty " + name + " = "), 0.0);
    const auto reals = c.reals(best);
    const auto printed = real_estimates(listing, name);
    ASSERT_EQ(printed.size(), reals.size()) << listing;
    for (std::size_t i = 0; i < reals.size(); ++i) EXPECT_TRUE(vorl_test::near(printed[i], reals[i], 0.0, 2e-4)) << i + 1;
  }
}

}  // namespace

TEST(MultistateFit, TwoStatesWithCodesOfTheirOwnAndUnequalIntervals) {
  Constants all{2, false, false, false}, same{2, true, false, false};
  // A history with an occasion not sampled, and animals removed at their
  // last capture.
  const Study st{"ms_fit_two",
                 "multistrata",
                 "NS",
                 4,
                 {0, 1, 0.5, 2},
                 "1 0.5 2",
                 false,
                 {{ms_oracle::history("N.S0"), 9}, {ms_oracle::history("SN0N"), -4}, {ms_oracle::history("0NS0"), -3}}};
  fit_and_compare(st, {{"{S(s)p(s)Psi(s)}", all}, {"{S(.)p(s)Psi(s)}", same}});
}

TEST(MultistateFit, ThreeStatesWithMultinomialMovements) {
  Constants all{3, false, false, true}, same{3, true, false, true};
  const Study st{"ms_fit_three", "multistrata", "xyz", 4, {0, 0.5, 1, 1.5}, "0.5 1 1.5", false,
                 {{ms_oracle::history("x.zy"), 5}, {ms_oracle::history("zz00"), -6}}};
  fit_and_compare(st, {{"{S(s)p(s)Psi(s)}", all}, {"{S(.)p(s)Psi(s)}", same}});
}

TEST(MultistateFit, LiveAndDeadEncountersWithTwoStates) {
  Constants all{2, false, true, false};
  const Study st{"ms_fit_live_dead", "mslivedead", "WE", 4, {0, 1, 0.5, 2, 1}, "1 0.5 2 1", true,
                 {{ms_oracle::history("WE00", "0000"), -5}}};
  fit_and_compare(st, {{"{S(s)p(s)Psi(s)r(s)}", all}});
}

// The open robust design with seniority, with every beta fixed: the
// program's -2logL is the term-by-term evaluation's, summed over the data.
TEST(MultistateFit, OpenRobustDesignWithSeniorityEvaluatedEndToEnd) {
  // Periods of 2, 1 and 2 occasions; reals: S 1, Psi 2 (N to S) and 3 (S to
  // N), Gamma 4 to 7, pent 8, Phi 9, p 10, each the expit of its beta.
  const std::vector<double> beta = {1.2, -1.5, -1.0, -2.0, -1.8, -1.6, -2.2, -0.3, 1.0, 0.2};
  std::vector<double> v;
  for (double b : beta) v.push_back(expit(b));
  std::string input = "proc chmatrix occasions=5 groups=1 hist=40 strata=2 etype=ordpdms;\n strata N S;\n"
                      " time intervals 0 0.5 2 0;\n";
  const std::vector<Record> data = {
      {ms_oracle::history("NN000"), 7}, {ms_oracle::history("N0S0S"), 4}, {ms_oracle::history("0NN00"), 3},
      {ms_oracle::history("00S0S"), 5}, {ms_oracle::history("S0000"), 9}, {ms_oracle::history("0S0N0"), 2},
      {ms_oracle::history("000NN"), 6}, {ms_oracle::history("N0NN0"), -2}, {ms_oracle::history("00N00"), 4}};
  for (const auto& r : data) input += " " + text_of(r.h, false) + " " + std::to_string(r.n) + ";\n";
  input += "proc estimate link=logit;\n model={fixed};\n";
  for (const char* s : {"N", "S"}) input += " group=1 S " + std::string(s) + ": rows=2 cols=2 triang constant=1;\n";
  input += " group=1 Psi N to S rows=2 cols=2 triang constant=2;\n group=1 Psi S to N rows=2 cols=2 triang constant=3;\n";
  int g = 4;
  for (const char* c : {"N", "S"})
    for (const char* r : {"N", "S"})
      input += " group=1 Gamma " + std::string(c) + " to " + r + " rows=1 cols=2 square constant=" + std::to_string(g++) + ";\n";
  for (const char* s : {"N", "S"})
    for (int k = 1; k <= 3; ++k) {
      const int N = k == 2 ? 1 : 2;
      const std::string where = std::string(s) + ": Session " + std::to_string(k);
      if (N > 1) {
        input += " group=1 pent " + where + " rows=1 cols=" + std::to_string(N - 1) + " square constant=8;\n";
        input += " group=1 Phi " + where + " rows=" + std::to_string(N - 1) + " cols=" + std::to_string(N - 1) +
                 " triang constant=9;\n";
      }
      input += " group=1 p " + where + " rows=1 cols=" + std::to_string(N) + " square constant=10;\n";
    }
  input += " design matrix constraints=10 covariates=10 identity;\n betafixed=10;\n";
  for (std::size_t i = 0; i < beta.size(); ++i)
    input += " beta(" + std::to_string(i + 1) + ")=" + std::to_string(beta[i]) + ";\n";
  input += "proc stop;\n";
  const auto dir = vorl_test::fresh_dir("ms_seniority_fixed");
  vorl_test::write_file(dir + "/job.inp", input);
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(r.status, 0) << r.err << listing;

  ms_oracle::Seniority m;
  m.codes = "NS";
  m.periods = {{1, 2}, {3, 3}, {4, 5}};
  m.T = {0, 0.5, 2, 1};
  m.S = [&](int, int, int) { return v[0]; };
  m.psi = [&](int a, int b, int, int) { return a == b ? 1.0 - v[a == 1 ? 1 : 2] : v[a == 1 ? 1 : 2]; };
  m.gamma = [&](int c, int rr, int) { return v[static_cast<std::size_t>(3 + 2 * (c - 1) + (rr - 1))]; };
  m.pent = [&](int, int, int) { return v[7]; };
  m.phi = [&](int, int, int, int) { return v[8]; };
  m.p = [&](int, int, int) { return v[9]; };
  // std::to_string keeps six decimals: the betas the program reads.
  double s = 0.0;
  for (const auto& rec : data) s += std::abs(rec.n) * std::log(ms_oracle::seniority(rec.h, rec.n < 0 ? 1 : 0, m));
  EXPECT_TRUE(vorl_test::near(vorl_test::m2ll(listing, "fixed"), -2.0 * s, 1e-7));
}
