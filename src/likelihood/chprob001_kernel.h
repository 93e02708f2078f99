#pragma once
// The forward recursion of live recaptures, shared by chprob001 and the
// history sum's own loop over the compact layout, so both compute the same
// operations in the same order: the same bits.
#include <algorithm>
#include <cmath>

#include "driver/status_module.h"
#include "likelihood/chprob.h"

// Steps from .. to - 1 of the recursion over (alive and in the study, dead
// or gone), from the state (a, d) before step `from`. Step j reads survival
// real phi(j) over interval j (to the power interval(j) when the intervals
// are unequal) and, when code(j) (the first character of the cell of
// occasion j + 1) is '1' or '0', capture real p(j); phi and p give indices
// into parm (from 0). With a trail, the state before step j is kept in
// trail[2j] and trail[2j + 1], so a later run can start again from there.
template <class Phi, class P, class Code, class Interval>
inline void live_recapture_steps(int from, int to, Phi phi, P p, Code code, Interval interval, bool unequal,
                                 const double* parm, double& a, double& d, double* trail = nullptr) {
  for (int j = from; j < to; ++j) {
    if (trail) {
      trail[2 * j] = a;
      trail[2 * j + 1] = d;
    }
    double s = parm[phi(j)];
    if (unequal) s = std::pow(s, static_cast<double>(interval(j)));
    double oa = 1.0, od = 1.0;
    const char c = code(j);
    if (c == '1') {
      oa = parm[p(j)];
      od = 0.0;
    } else if (c == '0') {
      oa = 1.0 - parm[p(j)];
    }
    const double alive = a * s * oa;
    d = (a * (1.0 - s) + d) * od;
    a = alive;
  }
}

// The result of a history of probability p. A probability that is not a
// number keeps its logarithm not a number, so the objective shows it
// instead of a finite floor.
inline ChprobResult live_recapture_result(double p) {
  return {p, std::isnan(p) ? p : std::log(std::max(status_module::minlog, p))};
}
