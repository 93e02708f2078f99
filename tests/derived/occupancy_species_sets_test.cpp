// The derived sets of occupancy tied to abundance, of two species and of
// relaxed closure, built from set functions of the test's own: each estimate
// a real parameter expit(beta), so its delta-method standard error is
// expit'(beta) sqrt(v) by hand; the rows, the scaling by c-hat of the
// printed errors where the set says so, and the interval forms.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/occupancy_species_sets.h"
#include "estimate/model_fixture.h"
#include "model/data_module.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;

namespace {

using vorl_test::expit;

// Live recaptures in two groups, Phi and p each one beta: the betas only
// carry the reals the sets are made of.
const std::string two_groups =
    "proc chmatrix occasions=3 groups=2 hist=2 etype=live;\n110 5 4;\n101 3 6;\n"
    "proc estimate;\ngroup=1 Phi rows=2 cols=2 triang constant=1;\ngroup=1 p rows=2 cols=2 triang constant=2;\n"
    "group=2 Phi rows=2 cols=2 triang constant=1;\ngroup=2 p rows=2 cols=2 triang constant=2;\n"
    "design matrix constraints=2 covariates=2 identity;\n";

// The numbers of the table row that starts with the labels, in order.
std::vector<double> row_numbers(const std::string& listing, const std::string& after_title, const std::string& start) {
  const auto t = listing.find(after_title);
  if (t == std::string::npos) return {};
  const auto r = listing.find("\n" + start, t);
  if (r == std::string::npos) return {};
  std::istringstream line(listing.substr(r + 1 + start.size(), listing.find('\n', r + 1) - r - 1 - start.size()));
  std::vector<double> v;
  for (double x; line >> x;) v.push_back(x);
  return v;
}

class OccupancySets : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    model(two_groups);
    set_betas(b);
    v.allocate(2, 2);
    v(1, 1) = 0.04;
    v(1, 2) = v(2, 1) = 0.01;
    v(2, 2) = 0.09;
  }
  DerivedCall make_call() {
    DerivedCall c{2, x, parm, v, vcrmat, beta, fit.design, k, data_set};
    c.listing = &listing;
    c.model = &model_;
    return c;
  }
  // Group g's estimate: the real of beta g.
  derived::SetFunction real_of_group() {
    return [](DerivedCall& c, FArray<double, 1>& out) {
      derived::recompute_reals(c, c.parm);
      out(1) = c.parm(1);
      out(2) = c.parm(2);  // p
    };
  }
  double value(int g) const { return expit(b[static_cast<std::size_t>(g - 1)]); }
  double se(int g) const {
    const double e = value(g);
    return e * (1.0 - e) * std::sqrt(g == 1 ? 0.04 : 0.09);
  }
  // The 95% limits on the logit scale and symmetric ones.
  static std::pair<double, double> logit_limits(double est, double s) {
    const double c = 1.96 * s / (est * (1.0 - est)), l = std::log(est / (1.0 - est));
    return {expit(l - c), expit(l + c)};
  }
  static std::pair<double, double> symmetric_limits(double est, double s) { return {est - 1.96 * s, est + 1.96 * s}; }
  void expect_row(const std::vector<double>& got, double est, double s, std::pair<double, double> limits) {
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(near(got[0], est, 1e-6)) << got[0] << " " << est;
    EXPECT_TRUE(near(got[1], s, 1e-5)) << got[1] << " " << s;
    EXPECT_TRUE(near(got[2], limits.first, 1e-5)) << got[2] << " " << limits.first;
    EXPECT_TRUE(near(got[3], limits.second, 1e-5)) << got[3] << " " << limits.second;
  }
  const std::vector<double> b{0.4, -0.9};
  FArray<double, 2> v, vcrmat;
  int k = 1;
};

}  // namespace

TEST_F(OccupancySets, AbundanceSetsUseLogitIntervalsAndIgnoreChat) {
  DerivedCall call = make_call();
  call.chat = 4.0;
  derived::abundance_occupancy_sets(call, real_of_group(), real_of_group());
  const std::string l = listing_text();
  for (const char* title : {"Occupancy Estimates of ", "E(p-hat) Estimates of "})
    for (int g = 1; g <= 2; ++g) {
      SCOPED_TRACE(std::string(title) + " group " + std::to_string(g));
      expect_row(row_numbers(l, title, "   " + std::to_string(g) + "   "), value(g), se(g),
                 logit_limits(value(g), se(g)));
    }
  EXPECT_LT(l.find("Occupancy Estimates of "), l.find("E(p-hat) Estimates of "));
  EXPECT_NE(l.find(" Group   Psi-hat         Standard Error      Lower           Upper"), std::string::npos);
  EXPECT_EQ(call.set_size, 2);
}

TEST_F(OccupancySets, TwoSpeciesScaleThePrintedErrorsOfTheOccupanciesOnly) {
  DerivedCall call = make_call();
  call.chat = 4.0;
  derived::two_species_sets(call, real_of_group(), real_of_group(), real_of_group());
  const std::string l = listing_text();
  for (int g = 1; g <= 2; ++g) {
    const std::string start = "       " + std::to_string(g) + "    ";
    // The interaction factor: plain error, symmetric interval.
    expect_row(row_numbers(l, "Species Interaction Factors of ", start), value(g), se(g),
               symmetric_limits(value(g), se(g)));
    // The occupancies: the error times sqrt(c-hat) = 2, and the logit
    // interval from it.
    for (const char* title : {"Species B Occupancy of ", "Both Species Occupancy of "}) {
      SCOPED_TRACE(title);
      expect_row(row_numbers(l, title, start), value(g), 2.0 * se(g), logit_limits(value(g), 2.0 * se(g)));
    }
  }
  EXPECT_EQ(k, 0);  // the full-beta flag after the block
}

TEST_F(OccupancySets, TwoSpeciesWithoutConditionalOccupanciesPrintTheFactorAlone) {
  DerivedCall call = make_call();
  derived::two_species_sets(call, real_of_group(), {}, {});
  const std::string l = listing_text();
  EXPECT_NE(l.find("Species Interaction Factors of "), std::string::npos);
  EXPECT_EQ(l.find("Species B Occupancy of "), std::string::npos);
  EXPECT_EQ(l.find("Both Species Occupancy of "), std::string::npos);
  EXPECT_EQ(k, 0);
}

namespace {
int further_calls = 0;
void further(DerivedCall&) { ++further_calls; }
}  // namespace

TEST_F(OccupancySets, ResidencyTimeRowsNameStratumAndSessionThenTheFurtherSets) {
  DerivedCall call = make_call();
  further_calls = 0;
  derived::relaxed_closure_residency_sets(call, real_of_group(), further);
  const std::string l = listing_text();
  for (int g = 1; g <= 2; ++g) {
    const std::string start = "   " + std::to_string(g) + "     " + std::string(1, data_set.strata[0]) + "    1   ";
    expect_row(row_numbers(l, "Method 1 Residency Time of Occupancy ", start), value(g), se(g),
               symmetric_limits(value(g), se(g)));
  }
  EXPECT_EQ(further_calls, 1);
}
