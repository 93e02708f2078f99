// The derived values of Poisson mark-resight (population size, mean
// resighting rate, probability of a sighting) against the same quantities
// computed in the test: the rate's moments in closed form, the means over
// the random effect by Simpson's rule, and with individual covariates the
// frequency-weighted means over the animals with a count, each at its own
// covariate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "derived/mark_resight_poisson.h"
#include "estimate/model_fixture.h"
#include "input/data_set.h"
#include "likelihood/poisson_mark_resight_oracle.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace po = pmr_oracle;

namespace {

// Records: cells, frequency, covariate x.
struct Animal {
  // One two-character code per occasion. The expected values leave ".." out altogether, leave "-0"
  // out of the marks K but not out of most covariate means, and count "+0" in K but not among the
  // animals with a sighting.
  std::vector<std::string> cells;
  int n;
  double x;
};
// The last record has frequency 0, so it adds nothing to a total or a mean; its x of 2.0 would
// shift the covariate means if the weights were ignored.
const std::vector<Animal> animals = {
    {{"01", "02", "+0"}, 3, -1.0}, {{"03", "..", "01"}, 2, 0.5}, {{"+0", "01", "-0"}, 4, 1.5},
    {{"-0", "02", "03"}, 2, 0.0},  {{"05", "-0", "01"}, 1, -0.5}, {{"02", "00", "01"}, 0, 2.0},
};
// These repeat the numbers typed into the input text, so both places must change together. The 0
// on occasion 2 reaches the branch where no unmarked animal was seen.
const double unmarked[3] = {11, 0, 7}, unidentified[3] = {2, 1, 3};

struct Case {
  bool with_r, known, covariates;
};

// Builds the whole input for one case: the data, the parameter index matrices and the design
// matrix. The individual covariate is declared in each case, but only a covariates case names it
// in the design matrix.
std::string input(const Case& c) {
  const char* etype = c.with_r ? "unidpoissonmr" : "poissonmr";
  std::string t = "proc chmatrix occasions=3 groups=1 hist=" + std::to_string(animals.size()) +
                  " icovar=1 etype=" + etype + ";\n icovariates x;\n unmarked seen group=1;\n 11 0 7;\n"
                  " marked unidentified group=1;\n 2 1 3;\n";
  if (c.known) {
    // Known marks are summed from the records by the rule the test uses for its own K, which gives
    // 10, 9 and 8 for the three occasions.
    double K[3] = {0, 0, 0};
    for (const auto& a : animals)
      for (int j = 0; j < 3; ++j)
        if (a.cells[static_cast<std::size_t>(j)] != ".." && a.cells[static_cast<std::size_t>(j)] != "-0") K[j] += a.n;
    t += " known marks group=1;\n " + std::to_string(K[0]) + " " + std::to_string(K[1]) + " " + std::to_string(K[2]) +
         ";\n";
  }
  for (const auto& a : animals) {
    std::string cells = a.cells[0] + a.cells[1] + a.cells[2];
    // "00" is not a code of these data types: a zero of an animal with no
    // frequency is "+0".
    for (std::size_t k = 0; k + 1 < cells.size(); k += 2)
      if (cells.substr(k, 2) == "00") cells.replace(k, 2, "+0");
    t += " " + cells + " " + std::to_string(a.n) + " " + std::to_string(a.x) + ";\n";
  }
  // alpha = e^(b1 + b2 x), sigma = e^b3, U = e^(b4 + b5 x) where the
  // covariates are used; r = expit(b6); Phi, Gamma'' and Gamma' each a beta.
  t += "proc estimate link=logit;\n model={m};\n group=1 alpha rows=1 cols=3 square constant=1;\n"
       " group=1 sigma rows=1 cols=3 square constant=2;\n group=1 U rows=1 cols=3 square constant=3;\n";
  // Indices 1 to 3 are alpha, sigma and U. With r present it takes 4 and Phi moves to 5; without
  // it Phi is 4, so the later indices depend on the order of these lines.
  int real = 4;
  if (c.with_r) t += " group=1 r rows=1 cols=3 square constant=" + std::to_string(real++) + ";\n";
  t += " group=1 Phi rows=2 cols=2 triang constant=" + std::to_string(real++) + ";\n";
  t += " group=1 Gamma'' rows=2 cols=2 triang constant=" + std::to_string(real++) + ";\n";
  t += " group=1 Gamma' rows=1 cols=1 triang constant=" + std::to_string(real) + ";\n";
  const int reals = real, betas = reals + 2;
  t += " design matrix constraints=" + std::to_string(reals) + " covariates=" + std::to_string(betas) + ";\n";
  // One row per real parameter. Alpha and U each own two columns, an intercept and a slope, so
  // from row 4 on the column is the row plus 2: real 4 uses beta 6. Without covariates the slope
  // columns hold only zeros.
  auto row = [&](int r) {
    std::string s;
    for (int b = 1; b <= betas; ++b) {
      std::string cell = "0";
      if (r == 1 && b == 1) cell = "1";
      if (r == 1 && b == 2) cell = c.covariates ? "x" : "0";
      if (r == 2 && b == 3) cell = "1";
      if (r == 3 && b == 4) cell = "1";
      if (r == 3 && b == 5) cell = c.covariates ? "x" : "0";
      if (r >= 4 && b == r + 2) cell = "1";
      s += (b > 1 ? " " : " ") + cell;
    }
    return s + ";\n";
  };
  for (int r = 1; r <= reals; ++r) t += row(r);
  return t;
}

class PoissonDerived : public vorl_test::ModelTest {};

TEST_F(PoissonDerived, ValuesEqualTheQuantitiesComputedApart) {
  const std::vector<double> b = {0.2, 0.3, -0.7, 1.6, -0.25, 0.9, 1.1, -1.2, 0.4, 0.1};
  for (bool with_r : {false, true})
    for (bool known : {false, true})
      for (bool covariates : {false, true}) {
        const Case c{with_r, known, covariates};
        SCOPED_TRACE(std::string(with_r ? "with r" : "plain") + (known ? ", marks known" : "") +
                     (covariates ? ", covariates" : ""));
        model(input(c), sm::Link::logit);
        // Confirms that the design matrix, not the mere declaration of x, switched the individual
        // covariates on; otherwise a covariates case could run without testing them.
        ASSERT_EQ(model_.licovs, covariates ? 1 : 0);
        std::vector<double> betas(b.begin(), b.begin() + (with_r ? 10 : 9));
        set_betas(betas);
        FArray<double, 2> v(static_cast<int>(betas.size()), static_cast<int>(betas.size())), vcrmat;
        int k = 1;
        DerivedCall call{static_cast<int>(betas.size()), x, parm, v, vcrmat, beta, fit.design, k, data_set};
        call.listing = &listing;  // a derived set may warn
        call.model = &model_;
        call.set_size = 3;
        FArray<double, 1> N(3), L(3), P(3);
        derived::poisson_lognormal_n(call, with_r, N);
        derived::poisson_lognormal_lambda(call, with_r, L);
        derived::poisson_lognormal_pstar(call, with_r, P);

        // The parameters of an animal with covariate x.
        const double xs = covariates ? 1.0 : 0.0;
        // With xs at 0 the slope drops out, matching the zero columns of the design matrix, and
        // the value no longer depends on x.
        auto alpha = [&](double xv) { return std::exp(b[0] + xs * b[1] * xv); };
        const double sigma = std::exp(b[2]);
        auto U = [&](double xv) { return std::exp(b[3] + xs * b[4] * xv); };
        const double r = with_r ? 1 / (1 + std::exp(-b[5])) : 1.0;
        // Chance that a Poisson count is zero, averaged over the random effect z. A scale of r
        // thins the rate to the identified sightings; a scale of 1 keeps them all.
        auto none = [&](double a, double scale) {
          return po::over_z([&](double z) { return std::exp(-a * std::exp(sigma * z) * scale); });
        };
        // Without covariates the record 1 reals stand for every animal.
        const double x1 = animals[0].x;
        for (int j = 0; j < 3; ++j) {
          SCOPED_TRACE("occasion " + std::to_string(j + 1));
          // On occasion 1, K is 3 + 2 + 4 + 1 = 10, while nstar drops the four "+0" animals and is
          // 6.
          double K = 0, nstar = 0;
          for (const auto& a : animals) {
            const std::string& cell = a.cells[static_cast<std::size_t>(j)];
            if (cell == ".." || cell == "-0") continue;
            K += a.n;
            if (cell != "+0" && cell != "00") nstar += a.n;
          }
          const double eps = unidentified[j];
          // The animals with a count at j: frequency and covariate.
          std::vector<std::pair<double, double>> seen;
          for (const auto& a : animals)
            if (a.cells[static_cast<std::size_t>(j)] != ".." && a.n > 0) seen.push_back({a.n, a.x});
          // Frequency-weighted mean over the animals with a count on this occasion. On occasion 1
          // the weights sum to 12, or to 10 when "-0" is skipped, which is then the same total as
          // K.
          auto mean_over = [&](const std::function<double(double)>& f, bool skip_minus0 = false) {
            if (!covariates) return f(x1);
            double F = 0, S = 0;
            for (const auto& a : animals) {
              if (a.cells[static_cast<std::size_t>(j)] == ".." || a.n <= 0) continue;
              if (skip_minus0 && a.cells[static_cast<std::size_t>(j)] == "-0") continue;
              F += a.n;
              S += a.n * f(a.x);
            }
            return S / F;
          };
          double wantN, wantL, wantP;
          // Closed-form mean of the log-normal rate: the average of e^(sigma z) over a standard
          // normal z is e^(sigma^2 / 2).
          auto mean_rate = [&](double xv) { return alpha(xv) * std::exp(sigma * sigma / 2); };
          if (!with_r) {
            // An occasion with no unmarked animal seen contributes no U, so with known marks N on
            // occasion 2 is just K = 9. Even with covariates, U is taken at the x of record 1.
            const double bU = unmarked[j] > 0 ? U(x1) : 0.0;
            wantN = known ? K + bU : bU + nstar / (1 - mean_over([&](double xv) { return none(alpha(xv), 1); }));
            auto marked = [&](double xv) {
              return known ? K : nstar / (1 - none(alpha(xv), 1));
            };
            // The unidentified sightings are divided by the mean number of marks, not averaged as
            // a ratio per animal. With known marks on occasion 1 this adds 2 / 10 = 0.2.
            wantL = mean_over(mean_rate) + eps / mean_over(marked);
            wantP = mean_over(
                [&](double xv) {
                  return 1 - po::over_z([&](double z) {
                           const double l = alpha(xv) * std::exp(sigma * z);
                           // When the marks are unknown, this share depends on the rate at the
                           // given z, so it has to stay inside the integral and cannot be added to
                           // the mean afterwards.
                           const double extra = known ? eps / K : eps * (1 - std::exp(-l)) / nstar;
                           return std::exp(-(l + extra));
                         });
                },
                known);
          } else {
            // U of each animal, averaged like the rest.
            wantN = known ? K + U(x1)
                          : nstar / mean_over([&](double xv) { return 1 - none(alpha(xv), r); }) + mean_over(U);
            // With r in the model the unidentified sightings are explained by r, so no correction
            // is added to the mean rate.
            wantL = mean_over(mean_rate);
            // The scale is 1 here because a sighting counts whether identified or not, whereas the
            // divisor of nstar above uses r.
            wantP = mean_over([&](double xv) { return 1 - none(alpha(xv), 1); });
          }
          EXPECT_TRUE(vorl_test::near(N(j + 1), wantN, 1e-9));
          EXPECT_TRUE(vorl_test::near(L(j + 1), wantL, 1e-9));
          EXPECT_TRUE(vorl_test::near(P(j + 1), wantP, 1e-9));
        }
      }
}

}  // namespace
