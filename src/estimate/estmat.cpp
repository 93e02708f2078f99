/*
 * Reads the statements of one PROC ESTIMATE model and readies its design for later steps. Settings
 * from the previous model are reset first, then commands are taken one by one until the next PROC.
 * Only then are the PIMs checked and covariate cells pulled out of the design, since both need the
 * final row count. Results pass through shared namespace state, not return values.
 */
#include "estimate/estmat.h"

#include "driver/arrays.h"
#include "driver/status_module.h"
#include "estimate/estmat_state.h"
#include "model/data_module.h"
#include "model/design_matrix_funcs_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace df = design_matrix_funcs_module;
namespace es = estmat_state;

namespace {

// Every PIM cell names a real parameter, a row of the design matrix.
void check_pim_cells() {
  if (!dm::pim2.allocated()) return;
  for (const Pim& pim : dm::pim2)
    for (int r = 1; r <= pim.nrows; ++r)
      for (int v : pim.pimrows(r).col)
        if (v < 1 || v > sm::nlogit)
          sm::error("The PIM of " + pim.name + " names real parameter " + sm::adjustfmt(v) +
                    ", but the design matrix has " + sm::adjustfmt(sm::nlogit) + " rows.");
}

// Covariate cells become entries (row, column, covariate) and hold 0.
void tabulate_covariate_cells() {
  int count = 0;
  for (int i = 1; i <= sm::nlogit; ++i)
    for (int j = 1; j <= sm::ncovs; ++j)
      if (es::design(i, j) < -999000.0) ++count;
  // The count sizes the table exactly, so the filling loop below must apply the same test as the
  // counting loop.
  dm::designicovs.allocate(std::max(count, 0), 3);
  int n = 0;
  for (int i = 1; i <= sm::nlogit; ++i)
    for (int j = 1; j <= sm::ncovs; ++j)
      if (es::design(i, j) < -999000.0) {
        ++n;
        dm::designicovs(n, 1) = i;
        dm::designicovs(n, 2) = j;
        // The covariate number is coded in the cell: -999002 gives 2.5 after the added 0.5, which
        // truncates to 2. It must be read before the cell is zeroed.
        dm::designicovs(n, 3) = static_cast<int>(-es::design(i, j) - 999000.0 + 0.5);
        es::design(i, j) = 0.0;
      }
  dm::nicovsused = count;
}

}  // namespace

void estmat() {
  // Before any PROC CHMATRIX there is no data type.
  if (sm::dattyp < 1 || sm::dattyp > 185) sm::error("An invalid value of DATTYP was set in proc chmatrix.");
  sm::nlogit = 0;
  sm::ncovs = 0;
  sm::nlbetas = 0;
  sm::ncovs_nlbetas = 0;
  sm::licovs = 0;
  df::numdmfuncs = 0;
  df::dmfuncslevel = 0;
  df::dmfuncsmaxnest = 0;
  df::numdmicrows = 0;
  es::identity = 0;
  es::priorcap = 0;
  es::ninitial = -1;
  es::design.deallocate();
  dm::pim2index2lobd = 1;
  dm::pim2index2upbd = sm::nstrta;
  dm::pim2index3lobd = 1;
  dm::pim2index3upbd = std::max(sm::nstrta, sm::nprimy);
  // Allocation follows the four bounds because they give the array its shape.
  estmat_allocate_pim2();

  for (;;) {
    sm::indent = 1;
    sm::getcmd();
    const std::string first = sm::lstwrd >= 1 ? sm::words(1).text : std::string();
    // Leaving here keeps the PROC statement current for whoever reads next.
    if (first == "PROC") break;
    if (first == "GROUP") {
      sm::indent = 2;
      estmat_piread();
    } else if (first == "DESIGN") {
      estmat_design_matrix();
    }
  }
  if (sm::nlogit > 0) {
    check_pim_cells();
    tabulate_covariate_cells();
  }
  estmat_list_pims();
}
