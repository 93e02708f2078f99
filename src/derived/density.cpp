// The density set of the closed-capture designs with locations (density.h).
#include "derived/density.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "derived/closed_abundance.h"
#include "derived/derived_sets.h"
#include "base/allocation.h"
#include "input/data_set.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

namespace {

const double not_a_number = std::nan("");

// One kind of animal of a record: how many, and the last occasion their
// capture probabilities run to (the last capture of those removed there).
struct Animals {
  double n;
  int last;
};

// The animals of record h in group g: those released after their last
// capture run to the end of the study, those removed at it stop there.
std::vector<Animals> animals_of(const input::DataSet& data, int h, int g) {
  const Encounter_data& r = data.encounters(h);
  std::vector<Animals> out;
  if (r.observed(g) > 0.0f) out.push_back({static_cast<double>(r.observed(g)), data.noccas});
  if (r.lost_on_capture(g) > 0.0f) out.push_back({static_cast<double>(r.lost_on_capture(g)), input::lastlc(data, r.enc_hist.span())});
  return out;
}

// The reals of record h's covariates at the current betas.
void reals_of_record(DerivedCall& call, int h) {
  base::Listing& listing = *call.listing;
  dm::reals_from_betas(listing, *call.model, call.transform, call.nbeta, call.betast.data(), call.parm.data(), call.beta.data(), call.design, h, call.k);
}

double pstar(DerivedCall& call, int h, int g, int last) {
  return huggins_pstar(call.model->pims, call.data, call.parm.data(), 1, last, call.positions.p, 1, 1, g, call.data.encounters(h).enc_hist.span());
}

// The share of the record's locations inside the area: observed where asked
// and known, else the model's ptilde.
double share_inside(DerivedCall& call, int h, int g) {
  if (call.model->useobserved != 0 && call.data.nlocations(h) > 0.0) return call.data.ninside(h) / call.data.nlocations(h);
  return call.parm(call.model->pims(input::findpar(call.data, "ptilde"), 1, 1, g).pimrows(1).col(1));
}

}  // namespace

void density(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  for (int g = 1; g <= data.ngrps; ++g) {
    double value = 0.0;
    // Animals that could not have been caught (p* of 0) leave the group's
    // abundance without a value.
    bool no_chance = false;
    for (int h = 1; h <= data.nhist; ++h) {
      const std::vector<Animals> kinds = animals_of(data, h, g);
      if (kinds.empty()) continue;
      reals_of_record(call, h);
      const double w = share_inside(call, h, g);
      for (const Animals& a : kinds) {
        const double p = pstar(call, h, g, a.last);
        if (!(p > 0.0)) {
          no_chance = true;
          continue;
        }
        value += a.n * w / p;
      }
    }
    out(g) = no_chance ? not_a_number : value;
  }
}

void density_var_add(DerivedCall& call, FArray<double, 1>& variance_added) {
  const input::DataSet& data = call.data;
  for (int g = 1; g <= data.ngrps; ++g) {
    for (int h = 1; h <= data.nhist; ++h) {
      const std::vector<Animals> kinds = animals_of(data, h, g);
      if (kinds.empty()) continue;
      reals_of_record(call, h);
      for (const Animals& a : kinds) {
        const double p = pstar(call, h, g, a.last);
        if (!(p > 0.0)) {
          variance_added(g) = not_a_number;
          continue;
        }
        variance_added(g) += a.n * (1.0 - p) / (p * p);
        if (call.model->useobserved != 0 && call.data.nlocations(h) > 0.0) {
          const double f = call.data.ninside(h) / call.data.nlocations(h);
          variance_added(g) += f * (1.0 - f) * a.n / (call.data.nlocations(h) * p * p);
        }
      }
    }
  }
}

void density_sets(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  call.k = 1;
  call.set_size = G;
  section_heading(listing);
  set_title(listing, *call.model, "Density Estimates of ");
  listing.linchk(G + 6);
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'    Group     D-hat        Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,9('-'),4(2x,'--------------'))");
  Set set = get_partials(call, G, density);
  if (!set.allocated()) {
    call.k = 0;
    return;
  }
  for (int g = 1; g <= G; ++g)
    if (std::isnan(set.parmest(g)))
      listing.warn("Group " + sm::adjustfmt(g) +
               " has animals whose probability of being caught at least once (p*) is 0: its density is not a number.");
  FArray<double, 1> areas;
  if (call.data.areas.allocated()) {
    areas = call.data.areas;
  } else {
    listing.warn("AREA assumed to be 1.0 for all groups.");
    if (!status_module::allocate_or_warn(listing, "from memory allocation of AREAS.", [&] { areas.allocate(G); })) return;
    areas.fill(1.0);
  }
  FArray<double, 1> added;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of VARIANCE_ADDED.", [&] { added.allocate(G); })) return;
  added.fill(0.0);
  density_var_add(call, added);
  restore_estimates(call);
  for (int i = 1; i <= G; ++i) {
    // An area of 0 gives no density: the group's row and column of the
    // matrix have no value either.
    if (areas(i) == 0.0) {
      listing.warn("The area of group " + sm::adjustfmt(i) + " is 0: its density is not a number.");
      set.parmest(i) = not_a_number;
      for (int j = 1; j <= G; ++j) set.vcdmat(i, j) = set.vcdmat(j, i) = not_a_number;
      continue;
    }
    set.parmest(i) /= areas(i);
    set.vcdmat(i, i) += added(i);
    for (int j = 1; j <= G; ++j) set.vcdmat(i, j) /= areas(i) * areas(j);
  }
  for (int i = 1; i <= G; ++i) {
    const double est = set.parmest(i);
    set.parmse(i) = standard_error(set.vcdmat(i, i), call.chat);
    if (std::isnan(est)) {
      set.parmlci(i) = set.parmuci(i) = not_a_number;
    } else if (est == 0.0) {
      // No interval on the log scale of an estimate of 0.
      listing.warn("The density of group " + sm::adjustfmt(i) + " is 0: its confidence limits are not a number.");
      set.parmlci(i) = set.parmuci(i) = not_a_number;
    } else {
      const double centre = std::log(std::max(est, sm::minlog)), half = z95 * set.parmse(i) / est;
      set.parmlci(i) = sm::exprep(centre - half);
      set.parmuci(i) = sm::exprep(centre + half);
    }
    listing.linchk(1);
    listing.sysout.put("(5x,i3,4x,a14,3(2x,a14))", i, listing.f14(set.parmest(i)), listing.f14(set.parmse(i)),
                   listing.f14(set.parmlci(i)), listing.f14(set.parmuci(i)));
  }
  print_derived(listing, ' ', G, set);
  call.k = 0;
}

void density_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  call.set_size = G;
  FArray<double, 1> v(std::max(G, 1));
  density(call, v);
  DerivedDrawValues::Block block = values.block(1, G);
  for (int g = 1; g <= G; ++g) {
    const double area = call.data.areas.allocated() ? call.data.areas(g) : 1.0;
    block(g) = area == 0.0 ? not_a_number : v(g) / area;
  }
}

}  // namespace derived
