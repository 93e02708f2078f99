// The robust-design multi-state open models with state uncertainty and
// season effects (data type 142) and with ages and season effects (data type
// 184), on the frame of their family: worked numbers of a period, agreement
// with an enumeration over the latent entry, departure, season and state
// paths (likelihood/rdms126_oracle.h), sums of one, the check of the
// transition matrices with its dump, the refusals of periods that cannot
// be held, and (with data type 126, on the same frame) the reals a record is
// declared to read.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/numeric_utilities.h"
#include "base/listing.h"
#include "estimate/estimate_procedure.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/rdms126_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"
#include "input/data_set.h"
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

// The routines of a data type of the family.
struct Routine {
  int dattyp;
  ChprobFn chprob;
  rdms::WithinPrimary model;
  const char* work_arrays;  // as a failed allocation names them
};
const Routine season{142, robust_multistate_seasons, robust_multistate_seasons_model.chain,
                     "MA, MPSS, MPUS, MQ, MT and others"};
const Routine aged{184, robust_multistate_age_seasons, robust_multistate_age_seasons_model.chain,
                   "MA, VPSS, VPUS, VQ, VT and others"};
const Routine routines[] = {season, aged};

ChprobResult run(ChprobContext& ctx, const Routine& r, const std::string& h, const std::vector<double>& parm,
                 int lost = 0) {
  const auto cells = cells_of(h);
  return r.chprob(ctx, cells, 1, 1, lost, parm.data());
}

using vorl_test::varied;

// A design whose every parameter cell has a value of its own; pent and alpha
// of a period sum to less than 1, the Psi out of a state to less than 1.
ro::Model varied_model(int dattyp, int n, std::vector<int> lengths, std::vector<float> gaps, std::uint64_t seed) {
  ro::Model m;
  m.dattyp = dattyp;
  m.n = n;
  m.codes = std::string("ABCDEFGH").substr(0, static_cast<std::size_t>(n));
  m.lengths = std::move(lengths);
  m.gaps = std::move(gaps);
  const std::vector<int> L = m.lengths;
  const auto length = [L](int t) { return L[static_cast<std::size_t>(t - 1)]; };
  m.S = [seed](int s, int f, int t) { return varied(seed + 1, s, f, t, 0, 0.5, 0.95); };
  m.psi = [seed, n](int i, int j, int f, int t) { return varied(seed + 2, i, j, f, t, 0.05, 0.9 / n); };
  m.pi = [seed, n](int s, int c) { return varied(seed + 3, s, c, 0, 0, 0.1, 0.9 / n); };
  m.omega = [seed, n](int s, int t) { return varied(seed + 4, s, t, 0, 0, 0.1, 0.9 / n); };
  m.p = [seed](int s, int t, int k) { return varied(seed + 5, s, t, k); };
  m.delta = [seed](int s, int t, int k) { return varied(seed + 6, s, t, k); };
  m.pent = [seed, length](int s, int t, int c) { return varied(seed + 7, s, t, c, 0, 0.05, 0.95 / length(t)); };
  m.phi = [seed](int s, int t, int r, int c) { return varied(seed + 8, s, t, r, c, 0.3, 0.95); };
  m.alpha = [seed, length](int s, int t, int c) { return varied(seed + 9, s, t, c, 0, 0.05, 0.95 / length(t)); };
  m.season = [seed](int s, int t, int r, int c) { return varied(seed + 10, s, t, r, c, 0.3, 0.95); };
  m.p_age = [seed](int s, int t, int r, int c) { return varied(seed + 11, s, t, r, c); };
  m.delta_age = [seed](int s, int t, int r, int c) { return varied(seed + 12, s, t, r, c); };
  return m;
}

// One state, one period, every parameter the same at every occasion and age.
ro::Model flat_model(int dattyp, int L, double pent, double alpha, double phi, double c, double p, double delta) {
  ro::Model m;
  m.dattyp = dattyp;
  m.n = 1;
  m.codes = "A";
  m.lengths = {L};
  m.S = [](int, int, int) { return 0.9; };
  m.psi = [](int, int, int, int) { return 0.0; };
  m.pi = [](int, int) { return 0.0; };
  m.omega = [](int, int) { return 0.0; };
  m.p = [p](int, int, int) { return p; };
  m.delta = [delta](int, int, int) { return delta; };
  m.p_age = [p](int, int, int, int) { return p; };
  m.delta_age = [delta](int, int, int, int) { return delta; };
  m.pent = [pent](int, int, int) { return pent; };
  m.alpha = [alpha](int, int, int) { return alpha; };
  m.phi = [phi](int, int, int, int) { return phi; };
  m.season = [c](int, int, int, int) { return c; };
  return m;
}

