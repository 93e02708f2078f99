// The occupancy designs tied to abundance, with two species, nested units,
// chained availability and relaxed closure, against calculations of the
// test's own: sums over the abundance carried far past the routine's
// truncation, and enumerations of every latent state path (occupancy, the
// species present, units used, availability, arrival and departure).
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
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
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/test_kit.h"
#include "likelihood/occupancy_designs_oracle.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using namespace occupancy_designs_oracle;

class Occupancy : public vorl_test::CaptureTest {
 public:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  // A data set of one history (and its cells), with a real of its own in
  // every PIM cell the likelihood reads, all at 0.5.
  void data(const std::string& chmatrix, const std::string& history, const std::string& extra = "") {
    read_data_set(chmatrix + "\n" + extra + " " + history + " 1;\nproc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = data_set.ngrps, .nmixtures = data_set.nmixtures};
    if (datatypes::of(data_set.dattyp).primary_periods) d.period_lengths = pim_shapes::primary_period_lengths(data_set);
    int n = 0;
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
  double& at(int k, int s, int t, int r, int c) {
    return parm[static_cast<std::size_t>(model_.pims(k, s, t, 1).pimrows(r).col(c) - 1)];
  }
  double& at(int k, int c) { return at(k, 1, 1, 1, c); }
  // Every real at its own value in (lo, hi), the same each run.
  void spread(double lo, double hi) {
    for (std::size_t i = 0; i < parm.size(); ++i)
      parm[i] = lo + (hi - lo) * std::fmod(0.37 * static_cast<double>(i + 1) + 0.11, 1.0);
  }
  ChprobResult prob(const std::string& text) {
    std::vector<Cell2> h;
    const std::size_t w = data_set.liveeh == 1 ? 1 : 2;
    for (std::size_t j = 0; j < text.size(); j += w) h.push_back(Cell2{text[j], w == 2 ? text[j + 1] : '0'});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, h, 1, 1, 0, parm.data());
  }
  std::vector<double> parm;
};

// Every string of n characters over the codes.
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

// ---- abundance --------------------------------------------------------------------

TEST_F(Occupancy, DetectionsFromPoissonAbundanceMatchTheSumOverEveryN) {
  data("proc chmatrix occasions=5 groups=1 hist=1 etype=OccupRNPoisson;", "1.021");
  model_.deltax = 1e-12;
  for (double lambda : {0.3, 2.5, 12.0}) {
    at(1, 1) = 0.35;
    at(2, 1) = lambda;
    const auto f = poisson_weights(lambda);
    for (const std::string h : {"1.021", "00000", "11111", ".....", "0.1.0"}) {
      SCOPED_TRACE(h + " lambda " + std::to_string(lambda));
      // The routine stops within delta of the whole mass.
      EXPECT_NEAR(prob(h).p, static_cast<double>(detections(f, 0.35L, h, 1e-12L)), 3e-12);
    }
    // Every history with the same unsampled occasions: all of the mass the
    // sum took, so one to within delta.
    double sum = 0.0;
    for (const auto& h : every("10", 4)) sum += prob(h + ".").p;
    EXPECT_NEAR(sum, 1.0, 2e-12);
  }
  // No animals: only the floor delta of detection is left.
  at(2, 1) = 0.0;
  EXPECT_NEAR(prob("00000").p, std::pow(1 - 1e-12, 5), 1e-15);
  EXPECT_NEAR(prob("1.000").p, 1e-12 * std::pow(1 - 1e-12, 3), 1e-24);
}

TEST_F(Occupancy, DetectionsFromNegativeBinomialAbundanceMatchTheSumOverEveryN) {
  data("proc chmatrix occasions=4 groups=1 hist=1 etype=OccupRNNegBin;", "1021");
  model_.deltax = 1e-12;
  for (auto [lambda, varadd] : {std::pair{1.5, 0.8}, {4.0, 20.0}}) {
    at(1, 1) = 0.3;
    at(2, 1) = lambda;
    at(3, 1) = varadd;
    const Real k = lambda * lambda / varadd, q = lambda / (lambda + varadd);
    const auto f = negbin_weights(k, q);
    for (const std::string h : {"1021", "0000", "11.1"}) {
      SCOPED_TRACE(h);
      EXPECT_NEAR(prob(h).p, static_cast<double>(detections(f, 0.3L, h, 1e-12L)), 3e-12);
    }
    double sum = 0.0;
    for (const auto& h : every("10", 4)) sum += prob(h).p;
    EXPECT_NEAR(sum, 1.0, 2e-12);
  }
}

TEST_F(Occupancy, CountsFromPoissonAbundanceMatchTheSumOverEveryN) {
  data("proc chmatrix occasions=4 groups=1 hist=1 etype=OccupRPoisson;", "03..0501");
  model_.deltax = 1e-12;
  // Large abundances as well: the power Lambda^N alone would overflow.
  for (double lambda : {2.0, 9.0, 200.0}) {
    at(1, 1) = 0.4;
    at(2, 1) = lambda;
    const auto f = poisson_weights(lambda);
    for (const auto& [h, n] : {std::pair<std::string, std::vector<int>>{"03..0501", {3, -1, 5, 1}},
                               {"00000000", {0, 0, 0, 0}},
                               {"........", {}},
                               {"9080..85", {90, 80, -1, 85}}}) {
      SCOPED_TRACE(h + " lambda " + std::to_string(lambda));
      // The model gives nothing to a history whose largest count lies past
      // all but delta of the abundance mass.
      int K = 0;
      for (int x : n) K = std::max(K, x);
      Real below = 0;
      for (int N = 0; N < K; ++N) below += f[static_cast<std::size_t>(N)];
      const double expected = below >= 1 - 1e-12L ? 0.0 : static_cast<double>(counts(f, 0.4L, n));
      const ChprobResult got = prob(h);
      EXPECT_TRUE(std::isfinite(got.p));
      if (expected > 1e-250) {
        EXPECT_NEAR(got.p / expected, 1.0, 1e-9);
      } else {
        EXPECT_LE(got.p, 1e-250);
      }
    }
  }
  // Counts of two surveys up to 30 each at a small abundance: the whole mass.
  at(2, 1) = 2.0;
  double sum = 0.0;
  for (int a = 0; a <= 30; ++a)
    for (int b = 0; b <= 30; ++b) {
      char h[9];
      std::snprintf(h, sizeof h, "%02d%02d....", a, b);
      sum += prob(h).p;
    }
  EXPECT_NEAR(sum, 1.0, 2e-12);
  // All the mass below the largest count: nothing is left for the history.
  at(2, 1) = 1e-3;
  model_.deltax = 1e-3;
  EXPECT_EQ(prob("..99....").p, 0.0);
}

TEST_F(Occupancy, CountsFromNegativeBinomialAbundanceMatchTheSumOverEveryN) {
  data("proc chmatrix occasions=3 groups=1 hist=1 etype=OccupRNegBin;", "0207..");
  model_.deltax = 1e-12;
  at(1, 1) = 0.55;
  at(2, 1) = 6.0;
  at(3, 1) = 9.0;
  const auto f = negbin_weights(36.0L / 9.0L, 6.0L / 15.0L);
  for (const auto& [h, n] : {std::pair<std::string, std::vector<int>>{"0207..", {2, 7, -1}},
                             {"000000", {0, 0, 0}},
                             {"121110", {12, 11, 10}}}) {
    SCOPED_TRACE(h);
    EXPECT_NEAR(prob(h).p / static_cast<double>(counts(f, 0.55L, n)), 1.0, 1e-9);
  }
  // A VarAdd lost against 1 but not against a small Lambda: size 1000.
  at(2, 1) = 1e-3;
  at(3, 1) = 5e-17;
  const double q = 1e-3 / (1e-3 + 5e-17);
  const auto g = negbin_weights(1000.0L, q);
  EXPECT_NEAR(prob("0001..").p / static_cast<double>(counts(g, 0.55L, {0, 1, -1})), 1.0, 1e-9);
}

// The truncation at the default DELTAX, over a study of some hundreds of
// sites, moves -2logL by less than 1e-6 from the sum over every N.
TEST_F(Occupancy, TruncationAtTheDefaultToleranceMovesMinusTwoLogLBelowOneMillionth) {
  const Real delta = model_.deltax;
  {
    data("proc chmatrix occasions=5 groups=1 hist=1 etype=OccupRNPoisson;", "10100");
    at(1, 1) = 0.3;
    at(2, 1) = 1.4;
    const auto f = poisson_weights(1.4L);
    Real routine = 0, oracle = 0;
    for (const auto& h : every("10", 5)) {
      const Real n = std::round(300 * detections(f, 0.3L, h, delta));
      routine += -2 * n * prob(h).logp;
      oracle += -2 * n * std::log(detections(f, 0.3L, h, delta));
    }
    EXPECT_LT(std::fabs(static_cast<double>(routine - oracle)), 1e-6);
  }
  {
    data("proc chmatrix occasions=3 groups=1 hist=1 etype=OccupRPoisson;", "010203");
    at(1, 1) = 0.45;
    at(2, 1) = 6.0;
    const auto f = poisson_weights(6.0L);
    Real routine = 0, oracle = 0;
    for (int a = 0; a <= 9; ++a)
      for (int b = 0; b <= 9; ++b)
        for (int c = 0; c <= 9; ++c) {
          const std::string h = "0" + std::to_string(a) + "0" + std::to_string(b) + "0" + std::to_string(c);
          const Real p = counts(f, 0.45L, {a, b, c});
          const Real n = std::round(300 * p);
          if (n == 0) continue;
          routine += -2 * n * prob(h).logp;
          oracle += -2 * n * std::log(p);
        }
    EXPECT_GT(oracle, 0);
    EXPECT_LT(std::fabs(static_cast<double>(routine - oracle)), 1e-6);
  }
}

TEST_F(Occupancy, AHeavyTailIsCutAndReportedOncePerEvaluation) {
  data("proc chmatrix occasions=2 groups=1 hist=1 etype=OccupRNegBin;", "0000");
  // Size about 1e-6 and success about 1e-6: the mass creeps out for ever.
  at(1, 1) = 0.5;
  at(2, 1) = 1.0;
  at(3, 1) = 1e6;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isfinite(prob("0100").p));
  ChprobContext* const contexts[] = {&ctx};
  occupancy_abundance::report_cut_sums(listing, contexts);
  occupancy_abundance::report_cut_sums(listing, contexts);  // nothing new
  const std::string l = listing_text();
  const std::string line = " Failed to cumulate NB dist.\n";
  const auto first = l.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(l.find(line, first + 1), std::string::npos);
}

