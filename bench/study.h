#pragma once
// The benchmark study: 200,000 animals released over 12 occasions, survival
// logit(Phi) = b0 + b1*x with an individual covariate x, capture p(t): 13
// betas. The same simulated animals serve the in-process benchmarks, the
// hand-written reference loop and the input file of the whole fit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace bench_study {

inline constexpr int animals = 200000;
inline constexpr int occasions = 12;
inline constexpr int nbeta = 13;  // b0, b1 of survival; p of occasions 2..12

// One simulated animal: the first character of each cell ('1' seen, '0' not)
// and its covariate.
struct Animal {
  std::string history;
  double x = 0.0;
};

// The betas the animals are simulated from (b0, b1, then logit p(2..12)).
inline std::vector<double> true_betas() {
  std::vector<double> b = {1.0, 0.3};
  for (int t = 2; t <= occasions; ++t) b.push_back(-0.6 + 0.08 * t);
  return b;
}

// The first `count` animals of the simulation.
inline std::vector<Animal> simulate(int count) {
  std::vector<Animal> out(static_cast<std::size_t>(count));
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> z(0.0, 1.0);
  const std::vector<double> b = true_betas();
  for (Animal& a : out) {
    a.x = std::round(z(rng) * 1e4) / 1e4;  // four decimals, as in the input file
    a.history.assign(static_cast<std::size_t>(occasions), '0');
    const int f = 1 + static_cast<int>(u(rng) * (occasions - 1));
    a.history[static_cast<std::size_t>(f - 1)] = '1';
    const double phi = 1.0 / (1.0 + std::exp(-(b[0] + b[1] * a.x)));
    for (int j = f + 1; j <= occasions; ++j) {
      if (!(u(rng) < phi)) break;
      const double p = 1.0 / (1.0 + std::exp(-b[static_cast<std::size_t>(j)]));
      if (u(rng) < p) a.history[static_cast<std::size_t>(j - 1)] = '1';
    }
  }
  return out;
}

inline const std::vector<Animal>& animals_of_study() {
  static const std::vector<Animal> all = simulate(animals);
  return all;
}

// The data of the input file: its title and PROC CHMATRIX with the first
// `count` animals.
inline void write_data(std::FILE* out, int count = animals) {
  std::fprintf(out, "proc title Benchmark: %d animals, logit(Phi) = b0 + b1*x, p(t);\n", count);
  std::fprintf(out, "proc chmatrix occasions=%d groups=1 hist=%d icovar=1 etype=live;\n", occasions, count);
  std::fprintf(out, " icovariates x;\n");
  for (const Animal& a : simulate(count)) std::fprintf(out, " %s 1 %.4f;\n", a.history.c_str(), a.x);
}

// The input file of the whole fit: the data (the first `count` animals), and
// the model with the default variance method.
inline void write_input(std::FILE* out, int count = animals) {
  write_data(out, count);
  const int k = occasions - 1;
  std::fprintf(out, "proc estimate link=logit;\n model={Phi(x)p(t)};\n");
  std::fprintf(out, " group=1 Phi rows=%d cols=%d triang constant=1;\n", k, k);
  std::fprintf(out, " group=1 p rows=%d cols=%d triang time=2;\n", k, k);
  std::fprintf(out, " design matrix constraints=%d covariates=%d;\n", k + 1, nbeta);
  for (int r = 1; r <= k + 1; ++r) {
    std::string row;
    for (int c = 1; c <= nbeta; ++c) {
      const char* cell = "0";
      if (r == 1 && c == 1) cell = "1";
      if (r == 1 && c == 2) cell = "x";
      if (r >= 2 && c == r + 1) cell = "1";
      row += std::string(" ") + cell;
    }
    std::fprintf(out, "%s;\n", row.c_str());
  }
  std::fprintf(out, "proc stop;\n");
}

}  // namespace bench_study
