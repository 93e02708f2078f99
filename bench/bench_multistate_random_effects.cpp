// One evaluation of the two-state multi-state likelihood with survival and
// capture random effects (four effects) at the default of 101 nodes over a
// few histories: as the routine sums it (over each history's paths of
// latent states, one integral per group of levels), over the product grid
// (every point through the forward recursion), and beside a plain
// hand-written loop of the grid's sums: four nested loops over the nodes
// that transform every value at every grid point and run the forward
// recursion there.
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
#include "likelihood/multistate_random_effects.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

constexpr int occasions = 4;
const std::vector<std::string> histories = {"A0BA", "AB00", "0BB0", "A00A"};

std::vector<double> parm;

// Data type 181, two states A and B, one real per cell, triangles of the
// release cohorts; each parameter type at a value of its own.
void study(base::Listing& listing, input::DataSet& data_set, model::Model& model) {
  data_set.dattyp = 181;
  data_set.noccas = occasions;
  data_set.ngrps = 1;
  data_set.nstrta = 2;
  data_set.nprimy = 1;
  data_set.nmixtures = 1;
  data_set.liveeh = 1;
  data_set.timevy = 0;
  data_set.strata = "AB" + std::string(input::strata_length - 2, ' ');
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
  auto matrix = [&model](int k, int a, int b, int size, double value) {
    Pim& m = model.pims(k, a, b, 1);
    m.shape = "TRIANG";
    m.nrows = size;
    m.ncols = size;
    m.pimrows.allocate(size);
    for (int r = 1; r <= size; ++r) {
      m.pimrows(r).col.allocate(Bounds(1, size));
      for (int c = 1; c <= size; ++c) {
        parm.push_back(value);
        m.pimrows(r).col(c) = static_cast<int>(parm.size());
      }
    }
  };
  for (int s = 1; s <= 2; ++s) {
    matrix(1, s, 1, 1, 0.6 + 0.2 * s);
    matrix(2, s, 1, occasions - 1, 0.7 + 0.05 * s);
    matrix(3, s, 1, 1, 0.4 + 0.3 * s);
    matrix(4, s, 1, occasions - 1, 0.5 - 0.1 * s);
  }
  matrix(5, 1, 2, occasions - 1, 0.3);
  matrix(5, 2, 1, occasions - 1, 0.2);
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

// One evaluation of the histories summed as asked; the sum of their log
// probabilities is reported, so the two ways can be compared.
void BM_MultistateRandomEffects(benchmark::State& state, multistate_re_sum::Sum how) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  study(listing, data_set, model);
  const auto hs = cells();
  ChprobContext ctx{.model = &model, .data = &data_set, .listing = &listing};  // the thread's, kept across calls as in the history sum
  double s = 0;
  for (auto _ : state) {
    s = 0;
    for (const auto& h : hs) s += multistate_re_sum::summed(ctx, h, 1, 0, parm.data(), false, how).logp;
    benchmark::DoNotOptimize(s);
  }
  state.counters["sum_of_logp"] = s;
}
// As the routine sums: over each history's paths, which is cheaper here.
BENCHMARK_CAPTURE(BM_MultistateRandomEffects, Cheaper, multistate_re_sum::Sum::Cheaper)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MultistateRandomEffects, ProductGrid, multistate_re_sum::Sum::Grid)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

double transform(double v, double s) { return sm::expit(sm::logit(v) + s); }

void BM_MultistateRandomEffectsHandLoop(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  input::DataSet data_set;  // the study's, with its Gauss-Hermite rule
  model::Model model;
  study(listing, data_set, model);
  // The constant values of the study (every cell of a PIM alike).
  auto value = [&model](int k, int a, int b) { return parm[static_cast<std::size_t>(model.pims(k, a, b, 1).pimrows(1).col(1) - 1)]; };
  const double sigS[2] = {value(1, 1, 1), value(1, 2, 1)}, sigp[2] = {value(3, 1, 1), value(3, 2, 1)};
  const double S0[2] = {value(2, 1, 1), value(2, 2, 1)}, p0[2] = {value(4, 1, 1), value(4, 2, 1)};
  const double psi[2][2] = {{1 - value(5, 1, 2), value(5, 1, 2)}, {value(5, 2, 1), 1 - value(5, 2, 1)}};
  const int n = data_set.nodes;
  const double r2 = std::sqrt(2.0);
  for (auto _ : state) {
    double total = 0;
    for (const auto& h : histories) {
      int f = 0, l = 0;
      for (int j = 1; j <= occasions; ++j) {
        const char c = h[static_cast<std::size_t>(j - 1)];
        if (c != '0' && c != '.' && f == 0) f = j;
        if (c != '.') l = j;
      }
      double sum = 0;
      for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b)
          for (int c = 1; c <= n; ++c)
            for (int d = 1; d <= n; ++d) {
              const double S[2] = {transform(S0[0], r2 * sigS[0] * data_set.ghqv(a)),
                                   transform(S0[1], r2 * sigS[1] * data_set.ghqv(b))};
              const double p[2] = {transform(p0[0], r2 * sigp[0] * data_set.ghqv(c)),
                                   transform(p0[1], r2 * sigp[1] * data_set.ghqv(d))};
              double cum[3] = {h[static_cast<std::size_t>(f - 1)] == 'A' ? 1.0 : 0.0,
                               h[static_cast<std::size_t>(f - 1)] == 'B' ? 1.0 : 0.0, 0.0};
              for (int i = f; i < l; ++i) {
                double next[3] = {0, 0, cum[2]};
                for (int s = 0; s < 2; ++s) {
                  next[0] += cum[s] * S[s] * psi[s][0];
                  next[1] += cum[s] * S[s] * psi[s][1];
                  next[2] += cum[s] * (1 - S[s]);
                }
                const char x = h[static_cast<std::size_t>(i)];
                if (x == '0') {
                  cum[0] = next[0] * (1 - p[0]);
                  cum[1] = next[1] * (1 - p[1]);
                  cum[2] = next[2];
                } else {
                  const int s = x == 'A' ? 0 : 1;
                  cum[0] = cum[1] = cum[2] = 0;
                  cum[s] = next[s] * p[s];
                }
              }
              sum += data_set.ghqw(a) * data_set.ghqw(b) * data_set.ghqw(c) * data_set.ghqw(d) * (cum[0] + cum[1] + cum[2]);
            }
      total += std::log(sum / (sm::pi * sm::pi));
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_MultistateRandomEffectsHandLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
