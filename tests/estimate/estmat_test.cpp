// PROC ESTIMATE: the reset of a model, the data-type step, the options, the
// model statements and the model arrays built after them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/random_values_module.h"
#include "base/reader.h"
#include "base/text_helpers.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "model/design.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/job.h"
#include "support/test_chprob.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The first semicolon ends the PROC CHMATRIX statement. The test of the DEBUG switch replaces that
// semicolon to add an option, so the options have to stay in front of it.
const std::string live4 = "proc chmatrix occasions=4 groups=1 hist=3 etype=live;\n1111 1;\n1010 2;\n0110 1;";
// Two individual covariates: x = 2, 0.5, 3 and y = 1, 4, -1, one animal each.
const std::string covs =
    "proc chmatrix occasions=4 groups=1 hist=3 icovar=2 etype=live;\nicovariates x y;\n"
    "1100 1 2 1;\n0110 1 0.5 4;\n0011 1 3 -1;";
// Closed captures in two groups: one derived parameter per group.
const std::string closed2 = "proc chmatrix occasions=3 groups=2 hist=2 etype=closed;\n110 1 1;";
const std::string id1 = "design matrix constraints=1 covariates=1 identity;";
// Two real parameters and two betas. The tests of indices out of range count on exactly these
// sizes: parm(5), beta(3) and rlabel(3) all lie beyond them.
const std::string id2 = "design matrix constraints=2 covariates=2 identity;";

using V = std::vector<int>;

// chmatrix() reads a data set and leaves the reader at the statement after it; read_model() then
// takes one model from there and stops at the next PROC statement. run() does both, and fatal()
// does the same for a model that must end in an error. Results are read from model_, settings,
// fit, job and the captured listing, which grows through a test.
class Estimate : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 1;
  }
  vorl_test::InstalledChprob routines_{routine_table};
  // Reads the data set; the statement after it is current.
  void chmatrix(const std::string& input) {
    read_data_set(input);
  }
  // The data set and one model, whose PROC ESTIMATE statement opens `model`.
  void run(const std::string& data, const std::string& model) {
    // PROC STOP gives the model an end: read_model() reads statements until another PROC statement
    // is current.
    chmatrix(data + "\n" + model + "\nproc stop;\n");
    read_model();
  }
  // Searches the listing of the whole test so far, not just that of the last run. The blank and
  // newline at the end make it a match of the full text, so a longer message that starts alike
  // does not count.
  bool warned(const std::string& text) {
    return listing_text().find(std::string(sm::warn_prefix_listing) + text + " \n") != std::string::npos;
  }
  // The text of the fatal error that ends the run of the model.
  std::string fatal(const std::string& data, const std::string& model) {
    return vorl_test::fatal_error([&] { run(data, model); });
  }
  // Copies the elements in index order into a plain vector, so that whole arrays can be compared
  // and printed. The lower bound of the array is lost, which matters for PIM rows that do not
  // start at column 1.
  static V ints(const FArray<int, 1>& a) { return V(a.begin(), a.end()); }
  // Links by their numbers, the positions of their names.
  static V ints(const FArray<sm::Link, 1>& a) {
    // The numbers are those the expected values below are written in: LOGIT is 1, SIN is 4, MLOGIT
    // is 8 and CLOGIT is 9.
    V v;
    for (sm::Link l : a) v.push_back(static_cast<int>(l));
    return v;
  }
  // One row of the table of multinomial links. Its columns are the link's number, the set number,
  // the second number of a CLOGIT, the real parameter, and the place of that parameter among the
  // fixed reals, or 0 if it is not fixed.
  V link_row(int r) const {
    V v;
    for (int c = 1; c <= 5; ++c) v.push_back(model_.linkfuncptr(r, c));
    return v;
  }
};

}  // namespace

TEST_F(Estimate, TwoModelsOfLiveRecaptures) {
  // Both models stand in one input and are read by two calls, so the second also shows what the
  // first leaves behind. The line "foo bar;" between the two PIMs is not a statement; the model
  // must go on after it with the PIM of p.
  chmatrix(live4 +
           "\nproc estimate link=logit;\nmodel={Phi(.)p(.)};\n"
           "group=1 Phi rows=3 cols=3 triang constant=1;\nfoo bar;\n"
           "group=1 p rows=3 cols=3 triang constant=2;\n" +
           id2 +
           "\nproc estimate debug maxfn=50;\nmodel={Phi(t)p(.)};\n"
           "group=1 Phi rows=3 cols=3 triang;\n1 2 3;\n2 3;\n3;\n"
           "group=1 p rows=3 cols=3 triang constant=4;\n"
           "design matrix constraints=4 covariates=4 identity;\nproc stop;\n");
  read_model();
  // The next PROC statement is current, for the procedure loop.
  ASSERT_EQ(reader.word_count, 6);
  // The equals sign counts as a word: PROC, ESTIMATE, DEBUG, MAXFN, = and 50 make the six. Words
  // are numbered from 1 and held in upper case.
  EXPECT_EQ(reader.words(2).text, "ESTIMATE");
  EXPECT_EQ(reader.words(3).text, "DEBUG");
  EXPECT_EQ(model_.routines.chprob, &vorl_test::certain_history);
  EXPECT_EQ(model_.name, "{Phi(.)p(.)}");
  EXPECT_EQ(model_.nlink, sm::Link::logit);
  EXPECT_EQ(model_.nlogit, 2);
  // A triangular PIM of three rows keeps in row 3 just the cell of the last column, and that cell
  // is addressed by its column number, 3, not by its place in the row.
  EXPECT_EQ(model_.pims(2, 1, 1, 1).pimrows(3).col(3), 2);
  EXPECT_EQ(ints(model_.bindex), (V{1, 2}));
  EXPECT_EQ(fit.nfree, 2);
  // The warning comes before the echo of the statement it is about.
  const std::string first = listing_text();
  const auto warning = first.find("The following statement was not understood:");
  ASSERT_NE(warning, std::string::npos);
  EXPECT_LT(warning, first.find("foo bar;"));
  // The first model is read without DEBUG, so its PIMs must not be listed.
  EXPECT_EQ(first.find("PIM Set"), std::string::npos);

  // Nothing is opened again: this call starts from the PROC ESTIMATE statement at which the first
  // call stopped.
  read_model();
  EXPECT_EQ(reader.words(2).text, "STOP");
  EXPECT_EQ(model_.name, "{Phi(t)p(.)}");
  // The second statement names no link, so the LOGIT of the first model must have given way to
  // SIN.
  EXPECT_EQ(model_.nlink, sm::Link::sin);
  EXPECT_EQ(settings.maxfn, 50);
  EXPECT_EQ(model_.nlogit, 4);
  EXPECT_EQ(ints(model_.pims(1, 1, 1, 1).pimrows(1).col), (V{1, 2, 3}));
  // Row 2 of a triangular PIM with three columns holds columns 2 and 3, hence two values, both
  // from constant=4.
  EXPECT_EQ(ints(model_.pims(2, 1, 1, 1).pimrows(2).col), (V{4, 4}));
  EXPECT_EQ(ints(model_.bindex), (V{1, 2, 3, 4}));
  // DEBUG lists the PIMs of the second model.
  const std::string second = listing_text().substr(first.size());
  EXPECT_NE(second.find("  NAME   = 'Phi'\n  DESCR  = ''\n  GROUP  = 1\n  SHAPE  = 'TRIANG '\n  NROWS  = 3\n"
                        "  NCOLS  = 3\n  NMIX   = 1\n    1    2    3\n         2    3\n              3\n"),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("  NAME   = 'p'"), std::string::npos);
}

