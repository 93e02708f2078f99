// The closed robust design with several states and two uncertain state codes
// against a calculation of the test's own (likelihood/crdms122_oracle.h):
// every history of small designs, by enumeration over the latent paths of
// states and death; a table of histories whose periods' records are stated
// here; closed forms with one state; the undefined divisions, and the
// remainders of Psi, pi and Omega.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/xmatrx.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/crdms122_oracle.h"
#include "model/data_module.h"
#include "support/capture.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using namespace crdms122_oracle;

template <class Value>
void pim(model::Pims& pims, int k, int a, int b, int rows, int cols, std::vector<double>& parm, Value v) {
  if (rows < 1 || cols < 1) return;
  Pim& m = pims(k, a, b, 1);
  m.shape = "SQUARE";
  m.nrows = rows;
  m.ncols = cols;
  m.pimrows.allocate(rows);
  for (int r = 1; r <= rows; ++r) {
    m.pimrows(r).col.allocate(cols);
    for (int c = 1; c <= cols; ++c) {
      parm.push_back(v(r, c));
      m.pimrows(r).col(c) = static_cast<int>(parm.size());
    }
  }
}

// The data set's dimensions and a model with a real of its own in every cell
// the likelihood reads, at the values of md.
std::vector<double> install(input::DataSet& data_set, model::Model& chosen, const Model& md) {
  const int P = periods(md);
  int K = 0;
  for (int L : md.lengths) K += L;
  data_set.dattyp = 122;
  data_set.noccas = K;
  data_set.ngrps = 1;
  data_set.nstrta = md.n;
  data_set.liveeh = 1;
  data_set.strata = allowed(md);
  data_set.strata.resize(input::strata_length, ' ');
  data_set.timint.deallocate();
  data_set.timint.allocate(K);
  data_set.timint.fill(0.0f);
  for (int t = 1, last = 0; t <= P; ++t) {
    last += md.lengths[static_cast<std::size_t>(t - 1)];
    data_set.timint(last) = t < P ? static_cast<float>(md.gaps[static_cast<std::size_t>(t - 1)]) : 1.0f;
  }
  xmatrx_primary_periods(data_set);
  base::Listing listing;  // the names write nothing a test reads
  xmatrx_parameter_names(listing, data_set, false);
  // The bounds and periods of the data type; its routine is called by name.
  chosen.data_set = &data_set;
  estmat_data_type_step(chosen);
  estmat_allocate_pims(chosen);
  std::vector<double> parm;
  const int n = md.n;
  for (int s = 1; s <= n; ++s) pim(chosen.pims, 1, s, 1, P - 1, P - 1, parm, [&](int f, int t) { return md.S(s, f, t); });
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (i != j) pim(chosen.pims, 2, i, j, P - 1, P - 1, parm, [&](int f, int t) { return md.psi(i, j, f, t); });
  for (int s = 1; s < n; ++s) pim(chosen.pims, 3, s, 1, 1, std::max(P - 1, 1), parm, [&](int, int c) { return md.pi(s, c); });
  for (int s = 1; s < n; ++s) pim(chosen.pims, 4, s, 1, 1, P, parm, [&](int, int m) { return md.omega(s, m); });
  for (int s = 1; s <= n; ++s)
    for (int t = 1; t <= P; ++t) {
      const int L = md.lengths[static_cast<std::size_t>(t - 1)];
      pim(chosen.pims, 5, s, t, 1, L, parm, [&](int, int o) { return md.p(s, t, o); });
      pim(chosen.pims, 6, s, t, 1, L, parm, [&](int, int o) { return md.delta(s, t, o); });
    }
  return parm;
}

Model model_of(const std::string& codes, const std::vector<int>& lengths, const std::vector<double>& gaps) {
  Model m;
  m.n = static_cast<int>(codes.size());
  m.codes = codes;
  m.lengths = lengths;
  m.gaps = gaps;
  m.S = [](int s, int f, int t) { return 0.55 + 0.07 * s + 0.03 * f + 0.04 * t; };
  m.psi = [](int a, int b, int f, int t) { return 0.08 + 0.03 * a + 0.02 * b + 0.01 * f + 0.015 * t; };
  m.pi = [](int s, int c) { return 0.25 + 0.05 * s + 0.1 * c; };
  m.omega = [](int s, int m) { return 0.3 + 0.04 * s + 0.06 * m; };
  m.p = [](int s, int m, int l) { return 0.25 + 0.07 * s + 0.05 * m + 0.04 * l; };
  m.delta = [](int s, int m, int l) { return 0.45 + 0.06 * s + 0.03 * m + 0.05 * l; };
  return m;
}

