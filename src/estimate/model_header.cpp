// The model header of PROC ESTIMATE: model, links and variance procedure,
// the release tallies, the saturated model, the effective sample size and
// the scale factors of the design columns.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "likelihood/saturd.h"
#include "model/data_module.h"
#include "model/design.h"
#include "model/model.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {


// Listing and screen take separate formats, so their margins can differ while the text stays the
// same.
void both(base::Listing& listing, const std::string& listing_fmt, const std::string& screen_fmt, const std::string& a, const std::string& b) {
  listing.sysout.put(listing_fmt, a, b);
  listing.syscrn.put(screen_fmt, a, b);
}

// Drops the fraction rather than rounding: 3.9 becomes 3. The tallies below all go through here to
// print as whole numbers.
int truncated(float v) { return static_cast<int>(v); }

void closed_tally(base::Listing& listing, const input::DataSet& data) {
  listing.linchk(4);
  std::vector<int> m;
  // One total per group, read from the first occasion and first stratum alone. The two parts are
  // added before the fraction is dropped, so 2.6 + 1.6 prints as 4.
  for (int g = 1; g <= data.ngrps; ++g) m.push_back(truncated(data.u(1, g, 1) + data.ul(1, g, 1)));
  listing.sysout.put("(/1x,a)", "M(t+1):");
  listing.sysout.put("(1x,11i7)", m);
  listing.sysout.put("(/1x)");
  listing.syscrn.put("(/3x,a)", "M(t+1):");
  listing.syscrn.put("(3x,11i7)", m);
  listing.syscrn.put("(/1x)");
}

// Prints a block per stratum, in it a row per group, and in the row a total for each period.
void robust_tally(base::Listing& listing, const input::DataSet& data, int periods) {
  const datatypes::DataType& type = datatypes::of(data.dattyp);
  listing.sysout.put("(/1x,a)", "M(t+1):");
  listing.syscrn.put("(/3x,a)", "M(t+1):");
  const bool extra = type.tally_unknown_state;
  const bool multistate = type.tally_by_stratum;
  // The unknown state adds one stratum, but the third extent of u caps the count, so the loop
  // cannot read past the array. With 3 strata and the extra one, an extent of 4 gives 4 and an
  // extent of 3 gives 3.
  const int strata = std::min(data.nstrta + (extra ? 1 : 0), data.u.extent(3));
  for (int s = 1; s <= strata; ++s) {
    if (multistate) {
      listing.linchk(1);
      both(listing, "(1x,a,a)", "(1x,a,a)", "Strata=", std::string(1, data.strata[static_cast<std::size_t>(s - 1)]));
    }
    for (int g = 1; g <= data.ngrps; ++g) {
      listing.linchk(2);
      const std::string label = data.glabel(g).text;
      listing.sysout.put("(1x,a,i0,a,a)", "Group ", g, " = ", label);
      listing.syscrn.put("(1x,a,i0,a,a)", "Group ", g, " = ", label);
      std::vector<int> m;
      // The same guard for the periods: the first extent of u limits the row.
      for (int j = 1; j <= std::min(periods, data.u.extent(1)); ++j)
        m.push_back(truncated(data.u(j, g, s) + data.ul(j, g, s)));
      listing.sysout.put("(1x,11i7)", m);
      listing.syscrn.put("(3x,11i7)", m);
    }
  }
  listing.sysout.put("(/1x)");
  listing.syscrn.put("(/1x)");
}

