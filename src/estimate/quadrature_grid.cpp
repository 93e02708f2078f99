#include "estimate/quadrature_grid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace quadrature_grid {

std::int64_t points(int nodes, int levels) {
  std::int64_t n = 1;
  for (int l = 0; l < levels; ++l) {
    if (nodes > 0 && n > largest_points / nodes) return largest_points + 1;
    n *= nodes;
  }
  return n;
}

int largest_nodes(int levels) {
  if (levels <= 0) return std::numeric_limits<int>::max();
  // The root in floating point, then corrected in exact integers.
  auto n = static_cast<std::int64_t>(std::pow(static_cast<double>(largest_points), 1.0 / levels));
  n = std::min<std::int64_t>(std::max<std::int64_t>(n, 1), std::numeric_limits<int>::max() - 1);
  while (n > 1 && points(static_cast<int>(n), levels) > largest_points) --n;
  while (points(static_cast<int>(n + 1), levels) <= largest_points) ++n;
  return static_cast<int>(n);
}

int largest_nodes_within(const std::function<std::int64_t(int)>& steps) {
  if (steps(1) > largest_steps) return 0;
  // steps(lo) fits, steps(hi) does not (or hi is past the most NODES takes).
  int lo = 1, hi = 2;
  while (hi <= largest_nodes_taken && steps(hi) <= largest_steps) lo = hi, hi *= 2;
  hi = std::min(hi, largest_nodes_taken + 1);
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (steps(mid) <= largest_steps ? lo : hi) = mid;
  }
  return lo;
}

}  // namespace quadrature_grid

namespace {

// The grid of a data type whose random effects the model counts: refused
// when one evaluation would walk more than the budget of steps.
void check_model_grid(base::Listing& listing, const input::DataSet& data, const model::Model& model, int levels) {
  namespace qg = quadrature_grid;
  const int nodes = data.nodes;
  const std::int64_t points = qg::points(nodes, levels);
  const std::string effects = sm::adjustfmt(levels) + (levels == 1 ? " random effect" : " random effects");
  const auto steps_at = [&data, &model](int m) { return model.routines.grid_steps(data, model, m); };
  const std::int64_t work = steps_at(nodes);
  const std::string size = points > qg::largest_points ? "more than " + std::to_string(qg::largest_points)
                                                       : std::to_string(points);
  if (work > qg::largest_steps) {
    const int fits = qg::largest_nodes_within(steps_at);
    const std::string head = "The quadrature grid of NODES=" + sm::adjustfmt(nodes) + " for " + effects + " has " +
                             size + " points per history; one evaluation of the histories, each summed over the "
                             "grid or over its paths of latent states, whichever takes fewer, would take more than the " +
                             std::to_string(qg::largest_steps) + " steps a fit can evaluate; ";
    // NODES takes values from 10 on.
    if (fits >= 10) sm::error(head + "use NODES=" + sm::adjustfmt(fits) + " or fewer.");
    sm::error(head + "even NODES=10 is too many: fix some of the deviations at 0, which switches their random "
                     "effects off.");
  }
  listing.linchk(2);
  listing.sysout.put("(/1x,a)", "Quadrature grid: NODES=" + sm::adjustfmt(nodes) + " for " + effects + ", " + size +
                                 (points == 1 ? " point" : " points") + " per history, " + std::to_string(work) +
                                 " steps in one evaluation.");
}

}  // namespace

void estmat_check_quadrature_grid(base::Listing& listing, const input::DataSet& data, const model::Model& model) {
  namespace qg = quadrature_grid;
  if (const auto levels_of = model.routines.grid_levels; levels_of && model.routines.grid_steps) {
    check_model_grid(listing, data, model, levels_of(data, model));
    return;
  }
  const int levels = datatypes::of(data.dattyp).quadrature_levels;
  if (levels <= 0) return;
  const int nodes = data.nodes;
  const std::int64_t n = qg::points(nodes, levels);
  const std::string effects = sm::adjustfmt(levels) + (levels == 1 ? " random effect" : " random effects");
  if (n > qg::largest_points) {
    // NODES is at most 512 and the grids have at most four levels: the
    // count fits in 64 bits.
    std::int64_t exact = 1;
    for (int l = 0; l < levels; ++l) exact *= nodes;
    sm::error("The quadrature grid of NODES=" + sm::adjustfmt(nodes) + " for " + effects + " has " +
              std::to_string(exact) + " points per history, more than the " +
              std::to_string(qg::largest_points) + " a fit can evaluate; use NODES=" +
              sm::adjustfmt(qg::largest_nodes(levels)) + " or fewer.");
  }
  listing.linchk(2);
  listing.sysout.put("(/1x,a)", "Quadrature grid: NODES=" + sm::adjustfmt(nodes) + " for " + effects + ", " +
                                 std::to_string(n) + " points per history.");
}
