// The sampler as a user runs it: PROC ESTIMATE with MCMC on live-recapture
// studies, its sample file, its settings and its failures, and the posteriors
// it draws from against quadrature and grids of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "estimate/live_study.h"
#include "sampling/draws.h"
#include "support/fortran_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

using vorl_test::near;

namespace {

// What one run leaves behind. The folder is kept along with the parsed parts, so that a test can
// compare raw bytes or look for further files after the run has ended.
struct McmcJob {
  vorl_test::RunResult result;
  std::string listing;
  std::string dir;
  std::vector<std::vector<double>> records;  // of MCMC.BIN, when there is one
};

// Writes the input as job.inp in a folder of its own, runs the program there and collects what it
// made. Tests that compare two runs must give them different names, since both sets of files have
// to exist at the end. The strings in `extra` go after the standard arguments, for example
// threads=8.
McmcJob run(const std::string& name, const std::string& input, const std::vector<std::string>& extra = {}) {
  McmcJob r;
  r.dir = vorl_test::fresh_dir("mcmc_" + name);
  vorl_test::write_file(r.dir + "/job.inp", input);
  std::vector<std::string> args = {"nocolor", "i=job.inp", "o=job.lst"};
  args.insert(args.end(), extra.begin(), extra.end());
  r.result = vorl_test::run_vorl(args, r.dir);
  r.listing = vorl_test::read_file(r.dir + "/job.lst");
  // Only the default name is looked for. After a refused run, or one that sends its draws
  // elsewhere with mcmcfile=, `records` stays empty, so a test must check the status or the size
  // before it indexes.
  if (std::filesystem::exists(r.dir + "/MCMC.BIN")) r.records = draws::read(r.dir + "/MCMC.BIN");
  return r;
}

// A live-recapture study of five occasions, one group.
std::string live_data(const live_study::Histories& h) {
  return vorl_test::chmatrix_text(5, h, "etype=live");
}

// Each matrix is constant, so the model has just two real parameters, and the identity design
// gives each its own beta: beta 1 is the logit of Phi and beta 2 the logit of p. Layout{2, 2} and
// the ten-field records below depend on this.
const std::string dot_pims =
    " model={Phi(.)p(.)};\n group=1 Phi rows=4 cols=4 triang constant=1;\n"
    " group=1 p rows=4 cols=4 triang constant=2;\n design matrix constraints=2 covariates=2 identity;\n";

// `options` lands on the PROC ESTIMATE line itself, while `more` follows the design matrix and so
// must hold whole statements. The caller adds the closing "proc stop;", which lets several models
// be chained in one input.
std::string dot_model(const std::string& options, const std::string& more = "") {
  return "proc estimate link=logit mcmc " + options + ";\n" + dot_pims + more;
}

// Many records, so that the objective is summed in several chunks and the
// threads share them: every history of five occasions with a first release
// before the last, each in several records of small frequencies.
live_study::Histories many_records() {
  // Each copy walks through all 32 patterns of five bits, starting at 16 so that 10000 comes
  // first, and drops 00000 and 00001. That leaves 30 histories per copy and 1200 records in all.
  live_study::Histories h;
  // A fixed start and unsigned 32-bit arithmetic, which wraps by definition, give the same
  // frequencies on every machine and in every run. A library distribution would not promise that.
  std::uint32_t state = 12345;
  for (int copy = 0; copy < 40; ++copy)
    for (int bits = 16; bits < 32 + 16; ++bits) {
      std::string s;
      // The shift binds tighter than the &, so this picks bit j, with the highest bit as the first
      // occasion: 26 becomes 11010. The remainder maps 32 to 47 back onto 0 to 15.
      for (int j = 4; j >= 0; --j) s += ((bits % 32) >> j & 1) ? '1' : '0';
      // An animal first seen on the fifth occasion has no later occasion to be recaptured on, and
      // one never seen has no release at all, so neither history is put in the study.
      if (s.find('1') == std::string::npos || s.find('1') == 4) continue;
      // The frequency comes from the upper half of the state, because the low bits of a generator
      // of this kind repeat after short cycles. The remainder by 5 plus 1 keeps it between 1 and
      // 5.
      state = state * 1103515245u + 12345u;
      h.emplace_back(s, 1 + static_cast<int>((state >> 16) % 5));
    }
  return h;
}

// Offsets of the fields of a record of a model without hyperdistributions,
// k sampled betas and n real parameters.
struct Layout {
  // The order is chain, sweep, share, k ratios, k betas, the objective, then the real parameters.
  // Arguments count from 1 while the returned offsets count from 0. With k = 2 and nlogit = 2 the
  // ratios are at 3 and 4, the betas at 5 and 6, the objective at 7, the reals at 8 and 9, and the
  // size is 10.
  std::size_t k, nlogit;
  std::size_t ratio(std::size_t q) const { return 3 + q - 1; }
  std::size_t beta(std::size_t b) const { return 3 + k + b - 1; }
  std::size_t objective() const { return 3 + 2 * k; }
  std::size_t real(std::size_t i) const { return 3 + 2 * k + i; }
  std::size_t size() const { return 4 + 2 * k + nlogit; }
};

}  // namespace