// Prints the group totals on one line first, to listing and screen, then the tallies by occasion
// of each group, to the listing only.
void open_population_tally(base::Listing& listing, const input::DataSet& data) {
  const int K = data.noccas;
  std::vector<int> released;
  for (int g = 1; g <= data.ngrps; ++g) {
    int total = 0;
    // Each part is truncated on its own before it is added, whereas the U(t)+UL(t) row below
    // truncates the sum; the two can differ when frequencies have fractions.
    for (int j = 1; j <= K; ++j) total += truncated(data.u(j, g, 1)) + truncated(data.ul(j, g, 1));
    released.push_back(total);
  }
  listing.linchk(4);
  listing.sysout.put("(/1x,a)", "M(t+1):");
  listing.sysout.put("(1x,11i7)", released);
  listing.syscrn.put("(/1x,a)", "M(t+1):");
  listing.syscrn.put("(1x,11i7)", released);
  std::vector<int> jpvt(static_cast<std::size_t>(K));
  for (int g = 1; g <= data.ngrps; ++g) {
    listing.sysout.put("(/1x,a,i0,a,a)", "Group ", g, " = ", data.glabel(g).text);
    std::vector<int> both_tallies, u, ul;
    for (int j = 1; j <= K; ++j) {
      both_tallies.push_back(truncated(data.u(j, g, 1) + data.ul(j, g, 1)));
      u.push_back(truncated(data.u(j, g, 1)));
      ul.push_back(truncated(data.ul(j, g, 1)));
    }
    listing.sysout.put("(/1x,a)", "U(t)+UL(t):");
    listing.sysout.put("(3x,15i5)", both_tallies);
    listing.sysout.put("(/1x,a)", "U(t):");
    listing.sysout.put("(3x,15i5)", u);
    listing.sysout.put("(/1x,a)", "UL(t):");
    listing.sysout.put("(3x,15i5)", ul);
    // One vector serves all the groups, so it must be cleared here or a group would inherit the
    // losses of the one before.
    std::fill(jpvt.begin(), jpvt.end(), 0);
    for (int i = 1; i <= data.nhist; ++i) {
      const float lost = data.encounters(i).lost_on_capture(g);
      if (!(lost > 0.0f)) continue;
      // The animals lost on capture are booked at the occasion lastlc gives for their history; a
      // history for which it gives none is left out.
      const int last = input::lastlc(data, data.encounters(i).enc_hist.span());
      if (last >= 1) jpvt[static_cast<std::size_t>(last - 1)] += truncated(lost);
    }
    listing.sysout.put("(/1x,a)", "Not Released(t):");
    listing.sysout.put("(3x,15i5)", jpvt);
  }
  listing.sysout.put("(/)");
}

void ms_jolly_seber_tally(base::Listing& listing, const input::DataSet& data) {
  listing.sysout.put("(/1x,a)", "Total number of individuals captured for each grooup:");
  for (int g = 1; g <= data.ngrps; ++g) {
    // Summed over occasions and strata with fractions kept, and truncated once when printed.
    float su = 0.0f, sul = 0.0f;
    for (int j = 1; j <= data.noccas; ++j)
      for (int s = 1; s <= std::min(data.nstrta, data.u.extent(3)); ++s) {
        su += data.u(j, g, s);
        sul += data.ul(j, g, s);
      }
    listing.sysout.put("(1x,a,i0)", data.glabel(g).text + ": ", truncated(su + sul));
  }
}

