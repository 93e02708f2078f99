// Designs in which an animal (or nest) is released once and followed: dead
// recoveries (Seber, Brownie, conditional on recovery, mixtures, random
// effects), joint live and dead encounters (Burnham, Barker), known fate and
// nest success. Every history's probability is checked against the hidden
// fates enumerated in followed_oracles.h, on designs with equal and unequal
// intervals, and the histories of each release (or monitoring or visit
// schedule) sum to one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/xmatrx.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/followed_oracles.h"
#include "model/data_module.h"
#include "model/model.h"
#include "model/pim_shapes.h"
#include "registry/data_type_routines.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/family_histories.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using oracle::History;

History cells(std::initializer_list<const char*> cs) {
  History h;
  for (const char* c : cs) h.push_back(make_cell(c));
  return h;
}

std::string text(const History& h) {
  std::string s;
  for (const Cell2& c : h) s += std::string{c[0], c[1]};
  return s;
}

// A data set of one group for data type `type` on the intervals t[1..n]
// (t[0] unused), and a model whose PIMs are exactly those the data type's
// likelihood reads (from the table of PIM shapes), every cell a real
// parameter of its own with a value drawn from the range of its type.
class Design {
 public:
  // The model, with the routines of the data type.
  model::Model chosen_;
  // The calls' context: work spaces and the penalty of the last call.
  mutable ChprobContext ctx{.model = &chosen_};
  // data: the data set whose Gauss-Hermite rule the random-effects types read.
  Design(input::DataSet& data, int type, std::vector<double> t, std::uint64_t seed, int mixtures = 1)
      : t_(std::move(t)) {
    ctx.data = &data;
    n_ = static_cast<int>(t_.size()) - 1;
    data.dattyp = type;
    data.noccas = n_;
    data.ngrps = 1;
    data.nstrta = 1;
    data.nprimy = 1;
    data.nmixtures = mixtures;
    data.liveeh = datatypes::of(type).liveeh;
    data.timevy = 0;
    data.timint.deallocate();
    data.timint.allocate(n_);
    for (int j = 1; j <= n_; ++j) {
      data.timint(j) = static_cast<float>(t_[static_cast<std::size_t>(j)]);
      if (t_[static_cast<std::size_t>(j)] != 1.0) data.timevy = 1;
    }
    base::Listing listing;  // the names write nothing a test reads
    xmatrx_parameter_names(listing, data, false);
    chosen_.data_set = &data;
    estmat_data_type_step(chosen_);
    estmat_allocate_pims(chosen_);
    std::mt19937_64 rng(seed);
    for (const auto& need : pim_shapes::needs(type, {.noccas = n_, .ngrps = 1, .nmixtures = mixtures})) {
      Pim& m = chosen_.pims(need.parameter, 1, 1, 1);
      using pim_shapes::Reads;
      m.shape = need.reads == Reads::full_rows ? "SQUARE" : need.reads == Reads::cohort_triangle ? "TRIANG" : "STRIANG";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      const auto [lo, hi] = range(type, need.parameter);
      std::uniform_real_distribution<double> u(lo, hi);
      for (int r = 1; r <= need.rows; ++r) {
        // Rows hold only the columns the table says are read.
        int first = 1;
        if (need.reads == Reads::cohort_triangle) first = std::min(r, need.cols);
        if (need.reads == Reads::stacked_triangles) first = (r - 1) % need.cols + 1;
        m.pimrows(r).col.allocate(Bounds(first, need.cols));
        for (int c = first; c <= need.cols; ++c) {
          parm_.push_back(u(rng));
          m.pimrows(r).col(c) = static_cast<int>(parm_.size());
          cell_[{need.parameter, r, c}] = static_cast<int>(parm_.size());
        }
      }
    }
  }

