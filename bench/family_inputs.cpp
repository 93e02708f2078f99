// Writes the input files of one benchmark study for each of four families of
// data types, for whole fits by the program (bench/families.sh):
//   vorl_family_inputs DIR
// writes DIR/cjs_random.inp (data type 135), DIR/nmixture.inp (117),
// DIR/huggins_random.inp (145) and DIR/multistate.inp (9). Each study is
// simulated from the true values written below and in its title, with a
// fixed seed, so the same files come out on every run.
//
// The uniforms are taken from the engine's raw output and the deviates are
// made here rather than by the library's distributions, whose algorithms
// the standard leaves to each library: the studies are the same whichever
// library built the program.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

class Draws {
 public:
  explicit Draws(std::uint64_t seed) : engine_(seed) {}
  // In [0, 1), from the top 53 bits.
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return uniform() < p; }
  // Box-Muller, one deviate a pair of uniforms (1 - u keeps the log finite).
  double normal() {
    const double u = 1.0 - uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
  }
  // By inversion: cheap enough at the means used here.
  int poisson(double mean) {
    int n = 0;
    double f = std::exp(-mean), cdf = f;
    const double u = uniform();
    while (u > cdf && n < 100000) {
      ++n;
      f *= mean / n;
      cdf += f;
    }
    return n;
  }
  int binomial(int n, double p) {
    int x = 0;
    for (int i = 0; i < n; ++i) x += chance(p) ? 1 : 0;
    return x;
  }
  int below(int n) { return static_cast<int>(uniform() * n); }

 private:
  std::mt19937_64 engine_;
};

double expit(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double logit(double p) { return std::log(p / (1.0 - p)); }

std::FILE* open(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) std::perror(path.c_str());
  return out;
}

bool close(std::FILE* out, const std::string& path) {
  if (std::fclose(out) == 0) return true;
  std::perror(path.c_str());
  return false;
}

// Data type 135: live recaptures over 8 occasions, each animal with a
// survival and a capture of its own (logit-normal about Phi = 0.8 with
// sigma 0.4, about p = 0.5 with sigma 0.7). 6,000 animals are first caught
// on each occasion, enough that all 255 possible histories occur; the file
// holds each once with its frequency, and the fit integrates both effects
// over the default grid of 101 nodes each.
bool write_cjs_random(const std::string& path) {
  constexpr int occasions = 8, released = 6000;
  Draws draws(135);
  std::map<std::string, int> tally;
  for (int first = 1; first <= occasions; ++first)
    for (int a = 0; a < released; ++a) {
      const double phi = expit(logit(0.8) + 0.4 * draws.normal());
      const double p = expit(logit(0.5) + 0.7 * draws.normal());
      std::string h(occasions, '0');
      h[static_cast<std::size_t>(first - 1)] = '1';
      for (int j = first + 1; j <= occasions; ++j) {
        if (!draws.chance(phi)) break;
        if (draws.chance(p)) h[static_cast<std::size_t>(j - 1)] = '1';
      }
      ++tally[h];
    }
  if (tally.size() != (1u << occasions) - 1) {
    std::fprintf(stderr, "%s: %zu distinct histories, not 255\n", path.c_str(), tally.size());
    return false;
  }
  std::FILE* out = open(path);
  if (!out) return false;
  std::fprintf(out, "proc title Benchmark CJSRandom: %d animals, %zu histories, Phi 0.8 sigma 0.4, p 0.5 sigma 0.7;\n",
               occasions * released, tally.size());
  std::fprintf(out, "proc chmatrix occasions=%d groups=1 hist=%zu etype=CJSRandom;\n", occasions, tally.size());
  std::fprintf(out, " time intervals 1 1 1 1 1 1 1;\n");
  for (const auto& [h, n] : tally) std::fprintf(out, " %s %d;\n", h.c_str(), n);
  const int k = occasions - 1;
  std::fprintf(out, "proc estimate link=logit;\n model={sigmaphi(.)Phi(.)sigmap(.)p(.)};\n");
  std::fprintf(out, " group=1 sigmaphi rows=1 cols=1 square constant=1;\n");
  std::fprintf(out, " group=1 Phi rows=%d cols=%d triang constant=2;\n", k, k);
  std::fprintf(out, " group=1 sigmap rows=1 cols=1 square constant=3;\n");
  std::fprintf(out, " group=1 p rows=%d cols=%d triang constant=4;\n", k, k);
  std::fprintf(out, " design matrix constraints=4 covariates=4 identity;\n");
  std::fprintf(out, "proc stop;\n");
  return close(out, path);
}

