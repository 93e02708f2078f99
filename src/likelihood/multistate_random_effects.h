#pragma once
// The two ways the multi-state random-effects likelihoods (data types 181 and
// 182) sum a history over the effects' quadrature: the product grid, every
// point through the forward recursion, or the paths of latent states, one
// integral per group of levels along each path. The routines take the
// cheaper for each history; the benchmarks and tests may ask for either.
#include <span>

#include "likelihood/chprob.h"

namespace multistate_re_sum {

enum class Sum { Cheaper, Grid, Paths };

// The steps one history takes each way (see the routines' file for what a
// step is); a value beyond 2^53 is only a size.
struct Steps {
  double grid = 0.0, paths = 0.0;
};

// The routine of data type 181 (transition_effects false) or 182, summed as
// asked.
ChprobResult summed(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                    bool transition_effects, Sum method);

}  // namespace multistate_re_sum
