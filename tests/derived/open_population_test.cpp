// The growth rates of successive primary periods from a population set:
// ratios of the sizes with their variances by the delta method, written out
// here from the partial derivatives of N(k + 1) / N(k).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/open_population.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;

namespace {

class GrowthRates : public vorl_test::CaptureTest {};

// The rows after the title: group, interval, estimate, standard error.
std::vector<std::vector<double>> rows_after(const std::string& text, const std::string& title) {
  std::vector<std::vector<double>> rows;
  std::size_t at = text.find(title);
  if (at == std::string::npos) return rows;
  at = text.find("------", at);
  std::istringstream lines(text.substr(text.find('\n', at) + 1));
  std::string line;
  while (std::getline(lines, line)) {
    int g = 0, k = 0;
    double est = 0, se = 0;
    if (std::sscanf(line.c_str(), "%d %d %lf %lf", &g, &k, &est, &se) != 4) break;
    rows.push_back({double(g), double(k), est, se});
  }
  return rows;
}

TEST_F(GrowthRates, RatiosOfSuccessivePeriodsWithTheirDeltaMethodErrors) {
  data_set.ngrps = 2;
  model_.name = "{m}";
  listing.maxlin = 0;  // no page breaks among the rows
  // Three periods per group.
  FArray<double, 1> N(6);
  const double sizes[] = {100, 120, 90, 50, 60, 80};
  for (int i = 1; i <= 6; ++i) N(i) = sizes[i - 1];
  FArray<double, 2> V(6, 6);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) V(i, j) = i == j ? 4.0 * i : (std::abs(i - j) == 1 ? 1.0 : 0.0);
  derived::lambda_n_derived(listing, model_, N, V, 6);
  const std::string text = listing_text();
  const auto rates = rows_after(text, "Lambda Estimates of {m}");
  const auto logs = rows_after(text, "log(Lambda) Estimates of {m}");
  ASSERT_EQ(rates.size(), 4u) << text;
  ASSERT_EQ(logs.size(), 4u);
  int r = 0;
  for (int g = 0; g < 2; ++g)
    for (int k = 0; k < 2; ++k, ++r) {
      // The listing prints seven decimals.
      const int a = g * 3 + k;  // N(k) of the group, from 0
      const double x = sizes[a], y = sizes[a + 1];
      // d(y/x) = -y/x^2 dx + 1/x dy.
      const double dx = -y / (x * x), dy = 1.0 / x;
      const double var = dx * dx * V(a + 1, a + 1) + dy * dy * V(a + 2, a + 2) + 2 * dx * dy * V(a + 1, a + 2);
      EXPECT_EQ(rates[r][0], g + 1);
      EXPECT_EQ(rates[r][1], k + 1);
      EXPECT_TRUE(vorl_test::near(rates[r][2], y / x, 1e-7, 6e-8));
      EXPECT_TRUE(vorl_test::near(rates[r][3], std::sqrt(var), 1e-7, 6e-8));
      EXPECT_TRUE(vorl_test::near(logs[r][2], std::log(y / x), 1e-7, 6e-8));
      EXPECT_TRUE(vorl_test::near(logs[r][3], std::sqrt(var) / (y / x), 1e-7, 6e-8));
    }
}

TEST_F(GrowthRates, OnePeriodGivesHeadingsAndNoRates) {
  data_set.ngrps = 2;
  model_.name = "{m}";
  FArray<double, 1> N(2);
  FArray<double, 2> V(2, 2);
  N(1) = 10;
  N(2) = 20;
  derived::lambda_n_derived(listing, model_, N, V, 2);
  const std::string text = listing_text();
  EXPECT_NE(text.find("Lambda Estimates of {m}"), std::string::npos);
  EXPECT_NE(text.find("log(Lambda) Estimates of {m}"), std::string::npos);
  EXPECT_TRUE(rows_after(text, "Lambda Estimates of {m}").empty());
}

}  // namespace
