// Fits through the program of live recaptures with two latent classes and
// with a random effect on capture, on studies simulated here: the -2logL of
// each fit equals the maximum of the likelihood written in this test (its
// own quadrature, at more nodes), found by a search of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "likelihood/open_models_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace oo = open_oracle;

namespace {

using vorl_test::history_records;

using Tally = std::map<std::string, int>;

// Nelder-Mead on an unbounded scale, restarted until it stops improving.
double minimise(const std::function<double(const std::vector<double>&)>& f, std::vector<double> x) {
  // Each pass works on a simplex of n + 1 points: it ranks them, replaces the worst by a point on
  // the line through the centroid of the others, and shrinks towards the best when that fails.
  // Only the lowest value found is returned, not where it lies.
  const std::size_t n = x.size();
  double best = f(x);
  for (int restart = 0; restart < 6; ++restart) {
    std::vector<std::vector<double>> s(n + 1, x);
    // Vertex 0 stays at x and vertex i + 1 is moved by 0.5 along axis i, so a restart begins with
    // a full-sized simplex around the best point so far and can never end above it.
    for (std::size_t i = 0; i < n; ++i) s[i + 1][i] += 0.5;
    std::vector<double> v(n + 1);
    for (std::size_t i = 0; i <= n; ++i) v[i] = f(s[i]);
    for (int it = 0; it < 4000; ++it) {
      // Ranks the vertices without moving them: o[0] is the index of the lowest value, o[n] of the
      // highest.
      std::vector<std::size_t> o(n + 1);
      for (std::size_t i = 0; i <= n; ++i) o[i] = i;
      std::sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
      if (v[o[n]] - v[o[0]] < 1e-12) break;
      // The centroid leaves out the worst vertex, since the sum stops before o[n].
      std::vector<double> c(n, 0.0);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) c[j] += s[o[i]][j] / static_cast<double>(n);
      // t = 0 is the centroid and t = 1 the worst vertex. With the centroid at 2 and the worst at
      // 3, t = -1 reflects to 1, t = -2 expands to 0 and t = 0.5 contracts to 2.5.
      auto along = [&](double t) {
        std::vector<double> y(n);
        for (std::size_t j = 0; j < n; ++j) y[j] = c[j] + t * (s[o[n]][j] - c[j]);
        return y;
      };
      const auto r = along(-1.0);
      const double fr = f(r);
      if (fr < v[o[0]]) {
        const auto e = along(-2.0);
        const double fe = f(e);
        if (fe < fr) s[o[n]] = e, v[o[n]] = fe;
        else s[o[n]] = r, v[o[n]] = fr;
      } else if (fr < v[o[n - 1]]) {
        s[o[n]] = r, v[o[n]] = fr;
      } else {
        const auto k = along(0.5);
        const double fk = f(k);
        if (fk < v[o[n]]) {
          s[o[n]] = k, v[o[n]] = fk;
        } else {
          // Halves the distance of every vertex to the best one. Starting at i = 1 leaves the best
          // vertex and its value alone, so the lowest value is not lost.
          for (std::size_t i = 1; i <= n; ++i)
            for (std::size_t j = 0; j < n; ++j) s[o[i]][j] = s[o[0]][j] + 0.5 * (s[o[i]][j] - s[o[0]][j]);
          for (std::size_t i = 1; i <= n; ++i) v[o[i]] = f(s[o[i]]);
        }
      }
    }
    // The ranking belongs to the inner loop and may be out of date after its last step, so the
    // lowest vertex is looked up again.
    const std::size_t b = static_cast<std::size_t>(std::min_element(v.begin(), v.end()) - v.begin());
    // A restart that gains less than 1e-10 ends the search; a larger gain makes its best point the
    // centre of the next simplex.
    if (best - v[b] < 1e-10) {
      best = std::min(best, v[b]);
      break;
    }
    best = v[b];
    x = s[b];
  }
  return best;
}

