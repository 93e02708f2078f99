// Fuzz target: the statement reader on an input file of arbitrary bytes:
// statements split into words, echoed in every echo mode, and every word
// that reads as a number converted. Faults the reader reports end the input
// with a stop (runtime::JobStopped, see fuzz_job.cpp).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "private_folder.h"

namespace {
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
  namespace sm = status_module;
  const std::string input = folder + "/reader.inp";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A job of its own for each input: its reader starts fresh and closes the
  // input when the job ends.
  base::Job job;
  base::Reader& reader = job.reader;
  base::Listing& listing = job.listing;
  listing.color_output = 0;
  listing.maxlin = 50;
  if (!reader.input.open_read(input) || !listing.sysout.open_write(folder + "/reader.lst") ||
      !listing.syscrn.open_write(folder + "/reader.scr"))
    std::abort();
  try {
    try {
      reader.buffer.assign(static_cast<std::size_t>(sm::maxchr), ' ');
      reader.fillsg(listing);
      // Every statement up to the end of the input, which reads as PROC STOP
      // without a statement of its own (statement_end 0).
      for (int n = 0;; ++n) {
        reader.indent = n % 7 - 3;  // the echo modes -3 .. 3
        reader.getcmd(listing);
        if (reader.statement_end == 0) break;
        for (int k = 1; k <= reader.word_count; ++k)
          if (sm::reads_as_number(reader.typed_words(k).text)) static_cast<void>(sm::value(reader.typed_words(k).text));
        if (reader.word_count >= 1 && reader.words(1).text == "TITLE") reader.title(listing);
        if (reader.statement_end == 0) break;
      }
      reader.prtcmd(listing);
    } catch (const runtime::JobError& failed) {
      sm::report_error(job, failed.message());  // as the job's owner reports it
    }
  } catch (const runtime::JobStopped&) {
    // a fault the reader reported
  }
  listing.sysout.abandon();
  listing.syscrn.abandon();
  return 0;
}
