// The summaries of MCMC chains on live-recapture studies: what the summary
// file and the listing report equals the statistics of the stored draws by
// their definitions (DIC and WAIC included, from a likelihood written here),
// and agrees with independent references of the same posterior (quadrature
// on a grid, and a sampler of our own) within Monte-Carlo error.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "estimate/live_study.h"
#include "sampling/draws.h"
#include "sampling/summary_file.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

using vorl_test::near;
namespace sf = summary_file;

namespace {

using vorl_test::Job;

Job run(const std::string& name, const std::string& input) {
  return vorl_test::run_job("summary_" + name, input, {"nocolor", "i=job.inp", "o=job.lst"});
}

// P of a live history under survival phi[j] from occasion j to j + 1
// (0-based j) and constant capture p, given its first release.
double cjs_time(const std::string& h, const std::vector<double>& phi, double p) {
  const int k = static_cast<int>(h.size());
  const int first = static_cast<int>(h.find('1')), last = static_cast<int>(h.rfind('1'));
  double prob = 1.0;
  for (int j = first + 1; j <= last; ++j)
    prob *= phi[static_cast<std::size_t>(j - 1)] * (h[static_cast<std::size_t>(j)] == '1' ? p : 1 - p);
  double chi = 1.0;
  for (int j = k - 1; j > last; --j)
    chi = (1 - phi[static_cast<std::size_t>(j - 1)]) + phi[static_cast<std::size_t>(j - 1)] * (1 - p) * chi;
  return prob * chi;
}

// The model's probability of each history from its real parameters: Phi(.)
// p(.) has 2 reals, Phi(t)p(.) 4 survivals and p.
double history_probability(const std::string& h, const std::vector<double>& reals) {
  if (reals.size() == 2) return live_study::cjs_probability(h, reals[0], reals[1]);
  return cjs_time(h, std::vector<double>(reals.begin(), reals.begin() + 4), reals[4]);
}

double minus_two_loglike(const std::vector<double>& reals) {
  double s = 0;
  for (const auto& [h, n] : live_study::histories) s += n * std::log(history_probability(h, reals));
  return -2 * s;
}

std::vector<double> expits(const std::vector<double>& betas) {
  std::vector<double> r;
  for (double b : betas) r.push_back(live_study::expit(b));
  return r;
}

// The Monte-Carlo standard error of a statistic of correlated draws, from
// the spread of the statistic over 20 consecutive batches.
double batch_error(const std::vector<double>& x, const std::function<double(const std::vector<double>&)>& stat) {
  const std::size_t batches = 20, size = x.size() / batches;
  std::vector<double> values;
  for (std::size_t b = 0; b < batches; ++b)
    values.push_back(stat(std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(b * size),
                                              x.begin() + static_cast<std::ptrdiff_t>((b + 1) * size))));
  return sf::sd(values) / std::sqrt(static_cast<double>(batches));
}

// Two estimates of one posterior statistic within 4 combined Monte-Carlo
// errors; the errors must be small beside the posterior's spread, or the
// comparison could not fail.
::testing::AssertionResult agree(double a, double error_a, double b, double error_b, double spread) {
  const double e = std::sqrt(error_a * error_a + error_b * error_b);
  if (!(e < 0.15 * spread))
    return ::testing::AssertionFailure() << "Monte-Carlo error " << e << " too large beside the spread " << spread;
  if (std::fabs(a - b) <= 4 * e) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " and " << b << " are " << std::fabs(a - b) / e
                                       << " Monte-Carlo errors (" << e << ") apart";
}

// Statistics of one posterior quantity with their Monte-Carlo errors (0
// for quadrature).
struct Summary {
  double mean = 0, sd = 0, q025 = 0, q50 = 0, q975 = 0;
  double e_mean = 0, e_sd = 0, e_q025 = 0, e_q50 = 0, e_q975 = 0;
};

Summary of_draws(const std::vector<double>& x) {
  auto q = [](double share) { return [share](const std::vector<double>& v) { return sf::percentile(v, share); }; };
  Summary s;
  s.mean = sf::mean(x);
  s.sd = sf::sd(x);
  s.q025 = sf::percentile(x, 0.025);
  s.q50 = sf::median(x);
  s.q975 = sf::percentile(x, 0.975);
  s.e_mean = batch_error(x, sf::mean);
  s.e_sd = batch_error(x, sf::sd);
  s.e_q025 = batch_error(x, q(0.025));
  s.e_q50 = batch_error(x, sf::median);
  s.e_q975 = batch_error(x, q(0.975));
  return s;
}