TEST_F(Estimate, TheProgramStopsWhereALikelihoodIsMissing) {
  // A data type whose likelihood this version cannot compute.
  vorl_test::WithdrawnRoutines withdrawn(routine_table, 2);
  // No data set is read here. The statement is made current by hand and the data type is set
  // directly, which is all that read_model() needs to reach the check of the likelihood.
  open_input("proc estimate;\n");
  reader.getcmd(listing);
  data_set.dattyp = 2;
  EXPECT_EQ(vorl_test::fatal_error(job, [this] { read_model(); }),
            "The likelihood of data type 2 (Dead Recoveries (Seber)) is not available in this version.");
  // Numbers outside the range of data types get a message of their own, which names no type,
  // unlike a valid type whose routines have been withdrawn.
  for (int t : {0, 186}) {
    data_set.dattyp = t;
    EXPECT_EQ(vorl_test::fatal_error(job, [this] { read_model(); }),
              "An invalid value of DATTYP was set in proc chmatrix.")
        << t;
  }
}

TEST_F(Estimate, DataTypeWithoutLikelihoodStops) {
  // A data set read whole, then a model of it while its data type has no
  // routines: the stop names the data type, and the run ends as every fatal
  // error does.
  chmatrix("proc chmatrix occasions=2 groups=1 hist=2 etype=nspeciesocc;\n0100 3;\n0001 1;\nproc estimate;\n");
  // The withdrawal below and the expected message both use the number 177, so the name in the
  // input has to lead to it before the rest makes sense.
  ASSERT_EQ(data_set.dattyp, 177);
  // Withdrawn only after the data set has been read, so that the error can come from the model and
  // not from PROC CHMATRIX.
  vorl_test::WithdrawnRoutines withdrawn(routine_table, 177);
  EXPECT_EQ(vorl_test::fatal_error(job, [this] { read_model(); }),
            "The likelihood of data type 177 (Multi-species Occupancy Model) is not available in this version.");
}

TEST_F(Estimate, DataTypeStep) {
  // Counts by hand from the data type's formula. timint closes primary
  // periods after occasions 2 and 5 of 6: lengths 2, 3, 1.
  struct Case {
    // The inputs of the step, copied below into the data set in this order: groups, occasions,
    // primary periods, strata, mixtures, the four counts of events, and species.
    int type, G, K, P, S, M, E, Ep, Ebr, Elr, N;
    // The expected results: the number of derived parameters, the bounds of the second and third
    // PIM index, the period count that the model keeps afterwards, and the length of the longest
    // period.
    int derived, upbd2, upbd3, nprimy_after, largest;  // largest -1: not written
    V lengths;                                         // empty: not filled
  };
  const V L{2, 3, 1};
  // Type 4 has one derived value per group, 3 for 3 groups; type 7 has one per group and period, 2
  // x 3 = 6. Type 178 bounds its second and third index by strata plus events, 2 + 3 = 5. Type 115
  // bounds its third index by the 2 periods it was given, yet leaves a period count of 4, its
  // occasions.
  const Case cases[] = {
      {1, 2, 5, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, -1, {}},
      {4, 3, 5, 1, 1, 1, 0, 0, 0, 0, 0, 3, 1, 1, 1, -1, {}},
      {7, 2, 6, 3, 1, 1, 0, 0, 0, 0, 0, 6, 1, 3, 3, -1, L},
      {15, 2, 5, 1, 1, 1, 0, 0, 0, 0, 0, 16, 1, 1, 1, -1, {}},
      {19, 1, 5, 1, 1, 1, 0, 0, 0, 0, 0, 14, 1, 1, 1, -1, {}},
      {28, 2, 6, 3, 1, 1, 0, 0, 0, 0, 0, 12, 1, 3, 3, -1, L},
      {30, 2, 6, 3, 1, 1, 0, 0, 0, 0, 0, 14, 1, 3, 3, -1, L},
      {32, 1, 6, 3, 2, 1, 0, 0, 0, 0, 0, 42, 2, 3, 3, -1, L},
      {33, 2, 6, 3, 2, 1, 0, 0, 0, 0, 0, 12, 2, 3, 3, -1, L},
      {103, 1, 6, 3, 1, 1, 0, 0, 0, 0, 0, 0, 1, 3, 3, 3, L},
      {111, 2, 5, 1, 1, 1, 0, 0, 0, 0, 0, 4, 1, 1, 1, -1, {}},
      {114, 2, 6, 3, 1, 1, 0, 0, 0, 0, 0, 12, 1, 3, 3, 3, L},
      // Three sets of one value per group and occasion, as for the other
      // Poisson mark-resight types.
      {115, 2, 4, 2, 1, 1, 0, 0, 0, 0, 0, 24, 1, 2, 4, -1, {}},
      {119, 1, 6, 3, 2, 1, 0, 0, 0, 0, 0, 42, 2, 3, 3, 3, L},
      {120, 2, 6, 3, 1, 1, 0, 0, 0, 0, 0, 24, 1, 3, 3, 3, L},
      {123, 1, 10, 1, 1, 3, 0, 0, 0, 0, 0, 0, 3, 1, 1, -1, {}},
      {124, 1, 6, 3, 2, 1, 0, 0, 0, 0, 0, 30, 2, 3, 3, -1, L},
      {125, 1, 6, 3, 2, 1, 0, 0, 0, 0, 0, 0, 3, 3, 3, -1, L},
      {137, 2, 5, 1, 1, 1, 0, 0, 0, 0, 0, 6, 1, 1, 1, -1, {}},
      {141, 2, 6, 3, 1, 1, 0, 0, 0, 0, 0, 54, 1, 3, 3, 3, L},
      {142, 1, 6, 3, 2, 1, 0, 0, 0, 0, 0, 54, 2, 3, 3, 3, L},
      {144, 2, 5, 1, 1, 1, 0, 0, 0, 0, 0, 16, 1, 1, 1, -1, {}},
      {160, 2, 4, 1, 1, 1, 0, 0, 0, 0, 0, 24, 1, 1, 4, -1, {}},
      {170, 2, 6, 3, 1, 1, 0, 0, 0, 0, 0, 38, 1, 3, 3, -1, L},
      {172, 1, 5, 1, 1, 1, 0, 0, 0, 0, 0, 15, 1, 1, 5, -1, {}},
      {175, 2, 10, 3, 1, 3, 0, 0, 0, 0, 0, 14, 3, 3, 3, -1, {}},
      {177, 2, 3, 1, 1, 1, 0, 0, 0, 0, 3, 16, 1, 1, 1, -1, {}},
      {178, 1, 4, 1, 2, 1, 3, 0, 0, 0, 0, 0, 5, 5, 1, -1, {}},
      {179, 1, 4, 1, 2, 1, 0, 3, 1, 2, 0, 0, 10, 8, 1, -1, {}},
      // The shares of the states are kept by the code number of a capture
      // event, up to 2S + Ep: the third index reaches it.
      {179, 1, 4, 1, 3, 1, 0, 1, 0, 0, 0, 0, 7, 7, 1, -1, {}},
      {183, 1, 4, 1, 2, 1, 0, 0, 0, 0, 0, 29, 2, 2, 1, -1, {}},
      {184, 1, 6, 3, 2, 1, 0, 0, 0, 0, 0, 54, 2, 3, 3, 3, L},
      {185, 1, 4, 1, 2, 1, 3, 0, 0, 0, 0, 29, 5, 5, 1, -1, {}},
  };
  for (const auto& c : cases) {
    data_set.dattyp = c.type;
    data_set.ngrps = c.G;
    data_set.noccas = c.K;
    data_set.nprimy = c.P;
    data_set.nstrta = c.S;
    data_set.nmixtures = c.M;
    data_set.nevents = c.E;
    data_set.neventsp = c.Ep;
    data_set.neventsbr = c.Ebr;
    data_set.neventslr = c.Elr;
    data_set.nspeciesocc = c.N;
    // The intervals are sized by the number of occasions, which differs between rows, so the array
    // of the row before is released first.
    data_set.timint.deallocate();
    data_set.timint.allocate(c.K);
    // Only the rows with six occasions get period ends. The closed periods are occasions 1 to 2, 3
    // to 5 and 6, which gives the lengths 2, 3 and 1.
    if (c.K == 6) data_set.timint(2) = data_set.timint(5) = 1.0f;
    model_.period_lengths.deallocate();
    // A length can never be -1, so finding it afterwards shows that the step did not write the
    // field. Releasing period_lengths above serves the same end: if it is allocated later, the
    // step filled it.
    model_.largest_period = -1;
    // Called directly, without any input being read, so the results depend on nothing but the
    // fields set above and the table of routines.
    estmat_data_type_step(model_, routine_table);
    EXPECT_EQ(model_.derived_count, c.derived) << c.type;
    EXPECT_EQ(model_.pim_second_last, c.upbd2) << c.type;
    EXPECT_EQ(model_.pim_third_last, c.upbd3) << c.type;
    EXPECT_EQ(model_.period_count, c.nprimy_after) << c.type;
    EXPECT_EQ(model_.largest_period, c.largest) << c.type;
    EXPECT_EQ(model_.period_lengths.allocated() ? ints(model_.period_lengths) : V{}, c.lengths) << c.type;
    EXPECT_EQ(model_.routines.chprob, &vorl_test::certain_history);
  }
  data_set.timint.deallocate();
  model_.period_lengths.deallocate();
}

