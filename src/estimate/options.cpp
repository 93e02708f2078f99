// Options of the PROC ESTIMATE statement.
#include "estimate/options.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/random_values_module.h"
#include "base/reader.h"
#include "base/statement_words.h"
#include "base/text_helpers.h"
#include "estimate/estimate_procedure.h"
#include "model/data_module.h"
#include "optimize/optimizers_module.h"
#include "sampling/mcmc_settings.h"

namespace sm = status_module;
namespace dm = data_module;
namespace om = optimizers_module;
namespace ew = estmat_words;

namespace estimate {

namespace {

using Targets = OptionTargets;
using Value = OptionValue;

// Widens text to n characters and leaves a longer one whole, since the larger of the two lengths
// is used: a 5-letter name with n = 13 gains 8 blanks, and n = 0 changes nothing.
std::string padded(std::string text, std::size_t n) {
  text.resize(std::max(text.size(), n), ' ');
  return text;
}

// File names are blank-padded to the length of the setting and never cut: a
// shortened or upper-cased name would write a file other than the one asked
// for.
std::string file_setting(const std::string& name) {
  // The length is a minimum here, so a name longer than filename_length keeps its full length.
  return padded(name, static_cast<std::size_t>(sampling::McmcSettings::filename_length));
}

// The settings that outlive the options' own objects, each written (or read)
// in one place.
void set_debug(Targets& t) { t.model.debug = true; }
// This mark also decides in check_options, through sampled, whether the ranges of the sampler's
// settings apply.
void set_sampled(Targets& t) { t.model.mcmc = 1; }
bool sampled(const Targets& t) { return t.model.mcmc != 0; }
// PENTFIRST and PENTLAST write the same setting, so the later of the two in a statement holds.
void set_penalty_first(Targets& t, bool first) { t.model.pent_first = first ? 1 : 0; }
void set_use_observed(Targets& t) { t.model.useobserved = 1; }
void set_deltax(Targets& t, double x) { t.kept.deltax = x; }  // stays for later models
void set_thinning(Targets& t, int n) { t.kept.thinning = n; }  // stays for later models
int thinning(const Targets& t) { return t.kept.thinning; }
// The number is the place of the name in sm::link, counted from 1, and is cast straight to the
// enum. The order of that list and the values of sm::Link must therefore stay in step.
void set_link(Targets& t, int number) { t.model.nlink = static_cast<sm::Link>(number); }
void set_variance_procedure(Targets& t, int number) { t.model.variance_procedure = number; }

// Each optimiser keyword overwrites this one setting, so the last one in the statement is the one
// used.
void set_method(Targets& t, int method) { t.settings.method = method; }

// The array size must equal the number of rows. With a size too large the spare rows would have an
// empty keyword and a null set; with one too small the table does not compile. A row whose range
// is checked must also give current, because check_options calls it without a null test. The order
// of the rows matters only for which range error is given first, as the keywords are distinct.
constexpr std::array<EstimateOption, 35> table = {{
    // ---- the optimiser ---------------------------------------------------------
    {"VA09AD", OptionKind::flag, [](Targets& t, const Value&) { set_method(t, om::method_va09ad); }},
    {"SIMANNEAL", OptionKind::flag, [](Targets& t, const Value&) { set_method(t, om::method_simanneal); }},
    {"OPTMIZ", OptionKind::flag, [](Targets& t, const Value&) { set_method(t, om::method_optmiz); }},
    {"NEWOPTMIZ", OptionKind::flag, [](Targets& t, const Value&) { set_method(t, om::method_newoptmiz); }},
    {"SIMANNEAL2", OptionKind::flag, [](Targets& t, const Value&) { set_method(t, om::method_simanneal2); }},
    {"SIMANNEAL3", OptionKind::flag, [](Targets& t, const Value&) { set_method(t, om::method_simanneal3); }},
    {"DIFF_EVOL", OptionKind::flag, [](Targets& t, const Value&) { set_method(t, om::method_diff_evol); }},
    {"MAXFN", OptionKind::integer, [](Targets& t, const Value& v) { t.settings.maxfn = v.integer; }},
    {"NSIG", OptionKind::integer, [](Targets& t, const Value& v) { t.settings.nsig = v.integer; }},
    {"CENTRALFD", OptionKind::flag, [](Targets& t, const Value&) { t.model.central_differences = true; }},
    {"DELTAX", OptionKind::real, [](Targets& t, const Value& v) { set_deltax(t, v.real); }},
    // ---- the model and its statistics ---------------------------------------------
    {"LINK", OptionKind::word, [](Targets& t, const Value& v) { set_link(t, v.integer); },
     {sm::link, "LINK function", "LINK function", static_cast<int>(sm::Link::sin), 13}},
    {"VAREST", OptionKind::word, [](Targets& t, const Value& v) { set_variance_procedure(t, v.integer); },
     {sm::varcalc, "VAREST parameter", "VAREST", 4, 0}},
    {"NUMPAR", OptionKind::integer, [](Targets& t, const Value& v) { t.settings.numpar = v.integer; }},
    {"LOOP", OptionKind::flag, [](Targets& t, const Value&) { t.settings.loop = true; }},
    {"NOLOOP", OptionKind::flag, [](Targets& t, const Value&) { t.settings.loop = false; }},
    {"PENTFIRST", OptionKind::flag, [](Targets& t, const Value&) { set_penalty_first(t, true); }},
    {"PENTLAST", OptionKind::flag, [](Targets& t, const Value&) { set_penalty_first(t, false); }},
    {"QUASI", OptionKind::flag, [](Targets& t, const Value&) { t.settings.quasi = true; }},
    {"NOSTANDDM", OptionKind::flag, [](Targets& t, const Value&) { t.settings.nostanddm = true; }},
    {"ESSANIMALS", OptionKind::flag, [](Targets& t, const Value&) { t.settings.essanimals = true; }},
    {"USEOBSERVED", OptionKind::flag, [](Targets& t, const Value&) { set_use_observed(t); }},
    {"PRINTVC", OptionKind::flag, [](Targets&, const Value&) {}},  // accepted and changes nothing
    {"DEBUG", OptionKind::flag, [](Targets& t, const Value&) { set_debug(t); }},
    // ---- the sampler ----------------------------------------------------------------
    {"MCMC", OptionKind::flag, [](Targets& t, const Value&) { set_sampled(t); }},
    {"THINCHAIN", OptionKind::integer, [](Targets& t, const Value& v) { set_thinning(t, v.integer); }, {},
     {true, true, 1, false, "must be 1 or more: a draw is stored every THINCHAIN sweeps."}, thinning},
    {"SAMPLES", OptionKind::integer, [](Targets& t, const Value& v) { t.settings.mcmc.samples = v.integer; }, {},
     {true, true, 40, true, "must be at least 40 (0 gives 10000): the posterior summaries need 40 draws per chain."},
     [](const Targets& t) { return t.settings.mcmc.samples; }},
    {"NUMSERIES", OptionKind::integer, [](Targets& t, const Value& v) { t.settings.mcmc.chains = v.integer; }, {},
     {true, true, 1, false, "must be 1 or more: it is the number of chains."}, [](const Targets& t) { return t.settings.mcmc.chains; }},
    {"TUNEIN", OptionKind::integer, [](Targets& t, const Value& v) { t.settings.mcmc.tune_in = v.integer; }, {},
     {true, true, 0, false, "must not be negative (0 gives 4000)."},
     [](const Targets& t) { return t.settings.mcmc.tune_in; }},
    {"BURNIN", OptionKind::integer, [](Targets& t, const Value& v) { t.settings.mcmc.burn_in = v.integer; }, {},
     {true, true, 0, false, "must not be negative (0 gives 1000)."},
     [](const Targets& t) { return t.settings.mcmc.burn_in; }},
    {"STEPSIZE", OptionKind::real, [](Targets& t, const Value& v) { t.settings.mcmc.step_size = v.real; }},
    {"SEED", OptionKind::integer, [](Targets& t, const Value& v) { t.random.seed = v.integer; }},
    {"GIBBSIT", OptionKind::flag, [](Targets& t, const Value&) { t.settings.mcmc.run_length = true; }},
    {"MCMCFILE", OptionKind::file_name,
     [](Targets& t, const Value& v) { t.settings.mcmc.sample_file = file_setting(v.text); }},
    {"MCMCCSVFILE", OptionKind::file_name,
     [](Targets& t, const Value& v) { t.settings.mcmc.summary_file = file_setting(v.text); }},
}};

// The number (1 for the first) of the name equal to word, 0 when none is.
int chosen(const WordChoices& choices, const std::string& word) {
  // Both sides must be in the same case: the listed name is converted here, on a copy, while word
  // has to arrive converted already. The first match wins, and 1 is added to its index so that 0
  // stays free to mean no match. A word equal to the second name gives 2.
  for (std::size_t k = 0; k < choices.names.size(); ++k) {
    std::string known(sm::trim_right(choices.names[k]));
    sm::cvtcas(known);
    if (known == word) return static_cast<int>(k) + 1;
  }
  return 0;
}

// Reads the option of row, whose keyword is word k, into its setting and
// returns the number of the option's last word.
int read_option(base::Listing& listing, const base::Reader& reader, const EstimateOption& row, int k, Targets& targets) {
  // The fields start at zero and empty, and one at most is filled, according to the kind of the
  // row.
  Value value;
  // A flag takes no further words, so its own keyword is the last one and the caller goes on with
  // the word right after it.
  if (row.kind == OptionKind::flag) {
    row.set(targets, value);
    return k;
  }
  // Names the option in the message for a value that is not there.
  const std::string what = "value of the proc estimate option '" + std::string(row.keyword) + "'";
  if (row.kind == OptionKind::file_name) {
    // The name is taken whole and as typed (see estmat_words::file_name).
    int last = k + 2;
    // The position of the name's last word comes back in last, so the caller resumes after the
    // name and does not read parts of it as options.
    value.text = ew::file_name(reader, k + 2, what, last);
    row.set(targets, value);
    return last;
  }
  // With MAXFN as word 3 in "MAXFN = 500", the value is word 5; 5 is returned and the caller goes
  // on at word 6.
  const std::string typed = ew::required(reader, k + 2, what);
  switch (row.kind) {
    case OptionKind::integer:
      value.integer = sm::ivalue(typed);
      break;
    case OptionKind::real:
      value.real = sm::value(typed);
      break;
    case OptionKind::word: {
      std::string name = typed;
      // chosen compares with names in converted case, so the typed word is converted first. The
      // warning below then shows the converted form too.
      sm::cvtcas(name);
      value.integer = chosen(row.choices, name);
      // 0 means that no name matched, which is why the numbers of the names start at 1.
      if (value.integer == 0) {
        const WordChoices& c = row.choices;
        listing.warn("unidentified " + std::string(c.unknown) + " " + name);
        value.integer = c.fallback;
        // An unknown word does not stop the run: the fallback is set between the two warnings, and
        // this branch returns itself so that the setting is not written twice.
        row.set(targets, value);
        // The fallback counts from 1 and the names from 0, hence the subtraction: VAREST falls
        // back to 4, which is names[3]. Its width of 0 leaves the name as it is, while LINK pads
        // to 13.
        listing.warn(std::string(c.reset) + " set to " +
                 padded(c.names[static_cast<std::size_t>(c.fallback - 1)], c.width));
        return k + 2;
      }
      break;
    }
    // Flags and file names have returned before the switch, so no kind in the table arrives here.
    default:
      break;
  }
  // Reached by integers, reals and recognised words, whose value is now complete.
  row.set(targets, value);
  return k + 2;
}

}  // namespace

// The table has static storage, so the span, and the row pointers handed out below, stay valid for
// the whole run.
std::span<const EstimateOption> estimate_options() { return table; }

// The whole keyword must match, so SIMANNEAL and SIMANNEAL2 are never confused and abbreviations
// are not found.
const EstimateOption* find_estimate_option(std::string_view keyword) {
  for (const EstimateOption& row : table)
    if (row.keyword == keyword) return &row;
  return nullptr;
}

// Goes through the rows in table order and stops at the first refused value. Running after the
// whole statement lets MCMC stand before or after the settings it brings under check: with it,
// SAMPLES = 20 is refused, while 0 and 40 pass.
void check_options(const OptionTargets& targets) {
  for (const EstimateOption& row : table) {
    const OptionRange& range = row.range;
    // Unchecked rows must be skipped before current is called, since for them it is null.
    if (!range.checked || (range.only_when_sampled && !sampled(targets))) continue;
    const int v = row.current(targets);
    if (!range.accepts(v))
      sm::error(std::string(row.keyword) + " " + std::string(range.refusal) + " It is " + sm::adjustfmt(v) + ".");
  }
}

}  // namespace estimate

