// The closed-capture and density arms of the shared routine, and the term
// of the animals never caught: what each reads of the record (locations,
// frequencies, losses on capture) and of the model, against formulas written
// out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_study.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "registry/data_type_routines.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cs = closed_study;

namespace {

class ClosedArms : public vorl_test::CaptureTest {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};

 public:
  // The data, then a model with a real of its own in every cell the data
  // type's likelihood reads, all at 0.5.
  void data(const std::string& text) {
    read_data_set(text + "proc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    int n = 0;
    for (const auto& need : pim_shapes::needs(data_set.dattyp, {.noccas = data_set.noccas, .ngrps = data_set.ngrps, .nmixtures = data_set.nmixtures})) {
      Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "SQUARE";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      for (int r = 1; r <= need.rows; ++r) {
        m.pimrows(r).col.allocate(need.cols);
        for (int c = 1; c <= need.cols; ++c) m.pimrows(r).col(c) = ++n;
      }
    }
    model_.nlogit = n;
    parm.assign(static_cast<std::size_t>(n), 0.5);
  }
  // Sets the real in cell (r, c) of parameter k's PIM of group g.
  void set(int k, int r, int c, double v, int g = 1) {
    parm[static_cast<std::size_t>(model_.pims(k, 1, 1, g).pimrows(r).col(c) - 1)] = v;
  }
  ChprobResult prob(int record, int g = 1, int lost = 0) {
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, data_set.encounters(record).enc_hist.span(), record, g, lost, parm.data());
  }
  std::vector<double> parm;
};

// Huggins' p and c with every p and c its own value.
cs::Capture time_varying(ClosedArms& t, int K, int kp, int kc) {
  cs::Capture q;
  for (int j = 1; j <= K; ++j) {
    q.p.push_back(0.2 + 0.1 * j);
    t.set(kp, 1, j, q.p.back());
  }
  q.c.push_back(0.0);
  for (int j = 2; j <= K; ++j) {
    q.c.push_back(0.85 - 0.1 * j);
    t.set(kc, 1, j - 1, q.c.back());
  }
  return q;
}

TEST_F(ClosedArms, DensityMultipliesTheShareOfLocationsInsideWithItsGuards) {
  // Two groups: the second has no animals of the first records.
  data("proc chmatrix occasions=3 groups=2 hist=6 etype=densitypc;\n"
       " 101 2 5 1 0;\n 110 3 3 1 0;\n 011 0 4 0 1;\n 100 . . 1 0;\n 010 1 4 -1 0;\n 111 1 2 1 2;\n");
  const cs::Capture q = time_varying(*this, 3, 1, 2);
  auto huggins = [&](const std::string& h, int nuse) { return cs::cells(h, nuse, q) / cs::caught(h, q); };
  struct Case {
    int record, group, lost;
    double ptilde;
    double want_term;  // the location term
    const char* what;
  } cases[] = {
      {1, 1, 0, 0.3, std::pow(0.3, 2) * std::pow(0.7, 3), "two of five locations inside"},
      {2, 1, 0, 0.3, std::pow(0.3, 3), "every location inside: (1 - ptilde) to the power 0"},
      {1, 2, 0, 0.3, 1.0, "no animals of the record in the group"},
      {4, 1, 0, 0.3, 1.0, "no locations"},
      {1, 1, 0, 0.0, 1.0, "ptilde 0 with locations inside: the inside term is left out"},
      {1, 1, 0, 1.0, 1.0, "ptilde 1 with locations outside: the outside term is left out"},
      {3, 2, 0, 0.6, std::pow(0.4, 4), "no location inside"},
      {5, 1, 1, 0.3, 0.3 * std::pow(0.7, 3), "lost on capture: the same term"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(3, 1, 1, c.ptilde, c.group);
    std::string cells;
    for (const Cell2& x : data_set.encounters(c.record).enc_hist.span()) cells += x[0];
    const int nuse = c.lost ? cs::last_capture(cells) : 3;
    // The second group's PIMs have reals of their own: give them the same.
    if (c.group == 2) {
      for (int j = 1; j <= 3; ++j) set(1, 1, j, q.p[static_cast<std::size_t>(j - 1)], 2);
      for (int j = 2; j <= 3; ++j) set(2, 1, j - 1, q.c[static_cast<std::size_t>(j - 1)], 2);
    }
    const ChprobResult r = prob(c.record, c.group, c.lost);
    EXPECT_TRUE(vorl_test::near(r.p, huggins(cells, nuse) * c.want_term, 1e-14));
    EXPECT_EQ(r.logp, std::log(r.p));
  }
}

// Every density type reads ptilde after its closed model's parameters and
// the closed part through the closed model's roles.
TEST_F(ClosedArms, DensityTypesReadTheirClosedModelAndPtilde) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  struct Type {
    const char* etype;
    int ptilde;
    ClosedRoles roles;
  } types[] = {{"densitypc", 3, {{}, {1, 1, 1}, {2, 1, 1}, {}}},
               {"densityhet", 3, {{1, 1, 1}, {2, 1, 1}, {}, {}}},
               {"densityfhet", 4, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {}}},
               {"densityranpc", 4, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {}}}};
  for (const Type& t : types) {
    SCOPED_TRACE(t.etype);
    data(std::string("proc chmatrix occasions=4 groups=1 hist=1 mixtures=2 etype=") + t.etype +
         ";\n 0110 1 3 1;\n");
    for (std::size_t i = 0; i < parm.size(); ++i) parm[i] = 0.2 + 0.05 * static_cast<double>(i);
    set(t.ptilde, 1, 1, 0.35);
    const auto h = data_set.encounters(1).enc_hist.span();
    const double closed = chprob_closmods(ctx, h, 4, 4, data_set.closedmodel, t.roles, 1, parm.data()).prob;
    EXPECT_TRUE(vorl_test::near(prob(1).p, closed * 0.35 * 0.65 * 0.65, 1e-14));
  }
}

