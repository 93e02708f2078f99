// The working arrays of a model, built from what its statements declared:
// fixed reals and betas applied, free betas numbered, covariate cells of the
// design matrix tabulated and the rows to recompute per record listed.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "model/design.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// FIXED, BETAFIXED and PROFILE may come before the design matrix, so their
// numbers can only be checked now; one outside the model would be written
// beyond its arrays.
void check_indices(const model::Model& model, const estimate::Settings& settings) {
  const std::string rows = sm::adjustfmt(model.nlogit);
  for (int k = 1; k <= model.nfixed; ++k)
    if (model.fixdex(k) < 1 || model.fixdex(k) > model.nlogit)
      sm::error("FIXED names real parameter " + sm::adjustfmt(model.fixdex(k)) + ", but the design matrix has " + rows +
                " rows.");
  for (int k = 1; k <= model.nbetafixed; ++k)
    if (model.fixbetadex(k) < 1 || model.fixbetadex(k) > model.ncovs_nlbetas)
      sm::error("BETAFIXED names beta " + sm::adjustfmt(model.fixbetadex(k)) + ", but the model has " +
                sm::adjustfmt(model.ncovs_nlbetas) + " betas.");
  for (int v : settings.profile)
    if (v < 1 || v > model.nlogit)
      sm::error("PROFILE names real parameter " + sm::adjustfmt(v) + ", but the design matrix has " + rows + " rows.");
}

}  // namespace

void estmat_model_arrays(model::Model& model, estimate::Settings& settings, estimate::Fit& fit) {
  const int nl = model.nlogit, nc = model.ncovs, nb = model.ncovs_nlbetas;
  check_indices(model, settings);

  // A member of a multinomial set learns where its fixed value is, also when
  // FIXED came after LINKS.
  if (model.nfixed >= 1 && model.nummlogit >= 1)
    for (int i = 1; i <= model.nummlogit; ++i) {
      int position = 0;
      for (int k = 1; k <= model.nfixed && position == 0; ++k)
        if (model.fixdex(k) == model.linkfuncptr(i, 4)) position = k;
      model.linkfuncptr(i, 5) = position;
    }

  fit.parm.allocate(nl);
  fit.beta.allocate(nb);
  fit.betast.allocate(nb);
  model.fixpar.allocate(nl);
  model.bindex.allocate(nb);
  settings.profile_flags.allocate(nl);

  for (int v : settings.profile) settings.profile_flags(v) = 1;

  for (int i = 1; i <= nb; ++i) model.bindex(i) = i;

  if (model.nfixed >= 1) {
    for (int k = 1; k <= model.nfixed; ++k) model.fixpar(model.fixdex(k)) = 1;
    for (int k = 1; k <= model.nfixed; ++k)
      for (int j = 1; j <= nc; ++j) {
        model.design.matrix(model.fixdex(k), j) = 0.0;
        model.design.cells(model.fixdex(k), j) = {};
      }
    // The beta of a column that touches only fixed reals (or none) cannot
    // be estimated; it stays at 0. A cell that is not a number, or that a
    // record fills, is not zero.
    for (int j = 1; j <= nc; ++j) {
      bool all_zero = true;
      for (int i = 1; i <= nl && all_zero; ++i)
        all_zero = model.design.matrix(i, j) == 0.0 && model.design.cells(i, j).kind == model::CellKind::value;
      if (all_zero) model.bindex(j) = 0;
    }
  }

  if (model.nbetafixed >= 1) {
    for (int k = 1; k <= model.nbetafixed; ++k) {
      fit.beta(model.fixbetadex(k)) = model.fixbetaval(k);
      model.bindex(model.fixbetadex(k)) = 0;
    }
    sm::integer_free1(model.fixbetadex, "fixbetadex");
    sm::real8_free1(model.fixbetaval, "fixbetaval");
  }

  int free = 0;
  for (int i = 1; i <= nb; ++i)
    if (model.bindex(i) >= 1) model.bindex(i) = ++free;
  fit.nfree = free;
  fit.loop_reference = free;

  // Covariate cells become entries (row, column, covariate) and hold 0 until
  // a record's values are written into them.
  int cells = 0;
  for (int i = 1; i <= nl; ++i)
    for (int j = 1; j <= nc; ++j)
      if (model.design.cells(i, j).kind == model::CellKind::covariate) ++cells;
  model.nicovsused = cells;
  if (cells >= 1) {
    model.designicovs.allocate(Bounds(0, cells), Bounds(3));
    int k = 0;
    for (int i = 1; i <= nl; ++i)
      for (int j = 1; j <= nc; ++j)
        if (model.design.cells(i, j).kind == model::CellKind::covariate) {
          ++k;
          model.designicovs(k, 1) = i;
          model.designicovs(k, 2) = j;
          model.designicovs(k, 3) = model.design.cells(i, j).ref;
        }
  }

  if (model.nicovsused >= 1 || model.design.function_count >= 1) {
    model.design.record_rows.allocate(model.nicovsused + 2 * model.design.function_count);
    std::vector<int> rows;
    auto append = [&rows](int r) {
      if (rows.empty() || rows.back() != r) rows.push_back(r);
    };
    for (int k = 1; k <= model.nicovsused; ++k) append(model.designicovs(k, 1));
    for (int f = 1; f <= model.design.function_count; ++f) {
      const model::FunctionCall& call = model.design.functions[static_cast<std::size_t>(f - 1)];
      if (call.level == 1) append(call.target[0]);  // the design row of a function in a cell
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    model.design.record_row_count = static_cast<int>(rows.size());
    for (int k = 1; k <= model.design.record_row_count; ++k) model.design.record_rows(k) = rows[static_cast<std::size_t>(k - 1)];
  }
  // Evaluations write the records' values into the fit's own copy.
  fit.design = model.design.matrix;
}