  int n() const { return n_; }
  double value(int k, int r, int c) const { return parm_[static_cast<std::size_t>(cell_.at({k, r, c}) - 1)]; }
  void set(int k, int r, int c, double v) { parm_[static_cast<std::size_t>(cell_.at({k, r, c}) - 1)] = v; }
  // Every cell of PIM k at v, or those of its rows from .. to.
  void set_all(int k, double v, int from = 1, int to = 1 << 30) {
    for (const auto& [key, real] : cell_)
      if (std::get<0>(key) == k && std::get<1>(key) >= from && std::get<1>(key) <= to)
        parm_[static_cast<std::size_t>(real - 1)] = v;
  }
  std::vector<double>& parm() { return parm_; }
  oracle::Study study() const {
    return {n_, t_, [this](int k, int r, int c) { return value(k, r, c); }};
  }

  // The data type's routine, chosen from the registry, as a fit calls it.
  ChprobResult operator()(const History& h, int lost = 0) const {
    ctx.penalty = {0.0, 0.0};
    return chosen_.routines.chprob(ctx, h, 1, 1, lost, parm_.data());
  }

 private:
  // Values where the models make sense: Brownie recovery rates and
  // survivals that leave room for unrecovered deaths, deviations of
  // random effects below 1.
  static std::pair<double, double> range(int type, int k) {
    const datatypes::Family f = datatypes::of(type).family;
    if (f == datatypes::Family::brownie) return k == 1 ? std::pair{0.3, 0.65} : std::pair{0.05, 0.3};
    if (f == datatypes::Family::dead_recovery_mixtures && datatypes::of(type).random_effects && (k == 1 || k == 3))
      return {0.3, 0.9};
    if (f == datatypes::Family::dead_recovery_mixtures && k == 1) return {0.2, 0.45};
    return {0.05, 0.95};
  }
  int n_ = 0;
  std::vector<double> t_;
  std::vector<double> parm_;
  std::map<std::tuple<int, int, int>, int> cell_;
};

// The probability of a history by the hidden fates of the data type's model.
double expected(int type, const History& h, const oracle::Study& st, bool timevy, int mixtures) {
  switch (type) {
    case 2:
      return oracle::seber(h, st, timevy);
    case 3:
      return oracle::burnham(h, st);
    case 4:
      return oracle::known_fate(h, st);
    case 6:
      return oracle::bto(h, st);
    case 8:
      return oracle::barker(h, st);
    case 10:
      return oracle::brownie(h, st);
    case 24:
      return oracle::nest(h, st);
    case 139:
      return oracle::seber_mixture(h, st, mixtures, timevy);
    case 140:
      return oracle::seber_random(h, st, timevy, 0.1);
  }
  ADD_FAILURE() << "no oracle for data type " << type;
  return 0.0;
}

const int followed_types[] = {2, 3, 4, 6, 8, 10, 24, 139, 140};

class FollowedDesigns : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // The quadrature of the random effects: the program's default node count.
    data_set.ghqv.deallocate();
    data_set.ghqw.deallocate();
    data_set.nodes = 101;
    xmatrx_gausquadpar(listing, data_set);
  }
};

}  // namespace

TEST_F(FollowedDesigns, EveryHistoryAgreesWithTheHiddenFatesAndEachScheduleSumsToOne) {
  const std::vector<std::vector<double>> interval_sets = {
      {0, 1, 1, 1},           // three occasions, unit intervals
      {0, 1, 1, 1, 1},        // four
      {0, 0.5, 2, 1.5, 0.75}  // four, unequal: survival-type parameters raised to them
  };
  for (int type : followed_types) {
    const datatypes::DataType& row = datatypes::of(type);
    for (std::size_t s = 0; s < interval_sets.size(); ++s) {
      SCOPED_TRACE("data type " + std::to_string(type) + ", intervals " + std::to_string(s));
      Design d(data_set, type, interval_sets[s], 100 * static_cast<std::uint64_t>(type) + s, type == 139 ? 3 : 1);
      if (type == 140) {
        d.set(1, 1, 1, 0.8);  // sigmaS
        d.set(3, 1, 1, 0.5);  // sigmar
      }
      const auto histories = vorl_test::histories_of(row, d.n());
      ASSERT_FALSE(histories.empty());
      std::map<std::string, double> sums;
      for (const History& h : histories) {
        const ChprobResult r = d(h);
        const double want = expected(type, h, d.study(), data_set.timevy != 0, data_set.nmixtures);
        EXPECT_TRUE(vorl_test::near(r.p, want, type == 140 ? 1e-10 : 1e-13, 1e-16)) << text(h);
        EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p))) << text(h);
        EXPECT_EQ(d.ctx.penalty[1], 0.0) << text(h);
        for (const std::string& g : vorl_test::groups_of(row, h)) sums[g] += r.p;
      }
      ASSERT_FALSE(sums.empty());
      for (const auto& [g, total] : sums) EXPECT_NEAR(total, 1.0, 1e-13) << "group " << g;
    }
  }
}

