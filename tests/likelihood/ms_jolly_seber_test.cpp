// Multi-state Jolly-Seber likelihoods, plain and hidden-Markov, against an
// enumeration written here over each animal's state at entry, occasion of
// entry, path of states and death: the probability of a history, divided
// by the chance of at least one capture at the occasions it covers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/xmatrx.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/ms_jolly_seber_oracle.h"
#include "likelihood/open_population.h"
#include "model/data_module.h"
#include "model/model.h"
#include "registry/data_type_routines.h"
#include "support/capture.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using namespace ms_jolly_seber_oracle;

class MsJollySeber : public vorl_test::CaptureTest {
 protected:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  std::vector<double> parm;
  Truth m;
  std::string codes;

  void study(int type, const Truth& truth, const std::string& strata) {
    m = truth;
    codes = strata;
    data_set.dattyp = type;
    data_set.noccas = m.K;
    data_set.ngrps = 1;
    data_set.nstrta = m.S;
    data_set.nevents = m.E;
    data_set.nprimy = 1;
    data_set.nmixtures = 1;
    data_set.liveeh = 1;
    model_.pent_first = m.pentfirst ? 1 : 0;
    data_set.strata = strata;
    data_set.strata.resize(input::strata_length, ' ');
    data_set.timint.deallocate();
    data_set.timint.allocate(m.K);
    for (int j = 1; j <= m.K; ++j) data_set.timint(j) = static_cast<float>(m.t[static_cast<std::size_t>(j)]);
    xmatrx_parameter_names(listing, data_set, false);
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    parm.clear();
    for (int s = 1; s <= m.S; ++s) {
      matrix(1, s, 1, m.K - 1, m.K - 1, true, [&](int r, int c) { return m.surv(s, r, c); });
      matrix(2, s, 1, m.K, m.K, true, [&](int r, int c) { return m.cap(s, r, c); });
      for (int y = 1; y <= m.S; ++y)
        if (y != s) matrix(3, s, y, m.K - 1, m.K - 1, true, [&](int r, int c) { return m.move(s, y, r, c); });
      matrix(4, s, 1, 1, m.K - 1, false, [&](int, int c) { return m.entry(c, s); });
      for (int e = m.S + 1; e <= m.S + m.E; ++e)
        matrix(6, e, s, m.K, m.K, true, [&](int r, int c) { return m.record(e, s, r, c); });
    }
    matrix(5, 1, 1, 1, m.S - 1, false, [&](int, int c) { return m.share(c); });
    model_.routines.chprob = registry::of(type).chprob;
  }
  void matrix(int slot, int a, int b, int rows, int cols, bool triangle, const std::function<double(int, int)>& value) {
    if (rows < 1 || cols < 1) return;
    Pim& pim = model_.pims(slot, a, b, 1);
    pim.shape = "SQUARE";
    pim.nrows = rows;
    pim.ncols = cols;
    pim.pimrows.allocate(rows);
    for (int r = 1; r <= rows; ++r) {
      pim.pimrows(r).col.allocate(cols);
      for (int c = triangle ? r : 1; c <= cols; ++c) {
        parm.push_back(value(r, c));
        pim.pimrows(r).col(c) = static_cast<int>(parm.size());
      }
    }
  }
  ChprobResult prob(const std::string& h, int lost = 0) {
    std::vector<Cell2> cells;
    for (char c : h) cells.push_back(Cell2{c, '0'});
    return model_.routines.chprob(ctx, cells, 1, 1, lost, parm.data());
  }
};

Truth two_states(int K, int E) {
  Truth m;
  m.S = 2;
  m.K = K;
  m.E = E;
  m.t = {0, 1.0, 0.5, 2.0, 1.0, 1.0, 1.0};
  m.surv = [](int s, int k, int t) { return 0.6 + 0.1 * s - 0.03 * k + 0.02 * t; };
  m.cap = [](int s, int k, int t) { return 0.3 + 0.1 * s + 0.04 * k - 0.03 * t; };
  m.move = [](int s, int, int k, int t) { return 0.15 + 0.05 * s + 0.02 * k + 0.01 * t; };
  m.record = [](int, int s, int k, int t) { return 0.2 + 0.1 * s + 0.01 * k + 0.01 * t; };
  m.entry = [K](int j, int s) { return (0.6 + 0.05 * s) / (K - 1) + 0.01 * j; };
  m.share = [](int) { return 0.35; };
  return m;
}

