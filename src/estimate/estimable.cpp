// The number of estimable parameters and the variance-covariance matrix of
// the betas, from one singular value decomposition of the information matrix.
#include "estimate/estimable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/listing.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "base/timing_module.h"
#include "base/allocation.h"
#include "model/data_module.h"
#include "numerics/linpack.h"

namespace sm = status_module;
namespace dm = data_module;

// A negative n gives an empty matrix. For n = 3, packed(5) lands in (2,3) and (3,2).
void unpack_packed(int n, const FArray<double, 1>& packed, FArray<double, 2>& full) {
  full.allocate(std::max(n, 0), std::max(n, 0));
  int m = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      ++m;
      full(i, j) = packed(m);
      full(j, i) = packed(m);
    }
}

namespace {
// The decomposition may leave a negative zero for a value that is exactly
// zero; it is a zero here too, so that it makes an infinite gap and not a
// negatively infinite ratio that no gap could ever be.
double ratio(double a, double b) { return std::fabs(a) / std::fabs(b); }
}  // namespace

// Reads s(2) at once, hence the need for two values. For s = (100, 50, 0.5, 0.001) the ratios are
// 2, 100 and 500: 100 first displaces 2, then 500 displaces 100, leaving 500 at position 3 and 100
// at position 2.
GapScan gap_scan(const FArray<double, 1>& s, int n) {
  GapScan g;
  g.max_ratio = ratio(s(1), s(2));
  g.next_ratio = g.max_ratio;
  for (int i = 2; i <= n - 1; ++i) {
    const double r = ratio(s(i), s(i + 1));
    if (r > g.max_ratio) {
      g.next_ratio = g.max_ratio;
      g.next_pos = g.max_pos;
      g.max_ratio = r;
      g.max_pos = i;
    } else if (r > g.next_ratio) {
      g.next_ratio = r;
      g.next_pos = i;
    }
  }
  return g;
}

// A gap at position k means that the k values before it count. With ratios 500 at 3 and 100 at 2
// and n = 4, a threshold of 1000 gives 4, one of 200 gives 3 and one of 50 gives 2.
int gap_count(const GapScan& scan, int n, double threshold) {
  if (scan.max_ratio < threshold) return n;
  if (scan.next_ratio > threshold) return std::min(scan.max_pos, scan.next_pos);
  return scan.max_pos;
}

int threshold_count(const FArray<double, 1>& s, int n, double threshold) {
  int count = 0;
  for (int i = 1; i <= n; ++i)
    if (s(i) > threshold) ++count;
  return count;
}

namespace {

// A count line, on the listing and the screen copy.
void count_line(base::Listing& listing, const model::Model& model, const std::string& text, int count) {
  listing.linchk(1);
  const std::string tail(10, ' ');
  listing.sysout.put("(1x,a,a,a,i0,a)", text, model.name, " = ", count, tail);
  listing.syscrn.put("(1x,a,a,a,i0,a)", text, model.name, " = ", count, tail);
}

}  // namespace

