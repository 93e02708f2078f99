// The derived set of multi-species occupancy: the probability of every
// community state of each group by the test's own log-linear formula (the
// containment of the states' bit patterns), its delta-method standard error
// from the test's own derivatives, both scaled by c-hat, the logit limits,
// and the labels and layout of the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/multispecies_occupancy.h"
#include "estimate/model_fixture.h"
#include "model/data_module.h"
#include "model/design.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;

namespace {

// Three species in two groups: f of the seven states of group g are betas
// 7(g - 1) + 1 .. 7g (identity), p one beta for all.
std::string three_species_two_groups() {
  std::string text =
      "proc chmatrix occasions=2 groups=2 hist=2 mixtures=3 etype=nspeciesocc;\n0100 2 1;\n0007 1 3;\n"
      "proc estimate;\n";
  for (int g = 1; g <= 2; ++g) {
    text += "group=" + std::to_string(g) + " f rows=7 cols=1 square;\n";
    for (int t = 1; t <= 7; ++t) text += std::to_string(7 * (g - 1) + t) + ";\n";
    text += "group=" + std::to_string(g) + " p rows=3 cols=2 square;\n15 15;\n15 15;\n15 15;\n";
  }
  return text + "design matrix constraints=15 covariates=15 identity;\n";
}

// The probability of each set of species z = 0 .. 7 of a group from its f.
std::vector<double> states_of(const std::vector<double>& f) {
  std::vector<double> w(8);
  double sum = 0;
  for (int z = 0; z < 8; ++z) {
    double eta = 0;
    for (int t = 1; t < 8; ++t)
      if ((t & z) == t) eta += f[static_cast<std::size_t>(t - 1)];
    w[static_cast<std::size_t>(z)] = std::exp(eta);
    sum += w[static_cast<std::size_t>(z)];
  }
  for (double& x : w) x /= sum;
  return w;
}

struct Row {
  int group;
  std::string label;
  std::vector<double> numbers;
};

std::vector<Row> rows_of(const std::string& listing) {
  std::vector<Row> out;
  const std::regex row("^ +(\\d+) (Psi[01]+) +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$");
  std::istringstream in(listing.substr(listing.find("Occupancy Estimates (psi) of ")));
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row))
      out.push_back({std::stoi(m[1]), m[2], {std::stod(m[3]), std::stod(m[4]), std::stod(m[5]), std::stod(m[6])}});
  }
  return out;
}

class MultiSpeciesSet : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    model(three_species_two_groups());
    for (int i = 0; i < 15; ++i) b.push_back(-0.8 + 0.13 * i);
    set_betas(b);
    v.allocate(15, 15);
    for (int i = 1; i <= 15; ++i) {
      v(i, i) = 0.02 + 0.005 * i;
      if (i > 1) v(i, i - 1) = v(i - 1, i) = 0.004;
    }
  }
  // The states of group g at the betas.
  std::vector<double> psi(const std::vector<double>& at, int g) const {
    return states_of(std::vector<double>(at.begin() + 7 * (g - 1), at.begin() + 7 * g));
  }
  // The delta-method standard error of state z of group g, from central
  // differences of the test's formula.
  double se(int g, int z) const {
    std::vector<double> grad(15);
    for (std::size_t k = 0; k < 15; ++k) {
      std::vector<double> up = b, down = b;
      up[k] += 1e-6;
      down[k] -= 1e-6;
      grad[k] = (psi(up, g)[static_cast<std::size_t>(z)] - psi(down, g)[static_cast<std::size_t>(z)]) / 2e-6;
    }
    double var = 0;
    for (int i = 1; i <= 15; ++i)
      for (int j = 1; j <= 15; ++j) var += grad[static_cast<std::size_t>(i - 1)] * v(i, j) * grad[static_cast<std::size_t>(j - 1)];
    return std::sqrt(var);
  }
  std::vector<double> b;
  FArray<double, 2> v, vcrmat;
  int k = 1;
};

}  // namespace