void expect_agree(const Summary& program, const Summary& reference, const std::string& what) {
  const double spread = reference.sd;
  EXPECT_TRUE(agree(program.mean, program.e_mean, reference.mean, reference.e_mean, spread)) << what << " mean";
  EXPECT_TRUE(agree(program.sd, program.e_sd, reference.sd, reference.e_sd, spread)) << what << " SD";
  EXPECT_TRUE(agree(program.q025, program.e_q025, reference.q025, reference.e_q025, spread)) << what << " 2.5%";
  EXPECT_TRUE(agree(program.q50, program.e_q50, reference.q50, reference.e_q50, spread)) << what << " median";
  EXPECT_TRUE(agree(program.q975, program.e_q975, reference.q975, reference.e_q975, spread)) << what << " 97.5%";
}

// Quadrature of the {Phi(.)p(.)} posterior under N(0, 2^2) priors on the
// logits a and b, on a grid fine enough that its error is far below the
// Monte-Carlo error: the betas, then the reals (expit of the betas).
std::vector<Summary> dot_model_by_quadrature() {
  const double lo[2] = {-2, -4}, step = 0.02;
  const int n[2] = {550, 400};
  std::vector<double> w(static_cast<std::size_t>(n[0]) * n[1]);
  double top = -INFINITY;
  for (int i = 0; i < n[0]; ++i)
    for (int j = 0; j < n[1]; ++j) {
      const double a = lo[0] + (i + 0.5) * step, b = lo[1] + (j + 0.5) * step;
      const double v = -0.5 * live_study::minus_two_loglike(live_study::expit(a), live_study::expit(b)) - (a * a + b * b) / 8;
      w[static_cast<std::size_t>(i) * n[1] + j] = v;
      top = std::max(top, v);
    }
  for (double& v : w) v = std::exp(v - top);
  std::vector<Summary> out(4);
  for (int d = 0; d < 2; ++d) {
    std::vector<double> marginal(static_cast<std::size_t>(n[d]));
    for (int i = 0; i < n[0]; ++i)
      for (int j = 0; j < n[1]; ++j) marginal[static_cast<std::size_t>(d == 0 ? i : j)] += w[static_cast<std::size_t>(i) * n[1] + j];
    double total = 0;
    for (double m : marginal) total += m;
    EXPECT_LT((marginal.front() + marginal.back()) / total, 1e-9);  // the grid holds the posterior
    double s1 = 0, s2 = 0, r1 = 0, r2 = 0;
    for (int i = 0; i < n[d]; ++i) {
      const double x = lo[d] + (i + 0.5) * step, m = marginal[static_cast<std::size_t>(i)] / total;
      s1 += m * x;
      s2 += m * x * x;
      r1 += m * live_study::expit(x);
      r2 += m * live_study::expit(x) * live_study::expit(x);
    }
    // Quantiles by linear interpolation of the distribution function within a cell.
    auto quantile = [&](double q) {
      double c = 0;
      for (int i = 0; i < n[d]; ++i) {
        const double m = marginal[static_cast<std::size_t>(i)] / total;
        if (c + m >= q) return lo[d] + (i + (q - c) / m) * step;
        c += m;
      }
      return lo[d] + n[d] * step;
    };
    Summary& beta = out[static_cast<std::size_t>(d)];
    beta.mean = s1;
    beta.sd = std::sqrt(s2 - s1 * s1);
    beta.q025 = quantile(0.025);
    beta.q50 = quantile(0.5);
    beta.q975 = quantile(0.975);
    Summary& real = out[static_cast<std::size_t>(d + 2)];
    real.mean = r1;
    real.sd = std::sqrt(r2 - r1 * r1);
    real.q025 = live_study::expit(beta.q025);
    real.q50 = live_study::expit(beta.q50);
    real.q975 = live_study::expit(beta.q975);
  }
  return out;
}