// An animal lost on capture: its cells up to its last capture; p* over
// every occasion in Huggins' model, over those cells alone with the random
// effect, and none in the full likelihood.
TEST_F(ClosedArms, LossesOnCaptureCutTheHistoryAtTheLastCapture) {
  {
    data("proc chmatrix occasions=5 groups=1 hist=1 etype=huggins;\n 01100 -1;\n");
    const cs::Capture q = time_varying(*this, 5, 1, 2);
    EXPECT_TRUE(vorl_test::near(prob(1, 1, 1).p, cs::cells("01100", 3, q) / cs::caught("00000", q), 1e-14));
  }
  {
    data("proc chmatrix occasions=5 groups=1 hist=1 etype=closed;\n 01100 -1;\n");
    const cs::Capture q = time_varying(*this, 5, 1, 2);
    EXPECT_TRUE(vorl_test::near(prob(1, 1, 1).p, cs::cells("01100", 3, q), 1e-14));
  }
  {
    data("proc chmatrix occasions=5 groups=1 hist=1 etype=hugginsre;\n 01100 -1;\n");
    const cs::Capture q = time_varying(*this, 5, 2, 3);
    const double sigma = 0.7;
    set(1, 1, 1, sigma);
    const double num = cs::over_effect(sigma, [&](double e) { return cs::cells("01100", 3, cs::shifted(q, e)); });
    const double den = cs::over_effect(sigma, [&](double e) { return cs::caught("011", cs::shifted(q, e)); });
    EXPECT_TRUE(vorl_test::near(prob(1, 1, 1).p, num / den, 1e-9));
  }
}

