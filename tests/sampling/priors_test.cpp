// The covariance of correlated betas and their multivariate normal density,
// against matrices and determinants worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/listing.h"
#include "base/model_settings.h"
#include "sampling/hyper_dist_module.h"
#include "sampling/priors.h"
#include "support/capture.h"
#include "support/near.h"

namespace hd = hyper_dist_module;
using vorl_test::near;

namespace {

class Priors : public vorl_test::CaptureTest {
 protected:
  // n correlated betas, sigmas and rhos given, each beta with its own mean
  // (means 0 unless set).
  void structure(int n, std::vector<double> sigmas, std::vector<double> rhos) {
    hd::nvcsize = n;
    hd::nsigmas = static_cast<int>(sigmas.size());
    hd::nrhos = static_cast<int>(rhos.size());
    hd::nmeans = n;
    hd::hypsigma.allocate(hd::nsigmas, 4);
    for (int s = 1; s <= hd::nsigmas; ++s) hd::hypsigma(s, 2) = sigmas[static_cast<std::size_t>(s - 1)];
    hd::hyprho.allocate(hd::nrhos, 6);
    for (int r = 1; r <= hd::nrhos; ++r) hd::hyprho(r, 2) = rhos[static_cast<std::size_t>(r - 1)];
    hd::hypmean.allocate(n, 4);
    hd::vcrho.allocate(n, n);
    hd::vcpower.allocate(n, n);
    for (int j = 1; j <= n; ++j) hd::vcrho(j, j) = j <= hd::nsigmas ? j : 1;
    for (auto* a : {&hd::vcmatrix, &hd::vcinverse}) a->allocate(n, n);
    hd::xvec.allocate(n);
    hd::xtemp.allocate(n);
    hyp.allocate(n, 2);
    for (int i = 1; i <= n; ++i) hyp(i, 1) = i;
  }
  void correlate(int i, int j, int rho, int power = 1) {
    hd::vcrho(i, j) = rho;
    hd::vcpower(i, j) = power;
  }
  FArray<int, 2> hyp;
};

}  // namespace

TEST_F(Priors, TwoCorrelatedBetas) {
  structure(2, {1.0, 2.0}, {0.5});
  correlate(1, 2, 1);
  ASSERT_EQ(createvc(), 0);
  // Covariance ((1, 1), (1, 4)): determinant 3, inverse ((4, -1), (-1, 1)) / 3.
  EXPECT_TRUE(near(hd::vcmatrix(1, 1), 1.0, 1e-15));
  EXPECT_TRUE(near(hd::vcmatrix(1, 2), 1.0, 1e-15));
  EXPECT_TRUE(near(hd::vcmatrix(2, 1), 1.0, 1e-15));
  EXPECT_TRUE(near(hd::vcmatrix(2, 2), 4.0, 1e-15));
  EXPECT_TRUE(near(hd::vcdet, 3.0, 1e-14));
  EXPECT_TRUE(near(hd::logvcdet, std::log(3.0), 1e-14));
  EXPECT_TRUE(near(hd::vcinverse(1, 1), 4.0 / 3, 1e-14));
  EXPECT_TRUE(near(hd::vcinverse(1, 2), -1.0 / 3, 1e-14));
  EXPECT_TRUE(near(hd::vcinverse(2, 1), -1.0 / 3, 1e-14));  // the lower triangle is filled too
  EXPECT_TRUE(near(hd::vcinverse(2, 2), 1.0 / 3, 1e-14));
  // Deviations (1, 0) from the means (0.25, -1).
  hd::hypmean(1, 2) = 0.25;
  hd::hypmean(2, 2) = -1.0;
  FArray<double, 1> betas(2);
  betas(1) = 1.25;
  betas(2) = -1.0;
  EXPECT_TRUE(near(multnorm(betas, hyp), -0.5 * (4.0 / 3) - 0.5 * std::log(3.0), 1e-14));
  // At the means only the determinant is left.
  betas(1) = 0.25;
  EXPECT_TRUE(near(multnorm(betas, hyp), -0.5 * std::log(3.0), 1e-14));
}