// Data type 117: counts at 500 sites on 5 visits, the abundance of a site
// Poisson with mean 80 and each animal counted on a visit with r = 0.5 (the
// data type has one r for every visit). Counts stay below 100: two
// characters a count.
bool write_nmixture(const std::string& path) {
  constexpr int sites = 500, visits = 5;
  Draws draws(117);
  std::vector<std::string> rows;
  for (int s = 0; s < sites; ++s) {
    const int N = draws.poisson(80.0);
    std::string h;
    for (int j = 0; j < visits; ++j) {
      const int n = draws.binomial(N, 0.5);
      if (n > 99) {
        std::fprintf(stderr, "%s: a count of %d does not fit two characters\n", path.c_str(), n);
        return false;
      }
      char cell[3];
      std::snprintf(cell, sizeof cell, "%02d", n);
      h += cell;
    }
    rows.push_back(h);
  }
  std::FILE* out = open(path);
  if (!out) return false;
  std::fprintf(out, "proc title Benchmark N-mixture: %d sites, %d visits, Lambda 80, r 0.5;\n", sites, visits);
  std::fprintf(out, "proc chmatrix occasions=%d groups=1 hist=%d etype=OccupRPoisson;\n", visits, sites);
  for (const std::string& h : rows) std::fprintf(out, " %s 1;\n", h.c_str());
  // The identity design: the fit starts Lambda from the sites' counts.
  std::fprintf(out, "proc estimate link=logit;\n model={r(.)Lambda(.)};\n");
  std::fprintf(out, " group=1 r rows=1 cols=1 square constant=1;\n");
  std::fprintf(out, " group=1 Lambda rows=1 cols=1 square constant=2;\n");
  std::fprintf(out, " design matrix constraints=2 covariates=2 identity;\n");
  std::fprintf(out, "proc stop;\n");
  return close(out, path);
}

// Data type 145: Huggins' closed captures on 6 occasions, the capture of an
// animal logit(p) = -0.8 + 0.5 x + e with an individual covariate x ~ N(0, 1)
// and e ~ N(0, 0.9^2), the same on first capture and after (c = p). Animals
// are simulated until 4,343 have been caught; each is a record of its own.
bool write_huggins_random(const std::string& path) {
  constexpr int occasions = 6, caught = 4343;
  Draws draws(145);
  struct Animal {
    std::string h;
    double x;
  };
  std::vector<Animal> animals;
  while (static_cast<int>(animals.size()) < caught) {
    const double x = std::round(draws.normal() * 1e4) / 1e4;  // four decimals, as written
    const double p = expit(-0.8 + 0.5 * x + 0.9 * draws.normal());
    std::string h;
    for (int j = 0; j < occasions; ++j) h += draws.chance(p) ? '1' : '0';
    if (h.find('1') != std::string::npos) animals.push_back({h, x});
  }
  std::FILE* out = open(path);
  if (!out) return false;
  std::fprintf(out, "proc title Benchmark HugginsRE: %d animals, logit(p) = -0.8 + 0.5*x, sigmap 0.9, c = p;\n", caught);
  std::fprintf(out, "proc chmatrix occasions=%d groups=1 hist=%d icovar=1 etype=HugginsRE;\n", occasions, caught);
  std::fprintf(out, " icovariates x;\n");
  for (const Animal& a : animals) std::fprintf(out, " %s 1 %.4f;\n", a.h.c_str(), a.x);
  std::fprintf(out, "proc estimate link=logit;\n model={sigmap(.)p=c(x)};\n");
  std::fprintf(out, " group=1 sigmap rows=1 cols=1 square constant=1;\n");
  std::fprintf(out, " group=1 p rows=1 cols=%d square constant=2;\n", occasions);
  std::fprintf(out, " group=1 c rows=1 cols=%d square constant=2;\n", occasions - 1);
  std::fprintf(out, " design matrix constraints=2 covariates=3;\n 1 0 0;\n 0 1 x;\n");
  std::fprintf(out, "proc stop;\n");
  return close(out, path);
}

