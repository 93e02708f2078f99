// The count of estimable parameters from the singular values of the
// information matrix, and the variance-covariance matrix of the betas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "estimate/estimable.h"
#include "estimate/model_fixture.h"
#include "estimate/varmat.h"
#include "model/design.h"
#include "optimize/optimizers_module.h"
#include "optimize/optmiz.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace om = optimizers_module;
using namespace vorl_test;

namespace {

// FArray counts from 1 and std::vector from 0, so each element moves by one place. The same shift
// appears wherever the tests compare an FArray with a vector.
FArray<double, 1> values(const std::vector<double>& v) {
  FArray<double, 1> a(static_cast<int>(v.size()));
  for (int i = 1; i <= static_cast<int>(v.size()); ++i) a(i) = v[static_cast<std::size_t>(i - 1)];
  return a;
}

// Only the diagonal is assigned. The tests count on a new FArray holding zeros elsewhere, because
// the diagonal entries are then exactly the singular values.
FArray<double, 2> diagonal(const std::vector<double>& d) {
  const int n = static_cast<int>(d.size());
  FArray<double, 2> a(n, n);
  for (int i = 1; i <= n; ++i) a(i, i) = d[static_cast<std::size_t>(i - 1)];
  return a;
}

// Counts occurrences, overlapping ones included, because each search restarts one character after
// the last hit. The tests use it where a line must appear exactly once or not at all, which a
// plain find cannot tell.
int count_of(const std::string& text, const std::string& what) {
  int k = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

// Position k stands for the ratio s(k)/s(k+1). For {1e6, 1e5, 1, 0.5} the ratios are 10, 1e5 and
// 2, so the largest is at 2 and the next largest at 1. When there is a single ratio, or the first
// one is never exceeded, the next gap is reported as the same gap as the largest.
TEST(GapRule, LargestRatiosOfSuccessiveSingularValues) {
  struct Case {
    std::vector<double> s;
    int max_pos;
    double max_ratio;
    int next_pos;
    double next_ratio;
    // A gap counts only above 50. In {1e9, 1e7, 1e6, 1} the ratios 100 and 1e6 both pass, so the
    // count is the smaller of positions 1 and 3. When none passes, the count is the number of
    // values.
    int count;  // with the threshold 50
  } cases[] = {
      {{100, 10, 1}, 1, 10, 1, 10, 3},                // largest gap below the threshold: all
      {{1e6, 1e5, 1, 0.5}, 2, 1e5, 1, 10, 2},         // only the largest above: its position
      {{1e9, 1e7, 1e6, 1}, 3, 1e6, 1, 100, 1},        // both above: the smaller position
      {{1e8, 1e5, 1e2}, 1, 1000, 1, 1000, 1},         // a tie keeps the earlier position
      {{100, 1, 0.5, 0.001}, 3, 500, 1, 100, 1},      // ratios 100, 2, 500
      {{10, 1, 0, 0}, 2, inf, 1, 10, 2},              // 1/0 is a gap, 0/0 replaces nothing
      {{10, 1, -0.0, 0}, 2, inf, 1, 10, 2},           // a negative zero is a zero
      {{3, 2}, 1, 1.5, 1, 1.5, 2},
      {{300, 2}, 1, 150, 1, 150, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.s));
    // The zero rows pin down the division: 1/0 must give plus infinity even for -0.0, where plain
    // division would give minus infinity and lose the gap. 0/0 is NaN and must not displace a
    // stored ratio.
    const GapScan g = gap_scan(values(c.s), static_cast<int>(c.s.size()));
    EXPECT_EQ(g.max_pos, c.max_pos);
    EXPECT_EQ(g.max_ratio, c.max_ratio);
    EXPECT_EQ(g.next_pos, c.next_pos);
    EXPECT_EQ(g.next_ratio, c.next_ratio);
    EXPECT_EQ(gap_count(g, static_cast<int>(c.s.size()), 50.0), c.count);
  }
}

// The base SetUp runs first, so the values set here are the ones in force. The name {m} is
// repeated in every expected listing line, and with ncovs_nlbetas at 0 the results stay in the
// numbering of the free betas unless a test reads a model.
class Estimable : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    model_.name = "{m}";
    model_.ncovs_nlbetas = 0;
    listing.maxlin = 0;  // no page headers
    listing.color_output = 0;
  }
};

