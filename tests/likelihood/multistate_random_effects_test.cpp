// Multi-state live recaptures with random effects on survival, capture and
// (data type 182) the transitions, against a calculation of the test's own:
// Gauss-Hermite nodes found by Newton's method, the product grid over the
// effects walked here, and at each grid point the sum over every path of
// latent states (multistate_oracle.h). Also: deviations of 0 give the plain
// multi-state model, the sums of one over the continuations of a release,
// values that stay put at 0 and 1, no step at any deviation, the penalty of
// the transition rows counted per row built, the refused PIM layouts and the
// size of the grid checked before a fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "estimate/estimate_procedure.h"
#include "estimate/quadrature_grid.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate_oracle.h"
#include "likelihood/multistate_random_effects.h"
#include "likelihood/multistate_random_effects_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "registry/data_type_routines.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
using ms_oracle::History;

namespace {

// The test's own quadrature: Gauss-Hermite nodes found by Newton's method,
// and values moved on the logit scale (multistate_random_effects_oracle.h).
using msre_oracle::hermite;
using msre_oracle::moved;
using msre_oracle::Rule;

// ---- models --------------------------------------------------------------------

// PIMs with a real of their own in every cell read; each deviation's cell
// is remembered by (parameter, a, b).
struct Pims {
  std::string text;
  int reals = 0;
  std::map<std::array<int, 5>, int> cell;  // (parameter, a, b, row, column) -> real
  void add(const std::string& name, int k, int a, int b, const std::string& where, int rows, int cols, bool triangle) {
    text += " group=1 " + name + " " + where + " rows=" + std::to_string(rows) + " cols=" + std::to_string(cols) +
            (triangle ? " triang;\n" : " square;\n");
    for (int r = 1; r <= rows; ++r) {
      for (int c = triangle ? r : 1; c <= cols; ++c) {
        cell[{k, a, b, r, c}] = ++reals;
        text += std::to_string(reals) + " ";
      }
      text += ";\n";
    }
  }
  int at(int k, int a, int b, int r, int c) const { return cell.at({k, a, b, r, c}); }
  bool has(int k, int a, int b) const { return cell.count({k, a, b, 1, 1}) != 0 || cell.count({k, a, b, 1, 2}) != 0; }
  std::string design() const {
    return " design matrix constraints=" + std::to_string(reals) + " covariates=" + std::to_string(reals) +
           " identity;\n";
  }
};

std::string code_of(const std::string& codes, int s) { return std::string(1, codes[static_cast<std::size_t>(s - 1)]); }

// The PIMs of a model of the family over the state codes and K occasions:
// 181 (sigmaS, S, sigmap, p, Psi), 182 (the same with sigmaPsi before Psi),
// 9 (S, p, Psi); transitions given for every pair of different states.
Pims family_pims(int dattyp, const std::string& codes, int K) {
  Pims pims;
  const int n = static_cast<int>(codes.size());
  const bool re = dattyp != 9;
  const int S = re ? 2 : 1, p = re ? 4 : 2, psi = dattyp == 182 ? 6 : re ? 5 : 3;
  for (int a = 1; a <= n; ++a) {
    const std::string at = code_of(codes, a) + ":";
    if (re) pims.add("sigmaS", 1, a, 1, at, 1, 1, false);
    pims.add("S", S, a, 1, at, K - 1, K - 1, true);
    if (re) pims.add("sigmap", 3, a, 1, at, 1, 1, false);
    pims.add("p", p, a, 1, at, K - 1, K - 1, true);
  }
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) {
      if (a == b) continue;
      const std::string pair = code_of(codes, a) + " to " + code_of(codes, b);
      if (dattyp == 182) pims.add("sigmaPsi", 5, a, b, pair, 1, 1, false);
      pims.add("Psi", psi, a, b, pair, K - 1, K - 1, true);
    }
  return pims;
}

// A value in [lo, hi) for real i, spread without pattern.
double spread(int i, double lo, double hi) { return lo + (hi - lo) * std::fmod(i * 0.6180339887498949 + 0.137, 1.0); }

// Every history over the codes that has a release in a state.
std::vector<History> histories(int K, const std::string& cells, const std::string& states) {
  std::vector<History> all{{}};
  for (int j = 0; j < K; ++j) {
    std::vector<History> next;
    for (const auto& h : all)
      for (char c : cells) {
        auto x = h;
        x.push_back({c, '0'});
        next.push_back(x);
      }
    all.swap(next);
  }
  std::vector<History> kept;
  for (const auto& h : all)
    for (const auto& c : h)
      if (states.find(c[0]) != std::string::npos) {
        kept.push_back(h);
        break;
      }
  return kept;
}

// The random effects of a model of 181 or 182: which deviation each is and
// what it moves.
struct Effect {
  int kind;  // 0 survival, 1 capture, 2 transition
  int a, b;
  double sigma;
};

