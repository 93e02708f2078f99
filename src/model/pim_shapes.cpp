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
// Live recaptures with latent classes: the weights of classes 1 .. M - 1 in
// column 1; Phi and p of class h in the triangle of rows
// (h - 1)(noccas - 1) + 1 .. h (noccas - 1), read as in live recaptures.
// The Pradel and Link-Barker mixtures: survival and the recruitment-type
// parameter by interval in row 1, p of class h by occasion in row h.
//
// Live recaptures with random effects: the deviations in one cell, Phi and p
// as in live recaptures. Link-Barker with random effects: the deviations in
// one cell, Phi and f by interval and p by occasion in row 1.
constexpr std::array<Shape, 31> shapes = {{
    {1, 1, Extent::intervals, Extent::intervals, Reads::cohort_triangle},
    {1, 2, Extent::intervals, Extent::intervals, Reads::cohort_triangle},
    {130, 1, Extent::classes_less_one, Extent::one, Reads::full_rows},
    {130, 2, Extent::intervals_per_class, Extent::intervals, Reads::stacked_triangles},
    {130, 3, Extent::intervals_per_class, Extent::intervals, Reads::stacked_triangles},
    {131, 1, Extent::one, Extent::intervals, Reads::full_rows},
    {131, 2, Extent::classes_less_one, Extent::one, Reads::full_rows},
    {131, 3, Extent::classes, Extent::occasions, Reads::full_rows},
    {131, 4, Extent::one, Extent::intervals, Reads::full_rows},
    {132, 1, Extent::one, Extent::intervals, Reads::full_rows},
    {132, 2, Extent::classes_less_one, Extent::one, Reads::full_rows},
    {132, 3, Extent::classes, Extent::occasions, Reads::full_rows},
    {132, 4, Extent::one, Extent::intervals, Reads::full_rows},
    {133, 1, Extent::one, Extent::intervals, Reads::full_rows},
    {133, 2, Extent::classes_less_one, Extent::one, Reads::full_rows},
    {133, 3, Extent::classes, Extent::occasions, Reads::full_rows},
    {133, 4, Extent::one, Extent::intervals, Reads::full_rows},
    {134, 1, Extent::one, Extent::intervals, Reads::full_rows},
    {134, 2, Extent::classes_less_one, Extent::one, Reads::full_rows},
    {134, 3, Extent::classes, Extent::occasions, Reads::full_rows},
    {134, 4, Extent::one, Extent::intervals, Reads::full_rows},
    {135, 1, Extent::one, Extent::one, Reads::full_rows},
    {135, 2, Extent::intervals, Extent::intervals, Reads::cohort_triangle},
    {135, 3, Extent::one, Extent::one, Reads::full_rows},
    {135, 4, Extent::intervals, Extent::intervals, Reads::cohort_triangle},
    {136, 1, Extent::one, Extent::one, Reads::full_rows},
    {136, 2, Extent::one, Extent::intervals, Reads::full_rows},
    {136, 3, Extent::one, Extent::one, Reads::full_rows},
    {136, 4, Extent::one, Extent::occasions, Reads::full_rows},
    {136, 5, Extent::one, Extent::one, Reads::full_rows},
    {136, 6, Extent::one, Extent::intervals, Reads::full_rows},
}};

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
    case Extent::classes_less_one:
      return std::max(d.nmixtures - 1, 0);
    case Extent::classes:
      return std::max(d.nmixtures, 0);
    case Extent::intervals_per_class:
      return std::max(d.noccas - 1, 0) * std::max(d.nmixtures, 0);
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
    if (need.reads == Reads::stacked_triangles) first_read = (r - 1) % need.cols + 1;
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
