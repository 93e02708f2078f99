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
// Robust-design multi-state open with state uncertainty (chprob126), P
// primary periods: S of each stratum and Psi of each pair of strata are read
// in the row of the period of first sighting and the column of the period an
// interval starts from (rows and columns 1 .. P - 1; Psi a multinomial row
// over the strata reached, whose remainder cell has no PIM); pi of strata
// 1 .. S - 1 in column (first period) - 1 of row 1, for first sightings in
// periods 2 .. P - 1 (none in the last period steps on); Omega of strata
// 1 .. S - 1 in column t of row 1; and for each stratum and period t of m
// occasions: p and Delta in columns 1 .. m of row 1, pent in columns
// 1 .. m - 1 of row 1, and Phi of the animals that entered at occasion r in
// row r, columns r .. m - 1.
constexpr std::array<Shape, 10> shapes = {{
    {1, 1, Extent::intervals, Extent::intervals, Reads::cohort_triangle},
    {1, 2, Extent::intervals, Extent::intervals, Reads::cohort_triangle},
    {126, 1, Extent::period_intervals, Extent::period_intervals, Reads::cohort_triangle, Over::strata},
    {126, 2, Extent::period_intervals, Extent::period_intervals, Reads::cohort_triangle, Over::strata, Over::strata,
     true},
    {126, 3, Extent::one, Extent::periods_less_two, Reads::full_rows, Over::strata_less_one},
    {126, 4, Extent::one, Extent::periods, Reads::full_rows, Over::strata_less_one},
    {126, 5, Extent::one, Extent::secondaries, Reads::full_rows, Over::strata, Over::periods},
    {126, 6, Extent::one, Extent::secondaries, Reads::full_rows, Over::strata, Over::periods},
    {126, 7, Extent::one, Extent::secondary_intervals, Reads::full_rows, Over::strata, Over::periods},
    {126, 8, Extent::secondary_intervals, Extent::secondary_intervals, Reads::cohort_triangle, Over::strata,
     Over::periods},
}};

