// The data section of PROC CHMATRIX: data statements and encounter-history
// records up to the next PROC statement, the report at its end and the
// checks of all histories against the data type.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "input/state_codes.h"

namespace sm = status_module;

namespace {


std::string word(const base::Reader& reader, int k) {
  return k <= reader.word_count ? reader.words(k).text : std::string();
}
std::string typed(const base::Reader& reader, int k) {
  return k <= reader.word_count ? reader.typed_words(k).text : std::string();
}

const datatypes::DataType& data_type(const input::DataSet& data) { return datatypes::of(data.dattyp); }

bool between(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Position (from 1) of c in the allowed characters, 0 when absent.
int code_position(const input::DataSet& data, char c) {
  auto p = data.strata.find(c);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}


// ---- data statements ---------------------------------------------------------

void areas_statement(base::Job& job, input::DataSet& data) {
  base::Listing& listing = job.listing;
  const base::Reader& reader = job.reader;
  if (reader.word_count - 1 != data.ngrps) sm::error("Number of areas specified does not match number of groups.");
  if (data.areas.allocated()) {
    listing.warnum("from memory allocation of AREAS.", sm::already_allocated_status);
    listing.warn(sm::already_allocated_text);
  } else {
    data.areas.allocate(data.ngrps);
  }
  data.areas.fill(1.0);
  for (int k = 2; k <= reader.word_count; ++k) {
    double a = sm::value(reader.words(k).text);
    if (a == 0.0) sm::error("Area cannot be equal to zero.");
    data.areas(k - 1) = a;
  }
}

void glabel_statement(base::Job& job, input::DataSet& data) {
  base::Listing& listing = job.listing;
  const base::Reader& reader = job.reader;
  int n = sm::ivalue(word(reader, 3));
  if (n > data.ngrps) {
    listing.warn("Value of group exceeds GROUPS= value.");
    n = data.ngrps;
  }
  if (n < 1) {
    listing.warn("Value of group <1.");
    n = 1;
  }
  // The label is the text as typed after the first "=", up to the ";".
  const int start = reader.statement_start, end = reader.statement_end;
  std::string raw(reader.buffer.data() + start - 1, static_cast<std::size_t>(end - start));
  auto eq = raw.find('=');
  data.glabel(n).text = eq == std::string::npos ? raw : raw.substr(eq + 1);
}

void icovariates_statement(const base::Reader& reader, input::DataSet& data) {
  if (data.nicovs < 1) return;
  std::vector<std::string> names;
  for (int k = 2; k <= reader.word_count; ++k)
    if (word(reader, k) != "=") names.push_back(word(reader, k));
  if (static_cast<int>(names.size()) != data.nicovs)
    sm::error("Number of individual covariate names does not match number on PROC CHMATRIX statement.");
  for (int k = 1; k <= data.nicovs; ++k) data.icname(k).text = names[static_cast<std::size_t>(k - 1)];
}

void strata_statement(base::Job& job, input::DataSet& data) {
  base::Listing& listing = job.listing;
  const base::Reader& reader = job.reader;
  std::string codes;
  for (int k = 2; k <= reader.word_count; ++k)
    if (word(reader, k) != "=") codes += typed(reader, k)[0];
  const int s = data.nstrta, e = data.nevents;
  if (static_cast<int>(codes.size()) != s + e) {
    listing.sysout.write(ffmt::list("NEVENTS=", data.nevents, "NEVENTSP=", data.neventsp, "NEVENTSBR=", data.neventsbr,
                                "NEVENTSLR=", data.neventslr));
    sm::error("Number of strata codes does not match number on PROC CHMATRIX statement.");
  }
  // The designs with state uncertainty read their event codes by kind, in
  // the order capture, resighting, recovery: the kinds must account for every
  // event code given, or codes would be read as the wrong kind (or "0" and
  // "." as events).
  if (data_type(data).strata_completion == datatypes::StrataCompletion::barker_uncertain_states &&
      e != data.neventsp + data.neventsbr + data.neventslr)
    sm::error("Number of event codes (EVENTS=" + sm::adjustfmt(e) + ") does not match EVENTSP= + EVENTSBR= + EVENTSLR= (" +
              sm::adjustfmt(data.neventsp + data.neventsbr + data.neventslr) + ").");
  xmatrx_set_strata(data, codes);
}

}  // namespace

void xmatrx_set_strata(input::DataSet& data, const std::string& codes) {
  const int s = std::min(data.nstrta, static_cast<int>(codes.size()));
  const std::string states = codes.substr(0, static_cast<std::size_t>(s));
  const std::string events = codes.substr(static_cast<std::size_t>(s));
  std::string lower = states;
  sm::cvtlcas(lower);
  std::string completed;
  using datatypes::StrataCompletion;
  switch (data_type(data).strata_completion) {
    case StrataCompletion::dead_state: completed = states + "01"; break;
    case StrataCompletion::unknown_state: completed = states + "u0."; break;
    case StrataCompletion::lower_case_states: completed = states + lower + "0."; break;
    case StrataCompletion::occupancy_states: completed = "0" + states + "."; break;
    case StrataCompletion::barker_states: completed = states + "U" + lower + "u0."; break;
    case StrataCompletion::events: completed = states + events + "0."; break;
    case StrataCompletion::barker_uncertain_states: completed = states + lower + events + "0."; break;
    case StrataCompletion::unseen: completed = states + "0."; break;
  }
  // The allowed characters have room for 96; more would run past them.
  if (codes.size() > static_cast<std::size_t>(input::strata_length) ||
      completed.size() > static_cast<std::size_t>(input::strata_length))
    sm::error("Too many strata codes: with the codes this data type adds they exceed 96 characters.");
  data.strata.replace(0, codes.size(), codes);
  data.strata.replace(0, completed.size(), completed);
}

namespace {

// One-group tallies: KNOWN MARKS, MARKED SUPERPOPULATION, MARKED UNIDENTIFIED,
// UNMARKED SEEN.
struct TallyStatement {
  const char* what;      // "known marks", ...
  FArray<double, 2>* tally;
  const char* debug_name;  // nullptr: no debug line
};

void tally_statement(base::Job& job, input::DataSet& data, const TallyStatement& t, const XmatrxCall& call) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  const std::string what = t.what;
  int group = 0;
  for (int k = 3; k <= reader.word_count; ++k) {
    if (word(reader, k) == "GROUP") {
      int v = k + 1;
      if (word(reader, v) == "=") ++v;
      if (v <= reader.word_count) group = sm::ivalue(word(reader, v));
      break;
    }
  }
  // A negative group has no place in the tally: it is refused as unspecified.
  if (group < 1) sm::error("Group # for this " + what + " data matrix was not specified.");
  if (group > data.ngrps) sm::error("Group # for this " + what + " data matrix is > number of groups specified.");
  // The tallies exist only for the mark-resight data types that use them.
  if (!t.tally->allocated())
    sm::error("The " + what + " statement does not apply to data type " + sm::adjustfmt(data.dattyp) + ".");
  reader.getcmd(listing);
  reader.indent = -3;
  if (reader.word_count > data.noccas) sm::error("Number of " + what + " values specified > number of occacsions.");
  for (int i = 1; i <= reader.word_count; ++i) (*t.tally)(i, group) = call.dataclone * sm::value(reader.words(i).text);
  if (t.debug_name && call.debug) {
    std::vector<double> all(t.tally->begin(), t.tally->end());
    listing.sysout.write(ffmt::list(t.debug_name, all));
  }
}

}  // namespace

