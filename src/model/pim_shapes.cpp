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
//
// Closed captures and density (the closed kernel): p of occasion l in column
// l and c in column l - 1 of row 1, or of row m of each mixture class; one p
// per class in column 1 where the model has no c; the proportions of the
// classes but the last in rows 1 .. M - 1 of column 1; sigmap, alpha, f0 and
// ptilde in the first cell.
constexpr auto O = Extent::one, K = Extent::occasions, I = Extent::intervals, M = Extent::mixtures,
               M1 = Extent::mixtures_less_one;
constexpr auto F = Reads::full_rows;
constexpr std::array shapes = {
    Shape{1, 1, I, I, Reads::cohort_triangle}, Shape{1, 2, I, I, Reads::cohort_triangle},
    // CLOSED p, c, f0; HUGGINS p, c
    Shape{5, 1, O, K, F}, Shape{5, 2, O, I, F}, Shape{5, 3, O, O, F},
    Shape{12, 1, O, K, F}, Shape{12, 2, O, I, F},
    // HETCLOSED pi, p, f0; FULLHET pi, p, c, f0
    Shape{22, 1, M1, O, F}, Shape{22, 2, M, O, F}, Shape{22, 3, O, O, F},
    Shape{23, 1, M1, O, F}, Shape{23, 2, M, K, F}, Shape{23, 3, M, I, F}, Shape{23, 4, O, O, F},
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
    // RDMSOPENMISCLASS S, Psi, pi, Omega, p, Delta, pent, Phi
    Shape{126, 1, Extent::period_intervals, Extent::period_intervals, Reads::cohort_triangle, Over::strata},
    Shape{126, 2, Extent::period_intervals, Extent::period_intervals, Reads::cohort_triangle, Over::strata,
          Over::strata, true},
    Shape{126, 3, O, Extent::periods_less_two, F, Over::strata_less_one},
    Shape{126, 4, O, Extent::periods, F, Over::strata_less_one},
    Shape{126, 5, O, Extent::secondaries, F, Over::strata, Over::periods},
    Shape{126, 6, O, Extent::secondaries, F, Over::strata, Over::periods},
    Shape{126, 7, O, Extent::secondary_intervals, F, Over::strata, Over::periods},
    Shape{126, 8, Extent::secondary_intervals, Extent::secondary_intervals, Reads::cohort_triangle, Over::strata,
          Over::periods},
    // DENSITYPC p, c, ptilde; DENSITYHET pi, p, ptilde
    Shape{127, 1, O, K, F}, Shape{127, 2, O, I, F}, Shape{127, 3, O, O, F},
    Shape{128, 1, M1, O, F}, Shape{128, 2, M, O, F}, Shape{128, 3, O, O, F},
    // DENSITYFHET pi, p, c, ptilde
    Shape{129, 1, M1, O, F}, Shape{129, 2, M, K, F}, Shape{129, 3, M, I, F}, Shape{129, 4, O, O, F},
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
    case Extent::mixtures:
      return d.nmixtures;
    case Extent::mixtures_less_one:
      return std::max(d.nmixtures - 1, 0);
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
  ps::Dimensions d{sm::noccas, sm::ngrps, sm::nmixtures, sm::nstrta, sm::nprimy};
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