struct Summary {
  double pstarms, pstarmss, pstaru, recorded;
};

// The within-primary model of one period covering the whole history.
Summary period_of(const input::DataSet& data_set, const model::Model& model, const Routine& r, const std::string& h, const std::vector<double>& parm,
                  int cap, int known) {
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
  ChprobContext ctx{.model = &model, .data = &data_set};  // the study: its dimensions, codes, intervals and PIMs
  EXPECT_TRUE(r.model(ctx, period, cells, 1, parm.data(), {a, b, c, d}));
  return {a[0], b[0], c[0], d[0]};
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The dumps of checked transition matrices in a listing, each checked to be
// whole: its two heading lines, the row sums, the matrix heading and its
// ndim rows, one after the other. Returns the values of "J = " of each dump
// (the occasion checked), or stops at the first dump that is not whole.
std::vector<int> whole_dumps(const std::string& listing, int ndim) {
  const auto lines = lines_of(listing);
  std::vector<int> occasions;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(" J = ", 0) != 0) continue;
    EXPECT_LT(i + 4 + static_cast<std::size_t>(ndim), lines.size() + 1) << "a dump cut short at line " << i;
    if (i + 4 + static_cast<std::size_t>(ndim) > lines.size()) break;
    EXPECT_EQ(lines[i + 1].rfind("  Matrix Sum - Rank = ", 0), 0u) << lines[i + 1];
    EXPECT_EQ(lines[i + 2].rfind("        ", 0), 0u) << lines[i + 2];
    EXPECT_EQ(lines[i + 3].rfind("      ", 0), 0u) << lines[i + 3];
    for (int r = 1; r <= ndim; ++r) {
      char lead[16];
      std::snprintf(lead, sizeof lead, " %3d  ", r);
      EXPECT_EQ(lines[i + 3 + static_cast<std::size_t>(r)].rfind(lead, 0), 0u)
          << "row " << r << " of the dump at line " << i << ": " << lines[i + 3 + static_cast<std::size_t>(r)];
    }
    occasions.push_back(std::atoi(lines[i].c_str() + 5));
    i += 3 + static_cast<std::size_t>(ndim);
  }
  return occasions;
}

class Seasons : public vorl_test::CaptureTest {
 protected:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
};

}  // namespace

// Season effects: a period of two occasions with one state, pent 0.4, alpha
// 0.5, Phi 0.8, c 0.9, p 0.5 and Delta 0.7 at both occasions. At occasion 1
// 0.4 are present (0.2 in their season); of those unseen there, 0.76 are
// present at occasion 2: 0.2 + 0.38 seen at all. Never ascertained:
// 0.76 x 0.65 of those in or entering the season at 2, 0.04 departed from
// before it, and of the 0.13 in the season at 1 and not ascertained there,
// 0.72 x 0.65 + 0.08 + 0.2.
TEST_F(Seasons, WorkedPeriodOfTwoOccasionsWithSeasons) {
  const auto parm = ro::install(data_set, flat_model(142, 2, 0.4, 0.5, 0.8, 0.9, 0.5, 0.7), model_);
  const double never = 0.76 * 0.65 + 0.04 + 0.13 * (0.72 * 0.65 + 0.08 + 0.2);
  ASSERT_TRUE(near(never, 0.63124, 1e-15));
  struct Case {
    const char* cells;
    int cap, known;
    double recorded;
  } cases[] = {
      // Entered at 1 in the season (0.2), ascertained (0.35), then departed
      // (0.2) or present and unseen at 2 (0.8 x 0.5).
      {"A0", 1, 1, 0.2 * 0.35 * (0.2 + 0.8 * 0.5)},
      // "u" at 1: before the season (0.2 x 0.5) or in it unascertained
      // (0.2 x 0.15); then unseen at 2.
      {"u0", 2, 0, 0.2 * 0.5 * (0.2 + 0.8 * 0.5) + 0.2 * 0.15 * (0.2 + 0.8 * 0.5)},
      // Unseen at 1, ascertained at 2: in the season there.
      {"0A", 1, 1, (0.6 + 0.2 * 0.5 * 0.8 + 0.2 * 0.5 * 0.72) * 0.35},
  };
  for (const auto& c : cases) {
    const Summary s = period_of(data_set, model_, season, c.cells, parm, c.cap, c.known);
    EXPECT_TRUE(near(s.pstarms, 0.58, 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.pstarmss, 1 - never, 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.pstaru, 0.58 - (1 - never), 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.recorded, c.recorded, 1e-14)) << c.cells;
    // One period: the history probability is the period's factor.
    const ChprobResult r = run(ctx, season, c.cells, parm);
    EXPECT_TRUE(near(r.p, c.recorded / 0.58, 1e-14)) << c.cells;
    EXPECT_EQ(r.logp, std::log(r.p)) << c.cells;
  }
}

