// The multi-state Barker and hidden-Markov routines (data types 176, 178 and
// 179) against the path sums of barker_oracle.h, their sums of one, the
// reductions between data types, the rows completed by a remainder, the
// lines of codes that fit no outcome, and the reals each record reads.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "likelihood/barker_oracle.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace bo = barker_oracle;

namespace {

using vorl_test::near;
using Key = std::tuple<int, int, int, int>;  // group, slot, a, b

// A value in (lo, hi) for every cell of every PIM, the same however often it
// is asked for: the oracle computes it, and the model's reals hold it.
double cell_value(int g, int slot, int a, int b, int row, int col, double lo, double hi) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int v : {g, slot, a, b, row, col}) {
    x ^= static_cast<std::uint64_t>(v) + 0x632BE59BD9B4E019ull + (x << 6) + (x >> 2);
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
  }
  return lo + (hi - lo) * (static_cast<double>(x >> 11) / 9007199254740992.0);
}

class BarkerRoutines : public vorl_test::CaptureTest {
 protected:
  struct Given {
    double lo, hi;
  };
  std::map<Key, Given> given_;
  std::map<Key, double> fixed_;  // PIMs whose every cell holds one value
  std::vector<double> parm;
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  int T = 3, groups = 1;

  // A data set of data type t: n states, the code text, the event counts.
  void make_data_set(int t, int n, int occasions, const std::string& strata, int events = 0, int ep = 0, int er = 0,
                int ed = 0, int ngroups = 1) {
    data_set.dattyp = t;
    data_set.noccas = T = occasions;
    data_set.ngrps = groups = ngroups;
    data_set.nstrta = n;
    data_set.nevents = events;
    data_set.neventsp = ep;
    data_set.neventsbr = er;
    data_set.neventslr = ed;
    data_set.nprimy = 1;
    data_set.liveeh = datatypes::of(t).liveeh;
    data_set.timevy = 0;
    ctx.debug = false;
    data_set.strata = strata;
    data_set.strata.resize(input::strata_length, ' ');
    data_set.timint.deallocate();
    data_set.timint.allocate(occasions);
    data_set.timint.fill(1.0f);
    xmatrx_parameter_names(listing, data_set, false);
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    given_.clear();
    fixed_.clear();
    parm.clear();
  }
  // Every cell of a given PIM at x, for the routine and the oracle alike.
  void set_cells(int g, int slot, int a, int b, double x) {
    const Pim& m = model_.pims(slot, a, b, g);
    for (int r = 1; r <= m.nrows; ++r)
      for (int c : m.pimrows(r).col) parm[static_cast<std::size_t>(c - 1)] = x;
    fixed_[{g, slot, a, b}] = x;
  }
  // A PIM of every cell (occasions x occasions, square) with a real of its own.
  void give(int g, int slot, int a, int b, double lo = 0.15, double hi = 0.85) {
    given_[{g, slot, a, b}] = {lo, hi};
    Pim& m = model_.pims(slot, a, b, g);
    m.shape = "SQUARE";
    m.nrows = T;
    m.ncols = T;
    m.pimrows.allocate(T);
    for (int r = 1; r <= T; ++r) {
      m.pimrows(r).col.allocate(T);
      for (int c = 1; c <= T; ++c) {
        parm.push_back(cell_value(g, slot, a, b, r, c, lo, hi));
        m.pimrows(r).col(c) = static_cast<int>(parm.size());
      }
    }
  }
  // Withdraws a PIM: its cell goes to the remainder of its row.
  void withdraw(int g, int slot, int a, int b) {
    given_.erase({g, slot, a, b});
    model_.pims(slot, a, b, g) = Pim{};
    model_.pims(slot, a, b, g).shape = "None";
  }
  bo::Cell cell(int g) const {
    return [this, g](int slot, int a, int b, int row, int col) -> std::optional<double> {
      auto it = given_.find({g, slot, a, b});
      if (it == given_.end()) return std::nullopt;
      if (auto f = fixed_.find({g, slot, a, b}); f != fixed_.end()) return f->second;
      return cell_value(g, slot, a, b, row, col, it->second.lo, it->second.hi);
    };
  }
  // Every PIM of a Barker design with n states: the ones read for every
  // state, the transitions off the diagonal, and for 176 the shares of the
  // states but the last; for 179, the events of each kind and the shares of
  // each capture event but the last state.
  void barker_model(int t, int n, int ep, int er, int ed) {
    const double psi_hi = 0.9 / n;
    for (int g = 1; g <= groups; ++g) {
      for (int slot : {1, 3, 4, 5, 6}) for (int s = 1; s <= n; ++s) give(g, slot, s, 1);
      for (int l = 1; l <= n; ++l)
        for (int k = 1; k <= n; ++k)
          if (k != l) give(g, 2, l, k, 0.02, psi_hi);
      if (t == 176) {
        for (int slot : {7, 8, 9, 10}) for (int s = 1; s <= n; ++s) give(g, slot, s, 1);
        for (int s = 1; s < n; ++s) give(g, 11, s, 1, 0.02, 0.9 / n);
      } else {
        auto assignment = [&](int slot, int base, int events) {
          for (int s = 1; s <= n; ++s)
            for (int e = 1; e <= events; ++e) give(g, slot, base + e, s, 0.02, 0.9 / (events + 1));
        };
        assignment(7, 2 * n, ep);
        assignment(8, 2 * n + ep, er);
        assignment(9, 2 * n + ep, er);
        assignment(10, 2 * n + ep + er, ed);
        for (int e = 1; e <= ep; ++e)
          if (2 * n + e <= model_.pims.ubound(3))
            for (int s = 1; s < n; ++s) give(g, 11, s, 2 * n + e, 0.02, 0.9 / n);
      }
    }
  }
  void hidden_markov_model(int n, int E) {
    for (int g = 1; g <= groups; ++g) {
      for (int slot : {1, 2}) for (int s = 1; s <= n; ++s) give(g, slot, s, 1);
      for (int l = 1; l <= n; ++l)
        for (int k = 1; k <= n; ++k)
          if (k != l) give(g, 3, l, k, 0.02, 0.9 / n);
      for (int e = 1; e <= E; ++e) {
        for (int s = 1; s < n; ++s) give(g, 4, s, n + e, 0.02, 0.9 / n);
        for (int s = 1; s <= n; ++s) give(g, 5, n + e, s, 0.02, 0.9 / (E + 1));
      }
    }
  }
  static std::vector<Cell2> cells(const std::string& h, int width) {
    std::vector<Cell2> c;
    for (std::size_t j = 0; j < h.size(); j += static_cast<std::size_t>(width))
      c.push_back(Cell2{h[j], width == 2 ? h[j + 1] : '0'});
    return c;
  }
  ChprobResult call(ChprobFn fn, const std::string& h, int g = 1, int lost = 0, int width = 2) {
    const auto c = cells(h, width);
    return fn(ctx, c, 1, g, lost, parm.data());
  }
};

