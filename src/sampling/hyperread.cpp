// HYPERDISTRIBUTIONS: the statement and its sub-statements, which tie betas
// of a model sampled by MCMC to estimated means, standard deviations and
// correlations, or give betas priors of their own.
#include <string>
#include <utility>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/reader.h"
#include "base/statement_words.h"
#include "sampling/hyper_dist_module.h"
#include "sampling/hyperread.h"

namespace sm = status_module;
namespace hd = hyper_dist_module;
namespace ew = estmat_words;

namespace {

// Index k of a sub-statement must name an element that exists.
void check_index(const std::string& keyword, int k, int n, const std::string& declared_by) {
  if (k < 1 || k > n)
    sm::error(keyword + "(" + sm::adjustfmt(k) + ") is outside 1 to " + sm::adjustfmt(n) + ", the number " +
              declared_by + ".");
}

// Position of the word in the current statement, 0 when absent.
int position_of(const std::string& word) {
  for (int k = 1; k <= sm::lstwrd; ++k)
    if (ew::upper(k) == word) return k;
  return 0;
}

double real_at(int k, const std::string& keyword) { return sm::value(ew::required(k, "value of " + keyword)); }

// MU, SIGMA and RHO: jump size, starting value (COMPUTE: the sampler finds
// one), the two parameters of the prior, and for RHO the prior's shapes.
void parameter_row(FArray<double, 2>& a, int k, const std::string& keyword) {
  a(k, 1) = real_at(6, keyword);
  a(k, 2) = ew::upper(7) == "COMPUTE" ? sm::missrwp : real_at(7, keyword);
  a(k, 3) = real_at(8, keyword);
  a(k, 4) = real_at(9, keyword);
  if (keyword == "RHO") {
    a(k, 5) = sm::lstwrd >= 11 ? real_at(10, keyword) : 1.0;
    a(k, 6) = sm::lstwrd >= 11 ? real_at(11, keyword) : 1.0;
  }
}

void correlation_matrix() {
  const int p = position_of("ROWS");
  if (p == 0) sm::error("HYPERCORRELATION needs ROWS = n, the order of the correlation matrix.");
  const int n = sm::ivalue(ew::required(p + 2, "number of rows of HYPERCORRELATION"));
  if (n < 0) sm::error("The order of the HYPERCORRELATION matrix may not be negative.");
  hd::nvcsize = n;
  hd::vcrho.deallocate();
  hd::vcpower.deallocate();
  hd::vcrho.allocate(n, n);
  hd::vcpower.allocate(n, n);
  for (int i = 1; i <= n; ++i) {
    sm::getcmd();
    sm::indent = 3;
    if (sm::lstwrd < n) sm::error("Hypercorrelation matrix row has too few entries.");
    int w = 0;
    for (int c = 1; c <= n; ++c) {
      if (c == i) {
        if (ew::upper(w + 1) != "SIGMA")
          sm::error("Elements in the correlation matrix must be 'sigma(x)' or 'rho(x)'.");
        const int x = sm::ivalue(ew::typed(w + 3));
        check_index("SIGMA", x, hd::nsigmas, "declared by SIGMAS=");
        hd::vcrho(i, i) = x;
        w += 4;
      } else if (ew::upper(w + 1) == "RHO") {
        const int x = sm::ivalue(ew::typed(w + 3));
        check_index("RHO", x, hd::nrhos, "declared by RHOS=");
        hd::vcrho(i, c) = x;
        const std::string power = ew::typed(w + 5);
        if (power.rfind("**", 0) == 0) {
          hd::vcpower(i, c) = sm::ivalue(power.substr(2));
          w += 5;
        } else {
          hd::vcpower(i, c) = 1;
          w += 4;
        }
      } else {
        w += 1;  // no correlation between these two betas
      }
    }
  }
}

void design_of_means() {
  const int pr = position_of("ROWS"), pc = position_of("COLS");
  if (pr == 0) sm::error("HYPERDESIGN needs ROWS = r, the number of rows of the design of the means.");
  const int rows = sm::ivalue(ew::required(pr + 2, "number of rows of HYPERDESIGN"));
  if (pc == 0 || sm::ivalue(ew::required(pc + 2, "number of columns of HYPERDESIGN")) != hd::nhypdesignpars)
    sm::error("Incorrect # cols in hyperdesign matrix.");
  if (rows < 0) sm::error("The number of rows of the HYPERDESIGN matrix may not be negative.");
  hd::nhypdesignrows = rows;
  hd::hypdesign.deallocate();
  hd::hypdesign.allocate(rows, hd::nhypdesignpars);
  for (int r = 1; r <= rows; ++r) {
    sm::getcmd();
    sm::indent = 3;
    if (sm::lstwrd < hd::nhypdesignpars) sm::error("Hyperdesign matrix row has too few entries.");
    for (int c = 1; c <= hd::nhypdesignpars; ++c) hd::hypdesign(r, c) = sm::value(ew::typed(c));
  }
}

}  // namespace

