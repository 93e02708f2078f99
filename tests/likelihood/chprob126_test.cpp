// The robust-design multi-state open model with state uncertainty (data type
// 126) and the frame it shares with its family: worked numbers of a period,
// agreement with an enumeration over the latent entry, departure and state
// paths (likelihood/rdms126_oracle.h), sums of one where the model has them,
// and the refusals and floors of impossible histories and faulty models.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/rdms126_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ro = rdms126_oracle;
using vorl_test::near;

namespace {

std::vector<Cell2> cells_of(const std::string& h) {
  std::vector<Cell2> out;
  for (char c : h) out.push_back(Cell2{c, '0'});
  return out;
}

ChprobResult run(ChprobContext& ctx, const std::string& h, const std::vector<double>& parm, int lost = 0) {
  const auto cells = cells_of(h);
  return robust_multistate_uncertain(ctx, cells, 1, 1, lost, parm.data());
}

using vorl_test::varied;

// A design whose every parameter cell has a value of its own; pent of a
// period sums to less than 1, the Psi out of a state to less than 1.
ro::Model varied_model(int n, std::vector<int> lengths, std::vector<float> gaps, std::uint64_t seed) {
  ro::Model m;
  m.n = n;
  m.codes = std::string("ABCDEFGH").substr(0, static_cast<std::size_t>(n));
  m.lengths = std::move(lengths);
  m.gaps = std::move(gaps);
  m.S = [seed](int s, int f, int t) { return varied(seed + 1, s, f, t, 0, 0.5, 0.95); };
  m.psi = [seed, n](int i, int j, int f, int t) { return varied(seed + 2, i, j, f, t, 0.05, 0.9 / n); };
  m.pi = [seed, n](int s, int c) { return varied(seed + 3, s, c, 0, 0, 0.1, 0.9 / n); };
  m.omega = [seed, n](int s, int t) { return varied(seed + 4, s, t, 0, 0, 0.1, 0.9 / n); };
  m.p = [seed](int s, int t, int k) { return varied(seed + 5, s, t, k); };
  m.delta = [seed](int s, int t, int k) { return varied(seed + 6, s, t, k); };
  m.pent = [seed, m](int s, int t, int c) {
    const int L = m.lengths[static_cast<std::size_t>(t - 1)];
    return varied(seed + 7, s, t, c, 0, 0.05, 0.95 / L);
  };
  m.phi = [seed](int s, int t, int r, int c) { return varied(seed + 8, s, t, r, c, 0.3, 0.95); };
  return m;
}

// One state, one period: the period of two occasions of the worked example
// (pent 0.4, p 0.5, Delta 0.6, Phi 0.8).
ro::Model worked_model() {
  ro::Model m;
  m.n = 1;
  m.codes = "A";
  m.lengths = {2};
  m.S = [](int, int, int) { return 0.9; };
  m.psi = [](int, int, int, int) { return 0.0; };
  m.pi = [](int, int) { return 0.0; };
  m.omega = [](int, int) { return 0.0; };
  m.p = [](int, int, int) { return 0.5; };
  m.delta = [](int, int, int) { return 0.6; };
  m.pent = [](int, int, int) { return 0.4; };
  m.phi = [](int, int, int, int) { return 0.8; };
  return m;
}

struct Summary {
  double pstarms, pstarmss, pstaru, recorded;
};

// The within-primary model of one period covering the whole history.
Summary period_of(ChprobContext& ctx, const std::string& h, const std::vector<double>& parm, int cap, int known) {
  std::vector<double> a(1), b(1), c(1), d(1, -1.0);
  rdms::Period period;
  period.iprimy = 1;
  period.ifirst = 1;
  period.last = static_cast<int>(h.size());
  period.iend = period.last;
  period.nsec = period.last;
  period.cap = cap;
  period.known = known;
  const auto cells = cells_of(h);
  EXPECT_TRUE(robust_multistate_uncertain_model.chain(ctx, period, cells, 1, parm.data(), {a, b, c, d}));
  return {a[0], b[0], c[0], d[0]};
}

class Chprob126 : public vorl_test::CaptureTest {
 protected:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
};

}  // namespace