// The data types that take each occasion as a primary period keep that
// count with the data set: the first model after PROC CHMATRIX bounds the
// sessions of its PIMs by the periods PROC CHMATRIX found, every later model
// by the occasions.
TEST_F(Estimate, ALaterModelOfOccasionPeriodsBoundsTheSessionsByTheOccasions) {
  const std::string model =
      "proc estimate link=logit;\nmodel={m};\n"
      " group=1 alpha rows=1 cols=3 square constant=1;\n group=1 sigma rows=1 cols=3 square constant=2;\n"
      " group=1 U rows=1 cols=3 square constant=3;\n group=1 Phi rows=2 cols=2 triang constant=4;\n"
      " group=1 Gamma'' rows=2 cols=2 triang constant=5;\n group=1 Gamma' rows=1 cols=1 triang constant=6;\n"
      " design matrix constraints=6 covariates=6 identity;\n";
  chmatrix("proc chmatrix occasions=3 groups=1 hist=2 etype=poissonmr;\n"
           " unmarked seen group=1;\n 18 22 15;\n marked unidentified group=1;\n 2 3 1;\n"
           " 0102+0 6;\n 030401 4;\n" +
           model + model + "proc stop;\n");
  // PROC CHMATRIX finds a single period here. The difference between the two models below rests on
  // this 1 being unlike the 3 occasions.
  ASSERT_EQ(data_set.nprimy, 1);
  read_model();
  EXPECT_EQ(model_.period_count, 3);
  EXPECT_EQ(model_.pim_third_last, 1);
  // The first model writes its period count back into the data set. That is why an identical model
  // read next gets 3 and not 1 as the bound of its sessions.
  EXPECT_EQ(data_set.nprimy, 3);
  read_model();
  EXPECT_EQ(model_.period_count, 3);
  EXPECT_EQ(model_.pim_third_last, 3);
}

TEST_F(Estimate, DerivedParameterLabels) {
  // Closed captures in two groups have two derived parameters. Index 5 lies beyond them and goes
  // to the last label, where "x" replaces "N of group 2"; index 0 goes to the first, which becomes
  // "y". Each of the two also gives its warning.
  run(closed2, "proc estimate;\ngroup=1 p rows=1 cols=3 square constant=1;\n" + id1 +
                   "\ndlabel(2)=N of group 2;\ndlabel(5)=x;\ndlabel(0)=y;");
  ASSERT_EQ(model_.derived_labels.extent(), 2);
  EXPECT_EQ(model_.derived_labels(1).text, "y");
  EXPECT_EQ(model_.derived_labels(2).text, "x");
  EXPECT_TRUE(warned("Value of derived parameter label index exceeds number of derived parameters."));
  EXPECT_TRUE(warned("Value of derived parameter label index <1."));
  run(live4, "proc estimate;\n" + id1 + "\ndlabel(1)=x;");
  // Live recaptures have no derived parameters, so no array of labels is made, and the two labels
  // of the model before must be gone as well.
  EXPECT_FALSE(model_.derived_labels.allocated());
  EXPECT_TRUE(warned("DLABEL statement ignored: this data type has no derived parameters."));
}

