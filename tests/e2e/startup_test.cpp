// The program as a user starts it: command line, files, help and start-up lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/job.h"

using vorl_test::fresh_dir;
using vorl_test::read_file;
using vorl_test::run_vorl;
using vorl_test::write_file;

namespace {
// The heading and the first entry in their uncoloured form. A coloured run puts escape codes
// around "VORL Files:", so this text can be searched for only in runs given nocolor.
const char* const help_first = "VORL Files:\n  i=input_file_name\n";
const char* const no_input = " No input file was specified, so VORL job is done.\n";

// Restarting the search one character after each hit counts overlapping matches too: "aa" occurs
// twice in "aaa". The tests use it where finding a text once is not enough, because printing it
// twice would also be wrong.
int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}
}  // namespace

// With no input file the reason comes first and the help text after it, and the exit status is 1.
// All of it is expected on standard error.
TEST(Startup, WithoutArgumentsExplainsAndFails) {
  auto dir = fresh_dir("startup_noargs");
  auto r = run_vorl({"nocolor"}, dir);
  EXPECT_EQ(r.status, 1);
  auto msg = r.err.find(no_input);
  auto help = r.err.find(help_first);
  ASSERT_NE(msg, std::string::npos);
  EXPECT_LT(msg, help);
  EXPECT_NE(r.err.find("  show_dt   - add data type name and number to model name\n"), std::string::npos);
  EXPECT_NE(r.err.find("STOP No input file"), std::string::npos);

  // Without nocolor the heading is wrapped in escape codes even though standard error is captured
  // here, and a space follows the reset code.
  auto bare = run_vorl({}, dir);
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.err.find("\x1b[36mVORL Files:\x1b[0m \n"), std::string::npos);
}

// Asking for help makes the missing input no failure: the status is 0, although the no-input
// message still appears. Here it comes after the help, the reverse of the order in a run without
// arguments.
TEST(Startup, HelpAloneSucceedsAndIsWrittenOnce) {
  auto dir = fresh_dir("startup_help");
  for (std::string arg : {"HELP", "help", "Help"}) {
    auto r = run_vorl({arg, "nocolor"}, dir);
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(occurrences(r.err, help_first), 1) << arg;
    EXPECT_LT(r.err.find(help_first), r.err.find(no_input)) << arg;
  }
  auto mixed = run_vorl({"hElp", "nocolor"}, dir);  // not one of the spellings
  EXPECT_EQ(mixed.status, 1);
}

