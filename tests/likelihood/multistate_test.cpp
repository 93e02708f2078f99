// The multi-state likelihoods against sums over latent paths: live
// recaptures, live and dead encounters, and the open robust design with
// seniority; the sums of one over every continuation of a release; the
// remainder of the movements; and the refusals of codes and models that
// have no meaning.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
using ms_oracle::History;

namespace {

// PIM statements with a real parameter of its own in every cell, and where
// each cell went.
struct Pims {
  std::string text;
  int reals = 0;
  std::map<std::array<int, 5>, int> cell;  // (parameter, a, b, row, column) -> real
  void add(const std::string& name, int k, int a, int b, const std::string& descr, int rows, int cols,
           bool triangle) {
    if (rows < 1 || cols < 1) return;
    text += "group=1 " + name + " " + descr + " rows=" + std::to_string(rows) + " cols=" + std::to_string(cols) +
            (triangle ? " triang;\n" : " square;\n");
    for (int r = 1; r <= rows; ++r) {
      for (int c = triangle ? r : 1; c <= cols; ++c) {
        cell[{k, a, b, r, c}] = ++reals;
        text += std::to_string(reals) + " ";
      }
      text += ";\n";
    }
  }
  std::string design() const {
    return "design matrix constraints=" + std::to_string(reals) + " covariates=" + std::to_string(reals) +
           " identity;\n";
  }
  int at(int k, int a, int b, int r, int c) const { return cell.at({k, a, b, r, c}); }
};

// A value in [lo, hi) for real i, spread without pattern.
double spread(int i, double lo, double hi) {
  const double u = std::fmod(i * 0.6180339887498949 + 0.137, 1.0);
  return lo + (hi - lo) * u;
}

// The reals of the model: each cell's value from its parameter type.
std::vector<double> values(const Pims& pims, const std::function<std::pair<double, double>(int k)>& range) {
  std::vector<double> parm(static_cast<std::size_t>(pims.reals));
  for (const auto& [key, real] : pims.cell) {
    const auto [lo, hi] = range(key[0]);
    parm[static_cast<std::size_t>(real - 1)] = spread(real, lo, hi);
  }
  return parm;
}

// The stratum of code c in a PIM description, and a pair of strata.
std::string stratum(char c) { return std::string(1, c) + ":"; }
std::string pair(char a, char b) { return std::string(1, a) + " to " + std::string(1, b); }

// The oracle's view of a model of data type 9 or 21: S (1), p (2), Psi (3)
// and r (4) from the PIMs, the movements to the same stratum the remainder.
ms_oracle::Model oracle_model(const Pims& pims, const std::vector<double>& parm, const std::string& codes,
                              const std::vector<double>& t, bool raise) {
  ms_oracle::Model m;
  m.codes = codes;
  m.t = t;
  m.raise = raise;
  auto real = [&pims, &parm](int k, int a, int b, int r, int c) {
    return parm[static_cast<std::size_t>(pims.at(k, a, b, r, c) - 1)];
  };
  m.S = [real](int s, int f, int j) { return real(1, s, 1, f, j); };
  m.p = [real](int s, int f, int j) { return real(2, s, 1, f, j); };
  m.r = [real](int s, int f, int j) { return real(4, s, 1, f, j); };
  const int n = static_cast<int>(codes.size());
  m.psi = [real, n](int a, int b, int f, int j) {
    if (a != b) return real(3, a, b, f, j);
    double rest = 1.0;
    for (int c = 1; c <= n; ++c)
      if (c != a) rest -= real(3, a, c, f, j);
    return rest;
  };
  return m;
}

// Every history over the live codes (and, with dead codes, at most one
// recovery after the release, nothing after it) that has a release.
std::vector<History> histories(int occasions, const std::string& live, const std::string& dead,
                               const std::string& states) {
  std::vector<History> all{{}};
  for (int j = 0; j < occasions; ++j) {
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

class Multistate : public vorl_test::CaptureTest {
 protected:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  // The PIM shapes hold no cell the routine never reads: each real, moved,
  // changes the probability of some history (the checked build's bounds
  // checks catch a read beyond them).
  void every_real_is_read(const std::vector<History>& hs, std::vector<double> parm) {
    std::vector<double> base;
    for (const auto& h : hs)
      for (int lost : {0, 1}) base.push_back(call(h, lost, parm).p);
    for (std::size_t i = 0; i < parm.size(); ++i) {
      const double kept = parm[i];
      parm[i] = kept * 0.9;
      bool changed = false;
      std::size_t k = 0;
      for (const auto& h : hs)
        for (int lost : {0, 1}) changed = (call(h, lost, parm).p != base[k++]) || changed;
      EXPECT_TRUE(changed) << "real parameter " << i + 1 << " is never read";
      parm[i] = kept;
    }
  }
  // Reads the data set and the model, and checks the PIMs as PROC ESTIMATE
  // does before the likelihood runs.
  void set_up(const std::string& data, const Pims& pims, const std::string& extra = "") {
    read_data_set(data + "proc estimate;\n" + pims.text + pims.design() + extra + "proc stop;\n");
    read_model();
    estmat_check_pim_shapes(model_);
  }
  // What the routine declares it reads covers every real it reads: the
  // others, moved, change nothing.
  void declared_reads_cover_the_reads(const std::vector<History>& hs, const std::vector<double>& parm,
                                      ChprobReadsFn reads) {
    for (const auto& h : hs)
      for (int lost : {0, 1}) {
        std::vector<int> listed(1024);
        const int count = reads(ChprobContext{.model = &model_, .data = &data_set}, h, 1, lost, listed);
        ASSERT_LE(count, 1024);
        listed.resize(static_cast<std::size_t>(count));
        const double p = call(h, lost, parm).p;
        auto moved = parm;
        for (std::size_t i = 0; i < moved.size(); ++i)
          if (std::find(listed.begin(), listed.end(), static_cast<int>(i) + 1) == listed.end()) moved[i] *= 0.5;
        EXPECT_EQ(call(h, lost, moved).p, p);
      }
  }
  ChprobResult call(const History& h, int lost, const std::vector<double>& parm) {
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, h, 1, 1, lost, parm.data());
  }
  std::string fatal_model(const std::string& input) {
    return vorl_test::fatal_error([&] {
      read_data_set(input);
      read_model();
      estmat_check_pim_shapes(model_);
    });
  }
};

// ---- multi-state live recaptures ------------------------------------------------

// Three states with codes of their own, unequal intervals (0.5 among them),
// every history over the states, "0" and ".": the routine gives the sum over
// latent paths, and the histories that go on from one release (its occasion
// and state, and the occasions not sampled after it) sum to one.
TEST_F(Multistate, LiveRecapturesAreTheSumOverLatentPathsAndSumToOne) {
  const std::string codes = "NSE";
  const int K = 4;
  Pims pims;
  for (int a = 1; a <= 3; ++a) pims.add("S", 1, a, 1, stratum(codes[a - 1]), K - 1, K - 1, true);
  for (int a = 1; a <= 3; ++a) pims.add("p", 2, a, 1, stratum(codes[a - 1]), K - 1, K - 1, true);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      if (a != b) pims.add("Psi", 3, a, b, pair(codes[a - 1], codes[b - 1]), K - 1, K - 1, true);
  set_up("proc chmatrix occasions=4 groups=1 hist=1 strata=3 etype=multistrata;\nstrata N S E;\n"
         "time intervals 1 0.5 2;\nN000 1;\n",
         pims);
  ASSERT_EQ(data_set.timevy, 1);
  const auto parm = values(pims, [](int k) {
    return k == 1 ? std::pair{0.55, 0.95} : k == 2 ? std::pair{0.2, 0.8} : std::pair{0.05, 0.45};
  });
  const auto model = oracle_model(pims, parm, codes, {0, 1, 0.5, 2}, true);
  std::map<std::string, double> sums;
  int compared = 0;
  for (const auto& h : histories(K, "NSE0.", "0", codes)) {
    for (int lost : {0, 1}) {
      const ChprobResult r = call(h, lost, parm);
      EXPECT_TRUE(vorl_test::near(r.p, ms_oracle::live_recaptures(h, lost, model), 1e-13, 1e-300));
      EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p)));
      EXPECT_EQ(ctx.penalty[1], 0.0);
      ++compared;
    }
    std::string key;
    bool after = false;
    for (const auto& c : h) {
      key += after ? (c[0] == '.' ? '.' : '-') : c[0];
      after = after || codes.find(c[0]) != std::string::npos;
    }
    sums[key] += call(h, 0, parm).p;
  }
  EXPECT_GT(compared, 500);
  const auto all = histories(K, "NSE0.", "0", codes);
  every_real_is_read(all, parm);
  declared_reads_cover_the_reads(all, parm, multistate_live_recaptures_reads);
  // 3 states released on each of occasions 1 to 4, after each pattern of
  // "0" and "." before the release and with each pattern of occasions not
  // sampled after it: 3 x 2^(K - 1) on each occasion.
  EXPECT_EQ(sums.size(), 3u * K * 8);
  for (const auto& [key, sum] : sums) EXPECT_TRUE(vorl_test::near(sum, 1.0, 1e-13)) << key;
}

