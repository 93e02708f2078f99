#pragma once
// Cholesky factorisation A = RᵀR of a symmetric positive definite matrix, its
// reciprocal condition estimate, determinant and inverse, in LINPACK's
// calling form: `a` is column-major with leading dimension `lda` (lda >= n);
// only its upper triangle is read or written, the strictly lower triangle is
// never touched. The routines keep no state, allocate nothing, write no
// messages and leave raised floating-point flags raised for the caller.
#include <cstdint>

namespace numerics {

// Factors A in place: the upper triangle of `a` becomes R, with a positive
// diagonal. info = 0 on success; info = j > 0 when column j fails: its pivot
// a(j,j) − Σ r(k,j)² is not positive, or is not a finite number (a NaN or an
// infinity anywhere in columns 1..j of the upper triangle ends up there), so
// a non-finite matrix is never reported as factored. On failure columns
// 1..j−1 hold R, column j above the diagonal holds the values computed for
// it, and a(j,j) and the later columns are unchanged.
void dpofa(double* a, std::int32_t lda, std::int32_t n, std::int32_t& info);

// The 1-norm of A (from its upper triangle), the factorisation of dpofa, then
// rcond, an estimate of 1/(‖A‖₁·‖A⁻¹‖₁) (never below the true value, apart
// from rounding). z (n doubles) returns a vector of 1-norm 1 with
// ‖A·z‖₁ = rcond·‖A‖₁: nearly a null vector when A is nearly singular.
// On info ≠ 0 rcond is not assigned and z holds the column sums |a| of A.
// n = 0 gives info 0 and rcond 0.
void dpoco(double* a, std::int32_t lda, std::int32_t n, double& rcond, double* z,
           std::int32_t& info);

// From the factor R of dpofa or dpoco: with job/10 ≠ 0 the determinant of A,
// det[0]·10^det[1] with 1 ≤ det[0] < 10 or det[0] = 0 (det[1] a whole number);
// with job%10 ≠ 0 the upper triangle of A⁻¹ replaces R. job 11: both; 1: the
// inverse; 10: the determinant; det is written only when the determinant is
// formed. A diagonal element of R that is infinite or NaN stops the
// determinant with det[0] set to that non-finite product (det[1] keeps the
// exponent reached), so the caller sees it; the scaling never loops.
void dpodi(double* a, std::int32_t lda, std::int32_t n, double* det, std::int32_t job);

}  // namespace numerics
