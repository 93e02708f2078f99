// The PROC CHMATRIX statement: options, data-type keywords, defaults.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "driver/vorl_job.h"
#include "input/xmatrx.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
// Runs PROC CHMATRIX statements through the reader and checks what the options leave in data_set,
// which warnings they cause and which values stop the job. The tests go through read, that is
// through a complete job, except that EveryKeywordSelectsItsDataType calls xmatrx_select_type
// directly and has to reset the state it works on itself. Options take effect from left to right,
// so whether a value is accepted can depend on the ETYPE= before it. NODES= outlives its data set
// in job.chmatrix_nodes, while the extra arrays of a data type are released by the next read.
class Chmatrix : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 8;
  }
  void read(const std::string& statement) {
    read_data_set(statement + "\nproc stop;\n");
  }
};
}  // namespace

TEST_F(Chmatrix, UnknownOptionsAndBadNodesWarn) {
  read("proc chmatrix occasions=5 groups=1 hist=1 etype=live nodes=9 foo;");
  std::string l = listing_text();
  EXPECT_NE(l.find("  * *  WARNING  * *   The chproc option \"FOO\" was not recognized. \n"), std::string::npos);
  EXPECT_NE(l.find("  * *  WARNING  * *   Invalid value for NODES = \"9\", reset to 101. \n"), std::string::npos);
  // A bad NODES= does not stop the job: 9 is just below the smallest value taken, 10, so 101
  // replaces it and the statement is read on.
  EXPECT_EQ(data_set.nodes, 101);
  EXPECT_EQ(data_set.dattyp, 1);

  // THREADS=4 is the job driver's: the reader warns for each of its words.
  read("proc chmatrix threads=4 occasions=5 groups=1 hist=1 etype=live;");
  l = listing_text();
  for (const char* w : {"\"THREADS\"", "\"=\"", "\"4\""})
    EXPECT_NE(l.find(std::string("The chproc option ") + w + " was not recognized."), std::string::npos) << w;
}

TEST_F(Chmatrix, NodesStayForLaterDataSets) {
  read("proc chmatrix occasions=5 groups=1 hist=1 etype=live nodes=512;");
  EXPECT_EQ(data_set.nodes, 512);
  read("proc chmatrix occasions=5 groups=1 hist=1 etype=live;");
  // The statement has no NODES= here; the 512 comes from job.chmatrix_nodes, where the read before
  // left it.
  EXPECT_EQ(data_set.nodes, 512);
  EXPECT_EQ(job.chmatrix_nodes, 512);
  read("proc chmatrix occasions=5 groups=1 hist=1 etype=live nodes=10;");
  EXPECT_EQ(data_set.nodes, 10);
  EXPECT_EQ(job.chmatrix_nodes, 10);
  // 513 is just past the largest value taken, 512. The reset to 101 also overwrites the remembered
  // 10, so a bad value does not fall back on the last good one.
  read("proc chmatrix occasions=5 groups=1 hist=1 etype=live nodes=513;");
  EXPECT_EQ(data_set.nodes, 101);
  EXPECT_EQ(job.chmatrix_nodes, 101);
}

TEST_F(Chmatrix, RangesOfTheOptionValues) {
  // The rows probe both sides of the limits: STRATA= takes 2 to 96, MIXTURES= takes 256 but
  // neither 0 nor 257, and EVENTSP= takes the 0 that EVENTS= refuses after this type.
  struct Case {
    const char* options;
    const char* fatal;  // nullptr: accepted
  } cases[] = {
      {"strata=1", "Invalid value for NSTRATA=1"},
      {"strata=97", "Invalid value for NSTRATA=97"},
      {"strata=2", nullptr},
      {"strata=96", nullptr},
      {"mixtures=0", "Invalid value for MIXTURES=0"},
      {"mixtures=257", "Invalid value for MIXTURES=257"},
      {"mixtures=256", nullptr},
      {"events=0", "Invalid value for EVENTS=0"},
      {"events=257", "Invalid value for EVENTS=257"},
      {"eventsp=0", nullptr},
      {"eventsp=257", "Invalid value for EVENTSP=257"},
      {"eventsp=-1", "Invalid value for EVENTSP=-1"},
      {"eventsbr=257", "Invalid value for EVENTSBR=257"},
      {"eventslr=-1", "Invalid value for EVENTSLR=-1"},
      {"etype=xyz", "Invalid value of ETYPE = \"XYZ\" was specified."},
      {"icuserspecified", nullptr},
  };
  for (auto c : cases) {
    const std::string statement = std::string("proc chmatrix occasions=5 groups=1 hist=2 etype=live ") + c.options + ";";
    if (c.fatal) {
      EXPECT_EQ(vorl_test::fatal_error(job, [&] { read(statement); }), c.fatal) << c.options;
    } else {
      // The listing still holds what earlier cases wrote, so the search for a warning starts at
      // the length it had before this read.
      std::size_t before = listing_text().size();
      read(statement);
      EXPECT_EQ(listing_text().find("WARNING", before), std::string::npos) << c.options;
    }
  }
}

