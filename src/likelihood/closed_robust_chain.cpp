// The primary periods, the decoding and the chain between the periods of the
// closed robust-design routines with several states (closed_robust_chain.h).
#include "likelihood/closed_robust_chain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "input/data_set.h"

namespace closed_robust {

void refuse_code(ChprobContext& ctx, const Codes& codes, char c) {
  ctx.latch.fatal_or_latch(std::string(codes.refused_as) + " \"" + std::string(1, c) + "\" " +
                           std::string(codes.refused_because));
}

// The state counts from 1 while the strata codes are indexed from 0, so state 2 names strata[1].
void refuse_second_state(ChprobContext& ctx, int state, char c) {
  ctx.latch.fatal_or_latch("Multiple strata within one primary session: \"" +
                           std::string(1, ctx.data->strata[static_cast<std::size_t>(state - 1)]) + "\" and \"" +
                           std::string(1, c) + "\".");
}

void Between::start(const ChprobContext& ctx, int igroup, int n, bool dead, int rows) {
  n_ = n;
  dead_ = dead;
  movements_.find(ctx.model->pims, k_Psi, igroup, n);
  multistate::sized(psi_, static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  // The dead take the last place, n + 1, so the live states keep their numbers 1 to n whether or
  // not the chain has a dead state.
  chain_.start(dead ? n + 1 : n, rows);
}

void Between::interval(ChprobContext& ctx, const double* parm, int igroup, int f, int t) {
  const model::Pims& pims = ctx.model->pims;
  multistate::movement_matrix(pims, ctx.penalty[1], movements_, parm, k_Psi, igroup, n_, f, t, 0.0, psi_.data());
  const double length = static_cast<double>(ctx.data->timint(ctx.data->period_end(t)));
  // With survival 0.9, an interval of length 2 and a movement of 0.25, the element is 0.81 * 0.25
  // = 0.2025, and the dead state receives 1 - 0.81 = 0.19.
  for (int a = 1; a <= n_; ++a) {
    const double survive = std::pow(multistate::real(pims, parm, k_S, a, 1, igroup, f, t), length);
    const double* move = psi_.data() + static_cast<std::size_t>(a - 1) * static_cast<std::size_t>(n_);
    double* to = chain_.transition_row(a);
    for (int b = 1; b <= n_; ++b) to[b - 1] = survive * move[b - 1];
    if (dead_) to[n_] = 1.0 - survive;
  }
  // Death is absorbing: without this one, an animal that died in an earlier interval would drop
  // out of the row's total.
  if (dead_) chain_.transition(n_ + 1, n_ + 1) = 1.0;
}

bool Between::first_row(const ChprobContext& ctx, const double* parm, int igroup, int f, int cap,
                        const double* unascertained, NoWeight none) {
  const model::Pims& pims = ctx.model->pims;
  if (cap <= n_) {
    chain_.unit(cap);
    return true;
  }
  double* row = chain_.row();
  // The shares pi start with period 2, so a first detection in period f reads column f - 1.
  if (f > 1) {
    for (int s = 1; s <= n_; ++s) row[s - 1] = share(pims, parm, k_pi, s, n_, igroup, f - 1);
    return true;
  }
  double sum = 0.0;
  for (int s = 1; s <= n_; ++s) {
    row[s - 1] = unascertained[s - 1] * share(pims, parm, k_Omega, s, n_, igroup, 1);
    sum += row[s - 1];
  }
  // A sum that is not a number also counts as no weight. Under NoWeight::divide a zero sum still
  // goes through the division, leaving 0/0 in the row, and the caller gets false.
  const bool some = sum > 0.0;
  if (!some && none == NoWeight::refuse) return false;
  for (int s = 1; s <= n_; ++s) row[s - 1] /= sum;
  return some;
}

double Between::through(ChprobContext& ctx, const double* parm, int igroup, int f, int last, const int* cap,
                        const Detections& x) {
  for (int t = f; t < last; ++t) {
    interval(ctx, parm, igroup, f, t);
    // What period t + 1 recorded: nothing (the dead see nothing either), the
    // state ascertained, or a detection of unknown state.
    const int c = cap[t + 1];
    // Period t + 1 starts at offset t * n in the detection arrays, as their periods count from 1.
    const std::size_t at = static_cast<std::size_t>(t) * static_cast<std::size_t>(n_);
    double* d = chain_.diagonal();
    if (c == 0) {
      for (int s = 1; s <= n_; ++s) d[s - 1] = 1.0 - x.seen[at + static_cast<std::size_t>(s - 1)];
    } else if (c <= n_) {
      // Clearing n + 1 entries takes in the dead state, so this needs a chain started with `dead`.
      // Only paths that are in state c at this period keep any probability.
      std::fill_n(d, n_ + 1, 0.0);
      d[c - 1] = x.ascertained[at + static_cast<std::size_t>(c - 1)];
    } else {
      for (int s = 1; s <= n_; ++s) d[s - 1] = x.unascertained[at + static_cast<std::size_t>(s - 1)];
      // A detection of unknown state still proves the animal alive.
      d[n_] = 0.0;
    }
    chain_.advance(0, d);
  }
  return chain_.total();
}

}  // namespace closed_robust
