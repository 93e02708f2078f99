// HYPERDISTRIBUTIONS statements of a model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/model_settings.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/test_chprob.h"

namespace sm = status_module;

namespace {

// Every job of these tests starts with this data set: four occasions, one group and three
// live-encounter histories, each followed by its count. The tests check only how the statements
// after it are read, so the histories need only be valid input.
const std::string data = "proc chmatrix occasions=4 groups=1 hist=3 etype=live;\n1111 1;\n1010 2;\n0110 1;\n";
// A model of three betas.
const std::string design3 = "design matrix constraints=3 covariates=3 identity;\n";

// Each test hands its statements to run, which reads them as part of a whole job, and then looks
// at what the reading left behind: the stored values in settings.hyper, the name in model_, and
// the listing. Tests of failures go through fatal instead, which makes the same run and returns
// the text of the error that stopped it. State carries over between runs in one test, so a later
// run also shows what is set afresh.
class Hyper : public vorl_test::CaptureTest {
 protected:
  vorl_test::InstalledChprob routines_{routine_table};
  // One model whose statements end with MODEL=after, which must be read as
  // a model statement: the hyperdistributions take exactly their lines.
  void run(const std::string& statements) {
    // The order matters: the data set must come before the estimate procedure, and MODEL=after
    // directly behind the tested statements. A reader that takes one line too many swallows it,
    // and model_.name is then not "{after}".
    read_data_set(data + "proc estimate;\n" + statements + "model=after;\nproc stop;\n");
    read_model();
  }
  // What the model's statements give the sampler.
  std::string fatal(const std::string& statements) {
    return vorl_test::fatal_error([&] { run(statements); });
  }
  // Copies row r of a table indexed from 1. The result has as many elements as the table has
  // columns, so comparing it with a list checks the width too: four for a mean, six for a
  // correlation.
  static std::vector<double> row(const FArray<double, 2>& a, int r) {
    std::vector<double> v;
    for (int c = 1; c <= a.extent(2); ++c) v.push_back(a(r, c));
    return v;
  }
  using D = std::vector<double>;
};

}  // namespace

TEST_F(Hyper, EachOptionAnnouncesItsSubStatements) {
  const char* cases[] = {
      // 1 mean, 1 sigma and 3 betas.
      "hyperdistributions means=1 sigmas=1;\nmu(1)=0.1 0 0 1;\nsigma(1)=0.1 0 1 1;\n"
      "beta(1)=mu(1) sigma(1);\nbeta(2)=pratio;\nbeta(3)=0 1;\n",
      // A correlation brings its HYPERCORRELATION matrix.
      "hyperdistributions means=1 sigmas=2 rhos=1;\nmu(1)=0.1 0 0 1;\nsigma(1)=0.1 0 1 1;\nsigma(2)=0.1 0 1 1;\n"
      "rho(1)=0.1 0 -1 1;\nbeta(1)=mu(1) sigma(1);\nbeta(2)=mu(1) sigma(2);\nbeta(3)=0 1;\n"
      "hypercorrelation rows=2;\nsigma(1) rho(1);\nrho(1) sigma(2);\n",
      // So does VCMATRIX without correlations.
      "hyperdistributions sigmas=1 vcmatrix;\nsigma(1)=0.1 0 1 1;\nbeta(1)=0 1;\nbeta(2)=0 1;\nbeta(3)=0 1;\n"
      "hypercorrelation rows=1;\nsigma(1);\n",
      // A design of the means brings its betas and its HYPERDESIGN matrix.
      "hyperdistributions sigmas=1 design=2;\nsigma(1)=0.1 0 1 1;\nbeta(1)=designrow(1) sigma(1);\n"
      "beta(2)=designrow(2) sigma(1);\nbeta(3)=0 1;\ndesignbeta(1)=0.4 0 0 1;\ndesignbeta(2)=0.4 0 0 1;\n"
      "hyperdesign rows=2 cols=2;\n1 0;\n1 1;\n",
  };
  // The cases share one fixture, so each run must also work after the one before it.
  for (const char* c : cases) {
    // The listing grows from case to case. Searching from its length before the run keeps a
    // warning of an earlier case from being charged to this one.
    const auto before = listing_text().size();
    run(design3 + c);
    EXPECT_EQ(model_.name, "{after}") << c;
    EXPECT_EQ(listing_text().find("WARNING", before), std::string::npos) << c;
  }
}

