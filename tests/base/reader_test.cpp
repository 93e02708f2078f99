// The statement reader: words, comments, the end of input, the echo, titles
// and word values.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;

namespace {

class Reader : public vorl_test::CaptureTest {
 protected:
  std::vector<std::string> upper_words() const {
    std::vector<std::string> w;
    for (int k = 1; k <= reader.word_count; ++k) w.push_back(reader.words(k).text);
    return w;
  }
  std::vector<std::string> typed_words() const {
    std::vector<std::string> w;
    for (int k = 1; k <= reader.word_count; ++k) w.push_back(reader.typed_words(k).text);
    return w;
  }
  std::string raw() const {
    if (reader.statement_end <= reader.statement_start) return std::string();
    return reader.buffer.substr(static_cast<std::size_t>(reader.statement_start - 1),
                                static_cast<std::size_t>(reader.statement_end - reader.statement_start + 1));
  }
};

using W = std::vector<std::string>;

}  // namespace

TEST_F(Reader, SplitsWordsAtSeparators) {
  struct Case {
    const char* input;
    W words;
  } cases[] = {
      {"OCCASIONS=5 GROUPS=1;", {"OCCASIONS", "=", "5", "GROUPS", "=", "1"}},
      {"x(1 2,3);", {"X", "(", "1", "2", "3", ")"}},
      {"a//b;", {"A", "/", "/", "B"}},
      {"a,,b;", {"A", "B"}},
      {"x<>y:z;", {"X", "<", ">", "Y", ":", "Z"}},
      {"proc\nstop;", {"PROC", "STOP"}},
      {"proc\tstop;", {"PROC", "STOP"}},
      {"proc stop;\r\n", {"PROC", "STOP"}},
      // Every line-end convention separates words: CR LF, LF and CR alone.
      {"proc\rstop;\r", {"PROC", "STOP"}},
      {"proc\r\nstop;", {"PROC", "STOP"}},
      {"a\rb\r\rc;", {"A", "B", "C"}},
      // A UTF-8 byte-order mark is no part of the first word.
      {"\xef\xbb\xbfproc stop;", {"PROC", "STOP"}},
      {"\xef\xbb\xbf\nproc stop;", {"PROC", "STOP"}},
      {"A /* one; two */ B;", {"A", "B"}},
      {"A/* x */B;", {"A", "B"}},
      {"/*/ OK;", {"OK"}},
      {" , , /* only a comment */ ;", {}},
      {"caf\xc3\xa9 z;", {"CAF\xc3\xa9", "Z"}},
  };
  for (const auto& c : cases) {
    open_input(c.input);
    reader.getcmd(listing);
    EXPECT_EQ(upper_words(), c.words) << c.input;
    EXPECT_EQ(reader.buffer[static_cast<std::size_t>(reader.statement_end - 1)], ';') << c.input;
  }
}

TEST_F(Reader, KeepsTypedWordsAndRawText) {
  open_input("  proc Title /* c */ Mixed,case;\nnext;");
  reader.getcmd(listing);
  EXPECT_EQ(typed_words(), (W{"proc", "Title", "Mixed", "case"}));
  EXPECT_EQ(upper_words(), (W{"PROC", "TITLE", "MIXED", "CASE"}));
  EXPECT_EQ(raw(), "  proc Title /* c */ Mixed,case;");
  EXPECT_EQ(reader.max_word_used, 4);
  reader.getcmd(listing);
  EXPECT_EQ(typed_words(), (W{"next"}));
  EXPECT_EQ(reader.max_word_used, 4);
}

TEST_F(Reader, WordPositionsInTheBuffer) {
  open_input("a;\n  x = sub/y.bin, /* c */ C:\\d;");
  reader.getcmd(listing);
  reader.getcmd(listing);
  ASSERT_EQ(typed_words(), (W{"x", "=", "sub", "/", "y.bin", "C", ":", "\\d"}));
  // "a;" and its line end take positions 1 to 3; the statement starts with
  // two blanks.
  const int expected[] = {6, 8, 10, 13, 14, 29, 30, 31};
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(reader.word_position(k), expected[k - 1]) << k;
  EXPECT_EQ(reader.word_position(0), 0);
  EXPECT_EQ(reader.word_position(9), 0);
}