// Ages and season effects: the same period of two occasions, pent 0.4,
// alpha 0.5, Phi 0.8, c 0.9, p 0.5 at every age and Delta 0.4. Entry (at 1
// with 0.4) and the season (from 1 with 0.5) are independent: a season
// begun at 1 goes on at 2 with 0.9, and one not begun at 1 begins at 2.
TEST_F(Seasons, WorkedPeriodOfTwoOccasionsWithAges) {
  const auto parm = ro::install(data_set, flat_model(184, 2, 0.4, 0.5, 0.8, 0.9, 0.5, 0.4), model_);
  // Never ascertained: entered at 1 with the season from 1 (ascertained at 1
  // with 0.2; at 2 in the season with 0.9 if still there) or from 2; entered
  // at 2 in the season with 0.9 + 0.1 x 0 or with the season from 2.
  const double from_1 = 0.4 * 0.5 * (0.8 * 0.8 * (0.9 * 0.8 + 0.1) + 0.2 * 0.8);
  const double from_2 = 0.4 * 0.5 * (0.8 * 0.8 + 0.2);
  const double entered_2 = 0.6 * 0.5 * ((0.9 * 0.8 + 0.1) + 0.8);
  const double never = from_1 + from_2 + entered_2;
  ASSERT_TRUE(near(never, 0.79096, 1e-15));
  struct Case {
    const char* cells;
    int cap, known;
    double recorded;
  } cases[] = {
      {"A0", 1, 1, 0.4 * 0.5 * 0.2 * (0.2 + 0.8 * 0.5)},
      {"u0", 2, 0, 0.4 * (0.5 * 0.3 + 0.5 * 0.5) * (0.2 + 0.8 * 0.5)},
      // Unseen at 1 (0.5 if there), in the season at 2 (0.9 when begun at 1).
      {"0A", 1, 1, (0.4 * 0.5 * 0.8 + 0.6) * 0.5 * (0.9 + 1) * 0.2},
  };
  for (const auto& c : cases) {
    const Summary s = period_of(data_set, model_, aged, c.cells, parm, c.cap, c.known);
    EXPECT_TRUE(near(s.pstarms, 0.58, 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.pstarmss, 1 - never, 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.pstaru, 0.58 - (1 - never), 1e-14)) << c.cells;
    EXPECT_TRUE(near(s.recorded, c.recorded, 1e-14)) << c.cells;
    const ChprobResult r = run(ctx, aged, c.cells, parm);
    EXPECT_TRUE(near(r.p, c.recorded / 0.58, 1e-14)) << c.cells;
  }
  // With DEBUG on, matrices whose total is its order print nothing.
  const std::string before = listing_text();
  ctx.debug = true;
  run(ctx, aged, "A0", parm);
  ctx.debug = false;
  EXPECT_EQ(listing_text(), before);
}

// A period of one occasion: everyone present enters there, in the first
// occasion of the season; seen with p, ascertained with p x Delta; an
// unsampled occasion sees no one.
TEST_F(Seasons, PeriodOfOneOccasion) {
  for (const Routine& r : routines) {
    SCOPED_TRACE(r.dattyp);
    const auto parm = ro::install(data_set, flat_model(r.dattyp, 1, 0.3, 0.3, 0.8, 0.9, 0.5, 0.6), model_);
    Summary s = period_of(data_set, model_, r, "A", parm, 1, 1);
    EXPECT_EQ(s.pstarms, 0.5);
    EXPECT_TRUE(near(s.pstarmss, 0.5 * 0.6, 1e-15));
    EXPECT_TRUE(near(s.pstaru, 0.5 * 0.4, 1e-15));
    EXPECT_TRUE(near(s.recorded, 0.5 * 0.6, 1e-15));
    s = period_of(data_set, model_, r, "u", parm, 2, 0);
    EXPECT_TRUE(near(s.recorded, 0.5 * 0.4, 1e-15));
    s = period_of(data_set, model_, r, ".", parm, 0, 0);
    EXPECT_EQ(s.pstarms, 0.0);
    EXPECT_EQ(s.pstarmss, 0.0);
    EXPECT_TRUE(near(run(ctx, r, "A", parm).p, 0.6, 1e-15));
  }
}