// ---- TIME ----------------------------------------------------------------------

void xmatrx_tmread(base::Job& job, input::DataSet& data) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  reader.indent = 2;
  data.timevy = 0;
  int i = 2;
  while (i <= reader.word_count && !sm::reads_as_number(reader.words(i).text)) ++i;
  const bool one_less = !data_type(data).interval_per_occasion;
  const int expected = one_less ? data.noccas - 1 : data.noccas;
  for (int k = 1; k <= expected; ++k, ++i) {
    if (i > reader.word_count) {
      listing.sysout.write(ffmt::list("dattyp=", data.dattyp, "k=", one_less ? 1 : 0, "i=", i, "lstwrd=", reader.word_count));
      sm::error("Not enough time interval values specified.");
    }
    const float t = static_cast<float>(sm::value(reader.words(i).text));
    if (t == 0.0f && !data_type(data).primary_periods) {
      listing.sysout.put("(1x,a,a,i3)", "Occasion", " = ", k);
      sm::error("Time Interval Length was equal to zero for value \"" +
                std::string(sm::trim_right(reader.typed_words(i).text)) + "\".");
    }
    // A negative length would raise a survival to a negative power and give
    // probabilities above 1.
    if (t < 0.0f) {
      listing.sysout.put("(1x,a,a,i3)", "Occasion", " = ", k);
      sm::error("Time Interval Length was negative for value \"" + std::string(sm::trim_right(reader.typed_words(i).text)) +
                "\".");
    }
    data.timint(k) = t;
  }
  if (expected >= 1) {
    const float first = data.timint(1);
    if (std::fabs(first - 1.0f) > 0.001f) data.timevy = 1;
    for (int k = 2; k <= expected; ++k)
      if (data.timint(k) != first) data.timevy = 1;
  }
}

