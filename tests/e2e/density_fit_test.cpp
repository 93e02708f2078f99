// Density from closed captures with locations, fitted end to end: the
// density of each group equals the test's own Huggins abundance weighted by
// the share of locations inside, divided by the group's area, and its
// standard error the test's delta method plus the sampling variance given
// p* (and the binomial variance of the observed shares where asked), scaled
// by the area.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "likelihood/closed_study.h"
#include "support/job.h"
#include "support/near.h"

namespace cs = closed_study;
using namespace closed_jobs;

namespace {

struct Animal {
  std::string h;
  int inside, locations;
  int n1, n2;  // animals of groups 1 and 2
};
const std::vector<Animal> animals = {
    {"11010", 3, 4, 1, 0}, {"10000", 0, 2, 1, 1}, {"01100", 5, 5, 0, 1}, {"00110", 1, 3, 1, 0}, {"10101", 2, 6, 1, 1},
    {"01000", 0, 0, 1, 2}, {"11111", 4, 4, 1, 0}, {"00011", 2, 5, 0, 1}, {"01010", 1, 1, 1, 0}, {"10010", 0, 3, 2, 1},
    {"00100", 3, 7, 1, 1}, {"11000", 2, 2, 0, 1}, {"00001", 1, 4, 1, 0}, {"01101", 0, 1, 1, 0}, {"10011", 2, 3, 0, 1},
    {"1.010", 2, 4, 1, 0}, {"0.100", 1, 2, 0, 1}, {"000.1", 3, 3, 1, 1}};
const double areas[2] = {2.5, 4.0};

double pstar(const std::string& h, double p) {
  double never = 1;
  for (char c : h)
    if (c != '.') never *= 1 - p;
  return 1 - never;
}

int count(const Animal& a, int g) { return g == 0 ? a.n1 : a.n2; }

// -2 ln L at logit p (= c) and logit ptilde.
double m2ll(const std::vector<double>& b) {
  const double p = cs::expit(b[0]), t = cs::expit(b[1]);
  const cs::Capture q{std::vector<double>(5, p), std::vector<double>(5, p)};
  double ll = 0;
  for (const Animal& a : animals)
    for (int g = 0; g < 2; ++g)
      ll += count(a, g) * (std::log(cs::cells(a.h, 5, q) / pstar(a.h, p)) + a.inside * std::log(t) +
                           (a.locations - a.inside) * std::log(1 - t));
  return -2 * ll;
}

// The animals of group g using the area, each weighted by the share inside
// (observed, where asked and known, or ptilde).
double abundance(const std::vector<double>& b, int g, bool observed) {
  const double p = cs::expit(b[0]), t = cs::expit(b[1]);
  double N = 0;
  for (const Animal& a : animals) {
    const double w = observed && a.locations > 0 ? static_cast<double>(a.inside) / a.locations : t;
    N += count(a, g) * w / pstar(a.h, p);
  }
  return N;
}
double added_variance(const std::vector<double>& b, int g, bool observed) {
  const double p = cs::expit(b[0]);
  double v = 0;
  for (const Animal& a : animals) {
    const double ps = pstar(a.h, p), n = count(a, g);
    v += n * (1 - ps) / (ps * ps);
    if (observed && a.locations > 0) {
      const double f = static_cast<double>(a.inside) / a.locations;
      v += f * (1 - f) * n / (a.locations * ps * ps);
    }
  }
  return v;
}

// The rows of the density table of a model: D-hat, standard error, limits.
std::vector<std::vector<double>> density_rows(const std::string& listing, const std::string& model) {
  std::vector<std::vector<double>> out;
  const auto at = listing.find("Density Estimates of " + model);
  EXPECT_NE(at, std::string::npos) << listing;
  if (at == std::string::npos) return out;
  const std::regex row("^ +(\\d+) +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$");
  std::istringstream lines(listing.substr(at));
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(lines, line);
  // A warning may stand between the head and the rows.
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) {
      if (out.empty()) continue;
      break;
    }
    out.push_back({std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])});
  }
  return out;
}

std::string input_of(bool with_areas, const std::string& options) {
  std::string text = "proc chmatrix occasions=5 groups=2 hist=" + std::to_string(animals.size()) + " etype=densitypc;\n";
  if (with_areas) text += " areas 2.5 4.0;\n";
  for (const Animal& a : animals)
    text += " " + a.h + " " + std::to_string(a.inside) + " " + std::to_string(a.locations) + " " +
            std::to_string(a.n1) + " " + std::to_string(a.n2) + ";\n";
  text += "proc estimate link=logit" + options + ";\n model={dens};\n";
  for (int g = 1; g <= 2; ++g) {
    const std::string G = std::to_string(g);
    text += " group=" + G + " p rows=1 cols=5 square constant=1;\n group=" + G + " c rows=1 cols=4 square constant=1;\n";
    text += " group=" + G + " ptilde rows=1 cols=1 square constant=2;\n";
  }
  return text + " design matrix constraints=2 covariates=2 identity;\n";
}

TEST(DensityFit, DensityOfEachGroupWithItsAreaAndVariance) {
  struct Case {
    const char* name;
    bool areas, observed;
  } cases[] = {{"with areas", true, false}, {"with areas, observed shares", true, true}, {"no areas", false, false}};
  const auto want = cs::minimise(m2ll, {0.0, 0.0});
  const auto inv = cs::inverse(cs::half_hessian(m2ll, want.x));
  const double z = static_cast<double>(1.96f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Job j = run("density_sets", input_of(c.areas, c.observed ? " useobserved" : ""));
    expect_fitted(j);
    EXPECT_TRUE(same_m2ll(m2ll(j, "dens"), want.value));
    EXPECT_EQ(j.listing.find("AREA assumed to be 1.0 for all groups.") != std::string::npos, !c.areas);
    const auto rows = density_rows(j.listing, "{dens}");
    ASSERT_EQ(rows.size(), 2u);
    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(g);
      const double area = c.areas ? areas[g] : 1.0;
      const double N = abundance(want.x, g, c.observed);
      // The delta method over the two betas, by central differences.
      std::vector<double> grad(2);
      for (int k = 0; k < 2; ++k) {
        std::vector<double> up = want.x, down = want.x;
        up[static_cast<std::size_t>(k)] += 1e-5;
        down[static_cast<std::size_t>(k)] -= 1e-5;
        grad[static_cast<std::size_t>(k)] = (abundance(up, g, c.observed) - abundance(down, g, c.observed)) / 2e-5;
      }
      double var = added_variance(want.x, g, c.observed);
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          var += grad[static_cast<std::size_t>(a)] * inv[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] *
                 grad[static_cast<std::size_t>(b)];
      const double D = N / area, se = std::sqrt(var) / area;
      EXPECT_TRUE(vorl_test::near(rows[static_cast<std::size_t>(g)][0], D, 1e-5, 0.0));
      EXPECT_TRUE(vorl_test::near(rows[static_cast<std::size_t>(g)][1], se, 2e-3, 0.0));
      EXPECT_TRUE(vorl_test::near(rows[static_cast<std::size_t>(g)][2], D * std::exp(-z * se / D), 2e-4, 0.0));
      EXPECT_TRUE(vorl_test::near(rows[static_cast<std::size_t>(g)][3], D * std::exp(z * se / D), 2e-4, 0.0));
    }
  }
}

}  // namespace
