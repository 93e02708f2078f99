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

#include "likelihood/closed_study.h"
#include "support/job.h"
#include "support/near.h"

namespace cs = closed_study;

namespace {

// Five occasions; some animals lost on capture.
const cs::Study closed_data = {
    {"11111", 4},  {"11110", 1},  {"11101", 2},  {"11100", 1}, {"11011", 5},  {"11010", 5},  {"11001", 2},
    {"11000", 1},  {"11000", -2}, {"10101", 3},  {"10100", 5}, {"10011", 3},  {"10010", 1},  {"10001", 6},
    {"10000", 4},  {"01111", 5},  {"01110", 5},  {"01101", 2}, {"01100", 2},  {"01011", 9},  {"01010", 4},
    {"01001", 11}, {"01000", 9},  {"00111", 3},  {"00110", 3}, {"00101", 6},  {"00100", 3},  {"00100", -1},
    {"00011", 10}, {"00010", 9},  {"00001", 5}};

// Five occasions, the third not sampled for some animals and the fifth for
// others; some animals lost on capture.
const cs::Study huggins_data = {
    {"11111", 1},  {"11110", 2},  {"11101", 2}, {"11100", 1},  {"11011", 3}, {"11010", 3},  {"1101.", 1},
    {"11001", 1},  {"11000", 1},  {"1100.", 3}, {"11.11", 2},  {"11.10", 1}, {"11.01", 1},  {"11.00", 3},
    {"10111", 1},  {"10110", -1}, {"1011.", 1}, {"10101", 2},  {"10100", 2}, {"10011", 6},  {"10010", 2},
    {"1001.", 1},  {"10001", 1},  {"10000", -3}, {"10000", 1}, {"10.11", 2}, {"10.01", 4},  {"10.00", 1},
    {"01111", 6},  {"01110", -1}, {"01101", 3}, {"01100", -1}, {"01100", 5}, {"0110.", 2},  {"01011", 1},
    {"01010", 6},  {"0101.", 1},  {"01001", 5}, {"01000", -3}, {"01000", 4}, {"01.10", 1},  {"01.01", 2},
    {"01.00", 2},  {"00111", 1},  {"00110", 2}, {"0011.", 1},  {"00101", -1}, {"00101", 5}, {"00100", 1},
    {"0010.", 2},  {"00011", 2},  {"00010", 9}, {"0001.", 1},  {"00001", -1}, {"00001", 13}, {"00.11", 3},
    {"00.10", 1},  {"00.01", 6}};

// Six occasions; two kinds of animal, caught with 0.15 and 0.65.
const cs::Study mixed_data = {
    {"111111", 14}, {"111110", 6}, {"111101", 11}, {"111100", 4}, {"111011", 8}, {"111010", 7}, {"111001", 5},
    {"111000", 1},  {"110111", 5}, {"110110", 2},  {"110101", 8}, {"110100", 1}, {"110011", 4}, {"110001", 3},
    {"110000", 1},  {"101111", 10}, {"101110", 7}, {"101101", 3}, {"101100", 3}, {"101011", 4}, {"101010", 5},
    {"101000", 1},  {"100111", 5}, {"100110", 2},  {"100101", 2}, {"100100", 1}, {"100011", 7}, {"100010", 1},
    {"100001", 1},  {"100000", 5}, {"011111", 10}, {"011110", 3}, {"011101", 7}, {"011100", 4}, {"011011", 7},
    {"011010", 2},  {"011001", 1}, {"011000", 6},  {"010111", 3}, {"010110", 3}, {"010101", 3}, {"010100", 2},
    {"010011", 2},  {"010010", 2}, {"010001", 1},  {"010000", 7}, {"001111", 3}, {"001110", 1}, {"001101", 4},
    {"001011", 3},  {"001010", 2}, {"001001", 2},  {"001000", 9}, {"000111", 6}, {"000110", 1}, {"000101", 4},
    {"000100", 9},  {"000011", 1}, {"000010", 9},  {"000001", 8}};

// Five occasions; the first capture of 15% of the animals misread.
const cs::Study misread_data = {
    {"11111", 2}, {"11110", 3},  {"11101", 1}, {"11100", 4},  {"11011", 2},  {"11010", 1},  {"11001", 6},
    {"11000", 3}, {"10111", 1},  {"10101", 5}, {"10100", 5},  {"10011", 6},  {"10010", 5},  {"10001", 4},
    {"10000", 26}, {"01111", 1}, {"01110", 2}, {"01101", 2},  {"01100", 10}, {"01011", 5},  {"01010", 9},
    {"01001", 4}, {"01000", 19}, {"00111", 4}, {"00110", 7},  {"00101", 5},  {"00100", 20}, {"00011", 6},
    {"00010", 15}, {"00001", 15}};

std::string data_section(const cs::Study& s, const std::string& etype, const std::string& options = "") {
  std::string text = "proc chmatrix occasions=" + std::to_string(cs::occasions(s)) +
                     " groups=1 hist=" + std::to_string(s.size()) + " etype=" + etype + options + ";\n";
  for (const cs::Line& l : s) text += " " + l.h + " " + std::to_string(l.n) + ";\n";
  return text;
}

struct Job {
  vorl_test::RunResult result;
  std::string listing;
};

Job run(const std::string& name, const std::string& input, const std::vector<std::string>& extra = {}) {
  const std::string dir = vorl_test::fresh_dir(name);
  vorl_test::write_file(dir + "/job.inp", input + "proc stop;\n");
  std::vector<std::string> args{"nocolor", "lines=0", "i=job.inp", "o=job.lst"};
  args.insert(args.end(), extra.begin(), extra.end());
  Job j;
  j.result = vorl_test::run_vorl(args, dir);
  j.listing = vorl_test::read_file(dir + "/job.lst");
  return j;
}

// The fit ran to its end. The derived parameters of these data types come
// with their own change: until then the run stops there, after the fit.
void expect_fitted(const Job& j, int dattyp) {
  EXPECT_EQ(j.result.status, 1) << j.result.err;
  EXPECT_NE(j.listing.find("ERROR -- Derived parameters of data type " + std::to_string(dattyp) +
                           " are not available in this version."),
            std::string::npos)
      << j.listing;
}

double m2ll(const Job& j, const std::string& model) { return vorl_test::number_after(j.listing, "-2logL {" + model + "} = "); }

// The listing prints -2logL to 8 significant digits.
::testing::AssertionResult same_m2ll(double printed, double want) {
  return vorl_test::near(printed, want, 1e-7, 5e-6 * std::max(1.0, std::fabs(want) / 100));
}

std::vector<double> repeat(double v, int n) { return std::vector<double>(static_cast<std::size_t>(n), v); }

struct Model {
  std::string name, pims;
  int betas;
  // The capture probabilities of the model's betas (on the logit scale).
  std::function<cs::Capture(const std::vector<double>&, int K)> capture;
};

// M0 (p = c), Mb (p and c) and Mt (p = c of each occasion) for five
// occasions, betas first as the design matrix numbers them.
std::vector<Model> basic_models(const std::string& extra_pim) {
  auto pims = [&](const std::string& p, const std::string& c, int next) {
    std::string s = " group=1 p rows=1 cols=5 square " + p + ";\n group=1 c rows=1 cols=4 square " + c + ";\n";
    if (!extra_pim.empty()) s += " group=1 " + extra_pim + " rows=1 cols=1 square constant=" + std::to_string(next) + ";\n";
    return s;
  };
  const int more = extra_pim.empty() ? 0 : 1;
  return {
      {"M0", pims("constant=1", "constant=1", 2), 1 + more,
       [](const std::vector<double>& b, int K) { return cs::Capture{repeat(cs::expit(b[0]), K), repeat(cs::expit(b[0]), K)}; }},
      {"Mb", pims("constant=1", "constant=2", 3), 2 + more,
       [](const std::vector<double>& b, int K) { return cs::Capture{repeat(cs::expit(b[0]), K), repeat(cs::expit(b[1]), K)}; }},
      {"Mt", pims("time=1", "time=2", 6), 5 + more,
       [](const std::vector<double>& b, int K) {
         cs::Capture q;
         for (int j = 0; j < K; ++j) q.p.push_back(cs::expit(b[static_cast<std::size_t>(j)]));
         q.c = q.p;
         return q;
       }},
  };
}

std::string estimate(const std::string& name, const std::string& pims, int betas) {
  return "proc estimate link=logit;\n model={" + name + "};\n" + pims + " design matrix constraints=" +
         std::to_string(betas) + " covariates=" + std::to_string(betas) + " identity;\n";
}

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
  const double M = cs::animals(closed_data);
  for (const Model& m : basic_models("f0")) {
    SCOPED_TRACE(m.name);
    const Job j = run("closed_" + m.name, data_section(closed_data, "closed") + estimate(m.name, m.pims, m.betas));
    expect_fitted(j, 5);
    // The last beta is ln f0: N = M + f0 animals.
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          return cs::full_m2ll(closed_data, M + std::exp(b.back()), m.capture(b, 5));
        },
        [&] {
          std::vector<double> b(static_cast<std::size_t>(m.betas), -0.3);
          b.back() = std::log(10.0);
          return b;
        }());
    EXPECT_TRUE(same_m2ll(m2ll(j, m.name), want.value));
    expect_saturated_and_sample_size(j, closed_data);
  }
}

