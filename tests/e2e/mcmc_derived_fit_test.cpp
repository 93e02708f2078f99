// Models of one data type from every family of derived parameters sampled by
// MCMC through the vorl program: the run ends normally, every stored draw
// carries the data type's derived values (as many as it reserves), the
// summaries of the derived parameters (means, percentiles and HPD
// intervals) are those of the stored draws, and with a given seed the sample
// file is the same at one thread and at eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "catalogue/data_types.h"
#include "derived/small_studies.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "sampling/draws.h"
#include "sampling/summary_file.h"
#include "support/capture.h"
#include "support/job.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace sf = summary_file;

namespace {

class McmcDerivedFit : public vorl_test::CaptureTest,
                       public ::testing::WithParamInterface<std::pair<int, bool>> {};

constexpr int samples = 40;

TEST_P(McmcDerivedFit, DerivedValuesOfEveryDrawAreStoredAndSummarised) {
  const auto [t, dots] = GetParam();
  const datatypes::DataType& row = datatypes::of(t);
  // The study, and the model its data give: a real of its own in every
  // cell the likelihood reads, one beta each.
  const std::string data = small_studies::study_of(row, dots);
  ASSERT_FALSE(data.empty());
  read_data_set(data + "proc stop;\n");
  estmat_data_type_step(model_, routine_table);
  estmat_allocate_pims(model_);
  const int derived = model_.derived_count;
  const auto [pims, nreals] = small_studies::pims_of(data_set, model_, t);
  ASSERT_GT(derived, 0);
  const std::string input = data + "proc estimate link=logit mcmc seed=" + std::to_string(100 + t) +
                            " samples=" + std::to_string(samples) +
                            " tunein=20 burnin=10 mcmccsvfile=d.csv;\n model={draws};\n" + pims +
                            " design matrix constraints=" + std::to_string(nreals) +
                            " covariates=" + std::to_string(nreals) + " identity;\nproc stop;\n";

  // The model as the program reads it, for the reals of each cell.
  read_data_set(input);
  read_model();
  auto real_of = [this](int k, int s, int j, int g, int c) { return model_.pims(k, s, j, g).pimrows(1).col(c); };

  std::vector<std::string> files;
  for (const char* threads : {"threads=1", "threads=8"}) {
    const std::string dir = vorl_test::fresh_dir("mcmc_derived_" + std::to_string(t) + "_" + threads);
    vorl_test::write_file(dir + "/job.inp", input);
    const auto r = vorl_test::run_vorl({"nocolor", threads, "i=job.inp", "o=job.lst"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    ASSERT_EQ(r.status, 0) << r.err << listing;
    EXPECT_NE(r.err.find("NORMAL EXIT"), std::string::npos);
    files.push_back(vorl_test::read_file(dir + "/MCMC.BIN"));
    if (files.size() > 1) continue;

    // Record: chain, sweep, share, then two values per beta (there are no
    // hyperdistributions), the objective, the reals and the derived values.
    const auto records = draws::read(dir + "/MCMC.BIN");
    ASSERT_EQ(records.size(), static_cast<std::size_t>(samples));
    const std::size_t length = 3 + 2 * static_cast<std::size_t>(nreals) + 1 + static_cast<std::size_t>(nreals + derived);
    std::vector<std::vector<double>> columns(static_cast<std::size_t>(derived));
    for (const auto& rec : records) {
      ASSERT_EQ(rec.size(), length);
      for (int d = 0; d < derived; ++d)
        columns[static_cast<std::size_t>(d)].push_back(rec[length - static_cast<std::size_t>(derived - d)]);
      // Where the derived values are plain functions of the reals, those of
      // the draw's own reals.
      const std::size_t reals_at = length - static_cast<std::size_t>(nreals + derived), derived_at = reals_at + nreals;
      auto value = [&](int real) { return rec[reals_at + static_cast<std::size_t>(real - 1)]; };
      auto drawn = [&](int d) { return rec[derived_at + static_cast<std::size_t>(d - 1)]; };
      const int G = data_set.ngrps, K = data_set.noccas;
      if (t == 27)
        for (int g = 1; g <= G; ++g) EXPECT_EQ(drawn(g), value(real_of(input::findpar(data_set, "Psi"), 1, 1, g, 1)));
      if (t == 4)
        for (int g = 1; g <= G; ++g) {
          double survival = 1.0;
          for (int j = 1; j <= K; ++j) survival *= value(real_of(1, 1, 1, g, j));
          EXPECT_TRUE(vorl_test::near(drawn(g), survival, 1e-14));
        }
      if (t == 16)
        for (int g = 1; g <= G; ++g)
          for (int k = 1; k <= K - 1; ++k) {
            const int i = (g - 1) * (K - 1) + k;
            EXPECT_EQ(drawn(i), value(real_of(3, 1, 1, g, k)));
            EXPECT_TRUE(vorl_test::near(drawn(G * (K - 1) + i), std::log(drawn(i)), 1e-15));
          }
      if (t == 5)
        for (int g = 1; g <= G; ++g)
          EXPECT_TRUE(vorl_test::near(drawn(g), static_cast<double>(data_set.u(1, g, 1) + data_set.ul(1, g, 1)) +
                                                    value(real_of(input::findpar(data_set, "f0"), 1, 1, g, 1)),
                                      1e-15));
      if (t == 163) {
        const int P = model_.period_count, rates = G * (P - 1);
        for (int g = 1; g <= G; ++g)
          for (int k = 1; k <= P - 1; ++k) {
            const int i = G * P + (g - 1) * (P - 1) + k;
            EXPECT_TRUE(vorl_test::near(drawn(i), drawn((g - 1) * P + k + 1) / drawn((g - 1) * P + k), 1e-15));
            EXPECT_TRUE(vorl_test::near(drawn(i + rates), std::log(drawn(i)), 1e-15));
          }
      }
    }

    // The derived table of the listing and of the summary file: one row per
    // derived value, its mean, percentiles and HPD intervals those of the
    // stored draws.
    EXPECT_NE(listing.find("Derived Parameters of {draws}"), std::string::npos);
    const auto blocks = sf::blocks(vorl_test::read_file(dir + "/d.csv"));
    const auto block = std::find_if(blocks.begin(), blocks.end(),
                                    [](const sf::Block& b) { return b.title == "Derived Parameters of {draws} Chain 1"; });
    ASSERT_NE(block, blocks.end());
    ASSERT_EQ(block->lines.size(), static_cast<std::size_t>(derived));
    for (int d = 0; d < derived; ++d) {
      SCOPED_TRACE("derived value " + std::to_string(d + 1));
      const auto& f = block->lines[static_cast<std::size_t>(d)];
      ASSERT_EQ(f.size(), 21u);
      EXPECT_EQ(f[1], "Derived Parameter " + std::to_string(d + 1));
      const std::vector<double>& x = columns[static_cast<std::size_t>(d)];
      // The summary prints seven significant digits.
      EXPECT_TRUE(vorl_test::near(std::stod(f[2]), sf::mean(x), 1e-6, 1e-7));
      EXPECT_TRUE(vorl_test::near(std::stod(f[6]), sf::percentile(x, 0.025), 1e-6, 1e-7));
      EXPECT_TRUE(vorl_test::near(std::stod(f[13]), sf::percentile(x, 0.975), 1e-6, 1e-7));
      // Each HPD interval lies within the draws and holds its lower limit
      // below its upper.
      const auto sorted = sf::sorted(x);
      for (int h = 14; h < 20; h += 2) {
        const double lower = std::stod(f[static_cast<std::size_t>(h)]), upper = std::stod(f[static_cast<std::size_t>(h + 1)]);
        EXPECT_LE(lower, upper);
        EXPECT_GE(lower, sorted.front() - 1e-6 * std::fabs(sorted.front()) - 1e-7);
        EXPECT_LE(upper, sorted.back() + 1e-6 * std::fabs(sorted.back()) + 1e-7);
      }
    }
  }
  // The same seed gives the same file at any thread count.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0] == files[1]);
}

// One data type of each family of derived values: survival over the study,
// growth rates, POPAN, occupancy, closed Huggins abundance (animals with a p*
// each), robust-design Huggins abundance, then with the growth rates from
// the parameters or from the abundances, full-likelihood abundance, then with
// the growth rates from the abundances, robust-design occupancy with relaxed
// closure, the seasonal open robust design with an attribute,
// abundance-based occupancy, Poisson mark-resight and multi-state
// Jolly-Seber.
INSTANTIATE_TEST_SUITE_P(Families, McmcDerivedFit,
                         ::testing::Values(std::pair{4, false}, std::pair{16, false}, std::pair{19, false},
                                           std::pair{27, false}, std::pair{12, true}, std::pair{13, false},
                                           std::pair{68, false}, std::pair{164, false}, std::pair{5, false},
                                           std::pair{163, false}, std::pair{170, false}, std::pair{142, false},
                                           std::pair{111, false}, std::pair{115, false}, std::pair{183, false}),
                         [](const auto& info) { return "type" + std::to_string(info.param.first); });

}  // namespace
