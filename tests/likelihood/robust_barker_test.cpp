// Barker's design on robust-design data against a brute-force sum over the
// latent states of survival, fidelity and availability
// (robust_barker_oracle.h), on periods of unequal length and unequal
// intervals with every real its own value; the sum to one of the conditional
// form given the first period of a live capture; and the interval codes the
// data reader refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/robust_barker_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cs = closed_study;
namespace rb = robust_barker_oracle;

namespace {

// Periods of 2, 1, 2 and 1 occasions; intervals 1, 2, 0.5 and 1.5 after them.
const std::string intervals = " time intervals 0 1 2 0 0.5 1.5;\n";
const std::vector<int> ends = {2, 3, 5, 6};
const std::vector<double> dts = {0, 1, 2, 0.5, 1.5};

// Every history the data can hold: live codes on every occasion, and the
// interval code at the last occasion of each period; the first encounter a
// live capture, nothing after a dead recovery.
std::vector<std::string> histories(const std::string& live) {
  std::vector<std::string> all{""};
  for (int j = 1; j <= 6; ++j) {
    const bool closing = j == 2 || j == 3 || j == 5 || j == 6;
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char a : live)
        for (char b : closing ? std::string("012") : std::string("0")) next.push_back(h + a + b);
    all.swap(next);
  }
  std::vector<std::string> out;
  for (const auto& h : all) {
    bool seen = false, dead = false, ok = true;
    for (std::size_t j = 0; j < h.size(); j += 2) {
      const bool caught = h[j] == '1';
      if (dead && (caught || h[j + 1] != '0')) ok = false;
      if (!seen && !caught && h[j + 1] != '0') ok = false;
      seen = seen || caught;
      dead = dead || h[j + 1] == '1';
    }
    if (ok && seen) out.push_back(h);
  }
  return out;
}

class RobustBarker : public vorl_test::CaptureTest {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};

 public:
  void data(const std::string& etype, const std::string& lines = " 101000100002 1;\n", int hist = 1) {
    read_data_set("proc chmatrix occasions=6 groups=1 hist=" + std::to_string(hist) + " etype=" + etype + ";\n" +
                  intervals + lines + "proc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    int n = 0;
    pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = data_set.ngrps, .nstrta = data_set.nstrta};
    d.nmixtures = data_set.nmixtures;
    d.period_lengths = pim_shapes::primary_period_lengths(data_set);
    for (const auto& need : pim_shapes::needs(data_set.dattyp, d)) {
      Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "SQUARE";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      for (int r = 1; r <= need.rows; ++r) {
        m.pimrows(r).col.allocate(need.cols);
        for (int c = 1; c <= need.cols; ++c) m.pimrows(r).col(c) = ++n;
      }
    }
    model_.nlogit = n;
    parm.assign(static_cast<std::size_t>(n), 0.5);
  }
  void set(int k, int period, int r, int c, double v) {
    const Pim& m = model_.pims(k, 1, period, 1);
    if (r > m.pimrows.extent() || c > m.pimrows(r).col.extent()) return;  // a cell the likelihood never reads
    parm[static_cast<std::size_t>(m.pimrows(r).col(c) - 1)] = v;
  }
  ChprobResult prob(const std::string& h, int lost) {
    std::vector<Cell2> cells;
    for (std::size_t j = 0; j < h.size(); j += 2) cells.push_back(Cell2{h[j], h[j + 1]});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, cells, 1, 1, lost, parm.data());
  }
  // Every rate its own value by row (first period of capture) and interval;
  // a' of interval t in column t - 1.
  rb::Model model(bool conditional) {
    rb::Model m;
    m.ends = ends;
    m.dt = dts;
    m.conditional = conditional;
    m.S = [](int f, int t) { return 0.6 + 0.05 * t + 0.02 * f; };
    m.r = [](int f, int t) { return 0.1 + 0.04 * t + 0.01 * f; };
    m.R = [](int f, int t) { return 0.2 + 0.03 * t + 0.01 * f; };
    m.Rp = [](int f, int t) { return 0.15 + 0.05 * t + 0.02 * f; };
    m.a2 = [](int f, int t) { return 0.7 + 0.04 * t + 0.01 * f; };
    m.a1 = [](int f, int t) { return 0.3 + 0.1 * t + 0.02 * f; };
    m.F = [](int f, int t) { return 0.8 + 0.03 * t + 0.01 * f; };
    m.capture = [](int period) {
      cs::Capture q;
      const int len = ends[static_cast<std::size_t>(period - 1)] - (period == 1 ? 0 : ends[static_cast<std::size_t>(period - 2)]);
      for (int j = 1; j <= len; ++j) q.p.push_back(0.2 + 0.07 * j + 0.05 * period);
      q.c.push_back(0.0);
      for (int j = 2; j <= len; ++j) q.c.push_back(0.5 - 0.03 * j + 0.02 * period);
      return q;
    };
    for (int f = 1; f <= 4; ++f)
      for (int t = f; t <= 4; ++t) {
        set(1, 1, f, t, m.S(f, t));
        set(2, 1, f, t, m.r(f, t));
        set(3, 1, f, t, m.R(f, t));
        set(4, 1, f, t, m.Rp(f, t));
        set(5, 1, f, t, m.a2(f, t));
        if (t > f) set(6, 1, f, t - 1, m.a1(f, t));
        set(7, 1, f, t, m.F(f, t));
      }
    for (int period = 1; period <= 4; ++period) {
      const cs::Capture q = m.capture(period);
      for (std::size_t j = 0; j < q.p.size(); ++j) set(8, period, 1, static_cast<int>(j) + 1, q.p[j]);
      for (std::size_t j = 1; j < q.c.size(); ++j) set(9, period, 1, static_cast<int>(j), q.c[j]);
    }
    return m;
  }
  std::vector<double> parm;
};