// The counts and their listing lines, from information matrices whose
// singular values are given (diagonal, in shuffled order).
TEST_F(Estimable, CountsByGapThresholdAndNumpar) {
  // In the expected lines a one-digit count is followed by ten blanks. They are part of the
  // compared text.
  const std::string tail(10, ' ');
  struct Case {
    std::vector<double> diag;
    // The threshold method counts singular values above 2 * maxg. With {5, 0.001} and maxg 0.01
    // the limit is 0.02, so one value remains. The rows with 1e-8 are below the smallest maxg for
    // which the method is applied, and there the gap count is returned for both.
    double maxg;
    // A nonzero numpar replaces both counts, even when it exceeds the matrix order, as 5 does for
    // the three values here, and it suppresses the gap and ratio lines.
    int numpar;
    // With two parameters the gap count is simply 2, although 5/0.001 = 5000 is far above 50. The
    // ratio rule is used in the rows with three or more values.
    int gap, threshold;
    std::string ratio_line;  // "" when none is written
  } cases[] = {
      {{10, 1, 100}, 1e-8, 0, 3, 3, " Ratio Threshold = 50.00 Max Gap (1/2) = 10.00 Next Max Gap (1/2) = 10.00\n"},
      {{1, 1e6, 0.5, 1e5}, 1e-8, 0, 2, 2,
       " Ratio Threshold = 50.00 Max Gap (2/3) = 1.0000E+5 Next Max Gap (1/2) = 10.00\n"},
      {{1e6, 1, 1e9, 1e7}, 1e-8, 0, 1, 1,
       " Ratio Threshold = 50.00 Max Gap (3/4) = 1.0000E+6 Next Max Gap (1/2) = 100.0\n"},
      {{1e2, 1e5, 1e8}, 1e-8, 0, 1, 1, " Ratio Threshold = 50.00 Max Gap (1/2) = 1000. Next Max Gap (1/2) = 1000.\n"},
      {{1e2, 1e5, 1e8}, 1e-8, 5, 5, 5, ""},
      // Gap 4; the threshold 2 * 2 keeps 10, 8 and 6 but not 4.
      {{4, 10, 0.01, 6, 8}, 2.0, 0, 4, 3,
       " Ratio Threshold = 50.00 Max Gap (4/5) = 400.0 Next Max Gap (3/4) = 1.500\n"},
      {{5, 0.001}, 1e-8, 0, 2, 2, ""},
      {{5, 0.001}, 0.01, 0, 2, 1, ""},
      {{}, 1.0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.diag) + " maxg " + std::to_string(c.maxg));
    const int n = static_cast<int>(c.diag.size());
    FArray<double, 2> vcmat = diagonal(c.diag), umat, v;
    FArray<double, 1> s;
    // Listing and screen text accumulate over the cases, so the lengths before the call mark where
    // this case's output begins.
    const std::string before = listing_text(), screen_before = screen();
    timing_module::PhaseClock clock;
    const ParameterCounts got = estmat_count_parameters(listing, model_, n, vcmat, c.maxg, c.numpar, s, umat, v, clock);
    const std::string l = listing_text().substr(before.size()), scr = screen().substr(screen_before.size());
    EXPECT_EQ(got.gap, c.gap);
    EXPECT_EQ(got.estimated, c.threshold);
    if (n > 0) {
      // The decomposition must return the values in descending order whatever their place on the
      // diagonal, since both counting methods depend on that order.
      std::vector<double> sorted = c.diag;
      std::sort(sorted.rbegin(), sorted.rend());
      for (int i = 1; i <= n; ++i) EXPECT_EQ(s(i), sorted[static_cast<std::size_t>(i - 1)]);
      EXPECT_EQ(l.find(" S Vector {m}:\n"), 0u) << l;
      // Only the fixed part of the timing line is checked, because the time itself changes from
      // run to run.
      EXPECT_NE(scr.find(" To invert VC matrix, CPU Time was "), std::string::npos);
    } else {
      EXPECT_EQ(l.find("S Vector"), std::string::npos);
    }
    if (c.ratio_line.empty())
      EXPECT_EQ(l.find("Ratio Threshold"), std::string::npos);
    else
      EXPECT_NE(l.find(c.ratio_line), std::string::npos) << l;
    const std::string gap_line = " Gap Method for Num. of Estimated Parameters {m} = " + std::to_string(c.gap) + tail;
    EXPECT_EQ(count_of(l, gap_line), c.numpar == 0 && n > 0 ? 1 : 0);
    // Three conditions must hold for the threshold line: no count given by the user, at least one
    // parameter, and a gradient large enough for the method to be applied.
    const bool threshold_line = c.numpar == 0 && n > 0 && c.maxg >= 1.1920928955078125e-7;
    if (threshold_line) {
      std::string f = listing.f14(2 * c.maxg);
      // Moves the leading blanks of the formatted number to its end, which left-justifies it
      // without changing the field width.
      f = f.substr(f.find_first_not_of(' ')) + std::string(f.find_first_not_of(' '), ' ');
      EXPECT_NE(l.find("\n Threshold {m} = " + f + tail + "\n"), std::string::npos) << l;
    } else {
      EXPECT_EQ(l.find(" Threshold {m}"), std::string::npos);
    }
    // The final line shows the larger of the two counts, while got.estimated holds the threshold
    // count. With gap 4 and threshold 3 the listing says 4 and the returned value is 3. Both lines
    // are written even for an empty matrix.
    const std::string counts =
        " Numerical Threshold Method for Num. of Estimated Parameters {m} = " + std::to_string(c.threshold) + tail +
        "\n Number of Estimated Parameters {m} = " + std::to_string(std::max(c.gap, c.threshold)) + tail + "\n";
    EXPECT_NE(l.find(counts), std::string::npos) << l;
    EXPECT_NE(scr.find(counts), std::string::npos) << scr;
    const std::string warning = "Number of parameters estimated from gap method (=" + std::to_string(c.gap) +
                                ") and threshold method (=" + std::to_string(c.threshold) +
                                ") differ.  Inspect full output.";
    // The warning and the table of ratios go together and appear only when the methods disagree,
    // which happens in the cases with maxg 2.0 and 0.01.
    EXPECT_EQ(count_of(l, warning), c.gap != c.threshold ? 1 : 0);
    EXPECT_EQ(count_of(l, " Ratios of S Vector {m}:\n"), c.gap != c.threshold ? 1 : 0);
  }
  // The ratios listed after the warning, five to a line.
  const std::string l = listing_text();
  // From the sorted values 10, 8, 6, 4, 0.01: 10/8 = 1.25, 8/6 = 1.333333, 6/4 = 1.5 and 4/0.01 =
  // 400.
  EXPECT_NE(l.find(" Ratios of S Vector {m}:\n   1/2    1.250000       2/3    1.333333       3/4    1.500000"
                   "       4/5    400.0000    \n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find(" Ratios of S Vector {m}:\n   1/2    5000.000    \n"), std::string::npos) << l;
}

TEST_F(Estimable, LoopReferenceTakesTheCountOnlyWhileItEqualsTheFreeBetas) {
  struct Case {
    int reference, nbeta, after;
  } cases[] = {{6, 6, 4}, {4, 6, 4}, {5, 6, 5}};
  for (const Case& c : cases) {
    int reference = c.reference;
    // The reference is changed in place. 6 equals the 6 free betas and becomes the count 4; 4 and
    // 5 do not equal 6 and stay, so a value already handed over is not replaced again.
    estmat_loop_handoff(reference, c.nbeta, 4);
    EXPECT_EQ(reference, c.after);
  }
}

// The inverse through the decomposition, expanded to all betas.
TEST_F(Estimable, InverseOfTheInformationExpandedToFixedBetas) {
  const std::vector<std::vector<double>> info = {{4.0, 1.0, -0.5}, {1.0, 3.0, 0.25}, {-0.5, 0.25, 2.0}};
  const auto expected = inverse(info);
  // Five betas, the second and fourth fixed: model reading numbers the free
  // ones 1, 2, 3.
  model("proc chmatrix occasions=3 groups=1 hist=2 etype=live;\n110 3;\n101 2;\nproc estimate;\n"
        "group=1 Phi rows=2 cols=2 triang time=1;\ngroup=1 p rows=2 cols=2 triang time=3;\n"
        "design matrix constraints=4 covariates=5;\n1 0 0 0 1;\n0 1 0 0 0;\n0 0 1 0 0;\n0 0 0 1 0;\n"
        "betafixed=2;\nbeta(2)=0.5;\nbeta(4)=-0.5;");
  // Entry i - 1 is the position of beta i among the free ones, with 0 for a fixed beta. The
  // assertions below confirm that model reading built the same map, on which the expected matrix
  // rests.
  const int place[5] = {1, 0, 2, 0, 3};
  ASSERT_EQ(model_.ncovs_nlbetas, 5);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(model_.bindex(i), place[i - 1]) << i;
  FArray<double, 2> vcmat(3, 3), umat, v;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) vcmat(i, j) = info[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  FArray<double, 1> s;
  FArray<int, 1> estimable;
  timing_module::PhaseClock clock;
  // This call must come first: it decomposes vcmat into the s, umat and v that estmat_vc_of_betas
  // consumes. The counts themselves are not needed here.
  estmat_count_parameters(listing, model_, 3, vcmat, 0.0, 0, s, umat, v, clock);
  EXPECT_EQ(estmat_vc_of_betas(listing, model_, 3, vcmat, s, umat, v, estimable), 0);
  // The second call releases s and umat, so they cannot be used for another inversion. v survives
  // and holds the inverse in the numbering of the free betas.
  EXPECT_FALSE(s.allocated());
  EXPECT_FALSE(umat.allocated());
  ASSERT_EQ(vcmat.extent(1), 5);
  ASSERT_EQ(vcmat.extent(2), 5);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) {
      // Beta 5 is the third free one, so vcmat(5, 1) must equal expected[2][0]. A row or column of
      // a fixed beta is zero throughout.
      const int a = place[i - 1], b = place[j - 1];
      const double want = a > 0 && b > 0 ? expected[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(b - 1)] : 0.0;
      EXPECT_TRUE(near(vcmat(i, j), want, 1e-13, 1e-15)) << i << "," << j;
      if (a > 0 && b > 0) {
        EXPECT_TRUE(near(v(a, b), vcmat(i, j), 1e-14));
      }
    }
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(estimable(i), 1);
}

