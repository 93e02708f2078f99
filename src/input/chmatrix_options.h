#pragma once
// The options of the PROC CHMATRIX statement as one table: a row per option
// gives its keyword, the kind of its value, the values it accepts and what
// it sets. Two readers follow the table: the procedure arm reads the sizes
// of the arrays it allocates (and THREADS) before anything is allocated,
// and the reader of the data reads every option of its own.
#include <span>
#include <string>
#include <string_view>

#include "base/reader.h"
#include "input/data_set.h"
#include "input/xmatrx.h"

namespace input {

// What follows an option's keyword. A value is the second word after the
// keyword; the word between, normally "=", is not examined.
enum class ChmatrixKind {
  flag,     // nothing: the keyword alone
  integer,  // a whole number
  word,     // a word of a known list (looked up in upper case)
};

// Who reads an option.
enum class ChmatrixReader {
  data,  // the reader of the data (xmatrx) alone
  arm,   // the procedure arm alone, before the data arrays are allocated
  both,  // the arm first (a size of the arrays), then the reader
};

// What a value outside the range does, with `name` the option's name in the text.
enum class Refusal {
  none,      // every value is accepted
  invalid,   // fatal: "Invalid value for NAME=" and the value word
  negative,  // fatal: "The value of NAME= may not be negative: " and the value word
  reset,     // warning "Invalid value for NAME = "value", reset to R." and the value R
  unknown,   // (a word) fatal: "Invalid value of NAME = "WORD" was specified."
};

struct ChmatrixRange {
  Refusal refusal = Refusal::none;
  int lowest = 0;
  int highest = 0;
  // The lowest value for the data types that code their live-capture events
  // apart (EVENTSP=), when the data type is known.
  int lowest_events_apart = 0;
  std::string_view name;
  int reset = 0;  // Refusal::reset: the value taken instead
};

// What the options set. call is the reader's own values (nullptr in the
// procedure arm); threads and extra_states are what the arm takes from the
// statement.
struct ChmatrixTargets {
  DataSet& data;
  XmatrxCall* call = nullptr;
  int threads = 0;
  bool threads_given = false;
  // The states beyond the strata that the release tallies hold: the last
  // EVENTS= or EVENTSP= value (the arm adds those of the data-type keywords).
  int extra_states = 0;
  // Where NODES= is kept for later data sets (the job's count), if anywhere.
  int* kept_nodes = nullptr;
};

// A value as read: an integer, or a word in upper case and as typed.
struct ChmatrixValue {
  int integer = 0;
  std::string word;
  std::string typed;
};

struct ChmatrixOption {
  std::string_view keyword;
  ChmatrixKind kind;
  ChmatrixReader read_by;
  void (*set)(ChmatrixTargets&, const ChmatrixValue&);
  ChmatrixRange range{};
  bool (*known)(std::string_view word) = nullptr;  // a word: whether it is one of the values
  // An option that every statement must give: whether the statement gave
  // it (nullptr: the option may be left out).
  bool (*given)(const ChmatrixTargets&) = nullptr;
};

// Every option of the statement.
std::span<const ChmatrixOption> chmatrix_options();
// The row of a keyword (upper case) that reader reads (the arm: the rows
// of the arm and of both), nullptr when there is none.
const ChmatrixOption* find_chmatrix_option(std::string_view keyword, ChmatrixReader reader);
// Reads the value of row, the word numbered k of the current statement, checks
// it against the row's range and sets it. The data type is known to the
// reader of the data (0 before an ETYPE=) and not yet to the arm, which
// then accepts the lowest value that some data type accepts.
// Stops the run when the statement left out an option that it must give:
// "No KEYWORD= specified.", for the first such option in the order of the
// table among those that reader reads first (the arm: the sizes).
void check_required_options(const ChmatrixTargets& targets, ChmatrixReader reader);
void read_chmatrix_value(base::Listing& listing, const base::Reader& reader, const ChmatrixOption& row, int k, ChmatrixTargets& targets,
                         bool data_type_known);

}  // namespace input