// The worked numbers of a period of two occasions with one state.
TEST_F(Chprob126, WorkedPeriodOfTwoOccasions) {
  const auto parm = ro::install(data_set, worked_model(), model_);
  // 0.4 x 0.5 + 0.6 x 0.5 + 0.4 x 0.5 x 0.8 x 0.5: first sighting at 1 or 2.
  struct Case {
    const char* cells;
    int cap, known;
    double pstarms, pstarmss, pstaru, recorded;
  } cases[] = {
      {"A0", 1, 1, 0.58, 0.3672, 0.2128, 0.072},  // 0.4 x 0.3 x 0.6: entered at 1, seen and ascertained, then gone
      {"u0", 2, 0, 0.58, 0.3672, 0.2128, 0.048},
      {"0A", 1, 1, 0.58, 0.3672, 0.2128, 0.228},
      {"A.", 1, 1, 0.2, 0.12, 0.08, 0.12},
  };
  for (const auto& c : cases) {
    const Summary s = period_of(ctx, c.cells, parm, c.cap, c.known);
    EXPECT_TRUE(near(s.pstarms, c.pstarms, 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.pstarmss, c.pstarmss, 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.pstaru, c.pstaru, 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.recorded, c.recorded, 1e-14)) << c.cells;
    // One period: the history probability is the period's factor.
    const ChprobResult r = run(ctx, c.cells, parm);
    EXPECT_TRUE(near(r.p, c.recorded / c.pstarms, 1e-14)) << c.cells;
    EXPECT_EQ(r.logp, std::log(r.p)) << c.cells;
  }
  EXPECT_TRUE(near(run(ctx, "A0", parm).p, 0.1241379310344828, 1e-12));
  EXPECT_TRUE(near(run(ctx, "u0", parm).p, 0.08275862068965517, 1e-12));
  EXPECT_EQ(run(ctx, "A.", parm).p, 0.6);
}

// A period of one occasion: everyone present enters there; seen with p,
// ascertained with p x Delta; an unsampled occasion sees no one.
TEST_F(Chprob126, PeriodOfOneOccasion) {
  ro::Model m = worked_model();
  m.lengths = {1};
  const auto parm = ro::install(data_set, m, model_);
  Summary s = period_of(ctx, "A", parm, 1, 1);
  EXPECT_EQ(s.pstarms, 0.5);
  EXPECT_TRUE(near(s.pstarmss, 0.5 * 0.6, 1e-15));
  EXPECT_TRUE(near(s.pstaru, 0.5 * 0.4, 1e-15));
  EXPECT_EQ(s.recorded, 0.5 * 0.6);
  s = period_of(ctx, ".", parm, 0, 0);
  EXPECT_EQ(s.pstarms, 0.0);
}

// The entry shares: the share that reaches 1 stops the entries, and what
// pent says of later occasions changes nothing; shares below 1 leave the
// rest to the last occasion.
TEST_F(Chprob126, EntrySharesThatReachOneStopTheEntries) {
  struct Case {
    std::vector<double> given, meant;
  } cases[] = {
      {{0.7, 0.6, 0.2}, {0.7, 0.3, 0.0}},  // the second share is clamped to 1
      {{0.5, 0.5}, {0.5, 0.5}},            // the shares sum to 1 exactly before the last occasion
      {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}},  // the last occasion takes 0.4
  };
  for (const auto& c : cases) {
    ro::Model m = worked_model();
    const int L = static_cast<int>(c.given.size()) + 1;
    m.lengths = {L};
    m.pent = [&](int, int, int k) { return c.given[static_cast<std::size_t>(k - 1)]; };
    m.phi = [](int, int, int r, int k) { return 0.5 + 0.1 * r + 0.05 * k; };
    const auto parm = ro::install(data_set, m, model_);
    ro::Model valid = m;
    valid.pent = [&](int, int, int k) { return c.meant[static_cast<std::size_t>(k - 1)]; };
    for (const std::string& h : ro::histories(m, "Au0.")) {
      const int cap = h.find('A') != std::string::npos ? 1 : 2;
      const Summary s = period_of(ctx, h, parm, cap, cap == 1 ? 1 : 0);
      const ro::PeriodSummary e = ro::period_summary(valid, 1, 1, h, L);
      EXPECT_TRUE(near(s.pstarms, e.seen, 1e-13, 1e-16)) << h;
      EXPECT_TRUE(near(s.pstarmss, e.ascertained, 1e-13, 1e-16)) << h;
      EXPECT_TRUE(near(s.pstaru, e.unascertained, 1e-13, 1e-16)) << h;
      EXPECT_TRUE(near(s.recorded, e.recorded, 1e-13, 1e-16)) << h;
    }
  }
}