// Every history a live and dead design can record over the characters:
// before the release "00" or ".0", then any cells, nothing after a recovery.
std::vector<std::string> live_dead(const std::string& release, const std::string& first, const std::string& second,
                                   const std::string& recovery, int T) {
  struct Partial {
    std::string h;
    bool released = false, ended = false;
  };
  std::vector<Partial> all{{}};
  for (int j = 0; j < T; ++j) {
    std::vector<Partial> next;
    for (const auto& p : all) {
      auto add = [&](char a, char b, bool rel, bool end) { next.push_back({p.h + a + b, rel, end}); };
      if (p.ended || !p.released) {
        for (char a : {'0', '.'}) add(a, '0', p.released, p.ended);
        if (p.ended) continue;
        for (char a : release)
          for (char b : second) add(a, b, true, recovery.find(b) != std::string::npos);
      } else {
        for (char a : first)
          for (char b : second) add(a, b, true, recovery.find(b) != std::string::npos);
      }
    }
    all.swap(next);
  }
  std::vector<std::string> out;
  for (const auto& p : all)
    if (p.released) out.push_back(p.h);
  return out;
}

std::vector<std::string> one_character(const std::string& codes, int T) {
  std::vector<std::string> all{""};
  for (int j = 0; j < T; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  std::vector<std::string> out;
  for (const auto& h : all)
    if (h.find_first_not_of("0.") != std::string::npos) out.push_back(h);
  return out;
}

// The release and the occasions not sampled after it: the histories of one
// key sum to one.
std::string release_key(const std::string& h, int width) {
  std::string key;
  bool released = false;
  for (std::size_t j = 0; j < h.size(); j += static_cast<std::size_t>(width)) {
    const char a = h[j];
    if (!released) {
      key += a;
      released = a != '0' && a != '.';
    } else {
      key += a == '.' ? '.' : '-';
    }
  }
  return key;
}

// ---- the routines against the path sums ------------------------------------------------

struct BarkerCase {
  int t, n, T, ep, er, ed;
  std::string strata, release, first, second, recovery;
};

TEST_F(BarkerRoutines, BarkerDesignsMatchThePathSumsAndSumToOnePerRelease) {
  const BarkerCase cases[] = {
      {176, 2, 3, 0, 0, 0, "ABUabu0.", "ABU", "0.ABU", "0ABUabu", "abu"},
      {176, 3, 2, 0, 0, 0, "ABCUabcu0.", "ABCU", "0.ABCU", "0ABCUabcu", "abcu"},
      {176, 1, 4, 0, 0, 0, "AUau0.", "AU", "0.AU", "0AUau", "au"},
      {179, 2, 3, 1, 1, 1, "ABab1230.", "AB1", "0.AB1", "0ABab23", "ab3"},
      {179, 2, 2, 2, 1, 2, "ABab123450.", "AB12", "0.AB12", "0ABab345", "ab45"},
      {179, 3, 2, 1, 2, 0, "ABCabc1230.", "ABC1", "0.ABC1", "0ABCabc23", "abc"},
      {179, 2, 3, 0, 0, 0, "ABab0.", "AB", "0.AB", "0ABab", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("data type " + std::to_string(c.t) + ", " + std::to_string(c.n) + " states, codes " + c.strata);
    make_data_set(c.t, c.n, c.T, c.strata, c.ep + c.er + c.ed, c.ep, c.er, c.ed, 2);
    barker_model(c.t, c.n, c.ep, c.er, c.ed);
    const ChprobFn fn = c.t == 176 ? barker_multistate : barker_multistate_uncertain;
    for (int g = 1; g <= 2; ++g) {
      bo::Barker oracle{c.t == 179, c.n, c.T, c.ep, c.er, c.ed, c.strata, cell(g)};
      std::map<std::string, double> sums;
      for (const auto& h : live_dead(c.release, c.first, c.second, c.recovery, c.T)) {
        for (int lost : {0, 1}) {
          ctx.penalty = {0.0, 0.0};
          const ChprobResult r = call(fn, h, g, lost);
          ASSERT_TRUE(near(r.p, oracle.probability(h, lost != 0), 1e-12, 1e-300)) << h << " lost " << lost;
          EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p))) << h;
          EXPECT_EQ(ctx.penalty[1], 0.0) << h;
          if (lost == 0) sums[release_key(h, 2)] += r.p;
        }
      }
      for (const auto& [k, s] : sums) EXPECT_TRUE(near(s, 1.0, 1e-12)) << "release " << k;
    }
  }
  EXPECT_EQ(listing_text().find("Error DL="), std::string::npos);
}

