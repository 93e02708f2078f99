// The cost of one gradient of the objective against one evaluation, for one
// study of each family of data types, at one thread. A gradient is the
// objective at the base betas and at every moved beta vector; without
// declarations of the reals a record reads it costs nbeta + 1 evaluations,
// with them a record that reads nothing a moved vector changes takes the
// base's result, and the counter gradient/evaluation shows how much of that
// is saved.
//
// Each study is an input file of bench/gradient_studies/ (one PROC
// CHMATRIX, one PROC ESTIMATE, PROC STOP), set up in-process as the
// program sets a job up to the first evaluation of its fit: the data set,
// the model, its design and links, and its starting betas (INITIAL, else
// the defaults of the data type). The listing of each study goes to a file
// in the temporary folder; a study that does not set up is reported with
// the error of its listing instead of times.
//   vorl_bench_gradient_families [--benchmark_filter=STUDY]
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/random_values_module.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "catalogue/data_types.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "estimate/fit.h"
#include "estimate/quadrature_grid.h"
#include "estimate/settings.h"
#include "input/data_set.h"
#include "likelihood/func.h"
#include "model/model.h"
#include "model/model_object.h"
#include "model/pim_shapes.h"

namespace sm = status_module;

namespace {

// The studies: a name and the input file, one a family.
struct StudyFile {
  const char* name;
  const char* file;
};

constexpr StudyFile study_files[] = {
    {"live_1", "live_1.inp"},
    {"dead_2", "dead_2.inp"},
    {"burnham_3", "burnham_3.inp"},
    {"huggins_12", "huggins_12.inp"},
    {"robust_13", "robust_13.inp"},
    {"pradel_16", "pradel_16.inp"},
    {"popan_19", "popan_19.inp"},
    {"multistate_9", "multistate_9.inp"},
    {"barker_multistate_176", "barker_multistate_176.inp"},
    {"robust_multistate_126", "robust_multistate_126.inp"},
    {"closed_robust_multistate_33", "closed_robust_multistate_33.inp"},
    {"occupancy_27", "occupancy_27.inp"},
    {"occupancy_seasons_28", "occupancy_seasons_28.inp"},
    {"nmixture_117", "nmixture_117.inp"},
    {"poisson_mark_resight_115", "poisson_mark_resight_115.inp"},
    {"ms_jolly_seber_183", "ms_jolly_seber_183.inp"},
    {"random_effects_135", "random_effects_135.inp"},
};

// One study set up as PROC ESTIMATE leaves it before the optimiser starts.
// The model points into the data set and the job's listing, so a study
// stays where it was made.
struct Study {
  std::string name, listing_path;
  base::Job job;
  input::DataSet data_set;
  model::Model model;
  estimate::Settings settings;
  estimate::Fit fit;
  random_values_module::RandomValues random;
  std::string failure;  // why the study did not set up; empty when it did
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last error line of the study's listing, or the stop line when there is none.
std::string error_of(Study& s, const std::string& stop) {
  s.job.listing.sysout.flush();
  const std::string l = read_text(s.listing_path);
  const auto p = l.rfind(" ERROR -- ");
  if (p == std::string::npos) return stop;
  return l.substr(p + 10, l.find('\n', p) - p - 10);
}

// The starting betas as the estimation pass takes them: the INITIAL values,
// else the defaults of the data type under the links that start from them;
// any other model link leaves them at 0. A model whose start is a pre-fit
// under the SIN link (LOG or IDENTITY as the model's link) is refused: the
// pre-fit is a fit of its own, and no study here needs one.
void starting_betas(Study& s) {
  using sm::Link;
  const model::Model& model = s.model;
  estimate::Fit& fit = s.fit;
  const Link link = model.nlink;
  if (s.settings.has_initial()) {
    for (int i = 1; i <= model.ncovs_nlbetas; ++i)
      if (model.bindex(i) >= 1) fit.betast(model.bindex(i)) = s.settings.initial(i);
  } else if (link == Link::logit || link == Link::loglog || link == Link::cloglog || link == Link::sin ||
             datatypes::of(model.data().dattyp).initial_any_link) {
    estmat_initpar(model.data(), model, fit.betast.data(), model.design.identity);
  } else if (link == Link::log || link == Link::identity) {
    s.failure = "the model's link starts from a pre-fit";
  }
}

void set_up(Study& s, const std::string& input_path) {
  base::Listing& listing = s.job.listing;
  base::Reader& reader = s.job.reader;
  listing.sysout.open_write(s.listing_path);
  listing.syscrn.open_write(s.listing_path + ".screen");
  listing.color_output = 0;
  listing.maxlin = 0;
  if (!reader.input.open_read(input_path)) {
    s.failure = "cannot read " + input_path;
    return;
  }
  // The reader starts as start-up leaves it before the first statement.
  reader.start();
  s.job.options.num_threads = 1;
  omp_set_num_threads(1);
  try {
    reader.fillsg(listing);
    reader.getcmd(listing);
    vorl_job::proc_chmatrix(s.job, s.data_set);
    estmat_read_model(s.job, s.data_set, s.model, s.random, s.settings, s.fit);
    estmat_check_pim_shapes(s.model);
    if (const auto check = s.model.routines.check_model) check(s.data_set, s.model);
    estmat_model_header(listing, s.data_set, s.model, s.settings, s.fit);
    estmat_check_quadrature_grid(listing, s.data_set, s.model);
    if (s.model.mcmc != 0) s.failure = "the model is fitted by MCMC";
    else if (s.fit.nfree < 1) s.failure = "the model has no free beta";
    else starting_betas(s);
  } catch (const runtime::JobError& failed) {
    s.failure = failed.message();
  } catch (const runtime::JobStopped& stopped) {
    s.failure = error_of(s, stopped.line());
  }
  listing.sysout.flush();
}

using Clock = std::chrono::steady_clock;

// Each iteration makes one evaluation and one gradient at the starting
// betas, one after the other, so that a change of the machine's load falls
// on both alike; the time of the benchmark is the gradient's.
void BM_GradientFamilies(benchmark::State& state, Study* s) {
  if (!s->failure.empty()) {
    state.SkipWithError(s->failure.c_str());
    for (auto _ : state) {
    }
    return;
  }
  omp_set_num_threads(1);
  base::Listing& listing = s->job.listing;
  const model::Model& model = s->model;
  estimate::Fit& fit = s->fit;
  const int n = fit.nfree;
  FArray<double, 1> x(fit.betast), g(n);
  double f = 0.0;
  double evaluation = 0.0, gradient = 0.0;  // seconds, summed over the iterations
  for (auto _ : state) {
    const auto t0 = Clock::now();
    func(listing, model, n, x, f, fit.parm, fit.beta, fit.design);
    benchmark::DoNotOptimize(f);
    const auto t1 = Clock::now();
    funcg(listing, model, n, x, f, g, fit.parm, fit.beta, fit.design);
    benchmark::DoNotOptimize(g.data());
    const auto t2 = Clock::now();
    const double e = std::chrono::duration<double>(t1 - t0).count(), d = std::chrono::duration<double>(t2 - t1).count();
    evaluation += e;
    gradient += d;
    state.SetIterationTime(d);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["nbeta"] = n;
  state.counters["minus2lnl"] = f;  // at the start: a finite value shows the study set up sensibly
  state.counters["records"] = s->data_set.nhist;
  state.counters["evaluation_ms"] = 1e3 * evaluation / iterations;
  state.counters["gradient_ms"] = 1e3 * gradient / iterations;
  state.counters["gradient/evaluation"] = gradient / evaluation;
  // What a gradient would cost if no record took the base's result.
  state.counters["without_declarations"] = n + 1;
}

}  // namespace

// Idle threads wait passively, as in the program (see runtime::wait_passively).
int main(int argc, char** argv) {
  runtime::wait_passively(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::filesystem::path inputs = std::filesystem::path(VORL_BENCH_SOURCE_DIR) / "gradient_studies";
  const std::filesystem::path listings = std::filesystem::temp_directory_path();
  std::vector<std::unique_ptr<Study>> studies;
  for (const StudyFile& f : study_files) {
    auto s = std::make_unique<Study>();
    s->name = f.name;
    s->listing_path = (listings / ("vorl_gradient_" + s->name + ".lst")).string();
    set_up(*s, (inputs / f.file).string());
    benchmark::RegisterBenchmark(("GradientOverEvaluation/" + s->name).c_str(), BM_GradientFamilies, s.get())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    studies.push_back(std::move(s));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