// Data type 9: live recaptures in strata A, B and C over 7 occasions.
// 10,000 animals, each first caught on an occasion from 1 to 6 and in a
// stratum drawn evenly; survival S = 0.80, 0.72, 0.64 and capture
// p = 0.60, 0.50, 0.40 by stratum; from stratum a an animal that survives
// moves to each other stratum with Psi = 0.10 + 0.05 a (a = 0, 1, 2) before
// the next occasion. The file holds each distinct history once with the
// number of its animals.
bool write_multistate(const std::string& path) {
  constexpr int occasions = 7, animals = 10000, strata = 3;
  const char codes[strata + 1] = "ABC";
  const double S[strata] = {0.80, 0.72, 0.64}, p[strata] = {0.60, 0.50, 0.40};
  Draws draws(9);
  std::map<std::string, int> tally;
  for (int a = 0; a < animals; ++a) {
    const int first = 1 + draws.below(occasions - 1);
    int state = draws.below(strata);
    std::string h(occasions, '0');
    h[static_cast<std::size_t>(first - 1)] = codes[state];
    for (int j = first + 1; j <= occasions; ++j) {
      if (!draws.chance(S[state])) break;
      // To the lower other stratum, the higher, or staying.
      const double move = 0.10 + 0.05 * state, u = draws.uniform();
      const int lower = state == 0 ? 1 : 0, higher = state == 2 ? 1 : 2;
      if (u < move)
        state = lower;
      else if (u < 2 * move)
        state = higher;
      if (draws.chance(p[state])) h[static_cast<std::size_t>(j - 1)] = codes[state];
    }
    ++tally[h];
  }
  std::FILE* out = open(path);
  if (!out) return false;
  std::fprintf(out, "proc title Benchmark multi-state: %d animals in 3 strata, S(s) p(s) Psi(s);\n", animals);
  std::fprintf(out, "proc chmatrix occasions=%d groups=1 hist=%zu strata=%d etype=Multistrata;\n", occasions,
               tally.size(), strata);
  std::fprintf(out, " strata A B C;\n time intervals 1 1 1 1 1 1;\n");
  for (const auto& [h, n] : tally) std::fprintf(out, " %s %d;\n", h.c_str(), n);
  const int k = occasions - 1;
  std::fprintf(out, "proc estimate link=parm-specific;\n model={S(s)p(s)Psi(s)};\n");
  int next = 0;
  for (const char* s : {"A:", "B:", "C:"})
    std::fprintf(out, " group=1 S %s rows=%d cols=%d triang constant=%d;\n", s, k, k, ++next);
  for (const char* s : {"A:", "B:", "C:"})
    std::fprintf(out, " group=1 p %s rows=%d cols=%d triang constant=%d;\n", s, k, k, ++next);
  for (int a = 0; a < strata; ++a)
    for (int b = 0; b < strata; ++b)
      if (a != b)
        std::fprintf(out, " group=1 Psi %c to %c rows=%d cols=%d triang constant=%d;\n", codes[a], codes[b], k, k,
                     ++next);
  std::fprintf(out, " design matrix constraints=%d covariates=%d identity;\n links;\n", next, next);
  for (int i = 0; i < 2 * strata; ++i) std::fprintf(out, " logit;\n");
  // The moves out of a stratum are one multinomial set, so they never sum
  // past 1.
  for (int a = 1; a <= strata; ++a)
    for (int b = 1; b < strata; ++b) std::fprintf(out, " mlogit(%d);\n", a);
  std::fprintf(out, "proc stop;\n");
  return close(out, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = write_cjs_random(dir + "/cjs_random.inp") && write_nmixture(dir + "/nmixture.inp") &&
                  write_huggins_random(dir + "/huggins_random.inp") && write_multistate(dir + "/multistate.inp");
  return ok ? 0 : 1;
}
