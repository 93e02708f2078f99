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

namespace {

// Lines reserved before an echo that starts a page, by |indent| = 1..4.
constexpr int lineed[4] = {2, 1, 0, 0};
constexpr std::string_view inputs = "INPUT ---               ";  // 24 characters

// The input is read in chunks of at most this many characters of a line.
constexpr int chunk_length = 4096;
// The input file is read in blocks of this many bytes.
constexpr std::size_t read_block = 1 << 16;
// The buffer is topped up while it holds no more than this many characters,
// so a chunk always fits.
constexpr int fill_limit = 67903;
// A statement of up to maxchr / 2 characters is always found whole.
constexpr int statement_limit = status_module::maxchr / 2;

// Byte-order marks: the UTF-8 one is no text; a UTF-16 text has a zero byte
// beside every character and cannot be read as statements.
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16_marks[] = {"\xFF\xFE", "\xFE\xFF"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool is_separator(char c) {
  switch (c) {
    case ':': case ';': case ',': case '=': case '(': case ')': case ' ': case '/': case '<': case '>':
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace base {

// The reader writes its echo and its messages through the listing.
using namespace status_module;

// 1-based position of the first occurrence of pat in buffer(from:to), or 0.
int Reader::find_in(std::string_view pat, int from, int to) const {
  if (from < 1 || to < from) return 0;
  std::string_view s(buffer.data() + from - 1, static_cast<std::size_t>(to - from + 1));
  auto p = s.find(pat);
  return p == std::string_view::npos ? 0 : from + static_cast<int>(p);
}

// The first bytes of a line: a UTF-8 byte-order mark (at the start of the
// input, or of a file pasted into it) is dropped before it can join a word;
// a UTF-16 one stops the run with a message that says what to do.
void Reader::byte_order_mark(std::string& chunk) const {
  if (chunk == utf8_mark) {
    chunk.clear();
    return;
  }
  for (auto mark : utf16_marks)
    if (chunk == mark)
      error("The input file " + std::string(trim_right(input.name())) +
            " is UTF-16 text; save it as plain text (ASCII or UTF-8) and run it again.");
}

bool Reader::read_ahead(std::FILE* f) {
  if (ahead.size() < read_block) ahead.resize(read_block);
  ahead_pos = 0;
  ahead_end = std::fread(ahead.data(), 1, ahead.size(), f);
  if (ahead_end < ahead.size() && std::ferror(f)) {
    read_failed = true;
    read_error = errno != 0 ? errno : EIO;
  }
  return ahead_end > 0;
}

// One line of the input, or its next chunk_length characters when it is
// longer, without its line end. The input is read a block at a time, and
// a line is cut from the block with memchr; only the first characters of a
// line are taken one by one, to look for a byte-order mark among them.
Reader::ChunkResult Reader::read_chunk(base::Listing& listing, std::string& chunk) {
  chunk.clear();
  std::FILE* f = input.file();
  if (!f) return ChunkResult::EndOfFile;
  if (ahead_opening != input.opening()) {
    // Another file: what was read ahead belonged to the last one. A file
    // read from its start begins a line, whatever an input read before it
    // left behind.
    ahead_opening = input.opening();
    ahead_pos = ahead_end = 0;
    read_failed = false;
    if (std::ftell(f) == 0) mid_line = false;
  }
  const bool line_start = !mid_line;
  std::size_t bytes = 0;  // taken by this call, while they may be a mark
  while (static_cast<int>(chunk.size()) < chunk_length) {
    if (ahead_pos == ahead_end) {
      // A failed read is reported where its bytes would have come: after
      // those read before it.
      if (!read_failed) read_ahead(f);
      if (ahead_pos == ahead_end) {
        if (read_failed) {
          const int code = read_error;
          read_failed = false;
          const std::string why = std::strerror(code);
          listing.sysout.write("  ERROR from FILLSG " + std::string(trim_right(why)) + ", IOSTAT=" + adjustfmt(code) +
                               "\n");
          std::clearerr(f);
          mid_line = false;
          return ChunkResult::Chunk;
        }
        if (chunk.empty() && !mid_line) return ChunkResult::EndOfFile;
        mid_line = false;
        return ChunkResult::Chunk;
      }
    }
    if (line_start && bytes < utf8_mark.size()) {
      const char c = ahead[ahead_pos++];
      if (c == '\n') {
        mid_line = false;
        return ChunkResult::Chunk;
      }
      chunk.push_back(c);
      ++bytes;
      // Every mark begins with a byte of EF or above.
      if (static_cast<unsigned char>(chunk.front()) >= 0xEF) byte_order_mark(chunk);
      continue;
    }
    const char* from = ahead.data() + ahead_pos;
    const std::size_t take =
        std::min(static_cast<std::size_t>(chunk_length) - chunk.size(), ahead_end - ahead_pos);
    if (const void* end = std::memchr(from, '\n', take)) {
      const auto n = static_cast<std::size_t>(static_cast<const char*>(end) - from);
      chunk.append(from, n);
      ahead_pos += n + 1;
      mid_line = false;
      return ChunkResult::Chunk;
    }
    chunk.append(from, take);
    ahead_pos += take;
  }
  mid_line = true;  // the rest of the line comes with the next chunk
  return ChunkResult::Chunk;
}

long Reader::input_position() const {
  std::FILE* f = input.file();
  if (!f) return -1;
  const long position = std::ftell(f);
  if (position < 0 || ahead_opening != input.opening()) return position;
  return position - static_cast<long>(unread_ahead());
}

// True when buffer(from:to) holds nothing but blanks and closed comments.
bool Reader::only_blanks_and_comments(int from, int to) const {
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

// The start of buffer(from:to) for a message: blanks squeezed, at most 60
// characters.
std::string Reader::excerpt(int from, int to) const {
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
void Reader::unfinished_last_statement() const {
  if (const int c = find_in("/*", next_char, last_char); c != 0 && find_in("*/", c, last_char) == 0)
    error("Unclosed comment string.");
  error("The input ends without the \";\" that closes its last statement: \"" + excerpt(next_char, last_char) + "\".");
}

// The positions of the words of the statement buffer(from:e), e being the
// position of its ";". Blanks and commas only separate; a comment may stand
// wherever a word may begin; each of the other separators is a word of one
// character, and a word of several characters ends before a separator.
void Reader::word_starts(int from, int e, std::vector<int>& found) const {
  found.clear();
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
}

int Reader::word_position(int k) const {
  if (k < 1 || k > word_count || statement_end <= 0) return 0;
  std::vector<int> found;
  word_starts(statement_start, statement_end, found);
  return k <= static_cast<int>(found.size()) ? found[static_cast<std::size_t>(k - 1)] : 0;
}

std::int64_t Reader::input_characters_left() const {
  std::FILE* f = input.file();
  if (!f) return std::max(last_char - next_char + 1, 0);
  struct stat st {};
  const long position = input_position();
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || position < 0) return -1;
  return std::max<std::int64_t>(static_cast<std::int64_t>(st.st_size) - position, 0) + std::max(last_char - next_char + 1, 0);
}

void Reader::start() {
  input_ended = false;
  next_char = 1;
  last_char = 0;
  statement_start = 1;
  statement_end = 0;
  word_count = 0;
  indent = 1;
  buffer.assign(static_cast<std::size_t>(maxchr), ' ');
}

void Reader::fillsg(base::Listing& listing) {
  if (static_cast<int>(buffer.size()) < maxchr) buffer.resize(maxchr, ' ');
  // Move the unread text to the front. This is done whenever anything has
  // been consumed, also when nothing or one character is left: a full buffer
  // whose last statement ended on its last character would otherwise leave
  // no room to read on, and a valid input would be refused as too long.
  if (next_char > 1) {
    int len = std::max(last_char - next_char + 1, 0);
    if (len > 0) std::memmove(buffer.data(), buffer.data() + next_char - 1, static_cast<std::size_t>(len));
    for (int k = len + 1; k <= last_char; ++k) at(k) = ' ';
    next_char = 1;
    last_char = len;
  }
  std::string chunk;
  while (!input_ended && last_char <= fill_limit) {
    if (read_chunk(listing, chunk) == ChunkResult::EndOfFile) {
      input_ended = true;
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
    buffer.replace(static_cast<std::size_t>(last_char), chunk.size(), chunk);
    last_char += static_cast<int>(chunk.size());
  }
}

void Reader::getcmd(base::Listing& listing) {
  prtcmd(listing);
  // The words' arrays keep their storage from statement to statement: a
  // data line allocates nothing.
  word_count = 0;
  if (!input_ended && last_char - next_char <= statement_limit - 1) fillsg(listing);

  if (input_ended && (next_char > last_char || only_blanks_and_comments(next_char, last_char))) {
    // The end of the input acts as PROC STOP; it is never echoed. Comments
    // after the last statement end the input too.
    statement_start = 0;
    statement_end = 0;
    words.allocate(2);
    typed_words.allocate(2);
    words(1).text = "PROC";
    words(2).text = "STOP";
    typed_words(1).text = "proc";
    typed_words(2).text = "stop";
    word_count = 2;
    return;
  }

  // With the whole rest of the input buffered, a missing ";" is the
  // end of the input inside a statement; otherwise the statement is longer
  // than the buffer guarantees to hold.
  int e = find_in(";", next_char, last_char);
  if (e == 0) {
    if (input_ended) unfinished_last_statement();
    error("Length of command exceeded MAXCHR/2 characters.");
  }
  // A ";" inside the statement's first comment does not end the statement.
  if (int c = find_in("/*", next_char, e); c != 0) {
    int close = find_in("*/", c, last_char);
    if (close == 0) error("Unclosed comment string.");
    if (close > e) {
      e = find_in(";", close, last_char);
      if (e == 0) {
        if (input_ended) unfinished_last_statement();
        error("Length of command exceeded MAXCHR/2 characters.");
      }
    }
  }
  statement_start = next_char;
  statement_end = e;

  word_starts(next_char, e, starts);
  word_count = static_cast<int>(starts.size());
  if (word_count > 0) {
    // Every word is set below: arrays of the right size are only reused.
    if (words.extent() != word_count || !words.allocated()) words.allocate(word_count);
    if (typed_words.extent() != word_count || !typed_words.allocated()) typed_words.allocate(word_count);
    for (int k = 1; k <= word_count; ++k) {
      const int s = starts[static_cast<std::size_t>(k - 1)];
      int q = s;
      while (!is_separator(at(q))) ++q;
      const auto length = static_cast<std::size_t>(q == s ? 1 : q - s);
      std::string& as_typed = typed_words(k).text;
      std::string& up = words(k).text;
      as_typed.assign(buffer.data() + s - 1, length);
      up.assign(as_typed);
      for (char& ch : up) ch = upper(ch);
    }
  } else {
    words.deallocate();
    typed_words.deallocate();
  }
  next_char = e + 1;
  max_word_used = std::max(max_word_used, word_count);
}

void Reader::title(base::Listing& listing) {
  int t1 = find_in("TITLE", statement_start, statement_end);
  int t2 = find_in("title", statement_start, statement_end);
  int m = 0;  // position within the raw text, counted from 1
  if (t1 != 0 && t2 != 0)
    m = std::min(t1, t2) - statement_start + 1;
  else if (t1 != 0 || t2 != 0)
    m = std::max(t1, t2) - statement_start + 1;
  int from = statement_start + m + 5;
  int to = statement_end - 1;
  std::string t;
  if (statement_end > 0 && from <= to) t.assign(buffer.data() + from - 1, static_cast<std::size_t>(to - from + 1));
  listing.titstr = std::string(trim_right(trim_left(t)));
  getcmd(listing);
}

void Reader::prtcmd(base::Listing& listing) {
  std::lock_guard<std::recursive_mutex> lock(listing.lock());
  if (listing.noecho != 0 || statement_end <= statement_start) return;
  if (static_cast<int>(buffer.size()) < maxchr) buffer.resize(maxchr, ' ');
  if (indent >= 0) {
    while (statement_start < statement_end && at(statement_start) == ' ') ++statement_start;
    if (statement_start >= statement_end) return;
  }
  // INITIAL statements can carry long runs of blanks between their values;
  // squeezing them in the buffer keeps the echo short.
  if (find_in("initial", statement_start, statement_end) != 0) {
    int x = statement_start + 7;
    while (x < statement_end) {
      if (at(x) == ' ' && at(x + 1) == ' ') {
        buffer.erase(static_cast<std::size_t>(x - 1), 1);
        buffer.push_back(' ');
        --statement_end;
        --last_char;
        --next_char;
      } else {
        ++x;
      }
    }
  }
  int level = indent < 0 ? -indent : indent;
  if (listing.lines >= listing.maxlin - 4) {
    listing.linchk(lineed[std::min(level, 4) - 1]);
    std::string blanks;
    if (level == 1) blanks += '\n';
    if (indent >= -2 && indent <= 2) blanks += '\n';
    listing.sysout.write(blanks);
  }
  const std::string_view prefix = inputs.substr(0, static_cast<std::size_t>(10 + std::min(12, 3 * (level - 1))));
  const bool colour = listing.color_output == 1;
  int i = statement_start;
  for (;;) {
    int j0 = find_in("*/", i, statement_end);
    if (j0 != 0) ++j0;  // the "/" of "*/"
    if (j0 == 0 || (j0 + 1 == statement_end && at(statement_end) == ';')) j0 = statement_end;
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
    const std::string_view chunk(buffer.data() + i - 1, static_cast<std::size_t>(j - i + 1));
    listing.linchk(1);
    // The line is put together in a string kept from echo to echo.
    std::string& line = echo_line;
    line.assign(" ");
    line.append(prefix);
    line.append(chunk);
    line.push_back('\n');
    listing.sysout.write(line);
    line.assign(" ");
    if (colour) {
      line.append(esc_cyan);
      line.append(prefix);
      line.append(esc_reset);
      line.push_back(' ');
    } else {
      line.append(prefix);
    }
    line.append(chunk);
    line.push_back('\n');
    listing.syscrn.write(line);
    if (j >= statement_end) break;
    i = j + 1;
  }
}

}  // namespace base

namespace status_module {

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