// Every history that a data set may hold, for the animals seen and for those
// lost on capture, against the enumeration: two states over three periods of
// 2, 1 and 3 occasions with unequal intervals (covering periods of one
// occasion, unsampled occasions, histories cut short, first sightings of
// unknown state in the first and in a later period), and three states, whose
// Psi rows have two given cells.
TEST_F(Chprob126, AgreesWithEnumerationOverLatentPaths) {
  struct Design {
    int n;
    std::vector<int> lengths;
    std::vector<float> gaps;
    std::string alphabet;
  } designs[] = {
      {2, {2, 1, 3}, {1.0f, 0.5f}, "ABu0."},
      {3, {1, 2, 1}, {2.0f, 1.0f}, "ABCu0."},
      {1, {3, 2}, {1.5f}, "Au0."},
  };
  std::uint64_t seed = 10;
  for (const auto& d : designs) {
    const ro::Model m = varied_model(d.n, d.lengths, d.gaps, seed += 10);
    const auto parm = ro::install(data_set, m, model_);
    int compared = 0;
    for (const std::string& h : ro::histories(m, d.alphabet))
      for (int lost : {0, 1}) {
        ctx.penalty = {0.0, 0.0};
        const ChprobResult r = run(ctx, h, parm, lost);
        const double expected = ro::probability(m, h, lost);
        ASSERT_TRUE(near(r.p, expected, 1e-11, 1e-300)) << h << " lost " << lost;
        EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p)));
        EXPECT_EQ(ctx.penalty[1], 0.0);
        ++compared;
      }
    EXPECT_GT(compared, 100);
  }
}

// Omega of the other states, or pi, taking more than all: the last state
// gets nothing, and no penalty is added for it.
TEST_F(Chprob126, CompositionsTakingMoreThanAllLeaveTheLastStateNothing) {
  ro::Model m = varied_model(3, {2, 1, 2}, {1.0f, 1.0f}, 61);
  m.omega = [](int s, int) { return s == 1 ? 0.7 : 0.5; };
  m.pi = [](int s, int) { return s == 1 ? 0.4 : 0.9; };
  const auto parm = ro::install(data_set, m, model_);
  for (const std::string& h : ro::histories(m, "ABCu0")) {
    ctx.penalty = {0.0, 0.0};
    ASSERT_TRUE(near(run(ctx, h, parm).p, ro::probability(m, h), 1e-11, 1e-300)) << h;
    EXPECT_EQ(ctx.penalty[1], 0.0) << h;
  }
  // State C is never in the population: a period that knows it is impossible.
  EXPECT_EQ(run(ctx, "C0000", parm).p, 0.0);
  EXPECT_EQ(run(ctx, "u0C00", parm).p, 0.0);
}

// Only the first character of a cell counts: the second changes nothing.
TEST_F(Chprob126, TheSecondCharacterOfACellChangesNothing) {
  const ro::Model m = varied_model(2, {2, 1, 2}, {1.0f, 1.0f}, 62);
  const auto parm = ro::install(data_set, m, model_);
  for (const std::string& h : ro::histories(m, "ABu0."))
    for (int lost : {0, 1}) {
      std::vector<Cell2> cells = cells_of(h);
      const ChprobResult plain = robust_multistate_uncertain(ctx, cells, 1, 1, lost, parm.data());
      const char seconds[] = {'A', 'u', '.', '1', 'B'};
      for (std::size_t k = 0; k < cells.size(); ++k) cells[k][1] = seconds[k % 5];
      const ChprobResult other = robust_multistate_uncertain(ctx, cells, 1, 1, lost, parm.data());
      ASSERT_EQ(other.p, plain.p) << h << " lost " << lost;
    }
}

