#pragma once
// Fortran-style formatted output.
//
// The listing is written with Fortran format texts such as "(1x,i5,2x,1pg14.6)",
// and every record has to come out byte for byte as gfortran writes it: the
// same field widths, the same rounding (exact binary value, ties to even), the
// same optional leading zeros, asterisks on overflow, G switching between the
// F and E forms, list-directed layout, and so on.
//
// Format texts are literals in our code: a malformed one, or an item that a
// descriptor cannot write, is a programming error that aborts with a message.
// A format text is parsed at each write, unless the writer holds it parsed
// (ParsedFormat) for a loop that writes many records with it; all calls are
// safe to make from several threads at once.

#include <array>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ffmt {

// Real80 is the x87 extended type (long double, gfortran's real(10)),
// Real128 the IEEE quadruple type (__float128, real(16)).
enum class Kind { Int32, Int64, Real32, Real64, Real80, Real128, Text, Logical };

// One output item. Text items hold a view: valid only for the duration of the
// call that writes them.
struct Item {
  Kind kind;
  union {
    std::int32_t i32;
    std::int64_t i64;
    float r32;
    double r64;
    long double r80;
    __float128 r128;
    bool logical;
  };
  std::string_view text;

  Item(int v) : kind(Kind::Int32), i32(v) {}
  Item(long v) : kind(Kind::Int64), i64(v) {}
  Item(long long v) : kind(Kind::Int64), i64(v) {}
  Item(float v) : kind(Kind::Real32), r32(v) {}
  Item(double v) : kind(Kind::Real64), r64(v) {}
  Item(long double v) : kind(Kind::Real80), r80(v) {}
  Item(__float128 v) : kind(Kind::Real128), r128(v) {}
  Item(bool v) : kind(Kind::Logical), logical(v) {}
  Item(const char* s) : kind(Kind::Text), i64(0), text(s) {}
  Item(std::string_view s) : kind(Kind::Text), i64(0), text(s) {}
  Item(const std::string& s) : kind(Kind::Text), i64(0), text(s) {}
};

// Writes items with a Fortran format text (outer parentheses included,
// descriptors in either case) and returns the records, each followed by '\n':
// the same output as a gfortran formatted WRITE of those items to a
// sequential file.
std::string format_items(std::string_view fmt, std::span<const Item> items);

// A format text parsed once, for a writer that applies it to many records
// (one per history, say): parsing costs about as much as writing the fields.
struct Format;
class ParsedFormat {
 public:
  explicit ParsedFormat(std::string_view text);
  ~ParsedFormat();
  ParsedFormat(const ParsedFormat&) = delete;
  ParsedFormat& operator=(const ParsedFormat&) = delete;
  const std::string& text() const { return text_; }
  const Format& format() const { return *format_; }

 private:
  std::string text_;
  std::unique_ptr<const Format> format_;
};

// format_items with a format parsed beforehand: the same records.
std::string format_items(const ParsedFormat& fmt, std::span<const Item> items);

// The single record of an internal write (WRITE to a character variable),
// without newline. Aborts when the format yields more than one record.
std::string format_record(std::string_view fmt, std::span<const Item> items);

// List-directed output (write(u,*) ...) as gfortran writes it; the record is
// followed by '\n'.
std::string list_directed(std::span<const Item> items);

namespace detail {

template <class T>
struct is_sequence : std::false_type {};
template <class T, class Alloc>
struct is_sequence<std::vector<T, Alloc>> : std::true_type {};
template <class T, std::size_t N>
struct is_sequence<std::span<T, N>> : std::true_type {};

template <class T>
void append(std::vector<Item>& out, const T& arg) {
  if constexpr (is_sequence<T>::value) {
    for (const auto& x : arg) out.emplace_back(x);
  } else {
    out.emplace_back(arg);
  }
}

// Calls f with the arguments flattened into one span of items; scalar-only
// argument lists stay on the stack.
template <class F, class... A>
decltype(auto) with_items(F&& f, const A&... args) {
  if constexpr ((is_sequence<A>::value || ...)) {
    std::vector<Item> items;
    (append(items, args), ...);
    return f(std::span<const Item>(items));
  } else if constexpr (sizeof...(A) == 0) {
    return f(std::span<const Item>());
  } else {
    const std::array<Item, sizeof...(A)> items{Item(args)...};
    return f(std::span<const Item>(items));
  }
}

}  // namespace detail

// Each argument is a scalar item, or a std::vector / std::span of scalar
// items that expands into its elements in order, as an array does in a
// Fortran I/O list.
template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  return detail::with_items([fmt](std::span<const Item> s) { return format_items(fmt, s); },
                            args...);
}

// The single record of an internal write of the arguments, without newline.
template <class... A>
std::string format_line(std::string_view fmt, const A&... args) {
  return detail::with_items([fmt](std::span<const Item> s) { return format_record(fmt, s); },
                            args...);
}

template <class... A>
std::string list(const A&... args) {
  return detail::with_items([](std::span<const Item> s) { return list_directed(s); }, args...);
}

}  // namespace ffmt
