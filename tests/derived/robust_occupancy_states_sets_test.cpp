// The nine quantities of two interacting species over seasons against the
// joint states carried by the test's own moves of each species
// (robust_occupancy_states_oracle.h), group by group; a selector outside
// the nine leaves zeros. The values of one MCMC draw of two species and of
// levels of occupancy, in the order of their sets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/derived_sets.h"
#include "derived/robust_occupancy_states_sets.h"
#include "estimate/model_fixture.h"
#include "input/data_set.h"
#include "likelihood/robust_occupancy_states_oracle.h"
#include "model/data_module.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace oracle = robust_occupancy_states_oracle;
using namespace vorl_test;

namespace {

class TwoSpeciesDerived : public ModelTest {
 protected:
  // Two groups, three seasons of one survey each; each group's first
  // occupancies and its changes of the two intervals have reals of their
  // own (identity link), the detections one shared real.
  void SetUp() override {
    ModelTest::SetUp();
    const char* first[] = {"PsiA", "PsiBA", "PsiBa"};
    const char* changes[] = {"GammaA",   "GammaB",   "GammaAB",   "GammaBA",
                             "EpsilonA", "EpsilonB", "EpsilonAB", "EpsilonBA"};
    const char* detections[] = {"pA", "pB", "rA", "rBA", "rBa"};
    std::string pims;
    int next = 0;
    for (int g = 1; g <= 2; ++g) {
      const std::string G = " group=" + std::to_string(g) + " ";
      for (const char* n : first) pims += G + n + " rows=1 cols=1 square constant=" + std::to_string(++next) + ";\n";
      for (const char* n : changes) {
        pims += G + n + " rows=1 cols=2 square time=" + std::to_string(next + 1) + ";\n";
        next += 2;
      }
    }
    const int shared = ++next;
    for (int g = 1; g <= 2; ++g)
      for (const char* n : detections)
        for (int k = 1; k <= 3; ++k)
          pims += " group=" + std::to_string(g) + " " + n + " Session " + std::to_string(k) +
                  " rows=1 cols=1 square constant=" + std::to_string(shared) + ";\n";
    model("proc chmatrix occasions=3 groups=2 hist=2 etype=RD2SpGEConOcc;\n time intervals 1 1;\n"
          " 101100 3 2;\n 000000 4 1;\nproc estimate link=identity;\n" +
              pims + " design matrix constraints=" + std::to_string(next) + " covariates=" + std::to_string(next) +
              " identity;\n",
          sm::Link::identity);
    reals.resize(static_cast<std::size_t>(next));
    for (std::size_t i = 0; i < reals.size(); ++i) reals[i] = 0.1 + 0.8 * std::fmod(0.61 * static_cast<double>(i + 1), 1.0);
    set_betas(reals);
    v.allocate(next, next);
    vcrmat.allocate(next, next);
  }
  std::vector<double> quantity(int q) {
    DerivedCall call{static_cast<int>(x.extent()), x, parm, v, vcrmat, beta, fit.design, k, data_set};
    call.listing = &listing;
    call.model = &model_;
    call.set_size = 6;
    FArray<double, 1> out(6);
    for (int i = 1; i <= 6; ++i) out(i) = -12345.0;  // untouched marker
    derived::rd2species(call, out, q);
    std::vector<double> r;
    for (int i = 1; i <= 6; ++i) r.push_back(out(i));
    return r;
  }
  // The test's own model of group g from the reals as the PIMs above
  // number them.
  oracle::TwoSpecies of_group(int g) const {
    const std::size_t b = static_cast<std::size_t>(g - 1) * 19;
    const std::vector<double>& r = reals;
    oracle::TwoSpecies m;
    m.ends = {1, 2, 3};
    m.psiA = r[b];
    m.psiBA = r[b + 1];
    m.psiBa = r[b + 2];
    auto change = [&r, b](std::size_t k) { return [&r, at = b + 3 + 2 * k](int t) { return r[at + static_cast<std::size_t>(t - 1)]; }; };
    m.gA = change(0);
    m.gB = change(1);
    m.gAB = change(2);
    m.gBA = change(3);
    m.eA = change(4);
    m.eB = change(5);
    m.eAB = change(6);
    m.eBA = change(7);
    return m;
  }
  std::vector<double> reals;
  FArray<double, 2> v, vcrmat;
  int k = 0;
};

TEST_F(TwoSpeciesDerived, NineQuantitiesFollowTheJointStates) {
  std::vector<std::vector<double>> got(10);
  for (int q = 1; q <= 9; ++q) got[static_cast<std::size_t>(q)] = quantity(q);
  for (int g = 1; g <= 2; ++g) {
    const oracle::TwoSpecies m = of_group(g);
    const auto states = oracle::states_by_season(m);
    for (int t = 1; t <= 3; ++t) {
      SCOPED_TRACE("group " + std::to_string(g) + " season " + std::to_string(t));
      const auto& s = states[static_cast<std::size_t>(t - 1)];
      const double A = s[0] + s[1], B = s[0] + s[2];
      const double want[10] = {0,
                               A,
                               t == 1 ? m.psiBA : s[0] / A,
                               t == 1 ? m.psiBa : s[2] / (s[2] + s[3]),
                               B,
                               s[0],
                               s[0] / (A * B),
                               s[1],
                               s[2],
                               s[3]};
      const std::size_t i = static_cast<std::size_t>((g - 1) * 3 + t - 1);
      for (int q = 1; q <= 9; ++q) EXPECT_TRUE(near(got[static_cast<std::size_t>(q)][i], want[q], 1e-14)) << q;
      // A with neither and B only, B with neither and A only: the whole site.
      EXPECT_NEAR(got[1][i] + got[9][i] + got[8][i], 1.0, 1e-15);
      EXPECT_NEAR(got[4][i] + got[9][i] + got[7][i], 1.0, 1e-15);
    }
  }
  // A selector outside the nine leaves every value at 0.
  for (int q : {0, 10})
    for (double x : quantity(q)) EXPECT_EQ(x, 0.0) << q;
}

// One MCMC draw: the nine quantities one after the other, each as its set.
TEST_F(TwoSpeciesDerived, DrawHoldsTheNineSetsInOrder) {
  FArray<double, 1> draw(54);
  DerivedDrawValues values(draw);
  DerivedCall call{static_cast<int>(x.extent()), x, parm, v, vcrmat, beta, fit.design, k, data_set};
  call.listing = &listing;
  call.model = &model_;
  derived::robust_two_species_draw(call, values);
  EXPECT_EQ(values.end(), 54);
  for (int q = 1; q <= 9; ++q) {
    const auto set = quantity(q);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(draw((q - 1) * 6 + i), set[static_cast<std::size_t>(i - 1)]) << q << " " << i;
  }
}

// Two occupied levels over three seasons: the draw holds the transition
// matrices and the probability of every state in every season, from the
// first season's chain (1 - f1, f1 (1 - f2), f1 f2) and the rows
// (1 - Psi[a], Psi[a] (1 - R[a]), Psi[a] R[a]) of each interval.
class LevelsDerived : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    std::string pims = " group=1 Phi0 rows=1 cols=2 square time=1;\n";
    for (int a = 0; a <= 2; ++a)
      pims += " group=1 Psi[" + std::to_string(a) + "] rows=1 cols=2 square time=" + std::to_string(3 + 2 * a) + ";\n";
    for (int a = 0; a <= 2; ++a)
      pims += " group=1 R[" + std::to_string(a) + ",2] rows=1 cols=2 square time=" + std::to_string(9 + 2 * a) + ";\n";
    for (const char* n : {"p[1]", "p[2]", "Delta[2,2]"})
      for (int k = 1; k <= 3; ++k)
        pims += std::string(" group=1 ") + n + " Session " + std::to_string(k) + " rows=1 cols=1 square constant=15;\n";
    model("proc chmatrix occasions=3 groups=1 hist=1 strata=2 etype=RDMSOccRepro;\n strata 1 2;\n"
          " time intervals 1 1;\n 012 1;\nproc estimate link=identity;\n" +
              pims + " design matrix constraints=15 covariates=15 identity;\n",
          sm::Link::identity);
    reals.resize(15);
    for (std::size_t i = 0; i < reals.size(); ++i) reals[i] = 0.1 + 0.8 * std::fmod(0.61 * static_cast<double>(i + 1), 1.0);
    set_betas(reals);
    v.allocate(15, 15);
    vcrmat.allocate(15, 15);
  }
  std::vector<double> reals;
  FArray<double, 2> v, vcrmat;
  int k = 0;
};

