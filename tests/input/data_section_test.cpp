// The data section of PROC CHMATRIX: data statements, records, the report at
// its end and the checks of all histories.
#include <gtest/gtest.h>

#include "base/dimensions.h"
#include "base/job.h"
#include "driver/vorl_job.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
// Each test feeds a complete PROC CHMATRIX input through read() and then looks at data_set, the
// listing or the screen copy. A test may read several inputs in turn; the checks after each read
// concern the data set that the latest statement set up.
class DataSection : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // Set after the base class has run, so that its setup cannot overwrite the limit.
    job.options.num_max_threads = 1;
  }
  // Runs PROC CHMATRIX on the statement and data lines (a PROC STOP is added).
  void read(const std::string& text) {
    // The line break in front means that the text need not end in one, and the PROC STOP ends the
    // data section, which brings on the report and the checks of all histories.
    read_data_set(text + "\nproc stop;\n");
  }
  // Joins the two-character cells of record i. A live history of one character per occasion is
  // stored as pairs, each character followed by a 0, so 11010 comes back as 1010001000, twice its
  // length.
  std::string hist(int i) {
    std::string h;
    for (auto c : data_set.encounters(i).enc_hist) h += std::string{c[0], c[1]};
    return h;
  }
  // Runs the input in a child and returns the fatal message of the listing.
  std::string fatal(const std::string& text) {
    return vorl_test::fatal_error([&] { read(text); });
  }
};
// HIST= is an upper limit and not an exact count: the tests read one or two records under it
// without complaint, and a fourth distinct one is fatal.
const char* const live5 = "proc chmatrix occasions=5 groups=1 hist=3 etype=live;\n";
}  // namespace

TEST_F(DataSection, LiveRecapturesArePooledAndReported) {
  read(std::string(live5) + "11010 12;\n10000 30;\n11010 3;");
  EXPECT_EQ(data_set.nhist, 2);
  // Records 1 and 3 carry the same history, so their frequencies are added: 12 + 3 = 15. The
  // pooled record keeps the place of the first, and 10000 becomes number 2.
  EXPECT_EQ(data_set.encounters(1).observed(1), 15.0f);
  EXPECT_EQ(hist(1), "1010001000");
  EXPECT_EQ(data_set.encounters(2).observed(1), 30.0f);
  // Both histories are first released on occasion 1, so the release tally takes all the animals:
  // 15 + 30 = 45.
  EXPECT_EQ(data_set.u(1, 1, 1), 45.0f);
  std::string l = listing_text();
  EXPECT_NE(l.find("\n             The following encounter history is a duplicate of number 1 above.\n"),
            std::string::npos);
  EXPECT_NE(l.find("At least a pair of the encounter histories are duplicates."), std::string::npos);
  EXPECT_NE(l.find("\n\n      Number of unique encounter histories read was 2.\n"
                   "\n      Number of individual covariates read was 0.\n"
                   "      Time interval lengths are all equal to 1.\n"),
            std::string::npos);
  // The screen gets the same three sentences as the listing, but with a smaller indent and no
  // blank lines between them.
  EXPECT_NE(screen().find("   Number of unique encounter histories read was 2.\n"
                          "   Number of individual covariates read was 0.\n"
                          "   Time interval lengths are all equal to 1.\n"),
            std::string::npos);
}

TEST_F(DataSection, SixHistoriesOfFiveOccasions) {
  // Room for ten histories and six distinct ones given: nhist must be the number read and not the
  // number declared.
  read("proc chmatrix occasions=5 groups=1 hist=10 etype=live;\n"
       "11010 12;\n10000 30;\n01101 4;\n00111 2;\n10101 5;\n01001 7;");
  EXPECT_EQ(data_set.nhist, 6);
  EXPECT_NE(listing_text().find("Number of unique encounter histories read was 6."), std::string::npos);
}

