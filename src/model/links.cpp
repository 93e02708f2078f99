// The links of the real parameters and the transform from betas to reals.
#include <cmath>
#include <vector>

#include "driver/type_sets.h"
#include "driver/arrays.h"
#include "driver/status_module.h"
#include "estimate/estmat.h"
#include "model/data_module.h"
#include "model/design_matrix_funcs_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace df = design_matrix_funcs_module;

namespace {

constexpr int LOGIT = 1, SIN = 4, LOG = 5, IDENTITY = 6, PARM_SPECIFIC = 7, MLOGIT = 8, CLOGIT = 9, SUMRATIO = 12;


// The matrix M(k, a, b, g) when it exists and has rows.
const Pim* matrix(int k, int a, int b, int g) {
  const auto& p = dm::pim2;
  if (!p.allocated() || k < p.lbound(1) || k > p.ubound(1) || a < p.lbound(2) || a > p.ubound(2) ||
      b < p.lbound(3) || b > p.ubound(3) || g < p.lbound(4) || g > p.ubound(4))
    return nullptr;
  const Pim& m = p(k, a, b, g);
  return m.nrows >= 1 && m.pimrows.allocated() ? &m : nullptr;
}

void set_cell(const Pim* m, int r, int c, int link) {
  if (!m || r < 1 || r > m->nrows) return;
  const auto& col = m->pimrows(r).col;
  if (c < col.lbound() || c > col.ubound()) return;
  const int real = col(c);
  if (real >= 1 && real <= sm::nlogit) dm::lindex(real) = link;
}

// The first cell: row 1, its first column.
void first(int k, int a, int b, int g, int link = LOG) {
  const Pim* m = matrix(k, a, b, g);
  if (m) set_cell(m, 1, m->pimrows(1).col.lbound(), link);
}

void row1_columns(int k, int a, int b, int g, int to, int link = LOG) {
  const Pim* m = matrix(k, a, b, g);
  for (int c = 1; c <= to; ++c) set_cell(m, 1, c, link);
}

template <class F>
void each_group(F f) {
  for (int g = 1; g <= sm::ngrps; ++g) f(g);
}
template <class F>
void each_period(F f) {
  for (int g = 1; g <= sm::ngrps; ++g)
    for (int j = 1; j <= sm::nprimy; ++j) f(j, g);
}
template <class F>
void each_stratum_period(F f) {
  for (int g = 1; g <= sm::ngrps; ++g)
    for (int j = 1; j <= sm::nprimy; ++j)
      for (int s = 1; s <= sm::nstrta; ++s) f(s, j, g);
}

void data_type_rules() {
  const int t = sm::dattyp, nocc = sm::noccas;
  auto first_of = [](std::initializer_list<int> ks) {
    return [ks](int g) {
      for (int k : ks) first(k, 1, 1, g);
    };
  };
  auto per_period = [](int k) { return [k](int j, int g) { first(k, 1, j, g); }; };
  if (t == 5 || t == 22) each_group(first_of({3}));
  else if (t == 19) each_group(first_of({4}));
  else if (one_of(t, {23, 49, 51})) each_group(first_of({4}));
  else if (t == 52) each_group(first_of({5}));
  else if (t == 111 || t == 117) each_group(first_of({2}));
  else if (t == 112 || t == 118) each_group(first_of({2, 3}));
  else if (t == 135) each_group(first_of({1, 3}));
  else if (t == 138) each_group(first_of({1, 3, 5, 7}));
  else if (t == 140) each_group(first_of({1, 3}));
  else if (one_of(t, {145, 151, 155, 161})) each_group(first_of({1}));
  else if (t == 7 || t == 39) each_period(per_period(6));
  else if (t == 18 || t == 44) each_period(per_period(10));
  else if (one_of(t, {40, 55, 57})) each_period(per_period(7));
  else if (t == 45) each_period(per_period(11));
  else if (t == 58) each_period(per_period(8));
  else if (one_of(t, {67, 69, 79, 81, 91, 93})) each_period(per_period(5));
  else if (one_of(t, {70, 73, 75, 82, 85, 87, 94, 97, 99})) each_period(per_period(6));
  else if (one_of(t, {76, 88, 100})) each_period(per_period(7));
  else if (t == 163 || t == 165) each_period(per_period(4));
  else if (t == 166) each_period(per_period(5));
  else if (t == 146 || t == 154) each_period(per_period(4));
  else if (t == 152 || t == 153) each_period(per_period(3));
  else if (t == 162) each_period(per_period(8));
  else if (t == 114 || t == 158) {
    each_period([](int j, int g) {
      first(2, 1, j, g);
      first(3, 1, j, g);
    });
  } else if (t == 120 || t == 159) {
    each_period([](int j, int g) {
      for (int k : {2, 3, 5}) first(k, 1, j, g);
      if (const Pim* m = matrix(4, 1, j, g); m && m->ncols >= 1)
        for (int c = 1; c <= m->ncols; ++c) set_cell(m, 1, c, IDENTITY);
    });
  } else if (t == 33 || t == 35) {
    each_stratum_period([](int s, int j, int g) { first(5, s, j, g); });
  } else if (one_of(t, {36, 61, 63})) {
    each_stratum_period([](int s, int j, int g) { first(6, s, j, g); });
  } else if (t == 64) {
    each_stratum_period([](int s, int j, int g) { first(7, s, j, g); });
  } else if (one_of(t, {147, 148, 149, 150})) {
    each_stratum_period([](int s, int j, int g) { first(3, s, j, g); });
  } else if (t == 169) {
    each_stratum_period([](int s, int j, int g) { first(2, s, j, g); });
  } else if (t == 181 || t == 182) {
    for (int g = 1; g <= sm::ngrps; ++g)
      for (int s = 1; s <= sm::nstrta; ++s) {
        first(1, s, 1, g);
        first(3, s, 1, g);
        if (t == 182)
          for (int u = 1; u <= sm::nstrta; ++u) first(5, s, u, g);
      }
  } else if (t == 11) {
    each_group([nocc](int g) {
      first(4, 1, 1, g);
      row1_columns(3, 1, 1, g, nocc - 1);
    });
  } else if (one_of(t, {16, 17, 31})) {
    each_group([nocc](int g) { row1_columns(3, 1, 1, g, nocc - 1); });
  } else if (one_of(t, {132, 133, 134})) {
    each_group([nocc](int g) { row1_columns(4, 1, 1, g, nocc - 1); });
  } else if (t == 136) {
    each_group([nocc](int g) {
      for (int k : {1, 3, 5}) first(k, 1, 1, g);
      row1_columns(6, 1, 1, g, nocc - 1);
    });
  } else if (one_of(t, {115, 160, 171, 172, 173, 174})) {
    each_group([nocc](int g) {
      for (int k : {1, 2, 3}) row1_columns(k, 1, 1, g, nocc);
    });
  } else if (t == 177) {
    if (sm::nmixtures < 32) {
      const int rows = (1 << std::max(sm::nmixtures, 0)) - 1;
      each_group([rows](int g) {
        const Pim* m = matrix(1, 1, 1, g);
        for (int r = 1; r <= rows; ++r) set_cell(m, r, 1, IDENTITY);
      });
    }
  }
  // Lambda or f between the primary periods of the robust Pradel designs.
  if ((between(t, 79, 102) || t == 149 || t == 150) && sm::nprimy > 1)
    each_group([](int g) { row1_columns(2, 1, 1, g, sm::nprimy - 1); });
}

// Work space of the transform, one set per thread, kept between calls so
// that the objective allocates nothing per record.
struct TranlgWork {
  std::vector<double> sbeta;
  std::vector<double> lp;       // linear predictors of the last full recompute
  std::vector<double> reals;    // real parameters of the last call
  std::vector<double> expparm;  // nlogit x 2, column-major
  std::vector<double> fixparm;
};
thread_local TranlgWork work;

// The real parameter of a linear predictor x under a link; the multinomial
// links use their member's term, its set's sum and the set's fixed share.
double apply_link(int link, double x, double own, double set_sum, double fixed_share) {
  switch (link) {
    case dm::logit_link: return sm::expit(x);
    case 2: return sm::exprep(-sm::exprep(-x));
    case 3: return 1.0 - sm::exprep(-sm::exprep(x));
    case 4: return (std::sin(x) + 1.0) * 0.5;
    case 5: return sm::exprep(x);
    case 6: return x;
    case 8:
    case 9: return own / (set_sum + 1.0) * (1.0 - fixed_share);
    case 10: return std::max(std::fabs(x), sm::minlog);
    case 11: return std::atan(x) / 3.141592653589793 + 0.5;
    case 12: return own / set_sum;
    default: sm::error("Incorrect LINK function number specified.");
  }
}

}  // namespace

