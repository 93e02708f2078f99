// The Barker multi-state routine with state uncertainty and the transitions
// first (data type 180) against the path sums of
// barker_transitions_first_oracle.h and against direct formulas of small
// cases, its sums of one, its reduction to the design with the transitions
// last when nothing moves, its rows completed by a remainder, the codes that
// fit no outcome (refused when the data are read), the transition layouts
// refused when a model is set up, and the reals each record reads.
#include <gtest/gtest.h>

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
#include "likelihood/barker_transitions_first_oracle.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"
#include "support/stop.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
namespace tf = barker_transitions_first;

namespace {

using vorl_test::near;
using Key = std::tuple<int, int, int, int>;  // group, slot, a, b

enum Slot { S = 1, Psi, P, R, Rp, Rr, Delta, Rho, Rhop, B, Pi };

// A value in (lo, hi) for every cell of every PIM, the same however often it
// is asked for: the oracle computes it, and the model's reals hold it.
double cell_value(int g, int slot, int a, int b, int row, int col, double lo, double hi) {
  std::uint64_t x = 0xD1B54A32D192ED03ull;
  for (int v : {g, slot, a, b, row, col}) {
    x ^= static_cast<std::uint64_t>(v) + 0x632BE59BD9B4E019ull + (x << 6) + (x >> 2);
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
  }
  return lo + (hi - lo) * (static_cast<double>(x >> 11) / 9007199254740992.0);
}

class TransitionsFirst : public vorl_test::CaptureTest {
 protected:
  struct Given {
    double lo, hi;
  };
  std::map<Key, Given> given_;
  std::map<Key, double> fixed_;  // PIMs whose every cell holds one value
  std::vector<double> parm;
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  int T = 3, groups = 1;
  int n_ = 2, ep_ = 0, er_ = 0, ed_ = 0;