class MultistateRandomEffects : public vorl_test::CaptureTest {
 protected:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  int dattyp = 181;
  std::string codes;
  int K = 0;
  Pims pims;
  std::vector<double> t;  // interval lengths, index 0 unused
  bool raise = false;

  // Reads a data set of data type 181 or 182 (or 9) and the model.
  void set_up(int type, const std::string& states, int occasions, const std::string& data_statements = "") {
    dattyp = type;
    codes = states;
    K = occasions;
    pims = family_pims(type, states, occasions);
    const std::string etype = type == 181 ? "multistate2re" : type == 182 ? "multistate3re" : "multistrata";
    std::string strata;
    for (char c : states) strata += std::string(" ") + c;
    const std::string first = std::string(1, states[0]) + std::string(static_cast<std::size_t>(occasions - 1), '0');
    read_data_set("proc chmatrix occasions=" + std::to_string(occasions) + " groups=1 hist=1 strata=" +
                  std::to_string(states.size()) + " etype=" + etype + ";\n strata" + strata + ";\n" +
                  data_statements + first + " 1;\nproc estimate;\n" + pims.text + pims.design() + "proc stop;\n");
    read_model();
    estmat_check_pim_shapes(model_);
    raise = data_set.timevy != 0;
    t.assign(static_cast<std::size_t>(occasions), 1.0);
    for (int j = 1; j < occasions; ++j) t[static_cast<std::size_t>(j)] = data_set.timint(j);
  }
  // Fewer nodes than PROC CHMATRIX takes, so the test's grid stays small.
  void nodes(int m) {
    data_set.nodes = m;
    data_set.ghqv.deallocate();
    data_set.ghqw.deallocate();
    xmatrx_gausquadpar(listing, data_set);
  }
  int slot(const char* what) const {
    const std::string w = what;
    if (dattyp == 9) return w == "S" ? 1 : w == "p" ? 2 : 3;
    if (w == "sigmaS") return 1;
    if (w == "S") return 2;
    if (w == "sigmap") return 3;
    if (w == "p") return 4;
    if (w == "sigmaPsi") return 5;
    return dattyp == 182 ? 6 : 5;
  }
  // The reals: S, p, Psi and the deviations each in a range of their own.
  std::vector<double> values(double sigma_lo, double sigma_hi) const {
    std::vector<double> parm(static_cast<std::size_t>(pims.reals));
    for (const auto& [key, real] : pims.cell) {
      const int k = key[0];
      double lo = 0.05, hi = 0.45;  // transitions: a row of one or two sums below one
      if (dattyp != 9 && (k == 1 || k == 3 || (dattyp == 182 && k == 5))) lo = sigma_lo, hi = sigma_hi;
      else if (k == slot("S")) lo = 0.55, hi = 0.95;
      else if (k == slot("p")) lo = 0.2, hi = 0.8;
      parm[static_cast<std::size_t>(real - 1)] = spread(real, lo, hi);
    }
    return parm;
  }
  double real(const std::vector<double>& parm, int k, int a, int b, int r, int c) const {
    return parm[static_cast<std::size_t>(pims.at(k, a, b, r, c) - 1)];
  }
  ChprobResult call(const History& h, int lost, const std::vector<double>& parm) {
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, h, 1, 1, lost, parm.data());
  }

  // The effects of the model whose deviation is not 0.
  std::vector<Effect> effects(const std::vector<double>& parm) const {
    std::vector<Effect> out;
    const int n = static_cast<int>(codes.size());
    for (int a = 1; a <= n; ++a) {
      const double s = real(parm, 1, a, 1, 1, 1), p = real(parm, 3, a, 1, 1, 1);
      if (s != 0.0) out.push_back({0, a, 0, s});
      if (p != 0.0) out.push_back({1, a, 0, p});
    }
    if (dattyp == 182)
      for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b)
          if (a != b && real(parm, 5, a, b, 1, 1) != 0.0) out.push_back({2, a, b, real(parm, 5, a, b, 1, 1)});
    return out;
  }

  // The probability of the history at one point of the effects: every
  // path of latent states, the values moved by the effects' nodes.
  double at_point(const History& h, int lost, const std::vector<double>& parm, const std::vector<Effect>& fx,
                  const std::vector<double>& z) const {
    const int n = static_cast<int>(codes.size());
    auto shift = [&](int kind, int a, int b, double x) {
      for (std::size_t i = 0; i < fx.size(); ++i)
        if (fx[i].kind == kind && fx[i].a == a && fx[i].b == b) return moved(x, fx[i].sigma, z[i]);
      return x;
    };
    ms_oracle::Model m;
    m.codes = codes;
    m.t = t;
    m.raise = raise;
    m.S = [&](int s, int f, int j) { return shift(0, s, 0, real(parm, slot("S"), s, 1, f, j)); };
    m.p = [&](int s, int f, int j) { return shift(1, s, 0, real(parm, slot("p"), s, 1, f, j)); };
    m.psi = [&](int a, int b, int f, int j) {
      auto cell = [&](int c) { return shift(2, a, c, real(parm, slot("Psi"), a, c, f, j)); };
      if (a != b) return cell(b);
      double rest = 1.0;
      for (int c = 1; c <= n; ++c)
        if (c != a) rest -= cell(c);
      return rest;
    };
    return ms_oracle::live_recaptures(h, lost, m);
  }

  // The test's own integral: the product grid of its own Hermite rule.
  double integral(const History& h, int lost, const std::vector<double>& parm, int m) const {
    const Rule rule = hermite(m);
    const auto fx = effects(parm);
    const std::size_t D = fx.size();
    std::vector<int> j(D, 0);
    std::vector<double> z(D);
    double total = 0.0;
    for (;;) {
      double w = 1.0;
      for (std::size_t d = 0; d < D; ++d) {
        z[d] = rule.x[static_cast<std::size_t>(j[d])];
        w *= rule.w[static_cast<std::size_t>(j[d])];
      }
      total += w * at_point(h, lost, parm, fx, z);
      std::size_t d = 0;
      while (d < D && ++j[d] == m) j[d++] = 0;
      if (d == D) break;
    }
    return total / std::pow(std::sqrt(M_PI), static_cast<double>(D));
  }
};

