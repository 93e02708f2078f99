#include "base/fortran_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <quadmath.h>
#include <type_traits>

namespace ffmt {
namespace {

// ---------------------------------------------------------------------------
// Parsed form of a format text

enum class Op : unsigned char {
  Data,      // I F E D G A L EN ES
  Literal,   // 'text' or "text"
  X,         // nX and TRn: move right
  TL,        // TLn: move left
  T,         // Tn: go to column n
  Slash,     // n/: end n records
  Colon,     // :  stop when no item is left
  Scale,     // kP
  SignPlus,  // SP
  SignNone,  // S, SS
  Group,     // r( ... ) or *( ... )
};

struct Node {
  Op op = Op::Data;
  char code = 0;  // Data: I F E D G A L, 'N' for EN, 'S' for ES
  int rep = 1;    // Data and Group repeat count; -1 for an unlimited group
  int w = -1;     // field width, -1 when absent
  int d = -1;     // digits after the point (or minimum digits of I), -1 when absent
  int e = -1;     // exponent digits, -1 when absent
  int n = 0;      // count of X, TL, T, Slash; the scale factor of P
  std::string text;
  std::vector<Node> kids;
};

Node control(Op op, int n = 0) {
  Node x;
  x.op = op;
  x.n = n;
  return x;
}


}  // namespace

struct Format {
  std::vector<Node> top;
  std::size_t revert = 0;  // top-level node where format reversion resumes
};

namespace {

[[noreturn]] void die(std::string_view fmt, std::string_view why) {
  std::fprintf(stderr, "vorl: Fortran format \"%.*s\": %.*s\n", static_cast<int>(fmt.size()),
               fmt.data(), static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
  std::abort();
}

bool has_data(const std::vector<Node>& nodes) {
  for (const Node& n : nodes) {
    if (n.op == Op::Data) return true;
    if (n.op == Op::Group && has_data(n.kids)) return true;
  }
  return false;
}

class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  Format parse() {
    Format f;
    if (next() != '(') fail("must start with '('");
    ++i_;
    list(f.top, 0);
    ++i_;  // the closing parenthesis, checked by list()
    if (next() != 0) fail("text after the closing parenthesis");
    for (std::size_t k = 0; k < f.top.size(); ++k)
      if (f.top[k].op == Op::Group) f.revert = k;
    return f;
  }

 private:
  [[noreturn]] void fail(std::string_view why) const {
    die(src_, std::string(why) + " (at offset " + std::to_string(i_) + ")");
  }

  // The next significant character, upper case; 0 at the end. Blanks are
  // not significant outside character literals.
  char next() {
    while (i_ < src_.size() && (src_[i_] == ' ' || src_[i_] == '\t')) ++i_;
    return i_ < src_.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(src_[i_])))
                            : '\0';
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  int number() {
    if (!is_digit(next())) fail("number expected");
    long v = 0;
    while (i_ < src_.size() && is_digit(src_[i_])) {
      v = v * 10 + (src_[i_] - '0');
      if (v > 1000000) fail("number too large");
      ++i_;
    }
    return static_cast<int>(v);
  }

  int optional_number(int absent) { return is_digit(next()) ? number() : absent; }

  void list(std::vector<Node>& out, int depth) {
    if (depth > 50) fail("groups nested too deeply");
    for (;;) {
      const char c = next();
      if (c == ')') return;
      if (c == 0) fail("missing ')'");
      if (c == ',') {
        ++i_;
        continue;
      }
      item(out, depth);
    }
  }

  void group(std::vector<Node>& out, int rep, int depth) {
    ++i_;  // '('
    Node g = control(Op::Group);
    g.rep = rep;
    list(g.kids, depth + 1);
    ++i_;  // ')'
    if (g.kids.empty()) fail("empty group");
    if (rep < 0 && !has_data(g.kids)) fail("unlimited group without a data edit descriptor");
    out.push_back(std::move(g));
  }