void estmat_options(base::Job& job, model::Model& model, random_values_module::RandomValues& random,
                    estimate::Settings& settings) {
  base::Listing& listing = job.listing;
  const base::Reader& reader = job.reader;
  // The members are references, so each option writes straight into the caller's objects. Their
  // order is that of OptionTargets, not that of the parameters above.
  estimate::OptionTargets targets{model, settings, random, job.estimate_defaults};
  // Words 1 and 2 are PROC and ESTIMATE; the options start at word 3.
  int k = 3;
  while (k <= reader.word_count) {
    const std::string w = reader.words(k).text;
    if (const estimate::EstimateOption* row = estimate::find_estimate_option(w)) {
      // read_option returns the last word it used, so k always moves forward and the loop ends.
      k = estimate::read_option(listing, reader, *row, k, targets) + 1;
    } else {
      listing.warn("The proc estimate option '" + w + "' was not recognized.");
      // Only the unknown word itself is passed over. What follows it is looked up as an option in
      // turn, so "ABC = 3" gives three warnings.
      k += 1;
    }
  }
  // A count of parameters given by the user makes a repeated pass pointless.
  if (settings.numpar >= 1) settings.loop = false;
  // Settings that cannot give a usable run are refused here, before any
  // work, where the statement that gave them is the one echoed.
  estimate::check_options(targets);
}
