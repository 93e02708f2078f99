#pragma once
// QR factorisation with column pivoting, least squares and the singular value
// decomposition, in the calling form of the LINPACK routines they reproduce:
// column-major double arrays addressed by a pointer and a leading dimension,
// 32-bit sizes, a `job` code that selects what is computed and an integer
// status. The routines allocate nothing, keep nothing between calls and write
// no messages; every vector operation is one of the level-1 kernels of
// numerics/blas1.h, so the results do not depend on the machine's BLAS.
// Floating-point exceptions raised inside stay raised for the caller.
//
// Element (i, j) of a matrix a with leading dimension lda (i, j from 1) is
// a[(i - 1) + (j - 1) * lda]; vectors are indexed from 1 in the comments.

namespace numerics {

// Householder QR factorisation of the n x p matrix x (leading dimension ldx):
// on return R lies on and above the diagonal of rows 1..min(n, p), and the
// reflections lie below it with their leading elements in qraux (p doubles).
// job 0: no pivoting, jpvt and work are not referenced (a single dummy
// element may be passed). Any other job: column pivoting on the reduced
// column norms; on entry jpvt(j) > 0 keeps column j among the leading
// columns, < 0 among the trailing ones, 0 leaves it free; on return jpvt(l)
// is the input index of the column now at position l. work holds p doubles
// of scratch.
void dqrdc(double* x, int ldx, int n, int p, double* qraux, int* jpvt, double* work, int job);

// Applies the factorisation left by dqrdc (x, qraux; n as given to dqrdc) to
// the n-vector y. job, as decimal digits abcde: a != 0 gives Q*y in qy;
// job mod 10000 != 0 gives Q'*y in qty; c != 0 the least-squares coefficients
// b (k of them) of y on the first k columns; d != 0 the residual rsd; e != 0
// the fitted vector xb. Arrays not requested are not referenced. y may share
// storage with qty or qy, and qty with one of b, rsd, xb.
// info: 0; or, when b is requested and R(j, j) is exactly zero for some
// j <= k, the largest such j (b(j+1..k) solved, b(1..j) partly reduced).
// k must lie in 1..min(n, p). A k below 1 is refused with info = -4 and
// nothing written. A k above n is bounded to n: the coefficients of the
// first n columns are solved and b(n+1..k) are set to 0, a basic solution of
// the underdetermined problem. (p is not passed: a k above p but not above n
// cannot be seen and remains the caller's duty.)
// x is read only, but each x(j, j) is replaced by qraux(j) while reflection
// j is applied and restored afterwards: nobody else may use x during the call.
void dqrsl(double* x, int ldx, int n, int k, const double* qraux, const double* y, double* qy,
           double* qty, double* b, double* rsd, double* xb, int job, int& info);

// Singular value decomposition X = U * diag(s) * V' of the n x p matrix x
// (destroyed). s holds min(n + 1, p) doubles, e p doubles, work n doubles.
// job, as decimal digits ab: a = 1 forms all n left vectors in u (n x n),
// a >= 2 the first min(n, p) of them; b != 0 forms the p right vectors in v
// (p x p). u and v are not referenced when not requested. u may be x when
// n <= p (or only min(n, p) left vectors are asked for), v may be x when
// p <= n.
// On success info = 0 and s(1) >= s(2) >= ... >= s(min(n, p)) >= 0 (a
// negative zero may stand for an exactly zero value). info > 0 when the
// iteration stopped with an unreduced bidiagonal block of order info (after
// 30 QR sweeps in a row without a converged value): s(info+1..) and their
// vectors are right, s(1..info) and e(1..info-1) hold the block. A NaN in x
// always ends that way, also where the sweeps alone would loop for ever or
// would let a NaN pass as a converged value.
void dsvdc(double* x, int ldx, int n, int p, double* s, double* e, double* u, int ldu, double* v,
           int ldv, double* work, int job, int& info);

// The plane rotation that dsvdc uses: for the pair (a, b) it returns
// c = a/r and s = b/r in c and s and r in a, where r = +-sqrt(a^2 + b^2)
// takes the sign of a when |a| > |b| and of b otherwise, computed as
// (|a| + |b|) * sqrt((a/(|a|+|b|))^2 + (b/(|a|+|b|))^2); a = b = 0 gives
// r = 0, c = 1, s = 0. b is left unchanged.
void rotation(double& a, double b, double& c, double& s);

}  // namespace numerics