// The term of the animals never caught: ln Gamma(f0 + M + 1) - ln Gamma(f0 + 1)
// + f0 ln p0 per group, M the group's animals caught (released or lost).
TEST_F(ClosedArms, NeverCaughtTermOfEachGroup) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  data("proc chmatrix occasions=3 groups=2 hist=3 etype=closed;\n 101 4 1;\n 010 -2 3;\n 111 1 0;\n");
  const double p[2][3] = {{0.3, 0.4, 0.5}, {0.2, 0.6, 0.25}};
  for (int g = 1; g <= 2; ++g)
    for (int j = 1; j <= 3; ++j) set(1, 1, j, p[g - 1][j - 1], g);
  struct Case {
    double f0[2];
  } cases[] = {{{0.0, 0.0}} /* ln M! of each group */, {{7.25, 0.5}}};
  const double M[2] = {7.0, 4.0};
  for (const Case& c : cases) {
    set(3, 1, 1, c.f0[0], 1);
    set(3, 1, 1, c.f0[1], 2);
    FArray<double, 1> reals(static_cast<int>(parm.size())), unused1;
    FArray<double, 2> unused2;
    for (int i = 1; i <= reals.extent(); ++i) reals(i) = parm[static_cast<std::size_t>(i - 1)];
    double want = 0;
    for (int g = 0; g < 2; ++g) {
      const double p0 = (1 - p[g][0]) * (1 - p[g][1]) * (1 - p[g][2]);
      want += std::lgamma(c.f0[g] + M[g] + 1) - std::lgamma(c.f0[g] + 1) + c.f0[g] * std::log(p0);
    }
    double f = 0.5;
    ctx.penalty = {0.0, 0.0};
    phase2_closed_f0(ctx, f, reals, unused1, unused2, 0, unused1);
    EXPECT_TRUE(vorl_test::near(f - 0.5, want, 1e-13));
    EXPECT_EQ(ctx.penalty[0], 0.0);
  }
  // A never-caught probability below 0 (p above 1) is penalised in cell 1.
  set(1, 1, 1, 1.2, 1);
  FArray<double, 1> reals(static_cast<int>(parm.size())), unused1;
  FArray<double, 2> unused2;
  for (int i = 1; i <= reals.extent(); ++i) reals(i) = parm[static_cast<std::size_t>(i - 1)];
  double f = 0;
  ctx.penalty = {0.0, 0.0};
  phase2_closed_f0(ctx, f, reals, unused1, unused2, 0, unused1);
  EXPECT_DOUBLE_EQ(ctx.penalty[0], (1 - 1.2) * (1 - 0.4) * (1 - 0.5) * sm::penalty_slope);
}

// What an arm reads is what it declares: moving any other real leaves every
// history's probability as it was, to the bit.
TEST_F(ClosedArms, ArmsReadOnlyTheRealsTheyDeclare) {
  int checked = 0;
  for (int t = 1; t <= datatypes::count; ++t) {
    const registry::Routines& r = registry::of(t);
    if (r.arm != &chprob_closed && r.arm != &chprob_density) continue;
    const datatypes::DataType& row = datatypes::of(t);
    SCOPED_TRACE(row.keyword);
    ++checked;
    const bool density = r.arm == &chprob_density;
    std::string text = "proc chmatrix occasions=4 groups=2 hist=3 mixtures=2 etype=" + std::string(row.keyword) + ";\n";
    for (const char* h : {"1010 ", "0110 ", "0001 "}) text += std::string(" ") + h + (density ? "1 3 " : "") + "1 -1;\n";
    data(text);
    for (std::size_t i = 0; i < parm.size(); ++i) parm[i] = 0.1 + 0.8 * static_cast<double>(i) / static_cast<double>(parm.size());
    for (int rec = 1; rec <= 3; ++rec)
      for (int g = 1; g <= 2; ++g)
        for (int lost = 0; lost <= 1; ++lost) {
          std::vector<int> reads(200);
          const int n = r.reads(ChprobContext{.model = &model_, .data = &data_set}, data_set.encounters(rec).enc_hist.span(), g, lost, reads);
          ASSERT_LE(n, 200);
          reads.resize(static_cast<std::size_t>(n));
          const ChprobResult base = prob(rec, g, lost);
          for (std::size_t i = 1; i <= parm.size(); ++i) {
            if (std::find(reads.begin(), reads.end(), static_cast<int>(i)) != reads.end()) continue;
            const double saved = parm[i - 1];
            parm[i - 1] = 0.77;
            const ChprobResult moved = prob(rec, g, lost);
            parm[i - 1] = saved;
            EXPECT_EQ(std::memcmp(&base.p, &moved.p, sizeof(double)), 0) << "real " << i;
          }
        }
  }
  EXPECT_GE(checked, 2);
}

}  // namespace
