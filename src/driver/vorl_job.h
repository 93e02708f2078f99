#pragma once
// The parts of the main program: start-up, the procedure loop, the closing
// summary, and the small rules they share.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/job.h"
#include "base/random_values_module.h"
#include "base/runtime.h"
#include "input/data_set.h"

namespace vorl_job {

// Readings taken when the job starts, for the closing summary; the job's
// entry point owns them.
struct StartReadings {
  runtime::ClockReading clock{};
  float cpu = 0.0f;
  std::string time_of_day;          // hhmmss.sss
  std::array<int, 8> date_and_time{};  // taken just before the first statement is read
};

// Reads the command line, opens the files, writes the first page header, the
// welcome lines, the build banner and the thread lines; takes the start
// readings into start.
void startup(base::Job& job, int argc, char** argv, StartReadings& start);
// The procedure loop, with the job's random-number generator; ends the job.
[[noreturn]] void run(base::Job& job, const StartReadings& start, random_values_module::RandomValues& random);
// The closing summary (times since start), then the stop "NORMAL EXIT".
[[noreturn]] void closeout(base::Job& job, const StartReadings& start);

// The arms of PROC CHMATRIX and PROC ESTIMATE. The procedure loop owns the
// data set: PROC CHMATRIX replaces it, PROC ESTIMATE reads it (and keeps
// in it the primary periods its data type counts, for the later models).
void proc_chmatrix(base::Job& job, input::DataSet& data);
void proc_estimate(base::Job& job, input::DataSet& data, random_values_module::RandomValues& random);

// Threads to use for a requested count v when m are available: 0 or more
// than m gives m, a negative v gives m + v but at least 1.
int apply_thread_rule(int v, int available);
// The build's option text cut into banner lines of at most 74 characters.
std::vector<std::string> banner_pieces(std::string_view options);
void welcome(base::Job& job);

}  // namespace vorl_job
