// The covariance of correlated betas and their multivariate normal density,
// against matrices and determinants worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/listing.h"
#include "base/model_settings.h"
#include "sampling/priors.h"
#include "support/capture.h"
#include "support/near.h"

using vorl_test::near;

namespace {

class Priors : public vorl_test::CaptureTest {
 protected:
  // n correlated betas, sigmas and rhos given, each beta with its own mean
  // (means 0 unless set).
  void structure(int n, std::vector<double> sigmas, std::vector<double> rhos) {
    hyper.ncorrelated = n;
    hyper.nsigmas = static_cast<int>(sigmas.size());
    hyper.nrhos = static_cast<int>(rhos.size());
    hyper.nmeans = n;
    hyper.sigmas.allocate(hyper.nsigmas, 4);
    for (int s = 1; s <= hyper.nsigmas; ++s) hyper.sigmas(s, 2) = sigmas[static_cast<std::size_t>(s - 1)];
    hyper.rhos.allocate(hyper.nrhos, 6);
    for (int r = 1; r <= hyper.nrhos; ++r) hyper.rhos(r, 2) = rhos[static_cast<std::size_t>(r - 1)];
    hyper.means.allocate(n, 4);
    hyper.vc_entry.allocate(n, n);
    hyper.vc_power.allocate(n, n);
    for (int j = 1; j <= n; ++j) hyper.vc_entry(j, j) = j <= hyper.nsigmas ? j : 1;
    work.allocate_covariance(n);
    hyp.allocate(n, 2);
    for (int i = 1; i <= n; ++i) hyp(i, 1) = i;
  }
  void correlate(int i, int j, int rho, int power = 1) {
    hyper.vc_entry(i, j) = rho;
    hyper.vc_power(i, j) = power;
  }
  int createvc() { return sampling::createvc(listing, hyper, work); }
  double multnorm(const FArray<double, 1>& betas) { return sampling::multnorm(hyper, work, betas, hyp); }
  sampling::Hyperdistributions hyper;
  sampling::PriorWork work;
  FArray<int, 2> hyp;
};

}  // namespace

TEST_F(Priors, TwoCorrelatedBetas) {
  structure(2, {1.0, 2.0}, {0.5});
  correlate(1, 2, 1);
  ASSERT_EQ(createvc(), 0);
  // Covariance ((1, 1), (1, 4)): determinant 3, inverse ((4, -1), (-1, 1)) / 3.
  EXPECT_TRUE(near(work.matrix(1, 1), 1.0, 1e-15));
  EXPECT_TRUE(near(work.matrix(1, 2), 1.0, 1e-15));
  EXPECT_TRUE(near(work.matrix(2, 1), 1.0, 1e-15));
  EXPECT_TRUE(near(work.matrix(2, 2), 4.0, 1e-15));
  EXPECT_TRUE(near(work.det, 3.0, 1e-14));
  EXPECT_TRUE(near(work.log_det, std::log(3.0), 1e-14));
  EXPECT_TRUE(near(work.inverse(1, 1), 4.0 / 3, 1e-14));
  EXPECT_TRUE(near(work.inverse(1, 2), -1.0 / 3, 1e-14));
  EXPECT_TRUE(near(work.inverse(2, 1), -1.0 / 3, 1e-14));  // the lower triangle is filled too
  EXPECT_TRUE(near(work.inverse(2, 2), 1.0 / 3, 1e-14));
  // Deviations (1, 0) from the means (0.25, -1).
  hyper.means(1, 2) = 0.25;
  hyper.means(2, 2) = -1.0;
  FArray<double, 1> betas(2);
  betas(1) = 1.25;
  betas(2) = -1.0;
  EXPECT_TRUE(near(multnorm(betas), -0.5 * (4.0 / 3) - 0.5 * std::log(3.0), 1e-14));
  // At the means only the determinant is left.
  betas(1) = 0.25;
  EXPECT_TRUE(near(multnorm(betas), -0.5 * std::log(3.0), 1e-14));
}

