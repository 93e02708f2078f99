#include "derived/derivedest.h"

#include <algorithm>
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "catalogue/data_types.h"
#include "derived/derived_sets.h"
#include "input/data_set.h"

namespace sm = status_module;

namespace {

ParameterPositions find_positions(const input::DataSet& data) {
  ParameterPositions r;
  r.S = input::findpar(data, "S");
  r.p = input::findpar(data, "p");
  r.pent = input::findpar(data, "pent");
  r.Phi = input::findpar(data, "Phi");
  r.alpha = input::findpar(data, "alpha");
  r.Psi = input::findpar(data, "Psi");
  r.c = input::findpar(data, "c");
  r.Omega = input::findpar(data, "Omega");
  r.f0 = input::findpar(data, "f0");
  r.d = input::findpar(data, "d");
  r.pi = input::findpar(data, "pi");
  return r;
}

std::string data_type_text(int t) { return "data type " + sm::adjustfmt(t); }

// The values of one MCMC draw, through the data type's per-draw function.
void values_of_draw(DerivedDrawFn draw, int size, DerivedCall& call, FArray<double, 1>& draw_values) {
  if (size <= 0) return;
  if (draw == nullptr)
    sm::error("Derived parameters of " + data_type_text(call.data.dattyp) + " are not available in this version for MCMC.");
  if (!draw_values.allocated() || draw_values.extent() != size)
    sm::error("The vector of derived values of an MCMC draw holds " + sm::adjustfmt(draw_values.extent()) +
              " values; " + data_type_text(call.data.dattyp) + " has " + sm::adjustfmt(size) + ".");
  DerivedDrawValues values(draw_values, call.data.dattyp);
  // The sampler stores the draw's real parameters after its derived values:
  // they must stay those of the draw, whatever the blocks recompute (per
  // record, say).
  const FArray<double, 1> reals_of_draw = call.parm;
  // Every block is evaluated as its printed set is, with a full transform.
  call.k = 1;
  draw(call, values);
  call.parm = reals_of_draw;
  if (values.end() != size)
    sm::error("The derived values of " + data_type_text(call.data.dattyp) + " fill " + std::to_string(values.end()) + " of the " +
              sm::adjustfmt(size) + " values of each MCMC draw.");
}

}  // namespace

void DerivedDrawValues::outside(std::int64_t first, std::int64_t last) const {
  sm::error("Derived values of " + data_type_text(data_type_) + " would be written to elements " + std::to_string(first) +
            " to " + std::to_string(last) + " of an MCMC draw, which holds " + std::to_string(size()) + ".");
}

DerivedDrawValues::Block DerivedDrawValues::block(std::int64_t first, std::int64_t n) {
  if (first < 1 || n < 0 || first - 1 > size() - n) outside(first, first + n - 1);
  if (n > 0) end_ = std::max(end_, first + n - 1);
  return Block(*this, first, n);
}

double& DerivedDrawValues::operator()(std::int64_t e) {
  if (e < 1 || e > size()) outside(e, e);
  return values_(static_cast<int>(e));
}

double& DerivedDrawValues::Block::operator()(std::int64_t i) {
  if (i < 1 || i > size_) owner_->outside(first_ + i - 1, first_ + i - 1);
  return owner_->values_(static_cast<int>(first_ + i - 1));
}

void derivedest(base::Listing& listing, const input::DataSet& data, const model::Model& model, int nbeta, FArray<double, 1>& betast,
                FArray<double, 1>& parm, FArray<double, 2>& v, FArray<double, 2>& vcrmat, FArray<double, 1>& beta,
                FArray<double, 2>& design, int& icflag, double chat) {
  DerivedCall call{nbeta, betast, parm, v, vcrmat, beta, design, icflag, data, find_positions(data), chat};
  call.model = &model;
  call.listing = &listing;
  if (listing.lines < 11) listing.headng();
  const int t = data.dattyp;
  if (!datatypes::valid(t)) {
    listing.warn("No derived parameters are available for data type number " + sm::adjustfmt(t) + ".");
    return;
  }
  // A data type without derived parameters prints none.
  if (!datatypes::of(t).derived_sets) return;
  // One whose sets this version cannot compute says so rather than omit them.
  const DerivedSetsFn sets = model.routines.derived;
  if (!sets) sm::error("Derived parameters of data type " + sm::adjustfmt(t) + " are not available in this version.");
  sets(call);
  // The sets leave the reals of moved betas or of other records behind;
  // whatever reads them next sees those of the estimates.
  derived::restore_estimates(call);
}

void derived_values_of_draw(base::Listing& listing, const input::DataSet& data, const model::Model& model, int nbeta,
                            FArray<double, 1>& betast, FArray<double, 1>& parm, FArray<double, 1>& beta,
                            FArray<double, 2>& design, int& icflag, FArray<double, 1>& values) {
  // The covariance arguments are not read when only the values are wanted.
  FArray<double, 2> unused;
  DerivedCall call{nbeta, betast, parm, unused, unused, beta, design, icflag, data, find_positions(data)};
  call.model = &model;
  call.listing = &listing;  // a set may warn, as it does after a fit
  values_of_draw(model.routines.derived_draw, model.derived_count, call, values);
}
