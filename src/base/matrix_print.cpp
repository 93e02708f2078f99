// Variance-covariance rows, diagnostic matrix prints and identity matrices.
#include "base/matrix_print.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/arrays.h"
#include "base/binary_unit.h"
#include "base/fortran_format.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/text_helpers.h"

namespace status_module {
namespace {

// ---- variance-covariance rows -----------------------------------------------

// "ROW " and the row number right-justified in 4 characters; a number of
// five or more digits keeps its first four.
std::string row_label(int row) {
  const std::string digits = adjustfmt(row).substr(0, 4);
  return "ROW " + std::string(4 - digits.size(), ' ') + digits;
}

[[noreturn]] void row_write_failed(const units::BinaryUnit& sysvcm, std::size_t payload, int err) {
  std::string why;
  if (!sysvcm.is_open())
    why = "the file is not open";
  else if (sysvcm.max_record() != 0 && payload > sysvcm.max_record())
    why = "a record of " + std::to_string(payload) + " bytes is longer than the file's maximum of " +
          std::to_string(sysvcm.max_record());
  else if (payload > units::BinaryUnit::max_marker)
    why = "a record of " + std::to_string(payload) + " bytes is too long";
  else
    why = err ? std::strerror(err) : "the system refused the write";
  error("Writing a matrix row to the variance-covariance file " + sysvcm.name() + " failed: " +
        why + ".");
}

// ---- matrix prints -----------------------------------------------------------

// The caller's edit descriptor made into the formats of one value and of one
// column number.
struct Layout {
  std::string value;    // "(f10.6)"
  std::string heading;  // "(i10)": column numbers in the width of the values
};

// Parses one descriptor such as "f10.6", "g10.2", "es12.4e3" or "i10": the
// letters, a width of at least 1, and for reals "." and the decimals. The
// heading width is the descriptor's width (for every letter, not only the
// one-letter ones).
Layout layout(std::string_view fmt, bool integer) {
  // The 10-character format text of the printers: longer texts are cut.
  const std::string_view cut = fmt.substr(0, 10);
  std::string text;
  for (char c : cut)
    if (c != ' ') text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text.empty()) text = integer ? "I10" : "F10.6";

  std::size_t at = 0;
  auto number = [&](int& out) {
    const std::size_t from = at;
    long v = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && v < 100000000)
      v = v * 10 + (text[at++] - '0');
    out = static_cast<int>(v);
    return at > from;
  };
  std::string letters;
  while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) letters += text[at++];

  bool ok = false;
  int w = 0, d = 0, e = 0, m = 0;
  if (integer) {
    ok = letters == "I" && number(w) && w >= 1;
    if (ok && at < text.size()) ok = text[at++] == '.' && number(m);
  } else {
    const bool known = letters == "F" || letters == "E" || letters == "D" || letters == "G" ||
                       letters == "ES" || letters == "EN";
    ok = known && number(w) && w >= 1 && at < text.size() && text[at++] == '.' && number(d);
    // E, D and G need a digit after the point; F, ES and EN may have none.
    if (ok && (letters == "E" || letters == "D" || letters == "G")) ok = d >= 1;
    if (ok && at < text.size() && letters != "F" && letters != "D")
      ok = text[at++] == 'E' && number(e) && e >= 1;
  }
  if (!ok || at != text.size())
    error("print_matrix: the format \"" + std::string(trim_right(cut)) + "\" is not one " +
          (integer ? "I" : "F, E, D, ES, EN or G") + " edit descriptor with a width.");
  Layout l;
  l.value = "(" + text + ")";
  l.heading = integer ? l.value : "(I" + std::to_string(w) + ")";
  return l;
}

// One blank, the row number in three characters (*** past 999), two blanks.
std::string row_lead(int i) { return ffmt::format_line("(1x,i3)", i) + "  "; }

// Rows of one column-major m x n block, with the heading line above them.
template <class T>
void block(std::string& out, const T* a, int m, int n, const Layout& l) {
  out += "      ";
  for (int j = 1; j <= n; ++j) out += ffmt::format_line(l.heading, j);
  out += '\n';
  for (int i = 1; i <= m; ++i) {
    out += row_lead(i);
    for (int j = 1; j <= n; ++j)
      out += ffmt::format_line(l.value, a[(i - 1) + static_cast<std::size_t>(j - 1) * m]);
    out += '\n';
  }
}

template <class T>
constexpr bool is_integer_element = std::is_same_v<T, std::int32_t>;

template <class T>
void print(base::Listing& listing, T a, std::string_view fmt) {
  const Layout l = layout(fmt, is_integer_element<T>);
  listing.sysout.write(ffmt::format_line(l.value, a) + "\n");
}

template <class T>
void print(base::Listing& listing, const FArray<T, 1>& a, std::string_view fmt) {
  const Layout l = layout(fmt, is_integer_element<T>);
  std::string out;
  const int n = a.extent(1);
  for (int i = 1; i <= n; ++i)
    out += row_lead(i) + ffmt::format_line(l.value, a.data()[i - 1]) + "\n";
  listing.sysout.write(out);
}

template <class T>
void print(base::Listing& listing, const FArray<T, 2>& a, std::string_view fmt) {
  const Layout l = layout(fmt, is_integer_element<T>);
  std::string out;
  block(out, a.data(), a.extent(1), a.extent(2), l);
  listing.sysout.write(out);
}