void estmat_hyperread() {
  if (sm::ncovs == 0) sm::error("No DESIGN MATRIX was specified before HYPERDISTRIBUTIONS statement.");
  // The statement describes all hyperdistributions of the model: a second
  // one replaces the first.
  hd::nmeans = hd::nsigmas = hd::nrhos = hd::nhypdesignpars = hd::nhypdesignrows = hd::nvcsize = 0;
  hd::hypdesign.deallocate();
  hd::vcrho.deallocate();
  hd::vcpower.deallocate();

  bool correlations = false;
  int k = 2;
  while (k <= sm::lstwrd) {
    const std::string w = ew::upper(k);
    if (w == "MEANS" || w == "SIGMAS" || w == "RHOS" || w == "DESIGN") {
      const int n = sm::ivalue(ew::required(k + 2, "number after " + w + " ="));
      if (n < 0) sm::error("The number after " + w + " = may not be negative.");
      if (w == "MEANS") hd::nmeans = n;
      if (w == "SIGMAS") hd::nsigmas = n;
      if (w == "RHOS") hd::nrhos = n;
      if (w == "DESIGN") hd::nhypdesignpars = n;
      if (w == "RHOS" && n > 0) correlations = true;
      k += 3;
    } else if (w == "VCMATRIX") {
      correlations = true;
      k += 1;
    } else {
      sm::warn("The option \"" + ew::typed(k) + "\" is not understood on the HYPERDISTRIBUTIONS statement.");
      k += 1;
    }
  }

  hd::release_priors();
  hd::hypmean.allocate_bounds({Bounds(hd::nmeans), Bounds(4)}, 0.4);
  hd::hypsigma.allocate_bounds({Bounds(hd::nsigmas), Bounds(4)}, 0.25);
  hd::hypbeta.allocate(sm::ncovs, 2);
  hd::hyprho.allocate(hd::nrhos, 6);
  hd::nonhypbeta.allocate_bounds({Bounds(sm::ncovs), Bounds(2)}, sm::missrwp);
  hd::hypdesignpar.allocate_bounds({Bounds(hd::nhypdesignpars), Bounds(4)}, 0.4);

  const int count = hd::nmeans + sm::ncovs + hd::nsigmas + hd::nrhos + hd::nhypdesignpars + (correlations ? 1 : 0) +
                    (hd::nhypdesignpars > 0 ? 1 : 0);
  std::vector<int> rho_given(static_cast<std::size_t>(hd::nrhos) + 1, 0);
  std::vector<std::pair<int, int>> design_rows;  // (beta, row of the design of the means)
  sm::indent = 2;
  for (int s = 1; s <= count; ++s) {
    sm::getcmd();
    sm::indent = 3;
    const std::string first = ew::upper(1);
    if (first == "MU" || first == "SIGMA" || first == "RHO" || first == "DESIGNBETA" || first == "BETA") {
      const int i = sm::ivalue(ew::required(3, "number in parentheses of " + first));
      if (first == "MU") {
        check_index(first, i, hd::nmeans, "declared by MEANS=");
        parameter_row(hd::hypmean, i, first);
      } else if (first == "SIGMA") {
        check_index(first, i, hd::nsigmas, "declared by SIGMAS=");
        parameter_row(hd::hypsigma, i, first);
      } else if (first == "RHO") {
        check_index(first, i, hd::nrhos, "declared by RHOS=");
        parameter_row(hd::hyprho, i, first);
        rho_given[static_cast<std::size_t>(i)] = 1;
      } else if (first == "DESIGNBETA") {
        check_index(first, i, hd::nhypdesignpars, "declared by DESIGN=");
        for (int c = 1; c <= 4; ++c) hd::hypdesignpar(i, c) = real_at(5 + c, first);
      } else {
        check_index(first, i, sm::ncovs, "of columns of the design matrix");
        const std::string what = ew::upper(6);
        if (what == "MU" || what == "DESIGNROW") {
          const std::string fault = what == "MU" ? "Beta statement error: mu." : "Beta statement error: design.";
          const int m = sm::ivalue(ew::typed(8));
          const bool sigma = ew::upper(10) == "SIGMA";
          const int j = sigma ? sm::ivalue(ew::typed(12)) : 0;
          if (!sigma || m < 1 || j < 1) sm::error(fault);
          if (what == "MU") check_index("MU", m, hd::nmeans, "declared by MEANS=");
          else design_rows.emplace_back(i, m);
          check_index("SIGMA", j, hd::nsigmas, "declared by SIGMAS=");
          hd::hypbeta(i, 1) = m;
          hd::hypbeta(i, 2) = j;
        } else if (what == "PRATIO") {
          hd::nonhypbeta(i, 1) = sm::missrwp;
          hd::nonhypbeta(i, 2) = sm::missrwp;
        } else {
          hd::nonhypbeta(i, 1) = real_at(6, first);
          hd::nonhypbeta(i, 2) = real_at(7, first);
        }
      }
    } else if (first == "HYPERCORRELATION") {
      correlation_matrix();
    } else if (first == "HYPERDESIGN") {
      design_of_means();
    } else {
      sm::warn("Incorrect statement type \"" + ew::typed(1) + "\" in Hyperdistributions statements.");
    }
  }

  // Every correlation needs its values, and every design row a beta refers to
  // must exist, or the sampler would read what was never given.
  for (int r = 1; r <= hd::nrhos; ++r)
    if (rho_given[static_cast<std::size_t>(r)] == 0)
      sm::error("RHO(" + sm::adjustfmt(r) + ") declared by RHOS= has no RHO statement.");
  for (auto [b, row] : design_rows)
    if (row > hd::nhypdesignrows)
      sm::error("BETA(" + sm::adjustfmt(b) + ") uses DESIGNROW(" + sm::adjustfmt(row) +
                "), but the HYPERDESIGN matrix has " + sm::adjustfmt(hd::nhypdesignrows) + " rows.");
}
