// The PIMs each likelihood reads, and the refusal of a model whose PIMs lack
// a cell the likelihood would read.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "likelihood/chprob.h"
#include "registry/data_type_routines.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ps = pim_shapes;

namespace {

class PimShapes : public vorl_test::CaptureTest {
 protected:
  void read_model(const std::string& data, const std::string& model) {
    read_data_set(data + "\nproc estimate;\n" + model + "\nproc stop;\n");
    CaptureTest::read_model();
  }
};

// A live-recapture data set of k occasions and the given groups; one
// history that is released on the first occasion.
std::string live(int k, int groups = 1) {
  std::string data = "proc chmatrix occasions=" + std::to_string(k) + " groups=" + std::to_string(groups) +
                     " hist=1 etype=live;\n" + std::string(static_cast<std::size_t>(k), '1');
  for (int g = 1; g <= groups; ++g) data += " 1";
  return data + ";";
}

}  // namespace

// Every entry of the table belongs to a data type whose likelihood this
// version computes, and names one of that data type's parameter types.
TEST(PimShapeTable, EveryEntryNamesAComputedLikelihoodAndOneOfItsParameters) {
  input::DataSet data_set;  // counts the parameter types of each data type
  ASSERT_FALSE(ps::table().empty());
  for (const ps::Shape& s : ps::table()) {
    EXPECT_NE(registry::of(s.dattyp).chprob, nullptr) << s.dattyp;
    xmatrx_parmlist(data_set, s.dattyp);
    EXPECT_GE(s.parameter, 1) << s.dattyp;
    EXPECT_LE(s.parameter, data_set.numparmnames) << s.dattyp;
  }
  // and every data type with a likelihood of its own states its PIMs
  for (int t = 1; t <= 185; ++t) {
    if (registry::of(t).chprob == nullptr) continue;
    EXPECT_FALSE(ps::needs(t, {4, 1}).empty()) << "data type " << t << " has no PIM shapes";
  }
}

TEST(PimShapeTable, LiveRecapturesNeedOneTrianglePerParameterAndGroup) {
  const auto n = ps::needs(1, {6, 2});
  ASSERT_EQ(n.size(), 4u);
  std::set<std::pair<int, int>> seen;
  for (const auto& need : n) {
    EXPECT_EQ(need.rows, 5);
    EXPECT_EQ(need.cols, 5);
    EXPECT_EQ(need.istrta, 1);
    EXPECT_EQ(need.jstrta, 1);
    seen.insert({need.parameter, need.group});
  }
  EXPECT_EQ(seen, (std::set<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}));
  // One occasion: nothing follows a release, no PIM is read.
  EXPECT_TRUE(ps::needs(1, {1, 1}).empty());
  // No data type, no entry: nothing is needed.
  EXPECT_TRUE(ps::needs(0, {6, 1}).empty());
}

// The cells the table gives are exactly those the live-recapture routine
// reads: with PIMs of exactly that size (every cell its own real parameter)
// every history of every length evaluates (the checked build's bounds checks
// stop any read beyond a row), and every cell is read by some history.
TEST_F(PimShapes, LiveRecaptureTableIsExactlyWhatTheRoutineReads) {
  ChprobContext ctx{.model = &model_, .data = &data_set};
  for (int k = 2; k <= 5; ++k) {
    const auto needs = ps::needs(1, {k, 1});
    ASSERT_EQ(needs.size(), 2u);
    std::string model;
    int next = 0;
    for (const char* name : {"Phi", "p"}) {
      model += "group=1 " + std::string(name) + " rows=" + std::to_string(k - 1) + " cols=" + std::to_string(k - 1) +
               " triang;\n";
      for (int r = 1; r <= k - 1; ++r) {
        for (int c = r; c <= k - 1; ++c) model += std::to_string(++next) + " ";
        model += ";\n";
      }
    }
    model += "design matrix constraints=" + std::to_string(next) + " covariates=" + std::to_string(next) +
             " identity;";
    read_model(live(k), model);
    // All histories over "0", "1", "." with a release.
    std::vector<std::vector<Cell2>> histories;
    int total = 1;
    for (int j = 0; j < k; ++j) total *= 3;
    for (int code = 0; code < total; ++code) {
      std::vector<Cell2> h;
      bool released = false;
      for (int j = 0, c = code; j < k; ++j, c /= 3) {
        const char ch = "01."[c % 3];
        released = released || ch == '1';
        h.push_back({ch, ' '});
      }
      if (released) histories.push_back(h);
    }
    std::vector<double> parm(static_cast<std::size_t>(next), 0.6);
    auto all = [&] {
      std::vector<double> out;
      for (const auto& h : histories)
        for (int lost : {0, 1}) out.push_back(live_recaptures(ctx, h, 1, 1, lost, parm.data()).p);
      return out;
    };
    const std::vector<double> base = all();
    for (int n = 1; n <= next; ++n) {
      parm[static_cast<std::size_t>(n - 1)] = 0.3;
      EXPECT_NE(all(), base) << "real parameter " << n << " of " << k << " occasions is never read";
      parm[static_cast<std::size_t>(n - 1)] = 0.6;
    }
  }
}