TEST_F(Estimate, Options) {
  // The closures look at the state after the model has been read whole, so a value that a later
  // step of the reading changed would show here too.
  struct Case {
    std::string options;
    std::function<void()> check;
  } cases[] = {
      {"",
       [this] {
         // An empty option list shows the start values, against which the other rows and the test
         // of two successive models can be read.
         EXPECT_EQ(settings.method, 1);
         EXPECT_EQ(settings.maxfn, 2000);
         EXPECT_EQ(settings.nsig, 7);
         EXPECT_EQ(settings.loop, false);
         EXPECT_EQ(model_.nlink, sm::Link::sin);
         EXPECT_EQ(model_.variance_procedure, 4);
         // "MCMC.BIN" has 8 characters and is padded with 247 blanks to 255. The summary file has
         // no default name and is all blanks.
         EXPECT_EQ(settings.mcmc.sample_file, "MCMC.BIN" + std::string(247, ' '));
         EXPECT_EQ(settings.mcmc.summary_file, std::string(255, ' '));
       }},
      {"link=logit varest=hessian",
       [this] {
         EXPECT_EQ(model_.nlink, sm::Link::logit);
         EXPECT_EQ(model_.variance_procedure, 1);
       }},
      {"LINK = CLogLog VAREST = 2ndpart",
       [this] {
         // Neither the case of the words nor the blanks around the equals sign matter, for the
         // option names as for their values.
         EXPECT_EQ(model_.nlink, sm::Link::cloglog);
         EXPECT_EQ(model_.variance_procedure, 4);
       }},
      {"varest=observed", [this] { EXPECT_EQ(model_.variance_procedure, 2); }},
      {"varest=expected", [this] { EXPECT_EQ(model_.variance_procedure, 3); }},
      {"va09ad simanneal", [this] { EXPECT_EQ(settings.method, 2); }},
      {"simanneal optmiz", [this] { EXPECT_EQ(settings.method, 3); }},
      {"newoptmiz", [this] { EXPECT_EQ(settings.method, 4); }},
      {"simanneal2", [this] { EXPECT_EQ(settings.method, 5); }},
      {"simanneal3", [this] { EXPECT_EQ(settings.method, 6); }},
      {"diff_evol", [this] { EXPECT_EQ(settings.method, 7); }},
      {"diff_evol va09ad", [this] { EXPECT_EQ(settings.method, 1); }},
      {"pentlast pentfirst", [this] { EXPECT_EQ(model_.pent_first, 1); }},
      {"pentfirst pentlast", [this] { EXPECT_EQ(model_.pent_first, 0); }},
      {"loop", [this] { EXPECT_EQ(settings.loop, true); }},
      {"loop noloop", [this] { EXPECT_EQ(settings.loop, false); }},
      {"loop numpar=5",
       [this] {
         // LOOP comes first and is still turned off: a count given by NUMPAR takes the place of
         // the loop.
         EXPECT_EQ(settings.loop, false);
         EXPECT_EQ(settings.numpar, 5);
       }},
      // File names are taken whole and as typed: folders, drive colons and
      // case kept, never cut; the options after them are read as usual.
      {"mcmcfile=chain.bin mcmccsvfile=Sum.CSV",
       [this] {
         EXPECT_EQ(settings.mcmc.sample_file, "chain.bin" + std::string(246, ' '));
         EXPECT_EQ(settings.mcmc.summary_file, "Sum.CSV" + std::string(248, ' '));
       }},
      {"mcmcfile=runs/2024(a)/Chain.bin, seed=3 mcmccsvfile = C:\\runs\\s.csv",
       [this] {
         // The comma ends the file name, while the slash and the parentheses are part of it. The
         // seed after it shows that the reader found its way back to ordinary options.
         EXPECT_EQ(sm::trim_right(settings.mcmc.sample_file), "runs/2024(a)/Chain.bin");
         EXPECT_EQ(sm::trim_right(settings.mcmc.summary_file), "C:\\runs\\s.csv");
         EXPECT_EQ(random.seed, 3);
       }},
      {"mcmcfile=/tmp/x.bin/* where */ seed=4",
       [this] {
         // The name ends where the comment opens, although it contains slashes itself, and the
         // word inside the comment is not taken for an option.
         EXPECT_EQ(sm::trim_right(settings.mcmc.sample_file), "/tmp/x.bin");
         EXPECT_EQ(random.seed, 4);
       }},
      {"mcmcfile=" + std::string(300, 'a'), [this] { EXPECT_EQ(settings.mcmc.sample_file, std::string(300, 'a')); }},
      {"maxfn=500 nsig=9 seed=-42 burnin=7 samples=8 tunein=9 numseries=3 stepsize=0.25",
       [this] {
         EXPECT_EQ(settings.maxfn, 500);
         EXPECT_EQ(settings.nsig, 9);
         EXPECT_EQ(random.seed, -42);
         EXPECT_EQ(settings.mcmc.burn_in, 7);
         // A value below 40 is kept here because the statement has no MCMC; with it, the same
         // value would be a fatal error.
         EXPECT_EQ(settings.mcmc.samples, 8);
         EXPECT_EQ(settings.mcmc.tune_in, 9);
         EXPECT_EQ(settings.mcmc.chains, 3);
         EXPECT_EQ(settings.mcmc.step_size, 0.25);
       }},
      {"centralfd quasi nostanddm essanimals gibbsit mcmc useobserved printvc",
       [this] {
         EXPECT_TRUE(model_.central_differences);
         EXPECT_TRUE(settings.quasi);
         EXPECT_TRUE(settings.nostanddm);
         EXPECT_TRUE(settings.essanimals);
         EXPECT_TRUE(settings.mcmc.run_length);
         EXPECT_EQ(model_.mcmc, 1);
         EXPECT_EQ(model_.useobserved, 1);
       }},
      {"debug", [this] { EXPECT_EQ(job.debug, 1); }},
  };
  for (const auto& c : cases) {
    // DEBUG stays on for the job once a statement has set it, so each case starts from off.
    job.debug = 0;
    run(live4, "proc estimate " + c.options + ";\n" + id1);
    SCOPED_TRACE(c.options);
    c.check();
  }
  // The last case leaves the switch on, and nothing in this fixture's own code turns it off.
  job.debug = 0;
}

// The DEBUG switch is the job's: PROC CHMATRIX's option or PROC ESTIMATE's
// turns it on (and it stays on, as the third word of a PROC statement left
// it), and the model read under it keeps a copy for the steps and the
// history-probability routines that read the model.
TEST_F(Estimate, DebugSwitchOfTheJobAndItsModel) {
  // The rows turn the switch on by one way at a time: the option of PROC CHMATRIX, that of PROC
  // ESTIMATE, or a switch already on. The first row uses none of them and must leave it off.
  struct Case {
    bool chmatrix_option, estimate_option;
    int before;  // the job's switch as a PROC statement left it
    bool on;
  } cases[] = {{false, false, 0, false}, {true, false, 0, true}, {false, true, 0, true}, {false, false, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chmatrix_option << c.estimate_option << c.before);
    job.debug = c.before;
    // Puts the option at the end of the PROC CHMATRIX statement by replacing its semicolon, the
    // first one in the text; the histories after it stay as they are.
    const std::string data = c.chmatrix_option ? std::string(live4).replace(live4.find(';'), 1, " debug;") : live4;
    run(data, std::string("proc estimate") + (c.estimate_option ? " debug" : "") + ";\n" + id1);
    EXPECT_EQ(job.debug, c.on ? 1 : 0);
    // The model's copy must agree with the job's switch whichever way it was turned on, since the
    // steps that work on the model read the copy.
    EXPECT_EQ(model_.debug, c.on);
  }
}

TEST_F(Estimate, Warnings) {
  // A warning never ends the reading, so all the texts of a row are expected from one run. An
  // unknown option gives one warning per word, as "foo=3" does for FOO, = and 3. The fallback
  // depends on the statement: an unknown link becomes SIN as an option of PROC ESTIMATE, but LOGIT
  // in a LINKS statement.
  struct Case {
    std::string data, model;
    std::vector<std::string> warnings;
  } cases[] = {
      {live4, "proc estimate foo=3 maxfn=9;\n" + id1,
       {"The proc estimate option 'FOO' was not recognized.", "The proc estimate option '=' was not recognized.",
        "The proc estimate option '3' was not recognized."}},
      {live4, "proc estimate link=probit;\n" + id1,
       {"unidentified LINK function PROBIT", "LINK function set to SIN          "}},
      {live4, "proc estimate varest=bogus;\n" + id1,
       {"unidentified VAREST parameter BOGUS", "VAREST set to 2ndPart "}},
      {live4, "proc estimate;\ndesign matrix constraints=1 covariates=1 identity shiny;",
       {"The design matrix option 'SHINY' was not recognized."}},
      {live4, "proc estimate;\nwibble;\n" + id1, {"The following statement was not understood:"}},
      {live4, "proc estimate;\n" + id2 + "\nlinks;\nprobit;\nlogit;",
       {"unidentified LINK function PROBIT", "LINK function set to LOGIT        "}},
      {live4, "proc estimate;\n" + id2 + "\nfixed=1;\nparm(1):0.5;",
       {"statement to fix a parameter not PARM(xx)=value;"}},
      {live4, "proc estimate;\n" + id2 + "\nbetafixed=1;\nbeta(1):0.5;",
       {"Statement to fix a parameter not BETA(xx)=value;"}},
      {live4, "proc estimate;\n" + id2 + "\nprofile=chat=0.5 1;", {"Profile likelihood CI c-hat set to 1.0."}},
      {covs, "proc estimate;\n" + id1 + "\nicvalues=1;",
       {"Error number 1  number of individual covariate values specified differs from number of individual "
        "covariates."}},
      {live4, "proc estimate;\n" + id2 + "\nrlabel(3)=a;\nrlabel(0)=b;",
       {"Value of real parameter label index exceeds rows in design matrix.",
        "Value of real parameter label index <1."}},
      {live4, "proc estimate;\n" + id2 + "\nblabel(3)=a;\nblabel(-1)=b;",
       {"Value of beta parameter label index exceeds columns in design matrix.",
        "Value of beta parameter label index <1."}},
      {live4, "proc estimate;\nrlabel(1)=a;\nblabel(1)=b;\n" + id1,
       {"RLABEL statement ignored: it needs the DESIGN MATRIX statement before it.",
        "BLABEL statement ignored: it needs the DESIGN MATRIX statement before it."}},
  };
  for (const auto& c : cases) {
    run(c.data, c.model);
    for (const auto& w : c.warnings) EXPECT_TRUE(warned(w)) << c.model << "\n  missing: " << w << "\n" << listing_text();
  }
  // ICFIRST is accepted without a word.
  const auto before = listing_text().size();
  // The rows above have filled the listing with warnings, so the search starts at the length taken
  // before this run.
  run(live4, "proc estimate;\nicfirst anything;\n" + id1);
  EXPECT_EQ(listing_text().find("WARNING", before), std::string::npos);
}

