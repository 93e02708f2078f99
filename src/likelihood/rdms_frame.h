#pragma once
// The frame of the robust-design multi-state routines with state uncertainty
// (the data types of the family robust_multistate_uncertain): one history is
// split into its primary periods, each period's cells are decoded into one
// observation code, a within-primary model of the data type gives for every
// state the detection summaries of the period and the probability of the
// cells recorded there, and the periods are chained from the first sighting
// on through survival and transitions between the states.
//
// A data type of the family supplies only its within-primary model; the
// frame does the rest, the same for all of them:
// - the split of the occasions into the primary periods counted when the
//   data were read (the model's period lengths), the decoding of the cells and the
//   state composition Omega of each period;
// - the period's factor of the history probability from the model's
//   summaries: the probability of the recorded cells, weighted by Omega,
//   given at least one sighting in the period;
// - the chain between the periods, from the period of the first sighting to
//   the last one that counts, through S and Psi and the detection summaries;
//   a negative remainder of a Psi row becomes 0 and twice it goes into the
//   calling thread's penalty;
// - the chain within a period (PeriodChain, run_period): a model that is a
//   chain over the latent states of the period supplies its matrices only.
#include <span>
#include <string>

#include "base/records.h"
#include "likelihood/chprob.h"
#include "likelihood/state_chain.h"

namespace rdms {

// One primary period, as the frame hands it to the within-primary model.
struct Period {
  int iprimy = 0;  // the period, from 1
  int ifirst = 0;  // its first occasion
  int last = 0;    // its last occasion
  int iend = 0;    // the last occasion decoded: `last`, or earlier in a history cut short
  int nsec = 0;    // occasions of the period, last - ifirst + 1 (also when iend < last)
  int cap = 0;     // what the period recorded: 0 not seen, 1..n seen in that known state,
                   // n + 1 seen only with the unknown-state code
  int known = 0;   // the known state met in the period, 0 when none
};

// Whether state s (1..n) agrees with a period's observation code: every state
// agrees with a sighting whose state is unknown, only the known state with a
// known one, none with no sighting.
inline bool agrees(int cap, int s, int n) { return cap == s || cap == n + 1; }

// What the within-primary model writes for each state s = 1..n, at index
// s - 1 of each span.
struct Summaries {
  std::span<double> pstarms;   // seen at least once in the period
  std::span<double> pstarmss;  // seen at least once with the state ascertained
  std::span<double> pstaru;    // seen, but never with the state ascertained
  // The probability of the cells recorded in the period, for the states that
  // agree with its observation code; left alone for the others.
  std::span<double> recorded;
};

// A within-primary model: for the period of the history in group igroup,
// with the real parameters parm, the summaries of every state. It runs on
// the calling thread, keeps its work space to that thread and writes nothing
// else; a fatal condition goes through ctx.latch.fatal_or_latch, and
// then the model returns false (the history gets probability 0).
// Declared by its name alone as a WithinPrimaryRoutine.
using WithinPrimaryRoutine = bool(ChprobContext& ctx, const Period& period, std::span<const Cell2> histry, int igroup,
                                  const double* parm, const Summaries& out);
using WithinPrimary = WithinPrimaryRoutine*;

// Conditional shares from the cells 1..nsec-1 of row 1 of a PIM (the entry
// shares pent, the season-start shares alpha): of the animals for which the
// event has not happened before occasion c, the share for which it happens
// at c, clamped to 0..1; the last occasion takes the rest, unclamped, unless
// the shares already reached 1. With nsec = 1 the one share is 1 and the PIM
// is not read. out receives nsec values.
void conditional_shares(const Pim& shares, int nsec, const double* parm, double* out);

// The check that every row of a within-primary transition matrix sums to 1.
struct RowCheck {
  int isec = 0, istrta = 0, iprimy = 0, nsec = 0;
  bool debug = false;  // the DEBUG option: dump every matrix checked, never stop
  // The age-structured form: the check is entered only when the total of
  // the matrix misses its order, the entry and season-start shares are
  // printed first, and DEBUG alone does not enter it.
  bool shares_first = false;
  std::span<const double> bvector, avector;
};
// t: ndim by ndim, row by row (a chain's transition); rowsums: ndim values
// of work space. When the total misses ndim by more than 0.001 (or DEBUG is
// on, in the plain form) and a row misses 1 by more than 1e-5 (or DEBUG is
// on), the matrix is dumped on the listing, whole under the listing lock;
// then, without DEBUG, the run stops ("'A' matrix is not correctly
// configured.") through ctx.latch.fatal_or_latch and the check returns false.
bool rows_sum_to_one(ChprobContext& ctx, const RowCheck& check, const double* t, int ndim, double* rowsums);

// Within-primary matrices above this order are refused before any storage
// is asked for: a fatal error, not a wait for terabytes.
inline constexpr int largest_order = 1 << 13;

// The history probability of one history of a data type of the family, under
// the routine contract of likelihood/chprob.h, with the data type's
// within-primary model.
ChprobResult history_probability(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                 const double* parm, WithinPrimary model);

// What a within-primary model's declaration of its reads is asked about:
// state s (1..n) in the period (occasions ifirst .. iend decoded) of a
// history in group igroup, and the rows of the PIMs it reads from.
struct PeriodReads {
  const model::Pims& pims;
  const Period& period;
  int s, igroup;
  state_chain::Reads& reads;