// Gives the n of AICc and BIC. With count_animals the rule of the data type is bypassed and the
// animals themselves are counted; otherwise type.ess picks what one observation is, and each case
// adds its own sum to ess.
double effective_sample_size(const input::DataSet& data, bool count_animals, int periods) {
  const datatypes::DataType& type = datatypes::of(data.dattyp);
  const int K = data.noccas, G = data.ngrps, n = data.nhist;
  double ess = 0.0;
  auto o = [&data](int i, int g) { return static_cast<double>(data.encounters(i).observed(g)); };
  auto l = [&data](int i, int g) { return static_cast<double>(data.encounters(i).lost_on_capture(g)); };
  auto cell = [&data](int i, int j) { return data.encounters(i).enc_hist(j); };
  auto scans = [&data](int i) { return data.encounters(i).enc_hist.span(); };
  const bool cjs_like = type.last_releases_idle;
  if (count_animals) {
    for (int i = 1; i <= n; ++i) {
      // For these types a history whose first1 is the last occasion or later adds nothing: with K
      // = 5, a 4 is counted and a 5 is not.
      if (cjs_like && !(input::first1(data, scans(i)) < K)) continue;
      for (int g = 1; g <= G; ++g) ess += o(i, g) + l(i, g);
    }
    return ess;
  }
  using datatypes::Ess;
  switch (type.ess) {
  case Ess::closed:
    for (int i = 1; i <= n; ++i) {
      // Counts occasions with data. For K = 5 and cells starting 1 . 0 1 . there are 2 dots, so S
      // is 3. If lastlc gives 4, one dot lies up to there and SL is 3. With 10 animals observed
      // and 2 lost, the history adds 10 * 3 + 2 * 3 = 36.
      int dots = 0;
      for (int j = 1; j <= K; ++j) dots += cell(i, j)[0] == '.';
      const int S = K - dots;
      const int last = input::lastlc(data, scans(i));
      int SL = 0;
      if (last > 0) {
        int before = 0;
        for (int j = 1; j <= std::min(last, K); ++j) before += cell(i, j)[0] == '.';
        SL = last - before;
      }
      // The products are formed in single precision and widened only for the sum; changing that
      // order could change the last digits.
      for (int g = 1; g <= G; ++g)
        ess += static_cast<double>(data.encounters(i).observed(g) * static_cast<float>(S)) +
               static_cast<double>(data.encounters(i).lost_on_capture(g) * static_cast<float>(SL));
    }
    break;
  case Ess::nest:
    for (int i = 1; i <= n; ++i) {
      const int f = input::first1(data, scans(i));
      // The length d below needs a valid first occasion, so a history without one stops the run.
      if (f == 0 || f > K) sm::error("Bad capture history -- never captured.");
      const int last = input::lastlc(data, scans(i)), seen = input::last1(data, scans(i));
      const int d = last - f;
      for (int g = 1; g <= G; ++g) {
        ess += static_cast<double>(data.encounters(i).observed(g) * static_cast<float>(d));
        // Adds the interval's final observation when last1 is not before lastlc and the second
        // character there is 1. With f = 2, last = 6 and 3 nests, the history adds 12, or 15 with
        // this term.
        if (seen >= last && seen >= 1 && cell(i, seen)[1] == '1') ess += o(i, g);
      }
    }
    break;
  case Ess::marks_known:
    // The sum starts at the number of occasions, not at 0: 4 occasions with 10 known marks each in
    // one group give 44.
    ess = K;
    for (int j = 1; j <= K; ++j)
      for (int g = 1; g <= G; ++g) ess += data.markknwn(j, g);
    break;
  case Ess::poisson_releases:
    // Each group and period adds 1 beyond its releases, so 2 groups over 3 periods add 6.
    for (int g = 1; g <= G; ++g)
      for (int j = 1; j <= std::min(periods, data.u.extent(1)); ++j) ess += data.u(j, g, 1) + 1.0;
    break;
  case Ess::occupancy_single_season:
  case Ess::occupancy_seasons:
    // A single season is one period, whatever the occasions.
    if (type.ess == Ess::occupancy_single_season) periods = 1;
    for (int g = 1; g <= G; ++g)
      for (int j = 1; j <= std::min(periods, data.u.extent(1)); ++j) ess += data.u(j, g, 1);
    break;
  case Ess::resightings:
    // Starts at the number of periods. Below, a 0 counts like a sighting, since only a dot marks
    // an occasion without data.
    ess = periods;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= K; ++j)
        if (cell(i, j)[0] != '.')
          for (int g = 1; g <= G; ++g) ess += o(i, g) + l(i, g);
    break;
  case Ess::young_survival:
    for (int i = 1; i <= n; ++i) {
      // Finds the last occasion whose two characters are not both dots, searching backwards; it
      // stays 0 when there is none.
      int last = 0;
      for (int j = K; j >= 1; --j)
        if (!(cell(i, j)[0] == '.' && cell(i, j)[1] == '.')) {
          last = j;
          break;
        }
      if (last <= 1) continue;
      // The last occasion itself is not counted. For the pairs 10 00 .. 11 .. last is 4, occasions
      // 2 and 3 are skipped and the animals count once, for occasion 1. A mixed pair such as .0
      // does count.
      for (int j = 1; j <= last - 1; ++j) {
        const auto c = cell(i, j);
        if ((c[0] == '.' && c[1] == '.') || (c[0] == '0' && c[1] == '0')) continue;
        for (int g = 1; g <= G; ++g) ess += o(i, g) + l(i, g);
      }
    }
    break;
  case Ess::encounters:
    for (int i = 1; i <= n; ++i) {
      const int L = input::lastlc(data, scans(i));
      // For these types the last occasion of the study is left out, even if the history reaches
      // it.
      const int U = cjs_like ? std::min(L, K - 1) : L;
      const int f = input::first1(data, scans(i));
      // A history without a first encounter is passed over here, while the nest case stops the
      // run.
      if (f < 1) continue;
      for (int j = f; j <= U; ++j) {
        const char c = cell(i, j)[0];
        if (c == '.' || c == '0') continue;
        for (int g = 1; g <= G; ++g) {
          ess += o(i, g);
          // Animals lost on capture do not count at their last occasion. With cells 1 0 1 1 0, f =
          // 1, L = 4, 10 observed and 2 lost, occasions 1 and 3 add 12 each and occasion 4 adds
          // 10, in all 34 before any second count.
          if (j != L) ess += l(i, g);
        }
        // The live-and-dead designs count a live encounter a second time,
        // the animals then being at risk of both kinds of encounter.
        if (type.live_encounters_twice)
          for (int g = 1; g <= G; ++g) ess += o(i, g) + l(i, g);
      }
    }
    break;
  }
  return ess;
}

}  // namespace

