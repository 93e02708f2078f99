// Sizes that the input declares cost memory only as far as the input can
// use them: each size of a small valid study mistyped by a factor of a
// million ends with its message (or, where the size is only a capacity or a
// count of animals, runs as the study does) at the memory the study itself
// takes, as the kernel counts the program's peak resident size; and a study
// of two million animals is read whole.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/job.h"
#include "support/minimise.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace {

// Live recaptures over five occasions, one group, one covariate: every
// record is an animal of its own. Phi and p need four rows and columns.
std::string live_study(const std::string& sizes, const std::string& pims,
                       const std::string& design = " design matrix constraints=2 covariates=2 identity;\n") {
  return "proc chmatrix " + sizes + " etype=live;\n"
         " icovariates mass;\n"
         " 11010 1 2.1;\n 10110 1 1.7;\n 11111 1 2.4;\n 10000 1 1.9;\n 11000 1 2.2;\n 10100 1 1.5;\n"
         "proc estimate link=logit;\n" +
         pims + design + "proc stop;\n";
}
const std::string live_sizes = "occasions=5 groups=1 hist=6 icovar=1";
const std::string live_pims =
    " group=1 Phi rows=4 cols=4 triang constant=1;\n"
    " group=1 p rows=4 cols=4 triang constant=2;\n";

// Two states over three occasions (the data only).
std::string multistate_study(const std::string& sizes) {
  return "proc chmatrix " + sizes + " etype=multistrata;\n strata A B;\n AAB 5;\n ABB 3;\n A0A 2;\n B0B 4;\nproc stop;\n";
}

// Live recaptures in two latent classes (the data only).
std::string mixture_study(const std::string& sizes) {
  return "proc chmatrix " + sizes + " etype=cjsmixture;\n 1101 5;\n 1011 3;\n 1000 7;\n 0111 2;\nproc stop;\n";
}

// Live recaptures with a random effect, integrated over the nodes (the data only).
std::string random_effects_study(const std::string& sizes) {
  return "proc chmatrix " + sizes + " etype=cjsrandom;\n 1101 5;\n 1011 3;\n 1000 7;\n 0111 2;\nproc stop;\n";
}

// Known fates from a block of animals at risk and deaths per occasion.
std::string known_fate_study(const std::string& at_risk) {
  return "proc chmatrix occasions=3 groups=1 hist=6 etype=known;\n known fate group=1;\n " + at_risk +
         " 2;\n 8 0;\n 8 1;\n"
         "proc estimate link=logit;\n group=1 S rows=1 cols=3 square constant=1;\n"
         " design matrix constraints=1 covariates=1 identity;\nproc stop;\n";
}

// Dead recoveries from a recovery matrix and its releases.
std::string recovery_study(const std::string& released) {
  return "proc chmatrix occasions=3 groups=1 hist=9 etype=dead;\n recovery group=1;\n 5 3 1;\n 4 2;\n 6;\n " +
         released +
         " 80 50;\n"
         "proc estimate link=logit;\n group=1 S rows=3 cols=3 triang constant=1;\n"
         " group=1 r rows=3 cols=3 triang constant=2;\n"
         " design matrix constraints=2 covariates=2 identity;\nproc stop;\n";
}

struct Case {
  const char* name;
  std::string input;
  int status;
  // Exit 1: the error on the screen copy after " ERROR -- "; exit 0: a line
  // of the listing that shows the run went on.
  std::string message;
  // The message is the start of the error line (the rest counts what the
  // input has left).
  bool message_is_start = false;
};

struct SizeRun {
  vorl_test::RunResult result;
  std::string dir;
};

SizeRun run_case(const std::string& name, const std::string& input) {
  const std::string dir = vorl_test::fresh_dir("declared_sizes_" + name);
  vorl_test::write_file(dir + "/job.inp", input);
  return {vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst", "r=job.res", "v=job.vcv"}, dir), dir};
}

// What a mistyped size may cost beyond what its valid study takes: the
// arrays of a size a million times too large take tens of megabytes or more.
constexpr long allowed_extra_kb = 8 * 1024;

}  // namespace