TEST_F(Reader, ANewInputStartsALineWhereverTheLastOneStopped) {
  // The buffer fills inside this line, so its reading stops mid-line; the
  // next input's byte-order mark must still be seen as the start of a line.
  std::string line = "a;";
  while (line.size() < 80000) line += " b;";
  open_input(line);
  reader.getcmd(listing);
  open_input("\xef\xbb\xbfproc stop;");
  reader.getcmd(listing);
  EXPECT_EQ(upper_words(), (W{"PROC", "STOP"}));
}

// The reader is the job's: two jobs read their inputs side by side, each
// from where it was, and the end of one input ends only that job's reading.
TEST_F(Reader, EachJobReadsItsOwnInput) {
  open_input("a b;\nc;\n");
  base::Job other;
  vorl_test::write_file(dir_ + "/other", "x;\n");
  ASSERT_TRUE(other.reader.input.open_read(dir_ + "/other"));
  other.reader.getcmd(other.listing);
  reader.getcmd(listing);
  ASSERT_EQ(other.reader.word_count, 1);
  EXPECT_EQ(other.reader.words(1).text, "X");
  EXPECT_EQ(upper_words(), (W{"A", "B"}));
  other.reader.getcmd(other.listing);  // the end of its input
  EXPECT_EQ(other.reader.statement_end, 0);
  EXPECT_EQ(other.reader.words(2).text, "STOP");
  EXPECT_EQ(upper_words(), (W{"A", "B"}));
  reader.getcmd(listing);
  EXPECT_EQ(upper_words(), (W{"C"}));
  EXPECT_EQ(reader.max_word_used, 2);
  EXPECT_EQ(other.reader.max_word_used, 1);  // the made-up PROC STOP counts no words
}

// A job that ends by a stop of its own (a fault in its data) leaves its
// input open; the file must go with the job's reader, or a process that runs
// job after job runs out of files.
TEST_F(Reader, TheInputGoesWithTheReader) {
  vorl_test::write_file(dir_ + "/other", "x;\n");
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  const auto before = open_files();
  {
    base::Reader other;
    ASSERT_TRUE(other.input.open_read(dir_ + "/other"));
    EXPECT_EQ(open_files(), before + 1);
  }
  EXPECT_EQ(open_files(), before);
}

TEST_F(Reader, LongLineIsJoinedWithoutBlankAtChunkSeam) {
  std::string word(4096, 'a');
  word += std::string(903, 'b');
  open_input(word + ";\n");
  reader.getcmd(listing);
  ASSERT_EQ(reader.word_count, 1);
  EXPECT_EQ(reader.typed_words(1).text, word);

  // A line of exactly 4096 characters still ends with a separating blank.
  std::string exact(4095, 'c');
  open_input("x" + exact + "\ny;\n");
  reader.getcmd(listing);
  EXPECT_EQ(reader.word_count, 2);
}

// The file is read in blocks of 65536 bytes: a line, a line end written as
// CR LF, a byte-order mark and a line longer than a chunk each read the same
// wherever a block ends inside them.
TEST_F(Reader, LinesReadTheSameAcrossTheBlocksOfTheFile) {
  constexpr std::size_t block = 65536;
  std::string text;
  W expected;
  auto statement = [&](const std::string& word, const char* end) {
    text += word + ";" + end;
    expected.push_back(word);
  };
  // Lines of many lengths up to the first block's end, where a CR LF is cut
  // between the CR and the LF.
  for (int k = 0; text.size() < block - 300; ++k) statement("w" + std::to_string(k) + std::string(k % 97, 'q'), "\n");
  statement(std::string(block - 2 - text.size(), 'c'), "\r\n");
  ASSERT_EQ(text.size(), block + 1);
  ASSERT_EQ(text[block - 1], '\r');
  // A word of two chunks and more, across the second block's end.
  while (text.size() < 2 * block - 6000) statement("x" + std::to_string(text.size()), "\n");
  statement(std::string(9000, 'l'), "\n");
  // A byte-order mark of a file pasted in, cut by the third block's end.
  while (text.size() < 3 * block - 40) statement("y" + std::to_string(text.size()), "\n");
  const std::string before_mark = "z" + std::string(3 * block - 1 - text.size() - 3, 'm');
  statement(before_mark, "\n");
  ASSERT_EQ(text.size(), 3 * block - 1);
  text += "\xef\xbb\xbf";
  statement("after", "\n");
  for (int k = 0; k < 50; ++k) statement("t" + std::to_string(k), k % 2 ? "\r\n" : "\n");

  open_input(text);
  W read;
  for (;;) {
    reader.getcmd(listing);
    if (reader.statement_end == 0) break;  // the end of the input
    ASSERT_EQ(reader.word_count, 1) << "after " << (read.empty() ? std::string("none") : read.back());
    read.push_back(reader.typed_words(1).text);
  }
  EXPECT_EQ(read, expected);
}