TEST_F(Priors, PowersMissingCorrelationsAndTheLowerTriangle) {
  // Three betas, sigma 1, 2, 3; rho 0.6 between 1 and 2, its square between
  // 1 and 3, nothing between 2 and 3; an entry below the diagonal is ignored.
  structure(3, {1.0, 2.0, 3.0}, {0.6});
  correlate(1, 2, 1);
  correlate(1, 3, 1, 2);
  hd::vcrho(3, 2) = 1;
  ASSERT_EQ(createvc(), 0);
  const double c[3][3] = {{1, 1.2, 0.36 * 3}, {1.2, 4, 0}, {0.36 * 3, 0, 9}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_TRUE(near(hd::vcmatrix(i, j), c[i - 1][j - 1], 1e-14, 1e-15)) << i << j;
  // The determinant by cofactors, and the inverse against it.
  const double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) - c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                     c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
  EXPECT_TRUE(near(hd::vcdet, det, 1e-13));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0;
      for (int k = 1; k <= 3; ++k) s += hd::vcmatrix(i, k) * hd::vcinverse(k, j);
      EXPECT_TRUE(near(s, i == j ? 1.0 : 0.0, 1e-13, 1e-13)) << i << j;
    }
}

TEST_F(Priors, WithoutCorrelationsTheMatrixIsDiagonal) {
  structure(2, {1.5, 0.5}, {});
  correlate(1, 2, 1);  // names a correlation, but the model has none
  ASSERT_EQ(createvc(), 0);
  EXPECT_EQ(hd::vcmatrix(1, 2), 0.0);
  EXPECT_TRUE(near(hd::vcdet, 2.25 * 0.25, 1e-14));
}

TEST_F(Priors, MeansFromTheDesignOfTheMeans) {
  structure(2, {1.0, 1.0}, {});
  hd::nmeans = 0;
  hd::nhypdesignpars = 2;
  hd::nhypdesignrows = 2;
  hd::hypdesign.allocate(2, 2);
  hd::hypdesign(1, 1) = 1;
  hd::hypdesign(2, 1) = 1;
  hd::hypdesign(2, 2) = 2;
  hd::hypdesignpar.allocate(2, 4);
  hd::hypdesignpar(1, 2) = 0.5;
  hd::hypdesignpar(2, 2) = -0.25;
  hd::hypdesignxbeta.allocate(2);
  hypdesign_means();
  EXPECT_EQ(hd::hypdesignxbeta(1), 0.5);
  EXPECT_EQ(hd::hypdesignxbeta(2), 0.0);
  hyp(1, 1) = 2;  // both betas take their mean from row 2, which is 0
  hyp(2, 1) = 2;
  ASSERT_EQ(createvc(), 0);
  FArray<double, 1> betas(2);
  betas(1) = 1.0;
  betas(2) = 2.0;
  EXPECT_TRUE(near(multnorm(betas, hyp), -0.5 * (1.0 + 4.0), 1e-15));
}

TEST_F(Priors, AMatrixThatIsNotPositiveDefiniteIsReported) {
  // Correlation -0.9 between every pair of three betas: no covariance.
  structure(3, {1.0}, {-0.9});
  for (int i = 1; i <= 3; ++i) hd::vcrho(i, i) = 1;
  correlate(1, 2, 1);
  correlate(1, 3, 1);
  correlate(2, 3, 1);
  const int info = createvc();
  EXPECT_EQ(info, 3);  // the first two rows alone are a covariance
  createvc_not_positive_definite(info);
  const std::string l = listing();
  EXPECT_NE(l.find("Error number 3 returned from DPOCO in MCMC."), std::string::npos) << l;
  EXPECT_NE(l.find(" VC Matrix:\n"), std::string::npos) << l;
  EXPECT_NE(l.find(" Sigma(1) =   1.000000    \n"), std::string::npos) << l;
}
