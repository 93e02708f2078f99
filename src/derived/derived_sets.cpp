// The spine of the derived-parameter sets (derived_sets.h).
#include "derived/derived_sets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/binary_unit.h"
#include "base/dimensions.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/allocation.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

Set::Set(int n) {
  parmest.allocate(n);
  parmse.allocate(n);
  parmlci.allocate(n);
  parmuci.allocate(n);
  vcdmat.allocate(n, n);
}

void Set::release() {
  parmest.deallocate();
  parmse.deallocate();
  parmlci.deallocate();
  parmuci.deallocate();
  vcdmat.deallocate();
}

// The set is assigned only after all its arrays exist, so a failure leaves s empty and callers
// must test allocated() before using it.
Set make_set(base::Listing& listing, int n, std::string_view names) {
  Set s;
  status_module::allocate_or_warn(listing, "from memory allocation of " + std::string(names) + ".", [&] { s = Set(n); });
  return s;
}

void recompute_reals(DerivedCall& call, FArray<double, 1>& out) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const double* other = nullptr;
  std::vector<double> zeros;
  if (call.model->licovs != 0) {
    if (call.model->nicvalues >= 1) {
      other = call.model->icvalues.data();
    } else if (call.data.icmeans != 0) {
      if (call.data.stdic != 0) {
        // The mean of a standardised covariate.
        zeros.assign(static_cast<std::size_t>(std::max(data.nicovs, 1)), 0.0);
        // The pointer must stay valid until the transform runs, so zeros is declared outside this
        // block. It has at least one element, so that data() cannot be null and pass for no
        // override at all.
        other = zeros.data();
      } else {
        other = call.data.icvrmn.data();
      }
    }
  }
  dm::reals_from_betas(listing, *call.model, call.transform, call.nbeta, call.betast.data(), out.data(), call.beta.data(), call.design, 1, call.k, other);
}

void restore_estimates(DerivedCall& call) {
  // A full transform from the free betas also rebuilds the full beta vector
  // and the design's covariate cells.
  int full = 1;
  // call.k refers to the caller's flag, so the second swap hands back the value it had before the
  // full transform.
  std::swap(full, call.k);
  recompute_reals(call, call.parm);
  std::swap(full, call.k);
}

double step_of(double deltax, double beta) { return ((0.5 * deltax) * (std::fabs(beta) + 1.0)) * 100000.0; }

FArray<double, 2> sandwich(const FArray<double, 2>& a, const FArray<double, 2>& m) {
  const int n = a.extent(1), k = a.extent(2);
  FArray<double, 2> am(n, k), out(n, n);
  for (int i = 1; i <= n; ++i)
    for (int c = 1; c <= k; ++c) {
      double s = 0.0;
      for (int j = 1; j <= k; ++j) s += a(i, j) * m(j, c);
      am(i, c) = s;
    }
  for (int i = 1; i <= n; ++i)
    for (int l = 1; l <= n; ++l) {
      double s = 0.0;
      for (int c = 1; c <= k; ++c) s += am(i, c) * a(l, c);
      out(i, l) = s;
    }
  return out;
}

Set get_partials(DerivedCall& call, int n, const SetFunction& f) {
  base::Listing& listing = *call.listing;
  const int nb = call.nbeta;
  Set set;
  FArray<double, 1> up, down;
  FArray<double, 2> partials;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of PARMEST, G, W and PARTIALS in get_partials.", [&] {
        set = Set(n);
        up.allocate(n);
        down.allocate(n);
        partials.allocate(n, nb);
      }))
    return {};
  call.k = 1;
  f(call, set.parmest);
  for (int j = 1; j <= nb; ++j) {
    double& b = call.betast(j);
    // b is a reference into call.betast, which is how f sees the moved value. Copying saved back
    // avoids the rounding that adding and subtracting h could leave.
    const double saved = b;
    const double h = step_of(call.model->deltax, saved);
    b = saved + h;
    f(call, up);
    b = saved - h;
    f(call, down);
    b = saved;
    // With up 2.6, down 2.4 and h 0.1 the partial is 0.2 / 0.2 = 1. A NaN estimate affects its own
    // row here, and so only its own row and column of vcdmat.
    for (int i = 1; i <= n; ++i) partials(i, j) = (up(i) - down(i)) / (h + h);
  }
  set.vcdmat = sandwich(partials, call.v);
  // The set function left the reals of the last beta moved down.
  restore_estimates(call);
  return set;
}

