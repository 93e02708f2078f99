// The table of the PROC ESTIMATE options: every row reads its keyword into
// its setting, every value option needs its value, and the settings are
// checked as a set once the statement has been read.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "estimate/estimate_procedure.h"
#include "estimate/options.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/option_rows.h"
#include "support/stop.h"
#include "support/test_chprob.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The hist=3 of the first statement matches the three history lines below it, whose frequencies
// are 1, 2 and 1. The text has no newline at its end, so run() adds one before the next statement.
const std::string live4 = "proc chmatrix occasions=4 groups=1 hist=3 etype=live;\n1111 1;\n1010 2;\n0110 1;";
// The smallest design a model can be read with: one real parameter and one beta. A model without a
// DESIGN MATRIX statement ends in a fatal error, so even a test of the options alone has to supply
// one.
const std::string id1 = "design matrix constraints=1 covariates=1 identity;";

// A test calls run() or fatal() with the words of a PROC ESTIMATE statement and then looks at
// settings, model_, job and random, where the reader left the values. Several runs may follow each
// other in one test; the listing keeps growing, and what belongs to the job carries over from run
// to run.
class EstimateOptions : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 1;
  }
  void TearDown() override {
    // The settings that outlive a model go back to their start values.
    job.debug = 0;
    CaptureTest::TearDown();
  }
  // As a member it is built before SetUp and lasts until the fixture is destroyed, so the routines
  // are in place for every model a test reads.
  vorl_test::InstalledChprob routines_{routine_table};
  // Reads the data set and one model whose PROC ESTIMATE statement has options.
  void run(const std::string& options) {
    // The order is fixed: the data set first, then the statement under test, then the design. PROC
    // STOP closes the model, because read_model() reads on until the next PROC statement.
    read_data_set(live4 + "\nproc estimate " + options + ";\n" + id1 + "\nproc stop;\n");
    read_model();
  }
  // Goes through the same run() as an accepted statement and returns the text of the error that
  // stopped it, so that the whole message can be compared.
  std::string fatal(const std::string& options) {
    return vorl_test::fatal_error([&] { run(options); });
  }
  // The argument is the length of the listing taken before a run. Without it, a warning of an
  // earlier run in the same test would be found again.
  bool warned_since(std::size_t before) { return listing_text().find("WARNING", before) != std::string::npos; }
};

}  // namespace