  // The PIM of the parameter for the state, the period and the group.
  const Pim& pim(int parameter) const { return pims(parameter, s, period.iprimy, igroup); }
  // The occasions decoded, and the transitions between them.
  int used() const { return period.iend - period.ifirst + 1; }
  int moves() const { return std::min(used(), period.nsec - 1); }
  // Row r of the parameter's PIM, columns from .. to.
  void row(int parameter, int r, int from, int to) const { reads.row(pim(parameter), r, from, to); }
  // The reals conditional_shares reads from the parameter's PIM.
  void shares(int parameter) const { row(parameter, 1, 1, period.nsec - 1); }
};

// A within-primary model's declaration of its reads: the reals the model may
// read for the state of `at`, whatever their values, added to at.reads. It
// is asked only for periods with an occasion decoded.
using WithinPrimaryReadsRoutine = void(const PeriodReads& at);
using WithinPrimaryReads = WithinPrimaryReadsRoutine*;

// The reals history_probability may read for a record (a ChprobReadsFn of
// the family, under the contract of likelihood/chprob.h): Omega of every
// period processed, what the data type's within-primary model declares for
// each state in those of them with an occasion decoded, and for the chain
// between the periods S and the given movements of every state in the row of
// the first period with a sighting over the intervals of the chain, with pi
// of the period before it when that sighting left the state unknown.
int history_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
                  WithinPrimaryReads model);


// ---- The chain within a primary period ----
//
// Every within-primary model of the family is a chain over the latent states
// of an animal of one known state in one period (not yet entered, present
// for so long, in its season or not, departed). Three row vectors go through
// it side by side, occasion by occasion: never seen so far, never seen with
// the state ascertained, and the cells recorded. All three move by the same
// transition and are then scaled by their own diagonal of the occasion's
// detection. The driver (run_period) does this for every model; a model
// supplies its chain: the distribution at the first occasion, the transition
// after each occasion but the last, and the detection of each occasion.

// The detection of one occasion for each state of the chain, at [state - 1].
// The driver sets every state to "not seen" (seen, ascertained and unknown
// 0; missed and unascertained 1) when the chain of a state starts and at an
// occasion where nobody looked; at the others the model writes the states an
// animal can be seen in over what it wrote at the occasion before, so it
// writes at each occasion at least the states it wrote at the one before.
struct Detection {
  double* seen;           // seen at the occasion
  double* missed;         // not seen
  double* unascertained;  // not seen with the state ascertained
  double* ascertained;    // seen with the state ascertained (the known state's code)
  double* unknown;        // seen with the unknown-state code
};

// A within-primary model as a chain, for one period of one history: it is
// made for the call of the model and lives on the calling thread. The
// parameters are the family's: p (PIM 5), Delta (6), pent (7), Phi (8),
// and with season effects alpha (9) and c (10), each by state and period.
class PeriodChain {
 public:
  PeriodChain(const ChprobContext& ctx, const Period& period, int igroup, const double* parm)
      : period(period), pims_(ctx.model->pims), igroup_(igroup), parm_(parm) {}
  PeriodChain(const PeriodChain&) = delete;
  PeriodChain& operator=(const PeriodChain&) = delete;
  virtual ~PeriodChain() = default;

  // The order of the chain of a period of nsec occasions; 0 for one too long
  // to be held, which the driver refuses with the message refusal(nsec): by
  // default that there is not memory enough for the model's `arrays`.
  virtual int order(int nsec) const = 0;
  virtual std::string refusal(int nsec) const;
  // The distribution at the first occasion, into v (every state at 0).
  virtual void initial(double* v) const = 0;
  // The transition from occasion isec to isec + 1 (isec < nsec), into the
  // chain's transition matrix, at 0 when called.
  virtual void transition(state_chain::Chain& chain, int isec) const = 0;
  // The detection of occasion isec, where someone looked.
  virtual void detection(int isec, const Detection& d) const = 0;

  // Starts the chain of state s (1..n): its PIMs and shares.
  void begin(int s);

  // How the driver checks each transition (rows_sum_to_one).
  enum class Check { none, plain, shares_first };
  Check check = Check::none;
  // The share seen but never ascertained from the totals of the chain (never
  // ascertained less never seen) rather than as seen less ascertained. The
  // two are the same share to rounding; each model keeps the form it has
  // always had.
  bool unascertained_from_totals = false;
  // The conditional entry and season-start shares of the state begun
  // (conditional_shares), nsec of each: the driver's work space.
  double* entry = nullptr;
  double* season = nullptr;

 protected:
  const Period& period;
  bool seasons = false;          // the model has season effects (alpha and c)
  const char* arrays = nullptr;  // its work arrays, as a refusal names them
  // The PIMs of the state begun.
  const Pim* p = nullptr;
  const Pim* delta = nullptr;
  const Pim* phi = nullptr;
  const Pim* c = nullptr;
  // The real parameter number `index`.
  double real(int index) const { return parm_[index - 1]; }

 private:
  const model::Pims& pims_;
  int igroup_;
  const double* parm_;
};

// The within-primary model `model` of the period (a WithinPrimary's work):
// for every state s = 1..n the chain from the first occasion to the last one
// decoded, giving the summaries. False after a fatal condition.
bool run_period(ChprobContext& ctx, const Period& period, std::span<const Cell2> histry, PeriodChain& model,
                const Summaries& out);

// A WithinPrimary on the chain Model (a PeriodChain made from the call's
// context, period, group and parameters).
template <class Model>
bool within_primary(ChprobContext& ctx, const Period& period, std::span<const Cell2> histry, int igroup,
                    const double* parm, const Summaries& out) {
  Model model(ctx, period, igroup, parm);
  return run_period(ctx, period, histry, model, out);
}

// A within-primary model as the family's routines take it: the chain of its
// periods and its declaration of what they read (the model's static reads).
struct WithinPrimaryModel {
  WithinPrimary chain;
  WithinPrimaryReads reads;
};
template <class Model>
inline constexpr WithinPrimaryModel model_of{within_primary<Model>, Model::reads};

}  // namespace rdms
