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
// The designs of one release followed by recoveries read the row of the
// release cohort f up to the last period, noccas (an animal released on the
// last occasion can still be recovered after it), except where a row or
// column says otherwise:
// - dead recoveries (2): S and r;
// - joint live and dead, Burnham (3): S and r to noccas; p (occasion j + 1
//   in column j) and F only up to noccas - 1, and not in the row of the last
//   occasion;
// - known fate (4): S in row 1, one column per interval;
// - conditional on recovery (6): S;
// - joint live and dead, Barker (8): S, r, R and R' to noccas; p and F to
//   noccas - 1; F' of interval j in column j - 1, so to noccas - 2;
// - Brownie (10): f to noccas; S only to noccas - 1 (the last survival
//   before a recovery);
// - nest success (24): S in row 1, one column per day up to the day before
//   the last check;
// - mixtures (139): pi of classes 1 .. K - 1 in rows 1 .. K - 1 of column 1;
//   S of class t in rows f + (t - 1) noccas; r;
// - random effects (140): sigmaS and sigmar in cell (1, 1); S and r.
//
// Closed captures and density (the closed kernel): p of occasion l in column
// l and c in column l - 1 of row 1, or of row m of each mixture class; one p
// per class in column 1 where the model has no c; the proportions of the
// classes but the last in rows 1 .. M - 1 of column 1; sigmap, alpha, f0 and
// ptilde in the first cell.
constexpr auto O = Extent::one, K = Extent::occasions, I = Extent::intervals, M = Extent::mixtures,
               M1 = Extent::mixtures_less_one;
constexpr auto F = Reads::full_rows, T = Reads::cohort_triangle;
constexpr std::array shapes = {
    Shape{1, 1, I, I, T}, Shape{1, 2, I, I, T},
    // DEAD S, r; BOTH S, p, r, F; KNOWN S
    Shape{2, 1, K, K, T}, Shape{2, 2, K, K, T},
    Shape{3, 1, K, K, T}, Shape{3, 2, I, I, T}, Shape{3, 3, K, K, T}, Shape{3, 4, I, I, T},
    Shape{4, 1, O, K, F},
    // CLOSED p, c, f0; BTO S
    Shape{5, 1, O, K, F}, Shape{5, 2, O, I, F}, Shape{5, 3, O, O, F},
    Shape{6, 1, K, K, T},
    // BARKER S, p, r, R, R', F, F'
    Shape{8, 1, K, K, T}, Shape{8, 2, I, I, T}, Shape{8, 3, K, K, T}, Shape{8, 4, K, K, T},
    Shape{8, 5, K, K, T}, Shape{8, 6, I, I, T},
    Shape{8, 7, Extent::intervals_less_one, Extent::intervals_less_one, T},
    // BROWNIE S, f; HUGGINS p, c
    Shape{10, 1, I, I, T}, Shape{10, 2, K, K, T},
    Shape{12, 1, O, K, F}, Shape{12, 2, O, I, F},
    // HETCLOSED pi, p, f0; FULLHET pi, p, c, f0; NEST S
    Shape{22, 1, M1, O, F}, Shape{22, 2, M, O, F}, Shape{22, 3, O, O, F},
    Shape{23, 1, M1, O, F}, Shape{23, 2, M, K, F}, Shape{23, 3, M, I, F}, Shape{23, 4, O, O, F},
    Shape{24, 1, O, I, F},
    // HUGHET pi, p; HUGFULLHET pi, p, c
    Shape{25, 1, M1, O, F}, Shape{25, 2, M, O, F},
    Shape{26, 1, M1, O, F}, Shape{26, 2, M, K, F}, Shape{26, 3, M, I, F},
    // IDCLOSED p, c, alpha, f0; IDHUGGINS p, c, alpha
    Shape{49, 1, O, K, F}, Shape{49, 2, O, I, F}, Shape{49, 3, O, O, F}, Shape{49, 4, O, O, F},
    Shape{50, 1, O, K, F}, Shape{50, 2, O, I, F}, Shape{50, 3, O, O, F},
    // IDHETCLOSED pi, p, alpha, f0; IDFULLHET pi, p, c, alpha, f0
    Shape{51, 1, M1, O, F}, Shape{51, 2, M, O, F}, Shape{51, 3, O, O, F}, Shape{51, 4, O, O, F},
    Shape{52, 1, M1, O, F}, Shape{52, 2, M, K, F}, Shape{52, 3, M, I, F}, Shape{52, 4, O, O, F},
    Shape{52, 5, O, O, F},
    // IDHUGHET pi, p, alpha; IDHUGFULLHET pi, p, c, alpha
    Shape{53, 1, M1, O, F}, Shape{53, 2, M, O, F}, Shape{53, 3, O, O, F},
    Shape{54, 1, M1, O, F}, Shape{54, 2, M, K, F}, Shape{54, 3, M, I, F}, Shape{54, 4, O, O, F},
    // DENSITYPC p, c, ptilde; DENSITYHET pi, p, ptilde
    Shape{127, 1, O, K, F}, Shape{127, 2, O, I, F}, Shape{127, 3, O, O, F},
    Shape{128, 1, M1, O, F}, Shape{128, 2, M, O, F}, Shape{128, 3, O, O, F},
    // DENSITYFHET pi, p, c, ptilde
    Shape{129, 1, M1, O, F}, Shape{129, 2, M, K, F}, Shape{129, 3, M, I, F}, Shape{129, 4, O, O, F},
    // Mixture dead recoveries pi, S, r; random-effects dead recoveries
    // sigmaS, S, sigmar, r
    Shape{139, 1, M1, O, F}, Shape{139, 2, Extent::mixture_occasions, K, Reads::stacked_cohort_triangles},
    Shape{139, 3, K, K, T},
    Shape{140, 1, O, O, F}, Shape{140, 2, K, K, T}, Shape{140, 3, O, O, F}, Shape{140, 4, K, K, T},
    // HUGGINSRE sigmap, p, c
    Shape{145, 1, O, O, F}, Shape{145, 2, O, K, F}, Shape{145, 3, O, I, F},
    // DENSITYRANPC sigmap, p, c, ptilde
    Shape{161, 1, O, O, F}, Shape{161, 2, O, K, F}, Shape{161, 3, O, I, F}, Shape{161, 4, O, O, F},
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
    case Extent::intervals_less_one:
      return std::max(d.noccas - 2, 0);
    case Extent::mixtures:
      return d.nmixtures;
    case Extent::mixtures_less_one:
      return std::max(d.nmixtures - 1, 0);
    case Extent::mixture_occasions:
      return std::max(d.nmixtures, 0) * d.noccas;
  }
  return 0;
}