ParameterCounts estmat_count_parameters(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 2>& vcmat, double maxg, int numpar,
                                        FArray<double, 1>& s, FArray<double, 2>& umat, FArray<double, 2>& v,
                                        timing_module::PhaseClock& clock) {
  // Both counts stay 0 when there are no free betas or the arrays cannot be allocated. Being
  // equal, they then raise no warning about differing methods.
  int gap = 0;
  int estimated = 0;
  if (nbeta >= 1) {
    clock.start();
    FArray<double, 1> e, work;
    const bool have = status_module::allocate_or_warn(listing, "from memory allocation of SVD arrays.", [&] {
      s.allocate(nbeta);
      e.allocate(nbeta);
      v.allocate(nbeta, nbeta);
      umat.allocate(nbeta, nbeta);
      work.allocate(nbeta);
    });
    if (!have) {
      // Nothing can be counted or inverted without the decomposition; the
      // counts stay 0 and the inversion reports unknown variances.
      s.deallocate();
      umat.deallocate();
      v.deallocate();
    } else {
      int info = 0;
      // Job 11 asks for the full set of left and right singular vectors, which estmat_vc_of_betas
      // needs later. A nonzero info means that some singular values did not converge; it is only
      // warned about, and the counting goes on.
      numerics::dsvdc(vcmat.data(), nbeta, nbeta, nbeta, s.data(), e.data(), umat.data(), nbeta, v.data(), nbeta,
                      work.data(), 11, info);
      if (info != 0) listing.warnum("returned from DSVDC.", info);
      e.deallocate();
      // Transposes v in place. The inner loop starts at i + 1 because visiting both halves would
      // swap each pair twice and undo the work.
      for (int i = 1; i <= nbeta; ++i)
        for (int j = i + 1; j <= nbeta; ++j) std::swap(v(i, j), v(j, i));

      listing.linchk(nbeta / 5 + 2);
      listing.sysout.put("(1x,a,a,a)", "S Vector ", model.name, ":");
      listing.sysout.put("(1x,5g14.7)", s.storage());

      const auto t = clock.end_timing();
      listing.linchk(1);
      listing.sysout.put("(1x,9a)", "To invert VC matrix, CPU Time was ", t[0], " ", t[1], " and System Time was ", t[2],
                     " ", t[3], ".");
      listing.syscrn.put("(1x,9a)", "To invert VC matrix, CPU Time was ", t[0], " ", t[1], " and System Time was ", t[2],
                     " ", t[3], ".");
      // This second start times the next phase, which ends in estmat_real_records_and_derived.
      clock.start();

      // A given NUMPAR overrides both methods, so the counts agree and no gap or threshold line is
      // written.
      if (numpar != 0) {
        gap = numpar;
        estimated = numpar;
      } else {
        // With one or two betas there are too few ratios to compare, so the gap method counts them
        // all.
        if (nbeta >= 3) {
          const GapScan g = gap_scan(s, nbeta);
          gap = gap_count(g, nbeta, sm::ratiothresh);
          listing.linchk(1);
          listing.sysout.put("(1x,a,1pg0.4,a,1x,'(',i0,'/',i0,')',a,1pg0.4,a,1x,'(',i0,'/',i0,')',a,1pg0.4)",
                         "Ratio Threshold = ", sm::ratiothresh, " Max Gap", g.max_pos, g.max_pos + 1, " = ",
                         g.max_ratio, " Next Max Gap", g.next_pos, g.next_pos + 1, " = ", g.next_ratio);
        } else {
          gap = nbeta;
        }
        count_line(listing, model, "Gap Method for Num. of Estimated Parameters ", gap);

        // 2^-23, the single-precision epsilon: a gradient this small gives no
        // threshold worth counting against.
        if (maxg < 1.1920928955078125e-7) {
          estimated = gap;
        } else {
          // For maxg = 0.05 the threshold is 0.1, and singular values 5, 0.3 and 0.02 give a count
          // of 2.
          const double threshold = 2.0 * maxg;
          listing.linchk(1);
          listing.sysout.put("(1x,a)", "Threshold " + model.name + " = " + sm::adjustl(listing.f14(threshold)) +
                                       std::string(10, ' '));
          estimated = threshold_count(s, nbeta, threshold);
        }
      }
    }
  }

  count_line(listing, model, "Numerical Threshold Method for Num. of Estimated Parameters ", estimated);
  // The larger count is listed here, but the two are returned separately: the caller passes the
  // threshold count to the LOOP reference, and estmat_singular_beta takes the smaller.
  count_line(listing, model, "Number of Estimated Parameters ", std::max(estimated, gap));
  if (gap != estimated) {
    listing.warn("Number of parameters estimated from gap method (=" + sm::adjustfmt(gap) + ") and threshold method (=" +
             sm::adjustfmt(estimated) + ") differ.  Inspect full output.");
    listing.linchk(nbeta / 5 + 2);
    listing.sysout.put("(1x,a,a,a)", "Ratios of S Vector ", model.name, ":");
    if (s.allocated()) {
      std::vector<ffmt::Item> triples;
      // Each ratio goes out as two positions and a value, such as 1/2 and then 2/3, five to a
      // line.
      for (int i = 2; i <= nbeta; ++i) {
        triples.emplace_back(i - 1);
        triples.emplace_back(i);
        triples.emplace_back(ratio(s(i - 1), s(i)));
      }
      listing.sysout.write(ffmt::format_items("(5(3x,i0,'/',i0,2x,g14.7))", triples));
    }
  }
  return {gap, estimated};
}