// The sub-statements are given out of order, sigma(2) before sigma(1) and beta(3) before beta(1),
// so the checks show that the number in parentheses, not the position, picks the row.
TEST_F(Hyper, StoredValues) {
  run(design3 +
      "hyperdistributions means=2 sigmas=2 rhos=3 design=1;\n"
      "mu(1)=0.1 COMPUTE 0 10;\nmu(2)=0.2 1.5 -1 3;\nsigma(2)=0.3 compute 2 4;\nsigma(1)=0.5 1 1 1;\n"
      "rho(1)=0.1 0 -1 1;\nrho(2)=0.1 0 -1 1 2;\nrho(3)=0.2 compute -0.5 0.5 2 3;\n"
      "beta(3)=mu(2) sigma(1);\nbeta(2)=pratio;\nbeta(1)=0.5 2;\n"
      "designbeta(1)=0.7 0.1 0 5;\n"
      "hypercorrelation rows=2;\nSIGMA(1) RHO(1)**2;\n0 SIGMA(2);\n"
      "hyperdesign rows=2 cols=1;\n1;\n-1.5;\n");
  // COMPUTE in place of the starting value is stored as -9999, in capitals or small letters; the
  // numbers around it keep their columns.
  EXPECT_EQ(row(settings.hyper.means, 1), (D{0.1, -9999, 0, 10}));
  EXPECT_EQ(row(settings.hyper.means, 2), (D{0.2, 1.5, -1, 3}));
  EXPECT_EQ(row(settings.hyper.sigmas, 1), (D{0.5, 1, 1, 1}));
  EXPECT_EQ(row(settings.hyper.sigmas, 2), (D{0.3, -9999, 2, 4}));
  // The prior's shapes default to 1 unless the statement has 11 words.
  EXPECT_EQ(row(settings.hyper.rhos, 1), (D{0.1, 0, -1, 1, 1, 1}));
  // The lone 2 at the end of the rho(2) statement is one shape without the other, so it is dropped
  // and both shapes stay 1.
  EXPECT_EQ(row(settings.hyper.rhos, 2), (D{0.1, 0, -1, 1, 1, 1}));
  EXPECT_EQ(row(settings.hyper.rhos, 3), (D{0.2, -9999, -0.5, 0.5, 2, 3}));
  // Column 1 holds the number of the mean and column 2 that of the sigma: beta(3)=mu(2) sigma(1)
  // gives 2 and 1. A beta with a prior of its own, such as beta(1), has 0 in column 1.
  EXPECT_EQ(settings.hyper.beta_hyper(3, 1), 2);
  EXPECT_EQ(settings.hyper.beta_hyper(3, 2), 1);
  EXPECT_EQ(settings.hyper.beta_hyper(1, 1), 0);
  EXPECT_EQ(row(settings.hyper.beta_prior, 1), (D{0.5, 2}));
  // PRATIO leaves -9999 in both columns of the prior, and so does a beta tied to a mean and a
  // sigma, so this table alone does not tell the two apart.
  EXPECT_EQ(row(settings.hyper.beta_prior, 2), (D{-9999, -9999}));
  EXPECT_EQ(row(settings.hyper.beta_prior, 3), (D{-9999, -9999}));
  EXPECT_EQ(row(settings.hyper.design_betas, 1), (D{0.7, 0.1, 0, 5}));
  EXPECT_EQ(settings.hyper.ncorrelated, 2);
  EXPECT_EQ(settings.hyper.vc_entry(1, 1), 1);
  // Off the diagonal the entry is the number of a rho, on it the number of a sigma. RHO(1)**2
  // therefore stores entry 1 with power 2, and a plain 0 stores 0 for both.
  EXPECT_EQ(settings.hyper.vc_entry(1, 2), 1);
  EXPECT_EQ(settings.hyper.vc_power(1, 2), 2);
  EXPECT_EQ(settings.hyper.vc_entry(2, 1), 0);
  EXPECT_EQ(settings.hyper.vc_power(2, 1), 0);
  EXPECT_EQ(settings.hyper.vc_entry(2, 2), 2);
  EXPECT_EQ(settings.hyper.ndesign_rows, 2);
  EXPECT_EQ(settings.hyper.design(1, 1), 1.0);
  EXPECT_EQ(settings.hyper.design(2, 1), -1.5);
  // What no sub-statement fills keeps its starting value.
  run(design3 + "hyperdistributions means=2 sigmas=1;\nmu(1)=1 2 3 4;\nmu(1)=1 2 3 4;\nsigma(1)=1 2 3 4;\n"
                "beta(1)=0 1;\nbeta(1)=0 1;\nbeta(1)=0 1;\n");
  // The repeated mu(1) uses up both announced MU statements, so row 2 is never filled. It held 0.2
  // 1.5 -1 3 after the first run, so 0.4 also shows that the table starts anew with each model.
  EXPECT_EQ(row(settings.hyper.means, 2), (D{0.4, 0.4, 0.4, 0.4}));
  EXPECT_EQ(row(settings.hyper.beta_prior, 2), (D{-9999, -9999}));
  EXPECT_EQ(settings.hyper.beta_hyper(2, 1), 0);
  // The first run left 2 here; a model without a correlation matrix must bring it back to 0.
  EXPECT_EQ(settings.hyper.ncorrelated, 0);
}

