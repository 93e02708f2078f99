#pragma once
// The run-length diagnostic of Raftery and Lewis for one parameter of one
// chain: how many draws to discard, how many to keep and how far apart to
// take them so that a quantile q of the parameter is estimated to within r
// with probability s. The draws are cut at their empirical q-quantile into a
// 0/1 sequence, thinned until it behaves as a first-order Markov chain (and
// further until it behaves as independent draws), and the two transition
// probabilities of that chain give the counts in closed form.
#include <cstdint>
#include <span>
#include <vector>

namespace gibbsit {

// Return codes of gibbmain.
inline constexpr int ok = 0;
inline constexpr int not_zero_one = 12;  // q <= 0 and a draw that is neither 0 nor 1
// The counts cannot be formed: the thinned sequence became too short for
// its test before the test was passed, the 0/1 sequence never changes state
// (or alternates at every step), or a count does not fit 32 bits.
inline constexpr int not_formed = 13;

struct RunLength {
  int n0 = 0;       // the least number of draws of a pilot chain
  int k1 = 0;       // thinning for a first-order Markov chain
  int burn_in = 0;  // draws to discard (a multiple of k1)
  int keep = 0;     // draws to keep after the burn-in (a multiple of k1)
  int k0 = 0;       // thinning for independent draws
  int code = ok;
};

// The diagnostic of the draws x for the quantile q (q <= 0: x is already a
// 0/1 sequence). The other results are set only when code is ok.
RunLength gibbmain(std::span<const double> x, double q, double r, double s, double eps);

// The counts in closed form from the transition probabilities alpha
// (0 to 1) and beta (1 to 0) of the sequence thinned by k1 and the share p0
// of ones: the burn-in, the draws to keep and the pilot size; code not_formed
// when they cannot be formed.
RunLength run_length_counts(double alpha, double beta, int k1, double p0, double r, double s, double eps);

// The empirical q-quantile of x, interpolated between order statistics.
double empquant(std::span<const double> x, double q);
// 1 where x(t) <= u, else 0.
std::vector<int> dichot(std::span<const double> x, double u);
// z(1), z(1+k), z(1+2k), ...
std::vector<int> thin(std::span<const int> z, int k);

struct Transitions {
  double alpha = 0, beta = 0;  // P(0 -> 1), P(1 -> 0)
};
Transitions mcest(std::span<const int> w);

struct Test {
  double g2 = 0, bic = 0;
};
// A second-order chain against a first-order one, from the triples of w
// (at least 3 elements).
Test mctest(std::span<const int> w);
// A first-order chain against independence, from the pairs of w (at least 2
// elements).
Test indtest(std::span<const int> w);

// The standard normal quantile of p by algorithm AS 241 (PPND7, about seven
// correct digits); 0 for p outside (0, 1).
double ppnd7(double p);

}  // namespace gibbsit
