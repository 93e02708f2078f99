// Multi-species occupancy against the test's own enumeration of every set
// of species a site may hold, the sum to one over every record a site can
// give, and the cases the routine's rules single out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multispecies_occupancy_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace mo = multispecies_oracle;

namespace {

class MultiSpecies : public vorl_test::CaptureTest {
 public:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  // A data set of n species on K surveys holding one record, and a model
  // with a real of its own in every PIM cell the likelihood reads: f of the
  // states at values in (-1.2, 1.3), p of each species and survey in
  // (0.15, 0.85), each its own and the same each run.
  void data(int n, int K, const std::string& record) {
    read_data_set("proc chmatrix occasions=" + std::to_string(K) + " groups=1 hist=1 mixtures=" + std::to_string(n) +
                  " etype=NSpeciesOcc;\n " + record + " 1;\nproc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = data_set.ngrps, .nmixtures = data_set.nmixtures};
    int count = 0;
    for (const auto& need : pim_shapes::needs(data_set.dattyp, d)) {
      Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "SQUARE";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      for (int r = 1; r <= need.rows; ++r) {
        m.pimrows(r).col.allocate(need.cols);
        for (int c = 1; c <= need.cols; ++c) m.pimrows(r).col(c) = ++count;
      }
    }
    model_.nlogit = count;
    parm.assign(static_cast<std::size_t>(count), 0.0);
    community.n = n;
    community.f.assign(static_cast<std::size_t>((1 << n) - 1), 0.0);
    community.p.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(K)));
    for (int t = 1; t < (1 << n); ++t) set_f(t, -1.2 + 2.5 * std::fmod(0.61 * t + 0.17, 1.0));
    for (int s = 1; s <= n; ++s)
      for (int i = 1; i <= K; ++i) set_p(s, i, 0.15 + 0.7 * std::fmod(0.37 * (s * K + i) + 0.11, 1.0));
  }
  void set_f(int t, double v) {
    parm[static_cast<std::size_t>(model_.pims(1, 1, 1, 1).pimrows(t).col(1) - 1)] = v;
    community.f[static_cast<std::size_t>(t - 1)] = v;
  }
  void set_p(int s, int i, double v) {
    parm[static_cast<std::size_t>(model_.pims(2, 1, 1, 1).pimrows(s).col(i) - 1)] = v;
    community.p[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(i - 1)] = v;
  }
  ChprobResult prob(const std::string& text) {
    std::vector<Cell2> h;
    for (std::size_t j = 0; j < text.size(); j += 2) h.push_back(Cell2{text[j], text[j + 1]});
    ctx.penalty = {0.0, 0.0};
    return multispecies_occupancy(ctx, h, 1, 1, 0, parm.data());
  }
  std::vector<double> parm;
  mo::Community community;
};

// Every record of K surveys over the cells.
std::vector<std::string> every(const std::vector<std::string>& cells, int K) {
  std::vector<std::string> all{""};
  for (int j = 0; j < K; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (const auto& c : cells) next.push_back(h + c);
    all.swap(next);
  }
  return all;
}

std::vector<std::string> sets_of(int n) {
  std::vector<std::string> cells;
  for (int y = 0; y < (1 << n); ++y) cells.push_back(std::to_string(y / 10) + std::to_string(y % 10));
  return cells;
}

TEST_F(MultiSpecies, EveryRecordMatchesTheSumOverTheSetsOfSpeciesPresent) {
  struct Case {
    int n, K;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {1, 3, {"000000", "010001", "..01..", "0100..", "010101"}},
      {2, 3, {"000000", "010000", "020000", "030000", "010200", "..0300", "03..03", "000002", "0101.."}},
      {3, 3, {"000000", "070000", "010204", "05..00", "060106", "040000", "....03", "030507"}},
      {4, 2, {"0000", "1500", "0912", "..08", "0306"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " species");
    data(c.n, c.K, c.records.front());
    EXPECT_EQ(data_set.nspeciesocc, c.n);
    for (const std::string& h : c.records) {
      const ChprobResult r = prob(h);
      EXPECT_TRUE(vorl_test::near(r.p, mo::probability(h, community), 1e-13, 1e-300)) << h;
      EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p))) << h;
      EXPECT_EQ(ctx.penalty[1], 0.0) << h;
    }
  }
}

