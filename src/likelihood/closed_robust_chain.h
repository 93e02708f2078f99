#pragma once
// What the closed robust-design routines with several states share (data
// types 33-38, 61-66, 147, the state-probability forms 104-106, and the forms
// with state uncertainty 121 and 122): the primary periods of a history, the
// decoding of what the cells of one period recorded, the state shares of a
// period, and the chain between the periods on the state-chain kernel.
//
// Within a primary period the population is closed and an animal keeps one
// state; each routine supplies its own within-period model (the closed
// kernel state by state, or p and Delta occasion by occasion) and hands the
// chain, period by period, the chance of the animal being seen in each state.
// Between the periods the chain carries survival of the state of departure
// over the interval's length and movement to the state of arrival, read in
// the PIM row of the first period with a capture; the designs with state
// uncertainty add a state for the dead.
#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/multistate.h"
#include "likelihood/robust_periods.h"
#include "likelihood/state_chain.h"

namespace closed_robust {

// Survival and movement are the first two parameters of every design of the
// family.
inline constexpr int k_S = 1, k_Psi = 2;
// The parameters after them in the designs with state uncertainty: the
// shares pi of the states at a first detection of unknown state after period
// 1, the state probabilities Omega of each period, and within a period p and
// Delta, the chance that a detection ascertains the state.
inline constexpr int k_pi = 3, k_Omega = 4, k_p = 5, k_Delta = 6;

// The primary periods the model counts (none before the data were split
// into them); robust_periods::Walk gives their occasions in turn.
inline int periods(const ChprobContext& ctx) {
  return robust_periods::count(*ctx.model, *ctx.data);
}
// The share of state r of n in column `col` of parameter k (row 1 of its
// PIMs at (r, 1)): the states but the last read their own, the last takes
// what they leave, or 0 when they leave less (without a penalty: these
// shares are not the transitions of a step).
inline double share(const model::Pims& pims, const double* parm, int k, int r, int n, int g, int col) {
  if (r < n) return multistate::real(pims, parm, k, r, 1, g, 1, col);
  double sum = 0.0;
  for (int q = 1; q < n; ++q) sum += multistate::real(pims, parm, k, q, 1, g, 1, col);
  return std::max(0.0, 1.0 - sum);
}

// How a design reads the code of a detection.
struct Codes {
  // The code of a detection whose state was not ascertained, 0 for none.
  char unascertained = 0;
  // The codes the STRATA statement lists after those of the n states are
  // detections whose state was not ascertained (each its own code).
  bool codes_after_states = false;
  // A code that is neither latches "<refused_as> "<code>" <refused_because>"
  // (the data reader refuses such codes first).
  std::string_view refused_as, refused_because;
};

// What the cells of one primary period recorded.
struct Recorded {
  bool sampled = false;  // a cell other than "."
  int detections = 0;    // cells with a detection
  int state = 0;         // the state ascertained, 0 when none was
  // Bit u - 1 for each code u of a detection whose state was not
  // ascertained (1 for the one code of a design that has one).
  unsigned unascertained = 0;
};

// The reading of a detection's code: its state 1..n, n + u for code u of a
// detection whose state was not ascertained, 0 for a code of neither.
inline int code_of(const input::DataSet& data, const Codes& codes, int n, char c) {
  if (codes.unascertained != 0 && c == codes.unascertained) return n + 1;
  const int x = multistate::state_of(data, c);
  return x > n && !codes.codes_after_states ? 0 : x;
}

// The fatal conditions of read_period, latched: a code that is no state, and
// a second state in one period after `state`.
[[gnu::cold]] void refuse_code(ChprobContext& ctx, const Codes& codes, char c);
[[gnu::cold]] void refuse_second_state(ChprobContext& ctx, int state, char c);

// Reads the cells of period s that count (none when the animal was removed
// before it) into `out`. A code that is no state, or two states in the
// period, is latched as fatal and the call returns false (the history then
// has probability 0). Inline, for every history reads every period with it.
inline bool read_period(ChprobContext& ctx, std::span<const Cell2> histry, const robust_periods::Span& s, int n,
                        const Codes& codes, Recorded& out) {
  out = Recorded{};
  if (s.removed) return true;
  for (int o = s.begin; o <= s.last; ++o) {
    const char c = histry[static_cast<std::size_t>(o - 1)][0];
    if (c == '.') continue;
    out.sampled = true;
    if (c == '0') continue;
    ++out.detections;
    const int x = code_of(*ctx.data, codes, n, c);
    if (x < 1) {
      refuse_code(ctx, codes, c);
      return false;
    }
    if (x > n) {
      // Codes 1 and 2 each have their bit; any later code shares the third.
      out.unascertained |= x - n <= 2 ? 1u << (x - n - 1) : 4u;
    } else if (out.state == 0) {
      out.state = x;
    } else if (x != out.state) {
      // The data reader refuses such a history and lists its period.
      refuse_second_state(ctx, out.state, c);
      return false;
    }
  }
  return true;
}

// What a design with state uncertainty hands the chain for period m and
// state s, each at (m - 1) n + s - 1: the chance that the animal is seen in
// the period, that it is seen with its state ascertained, and that it is
// seen but never with its state ascertained.
struct Detections {
  const double* seen;
  const double* ascertained;
  const double* unascertained;
};

// The chain between the primary periods, kept in the thread's work space.
class Between {
 public:
  // A chain over the n states of the data (and one for the dead when
  // `dead`), with `rows` row vectors, for the history in group igroup.
  void start(const ChprobContext& ctx, int igroup, int n, bool dead, int rows = 1);
  state_chain::Chain& chain() { return chain_; }