// Threads may share the work of summing but must not alter a draw. A sum whose rounding depended
// on the thread count could flip an acceptance, and the chains would part from there on.
TEST(McmcRun, LiveStudyDrawsAreTheSameAtOneAndEightThreads) {
  const auto study = many_records();
  // Guards the premise of the test: with too few records the sum might never be split, and equal
  // files would then say nothing about threads. The study has 1200.
  ASSERT_GT(study.size(), 600u);
  const std::string input = live_data(study) + dot_model("seed=4711 samples=200 tunein=100 burnin=50") + "proc stop;\n";
  const McmcJob one = run("threads1", input, {"threads=1"});
  ASSERT_EQ(one.result.status, 0) << one.result.err;
  const McmcJob again = run("threads1_again", input, {"threads=1"});
  const McmcJob eight = run("threads8", input, {"threads=8"});
  // The files are compared as raw bytes, so a difference in the last bit of one double fails. The
  // repeat at one thread shows that a run is reproducible at all before the eight-thread file is
  // held against it.
  const std::string bytes = vorl_test::read_file(one.dir + "/MCMC.BIN");
  EXPECT_EQ(vorl_test::read_file(again.dir + "/MCMC.BIN"), bytes);
  EXPECT_EQ(vorl_test::read_file(eight.dir + "/MCMC.BIN"), bytes);
  // The counter-check: a neighbouring seed must give other draws. Without it, a sampler that
  // ignored its seed would pass the comparisons above.
  const McmcJob other = run("other_seed", live_data(study) + dot_model("seed=4712 samples=200 tunein=100 burnin=50") +
                                          "proc stop;\n");
  EXPECT_NE(vorl_test::read_file(other.dir + "/MCMC.BIN"), bytes);

  EXPECT_NE(one.listing.find(" Random Number Seed = 4711\n Tune-in Samples = 100\n Burn-in Samples = 50\n"
                             " Thining Value = 1\n Samples Stored from Posterior = 200\n"
                             " Initial Step Size for Fixed Parameters = .500\n"),
            std::string::npos)
      << one.listing;

  // Every record: chain 1, the sweeps after tune-in and burn-in, and fields
  // that agree with the likelihood computed here.
  const Layout at{2, 2};
  // The size is asserted before the loop, and each record's length inside it, because the fields
  // are then read with unchecked indexing.
  ASSERT_EQ(one.records.size(), 200u);
  for (std::size_t i = 0; i < one.records.size(); ++i) {
    const auto& r = one.records[i];
    ASSERT_EQ(r.size(), at.size());
    EXPECT_EQ(r[0], 1.0);
    // Sweeps are numbered from the start of tune-in, so the first stored one is 100 + 50 + 1 = 151
    // and the last of the 200 is 350.
    EXPECT_EQ(r[1], 151.0 + static_cast<double>(i));
    // A share taken over two sampled betas can only be none, half or all of them. These three
    // values are exact in binary, so plain equality is enough.
    EXPECT_TRUE(r[2] == 0.0 || r[2] == 0.5 || r[2] == 1.0) << r[2];
    EXPECT_GE(r[at.ratio(1)], 0.0);
    EXPECT_GE(r[at.ratio(2)], 0.0);
    // The identity design has scale factors 1: the stored betas are the logits.
    const double phi = live_study::expit(r[at.beta(1)]), p = live_study::expit(r[at.beta(2)]);
    EXPECT_TRUE(near(r[at.real(1)], phi, 1e-14));
    EXPECT_TRUE(near(r[at.real(2)], p, 1e-14));
    // The stored objective must belong to the betas of the same record: a value left over from a
    // rejected proposal would differ here. The tolerance is wider than for the reals because 1200
    // terms may be added in another order.
    EXPECT_TRUE(near(r[at.objective()], live_study::minus_two_loglike(phi, p, study), 1e-10));
  }
}

