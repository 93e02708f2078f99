// Closed-population models fitted end to end by the vorl program: each
// -2logL equals the maximum of the same likelihood written out in the test
// (closed_study.h) and found by a search of our own; the saturated model and
// the effective sample size follow their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "likelihood/closed_study.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
using namespace closed_jobs;

namespace {

// -2logL(saturated) and the effective sample size of a closed-capture study,
// by their rules: one multinomial per group over the records of the animals
// caught, and each animal's sampled occasions (up to its last capture when
// it was lost).
void expect_saturated_and_sample_size(const Job& j, const cs::Study& s) {
  std::map<std::string, std::pair<double, double>> records;  // observed and lost of each history
  double u = 0, ul = 0, ess = 0;
  for (const cs::Line& l : s) {
    auto& r = records[l.h];
    (l.n < 0 ? r.second : r.first) += std::abs(l.n);
    (l.n < 0 ? ul : u) += std::abs(l.n);
    int sampled = 0;
    for (int k = 0; k < cs::in_use(l); ++k) sampled += l.h[static_cast<std::size_t>(k)] != '.';
    ess += std::abs(l.n) * sampled;
  }
  double sum = std::lgamma(u + ul + 1);
  for (const auto& [h, r] : records) {
    if (r.first > 0) sum += r.first * std::log(r.first / u);
    if (r.second > 0) sum += r.second * std::log(r.second / ul);
  }
  EXPECT_TRUE(same_m2ll(vorl_test::number_after(j.listing, "-2logL(saturated) = "), -2 * sum));
  EXPECT_EQ(vorl_test::number_after(j.listing, "Effective Sample Size = "), std::floor(ess + 0.5));
}

TEST(ClosedFit, FullLikelihoodModelsReachTheMaximumOfTheLikelihoodInN) {
  const double M = cs::animals(cs::closed_data);
  for (const Model& m : basic_models("f0")) {
    SCOPED_TRACE(m.name);
    const Job j = run("closed_" + m.name, data_section(cs::closed_data, "closed") + estimate(m.name, m.pims, m.betas));
    expect_fitted(j);
    // The last beta is ln f0: N = M + f0 animals.
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          return cs::full_m2ll(cs::closed_data, M + std::exp(b.back()), m.capture(b, 5));
        },
        [&] {
          std::vector<double> b(static_cast<std::size_t>(m.betas), -0.3);
          b.back() = std::log(10.0);
          return b;
        }());
    EXPECT_TRUE(same_m2ll(m2ll(j, m.name), want.value));
    expect_saturated_and_sample_size(j, cs::closed_data);
  }
}

TEST(ClosedFit, HugginsModelsWithUnsampledOccasionsReachTheMaximumOfTheConditionalLikelihood) {
  for (const Model& m : basic_models("")) {
    SCOPED_TRACE(m.name);
    const Job j = run("huggins_" + m.name, data_section(cs::huggins_data, "huggins") + estimate(m.name, m.pims, m.betas));
    expect_fitted(j);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) { return cs::huggins_m2ll(cs::huggins_data, {1.0}, {m.capture(b, 5)}); },
        std::vector<double>(static_cast<std::size_t>(m.betas), -0.3));
    EXPECT_TRUE(same_m2ll(m2ll(j, m.name), want.value));
    expect_saturated_and_sample_size(j, cs::huggins_data);
  }
}

// Two classes of animal: HUGHET (Huggins) and HETCLOSED (full likelihood)
// with one p per class, and the proportion of the first class.
TEST(ClosedFit, HeterogeneityMixturesReachTheMaximumOfTheMixtureLikelihood) {
  const std::string pims =
      " group=1 pi rows=1 cols=1 square constant=1;\n group=1 p rows=2 cols=1 square;\n 2;\n 3;\n";
  auto classes = [](const std::vector<double>& b, std::vector<double>& w) {
    w = {cs::expit(b[0]), 1 - cs::expit(b[0])};
    return std::vector<cs::Capture>{{repeat(cs::expit(b[1]), 6), repeat(cs::expit(b[1]), 6)},
                                    {repeat(cs::expit(b[2]), 6), repeat(cs::expit(b[2]), 6)}};
  };
  {
    const Job j = run("hughet", data_section(cs::mixed_data, "hughet", " mixtures=2") + estimate("het", pims, 3));
    expect_fitted(j);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          std::vector<double> w;
          const auto q = classes(b, w);
          return cs::huggins_m2ll(cs::mixed_data, w, q);
        },
        {0.0, -1.5, 0.5});
    EXPECT_TRUE(same_m2ll(m2ll(j, "het"), want.value));
  }
  {
    const Job j = run("hetclosed", data_section(cs::mixed_data, "hetclosed", " mixtures=2") +
                                       estimate("het", pims + " group=1 f0 rows=1 cols=1 square constant=4;\n", 4));
    expect_fitted(j);
    const double M = cs::animals(cs::mixed_data);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          std::vector<double> w;
          const auto q = classes(b, w);
          return cs::full_m2ll(cs::mixed_data, M + std::exp(b[3]), w, q);
        },
        {0.0, -1.5, 0.5, std::log(20.0)});
    EXPECT_TRUE(same_m2ll(m2ll(j, "het"), want.value));
  }
}

