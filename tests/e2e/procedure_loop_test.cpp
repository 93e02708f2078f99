// The procedure loop and the closing summary, run as a user runs the program.
#include <gtest/gtest.h>

#include "support/job.h"

using vorl_test::fresh_dir;
using vorl_test::read_file;
using vorl_test::run_vorl;
using vorl_test::write_file;

namespace {
// Writes the input as job.inp in the directory for this name and runs the program there, so i= and
// o= can be bare file names. The listing replaces whatever run_vorl left in out: callers read the
// listing from r.out and the screen text from r.err.
vorl_test::RunResult run_input(const std::string& name, const std::string& input,
                               std::vector<std::string> extra = {}) {
  auto dir = fresh_dir(name);
  write_file(dir + "/job.inp", input);
  std::vector<std::string> args = {"nocolor", "i=job.inp", "o=job.lst"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = run_vorl(args, dir);
  r.out = read_file(dir + "/job.lst");  // the listing
  return r;
}
}  // namespace

// The input is named by its full source path here, and the listing repeats that path. Two maskings
// are therefore needed before the golden comparison: the path by hand, then the varying values
// through mask_listing.
TEST(ProcedureLoop, ExampleListing) {
  auto dir = fresh_dir("loop_example");
  auto r = run_vorl({"nocolor", "i=" + vorl_test::source_path("examples/first.inp"), "o=first.lst"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string listing = read_file(dir + "/first.lst");
  // The input's folder depends on the checkout: mask it too.
  auto pos = listing.find(vorl_test::source_path("examples/first.inp"));
  // This must stop the test: replace() with npos as its position would throw. Only the first
  // occurrence of the path is masked, so a second one would show up as a difference from the
  // golden file.
  ASSERT_NE(pos, std::string::npos);
  listing.replace(pos, vorl_test::source_path("examples/first.inp").size(), "<input>");
  vorl_test::expect_golden(vorl_test::mask_listing(listing), "tests/e2e/golden/first.lst");
  EXPECT_NE(r.err.find("STOP NORMAL EXIT"), std::string::npos);
}

// Each case is a job of its own, checked for exit status, a piece of the listing and the stop
// message on the screen. The cases also work in pairs: "PROC FOO;" alone ends with status 1, while
// "STOP;" before "proc foo;" ends with 0, which shows that nothing after the stop is run.
TEST(ProcedureLoop, EndingsOfTheJob) {
  const char* const nothing_to_run =
      " ERROR -- The input file job.inp holds no statement: it is empty or has only blanks and comments.\n";
  struct Case {
    const char* name;
    // A C string, so an input with a NUL byte would be cut off there.
    const char* input;
    int status;
    // Searched for as a substring: text before and after it goes unchecked, and a leading line
    // break pins the start of a line.
    const char* listing_has;
  } cases[] = {
      // An input without a statement runs nothing: that is no success.
      {"empty", "", 1, nothing_to_run},
      {"blank", "\n  \r\n\t\n", 1, nothing_to_run},
      {"only_comments", "/* to be written */\r\n", 1, nothing_to_run},
      {"no_stop", "proc title t;\n", 0, "E X E C U T I O N   S U C C E S S F U L"},
      {"comment_after_the_last", "proc title t;\n/* the end; */\n", 0, "E X E C U T I O N   S U C C E S S F U L"},
      // A byte-order mark and every line-end convention are simply read.
      {"byte_order_mark", "\xef\xbb\xbfproc title t;\nproc stop;\n", 0, "E X E C U T I O N   S U C C E S S F U L"},
      {"cr_line_ends", "proc\rtitle t;\rproc\rstop;\r", 0, "E X E C U T I O N   S U C C E S S F U L"},
      {"crlf_line_ends", "proc\r\ntitle t;\r\nproc stop;\r\n", 0, "E X E C U T I O N   S U C C E S S F U L"},
      {"negative_interval", "proc chmatrix occasions=3 groups=1 hist=2 etype=live;\n time intervals 1 -1;\n 111 1;\n",
       1, "\n Occasion =   2\n INPUT ---    time intervals 1 -1;\n\n ERROR -- Time Interval Length was negative for value \"-1\".\n"},
      {"plain_stop", "STOP;\nproc foo;\n", 0, "E X E C U T I O N   S U C C E S S F U L"},
      {"unknown_proc", "PROC FOO;\n", 1, " ERROR -- Unrecognized procedure specified: FOO\n"},
      {"not_proc", "title x;\n", 1, " ERROR -- Unrecognized input.\n"},
      {"one_word", "PROC;\n", 1, " ERROR -- Unrecognized procedure specified: \n"},
      {"no_words", " ;\n", 1, " ERROR -- Unrecognized input.\n"},
      {"unclosed", "proc title x; proc /* oops ;", 1, " ERROR -- Unclosed comment string.\n"},
      {"no_semicolon", "proc title x; proc stop", 1,
       " ERROR -- The input ends without the \";\" that closes its last statement: \"proc stop\".\n"},
  };
  for (auto c : cases) {
    auto r = run_input(std::string("loop_") + c.name, c.input);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.out.find(c.listing_has), std::string::npos) << c.name << "\n" << r.out;
    // The stop message follows from the expected status, so it needs no column in the table: 0
    // asks for the normal exit, anything else for the error exit.
    EXPECT_NE(r.err.find(c.status == 0 ? "STOP NORMAL EXIT" : "STOP ERROR EXIT from VORL"), std::string::npos)
        << c.name;
  }
}

// The title procedure is spelled once in lower case and once capitalised, because the timing line
// must repeat the word as typed. The closing stop gets no timing line.
TEST(ProcedureLoop, TimingLinesAndClosingSummary) {
  auto r = run_input("loop_timing", "proc title First;\nProc Title Second;\nproc stop;\n");
  EXPECT_EQ(r.status, 0);
  auto masked = vorl_test::mask_listing(r.out);
  EXPECT_NE(masked.find("\n\n For procedure title CPU Time was <t> and System Time was <t>.\n"), std::string::npos);
  EXPECT_NE(masked.find("\n\n For procedure Title CPU Time was <t> and System Time was <t>.\n"), std::string::npos);
  EXPECT_EQ(masked.find("For procedure stop"), std::string::npos);
  // The adjacent literals join into one string, so this single search also fixes the order of the
  // summary lines and the blank lines between them.
  EXPECT_NE(masked.find("\n\n For this job, CPU Time in mins was <t> and System Time in mins was <t>.\n"
                        "\n     Time Start = <t>   Time End = <t>\n"
                        "\n Wall Clock Time in mins for this job was <t>.\n"
                        "\n Maximum of 3 words used.\n"
                        "\n\n          E X E C U T I O N   S U C C E S S F U L\n"),
            std::string::npos);
  // The screen copy carries the same summary but not the final banner.
  auto screen = vorl_test::mask_listing(r.err);
  EXPECT_NE(screen.find(" Maximum of 3 words used.\n"), std::string::npos);
  EXPECT_EQ(screen.find("E X E C U T I O N"), std::string::npos);
}

TEST(ProcedureLoop, TitleStandsUnderLaterPageHeaders) {
  std::string input = "proc title Robins of the north;\n";
  // With the first line this makes 41 title procedures, enough output to reach a second page. All
  // carry the same text, so the header reads the same whichever of them is in force at the page
  // break.
  for (int k = 0; k < 40; ++k) input += "proc title Robins of the north;\n";
  auto r = run_input("loop_title", input);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Page  002\n Robins of the north\n - - -"), std::string::npos);
}

TEST(ProcedureLoop, DataSetsAndModelsAreDispatched) {
  auto r = run_input("loop_chmatrix",
                     "proc chmatrix occasions=5 groups=1 hist=3 etype=live;\n"
                     "proc xmatrix occasions=3 groups=2 hist=2 icovar=1 etype=live;\n"
                     "proc stop;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto masked = vorl_test::mask_listing(r.out);
  EXPECT_NE(masked.find(" For procedure chmatrix CPU Time was <t>"), std::string::npos);
  EXPECT_NE(masked.find(" For procedure xmatrix CPU Time was <t>"), std::string::npos);

  // No data set comes first, so the run must fail; the complaint about DATTYP, rather than about
  // an unrecognized procedure, shows that the short word "estim" was accepted.
  auto e = run_input("loop_estimate", "proc estim;\n");
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.out.find(" ERROR -- An invalid value of DATTYP was set in proc chmatrix.\n"), std::string::npos);
  auto g = run_input("loop_no_groups", "PROC CHMATRIX OCCASIONS=5 HIST=5;\n");
  EXPECT_EQ(g.status, 1);
  EXPECT_NE(g.out.find(" ERROR -- No GROUPS= specified.\n"), std::string::npos);
}