TEST(McmcRun, SettingsThatCannotGiveAUsableRunAreRefused) {
  const std::string data = live_data(live_study::histories);
  // The limits are probed from just outside: 39 against a minimum of 40, and 0 where 1 is the
  // least. Zero is refused for THINCHAIN and NUMSERIES but stands for the default in SAMPLES,
  // TUNEIN and BURNIN, so those are tried with negative values.
  const std::pair<const char*, const char*> cases[] = {
      {"thinchain=0", "THINCHAIN must be 1 or more: a draw is stored every THINCHAIN sweeps. It is 0."},
      {"samples=39", "SAMPLES must be at least 40 (0 gives 10000): the posterior summaries need 40 draws per chain. "
                     "It is 39."},
      {"samples=-5", "SAMPLES must be at least 40 (0 gives 10000): the posterior summaries need 40 draws per chain. "
                     "It is -5."},
      {"numseries=0", "NUMSERIES must be 1 or more: it is the number of chains. It is 0."},
      {"tunein=-1", "TUNEIN must not be negative (0 gives 4000). It is -1."},
      {"burnin=-2", "BURNIN must not be negative (0 gives 1000). It is -2."},
  };
  int n = 0;
  for (const auto& [option, message] : cases) {
    const McmcJob r = run("refused_" + std::to_string(++n), data + dot_model(option) + "proc stop;\n");
    EXPECT_EQ(r.result.status, 1) << option;
    EXPECT_NE(r.result.err.find(std::string(" ERROR -- ") + message + "\n"), std::string::npos)
        << option << "\n" << r.result.err;
    // Refused with the statement that gave it, before any sampling.
    EXPECT_NE(r.listing.find("mcmc " + std::string(option)), std::string::npos) << r.listing;
    // The folder was new, so a sample file here could only come from this run, which must stop
    // before it opens one.
    EXPECT_FALSE(std::filesystem::exists(r.dir + "/MCMC.BIN")) << option;
  }
}