// Every history that a data set may hold, for the animals seen and for those
// lost on capture, against the enumeration: two states over three periods of
// 2, 1 and 3 occasions with unequal intervals (periods of one occasion,
// unsampled occasions, histories cut short, first sightings of unknown state
// in the first and in a later period), three states over periods of 1, 2 and
// 1, and one state over periods of 4 and 2.
TEST_F(Seasons, AgreesWithEnumerationOverLatentPaths) {
  struct Design {
    int n;
    std::vector<int> lengths;
    std::vector<float> gaps;
    std::string alphabet;
  } designs[] = {
      {2, {2, 1, 3}, {1.0f, 0.5f}, "ABu0."},
      {3, {1, 2, 1}, {2.0f, 1.0f}, "ABCu0."},
      {1, {4, 2}, {1.5f}, "Au0."},
  };
  for (const Routine& r : routines) {
    std::uint64_t seed = 10 + static_cast<std::uint64_t>(r.dattyp);
    for (const auto& d : designs) {
      SCOPED_TRACE(std::to_string(r.dattyp) + ", " + std::to_string(d.n) + " states");
      const ro::Model m = varied_model(r.dattyp, d.n, d.lengths, d.gaps, seed += 10);
      const auto parm = ro::install(data_set, m, model_);
      int compared = 0;
      for (const std::string& h : ro::histories(m, d.alphabet))
        for (int lost : {0, 1}) {
          ctx.penalty = {0.0, 0.0};
          const ChprobResult res = run(ctx, r, h, parm, lost);
          const double expected = ro::probability(m, h, lost);
          ASSERT_TRUE(near(res.p, expected, 1e-11, 1e-300)) << h << " lost " << lost;
          EXPECT_EQ(res.logp, std::log(std::max(sm::minlog, res.p)));
          EXPECT_EQ(ctx.penalty[1], 0.0);
          ++compared;
        }
      EXPECT_GT(compared, 100);
    }
  }
}

// The summaries of a period agree with the enumeration for every pattern of
// cells of a period of four occasions, also where the entry or season-start
// shares reach 1 before the last occasion (the later shares then count for
// nothing).
TEST_F(Seasons, PeriodSummariesAgreeWithEnumeration) {
  struct Case {
    std::vector<double> pent, alpha, meant_pent, meant_alpha;
    // Where the season begins only once the animal is there, seasons that
    // must all have begun before the last occasion leave later entrants
    // without one: no model.
    bool seasons_from_the_first_occasion = false;
  } cases[] = {
      {{0.2, 0.3, 0.1}, {0.1, 0.2, 0.3}, {0.2, 0.3, 0.1}, {0.1, 0.2, 0.3}},
      {{0.5, 0.5, 0.3}, {0.6, 0.1, 0.1}, {0.5, 0.5, 0.0}, {0.6, 0.1, 0.1}},  // pent reaches 1 at occasion 2
      {{0.1, 0.1, 0.1}, {0.7, 0.6, 0.2}, {0.1, 0.1, 0.1}, {0.7, 0.3, 0.0}, true},  // alpha clamped to 1 at occasion 2
  };
  for (const Routine& r : routines)
    for (const auto& c : cases) {
      if (c.seasons_from_the_first_occasion && r.dattyp != 184) continue;
      SCOPED_TRACE(r.dattyp);
      ro::Model m = varied_model(r.dattyp, 1, {4}, {}, 7);
      m.pent = [&](int, int, int k) { return c.pent[static_cast<std::size_t>(k - 1)]; };
      m.alpha = [&](int, int, int k) { return c.alpha[static_cast<std::size_t>(k - 1)]; };
      const auto parm = ro::install(data_set, m, model_);
      ro::Model meant = m;
      meant.pent = [&](int, int, int k) { return c.meant_pent[static_cast<std::size_t>(k - 1)]; };
      meant.alpha = [&](int, int, int k) { return c.meant_alpha[static_cast<std::size_t>(k - 1)]; };
      for (const std::string& h : ro::histories(m, "Au0.")) {
        const int cap = h.find('A') != std::string::npos ? 1 : 2;
        const Summary s = period_of(data_set, model_, r, h, parm, cap, cap == 1 ? 1 : 0);
        const ro::PeriodSummary e = ro::period_summary(meant, 1, 1, h, 4);
        ASSERT_TRUE(near(s.pstarms, e.seen, 1e-13, 1e-16)) << h;
        ASSERT_TRUE(near(s.pstarmss, e.ascertained, 1e-13, 1e-16)) << h;
        ASSERT_TRUE(near(s.pstaru, e.unascertained, 1e-13, 1e-16)) << h;
        ASSERT_TRUE(near(s.recorded, e.recorded, 1e-13, 1e-16)) << h;
      }
    }
}

