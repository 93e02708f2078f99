// The statement reader: echo of statements and the values of words.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/status_module.h"

namespace status_module {

namespace {
// Lines reserved before an echo that starts a page, by |indent| = 1..4.
constexpr int lineed[4] = {2, 1, 0, 0};
// The longest prefix taken from this text is 22 characters (level 5 and deeper), so the 24 held
// here always suffice.
constexpr std::string_view inputs = "INPUT ---               ";  // 24 characters

// Positions count from 1, as lcmdst and lcmded do; there is no range check, so pos must lie within
// the buffer's current size.
char& at(int pos) { return string[static_cast<std::size_t>(pos - 1)]; }

// 1-based position of the first occurrence of pat in string(from:to), or 0.
int find_in(std::string_view pat, int from, int to) {
  if (from < 1 || to < from) return 0;
  std::string_view s(string.data() + from - 1, static_cast<std::size_t>(to - from + 1));
  auto p = s.find(pat);
  return p == std::string_view::npos ? 0 : from + static_cast<int>(p);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Echoes the statement at lcmdst..lcmded to listing and screen in pieces of at most 60 characters.
// It changes reader state on the way: lcmdst moves past leading blanks, and squeezing an INITIAL
// statement shifts the buffer and its end positions.
void prtcmd() {
  std::lock_guard<std::recursive_mutex> lock(units::output_mutex());
  if (noecho != 0 || lcmded <= lcmdst) return;
  if (static_cast<int>(string.size()) < maxchr) string.resize(maxchr, ' ');
  // A negative indent keeps the statement's leading blanks; its absolute value still sets the
  // prefix width.
  if (indent >= 0) {
    while (lcmdst < lcmded && at(lcmdst) == ' ') ++lcmdst;
    if (lcmdst >= lcmded) return;
  }
  // INITIAL statements can carry long runs of blanks between their values;
  // squeezing them in the buffer keeps the echo short.
  if (find_in("initial", lcmdst, lcmded) != 0) {
    int x = lcmdst + 7;
    while (x < lcmded) {
      if (at(x) == ' ' && at(x + 1) == ' ') {
        // Erasing one blank and adding one at the end keeps the buffer's length. The text behind
        // moves left by one, so the three positions below must follow. x stays put to test the
        // next pair: three blanks shrink to one in two passes.
        string.erase(static_cast<std::size_t>(x - 1), 1);
        string.push_back(' ');
        --lcmded;
        --lstchr;
        --nxtchr;
      } else {
        ++x;
      }
    }
  }
  int level = indent < 0 ? -indent : indent;
  if (lines >= maxlin - 4) {
    // The reservation matches the blank lines written below: 2 for level 1, 1 for level 2, none
    // for deeper levels.
    linchk(lineed[std::min(level, 4) - 1]);
    std::string blanks;
    if (level == 1) blanks += '\n';
    if (indent >= -2 && indent <= 2) blanks += '\n';
    sysout.write(blanks);
  }
  // Deeper levels get a longer prefix: 10, 13, 16, 19, then 22 characters at most.
  std::string prefix(inputs.substr(0, static_cast<std::size_t>(10 + std::min(12, 3 * (level - 1)))));
  std::string screen_prefix = color_output == 1
                                  ? std::string(esc_cyan) + prefix + std::string(esc_reset) + " "
                                  : prefix;
  int i = lcmdst;
  for (;;) {
    int j0 = find_in("*/", i, lcmded);
    if (j0 != 0) ++j0;  // the "/" of "*/"
    // A piece ends at the close of a comment, so following text starts a new line; a lone final
    // ";" stays with the comment.
    if (j0 == 0 || (j0 + 1 == lcmded && at(lcmded) == ';')) j0 = lcmded;
    int j;
    if (j0 - i + 1 <= 60) {
      j = j0;
    } else {
      j = i + 59;
      // Looks back for the last blank in the 60-character window. With i = 1 and a blank at 55,
      // the piece is 1..55 and the next starts at 56. Without a blank the cut falls at 60.
      for (int p = i + 59; p >= i + 1; --p)
        if (at(p) == ' ') {
          j = p;
          break;
        }
    }
    std::string piece(string.data() + i - 1, static_cast<std::size_t>(j - i + 1));
    linchk(1);
    sysout.write(" " + prefix + piece + "\n");
    syscrn.write(" " + screen_prefix + piece + "\n");
    if (j >= lcmded) break;
    i = j + 1;
  }
}

// Blank text gives 0; since error() never returns, each check below can rely on the earlier ones.
// A leading "+" is refused.
std::int32_t ivalue(std::string_view w) {
  std::string_view t = w;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  t = trim_right(t);
  if (t.empty()) return 0;
  std::string shown(w);
  if (t == ".") error("Error with integer read of '" + shown + "'");
  for (char c : t)
    if (!is_digit(c) && c != '-') error("Error with integer read of '" + shown + "'");
  auto minus = t.find('-');
  if (minus != std::string_view::npos) {
    if (t.find('-', minus + 1) != std::string_view::npos)
      error("Error from multiple minus signs with integer read of '" + shown + "'");
    if (minus != 0) error("Error from minus sign not first with integer read of '" + shown + "'");
  }
  bool negative = minus == 0;
  // The whole text counts: a value that does not fit 32 bits is refused rather
  // than silently cut to its first ten characters.
  std::int64_t v = 0;
  // The negative range reaches one further, so -2147483648 is accepted and 2147483648 is not.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (std::size_t k = negative ? 1 : 0; k < t.size(); ++k) {
    v = v * 10 + (t[k] - '0');
    // Testing after each digit also keeps v far from 64-bit overflow, however long the text.
    if (v > limit) error("Integer value too large for 32 bits in integer read of '" + shown + "'");
  }
  return static_cast<std::int32_t>(negative ? -v : v);
}

double value(std::string_view w) {
  // These shortcuts return before ieropt is reset, so it keeps its earlier status.
  if (w == "0") return 0.0;
  if (w == "1") return 1.0;
  if (w == ".") return missrwp;
  std::string_view t = w;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  t = trim_right(t);
  if (t == ".") return missrwp;
  if (t.empty()) error("Trying to read value from blank variable.");
  ieropt = 0;
  // Accept: [sign] digits [. digits] [(E|D) [sign] digits], at least one digit
  // in the mantissa.
  std::string text(t);
  std::size_t k = 0;
  const char* reason = nullptr;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
  // Counts digits on both sides of the point, so "5." and ".5" pass but "+." does not.
  std::size_t digits = 0;
  while (k < text.size() && is_digit(text[k])) ++k, ++digits;
  if (k < text.size() && text[k] == '.') {
    ++k;
    while (k < text.size() && is_digit(text[k])) ++k, ++digits;
  }
  if (digits == 0) reason = "no digits in the number";
  if (!reason && k < text.size()) {
    char e = text[k];
    if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
      // strtod knows no D exponent, so "1.5D3" is rewritten as "1.5e3" and gives 1500.
      text[k] = 'e';
      ++k;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
      std::size_t ed = 0;
      while (k < text.size() && is_digit(text[k])) ++k, ++ed;
      if (ed == 0) reason = "no digits in the exponent";
    }
    // Everything must be consumed: "12abc" is refused here, where strtod alone would stop at 12.
    if (!reason && k < text.size()) reason = "not a decimal number";
  }
  double v = 0.0;
  if (!reason) {
    errno = 0;
    v = std::strtod(text.c_str(), nullptr);
    // Only overflow is refused; a number too small for a double, such as 1e-400, passes as what
    // strtod returns.
    if (std::isinf(v)) reason = "value too large for double precision";
  }
  if (reason) {
    ieropt = 5010;  // our status for a refused number
    errmsg = reason;
    error("Reading \"" + std::string(trim_right(w)) + "\" :" + errmsg);
  }
  return v;
}

}  // namespace status_module
