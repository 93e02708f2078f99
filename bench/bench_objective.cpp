// Time of one evaluation of the objective on a simulated live-recapture study:
// 200,000 animals, 12 occasions, time-dependent survival and capture with an
// individual covariate on survival, at one thread and at all threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/model_settings.h"
#include "estimate/estmat_state.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/design_matrix_funcs_module.h"
#include "model/design_state.h"

namespace sm = status_module;
namespace dm = data_module;
namespace df = design_matrix_funcs_module;
namespace es = estmat_state;
namespace ds = design_state;

namespace {

constexpr int animals = 200000;
constexpr int occasions = 12;

void build_study() {
  static bool built = false;
  if (built) return;
  built = true;
  sm::noccas = occasions;
  sm::ngrps = 1;
  sm::nicovs = 1;
  sm::nhist = animals;
  sm::dattyp = 1;
  sm::timevy = 0;
  dm::timint.allocate(occasions);
  dm::timint.fill(1.0f);
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> z(0, 1);
  dm::encounters.allocate(animals);
  for (int a = 1; a <= animals; ++a) {
    auto& r = dm::encounters(a);
    r.observed.allocate(1);
    r.observed(1) = 1.0f;
    r.lost_on_capture.allocate(1);
    r.enc_hist.allocate_bounds({Bounds(occasions)}, make_cell("00"));
    r.ind_covariates.allocate(1);
    const double w = z(rng);
    r.ind_covariates(1) = w;
    const int f = 1 + static_cast<int>(u(rng) * (occasions - 1));
    r.enc_hist(f) = make_cell("10");
    const double phi = 1.0 / (1.0 + std::exp(-(1.0 + 0.3 * w)));
    bool alive = true;
    for (int j = f + 1; j <= occasions && alive; ++j) {
      alive = u(rng) < phi;
      if (alive && u(rng) < 0.4) r.enc_hist(j) = make_cell("10");
    }
  }
  // Phi(t): reals 1..11, p(t): reals 12..22, each cohort the same.
  const int intervals = occasions - 1;
  dm::pim2.allocate(2, 1, 1, 1);
  for (int type = 1; type <= 2; ++type) {
    Pim& m = dm::pim2(type, 1, 1, 1);
    m.nrows = m.ncols = intervals;
    m.pimrows.allocate(intervals);
    for (int r = 1; r <= intervals; ++r) {
      m.pimrows(r).col.allocate(Bounds(r, intervals));
      for (int c = r; c <= intervals; ++c) m.pimrows(r).col(c) = (type - 1) * intervals + c;
    }
  }
  // Design: an identity for the 22 reals and a covariate column on survival.
  sm::nlogit = 2 * intervals;
  sm::ncovs = sm::nlogit + 1;
  sm::ncovs_nlbetas = sm::ncovs;
  sm::licovs = 1;
  ds::design.allocate(sm::nlogit, sm::ncovs);
  for (int i = 1; i <= sm::nlogit; ++i) ds::design(i, i) = 1.0;
  dm::designicovs.allocate(intervals, 3);
  for (int i = 1; i <= intervals; ++i) {
    dm::designicovs(i, 1) = i;
    dm::designicovs(i, 2) = sm::ncovs;
    dm::designicovs(i, 3) = 1;
  }
  dm::nicovsused = intervals;
  df::numdmfuncs = 0;
  df::numdmicrows = intervals;
  df::dmicrows.allocate(intervals);
  for (int i = 1; i <= intervals; ++i) df::dmicrows(i) = i;
  dm::lindex.allocate(sm::nlogit);
  dm::lindex.fill(sm::Link::logit);
  dm::bindex.allocate(sm::ncovs);
  dm::scalefactor.allocate(sm::ncovs);
  for (int i = 1; i <= sm::ncovs; ++i) {
    dm::bindex(i) = i;
    dm::scalefactor(i) = 1.0;
  }
  dm::chprobpointer = chprob001;
  sm::phase1 = sm::phase2 = 1;
  sm::initflag = 0;
}

void BM_Objective(benchmark::State& state) {
  build_study();
  const int threads = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
  sm::num_threads = threads;
  omp_set_num_threads(threads);
  FArray<double, 1> x(sm::ncovs), parm(sm::nlogit), beta(sm::ncovs);
  x.fill(0.5);
  double f = 0.0;
  for (auto _ : state) {
    func(sm::ncovs, x, f, parm, beta, ds::design);
    benchmark::DoNotOptimize(f);
  }
  state.counters["threads"] = threads;
  state.counters["s_per_history"] = benchmark::Counter(
      static_cast<double>(animals), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Objective)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