  // A data set of data type t (180, or 179 for the reduction): n states, the
  // code text, the event counts of each kind.
  void make_data_set(int n, int occasions, const std::string& strata, int ep = 0, int er = 0, int ed = 0, int ngroups = 1,
                int t = 180) {
    data_set.dattyp = t;
    data_set.noccas = T = occasions;
    data_set.ngrps = groups = ngroups;
    data_set.nstrta = n_ = n;
    data_set.nevents = ep + er + ed;
    data_set.neventsp = ep_ = ep;
    data_set.neventsbr = er_ = er;
    data_set.neventslr = ed_ = ed;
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
  // A PIM of every cell (occasions x occasions) with a real of its own.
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
  // Every cell of a given PIM at x, for the routine and the oracle alike.
  void set_cells(int g, int slot, int a, int b, double x) {
    const Pim& m = model_.pims(slot, a, b, g);
    for (int r = 1; r <= m.nrows; ++r)
      for (int c : m.pimrows(r).col) parm[static_cast<std::size_t>(c - 1)] = x;
    fixed_[{g, slot, a, b}] = x;
  }
  // The real of PIM (slot, a, b) of group 1 in row f, column j.
  double real(int slot, int a, int b, int f, int j) const {
    return parm[static_cast<std::size_t>(model_.pims(slot, a, b, 1).pimrows(f).col(j) - 1)];
  }
  tf::Model oracle(int g, const std::string& strata) const {
    return {n_, T, ep_, er_, ed_, strata,
            [this, g](int slot, int a, int b, int row, int col) -> std::optional<double> {
              auto it = given_.find({g, slot, a, b});
              if (it == given_.end()) return std::nullopt;
              if (auto f = fixed_.find({g, slot, a, b}); f != fixed_.end()) return f->second;
              return cell_value(g, slot, a, b, row, col, it->second.lo, it->second.hi);
            }};
  }
  // Every PIM of the design with n states: the ones read for every state,
  // the transitions off the diagonal (the diagonal takes the remainder), the
  // events of each kind (the recorded state takes the remainder) and the
  // shares of each capture event but the last state.
  void model() {
    const int n = n_;
    for (int g = 1; g <= groups; ++g) {
      for (int slot : {S, P, R, Rp, Rr}) for (int s = 1; s <= n; ++s) give(g, slot, s, 1);
      for (int l = 1; l <= n; ++l)
        for (int k = 1; k <= n; ++k)
          if (k != l) give(g, Psi, l, k, 0.02, 0.9 / n);
      auto assignment = [&](int slot, int base, int events) {
        for (int s = 1; s <= n; ++s)
          for (int e = 1; e <= events; ++e) give(g, slot, base + e, s, 0.02, 0.9 / (events + 1));
      };
      assignment(Delta, 2 * n, ep_);
      assignment(Rho, 2 * n + ep_, er_);
      assignment(Rhop, 2 * n + ep_, er_);
      assignment(B, 2 * n + ep_ + er_, ed_);
      for (int e = 1; e <= ep_; ++e)
        for (int s = 1; s < n; ++s) give(g, Pi, s, 2 * n + e, 0.02, 0.9 / n);
    }
  }
  static std::vector<Cell2> cells(const std::string& h) {
    std::vector<Cell2> c;
    for (std::size_t j = 0; j < h.size(); j += 2) c.push_back(Cell2{h[j], h[j + 1]});
    return c;
  }
  ChprobResult call(const std::string& h, int g = 1, int lost = 0, ChprobFn fn = barker_multistate_transitions_first) {
    const auto c = cells(h);
    return fn(ctx, c, 1, g, lost, parm.data());
  }
};

// Every history the design can record over the characters: before the
// release "00" or ".0", then any cells up to the first recovery, and after
// it "00" or ".0" (nothing after a recovery is read, so each counts once).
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

// The release (the cells up to it) and the occasions not sampled after it:
// the histories of one key sum to one.
std::string release_key(const std::string& h) {
  std::string key;
  bool released = false;
  for (std::size_t j = 0; j < h.size(); j += 2) {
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

// ---- against the path sums --------------------------------------------------------------

struct Case {
  int n, T, ep, er, ed;
  std::string strata, release, first, second, recovery;
};

TEST_F(TransitionsFirst, MatchesThePathSumsAndSumsToOnePerRelease) {
  const Case cases[] = {
      {2, 3, 1, 1, 1, "ABab1230.", "AB1", "0.AB1", "0ABab23", "ab3"},
      {2, 2, 2, 1, 2, "ABab123450.", "AB12", "0.AB12", "0ABab345", "ab45"},
      {3, 2, 1, 2, 0, "ABCabc1230.", "ABC1", "0.ABC1", "0ABCabc23", "abc"},
      {2, 3, 0, 0, 0, "ABab0.", "AB", "0.AB", "0ABab", "ab"},
      {1, 4, 1, 1, 1, "Aa1230.", "A1", "0.A1", "0Aa23", "a3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " states, codes " + c.strata);
    make_data_set(c.n, c.T, c.strata, c.ep, c.er, c.ed, 2);
    model();
    for (int g = 1; g <= 2; ++g) {
      const tf::Model o = oracle(g, c.strata);
      std::map<std::string, double> sums;
      int positive = 0;
      for (const auto& h : live_dead(c.release, c.first, c.second, c.recovery, c.T)) {
        for (int lost : {0, 1}) {
          ctx.penalty = {0.0, 0.0};
          const ChprobResult r = call(h, g, lost);
          ASSERT_TRUE(near(r.p, o.probability(h, lost != 0), 1e-12, 1e-300)) << h << " lost " << lost;
          EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p))) << h;
          EXPECT_EQ(ctx.penalty[1], 0.0) << h;
          if (lost == 0) {
            sums[release_key(h)] += r.p;
            positive += r.p > 0.0;
          }
        }
      }
      EXPECT_GT(positive, 10);
      for (const auto& [k, s] : sums) EXPECT_TRUE(near(s, 1.0, 1e-12)) << "release " << k;
    }
  }
}

// When nothing moves (every transition to another state 0), it does not
// matter whether the transition comes first or last in the interval: the
// two designs give the same probability to every history, lost on capture
// or not.
TEST_F(TransitionsFirst, WithoutMovementItIsTheDesignWithTransitionsLast) {
  const int n = 2, occasions = 3;
  const std::string strata = "ABab1230.";
  const std::vector<std::string> histories = live_dead("AB1", "0.AB1", "0ABab23", "ab3", occasions);
  std::vector<ChprobResult> first;
  for (int t : {180, 179}) {
    // The same PIMs in the same order, so the same reals.
    make_data_set(n, occasions, strata, 1, 1, 1, 1, t);
    model();
    for (int l = 1; l <= n; ++l)
      for (int k = 1; k <= n; ++k)
        if (k != l) set_cells(1, Psi, l, k, 0.0);
    std::size_t i = 0;
    for (const auto& h : histories)
      for (int lost : {0, 1}) {
        if (t == 180) {
          first.push_back(call(h, 1, lost));
        } else {
          EXPECT_TRUE(near(call(h, 1, lost, barker_multistate_uncertain).p, first[i].p, 1e-14, 1e-300))
              << h << " lost " << lost;
          ++i;
        }
      }
  }
  int positive = 0;
  for (const auto& r : first) positive += r.p > 0.0;
  EXPECT_GT(positive, 100);
}

// ---- small cases by direct formula ----------------------------------------------------------

// The values of state k in row f, column j.
struct StateValues {
  double S, p, R, Rp, r;
};

TEST_F(TransitionsFirst, SmallCasesByDirectFormula) {
  make_data_set(2, 3, "ABab0.");
  model();
  auto v = [&](int k, int f, int j) {
    return StateValues{real(S, k, 1, f, j), j < T ? real(P, k, 1, f, j) : 0.0, real(R, k, 1, f, j),
                       real(Rp, k, 1, f, j), real(Rr, k, 1, f, j)};
  };
  // The transitions of row f, column j, each row completed on its diagonal.
  auto psi = [&](int l, int k, int f, int j) {
    const int other = 3 - l;
    const double off = real(Psi, l, other, f, j);
    return k == l ? 1.0 - off : off;
  };
  // Nothing seen in the interval after the last occasion, from state l:
  // moved to k, then survived unseen or died unseen and unfound.
  auto quiet_last = [&](int l, int f) {
    double sum = 0;
    for (int k = 1; k <= 2; ++k) {
      const StateValues x = v(k, f, T);
      sum += psi(l, k, f, T) * (x.S * (1 - x.R) + (1 - x.S) * (1 - x.r) * (1 - x.Rp));
    }
    return sum;
  };
  // First capture at the last occasion in B, nothing after it.
  EXPECT_TRUE(near(call("0000B0").p, quiet_last(2, 3), 1e-15));
  // Captured in A, moved to B and resighted there, captured in B at 2, then
  // nothing: the resighting and the capture both see B.
  {
    const StateValues b1 = v(2, 1, 1);
    const double step1 = psi(1, 2, 1, 1) * b1.S * b1.R * b1.p;
    double rest = 0;
    for (int k = 1; k <= 2; ++k) {
      const StateValues x = v(k, 1, 2);
      // Step 2 ("0", then "0" at occasion 3): survived unseen and
      // uncaptured in k, or died in k unseen and unfound.
      const double alive = x.S * (1 - x.R) * (1 - x.p) * quiet_last(k, 1);
      const double dead = (1 - x.S) * (1 - x.r) * (1 - x.Rp);
      rest += psi(2, k, 1, 2) * (alive + dead);
    }
    EXPECT_TRUE(near(call("ABB00000").p, step1 * rest, 1e-14));
  }
  // Found dead in A in the first interval: it moved to A (stayed) and died
  // there; the cells after the recovery are not read.
  {
    const StateValues a1 = v(1, 1, 1);
    const double expected = psi(1, 1, 1, 1) * (1 - a1.S) * a1.r;
    EXPECT_TRUE(near(call("Aa0000").p, expected, 1e-15));
    EXPECT_EQ(call("Aa.0B0").p, call("Aa0000").p);
  }
  // Lost on capture at its first capture: no step at all.
  EXPECT_EQ(call("A00000", 1, 1).p, 1.0);
  // Lost on capture at occasion 2: the capture in A at 2 counts, nothing
  // after it does.
  {
    const StateValues a1 = v(1, 1, 1);
    const double expected = psi(1, 1, 1, 1) * a1.S * (1 - a1.R) * a1.p;
    EXPECT_TRUE(near(call("A0A0.0", 1, 1).p, expected, 1e-15));
    EXPECT_EQ(call("A0A000", 1, 1).p, call("A0A0.0", 1, 1).p);
    EXPECT_NE(call("A0A000", 1, 0).p, call("A0A000", 1, 1).p);
  }

  // One state without a PIM of Psi: the transition is certain, S and 1 - S
  // alone move the animal.
  make_data_set(1, 2, "Aa0.");
  model();
  {
    auto x = [&](int j) { return StateValues{real(S, 1, 1, 1, j), j < 2 ? real(P, 1, 1, 1, j) : 0.0,
                                             real(R, 1, 1, 1, j), real(Rp, 1, 1, 1, j), real(Rr, 1, 1, 1, j)}; };
    const StateValues s1 = x(1), s2 = x(2);
    const double expected =
        s1.S * (1 - s1.R) * s1.p * (s2.S * (1 - s2.R) + (1 - s2.S) * (1 - s2.r) * (1 - s2.Rp));
    EXPECT_TRUE(near(call("A0A0").p, expected, 1e-15));
  }
}

// With events, what is recorded at each encounter of the state held after
// the transition; the first capture with an event starts from the shares.
TEST_F(TransitionsFirst, EventsAreRecordedOfTheStateAfterTheTransition) {
  make_data_set(2, 2, "ABab1230.", 1, 1, 1);
  model();
  // "1" at 1 (capture event), resighting event "2" in interval 1, capture
  // event "1" at 2, then a recovery event "3" after the last occasion.
  const double piA = real(Pi, 1, 5, 1, 1), piB = 1 - piA;
  auto assigned = [&](int slot, int code, int k, int j) {
    const double e = real(slot, code, k, 1, j);
    return e;  // the event's own cell; the recorded state takes the rest
  };
  double expected = 0;
  for (int l = 1; l <= 2; ++l) {
    const double start = l == 1 ? piA : piB;
    for (int k = 1; k <= 2; ++k) {
      const double move1 = k == l ? 1 - real(Psi, l, 3 - l, 1, 1) : real(Psi, l, k, 1, 1);
      const double step1 = move1 * real(S, k, 1, 1, 1) * real(R, k, 1, 1, 1) * assigned(Rho, 6, k, 1) *
                           real(P, k, 1, 1, 1) * assigned(Delta, 5, k, 1);
      for (int m = 1; m <= 2; ++m) {
        const double move2 = m == k ? 1 - real(Psi, k, 3 - k, 1, 2) : real(Psi, k, m, 1, 2);
        const double step2 = move2 * (1 - real(S, m, 1, 1, 2)) * real(Rr, m, 1, 1, 2) * assigned(B, 7, m, 2);
        expected += start * step1 * step2;
      }
    }
  }
  EXPECT_TRUE(near(call("12130.").p, expected, 1e-14));
}

// ---- rows completed by a remainder -------------------------------------------------------

// A transition row above 1: its remainder cell is the small positive floor,
// and twice the negative remainder is the call's penalty, once for each step
// that builds the row; a remainder just below 0 (above -2^-54) stays as it
// is, without penalty.
TEST_F(TransitionsFirst, TransitionRowsAboveOneTakeThePositiveFloorAndAPenaltyPerStep) {
  make_data_set(2, 2, "ABab0.");
  model();
  set_cells(1, Psi, 1, 2, 1.25);  // Psi(A -> B): Psi(A -> A) is the remainder, -0.25
  auto after = [&](int l) {  // the period after the last occasion, nothing seen
    double sum = 0;
    for (int k = 1; k <= 2; ++k) {
      const double move = l == 1 ? (k == 2 ? 1.25 : 2.220446049250313e-16)
                                 : (k == 1 ? real(Psi, 2, 1, 1, 2) : 1 - real(Psi, 2, 1, 1, 2));
      const double s = real(S, k, 1, 1, 2);
      sum += move * (s * (1 - real(R, k, 1, 1, 2)) + (1 - s) * (1 - real(Rr, k, 1, 1, 2)) * (1 - real(Rp, k, 1, 1, 2)));
    }
    return sum;
  };
  ctx.penalty = {0.0, 0.0};
  const double moved = call("A0B0").p;
  EXPECT_TRUE(near(ctx.penalty[1], 2 * 2 * (1.0 - 1.25), 1e-15));  // steps 1 and 2
  EXPECT_TRUE(near(moved, 1.25 * real(S, 2, 1, 1, 1) * (1 - real(R, 2, 1, 1, 1)) * real(P, 2, 1, 1, 1) * after(2),
                   1e-14));
  const double stayed = call("A0A0").p;
  EXPECT_TRUE(near(stayed,
                   2.220446049250313e-16 * real(S, 1, 1, 1, 1) * (1 - real(R, 1, 1, 1, 1)) * real(P, 1, 1, 1, 1) *
                       after(1),
                   1e-14));
  set_cells(1, Psi, 1, 2, 1.0 + 5e-17);
  ctx.penalty = {0.0, 0.0};
  call("A0A0");
  EXPECT_EQ(ctx.penalty[1], 0.0);
}

// The shares of a capture event above 1: the remainder state takes 0, the
// penalty is counted, and the start sums above 1 (no renormalising).
TEST_F(TransitionsFirst, SharesAboveOneAtTheFirstCapture) {
  make_data_set(2, 2, "ABab10.", 1, 0, 0);
  model();
  set_cells(1, Pi, 1, 5, 1.5);
  ctx.penalty = {0.0, 0.0};
  EXPECT_EQ(call("1000", 1, 1).p, 1.5);  // lost at once: the shares alone
  EXPECT_EQ(ctx.penalty[1], 2 * (1.0 - 1.5));
}

// A state-assignment row above 1 takes 0 in its recorded-state cell, and
// the penalty counts at every build: rho at every step, the one after the
// last occasion included; Delta at every step before it.
TEST_F(TransitionsFirst, AssignmentRowsAboveOneTakeZeroAtEveryBuild) {
  make_data_set(2, 3, "ABab120.", 1, 1, 0);
  model();
  set_cells(1, Rho, 6, 1, 1.2);  // the resighting event of state A
  ctx.penalty = {0.0, 0.0};
  const double p = call("A2A000").p;
  EXPECT_TRUE(near(ctx.penalty[1], 3 * 2 * (1.0 - 1.2), 1e-14));
  EXPECT_TRUE(near(p, oracle(1, "ABab120.").probability("A2A000", false), 1e-12)) << "the event cell as it is";
  // Resighted in A with its state recorded: rho(A, state) is now 0.
  EXPECT_EQ(call("AAA000").p, 0.0);
  set_cells(1, Rho, 6, 1, 0.3);
  set_cells(1, Delta, 5, 2, 1.3);  // the capture event of state B
  ctx.penalty = {0.0, 0.0};
  call("B0B000");
  EXPECT_TRUE(near(ctx.penalty[1], 2 * 2 * (1.0 - 1.3), 1e-14));
}

// ---- codes that fit no outcome --------------------------------------------------------------

// The number after `label` on the line.
int number_after(const std::string& line, const std::string& label) {
  const auto at = line.find(label);
  if (at == std::string::npos) return -1;
  std::istringstream in(line.substr(at + label.size()));
  int x = -1;
  in >> x;
  return x;
}

// The data reader refuses them; a routine that meets one all the same gives
// 0 and writes the history and the step code with its code numbers and the
// occasion.
TEST_F(TransitionsFirst, CodesThatFitNoOutcomeGiveZeroAndTheirLines) {
  const std::string strata = "ABab1230.";
  make_data_set(2, 2, strata, 1, 1, 1);
  model();
  struct Bad {
    std::string history, dl;
    int occasion;
  } cases[] = {
      {"A.00", ".0", 1},  // a "." where a resighting goes
      {"A1B0", "1B", 1},  // a capture event where a resighting goes
      {"AAB0", "AB", 1},  // resighted in A, captured in B at the end of the same interval
      {"A0a0", "0a", 1},  // a dead code where a capture goes
      {"A2.0", "2.", 0},  // not sampled after a resighting: no fault
      {"001.", "..", 2},  // first capture at the last occasion, "." after it
      {"A0Z0", "0Z", 1},  // a capture code that is no code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    const std::size_t before = listing_text().size();
    const double p = call(c.history).p;
    const std::string added = listing_text().substr(before);
    if (c.occasion == 0) {
      EXPECT_GT(p, 0.0);
      EXPECT_TRUE(added.empty()) << added;
      continue;
    }
    EXPECT_EQ(p, 0.0);
    ASSERT_EQ(added.rfind(c.history + "\n Error DL=" + c.dl, 0), 0u) << added;
    const std::string line = added.substr(c.history.size() + 1);
    EXPECT_EQ(number_after(line, "KSTRTA="), static_cast<int>(strata.find(c.dl[0])) + 1);
    // The capture code's number, 0 before any step has read one.
    const int lstrta = c.dl[1] == '.' && c.occasion == T ? 0
                       : strata.find(c.dl[1]) == std::string::npos
                           ? 0
                           : static_cast<int>(strata.find(c.dl[1])) + 1;
    EXPECT_EQ(number_after(line, "LSTRTA="), lstrta);
    EXPECT_EQ(number_after(line, "IOCCAS="), c.occasion);
  }
}

// Every history that no parameters can give a probability is refused when
// the data are read, each in a data set of its own; those the design allows
// are read. Resighted in another state than the one captured in at the
// opening occasion is allowed here (the animal moved first).
TEST_F(TransitionsFirst, HistoriesNoParametersAllowAreRefusedWhenRead) {
  const std::string statement =
      "proc chmatrix occasions=2 groups=1 hist=1 strata=2 etype=msunc2barker events=3 eventsp=1 eventsbr=1 "
      "eventslr=1;\nstrata A B 1 2 3;\n";
  make_data_set(2, 2, "ABab1230.", 1, 1, 1);
  model();
  std::vector<std::string> impossible, possible;
  const std::string characters = "0.ABab123";
  for (char a : characters)
    for (char b : characters)
      for (char d : characters)
        for (char e : characters) {
          const std::string h{a, b, d, e};
          if (h.find_first_not_of("0.") == std::string::npos) continue;
          if ((a == '0' || a == '.') && b != '0') continue;  // nothing is read before the first capture
          if (call(h).p == 0.0) impossible.push_back(h);
        }
  // The histories the design records (nothing after a recovery).
  for (const auto& h : live_dead("AB1", "0.AB1", "0ABab23", "ab3", 2))
    if (call(h).p > 0.0) possible.push_back(h);
  ASSERT_GT(impossible.size(), 50u);
  std::vector<std::string> refused = {"AAB0", "ABA0"};
  for (std::size_t i = 0; i < impossible.size(); i += 13) refused.push_back(impossible[i]);
  for (const auto& h : refused) {
    EXPECT_EQ(call(h).p, 0.0) << h;
    const std::string error = vorl_test::fatal_error(job, [&] { read_data_set(statement + h + " 1;\nproc stop;\n"); });
    EXPECT_FALSE(error.empty() || error.front() == '(') << h << ": " << error;
  }
  std::vector<std::string> read = {"ABB0", "AB1a", "1BB0"};
  for (std::size_t i = 0; i < possible.size(); i += 11) read.push_back(possible[i]);
  for (const auto& h : read) {
    EXPECT_GT(call(h).p, 0.0) << h;
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { read_data_set(statement + h + " 1;\nproc stop;\n"); }), "(no stop)") << h;
  }
}

