// A model with derived parameters sampled by MCMC from start to end: the
// derived values of every stored draw (from a per-draw function installed
// here) reach the sample file, and the derived table and the summary file
// summarise them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "derived/derivedest.h"
#include "estimate/estimate_procedure.h"
#include "registry/data_type_routines.h"
#include "sampling/draws.h"
#include "support/capture.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_chprob.h"

namespace sm = status_module;
using vorl_test::near;

namespace {

// Survival over the study's 3 occasions, raised to the power of the group
// number: one value per group.
void survival_powers(DerivedCall& call, DerivedDrawValues& values) {
  const int groups = call.data.ngrps;
  call.set_size = groups;
  DerivedDrawValues::Block block = values.block(1, groups);
  for (int g = 1; g <= groups; ++g) block(g) = std::pow(call.parm(1), 3.0 * g);
}

class McmcDerived : public vorl_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    start_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);  // the sample and summary files go here
  }
  void TearDown() override {
    std::filesystem::current_path(start_);
    CaptureTest::TearDown();
  }
  // Every history has probability 1, so the posterior is the prior.
  vorl_test::InstalledChprob routines_{routine_table};
  std::filesystem::path start_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (std::size_t c = line.find(','); c != std::string::npos; c = line.find(',', at)) {
    f.push_back(line.substr(at, c - at));
    at = c + 1;
  }
  f.push_back(line.substr(at));
  return f;
}

}  // namespace

TEST_F(McmcDerived, DerivedValuesOfEveryDrawAreStoredAndSummarised) {
  // Known fate, two groups: two derived parameters.
  routine_table[4].derived_draw = survival_powers;
  read_data_set(
      "proc chmatrix occasions=3 groups=2 hist=2 etype=known;\n 101010 4 3;\n 100000 1 2;\n"
      "proc estimate link=logit mcmc seed=11 samples=400 tunein=50 burnin=20 mcmccsvfile=d.csv;\n model={S(.)};\n"
      " group=1 S rows=1 cols=3 square constant=1;\n group=2 S rows=1 cols=3 square constant=1;\n"
      " design matrix constraints=1 covariates=1 identity;\n hyperdistributions;\n beta(1) = 0.5 1;\n"
      " dlabel(1)=all three occasions in group one;\n dlabel(2)=second;\nproc stop;\n");
  random_values_module::RandomValues random;
  run_estimate_procedure(job, data_set, random, routine_table);
  EXPECT_EQ(last_error(), "(no error)");

  // Record: chain, sweep, share, ratio, beta, objective, S, two derived.
  const auto records = draws::read(dir_ + "/MCMC.BIN");
  ASSERT_EQ(records.size(), 400u);
  std::vector<double> d1, d2, s;
  for (const auto& r : records) {
    ASSERT_EQ(r.size(), 9u);
    EXPECT_TRUE(near(r[6], 1 / (1 + std::exp(-r[4])), 1e-14));
    EXPECT_TRUE(near(r[7], std::pow(r[6], 3), 1e-14));
    EXPECT_TRUE(near(r[8], std::pow(r[6], 6), 1e-14));
    s.push_back(r[6]);
    d1.push_back(r[7]);
    d2.push_back(r[8]);
  }

  // The derived block of the summary file: its labels and the mean, SD and
  // median of the stored values.
  const auto csv = lines_of(vorl_test::read_file(dir_ + "/d.csv"));
  std::size_t title = 0;
  while (title < csv.size() && csv[title] != "Derived Parameters of {S(.)} Chain 1") ++title;
  ASSERT_LT(title + 3, csv.size());
  const std::vector<double>* columns[] = {&d1, &d2};
  const char* labels[] = {"all three occasions in group one", "second"};
  for (int d = 0; d < 2; ++d) {
    const auto f = fields(csv[title + 2 + static_cast<std::size_t>(d)]);
    ASSERT_EQ(f.size(), 21u);
    EXPECT_EQ(f[1], labels[d]);
    std::vector<double> sorted = *columns[d];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(near(std::stod(f[2]), draws::mean(*columns[d]), 1e-6, 1e-7));
    EXPECT_TRUE(near(std::stod(f[3]), draws::sd(*columns[d]), 1e-6, 1e-7));
    EXPECT_TRUE(near(std::stod(f[4]), (sorted[199] + sorted[200]) / 2, 1e-6, 1e-7));
    // The 2.5th and 97.5th percentiles: draws 10 and 391 of 400.
    EXPECT_TRUE(near(std::stod(f[6]), sorted[9], 1e-6, 1e-7));
    EXPECT_TRUE(near(std::stod(f[13]), sorted[390], 1e-6, 1e-7));
  }

  // The derived table of the listing, its label cut to 30 characters.
  const std::string l = listing_text();
  EXPECT_NE(l.find("Derived Parameters of {S(.)}"), std::string::npos);
  EXPECT_NE(l.find("    1:all three occasions in group"), std::string::npos);
  EXPECT_NE(l.find("    2:second"), std::string::npos);
  EXPECT_NE(l.find("      %let nderived=2; * Number of derived estimates;\n"), std::string::npos);
}