// The worked cases: two strata A and B, the movements to the same stratum
// the remainder; three strata whose movements from A exceed one.
TEST_F(Multistate, LiveRecapturesWorkedCasesAndTheNegativeRemainder) {
  Pims two;
  two.add("S", 1, 1, 1, "A:", 1, 1, true);
  two.add("S", 1, 2, 1, "B:", 1, 1, true);
  two.add("p", 2, 1, 1, "A:", 1, 1, true);
  two.add("p", 2, 2, 1, "B:", 1, 1, true);
  two.add("Psi", 3, 1, 2, "A to B", 1, 1, true);
  two.add("Psi", 3, 2, 1, "B to A", 1, 1, true);
  set_up("proc chmatrix occasions=2 groups=1 hist=1 strata=2 etype=multistrata;\nstrata A B;\nA0 1;\n", two);
  const std::vector<double> parm = {0.9, 0.8, 0.5, 0.5, 0.3, 0.2};
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("AB"), 0, parm).p, 0.9 * 0.3 * 0.5, 1e-15));
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("A0"), 0, parm).p, 0.315 + 0.135 + 0.1, 1e-15));
  EXPECT_EQ(call(ms_oracle::history("A."), 0, parm).p, 1.0);  // a step not sampled keeps the sum
  EXPECT_EQ(call(ms_oracle::history("0A"), 0, parm).p, 1.0);  // released on the last occasion
  EXPECT_EQ(call(ms_oracle::history("AB"), 1, parm).p, 0.9 * 0.3 * 0.5);
  EXPECT_EQ(call(ms_oracle::history("A0"), 1, parm).p, 1.0);  // removed at the release

  Pims three;
  for (int a = 1; a <= 3; ++a) three.add("S", 1, a, 1, stratum("ABC"[a - 1]), 1, 1, true);
  for (int a = 1; a <= 3; ++a) three.add("p", 2, a, 1, stratum("ABC"[a - 1]), 1, 1, true);
  three.add("Psi", 3, 1, 2, "A to B", 1, 1, true);
  three.add("Psi", 3, 1, 3, "A to C", 1, 1, true);
  set_up("proc chmatrix occasions=2 groups=1 hist=1 strata=3 etype=multistrata;\nstrata A B C;\nA0 1;\n", three);
  // S 0.9 in A, p 0.5 everywhere; from A: 0.7 to B, 0.5 to C; B and C have no movements given, so
  // they stay where they are.
  const std::vector<double> q = {0.9, 0.8, 0.7, 0.5, 0.5, 0.5, 0.7, 0.5};
  const ChprobResult stay = call(ms_oracle::history("AA"), 0, q);
  EXPECT_EQ(stay.p, 0.9 * 2.220446049250313e-16 * 0.5);
  EXPECT_TRUE(vorl_test::near(ctx.penalty[1], -0.4, 1e-15));
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("AC"), 0, q).p, 0.9 * 0.5 * 0.5, 1e-15));
  EXPECT_TRUE(vorl_test::near(ctx.penalty[1], -0.4, 1e-15));  // each call its own penalty
}