// The test's rule is a Gauss-Hermite rule (it integrates 1, x^2 and x^4
// exactly), and the program's nodes and weights are the same rule.
TEST_F(MultistateRandomEffects, TheTestsRuleAndTheProgramsAgree) {
  for (int m : {3, 4, 10, 101}) {
    const Rule r = hermite(m);
    double w0 = 0, w2 = 0, w4 = 0;
    for (int i = 0; i < m; ++i) {
      const double x = r.x[static_cast<std::size_t>(i)], w = r.w[static_cast<std::size_t>(i)];
      w0 += w, w2 += w * x * x, w4 += w * x * x * x * x;
    }
    EXPECT_TRUE(vorl_test::near(w0, std::sqrt(M_PI), 1e-13)) << m;
    EXPECT_TRUE(vorl_test::near(w2, std::sqrt(M_PI) / 2, 1e-13)) << m;
    EXPECT_TRUE(vorl_test::near(w4, 3 * std::sqrt(M_PI) / 4, 1e-12)) << m;
    nodes(m);
    // The program's nodes in either order.
    std::vector<double> xs(data_set.ghqv.data(), data_set.ghqv.data() + m), ours = r.x;
    std::sort(xs.begin(), xs.end());
    std::sort(ours.begin(), ours.end());
    for (int i = 0; i < m; ++i) EXPECT_NEAR(xs[static_cast<std::size_t>(i)], ours[static_cast<std::size_t>(i)], 1e-11) << m;
  }
}

// Two states, unequal intervals, every history over "AB0." on 4 occasions
// (with and without the removal at the last capture): both routines give the
// test's integral of the path sums, and the histories that go on from one
// release sum to one.
TEST_F(MultistateRandomEffects, BothAreTheIntegralOfThePathSumsAndSumToOne) {
  for (int type : {181, 182}) {
    SCOPED_TRACE(type);
    set_up(type, "AB", 4, " time intervals 1 0.5 2;\n");
    // 4 nodes keep the test's grid of up to 6 effects small.
    const int m = type == 181 ? 5 : 4;
    nodes(m);
    ASSERT_NE(data_set.timevy, 0);
    const auto parm = values(0.3, 1.6);
    ASSERT_EQ(effects(parm).size(), type == 181 ? 4u : 6u);
    std::map<std::string, double> sums;
    int compared = 0;
    for (const auto& h : histories(K, "AB0.", codes)) {
      std::string key;
      bool after = false;
      for (const auto& c : h) {
        key += after ? (c[0] == '.' ? '.' : '-') : c[0];
        after = after || codes.find(c[0]) != std::string::npos;
      }
      const ChprobResult r = call(h, 0, parm);
      EXPECT_EQ(ctx.penalty[1], 0.0);
      EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p)));
      sums[key] += r.p;
      // The oracle on every fourth history (its grid is walked by paths).
      if (compared++ % 4 != 0) continue;
      for (int lost : {0, 1}) {
        const double mine = integral(h, lost, parm, m);
        EXPECT_TRUE(vorl_test::near(call(h, lost, parm).p, mine, 1e-12, 1e-300)) << key << " lost " << lost;
      }
    }
    EXPECT_GT(compared, 100);
    for (const auto& [key, sum] : sums) EXPECT_TRUE(vorl_test::near(sum, 1.0, 1e-12)) << key;
  }
}

