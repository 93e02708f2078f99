// Deviance, c-hat, the information criteria and the Pearson block, against
// hand calculations of their formulas.
#include "base/job.h"
#include "base/model_settings.h"
#include "estimate/fit_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "model/data_module.h"
#include "support/capture.h"

namespace sm = status_module;

namespace {

struct FitCase {
  const char* name;
  double L, xlogs;
  int nobs, K;
  double n;
  bool quasi;
  // Expected values, worked out by hand (NaN: not checked).
  double deviance;
  int df;
  double chat, aic, aicc, bic, qaic, qaicc, qbic;
};

constexpr double unchecked = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const FitCase fit_cases[] = {
    // D = 20.5 on 15 df; AICc adds 60/94, BIC 5 ln 100; QAIC = 10 + 120.5 / (20.5/15).
    {"deviance_and_quasi", 120.5, 100.0, 20, 5, 100.0, true, 20.5, 15, 1.3666666666666667, 130.5, 131.13829787234042,
     143.52585092994047, 98.17073170731707, 98.8090295796575, 111.19658263725753},
    {"small_sample_terms", 200.0, 0.0, 50, 5, 100.0, false, 200.0, 45, 200.0 / 45, 210.0, 210.63829787234042,
     223.02585092994047, unchecked, unchecked, unchecked},
    // No degrees of freedom left: c-hat is 1, and the quasi forms use it.
    {"no_degrees_of_freedom", 120.5, 100.0, 5, 5, 100.0, true, 20.5, 0, 1.0, 130.5, 131.13829787234042,
     143.52585092994047, 130.5, 131.13829787234042, 143.52585092994047},
    {"negative_degrees_of_freedom", 50.0, 10.0, 2, 5, 100.0, false, 40.0, -3, 1.0, 60.0, unchecked, unchecked,
     unchecked, unchecked, unchecked},
    // 2K(K + 1) = 3200080000 does not fit 32 bits; it must not wrap.
    {"many_parameters", 0.0, 0.0, 100000, 40000, 1e6, false, 0.0, 60000, 0.0, 80000.0, 83333.42013897932, unchecked,
     unchecked, unchecked, unchecked},
    // n = K + 1: the AICc divisor is zero; the value is infinite, not trapped.
    {"zero_divisor", 10.0, 0.0, 10, 2, 3.0, false, 10.0, 8, 1.25, 14.0, inf, unchecked, unchecked, unchecked,
     unchecked},
};

void expect_value(double got, double want, const char* what) {
  if (std::isnan(want)) return;
  if (std::isinf(want)) {
    EXPECT_EQ(got, want) << what;
  } else {
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
  }
}

}  // namespace

TEST(FitStatistics, AgreeWithHandCalculations) {
  for (const FitCase& c : fit_cases) {
    SCOPED_TRACE(c.name);
    const FitStatistics s = fit_statistics(c.L, c.xlogs, c.nobs, c.K, c.n, c.quasi);
    expect_value(s.deviance, c.deviance, "deviance");
    EXPECT_EQ(s.df, c.df);
    expect_value(s.chat, c.chat, "c-hat");
    expect_value(s.aic, c.aic, "AIC");
    expect_value(s.aicc, c.aicc, "AICc");
    expect_value(s.bic, c.bic, "BIC");
    if (c.quasi) {
      expect_value(s.qaic, c.qaic, "QAIC");
      expect_value(s.qaicc, c.qaicc, "QAICc");
      expect_value(s.qbic, c.qbic, "QBIC");
    }
  }
}

TEST(FitStatistics, PearsonAndFletcherAgreeWithHandCalculations) {
  struct Case {
    const char* name;
    double chisq, sumoe;
    int nposs, K, ngrp;
    int df;
    double chat;
    bool sbar_shown;
    double sbar, fletcher;
  };
  const Case cases[] = {
      // df = 100 - 5 - 4 = 91; s-bar = (95 - 100)/96; Fletcher = (30/91)/(91/96).
      {"fletcher", 30.0, 95.0, 100, 5, 4, 91, 0.32967032967032966, true, -0.052083333333333336, 0.3477840840478203},
      // No Pearson degrees of freedom: both c-hats are 1 and no s-bar.
      {"no_df", 12.0, 7.0, 9, 5, 4, 0, 1.0, false, 0.0, 1.0},
      // A zero sum of observed over expected gives no s-bar.
      {"zero_sum", 18.0, 0.0, 30, 2, 3, 25, 0.72, false, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PearsonStatistics p = pearson_statistics(c.chisq, c.sumoe, c.nposs, c.K, c.ngrp);
    EXPECT_EQ(p.df, c.df);
    EXPECT_NEAR(p.chat, c.chat, 1e-15);
    EXPECT_EQ(p.has_sbar, c.sbar_shown);
    if (c.sbar_shown) {
      EXPECT_NEAR(p.sbar, c.sbar, 1e-15);
    }
    EXPECT_NEAR(p.fletcher, c.fletcher, 1e-15);
  }
}

namespace {

class FitStatisticsListing : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    listing.maxlin = 0;
    listing.color_output = 0;
    model_.name = "{m}";
    fit.pass.minus2lnl = 120.5;
    fit.saturated_minus2lnl = 100.0;
    fit.nobs = 20;
    fit.ess = 100.0;
    fit.pass.estimated_count = 5;
    fit.nfree = 0;  // no residual file: the Pearson block needs free betas
    fit.pass.chat = 0.0;
  }
};

}  // namespace

TEST_F(FitStatisticsListing, LinesAndTheCHatThatStays) {
  const std::string tail(10, ' ');
  settings.quasi = false;
  estmat_fit_statistics(job, model_, settings, fit);
  EXPECT_EQ(listing_text(), " DEVIANCE {m} = 20.500000     " + tail + "\n" + " DEVIANCE Degrees of Freedom {m} = 15" + tail +
                           "\n" + " c-hat {m} = 1.3666667     " + tail + "\n" + " AIC {m} = 130.50000     " + tail +
                           "\n" + " AICc {m} = 131.13830     " + tail + "\n" + " BIC {m} = 143.52585     " + tail +
                           "\n");
  EXPECT_EQ(screen(),
            "   DEVIANCE {m} = 20.500000     \n"
            " DEVIANCE Degrees of Freedom {m} = 15" +
                tail + "\n" +
                "   c-hat {m} = 1.3666667     \n"
                "   AIC {m} = 130.50000     \n"
                "   AICc {m} = 131.13830     \n"
                "   BIC {m} = 143.52585     \n");
  // Without QUASI the printed c-hat is for information only.
  EXPECT_EQ(fit.pass.chat, 1.0);
}

TEST_F(FitStatisticsListing, QuasiLinesFollowAndKeepTheDevianceCHat) {
  settings.quasi = true;
  estmat_fit_statistics(job, model_, settings, fit);
  const std::string text = listing_text();
  const std::string quasi_block =
      " BIC {m} = 143.52585               \n"
      " QAIC {m} = 98.170732     \n"
      " QAICc {m} = 98.809030     \n"
      " QBIC {m} = 111.19658               \n";
  EXPECT_NE(text.find(quasi_block), std::string::npos) << text;
  EXPECT_EQ(text.size(), text.find(quasi_block) + quasi_block.size()) << "no Pearson lines without free betas";
  EXPECT_DOUBLE_EQ(fit.pass.chat, 20.5 / 15.0);
}