TEST_F(MultiSpeciesSet, EveryStateOfEveryGroupWithErrorsScaledByChat) {
  for (double chat : {1.0, 4.0}) {
    SCOPED_TRACE("c-hat " + std::to_string(chat));
    const auto before = listing_text().size();
    DerivedCall call{15, x, parm, v, vcrmat, beta, fit.design, k, data_set};
    call.listing = &listing;
    call.model = &model_;
    call.chat = chat;
    derived::multispecies_occupancy_sets(call);
    EXPECT_EQ(call.set_size, 16);
    const std::string l = listing_text().substr(before);
    EXPECT_NE(l.find("                                                          95% Confidence Interval\n"
                     " Grp. Parm.            Estimate        Standard Error      Lower           Upper\n"
                     " ---- ---------------  --------------  --------------  --------------  --------------\n"),
              std::string::npos);
    const auto rows = rows_of(l);
    ASSERT_EQ(rows.size(), 16u);
    for (int g = 1; g <= 2; ++g)
      for (int z = 0; z < 8; ++z) {
        SCOPED_TRACE("group " + std::to_string(g) + " state " + std::to_string(z));
        const Row& r = rows[static_cast<std::size_t>(8 * (g - 1) + z)];
        EXPECT_EQ(r.group, g);
        // Species 1 first; the first row of a group holds no species.
        std::string label = "Psi";
        for (int s = 0; s < 3; ++s) label += ((z >> s) & 1) ? '1' : '0';
        EXPECT_EQ(r.label, label);
        const double est = psi(b, g)[static_cast<std::size_t>(z)];
        const double err = se(g, z) * std::sqrt(chat);
        EXPECT_TRUE(near(r.numbers[0], est, 1e-6, 1e-7));
        EXPECT_TRUE(near(r.numbers[1], err, 1e-5, 1e-7));
        const double c = 1.96 * err / (est * (1 - est)), lg = std::log(est / (1 - est));
        EXPECT_TRUE(near(r.numbers[2], 1 / (1 + std::exp(-(lg - c))), 1e-5, 1e-7));
        EXPECT_TRUE(near(r.numbers[3], 1 / (1 + std::exp(-(lg + c))), 1e-5, 1e-7));
      }
  }
}

TEST_F(MultiSpeciesSet, AnMcmcDrawHoldsEveryStateOfEveryGroup) {
  FArray<double, 1> draw(16);
  DerivedDrawValues values(draw);
  DerivedCall call{15, x, parm, v, vcrmat, beta, fit.design, k, data_set};
  call.listing = &listing;
  call.model = &model_;
  derived::multispecies_occupancy_draw(call, values);
  EXPECT_EQ(values.end(), 16);
  for (int g = 1; g <= 2; ++g)
    for (int z = 0; z < 8; ++z)
      EXPECT_TRUE(near(draw(8 * (g - 1) + z + 1), psi(b, g)[static_cast<std::size_t>(z)], 1e-14)) << g << " " << z;
}

TEST(MultiSpeciesRows, LabelsAndColumns) {
  // Labels: "Psi" and a digit per species, species 1 first.
  struct Label {
    int j, n;
    std::string text;
  };
  for (const Label& c : {Label{1, 2, "Psi00"}, Label{2, 2, "Psi10"}, Label{3, 2, "Psi01"}, Label{4, 2, "Psi11"},
                         Label{6, 3, "Psi101"}, Label{8, 3, "Psi111"}, Label{1, 1, "Psi0"}, Label{2, 1, "Psi1"},
                         Label{4096, 12, "Psi111111111111"}, Label{2049, 12, "Psi000000000001"}})
    EXPECT_EQ(derived::community_state_label(c.j, c.n), c.text) << c.j << " of " << c.n;
  // A row: group and label in columns 1 to 20, the numbers from 21 on; a
  // label too long for them moves the numbers right rather than under them.
  const std::string a(14, 'a'), b(14, 'b'), c(14, 'c'), d(14, 'd');
  const std::string numbers = "  " + a + "  " + b + "  " + c + "  " + d + "\n";
  struct Case {
    std::string label, want;
  };
  for (const Case& k : {Case{"Psi10", "    3 Psi10" + std::string(9, ' ') + numbers},
                        Case{"Psi11111111111", "    3 Psi11111111111" + numbers},
                        Case{"Psi111111111111", "    3 Psi111111111111" + numbers}})
    EXPECT_EQ(derived::community_state_row(3, k.label, a, b, c, d), k.want) << k.label;
}
