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
#include "model/design.h"
#include "model/model.h"

namespace sm = status_module;
namespace dm = data_module;
using design_functions::DesignFunction;
using model::ArgumentKind;

namespace {

// The match is exact, so w must be spelled and cased as in icname; 0 means that no covariate has
// the name.
int covariate_number(const input::DataSet& data, const std::string& w) {
  if (data.nicovs < 1) return 0;
  for (int k = 1; k <= data.nicovs; ++k)
    if (data.icname(k).text == w) return k;
  return 0;
}

// The word of column j of the current row, at the row's word offset.
int cell_word(const DesignRowReading& row, int j) { return row.word_offset + j; }
// Past the last word this gives an empty string, so a cell cut short is read as an empty word
// instead of indexing beyond the words.
std::string upper_at(const base::Reader& reader, int k) {
  return k <= reader.word_count ? reader.words(k).text : std::string();
}
std::string typed_at(const base::Reader& reader, int k) {
  return k <= reader.word_count ? reader.typed_words(k).text : std::string();
}

// Function k of the table, which grows to hold it.
model::FunctionCall& function_at(model::Design& design, int k) {
  // Growing can move the table, which invalidates references into it. Callers therefore fetch a
  // function again by its number after anything that may read a nested one.
  if (static_cast<int>(design.functions.size()) < k) design.functions.resize(static_cast<std::size_t>(k));
  return design.functions[static_cast<std::size_t>(k - 1)];
}

void read_argument(const base::Reader& reader, const input::DataSet& data, model::Model& model, DesignRowReading& row,
                   int p, int k, int j_of_row);

}  // namespace

// Reads one cell, or one nested function. At the top level i and j are the design row and column;
// from read_argument they are the argument position and the number of the enclosing function. The
// two functions call each other, sharing the word offset and the level through row.
void estmat_filldm(const base::Reader& reader, const input::DataSet& data, model::Model& model, DesignRowReading& row,
                   int i, int j) {
  model::Design& design = model.design;
  // j is the column at the top level; in nested calls the cell's words are
  // still found from the row's column.
  const bool top = row.level == 0;
  if (top) row.column = j;
  const int col = row.column;
  const std::string w = upper_at(reader, cell_word(row, col));
  if (top) {
    if (int k = covariate_number(data, w); k != 0) {
      model.licovs = 1;
      design.row_per_record(i) = 1;
      // Counts the cells that are themselves a covariate, which updatedm fills one by one;
      // covariates inside functions are not counted.
      model.nicovsused += 1;
      design.cells(i, j) = {model::CellKind::covariate, k};
      design.matrix(i, j) = 0.0;
      return;
    }
  }
  const DesignFunction d = design_functions::named(w);
  if (d != DesignFunction::none) {
    if (top) design.row_per_record(i) = 1;
    if (d == DesignFunction::priorcapl || d == DesignFunction::priorcapd) design.prior_captures = 1;
    // The number is taken before the arguments are read, so an enclosing function has a lower
    // number than those nested in it. updatedm relies on this when it evaluates from the highest
    // number down.
    const int K = ++design.function_count;
    const int L = ++row.level;
    design.deepest_nesting = std::max(design.deepest_nesting, L);
    function_at(design, K);
    if (L == 1) {
      design.cells(i, j) = {model::CellKind::function, K};
      design.matrix(i, j) = 0.0;
    }
    {
      // The reference ends with this block because read_argument may grow the table.
      model::FunctionCall& f = function_at(design, K);
      f.level = L;
      f.kind = d;
      f.target[0] = i;
      f.target[1] = j;
    }
    // The offset is left on the closing parenthesis, and the next column's number adds the step
    // past it. For the words ADD ( 1 2 ) starting at offset 0, the arguments are read at offsets 2
    // and 3 and the offset ends at 4.
    row.word_offset += 2;  // past the name and "("
    read_argument(reader, data, model, row, 1, K, col);
    row.word_offset += 1;
    // A closing parenthesis here means a single argument; the second is then set to 0.
    if (upper_at(reader, cell_word(row, col)) == ")") {
      function_at(design, K).argument_kind[1] = ArgumentKind::value;
      function_at(design, K).argument[1] = 0.0;
    } else {
      read_argument(reader, data, model, row, 2, K, col);
      row.word_offset += 1;
    }
    // NLBETA names one of the extra betas; a number outside them would read
    // a beta the model does not have.
    if (d == DesignFunction::nlbeta && function_at(design, K).argument_kind[0] == ArgumentKind::value &&
        K == design.function_count) {
      // With K still the latest function, neither argument was nested, so the first one holds the
      // number as typed. A nested result is known only when updatedm runs.
      const int n = static_cast<int>(function_at(design, K).argument[0]);
      if (n < 1 || n > model.nlbetas)
        sm::error("NLBETA refers to extra beta " + sm::adjustfmt(n) + ", but NLBETAS= declares " +
                  sm::adjustfmt(model.nlbetas) + ".");
    }
    // Back at 0 after the outermost function, so that the next cell is read as top level again.
    --row.level;
    return;
  }
  if (!top) return;  // nested calls are always functions
  const double v = sm::value(w);
  // Front ends have always been refused numbers this low in a design.
  if (v < -899000.0) sm::error("Design matrix can not have values less than -899000.");
  design.matrix(i, j) = v;
}