TEST_F(BarkerRoutines, HiddenMarkovMatchesThePathSumsAndSumsToOnePerRelease) {
  struct Case {
    int n, E, T;
    std::string strata;
    std::vector<float> intervals;
  } cases[] = {
      {2, 1, 4, "AB10.", {1, 1, 1, 1}},
      {3, 2, 3, "ABC120.", {1, 2, 0.5f}},
      {1, 0, 5, "A0.", {1, 1.5f, 1, 2, 1}},
      {2, 0, 4, "AB0.", {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strata);
    make_data_set(178, c.n, c.T, c.strata, c.E, 0, 0, 0, 2);
    for (int j = 1; j <= c.T; ++j) data_set.timint(j) = c.intervals[static_cast<std::size_t>(j - 1)];
    hidden_markov_model(c.n, c.E);
    std::string codes = c.strata;
    std::vector<double> intervals(c.intervals.begin(), c.intervals.end());
    for (int g = 1; g <= 2; ++g) {
      bo::HiddenMarkov oracle{c.n, c.T, c.E, c.strata, intervals, cell(g)};
      std::map<std::string, double> sums;
      for (const auto& h : one_character(codes, c.T)) {
        for (int lost : {0, 1}) {
          ctx.penalty = {0.0, 0.0};
          const ChprobResult r = call(hidden_markov, h, g, lost, 1);
          ASSERT_TRUE(near(r.p, oracle.probability(h, lost != 0), 1e-12, 1e-300)) << h << " lost " << lost;
          EXPECT_EQ(ctx.penalty[1], 0.0) << h;
          if (lost == 0) sums[release_key(h, 1)] += r.p;
        }
      }
      for (const auto& [k, s] : sums) EXPECT_TRUE(near(s, 1.0, 1e-12)) << "release " << k;
    }
  }
}

// ---- reductions between data types -------------------------------------------------------

// One state recorded whenever seen: the hidden-Markov design is the
// live-recapture design, history for history, lost on capture or not, with
// unequal intervals.
TEST_F(BarkerRoutines, HiddenMarkovWithOneCertainStateIsLiveRecaptures) {
  make_data_set(178, 1, 5, "10.", 0);
  const float intervals[] = {1.0f, 2.0f, 0.5f, 1.0f, 1.0f};
  for (int j = 1; j <= 5; ++j) data_set.timint(j) = intervals[j - 1];
  data_set.timevy = 1;
  give(1, 1, 1, 1);
  give(1, 2, 1, 1);
  for (const auto& h : one_character("10.", 5))
    for (int lost : {0, 1}) {
      const auto c = cells(h, 1);
      const ChprobResult hmm = hidden_markov(ctx, c, 1, 1, lost, parm.data());
      const ChprobResult cjs = live_recaptures(ctx, c, 1, 1, lost, parm.data());
      EXPECT_TRUE(near(hmm.p, cjs.p, 1e-14, 1e-300)) << h << " lost " << lost;
    }
}

// Without events, what is recorded at every encounter is the state: the
// design with state uncertainty is the Barker multi-state design whose
// states are always recorded, lost on capture or not.
TEST_F(BarkerRoutines, UncertaintyWithoutEventsIsTheBarkerDesignWithStatesRecorded) {
  const int n = 2, occasions = 3;
  make_data_set(179, n, occasions, "ABab0.");
  barker_model(179, n, 0, 0, 0);
  std::vector<double> reals179 = parm;
  std::map<Key, Given> given179 = given_;
  std::vector<std::string> histories = live_dead("AB", "0.AB", "0ABab", "ab", occasions);
  std::vector<ChprobResult> uncertain;
  for (const auto& h : histories)
    for (int lost : {0, 1}) uncertain.push_back(call(barker_multistate_uncertain, h, 1, lost));

  make_data_set(176, n, occasions, "ABUabu0.");
  for (const auto& [key, range] : given179) give(std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), range.lo, range.hi);
  // Delta, rho, rho' and b of every state at 1.
  for (int slot : {7, 8, 9, 10})
    for (int s = 1; s <= n; ++s) {
      give(1, slot, s, 1);
      for (int r = 1; r <= occasions; ++r)
        for (int c = 1; c <= occasions; ++c) parm[static_cast<std::size_t>(model_.pims(slot, s, 1, 1).pimrows(r).col(c) - 1)] = 1.0;
    }
  std::size_t k = 0;
  for (const auto& h : histories)
    for (int lost : {0, 1}) {
      const ChprobResult r = call(barker_multistate, h, 1, lost);
      EXPECT_TRUE(near(r.p, uncertain[k].p, 1e-14, 1e-300)) << h << " lost " << lost;
      ++k;
    }
}