TEST_F(DataSection, CovariatesKeepOneRecordPerAnimal) {
  // Records 1 and 3 have the same history but different weights, 2.5 and 3. Pooling them would
  // lose a weight, so with covariates all three stay apart and no duplicate is reported.
  read("proc chmatrix occasions=5 groups=1 hist=3 etype=live icovar=1;\n"
       "icovariates weight;\n11010 1 2.5;\n10000 1 .;\n11010 1 3;");
  EXPECT_EQ(data_set.nhist, 3);
  // The name was given in lower case; it is stored in capitals.
  EXPECT_EQ(data_set.icname(1).text, "WEIGHT");
  EXPECT_EQ(data_set.encounters(1).ind_covariates(1), 2.5);
  // The two known weights give (2.5 + 3) / 2 = 2.75.
  EXPECT_EQ(data_set.encounters(2).ind_covariates(1), 2.75);  // missing: the mean of the others
  EXPECT_EQ(data_set.encounters(3).ind_covariates(1), 3.0);
  EXPECT_EQ(listing_text().find("duplicate"), std::string::npos);
  EXPECT_NE(listing_text().find("Number of individual covariates read was 1."), std::string::npos);
}

TEST_F(DataSection, FrequenciesLossesAndClones) {
  // Two groups, so each record has two frequencies. The first and third records share a history
  // and are pooled before the checks: group 1 gets 2.5 and 1, group 2 gets a loss of 1 and 2
  // observed. DATACLONES=3 then triples every number.
  read("proc chmatrix occasions=5 groups=2 hist=5 etype=live dataclones=3;\n"
       "11010 2.5 -1;\n0.100 0 4;\n11010 1 2 9;");
  EXPECT_EQ(data_set.encounters(1).observed(1), 10.5f);  // (2.5 + 1) x 3
  EXPECT_EQ(data_set.encounters(1).lost_on_capture(2), 3.0f);
  // The loss is tallied apart from the observed releases, by the occasion of first release and the
  // group: 1 x 3 on occasion 1 in group 2.
  EXPECT_EQ(data_set.ul(1, 2, 1), 3.0f);
  EXPECT_EQ(data_set.u(3, 2, 1), 12.0f);  // first release of 0.100 at occasion 3
  // Set by the dot in 0.100.
  EXPECT_EQ(data_set.lmissdots, 1);
  // The third record has a 9 left over after its two frequencies, and no covariates are declared.
  // The value is only counted and reported; the record itself is kept, since its 1 is part of the
  // 10.5 above.
  EXPECT_NE(listing_text().find("Number of encounter history records found with extra individual covariate values was 1."),
            std::string::npos);

  // Dead recoveries: a negative frequency whose last encounter is a recovery counts as observed.
  read("proc chmatrix occasions=2 groups=1 hist=2 etype=dead;\n1001 -3;");
  // The pairs of 1001 are 10 and 01, so the last encounter stands in the second column of its
  // pair, that of the recoveries. The minus sign then does not make the animals losses, and 3 are
  // observed.
  EXPECT_EQ(data_set.encounters(1).observed(1), 3.0f);
  // Mark-resight logit-normal: negative frequencies are warned about and counted as positive.
  read("proc chmatrix occasions=2 groups=1 hist=2 etype=logitnormalmr;\n11 -2;");
  EXPECT_EQ(data_set.encounters(1).observed(1), 2.0f);
  EXPECT_NE(listing_text().find("This data type cannot have negative frequencies. Set to positive. Use dots in the "
                           "encounter history instead."),
            std::string::npos);
  // A record without any animals is warned about by its record index.
  read(std::string(live5) + "11010 0;");
  EXPECT_NE(listing_text().find("History number 1 has zero values for all groups.  Mistake to be fixed?"),
            std::string::npos);
}

