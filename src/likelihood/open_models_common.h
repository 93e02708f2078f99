#pragma once
// Pieces shared by the open-population arms with latent classes or random
// effects: the reals of their PIMs, the live-recapture value of one history
// from its cohort's survival and capture, the Link-Barker entry factor, and
// the Gauss-Hermite levels and node transforms.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "base/numeric_utilities.h"
#include "base/records.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "model/model_object.h"

namespace open_models {

// The real at row r, column j of the PIM of parameter `position` of the group.
inline double real_at(const model::Pims& pims, const double* parm, int position, int igroup, int r, int j) {
  return parm[pims(position, 1, 1, igroup).pimrows(r).col(j) - 1];
}

// The length of time interval i.
inline double interval(const input::DataSet& data, int i) { return static_cast<double>(data.timint(i)); }

// The nodes of the Gauss-Hermite rule in use: those the data reader set up.
inline int node_count(const input::DataSet& data) {
  return data.ghqv.allocated() ? std::min(data.nodes, data.ghqv.extent()) : 0;
}

// A survival-type value over an interval of length t. Most studies have
// intervals of 1, where the power is the value itself.
inline double over_interval(double v, double t) { return t == 1.0 ? v : std::pow(v, t); }

// The live-recapture value of a history released at f, last seen at l, with
// chi up to occasion e (chi is left out when e <= l): phi(j) is survival over
// interval j already raised to its length, u(j) capture at occasion j + 1.
// "1" multiplies by phi u, "0" by phi (1 - u), "." by phi alone.
template <class Phi, class U>
inline double live_recapture_value(std::span<const Cell2> histry, int f, int l, int e, Phi phi, U u) {
  double v = 1.0;
  for (int i = f + 1; i <= l; ++i) {
    const char c = histry[static_cast<std::size_t>(i - 1)][0];
    if (c == '1') v *= phi(i - 1) * u(i - 1);
    else if (c == '0') v *= phi(i - 1) * (1.0 - u(i - 1));
    else if (c == '.') v *= phi(i - 1);
  }
  if (e > l) {
    double a = 1.0, s = 0.0;
    for (int i = l + 1; i <= e; ++i) {
      const char c = histry[static_cast<std::size_t>(i - 1)][0];
      if (c == '0') {
        a *= phi(i - 1);
        s += a * u(i - 1);
        a *= 1.0 - u(i - 1);
      } else if (c == '.') {
        a *= phi(i - 1);
      }
    }
    v *= 1.0 - s;
  }
  return v;
}

// A share of a sum that must be positive: num / den when den > 0. Otherwise
// the share is 0 (the history takes the floor of the logarithm) and a
// negative den adds twice its size to the caller's penalty, as a negative
// remainder does; a quotient by zero or a negative number is no probability.
inline double positive_share(double& penalty, double num, double den) {
  if (den > 0.0) return num / den;
  if (den < 0.0) penalty += -2.0 * den;
  return 0.0;
}

// The Link-Barker entry proportions of k occasions into pent(1..k) (pent[0]
// unused): with N_1 = 1 and N_j = N_(j-1) (phi_(j-1) + f_(j-1))^t_(j-1), the
// recruits pent(j) = N_j - Phi_(j-1) N_(j-1), Phi the survival raised to the
// interval, each divided by their sum. The caller gives phi(j) (per unit of
// time), phit(j) (raised), f(j) and t(j).
template <class Phi, class PhiT, class F, class T>
inline void link_barker_entries(double& penalty, int k, Phi phi, PhiT phit, F fr, T t, double* pent) {
  double n = 1.0, sum = 1.0;
  pent[1] = 1.0;
  for (int j = 2; j <= k; ++j) {
    const double prev = n;
    n = prev * over_interval(phi(j - 1) + fr(j - 1), t(j - 1));
    pent[j] = n - phit(j - 1) * prev;
    sum += pent[j];
  }
  for (int j = 1; j <= k; ++j) pent[j] = positive_share(penalty, pent[j], sum);
}

// The probability of a first capture at f among the animals caught at all:
// psi(1) = pent(1), psi(j) = Phi_(j-1) psi(j - 1) (1 - u_(j-1)) + pent(j),
// E = u_f psi(f) / sum_j u_j psi(j); 1 with a single occasion.
template <class PhiT, class U>
inline double link_barker_first_capture(double& penalty, int k, int f, PhiT phit, U u, const double* pent) {
  if (k <= 1) return 1.0;
  double psi = pent[1], at_f = 0.0, sum = 0.0;
  for (int j = 1; j <= k; ++j) {
    if (j > 1) psi = phit(j - 1) * psi * (1.0 - u(j - 1)) + pent[j];
    const double term = u(j) * psi;
    if (j == f) at_f = term;
    sum += term;
  }
  return positive_share(penalty, at_f, sum);
}

// ---- Gauss-Hermite nodes ------------------------------------------------------

inline constexpr double sqrt2 = 1.4142135623730951;
inline constexpr double sqrt_pi = 1.7724538509055159;

// A probability v on the logit scale moved by `shift` (sqrt(2) sigma x at a
// node): values of 1 or 0 to within rounding keep them. Any deviation is
// used as it is, large ones too: the inverse logit saturates by itself, so
// the probability has no step at any deviation.
inline double node_probability(double v, double shift) {
  if ((v - 1.0) + 1.0 == 1.0) return 1.0;
  if (v + 1.0 == 1.0) return 0.0;
  return status_module::expit(status_module::logit(v) + shift);
}

// node_probability(v, shift) for one v at many shifts: what does not depend
// on the shift (the two tests and the logit) done once, the same operations
// giving the same value at every node.
class NodeProbability {
 public:
  explicit NodeProbability(double v)
      : one_((v - 1.0) + 1.0 == 1.0), zero_(!one_ && v + 1.0 == 1.0), logit_(one_ || zero_ ? 0.0 : status_module::logit(v)) {}
  double at(double shift) const { return one_ ? 1.0 : zero_ ? 0.0 : status_module::expit(logit_ + shift); }