// A job's input reopened where the reader says it has got to (as after a
// stop that closed it) reads on with the statement after those it had.
TEST_F(Reader, InputReopenedAtItsPositionReadsOn) {
  std::string text;
  W expected;
  for (int k = 0; text.size() < 300000; ++k) {
    expected.push_back("s" + std::to_string(k));
    text += expected.back() + (k % 3 ? ";\n" : "; ");
  }
  open_input(text);
  W read;
  for (int k = 0; k < 20000; ++k) {
    reader.getcmd(listing);
    read.push_back(reader.typed_words(1).text);
  }
  const long position = reader.input_position();
  ASSERT_GT(position, 0);
  const std::int64_t left = reader.input_characters_left();
  reader.input.close();
  ASSERT_TRUE(reader.input.open_read(dir_ + "/input"));
  ASSERT_EQ(std::fseek(reader.input.file(), position, SEEK_SET), 0);
  EXPECT_EQ(reader.input_characters_left(), left);
  for (;;) {
    reader.getcmd(listing);
    if (reader.statement_end == 0) break;
    read.push_back(reader.typed_words(1).text);
  }
  EXPECT_EQ(read, expected);
}

// A read that fails (here: the input is a folder) is reported on the
// listing with the system's reason and number each time it fails, and the
// reading goes on as after the end of a line; with no ";" ever read the
// statement is too long.
TEST_F(Reader, FailedReadsAreReportedOnTheListing) {
  const std::string error = vorl_test::fatal_error(job, [&] {
    ASSERT_TRUE(reader.input.open_read(dir_));
    reader.start();
    listing.maxlin = 0;
    reader.fillsg(listing);
    reader.getcmd(listing);
  });
  EXPECT_EQ(error.rfind("Length of command exceeded", 0), 0u) << error;
  const std::string line =
      "  ERROR from FILLSG " + std::string(std::strerror(EISDIR)) + ", IOSTAT=" + std::to_string(EISDIR) + "\n";
  const std::string text = listing_text();
  ASSERT_EQ(text.rfind(line, 0), 0u) << text.substr(0, 200);
  // Each failed read adds a line end to the buffer: the reports stop once
  // it is full.
  std::size_t reports = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++reports;
  EXPECT_GT(reports, 1u);
  EXPECT_LE(reports, static_cast<std::size_t>(sm::maxchr));
}

TEST_F(Reader, EndOfInputActsAsProcStopAndIsNotEchoed) {
  // Comments after the last statement end the input as blanks do.
  for (std::string text : {"a;", "a;\n\n   \n", "a;   ", "a; /* the end */\n", "a;\r/* one */ /* two; */\r"}) {
    open_input(text);
    listing.noecho = 0;
    reader.getcmd(listing);
    std::size_t before = listing_text().size();
    reader.getcmd(listing);  // echoes a;
    EXPECT_EQ(upper_words(), (W{"PROC", "STOP"}));
    EXPECT_EQ(typed_words(), (W{"proc", "stop"}));
    EXPECT_EQ(reader.statement_start, 0);
    EXPECT_EQ(reader.statement_end, 0);
    std::size_t after_first = listing_text().size();
    EXPECT_GT(after_first, before);
    reader.getcmd(listing);  // the made-up statement again, never echoed
    EXPECT_EQ(upper_words(), (W{"PROC", "STOP"}));
    EXPECT_EQ(listing_text().size(), after_first);
  }
}