std::string counted(int n, const char* noun) {
  return sm::adjustfmt(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string size_text(int rows, int cols) { return counted(rows, "row") + " and " + counted(cols, "column"); }

}  // namespace

std::span<const Shape> table() { return shapes; }

namespace {

// The occasions of primary period t.
int period_length(const Dimensions& d, int t) {
  if (t >= 1 && static_cast<std::size_t>(t) <= d.lengths.size()) return d.lengths[static_cast<std::size_t>(t - 1)];
  return d.lengths.empty() && d.nprimy == 1 && t == 1 ? d.noccas : 0;
}

// Whether the PIM at this element of pim2 is given, as the likelihood tells:
// it has rows.
bool given(int parameter, int istrta, int jstrta, int group) {
  if (!dm::pim2.allocated() || parameter < dm::pim2.lbound(1) || parameter > dm::pim2.ubound(1) ||
      istrta < dm::pim2.lbound(2) || istrta > dm::pim2.ubound(2) || jstrta < dm::pim2.lbound(3) ||
      jstrta > dm::pim2.ubound(3) || group < dm::pim2.lbound(4) || group > dm::pim2.ubound(4))
    return false;
  return dm::pim2(parameter, istrta, jstrta, group).nrows >= 1;
}

}  // namespace

std::string stratum_text(int s) {
  return s >= 1 && s <= dm::strata_length ? std::string(1, dm::strata[static_cast<std::size_t>(s - 1)])
                                          : sm::adjustfmt(s);
}

int count(Extent e, const Dimensions& d, int third) {
  switch (e) {
    case Extent::one:
      return 1;
    case Extent::occasions:
      return d.noccas;
    case Extent::intervals:
      return std::max(d.noccas - 1, 0);
    case Extent::periods:
      return d.nprimy;
    case Extent::period_intervals:
      return std::max(d.nprimy - 1, 0);
    case Extent::periods_less_two:
      return std::max(d.nprimy - 2, 0);
    case Extent::secondaries:
      return period_length(d, third);
    case Extent::secondary_intervals:
      return std::max(period_length(d, third) - 1, 0);
  }
  return 0;
}

int count(Over o, const Dimensions& d) {
  switch (o) {
    case Over::one:
      return 1;
    case Over::strata:
      return d.nstrta;
    case Over::strata_less_one:
      return std::max(d.nstrta - 1, 0);
    case Over::periods:
      return d.nprimy;
  }
  return 0;
}

std::vector<Need> needs(int dattyp, const Dimensions& d) {
  std::vector<Need> out;
  for (const Shape& s : shapes) {
    if (s.dattyp != dattyp) continue;
    for (int g = 1; g <= d.ngrps; ++g)
      for (int i = 1; i <= count(s.second, d); ++i)
        for (int j = 1; j <= count(s.third, d); ++j) {
          const int rows = count(s.rows, d, j), cols = count(s.cols, d, j);
          if (rows < 1 || cols < 1) continue;
          out.push_back({s.parameter, i, j, g, rows, cols, s.reads, s.remainder, s.second, s.third});
        }
  }
  return out;
}

std::vector<Row> rows_without_remainder(int dattyp, const Dimensions& d) {
  std::vector<Row> out;
  for (const Shape& s : shapes) {
    if (s.dattyp != dattyp || !s.remainder) continue;
    const int cells = count(s.third, d);
    for (int g = 1; g <= d.ngrps; ++g)
      for (int i = 1; i <= count(s.second, d); ++i) {
        int with_pim = 0;
        for (int j = 1; j <= cells; ++j)
          if (given(s.parameter, i, j, g)) ++with_pim;
        if (cells >= 1 && with_pim == cells) out.push_back({s.parameter, i, g});
      }
  }
  return out;
}

std::string fault(const Need& need) {
  // A cell of a multinomial row without a PIM takes the remainder: nothing
  // of it is read.
  if (need.optional && !given(need.parameter, need.istrta, need.jstrta, need.group)) return {};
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
  ps::Dimensions d{sm::noccas, sm::ngrps, sm::nstrta, sm::nprimy};
  // The lengths of the primary periods, where the data type counted them.
  if (dm::minlen.allocated() && dm::minlen.extent() == sm::nprimy)
    d.lengths.assign(dm::minlen.begin(), dm::minlen.end());
  const auto name_of = [](int parameter) {
    return parameter <= dm::numparmnames ? std::string(sm::trim_right(dm::parameterlist(parameter).text))
                                         : "parameter " + sm::adjustfmt(parameter);
  };
  for (const ps::Need& need : ps::needs(sm::dattyp, d)) {
    const std::string why = ps::fault(need);
    if (why.empty()) continue;
    std::string where = "group " + sm::adjustfmt(need.group);
    if (need.second == ps::Over::one && need.third == ps::Over::one) {
      if (need.istrta != 1 || need.jstrta != 1)
        where += ", strata " + sm::adjustfmt(need.istrta) + " and " + sm::adjustfmt(need.jstrta);
    } else {
      if (need.second != ps::Over::one) where += ", stratum " + ps::stratum_text(need.istrta);
      if (need.third == ps::Over::strata) where += " to " + ps::stratum_text(need.jstrta);
      if (need.third == ps::Over::periods) where += ", session " + sm::adjustfmt(need.jstrta);
    }
    sm::error("The PIM of " + name_of(need.parameter) + " for " + where + " " + why);
  }
  for (const ps::Row& row : ps::rows_without_remainder(sm::dattyp, d))
    sm::error("Every " + name_of(row.parameter) + " from stratum " + ps::stratum_text(row.istrta) + " of group " +
              sm::adjustfmt(row.group) + " has a PIM: one must be left without a PIM, to take what the others leave.");
}
