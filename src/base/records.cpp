/*
 * Encounter records are kept as rows of four flat arrays, with record i at row i - 1 of each.
 * Adding, resizing and swapping keep each array at count_ times its width (K_, G_ or C_), so the
 * views can find a row by multiplication. Operations that grow, shrink or rebuild an array can
 * move it, so views and pointers taken earlier must be fetched again.
 */
#include "base/records.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/dimensions.h"

void Records::shape(int noccas, int ngrps, int nicovs) {
  deallocate();
  noccas_ = std::max(noccas, 0);
  ngrps_ = std::max(ngrps, 0);
  nicovs_ = std::max(nicovs, 0);
  K_ = static_cast<std::size_t>(noccas_);
  G_ = static_cast<std::size_t>(ngrps_);
  C_ = static_cast<std::size_t>(nicovs_);
  allocated_ = true;
}

void Records::deallocate() {
  // Swapped out so the memory is given back, not only the elements.
  std::vector<Cell2>().swap(cells_);
  std::vector<float>().swap(observed_);
  std::vector<float>().swap(lost_);
  std::vector<double>().swap(covariates_);
  count_ = noccas_ = ngrps_ = nicovs_ = 0;
  K_ = G_ = C_ = 0;
  allocated_ = false;
}

int Records::add(std::span<const Cell2> cells, std::span<const float> observed, std::span<const float> lost,
                 std::span<const double> covariates) {
  // Widths of 0, 0, 0 count as not set, so an empty data set shaped that way still takes its
  // widths from the first record.
  if (count_ == 0 && (!allocated_ || (noccas_ == 0 && ngrps_ == 0 && nicovs_ == 0)))
    shape(static_cast<int>(cells.size()), static_cast<int>(observed.size()), static_cast<int>(covariates.size()));
  // Checked before the first insert, so a rejected record leaves the four arrays in step.
  if (cells.size() != K_ || observed.size() != G_ || (!lost.empty() && lost.size() != G_) || covariates.size() != C_)
    throw std::invalid_argument("Records::add: a record of other widths than the records'");
  if (count_ == INT32_MAX) throw std::length_error("Records::add: more records than can be numbered");
  cells_.insert(cells_.end(), cells.begin(), cells.end());
  observed_.insert(observed_.end(), observed.begin(), observed.end());
  if (lost.empty())
    lost_.resize(lost_.size() + G_, 0.0f);
  else
    lost_.insert(lost_.end(), lost.begin(), lost.end());
  covariates_.insert(covariates_.end(), covariates.begin(), covariates.end());
  return ++count_;
}

int Records::add_blank() {
  // Without a shape the blank record has no fields, and with count_ then at 1 a later add() can no
  // longer set the widths.
  if (!allocated_) shape(0, 0, 0);
  if (count_ == INT32_MAX) throw std::length_error("Records::add_blank: more records than can be numbered");
  cells_.resize(cells_.size() + K_, blank_cell);
  observed_.resize(observed_.size() + G_, 0.0f);
  lost_.resize(lost_.size() + G_, 0.0f);
  covariates_.resize(covariates_.size() + C_, status_module::missrwp);
  return ++count_;
}

void Records::set_covariate_count(int nicovs) {
  const std::size_t C = static_cast<std::size_t>(std::max(nicovs, 0));
  std::vector<double> v(static_cast<std::size_t>(count_) * C, status_module::missrwp);
  // Rows lie end to end, so a new width moves every record after the first: going from 2
  // covariates to 3, record 2 starts at 3 instead of 2. A smaller width drops the last covariates.
  for (std::size_t r = 0; r < static_cast<std::size_t>(count_); ++r)
    for (std::size_t k = 0; k < std::min(C, C_); ++k) v[r * C + k] = covariates_[r * C_ + k];
  covariates_ = std::move(v);
  nicovs_ = static_cast<int>(C);
  // The copy above steps through the old rows by C_, so it changes only now.
  C_ = C;
}

namespace {
// Rows a and b (from 0) of a flat array of rows of `width` elements trade places.
template <class T>
void swap_rows(std::vector<T>& v, std::size_t width, std::size_t a, std::size_t b) {
  // For the last row, at(a + 1) is the end of the array, valid as a bound.
  const auto at = [&](std::size_t row) { return v.begin() + static_cast<std::ptrdiff_t>(row * width); };
  std::swap_ranges(at(a), at(a + 1), at(b));
}
}  // namespace

void Records::swap_records(int a, int b) {
  const std::size_t ra = index(a), rb = index(b);
  swap_rows(cells_, K_, ra, rb);
  swap_rows(observed_, G_, ra, rb);
  swap_rows(lost_, G_, ra, rb);
  swap_rows(covariates_, C_, ra, rb);
}

void Records::shrink_to_fit() {
  cells_.shrink_to_fit();
  observed_.shrink_to_fit();
  lost_.shrink_to_fit();
  covariates_.shrink_to_fit();
}

std::size_t Records::memory_bytes() const {
  return cells_.capacity() * sizeof(Cell2) + (observed_.capacity() + lost_.capacity()) * sizeof(float) +
         covariates_.capacity() * sizeof(double);
}
