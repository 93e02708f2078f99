// The links of the real parameters and the transform from betas to reals.
#include <cmath>
#include <algorithm>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "model/data_module.h"
#include "model/design.h"
#include "model/model.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using sm::Link;


// The matrix M(k, a, b, g) when it exists and has rows.
const Pim* matrix(const model::Model& model, int k, int a, int b, int g) {
  const auto& p = model.pims;
  // Callers probe parameter, stratum and period numbers that a data type may lack, so all four
  // indices are tested against the array's own bounds before the element is touched.
  if (!p.allocated() || k < p.lbound(1) || k > p.ubound(1) || a < p.lbound(2) || a > p.ubound(2) ||
      b < p.lbound(3) || b > p.ubound(3) || g < p.lbound(4) || g > p.ubound(4))
    return nullptr;
  const Pim& m = p(k, a, b, g);
  // An element no PIM statement filled still exists but has no rows; it is reported as null, just
  // like an index out of range.
  return m.nrows >= 1 && m.pimrows.allocated() ? &m : nullptr;
}

// Sets the link of the real parameter that cell (r, c) names. A null matrix, a row or column
// outside the matrix, or a number outside 1 .. nlogit is skipped without a message, so callers can
// pass cells the model may not have. The link belongs to the real and not to the cell: cells
// sharing a real share its link, and the last write wins.
void set_cell(model::Model& model, const Pim* m, int r, int c, Link link) {
  if (!m || r < 1 || r > m->nrows) return;
  const auto& col = m->pimrows(r).col;
  // A row keeps its own column bounds and need not start at column 1, so c is tested against the
  // row and not against ncols.
  if (c < col.lbound() || c > col.ubound()) return;
  const int real = col(c);
  if (real >= 1 && real <= model.nlogit) model.lindex(real) = link;
}

// The first cell: row 1, its first column.
void first(model::Model& model, int k, int a, int b, int g, Link link = Link::log) {
  const Pim* m = matrix(model, k, a, b, g);
  if (m) set_cell(model, m, 1, m->pimrows(1).col.lbound(), link);
}

// Relies on set_cell to pass over a null matrix and columns beyond the row; with `to` at 0 or less
// nothing is set.
void row1_columns(model::Model& model, int k, int a, int b, int g, int to, Link link = Link::log) {
  const Pim* m = matrix(model, k, a, b, g);
  for (int c = 1; c <= to; ++c) set_cell(model, m, 1, c, link);
}

template <class F>
void each_group(const input::DataSet& data, F f) {
  for (int g = 1; g <= data.ngrps; ++g) f(g);
}
template <class F>
void each_period(const input::DataSet& data, const model::Model& model, F f) {
  for (int g = 1; g <= data.ngrps; ++g)
    for (int j = 1; j <= model.period_count; ++j) f(j, g);
}
template <class F>
void each_stratum_period(const input::DataSet& data, const model::Model& model, F f) {
  for (int g = 1; g <= data.ngrps; ++g)
    for (int j = 1; j <= model.period_count; ++j)
      for (int s = 1; s <= data.nstrta; ++s) f(s, j, g);
}