TEST_F(Estimate, FatalErrors) {
  // The message is compared whole. Several rows put a statement before the DESIGN MATRIX, as with
  // FIXED and INITIAL, to show that indices and counts are still held against the design once its
  // size is known.
  struct Case {
    std::string data, model, message;
  } cases[] = {
      {live4, "proc estimate;\ngroup=1 Phi rows=1 cols=1 square constant=1;", "No DESIGN MATRIX was specified."},
      {live4, "proc estimate maxfn=;\n" + id1,
       "The value of the proc estimate option 'MAXFN' is missing at the end of this statement."},
      {live4, "proc estimate nsig;\n" + id1,
       "The value of the proc estimate option 'NSIG' is missing at the end of this statement."},
      {live4, "proc estimate maxfn=abc;\n" + id1, "Error with integer read of 'abc'"},
      {live4, "proc estimate deltax=x;\n" + id1, "Reading \"x\" :no digits in the number"},
      {live4, "proc estimate;\ninitial=0.1 0.2 0.3;\n" + id2,
       "Number of initial values does not match the number of beta parameters."},
      {live4, "proc estimate;\n" + id2 + "\ninitial=0.1;",
       "Number of initial values does not match the number of beta parameters."},
      {live4, "proc estimate;\n" + id2 + "\n" + id2, "A model has only one DESIGN MATRIX statement."},
      {live4, "proc estimate;\n" + id2 + "\nprofile=chat=10 1;", "Profile likelihood CI c-hat >= 10.0."},
      {live4, "proc estimate;\nfixed=1;\nparm(5)=0.5;\n" + id2,
       "FIXED names real parameter 5, but the design matrix has 2 rows."},
      {live4, "proc estimate;\n" + id2 + "\nfixed=1;\nparm(0)=0.5;",
       "FIXED names real parameter 0, but the design matrix has 2 rows."},
      {live4, "proc estimate;\n" + id2 + "\nbetafixed=1;\nbeta(3)=0.5;",
       "BETAFIXED names beta 3, but the model has 2 betas."},
      {live4, "proc estimate;\n" + id2 + "\nprofile = 1 9;",
       "PROFILE names real parameter 9, but the design matrix has 2 rows."},
      {live4, "proc estimate;\n" + id2 + "\nfixed;",
       "The number of lines of FIXED is missing at the end of this statement."},
      {live4, "proc estimate;\n" + id2 + "\nbetafixed=-1;", "The number of lines of BETAFIXED may not be negative."},
      {live4, "proc estimate;\n" + id2 + "\nfixed=1;\nparm(1)=;",
       "The value of the parameter to fix is missing at the end of this statement."},
      {live4, "proc estimate;\n" + id2 + "\nlinks;\nmlogit;\nlogit;",
       "The set number of the link MLOGIT is missing at the end of this statement."},
      {live4, "proc estimate;\n" + id2 + "\nlinks;\nclogit(1);\nlogit;", "Error with integer read of ')'"},
      {live4, "proc estimate link=parm-specific;\n" + id2,
       "LINK=PARM-SPECIFIC needs a LINKS statement after the DESIGN MATRIX statement."},
      {live4, "proc estimate link=parm-specific;\nlinks;\n" + id2,
       "LINK=PARM-SPECIFIC needs a LINKS statement after the DESIGN MATRIX statement."},
      {live4, "proc estimate;\n" + id2 + "\nrlabel;",
       "The label number of RLABEL is missing at the end of this statement."},
      {live4, "proc estimate;\n" + id2 + "\nprofile=chat;",
       "The c-hat of PROFILE = CHAT = is missing at the end of this statement."},
  };
  // A stopped run leaves the reading of a model unfinished; the next row begins again with its own
  // data set, so the rows do not build on each other.
  for (const auto& c : cases) EXPECT_EQ(fatal(c.data, c.model), c.message) << c.model;
}

