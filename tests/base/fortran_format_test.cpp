// The formatter against gfortran itself: each table of (format, items) cases
// becomes one Fortran program that writes every case between marker lines;
// each case's bytes must equal ours.

#include "base/fortran_format.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quadmath.h>

#include "support/fortran_oracle.h"

namespace {

using ffmt::Kind;
using vorl_test::fortran_real10;
using vorl_test::fortran_real16;
using vorl_test::fortran_real4;
using vorl_test::fortran_real8;
using vorl_test::fortran_text;

// One test value, with kind telling which field counts. It is kept apart from ffmt::Item because
// the same value is needed in three forms: as an item for our formatter, as Fortran source for the
// oracle, and as text for a failure message. Both integer kinds share i. The text is owned here,
// so views of it hold as long as the Arg lives.
struct Arg {
  Kind kind = Kind::Int32;
  std::int64_t i = 0;
  double r = 0;
  float f = 0;
  long double x = 0;
  __float128 q = 0;
  bool l = false;
  std::string s;
};

// The makers from here to tx set the kind and the field it selects, leaving the rest at zero.
// Naming the kind in the call matters because the same number is edited differently as, say,
// real(4) and real(8).
Arg i4(std::int32_t v) {
  Arg a;
  a.kind = Kind::Int32;
  a.i = v;
  return a;
}
Arg i8(std::int64_t v) {
  Arg a;
  a.kind = Kind::Int64;
  a.i = v;
  return a;
}
Arg r8(double v) {
  Arg a;
  a.kind = Kind::Real64;
  a.r = v;
  return a;
}
Arg r4(float v) {
  Arg a;
  a.kind = Kind::Real32;
  a.f = v;
  return a;
}
Arg r10(long double v) {
  Arg a;
  a.kind = Kind::Real80;
  a.x = v;
  return a;
}
Arg r16(__float128 v) {
  Arg a;
  a.kind = Kind::Real128;
  a.q = v;
  return a;
}
Arg lg(bool v) {
  Arg a;
  a.kind = Kind::Logical;
  a.l = v;
  return a;
}
Arg tx(std::string v) {
  Arg a;
  a.kind = Kind::Text;
  a.s = std::move(v);
  return a;
}

// A text item is built from a view of a.s, so the Arg should outlive the item; the callers here
// keep their Args until the formatting is done.
ffmt::Item item(const Arg& a) {
  switch (a.kind) {
    case Kind::Int32: return ffmt::Item(static_cast<std::int32_t>(a.i));
    case Kind::Int64: return ffmt::Item(static_cast<long>(a.i));
    case Kind::Real32: return ffmt::Item(a.f);
    case Kind::Real64: return ffmt::Item(a.r);
    case Kind::Real80: return ffmt::Item(a.x);
    case Kind::Real128: return ffmt::Item(a.q);
    case Kind::Logical: return ffmt::Item(a.l);
    case Kind::Text: return ffmt::Item(std::string_view(a.s));
  }
  // Reached only by a kind value outside the enumerators above; it gives every path a return
  // value.
  return ffmt::Item(0);
}

// Gives the value as a Fortran expression of exactly the intended kind, for example (7_4) for
// i4(7) and (7_8) for i8(7). Without the kind suffix the oracle could edit a value of another kind
// than ours.
std::string fortran(const Arg& a) {
  switch (a.kind) {
    case Kind::Int32:
      // Fortran reads a minus sign as an operation on the positive literal, and 2147483648 is out
      // of range for a 4-byte integer; hence the smallest value is computed as -2147483647 - 1.
      // The 8-byte case below has the same trouble.
      if (a.i == std::numeric_limits<std::int32_t>::min()) return "(-2147483647_4-1_4)";
      return "(" + std::to_string(a.i) + "_4)";
    case Kind::Int64:
      if (a.i == std::numeric_limits<std::int64_t>::min()) return "(-9223372036854775807_8-1_8)";
      return "(" + std::to_string(a.i) + "_8)";
    case Kind::Real32: return fortran_real4(a.f);
    case Kind::Real64: return fortran_real8(a.r);
    case Kind::Real80: return fortran_real10(a.x);
    case Kind::Real128: return fortran_real16(a.q);
    case Kind::Logical: return a.l ? ".true." : ".false.";
    case Kind::Text: return fortran_text(a.s);
  }
  return "";
}

// The digits are enough to tell neighbouring values of each kind apart (9, 17, 21 and 36), and up
// to real(10) the hexadecimal form adds the exact bits. Failures near a rounding tie could not be
// understood from fewer digits.
std::string describe(const Arg& a) {
  char buf[96];
  switch (a.kind) {
    case Kind::Int32: return std::to_string(a.i);
    case Kind::Int64: return std::to_string(a.i) + "_8";
    case Kind::Real32: std::snprintf(buf, sizeof buf, "%.9g (%a) real4", a.f, a.f); return buf;
    case Kind::Real64: std::snprintf(buf, sizeof buf, "%.17g (%a)", a.r, a.r); return buf;
    case Kind::Real80: std::snprintf(buf, sizeof buf, "%.21Lg (%La) real10", a.x, a.x); return buf;
    case Kind::Real128:
      // The standard snprintf has no length modifier for __float128; libquadmath's own function
      // takes the Q.
      quadmath_snprintf(buf, sizeof buf, "%.36Qg real16", a.q);
      return buf;
    case Kind::Logical: return a.l ? ".true." : ".false.";
    case Kind::Text: return "'" + a.s + "'";
  }
  return "";
}

// A format text and its items; "*" stands for list-directed output.
struct Case {
  std::string fmt;
  std::vector<Arg> args;
};

// Items are rebuilt for every call and refer to c.args, so c must live until the text has been
// made.
std::string ours(const Case& c) {
  std::vector<ffmt::Item> items;
  for (const Arg& a : c.args) items.push_back(item(a));
  return c.fmt == "*" ? ffmt::list_directed(items) : ffmt::format_items(c.fmt, items);
}

// Includes its newline, so that it matches only a whole line once the search puts another newline
// in front. No case may write such a line itself.
const std::string kMarker = "@@@\n";

// Runs all cases through one gfortran program and compares each.
void expect_like_gfortran(const std::vector<Case>& cases) {
  // Each case adds a marker line and one write statement to the program, so {"(i5)", {i4(7)}}
  // gives a write with that format and the list (7_4). A case without values gives a write with an
  // empty list. One more marker after the last case closes its output.
  std::string prog = "program oracle\n  implicit none\n";
  for (const Case& c : cases) {
    prog += "  write(*,'(a)') '@@@'\n  write(*," + (c.fmt == "*" ? "*" : fortran_text(c.fmt)) + ")";
    for (std::size_t k = 0; k < c.args.size(); ++k) prog += (k ? ", " : " ") + fortran(c.args[k]);
    prog += "\n";
  }
  prog += "  write(*,'(a)') '@@@'\nend program\n";
  const auto run = vorl_test::run_fortran(prog);
  ASSERT_EQ(run.status, 0) << run.out;

  std::vector<std::string> theirs;
  std::size_t at = 0;
  while (true) {
    // Output from an unexpected place would shift every later case, so a missing marker ends the
    // comparison at once.
    ASSERT_EQ(run.out.compare(at, kMarker.size(), kMarker), 0) << "marker expected at " << at;
    at += kMarker.size();
    // The search starts on the newline that ends the previous marker, so a case that wrote nothing
    // at all is found as empty text. With "    7\n" after the first marker, at is 4, end is 9, and
    // the six characters from 4 to 9 are kept, newline included; the next marker is then expected
    // at 10. A case may span several lines.
    const std::size_t end = run.out.find("\n" + kMarker, at - 1);
    if (end == std::string::npos) break;
    theirs.push_back(run.out.substr(at, end + 1 - at));
    at = end + 1;
  }
  // Has to hold before the loop below, which uses one index for both lists.
  ASSERT_EQ(theirs.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::string what = "format " + cases[k].fmt + " with";
    for (const Arg& a : cases[k].args) what += " " + describe(a);
    EXPECT_EQ(ours(cases[k]), theirs[k]) << what;
    // A format parsed once and applied twice writes the same records each time.
    if (cases[k].fmt != "*") {
      std::vector<ffmt::Item> items;
      for (const Arg& a : cases[k].args) items.push_back(item(a));
      // A parsed format that carried anything over from its first use, such as a scale factor or a
      // position, would show in the second write.
      const ffmt::ParsedFormat parsed(cases[k].fmt);
      EXPECT_EQ(ffmt::format_items(parsed, items), theirs[k]) << what << " (parsed once)";
      EXPECT_EQ(ffmt::format_items(parsed, items), theirs[k]) << what << " (parsed once, second write)";
    }
  }
}

// One step towards zero, and in above() one step away from it; the target 2 * x lies beyond x for
// either sign. Zero itself has no step in above(), since 2 * 0 is 0.
double below(double x) { return std::nextafter(x, 0.0); }
double above(double x) { return std::nextafter(x, 2 * x); }
// The float forms step by a float's own spacing; passing through the double forms would give a
// step that vanishes on conversion back.
float below(float x) { return std::nextafter(x, 0.0f); }
float above(float x) { return std::nextafter(x, 2 * x); }

// Every case of `formats` with every value.
std::vector<Case> cross(const std::vector<std::string>& formats, const std::vector<Arg>& values) {
  // Each value gets a case of its own, so a failure names one format and one value, and no format
  // is reused within a case.
  std::vector<Case> cases;
  for (const auto& f : formats)
    for (const auto& v : values) cases.push_back({f, {v}});
  return cases;
}

// Mixes text, integers, reals and logicals as whole lines of output do, while the tests after it
// take one group of edit descriptors at a time.
TEST(FortranFormat, FormatsOfTheListing) {
  std::vector<Arg> reals;
  // Thirteen values from -1.63 to 2.81, all within f5.2.
  for (int k = 1; k <= 13; ++k) reals.push_back(r8(k * 0.37 - 2));
  std::vector<Arg> row{i4(5)};
  // The remainder less 99 lies between -99 and 900, so every number fits the three columns of i3.
  // With the leading 5 there are 71 integers: the ROW format takes 65 of them, and the other 6 go
  // to a second record that begins with ROW again.
  for (int k = 0; k < 70; ++k) row.push_back(i4(k * 37 % 1000 - 99));
  // Many lists do not match their format in length, on purpose. Too many items start a new record:
  // seven reals under (5(1x,1pg15.7)) give one line of five and one of two. Too few end the output
  // at the first descriptor left without an item.
  const std::vector<Case> cases{
      {"(1x,a,a,a,a14)", {tx("Model"), tx(" "), tx("Phi(t)"), tx("-123.4")}},
      {"(1x,i5,2x,1pg14.6)", {i4(12), r8(0.000123456789)}},
      {"(1x,i5,2x,1pg14.6)", {i4(-7), r8(-1.5e-300), i4(3), r8(123456.789)}},
      {"(/6x,a,i0/6x,a,a)", {tx("Number of parameters = "), i4(17), tx("Data type: "), tx("CJS")}},
      {"(1x,3a,*(/2x,a))", {tx("a"), tx("b"), tx("c"), tx("d"), tx("e")}},
      {"(1x,3a,*(/2x,a))", {tx("a"), tx("b"), tx("c")}},
      {"(1x,i5,':',a,t28,4(' ',a14),2x,a)",
       {i4(1), tx("Phi"), tx("0.5"), tx("0.1"), tx("0.3"), tx("0.7"), tx("x")}},
      {"(1x,i5,':',a,t28,4(' ',a14),2x,a)",
       {i4(2), tx("a label well past column twenty-eight"), tx("1"), tx("2")}},
      {"(5(1x,1pg15.7))",
       {r8(1), r8(-2.5e-7), r8(3e12), r8(0), r8(1.0 / 3), r8(-7.25), r8(1e-100)}},
      {"(1x,a,f0.3)", {tx("x="), r8(0.0004), tx("y="), r8(-12.3456)}},
      {"(5x,a,l)", {tx("flag"), lg(true)}},
      {"(1x,a,*(/1x,10(f5.2,1x)))",
       [&] {
         // The label comes first, then the thirteen reals, which the unlimited group lays out as
         // one line of ten and one of three.
         std::vector<Arg> v{tx("h")};
         v.insert(v.end(), reals.begin(), reals.end());
         return v;
       }()},
      {"(30(/(a,i0,a,a)))", {tx("x"), i4(1), tx("y"), tx("z"), tx("p"), i4(2), tx("q"), tx("r")}},
      {"(A,//A,I3,/,A,L5,/A,G9.2)",
       {tx("a"), tx("b"), i4(5), tx("c"), lg(false), tx("d"), r8(0.125)}},
      {"(1X,A,I0,'.')", {tx("Done "), i4(42)}},
      {"(/1x)", {}},
      {"(5x)", {}},
      {"(' ')", {}},
      {"(/)", {}},
      {"(a1,f10.1,a1,g15.8)", {tx("["), r8(2.25), tx("]"), r8(1.0 / 3)}},
      {"(1x,'ROW ',i3,':',64i3)", row},
      {"(/,' NUMBER OF PARAMETERS: ',i3,' MAXIMAZATION: ',l5, /,' INITIAL TEMP: ', g9.2)",
       {i4(12), lg(true), r8(5.0e3)}},
      {"(A,G25.18)", {tx("x"), r8(0.1)}},
      {"(f14.3)", {r8(1234567.8915), r8(-0.0005), r8(1e11)}},
      {"(1x,i4,1x,a,T21,4(2x,a14))", {i4(3), tx("phi"), tx("est"), tx("se"), tx("lcl"), tx("ucl")}},
      {"(10(G12.5,1X))",
       {r8(1), r8(0.1), r8(99999.5), r8(1e-3), i4(7), r8(-123.456), lg(true), tx("txt"), r8(1e5),
        r8(0.099999)}},
      {"(*(a2))", {tx("abc"), tx("d"), tx("ef")}},
      {"(1pg15.7)", {r8(-0.0), r8(1e-5), r8(0.1)}},
  };
  expect_like_gfortran(cases);
}

// Checks minimum digits, forced signs and widths that are too small, where Fortran fills the field
// with asterisks.
TEST(FortranFormat, IntegerEditing) {
  const std::int32_t i32max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t i32min = std::numeric_limits<std::int32_t>::min();
  const std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
  // The values sit at the edge of i5: 99999 and -9999 fill it exactly, while 100000 and -10000
  // overflow. Under sp the plus sign makes 99999 overflow as well. Zero matters for the .0 forms,
  // which write no digit for it.
  auto cases = cross({"(i5)", "(i0)", "(i5.3)", "(i3.3)", "(i5.0)", "(i0.0)", "(i0.3)", "(sp,i5)",
                      "(sp,i0)", "(sp,i5.0)", "(g6.2)", "(g0)", "(1x,i1)"},
                     {i4(0), i4(7), i4(-7), i4(99999), i4(100000), i4(-9999), i4(-10000)});
  // The extremes are written with the exact width, with one column less and with i0. The smallest
  // 4-byte integer takes 11 characters with its sign, so i11 holds it and i10 does not. The sp, ss
  // and s row checks that a sign mode lasts only until the next one.
  const std::vector<Case> more{
      {"(i11,i10,i0)", {i4(i32min), i4(i32min), i4(i32min)}},
      {"(i10,i9,i0)", {i4(i32max), i4(i32max), i4(i32max)}},
      {"(i20,i19,i0)", {i8(i64min), i8(i64min), i8(i64min)}},
      {"(i19,i18,i0)", {i8(i64max), i8(i64max), i8(i64max)}},
      {"(3i4,i12.11)", {i8(1), i4(-2), i8(3000000000LL), i8(-4)}},
      {"(sp,i4,ss,i4,s,i4)", {i4(12), i4(12), i4(12)}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expect_like_gfortran(cases);
}

TEST(FortranFormat, FixedEditing) {
  // 0.125, 0.375 and 2.5 are exact in binary and so true ties at some of these widths. 1.005 and
  // 2.675 are stored slightly below their decimal text, so rounding has to use the stored value
  // and not the shortest decimal. A scale factor multiplies under F editing: 1p writes 2.5 as
  // 25.000.
  auto cases = cross(
      {"(f5.2)", "(f3.0)", "(f0.0)", "(f0.3)", "(f4.2)", "(f3.2)", "(f2.1)", "(f1.0)", "(f2.0)",
       "(sp,f6.2)", "(1p,f10.3)", "(2p,f10.3)", "(-1p,f10.3)", "(-2p,f8.3)", "(f12.0)"},
      {r8(0.125), r8(0.375), r8(-0.125), r8(2.5), r8(3.5), r8(0.5), r8(-0.5), r8(1.005), r8(2.675),
       r8(0.0), r8(-0.0), r8(-0.001), r8(0.004999), r8(0.3), r8(9.6), r8(-0.04), r8(123.4567)});
  // Rounding can lengthen a number. 99999.9995 may become 100000.000, which still fits f10.3,
  // whereas -99999.9996 becomes -100000.000, 11 characters, and overflows. 1e300 needs 301 digits
  // before the point, so a fixed buffer of ordinary size would not do.
  std::vector<Case> more{
      {"(f10.3)", {r8(99999.9995), r8(99999.9994), r8(-99999.9996), r8(-9999.9996)}},
      {"(f30.20)", {r8(0.1), r8(1.0 / 3)}},
      {"(f8.3,f0.3)", {r8(1e-320), r8(1e-320)}},
      {"(f320.1)", {r8(1e300)}},
      {"(f0.2)", {r8(-1.23e15), r8(0.005), r8(0.015), r8(-0.005)}},
      {"(f12.8,f14.10,f0.5)", {r4(0.1f), r4(0.1f), r4(3.14159265f)}},
      {"(f14.3)", {r4(1e10f), r4(-16777217.0f)}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  // A negative scale factor can move the rounding point into the integer
  // digits; ties there still go to even.
  more = cross({"(-1p,f8.0)", "(-2p,f8.0)", "(-3p,f8.2)", "(-3p,f0.1)"},
               {r8(5), r8(15), r8(25), r8(4.9999), r8(92165), r8(92175), r8(92165.0001),
                r8(1238685), r8(1238695), r8(1238685.1), r8(150), r8(250), r8(1e-5)});
  cases.insert(cases.end(), more.begin(), more.end());
  expect_like_gfortran(cases);
}

TEST(FortranFormat, ExponentialEditing) {
  // The magnitudes lie where the exponent grows to three digits. E editing puts the first digit
  // after the point, so 1e99 is 0.1 times 10**100 and already needs three, while 1e-100 is 0.1
  // times 10**-99 and needs two. Without an explicit exponent width, Fortran then drops the letter
  // E. 999.9996 is there for the carry: four digits turn it into 0.1000E+04.
  auto cases =
      cross({"(e12.4)",     "(e10.3)",    "(e9.2)",    "(e8.2)",     "(e7.2)",     "(e12.4e3)",
             "(e12.4e1)",   "(e15.6e4)",  "(1pe12.4)", "(2pe12.4)",  "(-1pe12.4)", "(5pe12.4)",
             "(1pe12.4e3)", "(d15.6)",    "(1pd15.6)", "(es12.4)",   "(es9.2e1)",  "(es10.3e3)",
             "(en12.3)",    "(en15.5e4)", "(en10.1)",  "(sp,es10.2)"},
            {r8(0.0),      r8(-0.0),        r8(1.0),     r8(-0.5),       r8(0.5),      r8(1.125),
             r8(123456.0), r8(0.000123456), r8(9.99995), r8(9.99994999), r8(999.9996), r8(9.96),
             r8(-12.5),    r8(1e-99),       r8(1e-100),  r8(1e-101),     r8(1e99),     r8(1e300),
             r8(-2.5e-5),  r8(5e-200),      r8(4e-320)});
  // Single-precision values include the smallest subnormal, 1e-45f, and one close to the upper end
  // of the range.
  const std::vector<Case> more{
      {"(e14.7,es15.8,en14.5)", {r4(0.1f), r4(3.14159265f), r4(-1.5e-30f)}},
      {"(1pe14.6,d14.6)", {r4(1e38f), r4(1e-45f)}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expect_like_gfortran(cases);
}

// G editing first rounds to d digits and only then chooses between the fixed and the exponent
// form, so a value and its neighbour can come out in different forms.
TEST(FortranFormat, GeneralEditing) {
  // Values at and around the F/E switch points 0.1 and 10**d, after rounding
  // to d significant digits.
  const std::vector<Arg> doubles{r8(0.0),
                                 r8(-0.0),
                                 r8(0.1),
                                 r8(below(0.1)),
                                 r8(0.0999999499),
                                 r8(0.09999995),
                                 r8(below(0.09999995)),
                                 r8(above(0.09999995)),
                                 r8(0.0995),
                                 r8(0.09995),
                                 r8(999999.4),
                                 r8(999999.5),
                                 r8(below(999999.5)),
                                 r8(999.5),
                                 r8(below(999.5)),
                                 r8(99.95),
                                 r8(9.995),
                                 r8(123456.7),
                                 r8(1e6),
                                 r8(-1e-5),
                                 r8(1.0),
                                 r8(100.0),
                                 r8(0.125),
                                 r8(5000.0),
                                 r8(1.0 / 3),
                                 r8(1e20),
                                 r8(1e100),
                                 r8(-1e-200),
                                 r8(1e-320)};
  // Under g10.3, 999.5 rounds to 1000, which no longer fits three digits, and takes the exponent
  // form; the double just below it rounds to 999 and stays fixed. The scaled formats are included
  // because the scale factor acts only where the exponent form is chosen.
  auto cases = cross(
      {"(g14.6)", "(1pg14.6)", "(g10.3)", "(g12.4e3)", "(g9.2)", "(g25.18)", "(g15.8)", "(2pg12.4)",
       "(g8.3e1)", "(g0)", "(g0.3)", "(1pg0)", "(1pg0.4)", "(sp,g0)", "(sp,g12.4)"},
      doubles);
  // 0.1f is stored slightly above 0.1 and its lower neighbour slightly below, so the pair lies on
  // both sides of the switch point before rounding.
  const std::vector<Arg> floats{r4(0.0f),
                                r4(0.1f),
                                r4(below(0.1f)),
                                r4(0.09999995f),
                                r4(below(0.09999995f)),
                                r4(above(0.09999995f)),
                                r4(999999.5f),
                                r4(below(999999.5f)),
                                r4(1e38f),
                                r4(1e-5f),
                                r4(12345.678f),
                                r4(-1.0f / 3),
                                r4(1e-45f)};
  const auto more = cross({"(g14.6)", "(1pg14.6)", "(g10.3)", "(g0)", "(g0.4)", "(1pg0)"}, floats);
  cases.insert(cases.end(), more.begin(), more.end());
  expect_like_gfortran(cases);
}

TEST(FortranFormat, TextLogicalAndLiterals) {
  // Under a5, "abc" is padded on the left and "abcdefg" keeps its first five characters. G editing
  // follows the type of its item, so text and logicals go through it as well. The literals cover
  // doubled quotes within both kinds of delimiter.
  const std::vector<Case> cases{
      {"(a5,'|',a5,'|',a5,'|',a,'|',a1)", {tx("abc"), tx("abcdefg"), tx(""), tx(""), tx("hello")}},
      {"(a3,a)", {tx("x"), tx("y")}},
      {"(l,'|',l1,'|',l3,'|',a,l,a)", {lg(true), lg(false), lg(true), tx("["), lg(false), tx("]")}},
      {"(g5.2,'|',g0,'|',g3.1,'|',g5.2,'|',g0)",
       {tx("abc"), tx("abc"), tx("abcdef"), lg(true), lg(false)}},
      {"('it''s',a,\"say \"\"hi\"\"\",'\"',\"'\")", {tx(" ok ")}},
      {"(A,1X,a,1x,L2)", {tx("Upper"), tx("lower"), lg(true)}},
  };
  expect_like_gfortran(cases);
}

TEST(FortranFormat, InfinityAndNaN) {
  // Both precisions are tried, since each kind has its own infinities and NaNs; -nan only flips a
  // NaN's sign bit.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf4 = std::numeric_limits<float>::infinity();
  const float nan4 = std::numeric_limits<float>::quiet_NaN();
  // The widths step through the lengths of the texts: Inf needs 3 columns, -Inf 4, Infinity 8 and
  // -Infinity 9, and two columns hold none of them. The sp forms need one more column for the plus
  // sign of a positive infinity.
  const auto cases =
      cross({"(f2.1)",    "(f3.1)",    "(f4.1)",      "(f7.1)",    "(f8.1)",    "(f9.1)",
             "(f0.1)",    "(e10.3)",   "(1pe12.3e3)", "(es9.2)",   "(en8.1)",   "(d12.4)",
             "(g10.3)",   "(g0)",      "(g0.4)",      "(1pg14.6)", "(sp,f3.1)", "(sp,f4.1)",
             "(sp,f8.1)", "(sp,f9.1)", "(sp,g0)",     "(sp,f0.1)"},
            {r8(inf), r8(-inf), r8(nan), r8(-nan), r4(inf4), r4(-inf4), r4(nan4)});
  expect_like_gfortran(cases);
}

TEST(FortranFormat, Positioning) {
  // T, TL, TR and X only move the position; blanks appear once something is written further on. So
  // (a,5x) leaves "abc" as it is, while (a,5x,'|') puts five blanks before the bar. Moving back
  // overwrites single characters: (a,t2,a) with "abcdef" and "x" gives "axcdef". TL stops at the
  // first column, however far it is told to go.
  const std::vector<Case> cases{
      {"(a,t10,a)", {tx("abc"), tx("x")}},
      {"(a,t2,a)", {tx("abcdef"), tx("x")}},
      {"(a,tl3,a)", {tx("abcdef"), tx("xyzw12")}},
      {"(a,tl10,a)", {tx("abcdef"), tx("x")}},
      {"(a,tr3,a)", {tx("abcdef"), tx("x")}},
      {"(a,5x)", {tx("abc")}},
      {"(a,tr3)", {tx("abc")}},
      {"(a,t20)", {tx("abc")}},
      {"(a,5x,'|')", {tx("abc")}},
      {"(a,10x,a)", {tx("abcdef"), tx("")}},
      {"(a,t10,a)", {tx("abcdef"), tx("")}},
      {"(a,t2,5x,a)", {tx("abcdef"), tx("")}},
      {"(a,5x,tl2,a)", {tx("abc"), tx("x")}},
      {"(t5,a,t1,a,t3,i2)", {tx("tail"), tx("head"), i4(42)}},
      {"(a,t2,1x,a)", {tx("abcdef"), tx("Q")}},
      {"(1x,a,t28,4(' ',a14))", {tx("short"), tx("1"), tx("2")}},
      {"(1x,a,5x/)", {tx("a")}},
      {"(a,:,5x,/)", {tx("a")}},
      {"(a,5x,/)", {tx("a")}},
      {"(2/)", {}},
      {"(a,//,a)", {tx("p"), tx("q")}},
      {"(a,3/a)", {tx("p"), tx("q")}},
  };
  expect_like_gfortran(cases);
}

TEST(FortranFormat, FormatControl) {
  std::vector<Arg> n12;
  // Distinct numbers in rising order, so that an item taken twice or left out shows in the output.
  for (int k = 1; k <= 12; ++k) n12.push_back(i4(k));
  auto first = [&](int n) { return std::vector<Arg>(n12.begin(), n12.begin() + n); };
  std::vector<Arg> x32;
  // These are 32 groups of four items, two groups more than the 30 that the repeated format takes
  // in one pass, so the format has to be reused.
  for (int k = 1; k <= 32; ++k) {
    x32.push_back(tx("x"));
    x32.push_back(i4(k));
    x32.push_back(tx("y"));
    x32.push_back(tx("z"));
  }
  // When items remain, output goes back to the last group closed at the top level, with its repeat
  // count, and not to the start. (1x,i2,2(1x,i3),i4) with 12 numbers therefore writes 4 in the
  // first record, then 3, 3 and 2. A colon stops the output when the items are used up, which is
  // what parts the two tail cases. Scale factors and sign modes survive the reuse: under (f8.2,1p)
  // the first 1.5 is 1.50 and the later ones 15.00.
  const std::vector<Case> cases{
      {"(3(1x,i2))", first(8)},
      {"(1x,i2,2(1x,i3),i4)", n12},
      {"(1x,i2,2(1x,i3,(i5)),i4)", n12},
      {"(1x,i2,2(1x,i3),(i5,i6),i4)", n12},
      {"(i2,*(i3))", first(5)},
      {"(i2,*(i3,:,','))", first(5)},
      {"(30(/(a,i0,a,a)))", x32},
      {"(a,:,' tail')", {tx("x")}},
      {"(a,' tail')", {tx("x")}},
      {"(3(i2,:,','))", first(3)},
      {"(3(i2,','))", first(2)},
      {"(1p,e12.4,0p,e12.4)", {r8(1.5), r8(1.5), r8(2.5)}},
      {"(f8.2,1p)", {r8(1.5), r8(1.5), r8(1.5)}},
      {"(sp,i3,(i3))", first(4)},
      {"(2(i1,2(a1)))", {i4(1), tx("a"), tx("b"), i4(2), tx("c"), tx("d"), i4(3)}},
      {"(i3,' items',/)", first(3)},
      {"('a',i2,'b')", {}},
      {"(bn,bz,i3,1x,s,i3)", first(2)},
      {"(1x, 2 i3 , 1 p , e10.2)", {i4(1), i4(2), r8(3)}},
  };
  expect_like_gfortran(cases);
}

TEST(FortranFormat, ListDirected) {
  const double inf = std::numeric_limits<double>::infinity();
  // List-directed output chooses widths by kind, so the same 1.0 is given in both precisions. The
  // large reals lie around the change to the exponent form, for example 1e17 and the double just
  // below it. Neighbouring texts are written without a blank between them, while other neighbours
  // are separated; the mixed row goes through these changes.
  const std::vector<Case> cases{
      {"*", {}},
      {"*", {i4(1), i8(2), r4(1.0f), r8(1.0), tx("abc"), lg(true)}},
      {"*",
       {r8(0.1), r8(-1.5e-10), r8(1e100), r8(123456789.0), r8(1e16), r8(1e17), r8(below(1e17)),
        r8(0.09999999999999999), r8(1e-300), r8(4e-320)}},
      {"*", {r8(0.0), r8(-0.0), r8(inf), r8(-inf), r8(std::nan("")), r8(-2.0 / 3)}},
      {"*",
       {r4(0.1f), r4(1e8f), r4(1e9f), r4(0.09999999f), r4(-1.17549435e-38f), r4(3.40282347e38f),
        r4(1e-45f), r4(-0.0f), r4(static_cast<float>(inf))}},
      {"*",
       {tx("a"), tx("b"), i4(1), tx("c"), lg(true), tx("z"), lg(false), lg(true), tx(""),
        i8(-9223372036854775807LL - 1), i4(-2147483647 - 1)}},
      {"*", {tx(""), i4(1)}},
      {"*", {tx("")}},
  };
  expect_like_gfortran(cases);
}

// Random values over many magnitudes, each through a few formats drawn from
// a list, against gfortran: this is what finds rounding faults.
TEST(FortranFormat, RandomSweep) {
  // Formats for doubles; those for floats stand in a list of their own, and each draw stores an
  // index into the list of its kind.
  const std::vector<std::string> fmts8{
      "(f10.3)",    "(f0.4)",       "(f5.0)",      "(f25.15)",    "(f12.1)",   "(1p,f10.3)",
      "(-1p,f9.2)", "(e12.4)",      "(e10.3e3)",   "(e9.2)",      "(1pe12.4)", "(2pe13.5)",
      "(-1pe11.3)", "(d15.6)",      "(es12.4)",    "(es24.16e3)", "(en12.3)",  "(en14.5e3)",
      "(g14.6)",    "(1pg14.6)",    "(g10.3)",     "(g12.4e3)",   "(g0)",      "(g0.5)",
      "(1pg0)",     "(g25.17)",     "(1pg15.7)",   "(g9.2)",      "(sp,f9.3)", "(g25.18)",
      "(g11.1)",    "(1pg25.17e3)", "(-2p,f10.0)", "(-3p,f0.2)"};
  const std::vector<std::string> fmts4{"(f12.5)", "(e14.6)",   "(1pe13.5)", "(es12.4)", "(en13.4)",
                                       "(g14.6)", "(1pg14.6)", "(g0)",      "(g16.9)",  "(g10.2)"};
  // A fixed seed makes the draws repeat from run to run, so a failure can be reproduced.
  std::mt19937_64 gen(20240607);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };
  auto random_double = [&]() -> double {
    const double sign = gen() % 2 ? -1.0 : 1.0;
    switch (gen() % 6) {
      case 0:  // anywhere in the exponent range, subnormals included
        // The mask clears the sign and the lowest exponent bit, so the exponent field can never be
        // all ones and neither infinity nor NaN is drawn. The sign is put on separately.
        return sign * std::bit_cast<double>(gen() & 0x7fefffffffffffffull);
      case 1:  // everyday magnitudes
        // A leading factor from 1 to 10 and powers of ten from -12 to 12.
        return sign * (1 + 9 * unit(gen)) * std::pow(10.0, static_cast<int>(pick(25)) - 12);
      case 2:  // short decimals and binary ties
        return sign * static_cast<double>(static_cast<int>(pick(200000))) /
               std::pow(10.0, static_cast<int>(pick(7)));
      case 3:
        // These quotients are exact in binary, unlike most of the decimals above, and so give true
        // ties: 5 / 8 = 0.625 lies halfway between 0.62 and 0.63.
        return sign * static_cast<double>(pick(4096)) / std::pow(2.0, static_cast<int>(pick(12)));
      case 4: {  // next to a power of ten
        double p = std::pow(10.0, static_cast<int>(pick(40)) - 20);
        // Takes up to three steps of one unit in the last place, each up or down at random, so the
        // power itself is drawn as well.
        for (std::size_t k = pick(4); k > 0; --k) p = gen() % 2 ? below(p) : above(p);
        return sign * p;
      }
      default: {  // next to a rounding boundary 10**k * (1 - 5 * 10**-(d+1))
        const int d = 1 + static_cast<int>(pick(17));
        // With d = 3 and a power of 1 this is 0.9995, halfway between 0.999 and 1.000 at three
        // digits, where rounding changes the number of digits before the point. For the largest d
        // the subtracted part is too small for a double, and the power itself remains.
        double p =
            std::pow(10.0, static_cast<int>(pick(20)) - 10) * (1 - 5 * std::pow(10.0, -d - 1));
        for (std::size_t k = pick(3); k > 0; --k) p = gen() % 2 ? below(p) : above(p);
        return sign * p;
      }
    }
  };
  struct Draw {
    std::size_t fmt;
    Arg value;
  };
  std::vector<Draw> d8, d4;
  // Each double goes through three randomly picked formats, 9000 draws in all.
  for (int k = 0; k < 3000; ++k) {
    const double v = random_double();
    for (int j = 0; j < 3; ++j) d8.push_back({pick(fmts8.size()), r8(v)});
    const float f = static_cast<float>(v);
    // A double beyond the range of a float turns into an infinity here and is left out; infinities
    // have their own test.
    if (std::isfinite(f)) d4.push_back({pick(fmts4.size()), r4(f)});
  }

  std::ostringstream prog;
  // With this many draws, the program holds the formats and values in constant arrays and loops
  // over them, instead of one write statement for each.
  prog << "program sweep\n  implicit none\n  integer :: k\n";
  auto table = [&](const char* name, const std::vector<std::string>& f) {
    // All elements of a Fortran character array have one length. Shorter formats are padded with
    // blanks; one longer than 24 characters would be cut.
    prog << "  character(len=24), parameter :: " << name << "(" << f.size()
         << ") = [character(len=24) ::";
    for (std::size_t k = 0; k < f.size(); ++k) prog << (k ? ", " : " ") << fortran_text(f[k]);
    prog << "]\n";
  };
  table("f8", fmts8);
  table("f4", fmts4);
  // Writes one column of the draws as a constant array: the bit patterns of the values if bits is
  // set, otherwise the format numbers. Bit patterns keep the compiler's reading of decimal
  // constants out of the comparison.
  auto data = [&](const char* name, const char* type, const std::vector<Draw>& d, bool bits) {
    prog << "  " << type << ", parameter :: " << name << "(" << d.size() << ") = [";
    for (std::size_t k = 0; k < d.size(); ++k) {
      prog << (k ? "," : "");
      if (!bits) {
        // Fortran arrays count from 1.
        prog << d[k].fmt + 1;
      } else if (d[k].value.kind == Kind::Real64) {
        // -0.0 has only the sign bit set, which as an integer is the smallest 8-byte value; like
        // any smallest value, it needs the two-part expression.
        const auto b = std::bit_cast<std::int64_t>(d[k].value.r);
        if (b == std::numeric_limits<std::int64_t>::min())
          prog << "-9223372036854775807_8-1_8";
        else
          prog << b << "_8";
      } else {
        const auto b = std::bit_cast<std::int32_t>(d[k].value.f);
        if (b == std::numeric_limits<std::int32_t>::min())
          prog << "-2147483647-1";
        else
          prog << b;
      }
    }
    prog << "]\n";
  };
  data("b8", "integer(8)", d8, true);
  data("i8", "integer", d8, false);
  data("b4", "integer(4)", d4, true);
  data("i4", "integer", d4, false);
  prog << "  do k = 1, size(b8)\n    write(*, f8(i8(k))) transfer(b8(k), 0d0)\n  end do\n"
       << "  do k = 1, size(b4)\n    write(*, f4(i4(k))) transfer(b4(k), 0.0)\n  end do\n"
       << "end program\n";
  const auto run = vorl_test::run_fortran(prog.str());
  ASSERT_EQ(run.status, 0);

  // Every format of the sweep writes one record for one value, so plain lines suffice and no
  // markers are needed.
  std::istringstream lines(run.out);
  std::string theirs;
  int mismatches = 0;
  auto compare = [&](const std::string& fmt, const Arg& v) {
    // ASSERT leaves only this lambda, so the loops below go on, and each later draw reports the
    // missing record too.
    ASSERT_TRUE(std::getline(lines, theirs)) << "gfortran wrote fewer records";
    const std::string mine = ours({fmt, {v}});
    // getline removes the newline, so it is added back. Every mismatch is counted but only the
    // first 25 are printed; the check after the loops reports the total.
    if (mine != theirs + "\n" && ++mismatches <= 25)
      ADD_FAILURE() << "format " << fmt << " with " << describe(v) << "\n  ours:     [" << mine
                    << "]\n  gfortran: [" << theirs << "]";
  };
  // The doubles come before the floats, as in the loops of the generated program; the records are
  // matched by order alone.
  for (const Draw& d : d8) compare(fmts8[d.fmt], d.value);
  for (const Draw& d : d4) compare(fmts4[d.fmt], d.value);
  EXPECT_EQ(mismatches, 0);
  // A record too many means that some case was split over two lines and the pairing above has
  // slipped.
  EXPECT_FALSE(std::getline(lines, theirs)) << "gfortran wrote more records";
}

// The extended (real(10)) and quadruple (real(16)) kinds: the same edits in
// their own precision, beyond the range of a double too.
TEST(FortranFormat, WideRealKinds) {
  using Q = __float128;
  const Q third = Q(1) / 3;
  const Q big = Q(1e300) * Q(1e100);     // 1e400: out of a double's range
  const Q tiny = Q(1e-300) * Q(1e-100);  // 1e-400
  std::vector<Arg> values;
  // Adds a value in both kinds; the real(10) one is rounded to its shorter significand first, so
  // the two may print different last digits.
  auto both = [&](Q v) {
    values.push_back(r16(v));
    values.push_back(r10(static_cast<long double>(v)));
  };
  for (Q v : {Q(0), -Q(0), Q(1), third, -2 * third, Q(0.1), Q(0.09999995), Q(999999.5), Q(999.5),
              Q(123456.7), Q(1e20), big, -big, tiny, Q(2.5), Q(0.125), Q(5000), Q(1e-5)})
    both(v);
  // Just above a decimal tie by less than a double can tell: converted to
  // double they would round to even instead of up.
  // 250 + ulp under -2P rounds at the units of 2.50: the quadruple ulp
  // (2**-105) is beyond 30 fraction digits.
  for (Q v : {Q(0.5), Q(2.5), Q(0.1234565), Q(250)}) {
    // Steps by the spacing of each kind itself. 250 and one step under (-2p,f10.0) has to give 3,
    // although a plain 2.5 would tie to the even 2.
    values.push_back(r16(nextafterq(v, 1e9Q)));
    values.push_back(r10(std::nextafter(static_cast<long double>(v), 1e9L)));
  }
  // The largest and smallest values have exponents of four digits, for which only formats such as
  // e40.30e4 leave room.
  values.push_back(r16(FLT128_MAX));
  values.push_back(r16(FLT128_DENORM_MIN));
  values.push_back(r10(LDBL_MAX));
  values.push_back(r10(LDBL_TRUE_MIN));
  values.push_back(r16(nanq("")));
  values.push_back(r10(-HUGE_VALL));
  auto cases = cross({"(f10.6)", "(f4.0)", "(f9.6)", "(f0.3)", "(f45.30)", "(-2p,f10.0)", "(e14.6)", "(e40.30e4)",
                      "(1pe14.6)", "(es30.20)", "(en14.5)", "(d15.6)", "(g10.2)", "(g14.6)",
                      "(1pg14.6)", "(g45.34)", "(g0)", "(g0.5)", "(1pg0)", "(sp,g12.4)"},
                     values);
  // All values of both kinds go through one list-directed write. Its output may break into several
  // lines, which the search for markers allows.
  cases.push_back({"*", values});
  expect_like_gfortran(cases);
}

// Random wide values through a few formats, as for doubles above.
TEST(FortranFormat, WideRandomSweep) {
  using Q = __float128;
  const std::vector<std::string> fmts{"(f12.5)", "(f30.20)", "(e14.6)", "(es40.32e4)",
                                      "(g14.6)", "(1pg14.6)", "(g0)",   "(g40.33)",
                                      "(en14.5)", "(f10.6)"};
  // Fixed, so that the same values come up in every run.
  std::mt19937_64 gen(20250117);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };
  std::vector<Case> cases;
  for (int k = 0; k < 1200; ++k) {
    Q v;
    switch (gen() % 3) {
      case 0:  // everyday magnitudes, all digits of the kind in use
        // One draw fills only the digits of a double; the second, scaled by 1e-17, fills those
        // below, which a formatter working in double would lose.
        v = (1 + 9 * Q(unit(gen)) + Q(unit(gen)) * 1e-17Q) *
            powq(10, static_cast<int>(pick(30)) - 15);
        break;
      case 1:  // short decimals: ties of the decimal rounding
        // Up to seven decimals, so under formats with fewer the last digit can be a 5.
        v = Q(static_cast<int>(pick(2000000))) / powq(10, static_cast<int>(pick(8)));
        break;
      default:  // next to a rounding boundary 10**k * (1 - 5 * 10**-(d+1))
        // The digit count d runs from 1 to 34 here, about as many decimal digits as a quadruple
        // holds.
        v = powq(10, static_cast<int>(pick(20)) - 10) *
            (1 - 5 * powq(10, -static_cast<int>(pick(34)) - 2));
        break;
    }
    if (gen() % 2) v = -v;
    const std::string& f = fmts[pick(fmts.size())];
    cases.push_back({f, {r16(v)}});
    // The same value and format once more after rounding to real(10), which may put it on the
    // other side of a tie.
    cases.push_back({f, {r10(static_cast<long double>(v))}});
  }
  expect_like_gfortran(cases);
}

// ---------------------------------------------------------------------------
// The C++ interface around the formatter

TEST(FortranFormat, ArraysExpandInOrder) {
  const std::vector<double> v{1.5, -2.25, 1e-7};
  const int raw[] = {4, 5, 6};
  const std::vector<std::string> names{"alpha", "b"};
  const std::string fmt = "(a,i3,3f8.3,3i2,2a6,l2)";
  // The same items written out singly: the vector fills 3f8.3, the span 3i2 and the names 2a6, so
  // a wrong order or count would change the text.
  const std::vector<ffmt::Item> flat{"id", 7, 1.5, -2.25, 1e-7, 4, 5, 6, names[0], names[1], true};
  EXPECT_EQ(ffmt::format(fmt, "id", 7, v, std::span<const int>(raw), names, true),
            ffmt::format_items(fmt, flat));
  EXPECT_EQ(ffmt::list(7L, 2.5f, std::vector<int>{1, 2}),
            ffmt::list_directed(std::vector<ffmt::Item>{7L, 2.5f, 1, 2}));
  // With no items there is still one record, and it is empty.
  EXPECT_EQ(ffmt::list(), "\n");
}

TEST(FortranFormat, InternalWriteIsOneRecordWithoutNewline) {
  const std::string fmt = "(1x,a,t12,i0,f8.3)";
  const std::string rec = ffmt::format(fmt, "label", 42, 3.25);
  ASSERT_EQ(rec.back(), '\n');
  // format_line must give the same text without the final newline, as a Fortran internal write
  // fills a variable and ends no line.
  EXPECT_EQ(ffmt::format_line(fmt, "label", 42, 3.25), rec.substr(0, rec.size() - 1));
  // A trailing X only moves the position, so no blanks are left in the result.
  EXPECT_EQ(ffmt::format_line("(5x)"), "");
}

// GoogleTest runs suites whose names end in DeathTest before the others, and so before the test
// below that starts threads; death tests run in a child process, which does not go well with
// running threads.
TEST(FortranFormatDeathTest, ProgrammingErrorsAbortWithAMessage) {
  // Each format stands with a part of the message it must die with. The unlimited group without a
  // data descriptor is refused because it would repeat for ever.
  const std::vector<std::pair<std::string, std::string>> bad{
      {"(i5", "missing"},
      {"i5)", "must start"},
      {"(q5)", "unknown edit descriptor"},
      {"(f10)", "'.d' expected"},
      {"(e0.3)", "zero width"},
      {"(*(' '))", "unlimited group"},
      {"('abc)", "unterminated"},
      {"(i5)x", "after the closing"},
      {"(i3.4)", "minimum digits"},
  };
  for (const auto& [fmt, why] : bad) EXPECT_DEATH(ffmt::format(fmt, 1), why) << fmt;
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(ffmt::format("(i5)", 1.0), "I editing cannot write a real\\(8\\)");
  EXPECT_DEATH(ffmt::format("(f5.1)", "x"), "F editing cannot write a character");
  EXPECT_DEATH(ffmt::format("(a)", true), "A editing cannot write a logical");
  // An item is left over and nothing in the format can take it, so going back to the start would
  // never end.
  EXPECT_DEATH(ffmt::format("('x')", 1), "no data edit descriptor");
  // Under E editing a positive scale factor must be less than d + 2; with d = 1, a factor of 3 is
  // just too large.
  EXPECT_DEATH(ffmt::format("(3pe10.1)", 1.0), "scale factor out of range");
  // The slash makes two records, which one line cannot hold.
  EXPECT_DEATH(ffmt::format_line("(a,/,a)", "p", "q"), "exactly one record");
}

TEST(FortranFormat, ConcurrentCallsAgreeWithSerialOnes) {
  std::vector<std::string> fmts;
  // The width k + 12 differs for every k, so all 40 format texts are distinct.
  for (int k = 1; k <= 40; ++k)
    fmts.push_back("(i" + std::to_string(k % 9 + 2) + ",1pg" + std::to_string(k + 12) + "." +
                   std::to_string(k % 7 + 2) + ",a)");
  auto render = [&](std::size_t t) {
    std::string all;
    for (std::size_t k = 0; k < fmts.size(); ++k) {
      // Each thread starts at another format, so the threads meet the formats in different orders.
      // Anything the calls shared without protection could then mix up their texts.
      const auto& f = fmts[(k + t) % fmts.size()];
      all += ffmt::format(f, static_cast<int>(k), 1.0 / (k + 1), "|");
    }
    return all;
  };
  // Sized before the threads start: each writes only its own element, so no lock is needed and
  // nothing is moved while they run.
  std::vector<std::string> got(8);
  {
    // jthread joins in its destructor, so all threads have finished when this block ends and the
    // results are read. The lambda takes t by value because the loop variable goes on changing.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
      threads.emplace_back([&, t] { got[t] = render(t); });
  }
  for (std::size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], render(t)) << "thread " << t;
}

// The oracle helper itself: output, exit status, working folder, and a clear
// failure when the program does not compile.
TEST(FortranOracle, RunsInTheGivenFolderAndReportsStatus) {
  const auto dir = std::filesystem::path(VORL_TEST_WORK_DIR) / "oracle_probe";
  // Removed first, so that a probe.txt left by an earlier run cannot satisfy the check below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto run = vorl_test::run_fortran(
      "program probe\n  open(10, file='probe.txt')\n  write(10,'(a)') 'here'\n  close(10)\n"
      "  write(*,'(a)') 'out'\n  call exit(3)\nend program\n",
      dir);
  // An unusual status shows that the program's own exit code is passed on, and not merely success
  // or failure.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "out\n");
  std::ifstream probe(dir / "probe.txt");
  std::string line;
  // Finding the file here proves that the program ran in the given folder.
  EXPECT_TRUE(std::getline(probe, line) && line == "here");
  // run_fortran itself records a test failure when compiling fails. The macro catches that
  // failure, so it does not count against this test, and checks its message.
  EXPECT_NONFATAL_FAILURE(vorl_test::run_fortran("program broken\n  x = = 1\nend program\n"),
                          "could not compile");
}

}  // namespace
