// The derived sets of the logit-normal mark-resight models
// (mark_resight_logit_normal.h).
#include "derived/mark_resight_logit_normal.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "derived/derived_sets.h"
#include "input/data_set.h"
#include "likelihood/logit_normal_mark_resight.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ln = logit_normal;

namespace derived {

namespace {

// Fixed places in the parameter list of the immigration data types; logitnormal_n returns before
// using them for other types.
constexpr int kNbar = 3, kAlpha = 4;

// The PIM cell gives an index into parm that does not depend on the record, so an animal's
// covariates act only through the reals put in parm beforehand.
double real_at(const model::Pims& pims, const FArray<double, 1>& parm, int k, int period, int g, int c) {
  return parm(pims(k, 1, period, g).pimrows(1).col(c));
}

bool immigration(const input::DataSet& data) {
  return datatypes::of(data.dattyp).extra_arrays == datatypes::ExtraArrays::immigration_mark_resight;
}
// The data types that model the identification of resighted marks: their
// rate is a probability and carries no correction for unidentified marks.
bool identification(const input::DataSet& data) { return input::findpar(data, "r") > 0; }

bool nobody_surveyed(const input::DataSet& data, int i) {
  for (int h = 1; h <= data.nhist; ++h)
    if (data.encounters(h).enc_hist(i)[0] != '.') return false;
  return true;
}

// Marks an estimate that has no value; standard_error passes the NaN on instead of turning it into
// 0.
const double not_a_number = std::nan("");

// Walks the occasions of every group with the primary period j and the
// occasion's position k in it, calling visit(g, i, j, k, element).
template <class Visit>
void walk(const input::DataSet& data, Visit visit) {
  const int K = data.noccas;
  for (int g = 1; g <= data.ngrps; ++g) {
    int j = 1, k = 1;
    for (int i = 1; i <= K; ++i) {
      visit(g, i, j, k, (g - 1) * K + i);
      // A positive interval after occasion i closes the primary period. With five occasions and
      // intervals 0, 0, 1, 0 the (j, k) pairs are (1,1), (1,2), (1,3), (2,1), (2,2), and occasion
      // 4 of group 2 is element 9.
      if (i == K || data.timint(i) > 0.0f) {
        ++j;
        k = 1;
      } else {
        ++k;
      }
    }
  }
}

void table_head(base::Listing& listing, const char* columns) {
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put(columns);
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
}

void row(base::Listing& listing, int g, int i, const Set& s, int l) {
  listing.linchk(1);
  listing.sysout.put("(1x,i3,3x,i3,3x,a14,3(2x,a14))", g, i, listing.f14(s.parmest(l)), listing.f14(s.parmse(l)),
                 listing.f14(s.parmlci(l)), listing.f14(s.parmuci(l)));
}

}  // namespace

// Fills one mean rate per group and occasion. With individual covariates in the design it can
// leave a single record's reals in call.parm, which get_partials and values_of_draw put back
// afterwards.
void logitnormal_mu(DerivedCall& call, FArray<double, 1>& out) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int ip = call.positions.p > 0 ? call.positions.p : 1;
  const bool pooled = !immigration(data), corrected = !identification(data);
  // The resighting rate of an animal with the reals in parm.
  auto rate = [&](const FArray<double, 1>& parm, int g, int j, int k) {
    // p is read at the occasion's position in the period, the parameter after it once per primary
    // period, in column 1.
    return ln::expected_rate(call.data, sm::logit(real_at(call.model->pims, parm, ip, j, g, k)), real_at(call.model->pims, parm, ip + 1, j, g, 1));
  };
  walk(data, [&](int g, int i, int j, int k, int e) {
    out(e) = 0.0;
    // The element stays 0 at the estimates and at the moved betas alike, so its variance is 0 as
    // well.
    if (pooled && nobody_surveyed(data, i)) return;
    // The unidentified sightings per mark; with no marks to divide by, the
    // rate has no value.
    double eps = 0.0;
    if (corrected) {
      // Types without immigration take the marks per primary period, the others per occasion. Six
      // unidentified sightings over 40 marks add 0.15 to the rate.
      const double marks = pooled ? static_cast<double>(data.u(j, g, 1)) : call.data.markknwn(i, g);
      if (marks == 0.0) {
        out(e) = not_a_number;
        return;
      }
      eps = call.data.markunid(i, g) / marks;
    }
    if (call.model->licovs == 0) {
      out(e) = rate(call.parm, g, j, k) + eps;
      return;
    }
    // The animals available at the occasion, each with its own covariates.
    call.k = 1;
    double F = 0.0, S = 0.0;
    for (int h = 1; h <= data.nhist; ++h) {
      const Encounter_data& r = data.encounters(h);
      if (r.enc_hist(i)[0] == '.' || !(r.observed(g) > 0.0f)) continue;
      dm::reals_from_betas(listing, *call.model, call.transform, call.nbeta, call.betast.data(), call.parm.data(), call.beta.data(), call.design, h, call.k);
      const double f = static_cast<double>(r.observed(g));
      F += f;
      S += f * (rate(call.parm, g, j, k) + eps);
    }
    // The mean is weighted by the animal counts: counts 1 and 3 with rates 0.2 and 0.4 give 1.4 /
    // 4 = 0.35. With no animal available there is no mean.
    out(e) = F > 0.0 ? S / F : not_a_number;
  });
}