bool data_module::link_has_value(int link) { return link >= 1 && link <= 12 && link != PARM_SPECIFIC; }

double data_module::link_real(int link, double x) { return apply_link(link, x, 0.0, 0.0, 0.0); }

void estmat_setlink() {
  if (sm::nlink == PARM_SPECIFIC) return;
  for (int i = 1; i <= sm::nlogit; ++i) dm::lindex(i) = sm::nlink;
  data_type_rules();
}

namespace data_module {

void tranlg(int nbeta, const double* xbeta, double* parm, double* beta, FArray<double, 2>& design, int ihist,
            int refresh, const double* other_values) {
  updatedm(design, ihist, nbeta, xbeta, beta, other_values);
  const int nl = sm::nlogit, nc = sm::ncovs;
  TranlgWork& w = work;
  w.sbeta.resize(static_cast<std::size_t>(std::max(nc, 0)));
  w.lp.resize(static_cast<std::size_t>(std::max(nl, 0)));
  if (nummlogit >= 1) {
    w.expparm.assign(2 * static_cast<std::size_t>(nl), 0.0);
    w.fixparm.assign(2 * static_cast<std::size_t>(nl), 0.0);
  }
  auto expp = [&](int i, int c) -> double& { return w.expparm[static_cast<std::size_t>((c - 1) * nl + i - 1)]; };
  auto fixp = [&](int i, int c) -> double& { return w.fixparm[static_cast<std::size_t>((c - 1) * nl + i - 1)]; };

  const bool full = ihist == 1 || refresh != 0;
  if (full)
    for (int i = 1; i <= sm::ncovs_nlbetas; ++i)
      if (bindex(i) > 0) beta[i - 1] = xbeta[bindex(i) - 1];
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
    for (int k = 1; k <= df::numdmicrows; ++k) {
      const int r = df::dmicrows(k);
      w.lp[static_cast<std::size_t>(r - 1)] = predictor(r);
    }
  }
  // Without multinomial sets a real depends on its own row alone, so a
  // partial recompute needs the links of the recomputed rows only; the other
  // reals are those of the last call on this thread.
  if (!full && nummlogit == 0 && static_cast<int>(w.reals.size()) == nl) {
    std::copy(w.reals.begin(), w.reals.end(), parm);
    for (int k = 1; k <= df::numdmicrows; ++k) {
      const int r = df::dmicrows(k);
      parm[r - 1] = apply_link(lindex(r), w.lp[static_cast<std::size_t>(r - 1)], 0.0, 0.0, 0.0);
    }
    for (int m = 1; m <= nfixed; ++m) parm[fixdex(m) - 1] = fixval(m);
    return;
  }
  for (int r = 1; r <= nl; ++r) parm[r - 1] = w.lp[static_cast<std::size_t>(r - 1)];