// Animals removed at their last live capture: the joint designs leave out
// everything after it; the others ignore the flag.
TEST_F(FollowedDesigns, LossesOnCaptureEndTheJointHistoriesAtTheLastCapture) {
  for (int type : followed_types) {
    SCOPED_TRACE("data type " + std::to_string(type));
    Design d(data_set, type, {0, 0.5, 1, 2, 1}, 7 + static_cast<std::uint64_t>(type), type == 139 ? 2 : 1);
    for (const History& h : vorl_test::histories_of(datatypes::of(type), d.n())) {
      const ChprobResult kept = d(h, 0), lost = d(h, 1);
      int l = 0;
      for (int j = 1; j <= d.n(); ++j)
        if (h[static_cast<std::size_t>(j - 1)][0] == '1') l = j;
      const char end = h[static_cast<std::size_t>(l - 1)][1];
      const bool later = [&] {
        for (int j = l + 1; j <= d.n(); ++j)
          if (h[static_cast<std::size_t>(j - 1)][1] != '0') return true;
        return false;
      }();
      if (type == 3 && oracle::recovery(h) == 0) {
        EXPECT_TRUE(vorl_test::near(lost.p, oracle::burnham(h, d.study(), l), 1e-13)) << text(h);
      } else if (type == 8 && end == '0' && !later) {
        EXPECT_TRUE(vorl_test::near(lost.p, oracle::barker(h, d.study(), l), 1e-13)) << text(h);
      } else if (type != 3 && type != 8) {
        EXPECT_EQ(std::memcmp(&kept.p, &lost.p, sizeof(double)), 0) << text(h);
      }
    }
  }
}

