// The information matrix of the betas by the four variance methods, the
// table of history probabilities and the Jacobian diagnostic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "estimate/model_fixture.h"
#include "estimate/varmat.h"
#include "model/design.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;

namespace {

// A history-probability routine whose probabilities are linear in the first
// two real parameters, p = a + c1*parm1 + c2*parm2, one line per record and
// per lost-on-capture flag; with the identity link the derivatives with
// respect to the betas are the c's exactly.
struct Linear {
  double a = 0.5, c1 = 0.0, c2 = 0.0;
};
std::vector<Linear> linear_observed, linear_lost;
long linear_calls = 0;

ChprobResult linear_probability(ChprobContext& /*ctx*/, std::span<const Cell2>, int ihist, int, int lost,
                                const double* parm) {
  ++linear_calls;
  const auto& table = lost != 0 ? linear_lost : linear_observed;
  const Linear& l = table[static_cast<std::size_t>(ihist - 1)];
  const double p = l.a + l.c1 * parm[0] + l.c2 * parm[1];
  return {p, std::log(std::max(p, sm::minlog))};
}

bool same_bits(const FArray<double, 1>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size() * sizeof(double)) == 0;
}

// The percentages of the progress texts on the screen copy.
std::vector<int> percentages(const std::string& screen, const std::string& name) {
  std::vector<int> out;
  const std::string key = name + " VC Matrix: ";
  for (auto p = screen.find(key); p != std::string::npos; p = screen.find(key, p + 1)) {
    const auto end = screen.find("% done.", p);
    out.push_back(std::stoi(screen.substr(p + key.size(), end - p - key.size())));
  }
  return out;
}

const std::string live3 = "proc chmatrix occasions=3 groups=1 hist=";
const std::string pims1 =
    "proc estimate;\ngroup=1 Phi rows=2 cols=2 triang constant=1;\ngroup=1 p rows=2 cols=2 triang constant=2;\n";

}  // namespace

class Varmat : public ModelTest {};

