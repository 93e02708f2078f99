// The summaries of PROC CHMATRIX after its data section: the data-type lines,
// the release and mark-resight tallies by family, the losses-on-capture
// flag, the mark-resight table, the reordering of pooled records and the
// covariate moments.
#include <cmath>
#include <utility>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/text_helpers.h"
#include "catalogue/closed_models.h"
#include "catalogue/data_types.h"
#include "input/catalogue.h"
#include "input/data_set.h"
#include "input/xmatrx.h"

namespace sm = status_module;

namespace {

// The primary periods as (first occasion, last occasion), from the split
// made when the data were read.
std::vector<std::pair<int, int>> primary_periods(const input::DataSet& data) {
  // Each period starts one past the end of the one before, so period_end must be filled by
  // xmatrx_primary_periods first: ends 3 and 5 give (1, 3) and (4, 5).
  std::vector<std::pair<int, int>> periods;
  int start = 1;
  for (int k = 1; k <= data.period_end.extent(); ++k) {
    periods.emplace_back(start, data.period_end(k));
    start = data.period_end(k) + 1;
  }
  return periods;
}

// Position from 1 of the first match in data.strata; 0 says that the code is not there, which the
// callers turn into an error.
int stratum_of(const input::DataSet& data, char c) {
  auto p = data.strata.find(c);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

const Cell2& cell(const input::DataSet& data, int i, int j) { return data.encounters(i).enc_hist(j); }
bool is(const Cell2& c, const char* two) { return c[0] == two[0] && c[1] == two[1]; }

// Adds the counts of record i to one period and stratum, group by group, with the losses on
// capture kept apart in data.ul. Nothing here stops a repeat, so a caller that wants a record
// counted once per period must leave its loop after the call.
void add_record(input::DataSet& data, int i, int period, int stratum) {
  for (int g = 1; g <= data.ngrps; ++g) {
    data.u(period, g, stratum) += data.encounters(i).observed(g);
    data.ul(period, g, stratum) += data.encounters(i).lost_on_capture(g);
  }
}

void zero_first_slice_of(input::DataSet& data, int period) {
  for (int g = 1; g <= data.ngrps; ++g) {
    data.u(period, g, 1) = 0.0f;
    data.ul(period, g, 1) = 0.0f;
  }
}

}  // namespace

void xmatrx_data_type_lines(const input::DataSet& data, const XmatrxCall& call) {
  base::Listing& listing = call.job->listing;
  listing.linchk(3);
  const std::string name = xmatrx_datastrings(data.dattyp);
  listing.sysout.put("(/6x,a,i0/6x,a,a)", "Data type number is ", data.dattyp, "Data type is ", name);
  if (call.gauss_hermite) listing.sysout.put("(6x,a,i0)", "Number of integration nodes = ", data.nodes);
}

// Types without primary periods leave with period_end released and nprimy untouched. With 5
// occasions and intervals 0, 0, 1, 0 the ends are 3 and 5, so nprimy becomes 2.
void xmatrx_primary_periods(input::DataSet& data) {
  data.period_end.deallocate();
  if (!datatypes::of(data.dattyp).primary_periods) return;
  // A period ends at the last occasion or where the time interval after an
  // occasion is above 0.
  std::vector<int> ends;
  for (int j = 1; j <= data.noccas; ++j)
    if (j == data.noccas || data.timint(j) > 0.0f) ends.push_back(j);
  data.period_end.allocate(static_cast<int>(ends.size()));
  for (std::size_t k = 0; k < ends.size(); ++k) data.period_end(static_cast<int>(k) + 1) = ends[k];
  data.nprimy = static_cast<int>(ends.size());
}

// Needs data.u and data.ul already tallied by primary period, since it reads them with the period
// number as first index. It warns for each empty pair of group and period and the run goes on.
void xmatrx_warn_periods_without_animals(base::Listing& listing, input::DataSet& data) {
  const datatypes::DataType& row = datatypes::of(data.dattyp);
  // The growth rates from the abundance of successive periods divide by the
  // animals caught in a period (over p*) in the conditional models: a
  // period without any gives every history the floor.
  if (row.family != datatypes::Family::robust_pradel_abundance) return;
  if (!closed_models::conditional(row.closedmodel)) return;
  auto periods = primary_periods(data);
  for (int g = 1; g <= data.ngrps; ++g)
    for (std::size_t p = 0; p < periods.size(); ++p) {
      const int j = static_cast<int>(p) + 1;
      if (data.u(j, g, 1) + data.ul(j, g, 1) > 0.0f) continue;
      listing.warn("No animal of group " + sm::adjustfmt(g) + " was caught in primary period " + sm::adjustfmt(j) +
               ": its abundance is 0 and the growth rates from it are not defined.");
    }
}

// Brings the release tallies into the form the data type's row asks for, from the records or from
// the tallies already held. The cases by period take their periods from period_end and their table
// sizes from nprimy, so xmatrx_primary_periods has to run before this.
void xmatrx_tallies(base::Listing& listing, input::DataSet& data, bool debug) {
  const int n = data.nhist, occ = data.noccas, grp = data.ngrps;
  using datatypes::Tallies;
  switch (datatypes::of(data.dattyp).tallies) {
    case Tallies::closed:
      // Every release counts on the first occasion.
      for (int g = 1; g <= grp; ++g)
        for (int j = 2; j <= occ; ++j) {
          // Moving the counts keeps each group's total: tallies 5, 2, 3 become 10, 0, 0.
          data.u(1, g, 1) += data.u(j, g, 1);
          data.u(j, g, 1) = 0.0f;
          data.ul(1, g, 1) += data.ul(j, g, 1);
          data.ul(j, g, 1) = 0.0f;
        }
      break;
    case Tallies::robust_strata: {
      data.u.fill(0.0f);
      data.ul.fill(0.0f);
      auto periods = primary_periods(data);
      for (std::size_t p = 0; p < periods.size(); ++p)
        for (int i = 1; i <= n; ++i)
          for (int j = periods[p].first; j <= periods[p].second; ++j) {
            const char c = cell(data, i, j)[0];
            if (c == '.' || c == '0') continue;
            const int s = stratum_of(data, c);
            // A code beyond the tallies' strata has no place in them.
            if (s < 1 || s > data.u.extent(3))
              sm::error("History number " + sm::adjustfmt(i) + " Release code " + std::string(1, c) +
                        " has no place among the strata and extra states of this data type.");
            // The first cell of the period with a code decides the stratum, and the break keeps
            // later cells from counting the animals again. With strata AB, the cells 0, B, A count
            // once, in stratum 2.
            add_record(data, i, static_cast<int>(p) + 1, s);
            break;
          }
      break;
    }
    case Tallies::occupancy:
      data.u.fill(0.0f);
      data.ul.fill(0.0f);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= occ; ++j)
          if (cell(data, i, j)[0] != '.') {
            // One survey made is enough, with or without a detection, and the break makes the
            // record count once. A history of dots alone adds nothing.
            add_record(data, i, 1, 1);
            break;
          }
      break;
    case Tallies::robust_occupancy: {
      auto periods = primary_periods(data);
      for (std::size_t p = 0; p < periods.size(); ++p) {
        const int period = static_cast<int>(p) + 1;
        zero_first_slice_of(data, period);
        for (int i = 1; i <= n; ++i)
          for (int j = periods[p].first; j <= periods[p].second; ++j)
            if (cell(data, i, j)[0] != '.') {
              // Counted once in each period with a survey made: a record surveyed in periods 1 and
              // 3 adds its counts to both and nothing to period 2.
              add_record(data, i, period, 1);
              break;
            }
      }
      if (debug) {
        listing.sysout.write(ffmt::list("U=", data.u.storage()));
        listing.sysout.write(ffmt::list("UL=", data.ul.storage()));
      }
      break;
    }
    case Tallies::poisson_mark_resight:
      data.u.fill(0.0f);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= occ; ++j) {
          const Cell2& c = cell(data, i, j);
          if (is(c, "00"))
            sm::error("History number " + sm::adjustfmt(i) +
                      " Encounter history entries of \"00\" are not allowed in this data type. " +
                      " Change to \"+0\" or \"-0\".");
          // These cells add to no tally, while +0 goes on to be counted in data.u and data.cstar,
          // though not in data.nstar.
          if (is(c, "..") || is(c, "-0")) continue;
          for (int g = 1; g <= grp; ++g) {
            const float f = data.encounters(i).observed(g);
            data.u(j, g, 1) += f;
            data.cstar(j, g) = data.u(j, g, 1);
            if (!is(c, "+0")) data.nstar(j, g) += f;
          }
        }
      break;
    case Tallies::zero_inflated_mark_resight:
      data.u.fill(0.0f);
      data.tmarked.fill(0.0);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= occ; ++j) {
          const Cell2& c = cell(data, i, j);
          if (is(c, "..")) continue;
          for (int g = 1; g <= grp; ++g) {
            const float f = data.encounters(i).observed(g);
            data.tmarked(j, g) += f;
            // A *0 cell enters data.u only where the marks known for the occasion and group are 0.
            // With 20 marks known it is left out here, though tmarked has already counted it.
            if (!is(c, "*0") || data.markknwn(j, g) < 0.5) {
              data.u(j, g, 1) += f;
              if (!is(c, "00") && !is(c, "*0") && !is(c, "-0") && !is(c, "+0")) data.nstar(j, g) += f;
            }
          }
        }
      break;
    case Tallies::immigration_mark_resight: {
      auto periods = primary_periods(data);
      for (std::size_t p = 0; p < periods.size(); ++p) {
        const int period = static_cast<int>(p) + 1;
        zero_first_slice_of(data, period);
        for (int i = 1; i <= n; ++i) {
          bool seen = false;
          for (int j = periods[p].first; j <= periods[p].second; ++j)
            if (cell(data, i, j)[0] != '.') {
              seen = true;
              // markknwn grows on each occasion surveyed, while add_record below runs once a
              // period: a record surveyed on 3 occasions of a period adds to markknwn at all three
              // and to data.u once.
              for (int g = 1; g <= grp; ++g) data.markknwn(j, g) += data.encounters(i).observed(g);
            }
          if (seen) add_record(data, i, period, 1);
        }
      }
      data.nbarmin.allocate(data.nprimy, grp);
      data.nstarmin.allocate(data.nprimy, grp);
      for (std::size_t p = 0; p < periods.size(); ++p)
        for (int j = periods[p].first; j <= periods[p].second; ++j)
          for (int g = 1; g <= grp; ++g) {
            const int k = static_cast<int>(p) + 1;
            // The sums are compared occasion by occasion, not built from separate maxima: marks
            // known 10 and 12 with unmarked 7 and 3 give 17 and 15, and 17 is the larger.
            data.nbarmin(k, g) = std::max(data.nbarmin(k, g), data.markknwn(j, g) + data.unmarked(j, g));
            data.nstarmin(k, g) = std::max(data.nstarmin(k, g), data.tmarked(j, g) + data.unmarked(j, g));
          }
      break;
    }
    case Tallies::ms_jolly_seber:
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= occ; ++j) {
          const char c = cell(data, i, j)[0];
          if (c == '.' || c == '0') continue;
          const int s = stratum_of(data, c);
          if (s < 1 || s > data.nstarstate.extent(2))
            sm::error("History number " + sm::adjustfmt(i) + " State code " + std::string(1, c) +
                      " has no place among the states of this data type.");
          // There is no break here: a record counts on each occasion that has a state code, under
          // the state of that occasion, and losses on capture go into the same number.
          for (int g = 1; g <= grp; ++g)
            data.nstarstate(j, s, g) += data.encounters(i).observed(g) + data.encounters(i).lost_on_capture(g);
        }
      break;
    case Tallies::as_read:
      break;
  }
}

