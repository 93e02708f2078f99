#pragma once
// The vector kernels of the decompositions: the level-1 BLAS operations they
// need, written here as plain loops over unit-stride vectors (every call in
// the library has stride 1).
//
// Why our own and not the system BLAS: an optimised BLAS chooses its kernels
// by processor at run time and sums in blocks whose order depends on them, so
// the decompositions, and every standard error printed from them, would
// change in the last bits from machine to machine. These loops add in index
// order, one element at a time, and the library is built without contraction
// (-ffp-contract=off) and without reassociation, so the compiler cannot fuse
// or reorder them either: the same input gives the same bits on every x86-64
// processor. The vectors are short (the order of an information matrix), so
// nothing is lost in speed.
//
// The results equal those of the reference BLAS, whose loops add in the same
// order; dnrm2 follows its scaled three-accumulator algorithm, which never
// overflows or underflows on the way to a representable norm.
namespace numerics::blas1 {

// x := a * x
void dscal(int n, double a, double* x);
// x <-> y
void dswap(int n, double* x, double* y);
// y := x
void dcopy(int n, const double* x, double* y);
// y := y + a * x
void daxpy(int n, double a, const double* x, double* y);
// The sum of the x(i) * y(i), i = 1..n in order.
double ddot(int n, const double* x, const double* y);
// The sum of the |x(i)|, i = 1..n in order.
double dasum(int n, const double* x);
// The Euclidean norm of x.
double dnrm2(int n, const double* x);
// The plane rotation (x(i), y(i)) := (c x(i) + s y(i), c y(i) - s x(i)).
void drot(int n, double* x, double* y, double c, double s);

}  // namespace numerics::blas1
