/*
 * Builds job inputs, runs the program on them in a fresh folder and picks results out of the
 * listing. The helpers that run a job go through run_job, which fixes the file names job.inp and
 * job.lst, so the arguments passed in have to use those names.
 */
#include "support/test_kit.h"

#include <algorithm>
#include <set>

#include "support/near.h"

namespace vorl_test {

std::string records_with_losses(const CountsWithLosses& counts) {
  std::string s;
  // The key {"101", true} with count 3 gives " 101 -3;". The map sorts false before true, so a
  // history's positive line precedes its negative one.
  for (const auto& [key, n] : counts) s += " " + key.first + " " + std::to_string(key.second ? -n : n) + ";\n";
  return s;
}

std::size_t distinct_histories(const CountsWithLosses& counts) {
  std::set<std::string> h;
  // A history with both kept and removed animals has two keys, so counts.size() would count it
  // twice.
  for (const auto& [key, n] : counts) h.insert(key.first);
  return h.size();
}

Job run_job(const std::string& name, const std::string& input, const std::vector<std::string>& args) {
  Job j;
  j.dir = fresh_dir(name);
  write_file(j.dir + "/job.inp", input);
  j.result = run_vorl(args, j.dir);
  j.listing = read_file(j.dir + "/job.lst");
  return j;
}

std::vector<std::string> and_then(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

Job run_stopped_job(const std::string& name, const std::string& input, const std::vector<std::string>& extra) {
  return run_job(name, input + "proc stop;\n", and_then({"nocolor", "lines=0", "i=job.inp", "o=job.lst"}, extra));
}

void expect_fitted(const Job& j) { EXPECT_EQ(j.result.status, 0) << j.result.err; }

std::string fitted_listing(const std::string& name, const std::string& input, const std::vector<std::string>& args) {
  const Job j = run_job(name, input, args);
  EXPECT_EQ(j.result.status, 0) << j.result.err;
  return j.listing;
}

double m2ll(const std::string& listing, const std::string& model) {
  return number_after(listing, "-2logL {" + model + "} = ");
}

::testing::AssertionResult same_m2ll(double printed, double want) {
  // The last argument is 5e-6 up to |want| = 100 and then grows in proportion: 2.5e-5 at 500.
  return near(printed, want, 1e-7, 5e-6 * std::max(1.0, std::fabs(want) / 100));
}

double fitted_dot(const std::string& name, const std::string& input, std::string* listing_out) {
  const Job j = run_job(name, input, {"nocolor", "i=job.inp", "o=job.lst"});
  // A failed expectation does not return, so the listing is still handed out after a bad run.
  EXPECT_EQ(j.result.status, 0) << j.result.err << j.listing;
  if (listing_out) *listing_out = j.listing;
  return m2ll(j.listing, "dot");
}

}  // namespace vorl_test