// Overrides the model link already in lindex for the reals whose data type asks for another one.
// The scope decides which indices are walked; the row 1 and mixture rules come after it and
// overwrite it where they meet the same real.
void data_type_rules(const input::DataSet& data, model::Model& model) {
  const datatypes::LinkRules& rules = datatypes::of(data.dattyp).links;
  using datatypes::LinkScope;
  using datatypes::PimSet;
  auto each_pim = [](PimSet set, auto f) {
    // Only parameters 1 to 15 can be reached through a PimSet.
    for (int k = 1; k < 16; ++k)
      if (datatypes::has(set, k)) f(k);
  };
  switch (rules.scope) {
    case LinkScope::none:
      break;
    case LinkScope::group:
      each_group(data, [&](int g) { each_pim(rules.first, [&](int k) { first(model, k, 1, 1, g); }); });
      break;
    case LinkScope::period:
      each_period(data, model, [&](int j, int g) {
        each_pim(rules.first, [&](int k) { first(model, k, 1, j, g); });
        // The deviations of the immigration-emigration mark-resight types
        // stay on the identity scale.
        if (const Pim* m = matrix(model, 4, 1, j, g); rules.identity_row1 && m && m->ncols >= 1)
          for (int c = 1; c <= m->ncols; ++c) set_cell(model, m, 1, c, Link::identity);
      });
      break;
    case LinkScope::stratum_period:
      each_stratum_period(data, model, [&](int s, int j, int g) { each_pim(rules.first, [&](int k) { first(model, k, s, j, g); }); });
      break;
    case LinkScope::group_stratum:
      for (int g = 1; g <= data.ngrps; ++g)
        for (int s = 1; s <= data.nstrta; ++s) {
          each_pim(rules.first, [&](int k) { first(model, k, s, 1, g); });
          // The second and third index are here the from and to strata. The pair u = s is tried
          // too, and is skipped when it has no PIM.
          each_pim(rules.pairs, [&](int k) {
            for (int u = 1; u <= data.nstrta; ++u) first(model, k, s, u, g);
          });
        }
      break;
  }
  if (rules.row1 != 0) {
    int to = 0;
    switch (rules.row1_extent) {
      case datatypes::Row1Extent::none: break;
      case datatypes::Row1Extent::occasions_less_one: to = data.noccas - 1; break;
      case datatypes::Row1Extent::occasions: to = data.noccas; break;
      case datatypes::Row1Extent::periods_less_one: to = model.period_count - 1; break;
    }
    each_group(data, [&](int g) { each_pim(rules.row1, [&](int k) { row1_columns(model, k, 1, 1, g, to); }); });
  }
  // The mixture weights of the multi-species occupancy type.
  if (rules.mixture_identity && data.nmixtures < 32) {
    // One row per non-empty combination of species: 3 give (1 << 3) - 1 = 7 rows, and 0 or a
    // negative count gives none.
    const int rows = (1 << std::max(data.nmixtures, 0)) - 1;
    each_group(data, [rows, &model](int g) {
      const Pim* m = matrix(model, 1, 1, 1, g);
      for (int r = 1; r <= rows; ++r) set_cell(model, m, r, 1, Link::identity);
    });
  }
}

// The real parameter of a linear predictor x under a link; the multinomial
// links use their member's term, its set's sum and the set's fixed share.
double apply_link(Link link, double x, double own, double set_sum, double fixed_share) {
  switch (link) {
    case Link::logit: return sm::expit(x);
    case Link::loglog: return sm::exprep(-sm::exprep(-x));
    case Link::cloglog: return 1.0 - sm::exprep(-sm::exprep(x));
    case Link::sin: return (std::sin(x) + 1.0) * 0.5;
    case Link::log: return sm::exprep(x);
    case Link::identity: return x;
    case Link::mlogit:
    // The 1 in the denominator is the term of the remainder, and the fixed members' share is taken
    // off first: own 1, set sum 3 and fixed share 0.2 give 1 / 4 * 0.8 = 0.2.
    case Link::clogit: return own / (set_sum + 1.0) * (1.0 - fixed_share);
    // The floor keeps the real above zero when x is 0.
    case Link::absolute: return std::max(std::fabs(x), sm::minlog);
    case Link::cauchy: return std::atan(x) / sm::pi + 0.5;
    // Here the members alone make up the whole, so there is no added 1 and the fixed share is not
    // used.
    case Link::sumratio: return own / set_sum;
    case Link::parm_specific: break;
  }
  sm::error("Incorrect LINK function number specified.");
}

}  // namespace

// Tells whether apply_link has a formula for the link; parm_specific lies in the range but ends in
// the error there.
bool data_module::link_has_value(Link link) {
  const int k = static_cast<int>(link);
  return k >= 1 && k <= 12 && link != Link::parm_specific;
}

// The set terms are passed as zeros, so the result is meaningful only for links that depend on x
// alone.
double data_module::link_real(Link link, double x) { return apply_link(link, x, 0.0, 0.0, 0.0); }

void estmat_setlink(const input::DataSet& data, model::Model& model) {
  // With parameter-specific links lindex is left exactly as it stands, and the data type rules are
  // not applied either.
  if (model.nlink == Link::parm_specific) return;
  // The common link goes in first because data_type_rules only touches its exceptions.
  for (int i = 1; i <= model.nlogit; ++i) model.lindex(i) = model.nlink;
  data_type_rules(data, model);
}