// ---- records -------------------------------------------------------------------

void xmatrx_record(base::Job& job, input::DataSet& data, XmatrxCall& call) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  if (call.nohist) listing.noecho = 1;
  reader.indent = -3;
  const int n_occ = data.noccas, n_grp = data.ngrps, n_cov = data.nicovs, s = data.nstrta;
  const datatypes::DataType& type = data_type(data);
  const bool density = type.extra_arrays == datatypes::ExtraArrays::density;
  const int lead = density ? 3 : 1;
  // Read in place: a data line makes no copy of its words.
  const std::string_view hist =
      sm::trim_right(reader.word_count >= 1 ? std::string_view(reader.typed_words(1).text) : std::string_view());

  // History numbers before the record is placed (for the messages).
  const auto before = [&call] { return sm::adjustfmt(call.distinct + 1); };
  const int needed = data.liveeh == 1 ? n_occ : 2 * n_occ;
  if (static_cast<int>(hist.size()) < needed)
    sm::error("History number " + before() + " is not the correct length of " + sm::adjustfmt(needed) + ".");
  // A word holds no blank, so the blanks that pad the strata never match.
  if (call.history_characters_of != data.strata) {
    call.history_characters_of = data.strata;
    call.history_characters.fill(0);
    for (char c : data.strata) call.history_characters[static_cast<unsigned char>(c)] = 1;
  }
  for (char c : hist) {
    if (call.history_characters[static_cast<unsigned char>(c)] == 0) {
      const std::string_view allowed = sm::trim_right(data.strata);
      std::string line = " The character \"" + std::string(1, c) + "\" was found in the encounter history.\n";
      listing.syscrn.write(line);
      listing.sysout.write(line);
      sm::error("History number " + before() + " Encounter history must consist of only these characters: \"" +
                std::string(allowed) + "\".");
    }
  }

  auto& cells = call.history;
  cells.fill(make_cell("00"));
  for (int j = 1; j <= n_occ; ++j) {
    if (data.liveeh == 1) {
      cells(j) = {hist[static_cast<std::size_t>(j - 1)], '0'};
    } else {
      cells(j) = {hist[static_cast<std::size_t>(2 * j - 2)], hist[static_cast<std::size_t>(2 * j - 1)]};
    }
  }
  if (hist.substr(0, static_cast<std::size_t>(needed)).find('.') != std::string_view::npos) call.missing_dots = true;

  int rec;
  if (density) {
    rec = call.distinct + 1;
    if (rec > data.nhist) sm::error("More histories found than specified on PROC card.");
    // The record and its density values are added as the records are read.
    while (data.encounters.extent() < rec) input::add_free_record(data);
    while (data.ninside.extent() < rec) data.ninside.push_back(0.0);
    while (data.nlocations.extent() < rec) data.nlocations.push_back(0.0);
    for (int j = 1; j <= n_occ; ++j) data.encounters(rec).enc_hist(j) = cells(j);
  } else {
    rec = input::oindex(data, cells.span(), call.record_hints);
  }
  if (n_cov == 0 && !density && rec <= call.distinct) {
    call.duplicate = true;
    if (!call.nohist) {
      listing.linchk(1);
      listing.sysout.put("(13x,a,i0,a)", "The following encounter history is a duplicate of number ", rec, " above.");
    }
  } else {
    ++call.distinct;
  }
  const auto n = [&call] { return sm::adjustfmt(call.distinct); };

  int first = 1, last = 1, position = 1;
  if (type.released) {
    first = input::first1(data, cells.span());
    if (first == 0) sm::error("History number " + n() + " Animal was never released: " + std::string(hist));
    last = input::last1(data, cells.span());
    position = code_position(data, cells(first)[0]);
    using datatypes::ReleaseCodes;
    int highest = s;
    switch (type.release_codes) {
      case ReleaseCodes::strata: break;
      case ReleaseCodes::strata_and_unknown: highest = s + 1; break;
      case ReleaseCodes::strata_twice: highest = 2 * s; break;
      case ReleaseCodes::strata_and_events: highest = s + data.nevents; break;
      case ReleaseCodes::barker_uncertain: highest = 2 * s + data.neventsp; break;
    }
    if (position < 1 || position > highest)
      sm::error("History number " + n() + " Initial encounter was not a release: " + std::string(hist));
    // The lower-case codes after them release into the same states.
    if (type.release_codes == ReleaseCodes::barker_uncertain && position > 2 * s) position -= s;
    // The tallies hold the strata and the extra states of the data type; a
    // release code beyond them has no place there.
    if (position > data.u.extent(3))
      sm::error("History number " + n() + " Release code " + std::string(1, cells(first)[0]) +
                " has no place among the strata and extra states of this data type.");
  }

  const Encounter_ref record = data.encounters(rec);
  if (density) {
    if (word(reader, 2) != ".") data.ninside(rec) = sm::value(word(reader, 2));
    if (word(reader, 3) != ".") data.nlocations(rec) = sm::value(word(reader, 3));
    if (data.ninside(rec) > data.nlocations(rec))
      sm::error("History number " + n() + " Number inside grid > number of locations on the encounter history.");
  }

  const char last_second = cells(last)[1];
  for (int g = 1; g <= n_grp; ++g) {
    if (reader.word_count < lead + g)
      sm::error("History number " + n() + " Not enough group counts specified on the encounter history.");
    float f = static_cast<float>(sm::value(reader.words(lead + g).text) * call.dataclone);
    if (f < 0.0f && type.positive_frequencies) {
      listing.warn("History number " + n() + " This data type cannot have negative frequencies. Set to positive. " +
               "Use dots in the encounter history instead.");
      f = -f;
    }
    if (f < 0.0f && (last_second == '0' || type.family == datatypes::Family::barker)) {
      record.lost_on_capture(g) += -f;
      data.ul(first, g, position) += -f;
    } else {
      record.observed(g) += std::fabs(f);
      data.u(first, g, position) += std::fabs(f);
    }
  }
  float total = 0.0f;
  for (int g = 1; g <= n_grp; ++g) total += record.observed(g) + record.lost_on_capture(g);
  if (total == 0.0f)
    listing.warn("History number " + sm::adjustfmt(rec) + " has zero values for all groups.  Mistake to be fixed?");

  for (int k = 1; k <= n_cov; ++k) {
    if (reader.word_count < lead + n_grp + k)
      sm::error("History number " + n() + " Not enough individual covariates specified on the encounter history.");
    record.ind_covariates(k) = sm::value(reader.words(lead + n_grp + k).text);
  }
  if (reader.word_count > lead + n_grp + n_cov) ++call.extra_records;
}

