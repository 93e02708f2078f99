// The reading of the benchmark study's data (bench/study.h): its PROC TITLE
// and PROC CHMATRIX with the histories of ANIMALS animals, read by the
// statement reader into the data set as the program reads them, the echo
// written to a listing and a screen copy; and beside it a plain hand-written
// loop that reads the same file in blocks and keeps each animal's history,
// frequency and covariate in flat arrays: what reading costs at the least.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "driver/vorl_job.h"
#include "model/data_module.h"
#include "study.h"

namespace {

// The study's data file of `count` animals, written once per count.
std::string data_file(int count) {
  const std::string path = "/tmp/vorl_bench_read_" + std::to_string(count) + ".inp";
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    std::fclose(f);
    return path;
  }
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return std::string();
  bench_study::write_data(out, count);
  std::fprintf(out, "proc stop;\n");
  std::fclose(out);
  return path;
}

void BM_ReadData(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = data_file(count);
  if (path.empty()) {
    state.SkipWithError("cannot write the data file");
    for (auto _ : state) {
    }
    return;
  }
  omp_set_num_threads(1);
  for (auto _ : state) {
    base::Job job;
    input::DataSet data_set;
    base::Listing& listing = job.listing;
    base::Reader& reader = job.reader;
    listing.sysout.open_write("/tmp/vorl_bench_read.lst");
    listing.syscrn.open_write("/tmp/vorl_bench_read.screen");
    listing.color_output = 0;
    if (!reader.input.open_read(path)) {
      state.SkipWithError("cannot read the data file");
      break;
    }
    reader.start();
    reader.fillsg(listing);
    reader.getcmd(listing);
    reader.title(listing);  // PROC TITLE, then PROC CHMATRIX is the current statement
    vorl_job::proc_chmatrix(job, data_set);
    benchmark::DoNotOptimize(data_set.nhist);
    if (data_set.nhist != count) state.SkipWithError("the data set does not hold every animal");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The hand-written loop: the file a block at a time, each line of a history
// cut at its blanks, the frequency and the covariate read by strtod.
void BM_ReadPlain(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = data_file(count);
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
      state.SkipWithError("cannot read the data file");
      break;
    }
    std::vector<char> history;
    std::vector<float> frequency;
    std::vector<double> covariate;
    std::vector<char> block(1 << 16);
    std::string line;
    auto take = [&](const std::string& l) {
      // " 000001000000 1 0.6703;": the history, its frequency, its covariate.
      const char* p = l.c_str();
      while (*p == ' ') ++p;
      if (*p != '0' && *p != '1') return;
      const char* h = p;
      while (*p != ' ' && *p != '\0') ++p;
      history.insert(history.end(), h, p);
      char* end = nullptr;
      frequency.push_back(static_cast<float>(std::strtod(p, &end)));
      covariate.push_back(std::strtod(end, nullptr));
    };
    for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;) {
      for (std::size_t at = 0; at < n;) {
        const void* nl = std::memchr(block.data() + at, '\n', n - at);
        const std::size_t to = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - block.data()) : n;
        line.append(block.data() + at, to - at);
        if (!nl) break;
        take(line);
        line.clear();
        at = to + 1;
      }
    }
    std::fclose(f);
    benchmark::DoNotOptimize(covariate.data());
    if (static_cast<int>(covariate.size()) != count) state.SkipWithError("the loop missed animals");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_ReadData)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPlain)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
