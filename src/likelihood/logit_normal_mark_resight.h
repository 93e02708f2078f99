#pragma once
// Logit-normal mark-resight: each marked animal is resighted at each
// secondary occasion of a primary period with a probability whose logit is
// the period's mean plus the animal's normal random effect of standard
// deviation sigma, integrated by Gauss-Hermite quadrature. The quadrature
// pieces here are shared by the history probabilities, the terms of the
// unmarked counts and the derived resighting rates.
//
// Every deviation is used as it is, large ones too: the inverse logit
// saturates by itself, so nothing jumps at any value of sigma.
#include <algorithm>

#include "base/numeric_utilities.h"
#include "input/data_set.h"

namespace logit_normal {

inline constexpr double sqrt2 = 1.4142135623730951;
inline constexpr double sqrt_pi = 1.7724538509055159;  // the sum of the Gauss-Hermite weights

// The nodes in use: those the data reader set up for the data set.
inline int node_count(const input::DataSet& data) {
  return data.ghqv.allocated() && data.ghqw.allocated() ? std::min({data.nodes, data.ghqv.extent(), data.ghqw.extent()})
                                                         : 0;
}

// A deviation counts as zero when adding it to 1 changes nothing.
inline bool no_deviation(double s) { return s + 1.0 == 1.0; }

// The expected resighting probability of an animal whose logit mean is l:
// expit(l) without deviation, else the node sum over the random effect (0
// without nodes).
inline double expected_rate(const input::DataSet& data, double l, double s) {
  namespace sm = status_module;
  if (no_deviation(s)) return sm::expit(l);
  const int n = node_count(data);
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += sm::expit(l + s * sqrt2 * data.ghqv(i)) * data.ghqw(i);
  return sum / sqrt_pi;
}

// The expected product of one animal's rates at two occasions of a period,
// each a constant plus its resighting probability.
inline double expected_product(const input::DataSet& data, double la, double ca, double lb, double cb, double s) {
  namespace sm = status_module;
  if (no_deviation(s)) return (ca + sm::expit(la)) * (cb + sm::expit(lb));
  const int n = node_count(data);
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double shift = s * sqrt2 * data.ghqv(i);
    sum += (ca + sm::expit(la + shift)) * (cb + sm::expit(lb + shift)) * data.ghqw(i);
  }
  return sum / sqrt_pi;
}

}  // namespace logit_normal
