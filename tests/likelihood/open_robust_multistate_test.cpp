// The open robust-design multi-state models (data types 32 and 119): worked
// numbers of small designs, agreement with an enumeration over the latent
// entry, departure and state paths (likelihood/ordms_oracle.h), sums of one
// where the models have them, the penalty of a faulty row of movements and
// the floor of impossible histories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/ordms_oracle.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
namespace oo = ordms_oracle;
using vorl_test::near;

namespace {

std::vector<Cell2> cells_of(const std::string& h) {
  std::vector<Cell2> out;
  for (char c : h) out.push_back(Cell2{c, '0'});
  return out;
}

ChprobResult run(ChprobContext& ctx, const oo::Model& m, const std::string& h, const std::vector<double>& parm,
                 int lost = 0) {
  const auto cells = cells_of(h);
  ctx.penalty = {0.0, 0.0};
  return m.state_probabilities ? open_robust_multistate_shares(ctx, cells, 1, 1, lost, parm.data())
                               : open_robust_multistate(ctx, cells, 1, 1, lost, parm.data());
}

using vorl_test::varied;

// A design whose every parameter cell has a value of its own; pent of a
// period sums to less than 1, the Psi out of a state to less than 1.
oo::Model varied_model(int n, std::vector<int> lengths, std::vector<float> gaps, std::uint64_t seed,
                       bool state_probabilities) {
  oo::Model m;
  m.n = n;
  m.codes = std::string("ABCDEFGH").substr(0, static_cast<std::size_t>(n));
  m.lengths = std::move(lengths);
  m.gaps = std::move(gaps);
  m.state_probabilities = state_probabilities;
  m.S = [seed](int s, int c, int d) { return varied(seed + 1, s, c, d, 0, 0.5, 0.95); };
  m.psi = [seed, n](int i, int j, int c, int d) { return varied(seed + 2, i, j, c, d, 0.05, 0.9 / n); };
  m.omega = [seed, n](int s, int j) { return varied(seed + 4, s, j, 0, 0, 0.1, 0.9 / n); };
  m.p = [seed](int s, int j, int k) { return varied(seed + 5, s, j, k); };
  const std::vector<int> L = m.lengths;
  m.pent = [seed, L](int s, int j, int k) {
    return varied(seed + 7, s, j, k, 0, 0.05, 0.95 / L[static_cast<std::size_t>(j - 1)]);
  };
  m.phi = [seed](int s, int j, int e, int k) { return varied(seed + 8, s, j, e, k, 0.3, 0.95); };
  return m;
}

// One state, with every parameter a constant of the caller's.
oo::Model constant_model(std::vector<int> lengths, std::vector<float> gaps, double S, double pent, double phi,
                         double p) {
  oo::Model m;
  m.lengths = std::move(lengths);
  m.gaps = std::move(gaps);
  m.S = [S](int, int, int) { return S; };
  m.psi = [](int, int, int, int) { return 0.0; };
  m.omega = [](int, int) { return 0.0; };
  m.pent = [pent](int, int, int) { return pent; };
  m.phi = [phi](int, int, int, int) { return phi; };
  m.p = [p](int, int, int) { return p; };
  return m;
}

class OpenRobustMultistate : public vorl_test::CaptureTest {
 protected:
  ChprobContext ctx{.model = &model_, .data = &data_set};  // the calls' context: work spaces and penalty
};

}  // namespace

