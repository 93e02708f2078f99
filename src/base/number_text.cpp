// Numbers of the listing as 14-character texts with DIGITS= precision.
#include "base/listing.h"

#include <cmath>
#include <string>

#include "base/arrays.h"
#include "base/fortran_format.h"

namespace base {

std::string Listing::f14(double x) const {
  const int d = prt_digits;
  if (std::isnan(x)) return "Not a Number  ";
  const std::string fixed_tail = "    ";
  auto fixed = [&](int decimals) {
    // The fixed form is a 10-character field and four blanks; a value that
    // needs more than 10 characters shows as asterisks.
    return ffmt::format_line("(f10." + std::to_string(decimals) + ")", x) + fixed_tail;
  };
  auto exponent = [&](int digits) {
    return ffmt::format_line("(e14." + std::to_string(d) + "e" + std::to_string(digits) + ")", x);
  };
  if (x == 0.0) {
    x = 0.0;  // no minus sign for a negative zero
    return fixed(d);
  }
  const double a = std::fabs(x);
  if (std::isinf(a)) return exponent(2);
  if (a >= 1.0) {
    int k = static_cast<int>(std::log10(a));
    int b = d - k;
    return b > 0 ? fixed(b) : exponent(2);
  }
  if (a >= 0.001) return fixed(d);
  return exponent(a < 1e-100 ? 3 : 2);
}

}  // namespace base