TEST_F(Chmatrix, EventsZeroOnlyAfterTheBarkerTypesWithStateUncertainty) {
  read("proc chmatrix occasions=5 groups=1 hist=2 etype=msuncbarker events=0;");
  EXPECT_EQ(data_set.nevents, 0);
  EXPECT_EQ(data_set.dattyp, 179);
  // The same two options in the other order: when EVENTS=0 is read, the type that would permit it
  // is not yet selected, so the zero is refused.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("proc chmatrix occasions=5 groups=1 hist=2 events=0 etype=msuncbarker;"); }),
            "Invalid value for EVENTS=0");
}

TEST_F(Chmatrix, MissingDataTypeOrValueIsFatal) {
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("proc chmatrix occasions=5 groups=1 hist=2;"); }), "No ETYPE= specified.");
  // rfind with position 0 returns 0 only when the message begins with these words; whatever
  // follows them is left open.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read("proc chmatrix occasions=5 groups=1 hist=2 etype=live nodes;"); })
                .rfind("The option NODES needs a value", 0),
            0u);
}

TEST_F(Chmatrix, KeywordTypedInLowerCaseIsKeptAsTyped) {
  read("proc chmatrix occasions=5 groups=1 hist=2 etype=popan;");
  EXPECT_EQ(data_set.dattyp, 19);
  EXPECT_EQ(data_set.dt_string, "popan");
  // HUGGINS then LIVE: data type 1 keeps the submodel of HUGGINS.
  read("proc chmatrix occasions=5 groups=1 hist=2 etype=huggins etype=live;");
  EXPECT_EQ(data_set.dattyp, 1);
  EXPECT_EQ(data_set.closedmodel, closed_models::ClosedModel::huggins);
  EXPECT_EQ(data_set.strata.substr(0, 4), "10. ");
}

TEST_F(Chmatrix, GroupLabelsAndIntervals) {
  // The last group is the control. The groups before it are numbered only when there are two or
  // more of them, so 2 groups give a plain Treatment Group.
  struct Case {
    int groups;
    std::vector<std::string> labels;
  } cases[] = {{1, {"Control Group"}},
               {2, {"Treatment Group", "Control Group"}},
               {3, {"Treatment Group 1", "Treatment Group 2", "Control Group"}}};
  for (const auto& c : cases) {
    read("proc chmatrix occasions=4 groups=" + std::to_string(c.groups) + " hist=2 etype=live;");
    for (int g = 1; g <= c.groups; ++g) EXPECT_EQ(data_set.glabel(g).text, c.labels[static_cast<std::size_t>(g - 1)]);
    for (float t : data_set.timint) EXPECT_EQ(t, 1.0f);
  }
}

