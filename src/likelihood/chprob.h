#pragma once
// The history-probability routines: one per data type that has its own,
// the shared chprob with one arm per family for the others, all reached
// through the model's chosen routine (model::ChosenRoutines) with one signature. Each data type's
// routine is registered in registry/data_type_routines.cpp.
//
// Contract of a routine:
// - histry: the noccas two-character cells of one history; ihist: its record
//   number (1 for the work history of phase 2); igroup: the group; lost: 1
//   for the record's lost-on-capture frequency, 0 for its observed one;
//   parm: the real parameters of the model (for this record when the design
//   uses individual covariates or design functions).
// - Result: the probability p of the history and ln(max(p, minlog)).
//   A p of 0 or below minlog is not an error; its log is ln(minlog). A p that
//   is not a number keeps a logarithm that is not a number, so the objective
//   shows the failed model instead of a finite floor.
// - ctx: the calling thread's context, the only thing the routine writes:
//   its work spaces (ctx.work, kept from call to call) and its penalty.
// - It is called from several threads at once, each with its own context.
//   It reads only its arguments and data that nothing writes during an
//   evaluation; its work space comes from ctx and is not allocated per call
//   on the hot path. It writes no shared state and never stops the run: a fatal
//   condition goes through ctx.latch.fatal_or_latch, which stops the run
//   on the main thread once the sum is done, and the call returns p = 0.
// - It never clears the penalty accumulator: a multinomial cell computed as
//   one minus the others that comes out negative takes the value its family
//   gives it and twice the negative remainder is added to cell 2 of
//   ctx.penalty.
// - The same arguments give the same result to the bit, add the same penalty
//   and raise the same floating-point flags: the history sum computes a record
//   once for the beta vectors that leave the reals it reads unchanged.
//
// Which reals a record reads (the routine's declaration, optional, registered
// beside the routine as .reads):
// - A ChprobReadsFn of a routine writes into `reals` the numbers (from 1) of
//   the real parameters that the routine may read for the history in group
//   igroup with the lost-on-capture flag `lost`, whatever their values, and
//   returns how many there are (in any order, repeats allowed). When the
//   count exceeds reals.size() only the count is returned, and the caller
//   takes it that the routine reads them all.
// - A routine's result must not depend on any real outside its list; the
//   history sum relies on it and takes the result at one beta vector for
//   every vector that changes none of the listed reals.
// - A routine that declares nothing reads every real parameter.
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "base/listing.h"
#include "base/records.h"
#include "model/model_object.h"
#include "model/transform_work.h"

struct ChprobResult {
  double p;
  double logp;
};

// The work spaces of one thread's calls: one object of each type a routine
// asks for, made on its first use and kept for the calls after it, so the
// history sum allocates nothing per history once each thread has started.
class WorkSpaces {
 public:
  template <class W>
  W& get() {
    const void* key = &Key<W>::id;
    for (Slot& s : slots_)
      if (s.key == key) return *static_cast<W*>(s.object.get());
    slots_.push_back({key, Owned(new W(), [](void* object) { delete static_cast<W*>(object); })});
    return *static_cast<W*>(slots_.back().object.get());
  }

 private:
  // One address per work-space type.
  template <class W>
  struct Key {
    static constexpr char id = 0;
  };
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  struct Slot {
    const void* key;
    Owned object;
  };
  std::vector<Slot> slots_;
};

// Sums over an abundance that reached their bound before their tolerance,
// by abundance distribution.
struct CutSums {
  bool negbin = false;
  bool poisson = false;
};

// What a call of a routine may write: its thread's penalty accumulator,
// work spaces, latch and cut sums. The caller owns it (one per thread of an
// evaluation) and hands it to every call on that thread.
struct ChprobContext {
  // Cell 1 (index 0) holds the caller's bound penalties, cell 2 (index 1)
  // what a routine adds during a call (historically `penlty`).
  std::array<double, 2> penalty{};
  WorkSpaces work{};
  // The transform from betas to reals of this thread's records.
  model::TransformWork transform{};
  // false leaves the first occasion's term out of the terms beyond the
  // history sum that have one (historically `phase3`); every evaluation
  // of the program keeps it.
  bool first_occasion_term = true;
  // The model the calls compute, read only (the shared routine takes its arm
  // from it); set by the owner before the first call.
  const model::Model* model = nullptr;
  // The data set the model is built over (the model's own), read only; set
  // with the model.
  const input::DataSet* data = nullptr;
  // The job's listing, for the routines' DEBUG lines (written whole under
  // its lock); set by the owner with the model.
  base::Listing* listing = nullptr;
  // The job's DEBUG switch: the routines write their diagnostic lines (the
  // owner sets it from the model).
  bool debug = false;
  // A fatal condition or a warning met inside a parallel region, raised by
  // the code that opened the region once it has closed.
  status_module::WorkerLatch latch{};
  // The sums the routine cut on this thread since the evaluation last
  // reported them.
  CutSums cut_sums{};

  // Sets what the calls read: the model, its data set and DEBUG switch, and
  // the listing their DEBUG lines and warnings go to. Every owner binds its
  // context before the first call, so no routine meets a null one.
  void bind(base::Listing& to, const model::Model& computed) {
    listing = &to;
    model = &computed;
    data = computed.data_set;
    debug = computed.debug;
  }
};

// The scans the shared routine makes of every history before its arm runs.
struct ChprobScans {
  int first1;  // first live encounter or release, 0 when none
  int last1;   // last cell neither "00" nor ".0", 0 when none
  int lastlc;  // last live encounter, 0 when none
};

// An arm of the shared routine chprob (ChprobArm): the family's part of the
// history probability, under the same contract as a routine of its own.