std::vector<Cell2> cells(const std::string& h) {
  std::vector<Cell2> v;
  for (char c : h) v.push_back(Cell2{c, '0'});
  return v;
}

ChprobResult arm(ChprobContext& ctx, const std::string& h, bool lost, const std::vector<double>& parm) {
  const auto c = cells(h);
  const ChprobScans scans{input::first1(*ctx.data, c), input::last1(*ctx.data, c), input::lastlc(*ctx.data, c)};
  return chprob_closed_robust_two_uncertain(ctx, c, 1, 1, lost ? 1 : 0, parm.data(), scans);
}

// Every history over the codes with no two certain states in one period,
// as the data reader lets them through.
std::vector<std::string> histories(const Model& md) {
  const std::string codes = allowed(md);
  int K = 0;
  for (int L : md.lengths) K += L;
  std::vector<std::string> all{""};
  for (int j = 0; j < K; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  std::vector<std::string> kept;
  for (const auto& h : all) {
    bool ok = true;
    for (const std::string& cells : periods_of(md, h)) {
      int known = 0;
      for (char c : cells)
        if (const int pos = position(md, c); pos >= 1 && pos <= md.n) {
          if (known && known != pos) ok = false;
          known = pos;
        }
    }
    if (ok) kept.push_back(h);
  }
  return kept;
}

class Chprob122 : public vorl_test::CaptureTest {
 protected:
  ChprobContext ctx{.model = &model_, .data = &data_set};  // the calls' context: work spaces and penalty
};

// Two states "B" and "N" with the uncertain codes "b" and "n"; three states
// "B", "N", "X", whose third lower-case code "x" is uncertain but neither of
// the two; kept and removed animals.
TEST_F(Chprob122, AgreesWithEnumerationOverLatentPathsOnEveryHistory) {
  struct Design {
    std::string codes;
    std::vector<int> lengths;
    std::vector<double> gaps;
  };
  for (const Design& d : {Design{"BN", {2, 1, 2}, {1.0, 2.0}}, Design{"BNX", {1, 2, 1}, {0.5, 1.0}}}) {
    SCOPED_TRACE(d.codes);
    const Model md = model_of(d.codes, d.lengths, d.gaps);
    const auto parm = install(data_set, model_, md);
    int compared = 0;
    for (const std::string& h : histories(md))
      for (bool lost : {false, true}) {
        ctx.penalty = {0.0, 0.0};
        const ChprobResult r = arm(ctx, h, lost, parm);
        const double want = probability(md, h, lost);
        ASSERT_TRUE(std::isfinite(r.p)) << h;
        EXPECT_NEAR(r.p, want, 1e-15 + 1e-12 * want) << h << " lost " << lost;
        EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p))) << h;
        EXPECT_EQ(ctx.penalty[1], 0.0) << h;
        ++compared;
      }
    EXPECT_GT(compared, 4000);
  }
}