template <class T>
void print(base::Listing& listing, const FArray<T, 3>& a, std::string_view fmt) {
  const Layout l = layout(fmt, is_integer_element<T>);
  std::string out;
  const int m = a.extent(1), n = a.extent(2);
  const std::size_t slice = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
  for (int k = 1; k <= a.extent(3); ++k) {
    out += "    dimension 3 index = " + std::to_string(k) + "\n";
    block(out, a.data() + (k - 1) * slice, m, n, l);
  }
  listing.sysout.write(out);
}

// ---- identity matrices -------------------------------------------------------

// How every failed allocation is reported (status and system text of the
// memory exhaustion).
using status_module::no_memory_status;
using status_module::no_memory_text;

template <class T>
FArray<T, 2> identity(base::Listing& listing, int n, const char* routine) {
  if (n < 0) n = 0;
  // Far beyond the order of any model's state space; keeps a runaway order
  // from asking the system for terabytes.
  constexpr std::int64_t limit = std::int64_t{1} << 36;
  bool ok = static_cast<std::int64_t>(n) * n <= limit;
  FArray<T, 2> id;
  if (ok) {
    try {
      id.allocate(n, n);
    } catch (const std::bad_alloc&) {
      ok = false;
    } catch (const std::length_error&) {
      ok = false;
    }
  }
  if (!ok) {
    listing.warnum(std::string("from memory allocation of ") + routine + ".", no_memory_status);
    listing.warn(no_memory_text);
    error("Not enough memory for an identity matrix of order " + std::to_string(n) + ".");
  }
  for (int i = 1; i <= n; ++i) id(i, i) = T{1};
  return id;
}

}  // namespace

void matprt(base::Listing& listing, const FArray<double, 2>& matrix) {
  const int m = matrix.extent(1);
  const int n = matrix.extent(2);
  if (m == 0) return;
  const double* a = matrix.data();
  units::RecordBuilder record;
  for (int i = 1; i <= m; ++i) {
    record.clear();
    record.text(row_label(i));
    for (int j = 1; j <= n; ++j) record.real64(a[(i - 1) + static_cast<std::size_t>(j - 1) * m]);
    errno = 0;
    if (!listing.sysvcm.write_record(record.bytes())) row_write_failed(listing.sysvcm, record.bytes().size(), errno);
  }
  // Buffered bytes that the system refuses show here, not at the write.
  errno = 0;
  if (!listing.sysvcm.flush()) row_write_failed(listing.sysvcm, 0, errno);
}

void integer_matrix(base::Listing& listing, std::int32_t a, std::string_view fmt) { print(listing, a, fmt); }
void integer_matrix(base::Listing& listing, const FArray<std::int32_t, 1>& a, std::string_view fmt) { print(listing, a, fmt); }
void integer_matrix(base::Listing& listing, const FArray<std::int32_t, 2>& a, std::string_view fmt) { print(listing, a, fmt); }
void integer_matrix(base::Listing& listing, const FArray<std::int32_t, 3>& a, std::string_view fmt) { print(listing, a, fmt); }
void real32_matrix(base::Listing& listing, float a, std::string_view fmt) { print(listing, a, fmt); }
void real32_matrix(base::Listing& listing, const FArray<float, 1>& a, std::string_view fmt) { print(listing, a, fmt); }
void real32_matrix(base::Listing& listing, const FArray<float, 2>& a, std::string_view fmt) { print(listing, a, fmt); }
void real32_matrix(base::Listing& listing, const FArray<float, 3>& a, std::string_view fmt) { print(listing, a, fmt); }
void real64_matrix(base::Listing& listing, double a, std::string_view fmt) { print(listing, a, fmt); }
void real64_matrix(base::Listing& listing, const FArray<double, 1>& a, std::string_view fmt) { print(listing, a, fmt); }
void real64_matrix(base::Listing& listing, const FArray<double, 2>& a, std::string_view fmt) { print(listing, a, fmt); }
void real64_matrix(base::Listing& listing, const FArray<double, 3>& a, std::string_view fmt) { print(listing, a, fmt); }
void real128_matrix(base::Listing& listing, __float128 a, std::string_view fmt) { print(listing, a, fmt); }
void real128_matrix(base::Listing& listing, const FArray<__float128, 1>& a, std::string_view fmt) { print(listing, a, fmt); }
void real128_matrix(base::Listing& listing, const FArray<__float128, 2>& a, std::string_view fmt) { print(listing, a, fmt); }
void real128_matrix(base::Listing& listing, const FArray<__float128, 3>& a, std::string_view fmt) { print(listing, a, fmt); }
void real10_matrix(base::Listing& listing, long double a, std::string_view fmt) { print(listing, a, fmt); }
void real10_matrix(base::Listing& listing, const FArray<long double, 1>& a, std::string_view fmt) { print(listing, a, fmt); }
void real10_matrix(base::Listing& listing, const FArray<long double, 2>& a, std::string_view fmt) { print(listing, a, fmt); }
void real10_matrix(base::Listing& listing, const FArray<long double, 3>& a, std::string_view fmt) { print(listing, a, fmt); }

namespace idmatrix_detail {
FArray<double, 2> real_identity(base::Listing& listing, int n) { return identity<double>(listing, n, "REAL_IDMATRIX"); }
FArray<std::int32_t, 2> integer_identity(base::Listing& listing, int n) {
  return identity<std::int32_t>(listing, n, "INTEGER_IDMATRIX");
}
}  // namespace idmatrix_detail

}  // namespace status_module
