// Occupancy over seasons with ordered levels of occupancy (chains of
// conditional probabilities, or rows with a remainder) and with two
// interacting species, against the test's own sum over every sequence of
// latent site states (robust_occupancy_states_oracle.h); the histories of
// a site sum to one; negative remainders are charged.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/robust_occupancy_states_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace oracle = robust_occupancy_states_oracle;

namespace {

using oracle::Matrix;

class RobustOccupancyStates : public vorl_test::CaptureTest {
 public:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  // A data set of one history, with a real of its own in every PIM cell the
  // likelihood reads (the cells a row's remainder takes left out), each at
  // its own value in (lo, hi).
  void data(const std::string& chmatrix, const std::string& history, double lo, double hi) {
    read_data_set(chmatrix + "\n " + history + " 1;\nproc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = data_set.ngrps, .nstrta = data_set.nstrta, .nmixtures = data_set.nmixtures};
    d.period_lengths = pim_shapes::primary_period_lengths(data_set);
    int n = 0;
    for (const auto& need : pim_shapes::needs(data_set.dattyp, d)) {
      if (need.role == pim_shapes::Role::remainder) continue;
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
    parm.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < parm.size(); ++i)
      parm[i] = lo + (hi - lo) * std::fmod(0.37 * static_cast<double>(i + 1) + 0.11, 1.0);
  }
  double& at(int k, int s, int t, int c) {
    return parm[static_cast<std::size_t>(model_.pims(k, s, t, 1).pimrows(1).col(c) - 1)];
  }
  // Whether the model gives PIM (k, s, t) of group 1 rows.
  bool given(int k, int s, int t) const { return model_.pims(k, s, t, 1).nrows >= 1; }
  ChprobResult prob(const std::string& text) {
    std::vector<Cell2> h;
    const std::size_t w = data_set.liveeh == 1 ? 1 : 2;
    for (std::size_t j = 0; j < text.size(); j += w) h.push_back(Cell2{text[j], w == 2 ? text[j + 1] : '0'});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, h, 1, 1, 0, parm.data());
  }
  std::vector<double> parm;
};

// Every string of n cells over the codes (cells of `width` characters).
std::vector<std::string> every(const std::string& codes, int n, std::size_t width = 1) {
  std::vector<std::string> all{""};
  for (int j = 0; j < n; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (std::size_t c = 0; c < codes.size(); c += width) next.push_back(h + codes.substr(c, width));
    all.swap(next);
  }
  return all;
}

// Checks every history over the codes against the oracle, and that those
// with the same surveys not made sum to one.
template <class P, class Key>
void expect_histories(ChprobContext& ctx, RobustOccupancyStates& t, const std::vector<std::string>& histories, P want,
                      Key key) {
  std::map<std::string, double> sums;
  for (const std::string& h : histories) {
    const ChprobResult r = t.prob(h);
    const double w = want(h);
    EXPECT_TRUE(vorl_test::near(r.p, w, 1e-13, 1e-16)) << h << ": " << r.p << " vs " << w;
    EXPECT_EQ(r.logp, std::log(std::max(r.p, sm::minlog))) << h;
    EXPECT_EQ(ctx.penalty[1], 0.0) << h;
    sums[key(h)] += r.p;
  }
  EXPECT_GE(sums.size(), 2u);
  for (const auto& [k, s] : sums) EXPECT_NEAR(s, 1.0, 1e-13) << k;
  // The PIM shapes are exactly what the routine reads: every real of them
  // moves some history.
  std::vector<double> base;
  for (const std::string& h : histories) base.push_back(t.prob(h).p);
  for (std::size_t k = 0; k < t.parm.size(); ++k) {
    const double kept = t.parm[k];
    t.parm[k] = kept * 0.5 + 0.1;
    bool moved = false;
    for (std::size_t i = 0; i < histories.size() && !moved; ++i) moved = t.prob(histories[i]).p != base[i];
    t.parm[k] = kept;
    EXPECT_TRUE(moved) << "real " << k + 1 << " is never read";
  }
}

std::string unsurveyed(const std::string& h) {
  std::string k;
  for (char c : h) k += c == '.' ? '.' : '-';
  return k;
}

// Seasons of 2, 1 and 2 occasions.
const std::string five_in_three = " time intervals 0 1 2 0;";
const oracle::Ends ends_5 = {2, 3, 5};

// ---- levels as chains -------------------------------------------------------------

// Two levels (S = 2): Phi0 in columns 1 and 2 (occupied; level 2 given
// occupied); Psi[a] at 2 + a and R[a] at 5 + a by interval; p[1], p[2] and
// Delta at 8, 9 and 10 by survey of each season.
oracle::Levels chains_model(RobustOccupancyStates& t) {
  oracle::Levels m;
  m.S = 2;
  m.ends = ends_5;
  m.initial = [&t] {
    const double f1 = t.at(1, 1, 1, 1), f2 = t.at(1, 1, 1, 2);
    return std::vector<double>{1 - f1, f1 * (1 - f2), f1 * f2};
  };
  m.transition = [&t](int k) {
    Matrix phi;
    for (int a = 0; a <= 2; ++a) {
      const double occupied = t.at(2 + a, 1, 1, k), level2 = t.at(5 + a, 1, 1, k);
      phi.push_back({1 - occupied, occupied * (1 - level2), occupied * level2});
    }
    return phi;
  };
  m.detection = [&t](int k, int i) {
    const double p1 = t.at(8, 1, k, i), p2 = t.at(9, 1, k, i), delta = t.at(10, 1, k, i);
    return Matrix{{1, 0, 0}, {1 - p1, p1, 0}, {1 - p2, p2 * (1 - delta), p2 * delta}};
  };
  return m;
}

TEST_F(RobustOccupancyStates, LevelChainsMatchTheSumOverStateSequences) {
  for (auto [lo, hi] : {std::pair{0.05, 0.95}, {0.3, 0.6}}) {
    data("proc chmatrix occasions=5 groups=1 hist=1 strata=2 etype=RDMSOccRepro;\n strata 1 2;\n" + five_in_three,
         "01200", lo, hi);
    const oracle::Levels m = chains_model(*this);
    expect_histories(
        ctx, *this, every("012.", 5), [&](const std::string& h) { return oracle::probability(h, m); }, unsurveyed);
  }
}

// ---- levels as rows with a remainder -----------------------------------------------

// Two levels: Phi0 of levels 1 and 2 (state 0 the rest); Psi from a to b in
// PIM (2, a + 1, b + 1) by interval, the diagonal the remainder; p of true
// state a seen as b at 3 + a(a - 1)/2 + b - 1, PIM (k, a + 1, season).
oracle::Levels general_model(RobustOccupancyStates& t) {
  oracle::Levels m;
  m.S = 2;
  m.ends = ends_5;
  m.initial = [&t] {
    const double f1 = t.at(1, 1, 1, 1), f2 = t.at(1, 1, 1, 2);
    return std::vector<double>{1 - f1 - f2, f1, f2};
  };
  m.transition = [&t](int k) {
    Matrix phi(3, std::vector<double>(3, 0.0));
    for (int a = 0; a <= 2; ++a) {
      double rest = 1;
      for (int b = 0; b <= 2; ++b)
        // A cell the model leaves without a PIM is set by the caller.
        if (b != a && t.given(2, a + 1, b + 1))
          rest -= phi[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] = t.at(2, a + 1, b + 1, k);
      phi[static_cast<std::size_t>(a)][static_cast<std::size_t>(a)] = rest;
    }
    return phi;
  };
  m.detection = [&t](int k, int i) {
    const double q11 = t.at(3, 2, k, i), q21 = t.at(4, 3, k, i), q22 = t.at(5, 3, k, i);
    return Matrix{{1, 0, 0}, {1 - q11, q11, 0}, {1 - q21 - q22, q21, q22}};
  };
  return m;
}

TEST_F(RobustOccupancyStates, GeneralRowsMatchTheSumOverStateSequences) {
  data("proc chmatrix occasions=5 groups=1 hist=1 strata=2 etype=RDMSOccupancy;\n strata 1 2;\n" + five_in_three,
       "01200", 0.05, 0.45);
  const oracle::Levels m = general_model(*this);
  expect_histories(
      ctx, *this, every("012.", 5), [&](const std::string& h) { return oracle::probability(h, m); }, unsurveyed);
}

TEST_F(RobustOccupancyStates, GeneralRowsChargeNegativeRemainders) {
  data("proc chmatrix occasions=5 groups=1 hist=1 strata=2 etype=RDMSOccupancy;\n strata 1 2;\n" + five_in_three,
       "01200", 0.05, 0.3);
  oracle::Levels m = general_model(*this);
  struct Case {
    const char* what;
    double f1, f2;      // Phi0 of the two levels
    double q21, q22;    // detection of level 2 as 1 and as 2 (all surveys)
    double charge;      // the penalty of one history with every survey made
  };
  // Five surveys each build the detection matrix once.
  const Case cases[] = {
      {"initial states over one", 0.7, 0.5, 0.2, 0.3, 2 * (1 - 1.2)},
      {"initial states exactly one", 0.25, 0.75, 0.2, 0.3, 0.0},
      {"detection over one", 0.3, 0.4, 0.8, 0.5, 5 * 2 * (1 - 1.3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    at(1, 1, 1, 1) = c.f1;
    at(1, 1, 1, 2) = c.f2;
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= (k == 2 ? 1 : 2); ++i) {
        at(4, 3, k, i) = c.q21;
        at(5, 3, k, i) = c.q22;
      }
    oracle::Levels cut = m;
    cut.initial = [&] { return std::vector<double>{std::max(0.0, 1 - c.f1 - c.f2), c.f1, c.f2}; };
    cut.detection = [&](int k, int i) {
      Matrix d = m.detection(k, i);
      d[2][0] = std::max(0.0, d[2][0]);
      return d;
    };
    const ChprobResult r = prob("10200");
    EXPECT_TRUE(vorl_test::near(r.p, oracle::probability("10200", cut), 1e-13));
    EXPECT_NEAR(ctx.penalty[1], c.charge, 1e-14);
  }
}

// A row with two to-states left out gives the remainder to the higher one
// and nothing to the other; a remainder below zero is charged.
TEST_F(RobustOccupancyStates, GeneralRowsGiveTheRemainderToTheHighestStateLeftOut) {
  data("proc chmatrix occasions=5 groups=1 hist=1 strata=2 etype=RDMSOccupancy;\n strata 1 2;\n" + five_in_three,
       "01200", 0.05, 0.45);
  Pim& zero_to_one = model_.pims(2, 1, 2, 1);
  zero_to_one.nrows = 0;
  zero_to_one.pimrows.deallocate();
  oracle::Levels m = general_model(*this);
  auto base = m.transition;
  m.transition = [base, this](int k) {
    Matrix phi = base(k);
    phi[0] = {0.0, 1 - at(2, 1, 3, k), at(2, 1, 3, k)};
    return phi;
  };
  for (const std::string h : {"00100", "0.000", "02010", "..1.2"})
    EXPECT_TRUE(vorl_test::near(prob(h).p, oracle::probability(h, m), 1e-13)) << h;
  // From state 1 the two others over one: the kept state takes 0.
  for (int k = 1; k <= 2; ++k) {
    at(2, 2, 1, k) = 0.6;
    at(2, 2, 3, k) = 0.7;
  }
  const ChprobResult r = prob("10000");
  EXPECT_NEAR(ctx.penalty[1], 2 * 2 * (1 - 1.3), 1e-14);  // after seasons 1 and 2
  EXPECT_GE(r.p, 0.0);
}

// ---- two species --------------------------------------------------------------------

oracle::TwoSpecies two_species_model(RobustOccupancyStates& t, const oracle::Ends& ends) {
  oracle::TwoSpecies m;
  m.ends = ends;
  m.psiA = t.at(1, 1, 1, 1);
  m.psiBA = t.at(2, 1, 1, 1);
  m.psiBa = t.at(3, 1, 1, 1);
  auto interval = [&t](int k) { return [&t, k](int c) { return t.at(k, 1, 1, c); }; };
  m.gA = interval(4);
  m.gB = interval(5);
  m.gAB = interval(6);
  m.gBA = interval(7);
  m.eA = interval(8);
  m.eB = interval(9);
  m.eAB = interval(10);
  m.eBA = interval(11);
  auto survey = [&t](int k) { return [&t, k](int season, int i) { return t.at(k, 1, season, i); }; };
  m.pA = survey(12);
  m.pB = survey(13);
  m.rA = survey(14);
  m.rBA = survey(15);
  m.rBa = survey(16);
  return m;
}

std::string unsurveyed_pairs(const std::string& h) {
  std::string k;
  for (char c : h) k += c == '.' ? '.' : '-';
  return k;
}

TEST_F(RobustOccupancyStates, TwoSpeciesMatchTheSumOverJointStateSequences) {
  struct Case {
    std::string intervals;
    oracle::Ends ends;
  };
  const Case cases[] = {
      {" time intervals 0 1 1;", {2, 3, 4}},
      {" time intervals 1 1 1;", {1, 2, 3, 4}},
      {" time intervals 0 0 0;", {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervals);
    data("proc chmatrix occasions=4 groups=1 hist=1 etype=RD2SpGEConOcc;\n" + c.intervals, "1101.000", 0.05, 0.95);
    const oracle::TwoSpecies m = two_species_model(*this, c.ends);
    expect_histories(
        ctx, *this, every("11100100..1..10..0", 4, 2), [&](const std::string& h) { return oracle::probability(h, m); },
        unsurveyed_pairs);
  }
}

// One primary of surveys without any detection: the closed form.
TEST_F(RobustOccupancyStates, TwoSpeciesOnePrimaryWithoutDetections) {
  data("proc chmatrix occasions=3 groups=1 hist=1 etype=RD2SpGEConOcc;\n time intervals 0 0;", "000000", 0.1, 0.9);
  const double psiA = at(1, 1, 1, 1), psiBA = at(2, 1, 1, 1), psiBa = at(3, 1, 1, 1);
  double ab = 1, a = 1, b = 1;
  for (int i = 1; i <= 3; ++i) {
    ab *= (1 - at(14, 1, 1, i)) * (1 - at(16, 1, 1, i));
    a *= 1 - at(12, 1, 1, i);
    b *= 1 - at(13, 1, 1, i);
  }
  const double want = psiA * psiBA * ab + psiA * (1 - psiBA) * a + (1 - psiA) * psiBa * b + (1 - psiA) * (1 - psiBa);
  EXPECT_TRUE(vorl_test::near(prob("000000").p, want, 1e-14));
  // Cells ".." change nothing but take their occasion's column.
  double ab2 = 1, a2 = 1, b2 = 1;
  for (int i : {1, 3}) {
    ab2 *= (1 - at(14, 1, 1, i)) * (1 - at(16, 1, 1, i));
    a2 *= 1 - at(12, 1, 1, i);
    b2 *= 1 - at(13, 1, 1, i);
  }
  const double want2 =
      psiA * psiBA * ab2 + psiA * (1 - psiBA) * a2 + (1 - psiA) * psiBa * b2 + (1 - psiA) * (1 - psiBa);
  EXPECT_TRUE(vorl_test::near(prob("00..00").p, want2, 1e-14));
  EXPECT_TRUE(vorl_test::near(prob("......").p, 1.0, 1e-15));
}

}  // namespace

namespace {

// A row of transitions in which every to-state has a PIM has no remainder:
// the model is refused when it is set up, row by row.
TEST_F(RobustOccupancyStates, GeneralRowsWithEveryCellGivenAreFound) {
  data("proc chmatrix occasions=5 groups=1 hist=1 strata=2 etype=RDMSOccupancy;\n strata 1 2;\n" + five_in_three,
       "01200", 0.05, 0.45);
  pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = 1, .nstrta = 2};
  d.period_lengths = pim_shapes::primary_period_lengths(data_set);
  EXPECT_TRUE(pim_shapes::rows_without_remainder(model_.pims, data_set.dattyp, d).empty());
  for (int a : {1, 3}) {
    Pim& stay = model_.pims(2, a, a, 1);
    stay.shape = "SQUARE";
    stay.nrows = 1;
    stay.ncols = 2;
    stay.pimrows.allocate(1);
    stay.pimrows(1).col.allocate(2);
    stay.pimrows(1).col.fill(1);
  }
  const auto full = pim_shapes::rows_without_remainder(model_.pims, data_set.dattyp, d);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].from, 1);  // state 0
  EXPECT_EQ(full[1].from, 3);  // state 2
  EXPECT_EQ(full[0].parameter, 2);
}

}  // namespace

namespace {

// Fewer seasons than states: the transitions into the last state still have
// their PIMs (the third index reaches it).
TEST_F(RobustOccupancyStates, GeneralRowsReachTheLastStateWithFewSeasons) {
  data("proc chmatrix occasions=3 groups=1 hist=1 strata=2 etype=RDMSOccupancy;\n strata 1 2;\n time intervals 0 1;",
       "012", 0.05, 0.45);
  EXPECT_GE(model_.pim_third_last, 3);
  oracle::Levels m = general_model(*this);
  m.ends = {2, 3};
  for (const std::string h : {"012", "002", "200", ".21", "000"})
    EXPECT_TRUE(vorl_test::near(prob(h).p, oracle::probability(h, m), 1e-13)) << h;
}

}  // namespace