// ---- debug lines ------------------------------------------------------------------------

TEST_F(TransitionsFirst, DebugLinesNameTheirVectorsAndMatricesAtEveryStep) {
  make_data_set(2, 2, "ABab120.", 1, 1, 0);
  model();
  ctx.debug = true;
  const double p = call("1200").p;
  ctx.debug = false;
  const std::string l = listing_text();
  for (const char* label : {"Entering CHPROB180\n1200\n", "  FSTSTA = ", "  FSTCAP = ", "DELTAMATRIX\n",
                            "RHOMATRIX\n", "RHOPMATRIX\n", " DL=20 PVECTOR=", " DL=0. PVECTOR="})
    EXPECT_NE(l.find(label), std::string::npos) << label << "\n" << l;
  auto count = [&](const std::string& s) {
    int c = 0;
    for (std::size_t at = l.find(s); at != std::string::npos; at = l.find(s, at + 1)) ++c;
    return c;
  };
  // Psi and PHI at both steps; Delta only before the last occasion; rho
  // and rho' at both.
  EXPECT_EQ(count("PSIMATRIX MATRIX\n"), 2);
  EXPECT_EQ(count("PHI MATRIX\n"), 2);
  EXPECT_EQ(count("DELTAMATRIX\n"), 1);
  EXPECT_EQ(count("RHOPMATRIX\n"), 2);
  EXPECT_EQ(l.find("BPARMATRIX"), std::string::npos);  // no recovery events: nothing built from PIMs
  // PVECTOR lines of 2n + 1 = 5 entries, each in 6 characters.
  const std::size_t at = l.find(" DL=20 PVECTOR=");
  const std::string pvline = l.substr(at, l.find('\n', at) - at);
  EXPECT_EQ(pvline.size(), std::string(" DL=20 PVECTOR=").size() + 5 * 6);
  // The last vector printed, a line of index and value per entry, sums to
  // the history's probability.
  const std::size_t last = l.rfind("PIVECTOR\n");
  std::istringstream in(l.substr(last + 9));
  double sum = 0;
  int entries = 0, index = 0;
  double x = 0;
  while (entries < 5 && in >> index >> x) {
    EXPECT_EQ(index, entries + 1);
    sum += x;
    ++entries;
  }
  EXPECT_EQ(entries, 5);
  // Five entries printed to 6 decimals, each off by at most 5e-7.
  EXPECT_TRUE(near(sum, p, 0.0, 2.5e-6));
  EXPECT_GT(p, 0.0);
}

