// The arm of the robust design closed within primary periods against a
// brute-force sum over the latent availability states (robust_oracle.h), on
// periods of unequal length and unequal intervals, with every real its own
// value; and the term of the animals never caught in each period.
#include <gtest/gtest.h>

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
#include "likelihood/func.h"
#include "likelihood/robust_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cs = closed_study;
namespace ro = robust_oracle;

namespace {

// Periods of 2, 3, 1 and 2 occasions; intervals 1, 2 and 0.5 between them.
const std::string intervals = " time intervals 0 1 0 0 2 0.5 0;\n";
const std::vector<int> ends = {2, 5, 6, 8};
const std::vector<double> dts = {0, 1, 2, 0.5};

std::vector<std::string> histories(const std::string& codes, int K) {
  std::vector<std::string> all{""};
  for (int j = 0; j < K; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  return all;
}

class RobustArm : public vorl_test::CaptureTest {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};

 public:
  void data(const std::string& etype) {
    read_data_set("proc chmatrix occasions=8 groups=1 hist=1 etype=" + etype + ";\n" + intervals +
                  " 11001011 1;\nproc stop;\n");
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
    parm[static_cast<std::size_t>(model_.pims(k, 1, period, 1).pimrows(r).col(c) - 1)] = v;
  }
  ChprobResult prob(const std::string& h, int lost) {
    std::vector<Cell2> cells;
    for (char c : h) cells.push_back(Cell2{c, ' '});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, cells, 1, 1, lost, parm.data());
  }
  // Every rate its own value by row (first period of capture) and interval,
  // Gamma' in the column one less than its interval; p and c of each
  // occasion of each period.
  ro::Model model(bool conditional, int kp = 4, int kc = 5) {
    ro::Model m;
    m.ends = ends;
    m.dt = dts;
    m.conditional = conditional;
    m.S = [](int f, int t) { return 0.6 + 0.05 * t + 0.02 * f; };
    m.G2 = [](int f, int t) { return 0.1 + 0.05 * t + 0.01 * f; };
    m.G1 = [](int f, int t) { return 0.3 + 0.1 * t + 0.01 * f; };
    m.capture = [this](int period) {
      cs::Capture q;
      const int len = ends[static_cast<std::size_t>(period - 1)] - (period == 1 ? 0 : ends[static_cast<std::size_t>(period - 2)]);
      for (int j = 1; j <= len; ++j) q.p.push_back(0.2 + 0.07 * j + 0.05 * period);
      q.c.push_back(0.0);
      for (int j = 2; j <= len; ++j) q.c.push_back(0.5 - 0.03 * j + 0.02 * period);
      return q;
    };
    for (int f = 1; f <= 3; ++f)
      for (int t = f; t <= 3; ++t) {
        set(1, 1, f, t, m.S(f, t));
        set(2, 1, f, t, m.G2(f, t));
        if (t > f) set(3, 1, f, t - 1, m.G1(f, t));
      }
    for (int period = 1; period <= 4; ++period) {
      const cs::Capture q = m.capture(period);
      for (std::size_t j = 0; j < q.p.size(); ++j) set(kp, period, 1, static_cast<int>(j) + 1, q.p[j]);
      if (kc > 0)
        for (std::size_t j = 1; j < q.c.size(); ++j) set(kc, period, 1, static_cast<int>(j), q.c[j]);
    }
    return m;
  }
  std::vector<double> parm;
};

// A key of the histories whose probabilities sum to one given the first
// period with a capture: that period, the cells before it, the occasions
// not sampled after it.
std::string group_key(const std::string& h) {
  int f = 0;
  for (std::size_t j = 0, m = 1; j < h.size(); ++j) {
    if (h[j] == '1' && f == 0) f = static_cast<int>(m);
    if (static_cast<int>(j) + 1 == ends[m - 1]) ++m;
  }
  std::string key = std::to_string(f) + ":";
  for (std::size_t j = 0, m = 1; j < h.size(); ++j) {
    key += static_cast<int>(m) < f ? h[j] : (h[j] == '.' ? '.' : '-');
    if (static_cast<int>(j) + 1 == ends[m - 1]) ++m;
  }
  return key;
}

