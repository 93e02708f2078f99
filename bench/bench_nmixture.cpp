// One evaluation of the N-mixture likelihood (counts at each survey, Poisson
// abundance) with large abundances, Lambda = 200, over a study of 50 sites
// of 8 surveys, beside a plain hand-written loop of the same sums over N.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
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

constexpr int surveys = 8, sites = 50;
constexpr double lambda = 200.0, r = 0.4;

// Counts near 80, the mean of 200 animals seen with probability 0.4.
std::vector<std::vector<int>> counts() {
  std::vector<std::vector<int>> out;
  for (int i = 0; i < sites; ++i) {
    std::vector<int> c;
    for (int j = 0; j < surveys; ++j) c.push_back(73 + (7 * i + 3 * j) % 15);
    out.push_back(c);
  }
  return out;
}

std::vector<double> parm{r, lambda};

void study(input::DataSet& data_set, model::Model& model) {
  base::Listing listing;  // the listing of the benchmark's job: no file
  model.data_set = &data_set;
  data_set.dattyp = datatypes::lookup("OCCUPRPOISSON");
  data_set.noccas = surveys;
  data_set.ngrps = 1;
  data_set.nstrta = 1;
  data_set.nprimy = 1;
  data_set.nmixtures = 1;
  data_set.liveeh = 0;
  data_set.timint.deallocate();
  data_set.timint.allocate(surveys);
  data_set.timint.fill(1.0f);
  occupancy_abundance::build_log_factorials(data_set);  // as reading the data makes it
  xmatrx_parameter_names(listing, data_set, false);
  estmat_data_type_step(model);
  estmat_allocate_pims(model);
  for (int k = 1; k <= 2; ++k) {
    Pim& m = model.pims(k, 1, 1, 1);
    m.shape = "SQUARE";
    m.nrows = m.ncols = 1;
    m.pimrows.allocate(1);
    m.pimrows(1).col.allocate(1);
    m.pimrows(1).col(1) = k;
  }
}

void BM_NMixtureLargeAbundance(benchmark::State& state) {
  input::DataSet data_set;  // the study's
  model::Model model;
  study(data_set, model);
  std::vector<std::vector<Cell2>> hs;
  for (const auto& c : counts()) {
    std::vector<Cell2> h;
    for (int n : c) h.push_back(Cell2{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)});
    hs.push_back(h);
  }
  ChprobContext ctx{.model = &model, .data = &data_set};  // the thread's, kept across calls as in the history sum
  for (auto _ : state) {
    double s = 0;
    for (const auto& h : hs) s += chprob(ctx, h, 1, 1, 0, parm.data()).logp;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_NMixtureLargeAbundance)->Unit(benchmark::kMicrosecond);

// The same sums written plainly, N from the largest count to Lambda +
// 12 sqrt(Lambda); `terms` gives ln k! and the logarithms of Lambda, r and
// 1 - r, as each loop below takes them.
template <class Terms>
void hand_loop(benchmark::State& state, const Terms& terms) {
  const auto cs = counts();
  const int top = static_cast<int>(lambda + 12.0 * std::sqrt(lambda));
  for (auto _ : state) {
    double total = 0;
    for (const auto& c : cs) {
      int K = 0;
      for (int n : c) K = std::max(K, n);
      double P = 0;
      for (int N = K; N <= top; ++N) {
        double l = -lambda + N * terms.ln_lambda() - terms.log_factorial(N);
        for (int n : c)
          l += terms.log_factorial(N) - terms.log_factorial(n) - terms.log_factorial(N - n) + n * terms.ln_r() +
               (N - n) * terms.ln_1r();
        P += std::exp(l);
      }
      total += std::log(P);
    }
    benchmark::DoNotOptimize(total);
  }
}

// Every term from its own log-gamma and logarithm calls.
struct EachTermItsOwn {
  double log_factorial(int k) const { return std::lgamma(k + 1.0); }
  double ln_lambda() const { return std::log(lambda); }
  double ln_r() const { return std::log(r); }
  double ln_1r() const { return std::log1p(-r); }
};
void BM_NMixtureLargeAbundanceHandLoop(benchmark::State& state) { hand_loop(state, EachTermItsOwn{}); }
BENCHMARK(BM_NMixtureLargeAbundanceHandLoop)->Unit(benchmark::kMicrosecond);

// ln k! from a table made once and the logarithms taken once: the loop the
// program's sums compare to.
struct FromATable {
  std::vector<double> table;
  double lambda_log = std::log(lambda), r_log = std::log(r), missed_log = std::log1p(-r);
  explicit FromATable(int top) : table(static_cast<std::size_t>(top) + 1) {
    for (int k = 0; k <= top; ++k) table[static_cast<std::size_t>(k)] = std::lgamma(k + 1.0);
  }
  double log_factorial(int k) const { return table[static_cast<std::size_t>(k)]; }
  double ln_lambda() const { return lambda_log; }
  double ln_r() const { return r_log; }
  double ln_1r() const { return missed_log; }
};
void BM_NMixtureLargeAbundanceHandLoopWithTable(benchmark::State& state) {
  hand_loop(state, FromATable(static_cast<int>(lambda + 12.0 * std::sqrt(lambda))));
}
BENCHMARK(BM_NMixtureLargeAbundanceHandLoopWithTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
