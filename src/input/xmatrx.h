#pragma once
#include <array>
#include <string>

#include "base/job.h"
#include "input/data_set.h"
// The reader of PROC CHMATRIX: the options and data type, the data statements
// and the encounter histories up to the next PROC statement, which it leaves
// current, and the summaries of the data. Returns nonzero when the data were
// read; every fault in the data ends the job inside.
int xmatrx(base::Job& job, input::DataSet& data);

// What one call of the reader keeps for its later stages.
struct XmatrxCall {
  int dataclone = 1;          // factor applied to every frequency read
  bool nohist = false;        // records are read without echo
  bool gauss_hermite = false; // a random-effects data type: nodes and weights at the end
  int saved_noecho = 0;       // the echo setting on entry
  bool etype_given = false;
  int distinct = 0;           // distinct histories stored so far
  int extra_records = 0;      // records with more values than they need
  bool duplicate = false;     // a history repeated an earlier one
  bool missing_dots = false;  // some history holds a "." (an occasion not sampled)
  input::RecordHints record_hints;  // where the search for a history's record starts
  bool debug = false;         // the job's DEBUG switch (the DEBUG option sets it)
  FArray<Cell2, 1> history;   // the history being read or made of a block's counts (ehist)
  // The characters a history may hold (those of data.strata), by byte, and
  // the strata they were taken from: a STRATA statement may change them.
  std::array<unsigned char, 256> history_characters{};
  std::string history_characters_of;
  base::Job* job = nullptr;  // the job whose statements are read and whose listing is written
};

// The data section: data statements and records up to the next PROC
// statement, then the report and the checks of all histories.
void xmatrx_data_section(base::Job& job, XmatrxCall& call, input::DataSet& data);
// One encounter-history record (the current statement).
void xmatrx_record(base::Job& job, input::DataSet& data, XmatrxCall& call);
// Whether a second character of a cell that is not "0" is a dead recovery
// for the data type (the data type, strata and event counts read so far).
bool xmatrx_dead_recovery(const input::DataSet& data, char code);
// The TIME statement.
void xmatrx_tmread(base::Job& job, input::DataSet& data);
// The matrix blocks, each from its statement (the current one): the
// known-fate matrix, the recovery matrix (both return to the statement loop)
// and the nest-survival blocks, which end the data section and leave the
// statement that ended them current.
void xmatrx_kfread(base::Job& job, input::DataSet& data, XmatrxCall& call);
void xmatrx_rcread(base::Job& job, input::DataSet& data, XmatrxCall& call);
void xmatrx_nsread(base::Job& job, input::DataSet& data, XmatrxCall& call);
// Writes the state codes (and event codes after them) of a STRATA statement
// into the allowed characters, completed by what the data type adds.
void xmatrx_set_strata(input::DataSet& data, const std::string& codes);
// The end of the data section: record count, report, checks of all histories.
void xmatrx_end_of_section(input::DataSet& data, XmatrxCall& call);
// Refuses occupancy counts that are not numbers, and occasions that do not
// fall into whole units of MIXTURES= surveys (in every primary period).
void xmatrx_check_occupancy_layout(base::Listing& listing, const input::DataSet& data);

// The option loop of the PROC CHMATRIX statement (the current statement),
// after the table of its options; a statement without ETYPE= is refused.
void xmatrx_options(base::Job& job, XmatrxCall& call, input::DataSet& data);
// Sets the data type of an ETYPE keyword and its attributes; 0 when the word
// is not a data-type keyword.
int xmatrx_select_type(input::DataSet& data, const std::string& keyword, XmatrxCall& call);
// The defaults of the data set: group labels, time intervals, tallies, records.
void xmatrx_defaults(input::DataSet& data);

// The summaries after the data section, in their order.
void xmatrx_data_type_lines(const input::DataSet& data, const XmatrxCall& call);
// The primary periods of a data type that has them, from the time
// intervals: data.nprimy and data.period_end.
void xmatrx_primary_periods(input::DataSet& data);
void xmatrx_tallies(base::Listing& listing, input::DataSet& data, bool debug);
// Warns of each primary period without animals caught where the growth rates
// are formed from the abundance of successive periods.
void xmatrx_warn_periods_without_animals(base::Listing& listing, input::DataSet& data);
void xmatrx_loss_flag(input::DataSet& data);
void xmatrx_mark_resight_table(base::Listing& listing, const input::DataSet& data);
// Multi-species occupancy: the species count from MIXTURES=, the checks of
// the cells against it, and the design tables of the community states
// (fdesign, printed, and pdesign). Nothing for other data types.
void xmatrx_species_designs(base::Listing& listing, input::DataSet& data);
void xmatrx_reorder(input::DataSet& data, const XmatrxCall& call);
void xmatrx_covariate_moments(base::Listing& listing, input::DataSet& data);
// The Gauss-Hermite nodes and weights of the data set, data.nodes points.
void xmatrx_gausquadpar(base::Listing& listing, input::DataSet& data);