// The remainder is the last destination without a PIM: with only A to B
// given among three strata, A to C takes the rest and A to A is 0.
TEST_F(Multistate, TheRemainderIsTheLastTransitionWithoutAPim) {
  Pims pims;
  for (int a = 1; a <= 3; ++a) pims.add("S", 1, a, 1, stratum("ABC"[a - 1]), 1, 1, true);
  for (int a = 1; a <= 3; ++a) pims.add("p", 2, a, 1, stratum("ABC"[a - 1]), 1, 1, true);
  pims.add("Psi", 3, 1, 2, "A to B", 1, 1, true);
  pims.add("Psi", 3, 1, 1, "A to A", 1, 1, true);  // given: not the remainder
  set_up("proc chmatrix occasions=2 groups=1 hist=1 strata=3 etype=multistrata;\nstrata A B C;\nA0 1;\n", pims);
  const std::vector<double> q = {0.8, 0.8, 0.8, 0.5, 0.5, 0.5, 0.3, 0.6};
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("AA"), 0, q).p, 0.8 * 0.6 * 0.5, 1e-15));
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("AB"), 0, q).p, 0.8 * 0.3 * 0.5, 1e-15));
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("AC"), 0, q).p, 0.8 * (1 - 0.3 - 0.6) * 0.5, 1e-14));
}