// The histories with the same first period of a live capture and the same
// unsampled occasions.
std::string group_key(const std::string& h) {
  int f = 0;
  std::string key;
  for (int j = 1, m = 1; j <= 6; ++j) {
    const char c = h[static_cast<std::size_t>(2 * (j - 1))];
    if (c == '1' && f == 0) f = m;
    key += c == '.' ? '.' : '-';
    if (j == ends[static_cast<std::size_t>(m - 1)]) ++m;
  }
  return std::to_string(f) + ":" + key;
}

TEST_F(RobustBarker, HugginsFormEqualsTheSumOverLatentStatesAndSumsToOne) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  data("rdbarkhug");
  const rb::Model m = model(true);
  std::map<std::string, double> sums;
  for (const std::string& h : histories("10.")) {
    const ChprobResult got = prob(h, 0);
    EXPECT_TRUE(vorl_test::near(got.p, rb::probability(h, false, m), 1e-12, 1e-300)) << h;
    EXPECT_EQ(got.logp, std::log(std::max(got.p, sm::minlog))) << h;
    EXPECT_EQ(ctx.penalty[1], 0.0) << h;
    EXPECT_TRUE(vorl_test::near(prob(h, 1).p, rb::probability(h, true, m), 1e-12, 1e-300)) << h << " lost";
    sums[group_key(h)] += got.p;
  }
  EXPECT_GE(sums.size(), 4u);
  for (const auto& [k, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << k;
}

TEST_F(RobustBarker, FullLikelihoodFormEqualsTheSumOverLatentStates) {
  data("rdbarker");
  const rb::Model m = model(false);
  for (const std::string& h : histories("10")) {
    EXPECT_TRUE(vorl_test::near(prob(h, 0).p, rb::probability(h, false, m), 1e-12, 1e-300)) << h;
    EXPECT_TRUE(vorl_test::near(prob(h, 1).p, rb::probability(h, true, m), 1e-12, 1e-300)) << h << " lost";
  }
}

// An animal that cannot have been missed alive (p* = 1 in the period before
// its resighting) has no probability, and no division by 0 makes it "not a
// number".
TEST_F(RobustBarker, ACertainCaptureBeforeALastResightingGivesZeroNotANumber) {
  data("rdbarkhug");
  model(true);
  set(8, 2, 1, 1, 1.0);  // p of period 2 (one occasion)
  set(5, 1, 1, 1, 1.0);  // available again in period 2
  set(7, 1, 1, 1, 1.0);  // and still on the area
  // Caught in period 1, missed in period 2 though p* is 1, resighted after it.
  const ChprobResult r = prob("100002000000", 0);
  EXPECT_EQ(r.p, 0.0);
  EXPECT_EQ(r.logp, std::log(sm::minlog));
}

// The interval code after the last period with an encounter is "0", "1" or
// "2"; any other stops the run when the data are read, once; so does a
// dead recovery followed by a resighting.
TEST_F(RobustBarker, IntervalCodesAreCheckedWhenRead) {
  struct Case {
    std::string lines, message;
  } cases[] = {
      {" 101.00000000 5;\n", "Error in Barker capture history: ."},
      {" 1000100.0000 2;\n 101.00000000 5;\n", "Error in Barker capture history: ."},
      {" 100001000002 5;\n", "History number 1 Encounters after a dead recovery: 100001000002"},
  };
  for (const auto& c : cases) {
    const int hist = static_cast<int>(std::count(c.lines.begin(), c.lines.end(), ';'));
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { data("rdbarkhug", c.lines, hist); }), c.message) << c.lines;
    // This run's part of the listing.
    const std::string all = listing_text();
    const std::string l = all.substr(all.rfind("proc chmatrix"));
    EXPECT_NE(l.find("ERROR -- " + c.message), std::string::npos) << l;
    EXPECT_EQ(l.find("ERROR -- "), l.rfind("ERROR -- ")) << l;  // once
  }
  // Earlier codes other than "2" read as not resighted; a "." within a
  // period is no interval code.
  data("rdbarkhug", " 100.10000002 5;\n", 1);
  EXPECT_EQ(data_set.nhist, 1);
}

}  // namespace

namespace {

// The random effect on capture (sigmap at position 8) computes as for any
// sigma: nothing jumps at 7.5.
TEST_F(RobustBarker, RandomEffectsDoNotJumpAtSigmaSevenAndAHalf) {
  data("rdbarkhre");
  model(true);
  for (int period = 1; period <= 4; ++period)
    for (int j = 1; j <= 2; ++j) {
      set(9, period, 1, j, 0.3);
      set(10, period, 1, j, 0.4);
    }
  auto at = [&](double sigma) {
    for (int period = 1; period <= 4; ++period) set(8, period, 1, 1, sigma);
    return prob("101000100002", 0).p;
  };
  const double below = at(7.4999), above = at(7.5001);
  EXPECT_TRUE(vorl_test::near(below, above, 1e-3)) << below << " " << above;
  EXPECT_GT(above, 0.0);
  EXPECT_LT(above, 0.9);
}

}  // namespace
