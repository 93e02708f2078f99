// The program's state for a design of data type 126, 142 or 184 (see
// rdms126_oracle.h).
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "likelihood/rdms126_oracle.h"
#include "model/data_module.h"
#include "model/model.h"

namespace sm = status_module;
namespace dm = data_module;

namespace rdms126_oracle {

namespace {

// A PIM of rows by cols whose cell (r, c) names a new real parameter with
// the value value(r, c).
template <class Value>
void pim(model::Pims& pims, int k, int a, int b, int rows, int cols, std::vector<double>& parm, Value value) {
  // A period of one occasion gives L - 1 = 0 columns and a design of one period gives P - 1 = 0
  // rows: no PIM is allocated then and parm does not grow.
  if (rows < 1 || cols < 1) return;
  Pim& m = pims(k, a, b, 1);
  m.shape = "SQUARE";
  m.nrows = rows;
  m.ncols = cols;
  m.pimrows.allocate(rows);
  for (int r = 1; r <= rows; ++r) {
    m.pimrows(r).col.allocate(cols);
    for (int c = 1; c <= cols; ++c) {
      // The push comes first, so the index stored is the size after it: indices count from 1, and
      // index i stands for parm[i - 1].
      parm.push_back(value(r, c));
      m.pimrows(r).col(c) = static_cast<int>(parm.size());
    }
  }
}

}  // namespace

// The model keeps a pointer to data_set, so data_set must outlive it. The order of the pim calls
// below fixes which index each cell gets.
std::vector<double> install(input::DataSet& data_set, const Model& m, model::Model& model) {
  const int P = static_cast<int>(m.lengths.size());
  int K = 0;
  for (int L : m.lengths) K += L;
  data_set.dattyp = m.dattyp;
  data_set.noccas = K;
  data_set.ngrps = 1;
  data_set.nstrta = m.n;
  data_set.nprimy = P;
  data_set.liveeh = 1;
  data_set.strata = m.codes + "u0.";
  // Brings the codes to the fixed width, with blanks after them.
  data_set.strata.resize(input::strata_length, ' ');
  data_set.timint.deallocate();
  data_set.timint.allocate(K);
  data_set.timint.fill(0.0f);
  int last = 0;
  for (int t = 1; t <= P; ++t) {
    last += m.lengths[static_cast<std::size_t>(t - 1)];
    // Only the closing occasion of a period gets a nonzero interval: lengths {3, 2} put gaps[0] at
    // occasion 3 and 1 at occasion 5.
    data_set.timint(last) = t < P ? m.gaps[static_cast<std::size_t>(t - 1)] : 1.0f;
  }
  base::Listing listing;  // the names write nothing a test reads
  xmatrx_parameter_names(listing, data_set, false);
  // The bounds and periods of the data type; its routine is called by name.
  model.data_set = &data_set;
  estmat_data_type_step(model);
  // Must precede the first pim call, which indexes model.pims.
  estmat_allocate_pims(model);

  std::vector<double> parm;
  const int n = m.n;
  // The whole square is filled, so S is also called for t < f and those cells get parameters too.
  for (int s = 1; s <= n; ++s) pim(model.pims, 1, s, 1, P - 1, P - 1, parm, [&](int f, int t) { return m.S(s, f, t); });
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (i != j) pim(model.pims, 2, i, j, P - 1, P - 1, parm, [&](int f, int t) { return m.psi(i, j, f, t); });
  // State n gets no PIM here or for omega: its share is what the others leave.
  for (int s = 1; s < n; ++s) pim(model.pims, 3, s, 1, 1, P - 1, parm, [&](int, int c) { return m.pi(s, c); });
  for (int s = 1; s < n; ++s) pim(model.pims, 4, s, 1, 1, P, parm, [&](int, int t) { return m.omega(s, t); });
  for (int s = 1; s <= n; ++s)
    for (int t = 1; t <= P; ++t) {
      const int L = m.lengths[static_cast<std::size_t>(t - 1)];
      if (m.dattyp == 184) {
        pim(model.pims, 5, s, t, L, L, parm, [&](int r, int c) { return m.p_age(s, t, r, c); });
        pim(model.pims, 6, s, t, L, L, parm, [&](int r, int c) { return m.delta_age(s, t, r, c); });
      } else {
        pim(model.pims, 5, s, t, 1, L, parm, [&](int, int c) { return m.p(s, t, c); });
        pim(model.pims, 6, s, t, 1, L, parm, [&](int, int c) { return m.delta(s, t, c); });
      }
      pim(model.pims, 7, s, t, 1, L - 1, parm, [&](int, int c) { return m.pent(s, t, c); });
      // Type 142 has a single row because staying does not depend on the entry occasion there;
      // season_summary reads row 1 only.
      pim(model.pims, 8, s, t, m.dattyp == 142 ? 1 : L - 1, L - 1, parm, [&](int r, int c) { return m.phi(s, t, r, c); });
      if (m.dattyp != 126) {
        pim(model.pims, 9, s, t, 1, L - 1, parm, [&](int, int c) { return m.alpha(s, t, c); });
        pim(model.pims, 10, s, t, L - 1, L - 1, parm, [&](int r, int c) { return m.season(s, t, r, c); });
      }
    }
  model.nlogit = static_cast<int>(parm.size());
  return parm;
}

}  // namespace rdms126_oracle
