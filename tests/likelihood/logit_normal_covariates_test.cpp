// Logit-normal mark-resight with individual covariates in the design: when
// the covariate's beta is 0 every animal has the same reals, and the
// objective, which then averages the unmarked-sighting terms over the
// animals one by one, equals that of the same model without the covariate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/model_settings.h"
#include "estimate/model_fixture.h"
#include "support/near.h"

namespace sm = status_module;

namespace {

class LogitNormalCovariates : public vorl_test::ModelTest {};

struct Type {
  const char* keyword;
  // PIM statements of the parameters after p and sigma (their reals from 3 on),
  // the tallies of the data, and the betas of those reals.
  std::string pims, tallies;
  std::vector<double> betas;
};

std::string session_pims(const char* name, int first_real, bool per_occasion, bool but_last) {
  std::string s;
  const int cols[] = {3, 2};
  for (int k = 1; k <= 2; ++k) {
    const int c = per_occasion ? cols[k - 1] - (but_last ? 1 : 0) : 1;
    if (c < 1) continue;
    s += " group=1 " + std::string(name) + " Session " + std::to_string(k) + " rows=1 cols=" + std::to_string(c) +
         " square constant=" + std::to_string(first_real + (per_occasion ? 0 : k - 1)) + ";\n";
  }
  return s;
}

TEST_F(LogitNormalCovariates, SameObjectiveWhenTheCovariateHasNoEffect) {
  const std::string counts = " unmarked seen group=1;\n 40 25 33 18 21;\n marked unidentified group=1;\n 1 0 2 1 0;\n";
  const std::vector<Type> types = {
      {"unidlogitnormalmr", session_pims("N", 3, false, false) + session_pims("r", 5, true, false), counts,
       {std::log(60.0), std::log(40.0), 1.5}},
      {"ielogitnormalmr",
       session_pims("Nbar", 3, false, false) + session_pims("alpha", 5, true, true) + session_pims("Nstar", 6, false, false),
       counts + " marked superpopulation group=1;\n 20 20 20 20 20;\n", {std::log(15.0), std::log(12.0), 0.8, std::log(9.0), std::log(8.0)}},
      {"unidielogitnormalmr",
       session_pims("Nbar", 3, false, false) + session_pims("alpha", 5, true, true) + session_pims("Nstar", 6, false, false) +
           session_pims("r", 8, true, false),
       counts + " marked superpopulation group=1;\n 20 20 20 20 20;\n",
       {std::log(15.0), std::log(12.0), 0.8, std::log(9.0), std::log(8.0), 1.2}},
  };
  const std::vector<std::string> histories = {"101.0", "01011", ".0010", "00000", "1.1.1", "11.00", "0.011", "10100"};
  for (const Type& t : types) {
    SCOPED_TRACE(t.keyword);
    const int rest = static_cast<int>(t.betas.size());
    auto input = [&](bool covariate) {
      std::string s = "proc chmatrix occasions=5 groups=1 hist=" + std::to_string(histories.size()) +
                      " icovar=1 etype=" + t.keyword + ";\n icovariates x;\n time intervals 0 0 1 0;\n" + t.tallies;
      for (std::size_t i = 0; i < histories.size(); ++i)
        s += " " + histories[i] + " " + std::to_string(1 + i % 3) + " " + std::to_string(static_cast<int>(i) - 3) + ";\n";
      // One p and one sigma for both periods.
      s += "proc estimate;\n model={m};\n" + session_pims("p", 1, true, false) +
           " group=1 sigma Session 1 rows=1 cols=1 square constant=2;\n"
           " group=1 sigma Session 2 rows=1 cols=1 square constant=2;\n";
      s += t.pims;
      // Reals 3 .. : one beta each, after the p and sigma betas.
      const int reals = 2 + rest, columns = reals + (covariate ? 1 : 0);
      s += " design matrix constraints=" + std::to_string(reals) + " covariates=" + std::to_string(columns) + ";\n";
      for (int r = 1; r <= reals; ++r) {
        std::string row;
        for (int c = 1; c <= columns; ++c) {
          std::string cell = "0";
          if (covariate) {
            if (r == 1 && c == 1) cell = "1";
            if (r == 1 && c == 2) cell = "x";
            if (r > 1 && c == r + 1) cell = "1";
          } else if (c == r) {
            cell = "1";
          }
          row += " " + cell;
        }
        s += row + ";\n";
      }
      return s;
    };
    std::vector<double> plain = {0.3, std::log(1.2)};
    plain.insert(plain.end(), t.betas.begin(), t.betas.end());
    model(input(false));
    const double without = objective(plain);
    std::vector<double> with = plain;
    with.insert(with.begin() + 1, 0.0);
    model(input(true));
    ASSERT_NE(model_.licovs, 0);
    const double covariate = objective(with);
    EXPECT_TRUE(std::isfinite(without));
    EXPECT_TRUE(vorl_test::near(covariate, without, 1e-11, 1e-9));
    // And the covariate's beta does change it.
    with[1] = 0.3;
    EXPECT_GT(std::fabs(objective(with) - without), 1e-3);
  }
}

}  // namespace