// Small designs whose probabilities follow from the model in a line.
TEST_F(OpenRobustMultistate, WorkedHistories) {
  const double S = 0.8, pent = 0.3, phi = 0.6, p = 0.45;
  // Two periods of one occasion, 2.5 apart: a live-recapture model with p*.
  const double s = std::pow(S, 2.5);
  // One period of two occasions, seen at 1 only: entered at 1, not seen at 2
  // (gone or missed), over the chance of a sighting at all.
  const double a = pent;
  const double seen = a * p + p * (a * phi * (1 - p) + 1 - a);
  struct Case {
    std::vector<int> lengths;
    const char* history;
    int lost;
    double expected;
  } cases[] = {
      {{1, 1}, "AA", 0, s * p},
      {{1, 1}, "A0", 0, 1 - s * p},
      {{1, 1}, "A.", 0, 1.0},
      {{1, 1}, "AA", 1, s * p},
      {{1, 1}, "A0", 1, 1.0},
      {{2}, "A0", 0, a * (1 - phi * p) * p / seen},
      {{2}, "0A", 0, p * (a * phi * (1 - p) + 1 - a) / seen},
      {{2}, "AA", 0, a * phi * p * p / seen},
      // A period of one occasion with a sighting gives 1 whatever its p.
      {{1, 2}, "A00", 0, 1 - s * seen},
  };
  for (const auto& c : cases) {
    const oo::Model m = constant_model(c.lengths, {2.5f}, S, pent, phi, p);
    const auto parm = oo::install(data_set, model_, m);
    const ChprobResult r = run(ctx, m, c.history, parm, c.lost);
    EXPECT_TRUE(near(r.p, c.expected, 1e-14)) << c.history << " lost " << c.lost << ": " << r.p;
    EXPECT_EQ(r.logp, std::log(r.p));
    EXPECT_EQ(ctx.penalty[1], 0.0);
  }
}

// Every history of designs with two and three states, several periods, "."
// cells and animals lost on capture, against the enumeration.
TEST_F(OpenRobustMultistate, AgreesWithTheEnumerationOverLatentPaths) {
  struct Design {
    int n;
    std::vector<int> lengths;
    std::vector<float> gaps;
  } designs[] = {
      {2, {3, 1, 2}, {1.0f, 2.0f}},
      {3, {2, 2}, {0.5f}},
      {1, {2, 3, 1}, {1.0f, 1.5f}},
  };
  for (bool omega : {false, true})
    for (const auto& d : designs) {
      const oo::Model m = varied_model(d.n, d.lengths, d.gaps, 40 + static_cast<std::uint64_t>(d.n), omega);
      const auto parm = oo::install(data_set, model_, m);
      int checked = 0;
      for (const std::string& h : oo::histories(m))
        for (int lost : {0, 1}) {
          const double expected = oo::probability(m, h, lost);
          const ChprobResult r = run(ctx, m, h, parm, lost);
          ASSERT_TRUE(near(r.p, expected, 1e-12))
              << (omega ? "119 " : "32 ") << h << " lost " << lost << ": " << r.p << " vs " << expected;
          EXPECT_EQ(ctx.penalty[1], 0.0);
          ++checked;
        }
      EXPECT_GT(checked, 100);
    }
}

// The histories that share their first period with a sighting, the state
// seen there, their cells before it and their unsampled occasions from it
// on sum to one (data type 32); with state probabilities, those first seen
// in the last period that share the rest (data type 119), and with one
// state the two models agree.
TEST_F(OpenRobustMultistate, ProbabilitiesSumToOne) {
  const std::vector<int> lengths{2, 1, 3};
  for (bool omega : {false, true}) {
    const oo::Model m = varied_model(2, lengths, {1.0f, 0.7f}, 7, omega);
    const auto parm = oo::install(data_set, model_, m);
    std::map<std::string, double> sums;
    for (const std::string& h : oo::histories(m)) {
      std::vector<int> period;
      for (int j = 0; j < static_cast<int>(lengths.size()); ++j)
        for (int k = 0; k < lengths[static_cast<std::size_t>(j)]; ++k) period.push_back(j + 1);
      std::size_t f = h.find_first_not_of("0.");
      const int c = period[f];
      if (omega && c != 3) continue;
      std::string key = std::to_string(c) + (omega ? std::string() : std::string(1, h[f])) + ":";
      for (std::size_t k = 0; k < h.size(); ++k) key += period[k] < c || h[k] == '.' ? h[k] : '-';
      sums[key] += run(ctx, m, h, parm).p;
    }
    EXPECT_GT(sums.size(), 20u);
    for (const auto& [key, sum] : sums) EXPECT_TRUE(near(sum, 1.0, 1e-13)) << key << ": " << sum;
  }
  // One state: data type 119 is data type 32.
  for (const auto& lengths1 : {std::vector<int>{2, 2}, std::vector<int>{3, 1}}) {
    const oo::Model m32 = varied_model(1, lengths1, {1.3f}, 11, false);
    oo::Model m119 = m32;
    m119.state_probabilities = true;
    const auto p32 = oo::install(data_set, model_, m32);
    std::vector<double> r32;
    for (const std::string& h : oo::histories(m32)) r32.push_back(run(ctx, m32, h, p32).p);
    const auto p119 = oo::install(data_set, model_, m119);
    std::size_t i = 0;
    for (const std::string& h : oo::histories(m119)) EXPECT_EQ(run(ctx, m119, h, p119).p, r32[i++]) << h;
  }
}

