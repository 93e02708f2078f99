// The statements of a model, read up to the PROC statement that ends it.
#include <algorithm>
#include <string>
#include <utility>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/reader.h"
#include "base/statement_words.h"
#include "base/text_helpers.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "model/model.h"
#include "sampling/hyperread.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ew = estmat_words;

namespace {

using sm::Link;

// First position (from 1) of real parameter i among the fixed ones, 0 when
// it is not fixed.
int fixed_position(const model::Model& model, int i) {
  for (int k = 1; k <= model.nfixed; ++k)
    if (model.fixdex(k) == i) return k;
  return 0;
}

void model_statement(base::Job& job, const input::DataSet& data, model::Model& model) {
  const base::Reader& reader = job.reader;
  const std::string text(sm::trim_right(sm::trim_left(ew::raw_text(reader))));
  std::string name;
  if (ew::typed(reader, 2) == "=")
    name = text.substr(text.find('=') + 1);
  else if (text.size() > 5)
    name = text.substr(5);  // after the keyword; a leading blank stays in the name
  name = std::string(sm::trim_right(name));
  if (name.empty() || name[0] != '{') name = "{" + name + "}";
  if (job.options.show_dt_model != 0) name = "{" + data.dt_string + " #" + sm::adjustfmt(data.dattyp) + " " + name.substr(1);
  model.name = name;
}

// Sets links_given: whether the statement gave every real parameter its link.
void links_statement(base::Job& job, model::Model& model, bool& links_given) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  reader.indent = 2;
  links_given = model.nlogit > 0;
  // A LINKS statement gives the links of the whole model: the sets of an
  // earlier one in the same model are replaced, never added to.
  sm::integer_free2(model.linkfuncptr, "linkfuncptr");
  model.nummlogit = 0;
  for (int i = 1; i <= model.nlogit; ++i) {
    reader.getcmd(listing);
    reader.indent = 3;
    const std::string name = ew::upper(reader, 1);
    Link link = Link::logit;
    if (!sm::link_of(name, link)) {
      listing.warn("unidentified LINK function " + name);
      link = Link::logit;
      std::string logit = sm::link_name(link);
      logit.resize(13, ' ');
      listing.warn("LINK function set to " + logit);
    }
    model.lindex(i) = link;
    if (link != Link::mlogit && link != Link::clogit && link != Link::sumratio) continue;
    if (!model.linkfuncptr.allocated()) model.linkfuncptr.allocate(model.nlogit, 5);
    const int row = ++model.nummlogit;
    model.linkfuncptr(row, 4) = i;
    model.linkfuncptr(row, 1) = static_cast<int>(link);
    model.linkfuncptr(row, 2) = sm::ivalue(ew::required(reader, 3, "set number of the link " + name));
    model.linkfuncptr(row, 3) =
        link == Link::clogit ? sm::ivalue(ew::required(reader, 4, "order within the set of the link CLOGIT")) : 0;
    model.linkfuncptr(row, 5) = model.nfixed >= 1 ? fixed_position(model, i) : 0;
  }
  // Members of one set become neighbours: order by link, set, then order
  // within the set, never exchanging rows that agree in all three.
  auto smaller = [&model](int q, int p) {
    for (int c = 1; c <= 3; ++c)
      if (model.linkfuncptr(q, c) != model.linkfuncptr(p, c)) return model.linkfuncptr(q, c) < model.linkfuncptr(p, c);
    return false;
  };
  for (int p = 1; p <= model.nummlogit - 1; ++p)
    for (int q = p + 1; q <= model.nummlogit; ++q)
      if (smaller(q, p))
        for (int c = 1; c <= 5; ++c) std::swap(model.linkfuncptr(p, c), model.linkfuncptr(q, c));
}

