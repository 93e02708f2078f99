#pragma once
// The quadruple-precision sum of the history terms, equal to the bit to the
// plain sequence
//     __float128 s = 0;  for each term: s += (__float128)n * (__float128)x;
// but several times cheaper. A double widens to quad exactly and the product
// of a float and a double (24 x 53 significant bits) is exact in quad, so
// each step is one rounding of an exact sum to 113 bits, nearest, ties to
// even.
//
// Floating-point flags: __float128 arithmetic raises "inexact" when it
// rounds. The steps done here only record that they rounded; whoever ends
// the sum raises the flag once (raise_flags()).
#include <cfenv>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The running sum, one term at a time. The usual step (both finite and
// normal, of the same sign) is done on the unpacked significand; everything
// else (the first term, a zero, a change of sign, an infinity or a NaN) goes
// through __float128 itself, so it rounds and raises exactly as before.
class QuadSum {
 public:
  // s += n * x.
  void add(float n, double x) {
    std::uint32_t nb;
    std::uint64_t b;
    std::memcpy(&nb, &n, sizeof nb);
    std::memcpy(&b, &x, sizeof b);
    const int en = static_cast<int>((nb >> 23) & 0xff), ex = static_cast<int>((b >> 52) & 0x7ff);
    const bool negative = ((nb >> 31) != 0) != ((b >> 63) != 0);
    if (fast_ && en != 0 && en != 0xff && ex != 0 && ex != 0x7ff && negative == neg_) {
      const u128 mx = (b & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
      if (n == 1.0f) {
        if (add_magnitude(mx << 60, ex - 1023)) return;
      } else {
        const u128 product = static_cast<u128>((nb & 0x7fffffu) | 0x800000u) * mx;
        const int top = (product >> 76) != 0 ? 76 : 75;  // 2^75 <= product < 2^77
        if (add_magnitude(product << (112 - top), top + en + ex - 1225)) return;
      }
    }
    slow(static_cast<__float128>(n) * static_cast<__float128>(x));
  }

  __float128 value() const { return fast_ ? pack() : q_; }
  // Whether a step done here rounded, which __float128 would have flagged.
  bool rounded() const { return rounded_; }
  void raise_flags() const {
    if (rounded_) std::feraiseexcept(FE_INEXACT);
  }

 private:
  using u128 = unsigned __int128;
  static constexpr u128 one = 1;
  static constexpr int bias = 16383;

  // |s| += sig * 2^(e - 112), sig with its leading bit at 112; false near
  // the end of the exponent range (left to __float128).
  bool add_magnitude(u128 sig, int e) {
    if (exp_ > 16000 || e > 16000) return false;
    u128 big = sig_, small = sig;
    int eb = exp_, d = exp_ - e;
    if (d < 0) {
      big = sig;
      small = sig_;
      eb = e;
      d = -d;
    }
    // 14 spare bits below the 113 of the larger operand; what falls below
    // them is kept as a sticky bit.
    const u128 a = big << 14, s = small << 14;
    u128 b = s;
    bool sticky = false;
    if (d >= 128) {
      b = 0;
      sticky = true;
    } else if (d > 0) {
      b = s >> d;
      sticky = (s << (128 - d)) != 0;
    }
    const u128 sum = a + b;  // both below 2^127
    int shift = 14;
    if ((sum >> 127) != 0) {
      shift = 15;
      ++eb;
    }
    u128 keep = sum >> shift;
    const u128 rest = sum & ((one << shift) - 1), half = one << (shift - 1);
    if (rest != 0 || sticky) rounded_ = true;
    if (rest > half || (rest == half && (sticky || (keep & 1) != 0))) ++keep;
    if ((keep >> 113) != 0) {
      keep >>= 1;
      ++eb;
    }
    sig_ = keep;
    exp_ = eb;
    return true;
  }

  void slow(__float128 term) {
    __float128 q = value();
    q += term;
    unpack(q);
  }

  __float128 pack() const {
    const u128 bits = (static_cast<u128>(neg_) << 127) | (static_cast<u128>(exp_ + bias) << 112) |
                      (sig_ & ((one << 112) - 1));
    __float128 q;
    std::memcpy(&q, &bits, sizeof q);
    return q;
  }

  void unpack(__float128 q) {
    u128 bits;
    std::memcpy(&bits, &q, sizeof bits);
    const int biased = static_cast<int>((bits >> 112) & 0x7fff);
    q_ = q;
    fast_ = biased != 0 && biased != 0x7fff;  // zero, subnormal, Inf and NaN stay in q_
    if (!fast_) return;
    neg_ = (bits >> 127) != 0;
    exp_ = biased - bias;
    sig_ = (bits & ((one << 112) - 1)) | (one << 112);
  }

  u128 sig_ = 0;  // significand with its leading bit, when fast_
  int exp_ = 0;
  bool neg_ = false;
  bool fast_ = false;  // false: the value is q_
  bool rounded_ = false;
  __float128 q_ = 0;
};

// Exact sums of terms in fixed point. Usually no partial sum of a list of
// terms needs more than the 113 bits of a quad, and then no step of the
// plain sequence rounds and its result is the exact sum: the terms are added
// exactly as integers in units of 2^-scale, the scale chosen so that the sum
// of their magnitudes stays below 2^113 units. Only integer arithmetic is
// used, so no floating-point flag is raised (none is raised by the plain
// sequence when nothing rounds).
namespace quad_terms {

using u128 = unsigned __int128;

// The top of a term: |n * x| < 2^top. False when n or x is not a finite
// normal number nor zero; a zero term has top no_top.
inline constexpr int no_top = -100000;
inline bool term_top(float n, double x, int& top) {
  std::uint32_t nb;
  std::uint64_t b;
  std::memcpy(&nb, &n, sizeof nb);
  std::memcpy(&b, &x, sizeof b);
  const int en = static_cast<int>((nb >> 23) & 0xff), ex = static_cast<int>((b >> 52) & 0x7ff);
  if (en == 0xff || ex == 0x7ff || (en == 0 && (nb << 1) != 0) || (ex == 0 && (b << 1) != 0)) return false;
  // |n| < 2^(en - 126) and |x| < 2^(ex - 1022).
  top = en == 0 || ex == 0 ? no_top : en + ex - 1148;
  return true;
}

// The unit 2^-scale for `count` terms whose tops are at most `top`: their
// sum of magnitudes is below count * 2^top < 2^(113 - scale).
inline int scale_for(int top, std::size_t count) {
  int width = 0;
  while ((std::size_t{1} << width) <= count) ++width;
  return 113 - (top + width);
}
// Scales whose unit and sums are normal quads.
inline bool scale_usable(int scale) { return scale > -16000 && scale < 16000; }

// n * x in units of 2^-scale, exactly; false when |n * x| may reach 2^top
// (the top the scale was chosen for), when it has bits below the unit, or
// when it is not a finite normal number nor zero. The general case.
inline bool term_units_general(float n, double x, int scale, int top, __int128& units) {
  std::uint32_t nb;
  std::uint64_t b;
  std::memcpy(&nb, &n, sizeof nb);
  std::memcpy(&b, &x, sizeof b);
  const int en = static_cast<int>((nb >> 23) & 0xff), ex = static_cast<int>((b >> 52) & 0x7ff);
  if (en == 0 || ex == 0) {  // a zero, or a subnormal
    units = 0;
    return (nb << 1) == 0 || (b << 1) == 0 ? en != 0xff && ex != 0x7ff : false;
  }
  if (en == 0xff || ex == 0x7ff || en + ex - 1148 > top) return false;
  // |n * x| = product * 2^(shift - scale), product an integer below 2^77.
  const u128 product = static_cast<u128>((nb & 0x7fffffu) | 0x800000u) *
                       static_cast<u128>((b & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52));
  const int shift = en + ex - 1225 + scale;
  u128 magnitude;
  if (shift >= 0) {
    magnitude = product << shift;  // below 2^113 by the choice of scale
  } else {
    if (shift <= -128 || (product & ((u128{1} << -shift) - 1)) != 0) return false;
    magnitude = product >> -shift;
  }
  const u128 negative = -static_cast<u128>(((nb >> 31) ^ (b >> 63)) & 1);  // all ones or zero
  units = static_cast<__int128>((magnitude ^ negative) - negative);
  return true;
}

// The same, with the usual case (frequency 1, a normal x that the unit
// holds) done here: |x| = mx * 2^(ex - 1075).
inline __attribute__((always_inline)) bool term_units(float n, double x, int scale, int top, __int128& units) {
  std::uint32_t nb;
  std::uint64_t b;
  std::memcpy(&nb, &n, sizeof nb);
  std::memcpy(&b, &x, sizeof b);
  const int ex = static_cast<int>((b >> 52) & 0x7ff);
  const int shift = ex - 1075 + scale;
  if (nb != 0x3f800000u || ex == 0 || ex == 0x7ff || ex - 1022 > top || shift < 0)
    return term_units_general(n, x, scale, top, units);
  const u128 mx = (b & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const u128 negative = -static_cast<u128>(b >> 63);
  units = static_cast<__int128>(((mx << shift) ^ negative) - negative);  // below 2^113 by the choice of scale
  return true;
}

// sum * 2^-scale: both exact in quad (|sum| < 2^113, a usable scale).
inline __float128 value_of(__int128 sum, int scale) {
  const u128 bits = static_cast<u128>(16383 - scale) << 112;
  __float128 unit;
  std::memcpy(&unit, &bits, sizeof unit);
  return static_cast<__float128>(sum) * unit;
}

}  // namespace quad_terms

// The sum of count terms n[k] * x[k] in that order, as the plain sequence
// gives it: exactly in fixed point when that is the plain sequence's result,
// else through QuadSum one term at a time. rounded: set when a step rounded
// (see QuadSum::raise_flags).
inline __float128 quad_sum_of(const float* n, const double* x, std::size_t count, bool& rounded) {
  namespace qt = quad_terms;
  rounded = false;
  int top = qt::no_top;
  bool exact = true;
  for (std::size_t k = 0; k < count && exact; ++k) {
    int t = 0;
    exact = qt::term_top(n[k], x[k], t);
    top = std::max(top, t);
  }
  if (exact && top == qt::no_top) return 0;  // every term a zero: +0, as the plain sequence starting at +0 gives
  const int scale = exact ? qt::scale_for(top, count) : 0;
  if (exact && qt::scale_usable(scale)) {
    __int128 sum = 0;
    for (std::size_t k = 0; k < count && exact; ++k) {
      __int128 units = 0;
      exact = qt::term_units(n[k], x[k], scale, top, units);
      sum += units;
    }
    if (exact) return qt::value_of(sum, scale);
  }
  QuadSum s;
  for (std::size_t k = 0; k < count; ++k) s.add(n[k], x[k]);
  rounded = s.rounded();
  return s.value();
}
