#pragma once
// status_module: diagnostic prints of arrays, the matrix rows of the
// variance-covariance file and identity matrices.
#include <cstdint>
#include <string_view>

#include "base/farray.h"

namespace base {
class Listing;
}  // namespace base

namespace status_module {

// ---- matrix printing, variance-covariance rows, identity matrices ----------
// Writes one record per row of the matrix to sysvcm, which must be open for
// writing: the 8-character label "ROW " and the row number right-justified in
// 4 characters (only its first 4 digits when it has more), then the row's
// values as little-endian IEEE doubles. A failed write ends the run.
void matprt(base::Listing& listing, const FArray<double, 2>& matrix);

// Diagnostic prints of an array of rank 0 to 3 on the listing, with row and
// column numbers counted from 1; no line count and no screen copy. fmt is
// one edit descriptor, cut to 10 characters: F, E, D, ES, EN or G with a
// width and decimals ("f10.6", "g10.2") for reals, I with a width ("i10")
// for integers. Absent or blank: "f10.6" for reals, "i10" for integers.
// Another text ends the run. A rank above 3 does not compile.
void integer_matrix(base::Listing& listing, std::int32_t a, std::string_view fmt = {});
void integer_matrix(base::Listing& listing, const FArray<std::int32_t, 1>& a, std::string_view fmt = {});
void integer_matrix(base::Listing& listing, const FArray<std::int32_t, 2>& a, std::string_view fmt = {});
void integer_matrix(base::Listing& listing, const FArray<std::int32_t, 3>& a, std::string_view fmt = {});
void real32_matrix(base::Listing& listing, float a, std::string_view fmt = {});
void real32_matrix(base::Listing& listing, const FArray<float, 1>& a, std::string_view fmt = {});
void real32_matrix(base::Listing& listing, const FArray<float, 2>& a, std::string_view fmt = {});
void real32_matrix(base::Listing& listing, const FArray<float, 3>& a, std::string_view fmt = {});
void real64_matrix(base::Listing& listing, double a, std::string_view fmt = {});
void real64_matrix(base::Listing& listing, const FArray<double, 1>& a, std::string_view fmt = {});
void real64_matrix(base::Listing& listing, const FArray<double, 2>& a, std::string_view fmt = {});
void real64_matrix(base::Listing& listing, const FArray<double, 3>& a, std::string_view fmt = {});
void real128_matrix(base::Listing& listing, __float128 a, std::string_view fmt = {});
void real128_matrix(base::Listing& listing, const FArray<__float128, 1>& a, std::string_view fmt = {});
void real128_matrix(base::Listing& listing, const FArray<__float128, 2>& a, std::string_view fmt = {});
void real128_matrix(base::Listing& listing, const FArray<__float128, 3>& a, std::string_view fmt = {});
void real10_matrix(base::Listing& listing, long double a, std::string_view fmt = {});
void real10_matrix(base::Listing& listing, const FArray<long double, 1>& a, std::string_view fmt = {});
void real10_matrix(base::Listing& listing, const FArray<long double, 2>& a, std::string_view fmt = {});
void real10_matrix(base::Listing& listing, const FArray<long double, 3>& a, std::string_view fmt = {});

template <int R>
concept print_rank_refused = R > 3;
template <class T, int R>
  requires print_rank_refused<R>
void integer_matrix(base::Listing&, const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}
template <class T, int R>
  requires print_rank_refused<R>
void real32_matrix(base::Listing&, const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}
template <class T, int R>
  requires print_rank_refused<R>
void real64_matrix(base::Listing&, const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}
template <class T, int R>
  requires print_rank_refused<R>
void real128_matrix(base::Listing&, const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}
template <class T, int R>
  requires print_rank_refused<R>
void real10_matrix(base::Listing&, const FArray<T, R>&, std::string_view = {}) {
  static_assert(R <= 3, "print_matrix: only rank 0..3 is handled for now.");
}

// A new identity matrix (1 on the diagonal, 0 elsewhere, bounds 1..n) whose
// order n is the extent of the first dimension of `like` (0 when it has no
// storage). Safe to call from worker threads. When the memory cannot be had
// the run ends after the allocation warnings.
namespace idmatrix_detail {
FArray<double, 2> real_identity(base::Listing& listing, int n);
FArray<std::int32_t, 2> integer_identity(base::Listing& listing, int n);
}  // namespace idmatrix_detail
template <class T>
FArray<double, 2> real_idmatrix(base::Listing& listing, const FArray<T, 2>& like) {
  return idmatrix_detail::real_identity(listing, like.extent(1));
}
template <class T>
FArray<std::int32_t, 2> integer_idmatrix(base::Listing& listing, const FArray<T, 2>& like) {
  return idmatrix_detail::integer_identity(listing, like.extent(1));
}

}  // namespace status_module