// Every history of n occasions over the codes, unsampled where `pattern`
// has ".", with at least one capture.
std::vector<std::string> captured_histories(const std::string& alphabet, const std::string& pattern) {
  std::vector<std::string> all{""};
  for (char p : pattern) {
    std::vector<std::string> next;
    for (const auto& h : all)
      if (p == '.') {
        next.push_back(h + '.');
      } else {
        for (char c : alphabet) next.push_back(h + c);
      }
    all.swap(next);
  }
  std::vector<std::string> out;
  for (const auto& h : all)
    if (h.find_first_not_of("0.") != std::string::npos) out.push_back(h);
  return out;
}

TEST_F(MsJollySeber, HistoriesAgainstEnumeration) {
  struct Case {
    int type, E;
    std::string strata;
    bool pentfirst;
  };
  const std::vector<std::string> histories = {"A000", "0AB0", "B.A0", "00A0", "0B00", "AB..", ".0BA", "A0A0", "000B"};
  const std::vector<std::string> hidden = {"1000", "0A10", "1.B1", "0011", "B1..", "A0B1"};
  for (const Case& c : {Case{183, 0, "AB", true}, Case{183, 0, "AB", false}, Case{185, 1, "AB1", true}}) {
    SCOPED_TRACE("data type " + std::to_string(c.type) + (c.pentfirst ? " PENTFIRST" : " PENTLAST"));
    Truth t = two_states(4, c.E);
    t.pentfirst = c.pentfirst;
    study(c.type, t, c.strata);
    std::vector<std::string> cases = histories;
    if (c.E > 0) cases.insert(cases.end(), hidden.begin(), hidden.end());
    for (const std::string& h : cases)
      for (int lost : {0, 1}) {
        ctx.penalty = {0.0, 0.0};
        const ChprobResult r = prob(h, lost);
        EXPECT_TRUE(vorl_test::near(r.p, conditional(m, codes, h, lost), 1e-13)) << h << " lost " << lost;
        EXPECT_EQ(r.logp, std::log(r.p));
        EXPECT_EQ(ctx.penalty[1], 0.0);
      }
  }
}

// Given at least one capture at the sampled occasions, the histories with
// the same unsampled occasions sum to one; an occasion not sampled is no
// chance of capture.
TEST_F(MsJollySeber, CapturedHistoriesSumToOne) {
  struct Case {
    int type, E;
    std::string strata, alphabet;
  };
  for (const Case& c : {Case{183, 0, "AB", "AB0"}, Case{185, 1, "AB1", "AB10"}}) {
    study(c.type, two_states(4, c.E), c.strata);
    for (const std::string pattern : {"----", "-.--", "--.-"}) {
      double sum = 0.0;
      for (const std::string& h : captured_histories(c.alphabet, pattern)) sum += prob(h).p;
      EXPECT_NEAR(sum, 1.0, 1e-13) << "data type " << c.type << " pattern " << pattern;
    }
  }
}

// One occasion: the shares at entry weighted by capture (and, recorded with
// a state code, by Delta of that code).
TEST_F(MsJollySeber, OneOccasionClosedForm) {
  for (int type : {183, 185}) {
    Truth t = two_states(1, type == 185 ? 1 : 0);
    study(type, t, type == 185 ? "AB1" : "AB");
    const double q1 = t.cap(1, 1, 1), q2 = t.cap(2, 1, 1);
    const double d1 = type == 185 ? t.delta(1, 1, 1, 1) : 1.0;
    const double seen = t.n0(1) * q1 + t.n0(2) * q2;
    EXPECT_TRUE(vorl_test::near(prob("A").p, t.n0(1) * q1 * d1 / seen, 1e-15)) << type;
    if (type == 185) {
      EXPECT_TRUE(vorl_test::near(prob("1").p, (t.n0(1) * q1 * t.delta(3, 1, 1, 1) + t.n0(2) * q2 * t.delta(3, 2, 1, 1)) / seen,
                                  1e-15));
    }
  }
}

