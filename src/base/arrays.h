#pragma once
// Release and resize of the program's arrays.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/farray.h"
#include "base/records.h"

namespace status_module {

// The statuses and texts of the two allocation failures the warnings report.
inline constexpr int no_memory_status = 5020;
inline constexpr const char* no_memory_text = "Insufficient virtual memory";
inline constexpr int already_allocated_status = 5014;
inline constexpr const char* already_allocated_text = "Attempt to allocate an allocated object";

// Releases an array that holds storage (records with everything they own);
// an array without storage is left alone. The name is
// the caller's name of the array; releasing cannot fail, so it is never shown.
template <class T, int R>
void free_array(FArray<T, R>& a, std::string_view /*name*/) {
  if (!a.allocated()) return;
  a.deallocate();
}

inline void character_free1(FArray<Cell2, 1>& a, std::string_view n) { free_array(a, n); }
inline void character_free2(FArray<Cell2, 2>& a, std::string_view n) { free_array(a, n); }
inline void real16_free1(FArray<__float128, 1>& a, std::string_view n) { free_array(a, n); }
inline void real16_free2(FArray<__float128, 2>& a, std::string_view n) { free_array(a, n); }
inline void real16_free3(FArray<__float128, 3>& a, std::string_view n) { free_array(a, n); }
inline void real16_free4(FArray<__float128, 4>& a, std::string_view n) { free_array(a, n); }
inline void real8_free1(FArray<double, 1>& a, std::string_view n) { free_array(a, n); }
inline void real8_free2(FArray<double, 2>& a, std::string_view n) { free_array(a, n); }
inline void real8_free3(FArray<double, 3>& a, std::string_view n) { free_array(a, n); }
inline void real8_free4(FArray<double, 4>& a, std::string_view n) { free_array(a, n); }
inline void real4_free1(FArray<float, 1>& a, std::string_view n) { free_array(a, n); }
inline void real4_free2(FArray<float, 2>& a, std::string_view n) { free_array(a, n); }
inline void real4_free3(FArray<float, 3>& a, std::string_view n) { free_array(a, n); }
inline void real4_free4(FArray<float, 4>& a, std::string_view n) { free_array(a, n); }
inline void integer_free1(FArray<int, 1>& a, std::string_view n) { free_array(a, n); }
inline void integer_free2(FArray<int, 2>& a, std::string_view n) { free_array(a, n); }
inline void logic_free1(FArray<int, 1>& a, std::string_view n) { free_array(a, n); }
inline void pim_free1(FArray<Pim, 4>& a, std::string_view n) { free_array(a, n); }
inline void encounter_data_free1(FArray<Encounter_record, 1>& a, std::string_view n) { free_array(a, n); }
inline void charray_free1(FArray<Charray, 1>& a, std::string_view n) { free_array(a, n); }

// Changes extent `dimension` (1 or 2) of an allocated array with lower bounds
// 1 to n, keeping the values that the old and new shapes share and filling
// the rest with zeros. Any other dimension leaves the array as it was.
template <class T>
void array_resize2(FArray<T, 2>& a, int n, int dimension = 1) {
  if (dimension != 1 && dimension != 2) return;
  const int rows = a.extent(1), cols = a.extent(2);
  const int new_rows = dimension == 1 ? std::max(n, 0) : rows;
  const int new_cols = dimension == 2 ? std::max(n, 0) : cols;
  FArray<T, 2> b;
  b.allocate(new_rows, new_cols);
  for (int j = 1; j <= std::min(cols, new_cols); ++j)
    for (int i = 1; i <= std::min(rows, new_rows); ++i) b(i, j) = a(i, j);
  a = std::move(b);
}

template <class T>
void array_resize1(FArray<T, 1>& a, int n) {
  const int m = a.extent(1);
  FArray<T, 1> b;
  b.allocate(std::max(n, 0));
  for (int i = 1; i <= std::min(m, n); ++i) b(i) = a(i);
  a = std::move(b);
}

inline void array_resize_int2(FArray<int, 2>& a, int n, int d = 1) { array_resize2(a, n, d); }
inline void array_resize_real64_2(FArray<double, 2>& a, int n, int d = 1) { array_resize2(a, n, d); }
inline void array_resize_real32_2(FArray<float, 2>& a, int n, int d = 1) { array_resize2(a, n, d); }
inline void array_resize_real128_2(FArray<__float128, 2>& a, int n, int d = 1) { array_resize2(a, n, d); }
inline void array_resize_int(FArray<int, 1>& a, int n) { array_resize1(a, n); }
inline void array_resize_real64(FArray<double, 1>& a, int n) { array_resize1(a, n); }
inline void array_resize_real32(FArray<float, 1>& a, int n) { array_resize1(a, n); }
inline void array_resize_real128(FArray<__float128, 1>& a, int n) { array_resize1(a, n); }

}  // namespace status_module