// ---- multi-state live and dead encounters ---------------------------------------

// Three states, unequal intervals (0.5 among them), every history with at
// most one recovery: the arm gives the sum over latent paths and deaths,
// and the continuations of each release sum to one.
TEST_F(Multistate, LiveAndDeadEncountersAreTheSumOverLatentPathsAndSumToOne) {
  const std::string codes = "NSE";
  const int K = 4;
  Pims pims;
  for (int a = 1; a <= 3; ++a) pims.add("S", 1, a, 1, stratum(codes[a - 1]), K, K, true);
  for (int a = 1; a <= 3; ++a) pims.add("p", 2, a, 1, stratum(codes[a - 1]), K - 1, K - 1, true);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      if (a != b) pims.add("Psi", 3, a, b, pair(codes[a - 1], codes[b - 1]), K - 1, K - 1, true);
  for (int a = 1; a <= 3; ++a) pims.add("r", 4, a, 1, stratum(codes[a - 1]), K, K, true);
  set_up("proc chmatrix occasions=4 groups=1 hist=2 strata=3 etype=mslivedead;\nstrata N S E;\n"
         "time intervals 1 0.5 2 1.5;\nN0000000 1;\nN1000000 1;\n",
         pims);
  const auto parm = values(pims, [](int k) {
    return k == 1 ? std::pair{0.5, 0.95} : k == 2 ? std::pair{0.2, 0.8} : k == 3 ? std::pair{0.05, 0.45}
                                                                         : std::pair{0.1, 0.7};
  });
  const auto model = oracle_model(pims, parm, codes, {0, 1, 0.5, 2, 1.5}, true);
  std::map<std::string, double> sums;
  int compared = 0;
  for (const auto& h : histories(K, "NSE0", "01", codes)) {
    for (int lost : {0, 1}) {
      // Removed at the last live encounter: a recovery after it has no
      // meaning, so those histories are only read without removal.
      if (lost != 0 && h[static_cast<std::size_t>(ms_oracle::last_live(h, model) - 1)][1] != '0') continue;
      bool recovered_later = false;
      for (int j = ms_oracle::last_live(h, model) + 1; j <= K; ++j)
        recovered_later = recovered_later || h[static_cast<std::size_t>(j - 1)][1] != '0';
      if (lost != 0 && recovered_later) continue;
      const ChprobResult r = call(h, lost, parm);
      EXPECT_TRUE(vorl_test::near(r.p, ms_oracle::live_dead(h, lost, model), 1e-13, 1e-300));
      EXPECT_EQ(ctx.penalty[1], 0.0);
      ++compared;
    }
    std::string key;
    for (const auto& c : h) {
      key += c[0];
      if (codes.find(c[0]) != std::string::npos) break;
    }
    sums[key] += call(h, 0, parm).p;
  }
  EXPECT_GT(compared, 800);
  every_real_is_read(histories(K, "NSE0", "01", codes), parm);
  declared_reads_cover_the_reads(histories(K, "NSE0", "01", codes), parm, chprob_multistate_live_dead_reads);
  EXPECT_EQ(sums.size(), 3u * K);  // every release state on every occasion
  for (const auto& [key, sum] : sums) EXPECT_TRUE(vorl_test::near(sum, 1.0, 1e-13)) << key;
}