// Fills the parts of fit that estmat_fit_statistics later reads, namely the saturated model's
// values and the sample size, and so must run before it. It also leaves the scale factors of the
// design columns in the model.
void estmat_model_header(base::Listing& listing, const input::DataSet& data, model::Model& model, const estimate::Settings& settings,
                         estimate::Fit& fit) {
  listing.sysout.put("(3x,a)", "Model is " + model.name);
  listing.linchk(2);
  std::string link_name = sm::link_name(model.nlink);
  link_name.resize(13, ' ');  // the names print in 13 characters
  listing.sysout.put("(1x/1x,a,a)", "Link Function Used is ", link_name);
  listing.syscrn.put("(3x,a,a)", "Link Function Used is ", link_name);
  estmat_setlink(data, model);
  listing.linchk(2);
  // The procedure number counts from 1, the table from 0.
  const std::string& procedure = sm::varcalc[static_cast<std::size_t>(model.variance_procedure - 1)];
  listing.sysout.put("(1x/1x,a,a)", "Variance Estimation Procedure Used is ", procedure);
  listing.syscrn.put("(3x,a,a)", "Variance Estimation Procedure Used is ", procedure);

  using datatypes::HeaderTally;
  switch (datatypes::of(data.dattyp).header_tally) {
    case HeaderTally::none: break;
    case HeaderTally::closed: closed_tally(listing, data); break;
    case HeaderTally::robust: robust_tally(listing, data, model.period_count); break;
    case HeaderTally::open_population: open_population_tally(listing, data); break;
    case HeaderTally::ms_jolly_seber: ms_jolly_seber_tally(listing, data); break;
  }

  // One call sets four fields of fit: the -2 ln L and cell count that the deviance block subtracts
  // from, and the possible cells and multinomials of the Pearson block.
  saturd(data, fit.saturated_minus2lnl, fit.nobs, fit.ncells, fit.nmult);
  listing.linchk(1);
  // Left-adjusted within its 14 characters (leading blanks moved to the end),
  // so the number follows "= " directly.
  const std::string saturated = sm::adjustl(listing.f14(fit.saturated_minus2lnl));
  listing.sysout.put("(1x,a,a14)", "-2logL(saturated) = ", saturated);
  listing.syscrn.put("(3x,a,a14)", "-2logL(saturated) = ", saturated);

  fit.ess = effective_sample_size(data, settings.essanimals, model.period_count);
  listing.linchk(1);
  // Frequencies are single-precision numbers of any size: the sum may not
  // fit 32 bits (it is printed in 64), nor even 64 (it is printed as a real).
  if (std::fabs(fit.ess) < 9.0e18) {
    // Rounds to the nearest whole number, halves upwards, so 36.5 prints as 37. Only the printed
    // value is rounded; fit.ess keeps its fraction for the statistics.
    const auto printed = static_cast<long long>(std::floor(fit.ess + 0.5));
    listing.sysout.put("(1x,a,i0)", "Effective Sample Size = ", printed);
    listing.syscrn.put("(1x,a,i0)", "Effective Sample Size = ", printed);
  } else {
    listing.sysout.put("(1x,a,1pg0.7)", "Effective Sample Size = ", fit.ess);
    listing.syscrn.put("(1x,a,1pg0.7)", "Effective Sample Size = ", fit.ess);
  }

  if (!settings.nostanddm) {
    // Without individual covariates one record is enough to fill the design; with them each record
    // can hold the largest value, so all are visited.
    const int last = model.licovs != 0 ? data.nhist : std::min(1, data.nhist);
    // Runs once even when there are no records. The evaluation is then skipped, and the maxima
    // come from the design matrix as fit.design already holds it.
    for (int i = 1; i <= std::max(last, 1); ++i) {
      // Called for its effect on fit.design, into which it writes the covariates of record i; the
      // loops below read the matrix straight after, before the next record overwrites it.
      if (data.nhist >= 1) dm::reals_from_betas(listing, model, fit.transform, fit.nfree, fit.betast.data(), fit.parm.data(), fit.beta.data(), fit.design, i, 0);
      for (int k = 1; k <= model.ncovs; ++k)
        for (int r = 1; r <= model.nlogit; ++r)
          model.scalefactor(k) = std::max(model.scalefactor(k), std::fabs(fit.design(r, k)));
    }
  }
  if (model.debug) {
    for (int g = 1; g <= data.ngrps; ++g)
      for (int p = model.pims.lbound(1); p <= model.pims.ubound(1); ++p)
        for (int s = model.pims.lbound(2); s <= model.pims.ubound(2); ++s)
          for (int q = model.pims.lbound(3); q <= model.pims.ubound(3); ++q) {
            // Sets without rows are passed over, since the loops run through the full bounds of
            // the array.
            if (model.pims(p, s, q, g).nrows < 1) continue;
            listing.sysout.put("(/1x,a,i0,3x,a,i0,3x,a)", "PIM Set ", p, "Group ", g);
            listing.sysout.put("(1x,a,i0,1x,a,i0,1x,a)", "Strata Number ", s, "Strata/Session ", q);
            listing.sysout.put("(1x,a,i0,1x,a,i0,1x,a)", "PIM2(IPARAMETER,ISTRTA,JSTRTA,IGRPS)%NROWS = ",
                           model.pims(p, s, q, g).nrows);
            dm::print_pim2(listing, model.pims, p, s, q, g);
          }
    // The factors printed here are still the column maxima; the reciprocals are taken after this
    // block.
    std::vector<double> factors(model.scalefactor.begin(), model.scalefactor.end());
    listing.sysout.put("(/1x,a,a,a)", "Scaling Factors ", model.name, ":");
    listing.sysout.put("(1x,5g14.7)", factors);
    listing.syscrn.put("(/1x,a,a,a)", "Scaling Factors ", model.name, ":");
    listing.syscrn.put("(1x,5g14.7)", factors);
  }
  // Turns each largest absolute value into a multiplier: a column that reaches 25 gets 0.04. This
  // runs with NOSTANDDM's flag set too, on the values the factors came in with, so it must happen
  // once per header.
  for (double& f : model.scalefactor) f = 1.0 / f;
}
