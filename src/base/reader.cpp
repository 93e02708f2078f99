// The statement reader: echo of statements and the values of words.
#include "base/reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/text_helpers.h"

namespace status_module {

namespace {
// Lines reserved before an echo that starts a page, by |indent| = 1..4.
constexpr int lineed[4] = {2, 1, 0, 0};
constexpr std::string_view inputs = "INPUT ---               ";  // 24 characters

char& at(int pos) { return string[static_cast<std::size_t>(pos - 1)]; }

// 1-based position of the first occurrence of pat in string(from:to), or 0.
int find_in(std::string_view pat, int from, int to) {
  if (from < 1 || to < from) return 0;
  std::string_view s(string.data() + from - 1, static_cast<std::size_t>(to - from + 1));
  auto p = s.find(pat);
  return p == std::string_view::npos ? 0 : from + static_cast<int>(p);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The input is read in chunks of at most this many characters of a line.
constexpr int chunk_length = 4096;
// The buffer is topped up while it holds no more than this many characters,
// so a chunk always fits.
constexpr int fill_limit = 67903;
// A statement of up to maxchr / 2 characters is always found whole.
constexpr int statement_limit = maxchr / 2;

// True while the last chunk stopped inside a line (4096 characters without
// reaching its end).
bool mid_line = false;

enum class ChunkResult { Chunk, EndOfFile };

// Byte-order marks: the UTF-8 one is no text; a UTF-16 text has a zero byte
// beside every character and cannot be read as statements.
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16_marks[] = {"\xFF\xFE", "\xFE\xFF"};

// The first bytes of a line: a UTF-8 byte-order mark (at the start of the
// input, or of a file pasted into it) is dropped before it can join a word;
// a UTF-16 one stops the run with a message that says what to do.
void byte_order_mark(std::string& chunk) {
  if (chunk == utf8_mark) {
    chunk.clear();
    return;
  }
  for (auto mark : utf16_marks)
    if (chunk == mark)
      error("The input file " + std::string(trim_right(sysin.name())) +
            " is UTF-16 text; save it as plain text (ASCII or UTF-8) and run it again.");
}

ChunkResult read_chunk(std::string& chunk) {
  chunk.clear();
  std::FILE* f = sysin.file();
  if (!f) return ChunkResult::EndOfFile;
  // A file read from its start begins a line, whatever an input read before
  // it left behind.
  if (std::ftell(f) == 0) mid_line = false;
  const bool line_start = !mid_line;
  std::size_t bytes = 0;  // read by this call
  while (static_cast<int>(chunk.size()) < chunk_length) {
    int c = std::getc(f);
    if (c == EOF) {
      if (std::ferror(f)) {
        const int code = errno != 0 ? errno : EIO;
        const std::string why = std::strerror(code);
        sysout.write("  ERROR from FILLSG " + std::string(trim_right(why)) + ", IOSTAT=" + adjustfmt(code) +
                     "\n");
        std::clearerr(f);
        mid_line = false;
        return ChunkResult::Chunk;
      }
      if (chunk.empty() && !mid_line) return ChunkResult::EndOfFile;
      mid_line = false;
      return ChunkResult::Chunk;
    }
    if (c == '\n') {
      mid_line = false;
      return ChunkResult::Chunk;
    }
    chunk.push_back(static_cast<char>(c));
    if (line_start && ++bytes <= utf8_mark.size()) byte_order_mark(chunk);
  }
  mid_line = true;  // the rest of the line comes with the next chunk
  return ChunkResult::Chunk;
}

// True when string(from:to) holds nothing but blanks and closed comments.
bool only_blanks_and_comments(int from, int to) {
  int p = from;
  for (;;) {
    while (p <= to && at(p) == ' ') ++p;
    if (p > to) return true;
    if (p == to || at(p) != '/' || at(p + 1) != '*') return false;
    const int close = find_in("*/", p, to);
    if (close == 0) return false;
    p = close + 2;
  }
}

// The start of string(from:to) for a message: blanks squeezed, at most 60
// characters.
std::string excerpt(int from, int to) {
  std::string t;
  for (int k = from; k <= to; ++k) {
    const char c = at(k);
    if (c == ' ' && (t.empty() || t.back() == ' ')) continue;
    t.push_back(c);
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.size() > 60) t = t.substr(0, 57) + "...";
  return t;
}

// The input has ended inside a statement: the text after the last ";" is
// more than blanks and comments. A comment left open is named as such.
[[noreturn]] void unfinished_last_statement() {
  if (const int c = find_in("/*", nxtchr, lstchr); c != 0 && find_in("*/", c, lstchr) == 0)
    error("Unclosed comment string.");
  error("The input ends without the \";\" that closes its last statement: \"" + excerpt(nxtchr, lstchr) + "\".");
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool is_separator(char c) {
  switch (c) {
    case ':': case ';': case ',': case '=': case '(': case ')': case ' ': case '/': case '<': case '>':
      return true;
    default:
      return false;
  }
}
// The positions of the words of the statement string(from:e), e being the
// position of its ";". Blanks and commas only separate; a comment may stand
// wherever a word may begin; each of the other separators is a word of one
// character, and a word of several characters ends before a separator.
std::vector<int> word_starts(int from, int e) {
  std::vector<int> found;
  int p = from;
  for (;;) {
    int s = p;
    while (at(s) == ' ' || at(s) == ',') ++s;
    if (s == e) break;
    if (at(s) == '/' && at(s + 1) == '*') {
      int close = find_in("*/", s, e);
      if (close == 0) error("No closing comment string (*/).");
      p = close + 2;
      if (p >= e) break;
      continue;
    }
    found.push_back(s);
    int q = s;
    while (!is_separator(at(q))) ++q;
    p = q == s ? s + 1 : q;
    if (p == e) break;
  }
  return found;
}

}  // namespace

int word_position(int k) {
  if (k < 1 || k > lstwrd || lcmded <= 0) return 0;
  const std::vector<int> found = word_starts(lcmdst, lcmded);
  return k <= static_cast<int>(found.size()) ? found[static_cast<std::size_t>(k - 1)] : 0;
}

std::int64_t input_characters_left() {
  std::FILE* f = sysin.file();
  if (!f) return std::max(lstchr - nxtchr + 1, 0);
  struct stat st {};
  const long at = std::ftell(f);
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || at < 0) return -1;
  return std::max<std::int64_t>(static_cast<std::int64_t>(st.st_size) - at, 0) + std::max(lstchr - nxtchr + 1, 0);
}

void fillsg() {
  if (static_cast<int>(string.size()) < maxchr) string.resize(maxchr, ' ');
  // Move the unread text to the front. This is done whenever anything has
  // been consumed, also when nothing or one character is left: a full buffer
  // whose last statement ended on its last character would otherwise leave
  // no room to read on, and a valid input would be refused as too long.
  if (nxtchr > 1) {
    int len = std::max(lstchr - nxtchr + 1, 0);
    if (len > 0) std::memmove(string.data(), string.data() + nxtchr - 1, static_cast<std::size_t>(len));
    for (int k = len + 1; k <= lstchr; ++k) at(k) = ' ';
    nxtchr = 1;
    lstchr = len;
  }
  std::string chunk;
  while (eof == 0 && lstchr <= fill_limit) {
    if (read_chunk(chunk) == ChunkResult::EndOfFile) {
      eof = 1;
      break;
    }
    const std::size_t n = chunk.size();
    // A carriage return ends a line wherever it stands, so that line ends
    // written as CR LF, as LF or as CR alone all separate words; a TAB is a
    // blank.
    for (char& c : chunk)
      if (c == '\t' || c == '\r') c = ' ';
    if (n == 0) {
      chunk = " ";
    } else if (chunk.back() != ' ' && static_cast<int>(n) < chunk_length) {
      chunk.push_back(' ');  // a line end separates words
    }
    string.replace(static_cast<std::size_t>(lstchr), chunk.size(), chunk);
    lstchr += static_cast<int>(chunk.size());
  }
}

void getcmd() {
  prtcmd();
  words.deallocate();
  wordss.deallocate();
  lstwrd = 0;
  if (eof == 0 && lstchr - nxtchr <= statement_limit - 1) fillsg();

  if (eof == 1 && (nxtchr > lstchr || only_blanks_and_comments(nxtchr, lstchr))) {
    // The end of the input acts as PROC STOP; it is never echoed. Comments
    // after the last statement end the input too.
    lcmdst = 0;
    lcmded = 0;
    words.allocate(2);
    wordss.allocate(2);
    words(1).text = "PROC";
    words(2).text = "STOP";
    wordss(1).text = "proc";
    wordss(2).text = "stop";
    lstwrd = 2;
    return;
  }

  // With the whole rest of the input buffered (eof), a missing ";" is the
  // end of the input inside a statement; otherwise the statement is longer
  // than the buffer guarantees to hold.
  int e = find_in(";", nxtchr, lstchr);
  if (e == 0) {
    if (eof == 1) unfinished_last_statement();
    error("Length of command exceeded MAXCHR/2 characters.");
  }
  // A ";" inside the statement's first comment does not end the statement.
  if (int c = find_in("/*", nxtchr, e); c != 0) {
    int close = find_in("*/", c, lstchr);
    if (close == 0) error("Unclosed comment string.");
    if (close > e) {
      e = find_in(";", close, lstchr);
      if (e == 0) {
        if (eof == 1) unfinished_last_statement();
        error("Length of command exceeded MAXCHR/2 characters.");
      }
    }
  }
  lcmdst = nxtchr;
  lcmded = e;

  const std::vector<int> found = word_starts(nxtchr, e);
  lstwrd = static_cast<int>(found.size());
  if (lstwrd > 0) {
    words.allocate(lstwrd);
    wordss.allocate(lstwrd);
    for (int k = 1; k <= lstwrd; ++k) {
      const int s = found[static_cast<std::size_t>(k - 1)];
      int q = s;
      while (!is_separator(at(q))) ++q;
      wordss(k).text = q == s ? std::string(1, at(s)) : std::string(string.data() + s - 1, static_cast<std::size_t>(q - s));
      std::string up = wordss(k).text;
      for (char& ch : up) ch = upper(ch);
      words(k).text = std::move(up);
    }
  }
  nxtchr = e + 1;
  max_word_used = std::max(max_word_used, lstwrd);
}

void title() {
  int t1 = find_in("TITLE", lcmdst, lcmded);
  int t2 = find_in("title", lcmdst, lcmded);
  int m = 0;  // position within the raw text, counted from 1
  if (t1 != 0 && t2 != 0)
    m = std::min(t1, t2) - lcmdst + 1;
  else if (t1 != 0 || t2 != 0)
    m = std::max(t1, t2) - lcmdst + 1;
  int from = lcmdst + m + 5;
  int to = lcmded - 1;
  std::string t;
  if (lcmded > 0 && from <= to) t.assign(string.data() + from - 1, static_cast<std::size_t>(to - from + 1));
  titstr = std::string(trim_right(trim_left(t)));
  getcmd();
}

void prtcmd() {
  std::lock_guard<std::recursive_mutex> lock(units::output_mutex());
  if (noecho != 0 || lcmded <= lcmdst) return;
  if (static_cast<int>(string.size()) < maxchr) string.resize(maxchr, ' ');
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
    linchk(lineed[std::min(level, 4) - 1]);
    std::string blanks;
    if (level == 1) blanks += '\n';
    if (indent >= -2 && indent <= 2) blanks += '\n';
    sysout.write(blanks);
  }
  std::string prefix(inputs.substr(0, static_cast<std::size_t>(10 + std::min(12, 3 * (level - 1)))));
  std::string screen_prefix = color_output == 1
                                  ? std::string(esc_cyan) + prefix + std::string(esc_reset) + " "
                                  : prefix;
  int i = lcmdst;
  for (;;) {
    int j0 = find_in("*/", i, lcmded);
    if (j0 != 0) ++j0;  // the "/" of "*/"
    if (j0 == 0 || (j0 + 1 == lcmded && at(lcmded) == ';')) j0 = lcmded;
    int j;
    if (j0 - i + 1 <= 60) {
      j = j0;
    } else {
      j = i + 59;
      for (int p = i + 59; p >= i + 1; --p)
        if (at(p) == ' ') {
          j = p;
          break;
        }
    }
    std::string chunk(string.data() + i - 1, static_cast<std::size_t>(j - i + 1));
    linchk(1);
    sysout.write(" " + prefix + chunk + "\n");
    syscrn.write(" " + screen_prefix + chunk + "\n");
    if (j >= lcmded) break;
    i = j + 1;
  }
}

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
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (std::size_t k = negative ? 1 : 0; k < t.size(); ++k) {
    v = v * 10 + (t[k] - '0');
    if (v > limit) error("Integer value too large for 32 bits in integer read of '" + shown + "'");
  }
  return static_cast<std::int32_t>(negative ? -v : v);
}

