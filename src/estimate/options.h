#pragma once
// The options of the PROC ESTIMATE statement as one table: a row per option
// gives its keyword, the kind of its value, the values it may take and what
// it sets. The table drives the reading of the statement and the check of
// the settings, made once, as a set, when the statement has been read.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/job.h"
#include "base/random_values_module.h"
#include "estimate/settings.h"
#include "model/model_object.h"

namespace estimate {

// What follows an option's keyword. A value is the second word after the
// keyword; the word between, normally "=", is not examined.
enum class OptionKind {
  flag,       // nothing: the keyword alone
  integer,    // a whole number
  real,       // a number
  word,       // one of the row's names (any case)
  file_name,  // a file name, taken whole and as typed
};

// What the options set: the model, its settings and the job's generator.
struct OptionTargets {
  model::Model& model;
  Settings& settings;
  random_values_module::RandomValues& random;
  base::EstimateDefaults& kept;  // what outlives this model
};

// The value read for an option: a flag has none; a word is the number of
// its name in the row's list (1 for the first); a file name is its text.
struct OptionValue {
  int integer = 0;
  double real = 0.0;
  std::string text;
};

// The names a word option accepts (compared in upper case, trailing blanks
// of a name ignored), and what another word does: the warnings
// "unidentified <unknown> WORD" and "<reset> set to NAME", NAME being the
// name numbered `fallback`, blank-padded to `width`, which is then set.
struct WordChoices {
  std::span<const std::string> names;
  std::string_view unknown;
  std::string_view reset;
  int fallback = 0;
  std::size_t width = 0;
};

// The values an integer setting may take. The settings are checked once the
// whole statement has been read (a setting kept from an earlier model
// included); the sampler's only when the model is sampled. A value outside
// stops the run with "<KEYWORD> <refusal> It is <value>.".
struct OptionRange {
  bool checked = false;
  bool only_when_sampled = false;
  int lowest = 0;
  bool zero_gives_default = false;  // 0 is accepted too (it stands for the default)
  std::string_view refusal;

  bool accepts(int v) const { return !checked || v >= lowest || (zero_gives_default && v == 0); }
};

struct EstimateOption {
  std::string_view keyword;
  OptionKind kind;
  void (*set)(OptionTargets&, const OptionValue&);
  WordChoices choices{};                          // kind word: its names
  OptionRange range{};                            // an integer setting that is checked
  int (*current)(const OptionTargets&) = nullptr;  // the setting that the range checks
};

// Every option of the statement. Rows with a range are checked in the order
// of the table, which is the order in which their errors are given.
std::span<const EstimateOption> estimate_options();
// The row of a keyword (upper case), nullptr when it is not an option.
const EstimateOption* find_estimate_option(std::string_view keyword);
// Stops the run when the settings cannot give a usable run (the ranges of
// the table).
void check_options(const OptionTargets& targets);

}  // namespace estimate