TEST_F(PimShapes, ModelsWhosePimsLackACellAreRefused) {
  const std::string dm2 = "\ndesign matrix constraints=2 covariates=2 identity;";
  const std::string tri_phi = "group=1 Phi rows=3 cols=3 triang constant=1;\n";
  const std::string tri_p = "group=1 p rows=3 cols=3 triang constant=2;\n";
  struct Case {
    std::string data, model, message;
  } cases[] = {
      // accepted: the exact triangle, a square, PIMs laid out by occasion
      {live(4), tri_phi + tri_p, ""},
      {live(4), "group=1 Phi rows=3 cols=3 square constant=1;\n" + tri_p, ""},
      {live(4), "group=1 Phi rows=4 cols=4 triang constant=1;\ngroup=1 p rows=4 cols=3 square constant=2;\n", ""},
      // refused
      {live(4), tri_phi, "The PIM of p for group 1 is missing; the data set needs 3 rows and 3 columns."},
      {live(4), "", "The PIM of Phi for group 1 is missing; the data set needs 3 rows and 3 columns."},
      {live(4), "group=1 Phi rows=3 cols=1 triang constant=1;\n" + tri_p,
       "The PIM of Phi for group 1 has 3 rows and 1 column, but the data set needs 3 rows and 3 columns."},
      {live(4), tri_phi + "group=1 p rows=2 cols=3 square constant=2;\n",
       "The PIM of p for group 1 has 2 rows and 3 columns, but the data set needs 3 rows and 3 columns."},
      {live(4), tri_phi + "group=1 p rows=0 cols=3 triang constant=2;\n",
       "The PIM of p for group 1 has 0 rows and 3 columns, but the data set needs 3 rows and 3 columns."},
      {live(4), tri_phi + "group=1 p cols=0 rows=3 triang constant=2;\n",
       "The PIM of p for group 1 has 3 rows and 0 columns, but the data set needs 3 rows and 3 columns."},
      {live(4), tri_phi + "group=1 p cols=3 triang constant=2;\n",
       "The PIM of p for group 1 has 0 rows and 3 columns, but the data set needs 3 rows and 3 columns."},
      {live(4), tri_phi + "group=1 p rows=3 triang constant=2;\n",
       "The PIM of p for group 1 has 3 rows and 0 columns, but the data set needs 3 rows and 3 columns."},
      // without either, every word after the name is description, the shape too
      {live(4), tri_phi + "group=1 p triang constant=2;\n", "Shape incorrectly specified for this input matrix."},
      {live(4, 2), tri_phi + tri_p + "group=2 Phi rows=3 cols=3 triang constant=1;\n",
       "The PIM of p for group 2 is missing; the data set needs 3 rows and 3 columns."},
  };
  for (const auto& c : cases) {
    const std::string refusal = vorl_test::fatal_error(job, [&] {
      read_model(c.data, c.model + dm2);
      estmat_check_pim_shapes(model_);
    });
    EXPECT_EQ(refusal, c.message.empty() ? "(no stop)" : c.message) << c.model;
  }
}