TEST_F(DataSection, DensityRecordsEachTakeARecord) {
  // For this data type three numbers follow the history: those inside the grid, the locations and
  // the frequency. Here that is 3 of 5 locations for one animal, and then a dot for the first
  // number.
  read("proc chmatrix occasions=4 groups=1 hist=3 etype=densitypc;\n1101 3 5 1;\n1101 . 5 1;");
  // The same history twice without pooling, because the inside and location counts belong to each
  // record separately.
  EXPECT_EQ(data_set.nhist, 2);
  EXPECT_EQ(data_set.ninside(1), 3.0);
  EXPECT_EQ(data_set.nlocations(1), 5.0);
  // A dot for the number inside is stored as 0.
  EXPECT_EQ(data_set.ninside(2), 0.0);
  EXPECT_EQ(listing_text().find("duplicate"), std::string::npos);
}

TEST_F(DataSection, DataStatements) {
  // One input with good and faulty statements mixed. The faulty ones give only a warning and
  // reading goes on, so the later statements and the record must still take effect.
  read("proc chmatrix occasions=4 groups=2 hist=3 etype=live;\n"
       "GLABEL(2)= Males;\nglabel(5)=X;\nareas 1.5 2;\ntime intervals 1 2 1;\nknown survival group=1;\n"
       "1101 1 1;");
  // Index 5 is above the two groups and is brought down to the last one, so X replaces the label
  // given to group 2 just before. The next input leaves that statement out to show the first
  // label.
  EXPECT_EQ(data_set.glabel(2).text, "X");
  EXPECT_EQ(data_set.areas(1), 1.5);
  EXPECT_EQ(data_set.areas(2), 2.0);
  EXPECT_EQ(data_set.timint(2), 2.0f);
  // One interval of 2 among the 1s is enough to mark the lengths as varying.
  EXPECT_EQ(data_set.timevy, 1);
  std::string l = listing_text();
  EXPECT_NE(l.find("Value of group exceeds GROUPS= value."), std::string::npos);
  EXPECT_NE(l.find("Unknown statement starting with \"KNOWN\" and \"SURVIVAL\"."), std::string::npos);
  EXPECT_NE(l.find("Time interval lengths vary and/or not equal to 1."), std::string::npos);

  read("proc chmatrix occasions=4 groups=2 hist=3 etype=live;\nGLABEL(2)= Males;\n1101 1 1;");
  // The blank after the equals sign is part of the label.
  EXPECT_EQ(data_set.glabel(2).text, " Males");
  EXPECT_EQ(data_set.timevy, 0);
  read("proc chmatrix occasions=4 groups=1 hist=3 etype=live;\ntime intervals 1.0005 1.0005 1.0005;\n1101 1;");
  // Lengths are compared with 1 with some tolerance: 1.0005 still counts as equal to 1.
  EXPECT_EQ(data_set.timevy, 0);
  read("proc chmatrix occasions=4 groups=1 hist=3 etype=robust;\ntime intervals 1 0 1;\n1101 1;");
  // The robust design accepts an interval of length 0, which the live type refuses as a fatal
  // error.
  EXPECT_EQ(data_set.timint(2), 0.0f);
}

TEST_F(DataSection, StrataCodesCompletedByDataType) {
  // The same three codes, A B C, under five data types. Each type adds its own characters, such as
  // 0 and the dot, lower-case copies or a U, and their order in the string is checked as well.
  struct Case {
    const char* etype;
    const char* allowed;
  } cases[] = {{"multistrata", "ABC0."}, {"rdms2misclass", "ABCabc0."}, {"msbarker", "ABCUabcu0."},
               {"mslivedead", "ABC01"},  {"rdmsoccupancy", "0ABC."}};
  for (auto c : cases) {
    read(std::string("proc chmatrix occasions=2 groups=1 hist=1 strata=3 etype=") + c.etype +
         ";\nstrata A B C;\nproc stop;");
    // Only as many characters as the expected text has are compared; whatever follows them in
    // strata is left unchecked.
    EXPECT_EQ(data_set.strata.substr(0, std::string(c.allowed).size()), c.allowed) << c.etype;
  }
}

