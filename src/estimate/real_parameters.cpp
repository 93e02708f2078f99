// The real parameters at the estimates: their variance-covariance matrix by
// the delta method and the real-parameter table.
#include <cmath>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "estimate/estimate_procedure.h"
#include "estimate/profile_interval.h"
#include "estimate/profile_search.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/design.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {


using sm::pi;
// 1.96 as a single-precision constant, as every interval of the program uses it.
const double z95 = static_cast<double>(1.96f);

// The derivative of a real parameter with respect to its linear predictor.
double link_derivative(sm::Link link, double p) {
  using sm::Link;
  // Each case writes the slope in terms of p itself, so the linear predictor is not needed: a
  // logit parameter of 0.2 has slope 0.2 · 0.8 = 0.16. The floor sm::minlog keeps the logarithms
  // finite when p reaches 0 or 1. A link that is not listed stops the run.
  switch (link) {
    case Link::logit: return p * (1.0 - p);
    case Link::loglog: return -p * std::log(std::max(p, sm::minlog));
    case Link::cloglog: return -(1.0 - p) * std::log(std::max(1.0 - p, sm::minlog));
    case Link::sin: return std::sqrt(p * (1.0 - p));
    case Link::log: return p;
    case Link::identity:
    case Link::absolute: return 1.0;
    case Link::cauchy: return std::sin(pi * p) * std::sin(pi * p) / pi;
    default: break;
  }
  sm::error("An incorrect LINK function number specified.");
}

}  // namespace

// Evaluates the real parameters at the current fit.betast into target. The call also refills
// fit.design, so whoever moves a beta must call again at the estimates. Covariate values are
// chosen in order: the user's own, then the means if icmeans asks for them, which are zeros for
// standardised covariates and icvrmn otherwise. With none of these the pointer stays null. The
// zeros vector is declared outside the branch because the pointer into it must live until the
// call.
void estmat_recompute_reals(base::Listing& listing, const input::DataSet& data, const model::Model& model, estimate::Fit& fit, FArray<double, 1>& target) {
  const double* other = nullptr;
  std::vector<double> zeros;
  if (model.licovs != 0) {
    if (model.nicvalues >= 1) {
      other = model.icvalues.data();
    } else if (data.icmeans != 0) {
      if (data.stdic != 0) {
        zeros.assign(static_cast<std::size_t>(std::max(data.nicovs, 1)), 0.0);  // the mean of a standardised covariate
        other = zeros.data();
      } else {
        other = data.icvrmn.data();
      }
    }
  }
  dm::reals_from_betas(listing, model, fit.transform, fit.nfree, fit.betast.data(), target.data(), fit.beta.data(), fit.design, 1, 0, other);
}