TEST_F(Estimate, SettingsOfOneModelDoNotReachTheNext) {
  // DELTAX and THINCHAIN outlive a model, so they are put back first; the values found later can
  // then come only from the first statement below.
  job.estimate_defaults = {};
  // The first model moves every setting in the table below away from its start value, and the
  // second is bare. The numbers have to satisfy the reader too: INITIAL gives three values for two
  // design columns and one further beta, beta 3 is that further one, and SAMPLES is above 40
  // because MCMC is on.
  chmatrix(covs +
           "\nproc estimate deltax=1e-5 thinchain=5 link=logit varest=hessian maxfn=50 nsig=3 seed=17 burnin=11 "
           "samples=42 tunein=13 numseries=2 stepsize=0.1 mcmcfile=a.bin mcmccsvfile=a.csv gibbsit mcmc centralfd "
           "quasi nostanddm essanimals useobserved pentlast simanneal loop;\n"
           "model=first;\ninitial=0.1 0.2 0.3;\n"
           "design matrix constraints=2 covariates=2 nlbetas=1;\nx 1;\nPRIORCAPL(1 2) ADD(y 1);\n"
           "fixed=1;\nparm(2)=0.5;\nbetafixed=1;\nbeta(3)=0.2;\nicvalues=1 2;\nprofile=chat=2 1;\n"
           "links;\nmlogit(1);\nmlogit(1);\n"
           "hyperdistributions means=1 sigmas=1 rhos=1 design=1;\n"
           "mu(1)=0.1 0 0 1;\nsigma(1)=0.1 0 1 1;\nrho(1)=0.1 0 -1 1;\nbeta(1)=mu(1) sigma(1);\nbeta(2)=0 1;\n"
           "designbeta(1)=0.1 0 0 1;\nhypercorrelation rows=2;\nsigma(1) rho(1);\nrho(1) sigma(1);\n"
           "hyperdesign rows=1 cols=1;\n1;\n"
           "proc estimate;\n" +
           id1 + "\nproc stop;\n");
  // Flags, counts, link numbers and file names are all turned into a double, so that one table can
  // be checked twice: unlike the start value after the first model, equal to it after the second.
  struct Setting {
    const char* name;
    std::function<double()> get;
    double initial;  // what every model starts from
  } carried[] = {
      {"centfd", [this] { return model_.central_differences ? 1.0 : 0.0; }, 0},
      {"licovs", [this] { return model_.licovs; }, 0},
      {"initflag", [this] { return model_.report_first_evaluation ? 1 : 0; }, 0},
      {"pentfirst", [this] { return model_.pent_first; }, 1},
      {"lmcmc", [this] { return model_.mcmc; }, 0},
      {"useobserved", [this] { return model_.useobserved; }, 0},
      {"nmeans", [this] { return settings.hyper.nmeans; }, 0},
      {"nsigmas", [this] { return settings.hyper.nsigmas; }, 0},
      {"nrhos", [this] { return settings.hyper.nrhos; }, 0},
      {"nhypdesignpars", [this] { return settings.hyper.ndesign_betas; }, 0},
      {"nhypdesignrows", [this] { return settings.hyper.ndesign_rows; }, 0},
      {"nvcsize", [this] { return settings.hyper.ncorrelated; }, 0},
      {"ntune", [this] { return settings.mcmc.tune_in; }, 4000},
      {"nburn", [this] { return settings.mcmc.burn_in; }, 1000},
      {"nmcmc", [this] { return settings.mcmc.samples; }, 10000},
      {"stepsize", [this] { return settings.mcmc.step_size; }, 0.5},
      {"nseries", [this] { return settings.mcmc.chains; }, 1},
      {"mcmcsamsiz", [this] { return settings.mcmc.run_length ? 1 : 0; }, 0},
      {"mcmcfilename", [this] { return settings.mcmc.sample_file.rfind("MCMC.BIN ", 0) == 0 ? 0 : 1; }, 0},
      {"mcmccsvfilename", [this] { return settings.mcmc.summary_file == std::string(255, ' ') ? 0 : 1; }, 0},
      {"seed", [this] { return random.seed; }, 0},
      {"nlink", [this] { return static_cast<int>(model_.nlink); }, 4},
      {"nummlogit", [this] { return model_.nummlogit; }, 0},
      {"vartyp", [this] { return model_.variance_procedure; }, 4},
      {"nlbetas", [this] { return model_.nlbetas; }, 0},
      {"profile_chat", [this] { return settings.profile_chat; }, 1.0},
      {"nfixed", [this] { return model_.nfixed; }, 0},
      {"nbetafixed", [this] { return model_.nbetafixed; }, 0},
      {"nicvalues", [this] { return model_.nicvalues; }, 0},
      {"nicovsused", [this] { return model_.nicovsused; }, 0},
      {"numdmfuncs", [this] { return model_.design.function_count; }, 0},
      {"dmfuncsmaxnest", [this] { return model_.design.deepest_nesting; }, 0},
      {"numdmicrows", [this] { return model_.design.record_row_count; }, 0},
      {"model name", [this] { return model_.name == "{No Model Specified}" ? 0 : 1; }, 0},
      {"method", [this] { return settings.method; }, 1},
      {"maxfn", [this] { return settings.maxfn; }, 2000},
      {"nsig", [this] { return settings.nsig; }, 7},
      {"quasi", [this] { return settings.quasi ? 1 : 0; }, 0},
      {"nostanddm", [this] { return settings.nostanddm ? 1 : 0; }, 0},
      {"essanimals", [this] { return settings.essanimals ? 1 : 0; }, 0},
      {"loop", [this] { return settings.loop ? 1 : 0; }, 0},
      {"priorcap", [this] { return model_.design.prior_captures; }, 0},
      {"initial", [this] { return settings.initial.extent(); }, 0},
      {"profile", [this] { return static_cast<int>(settings.profile.size()); }, 0},
  };
  read_model();
  // Without this first pass the test could hold for no reason: a setting that the first model
  // never changed would also look properly reset after the second.
  for (const auto& s : carried) EXPECT_NE(s.get(), s.initial) << s.name << " was not set by the first model";
  // DELTAX is held twice, as a default of the job and as the value the model works with. Both must
  // have taken the option.
  EXPECT_EQ(job.estimate_defaults.deltax, 1e-5);
  EXPECT_EQ(model_.deltax, 1e-5);
  EXPECT_EQ(job.estimate_defaults.thinning, 5);
  EXPECT_EQ(settings.mcmc.thinning, 5);
  read_model();
  EXPECT_EQ(reader.words(2).text, "STOP");
  for (const auto& s : carried) EXPECT_EQ(s.get(), s.initial) << s.name << " was carried to the next model";
  // DELTAX is absent from the second statement but remains in force, unlike the settings of the
  // table, and the new model takes it from the job.
  EXPECT_EQ(job.estimate_defaults.deltax, 1e-5);
  EXPECT_EQ(model_.deltax, 1e-5);
  // THINCHAIN stays in force for the next model.
  EXPECT_EQ(job.estimate_defaults.thinning, 5);
  EXPECT_EQ(settings.mcmc.thinning, 5);
  // Nothing of the first model's arrays is left over.
  EXPECT_FALSE(settings.initial.allocated());
  // The second design has one column, so one beta at 0 is left; the first model had three, with
  // beta 3 fixed at 0.2.
  EXPECT_EQ(std::vector<double>(fit.beta.begin(), fit.beta.end()), std::vector<double>{0.0});
  EXPECT_EQ(ints(settings.profile_flags), (V{0}));
  EXPECT_FALSE(model_.linkfuncptr.allocated());
  EXPECT_FALSE(model_.icvalues.allocated());
  EXPECT_FALSE(model_.designicovs.allocated());
  EXPECT_FALSE(model_.design.record_rows.allocated());
  EXPECT_FALSE(model_.fixdex.allocated());
  EXPECT_FALSE(settings.hyper.means.allocated());
  EXPECT_FALSE(settings.hyper.vc_entry.allocated());
  // The array of fixed reals is made anew for the single row of this design, and a 0 says that the
  // row is not fixed.
  EXPECT_EQ(ints(model_.fixpar), (V{0}));
}

TEST_F(Estimate, ModelNames) {
  // The name is what follows MODEL and one equals sign. Blanks at the end are dropped and those at
  // the start are kept. Braces are added unless the text already begins with one, so "model = {a
  // b} ;" has a blank in front of its brace and comes out as "{ {a b}}".
  struct Case {
    std::string statement, name;
    int show_dt;
  } cases[] = {
      {"MODEL={Phi(.)p(.)};", "{Phi(.)p(.)}", 0},
      {"model=Phi(.)p(.);", "{Phi(.)p(.)}", 0},
      {"Model Phi(.)p(.)  ;", "{ Phi(.)p(.)}", 0},
      {"model = {a b} ;", "{ {a b}}", 0},
      {"model;", "{}", 0},
      {"model={Phi(.)p(.)};", "{live #1 Phi(.)p(.)}", 1},
  };
  for (const auto& c : cases) {
    // With this option on, the name of the data type and its number are put inside the braces,
    // before the text of the statement.
    job.options.show_dt_model = c.show_dt;
    // The statement under test follows another MODEL statement, so each row also shows that the
    // last one counts; even an empty "model;" replaces "first".
    run(live4, "proc estimate;\n" + id1 + "\nmodel=first;\n" + c.statement);
    EXPECT_EQ(model_.name, c.name) << c.statement;
  }
  // The option belongs to the job and not to the model, so the last row would otherwise still
  // affect the run below.
  job.options.show_dt_model = 0;
  run(live4, "proc estimate;\n" + id1);
  EXPECT_EQ(model_.name, "{No Model Specified}");
}