TEST_F(DataSection, MarkResightTallies) {
  // Two groups on three occasions with every count doubled by DATACLONES=2. The group is written
  // once as group=2 and once as group 1, and both forms are understood.
  read("proc chmatrix occasions=3 groups=2 hist=2 etype=poissonmr dataclones=2;\n"
       "unmarked seen group=2;\n3 5 4;\nknown marks group 1;\n1;\n11+0-0 1 1;");
  // The values 3 5 4 fill occasions 1 to 3 of group 2 and are doubled, giving 6 on the first and 8
  // on the third.
  EXPECT_EQ(data_set.unmarked(1, 2), 6.0);
  EXPECT_EQ(data_set.unmarked(3, 2), 8.0);
  EXPECT_EQ(data_set.markknwn(1, 1), 2.0);
  // Only one value was given for the known marks, so the occasions after the first stay 0.
  EXPECT_EQ(data_set.markknwn(2, 1), 0.0);
}

// Each input has one fault and must stop with exactly this message, so the wording is part of the
// check. Some cases work by a count: 1101 has four characters for five occasions, and four
// occasions of dead recoveries need four time intervals where live recaptures need three. A group
// of -1 is treated like a missing one.
TEST_F(DataSection, FatalRecordAndStatementFaults) {
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {std::string(live5) + "1101 5;", "History number 1 is not the correct length of 5."},
      {std::string(live5) + "11A10 5;", "History number 1 Encounter history must consist of only these characters: \"10.\"."},
      {std::string(live5) + "00000 4;", "History number 1 Animal was never released: 00000"},
      {std::string(live5) + "00000 -2;", "History number 1 Animal was never released: 00000"},
      {std::string(live5) + "11010 1;\n10000 1;\n01000 1;\n00100 1;", "More histories found than specified on PROC card."},
      {"proc chmatrix occasions=5 groups=2 hist=3 etype=live;\n11010 5;",
       "History number 1 Not enough group counts specified on the encounter history."},
      {"proc chmatrix occasions=5 groups=1 hist=3 icovar=2 etype=live;\n11010 5 1;",
       "History number 1 Not enough individual covariates specified on the encounter history."},
      {"proc chmatrix occasions=5 groups=1 hist=3 icovar=2 etype=live;\n11010 5 1 2;\n11010 1 1 1;\n10000 1 1 1;\n"
       "10000 1 1 1;",
       "Error from findloc finding a blank history."},
      {"proc chmatrix occasions=4 groups=1 hist=3 etype=densitypc;\n1101 6 5 1;",
       "History number 1 Number inside grid > number of locations on the encounter history."},
      {"proc chmatrix occasions=3 groups=1 hist=3 strata=2 etype=multistrata;\nstrata A B;\nC00 1;",
       "History number 1 Encounter history must consist of only these characters: \"AB0.\"."},
      {"proc chmatrix occasions=3 groups=1 hist=3 strata=2 etype=multistrata;\nstrata A B;\n0.0 1;",
       "History number 1 Animal was never released: 0.0"},
      {"proc chmatrix occasions=3 groups=1 hist=3 strata=2 etype=multistrata;\nstrata A B;\n.0. 1;",
       "History number 1 Animal was never released: .0."},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=dead;\n1010 1;",
       "History number 1 Data type for dead recoveries, but both live and dead encounters found."},
      {"proc chmatrix occasions=3 groups=1 hist=3 etype=joint;\n100110 1;",
       "History number 1 Live recaptures after a dead recovery: 100110"},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=bto;\n1000 1;",
       "Data type declared BTO, but capture history has no dead recovery:1000"},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=barker;\n0210 5;",
       "History number 1 Barker data with first encounter not a live capture: 0210"},
      {"proc chmatrix occasions=2 groups=1 hist=3 strata=2 etype=msbarker;\nstrata A B;\nAB00 1;",
       "History number 1 Incorrect stratum transition \"A\" in history:AB00"},
      {"proc chmatrix occasions=2 groups=1 hist=3 strata=2 etype=msbarker;\nstrata A B;\nA.00 1;",
       "History number 1 Cannot have dots in the Dead columns of the encounter history:A.00"},
      {"proc chmatrix occasions=2 groups=1 hist=3 strata=3 etype=multistrata;\nstrata A B;",
       "Number of strata codes does not match number on PROC CHMATRIX statement."},
      {"proc chmatrix occasions=2 groups=2 hist=3 etype=live;\nareas 1.5;",
       "Number of areas specified does not match number of groups."},
      {"proc chmatrix occasions=2 groups=2 hist=3 etype=live;\nareas 1.5 0;", "Area cannot be equal to zero."},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=live icovar=3;\nicovariates weight age;",
       "Number of individual covariate names does not match number on PROC CHMATRIX statement."},
      {"proc chmatrix occasions=4 groups=1 hist=3 etype=live;\ntime intervals 1 0 1;",
       "Time Interval Length was equal to zero for value \"0\"."},
      // A negative length is refused for every data type, also where a zero
      // one is allowed (it would raise a survival to a negative power).
      {"proc chmatrix occasions=4 groups=1 hist=3 etype=live;\ntime intervals 1 -0.5 1;",
       "Time Interval Length was negative for value \"-0.5\"."},
      {"proc chmatrix occasions=4 groups=1 hist=3 etype=robust;\ntime intervals 1 0 -1;",
       "Time Interval Length was negative for value \"-1\"."},
      {"proc chmatrix occasions=4 groups=1 hist=3 etype=dead;\ntime intervals 1 1 1;",
       "Not enough time interval values specified."},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=poissonmr;\nunmarked seen group=1;\n3 5 4;",
       "Number of unmarked seen values specified > number of occacsions."},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=poissonmr;\nknown marks;\n3 5;",
       "Group # for this known marks data matrix was not specified."},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=poissonmr;\nknown marks group=-1;\n3 5;",
       "Group # for this known marks data matrix was not specified."},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=poissonmr;\nmarked unidentified group=2;\n3 5;",
       "Group # for this marked unidentified data matrix is > number of groups specified."},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=live;\nunmarked seen group=1;\n3 5;",
       "The unmarked seen statement does not apply to data type 1."},
      {"proc chmatrix occasions=2 groups=1 hist=3 etype=live;\nnest;", "Data type must be nest success to enter "
                                                                      "encounter histories in this format."},
      // A release in a lower-case state of the Barker design with state
      // uncertainty needs extra states in the release tallies (EVENTSP=).
      {"proc chmatrix occasions=2 groups=1 hist=3 strata=2 etype=msuncbarker events=0;\nstrata A B;\na000 1;",
       "History number 1 Release code a has no place among the strata and extra states of this data type."},
      // More strata codes than the 96 allowed characters can hold with the data type's additions.
      {"proc chmatrix occasions=2 groups=1 hist=3 strata=60 etype=rdms2misclass;\nstrata " +
           [] {
             std::string w;
             // Sixty different codes, 26 capitals, 10 digits and 24 small letters, to agree with
             // STRATA=60; any other number would bring the message about the number of codes
             // instead. This data type also adds lower-case copies, as the strata test shows with
             // ABCabc0., which is what takes the string past 96.
             const std::string codes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwx";
             // The STRATA statement takes its codes separated by blanks.
             for (char c : codes) w += std::string(1, c) + " ";
             return w;
           }() +
           ";",
       "Too many strata codes: with the codes this data type adds they exceed 96 characters."},
  };
  // The input is printed with a failure, as the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(fatal(c.input), c.message) << c.input;
}