// One statement per row, and the setting it must leave, written here.
TEST_F(EstimateOptions, EveryRowReadsItsKeywordIntoItsSetting) {
  // The check runs after the statement has been read. It is a closure without arguments because
  // the rows look at different objects: settings, model_, job and random.
  struct Case {
    std::string statement;
    std::function<void()> check;
  };
  // File names are held padded with blanks to 255 characters. "Chain.bin" has 9, which leaves 246;
  // "runs/S.csv" has 10, hence the 245 in its own row.
  const std::string blanks246(246, ' ');
  // Where a keyword gives the value a model starts with anyway, the statement first moves the
  // setting away. VA09AD means method 1, the start value, so SIMANNEAL sets 2 before it; PENTFIRST
  // and NOLOOP follow PENTLAST and LOOP for the same reason. Alone, these keywords would pass even
  // if they did nothing.
  const std::map<std::string, Case> cases = {
      {"VA09AD", {"simanneal va09ad", [&] { EXPECT_EQ(settings.method, 1); }}},
      {"SIMANNEAL", {"simanneal", [&] { EXPECT_EQ(settings.method, 2); }}},
      {"OPTMIZ", {"Optmiz", [&] { EXPECT_EQ(settings.method, 3); }}},
      {"NEWOPTMIZ", {"newoptmiz", [&] { EXPECT_EQ(settings.method, 4); }}},
      {"SIMANNEAL2", {"simanneal2", [&] { EXPECT_EQ(settings.method, 5); }}},
      {"SIMANNEAL3", {"simanneal3", [&] { EXPECT_EQ(settings.method, 6); }}},
      {"DIFF_EVOL", {"diff_evol", [&] { EXPECT_EQ(settings.method, 7); }}},
      {"MAXFN", {"maxfn = 500", [&] { EXPECT_EQ(settings.maxfn, 500); }}},
      {"NSIG", {"nsig=9", [&] { EXPECT_EQ(settings.nsig, 9); }}},
      {"CENTRALFD", {"centralfd", [&] { EXPECT_TRUE(model_.central_differences); }}},
      {"DELTAX", {"deltax=1e-5", [&] { EXPECT_EQ(job.estimate_defaults.deltax, 1e-5);
                                                             EXPECT_EQ(model_.deltax, 1e-5); }}},
      {"LINK", {"link=cLogLog", [&] { EXPECT_EQ(model_.nlink, sm::Link::cloglog); }}},
      {"VAREST", {"varest=Observed", [&] { EXPECT_EQ(model_.variance_procedure, 2); }}},
      {"NUMPAR",
       {"loop numpar=5",
        [&] {
          EXPECT_EQ(settings.numpar, 5);
          EXPECT_FALSE(settings.loop);  // a count given makes a repeated pass pointless
        }}},
      {"LOOP", {"loop", [&] { EXPECT_TRUE(settings.loop); }}},
      {"NOLOOP", {"loop noloop", [&] { EXPECT_FALSE(settings.loop); }}},
      {"PENTFIRST", {"pentlast pentfirst", [&] { EXPECT_EQ(model_.pent_first, 1); }}},
      {"PENTLAST", {"pentlast", [&] { EXPECT_EQ(model_.pent_first, 0); }}},
      {"QUASI", {"quasi", [&] { EXPECT_TRUE(settings.quasi); }}},
      {"NOSTANDDM", {"nostanddm", [&] { EXPECT_TRUE(settings.nostanddm); }}},
      {"ESSANIMALS", {"essanimals", [&] { EXPECT_TRUE(settings.essanimals); }}},
      {"USEOBSERVED", {"useobserved", [&] { EXPECT_EQ(model_.useobserved, 1); }}},
      {"PRINTVC",
       {"printvc",
        [&] {
          EXPECT_EQ(settings.method, 1);
          EXPECT_FALSE(settings.loop);
        }}},
      {"DEBUG", {"debug", [&] { EXPECT_EQ(job.debug, 1); }}},
      {"MCMC", {"mcmc", [&] { EXPECT_EQ(model_.mcmc, 1); }}},
      {"THINCHAIN", {"thinchain=3", [&] { EXPECT_EQ(job.estimate_defaults.thinning, 3); }}},
      {"SAMPLES", {"samples=80", [&] { EXPECT_EQ(settings.mcmc.samples, 80); }}},
      {"NUMSERIES", {"numseries=3", [&] { EXPECT_EQ(settings.mcmc.chains, 3); }}},
      {"TUNEIN", {"tunein=9", [&] { EXPECT_EQ(settings.mcmc.tune_in, 9); }}},
      {"BURNIN", {"burnin=7", [&] { EXPECT_EQ(settings.mcmc.burn_in, 7); }}},
      {"STEPSIZE", {"stepsize=0.25", [&] { EXPECT_EQ(settings.mcmc.step_size, 0.25); }}},
      {"SEED", {"seed=-42", [&] { EXPECT_EQ(random.seed, -42); }}},
      {"GIBBSIT", {"gibbsit", [&] { EXPECT_TRUE(settings.mcmc.run_length); }}},
      {"MCMCFILE", {"mcmcfile=Chain.bin", [&] { EXPECT_EQ(settings.mcmc.sample_file, "Chain.bin" + blanks246); }}},
      {"MCMCCSVFILE",
       {"mcmccsvfile=runs/S.csv", [&] { EXPECT_EQ(settings.mcmc.summary_file, "runs/S.csv" + std::string(245, ' ')); }}},
  };
  vorl_test::walk_option_rows(
      estimate::estimate_options(), cases, [](const Case& c) { return c.statement; },
      [&](const Case& c) {
        // The DEBUG row turns on a switch that belongs to the job and stays on for later models,
        // so it is cleared before each row.
        job.debug = 0;
        const std::size_t before = listing_text().size();
        run(c.statement);
        // A keyword that is not recognised, or a word that falls back, still lets the model be
        // read. The absence of a warning shows that the statement was really understood.
        EXPECT_FALSE(warned_since(before)) << listing_text().substr(before);
        c.check();
      });
}

// Both fallbacks, SIN and 4, are also the start values of a model, so the settings alone cannot
// show that the words were rejected. The warnings and their order are the real evidence.
TEST_F(EstimateOptions, WordsOutsideTheirListsWarnAndTakeTheFallback) {
  const std::size_t before = listing_text().size();
  run("link=probit varest=bogus");
  EXPECT_EQ(model_.nlink, sm::Link::sin);
  EXPECT_EQ(model_.variance_procedure, 4);
  const std::string added = listing_text().substr(before);
  const std::string w(sm::warn_prefix_listing);
  // Matches a whole warning, from its prefix to the blank and newline that end it, so the padding
  // after SIN belongs to the text.
  const auto at = [&](const std::string& text) { return added.find(w + text + " \n"); };
  ASSERT_NE(at("unidentified LINK function PROBIT"), std::string::npos) << added;
  EXPECT_LT(at("unidentified LINK function PROBIT"), at("LINK function set to SIN          "));
  EXPECT_LT(at("LINK function set to SIN          "), at("unidentified VAREST parameter BOGUS"));
  EXPECT_LT(at("unidentified VAREST parameter BOGUS"), at("VAREST set to 2ndPart "));
  // This last text needs its own check: find() returns npos, the largest value, for a text that is
  // absent, and the comparison just above would then still hold.
  EXPECT_NE(at("VAREST set to 2ndPart "), std::string::npos);
}