// Histories whose periods' records are stated here: the arm agrees with the
// test's likelihood under those records, and the test's own reading of the
// cells gives them too.
TEST_F(Chprob122, PeriodsReadAsTheCodesSay) {
  const Model md = model_of("BN", {2, 1, 2}, {1.0, 2.0});
  const auto parm = install(data_set, model_, md);
  constexpr int U = kUncertain;
  struct Case {
    const char* what;
    std::string h;
    bool lost;
    std::vector<int> caps;
  };
  const std::vector<Case> cases = {
      {"certain codes", "B0N0B", false, {1, 2, 1}},
      {"one uncertain code alone", "b00n0", false, {U, 0, U}},
      {"both uncertain codes read as state 1", "bn0N0", false, {1, 0, 2}},
      {"both uncertain codes in a later period", "N00nb", false, {2, 0, 1}},
      {"uncertain then certain", "bN0n0", false, {2, 0, U}},
      {"certain then uncertain", "Nb00b", false, {2, 0, U}},
      {"a certain code after an uncertain one, later", "0NbnN", false, {2, U, 2}},
      {"uncertain first capture in period 1", "0b000", false, {U, 0, 0}},
      {"uncertain first capture in period 2", "00n0B", false, {0, U, 1}},
      {"uncertain first capture in period 2, not seen again", "00b00", false, {0, U, 0}},
      {"caught only in the last period", "000Bn", false, {0, 0, 1}},
      {"no capture", "00000", false, {0, 0, 0}},
      {"no capture, removed", "0.0.0", true, {0, 0, 0}},
      {"unsampled occasions", "B..0.", false, {1, 0, 0}},
      {"removed in period 2", "0BN00", true, {1, 2, 0}},
      {"removed in period 3, cells after the removal", "B00N0", true, {1, 0, 2}},
      {"removed in the period of the first capture", "n0000", true, {U, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(classify_all(md, c.h), c.caps) << c.h;
    const double want = probability_with(md, c.h, c.lost, c.caps);
    EXPECT_NEAR(arm(ctx, c.h, c.lost, parm).p, want, 1e-15 + 1e-12 * want) << c.h;
  }
  EXPECT_EQ(arm(ctx, "00000", false, parm).p, 1.0);
  EXPECT_EQ(arm(ctx, "0.0.0", true, parm).p, 1.0);
}

// A cell "N" scores (1 - Delta)(1 - p), as "0" and "." do: only the period's
// record (a capture in state 2, or one of uncertain state) tells them
// apart. Caught only in the last period, the term is that period's factor
// alone.
TEST_F(Chprob122, AnNCellScoresAsAnEmptyOne) {
  const Model md = model_of("BN", {2, 1, 2}, {1.0, 2.0});
  const auto parm = install(data_set, model_, md);
  double H = 0, D = 0;
  for (int j = 1; j <= 2; ++j) {
    const double om = j == 1 ? md.omega(1, 3) : 1 - md.omega(1, 3);
    const double p1 = md.p(j, 3, 1), p2 = md.p(j, 3, 2), d1 = md.delta(j, 3, 1), d2 = md.delta(j, 3, 2);
    H += om * (1 - d1) * (1 - p1) * d2 * (1 - p2);
    D += om * (1 - (1 - p1) * (1 - p2));
  }
  for (const char* h : {"000Nb", "0000b", "000.b"}) EXPECT_NEAR(arm(ctx, h, false, parm).p, H / D, 1e-15) << h;
}

// The fixed characters make a history's term no probability: a period
// whose only capture is "b" scores Delta (1 - p) against a chance of a
// capture p, above 1 when p is small.
TEST_F(Chprob122, TermsMayExceedOne) {
  Model md = model_of("BN", {1, 1}, {1.0});
  md.p = [](int, int, int) { return 0.1; };
  md.delta = [](int, int, int) { return 0.6; };
  const auto parm = install(data_set, model_, md);
  const ChprobResult r = arm(ctx, "0b", false, parm);
  EXPECT_NEAR(r.p, 0.6 * 0.9 / 0.1, 1e-14);
  EXPECT_GT(r.p, 1.0);
  EXPECT_EQ(r.logp, std::log(r.p));
}

// One state, periods of one occasion: the factor of a period with "B" is
// Delta p / p = Delta, the chain carries S p (1 - (1 - Delta)) to a later
// capture, and an animal that dies (1 - S) is counted in the final sum.
TEST_F(Chprob122, OneStateClosedForms) {
  const Model md = model_of("B", {1, 1, 1}, {1.0, 2.0});
  const auto parm = install(data_set, model_, md);
  const double d1 = md.delta(1, 1, 1), d2 = md.delta(1, 2, 1);
  const double S1 = md.S(1, 1, 1), S2 = std::pow(md.S(1, 1, 2), 2.0);
  const double p2 = md.p(1, 2, 1), p3 = md.p(1, 3, 1);
  // Seen in period 1 only: alive and missed twice, or dead in one of the intervals.
  const double unseen = S1 * (1 - p2) * (S2 * (1 - p3) + 1 - S2) + (1 - S1);
  EXPECT_NEAR(arm(ctx, "B00", false, parm).p, d1 * unseen, 1e-15);
  // Seen in periods 1 and 2: Delta enters the factor and the chain of period 2.
  const double later = d2 * (S1 * p2 * d2);
  EXPECT_NEAR(arm(ctx, "BB0", false, parm).p, d1 * later * (S2 * (1 - p3) + 1 - S2), 1e-15);
  EXPECT_NEAR(arm(ctx, "BB0", true, parm).p, d1 * later, 1e-15);
  // A dead animal is never caught: a capture after death has no path.
  const Model certain_death = [&] {
    Model m = md;
    m.S = [](int, int, int) { return 0.0; };
    return m;
  }();
  const auto dead = install(data_set, model_, certain_death);
  EXPECT_EQ(arm(ctx, "B0B", false, dead).p, 0.0);
  EXPECT_NEAR(arm(ctx, "B00", false, dead).p, d1, 1e-15);
}

// The divisions the likelihood leaves open: no state can be caught in a
// period with a capture (D = 0), or no state could give an uncertain first
// capture in period 1 (every Delta 1): the history has probability 0 and
// the logarithm's floor, not a number that is none.
TEST_F(Chprob122, UndefinedDivisionsGiveProbabilityZero) {
  Model md = model_of("BN", {1, 1}, {1.0});
  md.p = [](int, int m, int) { return m == 2 ? 0.0 : 0.4; };
  auto parm = install(data_set, model_, md);
  for (const char* h : {"0B", "0b", "Bn"}) {
    SCOPED_TRACE(h);
    const ChprobResult r = arm(ctx, h, false, parm);
    EXPECT_EQ(r.p, 0.0);
    EXPECT_EQ(r.logp, std::log(sm::minlog));
  }
  md = model_of("BN", {1, 1}, {1.0});
  md.delta = [](int, int, int) { return 1.0; };
  parm = install(data_set, model_, md);
  const ChprobResult r = arm(ctx, "b0", false, parm);
  EXPECT_EQ(r.p, 0.0);
  EXPECT_EQ(r.logp, std::log(sm::minlog));
  // The same capture kept to the end of its period alone divides by nothing.
  EXPECT_TRUE(std::isfinite(arm(ctx, "0b", false, parm).p));
}

// A row of Psi whose given cells exceed 1: its remainder becomes 0 and twice
// the shortfall goes to the penalty. Shares of pi and Omega that exceed 1
// leave the last state 0 without a penalty.
TEST_F(Chprob122, RemaindersOfPsiPiAndOmega) {
  Model md = model_of("BN", {1, 1, 1}, {1.0, 1.0});
  md.psi = [](int a, int, int, int) { return a == 1 ? 1.2 : 0.3; };
  auto parm = install(data_set, model_, md);
  ctx.penalty = {0.0, 0.0};
  const double want = probability(md, "B0N");
  EXPECT_NEAR(arm(ctx, "B0N", false, parm).p, want, 1e-15 + 1e-12 * want);
  // Two intervals from state 1, each charged.
  EXPECT_NEAR(ctx.penalty[1], 2 * 2 * (1 - 1.2), 1e-15);

  md = model_of("BN", {1, 1, 1}, {1.0, 1.0});
  md.pi = [](int, int) { return 1.3; };
  md.omega = [](int, int) { return 1.1; };
  parm = install(data_set, model_, md);
  for (const char* h : {"0bN", "b0N", "BNB", "0n0"}) {
    SCOPED_TRACE(h);
    ctx.penalty = {0.0, 0.0};
    const double got = arm(ctx, h, false, parm).p, w = probability(md, h);
    EXPECT_NEAR(got, w, 1e-15 + 1e-12 * w);
    EXPECT_EQ(ctx.penalty[1], 0.0);
  }
  // Omega of state 2 is 0: a period caught in "N" only weighs state 1.
  const double p1 = md.p(1, 2, 1), d1 = md.delta(1, 2, 1);
  EXPECT_NEAR(arm(ctx, "0N0", true, parm).p, (1 - d1) * (1 - p1) / p1, 1e-14);
}

}  // namespace
