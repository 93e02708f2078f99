// The table of data types and the registry of their routines, walked whole:
// every row is complete, and every registered history-probability routine is
// checked on small designs generated from its row and its PIM shapes, so a
// routine added later is checked by registering it.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "estimate/estmat.h"
#include "input/catalogue.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "model/model.h"
#include "model/pim_shapes.h"
#include "registry/data_type_routines.h"
#include "support/capture.h"
#include "support/family_histories.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

TEST(DataTypeTable, EveryRowIsComplete) {
  for (int t = 1; t <= datatypes::count; ++t) {
    const datatypes::DataType& row = datatypes::of(t);
    SCOPED_TRACE("data type " + std::to_string(t));
    EXPECT_EQ(row.number, t);
    EXPECT_FALSE(row.keyword.empty());
    EXPECT_FALSE(row.name.empty());
    EXPECT_FALSE(row.parameters.empty());
    EXPECT_NE(row.family, datatypes::Family::none);
    EXPECT_EQ(datatypes::lookup(row.keyword), t);
    if (!row.alias.empty()) EXPECT_EQ(datatypes::lookup(row.alias), t);
    EXPECT_TRUE(row.liveeh == 0 || row.liveeh == 1);
    EXPECT_TRUE(row.closedmodel >= 0 && row.closedmodel <= 13);
  }
  // Outside the table: the empty row.
  for (int t : {0, -1, datatypes::count + 1}) EXPECT_EQ(datatypes::of(t).family, datatypes::Family::none);
  EXPECT_EQ(datatypes::lookup("NOSUCHTYPE"), 0);
}

TEST(DataTypeTable, RegistrationsAgreeWithTheRows) {
  for (int t = 1; t <= datatypes::count; ++t) {
    const registry::Routines& r = registry::of(t);
    const datatypes::DataType& row = datatypes::of(t);
    SCOPED_TRACE("data type " + std::to_string(t));
    if (r.chprob == nullptr) {
      // Nothing can be registered beside a likelihood that is not there.
      EXPECT_EQ(r.arm, nullptr);
      EXPECT_EQ(r.phase2, nullptr);
      continue;
    }
    // The shared routine needs its arm; a routine of its own has none.
    EXPECT_EQ(r.chprob == &chprob, r.arm != nullptr);
    // A likelihood is complete: terms beyond the history sum where the row
    // says there are some, and none where it says there are none.
    EXPECT_EQ(r.phase2 != nullptr, row.phase2_terms);
    if (r.derived != nullptr) EXPECT_TRUE(row.derived_sets);
    // The PIMs its likelihood reads are stated.
    EXPECT_FALSE(pim_shapes::needs(t, {4, 1}).empty());
  }
}

// ---- the registered routines on generated designs ------------------------------

class RegisteredRoutines : public vorl_test::CaptureTest {};

