// The bundled live-recapture example, fitted end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/job.h"

TEST(Example, LiveRecapturesFitEndToEnd) {
  auto dir = vorl_test::fresh_dir("example_live");
  const std::string input = vorl_test::source_path("examples/live.inp");
  // One page: the build banner's length differs between builds and would
  // move the page breaks.
  auto r = vorl_test::run_vorl({"nocolor", "lines=0", "i=" + input, "o=live.lst", "r=live.res", "v=live.vcv"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string listing = vorl_test::read_file(dir + "/live.lst");
  // The listing can hold the input's path, which depends on where the sources lie, so a fixed
  // marker stands in for it before the comparison. Each search starts again from the top; the loop
  // ends because the marker does not contain the path.
  for (auto p = listing.find(input); p != std::string::npos; p = listing.find(input))
    listing.replace(p, input.size(), "<input>");
  vorl_test::expect_golden(vorl_test::mask_listing(listing), "tests/e2e/golden/live.lst");
  // Only the listing is compared in full. For these two files it is enough that they exist and
  // hold something: file_size throws when a file is missing, which also fails the test.
  EXPECT_GT(std::filesystem::file_size(dir + "/live.res"), 0u);
  EXPECT_GT(std::filesystem::file_size(dir + "/live.vcv"), 0u);
}

TEST(Example, VariancesFileNamedVorlVcmIsRemovedAtTheEnd) {
  auto dir = vorl_test::fresh_dir("example_vorl_vcm");
  const std::string input = vorl_test::source_path("examples/live.inp");
  auto r = vorl_test::run_vorl({"nocolor", "i=" + input, "o=run.lst", "v=VORL.VCM"}, dir);
  // A run that stopped early could leave no file either, so the absence below counts only after
  // status 0.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/VORL.VCM"));
  // The same job with the name in lower case keeps its file, so the removal depends on the exact
  // case of the name.
  auto kept = vorl_test::run_vorl({"nocolor", "i=" + input, "o=run.lst", "v=vorl.vcm"}, dir);
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/vorl.vcm"));
}

TEST(GoldenListing, TextExactlyNumbersWithinTheTolerance) {
  const std::string golden = " Beta  -956.02444  0.1119162E-05\n -2logL {Phi(.)p(.)} = 1411.9533     \n";
  struct Case {
    const char* name;
    std::string text;
    // True where golden_difference must return an empty string.
    bool same;
  } cases[] = {
      {"identical", golden, true},
      {"last digit of a number", " Beta  -956.02445  0.1119162E-05\n -2logL {Phi(.)p(.)} = 1411.9533     \n", true},
      {"a digit before the last", " Beta  -956.02544  0.1119162E-05\n -2logL {Phi(.)p(.)} = 1411.9533     \n", false},
      {"exponent", " Beta  -956.02444  0.1119162E-06\n -2logL {Phi(.)p(.)} = 1411.9533     \n", false},
      {"sign", " Beta   956.02444  0.1119162E-05\n -2logL {Phi(.)p(.)} = 1411.9533     \n", false},
      {"width of a field", " Beta  -956.0244   0.1119162E-05\n -2logL {Phi(.)p(.)} = 1411.9533     \n", false},
      {"text", " Beta  -956.02444  0.1119162E-05\n -2logL {Phi(t)p(.)} = 1411.9533     \n", false},
      {"a blank", " Beta  -956.02444  0.1119162E-05\n -2logL {Phi(.)p(.)} =  1411.9533    \n", false},
      {"a line more", golden + "\n", false},
      {"a line less", " Beta  -956.02444  0.1119162E-05\n", false},
  };
  // For example, -956.02445 against -956.02444 is off by 0.00001 and passes, while -956.02544 is
  // off by 0.001 and must be reported.
  for (const Case& c : cases) EXPECT_EQ(vorl_test::golden_difference(c.text, golden).empty(), c.same) << c.name;
  EXPECT_NE(vorl_test::golden_difference(cases[2].text, golden).find("line 1 "), std::string::npos);
}
