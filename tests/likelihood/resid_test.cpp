// The residual file: its rows against gfortran writing the same values with
// the row format, and its Pearson sums against hand calculations.
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "likelihood/resid.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/vorl_job.h"
#include "likelihood/saturd.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/fortran_oracle.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

struct ResidCase {
  const char* name;
  std::string data;                 // PROC CHMATRIX and its histories
  std::function<void(input::DataSet&)> before;     // what the procedure does to the tallies first (may be empty)
  std::vector<double> probability;  // cellpr(1, g, i): records in order, groups within a record
  std::vector<float> base;          // by hand: the count each probability is scaled by
  std::string format;               // the row format for these dimensions
  int width;                        // characters of a cell written
  double chisq, sumoe;              // by hand
};

std::vector<ResidCase> cases() {
  const std::string live = "proc chmatrix occasions=3 groups=1 hist=4 etype=live;\n110 10;\n101 5;\n011 4;\n001 3;";
  return {
      // Cohorts of 15, 4 and 3 first releases. The release on the last
      // occasion is written but not summed. Expected 4.5, 3, 1 (and 3):
      // (5.5^2/4.5 + 2^2/3 + 3^2/1) + (19 - 8.5), and 10/4.5 + 5/3 + 4.
      {"live_cohorts",
       live,
       {},
       {0.3, 0.2, 0.25, 1.0},
       {15, 15, 4, 3},
       "(1x,3a1,1(a1,f10.1,a1,g15.8),a1)",
       1,
       27.555555555555557,
       7.888888888888889},
      // A cohort without a tally expects nothing: its 4 observed animals
      // reach the chi-square only through the final shortfall (19 - 7.5).
      {"empty_cohort",
       live,
       [](input::DataSet& data_set) { data_set.u(2, 1, 1) = 0.0f; },
       {0.3, 0.2, 0.25, 1.0},
       {15, 15, 0, 3},
       "(1x,3a1,1(a1,f10.1,a1,g15.8),a1)",
       1,
       30.25 / 4.5 + 4.0 / 3 + 11.5,
       10 / 4.5 + 5.0 / 3},
      // Each record of individual covariates is one animal: a frequency of 0
      // scales by 1, so the bare probability is expected.
      {"covariates",
       "proc chmatrix occasions=3 groups=2 hist=3 icovar=1 etype=live;\nicovariates w;\n"
       "110 1 0 0.5;\n101 0 1 1.5;\n011 1 0 2.0;",
       {},
       {0.5, 0.125, 0.25, 0.75, 0.4, 0.0625},
       {1, 1, 1, 1, 1, 1},
       "(1x,3a1,2(a1,f10.1,a1,g15.8),a1)",
       1,
       // .5^2/.5 + .125 + .25 + .25^2/.75 + .6^2/.4 + .0625, and the shortfall
       // of the 2.0875 animals expected below the 3 observed.
       0.5 + 0.125 + 0.25 + 0.0625 / 0.75 + 0.9 + 0.0625 + (3 - 2.0875),
       2.0 + 4.0 / 3 + 2.5},
      // Known fate, two characters a cell; the tallies are the animals at
      // risk as the saturated model rebuilds them (12 in interval 1).
      {"live_dead_cells",
       "proc chmatrix occasions=2 groups=1 hist=3 etype=known;\n1010 6;\n1011 2;\n1100 4;",
       [](input::DataSet& data_set) {
         double x = 0;
         std::int64_t a = 0;
         std::int32_t b = 0, c = 0;
         saturd(data_set, x, a, b, c);
       },
       {0.5, 0.125, 0.375},
       {12, 12, 12},
       "(1x,2a2,1(a1,f10.1,a1,g15.8),a1)",
       2,
       // Expected 6, 1.5, 4.5: 0 + 0.25/1.5 + 0.25/4.5, no shortfall.
       0.25 / 1.5 + 0.25 / 4.5,
       1.0 + 2 / 1.5 + 4 / 4.5},
      // Group totals: 5 animals in group 1, none in group 2, whose cells
      // expect nothing and add nothing.
      {"group_totals",
       "proc chmatrix occasions=3 groups=2 hist=2 etype=pradel;\n110 3 0;\n011 2 0;",
       {},
       {0.5, 0.5, 0.25, 0.25},
       {5, 0, 5, 0},
       "(1x,3a1,2(a1,f10.1,a1,g15.8),a1)",
       1,
       0.25 / 2.5 + 0.5625 / 1.25 + (5 - 3.75),
       3 / 2.5 + 2 / 1.25},
  };
}

class ResidualFile : public vorl_test::CaptureTest {
 protected:
  void read(const std::string& text) {
    job.options.num_max_threads = 1;
    read_data_set(text + "\nproc stop;\n");
  }
};

}  // namespace

TEST_F(ResidualFile, RowsAndPearsonSums) {
  for (const ResidCase& c : cases()) {
    SCOPED_TRACE(c.name);
    read(c.data);
    if (c.before) c.before(data_set);
    FArray<double, 3> cellpr(2, data_set.ngrps, data_set.nhist);
    std::size_t k = 0;
    for (int i = 1; i <= data_set.nhist; ++i)
      for (int g = 1; g <= data_set.ngrps; ++g) {
        cellpr(1, g, i) = c.probability.at(k++);
        cellpr(2, g, i) = 0.75;  // never read
      }
    ASSERT_EQ(k, c.probability.size());

    const std::string path = dir_ + "/" + c.name + ".res";
    ASSERT_TRUE(listing.sysres.open_write(path));
    double chisq = -1, sumoe = -1;
    resid(listing, data_set, cellpr, chisq, sumoe);
    listing.sysres.close();
    EXPECT_EQ(resid_row_format(data_set.noccas, 2 - data_set.liveeh, data_set.ngrps), c.format);
    EXPECT_NEAR(chisq, c.chisq, 1e-12);
    EXPECT_NEAR(sumoe, c.sumoe, 1e-12);

    // The same rows, written by gfortran from the hand-made bases.
    std::string program = "program rows\n";
    k = 0;
    for (int i = 1; i <= data_set.nhist; ++i) {
      program += "write(*,'" + c.format + "') ";
      for (int o = 1; o <= data_set.noccas; ++o) {
        const Cell2& cell = data_set.encounters(i).enc_hist(o);
        program += vorl_test::fortran_text(std::string(cell.data(), static_cast<std::size_t>(c.width))) + ", ";
      }
      for (int g = 1; g <= data_set.ngrps; ++g, ++k)
        program += "char(9), " + vorl_test::fortran_real4(data_set.encounters(i).observed(g)) + ", char(9), " +
                   vorl_test::fortran_real8(static_cast<double>(c.base[k]) * c.probability[k]) + ", ";
      program += "char(9)\n";
    }
    program += "end program\n";
    const auto oracle = vorl_test::run_fortran(program);
    ASSERT_EQ(oracle.status, 0);
    EXPECT_EQ(vorl_test::read_file(path), oracle.out);
  }
}
