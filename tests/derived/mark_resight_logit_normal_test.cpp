// The derived sets of logit-normal mark-resight and of density at given
// betas and beta variances: the values against formulas written out here,
// the limits of rates that are probabilities and of those that are not, and
// the groups whose density has no value (an area of 0, an estimate of 0).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/density.h"
#include "derived/derived_sets.h"
#include "derived/mark_resight_logit_normal.h"
#include "estimate/model_fixture.h"
#include "input/data_set.h"
#include "model/data_module.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;

namespace {

class MarkResightSets : public ModelTest {
 public:
  // The rows of the tables printed since `before`: numbers after the labels.
  static std::vector<std::vector<double>> rows(const std::string& out, int labels) {
    std::vector<std::vector<double>> r;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      for (auto at = line.find("Not a Number"); at != std::string::npos; at = line.find("Not a Number"))
        line.replace(at, 12, "NaN");
      std::istringstream w(line);
      std::vector<std::string> words;
      for (std::string s; w >> s;) words.push_back(s);
      if (static_cast<int>(words.size()) != labels + 4) continue;
      bool ok = true;
      for (int i = 0; i < labels && ok; ++i) ok = words[static_cast<std::size_t>(i)].find_first_not_of("0123456789") == std::string::npos;
      if (!ok) continue;
      std::vector<double> v;
      for (std::size_t i = static_cast<std::size_t>(labels); i < words.size(); ++i)
        v.push_back(words[i] == "NaN" ? std::nan("") : std::stod(words[i]));
      r.push_back(v);
    }
    return r;
  }
};

// Four occasions in two periods; nobody was surveyed on occasion 2.
const std::string data_114 =
    "proc chmatrix occasions=4 groups=1 hist=3 etype=%s;\n time intervals 0 1 0;\n"
    " unmarked seen group=1;\n 10 8;\n marked unidentified group=1;\n 2 0 1 3;\n"
    " 1.01 2;\n 0.10 1;\n 1.0. 1;\n";

std::string typed(const std::string& text, const std::string& type) {
  std::string s = text;
  s.replace(s.find("%s"), 2, type);
  return s;
}

}  // namespace

