// The links of the real parameters and the transform from betas to reals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "model/design.h"
#include "model/model.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/test_chprob.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// A model of n real parameters with an identity design: each real's linear
// predictor is its own beta.
struct IdentityModel {
  model::Model model_;
  // Work space of the transform, kept between calls on the same model.
  model::TransformWork transform_;
  FArray<double, 2> design;
  std::vector<double> beta, parm;
  // Switches off everything but the links: no design functions, no covariates, no fixed reals and
  // no multinomial sets. lindex is allocated but not filled, so a test must give each real its
  // link, directly or through member, before it calls reals.
  explicit IdentityModel(int n) {
    model_.nlogit = n;
    model_.ncovs = n;
    model_.ncovs_nlbetas = n;
    model_.nicovsused = 0;
    model_.design.function_count = 0;
    model_.nfixed = 0;
    model_.nummlogit = 0;
    design.allocate(n, n);
    // Only the diagonal is written; the other cells rely on allocate leaving zeros.
    for (int i = 1; i <= n; ++i) design(i, i) = 1.0;
    model_.bindex.deallocate();
    model_.bindex.allocate(n);
    model_.scalefactor.deallocate();
    model_.scalefactor.allocate(n);
    model_.lindex.deallocate();
    model_.lindex.allocate(n);
    for (int i = 1; i <= n; ++i) {
      // Entry i gives the position of beta i among the free betas, here the same number. A 0 would
      // mark the beta as fixed.
      model_.bindex(i) = i;
      // Betas are multiplied by their scale factor, so 1 leaves them as given.
      model_.scalefactor(i) = 1.0;
    }
    beta.assign(static_cast<std::size_t>(n), 0.0);
    parm.assign(static_cast<std::size_t>(n), 0.0);
  }
  // Transforms x for record 1, taking every entry of x as a free beta. The result is a copy of
  // parm, so a later call does not change values a test already holds.
  std::vector<double> reals(const std::vector<double>& x) {
    base::Listing listing;  // where a fault would be reported
    dm::reals_from_betas(listing, model_, transform_, static_cast<int>(x.size()), x.data(), parm.data(), beta.data(), design, 1, 0);
    return parm;
  }
  // Puts one real into a multinomial set by filling its row of linkfuncptr: link, set number,
  // order within the set, the real, and its place in the list of fixed values, where 0 means free.
  // Rows and reals count from 1.
  void member(int row, sm::Link link, int set, int order, int real, int fixed_position = 0) {
    // Allocates the table on the first call. A later call finds it large enough and keeps the rows
    // already written, which a new allocation would drop.
    if (!model_.linkfuncptr.allocated() || model_.linkfuncptr.extent(1) < model_.nlogit) {
      model_.linkfuncptr.deallocate();
      model_.linkfuncptr.allocate(model_.nlogit, 5);
    }
    model_.linkfuncptr(row, 1) = static_cast<int>(link);
    model_.linkfuncptr(row, 2) = set;
    model_.linkfuncptr(row, 3) = order;
    model_.linkfuncptr(row, 4) = real;
    model_.linkfuncptr(row, 5) = fixed_position;
    // The highest row used so far is the count, so rows may be filled in any order, but a gap
    // would be counted as a member.
    model_.nummlogit = std::max(model_.nummlogit, row);
    // The real's own link must name the set's link too, or the two tables would disagree.
    model_.lindex(real) = link;
  }
  // Takes pairs of real number and value. Pair m becomes fixed position m, and that is the number
  // member expects as its last argument: with {{1, 0.4}, {2, 0.6}}, real 2 has position 2.
  void fix(std::vector<std::pair<int, double>> fixed) {
    model_.nfixed = static_cast<int>(fixed.size());
    // Released first, because a test may call this on arrays that already have a size.
    model_.fixdex.deallocate();
    model_.fixval.deallocate();
    model_.fixdex.allocate(model_.nfixed);
    model_.fixval.allocate(model_.nfixed);
    for (int m = 1; m <= model_.nfixed; ++m) {
      model_.fixdex(m) = fixed[static_cast<std::size_t>(m - 1)].first;
      model_.fixval(m) = fixed[static_cast<std::size_t>(m - 1)].second;
    }
  }
};

}  // namespace