// In a study of one primary period, the histories seen at least once, with
// the same occasions unsampled, have probabilities that sum to one.
TEST_F(Chprob126, OnePeriodSumsToOne) {
  for (int n : {1, 2, 3}) {
    const ro::Model m = varied_model(n, {3}, {}, 70 + static_cast<std::uint64_t>(n));
    const auto parm = ro::install(data_set, m, model_);
    std::map<std::string, double> sums;
    for (const std::string& h : ro::histories(m, m.codes + "u0.")) {
      std::string key = h;
      for (char& c : key) c = c == '.' ? '.' : '-';
      sums[key] += run(ctx, h, parm).p;
    }
    EXPECT_EQ(sums.size(), 7u);  // every pattern of unsampled occasions but the all-unsampled one
    for (const auto& [key, s] : sums) EXPECT_TRUE(near(s, 1.0, 1e-13)) << n << " states, occasions " << key;
  }
}

// Over several periods the model sums to one where a sighting's state is
// never ascertained (Delta 0), or always ascertained with one state: the
// histories with their first sighting in the same period sum to one.
TEST_F(Chprob126, PeriodsSumToOneWhereAscertainmentIsCertain) {
  struct Case {
    int n;
    double delta;
    std::string alphabet;
  } cases[] = {{2, 0.0, "u0"}, {3, 0.0, "u0"}, {1, 1.0, "A0"}, {1, 0.0, "u0"}};
  for (const auto& c : cases) {
    ro::Model m = varied_model(c.n, {2, 1, 2}, {1.0f, 1.0f}, 90 + static_cast<std::uint64_t>(c.n));
    m.delta = [&](int, int, int) { return c.delta; };
    const auto parm = ro::install(data_set, m, model_);
    std::map<int, double> by_first;
    for (const std::string& h : ro::histories(m, c.alphabet)) {
      const auto first = h.find_first_not_of('0');
      by_first[first < 2 ? 1 : first < 3 ? 2 : 3] += run(ctx, h, parm).p;
    }
    ASSERT_EQ(by_first.size(), 3u);
    for (const auto& [t, s] : by_first) EXPECT_TRUE(near(s, 1.0, 1e-13)) << c.n << " states, first period " << t;
  }
}

// Otherwise a later period's sighting counts twice: once in the chain's
// observation (seen with, or without, the state ascertained) and once more
// in the period's factor, which is conditional on a sighting only. With one
// state, periods of one occasion, survival S, detection p and ascertainment
// d, the histories first seen in period 1 sum to 1 - S p + S p (d^2 + (1 - d)^2),
// not to 1.
TEST_F(Chprob126, LaterPeriodsCountTheAscertainmentTwice) {
  ro::Model m = worked_model();
  m.lengths = {1, 1};
  m.gaps = {1.0f};
  const double S = 0.9, p = 0.5, d = 0.6;
  const auto parm = ro::install(data_set, m, model_);
  double sum = 0;
  for (const char* h : {"AA", "Au", "A0", "uA", "uu", "u0"}) sum += run(ctx, h, parm).p;
  EXPECT_TRUE(near(sum, 1 - S * p + S * p * (d * d + (1 - d) * (1 - d)), 1e-14));
  EXPECT_LT(sum, 1.0);
}

// A period whose recorded cells no state can give makes the history
// impossible: p = 0 and the floor of the logarithm, not the probability of
// the other periods.
TEST_F(Chprob126, RecordedCellsNoStateCanGiveMakeTheHistoryImpossible) {
  ro::Model m = worked_model();
  m.delta = [](int, int, int) { return 1.0; };  // every sighting ascertains the state
  const auto parm = ro::install(data_set, m, model_);
  const ChprobResult r = run(ctx, "u0", parm);
  EXPECT_EQ(r.p, 0.0);
  EXPECT_EQ(r.logp, std::log(sm::minlog));
  EXPECT_TRUE(near(run(ctx, "A0", parm).p, ro::probability(m, "A0"), 1e-14));
}