namespace {
// Checks the text against the number grammar: [sign] digits [. digits]
// [(E|D) [sign] digits], at least one digit in the mantissa. Returns the
// reason it is not a number, or nullptr, and the text ready for strtod.
const char* number_grammar(std::string_view t, std::string& text) {
  text.assign(t);
  std::size_t k = 0;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
  std::size_t digits = 0;
  while (k < text.size() && is_digit(text[k])) ++k, ++digits;
  if (k < text.size() && text[k] == '.') {
    ++k;
    while (k < text.size() && is_digit(text[k])) ++k, ++digits;
  }
  if (digits == 0) return "no digits in the number";
  if (k < text.size()) {
    char e = text[k];
    if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
      text[k] = 'e';
      ++k;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
      std::size_t ed = 0;
      while (k < text.size() && is_digit(text[k])) ++k, ++ed;
      if (ed == 0) return "no digits in the exponent";
    }
    if (k < text.size()) return "not a decimal number";
  }
  return nullptr;
}
}  // namespace

bool reads_as_number(std::string_view w) {
  std::string_view t = w;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  t = trim_right(t);
  std::string text;
  if (t.empty() || number_grammar(t, text) != nullptr) return false;
  return std::isfinite(std::strtod(text.c_str(), nullptr));
}

double value(std::string_view w) {
  if (w == "0") return 0.0;
  if (w == "1") return 1.0;
  if (w == ".") return missrwp;
  std::string_view t = w;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  t = trim_right(t);
  if (t == ".") return missrwp;
  if (t.empty()) error("Trying to read value from blank variable.");
  std::string text;
  const char* reason = number_grammar(t, text);
  double v = 0.0;
  if (!reason) {
    errno = 0;
    v = std::strtod(text.c_str(), nullptr);
    if (std::isinf(v)) reason = "value too large for double precision";
  }
  if (reason) {
    error("Reading \"" + std::string(trim_right(w)) + "\" :" + std::string(reason));
  }
  return v;
}

}  // namespace status_module