TEST(Links, EveryLinkAgreesWithItsClosedFormAndInverts) {
  // Each link comes with its closed form and the inverse of that form, both written out here and
  // independent of the code under test.
  struct Case {
    sm::Link link;
    double (*real)(double);
    double (*inverse)(double);
  } cases[] = {
      {sm::Link::logit, [](double x) { return 1 / (1 + std::exp(-x)); }, [](double p) { return std::log(p / (1 - p)); }},
      {sm::Link::loglog, [](double x) { return std::exp(-std::exp(-x)); }, [](double p) { return -std::log(-std::log(p)); }},
      {sm::Link::cloglog, [](double x) { return 1 - std::exp(-std::exp(x)); }, [](double p) { return std::log(-std::log(1 - p)); }},
      {sm::Link::sin, [](double x) { return (std::sin(x) + 1) / 2; }, [](double p) { return std::asin(2 * p - 1); }},
      {sm::Link::log, [](double x) { return std::exp(x); }, [](double p) { return std::log(p); }},
      {sm::Link::identity, [](double x) { return x; }, [](double p) { return p; }},
      {sm::Link::absolute, [](double x) { return std::fabs(x); }, [](double p) { return p; }},
      {sm::Link::cauchy, [](double x) { return std::atan(x) / 3.141592653589793 + 0.5; }, [](double p) { return std::tan(3.141592653589793 * (p - 0.5)); }},
  };
  // All values lie between -pi/2 and pi/2, where asin undoes sin. They include negative numbers
  // and 0 for the ABSOLUTE link.
  const std::vector<double> xs = {-1.4, -0.3, 0.0, 0.25, 1.1};
  for (auto c : cases) {
    // One real per x, all with the same link, so a single transform covers the whole list.
    IdentityModel m(static_cast<int>(xs.size()));
    for (int i = 1; i <= m.model_.nlogit; ++i) m.model_.lindex(i) = c.link;
    auto p = m.reals(xs);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      EXPECT_NEAR(p[i], c.real(xs[i]), 1e-15) << "link " << sm::link_name(c.link) << " x " << xs[i];
      const double back = c.inverse(p[i]);
      const bool absolute = c.link == sm::Link::absolute;
      // ABSOLUTE loses the sign, so -1.4 comes back as 1.4. At 0 it returns the smallest normal
      // double in place of 0.
      const double expected = (absolute && xs[i] == 0.0) ? 2.2250738585072014e-308 : absolute ? std::fabs(xs[i]) : xs[i];
      EXPECT_NEAR(back, expected, 1e-12) << "link " << sm::link_name(c.link) << " x " << xs[i];
    }
  }
  // Guards: LOGIT and LOG stay finite, ABSOLUTE never below the smallest normal.
  IdentityModel m(4);
  m.model_.lindex(1) = sm::Link::logit;
  m.model_.lindex(2) = sm::Link::logit;
  m.model_.lindex(3) = sm::Link::log;
  m.model_.lindex(4) = sm::Link::absolute;
  auto p = m.reals({800, -800, 1000, 0});
  // exp(-800) underflows to 0, which leaves exactly 1.
  EXPECT_EQ(p[0], 1.0);
  // The exponent is held at 709.78, the logarithm of the largest double. With 800 the exponential
  // would be infinite and the real exactly 0.
  EXPECT_EQ(p[1], 1.0 / (1.0 + std::exp(709.782712893384)));
  // The same bound keeps LOG finite for a beta of 1000.
  EXPECT_EQ(p[2], std::exp(709.782712893384));
  EXPECT_EQ(p[3], 2.2250738585072014e-308);
}