TEST_F(DataSection, LiveOnlyNoticesForLiveDeadDesigns) {
  // In pairs these are 10 10 00 and 10 00 10: a second column is never filled, so there is no
  // recovery in the data.
  read("proc chmatrix occasions=3 groups=1 hist=3 etype=joint;\n101000 1;\n100010 1;");
  EXPECT_NE(listing_text().find("Data type declared BOTH, but only live found."), std::string::npos);
  // In pairs this is 10 01 00. The first capture is the release and does not count as a live
  // recapture, so only the recovery is found.
  read("proc chmatrix occasions=3 groups=1 hist=3 etype=joint;\n100100 1;");
  EXPECT_NE(listing_text().find("Data type declared BOTH, but only dead found."), std::string::npos);
}

TEST_F(DataSection, NoHistEchoesNoRecords) {
  read("proc chmatrix occasions=5 groups=1 hist=3 etype=live nohist;\n11010 12;\n11010 3;");
  std::string l = listing_text();
  EXPECT_EQ(l.find("11010"), std::string::npos);
  // The notice of a duplicate comes with the echo of its record, so it disappears too, although
  // the second record repeats the first.
  EXPECT_EQ(l.find("duplicate of number"), std::string::npos);
  EXPECT_EQ(listing.noecho, 0);  // given back at the PROC statement
}