std::vector<Need> needs(int dattyp, const Dimensions& d) {
  std::vector<Need> out;
  for (const Shape& s : shapes) {
    if (s.dattyp != dattyp) continue;
    const int rows = count(s.rows, d), cols = count(s.cols, d);
    if (rows < 1 || cols < 1) continue;
    for (int g = 1; g <= d.ngrps; ++g) out.push_back({s.parameter, 1, 1, g, rows, cols, s.reads});
  }
  return out;
}

std::string fault(const Need& need) {
  const std::string needed = "the data set needs " + size_text(need.rows, need.cols) + ".";
  if (!dm::pim2.allocated() || need.parameter > dm::pim2.ubound(1) || need.istrta > dm::pim2.ubound(2) ||
      need.jstrta > dm::pim2.ubound(3) || need.group > dm::pim2.ubound(4))
    return "is missing; " + needed;
  const Pim& pim = dm::pim2(need.parameter, need.istrta, need.jstrta, need.group);
  if (pim.shape.empty() || pim.shape == "None") return "is missing; " + needed;
  if (pim.nrows < need.rows || pim.ncols < need.cols || !pim.pimrows.allocated())
    return "has " + size_text(pim.nrows, pim.ncols) + ", but " + needed;
  for (int r = 1; r <= need.rows; ++r) {
    const auto& col = pim.pimrows(r).col;
    int first_read = 1;
    if (need.reads == Reads::cohort_triangle) first_read = std::min(r, need.cols);
    if (need.reads == Reads::stacked_cohort_triangles) first_read = (r - 1) % need.cols + 1;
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
  const ps::Dimensions d{sm::noccas, sm::ngrps, sm::nmixtures};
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