TEST(Links, MultinomialSets) {
  {  // MLOGIT set of two free members and one fixed: the free share 1 - F.
    IdentityModel m(3);
    m.fix({{3, 0.2}});
    m.member(1, sm::Link::mlogit, 1, 0, 1);
    m.member(2, sm::Link::mlogit, 1, 0, 2);
    // The last argument points to the first fixed value, 0.2. The beta of 7.0 given below for this
    // real must count neither in its value nor in the denominator of the others.
    m.member(3, sm::Link::mlogit, 1, 0, 3, 1);
    auto p = m.reals({0.5, -1.0, 7.0});
    const double ea = std::exp(0.5), eb = std::exp(-1.0);
    // The denominator is 1 + 1.6487 + 0.3679 = 3.0166. The first share is 0.5465, and times the
    // 0.8 left by the fixed member it is 0.4372.
    EXPECT_NEAR(p[0], ea / (1 + ea + eb) * 0.8, 1e-15);
    EXPECT_NEAR(p[1], eb / (1 + ea + eb) * 0.8, 1e-15);
    EXPECT_EQ(p[2], 0.2);
    // The set need not sum to 1: what remains belongs to the category that has no parameter.
    EXPECT_LE(p[0] + p[1] + p[2], 1.0);
  }
  {  // CLOGIT of three free members at 0: 1/4, 2/4, 3/4.
    IdentityModel m(3);
    // The order runs with k and matters for this link, which accumulates: each member adds exp(0)
    // = 1 to the numerator, over a denominator of 1 + 3 = 4.
    for (int k = 1; k <= 3; ++k) m.member(k, sm::Link::clogit, 1, k, k);
    auto p = m.reals({0, 0, 0});
    EXPECT_NEAR(p[0], 0.25, 1e-15);
    EXPECT_NEAR(p[1], 0.5, 1e-15);
    EXPECT_NEAR(p[2], 0.75, 1e-15);
  }
  {  // SUMRATIO of -2 and 6: 0.25 and 0.75; two sets stay apart.
    IdentityModel m(4);
    // The ratio uses magnitudes: 2 / (2 + 6) and 6 / (2 + 6).
    m.member(1, sm::Link::sumratio, 1, 0, 1);
    m.member(2, sm::Link::sumratio, 1, 0, 2);
    m.member(3, sm::Link::mlogit, 2, 0, 3);
    m.member(4, sm::Link::mlogit, 2, 0, 4);
    // The four calls above allocated the table and set lindex, which goes by real and stays right.
    // Here the rows are rewritten in link order: rows 1 and 2 now hold reals 3 and 4, rows 3 and 4
    // hold reals 1 and 2. Columns 3 and 5 are 0 in every row and need no change.
    m.model_.linkfuncptr(1, 1) = 8;  // rows sorted by link: MLOGIT(2) first
    m.model_.linkfuncptr(1, 2) = 2;
    m.model_.linkfuncptr(1, 4) = 3;
    m.model_.linkfuncptr(2, 1) = 8;
    m.model_.linkfuncptr(2, 2) = 2;
    m.model_.linkfuncptr(2, 4) = 4;
    m.model_.linkfuncptr(3, 1) = 12;
    m.model_.linkfuncptr(3, 2) = 1;
    m.model_.linkfuncptr(3, 4) = 1;
    m.model_.linkfuncptr(4, 1) = 12;
    m.model_.linkfuncptr(4, 2) = 1;
    m.model_.linkfuncptr(4, 4) = 2;
    auto p = m.reals({-2, 6, 0, 0});
    EXPECT_NEAR(p[0], 0.25, 1e-15);
    EXPECT_NEAR(p[1], 0.75, 1e-15);
    // Both betas of this set are 0, so each gets 1 / (1 + 1 + 1). Members of the SUMRATIO set
    // leaking into the sum would change it.
    EXPECT_NEAR(p[2], 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(p[3], 1.0 / 3.0, 1e-15);
  }
  {  // Fixed values summing to exactly 1 leave nothing to the free member.
    IdentityModel m(3);
    m.fix({{1, 0.4}, {2, 0.6}});
    m.member(1, sm::Link::mlogit, 1, 0, 1, 1);
    m.member(2, sm::Link::mlogit, 1, 0, 2, 2);
    m.member(3, sm::Link::mlogit, 1, 0, 3);
    auto p = m.reals({0, 0, 3});
    // An exact comparison: the share left is 0 whatever the beta of 3 would give, and rounding
    // must not leave a tiny or negative rest.
    EXPECT_EQ(p[2], 0.0);
    EXPECT_EQ(p[0], 0.4);
  }
}

using LinkFaults = vorl_test::CaptureTest;

// A fixed sum of 0.7 + 0.5 leaves a negative share for free members, so the transform stops and
// names the set, here 3.
TEST_F(LinkFaults, FixedSumAboveOneAndUnresolvedLinks) {
  EXPECT_EQ(vorl_test::fatal_error(job, [] {
              IdentityModel m(2);
              m.fix({{1, 0.7}, {2, 0.5}});
              m.member(1, sm::Link::mlogit, 3, 0, 1, 1);
              m.member(2, sm::Link::mlogit, 3, 0, 2, 2);
              m.reals({0, 0});
            }),
            "Sum of fixed values for MLOGIT(3) that exceeded 1.0 was 1.2000000");
  EXPECT_EQ(vorl_test::fatal_error(job, [] {
              IdentityModel m(1);
              // This value tells a model to look at each real's own link. As the link of a single
              // real it names no transform, so it is refused.
              m.model_.lindex(1) = sm::Link::parm_specific;
              m.reals({0});
            }),
            "Incorrect LINK function number specified.");
}

TEST(Links, FixedBetasKeepTheCallersValueAndScaleFactors) {
  base::Listing listing;  // the test's own listing
  IdentityModel m(2);
  for (int i = 1; i <= 2; ++i) m.model_.lindex(i) = sm::Link::identity;
  // The 0 says that no entry of x belongs to beta 2, so its value is taken from the caller's full
  // vector, 0.5.
  m.model_.bindex(2) = 0;  // beta 2 fixed
  m.model_.scalefactor(2) = 3.0;
  m.beta[1] = 0.5;
  m.model_.bindex(1) = 1;
  double x = 2.0;
  // The count of 1 is the number of free betas, the length of x.
  dm::reals_from_betas(listing, m.model_, m.transform_, 1, &x, m.parm.data(), m.beta.data(), m.design, 1, 0);
  EXPECT_EQ(m.parm[0], 2.0);
  // The scale factor applies to a fixed beta as well: 0.5 * 3 = 1.5.
  EXPECT_EQ(m.parm[1], 1.5);
}

namespace {
// Here run reads a data set and its model. A test then picks the model's link in nlink, calls
// estmat_setlink and looks at the link each real received in lindex.
class SetLink : public vorl_test::CaptureTest {
 protected:
  // A member, so it lasts for the whole test, including the reading done by run.
  vorl_test::InstalledChprob routines_{routine_table};
  void run(const std::string& input) {
    read_data_set(input + "\nproc stop;\n");
    read_model();
  }
};
}  // namespace

TEST_F(SetLink, AbundancesGetLogWhateverTheModelLink) {
  // Closed captures, two groups: p, c and f0 for each group.
  run("proc chmatrix occasions=3 groups=2 hist=2 etype=closed;\n110 1 1;\nproc estimate;\n"
      "group=1 p rows=1 cols=3 square constant=1;\ngroup=1 c rows=1 cols=2 square constant=2;\n"
      "group=1 f0 rows=1 cols=1 square constant=3;\ngroup=2 p rows=1 cols=3 square constant=4;\n"
      "group=2 c rows=1 cols=2 square constant=5;\ngroup=2 f0 rows=1 cols=1 square constant=6;\n"
      "design matrix constraints=6 covariates=6 identity;");
  using sm::Link;
  model_.nlink = Link::logit;
  estmat_setlink(data_set, model_);
  // The PIMs number the reals p, c, f0 within a group, so reals 3 and 6 are the two f0. They get
  // LOG because an abundance is not bounded by 1.
  const Link expected[6] = {Link::logit, Link::logit, Link::log, Link::logit, Link::logit, Link::log};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(model_.lindex(i), expected[i - 1]) << i;
  // With per-parameter links the LINKS statement's choice stays.
  for (int i = 1; i <= 6; ++i) model_.lindex(i) = Link::logit;
  model_.nlink = Link::parm_specific;
  estmat_setlink(data_set, model_);
  EXPECT_EQ(model_.lindex(3), Link::logit);
}

TEST_F(SetLink, LambdaOfPradelAndTheRobustDesigns) {
  // Reals 1 to 4 are Phi, 5 to 9 are p and 10 to 13 are Lambda, as each time= gives the first
  // number and the columns count on. Lambda may exceed 1 and gets LOG in spite of the SIN link.
  run("proc chmatrix occasions=5 groups=1 hist=2 etype=pradlambda;\n11000 1;\nproc estimate;\n"
      "group=1 Phi rows=1 cols=4 square time=1;\ngroup=1 p rows=1 cols=5 square time=5;\n"
      "group=1 Lambda rows=1 cols=4 square time=10;\ndesign matrix constraints=13 covariates=13 identity;");
  model_.nlink = sm::Link::sin;
  estmat_setlink(data_set, model_);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(model_.lindex(i), sm::Link::sin) << i;
  for (int i = 10; i <= 13; ++i) EXPECT_EQ(model_.lindex(i), sm::Link::log) << i;
}

// These tests read a real data set and model, so the design has cells that change with the record.
class LinksOfAModel : public vorl_test::CaptureTest {};

// Three animals with one covariate; rows 2 and 3 of the design depend on it.
const char* const three_animals_with_a_covariate =
    "proc chmatrix occasions=3 groups=1 hist=3 icovar=1 etype=live;\nicovariates w;\n"
    "110 1 0.5;\n101 1 -1.2;\n111 1 2.0;\n"
    "proc estimate;\ngroup=1 Phi rows=2 cols=2 triang time=1;\ngroup=1 p rows=2 cols=2 triang constant=3;\n"
    "design matrix constraints=3 covariates=3;\n1 0 0;\n0.3 w 0;\n0 0 w;\nproc stop;\n";

TEST_F(LinksOfAModel, PartialTransformEqualsTheFullOneForEveryRecord) {
  // Three animals with one covariate; rows 2 and 3 depend on it, so model
  // reading lists them as the rows recomputed per record.
  read_data_set(three_animals_with_a_covariate);
  read_model();
  ASSERT_EQ(model_.nlogit, 3);
  ASSERT_EQ(model_.design.record_row_count, 2);
  EXPECT_EQ(model_.design.record_rows(1), 2);
  EXPECT_EQ(model_.design.record_rows(2), 3);
  // A different link on each row, so a value put in the wrong row cannot agree by chance.
  for (int i = 1; i <= 3; ++i) model_.lindex(i) = static_cast<sm::Link>(i);  // LOGIT, LOGLOG, CLOGLOG
  std::vector<double> parm(3), beta(3);
  const std::vector<double> x = {0.4, -0.7, 1.3};
  std::vector<std::vector<double>> partial, full;
  // The records must run upward from 1. With a last argument of 0, record 1 computes every row,
  // and records 2 and 3 recompute only rows 2 and 3.
  for (int r = 1; r <= 3; ++r) {
    dm::reals_from_betas(listing, model_, transform_, 3, x.data(), parm.data(), beta.data(), fit.design, r, 0);
    partial.push_back(parm);
  }
  for (int r = 1; r <= 3; ++r) {
    // A last argument of 1 recomputes every row for every record.
    dm::reals_from_betas(listing, model_, transform_, 3, x.data(), parm.data(), beta.data(), fit.design, r, 1);
    full.push_back(parm);
  }
  // Compared without a tolerance: a row that is carried over must be the same number to the bit as
  // one computed again.
  EXPECT_EQ(partial, full);
  // And the values themselves: row 3 is CLOGLOG of the covariate times beta 3.
  EXPECT_EQ(full[2][2], 1.0 - std::exp(-std::exp(2.0 * 1.3)));
  // Record 2 has w = -1.2, so the predictor is 0.12 + 0.84 = 0.96, which LOGLOG takes to about
  // 0.68.
  EXPECT_NEAR(full[1][1], std::exp(-std::exp(-(0.3 * 0.4 + -1.2 * -0.7))), 1e-15);
  EXPECT_NEAR(full[0][0], 1.0 / (1.0 + std::exp(-0.4)), 1e-15);
}

TEST_F(LinksOfAModel, PartialTransformContinuesFromItsOwnWorkOnly) {
  // Two callers interleave their runs over the records (two threads of the
  // history sum, or the fit and a derived set): each one's later records
  // take the rows without covariates from its own first record, whatever
  // the other computed in between.
  read_data_set(three_animals_with_a_covariate);
  read_model();
  for (int i = 1; i <= 3; ++i) model_.lindex(i) = sm::Link::logit;
  const std::vector<double> x = {0.4, -0.7, 1.3}, y = {-2.0, 0.9, 0.1};
  using vorl_test::expit;
  const double w2 = -1.2;  // the covariate of record 2
  // One work space per caller. Row 1 of the design has no covariate, and its result is kept here
  // between records.
  model::TransformWork work_a, work_b;
  std::vector<double> parm(3), beta(3), other_parm(3), other_beta(3);
  // Each caller also needs its own design, since the covariate cells are rewritten for every
  // record.
  FArray<double, 2> other_design = fit.design;
  dm::reals_from_betas(listing, model_, work_a, 3, x.data(), parm.data(), beta.data(), fit.design, 1, 0);
  dm::reals_from_betas(listing, model_, work_b, 3, y.data(), other_parm.data(), other_beta.data(), other_design, 1, 0);
  dm::reals_from_betas(listing, model_, work_a, 3, x.data(), parm.data(), beta.data(), fit.design, 2, 0);
  // About 0.599. Had the run of work_b in between replaced the kept row, this would be
  // expit(-2.0), about 0.119.
  EXPECT_NEAR(parm[0], expit(0.4), 1e-15);
  EXPECT_NEAR(parm[1], expit(0.3 * 0.4 + w2 * -0.7), 1e-15);
  EXPECT_NEAR(parm[2], expit(w2 * 1.3), 1e-15);
  // The other direction: work_b continues after work_a has moved on to record 2.
  dm::reals_from_betas(listing, model_, work_b, 3, y.data(), other_parm.data(), other_beta.data(), other_design, 2, 0);
  EXPECT_NEAR(other_parm[0], expit(-2.0), 1e-15);
  EXPECT_NEAR(other_parm[1], expit(0.3 * -2.0 + w2 * 0.9), 1e-15);
  EXPECT_NEAR(other_parm[2], expit(w2 * 0.1), 1e-15);
}
