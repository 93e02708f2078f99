// Options of the PROC ESTIMATE statement.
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

namespace {

constexpr std::array<std::string_view, 20> flags = {
    "CENTRALFD", "DEBUG",     "DIFF_EVOL", "ESSANIMALS", "GIBBSIT",    "LOOP",      "MCMC",
    "NEWOPTMIZ", "NOLOOP",    "NOSTANDDM", "OPTMIZ",     "PENTFIRST",  "PENTLAST",  "PRINTVC",
    "QUASI",     "SIMANNEAL", "SIMANNEAL2", "SIMANNEAL3", "USEOBSERVED", "VA09AD"};
constexpr std::array<std::string_view, 15> value_options = {
    "BURNIN", "DELTAX", "LINK",   "MAXFN",     "MCMCCSVFILE", "MCMCFILE", "NSIG",   "NUMPAR",
    "NUMSERIES", "SEED", "SAMPLES", "STEPSIZE", "THINCHAIN",   "TUNEIN",   "VAREST"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& w) {
  for (auto k : list)
    if (k == w) return true;
  return false;
}

void flag(const std::string& w, model::Model& model, estimate::Settings& settings) {
  if (w == "CENTRALFD") model.central_differences = true;
  else if (w == "DEBUG") model.debug = true;
  else if (w == "DIFF_EVOL") settings.method = om::method_diff_evol;
  else if (w == "ESSANIMALS") settings.essanimals = true;
  else if (w == "GIBBSIT") settings.mcmc.run_length = true;
  else if (w == "LOOP") settings.loop = true;
  else if (w == "MCMC") sm::lmcmc = 1;
  else if (w == "NEWOPTMIZ") settings.method = om::method_newoptmiz;
  else if (w == "NOLOOP") settings.loop = false;
  else if (w == "NOSTANDDM") settings.nostanddm = true;
  else if (w == "OPTMIZ") settings.method = om::method_optmiz;
  else if (w == "PENTFIRST") sm::pentfirst = 1;
  else if (w == "PENTLAST") sm::pentfirst = 0;
  else if (w == "QUASI") settings.quasi = true;
  else if (w == "SIMANNEAL") settings.method = om::method_simanneal;
  else if (w == "SIMANNEAL2") settings.method = om::method_simanneal2;
  else if (w == "SIMANNEAL3") settings.method = om::method_simanneal3;
  else if (w == "USEOBSERVED") dm::useobserved = 1;
  else if (w == "VA09AD") settings.method = om::method_va09ad;
  // PRINTVC is accepted and changes nothing.
}

std::string padded(std::string text, std::size_t n) {
  text.resize(std::max(text.size(), n), ' ');
  return text;
}

// The options whose value names a file. The name is taken whole and as
// typed (see estmat_words::file_name), blank-padded to the length of the
// setting and never cut: a shortened or upper-cased name would write a
// file other than the one asked for.
bool names_a_file(const std::string& w) { return w == "MCMCFILE" || w == "MCMCCSVFILE"; }

// Reads the file name of option word k and returns the number of the
// option's last word.
int file_option(const std::string& w, int k, sampling::McmcSettings& mcmc) {
  int last = k + 2;
  const std::string name = ew::file_name(k + 2, "value of the proc estimate option '" + w + "'", last);
  (w == "MCMCFILE" ? mcmc.sample_file : mcmc.summary_file) =
      padded(name, static_cast<std::size_t>(sampling::McmcSettings::filename_length));
  return last;
}

void value_option(const std::string& w, const std::string& v, estimate::Settings& settings,
                  random_values_module::RandomValues& random) {
  if (w == "BURNIN") {
    settings.mcmc.burn_in = sm::ivalue(v);
  } else if (w == "DELTAX") {
    sm::deltax = sm::value(v);
  } else if (w == "LINK") {
    std::string name = v;
    sm::cvtcas(name);
    if (sm::link_of(name, sm::nlink)) return;
    sm::warn("unidentified LINK function " + name);
    sm::nlink = sm::Link::sin;
    sm::warn("LINK function set to " + padded(sm::link_name(sm::nlink), 13));
  } else if (w == "MAXFN") {
    settings.maxfn = sm::ivalue(v);
  } else if (w == "NSIG") {
    settings.nsig = sm::ivalue(v);
  } else if (w == "NUMPAR") {
    settings.numpar = sm::ivalue(v);
  } else if (w == "NUMSERIES") {
    settings.mcmc.chains = sm::ivalue(v);
  } else if (w == "SAMPLES") {
    settings.mcmc.samples = sm::ivalue(v);
  } else if (w == "SEED") {
    random.seed = sm::ivalue(v);
  } else if (w == "STEPSIZE") {
    settings.mcmc.step_size = sm::value(v);
  } else if (w == "THINCHAIN") {
    sm::thinchain = sm::ivalue(v);
  } else if (w == "TUNEIN") {
    settings.mcmc.tune_in = sm::ivalue(v);
  } else if (w == "VAREST") {
    std::string name = v;
    sm::cvtcas(name);
    for (int k = 1; k <= static_cast<int>(sm::varcalc.size()); ++k) {
      std::string known(sm::trim_right(sm::varcalc[static_cast<std::size_t>(k - 1)]));
      sm::cvtcas(known);
      if (known == name) {
        sm::vartyp = k;
        return;
      }
    }
    sm::warn("unidentified VAREST parameter " + name);
    sm::vartyp = 4;
    sm::warn("VAREST set to " + sm::varcalc[3]);
  }
}

}  // namespace

void estmat_options(model::Model& model, random_values_module::RandomValues& random, estimate::Settings& settings) {
  int k = 3;
  while (k <= sm::lstwrd) {
    const std::string w = sm::words(k).text;
    if (listed(flags, w)) {
      flag(w, model, settings);
      k += 1;
    } else if (names_a_file(w)) {
      k = file_option(w, k, settings.mcmc) + 1;
    } else if (listed(value_options, w)) {
      // The value is the second word after the keyword; the word between,
      // normally "=", is not examined.
      value_option(w, ew::required(k + 2, "value of the proc estimate option '" + w + "'"), settings, random);
      k += 3;
    } else {
      sm::warn("The proc estimate option '" + w + "' was not recognized.");
      k += 1;
    }
  }
  // A count of parameters given by the user makes a repeated pass pointless.
  if (settings.numpar >= 1) settings.loop = false;
  // Settings that cannot give a usable run are refused here, where the
  // statement that gave them is the one echoed.
  if (sm::lmcmc != 0) sampling::check_settings(settings.mcmc);
}
