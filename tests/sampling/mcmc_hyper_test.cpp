// The hyperparameter updates, the covariance path and the numbering of the
// betas, run with a likelihood that is the same for every beta (every
// history certain): the sampler must then draw from the prior alone, whose
// marginals are known, so a wrong ratio or Jacobian shows as a biased draw.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/text_helpers.h"
#include "estimate/estimate_procedure.h"
#include "sampling/draws.h"
#include "sampling/sample_file.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"
#include "support/test_chprob.h"
#include "support/test_kit.h"

namespace sm = status_module;
using draws::column;
using draws::mean_is;

namespace {

const std::string data = "proc chmatrix occasions=5 groups=1 hist=3 etype=live;\n11111 1;\n10100 2;\n01101 1;\n";
// Five reals: Phi of four intervals and one p; one beta each.
const std::string five_betas =
    " group=1 Phi rows=4 cols=4 triang time=1;\n group=1 p rows=4 cols=4 triang constant=5;\n"
    " design matrix constraints=5 covariates=5 identity;\n";

class FlatLikelihood : public vorl_test::CaptureTest {
 protected:
  vorl_test::InstalledChprob routines_{routine_table};
  // Reads the model, points the sample file into the test's folder and runs
  // the sampler as PROC ESTIMATE does; returns the records.
  std::vector<std::vector<double>> sample(const std::string& options, const std::string& statements) {
    read_data_set(data + "proc estimate link=logit mcmc " + options + ";\n" + statements + "proc stop;\n");
    read_model();
    estmat_model_header(listing, data_set, model_, settings, fit);
    const std::string file = dir_ + "/mcmc.bin";
    settings.mcmc.sample_file = file + std::string(sampling::McmcSettings::filename_length - file.size(), ' ');
    estmat_mcmc_pass(job, data_set, model_, random, settings, fit);
    return draws::read(file);
  }
  // The message of a model the sampler refuses. A refused model makes no
  // sample file: every check comes before the file is opened.
  std::string fatal(const std::string& options, const std::string& statements) {
    std::filesystem::remove(dir_ + "/mcmc.bin");
    const std::string error = vorl_test::fatal_error([&] { sample(options, statements); });
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/mcmc.bin")) << error;
    return error;
  }
};

using vorl_test::expit;

std::vector<double> map(const std::vector<double>& x, const std::function<double(double)>& f) {
  std::vector<double> y;
  for (double v : x) y.push_back(f(v));
  return y;
}

// x against its exact mean and variance.
void expect_moments(const std::vector<double>& x, double mean, double var, const char* what) {
  EXPECT_TRUE(mean_is(x, mean, std::sqrt(var))) << what;
  const auto sq = map(x, [mean](double v) { return (v - mean) * (v - mean); });
  EXPECT_TRUE(mean_is(sq, var, draws::sd(sq))) << what << " (variance)";
}

}  // namespace

TEST_F(FlatLikelihood, MeanAndStandardDeviationOfAHyperdistribution) {
  // Betas 1-4 ~ N(mu, sigma^2), mu ~ N(1, 0.5^2), 1/sigma^2 ~ Gamma(shape 3,
  // rate 2); beta 5 ~ N(0, 1) of its own.
  const auto r = sample("seed=31 samples=20000 tunein=2000 burnin=500",
                        five_betas +
                            " hyperdistributions means=1 sigmas=1;\n mu(1) = 0.5 0 1 0.5;\n sigma(1) = 0.5 1 3 2;\n"
                            " beta(1) = mu(1) sigma(1);\n beta(2) = mu(1) sigma(1);\n beta(3) = mu(1) sigma(1);\n"
                            " beta(4) = mu(1) sigma(1);\n beta(5) = 0 1;\n");
  ASSERT_EQ(r.size(), 20000u);
  // Record: chain, sweep, share, 7 ratios, 5 betas, mu, sigma, objective, 5 reals.
  ASSERT_EQ(r[0].size(), 3u + 14u + 1u + 5u);
  expect_moments(column(r, 15), 1.0, 0.25, "mu");
  // The precision is Gamma(3, 2): mean 3/2, variance 3/4.
  expect_moments(map(column(r, 16), [](double s) { return 1 / (s * s); }), 1.5, 0.75, "precision");
  // A beta of the hyperdistribution: mean 1, variance 0.25 + E sigma^2 =
  // 0.25 + 2/(3-1).
  expect_moments(column(r, 10), 1.0, 1.25, "beta 1");
  expect_moments(column(r, 13), 1.0, 1.25, "beta 4");
  expect_moments(column(r, 14), 0.0, 1.0, "beta 5");
  for (const auto& rec : r) EXPECT_EQ(rec[17], 0.0);  // the objective of certain histories
}