// ---- the edge cases of the designs ---------------------------------------------------------

TEST_F(BarkerRoutines, FirstCaptureAtTheLastOccasionTakesThePeriodAfterIt) {
  for (int t : {176, 179}) {
    SCOPED_TRACE(t);
    make_data_set(t, 2, 3, t == 176 ? "ABUabu0." : "ABab0.");
    barker_model(t, 2, 0, 0, 0);
    auto v = [&](int slot) { return parm[static_cast<std::size_t>(model_.pims(slot, 2, 1, 1).pimrows(3).col(3) - 1)]; };
    const double S = v(1), R = v(4), Rp = v(5), r = v(6);
    const double expected = S * (1 - R) + (1 - S) * (1 - Rp) * (1 - r);
    EXPECT_TRUE(near(call(t == 176 ? barker_multistate : barker_multistate_uncertain, "0000B0").p, expected, 1e-15));
  }
}

// A transition row whose cells sum above 1: the remainder is the small
// positive floor and twice the negative remainder is the call's penalty; a
// remainder just below 0 (above -2^-54) stays as it is, without penalty.
TEST_F(BarkerRoutines, TransitionRowsAboveOneTakeThePositiveFloorAndAPenalty) {
  make_data_set(176, 2, 2, "ABUabu0.");
  barker_model(176, 2, 0, 0, 0);
  auto set_all = [&](int slot, int a, int b, double x) {
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) parm[static_cast<std::size_t>(model_.pims(slot, a, b, 1).pimrows(r).col(c) - 1)] = x;
  };
  auto value = [&](int slot, int s, int j) {
    return parm[static_cast<std::size_t>(model_.pims(slot, s, 1, 1).pimrows(1).col(j) - 1)];
  };
  set_all(2, 1, 2, 1.25);  // Psi(A -> B): Psi(A -> A) is the remainder -0.25
  // "A0" then "B0": survived in A, moved to B, not resighted, captured in B
  // with its state, then the period after the last occasion.
  ctx.penalty = {0.0, 0.0};
  const double p = call(barker_multistate, "A0B0").p;
  EXPECT_EQ(ctx.penalty[1], 2 * (1.0 - 1.25));
  const double S1 = value(1, 1, 1), R1 = value(4, 1, 1), p2 = value(3, 2, 1), D2 = value(7, 2, 1);
  const double S2 = value(1, 2, 2), R2 = value(4, 2, 2), Rp2 = value(5, 2, 2), r2 = value(6, 2, 2);
  const double after = S2 * (1 - R2) + (1 - S2) * (1 - Rp2) * (1 - r2);
  EXPECT_TRUE(near(p, S1 * 1.25 * (1 - R1) * p2 * D2 * after, 1e-14));
  // Staying in A uses the floor.
  ctx.penalty = {0.0, 0.0};
  const double stay = call(barker_multistate, "A0A0").p;
  const double pA = value(3, 1, 1), DA = value(7, 1, 1);
  const double SA2 = value(1, 1, 2), RA2 = value(4, 1, 2), RpA2 = value(5, 1, 2), rA2 = value(6, 1, 2);
  EXPECT_TRUE(near(stay, S1 * 2.220446049250313e-16 * (1 - R1) * pA * DA *
                             (SA2 * (1 - RA2) + (1 - SA2) * (1 - RpA2) * (1 - rA2)),
                   1e-14));
  // A remainder of -5e-17 is kept and costs nothing.
  set_all(2, 1, 2, 1.0 + 5e-17);
  ctx.penalty = {0.0, 0.0};
  call(barker_multistate, "A0A0");
  EXPECT_EQ(ctx.penalty[1], 0.0);
}