// In a study of one primary period, the histories seen at least once, with
// the same occasions unsampled, have probabilities that sum to one.
TEST_F(Seasons, OnePeriodSumsToOne) {
  for (const Routine& r : routines)
    for (int n : {1, 2, 3}) {
      const ro::Model m = varied_model(r.dattyp, n, {3}, {}, 70 + static_cast<std::uint64_t>(n));
      const auto parm = ro::install(data_set, m, model_);
      std::map<std::string, double> sums;
      for (const std::string& h : ro::histories(m, m.codes + "u0.")) {
        std::string key = h;
        for (char& c : key) c = c == '.' ? '.' : '-';
        sums[key] += run(ctx, r, h, parm).p;
      }
      EXPECT_EQ(sums.size(), 7u);  // every pattern of unsampled occasions but the all-unsampled one
      for (const auto& [key, s] : sums)
        EXPECT_TRUE(near(s, 1.0, 1e-13)) << r.dattyp << ", " << n << " states, occasions " << key;
    }
}

// Over several periods, with the state never ascertained (Delta 0), the
// histories with their first sighting in the same period sum to one.
TEST_F(Seasons, PeriodsSumToOneWithoutAscertainment) {
  for (const Routine& r : routines)
    for (int n : {1, 2}) {
      ro::Model m = varied_model(r.dattyp, n, {2, 1, 2}, {1.0f, 1.0f}, 90 + static_cast<std::uint64_t>(n));
      m.delta = [](int, int, int) { return 0.0; };
      m.delta_age = [](int, int, int, int) { return 0.0; };
      const auto parm = ro::install(data_set, m, model_);
      std::map<int, double> by_first;
      for (const std::string& h : ro::histories(m, "u0")) {
        const auto first = h.find_first_not_of('0');
        by_first[first < 2 ? 1 : first < 3 ? 2 : 3] += run(ctx, r, h, parm).p;
      }
      ASSERT_EQ(by_first.size(), 3u);
      for (const auto& [t, s] : by_first)
        EXPECT_TRUE(near(s, 1.0, 1e-13)) << r.dattyp << ", " << n << " states, first period " << t;
    }
}

// With PIMs of exactly the shapes the table states (triangles where they are
// read so), every history evaluates, and every real parameter is read by some
// history.
TEST_F(Seasons, PimShapesAreExactlyWhatTheRoutinesRead) {
  for (const Routine& r : routines) {
    SCOPED_TRACE(r.dattyp);
    const ro::Model m = varied_model(r.dattyp, 2, {3, 1, 1}, {1.0f, 1.0f}, 41);
    ro::install(data_set, m, model_);
    pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = 1, .nstrta = 2, .period_lengths = {3, 1, 1}};
    estmat_allocate_pims(model_);
    int next = 0;
    for (const auto& need : pim_shapes::needs(r.dattyp, d)) {
      // The Psi of a stratum to itself is left to take the remainder.
      if (need.role == pim_shapes::Role::remainder) continue;
      Pim& pim = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      pim.shape = "TRIANG ";
      pim.nrows = need.rows;
      pim.ncols = need.cols;
      pim.pimrows.allocate(need.rows);
      for (int row = 1; row <= need.rows; ++row) {
        const int first = need.reads == pim_shapes::Reads::cohort_triangle ? row : 1;
        pim.pimrows(row).col.allocate(Bounds(first, need.cols));
        for (int c = first; c <= need.cols; ++c) pim.pimrows(row).col(c) = ++next;
      }
    }
    std::vector<double> parm(static_cast<std::size_t>(next), 0.3);
    const auto histories = ro::histories(m, "ABu0");
    auto all = [&] {
      std::vector<double> out;
      for (const auto& h : histories)
        for (int lost : {0, 1}) out.push_back(run(ctx, r, h, parm, lost).p);
      return out;
    };
    const std::vector<double> base = all();
    for (int k = 1; k <= next; ++k) {
      parm[static_cast<std::size_t>(k - 1)] = 0.2;
      EXPECT_NE(all(), base) << "real parameter " << k << " is never read";
      parm[static_cast<std::size_t>(k - 1)] = 0.3;
    }
  }
}