// FIXED = n or BETAFIXED = n and its n lines PARM(i) = v or BETA(i) = v.
void fixed_statement(base::Job& job, model::Model& model, bool betas) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  reader.indent = 2;
  const std::string keyword = betas ? "BETAFIXED" : "FIXED";
  const int n = sm::ivalue(ew::required(reader, 3, "number of lines of " + keyword));
  if (n < 0) sm::error("The number of lines of " + keyword + " may not be negative.");
  FArray<int, 1>& index = betas ? model.fixbetadex : model.fixdex;
  FArray<double, 1>& value = betas ? model.fixbetaval : model.fixval;
  (betas ? model.nbetafixed : model.nfixed) = n;
  index.deallocate();
  value.deallocate();
  // Each line is a statement of the input, of at least "x;": n lines
  // cannot be more than the rest of the input holds, so a mistyped count is
  // refused before arrays of its size are allocated.
  const std::int64_t left = reader.input_characters_left();
  if (left >= 0 && n > left / 2)
    sm::error(keyword + " = " + sm::adjustfmt(n) + " is more lines than the rest of the input can hold: it has " +
              std::to_string(left) + " characters left.");
  index.allocate(n);
  value.allocate(n);
  const std::string word1 = betas ? "BETA" : "PARM";
  for (int k = 1; k <= n; ++k) {
    reader.getcmd(listing);
    reader.indent = -3;
    if (ew::upper(reader, 1) != word1 || ew::typed(reader, 2) != "(" || ew::typed(reader, 4) != ")" || ew::typed(reader, 5) != "=")
      listing.warn(betas ? "Statement to fix a parameter not BETA(xx)=value;"
                     : "statement to fix a parameter not PARM(xx)=value;");
    // Stored by word position all the same; the indices are checked
    // against the model once its design matrix is known.
    index(k) = sm::ivalue(ew::required(reader, 3, "number of the parameter to fix"));
    value(k) = sm::value(ew::required(reader, 6, "value of the parameter to fix"));
  }
}

// The first word of the values of INITIAL and ICVALUES: after an optional "=".
int first_value_word(const base::Reader& reader) { return ew::typed(reader, 2) == "=" ? 3 : 2; }

void initial_statement(base::Job& job, model::Model& model, estimate::Settings& settings) {
  base::Reader& reader = job.reader;
  reader.indent = 2;
  const int first = first_value_word(reader);
  const int n = std::max(reader.word_count - first + 1, 0);
  settings.initial.allocate(n);
  for (int k = 1; k <= n; ++k) settings.initial(k) = sm::value(ew::typed(reader, first + k - 1));
  model.report_first_evaluation = true;
  // The starting values take one value per beta: after the design matrix
  // the count is checked here, before it by the design matrix.
  if (model.ncovs_nlbetas > 0 && n != model.ncovs_nlbetas)
    sm::error("Number of initial values does not match the number of beta parameters.");
}

void icvalues_statement(base::Job& job, const input::DataSet& data, model::Model& model) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  reader.indent = 2;
  const int first = first_value_word(reader);
  model.nicvalues = std::max(reader.word_count - first + 1, 0);
  if (model.nicvalues != data.nicovs)
    listing.warnum(" number of individual covariate values specified differs from number of individual covariates.",
               model.nicvalues);
  model.icvalues.deallocate();
  model.icvalues.allocate(data.nicovs);
  // Values beyond the covariates have no place and are passed over.
  for (int k = 1; k <= std::min(model.nicvalues, data.nicovs); ++k) model.icvalues(k) = sm::value(ew::typed(reader, first + k - 1));
  // On the scale of the data: a covariate with a zero deviation was left
  // unstandardised by PROC CHMATRIX, and so is its value here.
  if (data.stdic != 0)
    for (int i = 1; i <= data.nicovs; ++i)
      if (data.icvrsd(i) != 0.0) model.icvalues(i) = (model.icvalues(i) - data.icvrmn(i)) / data.icvrsd(i);
  model.report_first_evaluation = true;
}

void profile_statement(base::Job& job, estimate::Settings& settings) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  reader.indent = 2;
  int first = 3;
  if (ew::typed(reader, 3) == "=") {
    first = 4;
  } else if (ew::upper(reader, 3) == "CHAT") {
    double c = sm::value(ew::required(reader, 5, "c-hat of PROFILE = CHAT ="));
    if (c < 1.0) {
      c = 1.0;
      listing.warn("Profile likelihood CI c-hat set to 1.0.");
    }
    if (c >= 10.0) sm::error("Profile likelihood CI c-hat >= 10.0.");
    settings.profile_chat = c;
    first = 6;
  }
  const int n = std::max(reader.word_count - first + 1, 0);
  settings.profile.clear();
  for (int k = 1; k <= n; ++k) settings.profile.push_back(sm::ivalue(ew::typed(reader, first + k - 1)));
}