TEST_F(Estimate, LabelsKeepTheirText) {
  // Two design columns and one further beta make three betas. Index 7 is beyond all three, so its
  // label goes to column 2.
  run(live4, "proc estimate;\ndesign matrix constraints=2 covariates=2 nlbetas=1 identity;\n"
             "rlabel(2)= Phi time 2 ;\nblabel(7)=last;\nblabel(1)=b=1;");
  EXPECT_EQ(model_.rlabel(1).text, "real 1");
  // The blanks at both ends of the label are kept, unlike the trailing blanks of a model name.
  EXPECT_EQ(model_.rlabel(2).text, " Phi time 2 ");
  // An index beyond the betas goes to the last design column.
  EXPECT_EQ(model_.blabel(2).text, "last");
  // The third beta lies outside the design columns, so "last" does not reach it and it keeps its
  // default label.
  EXPECT_EQ(model_.blabel(3).text, "beta 3");
  // Only the first equals sign after the index separates the label; the second is part of its
  // text.
  EXPECT_EQ(model_.blabel(1).text, "b=1");
}

TEST_F(Estimate, InitialAndCovariateValues) {
  // INITIAL is accepted without an equals sign and before the design. Its three values must match
  // the three betas.
  run(live4, "proc estimate;\ninitial 0.5 -1 2e-1;\ndesign matrix constraints=3 covariates=3 identity;");
  EXPECT_EQ(std::vector<double>(settings.initial.begin(), settings.initial.end()), (std::vector<double>{0.5, -1, 0.2}));
  EXPECT_TRUE(model_.report_first_evaluation);
  // Without STANDARDIZE the values are kept, those beyond the covariates passed over.
  run(covs, "proc estimate;\n" + id1 + "\nicvalues=1.5 -2 7;");
  // The count is the number of values written, 3, while the array has one place for each of the
  // two covariates, so the 7 is counted but not stored.
  EXPECT_EQ(model_.nicvalues, 3);
  EXPECT_TRUE(model_.report_first_evaluation);
  EXPECT_EQ(std::vector<double>(model_.icvalues.begin(), model_.icvalues.end()), (std::vector<double>{1.5, -2}));
  EXPECT_TRUE(warned("Error number 3  number of individual covariate values specified differs from number of "
                     "individual covariates."));
  // Standardised by the covariates' means and deviations: x = 2, 0.5, 3 and
  // y = 1, 4, -1; the missing y counts as 0.
  std::string standardised = covs;
  // The 10 is the length of "etype=live", so the option lands inside the PROC CHMATRIX statement.
  standardised.replace(standardised.find("etype=live"), 10, "etype=live standardize");
  run(standardised, "proc estimate;\n" + id1 + "\nicvalues 2;");
  // The mean and the sample deviation, with n - 1 in the divisor, worked out apart from the
  // program.
  auto z = [](double v, std::vector<double> xs) {
    double m = 0, s = 0;
    for (double x : xs) m += x / xs.size();
    for (double x : xs) s += (x - m) * (x - m);
    return (v - m) / std::sqrt(s / (xs.size() - 1));
  };
  // The mean of 2, 0.5 and 3 is about 1.833 and the deviation about 1.258, so the value 2 becomes
  // about 0.132.
  EXPECT_NEAR(model_.icvalues(1), z(2, {2, 0.5, 3}), 1e-14);
  // The 0 that is filled in for y is standardised like a written value. With a mean of 1.333 and a
  // deviation of about 2.517 it becomes about -0.530 and does not stay 0.
  EXPECT_NEAR(model_.icvalues(2), z(0, {1, 4, -1}), 1e-14);
}

TEST_F(Estimate, ProfileRequests) {
  // A c-hat below 1 is raised to 1.0 with a warning, while one of 10 or more is a fatal error. The
  // numbers after it are the real parameters to profile.
  run(live4, "proc estimate;\ndesign matrix constraints=5 covariates=5 identity;\nprofile = chat = 0.5 3 5;");
  EXPECT_TRUE(warned("Profile likelihood CI c-hat set to 1.0."));
  EXPECT_EQ(settings.profile_chat, 1.0);
  EXPECT_EQ(settings.profile, (V{3, 5}));
  // The request is kept twice: as the list in the order written, and as one flag for each design
  // row, here with rows 3 and 5 set.
  EXPECT_EQ(ints(settings.profile_flags), (V{0, 0, 1, 0, 1}));
  run(live4, "proc estimate;\ndesign matrix constraints=5 covariates=5 identity;\nprofile = chat = 1.8 2;");
  EXPECT_EQ(settings.profile_chat, 1.8);
  EXPECT_EQ(ints(settings.profile_flags), (V{0, 1, 0, 0, 0}));
  // The word PARMS and its equals sign only introduce the list; the single number 4 is what
  // remains.
  run(live4, "proc estimate;\ndesign matrix constraints=5 covariates=5 identity;\nprofile parms = 4;");
  EXPECT_EQ(ints(settings.profile_flags), (V{0, 0, 0, 1, 0}));
}

TEST_F(Estimate, MultinomialLinkSets) {
  const std::string design = "design matrix constraints=4 covariates=4 identity;\n";
  // LINKS gives one link per design row, in order. The sets are written out of order on purpose,
  // so that the sorting of the table below can be seen.
  const std::string links = "links;\nMLOGIT(2);\nLOGIT;\nmlogit(1);\nCLOGIT(1,2);\n";
  run(live4, "proc estimate;\n" + design + links);
  // Three of the four rows belong to a set; the plain LOGIT of row 2 is not counted.
  EXPECT_EQ(model_.nummlogit, 3);
  // The table is ordered by link and then by set number, not by row: set 1 of MLOGIT, which is
  // real 3, comes before set 2, which is real 1, and the CLOGIT follows.
  EXPECT_EQ(link_row(1), (V{8, 1, 0, 3, 0}));
  EXPECT_EQ(link_row(2), (V{8, 2, 0, 1, 0}));
  EXPECT_EQ(link_row(3), (V{9, 1, 2, 4, 0}));
  // The table has room for every real parameter, and the rows beyond the three in use stay 0.
  EXPECT_EQ(link_row(4), (V{0, 0, 0, 0, 0}));
  EXPECT_EQ(ints(model_.lindex), (V{8, 1, 8, 9}));
  // A fixed member knows its place among the fixed reals, whichever of
  // FIXED and LINKS comes first.
  const std::string fixed = "fixed=2;\nparm(2)=0.1;\nparm(3)=0.2;\n";
  // Real 3 is the second line of FIXED, so its row of the table ends in 2. Real 2 is fixed too,
  // but its LOGIT link has no row there. Both orders must agree, so the places have to be settled
  // whichever statement is read last.
  for (const std::string& order : {fixed + links, links + fixed}) {
    run(live4, "proc estimate;\n" + design + order);
    EXPECT_EQ(link_row(1), (V{8, 1, 0, 3, 2})) << order;
    EXPECT_EQ(link_row(2), (V{8, 2, 0, 1, 0})) << order;
  }
  // PARM-SPECIFIC keeps the links of the statement.
  run(live4, "proc estimate link=parm-specific;\n" + design + links);
  EXPECT_EQ(model_.nlink, sm::Link::parm_specific);
  EXPECT_EQ(ints(model_.lindex), (V{8, 1, 8, 9}));
  // A second LINKS statement replaces the first one's sets.
  run(live4, "proc estimate;\n" + design + links + "links;\nlogit;\nsumratio(4);\nlogit;\nlogit;\n");
  // The three entries of the first statement must not linger: the new one has a single set,
  // SUMRATIO(4) on real 2.
  EXPECT_EQ(model_.nummlogit, 1);
  EXPECT_EQ(link_row(1), (V{12, 4, 0, 2, 0}));
}