  if (nummlogit >= 1) {
    int set_link = 0, set_number = 0, set_start = 0;
    double S = 0.0, F = 0.0;
    auto close_set = [&](int last_row) {
      if (F > 1.0)
        sm::error("Sum of fixed values for " + std::string(sm::trim_right(sm::link[static_cast<std::size_t>(set_link - 1)])) +
                  "(" + sm::adjustfmt(set_number) + ") that exceeded 1.0 was " +
                  [&] {
                    std::string t = sm::f14(F);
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
    for (int row = 1; row <= nummlogit; ++row) {
      const int L = linkfuncptr(row, 1), s = linkfuncptr(row, 2), p = linkfuncptr(row, 4), f = linkfuncptr(row, 5);
      const double x = parm[p - 1];
      const bool opens = row == 1 || L != set_link || s != set_number;
      if (opens) {
        if (row > 1) close_set(row - 1);
        set_link = L;
        set_number = s;
        set_start = row;
        if (L == SUMRATIO) {
          const double v = f > 0 ? fixval(f) : std::fabs(x);
          expp(p, 1) = v;
          S = v;
          F = 0.0;
        } else if (f > 0) {
          fixp(p, 1) = fixval(f);
          F = fixval(f);
          S = 0.0;
        } else {
          const double e = sm::exprep(x);
          expp(p, 1) = e;
          S = e;
          F = 0.0;
        }
        continue;
      }
      if (L == SUMRATIO) {
        const double v = f > 0 ? fixval(f) : std::fabs(x);
        expp(p, 1) = v;
        S += v;
      } else if (f > 0) {
        fixp(p, 1) = fixval(f);
        F += fixval(f);
      } else if (L == MLOGIT) {
        const double e = sm::exprep(x);
        expp(p, 1) = e;
        S += e;
      } else {  // CLOGIT: the cumulative sum up to this member
        S += sm::exprep(x);
        expp(p, 1) = S;
      }
    }
    close_set(nummlogit);
  }

  if (nummlogit >= 1) {
    for (int i = 1; i <= nl; ++i) parm[i - 1] = apply_link(lindex(i), parm[i - 1], expp(i, 1), expp(i, 2), fixp(i, 2));
  } else {
    for (int i = 1; i <= nl; ++i) parm[i - 1] = apply_link(lindex(i), parm[i - 1], 0.0, 0.0, 0.0);
  }
  for (int m = 1; m <= nfixed; ++m) parm[fixdex(m) - 1] = fixval(m);
  w.reals.assign(parm, parm + nl);
}

}  // namespace data_module