enum class Labels { real, beta, derived };

void label_statement(base::Job& job, model::Model& model, Labels kind) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  reader.indent = 3;
  const std::string keyword = ew::upper(reader, 1);
  int index = sm::ivalue(ew::required(reader, 3, "label number of " + keyword));
  FArray<Charray, 1>& labels = kind == Labels::real ? model.rlabel : kind == Labels::beta ? model.blabel : model.derived_labels;
  if (!labels.allocated()) {
    listing.warn(kind == Labels::derived
                 ? "DLABEL statement ignored: this data type has no derived parameters."
                 : keyword + " statement ignored: it needs the DESIGN MATRIX statement before it.");
    return;
  }
  if (kind == Labels::real) {
    if (index > model.nlogit) {
      listing.warn("Value of real parameter label index exceeds rows in design matrix.");
      index = model.nlogit;
    } else if (index < 1) {
      listing.warn("Value of real parameter label index <1.");
      index = 1;
    }
  } else if (kind == Labels::beta) {
    if (index > model.ncovs + model.nlbetas) {
      listing.warn("Value of beta parameter label index exceeds columns in design matrix.");
      index = model.ncovs;
    } else if (index < 1) {
      listing.warn("Value of beta parameter label index <1.");
      index = 1;
    }
  } else {
    if (index > model.derived_count) {
      listing.warn("Value of derived parameter label index exceeds number of derived parameters.");
      index = model.derived_count;
    } else if (index < 1) {
      listing.warn("Value of derived parameter label index <1.");
      index = 1;
    }
  }
  const std::string text = ew::raw_text(reader);
  const auto equals = text.find('=');
  labels(index).text = equals == std::string::npos ? text : text.substr(equals + 1);
}

}  // namespace

void estmat_statements(base::Job& job, const input::DataSet& data, model::Model& model, estimate::Settings& settings) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  // Whether this model's LINKS statement gave every real parameter its link.
  bool links_given = false;
  for (;;) {
    reader.getcmd(listing);
    const std::string first = ew::upper(reader, 1);
    if (first == "PROC") break;
    if (first == "MODEL") {
      model_statement(job, data, model);
    } else if (first == "GROUP") {
      reader.indent = 2;
      estmat_piread(job, data, model);
    } else if (first == "DESIGN") {
      estmat_design_matrix(job, data, model, settings);
    } else if (first == "LINKS") {
      links_statement(job, model, links_given);
    } else if (first == "FIXED") {
      fixed_statement(job, model, false);
    } else if (first == "BETAFIXED") {
      fixed_statement(job, model, true);
    } else if (first == "INITIAL") {
      initial_statement(job, model, settings);
    } else if (first == "ICVALUES") {
      icvalues_statement(job, data, model);
    } else if (first == "PROFILE") {
      profile_statement(job, settings);
    } else if (first == "RLABEL") {
      label_statement(job, model, Labels::real);
    } else if (first == "BLABEL") {
      label_statement(job, model, Labels::beta);
    } else if (first == "DLABEL") {
      label_statement(job, model, Labels::derived);
    } else if (first == "HYPERDISTRIBUTIONS") {
      estmat_hyperread(job, model, settings.hyper);
    } else if (first != "ICFIRST") {
      listing.warn("The following statement was not understood:");
    }
  }
  reader.indent = 1;
  if (model.nlogit == 0 || model.ncovs == 0) sm::error("No DESIGN MATRIX was specified.");
  // Per-parameter links come only from the LINKS statement; without it the
  // real parameters would have no link at all.
  if (model.nlink == Link::parm_specific && !links_given)
    sm::error("LINK=PARM-SPECIFIC needs a LINKS statement after the DESIGN MATRIX statement.");
}
