// The arms of the procedure loop that read a data set and fit models, and the
// lifetime of the data set.
#include <omp.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "input/chmatrix_options.h"
#include "input/xmatrx.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/compact_data.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace vorl_job {

namespace {

// The status and text of an allocation that failed for lack of memory.
using sm::no_memory_status;
using sm::no_memory_text;

// The arrays released both before a new data set and at the end of the job.
void release_records_and_labels(input::DataSet& data) {
  sm::real4_free1(data.timint, "timint");
  sm::real4_free3(data.u, "u");
  sm::real4_free3(data.ul, "ul");
  data.encounters.deallocate();
}

void release_previous_data_set(input::DataSet& data) {
  data.period_end.deallocate();
  sm::real8_free1(data.ghqv, "ghqv");
  sm::real8_free1(data.ghqw, "ghqw");
  release_records_and_labels(data);
}

// The number of elements of a product of extents, or -1 when it cannot be
// held (the allocation is then reported as failed rather than attempted).
std::int64_t elements(std::initializer_list<int> extents) {
  std::int64_t n = 1;
  for (int e : extents) {
    if (e <= 0) return 0;
    if (n > std::numeric_limits<std::int64_t>::max() / e) return -1;
    n *= e;
  }
  return n;
}

// Reports a failed allocation as every allocation failure is reported, then
// ends the job: nothing may go on with arrays that are missing.
[[noreturn]] void allocation_failed(base::Listing& listing, const std::string& arrays) {
  listing.warnum("from memory allocation of " + arrays + ".", no_memory_status);
  listing.warn(no_memory_text);
  sm::error("Not enough memory for the data set of PROC CHMATRIX.");
}

template <class F>
void allocate_or_stop(base::Listing& listing, const std::string& arrays, std::int64_t largest, F&& allocate) {
  // Far beyond any real study: a product of sizes, each of which the input
  // can hold, that no machine could allocate is reported as an allocation
  // failure rather than asked of the system.
  constexpr std::int64_t limit = std::int64_t{1} << 36;
  if (largest < 0 || largest > limit) allocation_failed(listing, arrays);
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    allocation_failed(listing, arrays);
  } catch (const std::length_error&) {
    allocation_failed(listing, arrays);
  }
}

// The most values one statement can hold: every value takes a character and
// is set apart from the next by one, within the statement's characters.
constexpr int max_values = sm::maxchr / 2;

// A history is one word of a statement, and its frequencies and covariate
// values stand in that statement too (the ICOVARIATES statement names every
// covariate in one statement). A declared count that no statement can hold
// cannot be filled by any input: it is refused before an array of its size
// is allocated. HIST= needs no such check: the records are added as they
// are read.
void refuse_sizes_beyond_the_input(const input::DataSet& data) {
  const std::string holds = std::string(": a statement holds at most ");
  if (data.noccas > sm::maxchr)
    sm::error("OCCASIONS=" + sm::adjustfmt(data.noccas) + " is more occasions than an encounter history can hold" +
              holds + sm::adjustfmt(sm::maxchr) + " characters.");
  if (data.ngrps > max_values)
    sm::error("GROUPS=" + sm::adjustfmt(data.ngrps) + " is more groups than an encounter history can hold frequencies for" +
              holds + sm::adjustfmt(max_values) + " values.");
  if (data.nicovs > max_values)
    sm::error("ICOVAR=" + sm::adjustfmt(data.nicovs) +
              " is more individual covariates than an encounter history can hold values for" + holds +
              sm::adjustfmt(max_values) + " values.");
}

}  // namespace

void proc_chmatrix(base::Job& job, input::DataSet& data) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  release_previous_data_set(data);
  // A new data set starts from the defaults, but for the counts a statement
  // without them leaves as the data set before had them.
  input::DataSet fresh;
  fresh.neventsp = data.neventsp;
  fresh.neventsbr = data.neventsbr;
  fresh.neventslr = data.neventslr;
  fresh.liveeh = data.liveeh;
  fresh.nspeciesocc = data.nspeciesocc;
  data = std::move(fresh);

  data.noccas = 0;
  data.ngrps = 0;
  data.nhist = 0;
  data.nicovs = 0;
  data.strata = std::string("10") + std::string(94, ' ');
  data.nstrta = 1;

  if (reader.word_count <= 2) sm::error("No OCCASIONS= specified.");
  // The sizes of the arrays (and THREADS), wherever they stand; the reader
  // of the data reads them again with the other options.
  input::ChmatrixTargets sizes{data};
  int i = 3;
  while (i <= reader.word_count) {
    const std::string& w = reader.words(i).text;
    if (const input::ChmatrixOption* row = input::find_chmatrix_option(w, input::ChmatrixReader::arm)) {
      // A keyword without its value at the end of the statement is passed
      // over rather than read beyond the statement's words.
      if (i + 2 > reader.word_count) {
        ++i;
        continue;
      }
      // A negative size would make empty arrays that later steps index; the
      // strata and event counts size the release tallies: a count outside
      // the range the reader accepts is refused before anything of its size
      // is allocated, with the reader's own message.
      input::read_chmatrix_value(listing, reader, *row, i + 2, sizes, false);
      i += 3;
      continue;
    }
    if (w == "JOLLY" || w == "POPAN" || w == "MSBARKER" || w == "RDMSMISCLASS" || w == "RDMSOPENMISCLASS" ||
        w == "RDMSOPENMCSEAS" || w == "RDMSOPENMCSEAS2")
      sizes.extra_states = 1;
    if (w == "RDMS2MISCLASS") sizes.extra_states = -1;  // as many as the strata
    ++i;
  }
  if (sizes.threads_given) {
    job.options.num_threads = apply_thread_rule(sizes.threads, job.options.num_max_threads);
    omp_set_num_threads(job.options.num_threads);
  }
  const int extra_states = sizes.extra_states;

  input::check_required_options(sizes, input::ChmatrixReader::arm);
  refuse_sizes_beyond_the_input(data);

  data.nstrtaplus = data.nstrta + (extra_states == -1 ? data.nstrta : extra_states);

  const int noccas = data.noccas, ngrps = data.ngrps, nicovs = data.nicovs;
  allocate_or_stop(listing, "GLABEL, TIMINT, U, and UL", elements({noccas, ngrps, std::max(data.nstrtaplus, 0)}), [&] {
    data.timint.allocate(noccas);
    data.u.allocate(noccas, ngrps, data.nstrtaplus);
    data.ul.allocate(noccas, ngrps, data.nstrtaplus);
    data.glabel.allocate(ngrps);
  });
  data.u.fill(0.0f);
  data.ul.fill(0.0f);
  if (nicovs > 0) {
    allocate_or_stop(listing, "ICNAME, ICVRMN, and ICVRSD", nicovs, [&] {
      data.icname.allocate(nicovs);
      data.icvrmn.allocate(nicovs);
      data.icvrsd.allocate(nicovs);
    });
  }
  // The records are added, each free, as the histories are read
  // (input::add_free_record): HIST= is how many there may be.
  data.encounters.shape(data.noccas, data.ngrps, nicovs);

  if (xmatrx(job, data) == 0) runtime::stop("VORL Error found in data", 1);
  data.encounters.shrink_to_fit();  // they grew as they were read
  compact_data::build(data);  // the layout of the history sum
  occupancy_abundance::build_log_factorials(data);
  listing.check_ieee_exceptions("reading data");
}

void proc_estimate(base::Job& job, input::DataSet& data, random_values_module::RandomValues& random) {
  run_estimate_procedure(job, data, random);
}

}  // namespace vorl_job