TEST_F(FlatLikelihood, DesignOfTheMeans) {
  // Betas 1-2 take their mean from row 1 of the design (designbeta 1), betas
  // 3-4 from row 2 (designbeta 1 + designbeta 2).
  const auto r = sample("seed=32 samples=20000 tunein=2000 burnin=500",
                        five_betas +
                            " hyperdistributions sigmas=1 design=2;\n sigma(1) = 0.5 1 3 2;\n"
                            " beta(1) = designrow(1) sigma(1);\n beta(2) = designrow(1) sigma(1);\n"
                            " beta(3) = designrow(2) sigma(1);\n beta(4) = designrow(2) sigma(1);\n beta(5) = 0 1;\n"
                            " designbeta(1) = 0.5 0 0.5 1;\n designbeta(2) = 0.5 0 -1 0.5;\n"
                            " hyperdesign rows=2 cols=2;\n 1 0;\n 1 1;\n");
  ASSERT_EQ(r.size(), 20000u);
  // Record: chain, sweep, share, 8 ratios, 5 betas, 2 design betas, sigma, objective.
  expect_moments(column(r, 16), 0.5, 1.0, "designbeta 1");
  expect_moments(column(r, 17), -1.0, 0.25, "designbeta 2");
  expect_moments(map(column(r, 18), [](double s) { return 1 / (s * s); }), 1.5, 0.75, "precision");
  expect_moments(column(r, 11), 0.5, 1.0 + 1.0, "beta 1");
  expect_moments(column(r, 14), -0.5, 1.0 + 0.25 + 1.0, "beta 4");
}

TEST_F(FlatLikelihood, CorrelatedBetasAndACovarianceThatMustStayPositiveDefinite) {
  // Betas 1-3 share mu and sigma and one correlation rho between every pair:
  // their covariance is positive definite only for rho > -1/2. The prior of
  // rho puts Beta(2, 3) on its position (rho + 1) / 2 in [-1, 1]; proposals
  // beyond -1/2 are rejected, so rho must follow that prior cut at -1/2.
  const auto r = sample("seed=33 samples=20000 tunein=2000 burnin=500",
                        five_betas +
                            " hyperdistributions means=1 sigmas=1 rhos=1;\n mu(1) = 0.5 0 1 0.5;\n"
                            " sigma(1) = 0.5 1 3 2;\n rho(1) = 0.5 0.2 -1 1 2 3;\n"
                            " beta(1) = mu(1) sigma(1);\n beta(2) = mu(1) sigma(1);\n beta(3) = mu(1) sigma(1);\n"
                            " beta(4) = 0 1;\n beta(5) = 2 0.5;\n"
                            " hypercorrelation rows=3;\n sigma(1) rho(1) rho(1);\n 0 sigma(1) rho(1);\n"
                            " 0 0 sigma(1);\n");
  ASSERT_EQ(r.size(), 20000u);
  // Record: chain, sweep, share, 8 ratios, 5 betas, mu, sigma, rho, objective.
  const auto rho = column(r, 18);
  for (double v : rho) ASSERT_GT(v, -0.5);
  // The cut prior's moments, by the midpoint rule.
  double s0 = 0, s1 = 0, s2 = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const double x = -0.5 + 1.5 * (i + 0.5) / n, u = (x + 1) / 2, w = u * (1 - u) * (1 - u);
    s0 += w;
    s1 += w * x;
    s2 += w * x * x;
  }
  const double rho_mean = s1 / s0, rho_var = s2 / s0 - rho_mean * rho_mean;
  expect_moments(rho, rho_mean, rho_var, "rho");
  expect_moments(column(r, 16), 1.0, 0.25, "mu");
  expect_moments(map(column(r, 17), [](double s) { return 1 / (s * s); }), 1.5, 0.75, "precision");
  expect_moments(column(r, 11), 1.0, 1.25, "beta 1");
  expect_moments(column(r, 15), 2.0, 0.25, "beta 5");
  // Two betas of the hyperdistribution covary through mu and rho:
  // Var mu + E rho E sigma^2 = 0.25 + rho_mean.
  std::vector<double> cross;
  for (const auto& rec : r) cross.push_back((rec[11] - 1) * (rec[12] - 1));
  EXPECT_TRUE(mean_is(cross, 0.25 + rho_mean, draws::sd(cross)));
}