// Without event codes the hidden-Markov form is the plain one; with one
// state the plain one is the open-population model of entries, survival
// and capture.
TEST_F(MsJollySeber, ReducesToTheSimplerModels) {
  const std::vector<std::string> histories = {"A000", "0AB0", "B.A0", "00A0", "AB..", ".0BA", "A0A0"};
  std::vector<double> plain;
  study(183, two_states(4, 0), "AB");
  for (const auto& h : histories) plain.push_back(prob(h).p);
  study(185, two_states(4, 0), "AB");
  for (std::size_t i = 0; i < histories.size(); ++i)
    EXPECT_EQ(prob(histories[i]).p, plain[i]) << histories[i];

  Truth one = two_states(5, 0);
  one.S = 1;
  one.surv = [](int, int, int t) { return 0.8 - 0.05 * t; };
  one.cap = [](int, int, int t) { return 0.4 + 0.05 * t; };
  study(183, one, "1");
  open_population::Population pop;
  for (int j = 0; j < one.K; ++j) pop.pent.push_back(one.pent(j, 1));
  for (int t = 1; t <= one.K; ++t) pop.p.push_back(one.cap(1, 1, t));
  for (int t = 1; t < one.K; ++t) {
    pop.phi.push_back(one.surv(1, 1, t));
    pop.t.push_back(one.t[static_cast<std::size_t>(t)]);
  }
  const double never = open_population::enumerated(pop, "00000");
  for (const std::string h : {"10000", "01101", "00011", "11111", "00100"})
    EXPECT_TRUE(vorl_test::near(prob(h).p, open_population::enumerated(pop, h) / (1.0 - never), 1e-13)) << h;
}

// Remainders: a negative one is floored and penalised (twice itself), the
// entries included; p* = 0 and a history with no sampled occasion give
// probability 0 with one warning each.
TEST_F(MsJollySeber, RemaindersAndImpossibleConditioning) {
  Truth t = two_states(4, 0);
  t.entry = [](int j, int) { return 0.3 + 0.1 * j; };  // 0.4 + 0.5 + 0.6: the first entry is -0.5
  study(183, t, "AB");
  ctx.penalty = {0.0, 0.0};
  const ChprobResult r = prob("0A0B");
  EXPECT_NEAR(ctx.penalty[1], 2 * 2 * -0.5, 1e-15);  // both states
  EXPECT_GE(r.p, 0.0);
  EXPECT_LE(r.p, 1.0);

  t = two_states(4, 0);
  t.cap = [](int, int, int) { return 0.0; };
  study(183, t, "AB");
  listing.warned_once.clear();
  EXPECT_EQ(prob("0A00").p, 0.0);
  EXPECT_EQ(prob("0A0B").p, 0.0);
  EXPECT_EQ(prob("....").p, 0.0);
  const std::string out = listing_text();
  for (const char* text : {"at least once was 0", "no sampled occasion"}) {
    const std::size_t at = out.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(out.find(text, at + 1), std::string::npos) << text << " more than once";
  }
}

