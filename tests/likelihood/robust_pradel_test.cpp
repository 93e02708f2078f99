// The Pradel models on robust-design data against a brute-force sum over
// the latent entry and last periods (robust_pradel_oracle.h), on periods of
// unequal length and unequal intervals with every real its own value; the
// sum to one over the captured histories of the conditional forms; the
// reduction to the open Pradel models when each period has one occasion; and
// the growth rate from the abundance of successive periods.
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
#include "likelihood/robust_pradel_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cs = closed_study;
namespace rp = robust_pradel_oracle;

namespace {

// Periods of 2, 1, 2 and 3 occasions; intervals 1, 2 and 0.5 between them.
const std::string intervals = " time intervals 0 1 2 0 0.5 0 0;\n";
const std::vector<int> ends = {2, 3, 5, 8};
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

class RobustPradel : public vorl_test::CaptureTest {
 public:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  // Reads the data set and gives every cell of the PIMs the likelihood reads
  // a real of its own, all 0.5.
  void data(const std::string& etype, const std::string& lines = " 11001011 1;\n", int hist = 1,
            const std::string& times = intervals, int occasions = 8) {
    read_data_set("proc chmatrix occasions=" + std::to_string(occasions) + " groups=1 hist=" + std::to_string(hist) +
                  " etype=" + etype + ";\n" + times + lines + "proc stop;\n");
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
    for (char c : h) cells.push_back(Cell2{c, '0'});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, cells, 1, 1, lost, parm.data());
  }
  // Phi of interval m, the second parameter x of interval m, p and c of each
  // occasion of each period (closed parameters from position kp; no c when
  // kc is 0).
  static double Phi(int m) { return 0.6 + 0.05 * m; }
  static cs::Capture capture_of(int period) {
    cs::Capture q;
    const int len = ends[static_cast<std::size_t>(period - 1)] - (period == 1 ? 0 : ends[static_cast<std::size_t>(period - 2)]);
    for (int j = 1; j <= len; ++j) q.p.push_back(0.2 + 0.07 * j + 0.05 * period);
    q.c.push_back(0.0);
    for (int j = 2; j <= len; ++j) q.c.push_back(0.5 - 0.03 * j + 0.02 * period);
    return q;
  }
  void set_capture(int kp, int kc) {
    for (int period = 1; period <= 4; ++period) {
      const cs::Capture q = capture_of(period);
      for (std::size_t j = 0; j < q.p.size(); ++j) set(kp, period, 1, static_cast<int>(j) + 1, q.p[j]);
      if (kc > 0)
        for (std::size_t j = 1; j < q.c.size(); ++j) set(kc, period, 1, static_cast<int>(j), q.c[j]);
    }
  }
  std::vector<double> parm;
};

enum class Family { seniority, lambda, recruitment };

struct Case {
  std::string etype;
  Family family;
  bool conditional;
  bool misread;
};

// The histories whose probabilities sum to one: those with a capture and
// the same unsampled occasions.
// Whether a whole period of h is unsampled.
bool unsampled_period(const std::string& h) {
  for (std::size_t m = 0, b = 0; m < ends.size(); b = static_cast<std::size_t>(ends[m]), ++m)
    if (h.substr(b, static_cast<std::size_t>(ends[m]) - b).find_first_not_of('.') == std::string::npos) return true;
  return false;
}

std::string dots_of(const std::string& h) {
  std::string k = h;
  for (char& c : k) c = c == '.' ? '.' : '-';
  return k;
}

