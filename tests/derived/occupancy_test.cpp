// The derived parameters of occupancy: every set function against the
// formula of its quantity written out here (the recursion of the seasons'
// occupancy, the abundance distribution summed directly, products of the
// state probabilities), with the reals given by an identity design; the
// undefined ratios as "not a number" without a division by zero; and the
// printed sets of one season and of two states with their c-hat rules.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/derived_sets.h"
#include "derived/occupancy.h"
#include "estimate/model_fixture.h"
#include "input/data_set.h"
#include "model/data_module.h"
#include "support/near.h"
#include "support/test_chprob.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;

namespace {

class OccupancyDerived : public ModelTest {
 protected:
  // The data type's data (two groups) and a model whose PIMs name one real
  // per cell; the reals are the betas (identity link, or the log link the
  // data type imposes on a cell).
  // `data`: the occasions (and other options) of the PROC CHMATRIX
  // statement, ";", then the data statements and histories.
  void with(const std::string& etype, const std::string& data, const std::string& pims, const std::vector<double>& reals) {
    const int n = static_cast<int>(reals.size());
    model("proc chmatrix groups=2 hist=2 etype=" + etype + " " + data + "proc estimate link=identity;\n" +
              pims + " design matrix constraints=" + std::to_string(n) + " covariates=" + std::to_string(n) +
              " identity;\n",
          sm::Link::identity);
    std::vector<double> b = reals;
    for (int i = 1; i <= n; ++i)
      if (model_.lindex(i) == sm::Link::log) b[static_cast<std::size_t>(i - 1)] = std::log(reals[static_cast<std::size_t>(i - 1)]);
    set_betas(b);
    v.allocate(n, n);
    vcrmat.allocate(n, n);
  }
  std::vector<double> values(const derived::SetFunction& f, int n) {
    DerivedCall call{static_cast<int>(x.extent()), x, parm, v, vcrmat, beta, fit.design, k, data_set};
    call.listing = &listing;
    call.model = &model_;
    FArray<double, 1> out(n);
    for (int i = 1; i <= n; ++i) out(i) = -12345.0;  // untouched marker
    f(call, out);
    std::vector<double> r;
    for (int i = 1; i <= n; ++i) r.push_back(out(i));
    return r;
  }
  DerivedCall call() {
    DerivedCall c{static_cast<int>(x.extent()), x, parm, v, vcrmat, beta, fit.design, k, data_set};
    c.listing = &listing;
    c.model = &model_;
    return c;
  }
  FArray<double, 2> v, vcrmat;
  int k = 0;
};

// Three seasons of 2, 3 and 2 surveys.
const std::string seasons_data =
    "occasions=7;\n time intervals 0 3 0 0 0.5 0;\n 1001001 3 2;\n 0000000 4 1;\n";

std::string season_pims(const std::string& first, int first_cols, const std::string& second, const std::string& third) {
  std::string s;
  for (int g = 1; g <= 2; ++g) {
    const int base = (g - 1) * (first_cols + 2 + (third.empty() ? 0 : 2)) + 1;
    const std::string G = " group=" + std::to_string(g) + " ";
    s += G + first + " rows=1 cols=" + std::to_string(first_cols) + " square time=" + std::to_string(base) + ";\n";
    s += G + second + " rows=1 cols=2 square time=" + std::to_string(base + first_cols) + ";\n";
    if (!third.empty()) s += G + third + " rows=1 cols=2 square time=" + std::to_string(base + first_cols + 2) + ";\n";
    for (int k = 1; k <= 3; ++k)
      s += G + "p Session " + std::to_string(k) + " rows=1 cols=" + std::to_string(k == 2 ? 3 : 2) + " square constant=99;\n";
  }
  return s;
}

// Psi of the first season, Epsilon and Gamma: the occupancy of every season
// by its recursion, its rate of change and odds ratio.
TEST_F(OccupancyDerived, OccupancyOfEverySeasonFromItsRecursion) {
  // Group 1: Psi 0.6, Epsilon 0.2 0.3, Gamma 0.1 0.4; group 2: Psi 0
  // (the rates of change are undefined), Epsilon 0.5 0.5, Gamma 0.2 0.25.
  std::vector<double> r = {0.6, 0.2, 0.3, 0.1, 0.4, 0.0, 0.5, 0.5, 0.2, 0.25};
  r.resize(99, 0.5);
  with("rdoccupeg", seasons_data, season_pims("Psi", 1, "Epsilon", "Gamma"), r);
  auto psi_of = [&](int g) {
    const std::size_t o = static_cast<std::size_t>(g - 1) * 5;
    std::vector<double> psi = {r[o]};
    for (int t = 0; t < 2; ++t)
      psi.push_back(psi.back() * (1 - r[o + 1 + static_cast<std::size_t>(t)]) + (1 - psi.back()) * r[o + 3 + static_cast<std::size_t>(t)]);
    return psi;
  };
  std::feclearexcept(FE_ALL_EXCEPT);
  const auto psi = values(derived::rdocc_psi, 6);
  const auto lam = values(derived::rdocc_lam2, 4);
  const auto lamp = values(derived::rdocc_lamp2, 4);
  EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
  for (int g = 1; g <= 2; ++g) {
    const auto want = psi_of(g);
    for (int t = 1; t <= 3; ++t)
      EXPECT_TRUE(near(psi[static_cast<std::size_t>((g - 1) * 3 + t - 1)], want[static_cast<std::size_t>(t - 1)], 1e-15));
  }
  const auto p1 = psi_of(1);
  for (int t = 0; t < 2; ++t) {
    const double now = p1[static_cast<std::size_t>(t)], next = p1[static_cast<std::size_t>(t + 1)];
    EXPECT_TRUE(near(lam[static_cast<std::size_t>(t)], next / now, 1e-15));
    EXPECT_TRUE(near(lamp[static_cast<std::size_t>(t)], (next / (1 - next)) / (now / (1 - now)), 1e-14));
  }
  // Group 2 starts empty: Lambda of its first interval is not a number,
  // Lambda' is 0; its second interval is defined.
  EXPECT_TRUE(std::isnan(lam[2]));
  EXPECT_EQ(lamp[2], 0.0);
  const auto p2 = psi_of(2);
  EXPECT_TRUE(near(lam[3], p2[2] / p2[1], 1e-15));
}

// Psi of every season with Epsilon or with Gamma: the other transition, and
// the rates of change of the modelled occupancies.
TEST_F(OccupancyDerived, TheTransitionThatCarriesOneSeasonToTheNext) {
  struct Case {
    std::string etype, given;
  };
  for (const Case& c : {Case{"rdoccuppe", "Epsilon"}, Case{"rdoccuppg", "Gamma"}}) {
    SCOPED_TRACE(c.etype);
    // Group 1: Psi 0.5 0.6 0.45, given 0.3 0.2; group 2: Psi 1 0.7 0, given
    // 0.1 0.4 (Gamma needs 1 - Psi, Epsilon and Lambda need Psi).
    std::vector<double> r = {0.5, 0.6, 0.45, 0.3, 0.2, 1.0, 0.7, 0.0, 0.1, 0.4};
    r.resize(99, 0.5);
    with(c.etype, seasons_data, season_pims("Psi", 3, c.given, ""), r);
    std::feclearexcept(FE_ALL_EXCEPT);
    const bool gamma = c.given == "Epsilon";
    const auto other = values(gamma ? derived::rdocc_gam : derived::rdocc_eps, 4);
    const auto lam = values(derived::rdocc_lam, 4);
    const auto lamp = values(derived::rdocc_lamp, 4);
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
    for (int g = 1; g <= 2; ++g)
      for (int t = 1; t <= 2; ++t) {
        const std::size_t o = static_cast<std::size_t>(g - 1) * 5, i = static_cast<std::size_t>((g - 1) * 2 + t - 1);
        const double now = r[o + static_cast<std::size_t>(t - 1)], next = r[o + static_cast<std::size_t>(t)],
                     x = r[o + 2 + static_cast<std::size_t>(t)];
        SCOPED_TRACE(std::to_string(g) + "," + std::to_string(t));
        // psi(t + 1) = psi(t) (1 - eps) + (1 - psi(t)) gam, solved for the other.
        const bool undefined = gamma ? now == 1.0 : now == 0.0;
        if (undefined) {
          EXPECT_TRUE(std::isnan(other[i]));
        } else {
          const double want = gamma ? (next - now * (1 - x)) / (1 - now) : 1 - (next - (1 - now) * x) / now;
          EXPECT_TRUE(near(other[i], want, 1e-14));
          const double e = gamma ? x : other[i], ga = gamma ? other[i] : x;
          EXPECT_TRUE(near(now * (1 - e) + (1 - now) * ga, next, 1e-14, 1e-15));
        }
        if (now == 0.0) {
          EXPECT_TRUE(std::isnan(lam[i]));
          EXPECT_EQ(lamp[i], 0.0);
        } else {
          EXPECT_TRUE(near(lam[i], next / now, 1e-15));
          if (now != 1.0) EXPECT_TRUE(near(lamp[i], (next / (1 - next)) / (now / (1 - now)), 1e-14));
        }
      }
  }
}

// ---- abundance-based occupancy ------------------------------------------------------

// Pr(N) of the Poisson or negative binomial, by its recursion in long double.
std::vector<long double> abundance(double lambda, double varadd, bool nb, int n) {
  std::vector<long double> pr(static_cast<std::size_t>(n) + 1);
  if (!nb) {
    pr[0] = std::exp(-static_cast<long double>(lambda));
    for (int N = 1; N <= n; ++N) pr[static_cast<std::size_t>(N)] = pr[static_cast<std::size_t>(N - 1)] * lambda / N;
  } else {
    const long double k = static_cast<long double>(lambda) * lambda / varadd, v = lambda / (lambda + varadd);
    pr[0] = std::pow(v, k);
    for (int N = 1; N <= n; ++N) pr[static_cast<std::size_t>(N)] = pr[static_cast<std::size_t>(N - 1)] * (k + N - 1) / N * (1 - v);
  }
  return pr;
}

// E(p-hat): the mean of 1 - (1 - r)^N over the occupied sites.
double expected_detection(double r, double lambda, double varadd, bool nb) {
  const auto pr = abundance(lambda, varadd, nb, 3000);
  long double s = 0;
  for (std::size_t N = 1; N < pr.size(); ++N) s += (1 - std::pow(1.0L - r, static_cast<long double>(N))) * pr[N];
  return static_cast<double>(s / (1 - pr[0]));
}

const std::string abundance_data = "occasions=3;\n 101 3 2;\n 000 4 1;\n";
std::string abundance_pims(bool nb) {
  std::string s;
  const int per = nb ? 3 : 2;
  for (int g = 1; g <= 2; ++g) {
    const std::string G = " group=" + std::to_string(g) + " ";
    const int b = (g - 1) * per;
    s += G + "r rows=1 cols=1 square constant=" + std::to_string(b + 1) + ";\n";
    s += G + "Lambda rows=1 cols=1 square constant=" + std::to_string(b + 2) + ";\n";
    if (nb) s += G + "VarAdd rows=1 cols=1 square constant=" + std::to_string(b + 3) + ";\n";
  }
  return s;
}

TEST_F(OccupancyDerived, OccupancyAndExpectedDetectionFromTheAbundance) {
  const InstalledChprob any_likelihood(routine_table);  // the data types' own are not needed here
  job.estimate_defaults.deltax = std::ldexp(1.0, -26);
  // Poisson: r, Lambda of two groups.
  with("occuprnpoisson", abundance_data, abundance_pims(false), {0.3, 2.5, 0.6, 0.8});
  auto psi = values(derived::psi_compute, 2);
  EXPECT_TRUE(near(psi[0], 1 - std::exp(-2.5), 1e-15));
  EXPECT_TRUE(near(psi[1], 1 - std::exp(-0.8), 1e-15));
  bool cut = false;
  auto e = values([&](DerivedCall& c, FArray<double, 1>& out) { derived::expectedphat_compute(c, out, cut); }, 2);
  EXPECT_FALSE(cut);
  // The sum ends within DELTAX of the mass and clamps p* to 1 - DELTAX.
  EXPECT_TRUE(near(e[0], expected_detection(0.3, 2.5, 0, false), 1e-7));
  EXPECT_TRUE(near(e[1], expected_detection(0.6, 0.8, 0, false), 1e-7));
  // Negative binomial: r, Lambda, VarAdd; a VarAdd lost against 1 takes
  // the size 1000 (not Lambda^2 / VarAdd), and then Lambda / (Lambda +
  // VarAdd) is 1.
  with("occuprnnegbin", abundance_data, abundance_pims(true), {0.3, 2.5, 4.0, 0.5, 1.5, 1e-17});
  psi = values(derived::psi_compute, 2);
  EXPECT_TRUE(near(psi[0], 1 - std::pow(2.5 / 6.5, 2.5 * 2.5 / 4.0), 1e-14));
  EXPECT_EQ(psi[1], 0.0);  // 1 - 1^1000
  e = values([&](DerivedCall& c, FArray<double, 1>& out) { derived::expectedphat_compute(c, out, cut); }, 2);
  EXPECT_FALSE(cut);
  EXPECT_TRUE(near(e[0], expected_detection(0.3, 2.5, 4.0, true), 1e-7));
}

// Every abundance and every DELTAX ends: large means stay finite (formed in
// logarithms), a tolerance lost against 1 ends at the bound and says so.
TEST_F(OccupancyDerived, ExpectedDetectionEndsForAnyMeanAndTolerance) {
  const InstalledChprob any_likelihood(routine_table);
  struct Case {
    double lambda, deltax;
    bool cut;
  };
  for (const Case& c : {Case{400.0, std::ldexp(1.0, -26), false}, Case{3.0, 1e-300, true}, Case{3.0, 0.25, false}}) {
    SCOPED_TRACE(c.lambda);
    job.estimate_defaults.deltax = c.deltax;  // the model read next takes it
    with("occuprnpoisson", abundance_data, abundance_pims(false), {0.3, c.lambda, 0.3, c.lambda});
    bool cut = false;
    const auto e = values([&](DerivedCall& call, FArray<double, 1>& out) { derived::expectedphat_compute(call, out, cut); }, 2);
    EXPECT_EQ(cut, c.cut);
    ASSERT_TRUE(std::isfinite(e[0]));
    if (c.deltax < 1e-10) {
      // Nearly every occupied site is detected when Lambda is large; the
      // exact mean otherwise.
      const double want = c.lambda > 100 ? 1 - c.deltax : expected_detection(0.3, c.lambda, 0, false);
      EXPECT_TRUE(near(e[0], want, 1e-7));
    } else {
      // A tolerance of 1/4 stops where three quarters of the mass is in.
      EXPECT_GT(e[0], 0.0);
      EXPECT_LT(e[0], 1.0);
    }
  }
}

// ---- two species, two states, community states, states over seasons -----------

TEST_F(OccupancyDerived, ProductsAndRatiosOfOccupancies) {
  const InstalledChprob any_likelihood(routine_table);
  const std::string data = "occasions=2;\n 11 3 2;\n 00 4 1;\n";
  auto pims3 = [](const std::vector<std::string>& names) {
    std::string s;
    int n = 0;
    for (int g = 1; g <= 2; ++g)
      for (const auto& name : names) s += " group=" + std::to_string(g) + " " + name + " rows=1 cols=2 square constant=" + std::to_string(++n) + ";\n";
    return s;
  };
  // Two species given jointly: PsiAB, PsiA, PsiB (and detections); their
  // cells have a character per species.
  const std::string pairs = "occasions=2;\n 1100 3 2;\n 0000 4 1;\n";
  with("2specoccup", pairs, pims3({"PsiAB", "PsiA", "PsiB"}), {0.2, 0.5, 0.6, 0.3, 0.4, 0.9});
  auto f = values(derived::sif, 2);
  EXPECT_TRUE(near(f[0], 0.2 / (0.5 * 0.6), 1e-15));
  EXPECT_TRUE(near(f[1], 0.3 / (0.4 * 0.9), 1e-15));
  // Species B given A: PsiA, PsiBA, PsiBa.
  with("2specconoccup", pairs, pims3({"PsiA", "PsiBA", "PsiBa"}), {0.4, 0.7, 0.2, 0.6, 0.3, 0.5});
  f = values(derived::sif, 2);
  const auto b = values(derived::psib, 2), ab = values(derived::psiab, 2);
  for (int g = 0; g < 2; ++g) {
    const double a = g == 0 ? 0.4 : 0.6, ba = g == 0 ? 0.7 : 0.3, bna = g == 0 ? 0.2 : 0.5;
    const double psib = a * ba + (1 - a) * bna;
    EXPECT_TRUE(near(b[static_cast<std::size_t>(g)], psib, 1e-15));
    EXPECT_TRUE(near(ab[static_cast<std::size_t>(g)], a * ba, 1e-15));
    // Both present over the product of the margins.
    EXPECT_TRUE(near(f[static_cast<std::size_t>(g)], a * ba / (a * psib), 1e-15));
  }
  // Two occupied states: Psi1 Psi2.
  with("msoccupancy", data, pims3({"Psi1", "Psi2"}), {0.8, 0.25, 0.5, 0.5});
  f = values(derived::psi1psi2, 2);
  EXPECT_TRUE(near(f[0], 0.2, 1e-15));
  EXPECT_TRUE(near(f[1], 0.25, 1e-15));
  // A data type with none of these parameters is left untouched.
  with("occupancy", data, pims3({"p", "Psi"}), {0.3, 0.4, 0.5, 0.6});
  EXPECT_EQ(values(derived::sif, 2)[0], -12345.0);
  EXPECT_EQ(values(derived::psi_compute, 2)[0], -12345.0);
  bool cut = false;
  EXPECT_EQ(values([&](DerivedCall& c, FArray<double, 1>& out) { derived::expectedphat_compute(c, out, cut); }, 2)[0], 0.0);
}

// Community states of two species from the f parameters in rows 1 .. 3 of
// position 1 (here the class shares of a four-class mixture stand there).
TEST_F(OccupancyDerived, CommunityStatesSumToOne) {
  std::string pims;
  for (int g = 1; g <= 2; ++g) {
    const int b = (g - 1) * 3;
    pims += " group=" + std::to_string(g) + " pi rows=3 cols=1 square;\n";
    for (int r = 1; r <= 3; ++r) pims += " " + std::to_string(b + r) + ";\n";
    pims += " group=" + std::to_string(g) + " p rows=4 cols=2 square constant=7;\n";
    pims += " group=" + std::to_string(g) + " Psi rows=1 cols=1 square constant=7;\n";
  }
  with("occuphet", "occasions=2 mixtures=4;\n 11 3 2;\n 00 4 1;\n", pims, {0.3, -0.4, 0.8, 1.1, 0.2, -0.5, 0.5});
  data_set.nspeciesocc = 2;
  FArray<int, 2> design(3, 3);
  design(1, 1) = 1;  // species 1 alone
  design(2, 2) = 1;  // species 2 alone
  design(3, 1) = design(3, 2) = design(3, 3) = 1;  // both
  const auto p = values([&](DerivedCall& c, FArray<double, 1>& out) { derived::multiocc_psi(c, out, design); }, 8);
  for (int g = 0; g < 2; ++g) {
    const double f1 = g == 0 ? 0.3 : 1.1, f2 = g == 0 ? -0.4 : 0.2, f3 = g == 0 ? 0.8 : -0.5;
    const double w[4] = {1.0, std::exp(f1), std::exp(f2), std::exp(f1 + f2 + f3)};
    const double D = w[0] + w[1] + w[2] + w[3];
    double sum = 0;
    for (int s = 0; s < 4; ++s) {
      EXPECT_TRUE(near(p[static_cast<std::size_t>(g * 4 + s)], w[s] / D, 1e-15)) << g << " " << s;
      sum += p[static_cast<std::size_t>(g * 4 + s)];
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
  data_set.nspeciesocc = 0;
}

// One occupied level (S = 1) over three seasons: the first season's state
// probabilities (1 - f0, f0), the matrices [[1 - q(1, t), q(1, t)],
// [1 - q(2, t), q(2, t)]] and the state vector carried through them; the
// positions 1, 2 and 3 of a model of Psi, Epsilon and Gamma hold f0 and q.
TEST_F(OccupancyDerived, StateTransitionsAndTheStateOfEverySeason) {
  std::vector<double> r = {0.6, 0.2, 0.3, 0.1, 0.4, 0.7, 0.5, 0.45, 0.2, 0.25};
  r.resize(99, 0.5);
  with("rdoccupeg", seasons_data, season_pims("Psi", 1, "Epsilon", "Gamma"), r);
  const auto phi = values(derived::phi_t, 16);
  const auto empty = values([](DerivedCall& c, FArray<double, 1>& out) { derived::phi_t_psi(c, out, 1); }, 6);
  const auto occupied = values([](DerivedCall& c, FArray<double, 1>& out) { derived::phi_t_psi(c, out, 2); }, 6);
  for (int g = 0; g < 2; ++g) {
    const std::size_t o = static_cast<std::size_t>(g) * 5;
    double s0 = 1 - r[o], s1 = r[o];
    EXPECT_TRUE(near(empty[static_cast<std::size_t>(g * 3)], s0, 1e-15));
    EXPECT_TRUE(near(occupied[static_cast<std::size_t>(g * 3)], s1, 1e-15));
    for (int t = 0; t < 2; ++t) {
      const double q1 = r[o + 1 + static_cast<std::size_t>(t)], q2 = r[o + 3 + static_cast<std::size_t>(t)];
      const double want[4] = {1 - q1, q1, 1 - q2, q2};
      for (int c = 0; c < 4; ++c) EXPECT_TRUE(near(phi[static_cast<std::size_t>(g * 8 + t * 4 + c)], want[c], 1e-15));
      const double n0 = s0 * (1 - q1) + s1 * (1 - q2), n1 = s0 * q1 + s1 * q2;
      s0 = n0;
      s1 = n1;
      EXPECT_TRUE(near(empty[static_cast<std::size_t>(g * 3 + t + 1)], s0, 1e-15));
      EXPECT_TRUE(near(occupied[static_cast<std::size_t>(g * 3 + t + 1)], s1, 1e-15));
    }
  }
}

// ---- printed sets -----------------------------------------------------------------

// The numbers of the rows after the last table of a title.
std::vector<std::vector<double>> rows_after(const std::string& text, const std::string& title) {
  std::vector<std::vector<double>> rows;
  std::size_t at = text.rfind(title);
  if (at == std::string::npos) return rows;
  at = text.find("------", at);
  std::istringstream lines(text.substr(text.find('\n', at) + 1));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::vector<double> v;
    double d;
    while (in >> d) v.push_back(d);
    if (v.size() < 5) break;
    rows.push_back(v);
  }
  return rows;
}

// One season: Psi of each group is its real; c-hat widens the printed
// standard error; two groups with one real print the same row.
TEST_F(OccupancyDerived, OneSeasonPrintsPsiWithCHat) {
  const std::string data = "occasions=2;\n 11 3 2;\n 00 4 1;\n";
  const std::string pims = " group=1 p rows=1 cols=2 square constant=1;\n group=1 Psi rows=1 cols=1 square constant=2;\n"
                           " group=2 p rows=1 cols=2 square constant=1;\n group=2 Psi rows=1 cols=1 square constant=2;\n";
  for (double chat : {1.0, 2.0}) {
    SCOPED_TRACE(chat);
    with("occupancy", data, pims, {0.4, 0.7});
    model_.name = "{m}";
    listing.maxlin = 0;
    vcrmat(2, 2) = 0.0016;
    vcrmat(1, 2) = vcrmat(2, 1) = 0.0002;
    vcrmat(1, 1) = 0.0009;
    for (int i = 1; i <= 2; ++i) parm(i) = i == 1 ? 0.4 : 0.7;
    DerivedCall c = call();
    c.chat = chat;
    c.positions.Psi = input::findpar(data_set, "Psi");
    derived::occupancy_single_season(c);
    const auto rows = rows_after(listing_text(), "Occupancy Estimates of {m}");
    ASSERT_EQ(rows.size(), 2u);
    const auto& row = rows.back();
    const double se = std::sqrt(0.0016 * chat);
    EXPECT_TRUE(near(row[1], 0.7, 1e-7));
    EXPECT_TRUE(near(row[2], se, 1e-6));
    // The logit interval: est / (est + C (1 - est)), C = exp(1.96 se / (est (1 - est))).
    const double C = std::exp(1.96 * se / (0.7 * 0.3));
    EXPECT_TRUE(near(row[3], 0.7 / (0.7 + C * 0.3), 1e-6));
    EXPECT_TRUE(near(row[4], 0.7 / (0.7 + 0.3 / C), 1e-6));
    // Group 1 names the same real.
    EXPECT_EQ(std::vector<double>(rows[0].begin() + 1, rows[0].end()), std::vector<double>(row.begin() + 1, row.end()));
    EXPECT_EQ(k, 0);
  }
}

// Psi1 * Psi2: the delta method over the two reals; c-hat enters the
// printed standard error and the limits.
TEST_F(OccupancyDerived, TwoStatesPrintTheProductWithCHat) {
  const std::string data = "occasions=2;\n 12 3 2;\n 00 4 1;\n";
  std::string pims;
  for (int g = 1; g <= 2; ++g)
    for (const char* name : {"Psi1", "Psi2", "p1", "p2", "Delta"}) {
      const std::string n = std::string(name) == "Psi1" ? "1" : std::string(name) == "Psi2" ? "2" : "3";
      pims += " group=" + std::to_string(g) + " " + name + " rows=1 cols=2 square constant=" + n + ";\n";
    }
  with("msoccupancy", data, pims, {0.8, 0.25, 0.5});
  model_.name = "{m}";
  listing.maxlin = 0;
  v(1, 1) = 0.01;
  v(2, 2) = 0.004;
  v(1, 2) = v(2, 1) = 0.001;
  DerivedCall c = call();
  c.chat = 4.0;
  derived::occupancy_two_states(c);
  const auto rows = rows_after(listing_text(), "Estimates of Psi1*Psi2 {m}");
  ASSERT_EQ(rows.size(), 2u);
  // d(ab) = b da + a db, the reals being the betas.
  const double var = 0.25 * 0.25 * 0.01 + 0.8 * 0.8 * 0.004 + 2 * 0.25 * 0.8 * 0.001;
  EXPECT_TRUE(near(rows[0][1], 0.2, 1e-7));
  EXPECT_TRUE(near(rows[0][2], std::sqrt(var * 4.0), 1e-5));
  const double se = std::sqrt(var * 4.0), C = std::exp(1.96 * se / (0.2 * 0.8));
  EXPECT_TRUE(near(rows[0][3], 0.2 / (0.2 + C * 0.8), 1e-5));
}

// A set with an undefined estimate warns once and prints it as it is.
TEST_F(OccupancyDerived, UndefinedEstimatesAreWarnedOfOnce) {
  // Group 2: Psi 1, 0 and 0.5.
  std::vector<double> r = {0.5, 0.6, 0.45, 0.3, 0.2, 1.0, 0.0, 0.5, 0.1, 0.4};
  r.resize(99, 0.5);
  with("rdoccuppe", seasons_data, season_pims("Psi", 3, "Epsilon", ""), r);
  model_.name = "{m}";
  listing.maxlin = 0;
  model_.period_count = 3;
  DerivedCall c = call();
  derived::occupancy_gamma_family(c);
  const std::string text = listing_text();
  const std::string warning = "Some Gamma estimates are not a number";
  ASSERT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning), text.rfind(warning));
  // Gamma of group 2's first interval divides by 1 - Psi = 0, Lambda of its
  // second by Psi = 0; Lambda' is 0 there.
  EXPECT_NE(text.find("Some Lambda estimates are not a number"), std::string::npos);
  EXPECT_EQ(text.find("Some Lambda' estimates"), std::string::npos);
}

}  // namespace