TEST_F(RobustArm, HugginsFormEqualsTheSumOverLatentAvailabilityStates) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  data("rdhuggins");
  const ro::Model m = model(true);
  std::map<std::string, double> sums;
  int compared = 0;
  for (const std::string& h : histories("10.", 8)) {
    if (cs::last_capture(h) == 0) continue;
    const double want = ro::probability(h, false, m);
    const ChprobResult got = prob(h, 0);
    EXPECT_TRUE(vorl_test::near(got.p, want, 1e-13, 1e-300)) << h;
    EXPECT_EQ(got.logp, std::log(std::max(got.p, sm::minlog))) << h;
    EXPECT_EQ(ctx.penalty[1], 0.0);
    // Removed at its last capture: nothing after it counts.
    EXPECT_TRUE(vorl_test::near(prob(h, 1).p, ro::probability(h, true, m), 1e-13, 1e-300)) << h << " lost";
    sums[group_key(h)] += got.p;
    ++compared;
  }
  EXPECT_EQ(compared, 6561 - 256);
  for (const auto& [k, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << k;
}

TEST_F(RobustArm, FullLikelihoodFormEqualsTheSumOverLatentAvailabilityStates) {
  data("robust");
  const ro::Model m = model(false);
  for (const std::string& h : histories("10", 8)) {
    if (cs::last_capture(h) == 0) continue;
    EXPECT_TRUE(vorl_test::near(prob(h, 0).p, ro::probability(h, false, m), 1e-13, 1e-300)) << h;
    EXPECT_TRUE(vorl_test::near(prob(h, 1).p, ro::probability(h, true, m), 1e-13, 1e-300)) << h << " lost";
  }
}

// Misidentification: an animal caught in two or more periods was read right
// (alpha); one caught in one period only is also the misread record of an
// animal never seen again (1 - alpha), when a later period was sampled.
TEST_F(RobustArm, MisidentifiedHugginsFormTakesAlphaOfTheFirstPeriodOfCapture) {
  data("rdidhuggins");
  ro::Model m = model(true);
  std::vector<double> alpha;
  for (int period = 1; period <= 4; ++period) {
    alpha.push_back(0.7 + 0.05 * period);
    set(6, period, 1, 1, alpha.back());
  }
  m.alpha = [&](int period) { return alpha[static_cast<std::size_t>(period - 1)]; };
  for (const std::string& h : histories("10.", 8)) {
    if (cs::last_capture(h) == 0) continue;
    EXPECT_TRUE(vorl_test::near(prob(h, 0).p, ro::misidentified_probability(h, false, m), 1e-13, 1e-300)) << h;
    EXPECT_TRUE(vorl_test::near(prob(h, 1).p, ro::misidentified_probability(h, true, m), 1e-13, 1e-300)) << h << " lost";
  }
}

// The animals never caught in each period of the full likelihood:
// f0 ln p0 + ln (f0 + M)! / f0! with p0 the product of 1 - p over the
// period's occasions and M its animals caught.
TEST_F(RobustArm, NeverCaughtTermOfEachPeriod) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  read_data_set("proc chmatrix occasions=8 groups=1 hist=3 etype=robust;\n" + intervals +
                " 11000010 3;\n 00110001 2;\n 01000100 -4;\nproc stop;\n");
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
  FArray<double, 1> parm(n), beta(1), xbeta(1);
  FArray<double, 2> design(1, 1);
  for (int i = 1; i <= n; ++i) parm(i) = 0.5;
  // Caught in periods 1..4: 3 + 4, 2, 4 (the lost animal's period 3), 3 + 2.
  const std::vector<double> M = {7, 2, 4, 5}, f0 = {3.5, 10, 0.25, 6};
  double want = 0;
  for (int period = 1; period <= 4; ++period) {
    const int len = ends[static_cast<std::size_t>(period - 1)] - (period == 1 ? 0 : ends[static_cast<std::size_t>(period - 2)]);
    double p0 = 1;
    for (int j = 1; j <= len; ++j) {
      const double p = 0.1 * j + 0.05 * period;
      parm(model_.pims(4, 1, period, 1).pimrows(1).col(j)) = p;
      p0 *= 1 - p;
    }
    const double f = f0[static_cast<std::size_t>(period - 1)], caught = M[static_cast<std::size_t>(period - 1)];
    parm(model_.pims(6, 1, period, 1).pimrows(1).col(1)) = f;
    want += f * std::log(p0) + std::lgamma(f + caught + 1) - std::lgamma(f + 1);
  }
  double got = 0;
  ctx.penalty = {0.0, 0.0};
  phase2_robust_f0(ctx, got, parm, beta, design, 1, xbeta);
  EXPECT_TRUE(vorl_test::near(got, want, 1e-13));
  EXPECT_EQ(ctx.penalty[0], 0.0);
}

}  // namespace
