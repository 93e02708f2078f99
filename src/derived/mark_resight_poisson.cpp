// The derived sets of Poisson mark-resight (mark_resight_poisson.h).
#include "derived/mark_resight_poisson.h"

#include <cmath>
#include <functional>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "derived/derived_sets.h"
#include "input/data_set.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

namespace {

constexpr double root_two = 1.4142135623730951;
constexpr double root_pi = 1.7724538509055159;  // the Gauss-Hermite weights sum to it

double real_at(const model::Pims& pims, const FArray<double, 1>& parm, int k, int g, int i) {
  return parm(pims(k, 1, 1, g).pimrows(1).col(i));
}

// The rate of one animal at occasion i of group g: ln alpha, sigma, U and r
// (1 without r), from the reals in parm.
// The data set's Gauss-Hermite rule integrates over the effect.
struct Rate {
  double la, sigma, U, r;
  const input::DataSet* data;
};
Rate rate_of(const model::Pims& pims, const input::DataSet& data, const FArray<double, 1>& parm, bool with_r, int g, int i) {
  return {std::log(std::max(real_at(pims, parm, 1, g, i), sm::minlog)), real_at(pims, parm, 2, g, i), real_at(pims, parm, 3, g, i),
          with_r ? real_at(pims, parm, 4, g, i) : 1.0, &data};
}
double node_rate(const Rate& q, int n) { return sm::exprep(q.la + root_two * q.sigma * q.data->ghqv(n)); }

// The mean over the effect of h(rate at node n).
double over_nodes(const Rate& q, const std::function<double(double)>& h) {
  double s = 0.0;
  for (int n = 1; n <= q.data->nodes; ++n) s += q.data->ghqw(n) * h(node_rate(q, n));
  return s / root_pi;
}
double no_sighting(const Rate& q) { return over_nodes(q, [](double l) { return sm::exprep(-l); }); }
double no_sighting_scaled(const Rate& q) { return over_nodes(q, [&](double l) { return sm::exprep(-(l * q.r)); }); }
double some_sighting(const Rate& q) { return over_nodes(q, [](double l) { return 1.0 - sm::exprep(-l); }); }
double mean_rate(const Rate& q) { return sm::exprep(q.la + q.sigma * q.sigma / 2.0); }

bool known_marks(const input::DataSet& data, int i, int g) { return data.markknwn(i, g) >= 0.5; }

// The records with a count at occasion i and animals in group g.
bool qualifies(const input::DataSet& data, int h, int i, int g) {
  const Encounter_data& r = data.encounters(h);
  const Cell2& c = r.enc_hist(i);
  return !(c[0] == '.' && c[1] == '.') && r.observed(g) > 0.0f;
}
bool not_accounted(const input::DataSet& data, int h, int i) {
  const Cell2& c = data.encounters(h).enc_hist(i);
  return c[0] == '-' && c[1] == '0';
}

// Visits the records that qualify (and pass `also`) with the reals of each
// record's covariates in call.parm: visit(frequency, rate).
void over_records(DerivedCall& call, bool with_r, int g, int i, const std::function<bool(int)>& also,
                  const std::function<void(double, const Rate&)>& visit) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  for (int h = 1; h <= data.nhist; ++h) {
    if (!qualifies(data, h, i, g) || !also(h)) continue;
    dm::reals_from_betas(listing, *call.model, call.transform, call.nbeta, call.betast.data(), call.parm.data(), call.beta.data(), call.design, h, call.k);
    visit(static_cast<double>(data.encounters(h).observed(g)), rate_of(call.model->pims, call.data, call.parm, with_r, g, i));
  }
}
const std::function<bool(int)> every = [](int) { return true; };

template <class Value>
void for_each_value(const input::DataSet& data, FArray<double, 1>& out, const Value& value) {
  const int K = data.noccas;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int i = 1; i <= K; ++i) out((g - 1) * K + i) = value(g, i);
}

}  // namespace

void poisson_lognormal_n(DerivedCall& call, bool with_r, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  // The driver's reals, before the covariate means below move call.parm to
  // the reals of one record after another.
  const FArray<double, 1> driver = call.parm;
  for_each_value(data, out, [&](int g, int i) {
    const Rate q = rate_of(call.model->pims, call.data, driver, with_r, g, i);
    const double K = call.data.markknwn(i, g), nstar = call.data.nstar(i, g);
    if (!with_r) {
      // U only where unmarked animals were seen.
      const double b = call.data.unmarked(i, g) > 0.0 ? q.U : 0.0;
      if (known_marks(call.data, i, g)) return K + b;
      if (call.model->licovs == 0) return b + nstar / (1.0 - no_sighting(q));
      double F = 0.0, S = 0.0;
      over_records(call, with_r, g, i, every, [&](double f, const Rate& r) {
        F += f;
        S += f * no_sighting(r);
      });
      return b + nstar / (1.0 - S / F);
    }
    if (known_marks(call.data, i, g)) return K + q.U;
    if (call.model->licovs == 0) return nstar / (1.0 - no_sighting_scaled(q)) + q.U;
    // U too is the mean over the animals, each with its own reals (the same
    // for all where U's design has no covariate).
    double F = 0.0, S = 0.0, SU = 0.0;
    over_records(call, with_r, g, i, every, [&](double f, const Rate& r) {
      F += f;
      S += f * (1.0 - no_sighting_scaled(r));
      SU += f * r.U;
    });
    return nstar / (S / F) + SU / F;
  });
}

