#pragma once
// What one evaluation of the objective owns while it runs: for each thread
// of its history sum, the context handed to every routine call on that
// thread (work spaces and penalty accumulator) and the thread's copy of the
// model for designs that change from record to record. Made once per
// evaluation, before any record is summed, so nothing is allocated per
// history beyond a thread's first use of a work space.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include "base/farray.h"
#include "base/parallel_region.h"
#include "likelihood/chprob.h"

struct EvaluationThread {
  ChprobContext call;
  // The model as the thread's records see it (refreshed per chunk).
  FArray<double, 2> design;
  std::vector<double> beta, parm;
};

// The records first .. end - 1 of a sum shared record by record: the calling
// thread takes them alone while the sum looks too cheap to wake the others.
// After a tenth of a millisecond the rest is judged by the records done so
// far: when it would take less than a fifth of a millisecond more, the
// calling thread finishes alone; otherwise the others are woken at once.
// Returns the first record not taken (end when all were).
template <class Record>
int alone_while_cheap(int first, int end, Record&& one_record) {
  using clock = std::chrono::steady_clock;
  const auto began = clock::now();
  int next = first;
  while (next < end) {
    one_record(next++);
    const auto spent = clock::now() - began;
    if (spent < std::chrono::microseconds(100)) continue;
    const auto rest = spent / (next - first) * (end - next);
    if (rest >= std::chrono::microseconds(200)) break;
  }
  return next;
}

class Evaluation {
 public:
  // One thread for each the parallel regions of the sum may run, every
  // context reading the model the evaluation computes and writing its
  // DEBUG lines to the job's listing.
  Evaluation(base::Listing& listing, const model::Model& model)
      : listing_(listing), model_(model), threads_(static_cast<std::size_t>(std::max(1, omp_get_max_threads()))) {
    for (EvaluationThread& t : threads_) {
      t.call.bind(listing_, model_);
      contexts_.push_back(&t.call);
    }
  }
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  // The state of the calling thread (thread 0 outside a parallel region).
  EvaluationThread& this_thread() { return threads_[static_cast<std::size_t>(omp_get_thread_num())]; }
  // The context of routine calls made on the calling thread.
  ChprobContext& context() { return this_thread().call; }
  const model::Model& model() const { return model_; }
  // The job's listing the contexts write their DEBUG lines to.
  base::Listing& listing() const { return listing_; }
  // How many threads the parallel regions of the sum may run: the job's
  // thread count, which it gives the OpenMP runtime.
  int threads() const { return static_cast<int>(threads_.size()); }
  // Once a parallel region of the sum has closed: a fatal condition a
  // worker met ends the run, then the warnings they met are written.
  void raise_latched() {
    for (EvaluationThread& t : threads_) t.call.latch.raise_error();
    for (EvaluationThread& t : threads_) t.call.latch.raise_warnings(listing_);
  }
  // Runs `work` on every thread in one parallel region (its loops share
  // out their iterations with `omp for`), the floating-point flags of the
  // workers raised again on the calling thread; then a fatal condition
  // latched in the region is raised.
  template <class Work>
  void on_all_threads(Work&& work) {
    base::on_every_thread(work);
    raise_latched();
  }
  // The contexts of every thread, for what the calling thread gathers from
  // them after the parallel regions.
  std::span<ChprobContext* const> contexts() const { return contexts_; }

 private:
  base::Listing& listing_;
  const model::Model& model_;
  std::vector<EvaluationThread> threads_;
  std::vector<ChprobContext*> contexts_;
};
