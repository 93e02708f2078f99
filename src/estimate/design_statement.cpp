// The DESIGN MATRIX statement of a model and its rows; the PIM array of a
// model and its listing under DEBUG.
#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/reader.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "model/design.h"
#include "model/model.h"
#include "model/pim_shapes.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The most values one statement can hold: every value takes a character and
// is set apart from the next by one.
constexpr std::int64_t max_values = sm::maxchr / 2;

// The declared sizes of the design matrix against what the input can fill,
// before anything of their size is allocated: a row is a statement of at
// least one value per column, so the rows must fit in the input still to be
// read; an identity design reads no rows, and has one row per real
// parameter, which the PIMs of the data set must be able to name.
void refuse_design_beyond_the_input(const base::Reader& reader, const model::Model& model) {
  const std::int64_t left = reader.input_characters_left();
  const std::int64_t rows = model.nlogit, columns = model.ncovs;
  if (model.design.identity == 1) {
    const std::int64_t capacity = estmat_pim_cell_capacity(model);
    if (rows > capacity)
      sm::error("The identity DESIGN MATRIX has CONSTRAINTS=" + std::to_string(rows) +
                " rows, more real parameters than the PIMs of this data set can name: they hold at most " +
                std::to_string(capacity) + " cells.");
  } else {
    if (columns > max_values)
      sm::error("COVARIATES=" + std::to_string(columns) +
                " is more columns than a row of the DESIGN MATRIX can hold: a statement holds at most " +
                std::to_string(max_values) + " values.");
    if (left >= 0 && rows > left / (2 * columns))
      sm::error("CONSTRAINTS=" + std::to_string(rows) + " rows of " + std::to_string(columns) +
                " values are more than the rest of the input can hold: it has " + std::to_string(left) +
                " characters left, and each row takes at least " + std::to_string(2 * columns) + ".");
  }
  // Nonlinear betas are named by the cells of the rows.
  if (left >= 0 && model.nlbetas > left / 2)
    sm::error("NLBETAS=" + std::to_string(model.nlbetas) +
              " is more betas than the rest of the input can name: it has " + std::to_string(left) +
              " characters left.");
}

}  // namespace

void estmat_design_matrix(base::Job& job, const input::DataSet& data, model::Model& model,
                          const estimate::Settings& settings) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  reader.indent = 2;
  // The links, labels, fixed values and PIM cells of a model all refer to
  // its one design matrix; a second one would leave them pointing past it.
  if (model.design.matrix.allocated()) sm::error("A model has only one DESIGN MATRIX statement.");
  int k = 2;
  while (k <= reader.word_count) {
    const std::string w = reader.words(k).text;
    if (w == "MATRIX") {
      ++k;
    } else if (w == "CONSTRAINTS" || w == "COVARIATES" || w == "NLBETAS") {
      const int v = k + 2 <= reader.word_count ? sm::ivalue(reader.words(k + 2).text) : 0;
      if (v < 0) sm::error("The value of " + w + "= on the DESIGN MATRIX statement may not be negative.");
      if (w == "CONSTRAINTS") model.nlogit = v;
      if (w == "COVARIATES") model.ncovs = v;
      if (w == "NLBETAS") model.nlbetas = v;
      k += 3;
    } else if (w == "IDENTITY") {
      model.design.identity = 1;
      ++k;
    } else {
      listing.warn("The design matrix option '" + w + "' was not recognized.");
      ++k;
    }
  }
  model.ncovs_nlbetas = model.ncovs + model.nlbetas;
  if (model.nlogit == 0) sm::error("No constraints specified on DESIGN MATRIX statement.");
  if (model.ncovs == 0) sm::error("No covariates specifed on DESIGN MATRIX statement.");
  if (settings.initial.allocated() && settings.initial.extent() != model.ncovs_nlbetas)
    sm::error("Number of initial values does not match the number of beta parameters.");
  if (model.design.identity == 1 && model.ncovs != model.nlogit)
    sm::error("Identity design matrix specified, but number of columns not equal number of rows.");
  refuse_design_beyond_the_input(reader, model);

  model.design.matrix.allocate(model.nlogit, model.ncovs);
  model.design.cells.allocate(model.nlogit, model.ncovs);
  model.lindex.allocate(model.nlogit);
  model.rlabel.allocate(model.nlogit);
  model.scalefactor.allocate(model.ncovs_nlbetas);
  model.blabel.allocate(model.ncovs_nlbetas);
  model.design.row_per_record.allocate(model.nlogit);
  model.scalefactor.fill(1.0);
  for (int i = 1; i <= model.nlogit; ++i) model.rlabel(i).text = "real " + sm::adjustfmt(i);
  for (int i = 1; i <= model.ncovs_nlbetas; ++i) model.blabel(i).text = "beta " + sm::adjustfmt(i);

  if (model.design.identity == 1) {
    for (int i = 1; i <= model.nlogit; ++i) model.design.matrix(i, i) = 1.0;
    return;
  }
  model.nicovsused = 0;
  for (int i = 1; i <= model.nlogit; ++i) {
    reader.getcmd(listing);
    reader.indent = -3;
    if (reader.word_count < model.ncovs) sm::error("More covariates were requested than specified in DESIGN MATRIX.");
    DesignRowReading row;
    for (int j = 1; j <= model.ncovs; ++j) estmat_filldm(reader, data, model, row, i, j);
  }
}

void estmat_allocate_pims(model::Model& model) {
  const input::DataSet& data = model.data();
  Pim undefined;
  undefined.shape = "None";
  model.pims.allocate_bounds({Bounds(std::max(data.numparmnames, 0)), Bounds(1, model.pim_second_last),
                            Bounds(1, model.pim_third_last), Bounds(std::max(data.ngrps, 0))},
                           undefined);
}

void estmat_list_pims(base::Listing& listing, const model::Model& model) {
  if (!model.debug || !model.pims.allocated()) return;
  for (int g = model.pims.lbound(4); g <= model.pims.ubound(4); ++g)
    for (int j = model.pims.lbound(3); j <= model.pims.ubound(3); ++j)
      for (int s = model.pims.lbound(2); s <= model.pims.ubound(2); ++s)
        for (int p = model.pims.lbound(1); p <= model.pims.ubound(1); ++p) {
          const Pim& pim = model.pims(p, s, j, g);
          if (pim.nrows <= 0) continue;
          listing.sysout.write(ffmt::list("PIM Set ", p, "Group ", g, "Strata Number ", s, "Strata/Session ", j,
                                      "PIM2(IPARAMETER,ISTRTA,JSTRTA,IGRPS)%NROWS = ", pim.nrows));
          dm::print_pim2(listing, model.pims, p, s, j, g);
        }
}