// A row of movements that sums above 1: its remainder is 0 and twice the
// negative remainder goes into the call's penalty; a row summing to exactly
// 1 leaves a remainder of 0 without one.
TEST_F(OpenRobustMultistate, NegativeRemainderOfMovementsIsPenalised) {
  struct Case {
    double ab, ac;
    double penalty;
  } cases[] = {{0.6, 0.7, 2 * (1 - 1.3)}, {0.5, 0.5, 0.0}, {0.25, 0.5, 0.0}};
  for (const auto& c : cases) {
    oo::Model m = varied_model(3, {1, 2}, {1.0f}, 3, false);
    m.psi = [c](int i, int j, int, int) {
      if (i == 1) return j == 2 ? c.ab : c.ac;
      return 0.1;
    };
    const auto parm = oo::install(data_set, model_, m);
    for (const char* h : {"AB0", "A00", "AC.", "AA0"}) {
      const ChprobResult r = run(ctx, m, h, parm);
      EXPECT_TRUE(near(ctx.penalty[1], c.penalty, 1e-15)) << h << " " << ctx.penalty[1];
      if (c.penalty == 0.0) EXPECT_TRUE(near(r.p, oo::probability(m, h), 1e-13)) << h;
    }
    // Staying in A takes the remainder, 0 where the row sums to 1 or more.
    if (c.ab + c.ac >= 1.0) EXPECT_EQ(run(ctx, m, "AA0", parm).p, 0.0);
  }
}

