// The design matrix: reading its cells (numbers, individual covariates and
// nested design functions) and completing it for one animal.
#include <cmath>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/reader.h"
#include "model/data_module.h"
#include "model/design_matrix_funcs_module.h"
#include "model/design_state.h"
#include "model/model.h"

namespace sm = status_module;
namespace dm = data_module;
namespace df = design_matrix_funcs_module;
namespace ds = design_state;

namespace {

// The design functions, by kind 1..15.
const char* const function_names[15] = {"ADD", "PRODUCT", "EQ",  "GE",  "GT",  "LE",        "LT",       "POWER",
                                        "MIN", "MAX",     "LOG", "EXP", "PRIORCAPL", "PRIORCAPD", "NLBETA"};

int function_kind(const std::string& w) {
  for (int d = 1; d <= 15; ++d)
    if (w == function_names[d - 1]) return d;
  return 0;
}

int covariate_number(const std::string& w) {
  if (sm::nicovs < 1) return 0;
  for (int k = 1; k <= sm::nicovs; ++k)
    if (dm::icname(k).text == w) return k;
  return 0;
}

// The word of column j of the current row, at the row's word offset.
int cell_word(int j) { return ds::word_offset + j; }
std::string upper_at(int k) { return k <= sm::lstwrd ? sm::words(k).text : std::string(); }
std::string typed_at(int k) { return k <= sm::lstwrd ? sm::wordss(k).text : std::string(); }

void ensure_capacity(int k) {
  if (!df::dmfuncstypes.allocated()) {
    df::dmfuncstypes.allocate(6, df::initial_capacity);
    df::dmfuncsargs.allocate(2, df::initial_capacity);
  }
  while (k > df::dmfuncstypes.extent(2)) {
    const int n = df::dmfuncstypes.extent(2) + df::growth;
    sm::array_resize_int2(df::dmfuncstypes, n, 2);
    sm::array_resize_real64_2(df::dmfuncsargs, n, 2);
  }
}

void read_argument(int p, int k, int j_of_row);

}  // namespace

void estmat_filldm(int i, int j) {
  // j is the column at the top level; in nested calls the cell's words are
  // still found from the row's column.
  const bool top = df::dmfuncslevel == 0;
  if (top) ds::column = j;
  const int col = ds::column;
  const std::string w = upper_at(cell_word(col));
  if (top) {
    if (int k = covariate_number(w); k != 0) {
      sm::licovs = 1;
      ds::designicvarflag(i) = 1;
      dm::nicovsused += 1;
      ds::designcells(i, j) = {ds::CellKind::covariate, k};
      ds::design(i, j) = 0.0;
      return;
    }
  }
  const int d = function_kind(w);
  if (d != 0) {
    if (top) ds::designicvarflag(i) = 1;
    if (d == 13 || d == 14) ds::priorcap = 1;
    const int K = ++df::numdmfuncs;
    const int L = ++df::dmfuncslevel;
    df::dmfuncsmaxnest = std::max(df::dmfuncsmaxnest, L);
    ensure_capacity(K);
    if (L == 1) {
      ds::designcells(i, j) = {ds::CellKind::function, K};
      ds::design(i, j) = 0.0;
    }
    df::dmfuncstypes(6, K) = L;
    df::dmfuncstypes(5, K) = d;
    df::dmfuncstypes(3, K) = i;
    df::dmfuncstypes(4, K) = j;
    ds::word_offset += 2;  // past the name and "("
    read_argument(1, K, col);
    ds::word_offset += 1;
    if (upper_at(cell_word(col)) == ")") {
      df::dmfuncstypes(2, K) = 1;
      df::dmfuncsargs(2, K) = 0.0;
    } else {
      read_argument(2, K, col);
      ds::word_offset += 1;
    }
    // NLBETA names one of the extra betas; a number outside them would read
    // a beta the model does not have.
    if (d == 15 && df::dmfuncstypes(1, K) == 1 && K == df::numdmfuncs) {
      const int n = static_cast<int>(df::dmfuncsargs(1, K));
      if (n < 1 || n > sm::nlbetas)
        sm::error("NLBETA refers to extra beta " + sm::adjustfmt(n) + ", but NLBETAS= declares " +
                  sm::adjustfmt(sm::nlbetas) + ".");
    }
    --df::dmfuncslevel;
    return;
  }
  if (!top) return;  // nested calls are always functions
  const double v = sm::value(w);
  // Front ends have always been refused numbers this low in a design.
  if (v < -899000.0) sm::error("Design matrix can not have values less than -899000.");
  ds::design(i, j) = v;
}

