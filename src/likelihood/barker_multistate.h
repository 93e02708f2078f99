#pragma once
// What the multi-state Barker and hidden-Markov routines share: the PIM cells
// they read, the rows of cells of which one takes what the others leave, the
// state-assignment matrices of the designs with state uncertainty, the codes
// of the history cells, and the one driver of the Barker designs with the
// lines it writes.
//
// The Barker designs carry a row vector over 2n + 1 states on a state chain
// (alive in live state s = 1..n; newly dead, having died in state s in the
// interval just past: n + s; dead for longer: 2n + 1) through one step per
// interval j (occasion j to j + 1; the interval that opens at the last
// occasion is the period after it). The observations of a step are the
// second character of cell j (resighting or recovery in the interval) and
// the first character of cell j + 1 (capture at the next occasion).
//
// The driver (probability, reads) runs those steps for every Barker design.
// A design supplies two things: what its codes record (a Recording: the
// classes of its codes, the first row of an animal first captured without
// its state, what each kind of encounter records of the state), and the
// order of the events of its interval (an Interval: the transition of a step
// and the observation factors of the step's codes).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/farray.h"
#include "base/records.h"
#include "input/data_set.h"
#include "input/state_codes.h"
#include "likelihood/chprob.h"
#include "likelihood/state_chain.h"

namespace barker_ms {

// The codes of history cells, as the data were checked with them.
using state_codes::classify_uncertain;
using state_codes::code_of;
using state_codes::UncertainCode;

// ---- PIM cells ------------------------------------------------------------------

// The PIM of slot P at (a, b) for group g when the model gives it (an element
// of the PIMs with at least one row), nullptr otherwise, an element outside them
// included.
const Pim* given(const model::Pims& pims, int slot, int a, int b, int g);

// The real parameter in row `row`, column `col` of a PIM.
inline double real_of(const Pim& pim, int row, int col, const double* parm) {
  return parm[pim.pimrows(row).col(col) - 1];
}

// ---- rows with a remainder --------------------------------------------------------

// Floors of a remainder that comes out negative.
inline constexpr double floor_positive = 2.220446049250313e-16;  // transition rows of the Barker designs
inline constexpr double floor_zero = 0.0;                        // everything else

// One row of m cells (cell k at out[(k - 1) * stride]): cell k takes the real
// of its PIM when `pim(k)` gives one, the others are 0, and the last cell
// without a PIM takes 1 minus the sum of the cells with one (the kernel's
// remainder, `floor` when it comes out negative). A row in which every cell
// has a PIM has no remainder cell and is used as it is.
template <class PimOf>
void fill_row(double& penalty, double* out, int stride, int m, PimOf pim, int row, int col, const double* parm,
              double floor) {
  double sum = 0.0;
  int left = 0;
  for (int k = 1; k <= m; ++k) {
    const Pim* q = pim(k);
    double v = 0.0;
    if (q) {
      v = real_of(*q, row, col, parm);
      sum += v;
    } else {
      left = k;
    }
    out[static_cast<std::ptrdiff_t>(k - 1) * stride] = v;
  }
  if (left == 0) return;
  out[static_cast<std::ptrdiff_t>(left - 1) * stride] = state_chain::remainder(penalty, sum, floor);
}

// The transitions of interval j of group g for animals first captured at f:
// psi(l, k) from the PIMs (slot, l, k), row f, column j, each row completed
// by its remainder (floor `floor`).
void transitions(ChprobContext& ctx, FArray<double, 2>& psi, int slot, int g, int f, int j, const double* parm,
                 double floor);

// A state-assignment matrix M (n x (E + 1)): M(s, e) is the probability that
// an animal in true state s is recorded with event e (e <= E, code number
// base + e, PIM (slot, base + e, s)) or with its own state (e = E + 1, PIM
// (slot, s, s)); row f, column j; each row completed by its remainder
// (floor 0). Without events every entry is 1 and nothing is read. With
// the context's debug switch on, a build from PIMs is written after the label.
void state_assignment(ChprobContext& ctx, FArray<double, 2>& m, int slot, int base, int events, int g, int f, int j,
                      const double* parm, std::string_view label);

// An array of the given extents, allocated only when it has others: the
// thread's work spaces grow to the largest design met and stay.
inline void fit(FArray<double, 1>& a, int m) {
  if (!a.allocated() || a.extent() != m) a.allocate(m);
}
inline void fit(FArray<double, 2>& a, int rows, int cols) {
  if (!a.allocated() || a.extent(1) != rows || a.extent(2) != cols) a.allocate(rows, cols);
}

// A value per state, from 1: what a step computes for each state, reached
// more cheaply than through an FArray's bounds.
struct PerState {
  std::vector<double> v;
  double& operator()(int s) { return v[static_cast<std::size_t>(s - 1)]; }
  double operator()(int s) const { return v[static_cast<std::size_t>(s - 1)]; }
};
inline void fit(PerState& a, int n) {
  if (a.v.size() != static_cast<std::size_t>(n)) a.v.resize(static_cast<std::size_t>(n));
}

// ---- the Barker designs -----------------------------------------------------------

// The parameter slots of the Barker designs (176, 179, 180), in their order.
enum Slot { S = 1, Psi, P, R, Rp, Rr, Delta, Rho, Rhop, B, Pi };

// The class of a code as a step reads it. The design with the state recorded
// or not (176) reads its "U" as its one capture event at a capture and as its
// one resighting event in an interval, and its "u" as its one recovery event.
using Code = UncertainCode;

// The kinds of encounter, each with what it records of the state.
enum class Encounter { capture, resighting, dead_resighting, recovery };

// The state-assignment matrices of a step of the designs with events: the
// probability that each kind of encounter records event e of an animal in
// true state s (column e) or its own state (the last column), at captures
// (delta), live resightings (rho), resightings of the dead (rhop) and
// recoveries (bpar).
struct Records {
  FArray<double, 2> delta, rho, rhop, bpar;
};

// Step j of the cohort f of group g, over n states and T occasions: its
// codes and the reals it reads.
struct Step {
  const model::Pims& pims;
  const double* parm;
  int n, T, g, f, j;
  char dl1 = ' ', dl2 = ' ';  // the encounter in the interval; the capture at its end ("." after the last occasion)
  Code a{}, b{};              // their classes
  // The real of slot `slot` for state s in this step.
  double real(int slot, int s) const { return real_of(pims(slot, s, 1, g), f, j, parm); }
};

// What a step's codes came to: a code that fits no outcome (every factor of
// the step is 0), a dead recovery (the history ends with the step).
struct Outcome {
  bool valid = true;
  bool recovered = false;
};

// The observation factors of a step whose transitions come last: for an
// animal in state l at occasion j that is in state k at j + 1,
// left(l) * right(k); for one that dies in state l, dead(l); for one dead
// before, gone.
struct StepFactors {
  PerState left, right, dead;
  double gone = 0.0;
};

// The work space of one thread, sized once for the data set and reused.
struct Work {
  state_chain::Chain chain;  // the 2n + 1 states
  PerState s;                // survival of each state in the step
  FArray<double, 2> psi;     // the step's transitions
  Records records;
  StepFactors step;             // the observations of a step, transitions last
  double* observed = nullptr;   // the observations of a step, transitions first: the chain's diagonal
  int n = 0;
  // Sizes the arrays for n states and the event counts (record matrices of
  // n x (E + 1)); nothing is allocated when they fit already.
  void size(int states, int ep, int er, int ed);
};
Work& work(ChprobContext& ctx);

// What the codes of a design record.
class Recording {
 public:
  // ep, er, ed: the events of captures, resightings and recoveries (the
  // columns of the record matrices before the state's own). routine: the
  // routine's name on entering with DEBUG; the designs with events write it,
  // each step's codes, each row as a matrix and the occasion of a code that
  // fits no outcome. Empty for the design with the state recorded or not,
  // which writes none of these and each row on one line.
  Recording(int ep, int er, int ed, std::string_view routine) : ep(ep), er(er), ed(ed), routine(routine) {}
  virtual ~Recording() = default;

