// One evaluation of the random-effects Link-Barker, live-recapture and
// joint live-dead likelihoods over a small study at the default of 101
// nodes, beside a plain hand-written loop of the same sums that transforms
// every value at every grid point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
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
      int f = 0, l = 0;
      for (int j = 1; j <= k; ++j)
        if (h[static_cast<std::size_t>(j - 1)] == '1') {
          if (!f) f = j;
          l = j;
        }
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

void BM_LiveRandomEffects(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  study(listing, data_set, model, 135);
  const int k = occasions;
  matrix(model, 1, 1, 1, false, 0.5);
  matrix(model, 2, k - 1, k - 1, true, 0.7);
  matrix(model, 3, 1, 1, false, 0.8);
  matrix(model, 4, k - 1, k - 1, true, 0.4);
  const auto hs = cells();
  ChprobContext ctx{.model = &model, .data = &data_set, .listing = &listing};  // the thread's, kept across calls as in the history sum
  for (auto _ : state) {
    double s = 0;
    for (const auto& h : hs) s += chprob(ctx, h, 1, 1, 0, parm.data()).logp;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LiveRandomEffects)->Unit(benchmark::kMicrosecond);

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
