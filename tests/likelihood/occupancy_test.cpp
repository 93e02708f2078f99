// The occupancy arms against the sum over latent occupancy sequences of
// occupancy_oracle.h: every history of a site over its codes, with
// occasions not surveyed, seasons of unequal length and unequal intervals,
// every real its own value; the sums of one over the histories with the
// same occasions not surveyed; and the reductions between the families.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/occupancy_oracle.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace oo = occupancy_oracle;

namespace {

// Seven occasions in seasons of 2, 3 and 2; the intervals after seasons 1
// and 2 are 3 and 0.5 (they cut the seasons and do nothing else).
const std::string intervals = " time intervals 0 3 0 0 0.5 0;\n";
const std::vector<int> season_ends = {2, 5, 7};
constexpr int occasions = 7;

// The value of a real by the parameter's name, its season (third PIM
// index), row and column; the oracle reads the same.
using Values = std::function<double(const std::string& name, int season, int r, int c)>;

double standard_value(const std::string& name, int season, int r, int c) {
  if (name == "Psi") return c == 2 ? 0.55 : c == 3 ? 0.45 : 0.5;
  if (name == "Epsilon") return 0.2 + 0.1 * c;
  if (name == "Gamma") return 0.3 + 0.05 * c;
  if (name == "p") return 0.3 + 0.05 * c + 0.04 * season + 0.1 * (r - 1);
  if (name == "pi") return 0.35 + 0.05 * season;
  if (name == "sigmap") return 0.6 + 0.4 * season;
  if (name == "p10") return 0.1 + 0.02 * c + 0.01 * season;
  if (name == "p11") return 0.5 + 0.03 * c;
  if (name == "b") return 0.3 + 0.05 * c + 0.02 * season;
  if (name == "Psi1") return 0.6;
  if (name == "Psi2") return 0.4;
  if (name == "p1") return 0.3 + 0.05 * c;
  if (name == "p2") return 0.5 + 0.04 * c;
  if (name == "Delta") return 0.6 - 0.03 * c;
  ADD_FAILURE() << "no value for " << name;
  return 0.5;
}

class OccupancyArm : public vorl_test::CaptureTest {
 public:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  // A data set of the data type (one group unless asked), a model with a
  // real of its own in every PIM cell the likelihood reads, each set from
  // `values`.
  void model(const std::string& etype, const Values& values, int mixtures = 2, int n = occasions,
             const std::string& times = intervals, int groups = 1) {
    std::string upper = etype;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Zero intervals are for data types with seasons only.
    const std::string times_given = datatypes::of(datatypes::lookup(upper)).primary_periods ? times : "";
    std::string frequencies;
    for (int g = 1; g <= groups; ++g) frequencies += " 1";
    read_data_set("proc chmatrix occasions=" + std::to_string(n) + " groups=" + std::to_string(groups) +
                  " hist=1 etype=" + etype + " mixtures=" + std::to_string(mixtures) + ";\n" + times_given + " " +
                  std::string(static_cast<std::size_t>(n), '1') + frequencies + ";\nproc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    pim_shapes::Dimensions d{.noccas = data_set.noccas, .ngrps = data_set.ngrps, .nstrta = data_set.nstrta};
    d.nmixtures = data_set.nmixtures;
    if (datatypes::of(data_set.dattyp).primary_periods) d.period_lengths = pim_shapes::primary_period_lengths(data_set);
    parm.clear();
    for (const auto& need : pim_shapes::needs(data_set.dattyp, d)) {
      Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "SQUARE";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      const std::string name = data_set.parameterlist(need.parameter).text;
      for (int r = 1; r <= need.rows; ++r) {
        m.pimrows(r).col.allocate(need.cols);
        for (int c = 1; c <= need.cols; ++c) {
          parm.push_back(values(name, need.jstrta, r, c));
          m.pimrows(r).col(c) = static_cast<int>(parm.size());
        }
      }
    }
    model_.nlogit = static_cast<int>(parm.size());
  }
  ChprobResult prob(const std::string& h) {
    std::vector<Cell2> cells;
    for (char c : h) cells.push_back(Cell2{c, '0'});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, cells, 1, 1, 0, parm.data());
  }
  std::vector<double> parm;
};

bool has(const input::DataSet& data_set, const std::string& name) { return input::findpar(data_set, name) > 0; }

// The oracle's model of the current data type, from the names of its
// parameters: which season quantities it gives (the others follow from
// the modelled occupancies) and how it detects.
oo::Model oracle(const input::DataSet& data_set, const Values& v, int mixtures) {
  oo::Model m;
  const bool seasons = datatypes::of(data_set.dattyp).primary_periods;
  m.ends = seasons ? season_ends : std::vector<int>{data_set.noccas};
  const bool every_psi = !(has(data_set, "Epsilon") && has(data_set, "Gamma"));
  auto psi = [v](int k) { return v("Psi", 1, 1, k); };
  m.psi1 = [psi] { return psi(1); };
  // A transition carried from the modelled occupancies, kept in [0, 1].
  auto clamp = [](double x) { return std::min(1.0, std::max(0.0, x)); };
  if (has(data_set, "Epsilon"))
    m.eps = [v](int k) { return v("Epsilon", 1, 1, k); };
  if (has(data_set, "Gamma"))
    m.gam = [v](int k) { return v("Gamma", 1, 1, k); };
  if (every_psi && has(data_set, "Epsilon"))
    m.gam = [=](int k) { return clamp((psi(k + 1) - (1 - v("Epsilon", 1, 1, k)) * psi(k)) / (1 - psi(k))); };
  if (every_psi && has(data_set, "Gamma"))
    m.eps = [=](int k) { return clamp(1 - (psi(k + 1) - (1 - psi(k)) * v("Gamma", 1, 1, k)) / psi(k)); };
  if (!seasons) m.eps = m.gam = [](int) { return 0.0; };
  if (has(data_set, "pi")) {
    m.season = oo::mixture(
        mixtures,
        [v, mixtures](int k, int c) {
          double rest = 1;
          for (int a = 1; a < mixtures; ++a) rest -= v("pi", k, a, 1);
          return c < mixtures ? v("pi", k, c, 1) : rest;
        },
        [v](int k, int c, int i) { return v("p", k, c, i); });
  } else if (has(data_set, "sigmap")) {
    m.season = oo::random_effect([v](int k) { return v("sigmap", k, 1, 1); }, [v](int k, int i) { return v("p", k, 1, i); });
  } else if (has(data_set, "p10")) {
    m.season = oo::false_positive([v](int k, int i) { return v("p10", k, 1, i); },
                                  [v](int k, int i) { return v("p11", k, 1, i); },
                                  [v](int k, int i) { return v("b", k, 1, i); });
  } else {
    m.season = oo::plain([v](int k, int i) { return v("p", k, 1, i); });
  }
  return m;
}

TEST_F(OccupancyArm, EveryHistoryIsTheSumOverLatentOccupancySequences) {
  struct Case {
    std::string etype;
    std::string codes;  // the outcomes of a survey
  };
  const std::vector<Case> cases = {
      {"occupancy", ".01"},    {"rdoccuppe", ".01"},    {"rdoccuppg", ".01"},    {"rdoccupeg", ".01"},
      {"occuphet", ".01"},     {"rdoccuphetpe", ".01"}, {"rdoccuphetpg", ".01"}, {"rdoccupheteg", ".01"},
      {"occupancyre", ".01"},  {"rdoccuprepe", ".01"},  {"rdoccuprepg", ".01"},  {"rdoccupreeg", ".01"},
      {"occupancyfp", ".012"}, {"rdoccupfpeg", ".012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etype);
    model(c.etype, standard_value);
    const bool random = has(data_set, "sigmap");
    const oo::Model m = oracle(data_set, standard_value, 2);
    std::map<std::string, double> sums;
    const auto all = oo::histories(c.codes, occasions);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const ChprobResult r = prob(all[i]);
      EXPECT_EQ(ctx.penalty[1], 0.0) << all[i];
      sums[oo::unsurveyed(all[i])] += r.p;
      // The fine grid of the random effects is slow: every eleventh history.
      if (random && i % 11 != 0) continue;
      const double want = oo::probability(all[i], m);
      EXPECT_TRUE(vorl_test::near(r.p, want, random ? 1e-8 : 1e-13, 1e-300)) << all[i];
      EXPECT_DOUBLE_EQ(r.logp, std::log(r.p)) << all[i];
    }
    EXPECT_EQ(sums.size(), std::size_t{1} << occasions);
    for (const auto& [key, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << key;
  }
}

// A "2" counts as a detection like "1" where the data type has one kind of
// detection; a cell's second character is never read.
TEST_F(OccupancyArm, EveryDetectionCodeCountsAlike) {
  for (const char* etype : {"occupancy", "rdoccuppe", "occuphet", "rdoccupreeg"}) {
    SCOPED_TRACE(etype);
    model(etype, standard_value);
    for (const std::string h : {"1.01201", "2.02202", "0..1020"}) {
      std::string ones = h;
      for (char& ch : ones)
        if (ch == '2') ch = '1';
      EXPECT_EQ(prob(h).p, prob(ones).p) << h;
      std::vector<Cell2> cells;
      for (char ch : h) cells.push_back(Cell2{ch, '7'});
      EXPECT_EQ(model_.routines.chprob(ctx, cells, 1, 1, 0, parm.data()).p, prob(h).p) << h;
    }
  }
}

// One class of a mixture is the plain model; so is a random effect of
// deviation 0, to the accuracy of the quadrature weights.
TEST_F(OccupancyArm, OneClassAndNoDeviationGiveThePlainModel) {
  struct Pair {
    std::string plain, other;
  };
  const std::vector<Pair> pairs = {{"occupancy", "occuphet"},      {"rdoccuppe", "rdoccuphetpe"},
                                   {"rdoccuppg", "rdoccuphetpg"},  {"rdoccupeg", "rdoccupheteg"},
                                   {"occupancy", "occupancyre"},   {"rdoccuppe", "rdoccuprepe"},
                                   {"rdoccuppg", "rdoccuprepg"},   {"rdoccupeg", "rdoccupreeg"}};
  const Values no_deviation = [](const std::string& name, int s, int r, int c) {
    return name == "sigmap" ? 0.0 : standard_value(name, s, r, c);
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.other);
    std::map<std::string, double> plain;
    model(p.plain, standard_value, 1);
    const auto all = oo::histories(".01", occasions);
    for (const auto& h : all) plain[h] = prob(h).p;
    model(p.other, no_deviation, 1);
    for (const auto& h : all) EXPECT_TRUE(vorl_test::near(prob(h).p, plain[h], 1e-13, 1e-300)) << h;
  }
}

// Only the shares of classes 1 .. M - 1 are read; the last takes the rest,
// negative too.
TEST_F(OccupancyArm, TheLastClassTakesTheRestOfTheShares) {
  for (double share : {0.3, 1.25}) {
    SCOPED_TRACE(share);
    const Values v = [share](const std::string& name, int s, int r, int c) {
      return name == "pi" ? (r == 1 ? share : 0.9) : standard_value(name, s, r, c);
    };
    model("occuphet", v, 2, 4, "");
    const auto p = [](int m, int j) { return standard_value("p", 1, m, j); };
    for (const std::string h : {"1010", "0.00", "1111"}) {
      double d1 = 1, d2 = 1;
      bool seen = false;
      for (int j = 1; j <= 4; ++j) {
        const char ch = h[static_cast<std::size_t>(j - 1)];
        if (ch == '.') continue;
        seen = seen || ch == '1';
        d1 *= ch == '1' ? p(1, j) : 1 - p(1, j);
        d2 *= ch == '1' ? p(2, j) : 1 - p(2, j);
      }
      const double psi = standard_value("Psi", 1, 1, 1);
      const double want = psi * (share * d1 + (1 - share) * d2) + (seen ? 0.0 : 1 - psi);
      EXPECT_TRUE(vorl_test::near(prob(h).p, want, 1e-14)) << h;
    }
  }
}

// A derived colonisation or extinction outside [0, 1] is cut to the nearer
// end and twice the excess goes to the penalty cell: above 1 as the rule of
// the derived quantity says, below 0 like a negative remainder.
TEST_F(OccupancyArm, DerivedTransitionsOutsideTheUnitIntervalArePenalised) {
  struct Case {
    std::string etype;
    double psi1, psi2, given;  // the first two occupancies and Epsilon (pe) or Gamma (pg) of interval 1
    double derived;            // the derived value, before it is cut
  };
  const std::vector<Case> cases = {
      {"rdoccuppe", 0.5, 0.9, 0.5, 1.3},   // Gamma = (0.9 - 0.5 * 0.5) / 0.5
      {"rdoccuppe", 0.5, 0.1, 0.2, -0.6},  // Gamma = (0.1 - 0.8 * 0.5) / 0.5
      {"rdoccuppg", 0.5, 0.9, 0.5, -0.3},  // Epsilon = 1 - (0.9 - 0.5 * 0.5) / 0.5
      {"rdoccuppg", 0.2, 0.1, 0.5, 2.5},   // Epsilon = 1 - (0.1 - 0.8 * 0.5) / 0.2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etype + " " + std::to_string(c.psi2));
    const Values v = [&](const std::string& name, int s, int r, int col) {
      // The third season's occupancy follows from the second by Epsilon and
      // Gamma 0.4 both, so interval 2 needs no cut.
      if (name == "Psi") return col == 1 ? c.psi1 : col == 2 ? c.psi2 : c.psi2 * 0.6 + (1 - c.psi2) * 0.4;
      if ((name == "Epsilon" || name == "Gamma") && col == 2) return 0.4;
      if ((name == "Epsilon" || name == "Gamma") && col == 1) return c.given;
      return standard_value(name, s, r, col);
    };
    model(c.etype, v);
    // The derived value as the test's own formula has it.
    const bool gamma = has(data_set, "Epsilon");
    const double x = gamma ? (c.psi2 - (1 - c.given) * c.psi1) / (1 - c.psi1)
                           : 1 - (c.psi2 - (1 - c.psi1) * c.given) / c.psi1;
    EXPECT_NEAR(x, c.derived, 1e-12);
    const double penalty = x > 1 ? 2 * (1 - x) : 2 * x;
    oo::Model m = oracle(data_set, v, 2);  // the oracle cuts it to [0, 1]
    for (const std::string h : {"1101100", "0000000", "00.0010", "1.00011"}) {
      const ChprobResult r = prob(h);
      EXPECT_NEAR(ctx.penalty[1], penalty, 1e-12) << h;
      EXPECT_TRUE(vorl_test::near(r.p, oo::probability(h, m), 1e-13, 1e-300)) << h;
    }
  }
}

// The random effect for any deviation: no step at a large one (the
// inverse logit saturates by itself); a detection keeps a probability.
TEST_F(OccupancyArm, LargeDeviationsChangeNothingAbruptly) {
  for (const char* etype : {"occupancyre", "rdoccupreeg"}) {
    SCOPED_TRACE(etype);
    std::vector<double> seen, missed;
    for (double sigma : {7.4999999, 7.5, 7.5000001}) {
      const Values v = [sigma](const std::string& name, int s, int r, int c) {
        return name == "sigmap" ? sigma : standard_value(name, s, r, c);
      };
      model(etype, v);
      seen.push_back(prob("1001011").p);
      missed.push_back(prob("0000000").p);
    }
    EXPECT_GT(seen[1], 1e-6);  // a cut-off at 7.5 would give 0
    EXPECT_TRUE(vorl_test::near(seen[0], seen[1], 1e-6));
    EXPECT_TRUE(vorl_test::near(seen[2], seen[1], 1e-6));
    EXPECT_TRUE(vorl_test::near(missed[0], missed[1], 1e-6));
  }
}

// Two occupied states: the sum over the latent state (empty, state 1,
// state 2) of the cells given it.
TEST_F(OccupancyArm, TwoStatesAreTheSumOverTheLatentState) {
  model("msoccupancy", standard_value, 1, 5, "");
  auto v = [](const char* name, int j) { return standard_value(name, 1, 1, j); };
  const double psi1 = v("Psi1", 1), psi2 = v("Psi2", 1);
  std::map<std::string, double> sums;
  for (const auto& h : oo::histories(".012", 5)) {
    double empty = 1, one = 1, two = 1;
    for (int j = 1; j <= 5; ++j) {
      const char c = h[static_cast<std::size_t>(j - 1)];
      if (c == '.') continue;
      empty *= c == '0' ? 1.0 : 0.0;
      one *= c == '0' ? 1 - v("p1", j) : c == '1' ? v("p1", j) : 0.0;
      two *= c == '0' ? 1 - v("p2", j) : c == '1' ? v("p2", j) * (1 - v("Delta", j)) : v("p2", j) * v("Delta", j);
    }
    const double want = (1 - psi1) * empty + psi1 * (1 - psi2) * one + psi1 * psi2 * two;
    const ChprobResult r = prob(h);
    EXPECT_TRUE(vorl_test::near(r.p, want, 1e-14, 1e-300)) << h;
    sums[oo::unsurveyed(h)] += r.p;
  }
  for (const auto& [key, s] : sums) EXPECT_NEAR(s, 1.0, 1e-13) << key;
}

// A record's result depends on no real outside what the arm declares it
// reads, here on seasons of unequal length, two classes and two groups whose
// PIMs number their reals apart (the walk over the table of data types
// reaches group 1 only): moving any real left out, of either group, changes
// no result to the bit.
TEST_F(OccupancyArm, ARecordReadsNoRealItsDeclarationLeavesOut) {
  struct Case {
    std::string etype;
    std::string codes;
  };
  const std::vector<Case> cases = {
      {"occupancy", ".01"},    {"rdoccuppe", ".01"},    {"rdoccuppg", ".01"},    {"rdoccupeg", ".01"},
      {"occuphet", ".01"},     {"rdoccuphetpe", ".01"}, {"rdoccuphetpg", ".01"}, {"rdoccupheteg", ".01"},
      {"occupancyre", ".01"},  {"rdoccuprepe", ".01"},  {"rdoccuprepg", ".01"},  {"rdoccupreeg", ".01"},
      {"occupancyfp", ".012"}, {"rdoccupfpeg", ".012"}, {"msoccupancy", ".012"},
  };
  std::vector<int> listed(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etype);
    model(c.etype, standard_value, 2, occasions, intervals, 2);
    ASSERT_NE(model_.routines.reads, nullptr);
    const auto all = oo::histories(c.codes, occasions);
    // Every seventeenth history, to keep it quick.
    for (std::size_t i = 0; i < all.size(); i += 17) {
      std::vector<Cell2> cells;
      for (char ch : all[i]) cells.push_back(Cell2{ch, '0'});
      for (int g = 1; g <= 2; ++g) {
        const int count = model_.routines.reads(ctx, cells, g, 0, listed);
        ASSERT_LE(count, static_cast<int>(listed.size()));
        std::vector<bool> read(parm.size() + 1, false);
        for (int k = 0; k < count; ++k) {
          const int real = listed[static_cast<std::size_t>(k)];
          ASSERT_TRUE(real >= 1 && real <= static_cast<int>(parm.size())) << all[i] << " lists " << real;
          read[static_cast<std::size_t>(real)] = true;
        }
        ctx.penalty = {0.0, 0.0};
        const ChprobResult base = model_.routines.chprob(ctx, cells, 1, g, 0, parm.data());
        for (std::size_t real = 1; real <= parm.size(); ++real) {
          if (read[real]) continue;
          const double kept = parm[real - 1];
          parm[real - 1] = kept * 0.5 + 0.2;
          const ChprobResult moved = model_.routines.chprob(ctx, cells, 1, g, 0, parm.data());
          parm[real - 1] = kept;
          EXPECT_EQ(std::memcmp(&base.p, &moved.p, sizeof(double)), 0)
              << all[i] << " group " << g << " reads real " << real << ", which it does not declare";
        }
      }
    }
  }
}

}  // namespace
