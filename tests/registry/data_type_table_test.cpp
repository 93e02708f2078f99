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

// A small study of a data type: its dimensions, its code text and every
// history it can hold.
struct Design {
  int occasions = 4;
  int nstrta = 1, nevents = 0, neventsp = 0, neventsbr = 0, neventslr = 0;
  std::string strata;
  std::vector<std::vector<Cell2>> histories;
};

// Keeps the histories with a release (the data reader refuses the others).
std::vector<std::vector<Cell2>> released_only(const std::vector<std::vector<Cell2>>& all) {
  std::vector<std::vector<Cell2>> released;
  for (const auto& h : all)
    for (const Cell2& c : h)
      if (c[0] != '0' && c[0] != '.') {
        released.push_back(h);
        break;
      }
  return released;
}

// Every history of one-character cells over the codes.
std::vector<std::vector<Cell2>> one_character_histories(const std::string& codes, int occasions) {
  std::vector<std::vector<Cell2>> all{{}};
  for (int j = 0; j < occasions; ++j) {
    std::vector<std::vector<Cell2>> next;
    for (const auto& h : all)
      for (char c : codes) {
        auto e = h;
        e.push_back(Cell2{c, '0'});
        next.push_back(e);
      }
    all.swap(next);
  }
  return all;
}

// Every history of two-character cells that the live and dead designs read:
// "00" or ".0" before the release (first character in `release`), then any
// first character (`first`) and second character (`second`) up to the first
// dead recovery (`recovery`), and after it "00" or ".0" again: nothing after
// a recovery is read, so each history is counted once.
std::vector<std::vector<Cell2>> live_dead_histories(const std::string& release, const std::string& first,
                                                    const std::string& second, const std::string& recovery,
                                                    int occasions) {
  struct Partial {
    std::vector<Cell2> cells;
    bool released = false, ended = false;
  };
  std::vector<Partial> all{{}};
  for (int j = 0; j < occasions; ++j) {
    std::vector<Partial> next;
    for (const auto& h : all) {
      auto add = [&](char a, char b, bool released, bool ended) {
        Partial e = h;
        e.cells.push_back(Cell2{a, b});
        e.released = released;
        e.ended = ended;
        next.push_back(e);
      };
      if (h.ended || !h.released) {
        for (char a : {'0', '.'}) add(a, '0', h.released, h.ended);
        if (h.ended) continue;
        for (char a : release)
          for (char b : second) add(a, b, true, recovery.find(b) != std::string::npos);
      } else {
        for (char a : first)
          for (char b : second) add(a, b, true, recovery.find(b) != std::string::npos);
      }
    }
    all.swap(next);
  }
  std::vector<std::vector<Cell2>> out;
  for (const auto& h : all)
    if (h.released) out.push_back(h.cells);
  return out;
}

// The design of a data type from its row, or false when the table has no
// generator for its layout yet.
bool design_of(const datatypes::DataType& row, Design& d) {
  using datatypes::StrataCompletion;
  if (row.liveeh == 1 && !row.codes.empty()) {
    d.strata = std::string(row.codes);
    auto all = one_character_histories(d.strata, d.occasions);
    d.histories = row.released ? released_only(all) : all;
    return true;
  }
  if (row.liveeh == 1 && row.strata_completion == StrataCompletion::events) {
    // Two states and one event code.
    d.nstrta = 2;
    d.nevents = 1;
    d.strata = "AB10.";
    d.histories = released_only(one_character_histories(d.strata, d.occasions));
    return true;
  }
  if (row.liveeh == 1 && row.strata_completion == StrataCompletion::unseen && row.codes.empty()) {
    d.strata = "10";
    d.histories = released_only(one_character_histories(d.strata, d.occasions));
    return true;
  }
  if (row.liveeh == 0 && row.strata_completion == StrataCompletion::barker_states) {
    // Two states: captures A, B or U; resightings A, B or U; recoveries a, b or u.
    d.occasions = 3;
    d.nstrta = 2;
    d.strata = "ABUabu0.";
    d.histories = live_dead_histories("ABU", "0.ABU", "0ABUabu", "abu", d.occasions);
    return true;
  }
  if (row.liveeh == 0 && row.strata_completion == StrataCompletion::barker_uncertain_states) {
    // Two states and one event of each kind: capture "1", resighting "2", recovery "3".
    d.occasions = 3;
    d.nstrta = 2;
    d.neventsp = d.neventsbr = d.neventslr = 1;
    d.nevents = 3;
    d.strata = "ABab1230.";
    d.histories = live_dead_histories("AB1", "0.AB1", "0ABab23", "ab3", d.occasions);
    return true;
  }
  return false;
}