// With a reference and nbeta of 10 and 7 estimated, the reference drops to 7, so the procedure may
// go on fixing betas until fewer than 7 are free. A reference that differs from nbeta is left
// alone.
void estmat_loop_handoff(int& loop_reference, int nbeta, int estimated) {
  if (loop_reference == nbeta) loop_reference = estimated;
}

int estmat_vc_of_betas(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 2>& vcmat, FArray<double, 1>& s, FArray<double, 2>& umat,
                       FArray<double, 2>& v, FArray<int, 1>& estimable) {
  if (nbeta < 1) return 0;
  estimable.allocate(nbeta);
  estimable.fill(1);
  // The product below adds into vcmat, so it relies on this allocation starting at zero.
  vcmat.allocate(nbeta, nbeta);
  int left_out = 0;
  // An unallocated s is how estmat_count_parameters signals that there was no decomposition.
  if (!s.allocated()) {
    vcmat.fill(std::numeric_limits<double>::quiet_NaN());
    v = vcmat;
  } else {
    // The reciprocal of a value below this overflows to infinity.
    constexpr double smallest_invertible = 1.0 / std::numeric_limits<double>::max();
    // Components of a singular vector below the square root of the double
    // epsilon are rounding noise of the decomposition, not a share of a beta.
    constexpr double negligible_component = 1.4901161193847656e-08;
    // Each left vector is scaled by its reciprocal singular value, or zeroed to drop its term.
    // With s = (4, 0) and unit vectors, the result is diag(0.25, 0), beta 2 is flagged and
    // left_out is 1.
    for (int j = 1; j <= nbeta; ++j) {
      if (std::fabs(s(j)) < smallest_invertible) {
        ++left_out;
        for (int i = 1; i <= nbeta; ++i) {
          // Row j of v is singular vector j, so v(j, i) is the share of beta i in it. Flags only
          // go from 1 to 0, so a later vector cannot clear one.
          if (std::fabs(v(j, i)) > negligible_component) estimable(i) = 0;
          umat(i, j) = 0.0;
        }
      } else {
        for (int i = 1; i <= nbeta; ++i) umat(i, j) /= s(j);
      }
    }
    s.deallocate();
    // v holds the transposed right vectors: vcmat = umat * v.
    for (int j = 1; j <= nbeta; ++j)
      for (int l = 1; l <= nbeta; ++l) {
        const double b = v(l, j);
        for (int i = 1; i <= nbeta; ++i) vcmat(i, j) += umat(i, l) * b;
      }
    umat.deallocate();
    // v keeps the matrix of the free betas, because vcmat may be replaced below by the larger one
    // of all betas.
    v = vcmat;
  }

  const int all = model.ncovs_nlbetas;
  if (nbeta < all) {
    FArray<double, 2> vcrmat;
    if (!status_module::allocate_or_warn(listing, "from memory allocation of VCRMAT.", [&] { vcrmat.allocate(all, all); }))
      return left_out;
    // One element is read for each pair and written to both halves, so the result is exactly
    // symmetric even if rounding made the product slightly uneven.
    for (int i = 1; i <= all; ++i)
      for (int j = 1; j <= i; ++j) {
        const int bi = model.bindex(i), bj = model.bindex(j);
        // With bindex (1,0,2), element (3,1) comes from vcmat(1,2), while row and column 2 stay
        // zero because that beta is fixed.
        const double x = bi > 0 && bj > 0 ? vcmat(bj, bi) : 0.0;
        vcrmat(j, i) = x;
        vcrmat(i, j) = x;
      }
    vcmat = std::move(vcrmat);
  }
  return left_out;
}