// The cases the designs' descriptions work through by hand.
TEST_F(FollowedDesigns, WorkedCases) {
  {
    Design d(data_set, 2, {0, 1, 1, 1}, 1);
    d.set_all(1, 0.5);
    d.set_all(2, 0.2);
    EXPECT_DOUBLE_EQ(d(cells({"10", "00", "00"})).p, 0.825);
    EXPECT_DOUBLE_EQ(d(cells({"10", "01", "00"})).p, 0.05);
    EXPECT_DOUBLE_EQ(d(cells({"11", "00", "00"})).p, 0.5 * 0.2);
    EXPECT_DOUBLE_EQ(d(cells({"00", "00", "10"})).p, 1 - 0.5 * 0.2);
  }
  {
    Design d(data_set, 139, {0, 1, 1}, 2, 2);
    d.set(1, 1, 1, 0.3);
    d.set_all(2, 0.5, 1, 2);  // class 1
    d.set_all(2, 0.8, 3, 4);  // class 2
    d.set_all(3, 0.2);
    EXPECT_NEAR(d(cells({"10", "00"})).p, 0.9046, 1e-15);
    // Weights beyond one leave a negative last weight, used as it is.
    d.set(1, 1, 1, 1.2);
    EXPECT_NEAR(d(cells({"10", "00"})).p, 1.2 * 0.85 - 0.2 * 0.928, 1e-14);
  }
  {
    Design d(data_set, 6, {0, 1, 1, 0.5}, 3);
    const double s1 = d.value(1, 1, 1), s2 = d.value(1, 1, 2), s3 = std::pow(d.value(1, 1, 3), 0.5);
    EXPECT_DOUBLE_EQ(d(cells({"11", "00", "00"})).p, (1 - s1) / (1 - s1 * s2 * s3));
  }
  {
    Design d(data_set, 10, {0, 1, 1, 1}, 4);
    EXPECT_DOUBLE_EQ(d(cells({"00", "00", "10"})).p, 1 - d.value(2, 3, 3));
  }
  {
    Design d(data_set, 24, {0, 1, 1, 1}, 5);
    EXPECT_EQ(d(cells({"00", "10", "00"})).p, 1.0);  // found and last seen the same day
    // Failed between the visits on days 1 and 3.
    EXPECT_DOUBLE_EQ(d(cells({"10", "00", "01"})).p, 1 - d.value(1, 1, 1) * d.value(1, 1, 2));
  }
  {
    Design d(data_set, 4, {0, 0.5, 1, 1}, 6);
    const double s1 = std::sqrt(d.value(1, 1, 1)), s3 = d.value(1, 1, 3);
    // A gap in the monitoring leaves the product unchanged; "11" died.
    EXPECT_DOUBLE_EQ(d(cells({"10", "00", "11"})).p, s1 * (1 - s3));
    EXPECT_DOUBLE_EQ(d(cells({"10", ".0", "1."})).p, s1 * s3);
  }
  {
    Design d(data_set, 3, {0, 2, 1, 1}, 7);
    // Released and dead in the interval of release: the flag changes nothing.
    const double want = (1 - std::pow(d.value(1, 1, 1), 2)) * d.value(3, 1, 1);
    EXPECT_DOUBLE_EQ(d(cells({"11", "00", "00"})).p, want);
    EXPECT_DOUBLE_EQ(d(cells({"11", "00", "00"}), 1).p, want);
    // A "2" after the live code is no dead recovery.
    EXPECT_EQ(d(cells({"10", "02", "00"})).p, d(cells({"10", "00", "00"})).p);
  }
  {
    Design d(data_set, 8, {0, 1, 1, 1}, 8);
    const double s = d.value(1, 3, 3), r = d.value(3, 3, 3), R = d.value(4, 3, 3), Rd = d.value(5, 3, 3);
    const double enc = s * R + (1 - s) * (1 - r) * Rd + (1 - s) * r;
    EXPECT_DOUBLE_EQ(d(cells({"00", "00", "10"})).p, 1 - enc);
    EXPECT_EQ(d(cells({"00", "00", "10"}), 1).p, 1.0);
    EXPECT_DOUBLE_EQ(d(cells({"00", "00", "11"})).p, (1 - s) * r);
  }
}

// Recoveries conditional on recovery when no animal can die in the study:
// no recovered history is possible, and its probability is 0 (the floor
// of the logarithm), not 0/0.
TEST_F(FollowedDesigns, ConditionalRecoveriesWithEverySurvivalOneHaveProbabilityZero) {
  Design d(data_set, 6, {0, 1, 1, 1}, 9);
  d.set_all(1, 1.0);
  for (const History& h : {cells({"11", "00", "00"}), cells({"10", "00", "01"}), cells({"00", "11", "00"})}) {
    const ChprobResult r = d(h);
    EXPECT_EQ(r.p, 0.0) << text(h);
    EXPECT_EQ(r.logp, std::log(sm::minlog)) << text(h);
  }
}

// An occasion not sampled (".") in a Barker history is no capture: its
// capture probability is never read, and the history's probability is
// that of an animal that could not be caught then.
TEST_F(FollowedDesigns, BarkerOccasionsNotSampledAreNoCaptures) {
  Design d(data_set, 8, {0, 1, 1, 1, 1}, 10);
  for (const History& h : {cells({"10", ".0", "10", "00"}), cells({"10", ".2", "00", "00"}),
                           cells({"10", "10", ".0", ".0"}), cells({"10", ".0", ".1", "00"})}) {
    const double base = d(h).p;
    EXPECT_TRUE(vorl_test::near(base, oracle::barker(h, d.study()), 1e-13)) << text(h);
    for (int j = 2; j <= d.n(); ++j) {
      if (h[static_cast<std::size_t>(j - 1)][0] != '.') continue;
      const double kept = d.value(2, 1, j - 1);
      d.set(2, 1, j - 1, 0.999);
      EXPECT_EQ(d(h).p, base) << text(h) << " read the capture of occasion " << j;
      d.set(2, 1, j - 1, kept);
    }
  }
}