// A sampler of our own for the {Phi(t)p(.)} posterior under N(0, 2^2)
// priors on its five logits: a plain random-walk Metropolis over one logit at
// a time with fixed steps, its own generator, and a long run. Gives the draws
// of the five betas.
std::vector<std::vector<double>> time_model_by_own_sampler() {
  std::uint64_t state = 99991;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) * 0x1.0p-53;
  };
  auto normal = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); };
  auto log_posterior = [](const std::vector<double>& x) {
    double prior = 0;
    for (double v : x) prior -= v * v / 8;
    return -0.5 * minus_two_loglike(expits(x)) + prior;
  };
  std::vector<double> x = {1.5, 1.5, 1.5, 1.5, 0.0};
  double current = log_posterior(x);
  const double steps[5] = {1.2, 1.0, 1.0, 1.2, 0.5};
  const int burn = 2000, keep = 40000;
  std::vector<std::vector<double>> out(5);
  for (int t = 0; t < burn + keep; ++t) {
    for (std::size_t i = 0; i < 5; ++i) {
      const double old = x[i];
      x[i] = old + steps[i] * normal();
      const double proposed = log_posterior(x);
      if (std::log(uniform()) < proposed - current)
        current = proposed;
      else
        x[i] = old;
    }
    if (t >= burn)
      for (std::size_t i = 0; i < 5; ++i) out[i].push_back(x[i]);
  }
  return out;
}

// The row of a quantity in a block of the summary file against the
// statistics of its stored draws by their definitions.
void expect_row_of_draws(const std::vector<std::string>& row, bool jumps, const std::vector<double>& x,
                         const std::string& what) {
  ASSERT_EQ(row.size(), jumps ? 23u : 21u) << what;
  const std::size_t p = jumps ? 8 : 6;  // the first percentile
  auto printed = [&](std::size_t f) { return std::stod(row[f]); };
  const std::vector<double> s = sf::sorted(x);
  EXPECT_TRUE(near(printed(2), sf::mean(x), 1e-6, 1e-7)) << what;
  EXPECT_TRUE(near(printed(3), sf::sd(x), 1e-6, 1e-7)) << what;
  EXPECT_TRUE(near(printed(4), sf::median(x), 1e-6, 1e-7)) << what;
  const double shares[8] = {0.025, 0.05, 0.1, 0.2, 0.8, 0.9, 0.95, 0.975};
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_TRUE(near(printed(p + k), sf::percentile_of_sorted(s, shares[k]), 1e-6, 1e-7)) << what << " percentile " << k;
  // Each HPD interval holds its share of the draws and is no longer than the
  // interval between the matching percentiles.
  const double alphas[3] = {0.2, 0.1, 0.05};
  for (std::size_t a = 0; a < 3; ++a) {
    const double lower = printed(p + 8 + 2 * a), upper = printed(p + 9 + 2 * a);
    double inside = 0;
    for (double v : x) inside += (v >= lower - 1e-7 && v <= upper + 1e-7) ? 1 : 0;
    EXPECT_GE(inside / static_cast<double>(x.size()), 1 - alphas[a] - 1e-3) << what;
    EXPECT_LE(upper - lower, sf::percentile_of_sorted(s, 1 - alphas[a] / 2) - sf::percentile_of_sorted(s, alphas[a] / 2) + 2e-7)
        << what;
  }
}

}  // namespace

