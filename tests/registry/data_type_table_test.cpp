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
#include "base/text_helpers.h"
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

// A small study generated for a data type from its row: its occasions, its
// allowed characters and the codes its cells take.
struct Design {
  int occasions = 4;
  int strata = 1;
  std::string allowed;    // the allowed characters, as the data reader holds them
  std::string live;       // what the live code (first character) of a cell takes
  std::string dead = "0";  // what the second character takes
  std::vector<float> intervals;
  bool multistate = false;
};

// Where the live codes are states, two states given as a STRATA statement
// gives them, completed by the data type; with primary periods, the
// occasions fall into periods of 2, 1 and 1 occasions.
Design design_of(const datatypes::DataType& row) {
  Design d;
  d.multistate = row.live_codes != datatypes::LiveCodes::any;
  d.intervals.assign(static_cast<std::size_t>(d.occasions), 1.0f);
  if (row.primary_periods) d.intervals[0] = 0.0f;
  if (!d.multistate) {
    d.allowed = std::string(row.codes.empty() ? std::string_view("10") : row.codes);
    d.live = d.allowed;
    return d;
  }
  d.strata = 2;
  sm::nstrta = d.strata;
  sm::nevents = 0;
  dm::strata = std::string(dm::strata_length, ' ');
  xmatrx_set_strata("AB");
  d.allowed = std::string(sm::trim_right(dm::strata));
  d.live = "AB0";
  if (row.live_codes == datatypes::LiveCodes::states_or_unsampled) d.live += '.';
  // Two characters: the dead code takes "0" or a recovery.
  if (row.liveeh == 0) d.dead = "01";
  return d;
}

bool live_encounter(const Cell2& c) { return c[0] != '0' && c[0] != '.'; }

// The histories of the design: every cell takes each of its codes; where
// every history starts with a release, those without one are left out, as
// the data reader refuses them. With dead codes, an animal found dead is
// found once, after its release, and nothing is seen of it afterwards. With
// one state per primary period, histories with two are left out too.
std::vector<std::vector<Cell2>> histories_of(const datatypes::DataType& row, const Design& d) {
  std::vector<std::vector<Cell2>> all{{}};
  for (int j = 0; j < d.occasions; ++j) {
    std::vector<std::vector<Cell2>> next;
    for (const auto& h : all)
      for (char c : d.live)
        for (char e : d.dead) {
          auto x = h;
          x.push_back(Cell2{c, e});
          next.push_back(x);
        }
    all.swap(next);
  }
  // The full likelihood of a closed population also gives the history of an
  // animal never caught (the data hold none, but the term of the animals
  // never caught reads it).
  if (row.normalised == datatypes::Normalised::every_history) return all;
  std::vector<std::vector<Cell2>> kept;
  for (const auto& h : all) {
    bool released = false, ok = true, found_dead = false;
    char period_state = 0;
    for (std::size_t j = 0; j < h.size() && ok; ++j) {
      released = released || live_encounter(h[j]);
      if (found_dead && (h[j][0] != '0' || h[j][1] != '0')) ok = false;
      if (h[j][1] != '0') {
        if (!released) ok = false;
        found_dead = true;
      }
      if (row.one_state_per_period && live_encounter(h[j])) {
        if (period_state != 0 && period_state != h[j][0]) ok = false;
        period_state = h[j][0];
      }
      if (d.intervals[j] > 0.0f) period_state = 0;
    }
    if (ok && (released || !row.released)) kept.push_back(h);
  }
  return kept;
}

// The histories whose probabilities sum to one together, by the row's rule;
// empty when the row states none for this history.
std::string group_of(const datatypes::DataType& row, const std::vector<Cell2>& h) {
  using enum datatypes::Normalised;
  if (row.normalised == every_history || row.normalised == captured || row.normalised == captured_fully_sampled) {
    // Those with the same unsampled occasions.
    std::string key;
    bool caught = false;
    for (const Cell2& c : h) {
      key += c[0] == '.' ? '.' : '-';
      caught = caught || live_encounter(c);
    }
    if (row.normalised == every_history) return key;
    if (!caught) return {};
    if (row.normalised == captured_fully_sampled && key.find('.') != std::string::npos) return {};
    return key;
  }
  std::size_t first = h.size();
  for (std::size_t j = 0; j < h.size(); ++j)
    if (live_encounter(h[j])) {
      first = j;
      break;
    }
  if (first == h.size()) return {};  // never released: no history of the data
  std::string key;
  switch (row.normalised) {
    case datatypes::Normalised::unknown:
    case datatypes::Normalised::every_history:  // the closed kinds are grouped above
    case datatypes::Normalised::captured:
    case datatypes::Normalised::captured_fully_sampled:
    // The followed designs' kinds: their histories and groups come from
    // the generators of their families.
    case datatypes::Normalised::recovered_per_release:
    case datatypes::Normalised::known_fate_schedule:
    case datatypes::Normalised::nest_visit_schedule:
      return {};
    case datatypes::Normalised::per_release:
      // Those with the same cells up to and with the first release, and the
      // same occasions not sampled after it.
      for (std::size_t j = 0; j <= first; ++j) key += h[j][0];
      for (std::size_t j = first + 1; j < h.size(); ++j) key += h[j][0] == '.' ? '.' : '-';
      return key;
    case datatypes::Normalised::release_continuations:
      // Those with the same live codes up to and with the first release:
      // every way on from it, the release's own dead code included.
      for (std::size_t j = 0; j <= first; ++j) key += h[j][0];
      return key;
  }
  return {};
}

