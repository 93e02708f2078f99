// The table of the PROC CHMATRIX options: every row reads its keyword into
// its setting, through the reader that the row names, and every value
// option needs its value.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/text_helpers.h"
#include "input/chmatrix_options.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/option_rows.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

class ChmatrixOptions : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 8;
    job.options.num_threads = 8;
  }
  void TearDown() override {
    job.debug = 0;
    CaptureTest::TearDown();
  }
  // PROC CHMATRIX with these options and two histories (of one group unless
  // given).
  void read(const std::string& options, const std::string& histories = "11010 2;\n10000 1;\n") {
    read_data_set("proc chmatrix " + options + ";\n" + histories + "proc stop;\n");
  }
  std::string warnings_since(std::size_t before) {
    std::string added = listing_text().substr(before);
    std::string w;
    for (std::size_t p = added.find("WARNING"); p != std::string::npos; p = added.find("WARNING", p + 1))
      w += added.substr(p, added.find('\n', p) - p) + "\n";
    return w;
  }
};

const std::string sizes = "occasions=5 groups=1 hist=2 etype=live";

}  // namespace

// One statement per row, and the setting it must leave, written here.
TEST_F(ChmatrixOptions, EveryRowReadsItsKeywordIntoItsSetting) {
  struct Case {
    std::string options;
    std::function<void()> check;
    std::string warnings = "";  // the warnings the statement gives
    std::string histories = "11010 2;\n10000 1;\n";
  };
  const std::map<std::string, Case> cases = {
      {"OCCASIONS", {"groups=1 hist=2 etype=live occasions=5", [&] {
                       EXPECT_EQ(data_set.noccas, 5);
                       EXPECT_EQ(data_set.timint.extent(), 5);
                     }}},
      {"GROUPS", {"occasions=5 hist=2 etype=live groups=3", [&] {
                    EXPECT_EQ(data_set.ngrps, 3);
                    EXPECT_EQ(data_set.glabel(1).text, "Treatment Group 1");
                  }, "", "11010 2 0 1;\n10000 1 1 0;\n"}},
      {"HIST", {"occasions=5 groups=1 etype=live hist=3", [&] { EXPECT_EQ(data_set.encounters.extent(), 2); }}},
      {"ICOVAR", {sizes + " icovar=2", [&] {
                    EXPECT_EQ(data_set.nicovs, 2);
                    EXPECT_EQ(data_set.icname.extent(), 2);
                  }, "", "11010 2 0.5 1;\n10000 1 2 3;\n"}},
      {"STRATA", {sizes + " strata=3", [&] { EXPECT_EQ(data_set.nstrta, 3); }}},
      {"EVENTS", {sizes + " events=4", [&] {
                    EXPECT_EQ(data_set.nevents, 4);
                    EXPECT_EQ(data_set.nstrtaplus, 5);  // the events are states of the tallies
                  }}},
      {"EVENTSP", {sizes + " eventsp=3", [&] {
                     EXPECT_EQ(data_set.neventsp, 3);
                     EXPECT_EQ(data_set.nstrtaplus, 4);
                   }}},
      {"THREADS", {sizes + " threads=2", [&] { EXPECT_EQ(job.options.num_threads, 2); },
                   // The arm's alone: the reader of the data knows none of its words.
                   "WARNING  * *   The chproc option \"THREADS\" was not recognized. \n"
                   "WARNING  * *   The chproc option \"=\" was not recognized. \n"
                   "WARNING  * *   The chproc option \"2\" was not recognized. \n"}},
      {"EVENTSBR", {sizes + " eventsbr=5", [&] { EXPECT_EQ(data_set.neventsbr, 5); }}},
      {"EVENTSLR", {sizes + " eventslr=6", [&] { EXPECT_EQ(data_set.neventslr, 6); }}},
      {"MIXTURES", {sizes + " mixtures=3", [&] { EXPECT_EQ(data_set.nmixtures, 3); }}},
      {"NODES", {sizes + " nodes=20", [&] { EXPECT_EQ(data_set.nodes, 20); }}},
      {"DATACLONES", {sizes + " dataclones=3", [&] {
                        // 2 and 1 animals, each counted three times.
                        EXPECT_EQ(data_set.encounters(1).observed(1), 6.0f);
                        EXPECT_EQ(data_set.encounters(2).observed(1), 3.0f);
                      }}},
      {"ETYPE", {"occasions=5 groups=1 hist=2 etype=Popan", [&] {
                   EXPECT_EQ(data_set.dattyp, 19);
                   EXPECT_EQ(data_set.dt_string, "Popan");
                 }}},
      {"ICMEANS", {sizes + " icmeans", [&] { EXPECT_EQ(data_set.icmeans, 1); }}},
      {"STANDARDIZE", {sizes + " standardize", [&] { EXPECT_EQ(data_set.stdic, 1); }}},
      {"DEBUG", {sizes + " debug", [&] { EXPECT_EQ(job.debug, 1); }}},
      {"NOHIST", {sizes + " nohist", [&] { EXPECT_EQ(listing_text().find("11010"), std::string::npos); }}},
      {"ICUSERSPECIFIED", {sizes + " icuserspecified", [&] {
                             EXPECT_EQ(data_set.dattyp, 1);
                             EXPECT_EQ(data_set.icmeans, 0);
                           }}},
  };
  vorl_test::walk_option_rows(
      input::chmatrix_options(), cases, [](const Case& c) { return c.options; },
      [&](const Case& c) {
        job.debug = 0;
        // A fresh listing for each case (NOHIST looks for the absence of a history).
        TearDown();
        SetUp();
        const std::size_t before = listing_text().size();
        read(c.options, c.histories);
        c.check();
        EXPECT_EQ(warnings_since(before), c.warnings);
      });
}

