#pragma once
// Nodes and weights of Gauss quadrature rules, ∫ f(x)·w(x) dx ≈ Σ w_j·f(t_j),
// by the Golub-Welsch method: the nodes are the eigenvalues of the symmetric
// tridiagonal Jacobi matrix of the weight function's orthonormal polynomials
// and each weight is the zeroth moment times the squared first component of
// its normalised eigenvector. Arrays are plain doubles indexed from 1 in the
// descriptions below; the routines keep no state, allocate nothing, write no
// messages and leave raised floating-point flags (the underflow of the
// outermost weights of long rules) raised for the caller.
#include <cstdint>

namespace numerics {

// The weight functions.
//   kind 1  Legendre        1                    on (−1, 1)
//   kind 2  Chebyshev I     1/√(1 − x²)          on (−1, 1)
//   kind 3  Chebyshev II    √(1 − x²)            on (−1, 1)
//   kind 4  Hermite         exp(−x²)             on (−∞, ∞)
//   kind 5  Jacobi          (1 − x)^α·(1 + x)^β  on (−1, 1), α, β > −1
//   kind 6  Laguerre        exp(−x)·x^α          on (0, ∞),  α > −1
//
// gaussq: the n-point rule of `kind`, in t (nodes, ascending) and w (weights,
// summing to the zeroth moment ∫ w(x) dx). kpts 0 gives the Gauss rule,
// exact for polynomials of degree up to 2n − 1; kpts 1 prescribes the node
// endpts[0] (Gauss-Radau, degree 2n − 2); kpts 2 prescribes endpts[0] and
// endpts[1] (Gauss-Lobatto, degree 2n − 3); any other kpts is taken as 0.
// alpha is read by kinds 5 and 6, beta by kind 5, endpts only for kpts 1 and
// 2. b is n doubles of scratch.
//
// ierr (output) tells the caller whether the rule can be used:
//    0       success;
//   −1       kind is not 1..6;
//   −2       n < 1, or n < 2 with kpts 1 or 2;
//   −3, −4   alpha (kinds 5, 6), beta (kind 5) not above −1, or NaN;
//   −6       a prescribed end point that is not finite, or two equal ones;
//   1..n     the QL iteration did not converge for that eigenvalue: t and w
//            hold the iteration's state, unsorted and partly unconverged (a
//            NaN in the Jacobi matrix ends here, as from Lobatto end points
//            inside the interval, whose construction takes a negative root);
//   n + 1    converged, but a node or weight is not a finite number (the
//            zeroth moment or the recurrence overflowed, or a prescribed node
//            made the modified Jacobi matrix singular).
// With ierr < 0 nothing is written.
void gaussq(std::int32_t kind, std::int32_t n, double alpha, double beta, std::int32_t kpts,
            const double* endpts, double* b, double* t, double* w, std::int32_t& ierr);

// The Jacobi matrix of `kind` (diagonal a(1..n), off-diagonal b(1..n−1)) and
// the zeroth moment muzero. A kind outside 1..6, or n < 1, sets nothing.
// (Named with a trailing underscore because `class` is reserved in C++.)
void class_(std::int32_t kind, std::int32_t n, double alpha, double beta, double* b, double* a,
            double& muzero);

// For a Jacobi matrix of order n (diagonal a, off-diagonal b): the last
// component of δ solving (J′ − shift·I)·δ = e, where J′ is its leading block
// of order n − 1 and e the last unit vector, by forward elimination without
// pivoting. The prescribed nodes of the Radau and Lobatto rules are placed
// with it: the last row of J is changed so that shift becomes an eigenvalue.
double solve(double shift, std::int32_t n, const double* a, const double* b);

// Eigenvalues and first eigenvector components of the symmetric tridiagonal
// matrix with diagonal d(1..n) and off-diagonal e(1..n−1), by the implicit QL
// method with shifts. On entry z = (1, 0, …, 0); on return d holds the
// eigenvalues in ascending order and z the first components of the
// orthonormal eigenvectors in the same order; e is destroyed. ierr = 0, or
// the index l of the eigenvalue still unconverged after 30 QL steps, in
// which case d and z are left unsorted as the iteration had them.
void gausq2(std::int32_t n, double* d, double* e, double* z, std::int32_t& ierr);

}  // namespace numerics
