// The objective, its gradient, the shared routine's frame and live recaptures.
#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <cmath>
#include <utility>
#include <random>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "estimate/live_study.h"
#include "estimate/model_fixture.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/design.h"
#include "support/near.h"
#include "support/stop.h"
#include "input/data_set.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// Data and a model read from text, ready for the objective.
class HistorySum : public vorl_test::ModelTest {};

using vorl_test::expit;

// The probability of a live-recapture history after its release, written out
// directly from survival and capture terms (independent of the routine).
double cjs_history(const std::string& h, const std::vector<double>& phi, const std::vector<double>& p,
                   const std::vector<double>& interval) {
  const int k = static_cast<int>(h.size());
  int f = 0, last_seen = 0;
  for (int j = 0; j < k; ++j)
    if (h[static_cast<std::size_t>(j)] == '1') {
      if (!f) f = j + 1;
      last_seen = j + 1;
    }
  double prob = 1.0;
  for (int j = f; j < last_seen; ++j) {
    prob *= std::pow(phi[static_cast<std::size_t>(j - 1)], interval[static_cast<std::size_t>(j - 1)]);
    prob *= h[static_cast<std::size_t>(j)] == '1' ? p[static_cast<std::size_t>(j)] : 1 - p[static_cast<std::size_t>(j)];
  }
  // chi: not seen again after the last capture.
  double chi = 1.0;
  for (int j = k - 1; j >= last_seen; --j) {
    const double s = std::pow(phi[static_cast<std::size_t>(j - 1)], interval[static_cast<std::size_t>(j - 1)]);
    chi = (1 - s) + s * (1 - p[static_cast<std::size_t>(j)]) * chi;
  }
  return prob * chi;
}

}  // namespace

TEST_F(HistorySum, MinusTwiceTheLogLikelihoodOfALiveRecaptureStudy) {
  // Phi(.) p(.) on four occasions; the frequencies include a loss on capture.
  model("proc chmatrix occasions=4 groups=1 hist=5 etype=live;\n1011 7;\n1100 5;\n0110 -2;\n0101 3;\n"
        "proc estimate;\ngroup=1 Phi rows=3 cols=3 triang constant=1;\ngroup=1 p rows=3 cols=3 triang constant=2;\n"
        "design matrix constraints=2 covariates=2 identity;");
  const double b1 = 0.4, b2 = -0.2;
  const double phi = expit(b1), p = expit(b2);
  std::vector<double> phis(3, phi), ps(4, p), t(3, 1.0);
  double loglike = 7 * std::log(cjs_history("1011", phis, ps, t)) + 5 * std::log(cjs_history("1100", phis, ps, t)) +
                   3 * std::log(cjs_history("0101", phis, ps, t));
  // Lost at its last capture on occasion 3: nothing is said after the removal.
  loglike += 2 * std::log(phi * p);
  model_.report_first_evaluation = true;
  model_.name = "{Phi(.)p(.)}";
  double f = 0.0;
  const ObjectiveTerms terms = objective_terms({b1, b2}, f);
  EXPECT_NEAR(f, -2 * loglike, 1e-12 * std::fabs(loglike));
  EXPECT_EQ(terms.penalty, 0.0);
  EXPECT_EQ(terms.minus2lnl, f);
  const std::string expected = " Results from first iteration:\n  -2logL Initial {Phi(.)p(.)} = " + listing.f14(f) +
                               "\n  Penalty Initial {Phi(.)p(.)} = " + listing.f14(0.0) + "\n";
  EXPECT_NE(listing_text().find(expected), std::string::npos) << listing_text();
  EXPECT_FALSE(model_.report_first_evaluation);
  objective({b1, b2});
  EXPECT_EQ(listing_text().find("Results from first iteration:"), listing_text().rfind("Results from first iteration:"));
}

