#pragma once
// data_module: the data set of PROC CHMATRIX, its parameter types, and the
// scans and index functions over encounter histories. It stays in place for
// every model until the next PROC CHMATRIX.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/listing.h"
#include "base/farray.h"
#include "base/records.h"
#include "catalogue/closed_models.h"

namespace input {

// The records laid out for the history sum, chunk after chunk, in the order
// the sum visits them (likelihood/compact_data.h builds it and tells how).
// It keeps in its own order only what it finds out about each record; the
// cells, frequencies and covariates stay in the records' flat arrays, where
// the sum finds a record's fields once per record.
struct CompactLayout {
  int nhist = 0, noccas = 0, ngrps = 0, nicovs = 0;
  // By position in the order of visiting (from 0), chunk after chunk:
  std::vector<int> record;  // the record number (from 1)
  std::vector<int> slot;    // where its first term goes among its chunk's terms
  // The first live encounter, the last sampled occasion and the last live
  // capture (input::first1, lastsm, lastlc).
  std::vector<int> first, last_sampled, last_live;
  // 1 when the record takes the same steps as the next one of its chunk:
  // the same terms (groups with animals observed or lost) over the same
  // occasions.
  std::vector<unsigned char> same_as_next;
  // Whether every record has a live encounter (first >= 1).
  bool all_released = true;
  // Whether any record has animals lost on capture.
  bool any_lost = false;
  // Per chunk (from 0): its number of terms, and a bound of their
  // frequencies, |n| < 2^frequency_top.
  std::vector<int> terms, frequency_top;
  const void* records = nullptr;  // the records' storage it was built from (Records::data)
  bool built = false;             // false until the data set is laid out

  // The records' arrays, valid while `records` is the storage of the data
  // set's records: record i's cells from cells[(i - 1) * noccas], its
  // frequencies from [(i - 1) * ngrps], its covariates from
  // [(i - 1) * covariate_stride] (the records' width, at least nicovs).
  const Cell2* cells = nullptr;
  const float* observed = nullptr;
  const float* lost = nullptr;
  const double* covariates = nullptr;
  std::size_t covariate_stride = 0;

  // The fields of record i (from 1).
  const Cell2* cells_of_record(int i) const { return cells + row(i) * static_cast<std::size_t>(noccas); }
  const float* observed_of_record(int i) const { return observed + row(i) * static_cast<std::size_t>(ngrps); }
  const float* lost_of_record(int i) const { return lost + row(i) * static_cast<std::size_t>(ngrps); }
  const double* covariates_of_record(int i) const { return covariates + row(i) * covariate_stride; }
  // The covariates of the record at position pos.
  const double* covariates_of(std::size_t pos) const { return covariates_of_record(record[pos]); }

  // The bytes its arrays hold (their capacities).
  std::size_t memory_bytes() const;