TEST_F(ChmatrixOptions, EveryValueOptionOfTheReaderNeedsItsValue) {
  for (const input::ChmatrixOption& row : input::chmatrix_options()) {
    if (row.kind == input::ChmatrixKind::flag || row.read_by == input::ChmatrixReader::arm) continue;
    const std::string keyword(row.keyword);
    // The arm passes over a size keyword at the end; the reader refuses it.
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { read(sizes + " " + keyword); }),
              "The option " + keyword + " needs a value: " + keyword + "= and the value.");
  }
  // THREADS at the end is passed over by the arm and unknown to the reader.
  const std::size_t before = listing_text().size();
  read(sizes + " threads");
  EXPECT_EQ(warnings_since(before), "WARNING  * *   The chproc option \"THREADS\" was not recognized. \n");
  EXPECT_EQ(job.options.num_threads, 8);
}

TEST_F(ChmatrixOptions, TheArmAcceptsNoEventsBeforeTheDataTypeIsKnownAndTheReaderDecides) {
  // Both readers refuse what no data type accepts.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read(sizes + " events=-1"); }), "Invalid value for EVENTS=-1");
  // EVENTS=0 passes the arm and is refused by the reader for data type 1 ...
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read(sizes + " events=0"); }), "Invalid value for EVENTS=0");
  // ... and accepted after the Barker type with state uncertainty.
  read("occasions=5 groups=1 hist=2 etype=msuncbarker events=0", "");
  EXPECT_EQ(data_set.nevents, 0);
  // NODES outside its range warns and takes 101, at either end.
  for (const char* nodes : {"9", "513"}) {
    job.chmatrix_nodes = 20;
    const std::size_t before = listing_text().size();
    read(sizes + " nodes=" + nodes);
    EXPECT_EQ(data_set.nodes, 101);
    EXPECT_EQ(warnings_since(before),
              std::string("WARNING  * *   Invalid value for NODES = \"") + nodes + "\", reset to 101. \n");
  }
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("occasions=5 groups=-2 hist=2 etype=live"); }),
            "The value of GROUPS= may not be negative: -2");
}

TEST_F(ChmatrixOptions, AStatementWithoutARequiredOptionIsRefusedOnceItIsRead) {
  const std::map<std::string, std::pair<std::string, std::string>> left_out = {
      {"OCCASIONS", {"groups=1 hist=2 etype=live", "No OCCASIONS= specified."}},
      {"GROUPS", {"occasions=5 hist=2 etype=live", "No GROUPS= specified."}},
      {"HIST", {"occasions=5 groups=1 etype=live", "No HIST= specified."}},
      {"ETYPE", {"occasions=5 groups=1 hist=2", "No ETYPE= specified."}},
  };
  std::set<std::string> required;
  for (const input::ChmatrixOption& row : input::chmatrix_options())
    if (row.given != nullptr) required.insert(std::string(row.keyword));
  EXPECT_EQ(required, (std::set<std::string>{"OCCASIONS", "GROUPS", "HIST", "ETYPE"}));
  for (const auto& [keyword, c] : left_out)
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { read(c.first); }), c.second) << keyword;
  // 0 is no value; several left out: the first in the order of the table,
  // whatever the order of the statement.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("occasions=0 groups=1 hist=2 etype=live"); }), "No OCCASIONS= specified.");
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("etype=live hist=0"); }), "No OCCASIONS= specified.");
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("hist=0 occasions=5"); }), "No GROUPS= specified.");
  // The sizes are refused before the reader of the data runs: an unknown
  // data type is not reached.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("occasions=5 groups=1 etype=nonesuch"); }), "No HIST= specified.");
}