void logitnormal_n(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  // Needed even right after logitnormal_mu, which may have left one record's reals in call.parm.
  recompute_reals(call, call.parm);
  if (!immigration(data)) return;
  double s = 0.0;
  walk(data, [&](int g, int i, int j, int k, int e) {
    if (k == 1) s = 0.0;
    const double b = real_at(call.model->pims, call.parm, kNbar, j, g, 1) + call.data.nbarmin(j, g);
    // Must agree with the test in walk that starts a new period, or the sum of effects would be
    // closed at the wrong occasion.
    const bool ends = i == data.noccas || data.timint(i) > 0.0f;
    if (ends) {
      // The effects of a period sum to zero: the last takes the rest.
      out(e) = b - s;
    } else {
      const double a = real_at(call.model->pims, call.parm, kAlpha, j, g, k);
      out(e) = b + a;
      // With b 100 and effects 5 and -3 the period reads 105, 97 and 100 - 2 = 98, whose mean is
      // 100 again.
      s += a;
    }
  });
}

void logit_normal_mark_resight_sets(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, n = G * data.noccas;
  const bool probability = identification(data);
  section_heading(listing);
  call.set_size = n;
  set_title(listing, *call.model, "Mean Resighting Rate Estimates of ");
  listing.linchk(G + 6);
  table_head(listing, "(1x,'Grp. Occ.      Mu-hat       Standard Error',6x,'Lower',11x,'Upper')");
  Set set = get_partials(call, n, logitnormal_mu);
  if (set.allocated()) {
    walk(data, [&](int g, int i, int, int, int l) {
      const double est = set.parmest(l);
      set.parmse(l) = standard_error(set.vcdmat(l, l));
      // The logit form divides by est * (1 - est), so rates close to 0 or 1, and corrected rates
      // above 1, take the symmetric form. A NaN rate fails both tests and gets NaN limits.
      Interval iv = est > 1.0 - call.model->deltax || est < call.model->deltax ? symmetric_interval(est, set.parmse(l))
                                                                : logit_interval(est, set.parmse(l));
      // A rate that is a probability keeps its limits within [0, 1]; one
      // with the unidentified sightings added may exceed 1 and keeps them.
      if (probability) iv = {std::clamp(iv.lower, 0.0, 1.0), std::clamp(iv.upper, 0.0, 1.0)};
      set.parmlci(l) = iv.lower;
      set.parmuci(l) = iv.upper;
      row(listing, g, i, set, l);
    });
  }
  print_derived(listing, ' ', n, set);
  if (!immigration(data)) return;
  set_title(listing, *call.model, "Population Estimates of ");
  table_head(listing, "(1x,'Grp. Occ.       N-hat       Standard Error',6x,'Lower',11x,'Upper')");
  set = get_partials(call, n, logitnormal_n);
  if (set.allocated()) {
    walk(data, [&](int g, int i, int, int, int l) {
      set.parmse(l) = standard_error(set.vcdmat(l, l));
      // The limits are est divided and multiplied by C, so a positive population size does not get
      // a negative lower limit.
      const Interval iv = lognormal_interval(set.parmest(l), set.parmse(l));
      set.parmlci(l) = iv.lower;
      set.parmuci(l) = iv.upper;
      row(listing, g, i, set, l);
    });
  }
  print_derived(listing, '2', n, set);
}

void logit_normal_mark_resight_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int n = data.ngrps * data.noccas;
  call.set_size = n;
  FArray<double, 1> v(std::max(n, 1));
  logitnormal_mu(call, v);
  DerivedDrawValues::Block rates = values.block(1, n);
  for (int i = 1; i <= n; ++i) rates(i) = v(i);
  if (!immigration(data)) return;
  logitnormal_n(call, v);
  // Two groups of five occasions put the rates in elements 1 to 10 and the sizes in 11 to 20. The
  // model's derived_count must be 2n here, and n for types without immigration, or the run stops.
  DerivedDrawValues::Block sizes = values.block(n + 1, n);
  for (int i = 1; i <= n; ++i) sizes(i) = v(i);
}

}  // namespace derived