// A first sighting of unknown state in period 1 where no state can be seen
// unascertained (the starting vector's sum is zero): p = 0, not "not a number".
TEST_F(Chprob126, ZeroStartingSumGivesZero) {
  ro::Model m = varied_model(2, {2, 2}, {1.0f}, 5);
  m.delta = [](int, int t, int) { return t == 1 ? 1.0 : 0.5; };
  const auto parm = ro::install(data_set, m, model_);
  for (const char* h : {"u0A0", "0uu0", "u.0u"}) {
    const ChprobResult r = run(ctx, h, parm);
    EXPECT_EQ(r.p, 0.0) << h;
    EXPECT_EQ(r.logp, std::log(sm::minlog)) << h;
  }
  EXPECT_GT(run(ctx, "A0u0", parm).p, 0.0);
}

// A Psi row whose given cells sum past 1: the remainder cell is 0 and twice
// the (negative) remainder is added to the calling thread's penalty at every
// step of the chain, whatever the history's states; rows that sum to 1
// exactly add nothing.
TEST_F(Chprob126, NegativePsiRemainderIsPenalisedAtEveryStep) {
  ro::Model m = varied_model(3, {1, 1, 1}, {1.0f, 1.0f}, 31);
  m.psi = [](int i, int, int, int) { return i == 1 ? 0.6 : 0.5; };  // row 1: 1.2; rows 2 and 3: exactly 1
  auto parm = ro::install(data_set, m, model_);
  struct Case {
    const char* history;
    double steps;
  } cases[] = {{"AAA", 2}, {"BB0", 2}, {"CA.", 1}, {"0B0", 1}, {"00C", 0}};
  for (const auto& c : cases) {
    ctx.penalty = {0.0, 0.0};
    run(ctx, c.history, parm);
    EXPECT_TRUE(near(ctx.penalty[1], c.steps * 2 * (1 - 1.2), 1e-14)) << c.history;
  }
  // The remainder (A to A) is 0.
  EXPECT_EQ(run(ctx, "AAA", parm).p, 0.0);
  m.psi = [](int, int, int, int) { return 0.5; };
  parm = ro::install(data_set, m, model_);
  ctx.penalty = {0.0, 0.0};
  run(ctx, "AAA", parm);
  EXPECT_EQ(ctx.penalty[1], 0.0);
}

// Two cells of a Psi row without a PIM: the later one takes the remainder,
// the earlier one is 0.
TEST_F(Chprob126, TheLastCellWithoutAPimTakesTheRemainder) {
  ro::Model m = varied_model(3, {1, 2, 1}, {1.0f, 1.0f}, 51);
  // Eighths for A to C, so that the meant A to A, 1 - (1 - x) - x, is 0 exactly.
  m.psi = [psi = m.psi](int i, int j, int f, int t) {
    return i == 1 && j == 3 ? 0.125 * ((f + 2 * t) % 5 + 1) : psi(i, j, f, t);
  };
  const auto parm = ro::install(data_set, m, model_);
  model_.pims(2, 1, 2, 1).nrows = 0;  // A to B joins A to A without a PIM
  ro::Model meant = m;
  meant.psi = [m](int i, int j, int f, int t) { return i == 1 && j == 2 ? 1 - m.psi(1, 3, f, t) : m.psi(i, j, f, t); };
  for (const std::string& h : ro::histories(m, "ABCu0"))
    ASSERT_TRUE(near(run(ctx, h, parm).p, ro::probability(meant, h), 1e-11, 1e-300)) << h;
}