TEST(LiveRecaptures, ContinuationsOfAReleaseSumToOne) {
  input::DataSet data_set;  // the study's dimensions
  model::Model model_;        // the model: its PIMs
  model_.data_set = &data_set;
  ChprobContext ctx{.model = &model_, .data = &data_set};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  for (int k = 2; k <= 6; ++k) {
    for (int timevy : {0, 1}) {
      data_set.noccas = k;
      data_set.timevy = timevy;
      data_set.timint.deallocate();
      data_set.timint.allocate(k);
      for (int j = 1; j <= k; ++j) data_set.timint(j) = timevy ? static_cast<float>(0.5 + j) : 1.0f;
      // Triangular PIMs: Phi of release cohort r, interval j is real r*k+j; p follows.
      model_.pims.deallocate();
      model_.pims.allocate(2, 1, 1, 1);
      std::vector<double> parm;
      for (int type = 1; type <= 2; ++type) {
        Pim& m = model_.pims(type, 1, 1, 1);
        m.pimrows.allocate(k);
        for (int r = 1; r <= k; ++r) {
          m.pimrows(r).col.allocate(Bounds(r, k));
          for (int c = r; c <= k; ++c) {
            parm.push_back(u(rng));
            m.pimrows(r).col(c) = static_cast<int>(parm.size());
          }
        }
      }
      for (int f = 1; f < k; ++f) {
        double total = 0.0;
        const int free_cells = k - f;
        for (int bits = 0; bits < (1 << free_cells); ++bits) {
          std::vector<Cell2> h(static_cast<std::size_t>(k), make_cell("00"));
          h[static_cast<std::size_t>(f - 1)] = make_cell("10");
          for (int j = 0; j < free_cells; ++j)
            if (bits & (1 << j)) h[static_cast<std::size_t>(f + j)] = make_cell("10");
          const auto r = live_recaptures(ctx, h, 1, 1, 0, parm.data());
          total += r.p;
          EXPECT_NEAR(r.logp, std::log(std::max(r.p, 2.2250738585072014e-308)), 1e-15);
        }
        EXPECT_NEAR(total, 1.0, 1e-14) << "occasions " << k << " release " << f << " timevy " << timevy;
      }
    }
  }
  data_set.timevy = 0;
}

TEST(LiveRecaptures, EdgeCasesOfTheRecursion) {
  input::DataSet data_set;  // the study's dimensions
  model::Model model_;        // the model: its PIMs
  model_.data_set = &data_set;
  ChprobContext ctx{.model = &model_, .data = &data_set};
  data_set.noccas = 3;
  data_set.timevy = 0;
  model_.pims.deallocate();
  model_.pims.allocate(2, 1, 1, 1);
  // Phi(t) = 0.8, 0.6 (reals 1, 2); p(t) = 0.5, 0.7 (reals 3, 4), same for every cohort.
  for (int type = 1; type <= 2; ++type) {
    Pim& m = model_.pims(type, 1, 1, 1);
    m.pimrows.allocate(3);
    for (int r = 1; r <= 3; ++r) {
      m.pimrows(r).col.allocate(Bounds(r, 3));
      for (int c = r; c <= 3; ++c) m.pimrows(r).col(c) = (type - 1) * 2 + c;
    }
  }
  const double parm[4] = {0.8, 0.6, 0.5, 0.7};
  auto P = [&](const char* a, const char* b, const char* c, int lost = 0) {
    std::vector<Cell2> h = {make_cell(a), make_cell(b), make_cell(c)};
    return live_recaptures(ctx, h, 1, 1, lost, parm).p;
  };
  EXPECT_DOUBLE_EQ(P("10", "10", ".0"), 0.8 * 0.5);
  EXPECT_DOUBLE_EQ(P("10", "00", ".0"), 0.8 * 0.5 + 0.2);
  EXPECT_DOUBLE_EQ(P("10", ".0", "10"), 0.8 * 0.6 * 0.7);
  EXPECT_DOUBLE_EQ(P("10", "10", "00", 1), 0.8 * 0.5);
  EXPECT_EQ(P("00", "00", "10"), 1.0);
  EXPECT_EQ(P("10", "00", "00", 1), 1.0);
  data_set.timevy = 1;
  data_set.timint.deallocate();
  data_set.timint.allocate(3);
  data_set.timint(1) = 2.0f;
  data_set.timint(2) = 1.0f;
  EXPECT_DOUBLE_EQ(P("10", "00", "10"), std::pow(0.8, 2) * 0.5 * 0.6 * 0.7);
  data_set.timevy = 0;
}