TEST_F(Priors, PowersMissingCorrelationsAndTheLowerTriangle) {
  // Three betas, sigma 1, 2, 3; rho 0.6 between 1 and 2, its square between
  // 1 and 3, nothing between 2 and 3; an entry below the diagonal is ignored.
  structure(3, {1.0, 2.0, 3.0}, {0.6});
  correlate(1, 2, 1);
  correlate(1, 3, 1, 2);
  hyper.vc_entry(3, 2) = 1;
  ASSERT_EQ(createvc(), 0);
  const double c[3][3] = {{1, 1.2, 0.36 * 3}, {1.2, 4, 0}, {0.36 * 3, 0, 9}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_TRUE(near(work.matrix(i, j), c[i - 1][j - 1], 1e-14, 1e-15)) << i << j;
  // The determinant by cofactors, and the inverse against it.
  const double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) - c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                     c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
  EXPECT_TRUE(near(work.det, det, 1e-13));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0;
      for (int k = 1; k <= 3; ++k) s += work.matrix(i, k) * work.inverse(k, j);
      EXPECT_TRUE(near(s, i == j ? 1.0 : 0.0, 1e-13, 1e-13)) << i << j;
    }
}

TEST_F(Priors, WithoutCorrelationsTheMatrixIsDiagonal) {
  structure(2, {1.5, 0.5}, {});
  correlate(1, 2, 1);  // names a correlation, but the model has none
  ASSERT_EQ(createvc(), 0);
  EXPECT_EQ(work.matrix(1, 2), 0.0);
  EXPECT_TRUE(near(work.det, 2.25 * 0.25, 1e-14));
}

TEST_F(Priors, MeansFromTheDesignOfTheMeans) {
  structure(2, {1.0, 1.0}, {});
  hyper.nmeans = 0;
  hyper.ndesign_betas = 2;
  hyper.ndesign_rows = 2;
  hyper.design.allocate(2, 2);
  hyper.design(1, 1) = 1;
  hyper.design(2, 1) = 1;
  hyper.design(2, 2) = 2;
  hyper.design_betas.allocate(2, 4);
  hyper.design_betas(1, 2) = 0.5;
  hyper.design_betas(2, 2) = -0.25;
  work.design_means.allocate(2);
  sampling::hypdesign_means(hyper, work);
  EXPECT_EQ(work.design_means(1), 0.5);
  EXPECT_EQ(work.design_means(2), 0.0);
  hyp(1, 1) = 2;  // both betas take their mean from row 2, which is 0
  hyp(2, 1) = 2;
  ASSERT_EQ(createvc(), 0);
  FArray<double, 1> betas(2);
  betas(1) = 1.0;
  betas(2) = 2.0;
  EXPECT_TRUE(near(multnorm(betas), -0.5 * (1.0 + 4.0), 1e-15));
}

TEST_F(Priors, AMatrixThatIsNotPositiveDefiniteIsReported) {
  // Correlation -0.9 between every pair of three betas: no covariance.
  structure(3, {1.0}, {-0.9});
  for (int i = 1; i <= 3; ++i) hyper.vc_entry(i, i) = 1;
  correlate(1, 2, 1);
  correlate(1, 3, 1);
  correlate(2, 3, 1);
  const int info = createvc();
  EXPECT_EQ(info, 3);  // the first two rows alone are a covariance
  sampling::createvc_not_positive_definite(listing, info, hyper, work);
  const std::string l = listing_text();
  EXPECT_NE(l.find("Error number 3 returned from DPOCO in MCMC."), std::string::npos) << l;
  EXPECT_NE(l.find(" VC Matrix:\n"), std::string::npos) << l;
  EXPECT_NE(l.find(" Sigma(1) =   1.000000    \n"), std::string::npos) << l;
}