// With DEBUG on, the transition matrix of every occasion but the last of a
// period is dumped for every state, with the rows the model gives it; the
// run goes on. With DEBUG off nothing is printed.
TEST_F(Seasons, DebugDumpsEveryTransitionMatrix) {
  const auto parm = ro::install(data_set, flat_model(142, 2, 0.4, 0.5, 0.8, 0.9, 0.5, 0.7), model_);
  const std::string before = listing_text();
  run(ctx, season, "A0", parm);
  EXPECT_EQ(listing_text(), before);
  ctx.debug = true;
  const double p = run(ctx, season, "A0", parm).p;
  ctx.debug = false;
  EXPECT_TRUE(near(p, 0.2 * 0.35 * (0.2 + 0.8 * 0.5) / 0.58, 1e-14));
  const std::string dump = listing_text().substr(before.size());
  const auto lines = lines_of(dump);
  ASSERT_EQ(lines.size(), 4u + 6u) << dump;
  EXPECT_EQ(trimmed(lines[0]), " J = 1  ISTRTA = 1  IPRIMY = 1  NSEC = 2  NDIM = 6");
  EXPECT_EQ(lines[1].substr(0, 22), "  Matrix Sum - Rank = ");
  EXPECT_TRUE(near(std::stod(lines[1].substr(22, 14)), 0.0, 0.0, 1e-6)) << lines[1];
  EXPECT_EQ(lines[1].substr(36), "  First Row Sums, then A matrix:");
  std::string sums(8, ' ');
  for (int r = 0; r < 6; ++r) sums += "1.000000  ";
  EXPECT_EQ(trimmed(lines[2]), trimmed(sums));
  // The rows of the transition from occasion 1 to 2: everyone not entered
  // enters, in the season; before it, 0.8 stay and all begin it; in it, 0.8
  // stay, 0.9 of them in it; past it, 0.8 stay; 0.2 depart.
  const double rows[6][6] = {{0, 0, 1, 0, 0, 0},     {0, 0, 0.8, 0, 0, 0.2},   {0, 0, 0, 0.72, 0.08, 0.2},
                             {0, 0, 0, 0, 0.8, 0.2}, {0, 0, 0, 0, 0.8, 0.2}, {0, 0, 0, 0, 0, 1}};
  for (int r = 0; r < 6; ++r) {
    std::istringstream in(lines[4 + static_cast<std::size_t>(r)]);
    int number = 0;
    in >> number;
    EXPECT_EQ(number, r + 1);
    for (int c = 0; c < 6; ++c) {
      double v = -1;
      in >> v;
      EXPECT_TRUE(near(v, rows[r][c], 0.0, 5e-7)) << "row " << r + 1 << " column " << c + 1;
    }
  }
}

// The dumps of calls running at once on several threads each come out whole.
TEST_F(Seasons, DumpsFromSeveralThreadsComeOutWhole) {
  const ro::Model m = varied_model(142, 2, {4}, {}, 5);
  const auto parm = ro::install(data_set, m, model_);
  const std::string before = listing_text();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, &parm, t] {
      ChprobContext own{.model = &model_, .data = &data_set, .listing = &listing};  // each thread its own
      own.debug = true;
      for (int i = 0; i < 10; ++i) run(own, season, t % 2 ? "u0A." : "0u0u", parm);
    });
  for (auto& t : threads) t.join();
  // 8 threads x 10 calls x 2 states x 3 occasions before the last.
  const std::vector<int> occasions = whole_dumps(listing_text().substr(before.size()), 8);
  EXPECT_EQ(occasions.size(), 8u * 10u * 2u * 3u);
  std::map<int, int> per_occasion;
  for (int j : occasions) ++per_occasion[j];
  EXPECT_EQ(per_occasion, (std::map<int, int>{{1, 160}, {2, 160}, {3, 160}}));
}

