// The PIMs each likelihood reads, and the check of a model's PIMs against them.
#include "model/pim_shapes.h"

#include <algorithm>
#include <array>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/text_helpers.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace pim_shapes {

namespace {

// Live recaptures (chprob001): Phi of interval j and p of occasion j + 1
// stand in column j of the row of the release cohort f, for j = f .. e - 1
// with e at most noccas; so rows and columns 1 .. noccas - 1.
//
// The Barker multi-state designs (chprob176, chprob179) step through the
// intervals j = f .. noccas from the first capture f, the last one being the
// period after the last occasion: survival, resighting, recovery and what is
// recorded of them stand in columns f .. noccas of row f; transitions,
// capture and what is recorded at capture belong to occasion j + 1 and stop
// at column noccas - 1; the shares of the states at the first capture stand
// in row 1, column f. The hidden-Markov design (chprob178) steps
// j = f .. noccas - 1 only.
constexpr Extent K = Extent::occasions, K1 = Extent::intervals, One = Extent::one;
constexpr Reads tri = Reads::cohort_triangle, full = Reads::full_rows;
constexpr Shape shapes[] = {
    {1, 1, K1, K1, tri},
    {1, 2, K1, K1, tri},
    // 176: S, Psi, p, R, R', r, Delta, rho, rho', b, pi
    {176, 1, K, K, tri, Cells::per_state},
    {176, 2, K1, K1, tri, Cells::state_pairs},
    {176, 3, K1, K1, tri, Cells::per_state},
    {176, 4, K, K, tri, Cells::per_state},
    {176, 5, K, K, tri, Cells::per_state},
    {176, 6, K, K, tri, Cells::per_state},
    {176, 7, K1, K1, tri, Cells::per_state},
    {176, 8, K, K, tri, Cells::per_state},
    {176, 9, K, K, tri, Cells::per_state},
    {176, 10, K, K, tri, Cells::per_state},
    {176, 11, One, K, full, Cells::state_shares},
    // 178: S, p, Psi, pi, Delta
    {178, 1, K1, K1, tri, Cells::per_state},
    {178, 2, K1, K1, tri, Cells::per_state},
    {178, 3, K1, K1, tri, Cells::state_pairs},
    {178, 4, One, K, full, Cells::shares_by_code, Events::all},
    {178, 5, K1, K1, tri, Cells::assignment, Events::all},
    // 179: as 176, with state-assignment matrices and shares by capture event
    {179, 1, K, K, tri, Cells::per_state},
    {179, 2, K1, K1, tri, Cells::state_pairs},
    {179, 3, K1, K1, tri, Cells::per_state},
    {179, 4, K, K, tri, Cells::per_state},
    {179, 5, K, K, tri, Cells::per_state},
    {179, 6, K, K, tri, Cells::per_state},
    {179, 7, K1, K1, tri, Cells::assignment, Events::capture},
    {179, 8, K, K, tri, Cells::assignment, Events::resighting},
    {179, 9, K, K, tri, Cells::assignment, Events::resighting},
    {179, 10, K, K, tri, Cells::assignment, Events::recovery},
    {179, 11, One, K, full, Cells::shares_by_code, Events::capture},
};

std::string counted(int n, const char* noun) {
  return sm::adjustfmt(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string size_text(int rows, int cols) { return counted(rows, "row") + " and " + counted(cols, "column"); }

}  // namespace

std::span<const Shape> table() { return shapes; }

int count(Extent e, const Dimensions& d) {
  switch (e) {
    case Extent::one:
      return 1;
    case Extent::occasions:
      return d.noccas;
    case Extent::intervals:
      return std::max(d.noccas - 1, 0);
  }
  return 0;
}

namespace {

// The number of events of a kind and the code number before the first.
void events_of(Events e, const Dimensions& d, int& count, int& base) {
  const int n = d.nstrta;
  count = 0;
  base = n;
  switch (e) {
    case Events::none: break;
    case Events::all: count = d.nevents; break;
    case Events::capture: count = d.neventsp; base = 2 * n; break;
    case Events::resighting: count = d.neventsbr; base = 2 * n + d.neventsp; break;
    case Events::recovery: count = d.neventslr; base = 2 * n + d.neventsp + d.neventsbr; break;
  }
}

}  // namespace

std::vector<Need> needs(int dattyp, const Dimensions& d) {
  std::vector<Need> out;
  const int n = d.nstrta;
  for (const Shape& s : shapes) {
    if (s.dattyp != dattyp) continue;
    const int rows = count(s.rows, d), cols = count(s.cols, d);
    if (rows < 1 || cols < 1) continue;
    int events = 0, base = 0;
    events_of(s.events, d, events, base);
    for (int g = 1; g <= d.ngrps; ++g) {
      auto add = [&](int a, int b, Role role) { out.push_back({s.parameter, a, b, g, rows, cols, s.reads, role}); };
      switch (s.cells) {
        case Cells::single:
          add(1, 1, Role::required);
          break;
        case Cells::per_state:
          for (int k = 1; k <= n; ++k) add(k, 1, Role::required);
          break;
        case Cells::state_pairs:
          for (int l = 1; l <= n; ++l)
            for (int k = 1; k <= n; ++k) add(l, k, k == l ? Role::remainder : Role::optional);
          break;
        case Cells::state_shares:
          for (int k = 1; k <= n; ++k) add(k, 1, k == n ? Role::remainder : Role::optional);
          break;
        case Cells::shares_by_code:
          for (int e = 1; e <= events; ++e)
            for (int k = 1; k <= n; ++k) add(k, base + e, k == n ? Role::remainder : Role::optional);
          break;
        case Cells::assignment:
          if (events < 1) break;
          for (int k = 1; k <= n; ++k) {
            for (int e = 1; e <= events; ++e) add(base + e, k, Role::optional);
            add(k, k, Role::remainder);
          }
          break;
      }
    }
  }
  return out;
}

std::string fault(const Need& need) {
  const std::string needed = "the data set needs " + size_text(need.rows, need.cols) + ".";
  const bool required = need.role == Role::required;
  if (!dm::pim2.allocated() || need.parameter < dm::pim2.lbound(1) || need.parameter > dm::pim2.ubound(1) ||
      need.istrta < dm::pim2.lbound(2) || need.istrta > dm::pim2.ubound(2) || need.jstrta < dm::pim2.lbound(3) ||
      need.jstrta > dm::pim2.ubound(3) || need.group < dm::pim2.lbound(4) || need.group > dm::pim2.ubound(4))
    return required ? "is missing; " + needed : std::string();
  const Pim& pim = dm::pim2(need.parameter, need.istrta, need.jstrta, need.group);
  if (pim.shape.empty() || pim.shape == "None") return required ? "is missing; " + needed : std::string();
  // A PIM without rows leaves its cell to the remainder of its row.
  if (!required && pim.nrows < 1) return {};
  if (pim.nrows < need.rows || pim.ncols < need.cols || !pim.pimrows.allocated())
    return "has " + size_text(pim.nrows, pim.ncols) + ", but " + needed;
  for (int r = 1; r <= need.rows; ++r) {
    const auto& col = pim.pimrows(r).col;
    const int first_read = need.reads == Reads::cohort_triangle ? std::min(r, need.cols) : 1;
    if (col.lbound() > first_read || col.ubound() < need.cols)
      return "has row " + sm::adjustfmt(r) + " in columns " + sm::adjustfmt(col.lbound()) + " to " +
             sm::adjustfmt(col.ubound()) + ", but the data set reads it in columns " + sm::adjustfmt(first_read) +
             " to " + sm::adjustfmt(need.cols) + ".";
  }
  return {};
}

}  // namespace pim_shapes

void estmat_check_pim_shapes() {
  namespace ps = pim_shapes;
  const ps::Dimensions d{sm::noccas, sm::ngrps, sm::nstrta, sm::nevents, sm::neventsp, sm::neventsbr, sm::neventslr};
  for (const ps::Need& need : ps::needs(sm::dattyp, d)) {
    const std::string why = ps::fault(need);
    if (why.empty()) continue;
    std::string name = need.parameter <= dm::numparmnames ? std::string(sm::trim_right(dm::parameterlist(need.parameter).text))
                                                           : "parameter " + sm::adjustfmt(need.parameter);
    std::string where = "group " + sm::adjustfmt(need.group);
    if (need.istrta != 1 || need.jstrta != 1)
      where += ", strata " + sm::adjustfmt(need.istrta) + " and " + sm::adjustfmt(need.jstrta);
    sm::error("The PIM of " + name + " for " + where + " " + why);
  }
}