void poisson_lognormal_lambda(DerivedCall& call, bool with_r, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  for_each_value(data, out, [&](int g, int i) {
    const double K = call.data.markknwn(i, g), nstar = call.data.nstar(i, g), eps = call.data.markunid(i, g);
    auto marked = [&](const Rate& q) { return known_marks(call.data, i, g) ? K : nstar / some_sighting(q); };
    if (call.model->licovs == 0) {
      const Rate q = rate_of(call.model->pims, call.data, call.parm, with_r, g, i);
      return with_r ? mean_rate(q) : mean_rate(q) + eps / marked(q);
    }
    double F = 0.0, S = 0.0, T = 0.0;
    over_records(call, with_r, g, i, every, [&](double f, const Rate& r) {
      F += f;
      S += f * mean_rate(r);
      if (!with_r) T += f * marked(r);
    });
    return with_r ? S / F : S / F + eps / (T / F);
  });
}

void poisson_lognormal_pstar(DerivedCall& call, bool with_r, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  for_each_value(data, out, [&](int g, int i) {
    const double K = call.data.markknwn(i, g), nstar = call.data.nstar(i, g), eps = call.data.markunid(i, g);
    const bool known = known_marks(call.data, i, g);
    // Sighted at least once, identified or not: in the plain form the
    // unidentified sightings add to each animal's rate.
    auto pstar = [&](const Rate& q) {
      if (with_r) return 1.0 - no_sighting(q);
      return 1.0 - over_nodes(q, [&](double l) {
               const double extra = known ? eps / K : eps * (1.0 - sm::exprep(-l)) / nstar;
               return sm::exprep(-(l + extra));
             });
    };
    if (call.model->licovs == 0) return pstar(rate_of(call.model->pims, call.data, call.parm, with_r, g, i));
    // With marks known, an animal not accounted for has no part in the plain
    // form's probability.
    const std::function<bool(int)> counted = [&](int h) { return with_r || !known || !not_accounted(data, h, i); };
    double F = 0.0, S = 0.0;
    over_records(call, with_r, g, i, counted, [&](double f, const Rate& r) {
      F += f;
      S += f * pstar(r);
    });
    return S / F;
  });
}

namespace {

enum class IntervalForm { lognormal, logit };

void one_set(DerivedCall& call, bool with_r, const char* title, const char* header, IntervalForm form, char suffix,
             void (*values)(DerivedCall&, bool, FArray<double, 1>&), bool first) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int n = call.set_size;
  set_title(listing, *call.model, title);
  if (first) listing.linchk(data.ngrps + 6);
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put(header);
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
  Set set = get_partials(call, n, [&](DerivedCall& c, FArray<double, 1>& out) { values(c, with_r, out); });
  if (!set.allocated()) return;
  const int K = data.noccas;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int i = 1; i <= K; ++i) {
      const int l = (g - 1) * K + i;
      const double est = set.parmest(l), se = standard_error(set.vcdmat(l, l));
      Interval iv{est, est};
      // A p* of 0 or 1 with no standard error has no width on the logit
      // scale: both limits are the estimate.
      if (form == IntervalForm::lognormal)
        iv = lognormal_interval(est, se);
      else if (se != 0.0)
        iv = logit_interval(est, se);
      set.parmse(l) = se;
      set.parmlci(l) = iv.lower;
      set.parmuci(l) = iv.upper;
      listing.linchk(1);
      listing.sysout.put("(1x,i3,3x,i3,3x,a14,3(2x,a14))", g, i, listing.f14(est), listing.f14(se), listing.f14(iv.lower),
                     listing.f14(iv.upper));
    }
  print_derived(listing, suffix, n, set);
}

void sets(DerivedCall& call, bool with_r) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  call.set_size = data.ngrps * data.noccas;
  section_heading(listing);
  one_set(call, with_r, "Population Estimates of ",
          "(1x,'Grp. Occ.   N-hat           Standard Error',6x,'Lower',11x,'Upper')", IntervalForm::lognormal, ' ',
          poisson_lognormal_n, true);
  one_set(call, with_r, "Mean Resighting Rate Estimates of ",
          "(1x,'Grp. Occ.   Lambda-hat      Standard Error',6x,'Lower',11x,'Upper')", IntervalForm::lognormal, '2',
          poisson_lognormal_lambda, false);
  one_set(call, with_r, "Pr(Captured 1 or more times) of ",
          "(1x,'Grp. Occ.      p*-hat       Standard Error',6x,'Lower',11x,'Upper')", IntervalForm::logit, '3',
          poisson_lognormal_pstar, false);
}

}  // namespace

void poisson_mark_resight_sets(DerivedCall& call) { sets(call, false); }
void poisson_mark_resight_sets_with_r(DerivedCall& call) { sets(call, true); }

namespace {

void draw(DerivedCall& call, DerivedDrawValues& values, bool with_r) {
  const input::DataSet& data = call.data;
  const int n = data.ngrps * data.noccas;
  for (auto* f : {poisson_lognormal_n, poisson_lognormal_lambda, poisson_lognormal_pstar})
    append_values(call, values, n, [&](DerivedCall& c, FArray<double, 1>& out) { f(c, with_r, out); });
}

}  // namespace

void poisson_mark_resight_draw(DerivedCall& call, DerivedDrawValues& values) { draw(call, values, false); }
void poisson_mark_resight_draw_with_r(DerivedCall& call, DerivedDrawValues& values) { draw(call, values, true); }

}  // namespace derived
