// Poisson mark-resight fitted end to end by the vorl program: the -2logL of
// the fit equals the maximum of the likelihood written out in the test
// (poisson_mark_resight_oracle.h) found by a search of our own; the
// population sizes and mean resighting rates, with their delta-method
// standard errors and log-normal intervals, equal those the test computes
// from its own optimum and its own information matrix; one thread and eight
// give the same fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "likelihood/poisson_mark_resight_oracle.h"
#include "support/job.h"
#include "support/minimise.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace po = pmr_oracle;
using closed_jobs::Job;
using closed_jobs::run;

namespace {

using vorl_test::expit;

// Marks not known; some animals seen often, some rarely, so that the rates
// spread (sigma above 0).
const po::Study poisson_study = {
    {{"01", "02", "+0"}, 6}, {{"03", "04", "01"}, 4}, {{"+0", "01", "-0"}, 5}, {{"-0", "02", "03"}, 3},
    {{"06", "-0", "01"}, 2}, {{"02", "01", ".."}, 3}, {{"+0", "+0", "+0"}, 4}, {{"07", "05", "08"}, 2},
    {{"01", "+0", "02"}, 5}, {{"-0", "-0", "01"}, 3}, {{"04", "-0", "-0"}, 2}, {{"+0", "05", "06"}, 2},
};
const po::Study zero_inflated_study = {
    {{"01", "02", "00"}, 6}, {{"03", "04", "01"}, 4}, {{"00", "01", "00"}, 5}, {{"00", "02", "03"}, 3},
    {{"06", "00", "01"}, 2}, {{"02", "01", ".."}, 3}, {{"00", "00", "00"}, 9}, {{"07", "05", "08"}, 2},
    {{"01", "00", "02"}, 5}, {{"00", "00", "01"}, 3}, {{"04", "00", "00"}, 2}, {{"00", "05", "06"}, 2},
};
const po::Counts counts = {{18, 22, 15}, {2, 3, 1}};

std::string chmatrix(const char* etype, const po::Study& s) {
  std::string t = "proc chmatrix occasions=3 groups=1 hist=" + std::to_string(s.size()) + " etype=" + etype + ";\n";
  t += " unmarked seen group=1;\n 18 22 15;\n marked unidentified group=1;\n 2 3 1;\n";
  for (const auto& r : s) t += " " + r.cells[0] + r.cells[1] + r.cells[2] + " " + std::to_string(static_cast<int>(r.n)) + ";\n";
  return t;
}

// The model: alpha, sigma and U the same at every occasion, Phi the same
// over both intervals, no temporary emigration (Gamma'' and Gamma' fixed at
// 0); the zero-inflated form fixes r at 0.8, g at 1 and Phi at 0.9 (its
// data would take Phi to 1) and estimates w. The betas: ln alpha, ln sigma,
// ln U, then logit Phi or logit w.
struct Form {
  const char* etype;
  bool zero_inflated;
};

std::string estimate(const Form& f) {
  std::string t = "proc estimate link=logit;\n model={m};\n";
  t += " group=1 alpha rows=1 cols=3 square constant=1;\n group=1 sigma rows=1 cols=3 square constant=2;\n";
  t += " group=1 U rows=1 cols=3 square constant=3;\n";
  if (!f.zero_inflated) {
    t += " group=1 Phi rows=2 cols=2 triang constant=4;\n group=1 Gamma'' rows=2 cols=2 triang constant=5;\n";
    t += " group=1 Gamma' rows=1 cols=1 triang constant=6;\n";
    t += " design matrix constraints=6 covariates=6 identity;\n fixed=2;\n parm(5)=0;\n parm(6)=0;\n";
    return t;
  }
  t += " group=1 r rows=1 cols=3 square constant=4;\n group=1 w rows=1 cols=3 square constant=5;\n";
  t += " group=1 g rows=1 cols=3 square constant=6;\n group=1 Phi rows=2 cols=2 triang constant=7;\n";
  t += " group=1 Gamma'' rows=2 cols=2 triang constant=8;\n group=1 Gamma' rows=2 cols=2 triang constant=9;\n";
  t += " design matrix constraints=9 covariates=9 identity;\n fixed=5;\n parm(4)=0.8;\n parm(6)=1;\n parm(7)=0.9;\n"
       " parm(8)=0;\n parm(9)=0;\n";
  return t;
}

po::Params params_of(const Form& f, const std::vector<double>& b) {
  po::Params p;
  p.alpha.assign(3, std::exp(b[0]));
  p.sigma.assign(3, std::exp(b[1]));
  p.U.assign(3, std::exp(b[2]));
  p.phi.assign(2, f.zero_inflated ? 0.9 : expit(b[3]));
  p.gamma2.assign(2, 0.0);
  p.gamma1.assign(2, 0.0);
  if (f.zero_inflated) {
    p.r.assign(3, 0.8);
    p.w = expit(b[3]);
    p.g = 1.0;
  }
  return p;
}

double m2ll(const Form& f, const po::Study& s, const std::vector<double>& b) {
  const po::Params p = params_of(f, b);
  const po::Tallies t = po::tallies_of(s, {0, 0, 0});
  double ll = 0;
  for (const auto& r : s)
    ll += r.n * std::log(f.zero_inflated ? po::zero_inflated_probability(r.cells, p, t, true)
                                         : po::history_probability(r.cells, p, t, true));
  return -2 * (ll + po::counts_loglik(p, t, counts));
}

// N-hat and the mean resighting rate of occasion j, marks not known: the
// animals sighted over the chance of a sighting (scaled by r where there is
// one), plus U; the mean of the log-normal rate, plus the unidentified
// sightings per marked animal in the plain form.
double population(const Form& f, const po::Study& s, const std::vector<double>& b, int j) {
  const po::Params p = params_of(f, b);
  const double nstar = po::tallies_of(s, {0, 0, 0}).nstar[static_cast<std::size_t>(j)];
  const double a = p.alpha[0], sg = p.sigma[0];
  const double r = f.zero_inflated ? 0.8 : 1.0;
  const double none = po::over_z([&](double z) { return std::exp(-a * std::exp(sg * z) * r); });
  return nstar / (1 - none) + p.U[0];
}
double mean_rate(const Form& f, const po::Study& s, const std::vector<double>& b, int j) {
  const po::Params p = params_of(f, b);
  const double a = p.alpha[0], sg = p.sigma[0];
  const double E = a * std::exp(sg * sg / 2);
  if (f.zero_inflated) return E;
  const double nstar = po::tallies_of(s, {0, 0, 0}).nstar[static_cast<std::size_t>(j)];
  const double some = po::over_z([&](double z) { return 1 - std::exp(-a * std::exp(sg * z)); });
  return E + counts.unidentified[static_cast<std::size_t>(j)] / (nstar / some);
}

// The rows of a derived table of the listing: estimate, standard error,
// lower and upper limit of each occasion.
std::vector<std::vector<double>> table_rows(const std::string& listing, const std::string& title) {
  std::vector<std::vector<double>> rows;
  const auto at = listing.find(title);
  if (at == std::string::npos) return rows;
  std::istringstream in(listing.substr(at));
  std::string line;
  for (int skip = 0; skip < 4 && std::getline(in, line); ++skip) {
  }
  while (rows.size() < 3 && std::getline(in, line)) {
    int g = 0, j = 0;
    double v[4];
    if (std::sscanf(line.c_str(), "%d %d %lf %lf %lf %lf", &g, &j, &v[0], &v[1], &v[2], &v[3]) != 6) break;
    rows.push_back({v[0], v[1], v[2], v[3]});
  }
  return rows;
}

// The variance of a function of the betas by the delta method, with the
// information matrix half the Hessian of -2logL, both by central
// differences of the test's own functions.
double delta_variance(const std::function<double(const std::vector<double>&)>& m2, const std::vector<double>& b,
                      const std::function<double(const std::vector<double>&)>& value) {
  const std::size_t n = b.size();
  const double h = 1e-3;
  std::vector<std::vector<double>> H(n, std::vector<double>(n));
  auto at = [&](std::size_t i, double di, std::size_t k, double dk) {
    std::vector<double> c = b;
    c[i] += di;
    c[k] += dk;
    return m2(c);
  };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k)
      H[i][k] = (at(i, h, k, h) - at(i, h, k, -h) - at(i, -h, k, h) + at(i, -h, k, -h)) / (4 * h * h) / 2;
  // Invert by Gauss-Jordan.
  std::vector<std::vector<double>> V(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) V[i][i] = 1;
  for (std::size_t c = 0; c < n; ++c) {
    const double d = H[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      H[c][k] /= d;
      V[c][k] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double m = H[r][c];
      for (std::size_t k = 0; k < n; ++k) {
        H[r][k] -= m * H[c][k];
        V[r][k] -= m * V[c][k];
      }
    }
  }
  std::vector<double> g(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> up = b, down = b;
    up[i] += 1e-5;
    down[i] -= 1e-5;
    g[i] = (value(up) - value(down)) / 2e-5;
  }
  double v = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) v += g[i] * V[i][k] * g[k];
  return v;
}

