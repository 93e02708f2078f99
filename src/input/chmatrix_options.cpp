// Options of the PROC CHMATRIX statement.
#include "input/chmatrix_options.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"

namespace sm = status_module;

namespace input {

namespace {

using Targets = ChmatrixTargets;
using Value = ChmatrixValue;

// The settings of the statement that live outside the data set, each
// written in one place.
void set_occasions(Targets& t, int n) { t.data.noccas = n; }
void set_groups(Targets& t, int n) { t.data.ngrps = n; }
void set_histories(Targets& t, int n) { t.data.nhist = n; }
void set_covariates(Targets& t, int n) { t.data.nicovs = n; }
void set_strata(Targets& t, int n) { t.data.nstrta = n; }
void set_events(Targets& t, int n) { t.data.nevents = n; }
void set_live_events(Targets& t, int n) { t.data.neventsp = n; }
void set_events_br(Targets& t, int n) { t.data.neventsbr = n; }
void set_events_lr(Targets& t, int n) { t.data.neventslr = n; }
void set_mixtures(Targets& t, int n) { t.data.nmixtures = n; }
// The value arrives here after the range check, so a count that was reset is also the one kept:
// NODES=600 is above 512, and 101 goes into both places.
void set_nodes(Targets& t, int n) {
  t.data.nodes = n;
  if (t.kept_nodes != nullptr) *t.kept_nodes = n;  // stays for later data sets that give none
}
// Needs a non-null call, so only rows marked R::data may use it; the arm passes no call.
void set_debug(Targets& t) { t.call->debug = true; }
// Reads data.dattyp, so the answer means something only once ETYPE= has been handled;
// read_chmatrix_value asks only when data_type_known is true.
bool events_apart(const input::DataSet& data) {
  return datatypes::of(data.dattyp).family == datatypes::Family::barker_multistate_uncertain;
}

bool data_type_keyword(std::string_view word) { return datatypes::lookup(word) != 0; }

constexpr int most = std::numeric_limits<int>::max();
// With no upper bound below the largest int, only the sign can fail. The two lowest values are
// equal, which keeps these rows out of the rule that depends on the data type.
constexpr ChmatrixRange not_negative(std::string_view name) { return {Refusal::negative, 0, most, 0, name, 0}; }
// lowest is passed twice so that the bound is the same for every data type.
constexpr ChmatrixRange count_to_256(std::string_view name, int lowest) {
  return {Refusal::invalid, lowest, 256, lowest, name, 0};
}

using K = ChmatrixKind;
using R = ChmatrixReader;

// Row order matters: check_required_options reports the first missing option in this order. Keep
// the array size equal to the number of rows, since a shorter list would still compile and leave
// rows with an empty keyword and a null set.
constexpr std::array<ChmatrixOption, 19> table = {{
    // ---- the sizes of the data arrays, read by the arm before they are allocated
    {"OCCASIONS", K::integer, R::both, [](Targets& t, const Value& v) { set_occasions(t, v.integer); },
     not_negative("OCCASIONS"), nullptr, [](const Targets& t) { return t.data.noccas != 0; }},
    {"GROUPS", K::integer, R::both, [](Targets& t, const Value& v) { set_groups(t, v.integer); },
     not_negative("GROUPS"), nullptr, [](const Targets& t) { return t.data.ngrps != 0; }},
    {"HIST", K::integer, R::both, [](Targets& t, const Value& v) { set_histories(t, v.integer); },
     not_negative("HIST"), nullptr, [](const Targets& t) { return t.data.nhist != 0; }},
    {"ICOVAR", K::integer, R::both, [](Targets& t, const Value& v) { set_covariates(t, v.integer); },
     not_negative("ICOVAR")},
    {"STRATA", K::integer, R::both, [](Targets& t, const Value& v) { set_strata(t, v.integer); },
     {Refusal::invalid, 2, 96, 2, "NSTRATA", 0}},
    // The Barker designs with state uncertainty code their live-capture
    // events apart (EVENTSP=), so the other events may be none.
    {"EVENTS", K::integer, R::both,
     [](Targets& t, const Value& v) {
       set_events(t, v.integer);
       // Shared with EVENTSP=, so the order in the statement decides: EVENTS=4 EVENTSP=2 leaves 2,
       // and the reverse order leaves 4.
       t.extra_states = v.integer;
     },
     {Refusal::invalid, 1, 256, 0, "EVENTS", 0}},
    {"EVENTSP", K::integer, R::both,
     [](Targets& t, const Value& v) {
       set_live_events(t, v.integer);
       t.extra_states = v.integer;
     },
     count_to_256("EVENTSP", 0)},
    {"THREADS", K::integer, R::arm,
     [](Targets& t, const Value& v) {
       t.threads = v.integer;
       // Lets the arm tell THREADS=0 from a statement without THREADS=.
       t.threads_given = true;
     }},
    // ---- the reader's own ---------------------------------------------------------
    {"EVENTSBR", K::integer, R::data, [](Targets& t, const Value& v) { set_events_br(t, v.integer); },
     count_to_256("EVENTSBR", 0)},
    {"EVENTSLR", K::integer, R::data, [](Targets& t, const Value& v) { set_events_lr(t, v.integer); },
     count_to_256("EVENTSLR", 0)},
    {"MIXTURES", K::integer, R::data, [](Targets& t, const Value& v) { set_mixtures(t, v.integer); },
     count_to_256("MIXTURES", 1)},
    {"NODES", K::integer, R::data, [](Targets& t, const Value& v) { set_nodes(t, v.integer); },
     {Refusal::reset, 10, 512, 10, "NODES", 101}},
    {"DATACLONES", K::integer, R::data, [](Targets& t, const Value& v) { t.call->dataclone = v.integer; }},
    {"ETYPE", K::word, R::data,
     [](Targets& t, const Value& v) {
       t.data.dt_string = v.typed;
       // Uses the upper-case word, while dt_string keeps the spelling as typed.
       xmatrx_select_type(t.data, v.word, *t.call);
       t.call->etype_given = true;
     },
     // Every later stage depends on the data type; without it nothing can be read.
     {Refusal::unknown, 0, 0, 0, "ETYPE", 0}, data_type_keyword,
     [](const Targets& t) { return t.call->etype_given; }},
    {"ICMEANS", K::flag, R::data, [](Targets& t, const Value&) { t.data.icmeans = 1; }},
    {"STANDARDIZE", K::flag, R::data, [](Targets& t, const Value&) { t.data.stdic = 1; }},
    {"DEBUG", K::flag, R::data, [](Targets& t, const Value&) { set_debug(t); }},
    {"NOHIST", K::flag, R::data, [](Targets& t, const Value&) { t.call->nohist = true; }},
    {"ICUSERSPECIFIED", K::flag, R::data, [](Targets&, const Value&) {}},  // accepted and ignored
}};

}  // namespace

std::span<const ChmatrixOption> chmatrix_options() { return table; }

// The match is exact. A keyword that belongs only to the other reader gives nullptr just like an
// unknown one: ETYPE is not found for the arm.
const ChmatrixOption* find_chmatrix_option(std::string_view keyword, ChmatrixReader reader) {
  for (const ChmatrixOption& row : table) {
    if (row.keyword != keyword) continue;
    if (row.read_by == ChmatrixReader::both || row.read_by == reader) return &row;
  }
  return nullptr;
}

void check_required_options(const ChmatrixTargets& targets, ChmatrixReader reader) {
  for (const ChmatrixOption& row : table) {
    // Rows read by both count as the arm's, so the arm checks OCCASIONS, GROUPS and HIST, and the
    // reader of the data checks ETYPE alone.
    const ChmatrixReader first = row.read_by == ChmatrixReader::both ? ChmatrixReader::arm : row.read_by;
    // The reader is compared before given is called because ETYPE's test dereferences call, which
    // is null in the arm. A size counts as given when it is not 0, so OCCASIONS=0 passes its range
    // and is still reported here as not specified.
    if (row.given != nullptr && first == reader && !row.given(targets))
      sm::error("No " + std::string(row.keyword) + "= specified.");
  }
}

void read_chmatrix_value(base::Listing& listing, const base::Reader& reader, const ChmatrixOption& row, int k, ChmatrixTargets& targets,
                         bool data_type_known) {
  const ChmatrixRange& range = row.range;
  // Messages use the range's name, which can differ from the keyword: STRATA=1 is reported under
  // NSTRATA.
  const std::string name(range.name);
  Value value;
  value.word = reader.words(k).text;
  if (row.kind == ChmatrixKind::word) {
    value.typed = std::string(sm::trim_right(reader.typed_words(k).text));
    value.word = std::string(sm::trim_right(value.word));
    // known is called without a null test, so every row of kind word must supply one.
    if (!row.known(value.word)) sm::error("Invalid value of " + name + " = \"" + value.word + "\" was specified.");
    row.set(targets, value);
    return;
  }
  value.integer = sm::ivalue(value.word);
  const int v = value.integer;
  int lowest = range.lowest;
  // Only EVENTS has two different bounds, 1 and 0. EVENTS=0 is accepted while the data type is
  // unknown, since min(1, 0) is 0; once it is known, 0 passes only for the designs that code
  // live-capture events apart.
  if (range.lowest_events_apart != range.lowest) {
    if (!data_type_known)
      lowest = std::min(lowest, range.lowest_events_apart);
    else if (events_apart(targets.data))
      lowest = range.lowest_events_apart;
  }
  // A row without a range has both bounds 0, so THREADS=4 is outside; its refusal is none, and the
  // switch lets the value through.
  const bool inside = v >= lowest && v <= range.highest;
  switch (inside ? Refusal::none : range.refusal) {
    case Refusal::invalid:
      // The fatal cases need no break because sm::error ends the run.
      sm::error("Invalid value for " + name + "=" + value.word);
    case Refusal::negative:
      sm::error("The value of " + name + "= may not be negative: " + value.word);
    case Refusal::reset:
      listing.warn("Invalid value for " + name + " = \"" + value.word + "\", reset to " + sm::adjustfmt(range.reset) + ".");
      // Replaced before the setter runs, so the value out of range is never stored.
      value.integer = range.reset;
      break;
    default:
      break;
  }
  row.set(targets, value);
}

}  // namespace input
