// Fatal errors as a user meets them: files that cannot be opened or written,
// incomplete data statements and numbers too large for 32 bits. Each run
// stops with its message on the screen copy, the stop text and status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/job.h"

TEST(FatalErrors, EachStopsWithItsMessageAndStatusOne) {
  // /dev/full accepts the open and refuses every write: a full disc.
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  const std::string example = vorl_test::read_file(vorl_test::source_path("examples/live.inp"));
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"listing_cannot_be_opened", "proc stop;\n", {"o=no_such_folder/job.lst"},
       "Cannot open the listing file no_such_folder/job.lst: No such file or directory"},
      {"no_occasions", "proc chmatrix groups=1 hist=2 etype=live;\n10 1;\n01 1;\nproc stop;\n", {},
       "No OCCASIONS= specified."},
      {"no_hist", "proc chmatrix occasions=2 groups=1 etype=live;\n10 1;\n01 1;\nproc stop;\n", {},
       "No HIST= specified."},
      {"residual_file_write_fails", example, {"r=full.res"},
       "Writing the residual file full.res failed: No space left on device."},
      {"variance_file_write_fails", example, {"v=full.vcv"},
       "Writing the variance-covariance file full.vcv failed: No space left on device."},
      {"integer_beyond_32_bits", "proc chmatrix occasions=2147483648 groups=1 hist=1 etype=live;\n10 1;\n", {},
       "Integer value too large for 32 bits in integer read of '2147483648'"},
      {"negative_integer_beyond_32_bits", "proc chmatrix occasions=5 groups=-2147483649 hist=1;\n", {},
       "Integer value too large for 32 bits in integer read of '-2147483649'"},
  };
  for (const Case& c : cases) {
    const std::string dir = vorl_test::fresh_dir(std::string("fatal_") + c.name);
    vorl_test::write_file(dir + "/job.inp", c.input);
    std::filesystem::create_symlink("/dev/full", dir + "/full.res");
    std::filesystem::create_symlink("/dev/full", dir + "/full.vcv");
    std::vector<std::string> args = {"nocolor", "i=job.inp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = vorl_test::run_vorl(args, dir);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(" ERROR -- " + c.message + "\n"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("STOP ERROR EXIT from VORL"), std::string::npos) << c.name;
  }
}