// Three states on 3 occasions at the data set's nodes: the two effects of
// each state of 181 (six of them), and 182 with only its transition effects.
TEST_F(MultistateRandomEffects, ThreeStates) {
  set_up(181, "ABC", 3);
  nodes(4);
  auto parm = values(0.2, 1.2);
  for (const auto& h : {ms_oracle::history("A0C"), ms_oracle::history("AB."), ms_oracle::history(".CA"),
                        ms_oracle::history("B00")})
    for (int lost : {0, 1})
      EXPECT_TRUE(vorl_test::near(call(h, lost, parm).p, integral(h, lost, parm, 4), 1e-12, 1e-300));
  set_up(182, "ABC", 3);
  nodes(4);
  parm = values(0.2, 1.2);
  // Transitions below 0.18 and their deviations below 0.6: the moved cells
  // of a row stay below one at every node (no remainder floored).
  for (const auto& [key, real] : pims.cell) {
    double& v = parm[static_cast<std::size_t>(real - 1)];
    if (key[0] == 1 || key[0] == 3) v = 0.0;
    if (key[0] == 5) v = spread(real, 0.2, 0.6);
    if (key[0] == 6) v = spread(real, 0.02, 0.18);
  }
  ASSERT_EQ(effects(parm).size(), 6u);
  for (const auto& h : {ms_oracle::history("A0C"), ms_oracle::history("AB."), ms_oracle::history("B00")})
    for (int lost : {0, 1}) {
      EXPECT_TRUE(vorl_test::near(call(h, lost, parm).p, integral(h, lost, parm, 4), 1e-12, 1e-300));
      EXPECT_EQ(ctx.penalty[1], 0.0);
    }
}

// Deviations of 0 switch every effect off: 181 and 182 give the plain
// multi-state probability (data type 9 with the same S, p and Psi); with
// only the transition deviations 0, 182 gives 181.
TEST_F(MultistateRandomEffects, DeviationsOfZeroGiveThePlainModel) {
  const std::string states = "AB";
  const auto all = histories(4, "AB0.", states);
  set_up(9, states, 4);
  const auto plain_parm = values(0, 0);
  std::vector<std::vector<double>> plain;
  for (const auto& h : all) plain.push_back({call(h, 0, plain_parm).p, call(h, 1, plain_parm).p});
  const Pims plain_pims = pims;
  auto same_values = [&](std::vector<double>& parm, bool) {
    for (const auto& [key, real] : pims.cell) {
      const int k = key[0];
      double& v = parm[static_cast<std::size_t>(real - 1)];
      if (k == 1 || k == 3 || (dattyp == 182 && k == 5)) {
        v = 0.0;
        continue;
      }
      const int plain_k = k == slot("S") ? 1 : k == slot("p") ? 2 : 3;
      v = plain_parm[static_cast<std::size_t>(plain_pims.at(plain_k, key[1], key[2], key[3], key[4]) - 1)];
    }
  };
  for (int type : {181, 182}) {
    set_up(type, states, 4);
    auto parm = values(0.5, 1.0);
    same_values(parm, false);
    for (std::size_t i = 0; i < all.size(); ++i)
      for (int lost : {0, 1})
        EXPECT_TRUE(vorl_test::near(call(all[i], lost, parm).p, plain[i][static_cast<std::size_t>(lost)], 1e-14, 1e-300))
            << type;
  }
}

// 182 with every transition deviation 0 and the other reals of a model of
// 181: the same probabilities.
TEST_F(MultistateRandomEffects, NoTransitionEffectsGive181) {
  const auto all = histories(4, "AB0.", "AB");
  set_up(181, "AB", 4);
  nodes(7);
  const Pims p181 = pims;
  const auto parm181 = values(0.4, 1.5);
  std::vector<double> expected;
  for (const auto& h : all) expected.push_back(call(h, 0, parm181).p);
  set_up(182, "AB", 4);
  nodes(7);
  std::vector<double> parm(static_cast<std::size_t>(pims.reals), 0.0);
  for (const auto& [key, real] : pims.cell) {
    if (key[0] == 5) continue;  // sigmaPsi 0
    const int k181 = key[0] == 6 ? 5 : key[0];
    parm[static_cast<std::size_t>(real - 1)] =
        parm181[static_cast<std::size_t>(p181.at(k181, key[1], key[2], key[3], key[4]) - 1)];
  }
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(vorl_test::near(call(all[i], 0, parm).p, expected[i], 1e-14, 1e-300));
}

