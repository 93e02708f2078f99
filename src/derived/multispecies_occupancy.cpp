// The community states of multi-species occupancy as a derived set.
#include "derived/multispecies_occupancy.h"

#include <algorithm>

#include "base/dimensions.h"
#include "base/fortran_format.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "derived/derived_sets.h"
#include "derived/occupancy.h"
#include "input/data_set.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

// Computes the probability of each community state in each group, then either prints and records
// it as a set or stores it as the values of one draw. Both paths take their numbers from
// multiocc_psi, so they share one order: all states of group 1, then those of group 2. The printed
// path obtains the estimates and their covariance through get_partials before it fills in the
// errors and limits; the draw path calls the function directly and needs neither.
std::string community_state_label(int j, int n) {
  std::string label = "Psi";
  // Bit s - 1 can be tested only up to s = 31, since a longer shift would overrun a 32-bit int.
  // With n = 3 and j = 6, j - 1 is 5 (binary 101), giving "Psi101".
  for (int s = 1; s <= n; ++s) label += (s <= 31 && (((j - 1) >> (s - 1)) & 1) != 0) ? '1' : '0';
  return label;
}

std::string community_state_row(int g, const std::string& label, const std::string& est, const std::string& se,
                                const std::string& lower, const std::string& upper) {
  // Group and label take columns 1 to 20 when the label has at most 14
  // characters (11 species); a longer one is followed directly by the numbers.
  if (label.size() <= 14) return ffmt::format("(1x,i4,1x,a,T21,4(2x,a14))", g, label, est, se, lower, upper);
  return ffmt::format("(1x,i4,1x,a,4(2x,a14))", g, label, est, se, lower, upper);
}

void multispecies_occupancy_sets(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, n = data.nspeciesocc;
  const int M = 1 << n;
  const int size = G * M;
  call.set_size = size;
  section_heading(listing);
  set_title(listing, *call.model, "Occupancy Estimates (psi) of ");
  listing.linchk(G + 6);
  listing.sysout.put("(58x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Grp. Parm.            Estimate        Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('-'),1x,15('-'),4(2x,'--------------'))");
  // The lambda supplies the design, because a set function takes only the call and the output.
  Set set = get_partials(call, size, [](DerivedCall& c, FArray<double, 1>& out) { multiocc_psi(c, out, c.data.fdesign); });
  if (set.allocated()) {
    for (int g = 1; g <= G; ++g)
      for (int j = 1; j <= M; ++j) {
        const int i = (g - 1) * M + j;
        const double est = set.parmest(i);
        // Scaled by c-hat both in the table and in the records.
        const double se = standard_error(set.vcdmat(i, i), call.chat);
        set.parmse(i) = se;
        const Interval iv = logit_interval(est, se);
        set.parmlci(i) = iv.lower;
        set.parmuci(i) = iv.upper;
        listing.linchk(1);
        listing.sysout.write(community_state_row(g, community_state_label(j, n), listing.f14(est), listing.f14(se),
                                             listing.f14(iv.lower), listing.f14(iv.upper)));
      }
  }
  print_derived(listing, ' ', size, set);
}

void multispecies_occupancy_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int size = data.ngrps * (1 << data.nspeciesocc);
  call.set_size = size;
  // One element is kept even when there are no values, so the array is never empty.
  FArray<double, 1> v(std::max(size, 1));
  multiocc_psi(call, v, call.data.fdesign);
  DerivedDrawValues::Block states = values.block(1, size);
  for (int i = 1; i <= size; ++i) states(i) = v(i);
}

}  // namespace derived