TEST_F(RobustPradel, EveryFamilyEqualsTheSumOverLatentEntryAndLastPeriods) {
  const std::vector<Case> cases = {
      {"rdpdghuggins", Family::seniority, true, false},   {"rdpdgclosed", Family::seniority, false, false},
      {"rdpdgidhuggins", Family::seniority, true, true},  {"rdpdlhuggins", Family::lambda, true, false},
      {"rdpdlclosed", Family::lambda, false, false},      {"rdpdlidhuggins", Family::lambda, true, true},
      {"rdpdfhuggins", Family::recruitment, true, false}, {"rdpdfclosed", Family::recruitment, false, false},
      {"rdpdfidclosed", Family::recruitment, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etype);
    data(c.etype);
    // Seniority, growth rate or recruitment of interval m.
    auto x = [&](int m) {
      return c.family == Family::seniority ? 0.7 + 0.05 * m : c.family == Family::lambda ? 0.9 + 0.1 * m : 0.2 + 0.05 * m;
    };
    for (int m = 1; m <= 3; ++m) {
      set(1, 1, 1, m, Phi(m));
      set(2, 1, 1, m, x(m));
    }
    set_capture(3, 4);
    std::vector<double> alpha;
    if (c.misread)
      for (int period = 1; period <= 4; ++period) {
        alpha.push_back(0.75 + 0.05 * period);
        set(5, period, 1, 1, alpha.back());
      }
    rp::Model md;
    md.ends = ends;
    md.conditional = c.conditional;
    md.capture = capture_of;
    md.phi = [](int m) { return std::pow(Phi(m), dts[static_cast<std::size_t>(m)]); };
    if (c.misread) md.alpha = [&](int period) { return alpha[static_cast<std::size_t>(period - 1)]; };
    // The seniority of interval m. The growth and recruitment forms with
    // misidentification divide it by alpha of the first period of capture,
    // in the numerator and the denominator alike, and where that exceeds 1
    // (recruitment, interval 3) take 1, charging twice the excess to the
    // penalty for each interval the history reads; the oracle is asked for
    // each first period in turn.
    int first = 1;
    const bool divided = c.misread && c.family != Family::seniority;
    auto g_raw = [&](int m) {
      const double dt = dts[static_cast<std::size_t>(m)];
      const double a = divided ? alpha[static_cast<std::size_t>(first - 1)] : 1.0;
      switch (c.family) {
        case Family::seniority:
          return std::pow(x(m), dt);
        case Family::lambda:
          return std::pow(Phi(m), dt) / (std::pow(x(m), dt) * a);
        case Family::recruitment:
          return std::pow(Phi(m) / (Phi(m) + x(m)), dt) / a;
      }
      return 0.0;
    };
    auto g = [&](int m) { return divided ? std::min(1.0, g_raw(m)) : g_raw(m); };
    auto penalty = [&](int last_interval) {
      double sum = 0.0;
      for (int m = 1; m <= last_interval && divided; ++m) sum += 2 * std::min(0.0, 1 - g_raw(m));
      return sum;
    };
    md.gnum = md.gden = g;
    std::map<std::string, double> sums;
    bool capped = false;
    for (const std::string& h : histories(c.conditional ? "10." : "10", 8)) {
      if (cs::last_capture(h) == 0) continue;
      const rp::Periods periods = rp::split(h, false, md);
      first = periods.f;
      const ChprobResult got = prob(h, 0);
      EXPECT_TRUE(vorl_test::near(got.p, rp::probability(h, false, md), 1e-12, 1e-300)) << h;
      EXPECT_EQ(got.logp, std::log(std::max(got.p, sm::minlog))) << h;
      EXPECT_TRUE(vorl_test::near(ctx.penalty[1], penalty(3), 1e-13)) << h;
      capped = capped || ctx.penalty[1] < 0.0;
      EXPECT_TRUE(vorl_test::near(prob(h, 1).p, rp::probability(h, true, md), 1e-12, 1e-300)) << h << " lost";
      EXPECT_TRUE(vorl_test::near(ctx.penalty[1], penalty(periods.l - 1), 1e-13)) << h << " lost";
      sums[dots_of(h)] += got.p;
    }
    EXPECT_EQ(capped, c.etype == "rdpdfidclosed");
    // The conditional forms sum to one over the captured histories. With
    // alpha different in each period the divided forms are one model for
    // each first period of capture, whose terms are probabilities but do not
    // sum to one across those periods (with one alpha they do: below).
    if (c.conditional && !divided) {
      EXPECT_GE(sums.size(), 16u);
      for (const auto& [k, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << k;
    }
  }
}

// Misidentification in the growth form with alpha far below the seniority:
// divided in the numerator alone (as first specified), the terms of the
// captured histories summed to many times one and grew without bound as
// alpha fell. Every term is now a probability, they sum to one, and the
// seniority taken at 1 costs the fit a penalty that grows as alpha falls.
TEST_F(RobustPradel, MisidentifiedGrowthTermsAreProbabilitiesForAnyAlpha) {
  data("rdpdlidhuggins");
  for (int m = 1; m <= 3; ++m) {
    set(1, 1, 1, m, Phi(m));
    set(2, 1, 1, m, 1.0);
  }
  set_capture(3, 4);
  double last_penalty = 0.0;
  for (double alpha : {0.3, 0.1, 0.01}) {
    SCOPED_TRACE(alpha);
    for (int period = 1; period <= 4; ++period) set(5, period, 1, 1, alpha);
    std::map<std::string, double> sums;
    double penalty = 0.0;
    for (const std::string& h : histories("10", 8)) {
      if (cs::last_capture(h) == 0) continue;
      const ChprobResult got = prob(h, 0);
      EXPECT_GE(got.p, 0.0) << h;
      EXPECT_LE(got.p, 1.0) << h;
      sums[dots_of(h)] += got.p;
      if (h == "11000000") penalty = ctx.penalty[1];
    }
    for (const auto& [k, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << k;
    // Phi(m)^dt / alpha of each interval, all above 1 here.
    double want = 0.0;
    for (int m = 1; m <= 3; ++m) want += 2 * (1 - std::pow(Phi(m), dts[static_cast<std::size_t>(m)]) / alpha);
    EXPECT_TRUE(vorl_test::near(penalty, want, 1e-13)) << penalty;
    EXPECT_LT(penalty, last_penalty);
    last_penalty = penalty;
  }
}

// With one occasion in every period, the conditional closed part of a
// period with a capture is 1 and p* is p: the open Pradel models.
TEST_F(RobustPradel, OneOccasionPerPeriodIsTheOpenPradelModel) {
  struct Pair {
    std::string robust, open;
  };
  const std::string times = " time intervals 1 2 0.5;\n";
  for (const Pair& c : {Pair{"rdpdghuggins", "pradsen"}, Pair{"rdpdlhuggins", "pradlambda"}, Pair{"rdpdfhuggins", "pradrec"}}) {
    SCOPED_TRACE(c.robust);
    const double P[] = {0, 0.3, 0.45, 0.6, 0.35};
    auto second = [&](int m) { return c.open == "pradsen" ? 0.6 + 0.1 * m : c.open == "pradlambda" ? 0.9 + 0.15 * m : 0.1 + 0.1 * m; };
    std::map<std::string, double> open_p;
    data(c.open, " 1010 1;\n", 1, times, 4);
    for (int m = 1; m <= 3; ++m) {
      parm[static_cast<std::size_t>(model_.pims(1, 1, 1, 1).pimrows(1).col(m) - 1)] = Phi(m);
      parm[static_cast<std::size_t>(model_.pims(3, 1, 1, 1).pimrows(1).col(m) - 1)] = second(m);
    }
    for (int j = 1; j <= 4; ++j) parm[static_cast<std::size_t>(model_.pims(2, 1, 1, 1).pimrows(1).col(j) - 1)] = P[j];
    for (const std::string& h : histories("10", 4))
      if (cs::last_capture(h) > 0)
        for (int lost : {0, 1}) open_p[h + std::to_string(lost)] = prob(h, lost).p;
    data(c.robust, " 1010 1;\n", 1, times, 4);
    for (int m = 1; m <= 3; ++m) {
      set(1, 1, 1, m, Phi(m));
      set(2, 1, 1, m, second(m));
    }
    for (int period = 1; period <= 4; ++period) set(3, period, 1, 1, P[period]);
    for (const std::string& h : histories("10", 4))
      if (cs::last_capture(h) > 0)
        for (int lost : {0, 1})
          EXPECT_TRUE(vorl_test::near(prob(h, lost).p, open_p[h + std::to_string(lost)], 1e-13)) << h << " lost " << lost;
  }
}

// Growth from the abundance of successive periods: the animals caught in a
// period over p* (Huggins) or with f0 added (the full likelihood), the ratio
// raised to the interval's length.
TEST_F(RobustPradel, GrowthFromTheAbundanceOfSuccessivePeriods) {
  // Caught in periods 1..4: 3 + 1 + 2, 2, 2 + 2 + 1, 3 + 2 + 1 + 1.
  const std::string lines = " 11000010 3;\n 00110001 2;\n 01000100 1;\n 10001000 2;\n 00010011 1;\n";
  const std::vector<double> caught = {6, 2, 5, 7};
  for (const bool conditional : {true, false}) {
    SCOPED_TRACE(conditional ? "Huggins" : "full");
    data(conditional ? "rdpdnhuggins" : "rdpdnclosed", lines, 5);
    for (int m = 1; m <= 3; ++m) set(1, 1, 1, m, Phi(m));
    set_capture(2, 3);
    const std::vector<double> f0 = {3.5, 10, 0.25, 6};
    if (!conditional)
      for (int period = 1; period <= 4; ++period) set(4, period, 1, 1, f0[static_cast<std::size_t>(period - 1)]);
    rp::Model md;
    md.ends = ends;
    md.conditional = conditional;
    md.capture = capture_of;
    md.phi = [](int m) { return std::pow(Phi(m), dts[static_cast<std::size_t>(m)]); };
    std::string h;  // the history the growth rates are read for (p* of its own sampled occasions)
    auto A = [&](int period) {
      const int b = period == 1 ? 0 : ends[static_cast<std::size_t>(period - 2)];
      const std::string cells = h.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(ends[static_cast<std::size_t>(period - 1)] - b));
      const double M = caught[static_cast<std::size_t>(period - 1)];
      return conditional ? M / cs::caught(cells, capture_of(period)) : M + f0[static_cast<std::size_t>(period - 1)];
    };
    auto g = [&](int m) {
      const double dt = dts[static_cast<std::size_t>(m)];
      return std::pow(Phi(m), dt) / std::pow(A(m + 1) / A(m), dt);
    };
    md.gnum = g;
    md.gden = g;
    std::map<std::string, double> sums;
    for (const std::string& x : histories(conditional ? "10." : "10", 8)) {
      // A period without samples has no abundance (see below).
      if (cs::last_capture(x) == 0 || unsampled_period(x)) continue;
      h = x;
      const ChprobResult got = prob(x, 0);
      EXPECT_TRUE(vorl_test::near(got.p, rp::probability(x, false, md), 1e-12, 1e-300)) << x;
      EXPECT_TRUE(vorl_test::near(prob(x, 1).p, rp::probability(x, true, md), 1e-12, 1e-300)) << x << " lost";
      sums[dots_of(x)] += got.p;
    }
    if (conditional)
      for (const auto& [k, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << k;
  }
}

// A period the history leaves unsampled has p* 0 and no abundance; a period
// without animals has abundance 0. The history then takes the floor, never
// "not a number".
TEST_F(RobustPradel, AnAbundanceOfZeroOrWithoutSamplesGivesTheFloor) {
  struct Case {
    std::string lines, history;
  };
  for (const Case& c : {Case{" 11000010 3;\n 00100001 2;\n", "11000010"},  // no animal caught in period 3
                        Case{" 11000010 3;\n 00110001 2;\n", "11001..."},   // period 4 not sampled
                        Case{" 11000010 3;\n 00110001 2;\n", "1.0..100"}}) {  // nor period 3
    SCOPED_TRACE(c.history);
    data("rdpdnhuggins", c.lines, 2);
    set_capture(2, 3);
    // A period without animals is named when the data are read.
    const bool empty = c.lines.find("00110001") == std::string::npos;
    const std::string all = listing_text();
    const std::string run = all.substr(all.rfind("proc chmatrix"));
    EXPECT_EQ(run.find("No animal of group 1 was caught in primary period 3: its abundance is 0") != std::string::npos,
              empty)
        << run;
    const ChprobResult r = prob(c.history, 0);
    EXPECT_EQ(r.p, 0.0);
    EXPECT_EQ(r.logp, std::log(sm::minlog));
  }
  // With animals and samples in every period the same histories have a
  // probability.
  data("rdpdnhuggins", " 11000010 3;\n 00110001 2;\n", 2);
  set_capture(2, 3);
  EXPECT_GT(prob("11000010", 0).p, 0.0);
  // An animal removed before the unsampled period needs no abundance of it.
  EXPECT_GT(prob("11001...", 1).p, 0.0);
}

}  // namespace

namespace {

// A logit-normal random effect on capture computes as for any sigma: the
// inverse logit saturates, so nothing jumps at 7.5 (a cut-off there made
// every history certain).
TEST_F(RobustPradel, RandomEffectsDoNotJumpAtSigmaSevenAndAHalf) {
  struct Case {
    std::string etype;
    int ks;  // sigmap, followed by p and c
  };
  for (const Case& c : {Case{"rdpdghugre", 3}, Case{"rdpdlhugre", 3}, Case{"rdpdnhugre", 2}}) {
    SCOPED_TRACE(c.etype);
    data(c.etype, " 11000010 3;\n 00110001 2;\n", 2);
    set_capture(c.ks + 1, c.ks + 2);
    auto at = [&](double sigma) {
      for (int period = 1; period <= 4; ++period) set(c.ks, period, 1, 1, sigma);
      return prob("11001011", 0).p;
    };
    const double below = at(7.4999), above = at(7.5001), far = at(20.0);
    EXPECT_TRUE(vorl_test::near(below, above, 1e-3)) << below << " " << above;
    EXPECT_GT(above, 0.0);
    EXPECT_LT(above, 0.9);
    EXPECT_TRUE(std::isfinite(far));
    EXPECT_LT(far, 0.9);
  }
}

}  // namespace