TEST_F(HistorySum, SameValueForAnyThreadCountAndAsAPlainSerialSum) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  // Simulated data with an individual covariate and a design function.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  std::string input = "proc chmatrix occasions=6 groups=2 hist=3000 icovar=1 etype=live;\nicovariates w;\n";
  for (int a = 0; a < 3000; ++a) {
    std::string h(6, '0');
    int f = static_cast<int>(u(rng) * 5);
    h[static_cast<std::size_t>(f)] = '1';
    for (int j = f + 1; j < 6; ++j)
      if (u(rng) < 0.4) h[static_cast<std::size_t>(j)] = '1';
    input += h + (a % 2 ? " 1 0 " : " 0 1 ") + std::to_string(u(rng) * 4 - 2) + ";\n";
  }
  input += "proc estimate;\ngroup=1 Phi rows=5 cols=5 triang constant=1;\ngroup=1 p rows=5 cols=5 triang constant=2;\n"
           "group=2 Phi rows=5 cols=5 triang constant=3;\ngroup=2 p rows=5 cols=5 triang constant=4;\n"
           "design matrix constraints=4 covariates=3;\n1 w 0;\n1 0 EXP(PRODUCT(w 0.3));\n1 w 1;\n1 0 1;";
  model(input);
  const std::vector<double> b = {0.2, -0.4, 0.3};
  std::vector<double> values;
  for (int threads : {1, 2, 3, 8}) {
    omp_set_num_threads(threads);
    values.push_back(objective(b));
  }
  for (double v : values) EXPECT_EQ(v, values[0]);

  // A plain serial loop over the records, written here.
  __float128 sum = 0;
  FArray<double, 2> d = fit.design;
  std::vector<double> pr(static_cast<std::size_t>(model_.nlogit)), be(3);
  for (int i = 1; i <= data_set.nhist; ++i) {
    dm::reals_from_betas(listing, model_, transform_, 3, b.data(), pr.data(), be.data(), d, i, 1);
    for (int g = 1; g <= 2; ++g) {
      const float n = data_set.encounters(i).observed(g);
      if (n > 0)
        sum += static_cast<__float128>(n) *
               live_recaptures(ctx, data_set.encounters(i).enc_hist.span(), i, g, 0, pr.data()).logp;
    }
  }
  EXPECT_EQ(values[0], -2.0 * static_cast<double>(sum));
  omp_set_num_threads(1);
}

namespace {
double returned_probability = 0.5;
double remainder_penalty = 0.0;
ChprobResult fixed_probability(ChprobContext& ctx, std::span<const Cell2>, int, int, int, const double*) {
  ctx.penalty[1] += remainder_penalty;
  return {returned_probability, std::log(std::max(returned_probability, 2.2250738585072014e-308))};
}
}  // namespace

TEST_F(HistorySum, PenaltiesOfProbabilitiesOutsideTheUnitInterval) {
  model("proc chmatrix occasions=2 groups=1 hist=40 etype=live;\n" + [] {
    std::string s;
    for (int k = 0; k < 10; ++k) s += "1" + std::string(1, k % 2 ? '1' : '0') + " 3;\n";
    return s;
  }() + "proc estimate;\ngroup=1 Phi rows=1 cols=1 triang constant=1;\ngroup=1 p rows=1 cols=1 triang constant=2;\n"
        "design matrix constraints=2 covariates=2 identity;");
  model_.routines.chprob = fixed_probability;
  struct Case {
    double p, call_penalty, remainder;
  } cases[] = {{-0.001, -1000.0, 0.0}, {1.0000001, (1.0 - 1.0000001) * 1.0e6, 0.0}, {0.0, 0.0, 0.0},
               {1e-320, 0.0, 0.0},     {1.0, 0.0, 0.0},                          {0.3, 0.0, -0.25}};
  for (auto c : cases) {
    returned_probability = c.p;
    remainder_penalty = c.remainder;
    for (int threads : {1, 4}) {
      omp_set_num_threads(threads);
      double f = 0.0;
      const ObjectiveTerms terms = objective_terms({0.0, 0.0}, f);
      // Two pooled records, one call each: the penalty counts once per call.
      EXPECT_DOUBLE_EQ(terms.penalty, -2.0 * 2 * (c.call_penalty + c.remainder)) << c.p << " threads " << threads;
      const double logp = std::log(std::max(c.p, 2.2250738585072014e-308));
      EXPECT_DOUBLE_EQ(terms.minus2lnl, -2.0 * 30 * logp) << c.p;
      EXPECT_EQ(f, terms.minus2lnl + terms.penalty);
    }
  }
  omp_set_num_threads(1);
}