TEST_F(RegisteredRoutines, ProbabilitiesOnSmallDesignsFromTheTable) {
  constexpr int occasions = 4;
  int checked = 0;
  for (int t = 1; t <= datatypes::count; ++t) {
    const registry::Routines& r = registry::of(t);
    const datatypes::DataType& row = datatypes::of(t);
    if (r.chprob == nullptr) continue;
    // Two-character layouts need a history generator of their family.
    const auto histories = vorl_test::histories_of(row, occasions);
    if (histories.empty()) continue;
    SCOPED_TRACE("data type " + std::to_string(t));
    ++checked;
    // Two classes where the PIMs depend on the number of mixtures.
    const int mixtures =
        pim_shapes::needs(t, {occasions, 1, 2}).size() != pim_shapes::needs(t, {occasions, 1, 1}).size() ? 2 : 1;

    // A data set of one group of every history, all intervals 1.
    sm::dattyp = t;
    sm::noccas = occasions;
    sm::ngrps = 1;
    sm::nstrta = 1;
    sm::nprimy = 1;
    sm::timevy = 0;
    sm::liveeh = row.liveeh;
    sm::closedmodel = row.closedmodel;
    sm::nmixtures = mixtures;
    dm::strata = std::string(row.codes.empty() ? std::string_view("10") : row.codes);
    dm::strata.resize(dm::strata_length, ' ');
    dm::timint.deallocate();
    dm::timint.allocate(occasions);
    dm::timint.fill(1.0f);
    dm::encounters.deallocate();
    dm::encounters.allocate(static_cast<int>(histories.size()));
    for (std::size_t i = 0; i < histories.size(); ++i) {
      auto& rec = dm::encounters(static_cast<int>(i) + 1);
      rec.observed.allocate(1);
      rec.observed(1) = 1.0f;
      rec.lost_on_capture.allocate(1);
      rec.enc_hist.allocate(occasions);
      for (int j = 1; j <= occasions; ++j) rec.enc_hist(j) = histories[i][static_cast<std::size_t>(j - 1)];
    }
    sm::nhist = static_cast<int>(histories.size());
    // Data arrays of the data type: no locations for the density types (their
    // records then give the capture part alone), the Gauss-Hermite rule of
    // the random-effects types.
    dm::ninside.deallocate();
    dm::nlocations.deallocate();
    if (row.extra_arrays == datatypes::ExtraArrays::density) {
      dm::ninside.allocate(sm::nhist);
      dm::nlocations.allocate(sm::nhist);
    }
    dm::ghqv.deallocate();
    dm::ghqw.deallocate();
    if (row.random_effects) xmatrx_gausquadpar();
    xmatrx_parameter_names();

    // A model with a real parameter of its own in every cell the likelihood
    // reads, each at a value its link can give.
    estmat_data_type_step();
    estmat_allocate_pim2();
    int nreals = 0;
    const auto needs = pim_shapes::needs(t, {occasions, 1, mixtures});
    for (const auto& need : needs) {
      Pim& m = dm::pim2(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "SQUARE";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      for (int rr = 1; rr <= need.rows; ++rr) {
        m.pimrows(rr).col.allocate(need.cols);
        for (int c = 1; c <= need.cols; ++c) m.pimrows(rr).col(c) = ++nreals;
      }
    }
    sm::nlogit = nreals;
    dm::lindex.deallocate();
    dm::lindex.allocate(nreals);
    sm::nlink = sm::Link::logit;
    estmat_setlink();
    std::mt19937_64 rng(static_cast<std::uint64_t>(t));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> parm(static_cast<std::size_t>(nreals));
    for (int i = 1; i <= nreals; ++i) {
      const double x = u(rng);
      parm[static_cast<std::size_t>(i - 1)] = dm::lindex(i) == sm::Link::log ? std::exp(x) : 1.0 / (1.0 + std::exp(-x));
    }

    // Every history: a probability, its bounded logarithm, sums of one.
    std::vector<ChprobResult> serial(histories.size());
    std::map<std::string, double> sums;
    for (std::size_t i = 0; i < histories.size(); ++i) {
      const auto& rec = dm::encounters(static_cast<int>(i) + 1);
      sm::penlty = {0.0, 0.0};
      const ChprobResult res = r.chprob(rec.enc_hist.span(), static_cast<int>(i) + 1, 1, 0, parm.data());
      serial[i] = res;
      EXPECT_GE(res.p, 0.0) << "history " << i;
      EXPECT_LE(res.p, 1.0 + 1e-15) << "history " << i;
      EXPECT_EQ(res.logp, std::log(std::max(sm::minlog, res.p))) << "history " << i;
      EXPECT_EQ(sm::penlty[1], 0.0) << "history " << i;  // valid parameters: no remainder penalty
      for (const std::string& g : vorl_test::groups_of(row, histories[i])) sums[g] += res.p;
    }
    if (row.normalised != datatypes::Normalised::unknown) EXPECT_FALSE(sums.empty());
    for (const auto& [g, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << "histories " << g;

    // A record's result depends on no real outside what the routine declares
    // it reads (the history sum reuses results on that promise).
    if (r.reads != nullptr) {
      std::vector<int> listed(4096);
      for (std::size_t i = 0; i < histories.size(); ++i) {
        const auto& rec = dm::encounters(static_cast<int>(i) + 1);
        for (int lost : {0, 1}) {
          const int count = r.reads(rec.enc_hist.span(), 1, lost, listed);
          if (count > static_cast<int>(listed.size())) continue;  // reads them all
          std::vector<bool> read(static_cast<std::size_t>(nreals) + 1, false);
          for (int k = 0; k < count; ++k) {
            const int real = listed[static_cast<std::size_t>(k)];
            ASSERT_TRUE(real >= 1 && real <= nreals) << "history " << i << " lists real " << real;
            read[static_cast<std::size_t>(real)] = true;
          }
          sm::penlty = {0.0, 0.0};
          const ChprobResult base = r.chprob(rec.enc_hist.span(), static_cast<int>(i) + 1, 1, lost, parm.data());
          for (int real = 1; real <= nreals; ++real) {
            if (read[static_cast<std::size_t>(real)]) continue;
            double& v = parm[static_cast<std::size_t>(real - 1)];
            const double kept = v;
            v = kept * 0.5 + 0.2;
            const ChprobResult moved = r.chprob(rec.enc_hist.span(), static_cast<int>(i) + 1, 1, lost, parm.data());
            v = kept;
            EXPECT_EQ(std::memcmp(&base.p, &moved.p, sizeof(double)), 0)
                << "history " << i << " lost " << lost << " reads real " << real << ", which it does not declare";
          }
        }
      }
    }

    // The same results, to the bit, from eight threads at once.
    std::vector<ChprobResult> parallel(histories.size());
#pragma omp parallel for num_threads(8) schedule(dynamic, 1)
    for (std::size_t i = 0; i < histories.size(); ++i) {
      const auto& rec = dm::encounters(static_cast<int>(i) + 1);
      sm::penlty = {0.0, 0.0};
      parallel[i] = r.chprob(rec.enc_hist.span(), static_cast<int>(i) + 1, 1, 0, parm.data());
    }
    for (std::size_t i = 0; i < histories.size(); ++i) {
      EXPECT_EQ(std::memcmp(&serial[i].p, &parallel[i].p, sizeof(double)), 0) << "history " << i;
      EXPECT_EQ(std::memcmp(&serial[i].logp, &parallel[i].logp, sizeof(double)), 0) << "history " << i;
    }
  }
  EXPECT_GE(checked, 1);  // the walk reached the routines
}

}  // namespace