// The Barker multi-state design with state uncertainty reads its event codes
// by kind, and refuses the codes that fit no outcome of an interval.
TEST_F(DataSection, BarkerUncertaintyRefusesCodesThatFitNoOutcome) {
  // EVENTS=3 must be the sum of the three kinds, 1 + 1 + 1. The STRATA statement then lists the
  // two states and after them the event codes in the order of the kinds: 1 for a capture, 2 for a
  // resighting and 3 for a recovery. The cases below rely on these meanings.
  const std::string head =
      "proc chmatrix occasions=2 groups=1 hist=3 strata=2 etype=msuncbarker events=3 eventsp=1 eventsbr=1 "
      "eventslr=1;\nstrata A B 1 2 3;\n";
  struct Case {
    // In the first case the kinds add up to 1 against EVENTS=2. In the cases with a history, a
    // record is two pairs, a capture code and then a resighting or recovery code. One case puts an
    // accepted record first, so its message must name number 2.
    std::string input, message;
  } cases[] = {
      {"proc chmatrix occasions=2 groups=1 hist=3 strata=2 etype=msuncbarker events=2 eventsp=1;\nstrata A B 1 2;",
       "Number of event codes (EVENTS=2) does not match EVENTSP= + EVENTSBR= + EVENTSLR= (1)."},
      // a dead code where a capture goes
      {head + "A0a0 1;", "History number 1 Incorrect stratum identifier \"a\" in history:A0a0"},
      // a resighting or recovery event where a capture goes
      {head + "A020 1;", "History number 1 Incorrect stratum identifier \"2\" in history:A020"},
      // a "." or a capture event where a resighting or recovery goes
      {head + "A.00 1;", "History number 1 Cannot have dots in the Dead columns of the encounter history:A.00"},
      {head + "0010 1;\n1.00 1;", "History number 2 Cannot have dots in the Dead columns of the encounter history:1.00"},
      {head + "A1B0 1;",
       "History number 1 Code \"1\" is not a resighting or a recovery in the Dead columns of the encounter history:A1B0"},
      // a state resighted or recovered other than the one captured
      {head + "AB00 1;", "History number 1 Incorrect stratum transition \"A\" in history:AB00"},
      {head + "Ab00 1;", "History number 1 Incorrect stratum transition \"A\" in history:Ab00"},
  };
  // The comparison is exact, so a record refused for another reason than the intended one also
  // fails the test.
  for (const auto& c : cases) EXPECT_EQ(fatal(c.input + "\n"), c.message) << c.input;
  // Accepted: dots before the release and after a recovery, any state after
  // an event or in the next interval, events of every kind where they go.
  read(head + "..A0 1;\nAa.. 1;\n1A0B 1;\n");
  // Three records kept means that none was refused or pooled. In Aa.. the animal is recovered in
  // its own state and dots follow; in 1A0B the state after the capture event is open, so A fits,
  // and B belongs to the next interval.
  EXPECT_EQ(data_set.nhist, 3);
  read(head + "B3.. 1;\nAA00 1;\n0.1B 1;\n");
  // B3.. has the recovery event followed by dots, AA00 a resighting in the state of capture, and
  // 0.1B a dot before the release and then a capture event with a resighting in B.
  EXPECT_EQ(data_set.nhist, 3);
}
