// The size of the random-effects grid: reported before a fit, refused when
// too large, with a NODES= value that fits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/dimensions.h"
#include "catalogue/data_types.h"
#include "estimate/quadrature_grid.h"
#include "input/data_set.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;

namespace {

class QuadratureGrid : public vorl_test::CaptureTest {};

TEST_F(QuadratureGrid, CountsWithoutOverflow) {
  namespace qg = quadrature_grid;
  EXPECT_EQ(qg::points(101, 4), 104060401);
  EXPECT_EQ(qg::points(512, 3), 134217728);
  EXPECT_EQ(qg::points(512, 4), qg::largest_points + 1);  // beyond the budget: capped
  EXPECT_EQ(qg::points(7, 0), 1);
  // The largest fitting grid by levels, against the budget 2^30 directly:
  // n^L fits and (n + 1)^L does not.
  for (int levels = 1; levels <= 4; ++levels) {
    const int n = qg::largest_nodes(levels);
    EXPECT_LE(std::pow(static_cast<double>(n), levels), 1073741824.0) << levels;
    EXPECT_GT(std::pow(static_cast<double>(n) + 1, levels), 1073741824.0) << levels;
  }
}

// The model of data type t as far as the grid reads it: the routines the
// registry has for it.
model::Model model_of(int t) {
  model::Model m;
  m.routines.grid_levels = registry::of(t).grid_levels;
  return m;
}

TEST_F(QuadratureGrid, ReportedBeforeTheFit) {
  struct Case {
    int dattyp, nodes;
    std::string line;
  };
  for (const Case& c : {Case{135, 101, " Quadrature grid: NODES=101 for 2 random effects, 10201 points per history."},
                        Case{136, 512, " Quadrature grid: NODES=512 for 3 random effects, 134217728 points per history."},
                        Case{138, 101, " Quadrature grid: NODES=101 for 4 random effects, 104060401 points per history."},
                        Case{155, 20, " Quadrature grid: NODES=20 for 1 random effect, 20 points per history."}}) {
    data_set.dattyp = c.dattyp;
    data_set.nodes = c.nodes;
    estmat_check_quadrature_grid(listing, data_set, model_of(c.dattyp));
    EXPECT_NE(listing_text().find(c.line + "\n"), std::string::npos) << c.line;
  }
  // Data types without a grid write nothing.
  const std::string before = listing_text();
  data_set.dattyp = 1;
  estmat_check_quadrature_grid(listing, data_set, model_of(1));
  EXPECT_EQ(listing_text(), before);
}

TEST_F(QuadratureGrid, TooLargeIsRefusedWithANodesValueThatFits) {
  data_set.dattyp = 138;
  data_set.nodes = 512;
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { estmat_check_quadrature_grid(listing, data_set, model_of(138)); }),
            "The quadrature grid of NODES=512 for 4 random effects has 68719476736 points per history, more than the "
            "1073741824 a fit can evaluate; use NODES=181 or fewer.");
  // 181^4 = 1073283121 fits, 182^4 = 1097199376 does not.
  data_set.nodes = 181;
  estmat_check_quadrature_grid(listing, data_set, model_of(138));
  EXPECT_NE(listing_text().find("NODES=181 for 4 random effects, 1073283121 points per history."), std::string::npos);
}

}  // namespace