  // The class of code c at a capture (the first character of a cell) and at
  // an encounter in an interval (the second character).
  virtual Code capture(const input::DataSet& data, char c) const = 0;
  virtual Code encounter(const input::DataSet& data, char c) const = 0;
  // The column of the PIMs of Pi of an animal first captured with the
  // capture event of code c.
  virtual int shares_column(const input::DataSet& data, char c) const = 0;
  // The first row of such an animal over n states: the shares of the
  // states, from the PIMs Pi (s, column) of group g, row 1, column f.
  virtual void shares(ChprobContext& ctx, state_chain::Chain& chain, int n, int column, int g, int f,
                      const double* parm) const = 0;
  // Builds the record matrices the step reads, for a design that has them.
  virtual void records(ChprobContext& ctx, Records& r, const Step& st) const = 0;
  // What an encounter of the step records of an animal in true state s: the
  // probability of its event e, or of its own state (e = 0).
  virtual double recorded(Encounter at, const Step& st, const Records& r, int s, int e) const = 0;
  // The reals of the record matrices of the steps f .. last of the cohort f
  // of group g, those of captures to `before` (the last step before the
  // last occasion).
  virtual void record_reads(state_chain::Reads& list, const model::Pims& pims, int n, int g, int f, int last,
                            int before) const = 0;