// The shares of the states at a first capture without its state: 176 takes
// the floor and makes the shares sum to 1; 179 takes 0 and leaves the sum
// above 1; both add the penalty.
TEST_F(BarkerRoutines, SharesAboveOneAtTheFirstCapture) {
  make_data_set(176, 2, 2, "ABUabu0.");
  barker_model(176, 2, 0, 0, 0);
  for (int c = 1; c <= 2; ++c) parm[static_cast<std::size_t>(model_.pims(11, 1, 1, 1).pimrows(1).col(c) - 1)] = 1.5;
  ctx.penalty = {0.0, 0.0};
  EXPECT_TRUE(near(call(barker_multistate, "U000", 1, 1).p, 1.0, 1e-15));  // lost at once: the shares alone
  EXPECT_EQ(ctx.penalty[1], 2 * (1.0 - 1.5));

  make_data_set(179, 2, 2, "ABab10.", 1, 1, 0, 0);
  barker_model(179, 2, 1, 0, 0);
  for (int c = 1; c <= 2; ++c) parm[static_cast<std::size_t>(model_.pims(11, 1, 5, 1).pimrows(1).col(c) - 1)] = 1.5;
  ctx.penalty = {0.0, 0.0};
  EXPECT_EQ(call(barker_multistate_uncertain, "1000", 1, 1).p, 1.5);
  EXPECT_EQ(ctx.penalty[1], 2 * (1.0 - 1.5));
}

// A state-assignment row above 1: its remainder is 0 and the penalty is
// counted each time the matrix is built (every step for rho).
TEST_F(BarkerRoutines, AssignmentRowsAboveOneTakeZeroAtEveryBuild) {
  make_data_set(179, 2, 3, "ABab20.", 1, 0, 1, 0);
  barker_model(179, 2, 0, 1, 0);
  set_cells(1, 8, 5, 1, 1.2);  // the resighting event of state A
  ctx.penalty = {0.0, 0.0};
  const double p = call(barker_multistate_uncertain, "A2A000").p;  // resighted with the event: rho(A, event) = 1.2
  // Steps j = 1, 2, 3 each build rho: three penalties of 2 x (-0.2).
  EXPECT_TRUE(near(ctx.penalty[1], 3 * 2 * (1.0 - 1.2), 1e-14));
  bo::Barker oracle{true, 2, 3, 0, 1, 0, "ABab20.", cell(1)};
  // The oracle completes the row without a floor; with the floor the state
  // column of A is 0, which only the resighting with the event reads here.
  EXPECT_TRUE(near(p, oracle.probability("A2A000", false), 1e-12)) << "the event cell is used as it is";
}

TEST_F(BarkerRoutines, HiddenMarkovEdgeCases) {
  make_data_set(178, 2, 3, "AB10.", 1);
  hidden_markov_model(2, 1);
  // An interval of 2: survival squared.
  data_set.timint(1) = 2.0f;
  bo::HiddenMarkov oracle{2, 3, 1, "AB10.", {2, 1, 1}, cell(1)};
  EXPECT_TRUE(near(call(hidden_markov, "AA0", 1, 0, 1).p, oracle.probability("AA0", false), 1e-14));
  // Delta cells of a state that sum above 1: the state's own column is 0,
  // and the penalty counts at each step (the matrix is built at each).
  set_cells(1, 5, 3, 1, 1.3);
  ctx.penalty = {0.0, 0.0};
  EXPECT_EQ(call(hidden_markov, "AA.", 1, 0, 1).p, 0.0);
  EXPECT_TRUE(near(ctx.penalty[1], 2 * 2 * (1.0 - 1.3), 1e-14));
  // One state: a Psi PIM is not read.
  make_data_set(178, 1, 3, "A0.");
  hidden_markov_model(1, 0);
  const double before = call(hidden_markov, "A0A", 1, 0, 1).p;
  give(1, 3, 1, 1, 0.1, 0.2);
  EXPECT_EQ(call(hidden_markov, "A0A", 1, 0, 1).p, before);
  // Lost at the first detection: no step.
  EXPECT_EQ(call(hidden_markov, "A00", 1, 1, 1).p, 1.0);
}

// ---- losses on capture ---------------------------------------------------------------

// An animal lost on capture leaves at its last live capture: the last step
// is the one that ends there, so its capture counts and nothing after it.
TEST_F(BarkerRoutines, LostOnCaptureEndsAtTheLastLiveCapture) {
  make_data_set(176, 2, 4, "ABUabu0.");
  barker_model(176, 2, 0, 0, 0);
  bo::Barker oracle{false, 2, 4, 0, 0, 0, "ABUabu0.", cell(1)};
  const std::string h = "A0UAB000";  // captured in A, resighted in A, captured in B at occasion 3
  const double kept = call(barker_multistate, h, 1, 0).p, lost = call(barker_multistate, h, 1, 1).p;
  EXPECT_NE(kept, lost);
  EXPECT_TRUE(near(lost, oracle.probability(h, true), 1e-13));
  EXPECT_TRUE(near(kept, oracle.probability(h, false), 1e-13));
  // The same history ended at occasion 3 gives the same lost probability
  // whatever follows in the unread cells.
  EXPECT_EQ(call(barker_multistate, "A0UAB0.0", 1, 1).p, lost);
  // Lost at the first capture: no step at all.
  EXPECT_EQ(call(barker_multistate, "A0000000", 1, 1).p, 1.0);
}

