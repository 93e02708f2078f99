#pragma once
// An independent evaluation of the history probabilities of the robust-design
// multi-state open models with state uncertainty (data types 126, 142 and
// 184), by enumeration: within a primary period over every entry occasion and
// every departure occasion of the animal (and, with season effects, every
// occasion its season begins and ends), between the periods over every path
// of the latent states (and death). Written from the models' definitions, not
// from the routines: no recursion, no matrices.
#include "input/data_set.h"
#include <functional>
#include <string>
#include <vector>

#include "model/model_object.h"

namespace rdms126_oracle {

// The parameter values of a design, by their meaning. States and periods
// count from 1; f is the period of first sighting, t the period an interval
// starts from, isec an occasion within a period, c a column.
struct Model {
  int dattyp = 126;          // 126, 142 (season effects) or 184 (ages and season effects)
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
  // Staying from occasion c to c + 1: of an animal that entered at occasion
  // r (126), r = 1 (142), of one present for r occasions (184).
  std::function<double(int s, int t, int r, int c)> phi;
  // With season effects: the share of the seasons beginning at occasion c
  // (c < the period's length), and the season going on from occasion c to
  // c + 1 when occasion c is its r-th.
  std::function<double(int s, int t, int c)> alpha;
  std::function<double(int s, int t, int r, int c)> season;
  // 184: detection at occasion c of an animal present for r occasions, and
  // ascertainment at occasion c of one in the r-th occasion of its season.
  std::function<double(int s, int t, int r, int c)> p_age, delta_age;
};

// What one period gives for an animal in state s: the chance of at least one
// sighting, of at least one with the state ascertained, of sightings none of
// which ascertains it, and of the recorded cells (cells after `used` count as
// not sampled).
struct PeriodSummary {
  double seen = 0, ascertained = 0, unascertained = 0, recorded = 0;
};
PeriodSummary period_summary(const Model& m, int s, int t, const std::string& cells, int used);
// The same for each data type's within-primary model (period_summary picks
// the model's).
PeriodSummary open_summary(const Model& m, int s, int t, const std::string& cells, int used);
PeriodSummary season_summary(const Model& m, int s, int t, const std::string& cells, int used);
PeriodSummary aged_summary(const Model& m, int s, int t, const std::string& cells, int used);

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
// and PROC ESTIMATE would: the model's data type, one group, the strata codes (with
// "u0." after them), the time intervals (0 within a period), the primary
// periods, and PIMs that give every cell the routine reads a real parameter
// of its own, the Psi of a stratum to itself left to take the remainder.
// Returns the real parameters at the design's values.
std::vector<double> install(input::DataSet& data_set, const Model& m, model::Model& model);

}  // namespace rdms126_oracle