// The rules of the three methods that do not evaluate the objective, each
// with its value worked out by hand from the linear probabilities at beta 0
// (one beta; both real parameters equal it, so c1 is the derivative).
TEST_F(Varmat, RulesOfTheHessianObservedAndExpectedMethods) {
  const double d = model_.deltax;
  struct Case {
    const char* name;
    int vartyp;
    std::string records;  // each "history frequency;"
    std::vector<Linear> observed, lost;
    double h_in;
    double expected;
    std::function<void()> tamper = [] {};
  };
  const std::vector<Case> cases = {
      {"Hessian halves what the optimiser left", 1, "110 6;\n101 4;", {{0.25, 0.5}, {0.25, -0.25}}, {}, -7.25,
       -3.625},
      // 6 c^2/a^2 + 2 c^2/a^2 (lost) + 4 c^2/a^2 = 24 + 0.5 + 4.
      {"Observed, with a loss on capture", 2, "110 6;\n110 -2;\n101 4;", {{0.25, 0.5}, {0.25, -0.25}},
       {{0.5, 0.25}, {0.5, 0}}, 99, 28.5},
      {"Observed, a record of frequency 0 adds nothing", 2, "110 6;\n011 0;", {{0.25, 0.5}, {0.0, 0.5}}, {}, 99,
       24.0},
      {"Observed, a cell of probability 0 adds nothing", 2, "110 6;\n011 3;", {{0.25, 0.5}, {0.0, 0.5}}, {}, 99,
       24.0},
      // u(1) = 10, u(2) = 5: terms 10 + 2.5 + 0.625, remainders 1.25 and 0.625.
      {"Expected, sorted: one remainder per first occasion", 3, "110 6;\n101 4;\n011 5;",
       {{0.25, 0.5}, {0.25, -0.25}, {0.5, 0.25}}, {}, 99, 15.0},
      // Runs {110}, {011}, {101}: remainders 10*0.25/0.75, 5*0.0625/0.5, 10*0.0625/0.75.
      {"Expected, unsorted: a run per change of first occasion", 3, "110 6;\n011 5;\n101 4;",
       {{0.25, 0.5}, {0.5, 0.25}, {0.25, -0.25}}, {}, 99, 13.125 + 2.5 / 0.75 + 0.625 + 0.625 / 0.75},
      {"Expected, a cell at the step adds nothing", 3, "110 6;\n101 4;", {{d, 0.5}, {0.25, 0.25}}, {}, 99,
       2.5 + 10 * 0.75 * 0.75 / (0.75 - d)},
      {"Expected, no remainder for a run that accounts for 1 - step", 3, "110 6;\n101 4;",
       {{0.75, 0.5}, {0.25 - 0.5 * d, -0.25}}, {}, 99, 10 * 0.25 / 0.75 + 10 * 0.0625 / (0.25 - 0.5 * d)},
      // The middle record is made to have no release; the records around it
      // form one run: 10 + 2.5 + 1.25.
      {"Expected, a record without a live encounter adds nothing", 3, "110 6;\n011 5;\n101 4;",
       {{0.25, 0.5}, {0.5, 0.25}, {0.25, -0.25}}, {}, 99, 13.75,
       [this] { data_set.encounters(2).enc_hist(2) = make_cell("00"), data_set.encounters(2).enc_hist(3) = make_cell("00"); }},
      {"Expected, a release code outside the strata adds nothing", 3, "110 6;\n011 5;\n101 4;",
       {{0.25, 0.5}, {0.5, 0.25}, {0.25, -0.25}}, {}, 99, 13.75,
       [this] { data_set.encounters(2).enc_hist(2) = make_cell("X0"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int n_records = 0;
    for (char ch : c.records) n_records += ch == '\n';
    model(live3 + std::to_string(n_records + 1) + " etype=live;\n" + c.records + "\n" + pims1 +
              "design matrix constraints=2 covariates=1;\n1;\n1;",
          sm::Link::identity);
    ASSERT_EQ(data_set.nhist, static_cast<int>(c.observed.size()));
    c.tamper();
    linear_observed = c.observed;
    linear_lost = c.lost;
    linear_lost.resize(c.observed.size());
    model_.routines.chprob = linear_probability;
    model_.variance_procedure = c.vartyp;
    set_betas({0.0});
    const std::vector<double> entry(x.begin(), x.end());
    FArray<double, 1> h(1);
    h(1) = c.h_in;
    model_.report_first_evaluation = true;  // every evaluation of the objective clears it
    linear_calls = 0;
    varmat(listing, model_, 1, h, cellpr, x, parm, beta, fit.design);
    EXPECT_TRUE(near(h(1), c.expected, 1e-7)) << c.name;
    EXPECT_TRUE(same_bits(x, entry));
    for (int i = 1; i <= data_set.nhist; ++i) {
      EXPECT_EQ(cellpr(1, 1, i), c.observed[static_cast<std::size_t>(i - 1)].a);
      EXPECT_EQ(cellpr(2, 1, i),
                data_set.encounters(i).lost_on_capture(1) > 0 ? c.lost[static_cast<std::size_t>(i - 1)].a : 0.0);
    }
    EXPECT_TRUE(model_.report_first_evaluation);
    model_.report_first_evaluation = false;
    EXPECT_EQ(screen().find("VC Matrix"), std::string::npos);
    if (c.vartyp == 1) {
      // Only the probability table was computed.
      long cells = 0;
      for (int i = 1; i <= data_set.nhist; ++i) cells += 1 + (data_set.encounters(i).lost_on_capture(1) > 0);
      EXPECT_EQ(linear_calls, cells);
    }
  }
}

// The second-difference method: 1 + 2n(n+1) evaluations of the objective, a
// progress text before each pair of betas whose percentage only grows, and
// the betas and real parameters at the estimates afterwards.
TEST_F(Varmat, SecondDifferencesCountEvaluationsAndShowProgress) {
  const std::string long_name(90, 'M');
  struct Case {
    int n;
    std::vector<int> shown;
  } cases[] = {{1, {}}, {2, {100}}, {3, {33, 67, 100}}, {5, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::string design = "design matrix constraints=2 covariates=" + std::to_string(c.n) + ";\n";
    for (int row = 1; row <= 2; ++row) {
      for (int k = 1; k <= c.n; ++k) design += (k == 1 || (k + row) % 2 == 0) ? "1 " : "0 ";
      design += ";\n";
    }
    model(live3 + "2 etype=live;\n110 5;\n" + pims1 + design, sm::Link::identity);
    linear_observed = {{0.3, 0.1, -0.05}};
    linear_lost = {{}};
    model_.routines.chprob = linear_probability;
    model_.variance_procedure = 4;
    model_.name = long_name;
    std::vector<double> b = {0.1, -1.3, 2.7, 0.2, -0.4};
    b.resize(static_cast<std::size_t>(c.n));
    set_betas(b);
    FArray<double, 1> h(c.n * (c.n + 1) / 2);
    linear_calls = 0;
    const std::string before = screen();
    varmat(listing, model_, c.n, h, cellpr, x, parm, beta, fit.design);
    // One call for the probability table; then one per evaluation.
    EXPECT_EQ(linear_calls - 1, 1 + 2 * c.n * (c.n + 1));
    EXPECT_TRUE(same_bits(x, b));
    const std::string shown = screen().substr(before.size());
    EXPECT_EQ(percentages(shown, long_name.substr(0, 80)), c.shown);
    EXPECT_EQ(shown.find(long_name.substr(0, 81)), std::string::npos);
    // The real parameters are those of the estimates again.
    std::vector<double> reals(static_cast<std::size_t>(model_.nlogit)), all(b.size());
    FArray<double, 2> d = fit.design;
    dm::reals_from_betas(listing, model_, transform_, c.n, b.data(), reals.data(), all.data(), d, 1, 1);
    for (int i = 1; i <= model_.nlogit; ++i) EXPECT_EQ(parm(i), reals[static_cast<std::size_t>(i - 1)]);
  }
}

namespace {

// Three occasions, Phi and p constant: the probabilities of every history of
// the two release cohorts with their derivatives in Phi and p, written out.
struct CellForm {
  double pi, dphi, dp;
};
std::vector<CellForm> cjs3_cells(double f, double p) {
  const CellForm a{f * f * p * p, 2 * f * p * p, 2 * f * f * p};                 // 111
  const CellForm b{f * p - f * f * p * p, p - 2 * f * p * p, f - 2 * f * f * p};  // 110
  const CellForm c{f * f * p - f * f * p * p, 2 * f * p - 2 * f * p * p, f * f - 2 * f * f * p};  // 101
  const CellForm d{1 - a.pi - b.pi - c.pi, -(a.dphi + b.dphi + c.dphi), -(a.dp + b.dp + c.dp)};  // 100
  const CellForm e{f * p, p, f};                                                  // 011
  const CellForm g{1 - f * p, -p, -f};                                            // 010
  return {a, b, c, d, e, g};
}

// Expected frequencies of 1024 releases on occasion 1 and 512 on occasion 2
// under Phi = 0.75 and p = 0.5: whole numbers, so the estimates are exactly
// logit(0.75) = ln 3 and logit(0.5) = 0.
const std::string cjs3_data =
    "proc chmatrix occasions=3 groups=1 hist=6 etype=live;\n111 144;\n110 240;\n101 144;\n100 496;\n011 192;\n"
    "010 320;\n";
const std::string cjs3_model = pims1 + "design matrix constraints=2 covariates=2 identity;";

// Fisher information of the two logit betas: the sum over the cells of each
// cohort of R * grad(pi) grad(pi)' / pi.
std::vector<std::vector<double>> cjs3_information(int groups = 1) {
  const double f = 0.75, p = 0.5;
  const auto cells = cjs3_cells(f, p);
  std::vector<std::vector<double>> info(2, std::vector<double>(2, 0.0));
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const double R = k < 4 ? 1024 : 512;
    const double g1 = cells[k].dphi * f * (1 - f), g2 = cells[k].dp * p * (1 - p);
    info[0][0] += groups * R * g1 * g1 / cells[k].pi;
    info[0][1] += groups * R * g1 * g2 / cells[k].pi;
    info[1][1] += groups * R * g2 * g2 / cells[k].pi;
  }
  info[1][0] = info[0][1];
  return info;
}

}  // namespace

TEST_F(Varmat, FourMethodsGiveTheInformationOfAThreeOccasionStudy) {
  model(cjs3_data + cjs3_model);
  const std::vector<double> estimates = {std::log(3.0), 0.0};
  const auto fisher = cjs3_information();
  // The probability table: the cells written out above, in record order.
  const auto cells = cjs3_cells(0.75, 0.5);
  for (int vartyp = 1; vartyp <= 4; ++vartyp) {
    SCOPED_TRACE(sm::varcalc[static_cast<std::size_t>(vartyp - 1)]);
    model_.variance_procedure = vartyp;
    set_betas(estimates);
    // The Hessian method starts from a Hessian of the objective: one by plain
    // differences of our own.
    FArray<double, 1> h = packed(numeric_information(estimates, 1e-4));
    for (double& v : h) v *= 2.0;
    varmat(listing, model_, 2, h, cellpr, x, parm, beta, fit.design);
    EXPECT_TRUE(same_bits(x, estimates));
    EXPECT_TRUE(near(h(1), fisher[0][0], 1e-6));
    EXPECT_TRUE(near(h(2), fisher[0][1], 1e-6, 1e-6 * fisher[0][0]));
    EXPECT_TRUE(near(h(3), fisher[1][1], 1e-6));
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(near(cellpr(1, 1, i), cells[static_cast<std::size_t>(i - 1)].pi, 1e-14));
  }
}

TEST_F(Varmat, JacobianDiagnosticListsTheSingularValuesOfItsCrossProduct) {
  // Two groups with the same data: the columns of the second group repeat
  // those of the first, so J'J has the eigenvalues 2*lambda of one group's
  // and two zeros. One group's J'J is the sum over the histories of
  // grad(pi) grad(pi)'.
  std::string data = "proc chmatrix occasions=3 groups=2 hist=6 etype=live;\n111 144 144;\n110 240 240;\n"
                     "101 144 144;\n100 496 496;\n011 192 192;\n010 320 320;\n";
  model(data + "proc estimate;\ngroup=1 Phi rows=2 cols=2 triang constant=1;\n"
               "group=1 p rows=2 cols=2 triang constant=2;\ngroup=2 Phi rows=2 cols=2 triang constant=1;\n"
               "group=2 p rows=2 cols=2 triang constant=2;\ndesign matrix constraints=2 covariates=2 identity;");
  model_.debug = true;
  model_.variance_procedure = 1;
  model_.name = "{Phi(.)p(.)}";
  const std::vector<double> estimates = {std::log(3.0), 0.0};
  set_betas(estimates);
  double a = 0, b = 0, c = 0;
  for (const auto& cell : cjs3_cells(0.75, 0.5)) {
    const double g1 = cell.dphi * 0.75 * 0.25, g2 = cell.dp * 0.25;
    a += g1 * g1;
    b += g1 * g2;
    c += g2 * g2;
  }
  const double mid = 0.5 * (a + c), half = std::sqrt(0.25 * (a - c) * (a - c) + b * b);
  const double s1 = 2 * (mid + half), s2 = 2 * (mid - half);
  FArray<double, 1> h(3);
  varmat(listing, model_, 2, h, cellpr, x, parm, beta, fit.design);
  EXPECT_TRUE(same_bits(x, estimates));
  const std::string l = listing_text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(l, m, std::regex(R"( Jacobian S Vector \{Phi\(\.\)p\(\.\)\}:\n (.{14})(.{14})\n)")))
      << l;
  EXPECT_TRUE(near(std::stod(m[1]), s1, 1e-6));
  EXPECT_TRUE(near(std::stod(m[2]), s2, 1e-6));
  EXPECT_NE(l.find(" Jacobian Time to compute number of parameters was "), std::string::npos);
  const int count = s1 / s2 < 50 ? 2 : 1;
  EXPECT_NE(l.find(" Ratio Threshold =   50.00000      Max Gap (1/2) = "), std::string::npos) << l;
  EXPECT_NE(l.find(" Jacobian number of estimated Parameters {Phi(.)p(.)} = " + std::to_string(count) +
                   "          \n"),
            std::string::npos);
}

TEST_F(Varmat, ProbabilityTableTakesTheRealParametersOfEachRecord) {
  // Survival depends on an individual covariate: every record has its own
  // real parameters, and a loss on capture has its own cell.
  model("proc chmatrix occasions=3 groups=2 hist=4 icovar=1 etype=live;\nicovariates w;\n"
        "111 3 0 -1.0;\n110 2 -1 0.5;\n101 0 4 1.5;\n011 1 1 0.0;\n"
        "proc estimate;\ngroup=1 Phi rows=2 cols=2 triang constant=1;\ngroup=1 p rows=2 cols=2 triang constant=2;\n"
        "group=2 Phi rows=2 cols=2 triang constant=1;\ngroup=2 p rows=2 cols=2 triang constant=2;\n"
        "design matrix constraints=2 covariates=3;\n1 w 0;\n0 0 1;");
  ASSERT_EQ(model_.licovs, 1);
  const std::vector<double> b = {0.4, -0.6, 0.2};
  for (int vartyp : {1, 2}) {
    model_.variance_procedure = vartyp;
    set_betas(b);
    FArray<double, 1> h(6);
    varmat(listing, model_, 3, h, cellpr, x, parm, beta, fit.design);
    const double w[4] = {-1.0, 0.5, 1.5, 0.0};
    for (int i = 1; i <= 4; ++i) {
      const double phi = 1 / (1 + std::exp(-(b[0] + b[1] * w[i - 1]))), p = 1 / (1 + std::exp(-b[2]));
      // Written out per history: 111, 110, 101, 011 after their first release.
      const double seen[4] = {phi * p * phi * p, phi * p * (1 - phi * p), phi * (1 - p) * phi * p, phi * p};
      const double lost[4] = {0.0, phi * p, 0.0, 0.0};
      for (int g = 1; g <= 2; ++g) {
        EXPECT_TRUE(near(cellpr(1, g, i), seen[i - 1], 1e-14)) << i << " " << g;
        EXPECT_TRUE(near(cellpr(2, g, i), g == 2 && i == 2 ? lost[1] : 0.0, 1e-14));
      }
    }
    // After the Hessian method the reals are those of the last record;
    // after the others, those of record 1.
    const double w_left = vartyp == 1 ? 0.0 : -1.0;
    EXPECT_TRUE(near(parm(1), 1 / (1 + std::exp(-(b[0] + b[1] * w_left))), 1e-15));
  }
}