namespace data_module {

void reals_from_betas(base::Listing& listing, const model::Model& model, model::TransformWork& w, int nbeta, const double* xbeta, double* parm,
                      double* beta, FArray<double, 2>& design, int ihist, int refresh, const double* other_values) {
  // Must come before the rows are summed, since the predictors below read this design.
  updatedm(model, w, design, ihist, nbeta, xbeta, beta, other_values);
  const FArray<Link, 1>& lindex = model.lindex;
  const FArray<double, 1>& scalefactor = model.scalefactor;
  const FArray<int, 2>& linkfuncptr = model.linkfuncptr;
  const int nl = model.nlogit, nc = model.ncovs;
  w.sbeta.resize(static_cast<std::size_t>(std::max(nc, 0)));
  // With nl unchanged, resize keeps the old predictors, which a partial recompute needs for the
  // rows it does not visit.
  w.lp.resize(static_cast<std::size_t>(std::max(nl, 0)));
  if (model.nummlogit >= 1) {
    // Two columns of nl values each: a member's own term, then its set's total. With nl = 10,
    // expp(3, 2) is element 12. Zeroing on each call matters because fixed members of mlogit and
    // clogit sets never write their own term.
    w.expparm.assign(2 * static_cast<std::size_t>(nl), 0.0);
    w.fixparm.assign(2 * static_cast<std::size_t>(nl), 0.0);
  }
  auto expp = [&](int i, int c) -> double& { return w.expparm[static_cast<std::size_t>((c - 1) * nl + i - 1)]; };
  auto fixp = [&](int i, int c) -> double& { return w.fixparm[static_cast<std::size_t>((c - 1) * nl + i - 1)]; };

  const bool full = ihist == 1 || refresh != 0;
  // Spreads the free betas over the full vector: bindex(4) = 2 copies xbeta[1] to beta[3]. A fixed
  // beta has index 0 and keeps the value already in beta.
  if (full)
    for (int i = 1; i <= model.ncovs_nlbetas; ++i)
      if (model.bindex(i) > 0) beta[i - 1] = xbeta[model.bindex(i) - 1];
  double* const sbeta = w.sbeta.data();
  for (int j = 1; j <= nc; ++j) sbeta[j - 1] = beta[j - 1] * scalefactor(j);
  // Column-major design: the cells of row r lie nl apart. Each row is summed
  // in increasing column order, in the full and in the partial recompute alike.
  const double* const cells = design.data();
  const std::size_t stride = static_cast<std::size_t>(design.extent(1));
  auto predictor = [&](int r) {
    const double* cell = cells + (r - 1);
    double sum = 0.0;
    for (int j = 0; j < nc; ++j, cell += stride) sum += *cell * sbeta[j];
    return sum;
  };
  if (full) {
    for (int r = 1; r <= nl; ++r) w.lp[static_cast<std::size_t>(r - 1)] = predictor(r);
  } else {
    // Only the rows listed as changing with the record are summed again; the others keep their
    // predictor from an earlier call with the same work object.
    for (int k = 1; k <= model.design.record_row_count; ++k) {
      const int r = model.design.record_rows(k);
      w.lp[static_cast<std::size_t>(r - 1)] = predictor(r);
    }
  }
  // Without multinomial sets a real depends on its own row alone, so a
  // partial recompute needs the links of the recomputed rows only; the other
  // reals are those of the last call on this thread.
  if (!full && model.nummlogit == 0 && static_cast<int>(w.reals.size()) == nl) {
    std::copy(w.reals.begin(), w.reals.end(), parm);
    for (int k = 1; k <= model.design.record_row_count; ++k) {
      const int r = model.design.record_rows(k);
      parm[r - 1] = apply_link(lindex(r), w.lp[static_cast<std::size_t>(r - 1)], 0.0, 0.0, 0.0);
    }
    for (int m = 1; m <= model.nfixed; ++m) parm[model.fixdex(m) - 1] = model.fixval(m);
    // w.reals is not updated here: the listed rows are computed afresh in each partial call, and
    // the others have not changed.
    return;
  }
  // Until the links are applied, parm holds linear predictors; the multinomial pass below reads
  // them as such.
  for (int r = 1; r <= nl; ++r) parm[r - 1] = w.lp[static_cast<std::size_t>(r - 1)];

  if (model.nummlogit >= 1) {
    Link set_link = Link::logit;
    int set_number = 0, set_start = 0;
    double S = 0.0, F = 0.0;
    // Writes the totals to every member from set_start on, since they are known only once the set
    // has ended.
    auto close_set = [&](int last_row) {
      // A fixed share above 1 would make the factor 1 - fixed_share in apply_link negative.
      if (F > 1.0)
        sm::error("Sum of fixed values for " + std::string(sm::trim_right(sm::link_name(set_link))) +
                  "(" + sm::adjustfmt(set_number) + ") that exceeded 1.0 was " +
                  [&] {
                    std::string t = listing.f14(F);
                    std::string out;
                    for (char c : t)
                      if (c != ' ') out += c;
                    return out;
                  }());
      for (int q = set_start; q <= last_row; ++q) {
        const int p = linkfuncptr(q, 4);
        expp(p, 2) = S;
        fixp(p, 2) = F;
      }
    };
    for (int row = 1; row <= model.nummlogit; ++row) {
      const Link L = static_cast<Link>(linkfuncptr(row, 1));
      const int s = linkfuncptr(row, 2), p = linkfuncptr(row, 4), f = linkfuncptr(row, 5);
      const double x = parm[p - 1];
      // A set ends where the link or the set number changes, so the rows of one set must be
      // contiguous in linkfuncptr; a split set would be summed as two.
      const bool opens = row == 1 || L != set_link || s != set_number;
      if (opens) {
        // The finished set must be closed before its link, number, start and sums are overwritten.
        if (row > 1) close_set(row - 1);
        set_link = L;
        set_number = s;
        set_start = row;
        if (L == Link::sumratio) {
          // A fixed member of a sumratio set joins the sum with its fixed value instead of adding
          // to F, because that link divides by the sum alone.
          const double v = f > 0 ? model.fixval(f) : std::fabs(x);
          expp(p, 1) = v;
          S = v;
          F = 0.0;
        } else if (f > 0) {
          fixp(p, 1) = model.fixval(f);
          F = model.fixval(f);
          S = 0.0;
        } else {
          const double e = sm::exprep(x);
          expp(p, 1) = e;
          S = e;
          F = 0.0;
        }
        continue;
      }
      if (L == Link::sumratio) {
        const double v = f > 0 ? model.fixval(f) : std::fabs(x);
        expp(p, 1) = v;
        S += v;
      } else if (f > 0) {
        fixp(p, 1) = model.fixval(f);
        F += model.fixval(f);
      } else if (L == Link::mlogit) {
        const double e = sm::exprep(x);
        expp(p, 1) = e;
        S += e;
      } else {  // CLOGIT: the cumulative sum up to this member
        // Terms 1, 2 and 3 give own values 1, 3 and 6 with a set sum of 6, hence reals 1/7, 3/7
        // and 6/7 when nothing is fixed: they rise along the set, so member order matters.
        S += sm::exprep(x);
        expp(p, 1) = S;
      }
    }
    // No change of set follows the last row, so the final set is closed here.
    close_set(model.nummlogit);
  }

  if (model.nummlogit >= 1) {
    // The expp and fixp storage is sized only when there are multinomial members, hence the
    // separate loop without them.
    for (int i = 1; i <= nl; ++i) parm[i - 1] = apply_link(lindex(i), parm[i - 1], expp(i, 1), expp(i, 2), fixp(i, 2));
  } else {
    for (int i = 1; i <= nl; ++i) parm[i - 1] = apply_link(lindex(i), parm[i - 1], 0.0, 0.0, 0.0);
  }
  // Fixed values go in last, since the link loop has just overwritten every real.
  for (int m = 1; m <= model.nfixed; ++m) parm[model.fixdex(m) - 1] = model.fixval(m);
  // Kept for the partial path above, which starts from these reals.
  w.reals.assign(parm, parm + nl);
}

}  // namespace data_module