  void item(std::vector<Node>& out, int depth) {
    char c = next();
    if (c == '\'' || c == '"') {
      Node lit = control(Op::Literal);
      const char q = src_[i_++];
      for (;;) {
        if (i_ >= src_.size()) fail("unterminated character literal");
        if (src_[i_] == q) {
          if (i_ + 1 < src_.size() && src_[i_ + 1] == q) {
            lit.text += q;
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        lit.text += src_[i_++];
      }
      out.push_back(std::move(lit));
      return;
    }
    if (c == '/') {
      ++i_;
      out.push_back(control(Op::Slash, 1));
      return;
    }
    if (c == ':') {
      ++i_;
      out.push_back(control(Op::Colon));
      return;
    }
    if (c == '*') {
      ++i_;
      if (next() != '(') fail("'*' must be followed by a group");
      group(out, -1, depth);
      return;
    }
    if (c == '(') {
      group(out, 1, depth);
      return;
    }
    if (c == '+' || c == '-' || is_digit(c)) {
      bool negative = false, signed_ = false;
      if (c == '+' || c == '-') {
        negative = c == '-';
        signed_ = true;
        ++i_;
      }
      const int k = number();
      c = next();
      if (c == 'P') {
        ++i_;
        Node p = control(Op::Scale);
        p.n = negative ? -k : k;
        out.push_back(p);
        return;
      }
      if (signed_) fail("a sign is allowed only before P");
      if (c == 'X') {
        ++i_;
        out.push_back(control(Op::X, k));
        return;
      }
      if (c == '/') {
        ++i_;
        if (k < 1) fail("repeat count of '/' must be positive");
        out.push_back(control(Op::Slash, k));
        return;
      }
      if (k < 1) fail("repeat count must be positive");
      if (c == '(') {
        group(out, k, depth);
        return;
      }
      if (c == 'H') fail("Hollerith descriptors are not supported");
      data(out, k);
      return;
    }
    switch (c) {
      case 'X':  // a bare X means 1X
        ++i_;
        out.push_back(control(Op::X, 1));
        return;
      case 'T': {
        ++i_;
        const char m = next();
        Node t = control(Op::T);
        if (m == 'L' || m == 'R') {
          ++i_;
          t.op = m == 'L' ? Op::TL : Op::X;
          t.n = number();
        } else {
          t.n = number();
          if (t.n < 1) fail("T column must be positive");
        }
        out.push_back(t);
        return;
      }
      case 'S': {
        ++i_;
        const char m = next();
        if (m == 'P') {
          ++i_;
          out.push_back(control(Op::SignPlus));
        } else {
          if (m == 'S') ++i_;
          out.push_back(control(Op::SignNone));
        }
        return;
      }
      case 'B': {
        ++i_;
        const char m = next();
        if (m != 'N' && m != 'Z') fail("B, O and Z editing are not supported");
        ++i_;  // BN and BZ only matter for input
        return;
      }
      default: data(out, 1);
    }
  }

  void data(std::vector<Node>& out, int rep) {
    Node n = control(Op::Data);
    n.rep = rep;
    n.code = next();
    ++i_;
    switch (n.code) {
      case 'I':
        n.w = number();
        if (next() == '.') {
          ++i_;
          n.d = number();
          if (n.w > 0 && n.d > n.w) fail("minimum digits exceed the field width");
        }
        break;
      case 'A':
      case 'L':
        n.w = optional_number(-1);
        if (n.w == 0) fail("zero width in A or L");
        break;
      case 'E':
      case 'D':
      case 'F':
      case 'G': {
        if (n.code == 'E' && (next() == 'N' || next() == 'S')) {
          n.code = next();
          ++i_;
        }
        n.w = number();
        if (next() == '.') {
          ++i_;
          n.d = number();
        } else if (n.code != 'G') {
          fail("'.d' expected");
        }
        if (n.w == 0 && n.code != 'F' && n.code != 'G')
          fail("zero width is allowed only with F and G");
        if (n.code != 'F' && n.code != 'D' && next() == 'E') {
          ++i_;
          n.e = number();
          if (n.e == 0) fail("zero exponent width");
          if (n.w == 0) fail("G0 takes no exponent width");
        }
        if (n.code == 'G' && n.w > 0 && n.d < 0) fail("Gw needs '.d'");
        break;
      }
      default: fail(std::string("unknown edit descriptor '") + n.code + "'");
    }
    out.push_back(std::move(n));
  }

  std::string_view src_;
  std::size_t i_ = 0;
};

// ---------------------------------------------------------------------------
// The parsed form of a format text. A format is parsed at each write: that
// costs about as much as writing its fields, far less than the file's own
// write, and leaves no shared table for threads to contend for.

Format parsed(std::string_view text) { return Parser(text).parse(); }

// ---------------------------------------------------------------------------
// Fields

void stars(std::string& out, int n) { out.append(static_cast<std::size_t>(std::max(n, 0)), '*'); }

void pad_left(std::string& out, int w, std::string_view s) {
  if (static_cast<int>(s.size()) < w) out.append(w - s.size(), ' ');
  out += s;
}

// Iw, Iw.m and I0 (w == 0); m < 0 when absent.
void int_field(std::string& out, std::int64_t v, int w, int m, bool plus) {
  const std::uint64_t mag =
      v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  if (m == 0 && mag == 0) {  // Iw.0 writes zero as blanks; I0.0 as one blank
    out.append(w == 0 ? 1 : w, ' ');
    return;
  }
  std::string s = std::to_string(mag);
  if (m > 0 && static_cast<int>(s.size()) < m) s.insert(0, m - s.size(), '0');
  if (v < 0)
    s.insert(s.begin(), '-');
  else if (plus)
    s.insert(s.begin(), '+');
  if (w == 0)
    out += s;
  else if (static_cast<int>(s.size()) > w)
    stars(out, w);
  else
    pad_left(out, w, s);
}

void logical_field(std::string& out, bool v, int w) {
  out.append(w - 1, ' ');
  out += v ? 'T' : 'F';
}

// Aw keeps the leftmost w characters of a longer text and right-justifies a
// shorter one; A (w < 0) writes the text as it is.
void text_field(std::string& out, std::string_view s, int w) {
  if (w < 0 || static_cast<int>(s.size()) == w)
    out += s;
  else if (static_cast<int>(s.size()) > w)
    out += s.substr(0, w);
  else
    pad_left(out, w, s);
}

// Infinity and NaN in a real field of width w (0: as narrow as possible).
void infnan_field(std::string& out, bool nan, bool negative, bool plus, int w) {
  if (nan) {
    if (w == 0) w = 3;
    if (w < 3)
      stars(out, w);
    else
      pad_left(out, w, "NaN");
    return;
  }
  // An optional plus sign is dropped from a field of three; a minus is not.
  const std::string sign = negative ? "-" : plus && w != 3 ? "+" : "";
  const int need = 3 + static_cast<int>(sign.size());
  if (w == 0) w = need;
  if (w < need)
    stars(out, w);
  else
    pad_left(out, w, sign + (w >= need + 5 ? "Infinity" : "Inf"));
}

// Decimal digits of a non-negative finite value, exactly rounded by the C
// library (ties to even on the exact binary value, as gfortran's output is).
// conv is a printf conversion such as "%.*e" for a double; the wider types
// get their length modifier put before the conversion letter.
template <class Print>
std::string print_with(Print&& print) {
  char local[128];
  const int n = print(local, sizeof local);
  if (n < static_cast<int>(sizeof local)) return std::string(local, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  print(big.data(), big.size());
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string printf_digits(const char* conv, int precision, double m) {
  return print_with([&](char* buf, std::size_t size) {
    return std::snprintf(buf, size, conv, precision, m);
  });
}

std::string with_modifier(const char* conv, char modifier) {
  std::string c(conv);
  c.insert(c.size() - 1, 1, modifier);
  return c;
}

std::string printf_digits(const char* conv, int precision, long double m) {
  const std::string c = with_modifier(conv, 'L');
  return print_with([&](char* buf, std::size_t size) {
    return std::snprintf(buf, size, c.c_str(), precision, m);
  });
}

std::string printf_digits(const char* conv, int precision, __float128 m) {
  const std::string c = with_modifier(conv, 'Q');
  return print_with([&](char* buf, std::size_t size) {
    return quadmath_snprintf(buf, size, c.c_str(), precision, m);
  });
}

// Classification that also covers __float128, which <cmath> does not know.
template <class T>
bool negative_sign(T v) {
  return std::signbit(v);
}
template <>
bool negative_sign(__float128 v) {
  return signbitq(v) != 0;
}
template <class T>
bool is_nan(T v) {
  return std::isnan(v);
}
template <>
bool is_nan(__float128 v) {
  return isnanq(v) != 0;
}
template <class T>
bool is_finite(T v) {
  return std::isfinite(v);
}
template <>
bool is_finite(__float128 v) {
  return finiteq(v) != 0;
}

// Fraction digits that decide a tie when the rounding point lies left of the
// units digit (see fixed_shape): enough to show the smallest non-zero
// fraction of any value of 4 or more, whose last bit is 2**-50 for a double,
// 2**-61 for the extended type and 2**-110 (about 7.7e-34) for quadruple.
template <class T>
constexpr int tie_digits() {
  return std::is_same_v<T, __float128> ? 40 : 30;
}

// The layout of a real field before widths are applied.
struct Shape {
  std::string digits;  // significant digits, used left to right
  int nbefore = 0;     // digits before the decimal point
  int nzero = 0;       // zeros right after the point (negative scale factor)
  int nafter = 0;      // digits after those zeros
  char expchar = 0;    // 'E' or 'D'; 0 for the F form
  int expo = 0;
};

// The F form: m * 10**scale rounded to d decimals.
template <class T>
Shape fixed_shape(T m, int d, int scale) {
  int precision = d + scale;
  // A negative scale factor can put the rounding point left of the units
  // digit, where printf cannot round: print tie_digits fraction digits and
  // round ties to even ourselves. A tie there needs a value of at least 5
  // whose digits after the rounding point are 5 and zeros; any non-zero
  // fraction of such a value shows within those digits, so they decide ties
  // exactly.
  const bool own_rounding = precision < 0;
  if (own_rounding) precision = tie_digits<T>();
  const std::string s = printf_digits("%.*f", precision, m);
  const std::size_t dot = s.find('.');
  std::string all = dot == std::string::npos ? s : s.substr(0, dot) + s.substr(dot + 1);
  int point = static_cast<int>(dot == std::string::npos ? s.size() : dot) + scale;
  if (point < 0) {
    all.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  }
  const std::size_t keep = static_cast<std::size_t>(point + d);
  if (all.size() > keep) {
    bool up = false;
    if (own_rounding) {
      const bool above_half =
          all[keep] > '5' ||
          (all[keep] == '5' && all.find_first_not_of('0', keep + 1) != std::string::npos);
      const bool odd = keep > 0 && (all[keep - 1] - '0') % 2 == 1;
      up = above_half || (all[keep] == '5' && odd);
    }
    all.resize(keep);
    if (up) {
      std::size_t k = keep;
      while (k > 0 && all[k - 1] == '9') all[--k] = '0';
      if (k == 0) {
        all.insert(all.begin(), '1');
        ++point;
      } else {
        ++all[k - 1];
      }
    }
  } else if (all.size() < keep) {
    all.append(keep - all.size(), '0');
  }
  std::size_t lead = 0;
  while (static_cast<int>(lead) < point && all[lead] == '0') ++lead;
  Shape sh;
  sh.digits = all.substr(lead);
  sh.nbefore = point - static_cast<int>(lead);
  sh.nafter = d;
  return sh;
}

// n significant digits of m and the exponent x of the first one (m is about
// d.ddd * 10**x); zero gives n zeros and x = 0.
template <class T>
void scientific(T m, int n, std::string& digits, int& x) {
  const std::string s = printf_digits("%.*e", n - 1, m);
  const std::size_t epos = s.find('e');
  digits.clear();
  for (std::size_t k = 0; k < epos; ++k)
    if (s[k] != '.') digits += s[k];
  x = std::atoi(s.c_str() + epos + 1);
}

template <class T>
T power_of_ten(int n) {  // by repeated products, as the runtime computes it
  T r = 1;
  for (int i = 0; i < std::abs(n); ++i) r *= 10;
  return n >= 0 ? r : static_cast<T>(1.0 / r);
}

// Digits before the point, less one, of an EN field: 0, 1 or 2.
template <class T>
int engineering_lead(T m) {
  const std::string s = printf_digits("%+-#.*e", 0, m);
  const char* buf = s.c_str();
  int e = std::atoi(buf + 4);
  if (buf[1] == '1') {  // perhaps 9.6 rounded up to 1e+01
    volatile T t = power_of_ten<T>(-e) * m;
    t = 1 - (t < 0 ? -t : t);
    if (t > 0) --e;
  }
  const int lead = e % 3;
  return lead < 0 ? lead + 3 : lead;
}

struct RealEdit {
  char code;        // F E D N(EN) S(ES) G
  int w, d, e;      // e < 0 when absent, 0 for as few exponent digits as needed
  int scale;        // kP in force
  bool plus;        // SP in force
  int comp_d = 0;   // digits given up by the E form of G under a positive scale
  bool g0 = false;  // G0: no blanks around the field
};

// Puts the field together: widths, sign, optional leading zero, exponent
// and asterisks when it does not fit. npad blanks follow (G's F form).
void compose(std::string& out, const Shape& sh, bool negative, const RealEdit& rs, int w, int d,
             int npad) {
  const bool zero =
      std::all_of(sh.digits.begin(), sh.digits.end(), [](char c) { return c == '0'; });
  const char sign = negative ? '-' : rs.plus ? '+' : '\0';
  const int signw = sign ? 1 : 0;
  if (w == 0) {
    if (zero) {
      w = d + 1 + signw + (d == 0 ? 1 : 0);
    } else {
      w = sh.nbefore + sh.nzero + sh.nafter + 1 + signw;
      if (w == 1) w = 2;
    }
  }
  int edigits = 0;
  char expchar = sh.expchar;
  const bool show_exp = expchar && !(rs.g0 && sh.expo == 0);
  if (show_exp) {
    const int a = std::abs(sh.expo);
    const int ndig = a >= 1000 ? 4 : a >= 100 ? 3 : a >= 10 ? 2 : 1;
    if (rs.e < 0) {
      if (a > 999) {
        edigits = -1;
      } else {
        edigits = 4;
        if (a > 99) expchar = ' ';  // E+dd becomes +ddd
      }
    } else if (rs.e == 0) {
      edigits = ndig + 2;
    } else {
      edigits = ndig > rs.e ? -1 : rs.e + 2;
    }
  }
  int nblanks = w - (sh.nbefore + sh.nzero + sh.nafter + edigits + 1) - signw;
  bool leadzero = false;
  if (sh.nbefore == 0 && nblanks > 0) {
    leadzero = true;
    --nblanks;
  }
  if (rs.g0) {
    w -= nblanks;
    nblanks = 0;
  }
  if (nblanks < 0 || edigits == -1 || w == 1 || (w == 2 && sign)) {
    stars(out, w + npad);
    return;
  }
  out.append(nblanks, ' ');
  if (sign) out += sign;
  if (leadzero) out += '0';
  std::size_t k = 0;
  auto take = [&](int count) {
    for (int j = 0; j < count; ++j) out += k < sh.digits.size() ? sh.digits[k++] : '0';
  };
  take(sh.nbefore);
  out += '.';
  out.append(sh.nzero, '0');
  take(sh.nafter);
  if (show_exp) {
    if (expchar != ' ') {
      out += expchar;
      --edigits;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%+0*d", edigits, sh.expo);
    out += buf;
  }
  out.append(npad, ' ');
}

// Exponential forms (E, D, ES, EN) of a finite non-negative m.
template <class T>
void exponential(std::string& out, T m, bool negative, const RealEdit& rs, char code, int w, int d,
                 std::string_view fmt) {
  const int p = rs.scale;
  int n = 0;  // significant digits to print
  switch (code) {
    case 'E':
    case 'D':
      if (d == 0 && p == 0) die(fmt, "E or D editing needs d > 0 without a scale factor");
      if (p <= -d || p >= d + 2) die(fmt, "scale factor out of range for E or D editing");
      n = p <= 0 ? d + p : d + 1;
      break;
    case 'S': n = d + 1; break;
    default:  // EN
      n = d + engineering_lead(m) + 1;
      break;
  }
  Shape sh;
  int x = 0;
  scientific(m, n, sh.digits, x);
  const bool zero = m == 0;
  sh.expchar = code == 'D' ? 'D' : 'E';
  sh.nafter = d;
  switch (code) {
    case 'E':
    case 'D':
      sh.expo = zero ? 0 : x + 1 - p;
      if (p < 0) {
        sh.nzero = -p;
        sh.nafter = d + p;
      } else if (p > 0) {
        sh.nbefore = p;
        sh.nafter = d - p + 1;
      }
      break;
    case 'S':
      sh.expo = zero ? 0 : x;
      sh.nbefore = 1;
      break;
    default: {
      const int e = zero ? 0 : x;
      const int lead = ((e % 3) + 3) % 3;
      sh.expo = e - lead;
      sh.nbefore = lead + 1;
      break;
    }
  }
  compose(out, sh, negative, rs, w, d, 0);
}

// Gw.d (G0 and list-directed reals come here too): the F form when
// the value rounded to d significant digits lies in [0.1, 10**d), else Ew.d.
// The decision is made with the same floating-point comparisons as the
// runtime, in the precision of the item, so borderline values go the same way.
template <class T>
void general(std::string& out, T m, bool negative, const RealEdit& rs, std::string_view fmt) {
  const int w = rs.w, d = rs.d, e = rs.e;
  const T r = 0.5;
  const T exp_d = power_of_ten<T>(d);
  const T r_sc = 1 - r / exp_d;
  volatile T temp = static_cast<T>(0.1 * r_sc);
  if ((m > 0 && (m < temp || r >= exp_d - m)) || d == 0) {
    exponential(out, m, negative, rs, 'E', w, d - rs.comp_d, fmt);
    return;
  }
  int low = 0, high = d + 1, mid = 0, lbound = 0, ubound = d + 1;
  while (low <= high) {
    mid = (low + high) / 2;
    temp = power_of_ten<T>(mid - 1) * r_sc;
    if (m < temp) {
      ubound = mid;
      if (ubound == lbound + 1) break;
      high = mid - 1;
    } else if (m > temp) {
      lbound = mid;
      if (ubound == lbound + 1) {
        ++mid;
        break;
      }
      low = mid + 1;
    } else {
      ++mid;
      break;
    }
  }
  int npad = e <= 0 ? 4 : e + 2;
  if (npad >= w) npad = w - 1;
  if (rs.g0) npad = 0;
  const int fd = m == 0 ? d - 1 : d - mid + 1;
  const Shape sh = fixed_shape(m, fd, 0);
  compose(out, sh, negative, rs, w - npad, fd, npad);
}

template <class T>
void real_field(std::string& out, T v, const RealEdit& rs, std::string_view fmt) {
  const bool negative = negative_sign(v);
  if (!is_finite(v)) {
    infnan_field(out, is_nan(v), negative, rs.plus, rs.g0 ? 0 : rs.w);
    return;
  }
  const T m = negative ? -v : v;
  switch (rs.code) {
    case 'F':
      compose(out, fixed_shape(m, rs.d, rs.scale), negative, rs, rs.w, rs.d, 0);
      break;
    case 'G': general(out, m, negative, rs, fmt); break;
    default: exponential(out, m, negative, rs, rs.code, rs.w, rs.d, fmt); break;
  }
}

// The list-directed field of each real kind is 1PGw.dEe: the width, the
// significant digits and the exponent digits that gfortran uses.
struct ListShape {
  int w, d, e;
};
ListShape list_shape(Kind k) {
  switch (k) {
    case Kind::Real32: return {16, 9, 2};
    case Kind::Real80: return {30, 21, 4};
    case Kind::Real128: return {45, 36, 4};
    default: return {25, 17, 3};
  }
}

// G0 and G0.d on a real: the list-directed field without its blanks, with d
// significant digits when given.
RealEdit g0_edit(Kind kind, int d, int scale, bool plus) {
  const ListShape ls = list_shape(kind);
  RealEdit rs{'G', ls.w, ls.d, 0, scale, plus};
  if (d > 0) rs.d = d;
  rs.comp_d = scale > 0 && d <= 0 ? 1 : 0;
  rs.g0 = true;
  return rs;
}

// The list-directed real field, one digit fewer in the E form.
RealEdit list_edit(Kind kind) {
  const ListShape ls = list_shape(kind);
  RealEdit rs{'G', ls.w, ls.d, ls.e, 1, false};
  rs.comp_d = 1;
  return rs;
}

void real_item(std::string& out, const Item& it, const RealEdit& rs, std::string_view fmt) {
  switch (it.kind) {
    case Kind::Real32: real_field(out, it.r32, rs, fmt); break;
    case Kind::Real80: real_field(out, it.r80, rs, fmt); break;
    case Kind::Real128: real_field(out, it.r128, rs, fmt); break;
    default: real_field(out, it.r64, rs, fmt); break;
  }
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Int32: return "an integer(4)";
    case Kind::Int64: return "an integer(8)";
    case Kind::Real32: return "a real(4)";
    case Kind::Real64: return "a real(8)";
    case Kind::Real80: return "a real(10)";
    case Kind::Real128: return "a real(16)";
    case Kind::Text: return "a character";
    case Kind::Logical: return "a logical";
  }
  return "an unknown";
}

bool is_int(Kind k) { return k == Kind::Int32 || k == Kind::Int64; }
bool is_real(Kind k) {
  return k == Kind::Real32 || k == Kind::Real64 || k == Kind::Real80 || k == Kind::Real128;
}
std::int64_t int_value(const Item& it) { return it.kind == Kind::Int32 ? it.i32 : it.i64; }

// ---------------------------------------------------------------------------
// Format control

class Writer {
 public:
  Writer(std::string_view text, std::span<const Item> items) : text_(text), items_(items) {}

  std::string run(const Format& f, std::size_t* records) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t before = next_;
      if (!walk(f.top, from)) break;
      if (next_ == items_.size()) break;
      if (next_ == before)
        die(text_, "items remain but the format has no data edit descriptor for them");
      end_record();  // format reversion
      from = f.revert;
    }
    end_record();
    if (records) *records = records_;
    return std::move(out_);
  }

 private:
  // Returns false when output stops: at a data edit descriptor or a colon
  // with no item left.
  bool walk(const std::vector<Node>& nodes, std::size_t from) {
    for (std::size_t k = from; k < nodes.size(); ++k) {
      const Node& n = nodes[k];
      switch (n.op) {
        case Op::Data:
          for (int r = 0; r < n.rep; ++r) {
            if (next_ == items_.size()) return false;
            write(n, items_[next_++]);
          }
          break;
        case Op::Group:
          if (n.rep < 0) {
            for (;;)
              if (!walk(n.kids, 0)) return false;
          }
          for (int r = 0; r < n.rep; ++r)
            if (!walk(n.kids, 0)) return false;
          break;
        case Op::Literal: put(n.text); break;
        case Op::X: pos_ += static_cast<std::size_t>(n.n); break;
        case Op::TL: pos_ = pos_ > static_cast<std::size_t>(n.n) ? pos_ - n.n : 0; break;
        case Op::T: pos_ = static_cast<std::size_t>(n.n - 1); break;
        case Op::Slash:
          for (int r = 0; r < n.n; ++r) end_record();
          break;
        case Op::Colon:
          if (next_ == items_.size()) return false;
          break;
        case Op::Scale: scale_ = n.n; break;
        case Op::SignPlus: plus_ = true; break;
        case Op::SignNone: plus_ = false; break;
      }
    }
    return true;
  }

  [[noreturn]] void mismatch(const Node& n, const Item& it) {
    std::string d(1, n.code == 'N' ? 'E' : n.code);
    if (n.code == 'N') d += 'N';
    if (n.code == 'S') d = "ES";
    die(text_, d + " editing cannot write " + kind_name(it.kind) + " item (item " +
                   std::to_string(next_) + ")");
  }

  void write(const Node& n, const Item& it) {
    field_.clear();
    switch (n.code) {
      case 'I':
        if (!is_int(it.kind)) mismatch(n, it);
        int_field(field_, int_value(it), n.w, n.d, plus_);
        break;
      case 'A':
        if (it.kind != Kind::Text) mismatch(n, it);
        text_field(field_, it.text, n.w);
        break;
      case 'L':
        if (it.kind != Kind::Logical) mismatch(n, it);
        logical_field(field_, it.logical, n.w < 0 ? 1 : n.w);
        break;
      case 'G':
        if (is_int(it.kind)) {
          int_field(field_, int_value(it), n.w, -1, plus_);
        } else if (it.kind == Kind::Logical) {
          logical_field(field_, it.logical, n.w == 0 ? 1 : n.w);
        } else if (it.kind == Kind::Text) {
          text_field(field_, it.text, n.w == 0 ? -1 : n.w);
        } else if (n.w == 0) {
          real_item(field_, it, g0_edit(it.kind, n.d, scale_, plus_), text_);
        } else {
          real_item(field_, it, RealEdit{'G', n.w, n.d, n.e, scale_, plus_}, text_);
        }
        break;
      default:  // F E D EN ES
        if (!is_real(it.kind)) mismatch(n, it);
        real_item(field_, it, RealEdit{n.code, n.w, n.d, n.e, scale_, plus_}, text_);
        break;
    }
    put(field_);
  }

  // Writes at the current position; a position past the end of the record
  // fills the gap with blanks, one before it overwrites.
  void put(std::string_view s) {
    if (rec_.size() < pos_) rec_.resize(pos_, ' ');
    rec_.replace(pos_, std::min(s.size(), rec_.size() - pos_), s);
    pos_ += s.size();
  }

  void end_record() {
    out_ += rec_;
    out_ += '\n';
    rec_.clear();
    pos_ = 0;
    ++records_;
  }

  std::string_view text_;
  std::span<const Item> items_;
  std::size_t next_ = 0;
  std::string out_, rec_, field_;
  std::size_t pos_ = 0;
  std::size_t records_ = 0;
  int scale_ = 0;
  bool plus_ = false;
};

}  // namespace

std::string format_items(std::string_view fmt, std::span<const Item> items) {
  return Writer(fmt, items).run(parsed(fmt), nullptr);
}

ParsedFormat::ParsedFormat(std::string_view text)
    : text_(text), format_(std::make_unique<const Format>(parsed(text))) {}
ParsedFormat::~ParsedFormat() = default;

std::string format_items(const ParsedFormat& fmt, std::span<const Item> items) {
  return Writer(fmt.text(), items).run(fmt.format(), nullptr);
}

std::string format_record(std::string_view fmt, std::span<const Item> items) {
  std::size_t records = 0;
  std::string s = Writer(fmt, items).run(parsed(fmt), &records);
  if (records != 1) die(fmt, "an internal write must produce exactly one record");
  s.pop_back();
  return s;
}

std::string list_directed(std::span<const Item> items) {
  std::string out;
  bool previous_text = false;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Item& it = items[k];
    // A blank starts the record and separates items, except between two
    // character items, which run together.
    if (k == 0 || !(it.kind == Kind::Text && previous_text)) out += ' ';
    previous_text = it.kind == Kind::Text;
    switch (it.kind) {
      case Kind::Int32: int_field(out, it.i32, 11, -1, false); break;
      case Kind::Int64: int_field(out, it.i64, 20, -1, false); break;
      case Kind::Real32:
      case Kind::Real64:
      case Kind::Real80:
      case Kind::Real128: real_item(out, it, list_edit(it.kind), "list-directed"); break;
      case Kind::Text: out += it.text; break;
      case Kind::Logical: out += it.logical ? 'T' : 'F'; break;
    }
  }
  out += '\n';
  return out;
}

}  // namespace ffmt
