// Runs that must end with a clear error and leave every file they do not own
// as it was: models whose PIMs lack cells, PIM numbers that would overflow,
// outputs that cannot be written, command-line values that hold option
// words, and files named twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/job.h"

namespace {

// Three occasions, one group; Phi and p need two rows and two columns.
const std::string study =
    "proc chmatrix occasions=3 groups=1 hist=4 etype=live;\n"
    " 111 10;\n 110 5;\n 101 3;\n 100 20;\n";
// Two by two PIMs for both parameters, as the three occasions of the study require. Their
// constants 1 and 2 are the numbers of the two rows of the design matrix below, so a change to
// either must keep the two in step.
const std::string good_pims =
    " group=1 Phi rows=2 cols=2 triang constant=1;\n"
    " group=1 p rows=2 cols=2 triang constant=2;\n";
// Holds "proc stop;" and therefore has to be the last piece of any input built here.
const std::string design = " design matrix constraints=2 covariates=2 identity;\nproc stop;\n";

// A complete input around the given PIM lines. An empty string is allowed: the design matrix then
// follows "proc estimate" directly, which is how the case without PIMs is made.
std::string model(const std::string& pims) { return study + "proc estimate link=logit;\n" + pims + design; }

// One run of the program: what lies in its directory beforehand, how it is called and how it must
// end.
struct Case {
  const char* name;
  // The keys are paths relative to the run's directory and may contain subdirectories. The input
  // is listed here too, so it is also checked for being left alone.
  std::map<std::string, std::string> files;  // written before the run; each must be the same after it
  std::vector<std::string> args;
  // Also selects the form of the message check: 0 looks for a normal stop, anything else for an
  // error line.
  int status;
  // For an error this must be the whole text up to the end of its line, without the prefix.
  std::string message;  // on the screen copy after " ERROR -- ", or the stop text of a normal end
};

// The text only has to differ from anything a run would write, so that an overwritten file shows
// in the comparison.
const std::string existing = "an existing file that must stay as it is\n";

}  // namespace