TEST(McmcRun, ThinningChainsAndDefaultsShapeTheFile) {
  const std::string data = live_data(live_study::histories);
  struct Case {
    const char* options;
    // The total over all chains: three chains of 40 samples give 120.
    std::size_t records;
    // The first stored sweep is tune-in + burn-in + 1, whatever the thinning: 10 + 10 + 1 = 21,
    // then 26, 31 and so on at thinchain=5. In the last case the defaults give 4000 + 1000 + 1 =
    // 5001.
    double first_sweep, step;
    int chains;
  } cases[] = {
      {"seed=1 thinchain=3 tunein=1 burnin=1 samples=40", 40, 3, 3, 1},
      {"seed=1 thinchain=5 tunein=10 burnin=10 samples=40", 40, 21, 5, 1},
      {"seed=1 numseries=3 samples=40 tunein=5 burnin=5", 120, 11, 1, 3},
      {"seed=1 tunein=0 burnin=0 samples=0", 10000, 5001, 1, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const McmcJob r = run("layout_" + std::to_string(++n), data + dot_model(c.options) + "proc stop;\n");
    ASSERT_EQ(r.result.status, 0) << c.options << r.result.err;
    ASSERT_EQ(r.records.size(), c.records) << c.options;
    const std::size_t per_chain = c.records / static_cast<std::size_t>(c.chains);
    for (std::size_t i = 0; i < r.records.size(); ++i) {
      // Chains are stored one after another, so integer division finds the chain: of 120 records,
      // number 39 gives 39 / 40 + 1 = 1 and number 40 gives 2. The sweep count starts afresh with
      // each chain, hence the remainder on the next line.
      EXPECT_EQ(r.records[i][0], static_cast<double>(i / per_chain + 1)) << c.options << " record " << i;
      EXPECT_EQ(r.records[i][1], c.first_sweep + c.step * static_cast<double>(i % per_chain)) << c.options;
    }
  }
  // Zero settings stand for the defaults, and the listing shows those.
  const McmcJob d = run("defaults_shown", data + dot_model("seed=1 tunein=0 burnin=0 samples=0") + "proc stop;\n");
  EXPECT_NE(d.listing.find(" Tune-in Samples = 4000\n Burn-in Samples = 1000\n Thining Value = 1\n"
                           " Samples Stored from Posterior = 10000\n"),
            std::string::npos);
}

TEST(McmcRun, TheSampleFileRoundTripsThroughFortran) {
  // A file with several chains and a prior, read record by record by a
  // Fortran program and written again.
  const McmcJob r = run("fortran", live_data(live_study::histories) +
                                   dot_model("seed=99 numseries=2 samples=50 tunein=20 burnin=10",
                                             " hyperdistributions;\n beta(1)=0 2;\n beta(2)=0 2;\n") +
                                   "proc stop;\n");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_EQ(r.records.size(), 100u);
  // v(10) matches the layout for two betas and two reals, 4 + 2 * 2 + 2 fields, and recl=80 is
  // their size in bytes. The priors have fixed means and standard deviations, so they add no
  // sampled quantity and no field.
  const std::string source = R"(program copy
  implicit none
  real(8) :: v(10)
  integer :: n, ios
  open(1, file='MCMC.BIN', form='unformatted', access='sequential', status='old', recl=80)
  open(2, file='COPY.BIN', form='unformatted', access='sequential', status='replace', recl=80)
  n = 0
  do
    read(1, iostat=ios) v
    if (ios /= 0) exit
    n = n + 1
    write(2) v
    if (n == 1 .or. n == 51) print '(2i6)', nint(v(1)), nint(v(2))
  end do
  close(2)
  print '(i6)', n
end program
)";
  const auto out = vorl_test::run_fortran(source, r.dir);
  ASSERT_EQ(out.status, 0) << out.out;
  // Records 1 and 51 open the two chains of 50 draws, both at sweep 20 + 10 + 1 = 31. The last
  // line is the number of records read before the end of the file.
  EXPECT_EQ(out.out, "     1    31\n     2    31\n   100\n");
  // Equal bytes cover the length markers that Fortran puts around each record as well as the
  // doubles, so a reader that relies on those markers will accept the file.
  EXPECT_EQ(vorl_test::read_file(r.dir + "/COPY.BIN"), vorl_test::read_file(r.dir + "/MCMC.BIN"));
}

