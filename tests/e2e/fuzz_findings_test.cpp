// Inputs on which the fuzz targets once found a fault, reduced to what shows
// it, run through the program: each ends as stated, with its message, and
// without a report of the sanitizers (in the checked build). The inputs as
// the fuzzer found them are replayed by the fuzzing build (fuzz/regressions).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/job.h"

namespace {

const std::string live_model =
    "proc estimate;\n"
    " group=1 Phi rows=2 cols=2 triang constant=1;\n"
    " group=1 p rows=2 cols=2 triang constant=2;\n"
    " design matrix constraints=2 covariates=2 identity;\n"
    "proc stop;\n";

// The digits of a single-precision count, from the exact integer it holds.
std::string whole_number(float count) { return std::to_string(static_cast<long long>(count)); }

struct Finding {
  const char* name;
  std::string input;
  int status;
  std::vector<std::string> listing;  // lines (or their starts) the listing must hold
  double ess = 0.0;                  // when not 0: the effective sample size, to 8 digits
};

}  // namespace

TEST(FuzzFindings, EachInputEndsAsStatedWithoutASanitizerReport) {
  const std::vector<Finding> findings = {
      // Frequencies are single-precision numbers of any size; the effective
      // sample size (2 x 3e9 + 1 here, captures on occasions 1 and 2 of the
      // first history, occasion 1 of the second) overflowed a 32-bit integer.
      {"effective_sample_size_beyond_32_bits",
       "proc chmatrix occasions=3 groups=1 hist=2 etype=live;\n 110 3000000000;\n 101 1;\n" + live_model,
       -1,
       {" Effective Sample Size = 6000000001\n"}},
      // ... and beyond 64 bits: 2 x 1e19 + 1, printed as a real.
      {"effective_sample_size_beyond_64_bits",
       "proc chmatrix occasions=3 groups=1 hist=2 etype=live;\n 110 1e19;\n 101 1;\n" + live_model,
       -1,
       {" Effective Sample Size = "},
       2.0e19},
      // The DEBUG lines of the cells write each frequency truncated to a
      // whole number: 99999999992 (99999997952 as a single-precision number)
      // was converted to a 32-bit integer.
      {"debug_count_beyond_32_bits",
       "proc chmatrix occasions=3 groups=1 hist=2 etype=live;\n 110 7;\n 1.1 99999999992;\n"
       "proc estimate varest=hessian debug;\n"
       " group=1 Phi rows=2 cols=2 triang constant=1;\n group=1 p rows=2 cols=2 triang constant=2;\n"
       " design matrix constraints=2 covariates=2 identity;\nproc stop;\n",
       -1,
       {" 110 Count = 7  Cell Prob=", " 1.1 Count = " + whole_number(99999999992.0f) + "  Cell Prob=",
        " 1.1  Count = " + whole_number(99999999992.0f) + "  Cell Prob = "}},
      // TIME= the largest 32-bit number with one column names only that
      // number, but the first column's number was formed as TIME + 1 - 1.
      {"pim_time_at_the_largest_number",
       "proc chmatrix occasions=3 groups=1 hist=1 etype=live;\n 110 1;\nproc estimate;\n"
       " group=1 Phi rows=2 cols=1 triang time=2147483647;\n"
       " design matrix constraints=2 covariates=2 identity;\nproc stop;\n",
       1,
       {" ERROR -- The PIM of Phi names real parameter 2147483647, but the design matrix has 2 rows.\n"}},
  };
  for (const Finding& f : findings) {
    SCOPED_TRACE(f.name);
    const std::string dir = vorl_test::fresh_dir(std::string("fuzz_finding_") + f.name);
    vorl_test::write_file(dir + "/job.inp", f.input);
    const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
    if (f.status >= 0) {
      EXPECT_EQ(r.status, f.status) << r.err;
    }
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    for (const auto& line : f.listing) EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    if (f.ess != 0.0) {
      EXPECT_NEAR(vorl_test::number_after(listing, "Effective Sample Size = "), f.ess, f.ess * 1e-7);
    }
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
}
