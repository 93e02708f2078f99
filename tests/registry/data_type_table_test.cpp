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

// The histories of a small study for a data type: every cell of one-character
// layouts takes each of the data type's codes; where every history starts
// with a release, those without one are left out, as the data reader refuses
// them.
std::vector<std::vector<Cell2>> histories_of(const datatypes::DataType& row, int occasions) {
  std::string codes(row.codes.empty() ? std::string_view("10") : row.codes);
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
  if (!row.released) return all;
  std::vector<std::vector<Cell2>> released;
  for (const auto& h : all)
    for (const Cell2& c : h)
      if (c[0] != '0' && c[0] != '.') {
        released.push_back(h);
        break;
      }
  return released;
}

// ---- two-character layouts: the histories of each family's data ------------------

using History = std::vector<Cell2>;

// Every history of n cells over the given cells.
std::vector<History> all_over(const std::vector<const char*>& cells, int n) {
  std::vector<History> all{{}};
  for (int j = 0; j < n; ++j) {
    std::vector<History> next;
    for (const auto& h : all)
      for (const char* c : cells) {
        auto e = h;
        e.push_back(make_cell(c));
        next.push_back(e);
      }
    all.swap(next);
  }
  return all;
}

// First live code (from 0), h.size() when none.
std::size_t first_live(const History& h) {
  for (std::size_t j = 0; j < h.size(); ++j)
    if (h[j][0] != '0' && h[j][0] != '.') return j;
  return h.size();
}

// A release, then encounters of the family's kinds; at most one dead
// recovery (second character "1"), after which nothing is encountered.
bool released_then_dead_at_most_once(const History& h) {
  const std::size_t f = first_live(h);
  if (f == h.size()) return false;
  for (std::size_t j = 0; j < f; ++j)
    if (h[j] != make_cell("00")) return false;
  bool dead = false;
  for (std::size_t j = f; j < h.size(); ++j) {
    if (dead && h[j] != make_cell("00") && h[j] != make_cell(".0")) return false;
    dead = dead || h[j][1] == '1';
  }
  return true;
}

// The histories that the data of a family with two characters per cell can
// hold on n occasions; empty for a family without a generator here.
std::vector<History> two_character_histories(const datatypes::DataType& row, int n) {
  using datatypes::Family;
  std::vector<History> out;
  switch (row.family) {
    case Family::dead_recoveries:
    case Family::brownie:
    case Family::bto:
    case Family::dead_recovery_mixtures:
      // Released once, recovered dead at most once (in the period of release:
      // "11"); histories of recoveries conditional on recovery all have one.
      for (const auto& h : all_over({"00", "10", "01", "11"}, n)) {
        if (!released_then_dead_at_most_once(h)) continue;
        bool recovered = false, live_again = false;
        for (std::size_t j = first_live(h) + 1; j < h.size(); ++j) live_again = live_again || h[j][0] == '1';
        for (const Cell2& c : h) recovered = recovered || c[1] == '1';
        if (live_again) continue;
        if (row.normalised == datatypes::Normalised::recovered_per_release && !recovered) continue;
        out.push_back(h);
      }
      break;
    case Family::live_dead:
      // Live recaptures, then at most one dead recovery, none after it.
      for (const auto& h : all_over({"00", "10", "01", "11"}, n))
        if (released_then_dead_at_most_once(h)) out.push_back(h);
      break;
    case Family::barker:
      // A live release, then captures, resightings ("2") and at most one dead
      // recovery; occasions not sampled (".") anywhere after the release.
      for (const auto& h : all_over({"00", "10", "01", "11", "02", "12", ".0", ".1", ".2"}, n))
        if (released_then_dead_at_most_once(h)) out.push_back(h);
      break;
    case Family::known_fate:
      // Monitored from f on every occasion to L, surviving them all, or to
      // the one it died in ("11").
      for (int f = 1; f <= n; ++f)
        for (int last = f; last <= n; ++last)
          for (bool died : {false, true}) {
            History h(static_cast<std::size_t>(n), make_cell("00"));
            for (int j = f; j <= last; ++j) h[static_cast<std::size_t>(j - 1)] = make_cell("10");
            if (died) h[static_cast<std::size_t>(last - 1)] = make_cell("11");
            out.push_back(h);
          }
      break;
    case Family::nest:
      // The nest records the data reader accepts: found at i, last seen
      // active at j, checked last at k, failed or not.
      for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j)
          for (int k = j; k <= n; ++k)
            for (bool failed : {false, true}) {
              if (i == k || (failed && j == k) || (!failed && j < k)) continue;
              History h(static_cast<std::size_t>(n), make_cell("00"));
              h[static_cast<std::size_t>(i - 1)] = make_cell("10");
              h[static_cast<std::size_t>(j - 1)] = make_cell("10");
              if (failed) h[static_cast<std::size_t>(k - 1)][1] = '1';
              out.push_back(h);
            }
      break;
    default:
      break;
  }
  return out;
}