  // The transition of the interval after primary period t, read in PIM row
  // f: survival S of the state of departure to the power of the interval's
  // length times the movement Psi (a negative remainder of a row of Psi
  // takes 0 and goes to the penalty), the rest to the dead state where the
  // chain has one.
  void interval(ChprobContext& ctx, const double* parm, int igroup, int f, int t);

  // With state uncertainty: row 0 at the first period f with a detection,
  // which recorded `cap` (a state, or above n a detection of unknown state).
  // A state is certain; a detection of unknown state in period 1 weighs the
  // states by Omega of the period and by `unascertained` (by state), over
  // their sum; one in a later period takes the shares pi of the period
  // before. False when the weights of period 1 sum to no more than 0: then
  // `none` says whether they are divided by that sum all the same.
  enum class NoWeight { divide, refuse };
  bool first_row(const ChprobContext& ctx, const double* parm, int igroup, int f, int cap,
                 const double* unascertained, NoWeight none);
  // With state uncertainty: row 0 carried from period f through period
  // `last`, each later period m observing what cap[m] says it recorded (0
  // nothing, a state, or above n a detection of unknown state); the sum of
  // the row at the end.
  double through(ChprobContext& ctx, const double* parm, int igroup, int f, int last, const int* cap,
                 const Detections& x);

 private:
  int n_ = 0;
  bool dead_ = false;
  multistate::Movements movements_;
  std::vector<double> psi_;
  state_chain::Chain chain_;
};

// The work space of a design with state uncertainty, kept in the thread's
// work space and grown once to the largest design met.
struct UncertainWork {
  Between between;  // the states, then the dead
  // By period m and state s at (m - 1) n + s - 1, as Detections reads them.
  std::vector<double> seen, ascertained, unascertained;
  // Per period from 1, what it recorded: 0 nothing, s the state ascertained,
  // above n a detection of unknown state.
  std::vector<int> cap;
  // Sized for n states over P periods, `ascertained` where the design keeps
  // it apart from `seen`.
  void size(int n, int P, bool with_ascertained) {
    const auto cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(P) + 1;
    multistate::sized(seen, cells);
    if (with_ascertained) multistate::sized(ascertained, cells);
    multistate::sized(unascertained, cells);
    if (cap.size() < static_cast<std::size_t>(P) + 1) cap.resize(static_cast<std::size_t>(P) + 1);
  }
};

}  // namespace closed_robust