// ---- the PIM shapes and the reals read ---------------------------------------------------

// The cells the shapes table names are exactly those the routine reads: with
// PIMs of exactly that size (rows from the cohort's column on) every history
// evaluates, lost on capture or not (the checked build's bounds checks stop
// any read beyond a row), and every cell is read by some history.
TEST_F(TransitionsFirst, ShapesTableIsExactlyWhatTheRoutineReads) {
  const int n = 2, occasions = 3;
  make_data_set(n, occasions, "ABab1230.", 1, 1, 1);
  const auto histories = live_dead("A1", "0A1", "0Aa23", "a3", occasions);
  for (const auto& need : pim_shapes::needs(180, {occasions, 1, n, 3, 1, 1, 1})) {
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
  // A cell is read when the probability or the penalty of some history
  // moves with it; a cell of a row with a remainder is moved past 1, so the
  // penalty shows it even where the row leaves the probability as it is.
  auto outcome = [&](const std::string& h) {
    ctx.penalty = {0.0, 0.0};
    const double p = call(h).p;
    return std::pair<double, double>(p, ctx.penalty[1]);
  };
  std::vector<std::pair<double, double>> base;
  for (const auto& h : histories) {
    base.push_back(outcome(h));
    call(h, 1, 1);
  }
  for (std::size_t r = 0; r < parm.size(); ++r) {
    const double saved = parm[r];
    parm[r] = saved == 0.6 ? 0.65 : 1.05;
    bool read = false;
    for (std::size_t i = 0; i < histories.size() && !read; ++i) read = outcome(histories[i]) != base[i];
    parm[r] = saved;
    EXPECT_TRUE(read) << "real parameter " << r + 1 << " is never read";
  }
}

// A real the routine does not list for a record never changes the record's
// probability or penalty; every PIM is listed for some record.
TEST_F(TransitionsFirst, EveryRealTheRoutineReadsIsDeclared) {
  make_data_set(2, 3, "ABab1230.", 1, 1, 1);
  model();
  const auto histories = live_dead("AB1", "0.AB1", "0ABab23", "ab3", 3);
  std::set<int> ever;
  for (std::size_t i = 0; i < histories.size(); i += 7) {
    const auto h = cells(histories[i]);
    for (int lost : {0, 1}) {
      std::vector<int> listed(4096);
      const int count = barker_multistate_transitions_first_reads(ctx, h, 1, lost, listed);
      ASSERT_LE(count, static_cast<int>(listed.size()));
      const std::set<int> set(listed.begin(), listed.begin() + count);
      ever.insert(set.begin(), set.end());
      ctx.penalty = {0.0, 0.0};
      const double base = barker_multistate_transitions_first(ctx, h, 1, 1, lost, parm.data()).p;
      const double base_penalty = ctx.penalty[1];
      for (int r = 1; r <= static_cast<int>(parm.size()); ++r) {
        if (set.count(r)) continue;
        const double saved = parm[static_cast<std::size_t>(r - 1)];
        parm[static_cast<std::size_t>(r - 1)] = 1.5;  // past 1: a row it completes would show a penalty
        ctx.penalty = {0.0, 0.0};
        EXPECT_EQ(barker_multistate_transitions_first(ctx, h, 1, 1, lost, parm.data()).p, base)
            << histories[i] << " real " << r;
        EXPECT_EQ(ctx.penalty[1], base_penalty) << histories[i] << " real " << r;
        parm[static_cast<std::size_t>(r - 1)] = saved;
      }
    }
  }
  for (const auto& [key, range] : given_) {
    const Pim& m = model_.pims(std::get<1>(key), std::get<2>(key), std::get<3>(key), std::get<0>(key));
    bool listed = false;
    for (int r = 1; r <= m.nrows; ++r)
      for (int x : m.pimrows(r).col) listed = listed || ever.count(x) > 0;
    EXPECT_TRUE(listed) << "PIM " << std::get<1>(key) << " " << std::get<2>(key) << " " << std::get<3>(key);
  }
}

// ---- transition layouts at model set-up -----------------------------------------------------

class TransitionLayouts : public vorl_test::CaptureTest {
 protected:
  void read_model(const std::string& model) {
    read_data_set(
        "proc chmatrix occasions=3 groups=1 hist=1 strata=2 etype=msunc2barker events=3 eventsp=1 eventsbr=1 "
        "eventslr=1;\n strata A B 1 2 3;\n A0B0A0 1;\nproc estimate;\n" +
        model + "\nproc stop;\n");
    CaptureTest::read_model();
  }
};

// Every PIM the routine reads, with Psi as named and of `psi_size` rows and
// columns; a real of its own for each PIM.
std::string layout_model(const std::vector<std::string>& psi, int psi_size = 3) {
  std::vector<std::string> pims;
  for (const char* s : {"A", "B"}) {
    const std::string st = std::string(s) + ":";
    pims.push_back("S " + st + " rows=3 cols=3 triang");
    pims.push_back("p " + st + " rows=2 cols=2 triang");
    pims.push_back("R " + st + " rows=3 cols=3 triang");
    pims.push_back("R' " + st + " rows=3 cols=3 triang");
    pims.push_back("r " + st + " rows=3 cols=3 triang");
    pims.push_back(std::string("Delta 1|") + s + " rows=2 cols=2 triang");
    pims.push_back(std::string("rho 2|") + s + " rows=3 cols=3 triang");
    pims.push_back(std::string("rho' 2|") + s + " rows=3 cols=3 triang");
    pims.push_back(std::string("b 3|") + s + " rows=3 cols=3 triang");
  }
  for (const auto& p : psi)
    pims.push_back("Psi " + p + " rows=" + std::to_string(psi_size) + " cols=" + std::to_string(psi_size) + " triang");
  pims.push_back("pi A|1 rows=1 cols=3 square");
  std::string model;
  int k = 0;
  for (const auto& p : pims) model += "group=1 " + p + " constant=" + std::to_string(++k) + ";\n";
  return model + "design matrix constraints=" + std::to_string(k) + " covariates=" + std::to_string(k) + " identity;";
}

// Each row of transitions needs a cell without a PIM (any one) for its
// remainder; the transitions open every interval, the one after the last
// occasion included, so a Psi that stops before it is refused too.
TEST_F(TransitionLayouts, TransitionLayoutsOtherThanTheOneReadAreRefused) {
  struct Case {
    std::string model, message;
  } cases[] = {
      {layout_model({"A to B", "B to A"}), ""},
      {layout_model({"A to A", "B to B"}), ""},
      {layout_model({"B to A"}), ""},
      {layout_model({"A to A", "A to B", "B to A"}),
       "Every transition of Psi from stratum A in group 1 has a PIM: one of them must have none, for the remainder (1 "
       "less the others)."},
      {layout_model({"A to B", "B to A", "B to B"}),
       "Every transition of Psi from stratum B in group 1 has a PIM: one of them must have none, for the remainder (1 "
       "less the others)."},
      {layout_model({"A to B", "B to A"}, 2),
       "The PIM of Psi for group 1, A to B has 2 rows and 2 columns, but the data set needs 3 rows and 3 columns."},
  };
  for (const auto& c : cases) {
    const std::string refusal = vorl_test::fatal_error(job, [&] {
      read_model(c.model);
      estmat_check_pim_shapes(model_);
    });
    EXPECT_EQ(refusal, c.message.empty() ? "(no stop)" : c.message) << c.model;
  }
}

}  // namespace