TEST(ClosedFit, HugginsModelsWithUnsampledOccasionsReachTheMaximumOfTheConditionalLikelihood) {
  for (const Model& m : basic_models("")) {
    SCOPED_TRACE(m.name);
    const Job j = run("huggins_" + m.name, data_section(huggins_data, "huggins") + estimate(m.name, m.pims, m.betas));
    expect_fitted(j, 12);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) { return cs::huggins_m2ll(huggins_data, {1.0}, {m.capture(b, 5)}); },
        std::vector<double>(static_cast<std::size_t>(m.betas), -0.3));
    EXPECT_TRUE(same_m2ll(m2ll(j, m.name), want.value));
    expect_saturated_and_sample_size(j, huggins_data);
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
    const Job j = run("hughet", data_section(mixed_data, "hughet", " mixtures=2") + estimate("het", pims, 3));
    expect_fitted(j, 25);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          std::vector<double> w;
          const auto q = classes(b, w);
          return cs::huggins_m2ll(mixed_data, w, q);
        },
        {0.0, -1.5, 0.5});
    EXPECT_TRUE(same_m2ll(m2ll(j, "het"), want.value));
  }
  {
    const Job j = run("hetclosed", data_section(mixed_data, "hetclosed", " mixtures=2") +
                                       estimate("het", pims + " group=1 f0 rows=1 cols=1 square constant=4;\n", 4));
    expect_fitted(j, 22);
    const double M = cs::animals(mixed_data);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          std::vector<double> w;
          const auto q = classes(b, w);
          return cs::full_m2ll(mixed_data, M + std::exp(b[3]), w, q);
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
    const Job j = run("idhuggins", data_section(misread_data, "idhuggins") + estimate("id", pims, 2));
    expect_fitted(j, 50);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          double ll = 0;
          const cs::Capture q = capture(b[0]);
          for (const cs::Line& l : misread_data)
            ll += l.n * std::log(cs::misidentified_cells(l.h, 5, q, cs::expit(b[1])) / cs::caught(l.h, q));
          return -2 * ll;
        },
        {-0.5, 1.5});
    EXPECT_TRUE(same_m2ll(m2ll(j, "id"), want.value));
  }
  {
    const Job j = run("idclosed", data_section(misread_data, "idclosed") +
                                      estimate("id", pims + " group=1 f0 rows=1 cols=1 square constant=3;\n", 3));
    expect_fitted(j, 49);
    const double M = cs::animals(misread_data);
    const auto want = cs::minimise(
        [&](const std::vector<double>& b) {
          const cs::Capture q = capture(b[0]);
          const double N = M + std::exp(b[2]);
          double ll = std::lgamma(N + 1) - std::lgamma(N - M + 1) + (N - M) * std::log(1 - cs::caught("00000", q));
          for (const cs::Line& l : misread_data) ll += l.n * std::log(cs::misidentified_cells(l.h, 5, q, cs::expit(b[1])));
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
  std::uint64_t state = 88172645463325252ull;  // xorshift64: the same draws everywhere
  auto uniform = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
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
  const Job one = run("hugginsre_1", input, {"threads=1"});
  const Job four = run("hugginsre_4", input, {"threads=4"});
  expect_fitted(one, 145);
  expect_fitted(four, 145);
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
  expect_fitted(j, 127);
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
