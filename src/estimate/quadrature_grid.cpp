#include "estimate/quadrature_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"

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

}  // namespace quadrature_grid

void estmat_check_quadrature_grid() {
  namespace qg = quadrature_grid;
  const int levels = datatypes::of(sm::dattyp).quadrature_levels;
  if (levels <= 0) return;
  const int nodes = dm::order;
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
  sm::linchk(2);
  sm::sysout.put("(/1x,a)", "Quadrature grid: NODES=" + sm::adjustfmt(nodes) + " for " + effects + ", " +
                                 std::to_string(n) + " points per history.");
}