// An animal certain to be caught whenever at risk, and certain to stay at
// risk, cannot go uncaught to a later resighting: the history has
// probability 0, and the chance of nothing more is not divided by 0.
TEST_F(FollowedDesigns, BarkerHistoryThatCannotHappenHasProbabilityZeroNotNaN) {
  Design d(data_set, 8, {0, 1, 1, 1}, 11);
  d.set_all(2, 1.0);
  d.set_all(6, 1.0);
  const ChprobResult r = d(cells({"10", "02", "00"}));
  EXPECT_EQ(r.p, 0.0);
  EXPECT_EQ(r.logp, std::log(sm::minlog));
}

TEST_F(FollowedDesigns, BarkerGuardsItsLastCode) {
  Design d(data_set, 8, {0, 1, 1}, 12);
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { d(cells({"10", "03"})); }), "Error in Barker capture history: 3");
}

// Random effects: with both deviations 0 the Seber probabilities; as the
// survival deviation grows through 7.5 nothing jumps (the inverse logit
// saturates), and at 8 the quadrature still agrees with an independent
// integral.
TEST_F(FollowedDesigns, RandomEffectRecoveriesHaveNoCutOffInTheDeviation) {
  Design d(data_set, 140, {0, 1, 1, 1}, 13);
  d.set(1, 1, 1, 0.0);
  d.set(3, 1, 1, 0.0);
  const auto histories = vorl_test::histories_of(datatypes::of(140), 3);
  for (const History& h : histories)
    EXPECT_TRUE(vorl_test::near(d(h).p, oracle::seber(h, d.study(), false, 2, 4), 1e-15, 1e-16)) << text(h);

  const History h = cells({"10", "00", "00"}), r = cells({"10", "01", "00"});
  auto at = [&](const History& x, double sigma) {
    d.set(1, 1, 1, sigma);
    return d(x).p;
  };
  for (const History& x : {h, r}) {
    const double below = at(x, 7.5 - 1e-9), on = at(x, 7.5), above = at(x, 7.5 + 1e-9);
    EXPECT_NEAR(on, below, 1e-9) << text(x);
    EXPECT_NEAR(above, on, 1e-9) << text(x);
    // Not what a survival of 0 for every animal would give.
    const double all_dead = x == h ? 1 - d.value(4, 1, 1) : 0.0;
    EXPECT_GT(std::fabs(on - all_dead), 1e-3) << text(x);
    // The quadrature's own error at so wide a deviation is of order 1e-4.
    d.set(1, 1, 1, 8.0);
    EXPECT_TRUE(vorl_test::near(d(x).p, oracle::seber_random(x, d.study(), false, 0.01), 0.0, 5e-4)) << text(x);
  }
}

// The table of PIM shapes names exactly the cells the routines read: with
// PIMs of that size every history evaluates (the checked build stops any
// read past a row), and every cell is read by some history: moving it, or
// making it not a number, changes some history's probability (a cell can
// cancel out, as the survival of animals released on the last occasion
// does when the recoveries are conditional on recovery).
TEST_F(FollowedDesigns, PimShapesAreExactlyWhatTheRoutinesRead) {
  for (int type : followed_types) {
    for (int n : {3, 4}) {
      SCOPED_TRACE("data type " + std::to_string(type) + ", " + std::to_string(n) + " occasions");
      std::vector<double> t(static_cast<std::size_t>(n) + 1, 1.0);
      Design d(data_set, type, t, 20 + static_cast<std::uint64_t>(n), type == 139 ? 2 : 1);
      const auto histories = vorl_test::histories_of(datatypes::of(type), n);
      auto all = [&] {
        std::vector<double> out;
        for (const History& h : histories)
          for (int lost : {0, 1}) out.push_back(d(h, lost).p);
        return out;
      };
      const std::vector<double> base = all();
      for (std::size_t k = 0; k < d.parm().size(); ++k) {
        const double kept = d.parm()[k];
        d.parm()[k] = kept * 0.5 + 0.1;
        const bool moved = all() != base;
        d.parm()[k] = std::nan("");
        const bool spoilt = all() != base;
        d.parm()[k] = kept;
        EXPECT_TRUE(moved || spoilt) << "real parameter " << k + 1 << " is never read";
      }
    }
  }
}