// Entry probabilities of a period, or state probabilities, that sum past 1
// leave the last occasion or state 0 and charge twice the negative remainder
// to the call's penalty, for every state and period the history examines.
// Shares that sum to 1 exactly charge nothing.
TEST_F(OpenRobustMultistate, SharesAboveOneArePenalised) {
  struct Case {
    std::vector<int> lengths;
    double pent;
    const char* history;
    int lost;
    double penalty;
    bool one_period;  // the history examines period 1 only
  } cases[] = {
      // One state, pents 0.7 and 0.7 over three occasions: 1 - 1.4 per period.
      {{3}, 0.7, "0A0", 0, 2 * (1 - 1.4), true},
      {{3, 3}, 0.7, "0A0A00", 0, 2 * 2 * (1 - 1.4), false},
      {{3, 3}, 0.7, "0A0000", 0, 2 * 2 * (1 - 1.4), false},
      // Removed in period 1: period 2 is not examined.
      {{3, 3}, 0.7, "0A0000", 1, 2 * (1 - 1.4), true},
      // Not sampled after period 1: the same.
      {{3, 3}, 0.7, "A0A...", 0, 2 * (1 - 1.4), true},
      {{3, 3}, 0.5, "0A0A00", 0, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    const oo::Model m = constant_model(c.lengths, {1.0f}, 0.8, c.pent, 0.6, 0.45);
    const ChprobResult r = run(ctx, m, c.history, oo::install(data_set, model_, m), c.lost);
    EXPECT_TRUE(near(ctx.penalty[1], c.penalty, 1e-15)) << ctx.penalty[1];
    // Where one period is examined the history's probability is its cells
    // given a sighting there, the same for entries in any proportion: here
    // those of pents of 0.5, which leave 0 to the last occasion too.
    if (c.one_period || c.pent == 0.5) {
      const oo::Model half = constant_model(c.lengths, {1.0f}, 0.8, 0.5, 0.6, 0.45);
      EXPECT_TRUE(near(r.p, oo::probability(half, c.history, c.lost), 1e-13)) << r.p;
    }
  }
  // Three states whose Omega of states 1 and 2 sum to 1.2 in every period:
  // the third state's share is 0, at a cost of 2 (1 - 1.2) in each period
  // examined (a period of one occasion has no entry shares). Omega only
  // weighs the states of a period against each other: the probabilities are
  // those of Omega 5/12 and 7/12.
  oo::Model m = varied_model(3, {1, 1, 1}, {1.0f, 1.0f}, 9, true);
  m.omega = [](int s, int) { return s == 1 ? 0.5 : 0.7; };
  oo::Model scaled = m;
  scaled.omega = [](int s, int) { return s == 1 ? 5.0 / 12 : 7.0 / 12; };
  const auto parm = oo::install(data_set, model_, m);
  for (const auto& [h, periods] : std::vector<std::pair<std::string, int>>{{"AB0", 3}, {"0C.", 2}, {"A..", 1}}) {
    const ChprobResult r = run(ctx, m, h, parm);
    EXPECT_TRUE(near(ctx.penalty[1], 2 * periods * (1 - 1.2), 1e-15)) << h << " " << ctx.penalty[1];
    EXPECT_TRUE(near(r.p, oo::probability(scaled, h), 1e-13)) << h;
  }
}

// A sighting where the model allows none makes the history impossible: its
// probability is 0 (the floor of its logarithm), not that of the other
// periods alone.
TEST_F(OpenRobustMultistate, ImpossibleSightingGivesZero) {
  for (bool omega : {false, true}) {
    oo::Model m = varied_model(2, {2, 2}, {1.0f}, 5, omega);
    // No detection at all in state B of period 2.
    const auto p = m.p;
    m.p = [p](int s, int j, int k) { return s == 2 && j == 2 ? 0.0 : p(s, j, k); };
    const auto parm = oo::install(data_set, model_, m);
    for (const char* h : {"A0B0", "0ABB", "BB0B"}) {
      const ChprobResult r = run(ctx, m, h, parm);
      EXPECT_EQ(r.p, 0.0) << h;
      EXPECT_EQ(r.logp, std::log(sm::minlog)) << h;
      EXPECT_EQ(oo::probability(m, h), 0.0) << h;
    }
    // A history first seen in such a state and period is impossible too.
    const ChprobResult r = run(ctx, m, "00B0", parm);
    EXPECT_EQ(r.p, 0.0);
  }
}

// An animal lost on capture inside a period is followed there up to its
// removal only, with the entry probabilities of the whole period: the
// occasion of its removal keeps its own chance of entry.
TEST_F(OpenRobustMultistate, RemovalInsideAPeriodKeepsTheWholePeriodsEntries) {
  const double pent1 = 0.2, pent2 = 0.5, phi = 0.7, p = 0.4;
  oo::Model m = constant_model({3}, {}, 0.9, 0.0, phi, p);
  m.pent = [=](int, int, int k) { return k == 1 ? pent1 : pent2; };
  const auto parm = oo::install(data_set, model_, m);
  // Seen at 2, removed there: entered at 1 and missed at 1, or entered at 2;
  // over the chance of a sighting on occasions 1 and 2.
  const double cells = pent1 * (1 - p) * phi * p + pent2 * p;
  const double seen = pent1 * p + (pent1 * (1 - p) * phi + pent2) * p;
  const ChprobResult r = run(ctx, m, "0A0", parm, 1);
  EXPECT_TRUE(near(r.p, cells / seen, 1e-14)) << r.p;
  // The same as a period whose third occasion was not sampled.
  EXPECT_TRUE(near(r.p, run(ctx, m, "0A.", parm).p, 1e-14));
}