// Misidentification with p = c: IDHUGGINS and IDCLOSED, alpha the
// probability that a first capture is read right.
TEST(ClosedFit, MisidentificationModelsReachTheMaximumOfTheirLikelihood) {
  const std::string pims = " group=1 p rows=1 cols=5 square constant=1;\n group=1 c rows=1 cols=4 square constant=1;\n"
                           " group=1 alpha rows=1 cols=1 square constant=2;\n";
  auto capture = [](double b) { return cs::Capture{repeat(cs::expit(b), 5), repeat(cs::expit(b), 5)}; };
  {
    const Job j = run("idhuggins", data_section(cs::misread_data, "idhuggins") + estimate("id", pims, 2));
    expect_fitted(j);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          double ll = 0;
          const cs::Capture q = capture(b[0]);
          for (const cs::Line& l : cs::misread_data)
            ll += l.n * std::log(cs::misidentified_cells(l.h, 5, q, cs::expit(b[1])) / cs::caught(l.h, q));
          return -2 * ll;
        },
        {-0.5, 1.5});
    EXPECT_TRUE(same_m2ll(m2ll(j, "id"), want.value));
  }
  {
    const Job j = run("idclosed", data_section(cs::misread_data, "idclosed") +
                                      estimate("id", pims + " group=1 f0 rows=1 cols=1 square constant=3;\n", 3));
    expect_fitted(j);
    const double M = cs::animals(cs::misread_data);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          const cs::Capture q = capture(b[0]);
          const double N = M + std::exp(b[2]);
          double ll = std::lgamma(N + 1) - std::lgamma(N - M + 1) + (N - M) * std::log(1 - cs::caught("00000", q));
          for (const cs::Line& l : cs::misread_data) ll += l.n * std::log(cs::misidentified_cells(l.h, 5, q, cs::expit(b[1])));
          return -2 * ll;
        },
        {-0.5, 1.5, std::log(20.0)});
    EXPECT_TRUE(same_m2ll(m2ll(j, "id"), want.value));
  }
}

// A study of individual animals (an unused covariate keeps every animal a
// record of its own, so the history sum has several chunks), caught with a
// logit-normal effect of standard deviation 0.8.
struct AnimalStudy {
  std::vector<std::string> animals;
  cs::Study distinct;
};

AnimalStudy animal_study() {
  vorl_test::Xorshift64 draws{88172645463325252ull};  // the same draws everywhere
  auto uniform = [&] { return draws.uniform(); };
  AnimalStudy s;
  std::map<std::string, int> counts;
  for (int i = 0; i < 1000; ++i) {
    // A normal deviate from twelve uniforms.
    double z = -6;
    for (int k = 0; k < 12; ++k) z += uniform();
    const double p = cs::expit(cs::logit(0.3) + 0.8 * z);
    std::string h;
    for (int t = 0; t < 5; ++t) h += (t == 2 && uniform() < 0.2) ? '.' : (uniform() < p ? '1' : '0');
    if (h.find('1') == std::string::npos) continue;
    s.animals.push_back(h);
    ++counts[h];
  }
  for (const auto& [h, n] : counts) s.distinct.push_back({h, n});
  return s;
}