// 114: the rate is p plus the unidentified sightings per mark, so it may
// pass 1 and keeps the limits of its symmetric interval there; an occasion
// nobody surveyed has rate 0. 158: the rate is a probability, whose limits
// stay within [0, 1].
TEST_F(MarkResightSets, MeanRatesAndTheirLimits) {
  struct Case {
    const char* type;
    double p;
    std::vector<double> want;  // the rate of each occasion
  } cases[] = {{"logitnormalmr", 0.6, {0.6 + 2.0 / 4, 0.0, 0.6 + 1.0 / 4, 0.6 + 3.0 / 4}},
               {"unidlogitnormalmr", 1 - 1e-10, {1 - 1e-10, 0.0, 1 - 1e-10, 1 - 1e-10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const bool unid = std::string(c.type) == "unidlogitnormalmr";
    std::string pims =
        "proc estimate;\n model={m};\n"
        " group=1 p Session 1 rows=1 cols=2 square constant=1;\n group=1 p Session 2 rows=1 cols=2 square constant=1;\n"
        " group=1 sigma Session 1 rows=1 cols=1 square constant=2;\n"
        " group=1 sigma Session 2 rows=1 cols=1 square constant=2;\n"
        " group=1 N Session 1 rows=1 cols=1 square constant=3;\n group=1 N Session 2 rows=1 cols=1 square constant=3;\n";
    const int nb = unid ? 4 : 3;
    if (unid)
      pims += " group=1 r Session 1 rows=1 cols=2 square constant=4;\n group=1 r Session 2 rows=1 cols=2 square constant=4;\n";
    pims += " design matrix constraints=" + std::to_string(nb) + " covariates=" + std::to_string(nb) + " identity;\n";
    model(typed(data_114, c.type) + pims, sm::Link::identity);
    // sigma on the log scale so small that it counts as none.
    std::vector<double> b = {c.p, -800.0, std::log(20.0)};
    if (unid) b.push_back(0.9);
    set_betas(b);
    FArray<double, 2> v(nb, nb), vcrmat;
    for (int i = 1; i <= nb; ++i) v(i, i) = 0.01;
    int k = 0;
    DerivedCall call{nb, x, parm, v, vcrmat, beta, fit.design, k, data_set};
    call.listing = &listing;
    call.model = &model_;
    call.model = &model_;
    call.positions.p = input::findpar(data_set, "p");
    const std::string before = listing_text();
    derived::logit_normal_mark_resight_sets(call);
    const auto r = rows(listing_text().substr(before.size()), 2);
    ASSERT_EQ(r.size(), 4u) << listing_text();
    const double z = static_cast<double>(1.96f);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const double mu = c.want[i];
      EXPECT_TRUE(near(r[i][0], mu, 1e-7));
      if (mu == 0.0) {
        EXPECT_EQ(r[i][1], 0.0);
        EXPECT_EQ(r[i][2], 0.0);
        EXPECT_EQ(r[i][3], 0.0);
        continue;
      }
      // The rate moves one for one with p (variance 0.01), except where the
      // steps of the derivative reach past p = 1.
      const double se = r[i][1];
      if (!unid) EXPECT_TRUE(near(se, 0.1, 1e-5));
      EXPECT_GT(se, 0.01);
      if (mu > 1 - model_.deltax) {
        EXPECT_TRUE(near(r[i][2], mu - z * se, 1e-6));
        // A probability stops at 1; a rate with the correction does not.
        EXPECT_TRUE(near(r[i][3], unid ? 1.0 : mu + z * se, 1e-6));
        EXPECT_GT(mu + z * se, 1.0);
      } else {
        const double C = std::exp(z * 0.1 / (mu * (1 - mu)));
        EXPECT_TRUE(near(r[i][2], mu / (mu + C * (1 - mu)), 1e-6));
        EXPECT_TRUE(near(r[i][3], mu / (mu + (1 - mu) / C), 1e-6));
      }
    }
    EXPECT_EQ(listing_text().substr(before.size()).find("Population Estimates of"), std::string::npos);
  }
}

// 120: the population of each occasion is Nbar of its period above the
// floor plus the occasion's effect, the last of a period taking the rest; a
// period of one occasion has Nbar alone.
TEST_F(MarkResightSets, PopulationOfEachOccasionFromNbarAndTheEffects) {
  model("proc chmatrix occasions=4 groups=1 hist=3 etype=ielogitnormalmr;\n time intervals 0 0 1;\n"
        " unmarked seen group=1;\n 10 8 9 7;\n marked unidentified group=1;\n 1 0 1 0;\n"
        " marked superpopulation group=1;\n 6 6 6 6;\n"
        " 1001 2;\n 0110 1;\n 1.11 1;\n"
        "proc estimate;\n model={m};\n"
        " group=1 p Session 1 rows=1 cols=3 square constant=1;\n group=1 p Session 2 rows=1 cols=1 square constant=1;\n"
        " group=1 sigma Session 1 rows=1 cols=1 square constant=2;\n"
        " group=1 sigma Session 2 rows=1 cols=1 square constant=2;\n"
        " group=1 Nbar Session 1 rows=1 cols=1 square constant=3;\n group=1 Nbar Session 2 rows=1 cols=1 square constant=4;\n"
        " group=1 alpha Session 1 rows=1 cols=2 square time=5;\n"
        " group=1 Nstar Session 1 rows=1 cols=1 square constant=7;\n group=1 Nstar Session 2 rows=1 cols=1 square constant=7;\n"
        " design matrix constraints=7 covariates=7 identity;\n",
        sm::Link::identity);
  const double nbar1 = 30, nbar2 = 25, a1 = 2.5, a2 = -4.0;
  set_betas({0.5, std::log(0.8), std::log(nbar1), std::log(nbar2), a1, a2, std::log(10.0)});
  FArray<double, 2> v(7, 7), vcrmat;
  for (int i = 1; i <= 7; ++i) v(i, i) = 0.01;
  int k = 0;
  DerivedCall call{7, x, parm, v, vcrmat, beta, fit.design, k, data_set};
  call.listing = &listing;
  call.model = &model_;
  call.positions.p = input::findpar(data_set, "p");
  FArray<double, 1> out(4);
  derived::logitnormal_n(call, out);
  // The floors: the most marks known plus unmarked seen at an occasion of the period.
  const double floor1 = std::max({4 + 10.0, 2 + 8.0, 2 + 9.0}), floor2 = 4 + 7.0;
  EXPECT_TRUE(near(out(1), nbar1 + floor1 + a1, 1e-12));
  EXPECT_TRUE(near(out(2), nbar1 + floor1 + a2, 1e-12));
  EXPECT_TRUE(near(out(3), nbar1 + floor1 - a1 - a2, 1e-12));
  EXPECT_TRUE(near(out(4), nbar2 + floor2, 1e-12));
  // The set: two tables, the second with log-normal limits.
  const std::string before = listing_text();
  derived::logit_normal_mark_resight_sets(call);
  const std::string printed = listing_text().substr(before.size());
  const auto at = printed.find("Population Estimates of {m}");
  ASSERT_NE(at, std::string::npos) << printed;
  const auto r = rows(printed.substr(at), 2);
  ASSERT_EQ(r.size(), 4u);
  // N of occasion 4 moves with ln Nbar2 alone: se = Nbar2 * 0.1.
  const double N = nbar2 + floor2, se = nbar2 * 0.1;
  const double C = std::exp(static_cast<double>(1.96f) * std::sqrt(std::log(1 + (se / N) * (se / N))));
  EXPECT_TRUE(near(r[3][0], N, 1e-7));
  EXPECT_TRUE(near(r[3][1], se, 1e-5));
  EXPECT_TRUE(near(r[3][2], N / C, 1e-5));
  EXPECT_TRUE(near(r[3][3], N * C, 1e-5));
  // An MCMC draw holds the rates of every occasion, then the populations.
  FArray<double, 1> draw(8), rates(4);
  DerivedDrawValues values(draw);
  derived::logit_normal_mark_resight_draw(call, values);
  EXPECT_EQ(values.end(), 8);
  derived::logitnormal_mu(call, rates);
  derived::logitnormal_n(call, out);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(draw(i), rates(i));
    EXPECT_EQ(draw(4 + i), out(i));
  }
}