// The worked cases of one state, and the remainder of the movements, which
// becomes 0 with its penalty when the given movements exceed one.
TEST_F(Multistate, LiveAndDeadEncountersWorkedCases) {
  // One state, coded "1" as when no STRATA statement is given.
  Pims one;
  one.add("S", 1, 1, 1, "", 3, 3, true);
  one.add("p", 2, 1, 1, "", 2, 2, true);
  one.add("r", 4, 1, 1, "", 3, 3, true);
  set_up("proc chmatrix occasions=3 groups=1 hist=1 etype=mslivedead;\n"
         "time intervals 1 2 0.5;\n100000 1;\n",
         one);
  // Reals: S rows (1 2 3)(4 5)(6), p rows (7 8)(9), r rows (10 11 12)(13 14)(15).
  std::vector<double> q(15);
  for (int i = 1; i <= 15; ++i) q[static_cast<std::size_t>(i - 1)] = 0.3 + 0.04 * i;
  auto v = [&q](int i) { return q[static_cast<std::size_t>(i - 1)]; };
  // Released on the last occasion, nothing more: not found dead after it.
  const double B = (1 - std::pow(v(6), 0.5)) * v(15);
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("001"), 0, q).p, 1 - B, 1e-15));
  EXPECT_EQ(call(ms_oracle::history("001"), 1, q).p, 1.0);
  // Seen on occasion 2 and found dead after it.
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("110", "010"), 0, q).p,
                              v(1) * v(7) * (1 - std::pow(v(2), 2)) * v(11), 1e-15));
  // A recovery two intervals after the last live encounter: missed at 2
  // and 3, then dead after 3.
  EXPECT_TRUE(vorl_test::near(call(ms_oracle::history("100", "001"), 0, q).p,
                              v(1) * (1 - v(7)) * std::pow(v(2), 2) * (1 - v(8)) * (1 - std::pow(v(3), 0.5)) * v(12),
                              1e-15));

  Pims three;
  for (int a = 1; a <= 3; ++a) three.add("S", 1, a, 1, stratum("ABC"[a - 1]), 2, 2, true);
  for (int a = 1; a <= 3; ++a) three.add("p", 2, a, 1, stratum("ABC"[a - 1]), 1, 1, true);
  three.add("Psi", 3, 1, 2, "A to B", 1, 1, true);
  three.add("Psi", 3, 1, 3, "A to C", 1, 1, true);
  for (int a = 1; a <= 3; ++a) three.add("r", 4, a, 1, stratum("ABC"[a - 1]), 2, 2, true);
  set_up("proc chmatrix occasions=2 groups=1 hist=1 strata=3 etype=mslivedead;\nstrata A B C;\nA000 1;\n", three);
  std::vector<double> w(static_cast<std::size_t>(three.reals), 0.5);
  w[static_cast<std::size_t>(three.at(3, 1, 2, 1, 1) - 1)] = 0.7;
  w[static_cast<std::size_t>(three.at(3, 1, 3, 1, 1) - 1)] = 0.5;
  // A to A is the remainder 1 - 1.2: it becomes 0 and costs 2 x (-0.2).
  const ChprobResult stay = call(ms_oracle::history("AA"), 0, w);
  EXPECT_EQ(stay.p, 0.0);
  EXPECT_EQ(stay.logp, std::log(sm::minlog));
  EXPECT_TRUE(vorl_test::near(ctx.penalty[1], -0.4, 1e-15));
  const ChprobResult moved = call(ms_oracle::history("AB"), 1, w);
  EXPECT_TRUE(vorl_test::near(moved.p, 0.5 * 0.7 * 0.5, 1e-15));
}

// ---- the open robust design with seniority ---------------------------------------