TEST_F(MultiSpecies, TheRecordsOfASiteSumToOne) {
  // Every record with the same surveys not made, for two and three species;
  // and where a species is never seen its detection still counts.
  struct Case {
    int n, K;
    std::string made;  // "-" a survey made, "." one not made
  };
  for (const Case& c : {Case{2, 3, "---"}, Case{2, 3, "-.-"}, Case{3, 2, "--"}, Case{3, 3, ".-."}, Case{1, 4, "-..-"}}) {
    SCOPED_TRACE(std::to_string(c.n) + " species, surveys " + c.made);
    data(c.n, c.K, std::string(2 * static_cast<std::size_t>(c.K), '0'));
    double sum = 0, oracle = 0;
    int made = 0;
    for (char m : c.made) made += m == '-';
    for (const std::string& cells : every(sets_of(c.n), made)) {
      std::string h;
      for (std::size_t i = 0, k = 0; i < c.made.size(); ++i) h += c.made[i] == '.' ? ".." : cells.substr(2 * k++, 2);
      sum += prob(h).p;
      oracle += mo::probability(h, community);
    }
    EXPECT_NEAR(sum, 1.0, 1e-13);
    EXPECT_NEAR(oracle, 1.0, 1e-13);  // the enumeration is a distribution too
  }
}

TEST_F(MultiSpecies, CasesOfTheRulesByTheirOwnFormulas) {
  // One species: F = 1 + e^f1; a detection gives e^f1/F times its terms, none
  // gives 1/F plus e^f1/F times the misses.
  data(1, 3, "000000");
  set_f(1, 0.4);
  set_p(1, 1, 0.3);
  set_p(1, 2, 0.6);
  set_p(1, 3, 0.2);
  const double F = 1 + std::exp(0.4);
  EXPECT_TRUE(vorl_test::near(prob("010001").p, std::exp(0.4) / F * 0.3 * 0.4 * 0.2, 1e-14));
  EXPECT_TRUE(vorl_test::near(prob("000000").p, 1 / F + std::exp(0.4) / F * 0.7 * 0.4 * 0.8, 1e-14));
  // No survey made: certain.
  EXPECT_EQ(prob("......").p, 1.0);
  EXPECT_EQ(prob("......").logp, 0.0);

  // Two species, species 1 seen once ("01") and species 2 never: only the
  // states {1} and {1, 2} give the record, each with its own species' terms.
  data(2, 2, "0100");
  set_f(1, 0.3);
  set_f(2, -0.5);
  set_f(3, 0.8);
  set_p(1, 1, 0.4);
  set_p(1, 2, 0.7);
  set_p(2, 1, 0.2);
  set_p(2, 2, 0.5);
  const double e1 = std::exp(0.3), e2 = std::exp(-0.5), e12 = std::exp(0.3 - 0.5 + 0.8), D = 1 + e1 + e2 + e12;
  EXPECT_TRUE(vorl_test::near(prob("0100").p, e1 / D * 0.4 * 0.3 + e12 / D * 0.4 * 0.3 * 0.8 * 0.5, 1e-14));
  // "03": both species on survey 1.
  EXPECT_TRUE(vorl_test::near(prob("0300").p, e12 / D * 0.4 * 0.3 * 0.2 * 0.5, 1e-14));
  // A number naming only a species beyond the two (the data reader refuses
  // it): both species take their misses, yet the site counts as one where a
  // species was found, so the state with none drops out.
  EXPECT_TRUE(vorl_test::near(prob("0400").p, (e1 * 0.6 * 0.3 + e2 * 0.8 * 0.5 + e12 * 0.6 * 0.3 * 0.8 * 0.5) / D,
                              1e-14));
}

TEST_F(MultiSpecies, ARecordReadsThePOfItsSurveysAndEveryF) {
  data(2, 3, "010000");
  std::vector<int> reals(64);
  auto listed = [&](const std::string& text) {
    std::vector<Cell2> h;
    for (std::size_t j = 0; j < text.size(); j += 2) h.push_back(Cell2{text[j], text[j + 1]});
    const int n = multispecies_occupancy_reads(ctx, h, 1, 0, reals);
    std::vector<int> out(reals.begin(), reals.begin() + n);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto f = [&](int t) { return model_.pims(1, 1, 1, 1).pimrows(t).col(1); };
  auto p = [&](int s, int i) { return model_.pims(2, 1, 1, 1).pimrows(s).col(i); };
  std::vector<int> want{f(1), f(2), f(3), p(1, 1), p(2, 1), p(1, 3), p(2, 3)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed("01..00"), want);
  EXPECT_TRUE(listed("......").empty());
}

}  // namespace
