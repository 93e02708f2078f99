// PROC CHMATRIX: the options of the statement, the data type and the
// defaults of the data set, then the stages of the data.
#include "input/xmatrx.h"

#include <cfenv>
#include <new>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "input/catalogue.h"
#include "input/chmatrix_options.h"
#include "input/data_set.h"

namespace sm = status_module;

namespace {

using sm::already_allocated_status;
using sm::already_allocated_text;
using sm::no_memory_status;
using sm::no_memory_text;

// Allocates (or, when the keyword came twice, keeps) one extra array of a
// data type with every element 0.
template <class T, int R, class... B>
bool extra_array(FArray<T, R>& a, B... extents) {
  // An array that is already there keeps its extents and only has its contents zeroed, and the
  // false returned makes the caller warn. A failed allocation also returns false, so the caller
  // needs its own flag to tell the two cases apart.
  if (a.allocated()) {
    a.fill(T{});
    return false;
  }
  try {
    a.allocate(extents...);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Gives the data set the arrays its data type needs beyond the common ones. In each case `again`
// is worked out before extra_array runs, because afterwards allocated() is true for new arrays too
// and a first allocation would look like a repeat.
void extra_arrays(base::Listing& listing, input::DataSet& data, datatypes::ExtraArrays kind) {
  using datatypes::ExtraArrays;
  const int occ = data.noccas, grp = data.ngrps;
  std::string names;
  bool ok = true;
  bool again = false;
  auto two = [&](FArray<double, 2>& a) {
    again = again || a.allocated();
    // The call stands left of && so that it runs even when an earlier array failed. With the
    // operands swapped, one failure would leave the later arrays of the list untouched.
    ok = extra_array(a, occ, grp) && ok;
  };
  switch (kind) {
    case ExtraArrays::density:
      names = "NLOCATIONS and NINSIDE";
      again = data.nlocations.allocated() || data.ninside.allocated();
      // One value per record, added as the records are read.
      ok = extra_array(data.nlocations, 0);
      ok = extra_array(data.ninside, 0) && ok;
      break;
    case ExtraArrays::ms_jolly_seber:
    case ExtraArrays::hmm_ms_jolly_seber:
      names = "NSTARSTATE";
      again = data.nstarstate.allocated();
      // The middle extent counts states, and for the hidden-Markov type the events after them: 3
      // states and 2 events give 5, against 3 for the plain type. Both counts are taken as they
      // stand at this call.
      ok = extra_array(data.nstarstate, occ,
                       kind == ExtraArrays::ms_jolly_seber ? data.nstrta : data.nstrta + data.nevents, grp);
      break;
    case ExtraArrays::logit_normal_mark_resight:
      names = "UNMARKED and MARKUNID";
      two(data.unmarked);
      two(data.markunid);
      break;
    case ExtraArrays::immigration_mark_resight:
      names = "UNMARKED, MARKUNID, TMARKED, and MARKKNWN";
      two(data.unmarked);
      two(data.markunid);
      two(data.tmarked);
      two(data.markknwn);
      break;
    case ExtraArrays::poisson_mark_resight:
      names = "UNMARKED, MARKUNID, MARKKNWN, NSTAR and CSTAR";
      two(data.unmarked);
      two(data.markunid);
      two(data.markknwn);
      two(data.nstar);
      two(data.cstar);
      break;
    case ExtraArrays::zero_inflated_mark_resight:
      names = "UNMARKED, MARKUNID, MARKKNWN, TMARKED and NSTAR";
      two(data.unmarked);
      two(data.markunid);
      two(data.markknwn);
      two(data.tmarked);
      two(data.nstar);
      break;
    case ExtraArrays::none:
      return;
  }
  if (!ok) {
    const int status = again ? already_allocated_status : no_memory_status;
    listing.warnum("from memory allocation of " + names + ".", status);
    listing.warn(again ? already_allocated_text : no_memory_text);
  }
}

}  // namespace

int xmatrx_select_type(input::DataSet& data, const std::string& keyword, XmatrxCall& call) {
  base::Listing& listing = call.job->listing;
  const int type = datatypes::lookup(keyword);
  // Leaves before anything is written, so a word that is no data type changes neither the data set
  // nor the call.
  if (type == 0) return 0;
  const datatypes::DataType& a = datatypes::of(type);
  data.dattyp = type;
  data.liveeh = a.liveeh;
  // A type without a closed model leaves the field alone, which is why xmatrx sets it to none
  // before the options are read.
  if (a.closedmodel != closed_models::ClosedModel::none) data.closedmodel = a.closedmodel;
  if (!a.codes.empty()) {
    data.strata = std::string(a.codes);
    data.strata.resize(input::strata_length, ' ');
  }
  if (a.random_effects) call.gauss_hermite = true;
  extra_arrays(listing, data, a.extra_arrays);
  return type;
}

void xmatrx_options(base::Job& job, XmatrxCall& call, input::DataSet& data) {
  base::Listing& listing = job.listing;
  const base::Reader& reader = job.reader;
  input::ChmatrixTargets targets{data, &call};
  targets.kept_nodes = &job.chmatrix_nodes;
  data.nodes = job.chmatrix_nodes;
  // Words 1 and 2 are PROC and CHMATRIX, so the options begin at the third.
  int i = 3;
  while (i <= reader.word_count) {
    const std::string w(sm::trim_right(reader.words(i).text));
    const input::ChmatrixOption* row = input::find_chmatrix_option(w, input::ChmatrixReader::data);
    if (row == nullptr) {
      // Only this one word is skipped. If an unknown option has a value, its "=" and the value are
      // then looked up as options in their turn.
      listing.warn("The chproc option \"" + w + "\" was not recognized.");
    } else if (row->kind == input::ChmatrixKind::flag) {
      row->set(targets, {});
    } else {
      // An option with a value takes three words: name, "=" and value. With the name at word 5 the
      // statement needs at least 7 words, and i moves to 7, the value.
      if (i + 2 > reader.word_count) sm::error("The option " + w + " needs a value: " + w + "= and the value.");
      i += 2;
      input::read_chmatrix_value(listing, reader, *row, i, targets, true);
    }
    ++i;
  }
  input::check_required_options(targets, input::ChmatrixReader::data);
}

void xmatrx_defaults(input::DataSet& data) {
  const int g = data.ngrps;
  // The last group is the control: 3 groups become "Treatment Group 1", "Treatment Group 2" and
  // "Control Group", 2 groups go without a number, and a single group is "Control Group".
  for (int i = 1; i <= g; ++i) {
    if (i == g)
      data.glabel(i).text = "Control Group";
    else if (g == 2)
      data.glabel(i).text = "Treatment Group";
    else
      data.glabel(i).text = "Treatment Group " + sm::adjustfmt(i);
  }
  data.timint.fill(1.0f);
  data.u.fill(0.0f);
  data.ul.fill(0.0f);
  for (const Encounter_ref rec : data.encounters) {
    rec.observed.fill(0.0f);
    rec.lost_on_capture.fill(0.0f);
    rec.enc_hist.fill(blank_cell);
    rec.ind_covariates.fill(sm::missrwp);
  }
}

int xmatrx(base::Job& job, input::DataSet& data) {
  base::Listing& listing = job.listing;
  // Flags raised before the call are set aside and raised again on return,
  // together with those of the call, so the report after it covers reading.
  const int raised_before = std::fetestexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);

  data.stdic = 0;
  data.icmeans = 0;
  data.liveeh = 0;
  data.lmissdots = 0;
  data.dattyp = 0;
  data.closedmodel = closed_models::ClosedModel::none;
  data.nprimy = 1;
  data.nmixtures = 1;
  XmatrxCall call;
  call.job = &job;
  call.history.allocate(data.noccas);
  call.saved_noecho = listing.noecho;

  call.debug = job.debug != 0;
  xmatrx_options(job, call, data);
  // The options may have changed the switch, so it goes back to the job before the data are read.
  job.debug = call.debug ? 1 : 0;
  // Must come before the data section, since these fills would wipe out the records and time
  // intervals read there.
  xmatrx_defaults(data);

  xmatrx_data_section(job, call, data);
  data.lmissdots = call.missing_dots ? 1 : 0;
  xmatrx_data_type_lines(data, call);
  // Works from the time intervals, so it has to follow the data section, where a TIME statement
  // can replace the default of 1.
  xmatrx_primary_periods(data);
  xmatrx_tallies(listing, data, call.debug);
  xmatrx_warn_periods_without_animals(listing, data);
  xmatrx_loss_flag(data);
  xmatrx_mark_resight_table(listing, data);
  xmatrx_species_designs(listing, data);
  xmatrx_reorder(data, call);
  xmatrx_covariate_moments(listing, data);
  xmatrx_parameter_names(listing, data, call.debug);
  if (call.gauss_hermite) xmatrx_gausquadpar(listing, data);

  // Raising adds to the flags now set and clears none. A new return placed above this line would
  // lose the flags set aside on entry.
  std::feraiseexcept(raised_before);
  return 1;
}
