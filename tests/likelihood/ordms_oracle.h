#pragma once
// An independent evaluation of the history probabilities of the open
// robust-design multi-state models (data types 32 and 119), by enumeration:
// within a primary period over every entry occasion and every last occasion
// present, between the periods over every path of the latent states and
// death. Written from the model's definition, not from the routine: no
// recursion, no matrices.
#include "input/data_set.h"
#include "model/model_object.h"
#include <functional>
#include <string>
#include <vector>

namespace ordms_oracle {

// The parameter values of a design, by their meaning. States and periods
// count from 1; c is the period of first sighting (the row of S and Psi), d
// the period an interval starts from, k an occasion within a period.
struct Model {
  int n = 1;                 // states
  std::string codes = "A";   // their codes, in order
  std::vector<int> lengths;  // occasions of each primary period
  std::vector<float> gaps;   // the interval after each period but the last
  bool state_probabilities = false;  // data type 119: Omega weighs the state of a period with a sighting
  std::function<double(int s, int c, int d)> S;
  std::function<double(int i, int j, int c, int d)> psi;  // i != j; the diagonal takes the rest
  std::function<double(int s, int j)> omega;               // s < n
  std::function<double(int s, int j, int k)> pent, p;      // pent: k < the period's length
  std::function<double(int s, int j, int e, int k)> phi;   // entered at e, from occasion k to k + 1
};

// The probability of the cells of period j (one character per occasion, "."
// not sampled) for an animal of state s that enters the period's
// population, and the chance of at least one sighting there.
struct Period {
  double cells = 0, seen = 0;
};
Period period(const Model& m, int s, int j, const std::string& cells);

// The probability of the history (one character per occasion) as the model
// defines it; lost = 1 for the animals lost on capture at their last
// sighting.
double probability(const Model& m, const std::string& history, int lost = 0);

// Every history over the states, "0" and "." that a data set may hold: seen
// at least once, one state at most in each primary period.
std::vector<std::string> histories(const Model& m, bool unsampled = true);

// Sets up the program's data set and model for the design, as PROC CHMATRIX
// and PROC ESTIMATE would: data type 32 (or 119 with state probabilities),
// one group, the strata codes, the time intervals (0 within a period), the
// primary periods, and PIMs that give every cell the routine reads a real
// parameter of its own, the Psi of a stratum to itself left to take the
// remainder. Returns the real parameters at the design's values.
std::vector<double> install(input::DataSet& data_set, model::Model& chosen, const Model& m);

}  // namespace ordms_oracle