namespace {

// The gradient of -2 ln L of the live-recapture study under constant Phi and
// p, with respect to b1 = logit(Phi) and b2 = logit(p), derived by hand.
// A history first seen at f and last at l of k occasions has
//   ln P = (l - f) ln Phi + a ln p + c ln(1 - p) + ln chi(l),
// a and c the occasions f+1..l with and without a capture, and chi(j) the
// chance of no later capture: chi(k) = 1, chi(j) = (1 - Phi) + Phi (1 - p) chi(j+1),
// so that
//   dchi(j)/dPhi = -1 + (1 - p) chi(j+1) + Phi (1 - p) dchi(j+1)/dPhi,
//   dchi(j)/dp   = -Phi chi(j+1) + Phi (1 - p) dchi(j+1)/dp,
// and dPhi/db1 = Phi (1 - Phi), dp/db2 = p (1 - p).
std::array<double, 2> live_gradient(double b1, double b2) {
  const double phi = expit(b1), p = expit(b2);
  double d_phi = 0.0, d_p = 0.0;  // derivatives of ln L
  for (const auto& [h, n] : live_study::histories) {
    const int k = static_cast<int>(h.size());
    const int f = static_cast<int>(h.find('1')) + 1, l = static_cast<int>(h.rfind('1')) + 1;
    int a = 0, c = 0;
    for (int j = f + 1; j <= l; ++j) (h[static_cast<std::size_t>(j - 1)] == '1' ? a : c) += 1;
    double chi = 1.0, chi_phi = 0.0, chi_p = 0.0;
    for (int j = k - 1; j >= l; --j) {
      const double next = chi;
      chi = (1 - phi) + phi * (1 - p) * next;
      chi_phi = -1 + (1 - p) * next + phi * (1 - p) * chi_phi;
      chi_p = -phi * next + phi * (1 - p) * chi_p;
    }
    d_phi += n * ((l - f) / phi + chi_phi / chi);
    d_p += n * (a / p - c / (1 - p) + chi_p / chi);
  }
  return {-2 * d_phi * phi * (1 - phi), -2 * d_p * p * (1 - p)};
}

}  // namespace

TEST_F(HistorySum, GradientAgreesWithTheAnalyticLiveRecaptureGradient) {
  model(live_study::data_section() +
        "proc estimate;\ngroup=1 Phi rows=4 cols=4 triang constant=1;\ngroup=1 p rows=4 cols=4 triang constant=2;\n"
        "design matrix constraints=2 covariates=2 identity;");
  // The difference quotients of an objective near 300 with steps near 2e-8
  // carry a rounding error of about 1e-16 * 300 / 2e-8 = 1.5e-6 and, forward,
  // a truncation error of about the step times the curvature (below 100
  // here), 2e-6: both well inside 1e-4, while a wrong term of the gradient
  // would be off by far more.
  constexpr double tolerance = 1e-4;
  for (const auto& [b1, b2] : {std::pair{0.0, -3.0}, std::pair{1.2, 0.3}, std::pair{-0.7, 2.1}}) {
    const auto expected = live_gradient(b1, b2);
    x(1) = b1;
    x(2) = b2;
    const FArray<double, 1> entry = x;
    for (int central : {0, 1}) {
      model_.central_differences = central;
      FArray<double, 1> g(2);
      double f = 0.0;
      funcg(listing, model_, 2, x, f, g, parm, beta, fit.design);
      EXPECT_EQ(x.storage(), entry.storage());  // the betas come back bit for bit
      EXPECT_EQ(f, objective({b1, b2}));         // and f is the objective at them
      EXPECT_TRUE(vorl_test::near(f, live_study::minus_two_loglike(expit(b1), expit(b2)), 1e-12));
      for (int i = 1; i <= 2; ++i)
        EXPECT_TRUE(vorl_test::near(g(i), expected[static_cast<std::size_t>(i - 1)], 0.0, tolerance))
            << "component " << i << " at (" << b1 << ", " << b2 << "), central " << central;
    }
  }
  // Without free betas the gradient is not touched.
  FArray<double, 1> none(1);
  none(1) = 99.0;
  double f = 0.0;
  funcg(listing, model_, 0, x, f, none, parm, beta, fit.design);
  EXPECT_EQ(none(1), 99.0);
}

TEST_F(HistorySum, SharedRoutineRefusesTypesWithoutAnArm) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  data_set.noccas = 2;
  std::vector<Cell2> h = {make_cell("10"), make_cell("00")};
  const double parm_values[2] = {0.5, 0.5};
  for (int type : {1, 2, 8, 170}) {
    data_set.dattyp = type;
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { chprob(ctx, h, 1, 1, 0, parm_values); }), "Incorrect value of DATTYP.")
        << type;
  }
}
