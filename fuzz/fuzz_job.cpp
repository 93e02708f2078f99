// Fuzz target: the whole job, from the command line to the closing summary,
// on an input file of arbitrary bytes.
//
// The job ends in a stop (NORMAL EXIT, or an error), which throws
// runtime::JobStopped; this target catches it as the program's main does
// and takes the next input in the same process: the program keeps no state
// between jobs, and a job puts back the process's thread settings. Anything else that ends the job (a
// sanitizer report, a bounds fault, an uncaught exception, a stop from
// inside a parallel region) is a finding.
#include <omp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/listing.h"
#include "base/runtime.h"
#include "driver/vorl_main.h"
#include "private_folder.h"

namespace {

// A folder of this process for the job's files; removed at exit.
std::string folder;

void remove_folder() {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // With -jobs or -workers this process only starts the workers, which
  // write their logs into its current folder: it stays where it is.
  if (starts_workers(*argc, *argv)) return 0;
  folder = private_folder();
  std::atexit(remove_folder);
  // The job's files stay in the folder: names from the input are relative
  // to it, and the target writes nowhere else (runtime::may_write in
  // sandbox.cpp). Paths given to the target must therefore be absolute
  // (fuzz/run.sh gives them).
  if (chdir(folder.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = folder + "/job.inp";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // One thread: the same input takes the same path every time, whatever
  // THREADS= it asks for.
  omp_set_num_threads(1);
  std::vector<std::string> args = {"vorl",        "batch", "nocolor", "threads=1", "i=" + input,
                                   "o=" + folder + "/job.lst", "r=" + folder + "/job.res",
                                   "v=" + folder + "/job.vcv"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    vorl_main(static_cast<int>(args.size()), argv.data());
  } catch (const runtime::JobStopped&) {
    // the job's end, normal or not
  }
  // The job's listing and files ended with the job, in vorl_main.
  return 0;
}