// ---- codes that fit no outcome ---------------------------------------------------------

// The data reader refuses such codes; a routine that meets one all the same
// gives probability 0 and writes its two lines together, the step code and
// its code numbers (LSTRTA 0 until a step has read one; no index 0).
TEST_F(BarkerRoutines, CodesThatFitNoOutcomeGiveZeroAndTwoLinesTogether) {
  make_data_set(179, 2, 2, "ABab10.", 1, 1, 0, 0);
  barker_model(179, 2, 1, 0, 0);
  EXPECT_EQ(call(barker_multistate_uncertain, "A.00").p, 0.0);         // a "." where a resighting goes
  EXPECT_EQ(call(barker_multistate_uncertain, "001.").p, 0.0);  // first capture at the last occasion; "." after it
  EXPECT_EQ(call(barker_multistate_uncertain, "A1B0").p, 0.0);         // a capture event where a resighting goes
  EXPECT_EQ(call(barker_multistate_uncertain, "Z0A0").p, 0.0);         // a first code that is no code
  EXPECT_EQ(call(barker_multistate_uncertain, "A0Z0").p, 0.0);         // a capture code that is no code
  const std::string l = listing_text();
  // The lines as gfortran writes them list-directed.
  EXPECT_NE(l.find("A.00\n Error DL=.0 KSTRTA=           7  LSTRTA=           6 IOCCAS=           1\n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("001.\n Error DL=.. KSTRTA=           7  LSTRTA=           0 IOCCAS=           2\n"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("A0Z0\n Error DL=0Z KSTRTA=           6  LSTRTA=           0 IOCCAS=           1\n"),
            std::string::npos)
      << l;

  make_data_set(176, 2, 2, "ABUabu0.", 0);
  barker_model(176, 2, 0, 0, 0);
  EXPECT_EQ(call(barker_multistate, "A.00").p, 0.0);
  EXPECT_EQ(call(barker_multistate, "AZ00").p, 0.0);
  EXPECT_EQ(call(barker_multistate, "Z0A0").p, 0.0);
  EXPECT_NE(listing_text().find("AZ00\n Error DL=Z0 KSTRTA=           0  LSTRTA=           7\n"), std::string::npos)
      << listing_text();

  make_data_set(178, 2, 3, "AB10.", 1);
  hidden_markov_model(2, 1);
  EXPECT_EQ(call(hidden_markov, "Z0A", 1, 0, 1).p, 0.0);
  EXPECT_EQ(call(hidden_markov, "AZ0", 1, 0, 1).p, 0.0);
}

// Every history that no parameters inside (0, 1) can give a probability
// (a code that fits no outcome, or a state recorded against the state of the
// capture before it) is refused when the data are read, so the objective
// never meets a probability of 0 that the data alone decide. The histories:
// two occasions over every character of the design, and a few others; a
// spread of those with probability 0 is read, each in a data set of its own.
TEST_F(BarkerRoutines, HistoriesNoParametersAllowAreRefusedWhenRead) {
  struct Case {
    int t, ep, er, ed;
    std::string strata, statement, characters;
  } cases[] = {
      {176, 0, 0, 0, "ABUabu0.", "proc chmatrix occasions=2 groups=1 hist=1 strata=2 etype=msbarker;\nstrata A B;\n",
       "0.ABUabu"},
      {179, 1, 1, 1, "ABab1230.",
       "proc chmatrix occasions=2 groups=1 hist=1 strata=2 etype=msuncbarker events=3 eventsp=1 eventsbr=1 "
       "eventslr=1;\nstrata A B 1 2 3;\n",
       "0.ABab123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    std::vector<std::string> impossible;
    make_data_set(c.t, 2, 2, c.strata, c.ep + c.er + c.ed, c.ep, c.er, c.ed);
    barker_model(c.t, 2, c.ep, c.er, c.ed);
    const ChprobFn fn = c.t == 176 ? barker_multistate : barker_multistate_uncertain;
    for (char a : c.characters)
      for (char b : c.characters)
        for (char d : c.characters)
          for (char e : c.characters) {
            const std::string h{a, b, d, e};
            if (h.find_first_not_of("0.") == std::string::npos) continue;
            if (call(fn, h).p == 0.0) impossible.push_back(h);
          }
    ASSERT_GT(impossible.size(), 50u);
    for (std::size_t i = 0; i < impossible.size(); i += 17) {
      const std::string input = c.statement + impossible[i] + " 1;\nproc stop;\n";
      const std::string error = vorl_test::fatal_error(job, [&] { read_data_set(input); });
      EXPECT_FALSE(error.empty() || error.front() == '(') << impossible[i] << ": " << error;
    }
  }
}

// From eight threads at once, each pair of lines stays together.
TEST_F(BarkerRoutines, TheLinesOfACodeThatFitsNoOutcomeStayTogetherAcrossThreads) {
  make_data_set(176, 2, 2, "ABUabu0.");
  barker_model(176, 2, 0, 0, 0);
  const auto bad = cells("A.00", 2);
#pragma omp parallel for num_threads(8) schedule(dynamic, 1)
  for (int i = 0; i < 400; ++i) {
    ChprobContext own{.model = &model_, .data = &data_set, .listing = &listing};  // each call its own: the threads share nothing
    barker_multistate(own, bad, 1, 1, 0, parm.data());
  }
  const std::string l = listing_text();
  std::size_t pairs = 0;
  for (std::size_t p = l.find("A.00\n"); p != std::string::npos; p = l.find("A.00\n", p + 1)) {
    EXPECT_EQ(l.compare(p + 5, 10, " Error DL="), 0) << l.substr(p, 80);
    ++pairs;
  }
  EXPECT_EQ(pairs, 400u);
}

// ---- debug lines ------------------------------------------------------------------------

TEST_F(BarkerRoutines, DebugLinesNameTheirVectorsAndMatrices) {
  make_data_set(179, 2, 2, "ABab10.", 1, 1, 0, 0);
  barker_model(179, 2, 1, 0, 0);
  ctx.debug = true;
  call(barker_multistate_uncertain, "1000");
  ctx.debug = false;
  const std::string l = listing_text();
  for (const char* label : {"Entering CHPROB179\n1000\n", "  FSTSTA = ", "  IEVENTP =           0\n", "PIVECTOR\n",
                            "PSIMATRIX MATRIX\n", "PHI MATRIX\n", "DELTAMATRIX\n", " DL=00 PVECTOR=", "DL=0."})
    EXPECT_NE(l.find(label), std::string::npos) << label << "\n" << l;
  EXPECT_EQ(l.find("RHOMATRIX"), std::string::npos);  // no resighting events: nothing built from PIMs

  make_data_set(176, 2, 2, "ABUabu0.");
  barker_model(176, 2, 0, 0, 0);
  ctx.debug = true;
  const double p = call(barker_multistate, "A0U0").p;
  ctx.debug = false;
  const std::string l176 = listing_text().substr(l.size());
  for (const char* label : {"A0U0\nPIVECTOR\n", "PSIMATRIX MATRIX\n", "PHI MATRIX\n", " DL=0U PVECTOR=", "PIVECTOR MATRIX"})
    EXPECT_NE(l176.find(label), std::string::npos) << label << "\n" << l176;
  // The last vector printed sums to the history's probability.
  const std::size_t at = l176.rfind("PIVECTOR MATRIX") + 15;
  std::istringstream last(l176.substr(at, l176.find('\n', at) - at));
  double sum = 0, x;
  int entries = 0;
  while (last >> x) {
    sum += x;
    ++entries;
  }
  EXPECT_EQ(entries, 5);
  EXPECT_TRUE(near(sum, p, 1e-6));

  make_data_set(178, 2, 3, "AB10.", 1);
  hidden_markov_model(2, 1);
  ctx.debug = true;
  call(hidden_markov, "A1.", 1, 0, 1);
  ctx.debug = false;
  const std::string l178 = listing_text();
  for (const char* label : {"PSIMATRIX\n", "PHI\n", "DELTAMATRIX\n", "PMATRIX\n"})
    EXPECT_NE(l178.find(label), std::string::npos) << label;
}

// ---- the PIM shapes the routines state ------------------------------------------------------

// The cells the shapes table names are exactly those the routines read: with
// PIMs of exactly that size (a real of its own in each cell, rows from the
// cohort's column on) every history evaluates, lost on capture or not (the
// checked build's bounds checks stop any read beyond a row), and every cell
// is read by some history.
TEST_F(BarkerRoutines, ShapesTableIsExactlyWhatTheRoutinesRead) {
  struct Case {
    int t, n, T, events, ep, er, ed;
    std::string strata;
    std::vector<std::string> histories;
    int width;
  } cases[] = {
      {176, 2, 3, 0, 0, 0, 0, "ABUabu0.", live_dead("AU", "0AU", "0AUau", "au", 3), 2},
      {179, 2, 3, 3, 1, 1, 1, "ABab1230.", live_dead("A1", "0A1", "0Aa23", "a3", 3), 2},
      {178, 2, 4, 1, 0, 0, 0, "AB10.", one_character("0A1", 4), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    make_data_set(c.t, c.n, c.T, c.strata, c.events, c.ep, c.er, c.ed);
    for (const auto& need : pim_shapes::needs(c.t, {c.T, 1, c.n, c.events, c.ep, c.er, c.ed})) {
      if (need.role == pim_shapes::Role::remainder) continue;
      Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "TRIANG";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      for (int r = 1; r <= need.rows; ++r) {
        const int first = need.reads == pim_shapes::Reads::cohort_triangle ? std::min(r, need.cols) : 1;
        m.pimrows(r).col.allocate(Bounds(first, need.cols));
        for (int col = first; col <= need.cols; ++col) {
          parm.push_back(need.role == pim_shapes::Role::required ? 0.6 : 0.2);
          m.pimrows(r).col(col) = static_cast<int>(parm.size());
        }
      }
    }
    const ChprobFn fn = c.t == 176 ? barker_multistate : c.t == 178 ? hidden_markov : barker_multistate_uncertain;
    // A cell is read when the probability or the penalty of some history
    // moves with it. A cell of a row completed by a remainder is moved past
    // 1, so that the penalty shows it even where the row's shares leave the
    // probability as it is (shares at a first capture on the last occasion).
    auto outcome = [&](const std::string& h) {
      ctx.penalty = {0.0, 0.0};
      const double p = call(fn, h, 1, 0, c.width).p;
      return std::pair<double, double>(p, ctx.penalty[1]);
    };
    std::vector<std::pair<double, double>> base;
    for (const auto& h : c.histories) {
      base.push_back(outcome(h));
      call(fn, h, 1, 1, c.width);
    }
    for (std::size_t real = 0; real < parm.size(); ++real) {
      const double saved = parm[real];
      parm[real] = saved == 0.6 ? 0.65 : 1.05;
      bool read = false;
      for (std::size_t i = 0; i < c.histories.size() && !read; ++i) read = outcome(c.histories[i]) != base[i];
      parm[real] = saved;
      EXPECT_TRUE(read) << "real parameter " << real + 1 << " is never read";
    }
  }
}

// ---- which reals a record reads ---------------------------------------------------------

// A real that a routine does not list for a record never changes the
// record's probability; every PIM is listed for some record.
TEST_F(BarkerRoutines, EveryRealARoutineReadsIsDeclared) {
  struct Case {
    int t, n, T, events, ep, er, ed;
    std::string strata;
    std::vector<std::string> histories;
    int width;
  } cases[] = {
      {176, 2, 3, 0, 0, 0, 0, "ABUabu0.", live_dead("ABU", "0.ABU", "0ABUabu", "abu", 3), 2},
      {179, 2, 3, 3, 1, 1, 1, "ABab1230.", live_dead("AB1", "0.AB1", "0ABab23", "ab3", 3), 2},
      {178, 2, 3, 1, 0, 0, 0, "AB10.", one_character("AB10.", 3), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    make_data_set(c.t, c.n, c.T, c.strata, c.events, c.ep, c.er, c.ed, 1);
    if (c.t == 178)
      hidden_markov_model(c.n, c.events);
    else
      barker_model(c.t, c.n, c.ep, c.er, c.ed);
    const ChprobFn fn = c.t == 176 ? barker_multistate : c.t == 178 ? hidden_markov : barker_multistate_uncertain;
    const ChprobReadsFn reads = c.t == 176   ? barker_multistate_reads
                                : c.t == 178 ? hidden_markov_reads
                                             : barker_multistate_uncertain_reads;
    std::set<int> ever;
    for (std::size_t i = 0; i < c.histories.size(); i += 7) {  // a spread of the histories
      const auto h = cells(c.histories[i], c.width);
      for (int lost : {0, 1}) {
        std::vector<int> listed(4096);
        const int count = reads(ctx, h, 1, lost, listed);
        ASSERT_LE(count, static_cast<int>(listed.size()));
        const std::set<int> set(listed.begin(), listed.begin() + count);
        ever.insert(set.begin(), set.end());
        const double base = fn(ctx, h, 1, 1, lost, parm.data()).p;
        for (int real = 1; real <= static_cast<int>(parm.size()); ++real) {
          if (set.count(real)) continue;
          const double saved = parm[static_cast<std::size_t>(real - 1)];
          parm[static_cast<std::size_t>(real - 1)] = 0.5 * saved;
          EXPECT_EQ(fn(ctx, h, 1, 1, lost, parm.data()).p, base) << c.histories[i] << " real " << real;
          parm[static_cast<std::size_t>(real - 1)] = saved;
        }
      }
    }
    // Every PIM of the model is read by some record.
    for (const auto& [key, range] : given_) {
      const Pim& m = model_.pims(std::get<1>(key), std::get<2>(key), std::get<3>(key), std::get<0>(key));
      bool listed = false;
      for (int r = 1; r <= m.nrows; ++r)
        for (int real : m.pimrows(r).col) listed = listed || ever.count(real) > 0;
      EXPECT_TRUE(listed) << "PIM " << std::get<1>(key) << " " << std::get<2>(key) << " " << std::get<3>(key);
    }
  }
  // A span too short for the list: the count is returned alone.
  make_data_set(176, 2, 3, "ABUabu0.");
  barker_model(176, 2, 0, 0, 0);
  std::vector<int> few(3, -1);
  const auto h = cells("A0B0A0", 2);
  EXPECT_GT(barker_multistate_reads(ctx, h, 1, 0, few), 3);
}

}  // namespace