// A singular value of zero (either sign, or too small to invert) leaves the
// other variances as they are instead of turning every element into NaN, and
// flags the betas of its singular vector; a NaN stays visible.
TEST_F(Estimable, ZeroSingularValueMarksItsBetaInsteadOfSpoilingEveryVariance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // 1e-320 is a subnormal number whose reciprocal overflows to infinity, so it has to be treated
    // like a zero. The NaN is not left out and must reach the result.
    double small;
    int left_out;
    bool nan_result;
  } cases[] = {{0.0, 1, false}, {-0.0, 1, false}, {1e-320, 1, false}, {nan, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.small);
    // s = (4, 2, small) with the vectors of a rotation in the plane of betas 1 and 3.
    const double r = std::sqrt(0.5);
    FArray<double, 1> s = values({4.0, 2.0, c.small});
    FArray<double, 2> umat(3, 3), v(3, 3), vcmat;
    // The third column, (r, 0, r), belongs to the small value. It involves betas 1 and 3 but not
    // 2, which decides the flags expected below.
    const double q[3][3] = {{r, 0, r}, {0, 1, 0}, {-r, 0, r}};  // columns are the singular vectors
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        umat(i, j) = q[i - 1][j - 1];
        v(j, i) = q[i - 1][j - 1];  // transposed, as the decomposition leaves it
      }
    FArray<int, 1> estimable;
    EXPECT_EQ(estmat_vc_of_betas(listing, model_, 3, vcmat, s, umat, v, estimable), c.left_out);
    if (c.nan_result) {
      // The NaN belongs to a vector with a component in beta 1, so that variance must show it. The
      // finite expectations below do not apply to this case.
      EXPECT_TRUE(std::isnan(vcmat(1, 1)));
      continue;
    }
    // The pseudo-inverse: (1/4) u1 u1' + (1/2) u2 u2'.
    EXPECT_DOUBLE_EQ(vcmat(1, 1), 0.125);
    // The first vector is (r, 0, -r), so this is (1/4) * r * r = 0.125, and element (1, 3) has the
    // opposite sign. Beta 2 gets 1/2 from the second vector alone.
    EXPECT_DOUBLE_EQ(vcmat(3, 3), 0.125);
    EXPECT_DOUBLE_EQ(vcmat(1, 3), -0.125);
    EXPECT_DOUBLE_EQ(vcmat(2, 2), 0.5);
    EXPECT_EQ(vcmat(1, 2), 0.0);
    EXPECT_EQ(estimable(1), 0);
    EXPECT_EQ(estimable(2), 1);
    EXPECT_EQ(estimable(3), 0);
  }
  // Through the decomposition: a beta that enters nothing.
  FArray<double, 2> vcmat = diagonal({4.0, 0.0, 2.0}), umat, v;
  // Couples betas 1 and 3 and leaves row and column 2 entirely zero, so the remaining 2 by 2 block
  // has an ordinary inverse to compare with.
  vcmat(1, 3) = vcmat(3, 1) = 1.0;
  FArray<double, 1> s;
  FArray<int, 1> estimable;
  timing_module::PhaseClock clock;
  estmat_count_parameters(listing, model_, 3, vcmat, 0.0, 0, s, umat, v, clock);
  EXPECT_EQ(s(3), 0.0);
  EXPECT_EQ(estmat_vc_of_betas(listing, model_, 3, vcmat, s, umat, v, estimable), 1);
  const auto sub = inverse({{4.0, 1.0}, {1.0, 2.0}});
  EXPECT_TRUE(near(vcmat(1, 1), sub[0][0], 1e-14));
  EXPECT_TRUE(near(vcmat(1, 3), sub[0][1], 1e-14));
  EXPECT_TRUE(near(vcmat(3, 3), sub[1][1], 1e-14));
  // A beta that was left out gets variance 0, not infinity. Only its flag of 0 in estimable
  // distinguishes this from a precise estimate.
  EXPECT_EQ(vcmat(2, 2), 0.0);
  EXPECT_EQ(estimable(1), 1);
  EXPECT_EQ(estimable(2), 0);
  EXPECT_EQ(estimable(3), 1);
}