TEST(Startup, MissingInputFileStops) {
  auto dir = fresh_dir("startup_missing");
  auto r = run_vorl({"i=nosuch"}, dir);
  EXPECT_EQ(r.status, 1);
  // A name given without an extension is shown with a trailing dot, so "nosuch" becomes "nosuch."
  // in the message.
  EXPECT_NE(r.err.find("  The file nosuch. does not exist.\n Respecify the I=input_file parameter.\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("STOP Input file error"), std::string::npos);
}

TEST(Startup, ListingNamedByOAndShortPageLength) {
  auto dir = fresh_dir("startup_listing");
  write_file(dir + "/x.inp", "proc stop;\n");
  auto r = run_vorl({"i=x.inp", "o=out", "lines=20", "nocolor"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // The dot belongs to the file name: "o=out" has no extension and the listing is written to
  // "out.".
  std::string listing = read_file(dir + "/out.");
  // The mask hides what changes from run to run, such as dates and times, so that the rest can be
  // compared with a stored listing.
  vorl_test::expect_golden(vorl_test::mask_listing(listing), "tests/e2e/golden/startup_lines20.lst");
  EXPECT_NE(r.err.find("  The file is x.inp on unit 4.\n"), std::string::npos);
  EXPECT_NE(r.err.find(" Welcome to VORL "), std::string::npos);
}

// Zero, an empty value or more than the possible threads gives all 8. A negative value is added to
// 8, so -1 gives 7, and -20 would give -12 but is held at 1. When the option is repeated the last
// one counts.
TEST(Startup, ThreadCountRule) {
  auto dir = fresh_dir("startup_threads");
  write_file(dir + "/x.inp", "proc stop;\n");
  struct Case {
    std::vector<std::string> args;
    int used;
  } cases[] = {{{"THREADS=0"}, 8},  {{"threads=100"}, 8},          {{"Threads=-1"}, 7},
               {{"THREADS=-20"}, 1}, {{"THREADS=3"}, 3},             {{"THREADS=2", "THREADS=5"}, 5},
               {{"THREADS="}, 8},    {{"--threads=2"}, 2},          {{"/Threads=3"}, 3},
               // the keyword must begin the argument: this one is no option
               {{"xTHREADS=2"}, 8}};
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("i=x.inp");
    // OMP_NUM_THREADS fixes the possible threads at 8, so the expected counts do not depend on the
    // machine running the test.
    auto r = run_vorl(args, dir, {"OMP_NUM_THREADS=8"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string listing = std::filesystem::exists(dir + "/t.lst") ? read_file(dir + "/t.lst") : r.out;
    // Removed so that the next case cannot read this case's listing; removing a file that does not
    // exist is no error.
    std::filesystem::remove(dir + "/t.lst");
    EXPECT_NE(listing.find(" This problem will use " + std::to_string(c.used) + " of 8 possible threads.\n"),
              std::string::npos)
        << c.args[0];
    EXPECT_NE(listing.find(" Static thread allocation is used.\n"), std::string::npos);
  }
  // No OMP_NUM_THREADS is set for this run, so only the allocation line is checked and no thread
  // count.
  auto dyn = run_vorl({"i=x.inp", "dynamic"}, dir);
  EXPECT_NE(dyn.out.find(" Dynamic thread allocation is used.\n"), std::string::npos);
}

TEST(Startup, BadIntegerValueIsFatal) {
  auto dir = fresh_dir("startup_badint");
  write_file(dir + "/x.inp", "proc stop;\n");
  auto r = run_vorl({"nocolor", "i=x.inp", "threads=2x"}, dir);
  EXPECT_EQ(r.status, 1);
  // No listing file is named, so the listing's copy of the error is looked for on standard output;
  // the screen's copy is on standard error.
  EXPECT_NE(r.out.find("\n ERROR -- Error with integer read of '2x'\n"), std::string::npos);
  EXPECT_NE(r.err.find(" ERROR -- Error with integer read of '2x'\n"), std::string::npos);
  EXPECT_NE(r.err.find("STOP ERROR EXIT from VORL"), std::string::npos);
  auto colored = run_vorl({"i=x.inp", "digits=--3"}, dir);
  EXPECT_EQ(colored.status, 1);
  // Only "ERROR -- " is red. The space after the reset code comes on top of the one inside the
  // coloured part, so the plain text of the other run would not match here.
  EXPECT_NE(colored.err.find(" \x1b[31mERROR -- \x1b[0m Error from multiple minus signs with integer read of '--3'"),
            std::string::npos);
}

// Each case puts nocolor last, after the argument that fails, so the flag has to be known before
// the first error is printed.
TEST(Startup, NocolorHoldsForAnErrorOfAnEarlierArgument) {
  auto dir = fresh_dir("startup_nocolor_late");
  write_file(dir + "/x.inp", "proc stop;\n");
  const std::vector<std::string> cases[] = {
      {"i=x.inp", "threads=2x", "nocolor"},
      {"digits=--3", "i=x.inp", "NOCOLOR"},
      {"o=x.inp", "i=x.inp", "Nocolor"},  // refused before any file is opened
  };
  for (const auto& args : cases) {
    auto r = run_vorl(args, dir);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find(" ERROR -- "), std::string::npos) << r.err;
    // Looking for the bare escape character catches every colour sequence, whatever its code.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
}

// The check must hold for either order of the two arguments and for another spelling of the same
// path: "./x.inp" and "x.inp" are one file.
TEST(Startup, ListingThatIsTheInputFileIsRefused) {
  auto dir = fresh_dir("startup_same");
  const std::string input = "proc title keep me;\nproc stop;\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"o=x.inp", "i=x.inp"},
                                        std::vector<std::string>{"i=x.inp", "L=./x.inp"}}) {
    // Written anew for each case, so that damage done in one round cannot affect the next.
    write_file(dir + "/x.inp", input);
    auto r = run_vorl(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir + "/x.inp"), input);
    // The message quotes the listing name as typed. The index picks the listing argument and
    // substr(2) drops its "o=" or "L=", which gives "x.inp" for the first case and "./x.inp" for
    // the second.
    EXPECT_NE(r.out.find("The listing file " + args[args[0][0] == 'o' ? 0 : 1].substr(2) +
                         " is also the input file; give each file its own name so that none is overwritten."),
              std::string::npos)
        << r.out;
  }
}

TEST(Startup, OptionKeywordsBeginAnArgumentAndTheRestIsItsValue) {
  auto dir = fresh_dir("startup_words");
  write_file(dir + "/batch.inp", "proc stop;\n");
  // A keyword inside a value is part of the value: I=batch.inp does not
  // switch batch mode on, O=help.lst asks for no help text.
  auto r = run_vorl({"I=batch.inp", "O=help.lst", "nocolor"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("The file is batch.inp"), std::string::npos);
  // The welcome line on the screen is the sign that batch mode is off; with BATCH it is missing
  // there, as the later run shows.
  EXPECT_NE(r.err.find("Welcome to VORL"), std::string::npos);
  EXPECT_EQ(r.err.find(help_first), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir + "/help.lst"));

  // BATCH after I=: the line naming the input has already gone to the screen.
  write_file(dir + "/x.inp", "proc stop;\n");
  auto late = run_vorl({"i=x.inp", "BATCH"}, dir);
  EXPECT_NE(late.err.find("  The file is x.inp on unit 4.\n"), std::string::npos);
  EXPECT_EQ(late.err.find("Welcome to VORL"), std::string::npos);

  auto l = run_vorl({"i=batch.inp", "L=run.lst"}, dir);
  EXPECT_EQ(l.status, 0);
  EXPECT_NE(read_file(dir + "/run.lst").find("Welcome to VORL"), std::string::npos);
  // LINES= begins with the same letter as L= but must not be taken for a listing name: the listing
  // still goes to standard output.
  auto lines = run_vorl({"i=batch.inp", "LINES=60"}, dir);
  EXPECT_EQ(lines.status, 0);
  EXPECT_NE(lines.out.find("Welcome to VORL"), std::string::npos);

  // Leading "-" or "/" are allowed; a flag is the whole argument; anything
  // else is reported and ignored.
  auto dashed = run_vorl({"-i=x.inp", "--nocolor", "/o=dashed.lst", "nocolorful", "x=1"}, dir);
  EXPECT_EQ(dashed.status, 0) << dashed.err;
  // The leading "/" of "/o=dashed.lst" is dropped as an option mark and not read as the start of a
  // path, so the listing lands in the test's folder.
  const std::string listing = read_file(dir + "/dashed.lst");
  EXPECT_NE(listing.find("The command argument \"nocolorful\" is not an option and was ignored."), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("The command argument \"x=1\" is not an option and was ignored."), std::string::npos);
  EXPECT_EQ(dashed.err.find("\x1b["), std::string::npos);  // --nocolor took effect
}

TEST(Startup, UserNameAndPlatformConventions) {
  auto dir = fresh_dir("startup_user");
  write_file(dir + "/x.inp", "proc stop;\n");
  // An OS variable in the environment does not switch this build to another
  // platform's conventions: the user still comes from USER.
  auto r = run_vorl({"i=x.inp"}, dir, {"OS=Windows_NT", "USER=alice", "USERNAME=bob"});
  EXPECT_NE(r.out.find(" Welcome to VORL alice on machine "), std::string::npos);
  auto unknown = run_vorl({"i=x.inp"}, dir, {"USER="});
  EXPECT_NE(unknown.out.find(" Welcome to VORL unknown user on machine "), std::string::npos);
}

// 20 and 151 lie outside the accepted page lengths and are replaced by 50 with a warning, while 30
// is accepted as it stands. Zero, a negative or an empty value gives one header and no warning.
TEST(Startup, PageLengthRules) {
  auto dir = fresh_dir("startup_pages");
  write_file(dir + "/x.inp", "proc stop;\n");
  struct Case {
    const char* arg;
    bool warned;
    int headers;
  } cases[] = {{"LINES=20", true, 2}, {"LINES=151", true, 1}, {"LINES=0", false, 1},
               {"LINES=-3", false, 1}, {"LINES=", false, 1},
               // 30 lines leave fewer than 30 after a header, so PROC STOP starts a page
               {"LINES=30", false, 2}};
  for (auto c : cases) {
    auto r = run_vorl({"i=x.inp", c.arg, "nocolor"}, dir);
    EXPECT_EQ(r.status, 0);
    // Comparing the search result with the flag tests both directions: the warning must appear
    // where expected and be absent elsewhere.
    EXPECT_EQ(r.out.find("Lines per page set to 50.") != std::string::npos, c.warned) << c.arg;
    EXPECT_EQ(occurrences(r.out, "Program  VORL  -"), c.headers) << c.arg;
  }
}