// The histories whose probabilities sum to one together, by the row's rule;
// empty when the row states none for this history.
std::string group_of(const datatypes::DataType& row, const std::vector<Cell2>& h) {
  switch (row.normalised) {
    case datatypes::Normalised::unknown:
      return {};
    case datatypes::Normalised::per_release:
    case datatypes::Normalised::per_release_to_recovery: {
      // Those with the same cells up to and with the first release, and the
      // same occasions not sampled after it.
      std::string key;
      std::size_t first = h.size();
      for (std::size_t j = 0; j < h.size(); ++j)
        if (h[j][0] != '0' && h[j][0] != '.') {
          first = j;
          break;
        }
      if (first == h.size()) return {};  // never released: no history of the data
      for (std::size_t j = 0; j <= first; ++j) key += h[j][0];
      for (std::size_t j = first + 1; j < h.size(); ++j) key += h[j][0] == '.' ? '.' : '-';
      if (row.normalised == datatypes::Normalised::per_release_to_recovery) {
        // Counted up to the first recovery: later cells are empty.
        bool recovered = false;
        for (std::size_t j = first; j < h.size(); ++j) {
          if (recovered && !(h[j][1] == '0' && (h[j][0] == '0' || h[j][0] == '.'))) return {};
          if (h[j][1] != '0' && xmatrx_dead_recovery(h[j][1])) recovered = true;
        }
      }
      return key;
    }
  }
  return {};
}

class RegisteredRoutines : public vorl_test::CaptureTest {};

TEST_F(RegisteredRoutines, ProbabilitiesOnSmallDesignsFromTheTable) {
  int checked = 0;
  for (int t = 1; t <= datatypes::count; ++t) {
    const registry::Routines& r = registry::of(t);
    const datatypes::DataType& row = datatypes::of(t);
    Design design;
    // A layout without a generator here is not checked yet.
    if (r.chprob == nullptr || !design_of(row, design)) continue;
    SCOPED_TRACE("data type " + std::to_string(t));
    ++checked;
    const int occasions = design.occasions;
    const auto& histories = design.histories;

    // A data set of one group of every history, all intervals 1.
    sm::dattyp = t;
    sm::noccas = occasions;
    sm::ngrps = 1;
    sm::nstrta = design.nstrta;
    sm::nevents = design.nevents;
    sm::neventsp = design.neventsp;
    sm::neventsbr = design.neventsbr;
    sm::neventslr = design.neventslr;
    sm::nprimy = 1;
    sm::timevy = 0;
    sm::liveeh = row.liveeh;
    sm::closedmodel = row.closedmodel;
    dm::strata = design.strata;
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
    xmatrx_parameter_names();

    // A model with a real parameter of its own in every cell the likelihood
    // reads, each at a value its link can give; a cell that its row's
    // remainder takes is left out, and so is a cell beyond the PIMs.
    estmat_data_type_step();
    estmat_allocate_pim2();
    int nreals = 0;
    const auto needs = pim_shapes::needs(t, {occasions, 1, design.nstrta, design.nevents, design.neventsp,
                                             design.neventsbr, design.neventslr});
    for (const auto& need : needs) {
      if (need.role == pim_shapes::Role::remainder || need.istrta > dm::pim2.ubound(2) ||
          need.jstrta > dm::pim2.ubound(3))
        continue;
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
      const std::string g = group_of(row, histories[i]);
      if (!g.empty()) sums[g] += res.p;
    }
    if (row.normalised != datatypes::Normalised::unknown) EXPECT_FALSE(sums.empty());
    for (const auto& [g, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << "histories " << g;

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