// Density: each group's abundance in the area over its area, animals lost
// on capture counting the occasions up to their last capture; an area of 0
// and an estimate of 0 give a warning and "not a number" where a division
// by zero would stand.
TEST_F(MarkResightSets, DensityOfEachGroupAndTheGroupsWithoutOne) {
  const std::string data =
      "proc chmatrix occasions=3 groups=3 hist=4 etype=densitypc;\n areas 2.0 4.0 5.0;\n"
      " 110 1 2 2 1 1;\n 011 3 4 1 0 1;\n 100 0 1 1 2 0;\n 110 2 2 0 -1 0;\n"
      "proc estimate;\n model={m};\n"
      " group=1 p rows=1 cols=3 square constant=1;\n group=1 c rows=1 cols=2 square constant=1;\n"
      " group=1 ptilde rows=1 cols=1 square constant=2;\n"
      " group=2 p rows=1 cols=3 square constant=1;\n group=2 c rows=1 cols=2 square constant=1;\n"
      " group=2 ptilde rows=1 cols=1 square constant=2;\n"
      " group=3 p rows=1 cols=3 square constant=1;\n group=3 c rows=1 cols=2 square constant=1;\n"
      " group=3 ptilde rows=1 cols=1 square constant=3;\n"
      " design matrix constraints=3 covariates=3 identity;\n";
  model(data, sm::Link::identity);
  const double p = 0.4, t = 0.7;
  set_betas({p, t, 0.0});
  // The data reader refuses an area of 0; a data set changed behind its back
  // still gets no division by zero.
  data_set.areas(1) = 0.0;
  FArray<double, 2> v(3, 3), vcrmat;
  for (int i = 1; i <= 3; ++i) v(i, i) = 0.01;
  int k = 0;
  DerivedCall call{3, x, parm, v, vcrmat, beta, fit.design, k, data_set};
  call.listing = &listing;
  call.model = &model_;
  call.positions.p = input::findpar(data_set, "p");
  FArray<double, 1> N(3);
  derived::density(call, N);
  const double all = 1 - std::pow(1 - p, 3), two = 1 - std::pow(1 - p, 2);
  EXPECT_TRUE(near(N(1), (2 + 1 + 1) * t / all, 1e-12));
  // Group 2: the animal removed at occasion 2 could be caught on 1 and 2 only.
  EXPECT_TRUE(near(N(2), (1 + 2) * t / all + 1 * t / two, 1e-12));
  EXPECT_EQ(N(3), 0.0);  // ptilde of group 3 is 0
  const std::string before = listing_text();
  derived::density_sets(call);
  const std::string out = listing_text().substr(before.size());
  EXPECT_NE(out.find("The area of group 1 is 0: its density is not a number."), std::string::npos) << out;
  EXPECT_NE(out.find("The density of group 3 is 0: its confidence limits are not a number."), std::string::npos) << out;
  EXPECT_EQ(out.find("AREA assumed"), std::string::npos);
  const auto r = rows(out, 1);
  ASSERT_EQ(r.size(), 3u) << out;
  EXPECT_TRUE(std::isnan(r[0][0]));
  EXPECT_TRUE(std::isnan(r[0][2]));
  EXPECT_TRUE(std::isnan(r[0][3]));
  EXPECT_TRUE(near(r[1][0], N(2) / 4.0, 1e-7));
  // Its variance: the delta method in p (ptilde enters linearly) and the
  // sampling term given p*, over the area squared.
  const double dNdp = -(3 * t) / (all * all) * 3 * std::pow(1 - p, 2) - t / (two * two) * 2 * (1 - p);
  const double dNdt = N(2) / t;
  const double sampling = 3 * (1 - all) / (all * all) + (1 - two) / (two * two);
  const double se = std::sqrt(0.01 * dNdp * dNdp + 0.01 * dNdt * dNdt + sampling) / 4.0;
  EXPECT_TRUE(near(r[1][1], se, 1e-5));
  EXPECT_EQ(r[2][0], 0.0);
  EXPECT_TRUE(std::isnan(r[2][2]));
  EXPECT_TRUE(std::isnan(r[2][3]));
  // An MCMC draw holds the densities: the abundances over the areas.
  FArray<double, 1> draw(3);
  DerivedDrawValues values(draw);
  derived::density_draw(call, values);
  EXPECT_EQ(values.end(), 3);
  EXPECT_TRUE(std::isnan(draw(1)));
  EXPECT_TRUE(near(draw(2), N(2) / 4.0, 1e-12));
  EXPECT_EQ(draw(3), 0.0);
}
