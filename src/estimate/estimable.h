#pragma once
// The number of estimable parameters, read from the singular values of the
// information matrix of the free betas, and the variance-covariance matrix of
// the betas formed through the same decomposition.
//
// Order of calls in an estimation pass (the pass owns every array):
//   1. varmat(nbeta, h, cellpr, betast, parm, beta, design), then
//      unpack_packed(nbeta, h, vcmat) and the "To compute VC matrix" line;
//   2. counts = estmat_count_parameters(model, nbeta, vcmat, maxg, numpar, s, umat, v)
//      (vcmat is destroyed; s, umat, v are kept for step 4);
//   3. the fit statistics with K = counts.estimated, then
//      estmat_loop_handoff(loop_reference, nbeta, counts.estimated);
//   4. estmat_vc_of_betas(model, nbeta, vcmat, s, umat, v, estimable): vcmat becomes
//      the variance-covariance matrix of all betas, v that of the free betas.
// With the RDVC= read-back none of this runs.
#include "base/listing.h"
#include "base/farray.h"
#include "base/model_settings.h"
#include "model/model_object.h"
#include "base/timing_module.h"

// The symmetric n x n matrix of a packed upper triangle (row by row:
// (1,1), (1,2), ..., (1,n), (2,2), ...), into a new full matrix.
void unpack_packed(int n, const FArray<double, 1>& packed, FArray<double, 2>& full);

// The two largest ratios r(i) = s(i) / s(i+1) of successive singular values,
// i = 1 .. n-1, taken in order. Both start as r(1) at position 1. A later
// ratio strictly greater than the largest pushes the largest down to the next
// largest; otherwise one strictly greater than the next largest replaces it.
// Ties keep the earlier position; a ratio that is not a number (zero over
// zero) replaces nothing; a positive value over zero is an infinite gap,
// also when the decomposition left that zero with a negative sign.
struct GapScan {
  int max_pos = 1;
  double max_ratio = 0.0;
  int next_pos = 1;
  double next_ratio = 0.0;
};
GapScan gap_scan(const FArray<double, 1>& s, int n);  // n >= 2

// The count the gaps give: n when the largest ratio is below the threshold;
// otherwise the smaller of the two positions when the next largest ratio is
// above the threshold as well; otherwise the position of the largest.
int gap_count(const GapScan& scan, int n, double threshold);

// Singular values s(1..n) strictly greater than the threshold.
int threshold_count(const FArray<double, 1>& s, int n, double threshold);

// Decomposes the information matrix and counts the estimable parameters,
// with the listing lines of the counts.
//   nbeta   free betas; below 1 only the two count lines are written, with 0
//   vcmat   nbeta x nbeta information matrix of the free betas (full,
//           symmetric, internal scale); destroyed by the decomposition
//   maxg    largest absolute gradient component at the optimum
//   numpar  the NUMPAR option, 0 when not given; else it is both counts
//   s       out: the nbeta singular values, decreasing
//   umat    out: the left singular vectors
//   v       out: the right singular vectors, TRANSPOSED (row k is vector k)
//   clock   the pass's phase clock: started before the decomposition and
//           again after its timing line (the next phase ends at the timing
//           line of the parameter estimates)
// Returns the gap count and the count of estimated parameters (the
// threshold count, the gap count when maxg is below 2^-23, or NUMPAR), both
// 0 without free betas or without the decomposition.
struct ParameterCounts {
  int gap = 0;
  int estimated = 0;  // historically `npargmaxest`
};
ParameterCounts estmat_count_parameters(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 2>& vcmat, double maxg, int numpar,
                                        FArray<double, 1>& s, FArray<double, 2>& umat, FArray<double, 2>& v,
                                        timing_module::PhaseClock& clock);

// After the fit statistics: a LOOP reference count that still equals nbeta
// becomes the count of estimated parameters.
void estmat_loop_handoff(int& loop_reference, int nbeta, int estimated);

// The variance-covariance matrix of the betas, U * diag(1/s) * V' with the
// arrays that estmat_count_parameters left (for the symmetric information
// matrix this is its inverse).
//   vcmat      out: the matrix of all model.ncovs_nlbetas betas when
//              some are fixed (rows and columns of fixed betas 0, placed by
//              model.bindex), else the nbeta x nbeta matrix
//   s, umat    released
//   v          out: the nbeta x nbeta matrix of the free betas
//   estimable  out: nbeta flags, 0 for a free beta that lies in the span of a
//              singular vector whose singular value is zero, 1 otherwise
// A singular value of zero (either sign), or one so small that its
// reciprocal overflows, is left out of the sum instead of giving an infinite
// quotient: 0 times infinity would make every element not a number. The
// betas it touches are flagged; their variances are those of the
// pseudo-inverse and mean nothing. Returns the number of values left out.
// Without an allocated s (the decomposition could not be made) every
// element is set to not-a-number, so that no variance passes for known.
int estmat_vc_of_betas(base::Listing& listing, const model::Model& model, int nbeta, FArray<double, 2>& vcmat, FArray<double, 1>& s, FArray<double, 2>& umat,
                       FArray<double, 2>& v, FArray<int, 1>& estimable);
