#pragma once
// Values at the nodes of one Gauss-Hermite level, kept in a thread's work
// space and shared by every record whose reals have the same values.
//
// A random-effect routine transforms each real it reads at every node of a
// level: v at node j becomes g(v, shift_j), shift_j = sqrt(2) sigma x_j. The
// column of v (its values at every node) depends on nothing but v and the
// shifts, so a study whose animals share their reals (no individual
// covariate, or one with few values) needs each column once, not once per
// animal. A column is found by the bits of what it depends on: the shifts of
// the level (compared whole, bit for bit) and one or two 64-bit keys (the
// bits of the real, and of the interval it is raised to). Nothing is matched
// within a tolerance, so a column holds exactly the numbers the record would
// compute itself, by the same operations in the same order.
//
// Floating-point flags: a record that finds its columns made does not raise
// what making them raised. Each column keeps the flags its making raised
// (FlagWatch), and the record raises those of every column it uses, the
// first record included, so every record raises what it would have raised
// computing the columns itself, whatever records came before it on the
// thread.
#include <algorithm>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#if defined(__x86_64__) && defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace node_columns {

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The floating-point status flags. On x86-64 the double arithmetic raises
// them in the SSE status register, read and written here directly: the
// <cfenv> calls also save and load the x87 environment, which costs more
// than the node values of a column. The flag bits of that register are
// those of <cfenv> (FE_INVALID 0x01 .. FE_INEXACT 0x20, with 0x02 the
// denormal-operand flag); elsewhere <cfenv> itself.
#if defined(__x86_64__) && defined(__SSE2__)
inline constexpr unsigned flag_bits = 0x3f;
inline unsigned status() {
  asm volatile("" ::: "memory");
  return _mm_getcsr();
}
inline void set_status(unsigned s) {
  _mm_setcsr(s);
  asm volatile("" ::: "memory");
}
inline unsigned flags_now() { return status() & flag_bits; }
inline void clear_flags() { set_status(status() & ~flag_bits); }
inline void add_flags(unsigned flags) {
  const unsigned s = status();
  if ((s & flags) != flags) set_status(s | flags);
}
#else
inline unsigned flags_now() {
  asm volatile("" ::: "memory");
  return static_cast<unsigned>(std::fetestexcept(FE_ALL_EXCEPT));
}
inline void clear_flags() {
  std::feclearexcept(FE_ALL_EXCEPT);
  asm volatile("" ::: "memory");
}
inline void add_flags(unsigned flags) {
  if (flags != 0 && static_cast<unsigned>(std::fetestexcept(static_cast<int>(flags))) != flags)
    std::feraiseexcept(static_cast<int>(flags));
  asm volatile("" ::: "memory");
}
#endif

// A value the compiler may not compute ahead of the point where it is
// passed through here (so that the work on it falls inside a FlagWatch).
inline double opaque(double x) {
  asm volatile("" : "+x"(x));
  return x;
}

// The flags raised by one piece of work, kept apart from the caller's: the
// caller's flags are set aside when the watch starts and put back when it
// ends, so the work's own flags reach the caller only through raise().
class FlagWatch {
 public:
  FlagWatch() : before_(flags_now()) { clear_flags(); }
  FlagWatch(const FlagWatch&) = delete;
  FlagWatch& operator=(const FlagWatch&) = delete;
  // The flags raised since the watch started or since the last take.
  unsigned take() {
    const unsigned raised = flags_now();
    clear_flags();
    return raised;
  }
  ~FlagWatch() {
    clear_flags();
    add_flags(before_);
  }

 private:
  unsigned before_;
};

// Raises the flags of a column that a record used.
inline void raise(unsigned flags) {
  if (flags != 0) add_flags(flags);
}

// One column: its keys, what its making raised, and where its values are.
// `made` and `extra` are the caller's: a routine whose column has parts made
// at different times (a logit first, the node values only when a record
// needs them) keeps what it has made and its flags there.
struct Column {
  std::uint64_t key1 = 0, key2 = 0;
  bool made = false;
  unsigned flags = 0;
  double extra = 0.0;
  bool extra_made = false;
  unsigned extra_flags = 0;
  std::size_t offset = 0;
};

// The columns of one level, found by their keys in an open-addressed table.
// It forgets every column when the shifts change, and when it holds as many
// as it has room for, but only between records (begin()), so that the
// values a record holds stay where they are until its call ends. It grows
// when a record needs more columns than half its room, which happens once
// per thread for a study; no record allocates after that.
class Pool {
 public:
  // Starts a record that takes at most `columns` columns from the level with
  // these shifts.
  void begin(std::span<const double> shifts, std::size_t columns) {
    const bool same = shifts.size() == shift_.size() &&
                      (shifts.empty() || std::memcmp(shifts.data(), shift_.data(), shifts.size() * sizeof(double)) == 0);
    if (!same) {
      shift_.assign(shifts.begin(), shifts.end());
      forget();
    }
    if (columns_.size() < 2 * columns || columns_.size() < minimum_room) {
      std::size_t room = minimum_room;
      while (room < 2 * columns) room *= 2;
      columns_.assign(room, Column{});
      slots_.assign(2 * room, -1);
      used_ = 0;
    }
    if (values_.size() < columns_.size() * shift_.size()) values_.resize(columns_.size() * shift_.size());
    if (used_ + columns > columns_.size()) forget();
  }

  // The column with these keys; a new one (made false) when there is none.
  Column& find(std::uint64_t key1, std::uint64_t key2) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(key1, key2) & mask;
    while (slots_[s] >= 0) {
      Column& c = columns_[static_cast<std::size_t>(slots_[s])];
      if (c.key1 == key1 && c.key2 == key2) return c;
      s = (s + 1) & mask;
    }
    slots_[s] = static_cast<int>(used_);
    Column& c = columns_[used_];
    c = Column{};
    c.key1 = key1;
    c.key2 = key2;
    c.offset = used_ * shift_.size();
    ++used_;
    return c;
  }

  double* values(const Column& c) { return values_.data() + c.offset; }
  std::span<const double> shifts() const { return shift_; }

 private:
  static constexpr std::size_t minimum_room = 64;

  static std::size_t hash(std::uint64_t key1, std::uint64_t key2) {
    std::uint64_t h = key1 * 0x9E3779B97F4A7C15ull ^ (key2 + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }

  void forget() {
    std::fill(slots_.begin(), slots_.end(), -1);
    used_ = 0;
  }

  std::vector<double> shift_;
  std::vector<Column> columns_;
  std::vector<int> slots_;  // index into columns_, -1 empty; twice the room
  std::vector<double> values_;
  std::size_t used_ = 0;
};

}  // namespace node_columns