class RegisteredRoutines : public vorl_test::CaptureTest {};

TEST_F(RegisteredRoutines, ProbabilitiesOnSmallDesignsFromTheTable) {
  int checked = 0, multistate = 0;
  for (int t = 1; t <= datatypes::count; ++t) {
    const registry::Routines& r = registry::of(t);
    const datatypes::DataType& row = datatypes::of(t);
    if (r.chprob == nullptr) continue;
    SCOPED_TRACE("data type " + std::to_string(t));
    sm::dattyp = t;
    const Design d = design_of(row);
    // Two-character layouts without states come from the generator of their
    // family, where it has one.
    const bool family = row.liveeh != 1 && !d.multistate;
    const std::vector<vorl_test::History> family_histories =
        family ? vorl_test::histories_of(row, d.occasions) : std::vector<vorl_test::History>{};
    if (family && family_histories.empty()) continue;
    ++checked;
    if (d.multistate) ++multistate;
    const int occasions = d.occasions;

    // A data set of one group of every history.
    sm::noccas = occasions;
    sm::ngrps = 1;
    sm::nstrta = d.strata;
    sm::liveeh = row.liveeh;
    sm::closedmodel = row.closedmodel;
    dm::strata = d.allowed;
    dm::strata.resize(dm::strata_length, ' ');
    dm::timint.deallocate();
    dm::timint.allocate(occasions);
    sm::timevy = 0;
    for (int j = 1; j <= occasions; ++j) {
      dm::timint(j) = d.intervals[static_cast<std::size_t>(j - 1)];
      if (dm::timint(j) != 1.0f) sm::timevy = 1;
    }
    pim_shapes::Dimensions dims{.noccas = occasions, .ngrps = 1, .nstrta = d.strata};
    if (row.primary_periods) dims.period_lengths = pim_shapes::primary_period_lengths();
    sm::nprimy = row.primary_periods ? static_cast<int>(dims.period_lengths.size()) : 1;
    // Two classes where the PIMs depend on the number of mixtures.
    pim_shapes::Dimensions two = dims;
    two.nmixtures = 2;
    dims.nmixtures = pim_shapes::needs(t, two).size() != pim_shapes::needs(t, dims).size() ? 2 : 1;
    sm::nmixtures = dims.nmixtures;
    const auto histories = family ? family_histories : histories_of(row, d);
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
    // reads (the transitions of each stratum to itself left to the
    // remainder), each at a value its link can give.
    estmat_data_type_step();
    estmat_allocate_pim2();
    int nreals = 0;
    const auto needs = pim_shapes::needs(t, dims);
    for (const auto& need : needs) {
      if (need.presence == pim_shapes::Presence::transition && need.istrta == need.jstrta) continue;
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
    // With two states, probabilities below one half: the cells of a row of
    // transitions, given or derived, then sum below one, as a model's must.
    std::mt19937_64 rng(static_cast<std::uint64_t>(t));
    std::uniform_real_distribution<double> u(d.multistate ? -3.0 : -1.0, d.multistate ? 0.0 : 1.0);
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
      if (family) {
        for (const std::string& g : vorl_test::groups_of(row, histories[i])) sums[g] += res.p;
      } else if (const std::string g = group_of(row, histories[i]); !g.empty()) {
        sums[g] += res.p;
      }
    }
    if (row.normalised != datatypes::Normalised::unknown) EXPECT_FALSE(sums.empty());
    for (const auto& [g, s] : sums) EXPECT_NEAR(s, 1.0, 1e-12) << "histories " << g;
    // Every release state on every occasion but the last has its group.
    if (row.normalised != datatypes::Normalised::unknown && d.multistate) {
      EXPECT_GE(sums.size(), 2u * (occasions - 1));
    }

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
  EXPECT_GE(checked, 1);     // the walk reached the routines
  EXPECT_GE(multistate, 1);  // and designs with states
}

}  // namespace