// A thread keeps the abundance weights of the distributions it has summed
// over and gives them to the sites after: a call must give the numbers, to
// the bit, and raise the floating-point flags that it gives and raises on a
// fresh thread, whatever the thread summed before it (the same distribution,
// one a bit away, or one whose weights raise a flag the rest of the call
// does not).
TEST_F(Occupancy, ASiteGivesWhatItGivesOnAFreshThreadWhateverTheThreadSummedBefore) {
  struct Site {
    double r, lambda, varadd;
    std::string history;
  };
  struct Arm {
    std::string chmatrix;
    std::vector<Site> sites;
  };
  const double near9 = std::nextafter(9.0, 10.0), inf = INFINITY;
  const std::vector<Arm> arms{
      {"proc chmatrix occasions=4 groups=1 hist=1 etype=OccupRPoisson;",
       {{0.4, 9.0, 0, "03..0501"},
        {0.7, 9.0, 0, "03..0501"},  // another r, the same weights
        {0.4, near9, 0, "03..0501"},
        {0.4, 9.0, 0, "00000000"},
        {0.4, 200.0, 0, "9080..85"},
        {0.4, 9.0, 0, "........"}}},
      {"proc chmatrix occasions=3 groups=1 hist=1 etype=OccupRNegBin;",
       {{0.55, 6.0, 9.0, "0207.."},
        {0.55, 6.0, 9.0, "121110"},
        {0.55, 2.0, -4.0, "0207.."},
        // An infinite VarAdd: size 0, whose weights are no numbers, and
        // only their making raises the invalid flag.
        {0.55, 6.0, inf, "0207.."},
        {0.55, 6.0, near9, "000000"}}},
      {"proc chmatrix occasions=5 groups=1 hist=1 etype=OccupRNPoisson;",
       {{0.35, 2.5, 0, "1.021"}, {0.35, 12.0, 0, "....."}, {0.5, 2.5, 0, "11111"}, {0.35, 0.0, 0, "00000"}}},
      {"proc chmatrix occasions=4 groups=1 hist=1 etype=OccupRNNegBin;",
       {{0.3, 1.5, 0.8, "1021"}, {0.3, 4.0, 20.0, "0000"}, {0.3, 1.5, inf, "1021"}, {0.6, 1.5, 0.8, "11.1"}}},
  };
  struct Got {
    double p, logp;
    int flags;
  };
  bool some_invalid = false;
  for (const Arm& arm : arms) {
    SCOPED_TRACE(arm.chmatrix);
    data(arm.chmatrix, arm.sites.front().history);
    model_.deltax = 1e-12;
    auto call = [&](ChprobContext& on, const Site& site) {
      at(1, 1) = site.r;
      at(2, 1) = site.lambda;
      if (data_set.dattyp == datatypes::lookup("OCCUPRNEGBIN") || data_set.dattyp == datatypes::lookup("OCCUPRNNEGBIN"))
        at(3, 1) = site.varadd;
      std::vector<Cell2> h;
      const std::size_t w = data_set.liveeh == 1 ? 1 : 2;
      for (std::size_t j = 0; j < site.history.size(); j += w)
        h.push_back(Cell2{site.history[j], w == 2 ? site.history[j + 1] : '0'});
      on.penalty = {0.0, 0.0};
      std::feclearexcept(FE_ALL_EXCEPT);
      const ChprobResult r = model_.routines.chprob(on, h, 1, 1, 0, parm.data());
      const int flags = std::fetestexcept(FE_ALL_EXCEPT);
      std::feclearexcept(FE_ALL_EXCEPT);
      return Got{r.p, r.logp, flags};
    };
    std::vector<Got> fresh;
    for (const Site& site : arm.sites) {
      ChprobContext own{.model = &model_, .data = &data_set, .listing = &listing};
      fresh.push_back(call(own, site));
      if (fresh.back().flags & FE_INVALID) some_invalid = true;
    }
    ChprobContext shared{.model = &model_, .data = &data_set, .listing = &listing};
    for (const std::size_t i : vorl_test::forward_back_forward(arm.sites.size())) {
      SCOPED_TRACE(arm.sites[i].history + " lambda " + std::to_string(arm.sites[i].lambda));
      const Got got = call(shared, arm.sites[i]);
      EXPECT_EQ(std::memcmp(&got.p, &fresh[i].p, sizeof got.p), 0) << got.p << " against " << fresh[i].p;
      EXPECT_EQ(std::memcmp(&got.logp, &fresh[i].logp, sizeof got.logp), 0);
      EXPECT_EQ(got.flags, fresh[i].flags);
    }
  }
  EXPECT_TRUE(some_invalid);  // the flags were put to the test
}

