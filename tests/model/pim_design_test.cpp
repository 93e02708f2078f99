// PIM statements and the design matrix of a model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>

#include "base/job.h"
#include "base/model_settings.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "model/design.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/test_chprob.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
// A test gives run the data and the model as text, then inspects model_.pims or the design. The
// PIM and design statements may come in either order, as the tests use both.
class Model : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 1;
  }
  vorl_test::InstalledChprob routines_{routine_table};
  // Reads the data set and one model.
  void run(const std::string& data, const std::string& model) {
    read_data_set(data + "\nproc estimate;\n" + model + "\nproc stop;\n");
    read_model();
  }
  // Copies one PIM row, chosen by parameter, stratum, session and group. The copy counts from 0
  // and loses the column the row starts at, so tests of triangular shapes check lbound as well.
  std::vector<int> row(int p, int s, int j, int g, int r) {
    const auto& col = model_.pims(p, s, j, g).pimrows(r).col;
    return std::vector<int>(col.begin(), col.end());
  }
  // For input that must be refused: reads it and returns the text of the fatal error.
  std::string fatal(const std::string& data, const std::string& model) {
    return vorl_test::fatal_error([&] { run(data, model); });
  }
};

// Seven occasions have six intervals, hence the 6 by 6 PIMs in the tests that use this.
const std::string live7 =
    "proc chmatrix occasions=7 groups=1 hist=2 etype=live;\n1111111 1;";
const std::string dm_identity12 = "design matrix constraints=12 covariates=12 identity;";

using V = std::vector<int>;
}  // namespace