// Known answers of the quadrature: a release on the last occasion followed
// is certain; a survival of exactly 1 or 0 (or a capture) stays so at every
// node, so its deviation changes nothing; a deviation of 7.5 or more is used
// as it is (no step at 7.5: the probability moves smoothly through it and
// matches the test's integral beyond it).
TEST_F(MultistateRandomEffects, KnownAnswers) {
  set_up(181, "AB", 4);
  nodes(8);
  auto parm = values(0.3, 1.0);
  EXPECT_EQ(call(ms_oracle::history("000A"), 0, parm).p, 1.0);
  EXPECT_EQ(call(ms_oracle::history("00B."), 0, parm).p, 1.0);
  EXPECT_EQ(call(ms_oracle::history("0A00"), 1, parm).p, 1.0);  // removed at its release
  // Survival of A exactly 1, capture of B exactly 0: their deviations do
  // nothing.
  for (int c = 1; c <= 3; ++c)
    for (int r = 1; r <= c; ++r) {
      parm[static_cast<std::size_t>(pims.at(2, 1, 1, r, c) - 1)] = 1.0;
      parm[static_cast<std::size_t>(pims.at(4, 2, 1, r, c) - 1)] = 0.0;
    }
  const auto h = ms_oracle::history("A0A0");
  const double base = call(h, 0, parm).p;
  for (double sigma : {0.0, 0.7, 3.0, 9.0}) {
    auto q = parm;
    q[static_cast<std::size_t>(pims.at(1, 1, 1, 1, 1) - 1)] = sigma;
    q[static_cast<std::size_t>(pims.at(3, 2, 1, 1, 1) - 1)] = sigma;
    EXPECT_TRUE(vorl_test::near(call(h, 0, q).p, base, 1e-14)) << sigma;
  }
  // No step at 7.5.
  parm = values(0.3, 1.0);
  const int sig = pims.at(3, 1, 1, 1, 1);
  auto at = [&](double sigma) {
    auto q = parm;
    q[static_cast<std::size_t>(sig - 1)] = sigma;
    return call(ms_oracle::history("A0AB"), 0, q).p;
  };
  const double below = at(7.5 - 1e-9), cut = at(7.5);
  EXPECT_GT(cut, 0.0);
  EXPECT_TRUE(vorl_test::near(below, cut, 1e-8));
  auto q = parm;
  q[static_cast<std::size_t>(sig - 1)] = 9.0;
  EXPECT_TRUE(vorl_test::near(at(9.0), integral(ms_oracle::history("A0AB"), 0, q, 8), 1e-12));
}

// Transitions of a row summing above one: 181 builds each row once per
// call, so the penalty is twice the negative remainder once per interval
// read, whatever the grid; 182 builds each row once per node of its
// transition effect, each adding its own negative remainders.
TEST_F(MultistateRandomEffects, PenaltyOfTheTransitionRowsOncePerRowBuilt) {
  set_up(181, "ABC", 4);
  nodes(5);
  auto parm = values(0.3, 1.0);
  // From A: to B 0.7 and to C 0.6 in every column: remainder -0.3.
  for (int c = 1; c <= 3; ++c)
    for (int r = 1; r <= c; ++r) {
      parm[static_cast<std::size_t>(pims.at(5, 1, 2, r, c) - 1)] = 0.7;
      parm[static_cast<std::size_t>(pims.at(5, 1, 3, r, c) - 1)] = 0.6;
    }
  // Released in A at occasion 1, followed over 3 intervals.
  call(ms_oracle::history("A0B0"), 0, parm);
  EXPECT_TRUE(vorl_test::near(ctx.penalty[1], 3 * 2 * (1.0 - 0.7 - 0.6), 1e-14));
  call(ms_oracle::history("0A0."), 0, parm);  // intervals 2 only (the last is not sampled)
  EXPECT_TRUE(vorl_test::near(ctx.penalty[1], 1 * 2 * (1.0 - 0.7 - 0.6), 1e-14));

  // 182, two states: from A to B at 0.9 with its own deviation 2: each node
  // of that effect where the moved value exceeds 1 cannot occur (a single
  // cell), so a row of three states: from A to B and to C, each moved.
  set_up(182, "ABC", 3);
  nodes(4);
  parm = values(0.3, 1.0);
  for (int a = 1; a <= 3; ++a) {
    parm[static_cast<std::size_t>(pims.at(1, a, 1, 1, 1) - 1)] = 0.0;
    parm[static_cast<std::size_t>(pims.at(3, a, 1, 1, 1) - 1)] = 0.0;
    for (int b = 1; b <= 3; ++b)
      if (a != b) parm[static_cast<std::size_t>(pims.at(5, a, b, 1, 1) - 1)] = a == 1 ? 1.5 : 0.0;
  }
  for (int c = 1; c <= 2; ++c)
    for (int r = 1; r <= c; ++r) {
      parm[static_cast<std::size_t>(pims.at(6, 1, 2, r, c) - 1)] = 0.5;
      parm[static_cast<std::size_t>(pims.at(6, 1, 3, r, c) - 1)] = 0.4;
    }
  // The rows of A: every node pair of its two effects, each of the two
  // intervals; the other rows have no effect and sum below one.
  const Rule rule = hermite(4);
  double expected = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double rest = 1.0 - moved(0.5, 1.5, rule.x[static_cast<std::size_t>(i)]) -
                          moved(0.4, 1.5, rule.x[static_cast<std::size_t>(j)]);
      if (1.0 + rest < 1.0) expected += 2 * 2.0 * rest;
    }
  ASSERT_LT(expected, 0.0);
  call(ms_oracle::history("A0B"), 0, parm);
  EXPECT_TRUE(vorl_test::near(ctx.penalty[1], expected, 1e-12));
}