TEST(McmcRun, SampleFilesThatCannotBeWrittenStopTheRunNamingTheFile) {
  // /dev/full accepts the open and refuses every write: a full disc.
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  const std::string data = live_data(live_study::histories);
  // Each message must repeat the name as the user typed it, capitals and "./" included. The
  // "./Job.lst" case also shows that the clash is found although the text differs from the
  // "Job.lst" given as o=.
  const std::pair<const char*, const char*> cases[] = {
      {"mcmcfile=full.bin", "Cannot write the MCMC sample file full.bin: No space left on device."},
      {"mcmcfile=aDir", "Cannot open the MCMC sample file aDir: Is a directory."},
      {"mcmcfile=Job.inp", "The MCMC sample file Job.inp is the input file; choose another name so the input is not "
                           "overwritten."},
      {"mcmcfile=./Job.lst", "The MCMC sample file ./Job.lst is the listing file; choose another name so the listing "
                             "is not overwritten."},
      {"mcmccsvfile=aDir", "Cannot open the MCMC summary file aDir: Is a directory."},
  };
  int n = 0;
  for (const auto& [option, message] : cases) {
    const std::string dir = vorl_test::fresh_dir("mcmc_file_" + std::to_string(++n));
    // The link gives the device an ordinary name inside the job's folder: opening it succeeds and
    // the failure comes only when data is written, unlike the folder below, which fails at the
    // open.
    std::filesystem::create_symlink("/dev/full", dir + "/full.bin");
    std::filesystem::create_directory(dir + "/aDir");  // a name that cannot be opened as a file
    vorl_test::write_file(dir + "/Job.inp", data + dot_model(std::string("seed=5 samples=40 tunein=1 burnin=1 ") + option) +
                                                "proc stop;\n");
    const auto r = vorl_test::run_vorl({"nocolor", "i=Job.inp", "o=Job.lst"}, dir);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find(std::string(" ERROR -- ") + message + "\n"), std::string::npos) << option << "\n" << r.err;
    // One of the cases names the input as the sample file. Finding its last statement afterwards
    // shows that the refusal came before the file was opened for writing, which would have emptied
    // it.
    EXPECT_NE(vorl_test::read_file(dir + "/Job.inp").find("proc stop;"), std::string::npos);
  }
}