TEST_F(Estimate, FixedRealsAndBetas) {
  // Three betas; the design rows 1 0 0 / 1 0 1 / 0 0 1 leave column 2 empty.
  const std::string gap = "design matrix constraints=3 covariates=3;\n1 0 0;\n1 0 1;\n0 0 1;\n";
  const std::string id3 = "design matrix constraints=3 covariates=3 identity;\n";
  struct Case {
    std::string statements;
    // In bindex a free beta has its position among the free ones and any other has 0. In fixpar a
    // fixed real has its position among the fixed ones. Fixing real 1 in the gap design clears row
    // 1; column 1 is still used by row 2, column 2 is empty and dropped, and column 3 becomes the
    // second free beta: 1, 0, 2.
    V bindex, fixpar;
    std::vector<double> beta;
  } cases[] = {
      // Without fixed reals an empty column stays a free beta.
      {gap, {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
      // With one, it is dropped, and so is a column left empty by the fixed row.
      {gap + "fixed=1;\nparm(1)=0.5;", {1, 0, 2}, {1, 0, 0}, {0, 0, 0}},
      {id3 + "fixed=1;\nparm(2)=0.5;", {1, 0, 2}, {0, 1, 0}, {0, 0, 0}},
      // A dropped beta that BETAFIXED names takes its value.
      {id3 + "fixed=1;\nparm(2)=0.5;\nbetafixed=1;\nbeta(2)=0.7;", {1, 0, 2}, {0, 1, 0}, {0, 0.7, 0}},
      {id3 + "betafixed=2;\nbeta(1)=-1;\nbeta(3)=4;", {0, 1, 0}, {0, 0, 0}, {-1, 0, 4}},
  };
  for (const auto& c : cases) {
    run(live4, "proc estimate;\n" + c.statements);
    EXPECT_EQ(ints(model_.bindex), c.bindex) << c.statements;
    EXPECT_EQ(ints(model_.fixpar), c.fixpar) << c.statements;
    EXPECT_EQ(std::vector<double>(fit.beta.begin(), fit.beta.end()), c.beta) << c.statements;
    // Counted from the expected positions, so the number of free betas is tied to the same row of
    // the table.
    int free = 0;
    for (int b : c.bindex) free += b > 0;
    EXPECT_EQ(fit.nfree, free);
    EXPECT_EQ(fit.loop_reference, free);
    EXPECT_FALSE(model_.fixbetadex.allocated());
  }
  // The design row of a fixed real is cleared.
  run(live4, "proc estimate;\n" + gap + "fixed=1;\nparm(2)=0.5;");
  // The row is set to 0 after the matrix has been read, so a fixed real no longer draws on any
  // beta; the row above it keeps its values.
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(model_.design.matrix(2, j), 0.0);
  EXPECT_EQ(model_.design.matrix(1, 1), 1.0);
}

TEST_F(Estimate, CovariateCellsAndTheRowsToRecompute) {
  // Covariates in rows 3, 3 and 7 and one function written in row 3.
  std::string design = "design matrix constraints=7 covariates=3;\n";
  // Rows 3 and 7 are the special ones, and the rest hold plain numbers. Row 3 has x, y and a
  // function of x; row 7 has x in its first column only.
  for (int i = 1; i <= 7; ++i)
    design += i == 3 ? "x y ADD(x 1);\n" : i == 7 ? "x 0 0;\n" : std::to_string(i) + " 0 1;\n";
  run(covs, "proc estimate;\n" + design);
  // Three cells name a covariate directly: x and y in row 3 and x in row 7. The x inside ADD
  // belongs to the function and is not counted.
  EXPECT_EQ(model_.nicovsused, 3);
  ASSERT_EQ(model_.designicovs.lbound(1), 0);
  ASSERT_EQ(model_.designicovs.ubound(1), 3);
  // Each entry gives the design row, the design column and the covariate's number, x being 1 and y
  // 2. Entry 0 is all zeros, so the cells are numbered from 1.
  const int expected[4][3] = {{0, 0, 0}, {3, 1, 1}, {3, 2, 2}, {7, 1, 1}};
  for (int k = 0; k <= 3; ++k)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(model_.designicovs(k, c), expected[k][c - 1]) << k << "," << c;
  // A covariate cell has no value until a record is chosen, so it holds 0 in the model's matrix.
  EXPECT_EQ(model_.design.matrix(3, 1), 0.0);
  EXPECT_EQ(model_.design.matrix(7, 1), 0.0);
  // The array is made larger than the list it holds: three cells and two places for the one
  // function give 5. Row 3 is listed once although three of its cells depend on the record, so two
  // rows count and the rest stay 0.
  EXPECT_EQ(model_.design.record_rows.extent(), 5);
  EXPECT_EQ(model_.design.record_row_count, 2);
  EXPECT_EQ(ints(model_.design.record_rows), (V{3, 7, 0, 0, 0}));
  // Record 2 (x = 0.5, y = 4) written back into the cleared cells.
  dm::updatedm(model_, transform_, fit.design, 2, 0, nullptr, nullptr);
  EXPECT_EQ(fit.design(3, 1), 0.5);
  EXPECT_EQ(fit.design(3, 2), 4.0);
  // The function is worked out for the same record: ADD(x 1) with x = 0.5 gives 1.5.
  EXPECT_EQ(fit.design(3, 3), 1.5);
  EXPECT_EQ(fit.design(7, 1), 0.5);
  // The record's values went into the fit's copy: the model's matrix stays as read.
  EXPECT_EQ(model_.design.matrix(3, 1), 0.0);
  EXPECT_EQ(model_.design.matrix(3, 2), 0.0);
  EXPECT_EQ(model_.design.matrix(7, 1), 0.0);

  // A covariate cell in the row of a fixed real is neither counted nor listed.
  run(covs, "proc estimate;\n" + design + "fixed=1;\nparm(7)=0.5;");
  // Fixing real 7 takes away its x, which leaves the two cells of row 3; the array shrinks with
  // them to 2 + 2 = 4.
  EXPECT_EQ(model_.nicovsused, 2);
  EXPECT_EQ(model_.design.record_rows.extent(), 4);
  EXPECT_EQ(model_.design.record_row_count, 1);
  EXPECT_EQ(model_.design.record_rows(1), 3);

  // Functions nested in another give no row of their own; functions alone
  // list their rows.
  run(covs, "proc estimate;\ndesign matrix constraints=3 covariates=1;\nEXP(ADD(x 1));\n2;\nLOG(y);");
  // Both covariates appear only inside functions, so there are no cells to list and the table of
  // cells is not made at all.
  EXPECT_EQ(model_.nicovsused, 0);
  EXPECT_FALSE(model_.designicovs.allocated());
  // EXP, ADD and LOG are three functions, and with two places for each the array has 6, though the
  // nested ADD shares row 1 with EXP and just rows 1 and 3 are listed.
  EXPECT_EQ(model_.design.record_rows.extent(), 6);
  EXPECT_EQ(model_.design.record_row_count, 2);
  EXPECT_EQ(model_.design.record_rows(1), 1);
  EXPECT_EQ(model_.design.record_rows(2), 3);

  // Neither table without covariate cells or functions.
  run(covs, "proc estimate;\n" + id2);
  // With plain numbers alone the design is the same for every record, so there is no row to
  // recompute, and the tables of the model before must be gone too.
  EXPECT_FALSE(model_.designicovs.allocated());
  EXPECT_FALSE(model_.design.record_rows.allocated());
  EXPECT_EQ(model_.design.record_row_count, 0);
}