// Releases of `per_occasion` animals on occasions 1 .. k - 1, each with its
// own capture probability from `capture` (drawn once per animal), survival
// phi; the histories tallied.
Tally simulate(int k, int per_occasion, double phi, const std::function<double(std::mt19937_64&)>& capture,
               std::uint64_t seed) {
  // One generator serves capture and survival alike, so the order of the draws is part of the
  // study. Another standard library may draw other values from the same seed; the tests still hold
  // together because the fit and the test's own search use the same tally.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Tally t;
  // Nothing is released on occasion k, as no later occasion could see the animal again. With k = 5
  // and 150 animals per occasion the study has 600.
  for (int f = 1; f < k; ++f)
    for (int a = 0; a < per_occasion; ++a) {
      const double p = capture(rng);
      std::string h(static_cast<std::size_t>(k), '0');
      // Occasions count from 1 and characters from 0: an animal released on 2 of 5 and seen again
      // on 4 gives "01010".
      h[static_cast<std::size_t>(f - 1)] = '1';
      bool alive = true;
      for (int j = f + 1; j <= k && alive; ++j) {
        alive = u(rng) < phi;
        if (alive && u(rng) < p) h[static_cast<std::size_t>(j - 1)] = '1';
      }
      ++t[h];
    }
  return t;
}

oo::Cohort constant_cohort(int k, double phi, double p) {
  oo::Cohort c{std::vector<double>(static_cast<std::size_t>(k), phi), std::vector<double>(static_cast<std::size_t>(k) + 1, p),
               std::vector<double>(static_cast<std::size_t>(k), 1.0)};
  return c;
}

std::string run(const std::string& name, const std::string& input, const std::string& threads = "1") {
  return vorl_test::fitted_listing(name, input, {"nocolor", "lines=0", "threads=" + threads, "i=job.inp", "o=job.lst"});
}

// -2logL is printed with four decimals.
constexpr double printed_fit_tolerance = 1.5e-4;

// The rows of a stacked-triangle PIM of k - 1 columns per class, each class
// with its own parameter number.
std::string stacked_rows(int k, const std::vector<int>& numbers) {
  // Row r has k - r entries, so k = 5 with numbers 3 and 4 gives rows of 4, 3, 2 and 1 threes,
  // then the same in fours: the eight rows that "rows=8 cols=4 striang" announces.
  std::string s;
  for (int number : numbers)
    for (int r = 1; r < k; ++r) {
      for (int c = r; c < k; ++c) s += " " + std::to_string(number);
      s += ";\n";
    }
  return s;
}