TEST(McmcRun, FileNamesAreTakenWholeAndARefusedRunMakesNoFile) {
  // Every case starts in a folder holding the input, a file SUB and an old
  // MCMC.BIN, and, where the case says so, a folder sub. A name is taken as
  // typed, folders and case included; a refused run leaves the folder as it
  // found it (the listing aside): no file made, none emptied.
  const std::string data = live_data(live_study::histories);
  struct Case {
    const char* options;
    bool sub_folder;
    const char* error;                  // nullptr: the run succeeds
    std::vector<std::string> made;      // files the run makes, besides the listing
  } cases[] = {
      {"mcmcfile=sub/Chain.bin mcmccsvfile=sub/Sum.csv", true, nullptr, {"sub/Chain.bin", "sub/Sum.csv"}},
      {"mcmcfile=sub/x.bin", false, "Cannot open the MCMC sample file sub/x.bin: No such file or directory.", {}},
      {"mcmccsvfile=nosuch/y.csv", false, "Cannot open the MCMC summary file nosuch/y.csv: No such file or directory.",
       {}},
      {"mcmcfile=sub/x.bin mcmccsvfile=sub/x.bin", true,
       "The MCMC summary file and the MCMC sample file are one file: sub/x.bin.", {}},
      {"mcmccsvfile=job.lst", false,
       "The MCMC summary file job.lst is the listing file; choose another name so the listing is not overwritten.", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = vorl_test::fresh_dir("mcmc_names_" + std::to_string(++n));
    // SUB differs from the folder sub in case alone. If names were changed to upper case,
    // "sub/x.bin" would lead to this file instead, and its content is checked after the run.
    vorl_test::write_file(dir + "/SUB", "keep");
    // This is the default sample file. A case that names only a bad summary file would still draw
    // into it, so the old content shows that both names are checked before either file is touched.
    vorl_test::write_file(dir + "/MCMC.BIN", "old draws");
    if (c.sub_folder) std::filesystem::create_directory(dir + "/sub");
    vorl_test::write_file(dir + "/job.inp",
                          data + dot_model(std::string("seed=5 samples=40 tunein=1 burnin=1 ") + c.options) + "proc stop;\n");
    const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))  // the run's .stdout and .stderr aside
      if (!e.is_directory() && e.path().filename().string()[0] != '.')
        files.push_back(std::filesystem::relative(e.path(), dir).string());
    // The iterator visits files in no set order, so both lists are sorted before they are
    // compared. Comparing whole lists catches an unexpected extra file as well as a missing one.
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {"MCMC.BIN", "SUB", "job.inp", "job.lst"};
    expected.insert(expected.end(), c.made.begin(), c.made.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected) << c.options;
    EXPECT_EQ(vorl_test::read_file(dir + "/SUB"), "keep") << c.options;
    EXPECT_EQ(vorl_test::read_file(dir + "/MCMC.BIN"), "old draws") << c.options;
    // A refused case ends here, as the checks below read files in sub that only the successful
    // case makes.
    if (c.error) {
      EXPECT_EQ(r.status, 1) << c.options;
      EXPECT_NE(r.err.find(std::string(" ERROR -- ") + c.error + "\n"), std::string::npos) << c.options << "\n" << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.options << "\n" << r.err;
    EXPECT_EQ(draws::read(dir + "/sub/Chain.bin").size(), 40u);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    // The listing gives the full path although the option was relative to the job's folder, so the
    // line can be pasted into a program run from elsewhere.
    EXPECT_NE(listing.find("      %let MCMCfile='" + dir + "/sub/Chain.bin'; * Name and path to the MCMC.BIN file;\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("      CSV Summary File:\n      " + dir + "/sub/Sum.csv\n"), std::string::npos);
    EXPECT_NE(vorl_test::read_file(dir + "/sub/Sum.csv").find(","), std::string::npos);
  }
}

TEST(McmcRun, ASecondModelRewritesTheSampleFileFromItsStart) {
  const McmcJob r = run("second_model", live_data(live_study::histories) + dot_model("seed=5 samples=60 tunein=1 burnin=1") +
                                        dot_model("seed=6 samples=40 tunein=3 burnin=1") + "proc stop;\n");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  // The first model stores 60 draws and the second 40. Appending would leave 100 records and
  // overwriting without cutting the file would leave 60, so 40 rules out both.
  ASSERT_EQ(r.records.size(), 40u);
  // The second model's first stored sweep is 3 + 1 + 1 = 5, whereas the first model's would be 3.
  // This tells whose draws are in the file.
  EXPECT_EQ(r.records[0][1], 5.0);
  // Each model reports its own seed.
  EXPECT_NE(r.listing.find(" Random Number Seed = 5\n"), std::string::npos);
  EXPECT_NE(r.listing.find(" Random Number Seed = 6\n"), std::string::npos);
}

TEST(McmcRun, ProgressOnTheScreenAndTheSummaryFileOpened) {
  const McmcJob r = run("progress", live_data(live_study::histories) +
                                        dot_model("seed=5 samples=40 tunein=1 burnin=1 numseries=2 mcmccsvfile=sum.csv") +
                                        "proc stop;\n");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  // Every sweep of every chain shows itself on the screen: 40 + 1 + 1 sweeps.
  for (const char* text : {"\b{Phi(.)p(.)} Chain 1, Iteration 1 ", "\b{Phi(.)p(.)} Chain 1, Iteration 42 ",
                           "\b{Phi(.)p(.)} Chain 2, Iteration 42 "})
    EXPECT_NE(r.result.err.find(text), std::string::npos) << text;
  // With 42 sweeps per chain a 43rd would mean one too many. It also shows that the count restarts
  // for chain 2 rather than running on from chain 1.
  EXPECT_EQ(r.result.err.find("Iteration 43"), std::string::npos);
  EXPECT_EQ(r.listing.find("Iteration"), std::string::npos);  // the screen only
  EXPECT_TRUE(std::filesystem::exists(r.dir + "/sum.csv"));
}
