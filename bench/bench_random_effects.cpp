// One evaluation of the random-effects Link-Barker, live-recapture, joint
// live-dead and Huggins closed-capture likelihoods over a small study at the
// default of 101 nodes, beside a plain hand-written loop of the same sums.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "registry/data_type_routines.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

constexpr int occasions = 6;
const std::vector<std::string> histories = {"110100", "100000", "011010", "001111", "101001",
                                            "010000", "000110", "111111", "100100", "000011"};

// The first and last of the k occasions of a live history with a capture
// ('1'), 1-based; 0 and 0 when there is none.
std::pair<int, int> first_and_last_capture(const std::string& h, int k) {
  int f = 0, l = 0;
  for (int j = 1; j <= k; ++j)
    if (h[static_cast<std::size_t>(j - 1)] == '1') {
      if (!f) f = j;
      l = j;
    }
  return {f, l};
}

std::vector<double> parm;

// Data type t with one real per cell: the deviations, then values that vary.
void study(base::Listing& listing, input::DataSet& data_set, model::Model& model, int t) {
  data_set.dattyp = t;
  data_set.noccas = occasions;
  data_set.ngrps = 1;
  data_set.nstrta = 1;
  data_set.nprimy = 1;
  data_set.nmixtures = 1;
  data_set.liveeh = 1;
  data_set.timint.deallocate();
  data_set.timint.allocate(occasions);
  data_set.timint.fill(1.0f);
  xmatrx_parameter_names(listing, data_set, false);
  model.data_set = &data_set;
  estmat_data_type_step(model);
  estmat_allocate_pims(model);
  data_set.ghqv.deallocate();
  data_set.ghqw.deallocate();
  data_set.nodes = 101;
  xmatrx_gausquadpar(listing, data_set);
  parm.clear();
}

void matrix(model::Model& model, int position, int rows, int cols, bool triangle, double base) {
  Pim& m = model.pims(position, 1, 1, 1);
  m.shape = "SQUARE";
  m.nrows = rows;
  m.ncols = cols;
  m.pimrows.allocate(rows);
  for (int r = 1; r <= rows; ++r) {
    const int first = triangle ? r : 1;
    m.pimrows(r).col.allocate(Bounds(first, cols));
    for (int c = first; c <= cols; ++c) {
      parm.push_back(base + 0.02 * c - 0.01 * r);
      m.pimrows(r).col(c) = static_cast<int>(parm.size());
    }
  }
}

std::vector<std::vector<Cell2>> cells() {
  std::vector<std::vector<Cell2>> out;
  for (const auto& h : histories) {
    std::vector<Cell2> c;
    for (char x : h) c.push_back(Cell2{x, '0'});
    out.push_back(c);
  }
  return out;
}

double transform(double v, double s) { return sm::expit(sm::logit(v) + s); }

