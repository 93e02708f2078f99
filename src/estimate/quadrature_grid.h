#pragma once
// The cost of the product grid of the random-effects data types, reported
// before a fit, and the refusal of a grid too large to evaluate.
#include <cstdint>
#include <functional>

#include "base/listing.h"
#include "model/model_object.h"

namespace quadrature_grid {

// Points a history may cost: at a few nanoseconds a point, one history
// takes seconds at this size, and a fit evaluates every history thousands of
// times. The default of 101 nodes fits for up to four random effects.
inline constexpr std::int64_t largest_points = std::int64_t{1} << 30;

// nodes^levels, or largest_points + 1 when it is larger (no overflow).
std::int64_t points(int nodes, int levels);
// The most nodes per random effect whose grid fits.
int largest_nodes(int levels);

// Where the number of random effects depends on the model, its routines
// count the steps one evaluation of the histories takes (see grid_steps in
// registry/data_type_routines.h). A step of the multi-state recursion takes
// some 20 ns, so this budget is about 5 s per evaluation on one thread (well
// under one on eight), and a fit evaluates the objective some hundreds of
// times.
inline constexpr std::int64_t largest_steps = std::int64_t{1} << 28;
// The most nodes PROC CHMATRIX takes.
inline constexpr int largest_nodes_taken = 512;
// The most nodes within largest_steps, at most largest_nodes_taken, for a
// count of steps that grows with the nodes (0 when not even one fits).
int largest_nodes_within(const std::function<std::int64_t(int)>& steps);

}  // namespace quadrature_grid

// For a data type whose random effects are integrated over a grid: writes
// the grid's size per history to the listing, or stops the run when it is
// larger than a fit can evaluate, naming a NODES= value that fits.
void estmat_check_quadrature_grid(base::Listing& listing, const input::DataSet& data, const model::Model& model);