TEST(McmcSummary, LiveRecaptureSummariesAgainstTheDrawsAndIndependentReferences) {
  const std::string priors5 = " hyperdistributions;\n beta(1) = 0 2;\n beta(2) = 0 2;\n beta(3) = 0 2;\n"
                              " beta(4) = 0 2;\n beta(5) = 0 2;\n";
  const std::string input =
      live_study::data_section() +
      "proc estimate link=logit mcmc seed=2024 samples=10000 tunein=2000 burnin=500 mcmcfile=dot.bin "
      "mcmccsvfile=dot.csv;\n model={Phi(.)p(.)};\n group=1 Phi rows=4 cols=4 triang constant=1;\n"
      " group=1 p rows=4 cols=4 triang constant=2;\n design matrix constraints=2 covariates=2 identity;\n"
      " hyperdistributions;\n beta(1) = 0 2;\n beta(2) = 0 2;\n"
      "proc estimate link=logit mcmc seed=77 samples=10000 tunein=2000 burnin=500 mcmcfile=time.bin "
      "mcmccsvfile=time.csv;\n model={Phi(t)p(.)};\n group=1 Phi rows=4 cols=4 triang;\n 1 2 3 4;\n 2 3 4;\n 3 4;\n 4;\n"
      " group=1 p rows=4 cols=4 triang constant=5;\n design matrix constraints=5 covariates=5 identity;\n" +
      priors5 + "proc stop;\n";
  const Job r = run("live", input);
  ASSERT_EQ(r.result.status, 0) << r.result.err;

  struct Model {
    const char* file;
    const char* csv;
    std::size_t k;
  } models[] = {{"/dot.bin", "/dot.csv", 2}, {"/time.bin", "/time.csv", 5}};
  std::vector<std::vector<Summary>> program(2);
  for (std::size_t m = 0; m < 2; ++m) {
    const Model& model = models[m];
    const auto records = draws::read(r.dir + model.file);
    ASSERT_EQ(records.size(), 10000u);
    const std::size_t k = model.k, nlogit = k;
    const auto blocks = sf::blocks(vorl_test::read_file(r.dir + model.csv));
    ASSERT_EQ(blocks.size(), 2u);
    const sf::Block &betas = blocks[0], &reals = blocks[1];
    ASSERT_EQ(betas.lines.size(), k + 1 + 3);  // the rows, the objective, three lines of DIC and WAIC
    ASSERT_EQ(reals.lines.size(), nlogit);

    // Record: chain, sweep, share, k ratios, k betas, objective, the reals.
    std::vector<double> objective = draws::column(records, 3 + 2 * k), beta_means;
    for (std::size_t b = 0; b < k; ++b) {
      const auto x = draws::column(records, 3 + k + b);
      expect_row_of_draws(betas.lines[b], true, x, "beta " + std::to_string(b + 1));
      program[m].push_back(of_draws(x));
      beta_means.push_back(sf::mean(x));
    }
    for (std::size_t i = 0; i < nlogit; ++i) {
      const auto x = draws::column(records, 4 + 2 * k + i);
      expect_row_of_draws(reals.lines[i], false, x, "real " + std::to_string(i + 1));
      program[m].push_back(of_draws(x));
    }
    const auto& last = betas.lines[k];
    ASSERT_EQ(last.size(), 7u);
    EXPECT_EQ(last[1], "-2log Likelihood");
    EXPECT_TRUE(near(std::stod(last[2]), sf::mean(objective), 1e-6));

    // DIC from its definition: the mean objective of the draws and -2 ln L
    // at the posterior-mean betas.
    const double dbar = sf::mean(objective), dhat = minus_two_loglike(expits(beta_means));
    EXPECT_TRUE(near(sf::value_of(betas, "-2log Likelihood for means of beta estimates = "), dhat, 1e-6));
    EXPECT_TRUE(near(sf::value_of(betas, "DIC = "), 2 * (dbar - dhat) + dhat, 1e-6));
    // WAIC from its definition: over every history, the log of the mean
    // probability and the variance of the log probability over the draws.
    double waic = 0;
    for (const auto& [h, f] : live_study::histories) {
      double sum_p = 0, sum_l = 0, sum_l2 = 0;
      for (const auto& rec : records) {
        const double p = history_probability(h, std::vector<double>(rec.begin() + static_cast<std::ptrdiff_t>(4 + 2 * k),
                                                                    rec.begin() + static_cast<std::ptrdiff_t>(4 + 2 * k + nlogit)));
        sum_p += p;
        sum_l += std::log(p);
        sum_l2 += std::log(p) * std::log(p);
      }
      const double n = static_cast<double>(records.size()), mean_l = sum_l / n;
      waic += -2 * f * std::log(sum_p / n) + 2 * f * (sum_l2 / n - mean_l * mean_l);
    }
    EXPECT_TRUE(near(sf::value_of(betas, "WAIC = "), waic, 1e-6));
    // The listing shows the same four lines, with the penalty.
    EXPECT_NE(r.listing.find("      Penalty function 2*p_D for DIC = "), std::string::npos);
  }

  // Against quadrature: the {Phi(.)p(.)} betas and reals.
  const std::vector<Summary> grid = dot_model_by_quadrature();
  const char* dot_names[] = {"logit Phi", "logit p", "Phi", "p"};
  for (std::size_t q = 0; q < 4; ++q) expect_agree(program[0][q], grid[q], dot_names[q]);

  // Against a sampler of our own: the {Phi(t)p(.)} betas and reals.
  const auto own = time_model_by_own_sampler();
  for (std::size_t b = 0; b < 5; ++b) {
    expect_agree(program[1][b], of_draws(own[b]), "beta " + std::to_string(b + 1));
    expect_agree(program[1][5 + b], of_draws(expits(own[b])), "real " + std::to_string(b + 1));
  }
}