// ---- two species --------------------------------------------------------------------

TEST_F(Occupancy, TwoSpeciesMatchTheSumOverLatentStates) {
  for (const char* etype : {"2SpecOccup", "2SpecConOccup"}) {
    SCOPED_TRACE(etype);
    data(std::string("proc chmatrix occasions=2 groups=1 hist=1 etype=") + etype + ";", "1.01");
    const bool conditional = std::string(etype) == "2SpecConOccup";
    spread(0.1, 0.3);
    std::array<Real, 4> psi;
    std::vector<Joint> both(2);
    std::vector<Real> pA(2), pB(2);
    if (conditional) {
      const Real a = at(1, 1), ba = at(2, 1), bna = at(3, 1);
      psi = {a * ba, a * (1 - ba), (1 - a) * bna, (1 - a) * (1 - bna)};
    } else {
      // PsiAB below PsiA and PsiB, PsiA + PsiB - PsiAB below 1.
      at(1, 1) = 0.05;
      at(2, 1) = 0.3;
      at(3, 1) = 0.25;
      psi = {at(1, 1), at(2, 1) - at(1, 1), at(3, 1) - at(1, 1), 1 - at(2, 1) - at(3, 1) + at(1, 1)};
    }
    for (int j = 1; j <= 2; ++j) {
      const auto J = static_cast<std::size_t>(j - 1);
      pA[J] = at(4, j);
      pB[J] = at(5, j);
      const Real x = at(6, j), y = at(7, j), z = at(8, j);
      both[J] = conditional ? Joint{x * y, x * (1 - y), (1 - x) * z, (1 - x) * (1 - z)} : Joint{x, y, z, 1 - x - y - z};
    }
    double total = 0.0;
    for (const auto& h : every("11100100", 2, 2)) total += prob(h).p;
    EXPECT_NEAR(total, 1.0, 1e-14);
    for (const auto& h : every("1110010000.1.0..1.0.", 2, 2)) {
      SCOPED_TRACE(h);
      EXPECT_NEAR(prob(h).p, static_cast<double>(two_species(psi, both, pA, pB, h)), 1e-15);
    }
  }
}