// A PIM larger than any PIM of the data set can be is refused as its
// statement is read, before anything of its declared size is allocated and
// before any of its rows is read; the message names what it has and what
// the data set needs. Up to that size a PIM larger than the likelihood reads
// is read whole: front ends lay PIMs out by occasion.
TEST_F(PimShapes, PimsLargerThanAnyOfTheDataSetAreRefusedAsTheyAreRead) {
  const std::string dm2 = "\ndesign matrix constraints=2 covariates=2 identity;";
  const std::string tri_p = "group=1 p rows=3 cols=3 triang constant=2;\n";
  const std::string beyond_4 = ", more than any PIM of this data set can have (4 rows or columns); ";
  const std::string needs_3 = beyond_4 + "the data set needs 3 rows and 3 columns.";
  // Two states over three occasions: S is read per stratum, two rows and
  // columns each; S from A to B is read nowhere.
  const std::string ms = "proc chmatrix occasions=3 groups=1 hist=1 strata=2 etype=multistrata;\nstrata A B;\nAB0 1;";
  const std::string beyond_3 = ", more than any PIM of this data set can have (3 rows or columns); ";
  struct Case {
    std::string data, model, message;
  } cases[] = {
      {live(4), "group=1 Phi rows=7 cols=9 triang constant=1;\n" + tri_p,
       "The PIM of Phi for group 1 has 7 rows and 9 columns" + needs_3},
      {live(4), "group=1 Phi rows=5 cols=3 square constant=1;\n" + tri_p,
       "The PIM of Phi for group 1 has 5 rows and 3 columns" + needs_3},
      {live(4), "group=1 Phi rows=3 cols=5 triang constant=1;\n" + tri_p,
       "The PIM of Phi for group 1 has 3 rows and 5 columns" + needs_3},
      {live(4), "group=1 Phi rows=6 cols=3 striang constant=1;\n" + tri_p,
       "The PIM of Phi for group 1 has 6 rows and 3 columns" + needs_3},
      {live(4), "group=1 Phi rows=3 cols=3 triang time=1;\ngroup=1 p rows=100000000 cols=2 square time=4;\n",
       "The PIM of p for group 1 has 100000000 rows and 2 columns" + needs_3},
      // Rows read from the input: refused before the first is read.
      {live(4), "group=1 Phi rows=100000000 cols=3 square;\n1 1 1;\n" + tri_p,
       "The PIM of Phi for group 1 has 100000000 rows and 3 columns" + needs_3},
      {live(4, 2), "group=2 Phi rows=3 cols=2000000 triang constant=1;\n",
       "The PIM of Phi for group 2 has 3 rows and 2000000 columns" + needs_3},
      {ms, "group=1 S A: rows=4 cols=2 triang constant=1;\n",
       "The PIM of S for group 1, stratum A has 4 rows and 2 columns" + beyond_3 +
           "the data set needs 2 rows and 2 columns."},
      {ms, "group=1 S A to B rows=4 cols=2 triang constant=1;\n",
       "The PIM of S for group 1, stratum number 1 and strata/session 2, has 4 rows and 2 columns" + beyond_3 +
           "the data set reads no PIM of S larger than 2 rows and 2 columns."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { read_model(c.data, c.model + dm2); }), c.message) << c.model;
  // Within that size a PIM is read as it is, where the likelihood reads it
  // and where it does not.
  read_model(ms, "group=1 S A to B rows=3 cols=3 triang constant=1;\ngroup=1 S A: rows=3 cols=3 square constant=2;\n" + dm2);
  EXPECT_EQ(model_.pims(1, 1, 2, 1).nrows, 3);
  EXPECT_EQ(model_.pims(1, 1, 1, 1).pimrows(3).col(3), 2);
}

TEST_F(PimShapes, PimNumbersAreRangeCheckedInsteadOfOverflowing) {
  const std::string dm2 = "\ndesign matrix constraints=2 covariates=2 identity;";
  struct Case {
    std::string model, message;
  } cases[] = {
      {"group=1 Phi rows=3 cols=3 triang time=2147483647;",
       "The PIM of Phi with TIME=2147483647 and 3 columns would name real parameters beyond 2147483647."},
      {"group=1 Phi rows=3 cols=3 triang time=2147483646;",
       "The PIM of Phi with TIME=2147483646 and 3 columns would name real parameters beyond 2147483647."},
      {"group=1 Phi rows=65536 cols=32768 square constant=1;",
       "The PIM of Phi with 65536 rows and 32768 columns would hold more than 2147483647 cells."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { read_model(live(4), c.model + dm2); }), c.message) << c.model;
  // The largest TIME that keeps every number countable is read, and then
  // refused for naming parameters outside the model.
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { read_model(live(4), "group=1 Phi rows=3 cols=3 triang time=2147483645;" + dm2); }),
            "The PIM of Phi names real parameter 2147483645, but the design matrix has 2 rows.");
}