TEST(OpenModelFits, TwoClassLiveRecaptures) {
  const int k = 5;
  // About 40% of the animals have capture probability 0.25 and the rest 0.8, each keeping its own
  // for life.
  const Tally t = simulate(k, 150, 0.75, [](std::mt19937_64& g) { return std::uniform_real_distribution<double>(0, 1)(g) < 0.4 ? 0.25 : 0.8; }, 7);
  // Parameter 1 is pi, 2 is Phi, and 3 and 4 are p in the two classes, which makes the four rows
  // of the identity design matrix.
  const std::string input = "proc title Two classes;\nproc chmatrix occasions=5 groups=1 etype=CJSMixture mixtures=2 hist=" +
                            std::to_string(t.size()) + ";\n time intervals 1 1 1 1;\n" + history_records(t) +
                            "proc estimate link=logit;\n model={pi(.)Phi(.)p(mix)};\n group=1 pi rows=1 cols=1 square constant=1;\n"
                            " group=1 Phi rows=8 cols=4 striang constant=2;\n group=1 p rows=8 cols=4 striang;\n" +
                            stacked_rows(k, {3, 4}) + " design matrix constraints=4 covariates=4 identity;\nproc stop;\n";
  const std::string listing = run("open_fit_mixture", input);
  const double fitted = vorl_test::number_after(listing, " -2logL {pi(.)Phi(.)p(mix)} = ");

  auto m2ll = [&](const std::vector<double>& x) {
    const double pi = oo::expit(x[0]), phi = oo::expit(x[1]);
    const oo::Cohort a = constant_cohort(k, phi, oo::expit(x[2])), b = constant_cohort(k, phi, oo::expit(x[3]));
    double s = 0;
    // The classes are mixed per whole history, inside the logarithm, because an animal stays in
    // one class throughout.
    for (const auto& [h, n] : t) s += n * std::log(pi * oo::cjs(h, a, false) + (1 - pi) * oo::cjs(h, b, false));
    return -2 * s;
  };
  // Starts at pi 0.5, phi about 0.62 and p about 0.27 and 0.73. Swapping the classes and taking 1
  // - pi gives the same likelihood, so the test compares -2logL and not the estimates.
  const double best = minimise(m2ll, {0.0, 0.5, -1.0, 1.0});
  EXPECT_TRUE(vorl_test::near(fitted, best, 0, printed_fit_tolerance)) << listing.substr(0, 0);

  // One class: the plain live-recaptures model, fitted as such.
  const std::string one = "proc title One class;\nproc chmatrix occasions=5 groups=1 etype=CJSMixture mixtures=1 hist=" +
                          std::to_string(t.size()) + ";\n time intervals 1 1 1 1;\n" + history_records(t) +
                          "proc estimate link=logit;\n model={Phi(.)p(.)};\n"
                          " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n"
                          " design matrix constraints=2 covariates=2 identity;\nproc stop;\n";
  const double one_class = vorl_test::number_after(run("open_fit_one_class", one), " -2logL {Phi(.)p(.)} = ");
  // Same histories and PIMs under etype=live, so both listings must reach the one maximum found
  // below.
  const std::string plain_input = "proc title Plain;\nproc chmatrix occasions=5 groups=1 etype=live hist=" +
                                  std::to_string(t.size()) + ";\n time intervals 1 1 1 1;\n" + history_records(t) +
                                  "proc estimate link=logit;\n model={Phi(.)p(.)};\n"
                                  " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n"
                                  " design matrix constraints=2 covariates=2 identity;\nproc stop;\n";
  const double plain = vorl_test::number_after(run("open_fit_plain", plain_input), " -2logL {Phi(.)p(.)} = ");
  const double own_plain = minimise(
      [&](const std::vector<double>& x) {
        const oo::Cohort c = constant_cohort(k, oo::expit(x[0]), oo::expit(x[1]));
        double s = 0;
        for (const auto& [h, n] : t) s += n * std::log(oo::cjs(h, c, false));
        return -2 * s;
      },
      {0.5, 0.0});
  EXPECT_TRUE(vorl_test::near(one_class, own_plain, 0, printed_fit_tolerance));
  EXPECT_TRUE(vorl_test::near(plain, own_plain, 0, printed_fit_tolerance));
  // Two classes can only do better than one.
  EXPECT_LT(best, own_plain);
}

// Live recaptures with a random effect on capture (survival's deviation
// fixed at 0), fitted with NODES nodes.
std::string random_effects_input(const Tally& t, int nodes, bool capture_deviation) {
  // Parameters 1 to 4 are sigmaphi, Phi, sigmap and p. The number after "fixed=" matches the parm
  // lines that follow: one when capture varies, two when sigmap is held at 0 as well. The six
  // occasions are written into the text, so the tally must come from k = 6.
  return "proc title Random capture;\nproc chmatrix occasions=6 groups=1 etype=CJSRandom nodes=" + std::to_string(nodes) +
         " hist=" + std::to_string(t.size()) + ";\n time intervals 1 1 1 1 1;\n" + history_records(t) +
         "proc estimate link=logit;\n model={RE};\n group=1 sigmaphi rows=1 cols=1 square constant=1;\n"
         " group=1 Phi rows=5 cols=5 triang constant=2;\n group=1 sigmap rows=1 cols=1 square constant=3;\n"
         " group=1 p rows=5 cols=5 triang constant=4;\n design matrix constraints=4 covariates=4 identity;\n" +
         std::string(capture_deviation ? " fixed=1;\n parm(1)=0;\n" : " fixed=2;\n parm(1)=0;\n parm(3)=0;\n") +
         "proc stop;\n";
}

