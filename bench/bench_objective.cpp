// The fit's hot path on the benchmark study (bench/study.h): one evaluation
// of the objective, one gradient (the unit of work of a fit: the base and 13
// moved beta vectors), the 2NDPART variance matrix, and beside them a plain
// hand-written loop of the same likelihood as the reference, each at one
// thread and at all threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/model_settings.h"
#include "base/runtime.h"
#include "estimate/varmat.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/compact_data.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/design.h"
#include "study.h"

namespace sm = status_module;
namespace dm = data_module;
namespace bs = bench_study;

namespace {

constexpr int occasions = bs::occasions;
constexpr int nreal = occasions;  // Phi, then p of occasions 2..12

// The data set and the model as PROC CHMATRIX and PROC ESTIMATE leave them.
const input::DataSet& build_study() {
  static input::DataSet data_set;  // the data set of the study, laid out once
  static bool built = false;
  if (built) return data_set;
  built = true;
  const auto& animals = bs::animals_of_study();
  data_set.noccas = occasions;
  data_set.ngrps = 1;
  data_set.nicovs = 1;
  data_set.nhist = bs::animals;
  data_set.dattyp = 1;
  data_set.timevy = 0;
  data_set.timint.allocate(occasions);
  data_set.timint.fill(1.0f);
  data_set.encounters.shape(occasions, 1, 1);
  for (int a = 1; a <= bs::animals; ++a) {
    const bs::Animal& s = animals[static_cast<std::size_t>(a - 1)];
    std::vector<Cell2> cells(occasions, make_cell("00"));
    for (int j = 1; j <= occasions; ++j)
      if (s.history[static_cast<std::size_t>(j - 1)] == '1') cells[static_cast<std::size_t>(j - 1)] = make_cell("10");
    const float observed = 1.0f;
    const double x = s.x;
    data_set.encounters.add(cells, {&observed, 1}, {}, {&x, 1});
  }
  compact_data::build(data_set);  // as PROC CHMATRIX does once the data are read
  return data_set;
}

// The routines of the model: live recaptures, with the reals a record reads.
model::Model study_model() {
  model::Model m;
  m.data_set = &build_study();
  m.routines.chprob = live_recaptures;
  m.routines.reads = live_recaptures_reads;
  m.nlogit = nreal;
  m.ncovs = bs::nbeta;
  m.ncovs_nlbetas = m.ncovs;
  m.licovs = 1;
  m.lindex.allocate(m.nlogit);
  m.lindex.fill(sm::Link::logit);
  m.scalefactor.allocate(m.ncovs);
  m.scalefactor.fill(1.0);
  m.bindex.allocate(m.ncovs);
  for (int i = 1; i <= m.ncovs; ++i) m.bindex(i) = i;
  // Row 1, column 2: the covariate.
  m.designicovs.allocate(1, 3);
  m.designicovs(1, 1) = 1;
  m.designicovs(1, 2) = 2;
  m.designicovs(1, 3) = 1;
  m.nicovsused = 1;
  // Design: row 1 is b0 + b1*x; rows 2..12 one beta each. Row 1 is the one a
  // record changes.
  m.design.matrix.allocate(nreal, bs::nbeta);
  m.design.matrix(1, 1) = 1.0;
  for (int r = 2; r <= nreal; ++r) m.design.matrix(r, r + 1) = 1.0;
  m.design.record_row_count = 1;
  m.design.record_rows.allocate(1);
  m.design.record_rows(1) = 1;
  // Phi: real 1 in every cell; p of cohort f, interval j: real j + 1.
  const int intervals = occasions - 1;
  m.pims.allocate(2, 1, 1, 1);
  for (int type = 1; type <= 2; ++type) {
    Pim& pim = m.pims(type, 1, 1, 1);
    pim.nrows = pim.ncols = intervals;
    pim.pimrows.allocate(intervals);
    for (int r = 1; r <= intervals; ++r) {
      pim.pimrows(r).col.allocate(Bounds(r, intervals));
      for (int c = r; c <= intervals; ++c) pim.pimrows(r).col(c) = type == 1 ? 1 : c + 1;
    }
  }
  return m;
}

int threads_of(const benchmark::State& state) {
  const int threads = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  return threads;
}

void per_animal(benchmark::State& state, int threads) {
  state.counters["threads"] = threads;
  state.counters["ns_per_animal"] = benchmark::Counter(
      static_cast<double>(bs::animals) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct Arrays {
  FArray<double, 1> x, parm, beta;
  FArray<double, 2> design;  // the fit's copy of the model's design
  explicit Arrays(const model::Model& model) : x(bs::nbeta), parm(nreal), beta(bs::nbeta), design(model.design.matrix) {
    const std::vector<double> b = bs::true_betas();
    for (int i = 1; i <= bs::nbeta; ++i) x(i) = b[static_cast<std::size_t>(i - 1)];
  }
};

void BM_Evaluation(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  build_study();
  const model::Model model = study_model();
  const int threads = threads_of(state);
  Arrays a(model);
  double f = 0.0;
  for (auto _ : state) {
    func(listing, model, bs::nbeta, a.x, f, a.parm, a.beta, a.design);
    benchmark::DoNotOptimize(f);
  }
  per_animal(state, threads);
}

void BM_Gradient(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  build_study();
  const model::Model model = study_model();
  const int threads = threads_of(state);
  Arrays a(model);
  FArray<double, 1> g(bs::nbeta);
  double f = 0.0;
  for (auto _ : state) {
    funcg(listing, model, bs::nbeta, a.x, f, g, a.parm, a.beta, a.design);
    benchmark::DoNotOptimize(g.data());
  }
  per_animal(state, threads);
}

// The 2NDPART variance matrix: 1 + 2n(n+1) = 365 evaluations.
void BM_Variance(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  build_study();
  const model::Model model = study_model();
  const int threads = threads_of(state);
  Arrays a(model);
  FArray<double, 1> h(bs::nbeta * (bs::nbeta + 1) / 2);
  FArray<double, 3> cellpr(2, 1, bs::animals);
  for (auto _ : state) {
    varmat(listing, model, bs::nbeta, h, cellpr, a.x, a.parm, a.beta, a.design);
    benchmark::DoNotOptimize(h.data());
  }
  per_animal(state, threads);
}

// The reference: the same likelihood written by hand on plain arrays, summed
// in double precision.
struct Plain {
  std::vector<std::uint8_t> seen;  // animals x occasions, 1 when captured
  std::vector<int> first;
  std::vector<double> x;
};

const Plain& plain() {
  static const Plain p = [] {
    Plain out;
    for (const bs::Animal& a : bs::animals_of_study()) {
      int f = 0;
      for (int j = 1; j <= occasions; ++j) {
        const bool s = a.history[static_cast<std::size_t>(j - 1)] == '1';
        out.seen.push_back(s ? 1 : 0);
        if (s && f == 0) f = j;
      }
      out.first.push_back(f);
      out.x.push_back(a.x);
    }
    return out;
  }();
  return p;
}

double reference_minus_two_loglike(const std::vector<double>& b) {
  const Plain& d = plain();
  double p[occasions + 1];
  for (int j = 2; j <= occasions; ++j) p[j] = 1.0 / (1.0 + std::exp(-b[static_cast<std::size_t>(j)]));
  double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
  for (int i = 0; i < bs::animals; ++i) {
    const double phi = 1.0 / (1.0 + std::exp(-(b[0] + b[1] * d.x[static_cast<std::size_t>(i)])));
    const std::uint8_t* seen = &d.seen[static_cast<std::size_t>(i) * occasions];
    double alive = 1.0, dead = 0.0;
    for (int j = d.first[static_cast<std::size_t>(i)] + 1; j <= occasions; ++j) {
      const double q = seen[j - 1] ? p[j] : 1.0 - p[j];
      dead = seen[j - 1] ? 0.0 : dead + alive * (1.0 - phi);
      alive *= phi * q;
    }
    sum += std::log(alive + dead);
  }
  return -2.0 * sum;
}

void BM_Reference(benchmark::State& state) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  const int threads = threads_of(state);
  const std::vector<double> b = bs::true_betas();
  double f = 0.0;
  for (auto _ : state) benchmark::DoNotOptimize(f = reference_minus_two_loglike(b));
  per_animal(state, threads);
  // The same likelihood: the objective differs from it by rounding only.
  build_study();
  const model::Model model = study_model();
  Arrays a(model);
  double objective = 0.0;
  func(listing, model, bs::nbeta, a.x, objective, a.parm, a.beta, a.design);
  state.counters["relative_difference_from_objective"] = std::fabs(objective - f) / std::fabs(f);
}

}  // namespace

BENCHMARK(BM_Reference)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Evaluation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gradient)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Variance)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Idle threads wait passively, as in the program (see runtime::wait_passively).
int main(int argc, char** argv) {
  runtime::wait_passively(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