TEST_F(Chmatrix, EveryKeywordSelectsItsDataType) {
  // The attributes of every data type, from their own tables: history layout,
  // default codes and the random-effects types.
  const std::set<int> two_characters = {2,   3,   4,   6,   8,   10,  18,  20,  21,  24,  43,  44,
                                        45,  46,  47,  48,  113, 115, 117, 118, 137, 138, 139, 140,
                                        141, 155, 160, 162, 171, 172, 173, 174, 176, 177, 179, 180};
  const std::set<int> random_effects = {114, 115, 120, 135, 136, 138, 140, 145, 146, 147, 148, 149, 150, 151, 152,
                                        153, 154, 155, 158, 159, 160, 161, 162, 169, 171, 172, 173, 174, 181, 182};
  std::set<int> types;
  std::set<std::string> words;
  struct Word {
    std::string_view word;
    int type;
  };
  std::vector<Word> all;
  for (int t = 1; t <= datatypes::count; ++t) {
    all.push_back({datatypes::of(t).keyword, t});
    if (!datatypes::of(t).alias.empty()) all.push_back({datatypes::of(t).alias, t});
  }
  for (const auto& k : all) {
    words.insert(std::string(k.word));
    types.insert(k.type);
    // A type without codes of its own leaves strata as it finds it, and closedmodel can survive a
    // change of type, so both go back to their starting values. Otherwise the long codes of
    // POISSONMR could show up under a later keyword.
    data_set.strata = std::string("10") + std::string(94, ' ');
    data_set.closedmodel = closed_models::ClosedModel::none;
    // A new call object for each word keeps a gauss_hermite set by one random-effects type from
    // carrying over to the next.
    XmatrxCall call;
    call.job = &job;
    EXPECT_EQ(xmatrx_select_type(data_set, std::string(k.word), call), k.type) << k.word;
    EXPECT_EQ(data_set.liveeh, two_characters.count(k.type) ? 0 : 1) << k.word;
    EXPECT_EQ(call.gauss_hermite, random_effects.count(k.type) == 1) << k.word;
    EXPECT_EQ(data_set.strata.size(), 96u);
    const auto& a = datatypes::of(k.type);
    if (a.codes.empty())
      EXPECT_EQ(data_set.strata.substr(0, 3), "10 ") << k.word;
    else
      EXPECT_EQ(std::string(sm::trim_right(data_set.strata)), a.codes) << k.word;
  }
  // 185 keywords and 4 further words that are aliases. words is a set, so a word listed for two
  // types would be counted once and lower the number.
  EXPECT_EQ(words.size(), 189u);
  EXPECT_EQ(types.size(), 185u);
  // With 185 distinct numbers, a smallest of 1 and a largest of 185 leave no gap.
  EXPECT_EQ(*types.begin(), 1);
  EXPECT_EQ(*types.rbegin(), 185);

  // The loop above takes its expected codes from the catalogue itself, so a wrong entry there
  // would agree with itself; these rows are written out and would show it.
  struct Case {
    const char* word;
    int type, layout, submodel;
    const char* codes;
  } known[] = {{"CJS", 1, 1, 0, "10."},         {"LIVE", 1, 1, 0, "10."},       {"KNOWN", 4, 0, 0, "10."},
               {"RADIOS", 4, 0, 0, "10."},      {"MULTISTRATA", 9, 1, 0, "10"}, {"CLOSED", 5, 1, 1, "10"},
               {"HUGGINS", 12, 1, 2, "10."},    {"POISSONMR", 115, 0, 0, "0123456789+-."},
               {"ZIUNIDPOISSONMRWITHIN", 171, 0, 0, "0123456789+-.*"},
               {"HUGGINSRE", 145, 1, 13, "10."}, {"IDHUGFULLHET", 54, 1, 12, "10."}};
  for (auto c : known) {
    data_set.strata = std::string("10") + std::string(94, ' ');
    data_set.closedmodel = closed_models::ClosedModel::none;
    XmatrxCall call;
    call.job = &job;
    EXPECT_EQ(xmatrx_select_type(data_set, c.word, call), c.type);
    EXPECT_EQ(data_set.liveeh, c.layout) << c.word;
    EXPECT_EQ(closed_models::number(data_set.closedmodel), c.submodel) << c.word;
    EXPECT_EQ(std::string(sm::trim_right(data_set.strata)), c.codes) << c.word;
  }
}

TEST_F(Chmatrix, ExtraArraysOfTheDataType) {
  read("proc chmatrix occasions=6 groups=2 hist=3 etype=poissonmr;");
  // These five tables have a row per occasion and a column per group, and must start at zero.
  for (auto* a : {&data_set.unmarked, &data_set.markunid, &data_set.markknwn, &data_set.nstar, &data_set.cstar}) {
    ASSERT_TRUE(a->allocated());
    EXPECT_EQ(a->extent(1), 6);
    EXPECT_EQ(a->extent(2), 2);
    for (double v : *a) EXPECT_EQ(v, 0.0);
  }
  EXPECT_FALSE(data_set.tmarked.allocated());
  read("proc chmatrix etype=hmmmsjollyseber occasions=4 groups=1 hist=3 strata=2 events=3;");
  EXPECT_EQ(data_set.nstarstate.extent(2), 5);
  EXPECT_FALSE(data_set.unmarked.allocated());  // released with the previous data set
  // One value per record read, whatever HIST= allows.
  read("proc chmatrix occasions=4 groups=1 hist=3 etype=densitypc;");
  ASSERT_TRUE(data_set.nlocations.allocated());
  // No record follows the statement, so the array is allocated with length 0; being allocated does
  // not mean that it holds values.
  EXPECT_EQ(data_set.nlocations.extent(), 0);
  read("proc chmatrix occasions=4 groups=1 hist=7000000 etype=densitypc;\n 1101 3 5 1;\n 1011 . 4 2;");
  EXPECT_EQ(data_set.nlocations.extent(), 2);
  EXPECT_EQ(data_set.ninside.extent(), 2);
  // Of the record 1011 . 4 2, nlocations keeps the second number after the history, and the dot
  // before it is accepted as a missing value.
  EXPECT_EQ(data_set.nlocations(2), 4.0);
  // The same keyword twice: the warnings of an allocated array, which is kept.
  read("proc chmatrix occasions=4 groups=1 hist=7 etype=densitypc etype=densitypc;\n 1101 3 5 1;");
  EXPECT_NE(listing_text().find("Error number 5014 from memory allocation of NLOCATIONS and NINSIDE."),
            std::string::npos);
  EXPECT_EQ(data_set.nlocations.extent(), 1);
}