// The groups of histories whose probabilities sum to one together that a
// history belongs to, by the row's rule; none when the row states no rule.
std::vector<std::string> groups_of(const datatypes::DataType& row, const History& h) {
  const std::size_t first = first_live(h);
  if (first == h.size()) return {};  // never released: no history of the data
  const int n = static_cast<int>(h.size());
  switch (row.normalised) {
    case datatypes::Normalised::unknown:
      return {};
    case datatypes::Normalised::per_release:
    case datatypes::Normalised::recovered_per_release: {
      // Those with the same cells up to and with the first release, and the
      // same occasions not sampled after it.
      std::string key;
      for (std::size_t j = 0; j <= first; ++j) key += h[j][0];
      for (std::size_t j = first + 1; j < h.size(); ++j) key += h[j][0] == '.' ? '.' : '-';
      return {key};
    }
    case datatypes::Normalised::known_fate_schedule: {
      // Monitored from f to L: a death at m belongs to every L from m on.
      int last = 0, died = 0;
      for (int j = 1; j <= n; ++j) {
        if (h[static_cast<std::size_t>(j - 1)][0] == '1') last = j;
        if (h[static_cast<std::size_t>(j - 1)][1] == '1') died = j;
      }
      std::vector<std::string> keys;
      for (int to = last; to <= (died ? n : last); ++to)
        keys.push_back(std::to_string(first + 1) + "-" + std::to_string(to));
      return keys;
    }
    case datatypes::Normalised::nest_visit_schedule: {
      // Every schedule of visits from the day found on that the record fits:
      // a nest active at its last visit j, or last seen active at j and
      // found failed at k, the visit after j.
      const int i = static_cast<int>(first) + 1;
      int j = 0, k = 0;
      for (int d = 1; d <= n; ++d) {
        if (h[static_cast<std::size_t>(d - 1)][0] == '1') j = d;
        if (h[static_cast<std::size_t>(d - 1)][1] == '1') k = d;
      }
      std::vector<std::string> keys;
      for (unsigned visits = 0; visits < (1u << n); ++visits) {
        auto visited = [&](int d) { return ((visits >> (d - 1)) & 1u) != 0; };
        if (!visited(i) || !visited(j)) continue;
        bool fits = true, later = false;
        for (int d = 1; d <= n; ++d) {
          if (d < i && visited(d)) fits = false;
          if (d > j && visited(d)) later = true;
          if (k && d > j && d < k && visited(d)) fits = false;
        }
        if (k ? !visited(k) : later) fits = false;
        if (!fits || visits == (1u << (i - 1))) continue;
        keys.push_back(std::to_string(visits));
      }
      return keys;
    }
  }
  return {};
}

class RegisteredRoutines : public vorl_test::CaptureTest {};

TEST_F(RegisteredRoutines, ProbabilitiesOnSmallDesignsFromTheTable) {
  constexpr int occasions = 4;
  int checked = 0;
  for (int t = 1; t <= datatypes::count; ++t) {
    const registry::Routines& r = registry::of(t);
    const datatypes::DataType& row = datatypes::of(t);
    if (r.chprob == nullptr) continue;
    // Two-character layouts need a history generator of their family.
    const auto histories = row.liveeh == 1 ? histories_of(row, occasions) : two_character_histories(row, occasions);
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
    if (row.random_effects) {
      dm::ghqv.deallocate();
      dm::ghqw.deallocate();
      dm::order = 16;
      xmatrx_gausquadpar();
    }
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
      for (const std::string& g : groups_of(row, histories[i])) sums[g] += res.p;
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