// The multi-state Barker design reads a PIM per state of most parameters,
// and the PIMs of rows completed by a remainder only where the model gives
// them: a model without a PIM read for every state is refused, one without
// an optional PIM is not, and an optional PIM that is given must hold the
// cells read.
TEST_F(PimShapes, MultistateModelsNeedAPimPerStateAndOptionalOnesWhole) {
  const std::string data =
      "proc chmatrix occasions=3 groups=1 hist=1 strata=2 etype=msbarker;\nstrata A B;\nA0B000 1;";
  auto per_state = [](const std::string& name, int size, const std::string& skip = "") {
    std::string m;
    for (const char* s : {"A", "B"})
      if (name + " " + s != skip)
        m += "group=1 " + name + " " + s + ": rows=" + std::to_string(size) + " cols=" + std::to_string(size) +
             " triang constant=1;\n";
    return m;
  };
  auto all = [&](const std::string& skip = "") {
    std::string m;
    for (const char* name : {"S", "R", "R'", "r", "rho", "rho'", "b"}) m += per_state(name, 3, skip);
    for (const char* name : {"p", "Delta"}) m += per_state(name, 2, skip);
    return m;
  };
  const std::string dm1 = "design matrix constraints=1 covariates=1 identity;";
  struct Case {
    std::string model, message;
  } cases[] = {
      {all(), ""},
      {all() + "group=1 Psi A to B rows=2 cols=2 triang constant=1;\ngroup=1 pi A: rows=1 cols=3 square constant=1;\n",
       ""},
      {all("S B"), "The PIM of S for group 1, stratum B is missing; the data set needs 3 rows and 3 columns."},
      {all("Delta A"), "The PIM of Delta for group 1, stratum A is missing; the data set needs 2 rows and 2 columns."},
      {all() + "group=1 Psi B to A rows=1 cols=1 triang constant=1;\n",
       "The PIM of Psi for group 1, B to A has 1 row and 1 column, but the data set needs 2 rows and 2 "
       "columns."},
      {all() + "group=1 pi A: rows=1 cols=2 square constant=1;\n",
       "The PIM of pi for group 1, stratum A has 1 row and 2 columns, but the data set needs 1 row and 3 columns."},
  };
  for (const auto& c : cases) {
    const std::string refusal = vorl_test::fatal_error(job, [&] {
      read_model(data, c.model + dm1);
      estmat_check_pim_shapes(model_);
    });
    EXPECT_EQ(refusal, c.message.empty() ? "(no stop)" : c.message) << c.model;
  }
}

TEST(PimShapeTable, MultistateCellsFollowTheStrataAndEvents) {
  auto count = [](const std::vector<ps::Need>& needs, int parameter, ps::Role role) {
    int k = 0;
    for (const auto& n : needs) k += n.parameter == parameter && n.role == role;
    return k;
  };
  // 179 with 3 states and 2 capture, 1 resighting, 0 recovery events, 2 groups.
  const auto n = ps::needs(179, {5, 2, 3, 3, 2, 1, 0});
  EXPECT_EQ(count(n, 1, ps::Role::required), 3 * 2);      // S of each state
  EXPECT_EQ(count(n, 2, ps::Role::optional), 6 * 2);      // Psi off the diagonal
  EXPECT_EQ(count(n, 2, ps::Role::remainder), 3 * 2);     // and on it
  EXPECT_EQ(count(n, 7, ps::Role::optional), 3 * 2 * 2);  // Delta of 2 events for 3 states
  EXPECT_EQ(count(n, 7, ps::Role::remainder), 3 * 2);     // the recorded state
  EXPECT_EQ(count(n, 10, ps::Role::optional) + count(n, 10, ps::Role::remainder), 0);  // no recovery events
  EXPECT_EQ(count(n, 11, ps::Role::optional), 2 * 2 * 2);  // pi of 2 states but the last, per capture event
  for (const auto& need : n) {
    if (need.parameter == 7 && need.role == ps::Role::optional) {
      EXPECT_GE(need.istrta, 7);  // code numbers 2n + e
      EXPECT_LE(need.istrta, 8);
    }
    if (need.parameter == 11) EXPECT_TRUE(need.jstrta == 7 || need.jstrta == 8);
    const bool interval_only = need.parameter == 2 || need.parameter == 3 || need.parameter == 7;
    EXPECT_EQ(need.cols, need.parameter == 11 ? 5 : interval_only ? 4 : 5) << need.parameter;
  }
  // 178: Psi, pi and Delta by strata and events; every PIM stops before the last occasion but pi.
  for (const auto& need : ps::needs(178, {4, 1, 2, 1})) {
    EXPECT_EQ(need.cols, need.parameter == 4 ? 4 : 3);
    if (need.parameter == 4) EXPECT_EQ(need.jstrta, 3);
    if (need.parameter == 5 && need.role == ps::Role::optional) EXPECT_EQ(need.istrta, 3);
  }
}