TEST_F(FlatLikelihood, PriorsAndScaleFactorsFollowTheEstimatedBetas) {
  // Beta 1 is fixed, so the sampler's betas 1 and 2 are the design's
  // columns 2 and 3; column 3 holds a 4, so its scale factor is 1/4 and its
  // stored draws are a quarter of the sampled values. Beta 1 is declared
  // under a hyperdistribution, which a fixed beta cannot join.
  const auto r = sample("seed=34 samples=20000 tunein=2000 burnin=500",
                        " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n"
                        " design matrix constraints=2 covariates=3;\n 1 0 0;\n 0 1 4;\n betafixed=1;\n beta(1)=0.3;\n"
                        " hyperdistributions means=1 sigmas=1;\n mu(1) = 0.5 0 0 1;\n sigma(1) = 0.5 1 3 2;\n"
                        " beta(1) = mu(1) sigma(1);\n beta(2) = -3 0.5;\n beta(3) = 4 0.5;\n");
  ASSERT_EQ(r.size(), 20000u);
  // Record: chain, sweep, share, 4 ratios, 2 betas, mu, sigma, objective, 2 reals.
  expect_moments(column(r, 7), -3.0, 0.25, "column 2");
  expect_moments(column(r, 8), 4.0 / 4, 0.25 / 16, "column 3");
  // With no sampled beta under it, the hyperdistribution keeps its prior.
  expect_moments(column(r, 9), 0.0, 1.0, "mu");
  for (const auto& rec : r) {
    // The reals are those of the draw, the fixed beta included.
    EXPECT_TRUE(vorl_test::near(rec[12], expit(0.3), 1e-14));
    EXPECT_TRUE(vorl_test::near(rec[13], expit(rec[7] + 4 * rec[8]), 1e-12));
  }
  EXPECT_NE(listing_text().find("BETA(1) is fixed by the model: it takes no part in its hyperdistribution."),
            std::string::npos);
}

TEST_F(FlatLikelihood, ComputedStartingValues) {
  const std::string hyper =
      " hyperdistributions means=1 sigmas=1 rhos=1;\n mu(1) = 0.5 compute 0 1;\n sigma(1) = 0.5 compute 3 2;\n"
      " rho(1) = 0.5 compute -0.6 1;\n beta(1) = mu(1) sigma(1);\n beta(2) = mu(1) sigma(1);\n"
      " beta(3) = mu(1) sigma(1);\n beta(4) = mu(1) sigma(1);\n beta(5) = 0 1;\n"
      " hypercorrelation rows=4;\n sigma(1) rho(1) 0 0;\n 0 sigma(1) rho(1) 0;\n 0 0 sigma(1) rho(1);\n 0 0 0 sigma(1);\n";
  sample("seed=35 samples=40 tunein=1 burnin=1", five_betas + " initial 0.2 0.4 0.9 1.3 -1;\n" + hyper);
  const double mean = (0.2 + 0.4 + 0.9 + 1.3) / 4;
  double ss = 0;
  for (double b : {0.2, 0.4, 0.9, 1.3}) ss += (b - mean) * (b - mean);
  const std::string l = listing_text();
  EXPECT_TRUE(vorl_test::near(vorl_test::number_after(l, "\nStarting value mu(1) = "), mean, 1e-7));
  EXPECT_TRUE(vorl_test::near(vorl_test::number_after(l, "\nStarting value sigma(1) = "), std::sqrt(ss / 3), 1e-6));
  EXPECT_TRUE(vorl_test::near(vorl_test::number_after(l, "\nStarting value rho(1) = "), 0.2, 1e-7));
  EXPECT_NE(l.find("\nStarting value mu(1) = 0.7000000     \n"), std::string::npos) << l;
}