TEST_F(Model, TimeDependentLiveRecapturePims) {
  job.debug = 1;
  // Phi is written out number by number, and p gets the same shape from time=7, so the explicit
  // and the generated form are both covered.
  run(live7,
      "group=1 Phi rows=6 cols=6 triang;\n1 2 3 4 5 6;\n2 3 4 5 6;\n3 4 5 6;\n4 5 6;\n5 6;\n6;\n"
      "group=1 p rows=6 cols=6 triang time=7;\n" +
          dm_identity12);
  job.debug = 0;
  EXPECT_EQ(row(1, 1, 1, 1, 1), (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(row(1, 1, 1, 1, 4), (V{4, 5, 6}));
  // Row 4 of a triangle starts at column 4, and its columns keep their true numbers.
  EXPECT_EQ(model_.pims(1, 1, 1, 1).pimrows(4).col.lbound(), 4);
  EXPECT_EQ(row(2, 1, 1, 1, 1), (V{7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(row(2, 1, 1, 1, 6), (V{12}));
  // The number depends on the column alone: 7 in column 1, so 9 in column 3.
  EXPECT_EQ(model_.pims(2, 1, 1, 1).pimrows(3).col(3), 9);
  std::string l = listing_text();
  EXPECT_NE(l.find("  PIM Set        = 1\n  Strata Number  = 1\n  Strata/Session = 1\n  Group Number   = 1\n"
                   "  NAME   = 'Phi'\n  DESCR  = ''\n  GROUP  = 1\n  SHAPE  = 'TRIANG '\n  NROWS  = 6\n  NCOLS  = 6\n"
                   "  NMIX   = 1\n    1    2    3    4    5    6\n         2    3    4    5    6\n"),
            std::string::npos)
      << l;
  // Each column takes five characters, so the last row is blank up to its single number in column
  // 6.
  EXPECT_NE(l.find("                             6\n"), std::string::npos);
  EXPECT_NE(l.find("PIM Set"), std::string::npos);
}

TEST_F(Model, ShapesAndRules) {
  // When constant= and time= are both given, constant= decides, so the whole square is 7. STRIANG
  // stacks triangles: with three columns, six rows make two of them.
  run(live7,
      "group=1 Phi rows=3 cols=3 square constant=7 time=1;\n"
      "group=1 p rows=6 cols=3 striang;\n1 2 3;\n4 5;\n6;\n7 8 9;\n10 11;\n12;\n" +
          dm_identity12);
  EXPECT_EQ(row(1, 1, 1, 1, 2), (V{7, 7, 7}));
  const Pim& p = model_.pims(2, 1, 1, 1);
  // The starting column goes back to 1 where the second triangle begins.
  int firsts[6] = {1, 2, 3, 1, 2, 3};
  for (int r = 1; r <= 6; ++r) EXPECT_EQ(p.pimrows(r).col.lbound(), firsts[r - 1]) << r;
  EXPECT_EQ(row(2, 1, 1, 1, 5), (V{10, 11}));
  dm::print_pim2(listing, model_.pims, 1, 1, 1, 1);
  EXPECT_NE(listing_text().find("  SHAPE  = 'SQUARE '\n"), std::string::npos);
}

// The words after a parameter name choose the stratum and session indices. With strata A B C, A is
// 1, B is 2 and C is 3.
TEST_F(Model, StrataAndSessionsFromTheDescription) {
  const std::string ms = "proc chmatrix occasions=3 groups=2 hist=2 strata=3 etype=multistrata;\nstrata A B C;\nA00 1 1;";
  run(ms,
      "group=1 S stratum B : Session 3 rows=1 cols=2 square constant=1;\n"
      "group=2 Psi A to C rows=1 cols=2 square constant=2;\n"
      "group 2 p C|B rows=1 cols=2 square constant=3;\n"
      "group=1 p Session 3 Primary 2 rows=1 cols=2 square constant=4;\n"
      "group=1 Psi Primary 3 rows=1 cols=2 square constant=5;\n"
      "design matrix constraints=5 covariates=5 identity;");
  EXPECT_EQ(model_.pims(1, 2, 3, 1).pimrows(1).col(1), 1);
  // The blanks around the colon are dropped, but the one that follows the name is kept.
  EXPECT_EQ(model_.pims(1, 2, 3, 1).descr, " stratum B:Session 3");
  // For Psi, the stratum left goes in the second index and the stratum entered in the third: A to
  // C is 1, 3.
  EXPECT_EQ(model_.pims(3, 1, 3, 2).pimrows(1).col(1), 2);
  // In C|B the first letter gives the second index and the other the third. This statement also
  // writes group 2 without an equals sign.
  EXPECT_EQ(model_.pims(2, 3, 2, 2).pimrows(1).col(1), 3);
  // Primary goes to the second index and Session to the third, whatever their order in the text.
  EXPECT_EQ(model_.pims(2, 2, 3, 1).pimrows(1).col(1), 4);
  // No session is named, so the third index stays 1.
  EXPECT_EQ(model_.pims(3, 3, 1, 1).pimrows(1).col(1), 5);
  // No statement described this PIM, and its shape says so.
  EXPECT_EQ(model_.pims(1, 1, 1, 2).shape, "None");
}

TEST_F(Model, BracketedNamesAreJoined) {
  run("proc chmatrix occasions=2 groups=1 hist=2 strata=2 etype=rdmsoccupancy;\nstrata 1 2;\n11 1;",
      "group=1 p[1,2] rows=1 cols=1 square constant=1;\ndesign matrix constraints=1 covariates=1 identity;");
  // The brackets and the comma stay part of one name, which must match the data type's parameter
  // list; here it is the fourth.
  EXPECT_EQ(model_.pims(4, 1, 1, 1).name, "p[1,2]");
}

TEST_F(Model, UnknownOptionWarnsAndIsRead) {
  run(live7, "group=1 Phi rows=1 cols=1 square constant=1 shiny;\ndesign matrix constraints=1 covariates=1 identity;");
  // The option is reported in capitals, and the rest of the statement still takes effect, as the
  // next check shows.
  EXPECT_NE(listing_text().find("The following option \"SHINY\" was not recognized on a PIM statement."), std::string::npos);
  EXPECT_EQ(row(1, 1, 1, 1, 1), (V{1}));
}

TEST_F(Model, PimFaults) {
  const std::string ms = "proc chmatrix occasions=3 groups=2 hist=2 strata=3 etype=multistrata;\nstrata A B C;\nA00 1 1;";
  const std::string dmx = "\ndesign matrix constraints=1 covariates=1 identity;";
  // Each case is a single mistake with the message it must stop on. A stratum that is not in the
  // list, such as Z, is looked up as 0 and then refused as an index.
  struct Case {
    std::string data, model, message;
  } cases[] = {
      {live7, "group=0 Phi rows=1 cols=1 square constant=1;", "Group # for this input matrix was not specified."},
      {live7, "group=-2 Phi rows=1 cols=1 square constant=1;", "Group # for this input matrix was not specified."},
      {live7, "group=2 Phi rows=1 cols=1 square constant=1;", "Group # for this input matrix > number  of groups specified."},
      {live7, "group=1 Phi square rows=1 cols=1 constant=1;", "Shape incorrectly specified for this input matrix."},
      {live7, "group=1 phi rows=1 cols=1 square constant=1;", "The parameter name 'phi' is not correct and thus known."},
      {ms, "group=1 S bad rows=1 cols=1 square constant=1;", "This PIM statement was not correctly decoded."},
      {ms, "group=1 S Z to A rows=1 cols=1 square constant=1;", "Invalid value for the second dimension of PIM2, ISTRTA = 0"},
      {ms, "group=1 S Session 9 rows=1 cols=1 square constant=1;", "Invalid value for the third dimension of PIM2, JSTRTA = 9"},
      {live7, "group=1 Phi rows=1 cols=1 square constant=2;", "The PIM of Phi names real parameter 2, but the design matrix has 1 rows."},
      {live7, "group=1 Phi rows=1 cols=1 square constant=1;\ngroup=1 Phi rows=1 cols=1 square constant=1;",
       "The PIM of Phi for this group, stratum and session was already given in this model."},
  };
  // The design matrix of one row is added to every case, which is why naming real parameter 2 is
  // an error.
  for (const auto& c : cases) EXPECT_EQ(fatal(c.data, c.model + dmx), c.message) << c.model;
  // The listing gathers the output of all the cases, so the search finds the text of the Z to A
  // case after later ones have run.
  EXPECT_NE(listing_text().find("  PARNAME = 'S' PARDESCPTN = ' Z to A'"), std::string::npos);
}

TEST_F(Model, DesignCellsForEachRecord) {
  // Two covariates x and y; records with x = 2, 0.5 and 3, y = 1, 4 and -1.
  const std::string data =
      "proc chmatrix occasions=4 groups=1 hist=3 icovar=2 etype=live;\nicovariates x y;\n"
      "1100 1 2 1;\n0110 1 0.5 4;\n0011 1 3 -1;";
  // Column 1 of each row is a design function and value is its expected result. PRIORCAPL(1 2) is
  // 1 if the history has a capture on occasion 1 or 2, so records 1100 and 0110 give 1 and 0011
  // gives 0. A range running backwards, 3 to 1, gives 0. LOG(0) uses the smallest normal double to
  // stay finite.
  struct Row {
    const char* cells;
    std::function<double(double, double, int)> value;  // (x, y, record)
  } rows[] = {
      {"ADD(LOG(x) y) 1", [](double x, double y, int) { return std::log(x) + y; }},
      {"PRODUCT(x y) 1", [](double x, double y, int) { return x * y; }},
      {"EQ(x 2) 1", [](double x, double, int) { return x == 2 ? 1.0 : 0.0; }},
      {"GE(x 2) 1", [](double x, double, int) { return x >= 2 ? 1.0 : 0.0; }},
      {"GT(x 2) 1", [](double x, double, int) { return x > 2 ? 1.0 : 0.0; }},
      {"LE(x 2) 1", [](double x, double, int) { return x <= 2 ? 1.0 : 0.0; }},
      {"LT(x 2) 1", [](double x, double, int) { return x < 2 ? 1.0 : 0.0; }},
      {"POWER(x y) 1", [](double x, double y, int) { return std::pow(x, y); }},
      {"MIN(x y) 1", [](double x, double y, int) { return std::min(x, y); }},
      {"MAX(x y) 1", [](double x, double y, int) { return std::max(x, y); }},
      {"EXP(MIN(x y)) 1", [](double x, double y, int) { return std::exp(std::min(x, y)); }},
      {"LOG(0) 1", [](double, double, int) { return std::log(2.2250738585072014e-308); }},
      {"ADD(x) 1", [](double x, double, int) { return x; }},
      {"PRIORCAPL(1 2) 1", [](double, double, int r) { return r == 3 ? 0.0 : 1.0; }},
      {"PRIORCAPL(3 1) 1", [](double, double, int) { return 0.0; }},
      {"x y", [](double x, double, int) { return x; }},
  };
  // The row count comes from the table, so a new case needs no other change here, but the checks
  // of row 16 below rely on the covariate row staying last.
  std::string model = "design matrix constraints=" + std::to_string(std::size(rows)) + " covariates=2;\n";
  for (const auto& r : rows) model += std::string(r.cells) + ";\n";
  model += "group=1 Phi rows=3 cols=3 triang constant=1;";
  run(data, model);
  EXPECT_EQ(model_.licovs, 1);
  EXPECT_EQ(model_.design.prior_captures, 1);
  EXPECT_GE(model_.design.deepest_nesting, 2);
  double x[3] = {2, 0.5, 3}, y[3] = {1, 4, -1};
  for (int rec = 1; rec <= 3; ++rec) {
    // Fills in the cells for one record. No function in this design uses a beta, so null pointers
    // and a count of 0 are enough.
    dm::updatedm(model_, transform_, fit.design, rec, 0, nullptr, nullptr);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      EXPECT_DOUBLE_EQ(fit.design(static_cast<int>(i) + 1, 1), rows[i].value(x[rec - 1], y[rec - 1], rec))
          << rows[i].cells << " record " << rec;
    }
    // The last row has plain covariates in both columns; the other rows all have 1 in column 2.
    EXPECT_EQ(fit.design(16, 2), y[rec - 1]);
    for (std::size_t i = 0; i + 1 < std::size(rows); ++i) EXPECT_EQ(fit.design(static_cast<int>(i) + 1, 2), 1.0);
  }
}

TEST_F(Model, FunctionTablesGrowAndExtraBetasAreRead) {
  std::string model = "design matrix constraints=22 covariates=1 nlbetas=1;\n";
  // 21 ADD rows and the NLBETA row make 22 functions, one per row, enough for the table to grow
  // while it is filled.
  for (int k = 1; k <= 21; ++k) model += "ADD(" + std::to_string(k) + " 0.5);\n";
  model += "NLBETA(1);\ngroup=1 Phi rows=1 cols=1 square constant=1;";
  run(live7, model);
  EXPECT_EQ(model_.design.function_count, 22);
  ASSERT_GE(model_.design.functions.size(), 22u);
  // Index 19 is the 20th function, ADD(20 0.5).
  EXPECT_EQ(model_.design.functions[19].argument[0], 20.0);  // kept across the growth
  EXPECT_EQ(model_.design.functions[19].kind, design_functions::DesignFunction::add);
  EXPECT_EQ(model_.design.functions[21].kind, design_functions::DesignFunction::nlbeta);
  ASSERT_EQ(model_.bindex(2), 2);  // both betas free
  // The free betas and the full vector are the same here because nothing is fixed. The next model
  // makes them differ.
  const double xbeta[2] = {0.3, 1.7};
  const double beta[2] = {0.3, 1.7};
  dm::updatedm(model_, transform_, fit.design, 1, 2, xbeta, beta);
  EXPECT_EQ(fit.design(21, 1), 21.5);
  // The design has one column, so extra beta 1 is beta 2 of the model, 1.7.
  EXPECT_EQ(fit.design(22, 1), 1.7);
  // A fixed extra beta has no free position: its value comes from the full vector.
  run(live7, model + "\nbetafixed=1;\nbeta(2)=-4.0;");
  // The ASSERT stops the test here if beta 2 is still free, because free_beta below has one entry
  // only.
  ASSERT_EQ(model_.bindex(2), 0);
  const double free_beta[1] = {0.3};
  const double fixed_beta[2] = {0.3, -4.0};
  // Only one beta is free now. Reading NLBETA from the free vector would go past its end, so the
  // value must come from fixed_beta.
  dm::updatedm(model_, transform_, fit.design, 1, 1, free_beta, fixed_beta);
  EXPECT_EQ(fit.design(22, 1), -4.0);
}

TEST_F(Model, DesignFaults) {
  struct Case {
    std::string model, message;
  } cases[] = {
      {"design matrix constraints=1 covariates=1;\n-899000.5;", "Design matrix can not have values less than -899000."},
      {"design matrix constraints=1 covariates=1;\nADD(COL1 1);",
       "Use of COLxx no longer valid with recursive design function calling."},
      {"design matrix constraints=1 covariates=1;\nADD(Age 1);", "Incorrect covariate name?  Invalid value: Age"},
      {"design matrix constraints=1 covariates=2;\n1;", "More covariates were requested than specified in DESIGN MATRIX."},
      {"design matrix covariates=1;", "No constraints specified on DESIGN MATRIX statement."},
      {"design matrix constraints=1;", "No covariates specifed on DESIGN MATRIX statement."},
      {"design matrix constraints=2 covariates=1 identity;",
       "Identity design matrix specified, but number of columns not equal number of rows."},
      {"design matrix constraints=1 covariates=1 nlbetas=1;\nNLBETA(2);",
       "NLBETA refers to extra beta 2, but NLBETAS= declares 1."},
  };
  // Each design is refused while the model is read. NLBETA(2) fails because its number is checked
  // against NLBETAS=, which declares 1.
  for (const auto& c : cases) EXPECT_EQ(fatal(live7, c.model), c.message) << c.model;
  // The limit itself is allowed: -899000 is stored as it stands, and only smaller values are
  // refused.
  run(live7, "design matrix constraints=1 covariates=1;\n-899000;\ngroup=1 Phi rows=1 cols=1 square constant=1;");
  EXPECT_EQ(model_.design.matrix(1, 1), -899000.0);
}