// PIM layouts the routines cannot compute are refused when the model is set
// up: a row of transitions with every PIM (no remainder), and in 182 a
// transition with a PIM of Psi but none of sigmaPsi, or the reverse.
TEST_F(MultistateRandomEffects, LayoutsWithoutTheirCellsAreRefused) {
  auto refused = [&](int type, const std::string& model) {
    const std::string etype = type == 181 ? "multistate2re" : "multistate3re";
    return vorl_test::fatal_error(job, [&] {
      read_data_set("proc chmatrix occasions=3 groups=1 hist=1 strata=2 etype=" + etype +
                    ";\n strata A B;\nA0B 1;\nproc estimate;\n" + model + "proc stop;\n");
      read_model();
      estmat_check_pim_shapes(model_);
      registry::of(type).check_model(data_set, model_);
    });
  };
  const std::string common =
      " group=1 sigmaS A: rows=1 cols=1 square; 1;\n group=1 sigmaS B: rows=1 cols=1 square; 1;\n"
      " group=1 S A: rows=2 cols=2 triang; 2 2; 2;\n group=1 S B: rows=2 cols=2 triang; 2 2; 2;\n"
      " group=1 sigmap A: rows=1 cols=1 square; 3;\n group=1 sigmap B: rows=1 cols=1 square; 3;\n"
      " group=1 p A: rows=2 cols=2 triang; 4 4; 4;\n group=1 p B: rows=2 cols=2 triang; 4 4; 4;\n";
  // 181: every transition of A has a PIM.
  const std::string full = common + " group=1 Psi A to A rows=2 cols=2 triang; 5 5; 5;\n"
                                    " group=1 Psi A to B rows=2 cols=2 triang; 6 6; 6;\n"
                                    " group=1 Psi B to A rows=2 cols=2 triang; 7 7; 7;\n"
                                    " design matrix constraints=7 covariates=7 identity;\n";
  EXPECT_NE(refused(181, full).find("Every transition of Psi from stratum A in group 1 has a PIM"), std::string::npos);
  // 182: a Psi of A to B without its sigmaPsi.
  const std::string no_sigma = common + " group=1 sigmaPsi B to A rows=1 cols=1 square; 5;\n"
                                        " group=1 Psi A to B rows=2 cols=2 triang; 6 6; 6;\n"
                                        " group=1 Psi B to A rows=2 cols=2 triang; 7 7; 7;\n"
                                        " design matrix constraints=7 covariates=7 identity;\n";
  EXPECT_EQ(refused(182, no_sigma),
            "The transition from stratum A to B in group 1 has a PIM of Psi but none of sigmaPsi: each transition "
            "with an effect needs both.");
  // 182: sigmaPsi of A to B, Psi of A to A instead.
  const std::string moved_cell = common + " group=1 sigmaPsi A to B rows=1 cols=1 square; 5;\n"
                                          " group=1 sigmaPsi B to A rows=1 cols=1 square; 5;\n"
                                          " group=1 Psi A to A rows=2 cols=2 triang; 6 6; 6;\n"
                                          " group=1 Psi B to A rows=2 cols=2 triang; 7 7; 7;\n"
                                          " design matrix constraints=7 covariates=7 identity;\n";
  EXPECT_EQ(refused(182, moved_cell),
            "The transition from stratum A to A in group 1 has a PIM of Psi but none of sigmaPsi: each transition "
            "with an effect needs both.");
}