namespace {

// Fills argument p of function k from the word at the current offset. Covariate names are tried
// before function names, so a covariate that shares a function's name wins, as it does for a whole
// cell.
void read_argument(const base::Reader& reader, const input::DataSet& data, model::Model& model, DesignRowReading& row,
                   int p, int k, int col) {
  model::Design& design = model.design;
  const int at = cell_word(row, col);
  const std::string v = upper_at(reader, at);
  const auto slot = static_cast<std::size_t>(p - 1);
  if (int c = covariate_number(data, v); c != 0) {
    function_at(design, k).argument_kind[slot] = ArgumentKind::covariate;
    // Holds the covariate's number, not its value; updatedm looks the value up for each record.
    function_at(design, k).argument[slot] = c;
    model.licovs = 1;
    return;
  }
  if (design_functions::named(v) != DesignFunction::none) {
    // The nested function's value takes the argument's place.
    function_at(design, k).argument_kind[slot] = ArgumentKind::value;
    // Passing p and k as row and column makes them the nested function's target, which is how its
    // result finds this argument.
    estmat_filldm(reader, data, model, row, p, k);
    return;
  }
  // Must come before the test for a leading letter, which would also catch COL and report it as a
  // wrong covariate name.
  if (v.rfind("COL", 0) == 0) sm::error("Use of COLxx no longer valid with recursive design function calling.");
  if (!v.empty() && v[0] >= 'A' && v[0] <= 'Z') sm::error("Incorrect covariate name?  Invalid value: " + typed_at(reader, at));
  function_at(design, k).argument_kind[slot] = ArgumentKind::value;
  function_at(design, k).argument[slot] = sm::value(v);
}

// Adding 1 drops differences up to about 1.1e-16, so 0.1 + 0.2 equals 0.3. The tolerance is
// absolute: for values above 1 it amounts to exact equality.
bool near_equal(double a, double b) { return std::fabs(a - b) + 1.0 == 1.0; }

// Gives 1 when an occasion from a to b has a character other than 0 or . at place which of its
// cell. The bounds are cut to whole numbers and held within the history; an empty range gives 0.
double prior_capture(RecordSlice<const Cell2> h, double a, double b, int which) {
  const int from = static_cast<int>(a), to = static_cast<int>(b);
  for (int occ = std::max(from, 1); occ <= std::min(to, h.extent()); ++occ) {
    const char c = h(occ)[static_cast<std::size_t>(which)];
    if (c != '0' && c != '.') return 1.0;
  }
  return 0.0;
}

}  // namespace