// ---- end of the data section ------------------------------------------------------

bool xmatrx_dead_recovery(const input::DataSet& data, char code) {
  using datatypes::Family;
  const datatypes::DataType& type = data_type(data);
  const int s = data.nstrta;
  const int pos = code_position(data, code);
  if (type.family == Family::barker_multistate_uncertain) {
    const int base = 2 * s + data.neventsp + data.neventsbr;
    return between(pos, s + 1, 2 * s) || between(pos, base + 1, base + data.neventslr);
  }
  if (type.family == Family::barker_multistate) return between(pos, s + 2, 2 * s + 2);
  if (type.family == Family::multistate_live_dead) return true;
  return code == '1';
}

namespace {

std::string history_text(const input::DataSet& data, int i) {
  std::string h;
  for (const auto& c : data.encounters(i).enc_hist) {
    h += c[0];
    h += c[1];
  }
  return h;
}

std::span<const Cell2> cells_of(const input::DataSet& data, int i) { return data.encounters(i).enc_hist.span(); }

void check_live_and_dead(base::Listing& listing, const input::DataSet& data) {
  const datatypes::DataType& type = data_type(data);
  bool live = false, dead = false;
  for (int i = 1; i <= data.nhist; ++i) {
    auto h = cells_of(data, i);
    if (input::lastlc(data, h) != input::first1(data, h)) live = true;
    const int ld = input::lastdr(data, h);
    if (ld < 1) continue;
    if (!xmatrx_dead_recovery(data, h[static_cast<std::size_t>(ld - 1)][1])) continue;
    if (ld < input::lastlc(data, h))
      sm::error("History number " + sm::adjustfmt(i) + " Live recaptures after a dead recovery: " + history_text(data, i));
    dead = true;
  }
  if (live && !dead && !type.only_live_warning.empty()) listing.warn(type.only_live_warning);
  if (dead && !live && !type.only_dead_warning.empty()) listing.warn(type.only_dead_warning);
}

void check_strata_identifiers(input::DataSet& data, int count) {
  for (int i = 1; i <= data.nhist; ++i)
    for (const auto& c : cells_of(data, i)) {
      if (c[0] == '.' || c[0] == '0') continue;
      const auto p = data.strata.substr(0, static_cast<std::size_t>(count)).find(c[0]);
      if (p == std::string::npos)
        sm::error("History number " + sm::adjustfmt(i) + " Incorrect stratum identifier \"" + std::string(1, c[0]) +
                  "\" in history:" + history_text(data, i));
    }
}

// The designs with state uncertainty: a first character is "0", "." or a
// code of a live capture (a state or a capture event); from the first
// capture to the first dead recovery, a second character is "0" or a code of
// a resighting or a recovery (a state, a dead code or an event of those
// kinds). Any other code would fit no outcome of the interval and leave the
// history's probability 0. Where the row says so, a state recorded in the
// interval after a capture in a known state is that state; where it says
// the other, a state recorded at the next capture is the one resighted.
void check_barker_uncertain_cells(const input::DataSet& data) {
  using Code = state_codes::UncertainCode;
  const int s = data.nstrta, ep = data.neventsp, er = data.neventsbr, ed = data.neventslr;
  const bool same_state = data_type(data).resighting_in_capture_state;
  const bool capture_state = data_type(data).capture_in_resighting_state;
  for (int i = 1; i <= data.nhist; ++i) {
    const auto h = cells_of(data, i);
    for (const auto& c : h) {
      if (c[0] == '.' || c[0] == '0') continue;
      const Code k = state_codes::classify_uncertain(data, c[0], s, ep, er, ed);
      if (k.kind != Code::state && k.kind != Code::capture_event)
        sm::error("History number " + sm::adjustfmt(i) + " Incorrect stratum identifier \"" + std::string(1, c[0]) +
                  "\" in history:" + history_text(data, i));
    }
    const int f = input::first1(data, h);
    for (int j = std::max(f, 1); j <= static_cast<int>(h.size()); ++j) {
      const Cell2& c = h[static_cast<std::size_t>(j - 1)];
      const Code k = state_codes::classify_uncertain(data, c[1], s, ep, er, ed);
      if (k.kind == Code::not_sampled)
        sm::error("History number " + sm::adjustfmt(i) +
                  " Cannot have dots in the Dead columns of the encounter history:" + history_text(data, i));
      if (k.kind == Code::invalid || k.kind == Code::capture_event)
        sm::error("History number " + sm::adjustfmt(i) + " Code \"" + std::string(1, c[1]) +
                  "\" is not a resighting or a recovery in the Dead columns of the encounter history:" +
                  history_text(data, i));
      if (same_state && (k.kind == Code::state || k.kind == Code::dead)) {
        const Code m = state_codes::classify_uncertain(data, c[0], s, ep, er, ed);
        if (m.kind == Code::state && m.index != k.index)
          sm::error("History number " + sm::adjustfmt(i) + " Incorrect stratum transition \"" +
                    std::string(1, c[0]) + "\" in history:" + history_text(data, i));
      }
      if (capture_state && k.kind == Code::state && j < static_cast<int>(h.size())) {
        const char next = h[static_cast<std::size_t>(j)][0];
        const Code m = state_codes::classify_uncertain(data, next, s, ep, er, ed);
        if (m.kind == Code::state && m.index != k.index)
          sm::error("History number " + sm::adjustfmt(i) + " Incorrect stratum transition \"" + std::string(1, next) +
                    "\" in history:" + history_text(data, i));
      }
      if (k.kind == Code::dead || k.kind == Code::recovery_event) break;
    }
  }
}

void check_barker_ms_cells(input::DataSet& data) {
  const int s = data.nstrta;
  const std::string states = data.strata.substr(0, static_cast<std::size_t>(s + 1));
  for (int i = 1; i <= data.nhist; ++i)
    for (const auto& c : cells_of(data, i)) {
      if (c[1] == '.')
        sm::error("History number " + sm::adjustfmt(i) +
                  " Cannot have dots in the Dead columns of the encounter history:" + history_text(data, i));
      if (c[0] == '.' || c[0] == '0' || c[0] == 'U') continue;
      const auto p = states.find(c[0]);
      if (p == std::string::npos) continue;  // refused by the identifier check already
      const int k = static_cast<int>(p) + 1;
      const char same = data.strata[static_cast<std::size_t>(k - 1)];
      const char lower = data.strata[static_cast<std::size_t>(s + 1 + k - 1)];
      if (!(c[1] == same || c[1] == 'U' || c[1] == 'u' || c[1] == '0' || c[1] == lower))
        sm::error("History number " + sm::adjustfmt(i) + " Incorrect stratum transition \"" + std::string(1, c[0]) +
                  "\" in history:" + history_text(data, i));
    }
}

// The codes of the Barker design that its likelihood cannot read: the
// code of the interval after the last encounter must be "0" (nothing), "1"
// (found dead) or "2" (resighted alive); refused here rather than met
// inside the history sum. A found-dead code ends the history, so none may
// stand before the last encounter (the likelihood would read the animal as
// alive after it). Earlier interval codes other than "1" are read as
// resighted ("2") or not, and live codes other than "0" and "." as captures.
void check_barker_codes(input::DataSet& data) {
  for (int i = 1; i <= data.nhist; ++i) {
    const auto h = cells_of(data, i);
    const int last = input::last1(data, h);
    if (last < 1) continue;
    const char code = h[static_cast<std::size_t>(last - 1)][1];
    if (code != '0' && code != '1' && code != '2')
      sm::error("Error in Barker capture history: " + std::string(1, code));
    for (int j = 1; j < last; ++j)
      if (h[static_cast<std::size_t>(j - 1)][1] == '1')
        sm::error("History number " + sm::adjustfmt(i) + " Encounters after a dead recovery: " + history_text(data, i));
  }
}

// The codes of Barker's design on robust-design data: the code of the
// interval after the last primary period with an encounter (a live capture
// in it, or any code at its last occasion) must be "0" (nothing), "1" (found
// dead) or "2" (resighted alive); refused here, once, rather than met inside
// the history sum. A found-dead code ends the history: none may stand after
// an earlier period (the likelihood would read the animal as alive after
// it). A period ends at the last occasion or where the interval after an
// occasion is above 0.
void check_robust_barker_codes(input::DataSet& data) {
  for (int i = 1; i <= data.nhist; ++i) {
    const auto h = cells_of(data, i);
    int last_end = 0;  // the last occasion of the last period with an encounter
    bool caught = false;
    std::vector<int> dead_ends;
    for (int j = 1; j <= data.noccas; ++j) {
      const Cell2& c = h[static_cast<std::size_t>(j - 1)];
      caught = caught || (c[0] != '0' && c[0] != '.');
      if (j < data.noccas && !(data.timint(j) > 0.0f)) continue;
      if (caught || c[1] != '0') last_end = j;
      if (c[1] == '1') dead_ends.push_back(j);
      caught = false;
    }
    if (last_end < 1) continue;
    const char code = h[static_cast<std::size_t>(last_end - 1)][1];
    if (code != '0' && code != '1' && code != '2')
      sm::error("Error in Barker capture history: " + std::string(1, code));
    for (int j : dead_ends)
      if (j < last_end)
        sm::error("History number " + sm::adjustfmt(i) + " Encounters after a dead recovery: " + history_text(data, i));
  }
}

// The state of an animal does not change within a primary period: two
// different known states in one period cannot be evaluated. A period ends at
// the last occasion or where the interval after an occasion is above 0.
void check_one_known_state_per_period(input::DataSet& data) {
  const int s = data.nstrta;
  for (int i = 1; i <= data.nhist; ++i) {
    auto h = cells_of(data, i);
    int known = 0;
    for (int j = 1; j <= data.noccas; ++j) {
      const char c = h[static_cast<std::size_t>(j - 1)][0];
      const int state = code_position(data, c);
      if (state >= 1 && state <= s) {
        if (known == 0)
          known = state;
        else if (state != known)
          sm::error("Multiple known states within one primary session: \"" +
                    std::string(1, data.strata[static_cast<std::size_t>(known - 1)]) + "\" and \"" + std::string(1, c) +
                    "\".");
      }
      if (j == data.noccas || data.timint(j) > 0.0f) known = 0;
    }
  }
}

// Where the live codes are the states of the STRATA statement: the state
// codes are codes of their own, and every live code is a state, "0" or,
// where occasions may go unsampled, ".".
void check_live_codes(input::DataSet& data, datatypes::LiveCodes rule) {
  const int s = data.nstrta;
  const std::string states = data.strata.substr(0, static_cast<std::size_t>(s));
  for (int k = 1; k <= s; ++k) {
    const char c = states[static_cast<std::size_t>(k - 1)];
    if (c == '0' || c == '.' || c == ' ' || states.find(c) != static_cast<std::size_t>(k - 1))
      sm::error("State code number " + sm::adjustfmt(k) + " is \"" + std::string(1, c) +
                "\": the " + sm::adjustfmt(s) + " states need codes of their own, other than \"0\" and \".\", " +
                "given by a STRATA statement.");
  }
  const bool unsampled = rule == datatypes::LiveCodes::states_or_unsampled;
  for (int i = 1; i <= data.nhist; ++i)
    for (const auto& c : cells_of(data, i)) {
      if (c[0] == '0' || (unsampled && c[0] == '.') || states.find(c[0]) != std::string::npos) continue;
      sm::error("History number " + sm::adjustfmt(i) + " Live code \"" + std::string(1, c[0]) +
                "\" is neither a state code nor \"0\"" + (unsampled ? " nor \".\"" : "") + " in history:" +
                history_text(data, i));
    }
}

// The captures of one primary period carry one state code.
void check_one_state_per_period(input::DataSet& data) {
  for (int i = 1; i <= data.nhist; ++i) {
    char state = 0;
    for (int j = 1; j <= data.noccas; ++j) {
      const char c = data.encounters(i).enc_hist(j)[0];
      if (c != '0' && c != '.') {
        if (state != 0 && c != state)
          sm::error("History number " + sm::adjustfmt(i) + " Multiple strata within one primary session: " +
                    history_text(data, i));
        state = c;
      }
      if (j == data.noccas || data.timint(j) > 0.0f) state = 0;
    }
  }
}

// The captures of one primary period carry one state: a second state code
// (one of the first nstrta allowed characters) stops the run, naming the
// period's state and the other code; codes of an uncertain state, after the
// states, never conflict. With `listed`, the period's number and the first
// characters of its cells go to the listing first.
void check_period_states(base::Listing& listing, input::DataSet& data, bool listed) {
  const int n = data.nstrta;
  const std::string_view states = std::string_view(data.strata).substr(0, static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 1; i <= data.nhist; ++i) {
    char state = 0;
    for (int j = 1, b = 1, m = 1; j <= data.noccas; ++j) {
      const char c = data.encounters(i).enc_hist(j)[0];
      if (c != '0' && c != '.' && states.find(c) != std::string_view::npos) {
        if (state != 0 && c != state) {
          if (listed) {
            int e = j;
            while (e < data.noccas && !(data.timint(e) > 0.0f)) ++e;
            std::string cells;
            for (int k = b; k <= e; ++k) cells += data.encounters(i).enc_hist(k)[0];
            listing.sysout.put("(1x,a,i0/1x,a)", "Primary = ", m, cells);
          }
          sm::error("Multiple strata within one primary session: \"" + std::string(1, state) + "\" and \"" +
                    std::string(1, c) + "\".");
        }
        state = c;
      }
      if (j == data.noccas || data.timint(j) > 0.0f) {
        state = 0;
        b = j + 1;
        ++m;
      }
    }
  }
}

}  // namespace