// A transition matrix whose rows do not sum to 1 (Phi of 1e17: 1 - Phi
// loses the 1) is dumped and stops the run; with DEBUG on the run goes on.
// With ages, the entry and season-start shares are printed first, and only
// a matrix whose total misses its order is dumped, also under DEBUG. A Phi
// that is not a number passes the check silently.
TEST_F(Seasons, RowsThatDoNotSumToOneStopTheRun) {
  struct Case {
    const Routine& r;
    int ndim;
    std::vector<int> under_debug;  // the occasions dumped with DEBUG on
  } cases[] = {{season, 7, {1, 2}}, {aged, 19, {2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r.dattyp);
    ro::Model m = flat_model(c.r.dattyp, 3, 0.3, 0.4, 0.8, 0.9, 0.5, 0.6);
    m.phi = [](int, int, int, int k) { return k == 2 ? 1e17 : 0.8; };
    const auto parm = ro::install(data_set, m, model_);
    const std::string start = listing_text();
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { run(ctx, c.r, "A0u", parm); }),
              "'A' matrix is not correctly configured.  Rows do not sum to 1.");
    // Only the matrix of occasion 2 was dumped, whole, before the stop.
    const std::string stopped = listing_text().substr(start.size());
    EXPECT_EQ(whole_dumps(stopped, c.ndim), std::vector<int>{2});
    if (c.r.dattyp == 184) {
      const auto lines = lines_of(stopped);
      ASSERT_GE(lines.size(), 8u);
      EXPECT_EQ(trimmed(lines[0]), " IPRIMY = 1 ISTRTA = 1 j = 2 NSEC = 3  b VECTOR");
      EXPECT_EQ(trimmed(lines[4]), " IPRIMY = 1 ISTRTA = 1 j = 2 NSEC = 3  a VECTOR");
      EXPECT_EQ(lines[8].rfind(" J = 2  ISTRTA = 1  IPRIMY = 1  NSEC = 3  NDIM = 19", 0), 0u);
      // The shares: entry 0.3, 0.3 / 0.7 and the rest; the season 0.4, 0.4 / 0.6, the rest.
      const double shares[2][3] = {{0.3, 0.3 / 0.7, 1.0}, {0.4, 0.4 / 0.6, 1.0}};
      for (int v = 0; v < 2; ++v)
        for (int i = 0; i < 3; ++i) {
          std::istringstream in(lines[static_cast<std::size_t>(1 + 4 * v + i)]);
          int number = 0;
          double value = -1;
          in >> number >> value;
          EXPECT_EQ(number, i + 1);
          EXPECT_TRUE(near(value, shares[v][i], 0.0, 5e-7)) << lines[static_cast<std::size_t>(1 + 4 * v + i)];
        }
    }
    ctx.debug = true;
    const std::string before = listing_text();
    run(ctx, c.r, "A0u", parm);
    ctx.debug = false;
    EXPECT_EQ(whole_dumps(listing_text().substr(before.size()), c.ndim), c.under_debug);

    m.phi = [](int, int, int, int k) { return k == 2 ? std::nan("") : 0.8; };
    const auto nan_parm = ro::install(data_set, m, model_);
    const std::string quiet = listing_text();
    EXPECT_TRUE(std::isnan(run(ctx, c.r, "A0u", nan_parm).p));
    EXPECT_EQ(listing_text(), quiet);
  }
}

// Inside a parallel region the stop is latched: each call returns p = 0 and
// the run stops on the main thread once the region has closed.
TEST_F(Seasons, RowsThatDoNotSumToOneInsideTheParallelSumStopAfterTheLoop) {
  ro::Model m = flat_model(142, 3, 0.3, 0.4, 0.8, 0.9, 0.5, 0.6);
  m.phi = [](int, int, int, int) { return 1e17; };
  const auto parm = ro::install(data_set, m, model_);
  int nonzero = -1;
  const std::string error = vorl_test::fatal_error(job, [&] {
    int count = 0;
    std::vector<ChprobContext> own(16);  // each call its own: the threads share nothing
    for (ChprobContext& c : own) {
      c.model = &model_;
      c.data = &data_set;
      c.listing = &listing;
    }
#pragma omp parallel for num_threads(4) reduction(+ : count)
    for (int i = 0; i < 16; ++i) {
      const ChprobResult r = run(own[static_cast<std::size_t>(i)], season, "A0u", parm);
      if (r.p != 0.0 || r.logp != std::log(sm::minlog)) ++count;
    }
    nonzero = count;  // the region closed without a stop
    for (ChprobContext& c : own) c.latch.raise_error();
  });
  EXPECT_EQ(nonzero, 0);
  EXPECT_EQ(error, "'A' matrix is not correctly configured.  Rows do not sum to 1.");
}

