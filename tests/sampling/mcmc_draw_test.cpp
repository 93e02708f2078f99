// What the sampler keeps of each stored draw: the WAIC sums of every cell,
// the real parameters at the covariate values the estimates are reported
// at, and the sample file's unit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/model_settings.h"
#include "estimate/estimate_procedure.h"
#include "model/design.h"
#include "model/model.h"
#include "sampling/draws.h"
#include "sampling/mcmc_run.h"
#include "sampling/sample_file.h"
#include "support/capture.h"
#include "support/fortran_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
using vorl_test::near;

namespace {

using vorl_test::expit;

// A live history under constant phi and p: its probability after the first
// release, to the last occasion, or, for an animal lost on capture, to its
// last capture only.
double live_probability(const std::string& h, double phi, double p, bool lost) {
  const int first = static_cast<int>(h.find('1')), last = static_cast<int>(h.rfind('1'));
  double prob = 1;
  for (int j = first + 1; j <= last; ++j) prob *= phi * (h[static_cast<std::size_t>(j)] == '1' ? p : 1 - p);
  if (lost) return prob;
  double chi = 1;
  for (int j = static_cast<int>(h.size()) - 1; j > last; --j) chi = (1 - phi) + phi * (1 - p) * chi;
  return prob * chi;
}

class Draw : public vorl_test::CaptureTest {};

}  // namespace

TEST_F(Draw, WaicSumsCoverEveryCellWithAFrequency) {
  // Two groups with reals of their own; a negative frequency counts animals
  // lost on capture.
  read_data_set("proc chmatrix occasions=4 groups=2 hist=3 etype=live;\n 1101 3 0;\n 1100 -2 1;\n 0110 0 -1;\n"
                "proc estimate link=logit;\n group=1 Phi rows=3 cols=3 triang constant=1;\n"
                " group=1 p rows=3 cols=3 triang constant=2;\n group=2 Phi rows=3 cols=3 triang constant=3;\n"
                " group=2 p rows=3 cols=3 triang constant=4;\n design matrix constraints=4 covariates=4 identity;\n"
                "proc stop;\n");
  read_model();
  estmat_setlink(data_set, model_);
  FArray<double, 1> xbeta(4), parm(4), beta(4);
  McmcRun run;
  run.model = &model_;
  run.listing = &listing;  // the transform of a record may write to it
  run.nbeta = 4;
  run.xbeta = &xbeta;
  run.parm = &parm;
  run.beta = &beta;
  run.design = &fit.design;
  run.sum_for_waic.allocate(4, 4);
  // Cells in order: record 1 group 1; record 2 group 1 lost, group 2; record 3 group 2 lost.
  struct Cell {
    std::string h;
    int group;
    bool lost;
    double n;
  } cells[] = {{"1101", 1, false, 3}, {"1100", 1, true, 2}, {"1100", 2, false, 1}, {"0110", 2, true, 1}};
  const double draws_of_reals[2][4] = {{0.8, 0.6, 0.5, 0.3}, {0.7, 0.4, 0.9, 0.2}};
  double expected[3][4] = {};
  for (const auto& reals : draws_of_reals) {
    for (int i = 1; i <= 4; ++i) parm(i) = reals[i - 1];
    mcmc_add_waic_sums(data_set, run);
    for (int e = 0; e < 4; ++e) {
      const Cell& c = cells[e];
      const double p = live_probability(c.h, reals[2 * (c.group - 1)], reals[2 * (c.group - 1) + 1], c.lost);
      expected[0][e] += p;
      expected[1][e] += std::log(p);
      expected[2][e] += std::log(p) * std::log(p);
    }
  }
  for (int e = 1; e <= 4; ++e) {
    for (int s = 1; s <= 3; ++s) EXPECT_TRUE(near(run.sum_for_waic(s, e), expected[s - 1][e - 1], 1e-13)) << s << e;
    EXPECT_EQ(run.sum_for_waic(4, e), cells[e - 1].n) << e;
  }
}