// Builds pass.vcrmat as derivatives times pass.vcmat times derivatives, by one of two routes. With
// nummlogit or nlbetas at 1 or more, the derivatives come from central differences in the free
// betas; otherwise the design matrix and one link derivative per row give them directly. It leaves
// fit.parm at the estimates and releases vcmat, so it can run once per computed vcmat, and must
// run before the table that reads vcrmat.
void estmat_real_variances(base::Listing& listing, const input::DataSet& data, const model::Model& model, estimate::Fit& fit) {
  const int nl = model.nlogit, nb = model.ncovs_nlbetas;
  FArray<double, 2>& vcmat = fit.pass.vcmat;
  FArray<double, 2>& vcrmat = fit.pass.vcrmat;
  estmat_recompute_reals(listing, data, model, fit, fit.parm);
  vcrmat.allocate(nl, nl);
  if (model.nummlogit >= 1 || model.nlbetas >= 1) {
    FArray<double, 2> partials(nl, nb);
    FArray<double, 1> up(nl), down(nl);
    for (int i = 1; i <= nb; ++i) {
      if (model.bindex(i) < 1) continue;
      // x refers into fit.betast itself, so the recomputation sees the shifted beta.
      double& x = fit.betast(model.bindex(i));
      const double saved = x;
      // The step grows with the beta, and the added 1 keeps it above zero for a beta of 0. For a
      // beta of 3, h is 2 · deltax and the difference is divided by 4 · deltax.
      const double h = 0.5 * model.deltax * (1.0 + std::fabs(saved));
      x = saved + h;
      estmat_recompute_reals(listing, data, model, fit, up);
      x = saved - h;
      estmat_recompute_reals(listing, data, model, fit, down);
      // Putting the saved value back, instead of adding h again, leaves no rounding error in the
      // estimates when the next beta is moved.
      x = saved;
      for (int j = 1; j <= nl; ++j) partials(j, i) = (up(j) - down(j)) / (2.0 * h);
    }
    estmat_recompute_reals(listing, data, model, fit, fit.parm);  // the design again at the estimates
    // vcmat is indexed by beta number here, not by the free index in bindex, so its rows match the
    // columns of partials.
    for (int a = 1; a <= nl; ++a)
      for (int b = 1; b <= nl; ++b) {
        double sum = 0.0;
        for (int k = 1; k <= nb; ++k)
          for (int m = 1; m <= nb; ++m) sum += partials(a, k) * vcmat(k, m) * partials(b, m);
        vcrmat(a, b) = sum;
      }
  } else {
    const int nc = model.ncovs;
    // vcmat is on the internal scale of the betas, and a beta on the user's scale is the internal
    // one times its scale factor; the factor therefore goes into the design entry.
    auto F = [&](int i, int k) { return fit.design(i, k) * model.scalefactor(k); };
    // Forming w first costs about nl·nc² + nl²·nc products, where a single sum over both beta
    // indices would cost nl²·nc². lp is then the covariance of the linear predictors.
    FArray<double, 2> w(nl, nc), lp(nl, nl);
    for (int i = 1; i <= nl; ++i)
      for (int j = 1; j <= nc; ++j) {
        double sum = 0.0;
        for (int k = 1; k <= nc; ++k) sum += F(i, k) * vcmat(k, j);
        w(i, j) = sum;
      }
    for (int i = 1; i <= nl; ++i)
      for (int i2 = 1; i2 <= nl; ++i2) {
        double sum = 0.0;
        for (int k = 1; k <= nc; ++k) sum += w(i, k) * F(i2, k);
        lp(i, i2) = sum;
      }
    std::vector<double> d(static_cast<std::size_t>(nl));
    // The slopes are taken at fit.parm, which the recomputation at the top has just set to the
    // estimates.
    for (int i = 1; i <= nl; ++i) d[static_cast<std::size_t>(i - 1)] = link_derivative(model.lindex(i), fit.parm(i));
    // Half the matrix is computed and mirrored, so it is exactly symmetric. Two logit parameters
    // at 0.5 and 0.2 have slopes 0.25 and 0.16, so a covariance of 0.1 between their predictors
    // becomes 0.004.
    for (int i = 1; i <= nl; ++i)
      for (int j = 1; j <= i; ++j)
        vcrmat(j, i) = vcrmat(i, j) = lp(j, i) * d[static_cast<std::size_t>(i - 1)] * d[static_cast<std::size_t>(j - 1)];
  }
  // From here on the covariance is kept only for the real parameters; code that needs the beta
  // matrix has to read it earlier.
  vcmat.deallocate();
}