// Two known states in one primary period: found when the data are read, with
// the message once, whether the periods are counted before or after the
// histories; the same codes in different periods are accepted.
TEST_F(Chprob126, TwoKnownStatesInOnePeriodAreRefusedWhenTheDataAreRead) {
  const std::string head = "proc chmatrix occasions=4 groups=1 hist=2 etype=RDMSOPENMISCLASS strata=2;\n strata=A B;\n";
  const std::string time = " time intervals 0 1 0;\n";
  const std::string tail = "proc stop;\n";
  const auto count_in_listing = [this] {
    const std::string l = listing_text();
    std::size_t count = 0;
    for (auto p = l.find("Multiple known states"); p != std::string::npos; p = l.find("Multiple known states", p + 1))
      ++count;
    return count;
  };
  for (const std::string& data : {head + time + " A0u0 1;\n AB00 2;\n", head + " A0u0 1;\n AB00 2;\n" + time}) {
    const std::size_t before = count_in_listing();
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { read_data_set(data + tail); }),
              "Multiple known states within one primary session: \"A\" and \"B\".");
    EXPECT_EQ(count_in_listing(), before + 1);
  }
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read_data_set(head + time + " AuBB 1;\n 0A0B 2;\n" + tail); }), "(no stop)");
}

// The routine met with two known states in one period (a caller of its own:
// the data reader refuses them) inside a parallel region: each call returns
// p = 0 and the run stops on the main thread once the region has closed.
TEST_F(Chprob126, TwoKnownStatesInsideTheParallelSumStopAfterTheLoop) {
  const ro::Model m = varied_model(2, {2, 2}, {1.0f}, 3);
  const auto parm = ro::install(data_set, m, model_);
  int nonzero = -1;
  const std::string error = vorl_test::fatal_error(job, [&] {
    int count = 0;
    std::vector<ChprobContext> own(16);  // each call its own: the threads share nothing
    for (ChprobContext& c : own) {
      c.model = &model_;
      c.data = &data_set;
    }
#pragma omp parallel for num_threads(4) reduction(+ : count)
    for (int i = 0; i < 16; ++i) {
      const ChprobResult r = run(own[static_cast<std::size_t>(i)], i % 2 ? "A0BA" : "0uAB", parm);
      if (r.p != 0.0 || r.logp != std::log(sm::minlog)) ++count;
    }
    nonzero = count;  // the region closed without a stop
    for (ChprobContext& c : own) c.latch.raise_error();
  });
  EXPECT_EQ(nonzero, 0);
  EXPECT_TRUE(error == "Multiple known states within one primary session: \"A\" and \"B\"." ||
              error == "Multiple known states within one primary session: \"B\" and \"A\".")
      << error;
  // Outside a parallel region the same call stops at once.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { run(ctx, "A0BA", parm); }),
            "Multiple known states within one primary session: \"B\" and \"A\".");
}

// With PIMs of exactly the shapes the table states (triangles where the
// cohorts read them so), every history evaluates, and every real parameter
// is read by some history.
TEST_F(Chprob126, PimShapesAreExactlyWhatTheRoutineReads) {
  const ro::Model m = varied_model(2, {3, 1, 1}, {1.0f, 1.0f}, 41);
  ro::install(data_set, m, model_);
  pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = 1, .nstrta = 2, .period_lengths = {3, 1, 1}};
  estmat_allocate_pims(model_);
  int next = 0;
  for (const auto& need : pim_shapes::needs(126, d)) {
    // The Psi of a stratum to itself is left to take the remainder.
    if (need.role == pim_shapes::Role::remainder) continue;
    Pim& pim = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
    pim.shape = "TRIANG ";
    pim.nrows = need.rows;
    pim.ncols = need.cols;
    pim.pimrows.allocate(need.rows);
    for (int r = 1; r <= need.rows; ++r) {
      const int first = need.reads == pim_shapes::Reads::cohort_triangle ? r : 1;
      pim.pimrows(r).col.allocate(Bounds(first, need.cols));
      for (int c = first; c <= need.cols; ++c) pim.pimrows(r).col(c) = ++next;
    }
  }
  std::vector<double> parm(static_cast<std::size_t>(next), 0.3);
  const auto histories = ro::histories(m, "ABu0");
  auto all = [&] {
    std::vector<double> out;
    for (const auto& h : histories)
      for (int lost : {0, 1}) out.push_back(run(ctx, h, parm, lost).p);
    return out;
  };
  const std::vector<double> base = all();
  for (int k = 1; k <= next; ++k) {
    parm[static_cast<std::size_t>(k - 1)] = 0.2;
    EXPECT_NE(all(), base) << "real parameter " << k << " is never read";
    parm[static_cast<std::size_t>(k - 1)] = 0.3;
  }
}
