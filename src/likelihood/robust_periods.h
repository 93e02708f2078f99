#pragma once
// The primary periods of a robust-design history, as the arms of the robust
// design, its Pradel models and Barker's design walk them: the occasions of
// each period as the data split them, and those that count for an animal
// removed at its last live capture.
#include <algorithm>
#include <span>

#include "base/records.h"
#include "input/data_set.h"
#include "model/model_object.h"

namespace robust_periods {

// The primary periods a model counts: its own count, bounded by the periods
// the data were split into (none before they were split).
inline int count(const model::Model& model, const input::DataSet& data) {
  return std::min(model.period_count, data.period_end.allocated() ? data.period_end.extent() : 0);
}

// One primary period m: its occasions begin .. end, and `last` the last one
// that counts (the end, or the animal's last live capture where it was
// removed then). `removed`: the animal was removed before the period, so
// nothing of it counts.
struct Span {
  int begin = 1, end = 0, last = 0;
  bool removed = false;
};

// The spans of periods 1, 2, ... in turn: `next` gives the one after the
// span it gave last (the first on its first call). lost: the animal was
// removed at its last live capture, occasion lc.
class Walk {
 public:
  Walk(const input::DataSet& data, int lost, int lc) : data_(data), lost_(lost != 0), lc_(lc) {}
  Span next(int m) {
    Span s;
    s.begin = begin_;
    s.end = data_.period_end(m);
    begin_ = s.end + 1;
    s.last = s.end;
    if (lost_) {
      s.removed = lc_ < s.begin;
      s.last = std::min(s.end, lc_);
    }
    return s;
  }

 private:
  const input::DataSet& data_;
  bool lost_;
  int lc_;
  int begin_ = 1;
};

// Whether the animal was caught alive at one of the occasions of the span
// that count: a first character other than "." and "0".
inline bool caught_alive(std::span<const Cell2> histry, const Span& s) {
  for (int o = s.begin; o <= s.last; ++o) {
    const char c = histry[static_cast<std::size_t>(o - 1)][0];
    if (c != '.' && c != '0') return true;
  }
  return false;
}

}  // namespace robust_periods