namespace {

// Default is symmetric on the logit scale, or on the plain scale when the estimate is within
// deltax of 0 or 1 or outside them. LogNormal divides and multiplies the estimate by one factor,
// so a positive estimate keeps a positive lower limit. Symmetric is the estimate plus and minus
// 1.96 standard errors.
enum class Interval { Default, LogNormal, Symmetric };

struct RowClass {
  Interval interval = Interval::Default;
  double offset = 0.0;  // the animals already counted, added to an abundance
};

// Whether real parameter i is in the first row of PIM (k, s, t, g) within
// columns first..last (last 0: the first cell only).
bool in_cells(const model::Pims& p, int i, int k, int s, int t, int g, int last = 0) {
  // The bounds are tested before the PIM is touched, so callers may pass a position or period the
  // model does not have and simply get false.
  if (k < 1 || k > p.ubound(1) || s < p.lbound(2) || s > p.ubound(2) || t < p.lbound(3) || t > p.ubound(3) || g < 1 ||
      g > p.ubound(4))
    return false;
  const Pim& m = p(k, s, t, g);
  if (m.nrows < 1 || !m.pimrows.allocated()) return false;
  const auto& col = m.pimrows(1).col;
  if (last == 0) return col.extent() >= 1 && col(col.lbound()) == i;
  // The scan is cut to the row's own length, since a row may have fewer columns than the caller's
  // last.
  for (int c = col.lbound(); c <= std::min(last, col.ubound()); ++c)
    if (col(c) == i) return true;
  return false;
}

int position(const input::DataSet& data, const char* name) {
  // The lookup key is the name filled with blanks to ten characters.
  std::string key(name);
  key.resize(10, ' ');
  return input::findpar(data, key);
}

// Picks the interval form of real parameter i from the data type's rule and from where i stands in
// the PIMs; a parameter that matches nothing keeps Default and no offset. The numbers passed as k
// are parameter positions of the data type, so they must follow any change in its parameter order.
// parm must hold estimates without offsets, because one branch adds another parameter's estimate
// to the offset.
RowClass classify(const input::DataSet& data, const model::Model& model, int i, const FArray<double, 1>& parm) {
  const int K = data.noccas, G = data.ngrps;
  using datatypes::IntervalRule;
  const IntervalRule rule = datatypes::of(data.dattyp).interval;
  RowClass r;
  // Returns the first group that matches, not just a yes, because the abundance branch needs the
  // group to pick its tallies; 0 means none.
  auto any_group = [&](int k, int last = 0) {
    for (int g = 1; g <= G; ++g)
      if (in_cells(model.pims, i, k, 1, 1, g, last)) return g;
    return 0;
  };
  if (rule == IntervalRule::f0) {
    const int k = position(data, "f0");
    for (int g = 1; g <= G; ++g)
      for (int s = 1; s <= data.nstrta; ++s)
        for (int q = 1; q <= model.period_count; ++q)
          if (in_cells(model.pims, i, k, s, q, g)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::jolly_seber || rule == IntervalRule::popan) {
    // Only the Jolly-Seber rule gives position 3 a log-normal interval; the test of position 4
    // below is shared by both rules and also sets the offset.
    if (rule == IntervalRule::jolly_seber && any_group(3, K - 1)) r.interval = Interval::LogNormal;
    if (const int g = any_group(4); g != 0) {
      r.interval = Interval::LogNormal;
      // The animals released in the group: the population beyond them is estimated.
      float su = 0.0f, sul = 0.0f;
      // Both tallies are summed in single precision over the occasions: u of 30 and 25 with ul of
      // 5 and 0 give an offset of 60.
      for (int j = 1; j <= K; ++j) {
        su += data.u(j, g, 1);
        sul += data.ul(j, g, 1);
      }
      const float total = su + sul;
      r.offset = total;
    }
  } else if (rule == IntervalRule::lambda) {
    if (any_group(3, K - 1)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::abundance_occupancy) {
    if (any_group(2)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::poisson_mark_resight) {
    for (int k : {1, 2, 3})
      if (any_group(k, K)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::mixture_lambda) {
    if (any_group(4, K - 1)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::live_random_effects) {
    if (any_group(1) || any_group(3)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::link_barker_random_effects) {
    if (any_group(1) || any_group(3) || any_group(5) || any_group(6, K - 1)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::live_dead_random_effects) {
    if (any_group(1) || any_group(3) || any_group(5) || any_group(7)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::sigma) {
    if (any_group(1)) r.interval = Interval::LogNormal;
  } else if (rule == IntervalRule::logit_normal_mark_resight) {
    const int ks = position(data, "sigma"), kn = position(data, "N");
    for (int g = 1; g <= G; ++g) {
      // The period scan does not stop at a match, so a parameter shared by periods 1 and 3 takes
      // its offset from period 3. Within a group a match on N outranks one on sigma.
      int last_period = 0;
      bool sigma = false;
      for (int q = 1; q <= model.period_count; ++q) {
        if (in_cells(model.pims, i, kn, 1, q, g)) last_period = q;
        if (in_cells(model.pims, i, ks, 1, q, g)) sigma = true;
      }
      if (last_period != 0) {
        r.interval = Interval::LogNormal;
        r.offset = static_cast<double>(data.u(last_period, g, 1)) + static_cast<double>(data.ul(last_period, g, 1));
        break;
      }
      if (sigma) {
        r.interval = Interval::LogNormal;
        break;
      }
    }
  } else if (rule == IntervalRule::immigration_mark_resight) {
    // The first matching group and period decide, with positions 2, 3 and 5 tried in that order in
    // each; found ends both loops.
    bool found = false;
    for (int g = 1; g <= G && !found; ++g)
      for (int q = 1; q <= model.period_count && !found; ++q) {
        if (in_cells(model.pims, i, 2, 1, q, g)) {
          r.interval = Interval::LogNormal;
          found = true;
        } else if (in_cells(model.pims, i, 3, 1, q, g)) {
          // The minimum abundance stands in for the animals released (in
          // single precision, as the tallies are kept).
          const float released = static_cast<float>(data.nbarmin(q, g));
          r.interval = Interval::LogNormal;
          r.offset = static_cast<double>(released) + static_cast<double>(data.ul(q, g, 1));
          found = true;
        } else if (in_cells(model.pims, i, 5, 1, q, g)) {
          // The offset for position 5 includes the estimate at position 3 of the same group and
          // period, read from parm, or 0 if that PIM has no rows. A minimum of 12, an estimate of
          // 8.5 and a ul of 3 give 23.5.
          const Pim& nbar = model.pims(3, 1, q, g);
          const double nbar_real = nbar.nrows >= 1 ? parm(nbar.pimrows(1).col(nbar.pimrows(1).col.lbound())) : 0.0;
          const float released = static_cast<float>(data.nstarmin(q, g) + nbar_real);
          r.interval = Interval::LogNormal;
          r.offset = static_cast<double>(released) + static_cast<double>(data.ul(q, g, 1));
          found = true;
        }
      }
    // Position 4 is searched only after the other positions failed in every group and period, so a
    // parameter shared with one of them keeps the log-normal form. Here any column of the first
    // row counts, not just its first cell.
    if (!found)
      for (int g = 1; g <= G && !found; ++g)
        for (int q = 1; q <= model.period_count && !found; ++q) {
          const auto& p = model.pims;
          if (q > p.ubound(3) || p(4, 1, q, g).nrows < 1) continue;
          for (int v : p(4, 1, q, g).pimrows(1).col)
            if (v == i) {
              r.interval = Interval::Symmetric;
              found = true;
            }
        }
  }
  return r;
}

// The note of a row with profile limits: "Profile c-hat=" and the c-hat,
// 28 characters. A limit the search did not find is warned about, and its
// side is marked at the end of the note (*L, *U or *LU), so it is never
// taken for a limit that was found.
std::string profile_note(base::Listing& listing, const ProfileOutcome& found, int i, double chat) {
  std::string c = sm::adjustl(listing.f14(chat));
  c.resize(14, ' ');
  std::string note = "Profile c-hat=" + c;
  if (found.lower_found && found.upper_found) return note;
  const std::string which = !found.lower_found && !found.upper_found ? "lower and upper" : !found.lower_found ? "lower" : "upper";
  const std::string mark = std::string("*") + (!found.lower_found ? "L" : "") + (!found.upper_found ? "U" : "");
  const bool both = !found.lower_found && !found.upper_found;
  listing.warn("The " + which + " profile likelihood confidence limit" + (both ? "s" : "") + " of real parameter " +
           sm::adjustfmt(i) + (both ? " were" : " was") + " not found; its row is marked " + mark + ".");
  // The mark is set flush right over the last four characters, so the note keeps its width: *L
  // goes in as two blanks and *L.
  note.replace(note.size() - 4, 4, std::string(4 - mark.size(), ' ') + mark);
  return note;
}

void covariate_note(base::Listing& listing, const input::DataSet& data, const model::Model& model) {
  // Reserves the whole block at once: a blank line, the title, two heading lines and one line per
  // covariate.
  listing.linchk(data.nicovs + 4);
  const bool user = model.nicvalues >= 1, standardized = data.stdic != 0;
  std::string title;
  int indent = 1;
  if (user && standardized)
    title = "Following estimates based on user-specified individual covariate values that were standardized:";
  else if (user)
    title = "Following estimates based on user-specified individual covariate values not standardized:";
  else if (standardized)
    title = "Following estimates based on standardized individual covariate values:", indent = 6;
  else
    title = "Following estimates based on unstandardized individual covariate values:", indent = 6;
  // The mean and SD columns are shown only for standardised covariates, where they are needed to
  // turn the values back to the original scale.
  const bool three = standardized;
  listing.sysout.write("\n" + std::string(static_cast<std::size_t>(indent), ' ') + title + "\n");
  auto pad = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  };
  std::string head = std::string(10, ' ') + pad("Variable", 10);
  head.resize(34, ' ');
  head += three ? pad(" Value", 14) + pad(" Mean", 14) + pad(" SD", 13) : pad(" Value", 14);
  listing.sysout.write(std::string(sm::trim_right(head)) + "\n");
  std::string rule = std::string(10, ' ') + std::string(22, '-');
  rule.resize(34, ' ');
  rule += three ? "------------- ------------- -------------" : "------------- ";
  listing.sysout.write(std::string(sm::trim_right(rule)) + "\n");
  for (int j = 1; j <= data.nicovs; ++j) {
    std::string line = std::string(10, ' ') + data.icname(j).text;
    line.resize(34, ' ');
    line = line.substr(0, 34);
    // Used when neither user values nor means apply: the first record's covariate, or 0 for a data
    // set without records.
    double value = data.encounters.extent() >= 1 ? data.encounters(1).ind_covariates(j) : 0.0;
    if (user) {
      line += listing.f14(model.icvalues(j));
    } else if (standardized) {
      // A standardised mean is 0 by definition, matching the zeros that estmat_recompute_reals
      // passes; the text is filled to the 14 characters of a numeric column.
      line += data.icmeans != 0 ? std::string("0.0") + std::string(11, ' ') : listing.f14(value);
    } else {
      line += listing.f14(data.icmeans != 0 ? data.icvrmn(j) : value);
    }
    if (three) line += listing.f14(data.icvrmn(j)) + listing.f14(data.icvrsd(j));
    listing.sysout.write(line + "\n");
  }
}

}  // namespace

// Writes one line per real parameter and stores its standard error and limits in fit.pass. It
// relies on estmat_real_variances having set fit.parm and pass.vcrmat. Each row goes through the
// same steps: standard error, optional profile search, class, limits by formula unless profiled,
// then the offset. A row must leave fit.parm as it found it, since later rows read it.
void estmat_real_table(base::Job& job, const input::DataSet& data, const model::Model& model, random_values_module::RandomValues& random,
                       const estimate::Settings& settings, estimate::Fit& fit) {
  base::Listing& listing = job.listing;
  const int nl = model.nlogit;
  estimate::PassResults& pass = fit.pass;
  pass.parmse.allocate(nl);
  pass.parmlci.allocate(nl);
  pass.parmuci.allocate(nl);
  if (listing.lines < 11) listing.headng();
  listing.sectionhead("Real Function Parameters of " + model.name, 90, 2);
  listing.linchk(2);
  if (model.design.prior_captures != 0) {
    listing.linchk(3);
    // The first record's history; without records, the blank cells a record
    // starts with.
    std::string cells(static_cast<std::size_t>(std::max(data.noccas, 0) * (2 - data.liveeh)), ' ');
    // A cell is 2 - liveeh characters wide, so five occasions fill 10 characters when liveeh is 0
    // and 5 when it is 1.
    if (data.encounters.extent() >= 1) {
      cells.clear();
      for (const auto& c : data.encounters(1).enc_hist) cells += std::string(c.data(), static_cast<std::size_t>(2 - data.liveeh));
    }
    listing.sysout.write("\n Estimates based on the following encounter history:\n " + cells + "\n");
  }
  if (model.licovs != 0) covariate_note(listing, data, model);
  listing.linchk(3);
  listing.sysout.write(std::string(63, ' ') + "95% Confidence Interval\n" + std::string(5, ' ') + "Parameter" +
                   std::string(14, ' ') + "  Estimate       Standard Error" + std::string(5, ' ') + "Lower" +
                   std::string(11, ' ') + "Upper\n" + " " + std::string(26, '-') + "  " + std::string(14, '-') + "  " +
                   std::string(14, '-') + "  " + std::string(14, '-') + "  " + std::string(14, '-') + "\n");
  // The profile-likelihood intervals of the pass measure the rise of -2 ln L
  // from the estimates.
  estimate::ProfileSearch search{.chat = settings.profile_chat, .base = pass.minus2lnl, .beta_se = pass.beta_se};
  if (job.options.onlyrealderiv != 0 && settings.has_profiles()) {
    // Betas read back from a file were never fitted here: the base of the
    // profile search is -2 ln L at them.
    FArray<double, 1> parm = fit.parm, beta = fit.beta;
    double f = 0.0;
    // The evaluation gets local copies of parm and beta, so the arrays the table prints from are
    // not its output.
    search.base = func_terms(listing, model, fit.nfree, fit.betast, f, parm, beta, fit.design).minus2lnl;
  }
  for (int i = 1; i <= nl; ++i) {
    // These starting values are what a fixed parameter is printed with: no error, and both limits
    // at the estimate.
    double se = 0.0, lower = fit.parm(i), upper = fit.parm(i);
    std::string note = " ";
    double offset = 0.0;
    if (model.fixpar.allocated() && model.fixpar(i) != 0) {
      note = "Fixed";
    } else {
      // Rounding can leave a tiny negative variance, which is cut to 0 before the root. c-hat
      // scales the variance, not the error: 0.0004 with c-hat 2.25 gives 0.03.
      se = std::sqrt(std::max(0.0, pass.vcrmat(i, i)) * pass.chat);
      bool profiled = false;
      if (settings.profile_flags.allocated() && settings.profile_flags(i) != 0) {
        // After this warning profiled stays false, so the row still gets an interval by formula.
        if (model.design.row_per_record(i) != 0) {
          listing.warn("Real Parameter " + sm::adjustfmt(i) + ":" + model.rlabel(i).text +
                   " is modeled with an individual covariate and cannot have a profile likelihood confidence "
                   "interval.");
        } else {
          double f = 0.0;
          // One search object serves the whole table; profile_interval resets its per-parameter
          // part and restores parm, beta and betast, so the rows do not affect each other.
          const ProfileOutcome found =
              profile_interval(job, model, search, settings.method, i, lower, upper, settings.nsig, fit.nfree, fit.betast, f,
                               settings.maxfn, fit.parm, fit.beta, fit.design, random);
          note = profile_note(listing, found, i, search.chat);
          profiled = true;
        }
      }
      const double p = fit.parm(i);
      // Profiled rows are classified too, because their estimate and limits still need the offset.
      const RowClass c = classify(data, model, i, fit.parm);
      if (profiled) {
        // The profile limits stand whatever the class.
      } else if (c.interval == Interval::LogNormal) {
        // The factor is exp(1.96 · sqrt(ln(1 + (se/p)²))). For p = 20 and se = 10 it is about
        // 2.524, giving limits near 7.92 and 50.48.
        const double ratio = se / p;
        const double C = sm::exprep(z95 * std::sqrt(std::max(0.0, std::log(std::max(1.0 + ratio * ratio, sm::minlog)))));
        lower = p / C;
        upper = p * C;
        // With p at 0 the ratio above is infinite or not a number, so the limits are replaced
        // afterwards.
        if (p == 0.0) lower = upper = 0.0;
      } else if (c.interval == Interval::Symmetric || p > 1.0 - model.deltax || p < model.deltax) {
        // The logit form divides by p(1 - p), which vanishes at 0 and 1 and is negative outside
        // them, so such estimates use the plain scale. The limits are not clipped: p = 1.5 with se
        // = 0.1 gives 1.304 and 1.696.
        lower = p - z95 * se;
        upper = p + z95 * se;
      } else {
        // The error is carried to the logit scale by dividing by p(1 - p), which keeps both limits
        // between 0 and 1. For p = 0.2 and se = 0.05, C is about 1.845 and the limits are near
        // 0.119 and 0.316.
        const double C = sm::exprep(z95 * se / (p * (1.0 - p)));
        lower = p / (p + (1.0 - p) * C);
        upper = p / (p + (1.0 - p) / C);
      }
      offset = c.offset;
      // The offset goes on after the limits are formed, so the interval's width reflects only the
      // estimated part. With an offset of 50, an estimate of 20 with limits 7.92 and 50.48 is
      // printed as 70, 57.92 and 100.48.
      if (offset != 0.0) {
        fit.parm(i) += offset;
        lower += offset;
        upper += offset;
      }
    }
    // The stored limits include the offset, while fit.parm does not once the row is done; code
    // that combines the two must allow for that.
    pass.parmse(i) = se;
    pass.parmlci(i) = lower;
    pass.parmuci(i) = upper;
    listing.linchk(1);
    listing.sysout.put("(1x,i5,':',a,t28,4('  ',a14),2x,a)", i, model.rlabel(i).text, listing.f14(fit.parm(i)), listing.f14(se),
                   listing.f14(lower), listing.f14(upper), note);
    // The offset is taken off again because classify reads other rows' estimates from fit.parm.
    if (offset != 0.0) fit.parm(i) -= offset;
  }
}
