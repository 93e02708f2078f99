#pragma once
// A small live-recapture study (five occasions, one group) with its
// likelihood under constant survival and capture written out directly, the
// maximum found by a search of our own, and the inverse of the observed
// information there: an oracle independent of the program.
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_kit.h"

namespace live_study {

// The histories and their frequencies; the last is first released on the
// last occasion, which tells nothing about survival or capture.
using Histories = std::vector<std::pair<std::string, int>>;
inline const Histories histories = {{"11010", 12}, {"10000", 30}, {"01101", 4},
                                                                   {"00111", 2},  {"10101", 5},  {"01001", 7},
                                                                   {"11111", 9},  {"10110", 6},  {"00001", 3}};

inline std::string data_section(const Histories& h = histories) {
  std::string s = "proc chmatrix occasions=5 groups=1 hist=10 etype=live;\n";
  s += vorl_test::history_records(h);
  return s;
}

// P of a history under constant Phi and p, given its first release.
inline double cjs_probability(const std::string& h, double phi, double p) {
  const int k = static_cast<int>(h.size());
  int first = 0, last = 0;
  for (int j = 1; j <= k; ++j)
    if (h[static_cast<std::size_t>(j - 1)] == '1') {
      if (!first) first = j;
      last = j;
    }
  double prob = 1.0;
  for (int j = first + 1; j <= last; ++j) prob *= phi * (h[static_cast<std::size_t>(j - 1)] == '1' ? p : 1 - p);
  double chi = 1.0;  // never seen again after the last encounter
  for (int j = k; j > last; --j) chi = (1 - phi) + phi * (1 - p) * chi;
  return prob * chi;
}

inline double minus_two_loglike(double phi, double p, const Histories& hs = histories) {
  double s = 0;
  for (const auto& [h, n] : hs) s += n * std::log(cjs_probability(h, phi, p));
  return -2 * s;
}

// Animals first released on occasion j (1-based).
inline double released(int j) {
  double r = 0;
  for (const auto& [h, n] : histories)
    if (static_cast<int>(h.find('1')) + 1 == j) r += n;
  return r;
}

inline double golden(const std::function<double(double)>& f, double a, double b) {
  const double r = (std::sqrt(5.0) - 1) / 2;
  double c = b - r * (b - a), d = a + r * (b - a);
  for (int it = 0; it < 200; ++it) {
    if (f(c) < f(d))
      b = d;
    else
      a = c;
    c = b - r * (b - a);
    d = a + r * (b - a);
  }
  return (a + b) / 2;
}

using vorl_test::expit;
using vorl_test::logit;

// The maximum likelihood estimates and the variances of a = logit(Phi) and
// b = logit(p): the inverse of the Hessian of -ln L in (a, b), by central
// differences.
struct Fit {
  double phi = 0, p = 0;
  double var_a = 0, var_b = 0, cov_ab = 0;
};

inline Fit fit() {
  Fit f;
  auto profile = [](double ph) {
    return minus_two_loglike(ph, golden([ph](double pp) { return minus_two_loglike(ph, pp); }, 1e-6, 1 - 1e-6));
  };
  f.phi = golden(profile, 1e-6, 1 - 1e-6);
  const double phi = f.phi;
  f.p = golden([phi](double pp) { return minus_two_loglike(phi, pp); }, 1e-6, 1 - 1e-6);
  const double a = logit(f.phi), b = logit(f.p), h = 1e-3;
  auto nll = [](double x, double y) { return minus_two_loglike(expit(x), expit(y)) / 2; };
  const double haa = (nll(a + h, b) - 2 * nll(a, b) + nll(a - h, b)) / (h * h);
  const double hbb = (nll(a, b + h) - 2 * nll(a, b) + nll(a, b - h)) / (h * h);
  const double hab = (nll(a + h, b + h) - nll(a + h, b - h) - nll(a - h, b + h) + nll(a - h, b - h)) / (4 * h * h);
  const double det = haa * hbb - hab * hab;
  f.var_a = hbb / det;
  f.var_b = haa / det;
  f.cov_ab = -hab / det;
  return f;
}

}  // namespace live_study
