#pragma once
// The probability of a dead-recovery history given survival and reporting
// per period, shared by the Seber routine and its mixture and
// random-effects forms, so all compute the same operations in the same order.
#include <span>

#include "base/records.h"
#include "likelihood/chprob.h"
#include "model/data_module.h"
#include "input/data_set.h"

// What a dead-recovery history says: released at occasion f and, when
// recovered, recovered dead in period l (from occasion l to l + 1).
struct DeadRecoveryHistory {
  int f = 0;
  int l = 0;
  bool recovered = false;
};

inline DeadRecoveryHistory dead_recovery_history(const input::DataSet& data, std::span<const Cell2> histry) {
  DeadRecoveryHistory h;
  h.f = input::first1(data, histry);
  h.l = input::last1(data, histry);
  h.recovered = h.l >= 1 && histry[static_cast<std::size_t>(h.l - 1)][1] != '0';
  return h;
}

// s(j): survival over period j (raised to its length where the routine
// says so); r(j): reporting of an animal dead in period j. Recovered in
// period l: s(f) ... s(l - 1) (1 - s(l)) r(l); never recovered: one minus
// the chance of a recovery in some period from f to the last, n. Products
// and the sum run from period f upward.
template <class S, class R>
inline double dead_recovery_probability(const DeadRecoveryHistory& h, int n, S s, R r) {
  if (h.recovered) {
    double p = 1.0;
    for (int j = h.f; j < h.l; ++j) p *= s(j);
    return p * (1.0 - s(h.l)) * r(h.l);
  }
  double m = 0.0, alive = 1.0;
  for (int j = h.f; j <= n; ++j) {
    const double sj = s(j);
    m += alive * (1.0 - sj) * r(j);
    alive *= sj;
  }
  return 1.0 - m;
}
