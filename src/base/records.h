#pragma once
// Shared records. All but the views behave as values: a copy owns copies of
// every array and text of the source, and releasing a record releases
// everything it owns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/farray.h"

// One text of any length; without storage it holds no text.
struct Charray {
  std::string text;
};

// One cell of an encounter history: two characters.
using Cell2 = std::array<char, 2>;
inline constexpr Cell2 blank_cell{' ', ' '};
inline Cell2 make_cell(std::string_view s) {
  return {s.size() > 0 ? s[0] : ' ', s.size() > 1 ? s[1] : ' '};
}

// One encounter-history record on its own, outside a data set: a value
// that owns its arrays.
struct Encounter_record {
  FArray<float, 1> observed;         // frequency per group
  FArray<float, 1> lost_on_capture;  // animals per group removed at their last encounter
  FArray<Cell2, 1> enc_hist;         // one cell per occasion
  FArray<double, 1> ind_covariates;  // missing values hold -9999.0
};

// n elements of one record inside the records' flat arrays, indexed from 1:
// what a record's array looks like to the code that reads it. It refers to
// the storage and owns nothing.
template <class T>
class RecordSlice {
 public:
  RecordSlice() = default;
  RecordSlice(T* p, int n) : p_(p), n_(n) {}
  template <class U>
    requires(std::is_same_v<const U, T> && !std::is_same_v<U, T>)
  RecordSlice(const RecordSlice<U>& o) : p_(o.data()), n_(o.extent()) {}  // NOLINT: a writable slice reads as well
  T& operator()(int j) const {
#ifdef VORL_BOUNDS_CHECK
    if (j < 1 || j > n_) farray_bounds_fault(0, j, 1, n_);
#endif
    return p_[j - 1];
  }
  int extent() const { return n_; }
  bool allocated() const { return true; }
  std::span<T> span() const { return std::span<T>(p_, static_cast<std::size_t>(n_)); }
  T* data() const { return p_; }
  T* begin() const { return p_; }
  T* end() const { return p_ + n_; }
  void fill(const T& v) const { std::fill(p_, p_ + n_, v); }

 private:
  T* p_ = nullptr;
  int n_ = 0;
};

// One record of the data set as its code reads it (EncounterView<true>,
// Encounter_data) or writes it (EncounterView<false>): the record's fields in
// the flat arrays of its Records.
template <bool Const>
struct EncounterView {
  template <class T>
  using Field = RecordSlice<std::conditional_t<Const, const T, T>>;
  Field<float> observed;         // frequency per group
  Field<float> lost_on_capture;  // animals per group removed at their last encounter
  Field<Cell2> enc_hist;         // one cell per occasion
  Field<double> ind_covariates;  // missing values hold -9999.0
  EncounterView() = default;
  EncounterView(Field<float> o, Field<float> l, Field<Cell2> h, Field<double> c)
      : observed(o), lost_on_capture(l), enc_hist(h), ind_covariates(c) {}
  template <bool C>
    requires(Const && !C)
  EncounterView(const EncounterView<C>& w)  // NOLINT: a record written reads as well
      : observed(w.observed), lost_on_capture(w.lost_on_capture), enc_hist(w.enc_hist), ind_covariates(w.ind_covariates) {}
};
using Encounter_data = EncounterView<true>;
using Encounter_ref = EncounterView<false>;

// The encounter-history records of a data set, each animal (or history)
// once: the cells of every history in one array, the frequencies in two and
// the covariates in one, each record a fixed width of each (occasions,
// groups, covariates) set before the first record is added. Records are
// numbered from 1 in the order they were added.
class Records {
 public:
  // No records, and these widths for the records to come.
  void shape(int noccas, int ngrps, int nicovs);
  // Releases the storage; no records and no widths.
  void deallocate();
  // Whether shape() was called since the last release.
  bool allocated() const { return allocated_; }
  int extent() const { return count_; }
  int noccas() const { return noccas_; }
  int ngrps() const { return ngrps_; }
  int nicovs() const { return nicovs_; }
  // Adds a record and returns its number. With no records yet, the first
  // sets the widths when none were set; every record has those widths (an
  // empty `lost` is no loss on capture). A record of other widths throws
  // std::invalid_argument.
  int add(std::span<const Cell2> cells, std::span<const float> observed, std::span<const float> lost,
          std::span<const double> covariates);
  // Adds a free record: blank cells, zero frequencies, missing covariates.
  int add_blank();
  // Changes the number of covariates of every record, the new ones missing.
  void set_covariate_count(int nicovs);
  // Records a and b trade places.
  void swap_records(int a, int b);
  // Memory that is held but not used is given back.
  void shrink_to_fit();
  // The bytes the arrays hold (their capacities), records and all.
  std::size_t memory_bytes() const;

  Encounter_ref operator()(int i) {
    const std::size_t r = index(i);
    return {{observed_.data() + r * G_, ngrps_}, {lost_.data() + r * G_, ngrps_}, {cells_.data() + r * K_, noccas_},
            {covariates_.data() + r * C_, nicovs_}};
  }
  Encounter_data operator()(int i) const {
    const std::size_t r = index(i);
    return {{observed_.data() + r * G_, ngrps_}, {lost_.data() + r * G_, ngrps_}, {cells_.data() + r * K_, noccas_},
            {covariates_.data() + r * C_, nicovs_}};
  }
  // The flat arrays: record i's fields start at (i - 1) times their width.
  const Cell2* cells() const { return cells_.data(); }
  const float* observed() const { return observed_.data(); }
  const float* lost() const { return lost_.data(); }
  const double* covariates() const { return covariates_.data(); }
  // What tells one storage from another (the cells' array).
  const void* data() const { return cells_.data(); }

  template <bool Const>
  class Iterator {
   public:
    using Owner = std::conditional_t<Const, const Records, Records>;
    using value_type = EncounterView<Const>;
    using difference_type = std::ptrdiff_t;
    Iterator(Owner* o, int i) : o_(o), i_(i) {}
    value_type operator*() const { return (*o_)(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& b) const { return i_ == b.i_; }

   private:
    Owner* o_;
    int i_;
  };
  Iterator<false> begin() { return {this, 1}; }
  Iterator<false> end() { return {this, count_ + 1}; }
  Iterator<true> begin() const { return {this, 1}; }
  Iterator<true> end() const { return {this, count_ + 1}; }

 private:
  std::size_t index(int i) const {
#ifdef VORL_BOUNDS_CHECK
    if (i < 1 || i > count_) farray_bounds_fault(0, i, 1, count_);
#endif
    return static_cast<std::size_t>(i - 1);
  }
  int count_ = 0, noccas_ = 0, ngrps_ = 0, nicovs_ = 0;
  std::size_t K_ = 0, G_ = 0, C_ = 0;
  bool allocated_ = false;
  std::vector<Cell2> cells_;
  std::vector<float> observed_, lost_;
  std::vector<double> covariates_;
};

// One row of a parameter index matrix: the real-parameter number of each cell.
struct Pimrow {
  FArray<int, 1> col;
};

// One parameter index matrix.
struct Pim {
  std::string name;
  std::string descr;
  int group = 0;
  std::string shape;  // "SQUARE", "TRIANG" or "STRIANG"
  int nrows = 0;
  int ncols = 0;
  int nmix = 0;
  FArray<Pimrow, 1> pimrows;
};