// Periods of 2, 1 and 2 occasions with intervals 0.5 and 2 between them;
// two and three states; every history with one state per period, removed
// at its last capture or not: the arm gives the evaluation term by term.
TEST_F(Multistate, OpenRobustDesignWithSeniorityAgreesWithEveryTerm) {
  for (const std::string codes : {"NS", "xyz"}) {
    SCOPED_TRACE(codes);
    const int n = static_cast<int>(codes.size());
    const std::vector<std::pair<int, int>> periods = {{1, 2}, {3, 3}, {4, 5}};
    const int P = 3;
    Pims pims;
    for (int a = 1; a <= n; ++a) pims.add("S", 1, a, 1, stratum(codes[a - 1]), P - 1, P - 1, true);
    for (int a = 1; a <= n; ++a)
      for (int b = 1; b <= n; ++b)
        if (a != b) pims.add("Psi", 2, a, b, pair(codes[a - 1], codes[b - 1]), P - 1, P - 1, true);
    for (int c = 1; c <= n; ++c)
      for (int r = 1; r <= n; ++r) pims.add("Gamma", 3, c, r, pair(codes[c - 1], codes[r - 1]), 1, P - 1, false);
    for (int s = 1; s <= n; ++s)
      for (int k = 1; k <= P; ++k) {
        const int N = periods[static_cast<std::size_t>(k - 1)].second - periods[static_cast<std::size_t>(k - 1)].first + 1;
        const std::string where = stratum(codes[s - 1]) + " Session " + std::to_string(k);
        pims.add("pent", 4, s, k, where, 1, N - 1, false);
        pims.add("Phi", 5, s, k, where, N - 1, N - 1, true);
        pims.add("p", 6, s, k, where, 1, N, false);
      }
    std::string strata_words;
    for (char c : codes) strata_words += std::string(" ") + c;
    set_up("proc chmatrix occasions=5 groups=1 hist=1 strata=" + std::to_string(n) +
               " etype=ordpdms;\nstrata" + strata_words + ";\ntime intervals 0 0.5 2 0;\n" + codes[0] + "0000 1;\n",
           pims);
    ASSERT_EQ(data_set.nprimy, 3);
    // The chances of having been present sum below one, also raised to the
    // interval 0.5.
    const double gamma_top = 0.9 / (n * n);
    const auto parm = values(pims, [gamma_top](int k) {
      switch (k) {
        case 1: return std::pair{0.5, 0.95};
        case 2: return std::pair{0.05, 0.3};
        case 3: return std::pair{0.05, gamma_top};
        case 4: return std::pair{0.1, 0.6};
        case 5: return std::pair{0.5, 0.95};
        default: return std::pair{0.2, 0.8};
      }
    });
    auto real = [&](int k, int a, int b, int r, int c) { return parm[static_cast<std::size_t>(pims.at(k, a, b, r, c) - 1)]; };
    ms_oracle::Seniority m;
    m.codes = codes;
    m.periods = periods;
    m.T = {0, 0.5, 2, 1};
    m.S = [&](int a, int F, int k) { return real(1, a, 1, F, k); };
    m.psi = [&](int a, int b, int F, int k) {
      if (a != b) return real(2, a, b, F, k);
      double rest = 1.0;
      for (int c = 1; c <= n; ++c)
        if (c != a) rest -= real(2, a, c, F, k);
      return rest;
    };
    m.gamma = [&](int c, int r, int mm) { return real(3, c, r, 1, mm); };
    m.pent = [&](int s, int k, int j) { return real(4, s, k, 1, j); };
    m.phi = [&](int s, int k, int c, int mm) { return real(5, s, k, c, mm); };
    m.p = [&](int s, int k, int j) { return real(6, s, k, 1, j); };
    int compared = 0;
    for (const auto& h : histories(5, codes + "0", "0", codes)) {
      bool one_state = true;
      for (const auto& [b, e] : periods) {
        char seen = 0;
        for (int o = b; o <= e; ++o) {
          const char c = h[static_cast<std::size_t>(o - 1)][0];
          if (c == '0') continue;
          if (seen && c != seen) one_state = false;
          seen = c;
        }
      }
      if (!one_state) continue;
      for (int lost : {0, 1}) {
        const ChprobResult r = call(h, lost, parm);
        EXPECT_TRUE(vorl_test::near(r.p, ms_oracle::seniority(h, lost, m), 1e-12, 1e-300));
        EXPECT_GT(r.p, 0.0);
        EXPECT_EQ(ctx.penalty[1], 0.0);
        ++compared;
      }
    }
    EXPECT_GT(compared, 100);
    std::vector<History> valid;
    for (const auto& h : histories(5, codes + "0", "0", codes)) {
      bool one_state = true;
      for (const auto& [b, e] : periods)
        for (int o = b; o < e; ++o)
          for (int q = o + 1; q <= e; ++q) {
            const char x = h[static_cast<std::size_t>(o - 1)][0], y = h[static_cast<std::size_t>(q - 1)][0];
            if (x != '0' && y != '0' && x != y) one_state = false;
          }
      if (one_state) valid.push_back(h);
    }
    every_real_is_read(valid, parm);
  }
}

