#pragma once
// An independent evaluation of the history probabilities of the robust-design
// multi-state open model with state uncertainty (data type 126), by
// enumeration: within a primary period over every entry occasion and every
// departure occasion of the animal, between the periods over every path of
// the latent states (and death). Written from the model's definition, not
// from the routine: no recursion, no matrices.
#include <functional>
#include <string>
#include <vector>

namespace rdms126_oracle {

// The parameter values of a design, by their meaning. States and periods
// count from 1; f is the period of first sighting, t the period an interval
// starts from, isec an occasion within a period, c a column.
struct Model {
  int n = 1;                 // states
  std::string codes = "A";   // their codes, in order
  std::vector<int> lengths;  // occasions of each primary period
  std::vector<float> gaps;   // the interval after each period but the last
  std::function<double(int s, int f, int t)> S;
  std::function<double(int i, int j, int f, int t)> psi;  // i != j; the diagonal takes the rest
  std::function<double(int s, int col)> pi;                // s < n
  std::function<double(int s, int t)> omega;               // s < n
  std::function<double(int s, int t, int isec)> p, delta;
  std::function<double(int s, int t, int c)> pent;         // c < the period's length
  std::function<double(int s, int t, int r, int c)> phi;   // entered at r, from occasion c to c + 1
};

// What one period gives for an animal in state s: the chance of at least one
// sighting, of at least one with the state ascertained, of sightings none of
// which ascertains it, and of the recorded cells (cells after `used` count as
// not sampled).
struct PeriodSummary {
  double seen = 0, ascertained = 0, unascertained = 0, recorded = 0;
};
PeriodSummary period_summary(const Model& m, int s, int t, const std::string& cells, int used);

// The probability of the history (one character per occasion) as the model
// defines it; lost = 1 for the animals lost on capture.
double probability(const Model& m, const std::string& history, int lost = 0);

// Every history over the codes (the states, "u", "0", "."), for the model's
// occasions, that a data set may hold: seen at least once, one known state at
// most in each primary period.
std::vector<std::string> histories(const Model& m, const std::string& alphabet);

}  // namespace rdms126_oracle

namespace rdms126_oracle {

// Sets up the program's data set and model for the design, as PROC CHMATRIX
// and PROC ESTIMATE would: data type 126, one group, the strata codes (with
// "u0." after them), the time intervals (0 within a period), the primary
// periods, and PIMs that give every cell the routine reads a real parameter
// of its own, the Psi of a stratum to itself left to take the remainder.
// Returns the real parameters at the design's values.
std::vector<double> install(const Model& m);

}  // namespace rdms126_oracle