TEST_F(Draw, WaicSumsTakeEachRecordsCovariates) {
  // logit(Phi) = b1 + b2 w with w 1, -2 and 0.5 in the three records.
  read_data_set("proc chmatrix occasions=4 groups=1 hist=3 icovar=1 etype=live;\nicovariates w;\n"
                "1101 3 1;\n1011 2 -2;\n0111 1 0.5;\nproc estimate link=logit;\n"
                " group=1 Phi rows=3 cols=3 triang constant=1;\n group=1 p rows=3 cols=3 triang constant=2;\n"
                " design matrix constraints=2 covariates=3;\n 1 w 0;\n 0 0 1;\nproc stop;\n");
  read_model();
  estmat_setlink(data_set, model_);
  ASSERT_NE(model_.licovs, 0);
  FArray<double, 1> xbeta(3), parm(2), beta(3);
  xbeta(1) = 0.4;
  xbeta(2) = -0.3;
  xbeta(3) = 0.2;
  McmcRun run;
  run.model = &model_;
  run.listing = &listing;  // the transform of a record may write to it
  run.nbeta = 3;
  run.xbeta = &xbeta;
  run.parm = &parm;
  run.beta = &beta;
  run.design = &fit.design;
  run.sum_for_waic.allocate(4, 3);
  mcmc_add_waic_sums(data_set, run);
  const std::pair<const char*, double> records[] = {{"1101", 1}, {"1011", -2}, {"0111", 0.5}};
  for (int e = 1; e <= 3; ++e) {
    const auto& [h, w] = records[e - 1];
    const double p = live_probability(h, expit(0.4 - 0.3 * w), expit(0.2), false);
    EXPECT_TRUE(near(run.sum_for_waic(1, e), p, 1e-13)) << e;
    EXPECT_TRUE(near(run.sum_for_waic(2, e), std::log(p), 1e-13)) << e;
  }
}

TEST(DrawReals, AtTheCovariateValuesOfTheEstimates) {
  // logit(Phi) = b1 + b2 w, logit(p) = b3; w is 1, 2 and 4 in the three
  // records of 5, 4 and 6 animals: mean 37/15.
  const std::string data = "proc chmatrix occasions=4 groups=1 hist=3 icovar=1 etype=live{};\nicovariates w;\n"
                           "1101 5 1;\n1011 4 2;\n0111 6 4;\n";
  const std::string model =
      "proc estimate link=logit mcmc seed=8 samples=40 tunein=20 burnin=5;\n model={Phi(w)p(.)};\n"
      " group=1 Phi rows=3 cols=3 triang constant=1;\n group=1 p rows=3 cols=3 triang constant=2;\n"
      " design matrix constraints=2 covariates=3;\n 1 w 0;\n 0 0 1;\n{}"
      " hyperdistributions;\n beta(1)=0 2;\n beta(2)=0 2;\n beta(3)=0 2;\nproc stop;\n";
  struct Case {
    const char* name;
    const char* chmatrix_options;
    const char* statements;
    double w;  // the value the reals of a draw are computed at
  } cases[] = {
      {"icvalues", "", " icvalues=1.5;\n", 1.5},
      {"first_record", "", "", 1.0},
      {"means", " icmeans", "", 37.0 / 15},
      {"standardised_means", " icmeans standardize", "", 0.0},
  };
  for (const Case& c : cases) {
    const std::string dir = vorl_test::fresh_dir(std::string("draw_reals_") + c.name);
    auto fill = [](std::string s, const char* what) { return s.replace(s.find("{}"), 2, what); };
    vorl_test::write_file(dir + "/job.inp", fill(data, c.chmatrix_options) + fill(model, c.statements));
    const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    const auto records = draws::read(dir + "/MCMC.BIN");
    ASSERT_EQ(records.size(), 40u) << c.name;
    // Record: chain, sweep, share, 3 ratios, 3 betas (scaled), objective, 2 reals.
    for (const auto& rec : records) {
      EXPECT_TRUE(near(rec[10], expit(rec[6] + rec[7] * c.w), 1e-12)) << c.name;
      EXPECT_TRUE(near(rec[11], expit(rec[8]), 1e-14)) << c.name;
    }
  }
}