TEST_F(Reader, StatementsLongerThanAChunkAndUpToHalfTheBuffer) {
  // Many statements, one of them 36000 characters long, read front to back
  // with the buffer topped up between them.
  std::string text;
  for (int k = 0; k < 3000; ++k) text += "s" + std::to_string(k) + " x;\n";
  std::string big;
  while (big.size() < 35990) big += "w ";
  text += big + ";\nlast;\n";
  open_input(text);
  for (int k = 0; k < 3000; ++k) {
    reader.getcmd(listing);
    ASSERT_EQ(reader.word_count, 2);
    ASSERT_EQ(reader.typed_words(1).text, "s" + std::to_string(k));
  }
  reader.getcmd(listing);
  EXPECT_EQ(reader.word_count, 17995);
  reader.getcmd(listing);
  EXPECT_EQ(typed_words(), (W{"last"}));
  reader.getcmd(listing);
  EXPECT_EQ(upper_words(), (W{"PROC", "STOP"}));
}

TEST_F(Reader, StatementEndingOnTheLastBufferedCharacterDoesNotStopTheRun) {
  // Lines of 4096 characters whose statements end exactly at the end of a
  // chunk: the buffer fills to its end with a ";" in its last position.
  std::string line(4095, 'a');
  line[0] = 'z';
  line[1] = ' ';
  std::string text;
  for (int k = 0; k < 40; ++k) text += line + ";\n";
  open_input(text);
  for (int k = 0; k < 40; ++k) {
    reader.getcmd(listing);
    ASSERT_EQ(reader.word_count, 2) << "statement " << k;
  }
  reader.getcmd(listing);
  EXPECT_EQ(upper_words(), (W{"PROC", "STOP"}));
}

TEST_F(Reader, FatalStatementErrors) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"A /* x */ B /* y; */ C;", "No closing comment string \\(\\*/\\)\\."},
      {"A /* never closed ;", "Unclosed comment string\\."},
      // The input ends inside a statement: the message says so and shows
      // the statement's start, which the echo (of the statement before) does
      // not show.
      {"proc stop", "The input ends without the \";\" that closes its last statement: \"proc stop\"\\."},
      {"a;\n  proc\n\n  estimate   link=logit /* c; */ ",
       "The input ends without the \";\" that closes its last statement: \"proc estimate link=logit /\\* c; \\*/\"\\."},
      {"a; /* trailing comment", "Unclosed comment string\\."},
      // A UTF-16 text (little- or big-endian) cannot be read as statements.
      {"\xff\xfep", "The input file .*is UTF-16 text; save it as plain text \\(ASCII or UTF-8\\) and run it again\\."},
      {"\xfe\xff", "The input file .*is UTF-16 text; save it as plain text \\(ASCII or UTF-8\\) and run it again\\."},
  };
  for (const auto& c : cases) {
    const std::string error = vorl_test::fatal_error(job, [&] {
      open_input(c.input);
      reader.getcmd(listing);
      reader.getcmd(listing);
    });
    EXPECT_TRUE(std::regex_search(error, std::regex(std::string("^") + c.message + "$"))) << c.input << "\n" << error;
  }
  std::string huge(80000, 'x');
  EXPECT_EQ(vorl_test::fatal_error(job, [&] {
              open_input(huge + ";");
              reader.getcmd(listing);
            }).rfind("Length of command exceeded", 0),
            0u);
}

TEST_F(Reader, EchoLayouts) {
  struct Case {
    int indent;
    std::string input;
    std::string echo;  // listing text after the header
  } cases[] = {
      {1, "proc estimate /* first model */ link=logit;",
       "\n\n INPUT --- proc estimate /* first model */\n INPUT ---  link=logit;\n"},
      {2, "  group=1;", "\n INPUT ---    group=1;\n"},
      {3, "  group=1;", " INPUT ---       group=1;\n"},
      {-3, "  group=1;", " INPUT ---         group=1;\n"},
      {-2, "  a b;", "\n INPUT ---      a b;\n"},
      {1, "initial  1  2   3;", "\n\n INPUT --- initial 1 2 3;\n"},
      {1, "INITIAL  1  2;", "\n\n INPUT --- INITIAL  1  2;\n"},
  };
  for (const auto& c : cases) {
    listing.npage = 0;
    open_input(c.input + "\nnext;");
    listing.headng();
    std::size_t start = listing_text().size();
    reader.getcmd(listing);
    reader.indent = c.indent;
    reader.getcmd(listing);  // echoes the first statement
    EXPECT_EQ(listing_text().substr(start), c.echo) << c.input;
  }
}