TEST(ClosedFit, HugginsRandomEffectsAgreeAcrossThreadsAndWithAQuadratureOfOurOwn) {
  const AnimalStudy s = animal_study();
  ASSERT_GT(s.animals.size(), 600u);  // more records than one chunk of the history sum
  std::string input = "proc chmatrix occasions=5 groups=1 hist=" + std::to_string(s.animals.size()) +
                      " icovar=1 etype=hugginsre nodes=301;\n icovariates w;\n";
  for (std::size_t i = 0; i < s.animals.size(); ++i)
    input += " " + s.animals[i] + " 1 " + std::to_string(i % 7) + ";\n";
  input += estimate("re",
                    " group=1 sigmap rows=1 cols=1 square constant=1;\n group=1 p rows=1 cols=5 square constant=2;\n"
                    " group=1 c rows=1 cols=4 square constant=2;\n",
                    2);
  const Job one = run("hugginsre_1", input, {"threads=1", "r=job.res", "v=job.vcv"});
  const Job four = run("hugginsre_4", input, {"threads=4", "r=job.res", "v=job.vcv"});
  expect_fitted(one);
  expect_fitted(four);
  // The residuals come from every record's cell probabilities at its own
  // covariate, which the threads share; the variance file from the second
  // differences and the abundance: the same bytes from one thread and four.
  for (const char* file : {"/job.res", "/job.vcv"}) {
    SCOPED_TRACE(file);
    const std::string a = vorl_test::read_file(one.dir + file);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, vorl_test::read_file(four.dir + file));
  }
  auto line = [](const Job& j) {
    const auto p = j.listing.find("-2logL {re} = ");
    return p == std::string::npos ? std::string() : j.listing.substr(p, j.listing.find('\n', p) - p);
  };
  EXPECT_FALSE(line(one).empty());
  EXPECT_EQ(line(one), line(four));
  // ln sigma and logit p (p = c): each history's probability given the
  // effect is q^k (1 - q)^m for its k captures and m misses.
  const auto want = cs::minimise(
      [&](const std::vector<double>& b) {
        const cs::EffectGrid g = cs::effect_grid(std::exp(b[0]));
        std::vector<double> num(s.distinct.size()), den(s.distinct.size());
        for (std::size_t i = 0; i < g.e.size(); ++i) {
          const double q = cs::expit(b[1] + g.e[i]);
          for (std::size_t r = 0; r < s.distinct.size(); ++r) {
            const std::string& h = s.distinct[r].h;
            double cells = 1, never = 1;
            for (char ch : h) {
              if (ch == '.') continue;
              cells *= ch == '1' ? q : 1 - q;
              never *= 1 - q;
            }
            num[r] += g.w[i] * cells;
            den[r] += g.w[i] * (1 - never);
          }
        }
        double ll = 0;
        for (std::size_t r = 0; r < s.distinct.size(); ++r) ll += s.distinct[r].n * std::log(num[r] / den[r]);
        return -2 * ll;
      },
      {std::log(0.5), -0.5});
  EXPECT_TRUE(same_m2ll(m2ll(one, "re"), want.value));
  // The abundance adds up every animal over its own p* (the covariate and
  // the unsampled occasion make them differ), which the threads share: the
  // same table from one thread and four, and N = sum n / p* at the maximum.
  auto abundance = [](const Job& j) {
    const auto from = j.listing.find("Population Estimates of {re}");
    const auto to = j.listing.find("To compute parameter estimates", from);
    return from == std::string::npos || to == std::string::npos ? std::string() : j.listing.substr(from, to - from);
  };
  EXPECT_FALSE(abundance(one).empty());
  EXPECT_EQ(abundance(one), abundance(four));
  const cs::EffectGrid g = cs::effect_grid(std::exp(want.x[0]));
  double N = 0;
  for (const cs::Line& l : s.distinct) {
    double pstar = 0;
    for (std::size_t i = 0; i < g.e.size(); ++i) {
      const double q = cs::expit(want.x[1] + g.e[i]);
      double never = 1;
      for (char ch : l.h)
        if (ch != '.') never *= 1 - q;
      pstar += g.w[i] * (1 - never);
    }
    N += l.n / pstar;
  }
  const std::string table = abundance(one);
  const auto rule = table.find("---------  ---");
  ASSERT_NE(rule, std::string::npos);
  const double printed = vorl_test::number_after(table.substr(table.find('\n', rule)), "1");
  EXPECT_NEAR(printed, N, 1e-4 * N);
}

// Density with Huggins' p and c: each animal's record also gives how many of
// its locations fall inside the grid.
TEST(ClosedFit, DensityReadsTheLocationsOfEachRecordAndFits) {
  struct Animal {
    std::string h;
    int inside, locations;
  } animals[] = {{"11010", 3, 4}, {"10000", 0, 2}, {"01100", 5, 5}, {"00110", 1, 3}, {"10101", 2, 6},
                 {"01000", 0, 0}, {"11111", 4, 4}, {"00011", 2, 5}, {"01010", 1, 1}, {"10010", 0, 3},
                 {"00100", 3, 7}, {"11000", 2, 2}, {"00001", 1, 4}, {"01101", 0, 1}, {"10011", 2, 3}};
  std::string input = "proc chmatrix occasions=5 groups=1 hist=15 etype=densitypc;\n";
  for (const Animal& a : animals)
    input += " " + a.h + " " + std::to_string(a.inside) + " " + std::to_string(a.locations) + " 1;\n";
  input += estimate("dens",
                    " group=1 p rows=1 cols=5 square constant=1;\n group=1 c rows=1 cols=4 square constant=1;\n"
                    " group=1 ptilde rows=1 cols=1 square constant=2;\n",
                    2);
  const Job j = run("densitypc", input);
  expect_fitted(j);
  const auto want = cs::minimise(
      [&](const std::vector<double>& b) {
        const cs::Capture q{repeat(cs::expit(b[0]), 5), repeat(cs::expit(b[0]), 5)};
        const double t = cs::expit(b[1]);
        double ll = 0;
        for (const Animal& a : animals)
          ll += std::log(cs::cells(a.h, 5, q) / cs::caught(a.h, q)) + a.inside * std::log(t) +
                (a.locations - a.inside) * std::log(1 - t);
        return -2 * ll;
      },
      {-0.3, 0.3});
  EXPECT_TRUE(same_m2ll(m2ll(j, "dens"), want.value));
}

}  // namespace