void expect_fit(const Form& f, const po::Study& s, std::vector<double> start) {
  // The search evaluates the likelihood thousands of times: a coarser grid,
  // still exact to far below the tolerances here for these smooth integrands.
  po::grid_points = 600;
  const std::string input = chmatrix(f.etype, s) + estimate(f);
  const Job one = run(std::string("pmr_") + f.etype + "_1", input, {"threads=1"});
  const Job eight = run(std::string("pmr_") + f.etype + "_8", input, {"threads=8"});
  closed_jobs::expect_fitted(one);
  closed_jobs::expect_fitted(eight);
  // The same fit, to the printed digit, from one thread and eight.
  const double m1 = closed_jobs::m2ll(one, "m"), m8 = closed_jobs::m2ll(eight, "m");
  EXPECT_EQ(m1, m8);

  auto objective = [&](const std::vector<double>& b) { return m2ll(f, s, b); };
  const vorl_test::Minimum want = vorl_test::nelder_mead(objective, start);
  EXPECT_TRUE(closed_jobs::same_m2ll(m1, want.value)) << m1 << " " << want.value;

  // The three tables, each with its caption, header and rule.
  for (const char* head : {" Grp. Occ.   N-hat           Standard Error      Lower           Upper\n",
                           " Grp. Occ.   Lambda-hat      Standard Error      Lower           Upper\n",
                           " Grp. Occ.      p*-hat       Standard Error      Lower           Upper\n"})
    EXPECT_NE(one.listing.find(std::string(48, ' ') + "95% Confidence Interval\n" + head +
                               " ---- ----   --------------  --------------  --------------  --------------\n"),
              std::string::npos)
        << head;
  const auto N = table_rows(one.listing, "Population Estimates of {m}");
  const auto L = table_rows(one.listing, "Mean Resighting Rate Estimates of {m}");
  ASSERT_EQ(N.size(), 3u) << one.listing;
  ASSERT_EQ(L.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE("occasion " + std::to_string(j + 1));
    for (const auto& [rows, value] :
         {std::pair{N, std::function<double(const std::vector<double>&)>(
                           [&](const std::vector<double>& b) { return population(f, s, b, j); })},
          std::pair{L, std::function<double(const std::vector<double>&)>(
                           [&](const std::vector<double>& b) { return mean_rate(f, s, b, j); })}}) {
      const auto& row = rows[static_cast<std::size_t>(j)];
      const double est = value(want.at), se = std::sqrt(delta_variance(objective, want.at, value));
      // Both optima agree to about 1e-5 in the betas, and the listing
      // prints 8 digits; the standard errors come from two numerical
      // Hessians.
      EXPECT_TRUE(vorl_test::near(row[0], est, 1e-5)) << row[0] << " " << est;
      EXPECT_TRUE(vorl_test::near(row[1], se, 2e-3)) << row[1] << " " << se;
      const double C = std::exp(1.96 * std::sqrt(std::log(1 + (se / est) * (se / est))));
      EXPECT_TRUE(vorl_test::near(row[2], est / C, 2e-3)) << row[2] << " " << est / C;
      EXPECT_TRUE(vorl_test::near(row[3], est * C, 2e-3)) << row[3] << " " << est * C;
    }
  }
}

TEST(PoissonMarkResightFit, LogNormalRatesWithinPrimaries) {
  expect_fit({"poissonmr", false}, poisson_study, {std::log(1.5), std::log(0.5), std::log(5.0), 1.0});
}

TEST(PoissonMarkResightFit, ZeroInflatedWithUnidentifiedMarks) {
  expect_fit({"ziunidpoissonmrwithin", true}, zero_inflated_study,
             {std::log(1.5), std::log(0.5), std::log(5.0), 1.0});
}

}  // namespace