void xmatrx_end_of_section(input::DataSet& data, XmatrxCall& call) {
  base::Listing& listing = call.job->listing;
  data.nhist = call.distinct;
  if (call.duplicate) listing.warn("At least a pair of the encounter histories are duplicates.");
  listing.linchk(4);
  const char* intervals = data.timevy == 1 ? "Time interval lengths vary and/or not equal to 1."
                                          : "Time interval lengths are all equal to 1.";
  listing.sysout.put("(/6x,a,i0,a)", "Number of unique encounter histories read was ", data.nhist, ".");
  listing.sysout.put("(/6x,a,i0,a)", "Number of individual covariates read was ", data.nicovs, ".");
  listing.sysout.put("(6x,a)", intervals);
  listing.syscrn.put("(3x,a,i0,a)", "Number of unique encounter histories read was ", data.nhist, ".");
  listing.syscrn.put("(3x,a,i0,a)", "Number of individual covariates read was ", data.nicovs, ".");
  listing.syscrn.put("(3x,a)", intervals);

  using datatypes::Family;
  const datatypes::DataType& type = data_type(data);
  // 1: every history with a release holds a live capture.
  if (type.released)
    for (int i = 1; i <= data.nhist; ++i)
      if (input::lastlc(data, cells_of(data, i)) < 1)
        sm::error("History number " + sm::adjustfmt(i) + " Animal was never released: " + history_text(data, i));
  // 2: dead recoveries hold no live recapture.
  if (type.encounter_check == datatypes::EncounterCheck::dead_only)
    for (int i = 1; i <= data.nhist; ++i)
      if (input::first1(data, cells_of(data, i)) != input::lastlc(data, cells_of(data, i)))
        sm::error("History number " + sm::adjustfmt(i) +
                  " Data type for dead recoveries, but both live and dead encounters found.");
  // 3: live and dead encounters.
  if (type.encounter_check == datatypes::EncounterCheck::live_and_dead) check_live_and_dead(listing, data);
  // 4: every history of a recovery-only design has a recovery.
  if (type.family == Family::bto || type.family == Family::vpa)
    for (int i = 1; i <= data.nhist; ++i)
      if (input::lastdr(data, cells_of(data, i)) < 1)
        sm::error("Data type declared " + std::string(type.keyword) +
                  ", but capture history has no dead recovery:" + history_text(data, i));
  // 5: Barker histories start with a live capture.
  if (type.starts_live)
    for (int i = 1; i <= data.nhist; ++i) {
      const int f = input::frstnz(data, cells_of(data, i));
      if (f < 1)
        sm::error("History number " + sm::adjustfmt(i) + " No encounters with the encounter history:" +
                  history_text(data, i));
      if (data.encounters(i).enc_hist(f)[0] != '1')
        sm::error("History number " + sm::adjustfmt(i) + " Barker data with first encounter not a live capture: " +
                  history_text(data, i));
    }
  // 6 and 7: stratum identifiers.
  if (type.family == Family::multistate_live_dead || type.family == Family::barker_multistate)
    check_strata_identifiers(data, data.nstrta + 1);
  if (type.family == Family::barker_multistate_uncertain) check_barker_uncertain_cells(data);
  // 8: the dead columns and the transitions of the multi-state Barker design.
  if (type.family == Family::barker_multistate) check_barker_ms_cells(data);
  // 9: the codes of the Barker design.
  if (type.family == Family::barker) check_barker_codes(data);
  if (type.family == Family::robust_barker) check_robust_barker_codes(data);
  // 9 and 10: live codes that are states, one state per primary period.
  if (type.live_codes != datatypes::LiveCodes::any) check_live_codes(data, type.live_codes);
  if (type.one_state_per_period) check_one_state_per_period(data);
  if (type.period_states != datatypes::PeriodStates::any)
    check_period_states(listing, data, type.period_states == datatypes::PeriodStates::one_listed);
  // 11: one known state in each primary period of the robust-design
  // multi-state designs with state uncertainty.
  if (type.family == Family::robust_multistate_uncertain) check_one_known_state_per_period(data);
  xmatrx_check_occupancy_layout(listing, data);
}

