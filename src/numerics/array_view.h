#pragma once
// Views of a caller's arrays in the numerical library's calling form: plain
// double arrays, column-major with an explicit leading dimension, indexed
// from 1 as the algorithms are written. The routines never own or allocate
// storage; the views only spare every loop the hand-shifted index. The
// checked build tests each index against the extent the routine was given.
#include <cstddef>
#include <cstdint>

#include "base/farray.h"

namespace numerics::detail {

template <class T>
class VectorView {
 public:
  VectorView(T* p, std::int32_t n) : p_(p), n_(n) {}
  T& operator()(int i) const {
#ifdef VORL_BOUNDS_CHECK
    if (i < 1 || i > n_) farray_bounds_fault(0, i, 1, n_);
#endif
    return p_[i - 1];
  }
  // Start of the elements from i on, for the BLAS kernels; i may be one past
  // the end when the kernel is asked for no element.
  T* from(int i) const {
#ifdef VORL_BOUNDS_CHECK
    if (i < 1 || i > n_ + 1) farray_bounds_fault(0, i, 1, n_);
#endif
    return p_ + (i - 1);
  }

 private:
  T* p_;
  std::int32_t n_;
};

// Rows and columns 1..n of an array with leading dimension lda.
class MatrixView {
 public:
  MatrixView(double* p, std::int32_t lda, std::int32_t n) : p_(p), lda_(lda), n_(n) {
#ifdef VORL_BOUNDS_CHECK
    if (n > 0 && lda < n) farray_bounds_fault(0, n, 1, lda);
#endif
  }
  double& operator()(int i, int j) const {
#ifdef VORL_BOUNDS_CHECK
    if (i < 1 || i > n_) farray_bounds_fault(0, i, 1, n_);
    if (j < 1 || j > n_) farray_bounds_fault(1, j, 1, n_);
#endif
    return p_[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * lda_];
  }
  // Column j from row 1, for the BLAS kernels.
  double* col(int j) const { return &(*this)(1, j); }

 private:
  double* p_;
  std::int32_t lda_;
  std::int32_t n_;
};

}  // namespace numerics::detail