// The flag becomes 1 at the first record whose losses, summed over the groups, are above 0, and
// the loop condition then ends the scan. Without such a record, or without records, it stays 0.
void xmatrx_loss_flag(input::DataSet& data) {
  data.loss_on_caps = 0;
  for (int i = 1; i <= data.nhist && data.loss_on_caps == 0; ++i) {
    float lost = 0.0f;
    for (int g = 1; g <= data.ngrps; ++g) lost += data.encounters(i).lost_on_capture(g);
    if (lost > 0.0f) data.loss_on_caps = 1;
  }
}

void xmatrx_mark_resight_table(base::Listing& listing, const input::DataSet& data) {
  const datatypes::Tallies tallies = datatypes::of(data.dattyp).tallies;
  const bool poisson = tallies == datatypes::Tallies::poisson_mark_resight;
  const bool zero_inflated = tallies == datatypes::Tallies::zero_inflated_mark_resight;
  if (!poisson && !zero_inflated) return;
  bool mismatch = false;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int j = 1; j <= data.noccas; ++j) {
      // Tallies are reals of any size: written as the whole numbers they hold.
      const std::string tallied = sm::whole_count_text(data.u(j, g, 1));
      std::string text;
      if (poisson) {
        text = ffmt::format("(5x,a,i0)", " Group=", g) + ffmt::format("(5x,a,i0)", " Occasion=", j) +
               ffmt::format("(5x,a,a)", " Number of encounter histories tabulated =", tallied) +
               ffmt::format("(5x,a,a)", " Marks known = ", sm::whole_count_text(data.markknwn(j, g)));
      } else {
        text = ffmt::format("(5x,a,i0)", " Group = ", g) + ffmt::format("(5x,a,i0)", " Occasion = ", j) +
               ffmt::format("(5x,a,a)", " Number of encounter histories tabulated = ", tallied) +
               ffmt::format("(5x,a,a)", " New Marks added = ", sm::whole_count_text(data.tmarked(j, g)));
      }
      listing.sysout.write(text);
      listing.syscrn.write(text);
      // Marks known of 0 switch the check off. The counts are reals, so half an animal is the
      // margin: 20 against 19 is a mismatch. The error waits until the whole table is written.
      if (data.markknwn(j, g) > 0.5 && std::fabs(data.markknwn(j, g) - data.u(j, g, 1)) > 0.5) mismatch = true;
    }
  if (mismatch) sm::error("Number of marks known does not match number of animals in the encounter histories.");
}