namespace {

// A simulated live-recapture study: releases of `per_cohort` animals on each
// occasion but the last, survival phi(t) and capture p(t).
std::string simulated_live(int occasions, int per_cohort, const std::vector<double>& phi, const std::vector<double>& p,
                           unsigned seed) {
  // A fixed seed gives the same study on every run with a given standard library. The
  // distribution's algorithm may differ between libraries, so the tests should not depend on exact
  // estimates.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::string records;
  int count = 0;
  for (int r = 0; r < occasions - 1; ++r)
    for (int a = 0; a < per_cohort; ++a) {
      std::string h(static_cast<std::size_t>(occasions), '0');
      h[static_cast<std::size_t>(r)] = '1';
      for (int j = r + 1; j < occasions; ++j) {
        // Index j - 1 is the interval leading to occasion j, so both vectors need occasions - 1
        // entries. An animal that dies leaves the loop, and its remaining digits stay 0.
        if (u(rng) >= phi[static_cast<std::size_t>(j - 1)]) break;
        if (u(rng) < p[static_cast<std::size_t>(j - 1)]) h[static_cast<std::size_t>(j)] = '1';
      }
      records += h + " 1;\n";
      ++count;
    }
  // The header is built last because it needs the number of records. Each animal has its own
  // record with frequency 1, so 5 occasions and 250 per cohort give hist=1000.
  return "proc chmatrix occasions=" + std::to_string(occasions) + " groups=1 hist=" + std::to_string(count) +
         " etype=live;\n" + records;
}

// The index depends on the column only, which makes the parameter vary with time and not with
// cohort. With first 1 and 4 rows the lines are 1 2 3 4, then 2 3 4, then 3 4, then 4.
std::string triangular_pim(const char* name, int first, int rows) {
  std::string t = "group=1 " + std::string(name) + " rows=" + std::to_string(rows) + " cols=" + std::to_string(rows) +
                  " triang;\n";
  for (int r = 0; r < rows; ++r) {
    for (int c = r; c < rows; ++c) t += std::to_string(first + c) + " ";
    t += ";\n";
  }
  return t;
}

}  // namespace