TEST_F(FlatLikelihood, TheRunLeavesTheModelsSettingsAndHyperdistributionsAsRead) {
  // The sampler fills in the defaults of 0 counts, the starting values left
  // to it and its jump sizes, and moves every hyperparameter; all of that is
  // the run's own, and the model keeps what its statements said.
  const auto r = sample("seed=39 samples=40 tunein=0 burnin=0",
                        five_betas + " initial 0.2 0.4 0.9 1.3 -1;\n hyperdistributions means=1 sigmas=1;\n"
                                     " mu(1) = 0.5 compute 0 1;\n sigma(1) = 0.25 compute 3 2;\n"
                                     " beta(1) = mu(1) sigma(1);\n beta(2) = mu(1) sigma(1);\n"
                                     " beta(3) = mu(1) sigma(1);\n beta(4) = 0 1;\n beta(5) = 0 1;\n");
  ASSERT_EQ(r.size(), 40u);
  // Tune-in 4000 and burn-in 1000 by default: the first stored sweep is 5001.
  EXPECT_EQ(r[0][1], 5001.0);
  EXPECT_EQ(r[39][1], 5040.0);
  // The hyperparameters moved in the run.
  EXPECT_NE(r[0][15], r[39][15]);
  EXPECT_NE(r[0][16], r[39][16]);
  EXPECT_EQ(settings.mcmc.tune_in, 0);
  EXPECT_EQ(settings.mcmc.burn_in, 0);
  EXPECT_EQ(settings.mcmc.samples, 40);
  EXPECT_EQ(sm::trim_right(settings.mcmc.sample_file), dir_ + "/mcmc.bin");
  using D = std::vector<double>;
  const auto row = [](const FArray<double, 2>& a, int i) {
    D v;
    for (int c = 1; c <= a.extent(2); ++c) v.push_back(a(i, c));
    return v;
  };
  EXPECT_EQ(row(settings.hyper.means, 1), (D{0.5, sm::missrwp, 0, 1}));
  EXPECT_EQ(row(settings.hyper.sigmas, 1), (D{0.25, sm::missrwp, 3, 2}));
  EXPECT_EQ(settings.hyper.beta_hyper(3, 1), 1);
  EXPECT_EQ(settings.hyper.beta_hyper(4, 1), 0);
}

TEST_F(FlatLikelihood, AComputedStandardDeviationStartsNoLowerThanATenth) {
  sample("seed=36 samples=40 tunein=1 burnin=1",
         five_betas + " hyperdistributions means=1 sigmas=1;\n mu(1) = 0.5 0 0 1;\n sigma(1) = 0.5 compute 3 2;\n"
                      " beta(1) = mu(1) sigma(1);\n beta(2) = mu(1) sigma(1);\n beta(3) = 0 1;\n beta(4) = 0 1;\n"
                      " beta(5) = 0 1;\n");
  EXPECT_TRUE(vorl_test::near(vorl_test::number_after(listing_text(), "\nStarting value sigma(1) = "), 0.1, 1e-7));
}