TEST(SampleFileUnit, WritesReadsAndGoesOnAfterItsLastRecord) {
  const std::string dir = vorl_test::fresh_dir("sample_file_unit");
  mcmc_file::SampleFile f;
  ASSERT_TRUE(f.open(dir + "/s.bin", 3));
  EXPECT_FALSE(f.write({1, 2}));  // a record of another length is refused
  for (double r = 1; r <= 3; ++r) ASSERT_TRUE(f.write({r, -r, r / 3}));
  // The reports read back from the start, then the next records follow.
  ASSERT_TRUE(f.rewind());
  std::vector<double> rec;
  ASSERT_EQ(f.read(rec), mcmc_file::SampleFile::Read::ok);
  EXPECT_EQ(rec, (std::vector<double>{1, -1, 1.0 / 3}));
  ASSERT_TRUE(f.skip(1));
  ASSERT_EQ(f.read(rec), mcmc_file::SampleFile::Read::ok);
  EXPECT_EQ(rec[0], 3.0);
  EXPECT_EQ(f.read(rec), mcmc_file::SampleFile::Read::end);
  EXPECT_FALSE(f.skip(1));
  ASSERT_TRUE(f.seek_end());
  ASSERT_TRUE(f.write({4, -4, 4.0 / 3}));
  ASSERT_TRUE(f.close());
  const auto records = draws::read(dir + "/s.bin");
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(records[i][0], static_cast<double>(i + 1));

  // Opened again, the file starts empty.
  ASSERT_TRUE(f.open(dir + "/s.bin", 3));
  ASSERT_TRUE(f.close());
  EXPECT_EQ(std::filesystem::file_size(dir + "/s.bin"), 0u);
}

TEST(SampleFileUnit, ARunThatEndsEarlyLeavesItsFilesClosedAndWritten) {
  // A run stopped by an error ends without its closing steps: its files are
  // closed as it ends, with every record and line written so far.
  const std::string dir = vorl_test::fresh_dir("sample_file_run_end");
  {
    McmcRun run;
    ASSERT_TRUE(run.sample_file.open(dir + "/s.bin", 2));
    ASSERT_TRUE(run.summary_file.open_write(dir + "/s.csv"));
    for (double r = 1; r <= 3; ++r) ASSERT_TRUE(run.sample_file.write({r, r / 4}));
    run.summary_file.write("Index,Parameter,\n");
  }
  const auto records = draws::read(dir + "/s.bin");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2], (std::vector<double>{3, 0.75}));
  EXPECT_EQ(vorl_test::read_file(dir + "/s.csv"), "Index,Parameter,\n");
}

TEST(SampleFileUnit, ReadsWhatFortranWrites) {
  const std::string dir = vorl_test::fresh_dir("sample_file_fortran");
  const std::string source = R"(program w
  implicit none
  real(8) :: v(4)
  integer :: i
  open(1, file='F.BIN', form='unformatted', access='sequential', status='replace')
  do i = 1, 3
    v = [dble(i), 0.1d0 * i, -1d300, huge(1d0)]
    write(1) v
  end do
  write(1) v(1:2)
  close(1)
end program
)";
  ASSERT_EQ(vorl_test::run_fortran(source, dir).status, 0);
  mcmc_file::SampleFile f;
  ASSERT_TRUE(f.open_read(dir + "/F.BIN", 4));
  std::vector<double> rec;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(f.read(rec), mcmc_file::SampleFile::Read::ok);
    EXPECT_EQ(rec, (std::vector<double>{static_cast<double>(i), 0.1 * i, -1e300, 1.7976931348623157e308}));
  }
  // The last record is shorter than the file's records.
  EXPECT_EQ(f.read(rec), mcmc_file::SampleFile::Read::bad);
  f.close();
}