// Puts the records with the larger first cell ahead and settles ties by the second cell; later
// cells are not compared. Data with individual covariates, or without call.duplicate set, keep
// their order.
void xmatrx_reorder(input::DataSet& data, const XmatrxCall& call) {
  if (data.nicovs != 0 || !call.duplicate) return;
  const int n = data.nhist;
  auto key_before = [&data](int a, int b) {
    const auto ha = data.encounters(a).enc_hist;
    const auto hb = data.encounters(b).enc_hist;
    if (ha(1) != hb(1)) return ha(1) < hb(1);
    if (data.noccas < 2) return false;
    return ha(2) < hb(2);
  };
  // After the pass for i, record i holds the largest key of those from i on. The comparisons grow
  // with the square of nhist.
  for (int i = 1; i <= n - 1; ++i)
    for (int j = i + 1; j <= n; ++j)
      if (key_before(i, j)) data.encounters.swap_records(i, j);
}

// Works in two passes per covariate, because the deviations and the filling of missing values need
// the finished mean. Value 2 for one animal and 4 for three give mean 14 / 4 = 3.5, squares 2.25 +
// 0.75 = 3 and deviation sqrt(3 / 3) = 1; standardized, the values become -1.5 and 0.5.
void xmatrx_covariate_moments(base::Listing& listing, input::DataSet& data) {
  const int nc = data.nicovs;
  if (nc < 1) return;
  data.icvrmn.fill(0.0);
  data.icvrsd.fill(0.0);
  // A record weighs as many animals as it holds over all groups, losses on capture included, so
  // pooled histories count in full.
  auto weight = [&data](int i) {
    double w = 0.0;
    for (int g = 1; g <= data.ngrps; ++g)
      w += static_cast<double>(data.encounters(i).observed(g)) + static_cast<double>(data.encounters(i).lost_on_capture(g));
    return w;
  };
  for (int k = 1; k <= nc; ++k) {
    double n = 0.0;
    for (int i = 1; i <= data.nhist; ++i) {
      const double x = data.encounters(i).ind_covariates(k);
      if (x == sm::missrwp) continue;
      data.icvrmn(k) += weight(i) * x;
      n += weight(i);
    }
    const std::string name = data.icname(k).text.empty() ? sm::adjustfmt(k) : data.icname(k).text;
    if (n > 0.0) {
      data.icvrmn(k) /= n;
    } else {
      // No animal carries a value: the mean is taken as 0 rather than 0 / 0.
      listing.warn("Individual covariate " + name + " has no values; its missing values are set to 0.");
    }
    for (int i = 1; i <= data.nhist; ++i) {
      double& x = data.encounters(i).ind_covariates(k);
      // A missing value takes the mean and adds nothing to the sum of squares, nor was it counted
      // in n.
      if (x != sm::missrwp)
        data.icvrsd(k) += weight(i) * (x - data.icvrmn(k)) * (x - data.icvrmn(k));
      else
        x = data.icvrmn(k);
    }
    // The divisor n - 1 needs more than one animal; otherwise neither the root nor the
    // standardizing is done.
    if (n > 1.0) {
      data.icvrsd(k) = std::sqrt(data.icvrsd(k) / (n - 1.0));
      if (data.stdic == 1) {
        if (data.icvrsd(k) == 0.0) {
          // Every animal has the same value: dividing by a zero deviation
          // would fill the covariate with non-numbers.
          listing.warn("Individual covariate " + name + " has the same value for every animal; it is not standardized.");
          // Goes on to the next covariate with this one unscaled and its deviation left at 0.
          continue;
        }
        for (int i = 1; i <= data.nhist; ++i) {
          double& x = data.encounters(i).ind_covariates(k);
          // Values filled with the mean above come out as 0.
          x = x == sm::missrwp ? 0.0 : (x - data.icvrmn(k)) / data.icvrsd(k);
        }
      }
    }
  }
}