// ---- the statement loop -----------------------------------------------------------

void xmatrx_data_section(base::Job& job, XmatrxCall& call, input::DataSet& data) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  // The screen copy of the echo of every data line: held, or each line
  // would cost a system call of its own.
  units::HeldWrites screen(listing.syscrn);
  for (;;) {
    reader.getcmd(listing);
    reader.indent = -2;
    // Compared in place: a data line's first word is its history.
    const std::string_view first = reader.word_count >= 1 ? std::string_view(reader.words(1).text) : std::string_view();
    if (first == "PROC") {
      if (call.nohist) listing.noecho = call.saved_noecho;
      if (call.extra_records > 0)
        listing.warn("Number of encounter history records found with extra individual covariate values was " +
                 sm::adjustfmt(call.extra_records) + ".");
      break;
    }
    if (first == "KNOWN" || first == "MARKED" || first == "UNMARKED") {
      const std::string second = word(reader, 2);
      if (first == "KNOWN" && second == "MARKS") {
        tally_statement(job, data, {"known marks", &data.markknwn, nullptr}, call);
      } else if (first == "MARKED" && second == "SUPERPOPULATION") {
        tally_statement(job, data, {"marked superpopulation", &data.tmarked, nullptr}, call);
      } else if (first == "MARKED" && second == "UNIDENTIFIED") {
        tally_statement(job, data, {"marked unidentified", &data.markunid, "MARKUNID="}, call);
      } else if (first == "UNMARKED" && second == "SEEN") {
        tally_statement(job, data, {"unmarked seen", &data.unmarked, "UNMARKED="}, call);
      } else if (first == "KNOWN" && second == "FATE") {
        xmatrx_kfread(job, data, call);
      } else {
        listing.warn("Unknown statement starting with \"" + std::string(first) + "\" and \"" + second + "\".");
      }
      continue;
    }
    if (first == "AREAS") {
      areas_statement(job, data);
    } else if (first == "GLABEL") {
      glabel_statement(job, data);
    } else if (first == "ICOVARIATES") {
      icovariates_statement(reader, data);
    } else if (first == "STRATA") {
      strata_statement(job, data);
    } else if (first == "TIME") {
      xmatrx_tmread(job, data);
    } else if (first == "NEST") {
      if (data_type(data).family != datatypes::Family::nest) sm::error("Data type must be nest success to enter encounter histories in this format.");
      if (call.nohist) listing.noecho = 1;
      xmatrx_nsread(job, data, call);
      if (call.nohist) listing.noecho = call.saved_noecho;
      break;
    } else if (first == "RECOVERY") {
      xmatrx_rcread(job, data, call);
    } else {
      xmatrx_record(job, data, call);
    }
  }
  screen.release();
  xmatrx_end_of_section(data, call);
}