// A period too long for its within-primary matrices to be held is refused
// with a fatal error before any work is done on them.
TEST_F(Seasons, PeriodsTooLongToHoldAreRefused) {
  for (const Routine& r : routines) {
    SCOPED_TRACE(r.dattyp);
    ro::install(data_set, flat_model(r.dattyp, 2, 0.3, 0.4, 0.8, 0.9, 0.5, 0.6), model_);
    const int nsec = rdms::largest_order;  // the order of the matrices is above it
    const std::vector<Cell2> cells(static_cast<std::size_t>(nsec), Cell2{'0', '0'});
    std::vector<double> a(1), b(1), c(1), d(1);
    rdms::Period period;
    period.iprimy = 1;
    period.ifirst = 1;
    period.last = period.iend = period.nsec = nsec;
    const std::vector<double> parm(64, 0.5);
    EXPECT_EQ(vorl_test::fatal_error(job, [&] {
                r.model(ctx, period, cells, 1, parm.data(), {a, b, c, d});
              }),
              std::string("Not enough memory for the within-primary work arrays (") + r.work_arrays +
                  ") of a primary period of " + std::to_string(nsec) + " occasions.");
  }
}

// What each data type of the frame declares a record reads: moving any real
// left out of a record's list leaves its result unchanged to the bit, for
// every history (the animals lost on capture too) of designs with periods of
// up to four occasions, unsampled occasions and up to three states, where
// the chains within a period reach their later residence and season ages.
TEST_F(Seasons, ResultsDependOnNoRealOutsideTheDeclaredReads) {
  const struct Declared {
    int dattyp;
    ChprobFn chprob;
    ChprobReadsFn reads;
  } declared[] = {{126, robust_multistate_uncertain, robust_multistate_uncertain_reads},
                  {142, robust_multistate_seasons, robust_multistate_seasons_reads},
                  {184, robust_multistate_age_seasons, robust_multistate_age_seasons_reads}};
  const struct Design {
    int n;
    std::vector<int> lengths;
    std::vector<float> gaps;
    std::string alphabet;
  } designs[] = {
      {2, {3, 1, 2}, {1.0f, 0.5f}, "ABu0."},
      {3, {1, 2, 1}, {2.0f, 1.0f}, "ABCu0"},
      {1, {4, 2}, {1.5f}, "Au0."},
  };
  for (const Declared& r : declared) {
    std::uint64_t seed = 70 + static_cast<std::uint64_t>(r.dattyp);
    for (const Design& d : designs) {
      SCOPED_TRACE(std::to_string(r.dattyp) + ", " + std::to_string(d.n) + " states");
      const ro::Model m = varied_model(r.dattyp, d.n, d.lengths, d.gaps, seed += 10);
      auto parm = ro::install(data_set, m, model_);
      const std::vector<std::string> all = ro::histories(m, d.alphabet);
      // Some 150 histories of each design, spread over all of them.
      const std::size_t every = (all.size() + 149) / 150;
      std::vector<int> listed(4096);
      int left_out = 0;
      for (std::size_t i = 0; i < all.size(); i += every)
        for (int lost : {0, 1}) {
          const auto cells = cells_of(all[i]);
          const int count = r.reads(ctx, cells, 1, lost, listed);
          ASSERT_LE(count, static_cast<int>(listed.size()));
          std::vector<bool> read(parm.size() + 1, false);
          for (int k = 0; k < count; ++k) {
            const int real = listed[static_cast<std::size_t>(k)];
            ASSERT_TRUE(real >= 1 && real <= static_cast<int>(parm.size())) << all[i] << " lists " << real;
            read[static_cast<std::size_t>(real)] = true;
          }
          const ChprobResult base = r.chprob(ctx, cells, 1, 1, lost, parm.data());
          for (std::size_t real = 1; real <= parm.size(); ++real) {
            if (read[real]) continue;
            ++left_out;
            double& v = parm[real - 1];
            const double kept = v;
            v = 0.5 * kept + 0.2;
            const ChprobResult moved = r.chprob(ctx, cells, 1, 1, lost, parm.data());
            v = kept;
            EXPECT_EQ(std::memcmp(&base.p, &moved.p, sizeof(double)), 0)
                << all[i] << " lost " << lost << " reads real " << real << ", which it does not declare";
          }
        }
      // The lists leave reals out, or the comparison above tested nothing.
      EXPECT_GT(left_out, 0);
    }
  }
}