TEST(DeclaredSizes, AMistypedSizeCostsNoMoreThanTheStudy) {
  struct Study {
    const char* name;
    std::string valid;
    std::vector<Case> mistyped;
  };
  const std::vector<Study> studies = {
      {"live",
       live_study(live_sizes, live_pims),
       {
           {"occasions", live_study("occasions=5000000 groups=1 hist=6 icovar=1", live_pims), 1,
            "OCCASIONS=5000000 is more occasions than an encounter history can hold: a statement holds at most 72000 "
            "characters."},
           {"groups", live_study("occasions=5 groups=1000000 hist=6 icovar=1", live_pims), 1,
            "GROUPS=1000000 is more groups than an encounter history can hold frequencies for: a statement holds at "
            "most 36000 values."},
           {"icovar", live_study("occasions=5 groups=1 hist=6 icovar=1000000", live_pims), 1,
            "ICOVAR=1000000 is more individual covariates than an encounter history can hold values for: a statement "
            "holds at most 36000 values."},
           // HIST= is how many records there may be: the six read are the study.
           {"hist", live_study("occasions=5 groups=1 hist=6000000 icovar=1", live_pims), 0,
            "Number of unique encounter histories read was 6."},
           {"pim_rows",
            live_study(live_sizes, " group=1 Phi rows=4000000 cols=4 triang constant=1;\n"
                                   " group=1 p rows=4 cols=4 triang constant=2;\n"),
            1, "The PIM of Phi for group 1 has 4000000 rows and 4 columns, more than any PIM of this data set can have (5 rows "
            "or columns); the data set needs 4 rows and 4 columns."},
           {"pim_columns",
            live_study(live_sizes, " group=1 Phi rows=4 cols=4 triang constant=1;\n"
                                   " group=1 p rows=4 cols=4000000 square constant=2;\n"),
            1, "The PIM of p for group 1 has 4 rows and 4000000 columns, more than any PIM of this data set can have (5 rows "
            "or columns); the data set needs 4 rows and 4 columns."},
           // The design matrix: its rows are statements of the input, its
           // columns values of a statement; an identity design reads no
           // rows and has one per real parameter the PIMs can name.
           {"design_rows",
            live_study(live_sizes, live_pims, " design matrix constraints=2000000 covariates=2;\n 1 0;\n 0 1;\n"), 1,
            "CONSTRAINTS=2000000 rows of 2 values are more than the rest of the input can hold: it has ", true},
           {"design_columns",
            live_study(live_sizes, live_pims, " design matrix constraints=2 covariates=2000000;\n 1 0;\n 0 1;\n"), 1,
            "COVARIATES=2000000 is more columns than a row of the DESIGN MATRIX can hold: a statement holds at most "
            "36000 values."},
           {"design_identity",
            live_study(live_sizes, live_pims, " design matrix constraints=2000000 covariates=2000000 identity;\n"), 1,
            // Phi and p of one group, each at most 5 by 5.
            "The identity DESIGN MATRIX has CONSTRAINTS=2000000 rows, more real parameters than the PIMs of this data "
            "set can name: they hold at most 50 cells."},
           {"design_nlbetas",
            live_study(live_sizes, live_pims, " design matrix constraints=2 covariates=2 nlbetas=2000000 identity;\n"),
            1, "NLBETAS=2000000 is more betas than the rest of the input can name: it has ", true},
           {"fixed",
            live_study(live_sizes, live_pims + " fixed=2000000;\n parm(2)=0.5;\n"), 1,
            "FIXED = 2000000 is more lines than the rest of the input can hold: it has ", true},
           // Rows read from the input: refused before the first is read.
           {"pim_rows_read",
            live_study(live_sizes, " group=1 Phi rows=4000000 cols=4 square;\n 1 1 1 1;\n"
                                   " group=1 p rows=4 cols=4 triang constant=2;\n"),
            1, "The PIM of Phi for group 1 has 4000000 rows and 4 columns, more than any PIM of this data set can have (5 rows "
            "or columns); the data set needs 4 rows and 4 columns."},
       }},
      {"multistate",
       multistate_study("occasions=3 groups=1 hist=4 strata=2"),
       {
           {"strata", multistate_study("occasions=3 groups=1 hist=4 strata=2000000"), 1,
            "Invalid value for NSTRATA=2000000"},
           {"events", multistate_study("occasions=3 groups=1 hist=4 strata=2 events=1000000"), 1,
            "Invalid value for EVENTS=1000000"},
       }},
      {"mixtures",
       mixture_study("occasions=4 groups=1 hist=4 mixtures=2"),
       {
           {"mixtures", mixture_study("occasions=4 groups=1 hist=4 mixtures=2000000"), 1,
            "Invalid value for MIXTURES=2000000"},
       }},
      {"nodes",
       random_effects_study("occasions=4 groups=1 hist=4 nodes=101"),
       {
           // A node count out of range is replaced by the default, as always.
           {"nodes", random_effects_study("occasions=4 groups=1 hist=4 nodes=101000000"), 0,
            "Invalid value for NODES = \"101000000\", reset to 101."},
       }},
      // Counts of animals in the data blocks are frequencies, not sizes.
      {"known_fate",
       known_fate_study("10"),
       {
           {"at_risk", known_fate_study("10000000"), 0, "Number of unique encounter histories read was 5."},
       }},
      {"recovery",
       recovery_study("100"),
       {
           {"released", recovery_study("100000000"), 0, "Number of unique encounter histories read was 9."},
       }},
  };
  for (const Study& study : studies) {
    SCOPED_TRACE(study.name);
    const SizeRun valid = run_case(std::string(study.name) + "_valid", study.valid);
    ASSERT_EQ(valid.result.status, 0) << valid.result.err;
    ASSERT_GT(valid.result.peak_kb, 0);
    for (const Case& c : study.mistyped) {
      SCOPED_TRACE(c.name);
      const SizeRun run = run_case(std::string(study.name) + "_" + c.name, c.input);
      const vorl_test::RunResult& r = run.result;
      EXPECT_EQ(r.status, c.status) << r.err;
      const std::string listing = vorl_test::read_file(run.dir + "/job.lst");
      if (c.status == 1) {
        const std::string line = " ERROR -- " + c.message + (c.message_is_start ? "" : "\n");
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("STOP ERROR EXIT from VORL"), std::string::npos) << r.err;
        EXPECT_NE(listing.find(line), std::string::npos) << listing;
        // No file but the listing.
        EXPECT_FALSE(std::filesystem::exists(run.dir + "/job.res"));
        EXPECT_FALSE(std::filesystem::exists(run.dir + "/job.vcv"));
      } else {
        EXPECT_NE(listing.find(c.message), std::string::npos) << listing;
        EXPECT_NE(r.err.find("STOP NORMAL EXIT"), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_LE(r.peak_kb, valid.result.peak_kb + allowed_extra_kb)
          << "peak " << r.peak_kb << " KB against " << valid.result.peak_kb << " KB for the valid study";
    }
  }
}

// Two million animals of four occasions, each a record of its own with four
// covariates: the records are added as they are read, so a study of any
// size is read whole, and the fit over every animal is the maximum of the
// test's own likelihood of the histories' counts.
TEST(DeclaredSizes, TwoMillionAnimalsWithFourCovariatesAreReadWhole) {
#ifdef VORL_BOUNDS_CHECK
  // Every one of the eight million allocations of two million records goes
  // through the sanitizers' allocator there: about a minute, for nothing the
  // release build does not show. The path that adds the records is checked
  // under the sanitizers by the smaller tests (ChmatrixArm, RecordIndex, the
  // mistyped HIST= above and the density records).
  GTEST_SKIP() << "two million records are read in the release build only";
#endif
  constexpr int animals = 2000000;
  const std::vector<std::string> patterns = {"1111", "1110", "1101", "1100", "1011", "1010", "1001", "1000",
                                             "0111", "0110", "0101", "0100", "0011", "0010"};
  std::vector<double> count(patterns.size(), 0.0);
  std::string input = "proc chmatrix occasions=4 groups=1 hist=" + std::to_string(animals) +
                      " icovar=4 etype=live nohist;\n icovariates mass wing age site;\n";
  input.reserve(static_cast<std::size_t>(animals) * 24);
  for (int k = 0; k < animals; ++k) {
    // Unequal shares, so that the maximum is not a symmetric point.
    const std::size_t h = static_cast<std::size_t>((k % 7) + (k % 11) + (k % 13) / 2) % patterns.size();
    count[h] += 1.0;
    input += patterns[h] + " 1 " + std::to_string(k % 97) + " " + std::to_string(k % 5) + ".5 " +
             std::to_string(k % 3) + " " + std::to_string(k % 2) + ";\n";
  }
  input +=
      "proc estimate link=logit;\n model={dot};\n"
      " group=1 Phi rows=3 cols=3 triang constant=1;\n group=1 p rows=3 cols=3 triang constant=2;\n"
      " design matrix constraints=2 covariates=2 identity;\nproc stop;\n";
  const std::string dir = vorl_test::fresh_dir("declared_sizes_two_million");
  vorl_test::write_file(dir + "/job.inp", input);
  input.clear();
  input.shrink_to_fit();
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(listing.find("Number of unique encounter histories read was 2000000."), std::string::npos);
  EXPECT_NE(listing.find("Number of individual covariates read was 4."), std::string::npos);

  // Live recaptures with constant survival and capture: a history first
  // seen at f and last at l has phi^(l-f) times p or 1-p at each occasion
  // between, times the chance of never being seen after l.
  auto m2ll = [&](const std::vector<double>& x) {
    const double phi = 1.0 / (1.0 + std::exp(-x[0])), p = 1.0 / (1.0 + std::exp(-x[1]));
    double sum = 0.0;
    for (std::size_t h = 0; h < patterns.size(); ++h) {
      const std::string& s = patterns[h];
      const int f = static_cast<int>(s.find('1')), l = static_cast<int>(s.rfind('1'));
      double prob = 1.0;
      for (int j = f + 1; j <= l; ++j) prob *= phi * (s[static_cast<std::size_t>(j)] == '1' ? p : 1.0 - p);
      double never = 1.0;  // not seen after occasion 4
      for (int j = 3; j > l; --j) never = (1.0 - phi) + phi * (1.0 - p) * never;
      sum += count[h] * std::log(prob * never);
    }
    return -2.0 * sum;
  };
  const vorl_test::Minimum best = vorl_test::nelder_mead(m2ll, {0.0, 0.0});
  const double program = vorl_test::m2ll(listing, "dot");
  // The listing prints -2logL to 8 significant digits.
  EXPECT_TRUE(vorl_test::near(program, best.value, 1e-7, 1e-9)) << program << " against " << best.value;
  // What two million records of four covariates take, whatever HIST= says.
  EXPECT_LT(r.peak_kb, 2L * 1024 * 1024) << "peak " << r.peak_kb << " KB";
}
