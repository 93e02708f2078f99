/*
 * Prices the product grid of a random-effects model before its fit and stops the run when the cost
 * is out of reach. The entry point, estmat_check_quadrature_grid, applies one of two budgets. When
 * the model's routines count the random effects, grid points times recursion steps are held
 * against largest_steps; otherwise the data type's fixed number of levels gives points per
 * history, held against largest_points. The counting functions saturate at the limit plus one, so
 * a result above the limit says only that it was passed.
 */
#include "estimate/quadrature_grid.h"

#include <algorithm>
#include <cmath>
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
  // Dividing the limit before multiplying keeps the product from overflowing. With 101 nodes, four
  // levels give 104060401 points; at a fifth, that exceeds 1073741824 / 101 = 10631106 and the
  // saturated value is returned.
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
  // The clamp keeps n + 1 within an int for the loops below. Both loops are needed because pow may
  // round either way: three levels have the exact root 1024, and a result a hair lower is cut to
  // 1023 and raised again.
  n = std::min<std::int64_t>(std::max<std::int64_t>(n, 1), std::numeric_limits<int>::max() - 1);
  while (n > 1 && points(static_cast<int>(n), levels) > largest_points) --n;
  while (points(static_cast<int>(n + 1), levels) <= largest_points) ++n;
  return static_cast<int>(n);
}

std::int64_t evaluation_steps(int nodes, int levels, std::int64_t steps) {
  // Same saturating product as points, but started from the steps per grid point; no steps means
  // no work, whatever the grid.
  std::int64_t n = std::max<std::int64_t>(steps, 0);
  if (n == 0) return 0;
  for (int l = 0; l < levels; ++l) {
    if (nodes > 0 && n > largest_steps / nodes) return largest_steps + 1;
    n *= nodes;
  }
  return n;
}

int largest_nodes_for_steps(int levels, std::int64_t steps) {
  if (levels <= 0 || steps <= 0) return std::numeric_limits<int>::max();
  // Doubling finds an upper bracket, then bisection narrows it. For two levels and 1000 steps hi
  // stops at 1024 and the answer is 518. If not even one node fits, hi stays 1 and 0 is returned.
  int lo = 0, hi = 1;
  while (hi < (1 << 20) && evaluation_steps(hi, levels, steps) <= largest_steps) hi *= 2;
  // evaluation_steps(lo) fits (or lo is 0), evaluation_steps(hi) does not.
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (evaluation_steps(mid, levels, steps) <= largest_steps ? lo : hi) = mid;
  }
  return lo;
}

}  // namespace quadrature_grid

namespace {

// The steps of the recursion one evaluation runs per grid point: for every
// record and group it is evaluated in, the intervals from its first release
// to its last sampled occasion.
std::int64_t recursion_steps(const input::DataSet& data) {
  std::int64_t steps = 0;
  // Only whether a frequency is nonzero matters, not its size. A record with f = 2 and l = 6 that
  // has both animals observed and animals lost in a group adds 4 + 4 = 8 steps.
  for (int i = 1; i <= data.nhist; ++i) {
    const auto rec = data.encounters(i);
    const int f = input::first1(data, rec.enc_hist.span()), l = input::lastsm(data, rec.enc_hist.span());
    if (f < 1 || l <= f) continue;
    for (int g = 1; g <= data.ngrps; ++g) {
      const bool observed = rec.observed.allocated() && g <= rec.observed.extent() && rec.observed(g) != 0.0f;
      const bool lost = rec.lost_on_capture.allocated() && g <= rec.lost_on_capture.extent() &&
                        rec.lost_on_capture(g) != 0.0f;
      steps += (observed ? l - f : 0) + (lost ? l - f : 0);
    }
  }
  return steps;
}

// The grid of a data type whose random effects the model counts: refused
// when one evaluation would walk more than the budget of steps.
void check_model_grid(base::Listing& listing, const input::DataSet& data, int levels) {
  namespace qg = quadrature_grid;
  const int nodes = data.nodes;
  const std::int64_t points = qg::points(nodes, levels);
  const std::string effects = sm::adjustfmt(levels) + (levels == 1 ? " random effect" : " random effects");
  const std::int64_t steps = recursion_steps(data);
  const std::int64_t work = qg::evaluation_steps(nodes, levels, steps);
  const std::string size = points > qg::largest_points ? "more than " + std::to_string(qg::largest_points)
                                                       : std::to_string(points);
  if (work > qg::largest_steps) {
    const int fits = qg::largest_nodes_for_steps(levels, steps);
    const std::string head = "The quadrature grid of NODES=" + sm::adjustfmt(nodes) + " for " + effects + " has " +
                             size + " points per history; over the " + std::to_string(steps) +
                             " intervals of the histories one evaluation would take more than the " +
                             std::to_string(qg::largest_steps) + " steps a fit can evaluate; ";
    // NODES takes values from 10 on.
    if (fits >= 10) sm::error(head + "use NODES=" + sm::adjustfmt(std::min(fits, 512)) + " or fewer.");
    sm::error(head + "even NODES=10 is too many: fix some of the deviations at 0, which switches their random "
                     "effects off.");
  }
  listing.linchk(2);
  listing.sysout.put("(/1x,a)", "Quadrature grid: NODES=" + sm::adjustfmt(nodes) + " for " + effects + ", " +
                                 std::to_string(points) + (points == 1 ? " point" : " points") + " per history, " +
                                 std::to_string(work) + " steps in one evaluation.");
}

}  // namespace

void estmat_check_quadrature_grid(base::Listing& listing, const input::DataSet& data, const model::Model& model) {
  namespace qg = quadrature_grid;
  // A count supplied by the model takes precedence over the data type's fixed one, and its grid is
  // judged by steps instead of points.
  if (const auto levels_of = model.routines.grid_levels) {
    check_model_grid(listing, data, levels_of(data, model));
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
    // The exact count is for the message only. NODES=200 with four levels gives 1600000000 points,
    // and the message proposes 181.
    sm::error("The quadrature grid of NODES=" + sm::adjustfmt(nodes) + " for " + effects + " has " +
              std::to_string(exact) + " points per history, more than the " +
              std::to_string(qg::largest_points) + " a fit can evaluate; use NODES=" +
              sm::adjustfmt(qg::largest_nodes(levels)) + " or fewer.");
  }
  listing.linchk(2);
  listing.sysout.put("(/1x,a)", "Quadrature grid: NODES=" + sm::adjustfmt(nodes) + " for " + effects + ", " +
                                 std::to_string(n) + " points per history.");
}
