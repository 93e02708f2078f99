// HYPERDISTRIBUTIONS: the statement and its sub-statements, which tie betas
// of a model sampled by MCMC to estimated means, standard deviations and
// correlations, or give betas priors of their own.
#include <string>
#include <utility>
#include <vector>

#include "base/job.h"
#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/reader.h"
#include "base/statement_words.h"
#include "model/model_object.h"
#include "sampling/hyperread.h"

namespace sm = status_module;
namespace ew = estmat_words;

namespace {

// Index k of a sub-statement must name an element that exists.
void check_index(const std::string& keyword, int k, int n, const std::string& declared_by) {
  // With n = 0 no k passes, so naming an element of a kind that was never declared ends here too.
  // sm::error does not return, so callers go on to use k as a subscript straight away.
  if (k < 1 || k > n)
    sm::error(keyword + "(" + sm::adjustfmt(k) + ") is outside 1 to " + sm::adjustfmt(n) + ", the number " +
              declared_by + ".");
}

// Position of the word in the current statement, 0 when absent.
int position_of(const base::Reader& reader, const std::string& word) {
  // Words are numbered from 1, which leaves 0 free to mean absent; the first match wins.
  for (int k = 1; k <= reader.word_count; ++k)
    if (ew::upper(reader, k) == word) return k;
  return 0;
}

double real_at(const base::Reader& reader, int k, const std::string& keyword) {
  return sm::value(ew::required(reader, k, "value of " + keyword));
}

// MU, SIGMA and RHO: jump size, starting value (COMPUTE: the sampler finds
// one), the two parameters of the prior, and for RHO the prior's shapes.
void parameter_row(const base::Reader& reader, FArray<double, 2>& a, int k, const std::string& keyword) {
  // Values start at word 6 because the name, the parenthesis, the index, the parenthesis and the
  // equals sign come before them. MU(2) = 0.4 COMPUTE 0 100 stores 0.4, missrwp, 0 and 100 in row
  // 2.
  a(k, 1) = real_at(reader, 6, keyword);
  // missrwp is the mark that starting_values in the sampler looks for: it then takes the mean or
  // the spread of the betas concerned, or the middle of the range for a RHO.
  a(k, 2) = ew::upper(reader, 7) == "COMPUTE" ? sm::missrwp : real_at(reader, 7, keyword);
  a(k, 3) = real_at(reader, 8, keyword);
  a(k, 4) = real_at(reader, 9, keyword);
  if (keyword == "RHO") {
    // The shapes count as a pair: below 11 words both are 1, and the powers in update_rho become
    // 0, which makes the prior flat over the range.
    a(k, 5) = reader.word_count >= 11 ? real_at(reader, 10, keyword) : 1.0;
    a(k, 6) = reader.word_count >= 11 ? real_at(reader, 11, keyword) : 1.0;
  }
}

// Reads the n matrix rows itself through the same reader, so the HYPERCORRELATION words are gone
// once the first row arrives; n is taken from them beforehand.
void correlation_matrix(base::Job& job, sampling::Hyperdistributions& hyper) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  const int p = position_of(reader, "ROWS");
  if (p == 0) sm::error("HYPERCORRELATION needs ROWS = n, the order of the correlation matrix.");
  const int n = sm::ivalue(ew::required(reader, p + 2, "number of rows of HYPERCORRELATION"));
  if (n < 0) sm::error("The order of the HYPERCORRELATION matrix may not be negative.");
  hyper.ncorrelated = n;
  // Releasing the old tables first lets a repeated HYPERCORRELATION statement replace the earlier
  // matrix, whatever its order.
  hyper.vc_entry.deallocate();
  hyper.vc_power.deallocate();
  hyper.vc_entry.allocate(n, n);
  hyper.vc_power.allocate(n, n);
  for (int i = 1; i <= n; ++i) {
    reader.getcmd(listing);
    reader.indent = 3;
    if (reader.word_count < n) sm::error("Hypercorrelation matrix row has too few entries.");
    // w counts the words already used in the row, as cells differ in length. In row 1, SIGMA(1)
    // RHO(1)**2 0 takes words 1 to 4, then 5 to 9, then 10, so w goes 0, 4, 9, 10.
    int w = 0;
    for (int c = 1; c <= n; ++c) {
      if (c == i) {
        if (ew::upper(reader, w + 1) != "SIGMA")
          sm::error("Elements in the correlation matrix must be 'sigma(x)' or 'rho(x)'.");
        const int x = sm::ivalue(ew::typed(reader, w + 3));
        check_index("SIGMA", x, hyper.nsigmas, "declared by SIGMAS=");
        hyper.vc_entry(i, i) = x;
        w += 4;
      } else if (ew::upper(reader, w + 1) == "RHO") {
        const int x = sm::ivalue(ew::typed(reader, w + 3));
        check_index("RHO", x, hyper.nrhos, "declared by RHOS=");
        hyper.vc_entry(i, c) = x;
        // The word after the closing parenthesis is either a power or the start of the next cell,
        // so it is used up only when it begins with **.
        const std::string power = ew::typed(reader, w + 5);
        if (power.rfind("**", 0) == 0) {
          hyper.vc_power(i, c) = sm::ivalue(power.substr(2));
          w += 5;
        } else {
          hyper.vc_power(i, c) = 1;
          w += 4;
        }
      } else {
        w += 1;  // no correlation between these two betas
      }
    }
  }
}

