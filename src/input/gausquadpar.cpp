// The Gauss-Hermite rule of the random-effects data types.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/arrays.h"
#include "base/listing.h"
#include "base/runtime.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "numerics/gaussq.h"

namespace sm = status_module;

// Computes the Gauss-Hermite nodes and weights for data.nodes points, stores them in the data set
// and reports on the listing how well the calculation went. It brackets the numerical work with
// the floating-point flags: they are cleared, the rule is computed, and the flags are read back to
// choose the warnings. A raised flag also brings a table of flags, the ranges of both arrays and a
// count of weights lost to zero. Numerical trouble is only reported, so the arrays stay filled for
// later use. The node count must be set before the call.
void xmatrx_gausquadpar(base::Listing& listing, input::DataSet& data) {
  // Floating-point flags stay raised until cleared, so without this an overflow in earlier
  // arithmetic would be blamed on the quadrature.
  runtime::clear_fp_flags();
  const int n = data.nodes;
  // A data set gets its rule once. If either array exists already, the routine warns and leaves
  // both as they are, even if data.nodes has changed since.
  if (data.ghqv.allocated() || data.ghqw.allocated()) {
    listing.warnum("from memory allocation of GHQV and GHQW.", sm::already_allocated_status);
    listing.warn(sm::already_allocated_text);
    return;
  }
  data.ghqv.allocate(n);
  data.ghqw.allocate(n);
  // Scratch space for gaussq, one element per node, released on return.
  std::vector<double> work(static_cast<std::size_t>(n));
  // Fixed end points for gaussq; with the count of fixed nodes passed as 0 their values play no
  // part.
  const double endpts[2] = {0.0, 0.0};
  std::int32_t ierr = 0;
  // Hermite (kind 4): the weight exp(-x^2) on the whole line, no fixed nodes.
  numerics::gaussq(4, n, 0.0, 0.0, 0, endpts, work.data(), data.ghqv.data(), data.ghqw.data(), ierr);
  // A nonzero code is only a warning: the routine goes on, and the nodes and weights keep what
  // gaussq left in them.
  if (ierr != 0)
    listing.warnum("Gauss-Hermite coefficients may be inaccurate: their calculation did not converge.", ierr);

  // The flags are copied here, before any listing work, so the tests and the table below all
  // describe the state right after the calculation.
  const std::array<bool, 5> f = runtime::fp_flags();
  if (f[0]) listing.warn("Numerical overflow occurred during calculation of Gauss-Hermite coefficients.");
  if (f[1]) listing.warn("Divide by zero occurred during calculation of Gauss-Hermite coefficients.");
  if (f[3]) listing.warn("Numerical underflow occurred during calculation of Gauss-Hermite coefficients.");
  // The rule is symmetric about zero, so one half of the weights speaks for both tails. With 101
  // nodes half is 50, and the middle node, number 51, belongs to neither tail.
  const int half = n / 2;
  // Any of the first four flags brings the full report; the fifth is shown in the table but does
  // not bring it by itself.
  if (f[0] || f[1] || f[2] || f[3]) {
    listing.linchk(6);
    std::string table =
        ffmt::format("(/5x,a)", "IEEE flag status at end of calculation of Gauss-Hermite coefficients:");
    // Label and flag share the index k, so labels5 must stay in the same order as the array from
    // fp_flags.
    for (int k = 0; k < 5; ++k) table += ffmt::format("(5x,a,l)", sm::labels5[static_cast<std::size_t>(k)], f[static_cast<std::size_t>(k)]);
    table += ffmt::format("(5x)");
    listing.sysout.write(table);
    // Lowered again so that a later check of the flags does not report this calculation a second
    // time; the copy in f is unaffected.
    runtime::clear_fp_flags();
    auto [vmin, vmax] = std::minmax_element(data.ghqv.begin(), data.ghqv.end());
    auto [wmin, wmax] = std::minmax_element(data.ghqw.begin(), data.ghqw.end());
    listing.sysout.write(ffmt::list("MIN(GHQV)=", *vmin, "MAX(GHQV)=", *vmax));
    listing.sysout.write(ffmt::list("MIN(GHQW)=", *wmin, "MAX(GHQW)=", *wmax));
    // The weights are smallest at the outermost nodes, so those that underflowed to zero form a
    // run at the start of the array. The scan stops at the first nonzero weight or at the middle:
    // weights 0, 0, 0, 1e-300 give 3. The array counts from 1, hence zeros + 1.
    int zeros = 0;
    while (zeros < half && data.ghqw(zeros + 1) == 0.0) ++zeros;
    if (zeros != 0) {
      // Two lines, as the format writes them: the slash gives a blank one, then comes the message.
      listing.linchk(2);
      listing.sysout.put("(/5x,a,i0,a)", "There were ", zeros,
                     " Gauss-Hermite coefficients in each tail that were equal to zero from underflows.");
    }
  }
  int denormal = 0;
  // This count runs whether or not a flag was raised. Only the lower half is visited, so the
  // number reported is per tail.
  for (int k = 1; k <= half; ++k) {
    const double w = data.ghqw(k);
    // Zero is not a normal number either, so it is excluded explicitly; the zero weights have
    // their own count above. What is meant here are nonzero weights below about 2.2e-308, which a
    // double holds with fewer significant digits.
    if (w != 0.0 && !std::isnormal(w)) ++denormal;
  }
  if (denormal != 0) {
    listing.linchk(2);
    listing.sysout.put("(/5x,a,i0,a)", "There were ", denormal,
                   " Gauss-Hermite coefficients in each tail that were denormal values.");
  }
}