TEST_F(FlatLikelihood, ModelsTheSamplerCannotRunAreRefused) {
  const std::string one_under_mu =
      " hyperdistributions means=1 sigmas=1;\n mu(1) = 0.5 compute 0 1;\n sigma(1) = 0.5 1 3 2;\n"
      " beta(1) = mu(1) sigma(1);\n beta(2) = 0 1;\n beta(3) = 0 1;\n beta(4) = 0 1;\n beta(5) = 0 1;\n";
  EXPECT_EQ(fatal("samples=40", five_betas + one_under_mu), "Hyperdistribution is modeling <2 parameters.");

  const std::string three = " beta(1) = mu(1) sigma(1);\n beta(2) = mu(1) sigma(1);\n beta(3) = mu(1) sigma(1);\n"
                            " beta(4) = 0 1;\n beta(5) = 0 1;\n";
  const std::string exchangeable = " hypercorrelation rows=3;\n sigma(1) rho(1) rho(1);\n 0 sigma(1) rho(1);\n"
                                   " 0 0 sigma(1);\n";
  EXPECT_EQ(fatal("samples=40", five_betas + " hyperdistributions means=1 sigmas=1 rhos=1;\n mu(1) = 0.5 0 0 1;\n"
                                             " sigma(1) = 0.5 1 3 2;\n rho(1) = 0.5 -0.9 -1 1;\n" +
                                    three + exchangeable),
            "The covariance matrix of the hyperdistributions is not positive definite at the starting values of "
            "SIGMA and RHO.");
  EXPECT_NE(listing_text().find("Error number 3 returned from DPOCO in MCMC."), std::string::npos);

  EXPECT_EQ(fatal("samples=40", five_betas + " hyperdistributions means=1 sigmas=1 vcmatrix;\n mu(1) = 0.5 0 0 1;\n"
                                             " sigma(1) = 0.5 1 3 2;\n" +
                                    three + " hypercorrelation rows=2;\n sigma(1) 0;\n 0 sigma(1);\n"),
            "The HYPERCORRELATION matrix has 2 rows, but 3 sampled betas are under hyperdistributions.");
  EXPECT_EQ(fatal("samples=40", five_betas + " hyperdistributions means=1 sigmas=1 rhos=1;\n mu(1) = 0.5 0 0 1;\n"
                                             " sigma(1) = 0.5 1 3 2;\n rho(1) = 0.5 1 -1 1;\n" +
                                    three + exchangeable),
            "RHO(1) must start inside its range, strictly between its two ends.");
  EXPECT_EQ(fatal("samples=40", five_betas + " hyperdistributions means=1 sigmas=1 rhos=1;\n mu(1) = 0.5 0 0 1;\n"
                                             " sigma(1) = 0.5 1 3 2;\n rho(1) = 0.5 0 1 1;\n" +
                                    three + exchangeable),
            "RHO(1): the lower end of its range must be below the upper end.");
  EXPECT_EQ(fatal("samples=40", five_betas + " hyperdistributions means=1 sigmas=1;\n mu(1) = 0.5 0 0 1;\n"
                                             " sigma(1) = 0.5 0 3 2;\n" + three),
            "SIGMA(1) must start above 0.");
}

TEST_F(FlatLikelihood, TheNextChainStartsFromThePosteriorMeans) {
  // After each chain the betas stand at its posterior means; after the run,
  // those of the last chain.
  const auto r = sample("seed=37 numseries=2 samples=100 tunein=10 burnin=5",
                        five_betas + " hyperdistributions;\n beta(1) = 0 1;\n beta(2) = 1 1;\n beta(3) = 0 1;\n"
                                     " beta(4) = 0 1;\n beta(5) = -1 1;\n");
  ASSERT_EQ(r.size(), 200u);
  for (int b = 1; b <= 5; ++b) {
    double sum = 0;
    for (std::size_t i = 100; i < 200; ++i) sum += r[i][3 + 5 + static_cast<std::size_t>(b) - 1];
    EXPECT_TRUE(vorl_test::near(fit.betast(b), sum / 100, 1e-13)) << b;
  }
}

TEST_F(FlatLikelihood, FileNamesBecomeFullPaths) {
  read_data_set(data + "proc estimate link=logit mcmc seed=38 samples=40 tunein=1 burnin=1 mcmcfile=flat_rel.bin "
                       "mcmccsvfile=flat_rel.csv;\n" + five_betas + "proc stop;\n");
  read_model();
  estmat_model_header(listing, data_set, model_, settings, fit);
  estmat_mcmc_pass(job, data_set, model_, random, settings, fit);
  // The closing lines name both files by their full paths; the model's own
  // settings keep the names as typed.
  const auto full = [](const std::string& name) { return (std::filesystem::current_path() / name).string(); };
  const std::string l = listing_text();
  EXPECT_NE(l.find("%let MCMCfile='" + full("flat_rel.bin") + "'; * Name and path"), std::string::npos) << l;
  EXPECT_NE(l.find("filename <- \"" + full("flat_rel.bin") + "\"; # Name and path"), std::string::npos) << l;
  EXPECT_NE(l.find("CSV Summary File:\n      " + full("flat_rel.csv") + "\n"), std::string::npos) << l;
  EXPECT_EQ(sm::trim_right(settings.mcmc.sample_file), "flat_rel.bin");
  EXPECT_EQ(sm::trim_right(settings.mcmc.summary_file), "flat_rel.csv");
  EXPECT_EQ(draws::read("flat_rel.bin").size(), 40u);
  std::filesystem::remove("flat_rel.bin");
  std::filesystem::remove("flat_rel.csv");
}