double standard_error(double variance, double chat) {
  // std::max(0.0, NaN) returns 0, so without this test an undefined variance would come out as a
  // standard error of 0.
  if (std::isnan(variance)) return variance;
  return std::sqrt(std::max(0.0, variance) * chat);
}

namespace {
// C of the log-normal form for an estimate x with standard error se.
double lognormal_factor(double x, double se) {
  const double r = se / x;
  return sm::exprep(z95 * std::sqrt(std::max(0.0, std::log(std::max(1.0 + r * r, sm::minlog)))));
}
}  // namespace

// For est 100 and se 20 the ratio is 0.2 and C about 1.474, giving limits near 67.8 and 147.4.
Interval lognormal_interval(double est, double se) {
  const double C = lognormal_factor(est, se);
  return {est / C, est * C};
}

// est must lie strictly between 0 and 1, since est * (1 - est) is a divisor. For est 0.5 and se
// 0.1, C is about 2.19 and the limits are near 0.31 and 0.69.
Interval logit_interval(double est, double se) {
  const double C = sm::exprep(z95 * se / (est * (1.0 - est)));
  return {est / (est + C * (1.0 - est)), est / (est + (1.0 - est) / C)};
}

Interval symmetric_interval(double est, double se) { return {est - z95 * se, est + z95 * se}; }

// Only f is spread, so with a positive f the lower limit does not fall below the known count:
// known 50, f 20 and se 10 give limits near 57.9 and 100.5.
Interval closed_population_interval(double known, double f, double se) {
  const double C = f > 0.0 ? lognormal_factor(f, se) : 1.0;
  return {known + f / C, known + f * C};
}

void append_values(DerivedCall& call, DerivedDrawValues& values, int n, const SetFunction& f) {
  const int size = std::max(n, 0);
  call.set_size = size;
  FArray<double, 1> out(std::max(size, 1));
  f(call, out);
  // Starting at end() + 1 lays successive calls back to back, so their order is the layout of the
  // draw: after 12 elements, a block of 4 takes 13 to 16.
  DerivedDrawValues::Block block = values.block(values.end() + 1, size);
  for (int i = 1; i <= size; ++i) block(i) = out(i);
}

// The source elements must already be written, as they are read back from the same vector. A rate
// of 1 gives 0.
void append_logarithms(DerivedDrawValues& values, std::int64_t first, int n) {
  DerivedDrawValues::Block logs = values.block(values.end() + 1, std::max(n, 0));
  for (int i = 1; i <= n; ++i) logs(i) = std::log(values(first + i - 1));
}

void section_heading(base::Listing& listing) { listing.sectionhead("Estimates of Derived Parameters", 74, 2); }

void set_title(base::Listing& listing, const model::Model& model, std::string_view title) { listing.sectionhead(std::string(title) + model.name, 74, 1); }

namespace {
void write(base::Listing& listing, units::RecordBuilder& r) {
  if (!listing.sysvcm.write_record(r.bytes()))
    sm::error("Cannot write the variance-covariance file " + listing.sysvcm.name() + ".");
}
void values(base::Listing& listing, const char* tag, const FArray<double, 1>& v, int n) {
  units::RecordBuilder r;
  r.text(tag);
  for (int i = 1; i <= n; ++i) r.real64(v(i));
  write(listing, r);
}
}  // namespace

void print_derived(base::Listing& listing, char suffix, int n, Set& set, bool keep) {
  if (listing.sysvcm.is_open() && set.allocated()) {
    units::RecordBuilder head;
    head.text(std::string("DERIVED") + suffix).int32(n);
    write(listing, head);
    // Capping the count at the set's size keeps values() from reading past the vectors.
    const int m = std::max(0, std::min(n, set.size()));
    values(listing, "DERV PAR", set.parmest, m);
    values(listing, "DERV SE ", set.parmse, m);
    values(listing, "DERV LCI", set.parmlci, m);
    values(listing, "DERV UCI", set.parmuci, m);
    sm::matprt(listing, set.vcdmat);
  }
  // This happens even when no file is open, so a caller that still needs the estimates must pass
  // keep.
  if (!keep) set.release();
}

}  // namespace derived