namespace {

void read_argument(int p, int k, int col) {
  const int at = cell_word(col);
  const std::string v = upper_at(at);
  if (int c = covariate_number(v); c != 0) {
    df::dmfuncstypes(p, k) = 3;
    df::dmfuncsargs(p, k) = c;
    sm::licovs = 1;
    return;
  }
  if (function_kind(v) != 0) {
    df::dmfuncstypes(p, k) = 1;
    estmat_filldm(p, k);
    return;
  }
  if (v.rfind("COL", 0) == 0) sm::error("Use of COLxx no longer valid with recursive design function calling.");
  if (!v.empty() && v[0] >= 'A' && v[0] <= 'Z') sm::error("Incorrect covariate name?  Invalid value: " + typed_at(at));
  df::dmfuncstypes(p, k) = 1;
  df::dmfuncsargs(p, k) = sm::value(v);
}

bool near_equal(double a, double b) { return std::fabs(a - b) + 1.0 == 1.0; }

double prior_capture(const FArray<Cell2, 1>& h, double a, double b, int which) {
  const int from = static_cast<int>(a), to = static_cast<int>(b);
  for (int occ = std::max(from, 1); occ <= std::min(to, h.extent()); ++occ) {
    const char c = h(occ)[static_cast<std::size_t>(which)];
    if (c != '0' && c != '.') return 1.0;
  }
  return 0.0;
}

}  // namespace

namespace data_module {

void updatedm(FArray<double, 2>& design, int ihist, int nbeta, const double* xbeta, const double* beta,
              const double* other_values) {
  auto covariate = [&](int k) {
    return other_values ? other_values[k - 1] : encounters(ihist).ind_covariates(k);
  };
  for (int n = 1; n <= nicovsused; ++n)
    design(designicovs(n, 1), designicovs(n, 2)) = covariate(designicovs(n, 3));
  const int nf = df::numdmfuncs;
  if (nf <= 0) return;
  // The argument values of this call; nested results are put in place of
  // their arguments. One buffer per thread, grown as needed, never per call.
  static thread_local std::vector<double> work;
  work.assign(df::dmfuncsargs.data(), df::dmfuncsargs.data() + 2 * static_cast<std::size_t>(nf));
  auto arg = [&](int p, int k) -> double& { return work[static_cast<std::size_t>(2 * (k - 1) + (p - 1))]; };
  for (int k = nf; k >= 1; --k) {
    auto value_of = [&](int p) {
      return df::dmfuncstypes(p, k) == 3 ? covariate(static_cast<int>(arg(p, k))) : arg(p, k);
    };
    const double a = value_of(1), b = value_of(2);
    double v = 0.0;
    switch (df::dmfuncstypes(5, k)) {
      case 1: v = a + b; break;
      case 2: v = a * b; break;
      case 3: v = near_equal(a, b) ? 1.0 : 0.0; break;
      case 4: v = (a > b || near_equal(a, b)) ? 1.0 : 0.0; break;
      case 5: v = a > b ? 1.0 : 0.0; break;
      case 6: v = (a <= b || near_equal(a, b)) ? 1.0 : 0.0; break;
      case 7: v = a < b ? 1.0 : 0.0; break;
      case 8: v = std::pow(a, b); break;
      case 9: v = b < a ? b : a; break;
      case 10: v = b > a ? b : a; break;
      case 11: v = std::log(std::max(a, sm::minlog)); break;
      case 12: v = sm::exprep(a); break;
      case 13: v = prior_capture(encounters(ihist).enc_hist, a, b, 0); break;
      case 14: v = prior_capture(encounters(ihist).enc_hist, a, b, 1); break;
      case 15: {
        const int which = sm::ncovs + static_cast<int>(a);
        if (which < 1 || which > bindex.extent()) {
          v = 0.0;  // refused when the design is read; never reached
        } else {
          // A fixed extra beta has no free position: its value is in the full vector.
          const int free_position = bindex(which);
          v = free_position > 0 && free_position <= nbeta ? xbeta[free_position - 1] : beta[which - 1];
        }
        break;
      }
      default: break;
    }
    if (df::dmfuncstypes(6, k) == 1)
      design(df::dmfuncstypes(3, k), df::dmfuncstypes(4, k)) = v;
    else
      arg(df::dmfuncstypes(3, k), df::dmfuncstypes(4, k)) = v;
  }
}

}  // namespace data_module