// A derived probability that comes out negative is 0, and twice it is
// charged to the call's penalty: the states once per history, the joint
// outcome "none seen" once per survey made.
TEST_F(Occupancy, TwoSpeciesFloorsImpossibleStatesAtZeroWithThePenalty) {
  data("proc chmatrix occasions=2 groups=1 hist=1 etype=2SpecOccup;", "0000");
  at(1, 1) = 0.1;
  at(2, 1) = 0.8;
  at(3, 1) = 0.7;  // PsiA + PsiB - PsiAB = 1.4: no site is empty
  for (int j = 1; j <= 2; ++j) {
    at(4, j) = 0.5;
    at(5, j) = 0.5;
    at(6, j) = 0.6;
    at(7, j) = 0.3;
    at(8, j) = 0.3;  // rAB + rAb + raB = 1.2: r00 is 0
  }
  const double empty = 1 - 0.8 - 0.7 + 0.1, none_seen = 1 - 0.6 - 0.3 - 0.3;
  struct Case {
    const char* history;
    double p, penalty;
  } cases[] = {
      {"0000", 0.1 * 0.0 + 0.7 * 0.25 + 0.6 * 0.25, 2 * empty + 2 * 2 * none_seen},
      {"00..", 0.1 * 0.0 + 0.7 * 0.5 + 0.6 * 0.5, 2 * empty + 2 * none_seen},
      {"1101", 0.1 * 0.6 * 0.3, 2 * empty + 2 * 2 * none_seen},
      {"....", 0.1 + 0.7 + 0.6, 2 * empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    EXPECT_NEAR(prob(c.history).p, c.p, 1e-15);
    EXPECT_NEAR(ctx.penalty[1], c.penalty, 1e-15);
  }
  // PsiAB above PsiA: no site holds A alone, at its own cost.
  at(1, 1) = 0.35;
  at(2, 1) = 0.3;
  at(3, 1) = 0.5;
  at(8, 1) = at(8, 2) = 0.05;  // the outcomes of a survey sum to 0.95
  const ChprobResult r = prob("1010");
  EXPECT_NEAR(r.p, 0.35 * 0.3 * 0.3, 1e-15);
  EXPECT_NEAR(ctx.penalty[1], 2 * (0.3 - 0.35), 1e-15);
}

// ---- units nested in a site ----------------------------------------------------------

TEST_F(Occupancy, MultiScaleMatchesTheSumOverUnitsUsed) {
  // Three units of two surveys; the seventh occasion is no unit's and is refused below.
  data("proc chmatrix occasions=6 groups=1 hist=1 etype=MultScalOcc mixtures=2;", "10.011");
  spread(0.15, 0.85);
  std::vector<Real> theta(3);
  std::vector<std::vector<Real>> p(3, std::vector<Real>(2));
  for (int k = 1; k <= 3; ++k) {
    theta[static_cast<std::size_t>(k - 1)] = at(2, k);
    for (int l = 1; l <= 2; ++l) p[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(l - 1)] = at(3, k, 1, 1, l);
  }
  // Every history over "1", "0" and ".": the probability, and one in sum
  // over each pattern of unsampled occasions.
  std::map<std::string, double> sums;
  for (const auto& h : every("10.", 6)) {
    EXPECT_NEAR(prob(h).p, static_cast<double>(multiscale(at(1, 1), theta, p, h)), 1e-15) << h;
    std::string key = h;
    for (char& c : key) c = c == '.' ? '.' : '-';
    sums[key] += prob(h).p;
  }
  for (const auto& [key, sum] : sums) EXPECT_NEAR(sum, 1.0, 1e-14) << key;
}

TEST_F(Occupancy, CorrelatedDetectionsMatchTheSumOverAvailability) {
  data("proc chmatrix occasions=6 groups=1 hist=1 etype=OccClus mixtures=2;", "10.011");
  spread(0.15, 0.85);
  std::vector<Real> theta(3), stay(3);
  std::vector<std::vector<Real>> p(3, std::vector<Real>(2));
  for (int s = 1; s <= 3; ++s) {
    theta[static_cast<std::size_t>(s - 1)] = at(2, 1, 1, s, 1);
    stay[static_cast<std::size_t>(s - 1)] = at(3, 1, 1, s, 1);
    for (int k = 1; k <= 2; ++k) p[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(k - 1)] = at(4, s, 1, 1, k);
  }
  const Real stationary = theta[0] / (1 - stay[0] + theta[0]);
  double sum = 0.0;
  for (const auto& h : every("10", 6)) {
    EXPECT_NEAR(prob(h).p, static_cast<double>(chained(at(1, 1), theta, stay, p, h, stationary)), 1e-15) << h;
    sum += prob(h).p;
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
  EXPECT_NEAR(prob("......").p, 1.0, 1e-15);
  // The covariate FIRSTSEGID starts the chain: below -0.5 at Theta, above
  // 0.5 at Theta', between them at the stationary value; ICVALUES override
  // the record's own value.
  data_set.nicovs = 1;
  data_set.icname.deallocate();
  data_set.icname.allocate(1);
  data_set.icname(1).text = "FIRSTSEGID";
  data_set.encounters.set_covariate_count(1);
  const Encounter_ref rec = data_set.encounters(1);
  for (auto [v, start] : {std::pair<double, Real>{-1.0, theta[0]}, {1.0, stay[0]}, {0.0, stationary}}) {
    rec.ind_covariates(1) = v;
    EXPECT_NEAR(prob("10.011").p, static_cast<double>(chained(at(1, 1), theta, stay, p, "10.011", start)), 1e-15);
  }
  model_.icvalues.deallocate();
  model_.icvalues.allocate(1);
  model_.icvalues(1) = 1.0;
  model_.nicvalues = 1;
  rec.ind_covariates(1) = -1.0;
  EXPECT_NEAR(prob("10.011").p, static_cast<double>(chained(at(1, 1), theta, stay, p, "10.011", stay[0])), 1e-15);
}

TEST_F(Occupancy, RelaxedClosureMatchesTheSumOverArrivalAndDeparture) {
  data("proc chmatrix occasions=4 groups=1 hist=1 etype=OccRelClos;", "0110");
  spread(0.05, 0.3);
  at(1, 1) = 0.6;
  auto pent = [&](int i) -> Real { return at(2, i); };
  auto d = [&](int i) -> Real { return at(3, i); };
  auto p = [&](int i) -> Real { return at(4, i); };
  for (int j = 1; j <= 4; ++j) at(4, j) += 0.4;
  double sum = 0.0;
  for (const auto& h : every("10", 4)) {
    const Real expected = 0.6L * season(pent, d, p, h) + (h.find('1') == std::string::npos ? 0.4L : 0.0L);
    EXPECT_NEAR(prob(h).p, static_cast<double>(expected), 1e-15) << h;
    sum += prob(h).p;
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
  EXPECT_NEAR(prob("1.0.").p, static_cast<double>(0.6L * season(pent, d, p, "1.0.")), 1e-15);
  // Any code other than "0" and "." is a detection.
  EXPECT_EQ(prob("0210").p, prob("0110").p);
  EXPECT_NEAR(prob("....").p, 1.0, 1e-15);
}

TEST_F(Occupancy, RobustRelaxedClosureMatchesTheSumOverSeasonsAndArrivals) {
  // Seasons of 2, 1 and 2 occasions.
  data("proc chmatrix occasions=5 groups=1 hist=1 etype=RDOccuRelClos;", "01010", "time interval 0 1 1 0;");
  spread(0.1, 0.4);
  const std::vector<int> from{1, 3, 4}, length{2, 1, 2};
  auto season_of = [&](int N, const std::string& h) {
    const std::string part = h.substr(static_cast<std::size_t>(from[N - 1] - 1), static_cast<std::size_t>(length[N - 1]));
    return season([&](int i) -> Real { return at(4, 1, N, 1, i); }, [&](int i) -> Real { return at(5, 1, N, 1, i); },
                  [&](int i) -> Real { return at(6, 1, N, 1, i); }, part);
  };
  for (int N = 1; N <= 3; ++N)
    for (int i = 1; i <= length[static_cast<std::size_t>(N - 1)]; ++i) at(6, 1, N, 1, i) += 0.3;
  double sum = 0.0;
  for (const auto& h : every("10", 5)) {
    // Occupancy of each season by the chain of Psi, Epsilon and Gamma.
    Real total = 0;
    for (unsigned z = 0; z < 8; ++z) {
      auto occ = [&](int N) { return ((z >> (N - 1)) & 1u) != 0; };
      Real w = occ(1) ? at(1, 1) : 1 - at(1, 1);
      for (int N = 1; N < 3; ++N) {
        const Real stays = occ(N) ? 1 - at(2, N) : at(3, N);
        w *= occ(N + 1) ? stays : 1 - stays;
      }
      for (int N = 1; N <= 3; ++N) {
        const std::string part =
            h.substr(static_cast<std::size_t>(from[static_cast<std::size_t>(N - 1)] - 1), static_cast<std::size_t>(length[static_cast<std::size_t>(N - 1)]));
        w *= occ(N) ? season_of(N, h) : (part.find('1') == std::string::npos ? 1 : 0);
      }
      total += w;
    }
    EXPECT_NEAR(prob(h).p, static_cast<double>(total), 1e-15) << h;
    sum += prob(h).p;
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
}

TEST_F(Occupancy, RobustMultiScaleMatchesTheSumOverSeasonsAndUnits) {
  // Two seasons of two units of two surveys.
  data("proc chmatrix occasions=8 groups=1 hist=1 etype=RDMultScalOcc mixtures=2;", "10000100",
       "time interval 0 0 0 1 0 0 0;");
  ASSERT_EQ(data_set.nprimy, 2);
  spread(0.15, 0.85);
  double sum = 0.0;
  for (const auto& h : every("10", 8)) {
    Real total = 0;
    for (unsigned z = 0; z < 4; ++z) {
      auto occ = [&](int N) { return ((z >> (N - 1)) & 1u) != 0; };
      Real w = occ(1) ? at(1, 1) : 1 - at(1, 1);
      const Real stays = occ(1) ? 1 - at(2, 1) : at(3, 1);
      w *= occ(2) ? stays : 1 - stays;
      for (int N = 1; N <= 2; ++N) {
        const std::string part = h.substr(static_cast<std::size_t>(4 * (N - 1)), 4);
        if (!occ(N)) {
          w *= part.find('1') == std::string::npos ? 1 : 0;
          continue;
        }
        std::vector<Real> theta{at(4, 1, N, 1, 1), at(4, 1, N, 1, 2)};
        std::vector<std::vector<Real>> p{{at(5, 1, N, 1, 1), at(5, 1, N, 1, 2)}, {at(5, 2, N, 1, 1), at(5, 2, N, 1, 2)}};
        // The site is known occupied here: the multi-scale sum with Psi 1.
        w *= multiscale(1, theta, p, part);
      }
      total += w;
    }
    EXPECT_NEAR(prob(h).p, static_cast<double>(total), 1e-15) << h;
    sum += prob(h).p;
  }
  EXPECT_NEAR(sum, 1.0, 1e-14);
}

}  // namespace