namespace {

// A study of data type 126: strata A and B, primary periods of 2, 1 and 2
// occasions.
const std::string rdms_data =
    "proc chmatrix occasions=5 groups=1 hist=1 etype=RDMSOPENMISCLASS strata=2;\n strata=A B;\n"
    " time intervals 0 1 1 0;\n A0uB0 1;";

// Its PIMs, each with a real parameter of its own, but for the ones left out
// (by their first words) and with the Psi given as named.
std::string rdms_model(const std::vector<std::string>& psi, const std::vector<std::string>& left_out = {}) {
  std::vector<std::string> pims;
  for (const char* s : {"A", "B"}) pims.push_back(std::string("S ") + s + ": rows=2 cols=2 triang");
  for (const auto& p : psi) pims.push_back("Psi " + p + " rows=2 cols=2 triang");
  pims.push_back("pi A: rows=1 cols=1 square");
  pims.push_back("Omega A: rows=1 cols=3 square");
  const int lengths[] = {2, 1, 2};
  for (const char* s : {"A", "B"})
    for (int t = 1; t <= 3; ++t) {
      const int m = lengths[t - 1];
      const std::string where = std::string(" ") + s + ":Session " + std::to_string(t);
      pims.push_back("p" + where + " rows=1 cols=" + std::to_string(m) + " square");
      pims.push_back("Delta" + where + " rows=1 cols=" + std::to_string(m) + " square");
      if (m > 1) pims.push_back("pent" + where + " rows=1 cols=" + std::to_string(m - 1) + " square");
      if (m > 1)
        pims.push_back("Phi" + where + " rows=" + std::to_string(m - 1) + " cols=" + std::to_string(m - 1) + " triang");
    }
  std::string model;
  int k = 0;
  for (const auto& p : pims) {
    bool skip = false;
    for (const auto& l : left_out) skip = skip || p.rfind(l, 0) == 0;
    if (!skip) model += "group=1 " + p + " constant=" + std::to_string(++k) + ";\n";
  }
  return model + "design matrix constraints=" + std::to_string(k) + " covariates=" + std::to_string(k) + " identity;";
}

}  // namespace

// A multinomial row of Psi needs one cell without a PIM, to take what the
// others leave; any cell will do. The PIMs of each stratum and period are
// checked with the period's own occasions (the model above gives no pent and
// no Phi for the period of one occasion, which reads none).
TEST_F(PimShapes, RobustMultistatePimsAreCheckedByStratumAndPeriod) {
  struct Case {
    std::string model, message;
  } cases[] = {
      {rdms_model({"A to B", "B to A"}), ""},
      {rdms_model({"A to A", "B to B"}), ""},
      {rdms_model({"A to B"}), ""},
      {rdms_model({"A to A", "A to B", "B to A"}),
       "Every transition of Psi from stratum A in group 1 has a PIM: one of them must have none, for the remainder (1 "
       "less the others)."},
      {rdms_model({"A to B", "B to A", "B to B"}),
       "Every transition of Psi from stratum B in group 1 has a PIM: one of them must have none, for the remainder (1 "
       "less the others)."},
      {rdms_model({"A to B", "B to A"}, {"p B:Session 3"}),
       "The PIM of p for group 1, stratum B, session 3 is missing; the data set needs 1 row and 2 columns."},
      {rdms_model({"A to B", "B to A"}, {"Omega"}),
       "The PIM of Omega for group 1, stratum A is missing; the data set needs 1 row and 3 columns."},
      {rdms_model({"A to B", "B to A"}, {"Phi A:Session 1"}),
       "The PIM of Phi for group 1, stratum A, session 1 is missing; the data set needs 1 row and 1 column."},
  };
  const std::string short_psi = rdms_model({"A to B", "B to A"});
  for (const auto& c : cases) {
    const std::string refusal = vorl_test::fatal_error(job, [&] {
      read_model(rdms_data, c.model);
      estmat_check_pim_shapes(model_);
    });
    EXPECT_EQ(refusal, c.message.empty() ? "(no stop)" : c.message) << c.model;
  }
  // A Psi given with fewer rows than the periods of first sighting.
  std::string small = short_psi;
  small.replace(small.find("Psi A to B rows=2 cols=2"), 24, "Psi A to B rows=1 cols=2");
  EXPECT_EQ(vorl_test::fatal_error(job, [&] {
              read_model(rdms_data, small);
              estmat_check_pim_shapes(model_);
            }),
            "The PIM of Psi for group 1, A to B has 1 row and 2 columns, but the data set needs 2 rows and 2 "
            "columns.");
}