// Row r of this matrix is what DESIGNROW(r) in a BETA statement refers to. COLS must equal the
// DESIGN= count, since each column is multiplied by one DESIGNBETA.
void design_of_means(base::Job& job, sampling::Hyperdistributions& hyper) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  const int pr = position_of(reader, "ROWS"), pc = position_of(reader, "COLS");
  if (pr == 0) sm::error("HYPERDESIGN needs ROWS = r, the number of rows of the design of the means.");
  const int rows = sm::ivalue(ew::required(reader, pr + 2, "number of rows of HYPERDESIGN"));
  if (pc == 0 || sm::ivalue(ew::required(reader, pc + 2, "number of columns of HYPERDESIGN")) != hyper.ndesign_betas)
    sm::error("Incorrect # cols in hyperdesign matrix.");
  if (rows < 0) sm::error("The number of rows of the HYPERDESIGN matrix may not be negative.");
  hyper.ndesign_rows = rows;
  hyper.design.deallocate();
  hyper.design.allocate(rows, hyper.ndesign_betas);
  for (int r = 1; r <= rows; ++r) {
    reader.getcmd(listing);
    reader.indent = 3;
    if (reader.word_count < hyper.ndesign_betas) sm::error("Hyperdesign matrix row has too few entries.");
    for (int c = 1; c <= hyper.ndesign_betas; ++c) hyper.design(r, c) = sm::value(ew::typed(reader, c));
  }
}

}  // namespace

