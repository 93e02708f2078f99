#pragma once
// Helpers for tests that run the vorl program or capture its listing.
#include <string>
#include <utility>
#include <vector>

namespace vorl_test {

struct RunResult {
  int status = -1;     // exit status, or -1 when the process did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
  long peak_kb = -1;   // the process's largest resident size (its own counter, ru_maxrss), in KB
};

// A new empty folder under the test work folder.
std::string fresh_dir(const std::string& name);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// Runs the vorl binary in dir with the arguments; env entries NAME=value are
// set, entries NAME= (empty value after "=") remove the variable.
RunResult run_vorl(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env = {});

// Masks what changes from run to run or machine to machine in a listing or
// screen copy: version text, date, time, user, host, folder, the build banner,
// thread counts and timings.
std::string mask_listing(const std::string& text);

// The one tolerance of the numbers in golden listings, relative to each
// printed value: the listings print 7 or 8 significant digits, so this lets
// the last printed digit move by rounding (a libm that rounds one bit
// differently, say) and catches any change of a digit before it.
inline constexpr double golden_relative_tolerance = 1e-6;

// Compares text with a golden file in the source tree: the text between the
// numbers exactly, each number by its printed width and by its value within
// golden_relative_tolerance (support/near.h). With the environment variable
// VORL_UPDATE_GOLDEN=1 the golden file is written instead (review the
// difference before committing it).
void expect_golden(const std::string& text, const std::string& relative);
// The comparison of expect_golden: where text differs from golden (the line
// and why), or an empty text when it does not.
std::string golden_difference(const std::string& text, const std::string& golden);

// The number that follows the label in the text; a missing label fails the
// test and gives NaN.
double number_after(const std::string& text, const std::string& label);

// Path of a file in the source tree.
std::string source_path(const std::string& relative);

}  // namespace vorl_test