 private:
  static std::size_t row(int i) { return static_cast<std::size_t>(i - 1); }
};

// The data set of one PROC CHMATRIX: made by that procedure, replaced by the
// next one and released at the end of the job. The procedure loop owns it;
// everything after the reading takes it as const.
struct DataSet {
  // ---- dimensions, set as the data are read ----
  int noccas = 0;       // occasions per history
  int ngrps = 0;        // groups
  int nhist = 0;        // history records (filled records after the data are read)
  int nicovs = 0;       // individual covariates
  int nstrta = 1;       // strata
  int nevents = 0;      // event codes of the hidden-Markov data types
  int neventsp = 0;     // live-capture event codes of the Barker multi-state types
  int neventsbr = 0;
  int neventslr = 0;
  int nmixtures = 1;    // finite mixtures
  int dattyp = 0;       // the data type (catalogue/data_types.h); 0 before any data set
  int liveeh = 0;       // 1: one character per occasion; 0: two
  // The closed-capture submodel: the data type's, or that of an earlier ETYPE
  // of the same PROC CHMATRIX when the data type has none (`closedmodel`).
  closed_models::ClosedModel closedmodel = closed_models::ClosedModel::none;
  int nprimy = 1;       // primary periods (a later PROC ESTIMATE may recount them)
  int timevy = 0;       // 1 when the time intervals are not all equal to 1
  int nspeciesocc = 0;  // species of multi-species occupancy data (data type 177)
  std::string dt_string;  // the ETYPE keyword as typed
  // Strata plus the extra states of the data type: the third extent of the
  // release tallies u and ul (historically `nstrtaplus`).
  int nstrtaplus = 1;
  int icmeans = 0;    // 1: reals at the means of the individual covariates (ICMEANS)
  int stdic = 0;      // 1: individual covariates standardised (STANDARDIZE)
  int lmissdots = 0;  // 1 when some history holds a "." (an occasion not sampled)
  int loss_on_caps = 0;       // 1 when the data hold any loss on capture
  FArray<Charray, 1> glabel;  // group labels
  FArray<Charray, 1> icname;  // individual covariate names
  FArray<double, 1> icvrmn;   // their means
  FArray<double, 1> icvrsd;   // and standard deviations
  FArray<double, 1> areas;    // study area of each group (AREAS statement)
  // Community states of multi-species occupancy, 2^n - 1 of them for n
  // species (data.nspeciesocc), numbered by their bit patterns:
  // fdesign(s, t) is 1 when every species of state t is present in state s,
  // pdesign(s, r) when species r is.
  FArray<int, 2> fdesign;
  FArray<int, 2> pdesign;
  // Extra arrays of some data types: the locations of each record of the
  // density types and those inside the grid, and the animals seen in each
  // state of multi-state Jolly-Seber (occasion x state x group).
  FArray<double, 1> nlocations;
  FArray<double, 1> ninside;
  FArray<double, 3> nstarstate;
  // Mark-resight tallies, occasion x group (nbarmin and nstarmin: primary
  // period x group).
  FArray<double, 2> unmarked;
  FArray<double, 2> markunid;
  FArray<double, 2> markknwn;
  FArray<double, 2> nstar;
  FArray<double, 2> cstar;
  FArray<double, 2> tmarked;
  FArray<double, 2> nbarmin;
  FArray<double, 2> nstarmin;
  // The records laid out for the history sum, built once they are read.
  CompactLayout compact_layout;
  // ln k! for k = 0, 1, ... for the data types whose likelihood sums over
  // an abundance, made once when the data are read (empty for the others).
  std::vector<double> log_factorials;
  // The Gauss-Hermite rule of the random-effects data types: the node count
  // in force (historically `order`), and the nodes and weights made when the
  // data are read.
  int nodes = 101;
  FArray<double, 1> ghqv;  // nodes
  FArray<double, 1> ghqw;  // weights
  // The records read, at most HIST= (nhist while the data are read) of
  // them: they are added as histories are read, never allocated at the
  // declared count, which may be anything up to what the input holds.
  Records encounters;
  FArray<float, 1> timint;  // time intervals
  FArray<float, 3> u;       // animals released, occasion x group x stratum
  FArray<float, 3> ul;      // animals lost on capture, occasion x group x stratum
  // The characters allowed in history cells: "10" and blanks until the data
  // type and its STRATA codes say otherwise (96 of them).
  std::string strata = std::string("10") + std::string(94, ' ');
  // The last occasion of each primary period (nprimy of them), found once
  // from the time intervals when the data are read: every routine that
  // walks the periods uses this one split.
  FArray<int, 1> period_end;
  // The parameter types of the data type: their number and their names,
  // in PIM order.
  int numparmnames = 0;
  FArray<Charray, 1> parameterlist;
};

// ---- the data set -------------------------------------------------------------
// The bytes the records and their layout for the history sum hold (the
// capacities of their arrays): what the data set costs per animal.
std::size_t records_memory_bytes(const input::DataSet& data);

// The length of the characters allowed in history cells (DataSet::strata).
inline constexpr int strata_length = 96;

// Position of the parameter type named `name` among those of the data set
// (case significant, trailing blanks ignored; only the first 10 characters
// count), 0 when none.
int findpar(const input::DataSet& data, std::string_view name);

// ---- history scans and index functions ------------------------------------------
// Where the records' search can start, so that reading a study of many
// animals is not quadratic: the records fill in order from the first, so the
// first blank record follows the last used one, and a history seen before is
// found through its text. Records are written only by oindex (the data section
// fills the cells of the record it returns) or reallocated blank for a new
// data set. Both hints are checked against the records before use and rebuilt
// by a full scan when the records used no longer match them. The reading of
// one data set owns them.
struct RecordHints {
  int next_free = 1;
  std::unordered_map<std::string, int> seen;
};
// The record of encounters that holds this history from now on: equal
// histories share a record unless there are individual covariates.
int oindex(input::DataSet& data, std::span<const Cell2> histry, RecordHints& hints);
// Adds a free record after the last (zero frequencies, blank cells, missing
// covariates), sized by the data set's groups, occasions and covariates,
// while there are fewer than data.nhist; returns its number, or 0
// when there are that many already.
int add_free_record(input::DataSet& data);
int lastdr(const input::DataSet& data, std::span<const Cell2> histry);   // last cell with a second character other than "0"
int lastlc(const input::DataSet& data, std::span<const Cell2> histry);   // last live capture
int lastsm(const input::DataSet& data, std::span<const Cell2> histry);   // last sampled occasion
int last1(const input::DataSet& data, std::span<const Cell2> histry);    // last cell neither "00" nor ".0"
int frstnz(const input::DataSet& data, std::span<const Cell2> histry);   // first cell other than "00"
int first01(const input::DataSet& data, std::span<const Cell2> histry);  // first sampled occasion
int first1(const input::DataSet& data, std::span<const Cell2> histry);   // first live encounter
int lmdex(base::Listing& listing, const input::DataSet& data, int i, int j);                     // cell (i, j), i <= j, of an upper triangle of noccas rows
int lmdexgen(base::Listing& listing, int i, int j, int n);
int lsdex(base::Listing& listing, const input::DataSet& data, int i, int j);                     // off-diagonal cell (i, j) of the strata


}  // namespace input
