#pragma once
// The statement reader (base::Reader): statements into words, their echo;
// and the values of words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/farray.h"
#include "base/records.h"
#include "base/units.h"

namespace base {
struct Job;
class Listing;
}  // namespace base

namespace status_module {

// The statement buffer holds this many characters.
inline constexpr int maxchr = 72000;

std::int32_t ivalue(std::string_view w);
double value(std::string_view w);
// True when the word reads as a decimal number (no message, no stop).
bool reads_as_number(std::string_view w);

}  // namespace status_module

namespace base {

// The statement reader of a job: the input file, read into a buffer and cut
// into statements (each ended by ";") and their words; the echo of each
// statement on the listing. The job owns one (Job::reader).
class Reader {
 public:
  Reader() = default;
  // A job that ends by a stop other than its end or a fatal error (a fault
  // in the data, say) leaves its input open: the file goes with the reader.
  ~Reader() { input.abandon(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  units::TextUnit input;  // the input file (sysin)
  // The statement buffer, positions 1..maxchr (string): the unread text
  // runs from next_char (nxtchr) to last_char (lstchr).
  std::string buffer;
  int next_char = 1;
  int last_char = 0;
  // The current statement: buffer(statement_start..statement_end), the
  // latter the position of its ";" (lcmdst, lcmded); 0 after the end of
  // the input.
  int statement_start = 1;
  int statement_end = 0;
  bool input_ended = false;  // the whole rest of the input is in the buffer (eof)
  // The echo's level: 1 a procedure, 2 a statement of it, 3 a line of a
  // statement; negative: the statement's leading blanks are kept.
  int indent = 1;
  int max_word_used = 0;  // most words of any statement so far
  FArray<Charray, 1> words;        // the current statement's words, upper case
  FArray<Charray, 1> typed_words;  // the same words as typed (wordss)
  int word_count = 0;              // lstwrd
  // True while the last chunk read stopped inside a line (4096 characters
  // without reaching its end).
  bool mid_line = false;

  // The reader as start-up leaves it before the first statement of its
  // input: nothing read, no statement, an empty buffer of maxchr blanks.
  void start();
  // Tops up the buffer from the input file.
  void fillsg(base::Listing& listing);
  // Where the reading of the input file has got to: the file's position
  // less what the reader has taken from it but not yet cut into lines (-1
  // when the file has no position, a pipe say). Reopened and set there, the
  // file reads on as if it had never been closed.
  long input_position() const;
  // Echoes the statement just read and makes the next one current; the end
  // of the input reads as PROC STOP.
  void getcmd(base::Listing& listing);
  // Position in the buffer of the first character of word k of the current
  // statement; 0 when the statement has no word k.
  int word_position(int k) const;
  // Echoes the current statement on the listing and the screen copy.
  void prtcmd(base::Listing& listing);
  // PROC TITLE: the rest of the statement is the title of every page.
  void title(base::Listing& listing);
  // At most how many characters of the input are still to be read as
  // statements (the unread rest of the file and of the statement buffer),
  // or -1 when the input is not a file whose size is known (a pipe, say):
  // what a declared count of lines or values still to come can be checked
  // against.
  std::int64_t input_characters_left() const;

 private:
  enum class ChunkResult { Chunk, EndOfFile };
  char& at(int pos) { return buffer[static_cast<std::size_t>(pos - 1)]; }
  char at(int pos) const { return buffer[static_cast<std::size_t>(pos - 1)]; }
  int find_in(std::string_view pat, int from, int to) const;
  ChunkResult read_chunk(base::Listing& listing, std::string& chunk);
  void byte_order_mark(std::string& chunk) const;
  // Reads the next block of the input file into `ahead`; false when none
  // came (the end of the file, or a failed read).
  bool read_ahead(std::FILE* f);
  // The bytes read ahead that the lines have not taken yet.
  std::size_t unread_ahead() const { return ahead_end - ahead_pos; }
  bool only_blanks_and_comments(int from, int to) const;
  std::string excerpt(int from, int to) const;
  [[noreturn]] void unfinished_last_statement() const;
  // The positions of the words of buffer(from..e), into `found`.
  void word_starts(int from, int e, std::vector<int>& found) const;

  // The input is read in blocks: the file's bytes ahead[ahead_pos,
  // ahead_end) are read but not yet taken into lines. They belong to the
  // opening of the input that ahead_opening names (TextUnit::opening): a
  // file opened since then reads from its own position.
  std::vector<char> ahead;
  std::size_t ahead_pos = 0, ahead_end = 0;
  std::uint64_t ahead_opening = 0;
  // A read failed after the bytes ahead: its error number, reported when
  // the lines reach it.
  bool read_failed = false;
  int read_error = 0;
  std::vector<int> starts;  // the word positions of the statement being cut
  std::string echo_line;    // one line of the echo, as it is put together
};

}  // namespace base