// The cases share one procedure: build a fresh directory, run the program in it, check how it
// ended, then compare every prepared file with what was written before the run.
TEST(Hardening, EveryCaseEndsWithItsMessageAndOverwritesNothing) {
  const std::string pim_phi_p = good_pims;
  // A correct PIM of p to go with a faulty one of Phi, so that Phi is the only thing the error can
  // be about.
  const std::string p_only = " group=1 p rows=2 cols=2 triang constant=2;\n";
  // In the overflow case the first column would be number 2147483647, the largest a signed 32-bit
  // integer holds, and the second 2147483648, one too many.
  const std::vector<Case> cases = {
      {"pim_too_few_columns",
       {{"job.inp", model(" group=1 Phi rows=2 cols=1 triang constant=1;\n" + p_only)}},
       {"i=job.inp", "o=job.lst"},
       1,
       "The PIM of Phi for group 1 has 2 rows and 1 column, but the data set needs 2 rows and 2 columns."},
      {"pim_too_few_rows",
       {{"job.inp", model(" group=1 Phi rows=1 cols=2 square constant=1;\n" + p_only)}},
       {"i=job.inp", "o=job.lst"},
       1,
       "The PIM of Phi for group 1 has 1 row and 2 columns, but the data set needs 2 rows and 2 columns."},
      {"design_without_pims",
       {{"job.inp", model("")}},
       {"i=job.inp", "o=job.lst"},
       1,
       "The PIM of Phi for group 1 is missing; the data set needs 2 rows and 2 columns."},
      {"pim_rows_0",
       {{"job.inp", model(" group=1 Phi rows=0 cols=2 triang constant=1;\n" + p_only)}},
       {"i=job.inp", "o=job.lst"},
       1,
       "The PIM of Phi for group 1 has 0 rows and 2 columns, but the data set needs 2 rows and 2 columns."},
      {"pim_cols_0",
       {{"job.inp", model(" group=1 Phi rows=2 cols=0 triang constant=1;\n" + p_only)}},
       {"i=job.inp", "o=job.lst"},
       1,
       "The PIM of Phi for group 1 has 2 rows and 0 columns, but the data set needs 2 rows and 2 columns."},
      {"pim_without_rows",
       {{"job.inp", model(" group=1 Phi cols=2 triang constant=1;\n" + p_only)}},
       {"i=job.inp", "o=job.lst"},
       1,
       "The PIM of Phi for group 1 has 0 rows and 2 columns, but the data set needs 2 rows and 2 columns."},
      {"pim_without_cols",
       {{"job.inp", model(" group=1 Phi rows=2 triang constant=1;\n" + p_only)}},
       {"i=job.inp", "o=job.lst"},
       1,
       "The PIM of Phi for group 1 has 2 rows and 0 columns, but the data set needs 2 rows and 2 columns."},
      {"pim_time_overflow",
       {{"job.inp", model(" group=1 Phi rows=2 cols=2 triang time=2147483647;\n" + p_only)}},
       {"i=job.inp", "o=job.lst"},
       1,
       "The PIM of Phi with TIME=2147483647 and 2 columns would name real parameters beyond 2147483647."},
      {"listing_on_a_full_disk",
       {{"job.inp", model(pim_phi_p)}},
       {"i=job.inp", "o=full.lst"},
       1,
       "Writing the listing file full.lst failed: No space left on device."},
      {"residuals_on_a_full_disk",
       {{"job.inp", model(pim_phi_p)}},
       {"i=job.inp", "o=job.lst", "r=full.res"},
       1,
       "Writing the residual file full.res failed: No space left on device."},
      {"variances_on_a_full_disk",
       {{"job.inp", model(pim_phi_p)}},
       {"i=job.inp", "o=job.lst", "v=full.vcv"},
       1,
       "Writing the variance-covariance file full.vcv failed: No space left on device."},
      // The value of I= holds "r=": it names the input, and no residual file.
      {"option_word_inside_a_value",
       {{"year=2020/study.inp", model(pim_phi_p)}, {"2020/study.inp", existing}},
       {"i=year=2020/study.inp", "o=job.lst"},
       0,
       "NORMAL EXIT"},
      // The null device is every file's default and may be named for several.
      {"null_device_named_twice",
       {{"job.inp", model(pim_phi_p)}},
       {"i=job.inp", "o=job.lst", "r=/dev/null", "v=/dev/null"},
       0,
       "NORMAL EXIT"},
      {"listing_is_the_rdvc_file",
       {{"job.inp", model(pim_phi_p)}, {"x.vcv", existing}},
       {"i=job.inp", "o=x.vcv", "rdvc=x.vcv"},
       1,
       "The listing file x.vcv is also the RDVC= file; give each file its own name so that none is overwritten."},
      {"residuals_are_the_variances",
       {{"job.inp", model(pim_phi_p)}, {"x.out", existing}},
       {"i=job.inp", "o=job.lst", "r=x.out", "v=x.out"},
       1,
       "The residual file x.out is also the variance-covariance file; give each file its own name so that none is "
       "overwritten."},
      {"variances_are_the_rdvc_file",
       {{"job.inp", model(pim_phi_p)}, {"x.vcv", existing}},
       {"i=job.inp", "o=job.lst", "rdvc=x.vcv", "v=./x.vcv"},
       1,
       "The variance-covariance file ./x.vcv is also the RDVC= file; give each file its own name so that none is "
       "overwritten."},
      // A file named in the input is checked against the command line's.
      {"mcmc_samples_are_the_variances",
       {{"job.inp", study + "proc estimate mcmc mcmcfile=sub/x.vcv samples=40 tunein=10 burnin=10;\n" + pim_phi_p + design},
        {"sub/x.vcv", existing}},
       {"i=job.inp", "o=job.lst", "v=./sub/x.vcv"},
       1,
       "The MCMC sample file sub/x.vcv is also the variance-covariance file; give each file its own name so that none "
       "is overwritten."},
      {"rdvc_is_the_input",
       {{"job.inp", model(pim_phi_p)}},
       {"i=job.inp", "o=job.lst", "rdvc=job.inp"},
       1,
       "The RDVC= file job.inp is also the input file; give each file its own name so that none is overwritten."},
      {"residuals_are_the_listing_through_a_link",
       {{"job.inp", model(pim_phi_p)}, {"x.lst", existing}},
       {"i=job.inp", "o=x.lst", "r=alias.lst"},
       1,
       "The listing file x.lst is also the residual file; give each file its own name so that none is overwritten."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name becomes part of the directory name, so it has to be unique and usable in a
    // path.
    const std::string dir = vorl_test::fresh_dir(std::string("hardening_") + c.name);
    for (const auto& [name, text] : c.files) {
      // For "year=2020/study.inp" this makes the subdirectory; for a plain name the parent is the
      // run's directory itself, and an existing directory is no error.
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
      vorl_test::write_file(dir + "/" + name, text);
    }
    // On Linux every write to /dev/full fails with "No space left on device", which stands in for
    // a full disk. The links are made for every case, and create_symlink throws if the name
    // exists, so no case may list these names among its files.
    for (const char* full : {"full.lst", "full.res", "full.vcv"})
      std::filesystem::create_symlink("/dev/full", dir + "/" + full);
    // A relative target is resolved from the directory of the link, so alias.lst means the x.lst
    // beside it. Where a case has no x.lst the link simply dangles.
    std::filesystem::create_symlink("x.lst", dir + "/alias.lst");

    std::vector<std::string> args{"nocolor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = vorl_test::run_vorl(args, dir);

    // EXPECT rather than ASSERT, so that after a wrong status the messages and the files are still
    // checked.
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.err.find("STOP " + c.message), std::string::npos) << r.err;
    } else {
      // The newline ties the message to the end of its line: a text that continues beyond the
      // expected one does not match.
      EXPECT_NE(r.err.find(" ERROR -- " + c.message + "\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("STOP ERROR EXIT from VORL"), std::string::npos);
    }
    // Reports of the address sanitizer contain "Sanitizer", those of the undefined-behaviour
    // sanitizer "runtime error"; both searches are needed to notice either. In a build without
    // sanitizers they have nothing to find.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    // Runs after failures as well as normal ends. When RDVC= names the input, for example, job.inp
    // must still hold the model text. Outputs that a case does not list, such as job.lst, are not
    // compared.
    for (const auto& [name, text] : c.files) EXPECT_EQ(vorl_test::read_file(dir + "/" + name), text) << name;
  }
}