// The two sums of the routines, the product grid and the paths of latent
// states, give the same probability to rounding and the same penalty, on
// every history of two states over four occasions of unequal lengths, lost
// on capture or not; the routine's own call is one of them to the bit.
TEST_F(MultistateRandomEffects, TheGridAndThePathsGiveTheSameSum) {
  namespace re = multistate_re_sum;
  for (int type : {181, 182}) {
    SCOPED_TRACE(type);
    set_up(type, "AB", 4, " time intervals 1 0.5 2;\n");
    nodes(type == 181 ? 6 : 4);  // grids of 1296 and 4096 points
    const auto parm = values(0.3, 1.6);
    int compared = 0;
    for (const auto& h : histories(K, "AB0.", codes))
      for (int lost : {0, 1}) {
        auto summed = [&](re::Sum how) {
          ctx.penalty = {0.0, 0.0};
          const ChprobResult r = re::summed(ctx, h, 1, lost, parm.data(), type == 182, how);
          return std::pair{r, ctx.penalty[1]};
        };
        const auto [grid, grid_penalty] = summed(re::Sum::Grid);
        const auto [paths, paths_penalty] = summed(re::Sum::Paths);
        const ChprobResult chosen = call(h, lost, parm);
        EXPECT_TRUE(vorl_test::near(paths.p, grid.p, 1e-13, 1e-300)) << "record " << compared << " lost " << lost;
        EXPECT_EQ(paths_penalty, grid_penalty);
        EXPECT_TRUE(chosen.p == grid.p || chosen.p == paths.p);
        compared += grid.p > 0.0 ? 1 : 0;
      }
    EXPECT_GT(compared, 100);
  }
  // Three states: 181 with its six effects; 182 with only its six
  // transition effects, rows of two moved cells whose remainder is floored
  // at some nodes (the penalty the same both ways).
  double penalties = 0.0;
  for (int type : {181, 182}) {
    SCOPED_TRACE(type);
    set_up(type, "ABC", 4);
    nodes(4);
    auto parm = values(0.4, 1.8);
    if (type == 182)
      for (const auto& [key, real] : pims.cell) {
        double& v = parm[static_cast<std::size_t>(real - 1)];
        if (key[0] == 1 || key[0] == 3) v = 0.0;
        if (key[0] == 5) v = spread(real, 0.8, 1.6);
        if (key[0] == 6) v = spread(real, 0.35, 0.45);
      }
    for (const char* text : {"A0C0", "AB.0", ".CA0", "B000", "A0.B"})
      for (int lost : {0, 1}) {
        const History h = ms_oracle::history(text);
        ctx.penalty = {0.0, 0.0};
        const double grid = re::summed(ctx, h, 1, lost, parm.data(), type == 182, re::Sum::Grid).p;
        const double grid_penalty = ctx.penalty[1];
        ctx.penalty = {0.0, 0.0};
        const double paths = re::summed(ctx, h, 1, lost, parm.data(), type == 182, re::Sum::Paths).p;
        EXPECT_TRUE(vorl_test::near(paths, grid, 1e-13, 1e-300)) << text << " lost " << lost;
        EXPECT_EQ(ctx.penalty[1], grid_penalty);
        penalties += grid_penalty;
      }
  }
  EXPECT_NE(penalties, 0.0);  // some remainder was floored
}