namespace data_module {

// Covariate cells are written first, then the functions. Only those cells change, so design must
// already hold the model's plain numbers.
void updatedm(const model::Model& model, model::TransformWork& transform, FArray<double, 2>& design, int ihist, int nbeta, const double* xbeta, const double* beta,
              const double* other_values) {
  auto covariate = [&](int k) {
    return other_values ? other_values[k - 1] : model.data().encounters(ihist).ind_covariates(k);
  };
  for (int n = 1; n <= model.nicovsused; ++n)
    design(model.designicovs(n, 1), model.designicovs(n, 2)) = covariate(model.designicovs(n, 3));
  const int nf = model.design.function_count;
  if (nf <= 0) return;
  // The argument values of this call; nested results are put in place of
  // their arguments. The caller's buffer, grown as needed, never per call.
  std::vector<double>& work = transform.arguments;
  const std::vector<model::FunctionCall>& functions = model.design.functions;
  work.resize(2 * static_cast<std::size_t>(nf));
  for (int k = 1; k <= nf; ++k) {
    const model::FunctionCall& f = functions[static_cast<std::size_t>(k - 1)];
    // Works on a copy because nested results overwrite arguments, while the model must keep the
    // numbers as read for the next record.
    work[static_cast<std::size_t>(2 * (k - 1))] = f.argument[0];
    work[static_cast<std::size_t>(2 * (k - 1) + 1)] = f.argument[1];
  }
  auto arg = [&](int p, int k) -> double& { return work[static_cast<std::size_t>(2 * (k - 1) + (p - 1))]; };
  // Highest number first, so nested results are ready before the enclosing function needs them.
  // For ADD(1, PRODUCT(x, 2)) with covariate x = 3, function 2 puts 6 in the second argument of
  // function 1, which then writes 7 to the cell.
  for (int k = nf; k >= 1; --k) {
    const model::FunctionCall& f = functions[static_cast<std::size_t>(k - 1)];
    auto value_of = [&](int p) {
      return f.argument_kind[p - 1] == ArgumentKind::covariate ? covariate(static_cast<int>(arg(p, k)))
                                                                   : arg(p, k);
    };
    const double a = value_of(1), b = value_of(2);
    double v = 0.0;
    switch (f.kind) {
      case DesignFunction::add: v = a + b; break;
      case DesignFunction::product: v = a * b; break;
      case DesignFunction::eq: v = near_equal(a, b) ? 1.0 : 0.0; break;
      // Near-equal values count as ties here and in le, but gt and lt compare exactly, so a tiny
      // difference can satisfy both ge and lt.
      case DesignFunction::ge: v = (a > b || near_equal(a, b)) ? 1.0 : 0.0; break;
      case DesignFunction::gt: v = a > b ? 1.0 : 0.0; break;
      case DesignFunction::le: v = (a <= b || near_equal(a, b)) ? 1.0 : 0.0; break;
      case DesignFunction::lt: v = a < b ? 1.0 : 0.0; break;
      case DesignFunction::power: v = std::pow(a, b); break;
      case DesignFunction::min: v = b < a ? b : a; break;
      case DesignFunction::max: v = b > a ? b : a; break;
      case DesignFunction::log: v = std::log(std::max(a, sm::minlog)); break;
      case DesignFunction::exp: v = sm::exprep(a); break;
      // The history comes from record ihist even when other_values supplies the covariates, so
      // ihist must be a valid record for these two functions.
      case DesignFunction::priorcapl: v = prior_capture(model.data().encounters(ihist).enc_hist, a, b, 0); break;
      case DesignFunction::priorcapd: v = prior_capture(model.data().encounters(ihist).enc_hist, a, b, 1); break;
      case DesignFunction::nlbeta: {
        // The extra betas follow the design columns: with ncovs = 5, NLBETA(2) is beta 7.
        const int which = model.ncovs + static_cast<int>(a);
        if (which < 1 || which > model.bindex.extent()) {
          v = 0.0;  // refused when the design is read; never reached
        } else {
          // A fixed extra beta has no free position: its value is in the full vector.
          const int free_position = model.bindex(which);
          v = free_position > 0 && free_position <= nbeta ? xbeta[free_position - 1] : beta[which - 1];
        }
        break;
      }
      default: break;
    }
    // Level 1 writes to a design cell; a deeper function writes to the argument it stands for,
    // whose kind is value, so the result is used as it is.
    if (f.level == 1)
      design(f.target[0], f.target[1]) = v;
    else
      arg(f.target[0], f.target[1]) = v;
  }
}

}  // namespace data_module