// Entry chances that add to more than one leave the last entry at 0 without
// a penalty; movements that add to more than one cost their penalty.
TEST_F(Multistate, OpenRobustDesignRemainders) {
  Pims pims;
  pims.add("S", 1, 1, 1, "A:", 1, 1, true);
  pims.add("S", 1, 2, 1, "B:", 1, 1, true);
  pims.add("Psi", 2, 1, 2, "A to B", 1, 1, true);
  pims.add("Psi", 2, 2, 1, "B to A", 1, 1, true);
  for (int c = 1; c <= 2; ++c)
    for (int r = 1; r <= 2; ++r) pims.add("Gamma", 3, c, r, pair("AB"[c - 1], "AB"[r - 1]), 1, 1, false);
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= 2; ++k) {
      const std::string where = stratum("AB"[s - 1]) + " Session " + std::to_string(k);
      pims.add("pent", 4, s, k, where, 1, 2, false);
      pims.add("Phi", 5, s, k, where, 2, 2, true);
      pims.add("p", 6, s, k, where, 1, 3, false);
    }
  set_up("proc chmatrix occasions=6 groups=1 hist=1 strata=2 etype=ordpdms;\nstrata A B;\n"
         "time intervals 0 0 1 0 0;\nA00000 1;\n",
         pims);
  std::vector<double> parm(static_cast<std::size_t>(pims.reals), 0.4);
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= 2; ++k) {
      parm[static_cast<std::size_t>(pims.at(4, s, k, 1, 1) - 1)] = 0.7;
      parm[static_cast<std::size_t>(pims.at(4, s, k, 1, 2) - 1)] = 0.6;
    }
  const History late = ms_oracle::history("00A0A0");
  const ChprobResult r = call(late, 0, parm);
  EXPECT_EQ(ctx.penalty[1], 0.0);
  ms_oracle::Seniority m;
  m.codes = "AB";
  m.periods = {{1, 3}, {4, 6}};
  m.T = {0, 1, 1};
  auto real = [&](int k, int a, int b, int rr, int c) { return parm[static_cast<std::size_t>(pims.at(k, a, b, rr, c) - 1)]; };
  m.S = [&](int a, int F, int k) { return real(1, a, 1, F, k); };
  m.psi = [&](int a, int b, int F, int k) { return a != b ? real(2, a, b, F, k) : 1 - real(2, a, 3 - a, F, k); };
  m.gamma = [&](int c, int rr, int mm) { return real(3, c, rr, 1, mm); };
  m.pent = [&](int s, int k, int j) { return real(4, s, k, 1, j); };
  m.phi = [&](int s, int k, int c, int mm) { return real(5, s, k, c, mm); };
  m.p = [&](int s, int k, int j) { return real(6, s, k, 1, j); };
  // The evaluation cuts the last entry at 0 as well: a remainder of -0.3
  // taken as it is would give another value.
  EXPECT_TRUE(vorl_test::near(r.p, ms_oracle::seniority(late, 0, m), 1e-13));

  parm[static_cast<std::size_t>(pims.at(2, 1, 2, 1, 1) - 1)] = 1.25;  // A to B beyond one
  call(ms_oracle::history("A00A00"), 0, parm);
  EXPECT_TRUE(vorl_test::near(ctx.penalty[1], -0.5, 1e-15));
}

// ---- refusals ----------------------------------------------------------------------

class MultistateRefusals : public Multistate {
 protected:
  std::string fatal_data(const std::string& input) {
    return vorl_test::fatal_error([&] { read_data_set(input); });
  }
};

