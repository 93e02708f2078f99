// Live recaptures: the probability of what was seen after the first release.
#include <cmath>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

ChprobResult chprob001(std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost, const double* parm) {
  const int f = dm::first1(histry);
  const int e = lost != 0 ? dm::lastlc(histry) : dm::lastsm(histry);
  double p = 1.0;
  if (f < e) {
    const auto& phi_row = dm::pim2(1, 1, 1, igroup).pimrows(f).col;
    const auto& p_row = dm::pim2(2, 1, 1, igroup).pimrows(f).col;
    const bool unequal_intervals = sm::timevy != 0;
    // Forward recursion over (alive and in the study, dead or gone).
    double a = 1.0, d = 0.0;
    for (int j = f; j < e; ++j) {
      double s = parm[phi_row(j) - 1];
      if (unequal_intervals) s = std::pow(s, static_cast<double>(dm::timint(j)));
      double oa = 1.0, od = 1.0;
      const char c = histry[static_cast<std::size_t>(j)][0];
      if (c == '1') {
        oa = parm[p_row(j) - 1];
        od = 0.0;
      } else if (c == '0') {
        oa = 1.0 - parm[p_row(j) - 1];
      }
      const double alive = a * s * oa;
      d = (a * (1.0 - s) + d) * od;
      a = alive;
    }
    p = a + d;
  }
  // A probability that is not a number keeps its logarithm not a number, so
  // the objective shows it instead of a finite floor.
  return {p, std::isnan(p) ? p : std::log(std::max(sm::minlog, p))};
}