 private:
  bool one_, zero_;
  double logit_;
};

// A rate v on the log scale moved by `shift`.
inline double node_rate(double v, double shift) {
  return status_module::exprep(std::log(std::max(v, status_module::minlog)) + shift);
}

// A deviation counts as zero when adding it to 1 changes nothing.
inline bool zero_deviation(double sigma) { return sigma + 1.0 == 1.0; }

// How the weights of a level add up: to 1 (each level an average), or to
// sqrt(pi) as the rule gives them (the grid then to pi^(levels/2)).
enum class LevelWeights { average, rule };

// One quadrature level of a random effect: the nodes it walks (1 when its
// deviation counts as zero), their weights, and the shift sqrt(2) sigma x of
// each node; the single node of a collapsed level carries the whole weight.
struct Level {
  int nodes = 0;
  std::vector<double> weight, shift;
  void set(const input::DataSet& data, double sigma, int n, LevelWeights kind) {
    const bool collapsed = zero_deviation(sigma);
    nodes = collapsed ? std::min(n, 1) : n;
    weight.resize(static_cast<std::size_t>(std::max(nodes, 0)));
    shift.resize(static_cast<std::size_t>(std::max(nodes, 0)));
    for (int a = 0; a < nodes; ++a) {
      if (kind == LevelWeights::average)
        weight[static_cast<std::size_t>(a)] = collapsed ? 1.0 : data.ghqw(a + 1) / sqrt_pi;
      else
        weight[static_cast<std::size_t>(a)] = collapsed ? sqrt_pi : data.ghqw(a + 1);
      shift[static_cast<std::size_t>(a)] = sqrt2 * sigma * data.ghqv(a + 1);
    }
  }
};

// Each level from the deviation in cell (1, 1) of the PIM of its parameter.
inline void set_levels(const input::DataSet& data, const model::Pims& pims, const double* parm, int igroup, int n,
                       LevelWeights kind, std::initializer_list<std::pair<Level*, int>> levels) {
  for (const auto& [level, position] : levels) level->set(data, real_at(pims, parm, position, igroup, 1, 1), n, kind);
}

}  // namespace open_models