// The cost of one evaluation, counted before the fit from the effects the
// model can move (a deviation fixed at 0 counts none) and the codes of the
// histories: each history the cheaper of its product grid (points times
// intervals) and its paths of latent states (every visit of a path to an
// interval updates the node values of the groups it touches: survival and
// row of the state it leaves, capture of the state it reaches; a death
// only the survival). Reported, or refused with the largest NODES= that
// fits.
TEST_F(MultistateRandomEffects, TheCostIsCheckedBeforeTheFit) {
  const double budget = 268435456.0;
  // The test's own count of one history's paths, walked one by one: the
  // history's codes after its release ('0' unseen, a state seen), n states,
  // the nodes of each group (survival, capture, row); stops counting above
  // `cap`.
  auto path_steps = [](const std::string& after, int n, double Ls, double Lp, double Lr, double cap) {
    double steps = 0.0;
    std::function<void(std::size_t)> walk = [&](std::size_t c) {
      if (c == after.size() || steps > cap) return;
      if (after.find_first_not_of('0', c) == std::string::npos) steps += Ls;  // dies here, never seen again
      for (int b = 0; b < n; ++b) {
        if (after[c] != '0' && after[c] != 'A' + b) continue;
        steps += Ls + Lp + Lr;
        walk(c + 1);
      }
    };
    walk(0);
    return steps;
  };
  struct Study {
    int type;
    std::string states;
    int occasions;
    std::vector<std::string> records;
  };
  auto run = [&](const Study& st, int nodes_value, const std::string& fixed) {
    const Pims model = family_pims(st.type, st.states, st.occasions);
    std::string strata, lines;
    for (char c : st.states) strata += std::string(" ") + c;
    for (const auto& r : st.records) lines += r + " 1;\n";
    read_data_set("proc chmatrix occasions=" + std::to_string(st.occasions) + " groups=1 hist=" +
                  std::to_string(st.records.size()) + " strata=" + std::to_string(st.states.size()) +
                  " nodes=" + std::to_string(nodes_value) +
                  " etype=" + (st.type == 181 ? "multistate2re" : "multistate3re") + ";\n strata" + strata + ";\n" +
                  lines + "proc estimate;\n" + model.text + model.design() + fixed + "proc stop;\n");
    read_model();
    estmat_check_pim_shapes(model_);
    estmat_check_quadrature_grid(listing, data_set, model_);
    return model;
  };
  // The steps of a study at m nodes, Ls, Lp of the active survival and
  // capture levels (1 when switched off), with 182 a row of n - 1 effects.
  auto study_steps = [&](const Study& st, double m, bool survival, bool capture) {
    const int n = static_cast<int>(st.states.size());
    const double Ls = survival ? m : 1.0, Lp = capture ? m : 1.0, Lr = st.type == 182 ? std::pow(m, n - 1) : 1.0;
    const double points = std::pow(Ls * Lp * Lr, n);
    double total = 0.0;
    for (const auto& r : st.records) {
      const std::size_t f = r.find_first_not_of('0');
      const std::string after = r.substr(f + 1);
      const double grid = points * static_cast<double>(after.size());
      total += std::min(grid, path_steps(after, n, Ls, Lp, Lr, std::min(grid, budget + 1)));
    }
    return total;
  };
  auto largest = [&](const Study& st) {
    int m = 1;
    while (study_steps(st, m + 1, true, true) <= budget) ++m;
    return m;
  };
  auto reported = [&](int m, int effects, double points, double steps) {
    return "Quadrature grid: NODES=" + std::to_string(m) + " for " + std::to_string(effects) + " random effects, " +
           std::to_string(static_cast<std::int64_t>(points)) + " points per history, " +
           std::to_string(static_cast<std::int64_t>(steps)) + " steps in one evaluation.";
  };

  // Two states, histories that are cheap over their paths: 150 nodes, whose
  // grid of 4 effects over these 5 intervals would be far too many steps.
  const Study cheap{181, "AB", 4, {"A000", "0B00"}};
  run(cheap, 150, "");
  EXPECT_NE(listing_text().find(reported(150, 4, std::pow(150.0, 4), study_steps(cheap, 150, true, true))),
            std::string::npos)
      << listing_text();
  EXPECT_LT(study_steps(cheap, 150, true, true), std::pow(150.0, 4) * 5);
  // The capture deviations fixed at 0: two effects left (a survival
  // deviation fixed at 0.5 still counts).
  const Pims model = family_pims(181, "AB", 4);
  run(cheap, 12,
      " fixed=3;\n parm(" + std::to_string(model.at(3, 1, 1, 1, 1)) + ")=0;\n parm(" +
          std::to_string(model.at(3, 2, 1, 1, 1)) + ")=0;\n parm(" + std::to_string(model.at(1, 1, 1, 1, 1)) +
          ")=0.5;\n");
  EXPECT_NE(listing_text().find(reported(12, 2, 144, study_steps(cheap, 12, true, false))), std::string::npos)
      << listing_text();

  // Two states, one animal never seen again over 23 intervals: its paths
  // are too many at any number of nodes that matters, its grid fits up to
  // some NODES= which the refusal names.
  const Study unseen{181, "AB", 24, {"A" + std::string(23, '0')}};
  const int m = largest(unseen);
  ASSERT_GE(m, 10);
  ASSERT_GT(path_steps(std::string(23, '0'), 2, m, m, 1, budget + 1), budget);  // the grid is what fits
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { run(unseen, 150, ""); }),
            "The quadrature grid of NODES=150 for 4 random effects has 506250000 points per history; one evaluation "
            "of the histories, each summed over the grid or over its paths of latent states, whichever takes fewer, "
            "would take more than the 268435456 steps a fit can evaluate; use NODES=" +
                std::to_string(m) + " or fewer.");
  // That value fits.
  run(unseen, m, "");
  EXPECT_NE(listing_text().find(reported(m, 4, std::pow(m, 4.0), study_steps(unseen, m, true, true))),
            std::string::npos);

  // 182 with three states: 12 effects, and a history unseen for 19
  // intervals; not even NODES=10 fits either way.
  const Study many{182, "ABC", 20, {"A" + std::string(19, '0')}};
  ASSERT_GT(study_steps(many, 10, true, true), budget);
  const std::string too_many = vorl_test::fatal_error(job, [&] { run(many, 10, ""); });
  EXPECT_NE(too_many.find("NODES=10 for 12 random effects has more than 1073741824 points per history"),
            std::string::npos)
      << too_many;
  EXPECT_NE(too_many.find("even NODES=10 is too many: fix some of the deviations at 0"), std::string::npos);
  // The same study with short histories fits at the default nodes.
  run(Study{182, "ABC", 4, {"A0B0", "0CA0"}}, 101, "");
  EXPECT_NE(listing_text().find("Quadrature grid: NODES=101 for 12 random effects, more than 1073741824 points per "
                                "history, "),
            std::string::npos)
      << listing_text();
}

}  // namespace