TEST_F(MultistateRefusals, CodesWithoutAStateAreRefusedWhenTheDataAreRead) {
  struct Case {
    std::string input, message;
  } cases[] = {
      // A live code "." where occasions are all sampled.
      {"proc chmatrix occasions=3 groups=1 hist=2 strata=2 etype=ordpdms;\nstrata A B;\n"
       "time intervals 0 1;\nA.B 1;\n",
       "History number 1 Live code \".\" is neither a state code nor \"0\" in history:A0.0B0"},
      // The dead state's code "1" as a live code.
      {"proc chmatrix occasions=2 groups=1 hist=2 strata=2 etype=mslivedead;\nstrata A B;\nA010 1;\n",
       "History number 1 Incorrect stratum identifier \"1\" in history:A010"},
      // Two strata without a STRATA statement: the second state would be "0".
      {"proc chmatrix occasions=3 groups=1 hist=2 strata=2 etype=multistrata;\n110 1;\n",
       "State code number 2 is \"0\": the 2 states need codes of their own, other than \"0\" and \".\", given by a "
       "STRATA statement."},
      {"proc chmatrix occasions=3 groups=1 hist=2 strata=2 etype=mslivedead;\nstrata 0 B;\nB00000 1;\n",
       "State code number 1 is \"0\": the 2 states need codes of their own, other than \"0\" and \".\", given by a "
       "STRATA statement."},
      // Two states within one primary period.
      {"proc chmatrix occasions=4 groups=1 hist=2 strata=2 etype=ordpdms;\nstrata A B;\n"
       "time intervals 0 1 0;\nA00B 1;\nAB00 1;\n",
       "History number 2 Multiple strata within one primary session: A0B00000"},
  };
  for (const auto& c : cases) EXPECT_EQ(fatal_data(c.input), c.message) << c.input;
  // Accepted: "." where occasions may go unsampled, and one state per period.
  read_data_set("proc chmatrix occasions=3 groups=1 hist=2 strata=2 etype=multistrata;\nstrata A B;\nA.B 1;\n"
                "proc stop;\n");
  EXPECT_EQ(data_set.nhist, 1);
  read_data_set("proc chmatrix occasions=4 groups=1 hist=2 strata=2 etype=ordpdms;\nstrata A B;\n"
                "time intervals 0 1 0;\nA0B0 1;\nproc stop;\n");
  EXPECT_EQ(data_set.nhist, 1);
}

TEST_F(MultistateRefusals, ModelsWithoutARemainderOrAPimTheyReadAreRefused) {
  const std::string ms2 = "proc chmatrix occasions=3 groups=1 hist=1 strata=2 etype=multistrata;\nstrata N S;\nN00 1;\n";
  auto by_stratum = [](const std::string& name, int rows) {
    return "group=1 " + name + " N: rows=" + std::to_string(rows) + " cols=" + std::to_string(rows) +
           " triang constant=1;\ngroup=1 " + name + " S: rows=" + std::to_string(rows) + " cols=" +
           std::to_string(rows) + " triang constant=1;\n";
  };
  const std::string sp = by_stratum("S", 2) + by_stratum("p", 2);
  const std::string moves = "group=1 Psi N to S rows=2 cols=2 triang constant=1;\n"
                            "group=1 Psi S to N rows=2 cols=2 triang constant=1;\n";
  const std::string dm1 = "design matrix constraints=1 covariates=1 identity;\n";
  struct Case {
    std::string input, message;
  } cases[] = {
      {ms2 + "proc estimate;\n" + sp + moves + "group=1 Psi N to N rows=2 cols=2 triang constant=1;\n" + dm1,
       "Every transition of Psi from stratum N in group 1 has a PIM: one of them must have none, for the "
       "remainder (1 less the others)."},
      {ms2 + "proc estimate;\n" + by_stratum("S", 2) + "group=1 p N: rows=2 cols=2 triang constant=1;\n" + moves + dm1,
       "The PIM of p for group 1, stratum S is missing; the data set needs 2 rows and 2 columns."},
      {ms2 + "proc estimate;\n" + sp + "group=1 Psi N to S rows=2 cols=1 triang constant=1;\n" + dm1,
       "The PIM of Psi for group 1, N to S has 2 rows and 1 column, but the data set needs 2 rows and 2 columns."},
      {"proc chmatrix occasions=2 groups=1 hist=1 strata=2 etype=mslivedead;\nstrata N S;\nN000 1;\n"
       "proc estimate;\n" + by_stratum("S", 2) + by_stratum("p", 1) + by_stratum("r", 2) +
           "group=1 Psi S to N rows=1 cols=1 triang constant=1;\ngroup=1 Psi S to S rows=1 cols=1 triang constant=1;\n" +
           dm1,
       "Every transition of Psi from stratum S in group 1 has a PIM: one of them must have none, for the "
       "remainder (1 less the others)."},
      {"proc chmatrix occasions=3 groups=1 hist=1 strata=2 etype=ordpdms;\nstrata N S;\ntime intervals 1 1;\n"
       "N00 1;\nproc estimate;\n" + by_stratum("S", 2) +
           "group=1 Gamma N to N rows=1 cols=2 square constant=1;\n" + dm1,
       "The PIM of Gamma for group 1, N to S is missing; the data set needs 1 row and 2 columns."},
  };
  for (const auto& c : cases) EXPECT_EQ(fatal_model(c.input + "proc stop;\n"), c.message) << c.input;
}

}  // namespace
