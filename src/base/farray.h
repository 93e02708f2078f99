#pragma once
// FArray: an allocatable array with a lower bound per dimension, column-major
// storage and (i, j, k) indexing, so that loops read with the bounds the
// algorithms are written in. Indices are checked in the checked build.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

struct Bounds {
  int lo = 1;
  int hi = 0;
  Bounds() = default;
  Bounds(int upper) : lo(1), hi(upper) {}  // NOLINT: an extent n means 1..n
  Bounds(int lower, int upper) : lo(lower), hi(upper) {}
  int extent() const { return hi >= lo ? hi - lo + 1 : 0; }
};

[[noreturn]] inline void farray_bounds_fault(int dim, int index, int lo, int hi) {
  std::fprintf(stderr, "array index %d of dimension %d outside its bounds %d:%d\n", index, dim + 1, lo, hi);
  std::abort();
}

template <class T, int Rank>
class FArray {
  static_assert(Rank >= 1 && Rank <= 7);
  static_assert(!std::is_same_v<T, bool>, "use an integer flag: std::vector<bool> is not addressable");

 public:
  FArray() = default;
  template <class... B, class = std::enable_if_t<sizeof...(B) == Rank>>
  explicit FArray(B... b) {
    allocate(b...);
  }

  // Allocates with the given bounds; every element is value-initialised or
  // set to fill.
  template <class... B, class = std::enable_if_t<sizeof...(B) == Rank>>
  void allocate(B... b) {
    std::array<Bounds, Rank> bs{Bounds(b)...};
    allocate_bounds(bs, T{});
  }
  // An element count that does not fit the address space throws
  // std::length_error. (The fuzzing build has no budget of its own here: an
  // array larger than its malloc limit is a finding, an allocation made
  // before the size that asked for it was checked against the input.)
  void allocate_bounds(const std::array<Bounds, Rank>& bs, const T& fill = T{}) {
    std::size_t n = 1;
    for (int d = 0; d < Rank; ++d) {
      if (__builtin_mul_overflow(n, static_cast<std::size_t>(bs[d].extent()), &n) || n > max_elements())
        throw std::length_error("FArray: more elements than can be addressed");
    }
    for (int d = 0; d < Rank; ++d) {
      lo_[d] = bs[d].lo;
      ext_[d] = bs[d].extent();
    }
    stride_[0] = 1;
    for (int d = 1; d < Rank; ++d) stride_[d] = stride_[d - 1] * static_cast<std::size_t>(ext_[d - 1]);
    data_.assign(n, fill);
    allocated_ = true;
  }
  // Adds one element after the last of a one-dimensional array, which
  // becomes allocated (lower bound 1) when it was not: an array that grows
  // with what is read instead of being allocated at a declared size.
  void push_back(T v)
    requires(Rank == 1)
  {
    if (!allocated_) {
      lo_[0] = 1;
      stride_[0] = 1;
      allocated_ = true;
    }
    if (data_.size() >= max_elements() || ext_[0] == INT32_MAX)
      throw std::length_error("FArray: more elements than can be addressed");
    data_.push_back(std::move(v));
    ext_[0] = static_cast<int>(data_.size());
  }
  void deallocate() {
    data_.clear();
    data_.shrink_to_fit();
    allocated_ = false;
    lo_.fill(1);
    ext_.fill(0);
  }
  bool allocated() const { return allocated_; }
  void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

  int lbound(int dim = 1) const { return lo_[dim - 1]; }
  int ubound(int dim = 1) const { return lo_[dim - 1] + ext_[dim - 1] - 1; }
  int extent(int dim = 1) const { return ext_[dim - 1]; }
  std::size_t size() const { return data_.size(); }
  std::array<Bounds, Rank> bounds() const {
    std::array<Bounds, Rank> b;
    for (int d = 0; d < Rank; ++d) b[d] = Bounds(lo_[d], lo_[d] + ext_[d] - 1);
    return b;
  }

  template <class... I>
  T& operator()(I... i) {
    static_assert(sizeof...(I) == Rank);
    return data_[offset({static_cast<int>(i)...})];
  }
  template <class... I>
  const T& operator()(I... i) const {
    static_assert(sizeof...(I) == Rank);
    return data_[offset({static_cast<int>(i)...})];
  }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  auto begin() { return data_.begin(); }
  auto end() { return data_.end(); }
  auto begin() const { return data_.begin(); }
  auto end() const { return data_.end(); }
  std::span<T> span() { return std::span<T>(data_); }
  std::span<const T> span() const { return std::span<const T>(data_); }
  std::vector<T>& storage() { return data_; }
  const std::vector<T>& storage() const { return data_; }

 private:
  // What a std::vector can hold.
  static constexpr std::size_t max_elements() { return static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T); }
  std::size_t offset(std::array<int, Rank> idx) const {
    std::size_t off = 0;
    for (int d = 0; d < Rank; ++d) {
      int k = idx[d] - lo_[d];
#ifdef VORL_BOUNDS_CHECK
      if (!allocated_ || k < 0 || k >= ext_[d]) farray_bounds_fault(d, idx[d], lo_[d], lo_[d] + ext_[d] - 1);
#endif
      off += static_cast<std::size_t>(k) * stride_[d];
    }
    return off;
  }

  std::vector<T> data_;
  std::array<int, Rank> lo_{};
  std::array<int, Rank> ext_{};
  std::array<std::size_t, Rank> stride_{};
  bool allocated_ = false;
};