TEST_F(Hyper, Warnings) {
  run(design3 + "hyperdistributions shiny means=1 sigmas=1;\nmu(1)=0.1 0 0 1;\nwibble;\n"
                "beta(1)=0 1;\nbeta(2)=0 1;\nbeta(3)=0 1;\n");
  const std::string l = listing_text();
  EXPECT_NE(l.find("The option \"shiny\" is not understood on the HYPERDISTRIBUTIONS statement. \n"),
            std::string::npos);
  // The unknown statement takes the place of the SIGMA statement.
  EXPECT_NE(l.find("Incorrect statement type \"wibble\" in Hyperdistributions statements. \n"), std::string::npos);
  EXPECT_EQ(model_.name, "{after}");
  // With its statement displaced by "wibble", sigma(1) keeps the starting value 0.25.
  EXPECT_EQ(row(settings.hyper.sigmas, 1), (D{0.25, 0.25, 0.25, 0.25}));
}

// Each job ends at its fault, so most cases leave out the statements that would follow it.
TEST_F(Hyper, FatalErrors) {
  // Needed where the fault shows only after the sub-statements are read: rho(1) given twice fills
  // the count of RHOS=2, yet rho(2) has no statement.
  const std::string beta_lines = "beta(1)=0 1;\nbeta(2)=0 1;\nbeta(3)=0 1;\n";
  struct Case {
    std::string statements, message;
  } cases[] = {
      {"hyperdistributions means=1;\n" + design3,
       "No DESIGN MATRIX was specified before HYPERDISTRIBUTIONS statement."},
      {design3 + "hyperdistributions means=1 sigmas=1;\nmu(1)=0.1 0 0 1;\nsigma(1)=0.1 0 1 1;\n"
                 "beta(2)=mu(1) sigma(0);\n",
       "Beta statement error: mu."},
      {design3 + "hyperdistributions means=1 sigmas=1;\nmu(1)=0.1 0 0 1;\nsigma(1)=0.1 0 1 1;\n"
                 "beta(2)=mu(1) mu(1);\n",
       "Beta statement error: mu."},
      {design3 + "hyperdistributions sigmas=1 design=1;\nsigma(1)=0.1 0 1 1;\nbeta(1)=designrow(0) sigma(1);\n",
       "Beta statement error: design."},
      {design3 + "hyperdistributions sigmas=1 design=2;\nhyperdesign rows=2 cols=3;\n",
       "Incorrect # cols in hyperdesign matrix."},
      {design3 + "hyperdistributions sigmas=1 design=2;\nhyperdesign rows=2 cols=2;\n1 0;\n1;\n",
       "Hyperdesign matrix row has too few entries."},
      {design3 + "hyperdistributions sigmas=2 vcmatrix;\nhypercorrelation rows=2;\n0;\n",
       "Hypercorrelation matrix row has too few entries."},
      {design3 + "hyperdistributions sigmas=2 rhos=1;\nhypercorrelation rows=2;\nrho(1) sigma(1);\n",
       "Elements in the correlation matrix must be 'sigma(x)' or 'rho(x)'."},
      // Numbers in parentheses must name something that exists.
      {design3 + "hyperdistributions means=1;\nmu(2)=0.1 0 0 1;\n",
       "MU(2) is outside 1 to 1, the number declared by MEANS=."},
      {design3 + "hyperdistributions sigmas=1;\nsigma(0)=0.1 0 0 1;\n",
       "SIGMA(0) is outside 1 to 1, the number declared by SIGMAS=."},
      {design3 + "hyperdistributions;\nbeta(4)=0 1;\n",
       "BETA(4) is outside 1 to 3, the number of columns of the design matrix."},
      {design3 + "hyperdistributions means=1 sigmas=1;\nbeta(1)=mu(2) sigma(1);\n",
       "MU(2) is outside 1 to 1, the number declared by MEANS=."},
      {design3 + "hyperdistributions means=1 sigmas=1;\nbeta(1)=mu(1) sigma(3);\n",
       "SIGMA(3) is outside 1 to 1, the number declared by SIGMAS=."},
      {design3 + "hyperdistributions sigmas=1 rhos=1;\nhypercorrelation rows=2;\nsigma(1) rho(2);\n",
       "RHO(2) is outside 1 to 1, the number declared by RHOS=."},
      {design3 + "hyperdistributions sigmas=1 vcmatrix;\nhypercorrelation rows=1;\nsigma(4);\n",
       "SIGMA(4) is outside 1 to 1, the number declared by SIGMAS=."},
      {design3 + "hyperdistributions sigmas=1 rhos=2;\nsigma(1)=0.1 0 1 1;\nrho(1)=0.1 0 -1 1;\nrho(1)=0.1 0 -1 1;\n" +
           beta_lines + "hypercorrelation rows=0;\n",
       "RHO(2) declared by RHOS= has no RHO statement."},
      {design3 + "hyperdistributions sigmas=1 design=1;\nsigma(1)=0.1 0 1 1;\nbeta(1)=designrow(3) sigma(1);\n"
                 "beta(2)=0 1;\nbeta(3)=0 1;\ndesignbeta(1)=0.4 0 0 1;\nhyperdesign rows=2 cols=1;\n1;\n1;\n",
       "BETA(1) uses DESIGNROW(3), but the HYPERDESIGN matrix has 2 rows."},
      {design3 + "hyperdistributions means=;\n", "The number after MEANS = is missing at the end of this statement."},
      {design3 + "hyperdistributions means=-1;\n", "The number after MEANS = may not be negative."},
      {design3 + "hyperdistributions means=1;\nmu(1)=0.1 0 0;\n",
       "The value of MU is missing at the end of this statement."},
      {design3 + "hyperdistributions vcmatrix;\nhypercorrelation;\n",
       "HYPERCORRELATION needs ROWS = n, the order of the correlation matrix."},
  };
  // The whole message is compared, so a job stopped by a different error fails its case.
  for (const auto& c : cases) EXPECT_EQ(fatal(c.statements), c.message) << c.statements;
}