// Works in three stages: the options give the counts, the counts size the tables and the number of
// sub-statements to read, and references that could not be checked while reading are checked at
// the end.
void estmat_hyperread(base::Job& job, const model::Model& model, sampling::Hyperdistributions& hyper) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  if (model.ncovs == 0) sm::error("No DESIGN MATRIX was specified before HYPERDISTRIBUTIONS statement.");
  // The statement describes all hyperdistributions of the model: a second
  // one replaces the first.
  hyper = sampling::Hyperdistributions{};

  // Set by RHOS= or VCMATRIX, and a flag rather than a count, so giving both still makes room for
  // a single HYPERCORRELATION statement.
  bool correlations = false;
  int k = 2;
  while (k <= reader.word_count) {
    const std::string w = ew::upper(reader, k);
    if (w == "MEANS" || w == "SIGMAS" || w == "RHOS" || w == "DESIGN") {
      const int n = sm::ivalue(ew::required(reader, k + 2, "number after " + w + " ="));
      if (n < 0) sm::error("The number after " + w + " = may not be negative.");
      if (w == "MEANS") hyper.nmeans = n;
      if (w == "SIGMAS") hyper.nsigmas = n;
      if (w == "RHOS") hyper.nrhos = n;
      if (w == "DESIGN") hyper.ndesign_betas = n;
      if (w == "RHOS" && n > 0) correlations = true;
      // Keyword, equals sign and number make three words: in MEANS = 1 SIGMAS = 2 the number is at
      // k + 2 = 4 and the next keyword at 5.
      k += 3;
    } else if (w == "VCMATRIX") {
      correlations = true;
      k += 1;
    } else {
      listing.warn("The option \"" + ew::typed(reader, k) + "\" is not understood on the HYPERDISTRIBUTIONS statement.");
      k += 1;
    }
  }

  // The tables can be sized only now that every option has been read. The last argument fills all
  // four columns, so a MU without a statement keeps 0.4 throughout.
  hyper.means.allocate_bounds({Bounds(hyper.nmeans), Bounds(4)}, 0.4);
  hyper.sigmas.allocate_bounds({Bounds(hyper.nsigmas), Bounds(4)}, 0.25);
  hyper.beta_hyper.allocate(model.ncovs, 2);
  hyper.rhos.allocate(hyper.nrhos, 6);
  // missrwp in column 1 tells update_beta that the beta has no prior of its own, and its prior
  // ratio stays 1.
  hyper.beta_prior.allocate_bounds({Bounds(model.ncovs), Bounds(2)}, sm::missrwp);
  hyper.design_betas.allocate_bounds({Bounds(hyper.ndesign_betas), Bounds(4)}, 0.4);

  // One statement is expected per parameter and per design column, plus one for each matrix, whose
  // rows are not counted. One mean, one sigma, one rho and 5 columns give 1 + 5 + 1 + 1 + 0 + 1 +
  // 0 = 9.
  const int count = hyper.nmeans + model.ncovs + hyper.nsigmas + hyper.nrhos + hyper.ndesign_betas +
                    (correlations ? 1 : 0) +
                    (hyper.ndesign_betas > 0 ? 1 : 0);
  std::vector<int> rho_given(static_cast<std::size_t>(hyper.nrhos) + 1, 0);
  // A BETA statement may come before HYPERDESIGN, when the number of rows is not yet known, so
  // these references wait until the loop is over.
  std::vector<std::pair<int, int>> design_rows;  // (beta, row of the design of the means)
  reader.indent = 2;
  for (int s = 1; s <= count; ++s) {
    reader.getcmd(listing);
    reader.indent = 3;
    const std::string first = ew::upper(reader, 1);
    if (first == "MU" || first == "SIGMA" || first == "RHO" || first == "DESIGNBETA" || first == "BETA") {
      const int i = sm::ivalue(ew::required(reader, 3, "number in parentheses of " + first));
      if (first == "MU") {
        check_index(first, i, hyper.nmeans, "declared by MEANS=");
        parameter_row(reader, hyper.means, i, first);
      } else if (first == "SIGMA") {
        check_index(first, i, hyper.nsigmas, "declared by SIGMAS=");
        parameter_row(reader, hyper.sigmas, i, first);
      } else if (first == "RHO") {
        check_index(first, i, hyper.nrhos, "declared by RHOS=");
        parameter_row(reader, hyper.rhos, i, first);
        rho_given[static_cast<std::size_t>(i)] = 1;
      } else if (first == "DESIGNBETA") {
        check_index(first, i, hyper.ndesign_betas, "declared by DESIGN=");
        // All four values must be numbers here; COMPUTE is not accepted for a DESIGNBETA starting
        // value.
        for (int c = 1; c <= 4; ++c) hyper.design_betas(i, c) = real_at(reader, 5 + c, first);
      } else {
        check_index(first, i, model.ncovs, "of columns of the design matrix");
        const std::string what = ew::upper(reader, 6);
        if (what == "MU" || what == "DESIGNROW") {
          const std::string fault = what == "MU" ? "Beta statement error: mu." : "Beta statement error: design.";
          const int m = sm::ivalue(ew::typed(reader, 8));
          const bool sigma = ew::upper(reader, 10) == "SIGMA";
          // In BETA(1) = MU(2) SIGMA(3) the indices are words 8 and 12. Without SIGMA at word 10,
          // word 12 is not read and the statement is refused.
          const int j = sigma ? sm::ivalue(ew::typed(reader, 12)) : 0;
          if (!sigma || m < 1 || j < 1) sm::error(fault);
          if (what == "MU") check_index("MU", m, hyper.nmeans, "declared by MEANS=");
          else design_rows.emplace_back(i, m);
          check_index("SIGMA", j, hyper.nsigmas, "declared by SIGMAS=");
          // m is a mean or a design row; the sampler decides which by whether DESIGN= declared any
          // columns. A nonzero value here also makes update_beta pass over the beta's own prior.
          hyper.beta_hyper(i, 1) = m;
          hyper.beta_hyper(i, 2) = j;
        } else if (what == "PRATIO") {
          // Puts back the initial mark, which matters when an earlier statement gave this beta a
          // prior.
          hyper.beta_prior(i, 1) = sm::missrwp;
          hyper.beta_prior(i, 2) = sm::missrwp;
        } else {
          // update_beta uses these as the mean and standard deviation of a normal prior.
          hyper.beta_prior(i, 1) = real_at(reader, 6, first);
          hyper.beta_prior(i, 2) = real_at(reader, 7, first);
        }
      }
    } else if (first == "HYPERCORRELATION") {
      correlation_matrix(job, hyper);
    } else if (first == "HYPERDESIGN") {
      design_of_means(job, hyper);
    } else {
      // An unknown statement still uses up one of the count expected.
      listing.warn("Incorrect statement type \"" + ew::typed(reader, 1) + "\" in Hyperdistributions statements.");
    }
  }

  // Every correlation needs its values, and every design row a beta refers to
  // must exist, or the sampler would read what was never given.
  for (int r = 1; r <= hyper.nrhos; ++r)
    if (rho_given[static_cast<std::size_t>(r)] == 0)
      sm::error("RHO(" + sm::adjustfmt(r) + ") declared by RHOS= has no RHO statement.");
  // Only the upper end is tested, as rows below 1 were refused when the BETA statement was read.
  for (auto [b, row] : design_rows)
    if (row > hyper.ndesign_rows)
      sm::error("BETA(" + sm::adjustfmt(b) + ") uses DESIGNROW(" + sm::adjustfmt(row) +
                "), but the HYPERDESIGN matrix has " + sm::adjustfmt(hyper.ndesign_rows) + " rows.");
}