TEST_F(EstimateOptions, EveryValueOptionNeedsItsValue) {
  // Walks the program's own table instead of a list kept here, so a value option added to the
  // table is tested without a change to this test.
  for (const estimate::EstimateOption& row : estimate::estimate_options()) {
    if (row.kind == estimate::OptionKind::flag) continue;
    const std::string keyword(row.keyword);
    EXPECT_EQ(fatal(keyword + " ="),
              "The value of the proc estimate option '" + keyword + "' is missing at the end of this statement.");
  }
  // A flag followed by its neighbours' words reads on after the flag alone.
  const std::size_t before = listing_text().size();
  // If QUASI took the next word as its value, NSIG would be lost and stay at its start value of 7.
  run("quasi nsig=3");
  EXPECT_TRUE(settings.quasi);
  EXPECT_EQ(settings.nsig, 3);
  EXPECT_FALSE(warned_since(before));
}

TEST_F(EstimateOptions, SamplerSettingsOutOfRangeAreRefusedWithTheirTexts) {
  // The rows take each limit from both sides, such as 39 and 40 for SAMPLES. Zero is special
  // there: it asks for the default of 10000 and is accepted, while 1 and -5 are refused.
  struct Case {
    const char* options;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"thinchain=0", "THINCHAIN must be 1 or more: a draw is stored every THINCHAIN sweeps. It is 0."},
      {"thinchain=1", nullptr},
      {"samples=39", "SAMPLES must be at least 40 (0 gives 10000): the posterior summaries need 40 draws per chain. "
                     "It is 39."},
      {"samples=-5", "SAMPLES must be at least 40 (0 gives 10000): the posterior summaries need 40 draws per chain. "
                     "It is -5."},
      {"samples=1", "SAMPLES must be at least 40 (0 gives 10000): the posterior summaries need 40 draws per chain. "
                    "It is 1."},
      {"samples=0", nullptr},
      {"samples=40", nullptr},
      {"numseries=0", "NUMSERIES must be 1 or more: it is the number of chains. It is 0."},
      {"numseries=1", nullptr},
      {"tunein=-1", "TUNEIN must not be negative (0 gives 4000). It is -1."},
      {"tunein=0", nullptr},
      {"burnin=-2", "BURNIN must not be negative (0 gives 1000). It is -2."},
      {"burnin=0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // THINCHAIN is kept with the job, so the 0 of the first row could otherwise refuse later rows
    // that do not name it.
    job.estimate_defaults.thinning = 1;
    // MCMC is in every statement because the sampler's settings are checked only for a model that
    // is sampled.
    const std::string options = std::string("mcmc ") + c.options;
    if (c.message) {
      EXPECT_EQ(fatal(options), c.message);
    } else {
      run(options);
      EXPECT_EQ(model_.mcmc, 1);
    }
  }
}

TEST_F(EstimateOptions, TheSettingsAreCheckedAsASetOnceTheStatementIsRead) {
  // Not sampled: the sampler's settings are not checked at all.
  run("samples=5 numseries=0 tunein=-3 thinchain=0");
  // Values out of range are stored as typed, neither corrected nor replaced by a default.
  EXPECT_EQ(settings.mcmc.samples, 5);
  EXPECT_EQ(settings.mcmc.chains, 0);
  // MCMC after the values still has them checked.
  job.estimate_defaults.thinning = 1;
  const std::string samples5 =
      "SAMPLES must be at least 40 (0 gives 10000): the posterior summaries need 40 draws per chain. It is 5.";
  EXPECT_EQ(fatal("samples=5 mcmc"), samples5);
  // The last value of an option is the one checked.
  run("samples=5 samples=50 mcmc");
  EXPECT_EQ(settings.mcmc.samples, 50);
  // Several faults: the error is the first in the order of the checks,
  // whatever the order of the options.
  EXPECT_EQ(fatal("mcmc burnin=-2 tunein=-1 samples=5"), samples5);
  // SAMPLES is left out and keeps its valid start value, so the next check speaks: TUNEIN comes
  // before BURNIN although the statement names BURNIN first.
  EXPECT_EQ(fatal("burnin=-2 mcmc tunein=-1"), "TUNEIN must not be negative (0 gives 4000). It is -1.");
  // THINCHAIN stays for later models: a value that the first model could
  // take without sampling refuses a later model that is sampled.
  run("thinchain=0");
  EXPECT_EQ(job.estimate_defaults.thinning, 0);
  // The statement itself has no THINCHAIN; the 0 comes from the model read just before.
  EXPECT_EQ(fatal("mcmc"), "THINCHAIN must be 1 or more: a draw is stored every THINCHAIN sweeps. It is 0.");
}