class Fit : public ModelTest {
 protected:
  // Minimises the objective from zero; returns the largest absolute gradient
  // component at the optimum.
  double fit_from_zero(int n) {
    set_betas(std::vector<double>(static_cast<std::size_t>(n), 0.0));
    // h is a symmetric matrix packed as one triangle, 15 elements for n = 5, and w is the
    // optimizer's workspace.
    FArray<double, 1> h(n * (n + 1) / 2), g(n), w(3 * n);
    double f = 0.0;
    // The optimizer gets one function for the value and one for value and gradient. Both capture
    // by reference, so the objective is valid only within this call.
    const Objective objective{
        [&](int m, FArray<double, 1>& at, double& f) { func(listing, model_, m, at, f, parm, beta, fit.design); },
        [&](int m, FArray<double, 1>& at, double& f, FArray<double, 1>& grad) {
          funcg(listing, model_, m, at, f, grad, parm, beta, fit.design);
        }};
    random_values_module::RandomValues random;
    optmiz(job, model_.name, objective, om::method_va09ad, om::default_maxfn, om::default_nsig, n, x, f, h, g, w, random);
    double maxg = 0.0;
    // This maximum is passed on as maxg, where twice its size becomes the limit for the threshold
    // method.
    for (int i = 1; i <= n; ++i) maxg = std::max(maxg, std::fabs(g(i)));
    return maxg;
  }
  // The information matrix by the model's method, unpacked.
  FArray<double, 2> information(int n) {
    FArray<double, 1> h(n * (n + 1) / 2);
    // Evaluates at the current x, so the fit has to come first, and variance_procedure must be set
    // before the call.
    varmat(listing, model_, n, h, cellpr, x, parm, beta, fit.design);
    FArray<double, 2> full;
    unpack_packed(n, h, full);
    return full;
  }
};