// A record's probability and penalty move with the reals its declaration
// lists alone: every other real moved, singly and all at once, leaves both
// unchanged to the bit, over histories with unsampled occasions, losses on
// capture and recorded events, and with entries whose remainder is
// negative (a penalty the record charges from reals its chain never uses).
TEST_F(MsJollySeber, ResultsDependOnTheDeclaredRealsAlone) {
  struct Case {
    int type, E;
    std::string strata;
    bool pentfirst, negative_entry;
  };
  const std::vector<std::string> histories = {"A000", "0AB0", "B.A0", "00A0", "0B00", "AB..", ".0BA",
                                              "A0A0", "000B", "....", "..A.", "0000", ".B00"};
  const std::vector<std::string> hidden = {"1000", "0A10", "1.B1", "0011", "B1..", "A0B1", ".1.0"};
  int moved = 0;
  for (const Case& c : {Case{183, 0, "AB", true, false}, Case{183, 0, "AB", false, true},
                        Case{185, 1, "AB1", true, true}, Case{185, 1, "AB1", false, false}}) {
    SCOPED_TRACE("data type " + std::to_string(c.type) + (c.negative_entry ? " negative entry" : ""));
    Truth t = two_states(4, c.E);
    t.pentfirst = c.pentfirst;
    if (c.negative_entry) t.entry = [](int j, int) { return 0.3 + 0.1 * j; };
    study(c.type, t, c.strata);
    const ChprobReadsFn reads = registry::of(c.type).reads;
    ASSERT_NE(reads, nullptr);
    std::vector<std::string> cases = histories;
    if (c.E > 0) cases.insert(cases.end(), hidden.begin(), hidden.end());
    for (const std::string& h : cases)
      for (int lost : {0, 1}) {
        SCOPED_TRACE(h + " lost " + std::to_string(lost));
        std::vector<Cell2> cells;
        for (char x : h) cells.push_back(Cell2{x, '0'});
        std::vector<int> listed(parm.size() * 8);
        const int count = reads(ctx, cells, 1, lost, listed);
        ASSERT_LE(count, static_cast<int>(listed.size()));
        std::vector<bool> read(parm.size(), false);
        for (int k = 0; k < count; ++k) {
          const int real = listed[static_cast<std::size_t>(k)];
          ASSERT_TRUE(real >= 1 && real <= static_cast<int>(parm.size())) << real;
          read[static_cast<std::size_t>(real - 1)] = true;
        }
        ctx.penalty = {0.0, 0.0};
        const ChprobResult base = prob(h, lost);
        const double base_penalty = ctx.penalty[1];
        auto unchanged = [&](const std::string& what) {
          ctx.penalty = {0.0, 0.0};
          const ChprobResult r = prob(h, lost);
          EXPECT_EQ(std::memcmp(&r.p, &base.p, sizeof(double)), 0) << what;
          EXPECT_EQ(std::memcmp(&r.logp, &base.logp, sizeof(double)), 0) << what;
          EXPECT_EQ(std::memcmp(&ctx.penalty[1], &base_penalty, sizeof(double)), 0) << what;
        };
        const std::vector<double> kept = parm;
        for (std::size_t q = 0; q < parm.size(); ++q) {
          if (read[q]) continue;
          parm[q] = kept[q] * 0.5 + 0.2;
          unchanged("real " + std::to_string(q + 1) + " moved");
          parm[q] = kept[q];
          ++moved;
        }
        for (std::size_t q = 0; q < parm.size(); ++q)
          if (!read[q]) parm[q] = 1.0 - kept[q];
        unchanged("every real not listed moved");
        parm = kept;
      }
  }
  EXPECT_GT(moved, 0);  // the declarations leave some reals out
}

// DEBUG: each history's matrices go out in one piece, step by step; the
// probability is the same as without them.
TEST_F(MsJollySeber, DebugDumpOfOneHistory) {
  study(185, two_states(3, 1), "AB1");
  const double quiet = prob("A1.").p;
  ctx.debug = true;
  EXPECT_EQ(prob("A1.").p, quiet);
  ctx.debug = false;
  const std::string out = listing_text();
  std::size_t at = out.find("****** IHIST = 1 with history A1.");
  ASSERT_NE(at, std::string::npos) << out;
  for (const char* line : {"n0 vector", "PENT (beta) matrix", "PSIMATRIX MATRIX for state A to B", "PSTAR for IOCCAS = 0 is",
                           "PHI MATRIX for IOCCAS = 0", "DELTAMATRIX for occasion 1", "P MATRIX for EH = 'A' IOCCAS+1 = 1",
                           "PHI MATRIX for IOCCAS = 1", "P MATRIX for EH = '1' IOCCAS+1 = 2",
                           "PSTAR D(p^nocapture) MATRIX IOCCAS = 1", "PSTAR D(p^event) MATRIX IOCCAS + 1 = 2",
                           "PSTAR for IOCCAS = 1 is"}) {
    const std::size_t next = out.find(line, at);
    EXPECT_NE(next, std::string::npos) << line;
    if (next != std::string::npos) at = next;
  }
  // The history covers two occasions: no step into a third.
  EXPECT_EQ(out.find("PHI MATRIX for IOCCAS = 2"), std::string::npos);
}

}  // namespace
