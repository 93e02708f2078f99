#pragma once
// Small helpers many tests need: the logit link and its inverse, generators
// of draws that are the same on every machine, the records of a study as a
// data section lists them, and one run of the program on a job with the
// -2logL its listing prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/job.h"

namespace vorl_test {

// The inverse of the logit link, and the link. No guard: the tests give
// arguments well inside the range where both are finite.
inline double expit(double x) { return 1 / (1 + std::exp(-x)); }
inline double logit(double p) { return std::log(p / (1 - p)); }

// Uniform draws in [0, 1) from a 64-bit xorshift (shifts 13, 7, 17), the
// top 53 bits of each state; the seed must not be zero.
struct Xorshift64 {
  std::uint64_t x;
  double uniform() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
  }
  bool chance(double p) { return uniform() < p; }
};

// Uniform draws in [0, 1) from SplitMix64, the top 53 bits of each output;
// any seed will do.
struct SplitMix64 {
  std::uint64_t state;
  double operator()() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
};

// Uniform draws in [0, 1) from a 64-bit linear congruential generator (the
// multiplier and increment of Knuth's MMIX), the top 53 bits of each state.
struct Lcg64 {
  std::uint64_t state;
  double operator()() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  }
};

// A value in (lo, hi) that varies with its indices and a tag and is the same
// however often it is asked for: a hash of them (the finaliser of
// MurmurHash3), so each cell of each parameter of a design differs.
inline double varied(std::uint64_t tag, int a, int b = 0, int c = 0, int d = 0, double lo = 0.2, double hi = 0.8) {
  std::uint64_t x = tag * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(a) << 48) ^
                    (static_cast<std::uint64_t>(b) << 32) ^ (static_cast<std::uint64_t>(c) << 16) ^
                    static_cast<std::uint64_t>(d);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return lo + (hi - lo) * static_cast<double>(x >> 11) * 0x1.0p-53;
}

// The records of a study as the data section lists them, " history count;"
// a line, in the study's order: of a map or a list of pairs (history,
// count), or of a list of lines with members h and n.
template <class Study>
std::string history_records(const Study& study) {
  std::string text;
  for (const auto& line : study) {
    if constexpr (requires { line.h; line.n; })
      text += " " + line.h + " " + std::to_string(line.n) + ";\n";
    else
      text += " " + line.first + " " + std::to_string(line.second) + ";\n";
  }
  return text;
}

// Animals by history and by whether they were removed at their last
// capture (lost on capture, which the records write with a negative
// frequency).
using CountsWithLosses = std::map<std::pair<std::string, bool>, int>;

// The records of such a study: the animals removed on a line of their own,
// their count negative.
std::string records_with_losses(const CountsWithLosses& counts);
// The histories of such a study, each counted once (the hist= of its data
// section).
std::size_t distinct_histories(const CountsWithLosses& counts);

// The data section of a study of one group: the PROC CHMATRIX statement
// with the options after its sizes (etype=, strata= ...), the statements
// that follow it (strata names, time intervals ...) and one record for each
// history of the study.
template <class Study>
std::string chmatrix_text(int occasions, const Study& study, const std::string& options,
                          const std::string& statements = "") {
  return "proc chmatrix occasions=" + std::to_string(occasions) + " groups=1 hist=" + std::to_string(std::size(study)) +
         " " + options + ";\n" + statements + history_records(study);
}

// One run of the program on a job: how it ended, its listing and the folder
// it ran in (where any other file it wrote is).
struct Job {
  RunResult result;
  std::string listing;
  std::string dir;
};

// Writes the input as job.inp into a new folder of that name, runs the
// program there with the arguments (which name job.inp and the listing
// job.lst) and reads the listing.
Job run_job(const std::string& name, const std::string& input, const std::vector<std::string>& args);

// The arguments, then more of them.
std::vector<std::string> and_then(std::vector<std::string> args, const std::vector<std::string>& more);

// A whole job: the input closed by PROC STOP, run with nocolor and lines=0
// and then the extra arguments.
Job run_stopped_job(const std::string& name, const std::string& input, const std::vector<std::string>& extra = {});

// The fit ran to its end.
void expect_fitted(const Job& j);

// Runs the job as run_job does, expecting a normal end, and gives its
// listing.
std::string fitted_listing(const std::string& name, const std::string& input, const std::vector<std::string>& args);

// The -2logL the listing prints for the model of that name (without its
// braces); a listing without it fails the test and gives NaN.
double m2ll(const std::string& listing, const std::string& model);
inline double m2ll(const Job& j, const std::string& model) { return m2ll(j.listing, model); }

// 0 .. n-1, then back down, then up again: the order in which a test calls a
// routine on one thread to show a call does not depend on those before it.
inline std::vector<std::size_t> forward_back_forward(std::size_t n) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i) order.push_back(i);
  for (std::size_t i = n; i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < n; ++i) order.push_back(i);
  return order;
}

// The listing prints -2logL to 8 significant digits.
::testing::AssertionResult same_m2ll(double printed, double want);

// Runs the program on the input (nothing added to it) and gives the -2logL
// of the model {dot}, expecting a normal end; the listing too, where asked.
double fitted_dot(const std::string& name, const std::string& input, std::string* listing_out = nullptr);

}  // namespace vorl_test