void BM_LinkBarkerRandomEffects(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  study(listing, data_set, model, 136);
  const int k = occasions;
  matrix(model, 1, 1, 1, false, 0.5);
  matrix(model, 2, 1, k - 1, false, 0.7);
  matrix(model, 3, 1, 1, false, 0.8);
  matrix(model, 4, 1, k, false, 0.4);
  matrix(model, 5, 1, 1, false, 0.3);
  matrix(model, 6, 1, k - 1, false, 0.2);
  const auto hs = cells();
  ChprobContext ctx{.model = &model, .data = &data_set, .listing = &listing};  // the thread's, kept across calls as in the history sum
  for (auto _ : state) {
    double s = 0;
    for (const auto& h : hs) s += chprob(ctx, h, 1, 1, 0, parm.data()).logp;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LinkBarkerRandomEffects)->Unit(benchmark::kMillisecond);

// The same sums as three plain nested loops, every value transformed at every
// grid point.
void BM_LinkBarkerRandomEffectsHandLoop(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  study(listing, data_set, model, 136);
  const int k = occasions;
  matrix(model, 1, 1, 1, false, 0.5);
  matrix(model, 2, 1, k - 1, false, 0.7);
  matrix(model, 3, 1, 1, false, 0.8);
  matrix(model, 4, 1, k, false, 0.4);
  matrix(model, 5, 1, 1, false, 0.3);
  matrix(model, 6, 1, k - 1, false, 0.2);
  const double sphi = parm[0], sp = parm[k], sf = parm[2 * k + 1];
  const double* phi0 = &parm[1];
  const double* p0 = &parm[k + 1];
  const double* f0 = &parm[2 * k + 2];
  const int n = data_set.nodes;
  const double r2 = std::sqrt(2.0);
  for (auto _ : state) {
    double total = 0;
    for (const auto& h : histories) {
      const auto [f, l] = first_and_last_capture(h, k);
      double pa = 0;
      for (int a = 1; a <= n; ++a) {
        double pb = 0;
        for (int b = 1; b <= n; ++b) {
          double pc = 0;
          for (int c = 1; c <= n; ++c) {
            double phi[occasions + 1], u[occasions + 1], g[occasions + 1], pent[occasions + 1];
            for (int j = 1; j < k; ++j) {
              phi[j] = transform(phi0[j - 1], r2 * sphi * data_set.ghqv(a));
              g[j] = std::exp(std::log(f0[j - 1]) + r2 * sf * data_set.ghqv(c));
            }
            for (int j = 1; j <= k; ++j) u[j] = transform(p0[j - 1], r2 * sp * data_set.ghqv(b));
            double v = 1;
            for (int i = f + 1; i <= l; ++i) v *= phi[i - 1] * (h[static_cast<std::size_t>(i - 1)] == '0' ? 1 - u[i] : u[i]);
            double x = 1, q = 0;
            for (int i = l + 1; i <= k; ++i) {
              x *= phi[i - 1];
              q += x * u[i];
              x *= 1 - u[i];
            }
            v *= 1 - q;
            double N = 1, sum = 1;
            pent[1] = 1;
            for (int j = 2; j <= k; ++j) {
              const double prev = N;
              N = prev * (phi[j - 1] + g[j - 1]);
              pent[j] = N - phi[j - 1] * prev;
              sum += pent[j];
            }
            double psi = pent[1] / sum, at = 0, all = 0;
            for (int j = 1; j <= k; ++j) {
              if (j > 1) psi = phi[j - 1] * psi * (1 - u[j - 1]) + pent[j] / sum;
              if (j == f) at = u[j] * psi;
              all += u[j] * psi;
            }
            pc += data_set.ghqw(c) * v * at / all;
          }
          pb += data_set.ghqw(b) * pc;
        }
        pa += data_set.ghqw(a) * pb;
      }
      total += std::log(pa / (sm::pi * std::sqrt(sm::pi)));
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_LinkBarkerRandomEffectsHandLoop)->Unit(benchmark::kMillisecond);

// The reals of two evaluations, used in turn: a routine that keeps values
// from one record to the next meets new reals at every evaluation of a fit,
// and so does it here.
std::array<std::vector<double>, 2> two_evaluations(const std::vector<double>& reals) {
  std::array<std::vector<double>, 2> out{reals, reals};
  for (double& v : out[1]) v *= 0.999;
  return out;
}

// Live recaptures with random effects on survival and capture (data type
// 135): sigmaphi, Phi by cohort and interval, sigmap, p by cohort and occasion.
void live_study(base::Listing& listing, input::DataSet& data_set, model::Model& model) {
  study(listing, data_set, model, 135);
  const int k = occasions;
  matrix(model, 1, 1, 1, false, 0.5);
  matrix(model, 2, k - 1, k - 1, true, 0.7);
  matrix(model, 3, 1, 1, false, 0.8);
  matrix(model, 4, k - 1, k - 1, true, 0.4);
}

void BM_LiveRandomEffects(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  live_study(listing, data_set, model);
  const auto hs = cells();
  const auto sets = two_evaluations(parm);
  ChprobContext ctx{.model = &model, .data = &data_set, .listing = &listing};  // the thread's, kept across calls as in the history sum
  double loglike = 0;
  std::size_t e = 0;
  for (auto _ : state) {
    double s = 0;
    for (const auto& h : hs) s += chprob(ctx, h, 1, 1, 0, sets[e % 2].data()).logp;
    benchmark::DoNotOptimize(s);
    if (e++ % 2 == 0) loglike = s;
  }
  state.counters["loglike"] = loglike;  // the same in a routine and its hand loop
}
BENCHMARK(BM_LiveRandomEffects)->Unit(benchmark::kMicrosecond);

// The live-recapture sum as a plain loop: survival and capture of every
// cell of the PIMs at every node of their levels, once per evaluation as the
// animals share them, then for each history the two-level grid walked with
// the cells read as they come.
void BM_LiveRandomEffectsHandLoop(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  live_study(listing, data_set, model);
  const int k = occasions;
  const int n = data_set.nodes;
  const double r2 = std::sqrt(2.0);
  const auto sets = two_evaluations(parm);
  const double* reals = nullptr;
  auto cell = [&](int position, int r, int c) { return reals[model.pims(position, 1, 1, 1).pimrows(r).col(c) - 1]; };
  // Row f, node a, column j at [(f * n + a) * k + j].
  std::vector<double> phi(static_cast<std::size_t>(k * n * k)), u(static_cast<std::size_t>(k * n * k));
  auto at = [&](int f, int a) { return static_cast<std::size_t>((f * n + a) * k); };
  // One evaluation, a function of its own so that an instruction count can
  // tell it apart.
  auto evaluate = [&]() __attribute__((noinline)) {
    const double sphi = cell(1, 1, 1), sp = cell(3, 1, 1);
    for (int f = 1; f < k; ++f)
      for (int a = 0; a < n; ++a)
        for (int j = f; j < k; ++j) {
          phi[at(f, a) + static_cast<std::size_t>(j)] = transform(cell(2, f, j), r2 * sphi * data_set.ghqv(a + 1));
          u[at(f, a) + static_cast<std::size_t>(j)] = transform(cell(4, f, j), r2 * sp * data_set.ghqv(a + 1));
        }
    double total = 0;
    for (const auto& h : histories) {
      const auto [f, l] = first_and_last_capture(h, k);
      double pa = 0;
      for (int a = 0; a < n; ++a) {
        const double* S = &phi[at(f, a)];
        double pb = 0;
        for (int b = 0; b < n; ++b) {
          const double* p = &u[at(f, b)];
          double v = 1;
          for (int i = f + 1; i <= l; ++i) v *= S[i - 1] * (h[static_cast<std::size_t>(i - 1)] == '1' ? p[i - 1] : 1 - p[i - 1]);
          double x = 1, q = 0;
          for (int i = l + 1; i <= k; ++i) {
            x *= S[i - 1];
            q += x * p[i - 1];
            x *= 1 - p[i - 1];
          }
          pb += data_set.ghqw(b + 1) * (v * (1 - q));
        }
        pa += data_set.ghqw(a + 1) * pb;
      }
      total += std::log(pa / sm::pi);
    }
    return total;
  };
  double loglike = 0;
  std::size_t e = 0;
  for (auto _ : state) {
    reals = sets[e % 2].data();
    const double total = evaluate();
    benchmark::DoNotOptimize(total);
    if (e++ % 2 == 0) loglike = total;
  }
  state.counters["loglike"] = loglike;  // the same in a routine and its hand loop
}
BENCHMARK(BM_LiveRandomEffectsHandLoop)->Unit(benchmark::kMicrosecond);

// Huggins closed captures with a logit-normal random effect on capture
// (data type 145): sigmap, p of every occasion, c of occasions 2 on.
void huggins_study(base::Listing& listing, input::DataSet& data_set, model::Model& model) {
  study(listing, data_set, model, 145);
  data_set.closedmodel = datatypes::of(145).closedmodel;  // as reading the data type's keyword sets it
  matrix(model, 1, 1, 1, false, 0.9);
  matrix(model, 2, 1, occasions, false, 0.3);
  matrix(model, 3, 1, occasions - 1, false, 0.45);
}

// The reals of each animal when a covariate moves p and c of every animal:
// the study's reals with the capture probabilities scaled per animal.
std::vector<std::vector<double>> reals_by_animal(const std::vector<double>& reals) {
  std::vector<std::vector<double>> out;
  for (std::size_t i = 0; i < histories.size(); ++i) {
    std::vector<double> r = reals;
    for (std::size_t c = 1; c < r.size(); ++c) r[c] *= 1.0 + 0.03 * static_cast<double>(i);
    out.push_back(r);
  }
  return out;
}

void run_huggins(benchmark::State& state, bool covariate) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  huggins_study(listing, data_set, model);
  const auto hs = cells();
  const auto sets = two_evaluations(parm);
  const std::array<std::vector<std::vector<double>>, 2> by_animal{reals_by_animal(sets[0]), reals_by_animal(sets[1])};
  ChprobContext ctx{.model = &model, .data = &data_set, .listing = &listing};  // the thread's, kept across calls as in the history sum
  double loglike = 0;
  std::size_t e = 0;
  for (auto _ : state) {
    double s = 0;
    for (std::size_t i = 0; i < hs.size(); ++i)
      s += chprob(ctx, hs[i], 1, 1, 0, covariate ? by_animal[e % 2][i].data() : sets[e % 2].data()).logp;
    benchmark::DoNotOptimize(s);
    if (e++ % 2 == 0) loglike = s;
  }
  state.counters["loglike"] = loglike;  // the same in a routine and its hand loop
}

// The conditional likelihood integrated over the nodes as a plain loop. The
// capture and recapture probabilities at every node are transformed once per
// evaluation when the animals share them, else for each animal.
void run_huggins_hand_loop(benchmark::State& state, bool covariate) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  huggins_study(listing, data_set, model);
  const auto sets = two_evaluations(parm);
  const std::array<std::vector<std::vector<double>>, 2> by_animal{reals_by_animal(sets[0]), reals_by_animal(sets[1])};
  std::size_t e = 0;
  const int k = occasions, n = data_set.nodes;
  const double r2 = std::sqrt(2.0), rpi = std::sqrt(sm::pi);
  // p and c of occasion j at node a at [a * (k + 1) + j].
  std::vector<double> pv(static_cast<std::size_t>(n * (k + 1))), cv(pv.size());
  auto transform_all = [&](const double* reals) {
    const double sigma = reals[0];
    for (int a = 0; a < n; ++a) {
      const double shift = r2 * sigma * data_set.ghqv(a + 1);
      for (int j = 1; j <= k; ++j) {
        pv[static_cast<std::size_t>(a * (k + 1) + j)] = transform(reals[j], shift);
        cv[static_cast<std::size_t>(a * (k + 1) + j)] = j > 1 ? transform(reals[k + j - 1], shift) : 0.0;
      }
    }
  };
  // One evaluation, a function of its own so that an instruction count can
  // tell it apart.
  auto evaluate = [&]() __attribute__((noinline)) {
    if (!covariate) transform_all(sets[e % 2].data());
    double total = 0;
    for (std::size_t i = 0; i < histories.size(); ++i) {
      const std::string& h = histories[i];
      if (covariate) transform_all(by_animal[e % 2][i].data());
      double S = 0, T = 0;
      for (int a = 0; a < n; ++a) {
        const double* p = &pv[static_cast<std::size_t>(a * (k + 1))];
        const double* c = &cv[static_cast<std::size_t>(a * (k + 1))];
        double P = 1, Q = 1;
        bool seen = false;
        for (int j = 1; j <= k; ++j) {
          const double theta = seen ? c[j] : p[j];
          if (h[static_cast<std::size_t>(j - 1)] == '1') {
            P *= theta;
            seen = true;
          } else {
            P *= 1 - theta;
          }
          Q *= 1 - p[j];
        }
        S += data_set.ghqw(a + 1) * P;
        T += data_set.ghqw(a + 1) * Q;
      }
      total += std::log((S / rpi) / (1 - T / rpi));
    }
    return total;
  };
  double loglike = 0;
  for (auto _ : state) {
    const double total = evaluate();
    benchmark::DoNotOptimize(total);
    if (e++ % 2 == 0) loglike = total;
  }
  state.counters["loglike"] = loglike;  // the same in a routine and its hand loop
}

// Every animal with the same reals (no covariate, or one shared by many).
void BM_HugginsRandomEffect(benchmark::State& state) { run_huggins(state, false); }
BENCHMARK(BM_HugginsRandomEffect)->Unit(benchmark::kMicrosecond);
void BM_HugginsRandomEffectHandLoop(benchmark::State& state) { run_huggins_hand_loop(state, false); }
BENCHMARK(BM_HugginsRandomEffectHandLoop)->Unit(benchmark::kMicrosecond);
// Every animal with reals of its own (a continuous covariate).
void BM_HugginsRandomEffectCovariate(benchmark::State& state) { run_huggins(state, true); }
BENCHMARK(BM_HugginsRandomEffectCovariate)->Unit(benchmark::kMicrosecond);
void BM_HugginsRandomEffectCovariateHandLoop(benchmark::State& state) { run_huggins_hand_loop(state, true); }
BENCHMARK(BM_HugginsRandomEffectCovariateHandLoop)->Unit(benchmark::kMicrosecond);

// Joint live-dead encounters with four random effects at 101 nodes: the
// program's arm over two histories, beside the plain four nested loops of
// the same sums that transform every value at every grid point.
const std::vector<std::vector<Cell2>> live_dead_histories = {
    {Cell2{'1', '0'}, Cell2{'1', '0'}, Cell2{'0', '0'}, Cell2{'0', '1'}, Cell2{'0', '0'}, Cell2{'0', '0'}},
    {Cell2{'1', '0'}, Cell2{'0', '0'}, Cell2{'1', '0'}, Cell2{'0', '0'}, Cell2{'0', '0'}, Cell2{'0', '0'}}};

void live_dead_study(base::Listing& listing, input::DataSet& data_set, model::Model& model) {
  study(listing, data_set, model, 138);
  data_set.liveeh = 0;
  const int k = occasions;
  matrix(model, 1, 1, 1, false, 0.4);
  matrix(model, 2, k, k, true, 0.75);
  matrix(model, 3, 1, 1, false, 0.7);
  matrix(model, 4, k - 1, k - 1, true, 0.45);
  matrix(model, 5, 1, 1, false, 0.5);
  matrix(model, 6, k, k, true, 0.3);
  matrix(model, 7, 1, 1, false, 0.3);
  matrix(model, 8, k - 1, k - 1, true, 0.85);
}

void BM_LiveDeadRandomEffects(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  live_dead_study(listing, data_set, model);
  ChprobContext ctx{.model = &model, .data = &data_set, .listing = &listing};  // the thread's, kept across calls as in the history sum
  for (auto _ : state) {
    double s = 0;
    for (const auto& h : live_dead_histories) s += chprob(ctx, h, 1, 1, 0, parm.data()).logp;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LiveDeadRandomEffects)->Unit(benchmark::kMillisecond);

void BM_LiveDeadRandomEffectsHandLoop(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  live_dead_study(listing, data_set, model);
  const int k = occasions, n = data_set.nodes;
  const double r2 = std::sqrt(2.0);
  auto cell = [&](int position, int r, int c) { return parm[model.pims(position, 1, 1, 1).pimrows(r).col(c) - 1]; };
  const double sS = cell(1, 1, 1), sp = cell(3, 1, 1), sr = cell(5, 1, 1), sF = cell(7, 1, 1);
  for (auto _ : state) {
    double total = 0;
    for (const auto& h : live_dead_histories) {
      int f = 0, l = 0, d = 0;
      for (int j = 1; j <= k; ++j) {
        if (h[static_cast<std::size_t>(j - 1)][0] == '1') {
          if (!f) f = j;
          l = j;
        }
        if (h[static_cast<std::size_t>(j - 1)][0] != '0' || h[static_cast<std::size_t>(j - 1)][1] != '0') d = j;
      }
      const bool recovered = h[static_cast<std::size_t>(d - 1)][1] == '1';
      double pa = 0;
      for (int a = 1; a <= n; ++a) {
        double pb = 0;
        for (int b = 1; b <= n; ++b) {
          double pc = 0;
          for (int c = 1; c <= n; ++c) {
            double pe = 0;
            for (int e = 1; e <= n; ++e) {
              double S[occasions + 1], p[occasions + 1], r[occasions + 1], F[occasions + 1];
              for (int j = f; j <= k; ++j) {
                S[j] = transform(cell(2, f, j), r2 * sS * data_set.ghqv(a));
                r[j] = transform(cell(6, f, j), r2 * sr * data_set.ghqv(c));
                if (j < k) {
                  p[j] = transform(cell(4, f, j), r2 * sp * data_set.ghqv(b));
                  F[j] = transform(cell(8, f, j), r2 * sF * data_set.ghqv(e));
                }
              }
              double v = 1;
              for (int i = f + 1; i <= l; ++i)
                v *= S[i - 1] * F[i - 1] * (h[static_cast<std::size_t>(i - 1)][0] == '0' ? 1 - p[i - 1] : p[i - 1]);
              auto G = [&](int i) {
                double q = 1;
                for (int j = i - 1; j >= l; --j) q = 1 - F[j] * (1 - (1 - p[j]) * q);
                return q;
              };
              if (recovered) {
                double surv = 1;
                for (int j = l; j < d; ++j) surv *= S[j];
                v *= surv * G(d) * (1 - S[d]) * r[d];
              } else {
                double D = 0, surv = 1;
                for (int i = l; i <= k; ++i) {
                  D += surv * G(i) * (1 - S[i]) * r[i];
                  surv *= S[i];
                }
                double y = 0;
                for (int m = k - 1; m >= l; --m) y = S[m] * F[m] * (p[m] + (1 - p[m]) * y);
                v *= 1 - (D + y);
              }
              pe += data_set.ghqw(e) * v;
            }
            pc += data_set.ghqw(c) * pe;
          }
          pb += data_set.ghqw(b) * pc;
        }
        pa += data_set.ghqw(a) * pb;
      }
      total += std::log(pa / (sm::pi * sm::pi));
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_LiveDeadRandomEffectsHandLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