TEST_F(LevelsDerived, DrawHoldsTheMatricesAndEveryStateOfEverySeason) {
  FArray<double, 1> draw(30);  // 9 cells x 2 intervals, then 4 sets of 3 seasons
  DerivedDrawValues values(draw);
  DerivedCall call{static_cast<int>(x.extent()), x, parm, v, vcrmat, beta, fit.design, k, data_set};
  call.listing = &listing;
  call.model = &model_;
  derived::robust_occupancy_levels_draw(call, values);
  EXPECT_EQ(values.end(), 30);
  const std::vector<double>& r = reals;
  std::vector<double> state = {1 - r[0], r[0] * (1 - r[1]), r[0] * r[1]};
  for (int t = 1; t <= 3; ++t) {
    SCOPED_TRACE("season " + std::to_string(t));
    const int at = 18 + t;
    EXPECT_TRUE(near(draw(at), state[0], 1e-15));
    EXPECT_TRUE(near(draw(at + 3), 1 - state[0], 1e-15));
    EXPECT_TRUE(near(draw(at + 6), state[1], 1e-15));
    EXPECT_TRUE(near(draw(at + 9), state[2], 1e-15));
    if (t == 3) break;
    std::vector<double> next(3, 0.0);
    for (int a = 0; a <= 2; ++a) {
      const double psi = r[static_cast<std::size_t>(2 + 2 * a + t - 1)], R = r[static_cast<std::size_t>(8 + 2 * a + t - 1)];
      const double row[3] = {1 - psi, psi * (1 - R), psi * R};
      for (int b = 0; b <= 2; ++b) {
        EXPECT_TRUE(near(draw((t - 1) * 9 + a * 3 + b + 1), row[b], 1e-15)) << a << " to " << b;
        next[static_cast<std::size_t>(b)] += state[static_cast<std::size_t>(a)] * row[b];
      }
    }
    state = next;
  }
}

}  // namespace