TEST_F(Fit, StandardErrorsOfALiveRecaptureFitAgreeWithAnIndependentHessian) {
  // Phi(t) p(.) on five occasions: betas 1-4 survival, 5 capture.
  model(simulated_live(5, 250, {0.8, 0.6, 0.7, 0.75}, {0.6, 0.6, 0.6, 0.6}, 17) + "proc estimate;\n" +
        triangular_pim("Phi", 1, 4) + "group=1 p rows=4 cols=4 triang constant=5;\n" +
        "design matrix constraints=5 covariates=5 identity;");
  model_.name = "{Phi(t)p(.)}";
  const int n = 5;
  const double maxg = fit_from_zero(n);
  // A copy of the optimum, so that the independent check below uses these values whatever happens
  // to x in between.
  const std::vector<double> estimates(x.begin(), x.end());
  model_.variance_procedure = 4;
  FArray<double, 2> vcmat = information(n), umat, v;
  FArray<double, 1> s;
  FArray<int, 1> estimable;
  timing_module::PhaseClock clock;
  const ParameterCounts counts = estmat_count_parameters(listing, model_, n, vcmat, maxg, 0, s, umat, v, clock);
  EXPECT_EQ(counts.gap, n);
  EXPECT_EQ(counts.estimated, n);
  // All five betas are free, so the expanded matrix keeps the same order.
  model_.ncovs_nlbetas = n;
  estmat_vc_of_betas(listing, model_, n, vcmat, s, umat, v, estimable);

  // The reference comes from numerical differentiation at the same estimates, not from varmat,
  // hence the looser tolerance of 1e-4 on the standard errors.
  const auto expected = inverse(numeric_information(estimates, 2e-4));
  for (int i = 1; i <= n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(near(std::sqrt(vcmat(i, i)), std::sqrt(expected[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(i - 1)]),
                     1e-4));
    EXPECT_EQ(estimable(i), 1);
  }
}

TEST_F(Fit, TimeDependentSurvivalAndCaptureLeaveTheLastPairConfounded) {
  // Phi(t) p(t) on five occasions: the last survival and the last capture
  // probability enter only as their product, so 7 of the 8 betas are
  // estimable.
  model(simulated_live(5, 1500, {0.8, 0.6, 0.7, 0.75}, {0.6, 0.5, 0.7, 0.6}, 5) + "proc estimate;\n" +
        triangular_pim("Phi", 1, 4) + triangular_pim("p", 5, 4) +
        "design matrix constraints=8 covariates=8 identity;");
  model_.name = "{Phi(t)p(t)}";
  const int n = 8;
  const double maxg = fit_from_zero(n);
  model_.variance_procedure = 4;
  FArray<double, 2> vcmat = information(n), umat, v;
  FArray<double, 1> s;
  timing_module::PhaseClock clock;
  const ParameterCounts counts = estmat_count_parameters(listing, model_, n, vcmat, maxg, 0, s, umat, v, clock);
  // Betas 4 and 8 are the confounded pair. One direction carries almost no information, so one
  // singular value is tiny and both methods must stop at 7.
  EXPECT_EQ(counts.gap, 7) << listing_text();
  EXPECT_EQ(counts.estimated, 7);
  EXPECT_NE(listing_text().find(" Number of Estimated Parameters {Phi(t)p(t)} = 7          \n"), std::string::npos);
  // The largest ratio must lie between the seventh and eighth values, which shows that the count
  // comes from the intended gap.
  EXPECT_NE(listing_text().find(" Max Gap (7/8) = "), std::string::npos);
}