TEST(OpenModelFits, RandomCaptureLiveRecaptures) {
  const int k = 6;
  // Capture is normal on the logit scale with mean 0 and standard deviation 1.2, drawn once per
  // animal.
  const Tally t = simulate(k, 120, 0.7,
                           [](std::mt19937_64& g) { return oo::expit(std::normal_distribution<double>(0.0, 1.2)(g)); }, 11);
  const std::string listing = run("open_fit_random", random_effects_input(t, 30, true));
  const double fitted = vorl_test::number_after(listing, " -2logL {RE} = ");
  // The grid is 30 x 30 = 900 points: sigmaphi counts as a random effect even though it is fixed
  // at 0.
  EXPECT_NE(listing.find("Quadrature grid: NODES=30 for 2 random effects, 900 points per history."), std::string::npos);

  // The test's own quadrature at 80 nodes.
  std::vector<double> x, w;
  oo::gauss_hermite(80, x, w);
  auto m2ll = [&](const std::vector<double>& b) {
    // The search is unbounded, so sigma is held as its logarithm, which keeps it positive; b[1] is
    // the mean of capture on the logit scale.
    const double phi = oo::expit(b[0]), sigma = std::exp(b[2]);
    double s = 0;
    for (const auto& [h, n] : t) {
      // The integral over the random effect is taken for each history before the logarithm. The
      // rule's weight is exp(-x^2), hence the sqrt(2) sigma scaling of the nodes and the division
      // by sqrt(pi).
      double v = 0;
      for (std::size_t a = 0; a < x.size(); ++a)
        v += w[a] / std::sqrt(M_PI) * oo::cjs(h, constant_cohort(k, phi, oo::expit(b[1] + std::sqrt(2.0) * sigma * x[a])), false);
      s += n * std::log(v);
    }
    return -2 * s;
  };
  const double best = minimise(m2ll, {0.5, 0.0, 0.0});
  EXPECT_TRUE(vorl_test::near(fitted, best, 0, printed_fit_tolerance));

  // The same fit on eight threads: the same -2logL to the last printed digit.
  const std::string eight = run("open_fit_random_8", random_effects_input(t, 30, true), "8");
  const std::string label = " -2logL {RE} = ";
  // Compares the printed text up to the end of the line, so no tolerance applies. A listing
  // without the label makes substr throw.
  const auto line = [&](const std::string& l) { return l.substr(l.find(label), l.find('\n', l.find(label)) - l.find(label)); };
  EXPECT_EQ(line(eight), line(listing));

  // Both deviations fixed at 0: the plain model's maximum.
  const double fixed = vorl_test::number_after(run("open_fit_random_zero", random_effects_input(t, 30, false)), label);
  // With both deviations at 0 every quadrature point has the same Phi and p, so the average is the
  // plain likelihood maximised here.
  const double own_plain = minimise(
      [&](const std::vector<double>& b) {
        const oo::Cohort c = constant_cohort(k, oo::expit(b[0]), oo::expit(b[1]));
        double s = 0;
        for (const auto& [h, n] : t) s += n * std::log(oo::cjs(h, c, false));
        return -2 * s;
      },
      {0.5, 0.0});
  EXPECT_TRUE(vorl_test::near(fixed, own_plain, 0, printed_fit_tolerance));
  // The plain model is the limit of sigma going to 0; the strict inequality needs a study whose
  // capture really varies.
  EXPECT_LT(best, own_plain);
}

}  // namespace