TEST_F(Reader, BlankSqueezeMovesTheUnreadText) {
  open_input("initial  1  2   3;\nnext;");
  reader.getcmd(listing);
  int end = reader.statement_end, last = reader.last_char, next = reader.next_char;
  reader.prtcmd(listing);
  EXPECT_EQ(reader.statement_end, end - 4);
  EXPECT_EQ(reader.last_char, last - 4);
  EXPECT_EQ(reader.next_char, next - 4);
  reader.getcmd(listing);
  EXPECT_EQ(typed_words(), (W{"next"}));
}

TEST_F(Reader, LongStatementEchoBreaksAfterBlanksWithinSixtyCharacters) {
  std::string stmt;
  for (int k = 1; k <= 149; ++k) stmt += (k % 10 == 0) ? ' ' : 'x';
  stmt += ';';
  open_input(stmt + "\nnext;");
  listing.headng();
  std::size_t start = listing_text().size();
  reader.getcmd(listing);
  reader.getcmd(listing);
  std::string echo = listing_text().substr(start + 2);  // after the two blank lines
  std::string p1 = stmt.substr(0, 60), p2 = stmt.substr(60, 60), p3 = stmt.substr(120);
  EXPECT_EQ(echo, " INPUT --- " + p1 + "\n INPUT --- " + p2 + "\n INPUT --- " + p3 + "\n");
}

TEST_F(Reader, ColouredEchoOnTheScreen) {
  open_input("a b;\nnext;");
  listing.color_output = 1;
  reader.getcmd(listing);
  reader.getcmd(listing);
  EXPECT_EQ(screen(), " \x1b[36mINPUT --- \x1b[0m a b;\n");
}

TEST_F(Reader, TitleOfProcTitle) {
  struct Case {
    const char* input;
    const char* title;
  } cases[] = {{"PROC TITLE  Survival of X ;", "Survival of X"},
               {"proc title;", ""},
               {"proc title Robins /* 1990 */ ;", "Robins /* 1990 */"},
               {"proc Title Sparrows;", "Title Sparrows"}};  // neither spelling: from the sixth character
  for (const auto& c : cases) {
    open_input(std::string(c.input) + "\nnext;");
    reader.getcmd(listing);
    reader.title(listing);
    EXPECT_EQ(listing.titstr, c.title) << c.input;
    EXPECT_EQ(typed_words(), (W{"next"}));
  }
}

TEST(WordValues, IntegerValues) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"-12", -12},         {"007", 7},  {"-", 0},     {"", 0}, {"   ", 0}, {" 42 ", 42},
               {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"00000000001", 1}};
  for (auto c : cases) EXPECT_EQ(sm::ivalue(c.text), c.value) << "'" << c.text << "'";
}

using WordFaults = vorl_test::CaptureTest;

TEST_F(WordFaults, RefusedIntegers) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {{"+5", "Error with integer read of '+5'"},
               {"5.", "Error with integer read of '5.'"},
               {"1e3", "Error with integer read of '1e3'"},
               {".", "Error with integer read of '.'"},
               {"--5", "Error from multiple minus signs with integer read of '--5'"},
               {"5-", "Error from minus sign not first with integer read of '5-'"},
               {"2147483648", "Integer value too large for 32 bits in integer read of '2147483648'"},
               {"99999999999", "Integer value too large for 32 bits in integer read of '99999999999'"}};
  for (auto c : cases)
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { sm::ivalue(c.text); }), c.message) << c.text;
}

TEST(WordValues, RealValues) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"1.5e-3", 0.0015}, {".5", 0.5},  {"-.5", -0.5}, {"1d3", 1000.0},
               {"+5", 5.0},        {"5.", 5.0},  {".", -9999.0}, {"0", 0.0},
               {"1", 1.0},         {"2.5D-1", 0.25}, {"1E+2", 100.0}, {"0.1", 0.1}};
  for (auto c : cases) EXPECT_EQ(sm::value(c.text), c.value) << c.text;
}

TEST_F(WordFaults, RefusedReals) {
  for (const char* text : {"abc", "1.5.2", "1e", "1e999"})
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { sm::value(text); }).rfind("Reading \"" + std::string(text) + "\" :", 0), 0u)
        << text;
  EXPECT_EQ(vorl_test::fatal_error(job, [] { sm::value("  "); }), "Trying to read value from blank variable.");
}