  const int ep, er, ed;
  const std::string_view routine;
};

// The codes of the designs with state uncertainty (179, 180): the states,
// their dead forms, and the events of each kind, recorded with the
// probabilities of the state-assignment matrices of Delta, rho, rho' and b;
// an animal first captured with an event starts from the shares Pi of that
// event, which sum to what they sum to.
class Uncertain final : public Recording {
 public:
  Uncertain(const input::DataSet& data, std::string_view routine)
      : Recording(data.neventsp, data.neventsbr, data.neventslr, routine) {}
  Code capture(const input::DataSet& data, char c) const override;
  Code encounter(const input::DataSet& data, char c) const override;
  int shares_column(const input::DataSet& data, char c) const override;
  void shares(ChprobContext& ctx, state_chain::Chain& chain, int n, int column, int g, int f,
              const double* parm) const override;
  void records(ChprobContext& ctx, Records& r, const Step& st) const override;
  double recorded(Encounter at, const Step& st, const Records& r, int s, int e) const override;
  void record_reads(state_chain::Reads& list, const model::Pims& pims, int n, int g, int f, int last,
                    int before) const override;
};

// The order of the events of an interval: the step's transition and the
// observation factors of its codes.
class Interval {
 public:
  virtual ~Interval() = default;
  // Whether the animal moves in the period after the last occasion (the
  // transitions of that step are read) or keeps its state there.
  virtual bool moves_after_last() const = 0;
  // The DEBUG lines of the transitions of step j (w.psi, w.s).
  virtual void write_transitions(base::Listing& listing, const Work& w, int j) const = 0;
  // The observation factors of the step's codes, with what the design's
  // encounters record.
  virtual Outcome observe(const Step& st, const Recording& codes, Work& w) const = 0;
  // Their DEBUG line (the history, then the step's codes and the factors).
  virtual void write_observation(base::Listing& listing, std::span<const Cell2> histry, const Step& st,
                                 const Work& w) const = 0;
  // The chain through the step: its row times the step's transition, with
  // the observations.
  virtual void advance(Work& w) const = 0;
};

// Transitions last (176, 179): in each interval the animal is resighted or
// recovered in the state it held at the start, survives in it (S) or dies,
// moves (Psi), and is captured at the next occasion in its new state. In the
// period after the last occasion it keeps its state. The observations
// depend on the state before the transition and on the state after it, so
// they go into the step's transition, outcome by outcome.
class TransitionsLast final : public Interval {
 public:
  bool moves_after_last() const override { return false; }
  void write_transitions(base::Listing& listing, const Work& w, int j) const override;
  Outcome observe(const Step& st, const Recording& codes, Work& w) const override;
  void write_observation(base::Listing& listing, std::span<const Cell2> histry, const Step& st,
                         const Work& w) const override;
  void advance(Work& w) const override;
};

// The probability of a history given its first capture (and its recorded
// code), by the steps f .. last of the design; an animal lost on capture
// leaves at its last live capture, so its last step is the one that ends
// there.
ChprobResult probability(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                         const Recording& codes, const Interval& order);

// The reals of the steps f .. last of the cohort f: survival, resighting and
// recovery in every step, capture before the last occasion, transitions
// where the design reads them, what is recorded at each encounter, and the
// shares of the states of a first capture with an event.
int reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
          const Recording& codes, const Interval& order);

// Pieces of the observation factors of both orders. Whether nothing is
// seen at the step's end (no capture, or no sampling).
inline bool nothing_after(const Step& st) { return st.b.kind == Code::unseen || st.b.kind == Code::not_sampled; }
// Whether the codes fit an outcome of an animal not recovered in the step:
// an encounter in the interval that is nothing, a resighting event or a
// state, and a capture at its end that is nothing, a capture event or a
// state.
inline bool fits_alive(const Step& st) {
  if (st.a.kind != Code::unseen && st.a.kind != Code::resighting_event && st.a.kind != Code::state) return false;
  return nothing_after(st) || st.b.kind == Code::capture_event || st.b.kind == Code::state;
}
// The factor of a dead recovery in the step of an animal that died in state
// s: what is recorded of it (its state or the event) times the recovery; 0
// for a state other than the one recorded.
inline double recovery(const Step& st, const Recording& codes, const Records& r, int s) {
  if (st.a.kind == Code::dead)
    return s == st.a.index ? codes.recorded(Encounter::recovery, st, r, s, 0) * st.real(Rr, s) : 0.0;
  return codes.recorded(Encounter::recovery, st, r, s, st.a.index) * st.real(Rr, s);
}

// ---- listing lines ------------------------------------------------------------------

// The history as its cells, two characters each, on one line.
std::string history_text(std::span<const Cell2> histry);

// The two lines of a step code that fits no row: the history, then the code
// and its numbers (and the occasion when `occasion` > 0), written together
// in one write, so no other line comes between them.
void write_code_error(base::Listing& listing, std::span<const Cell2> histry, char dl1, char dl2, int kstrta, int lstrta, int occasion);

// The DEBUG lines of a step's transitions (PSIMATRIX MATRIX) and of its
// observation factors: the history, then the codes and the factors (PVECTOR).
void write_psi(base::Listing& listing, const FArray<double, 2>& psi);
void write_pvector(base::Listing& listing, std::span<const Cell2> histry, char dl1, char dl2,
                   std::span<const double> factors);

// The result of a probability p: p and ln(max(minlog, p)); a p that is not a
// number keeps a logarithm that is not a number.
inline ChprobResult result_of(double p) { return state_chain::result(p); }

}  // namespace barker_ms
