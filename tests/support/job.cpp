/*
 * Runs the program under test in a child process, collects its output, and compares listings with
 * golden files. A listing normally passes through mask_listing before it reaches expect_golden,
 * since times and host names would otherwise count as differences. The comparison cuts both texts
 * into tokens of text and numbers and walks them in step, stopping at the first pair that
 * disagrees. The file helpers read and write in binary mode, so the bytes compared are the bytes
 * on disk.
 */
#include "support/job.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/near.h"

extern char** environ;

namespace vorl_test {

// Whatever an earlier run left under this name is deleted first, so two tests that may run at the
// same time need different names.
std::string fresh_dir(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(VORL_TEST_WORK_DIR) / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string source_path(const std::string& relative) {
  return (std::filesystem::path(VORL_SOURCE_DIR) / relative).string();
}

// Reads at the first occurrence of the label. stod skips blanks before the number and ignores what
// follows it, but throws when no number comes next.
double number_after(const std::string& text, const std::string& label) {
  const auto p = text.find(label);
  EXPECT_NE(p, std::string::npos) << label << "\n" << text;
  if (p == std::string::npos) return std::nan("");
  return std::stod(text.substr(p + label.size()));
}

namespace {

// One token of a listing: a run of text, or a number as printed.
struct Token {
  bool number = false;
  std::string text;
  double value = 0.0;
};

// The listing cut into text and numbers. A number is an optional sign,
// digits with an optional point (or a point and digits) and an optional
// exponent; everything between numbers is text.
std::vector<Token> tokens_of(const std::string& text) {
  // A sign directly before a digit belongs to the number, so "1-2" gives the numbers 1 and -2 with
  // no text token between them.
  static const std::regex number(R"([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[EeDd][-+]?[0-9]+)?)");
  std::vector<Token> out;
  std::size_t at = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const auto start = static_cast<std::size_t>(m.position(0));
    if (start > at) out.push_back({false, text.substr(at, start - at), 0.0});
    std::string digits = m.str(0);
    // strtod does not know Fortran's D exponent: 1.5D+02 is converted as 1.5E+02, which is 150.
    // The token's text keeps the printed form, because its width is compared later.
    for (char& c : digits)
      if (c == 'D' || c == 'd') c = 'E';
    out.push_back({true, m.str(0), std::strtod(digits.c_str(), nullptr)});
    at = start + static_cast<std::size_t>(m.length(0));
  }
  if (at < text.size()) out.push_back({false, text.substr(at), 0.0});
  return out;
}

// Line number (from 1) of a character position.
std::size_t line_at(const std::string& text, std::size_t position) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

std::string line_text(const std::string& text, std::size_t line) {
  std::istringstream in(text);
  std::string l;
  for (std::size_t k = 1; k <= line && std::getline(in, l); ++k) {
  }
  return l;
}

}  // namespace

// Both token lists are walked in step. With 0.1234567 wanted, the tolerance is about 1.2e-7, so
// 0.1234568 passes and 0.1234569 does not. A wanted zero has no tolerance, as near is called
// without an absolute floor.
std::string golden_difference(const std::string& text, const std::string& golden) {
  const auto got = tokens_of(text), want = tokens_of(golden);
  std::size_t pos_got = 0, pos_want = 0;
  for (std::size_t k = 0; k < std::min(got.size(), want.size()); ++k) {
    const Token &g = got[k], &w = want[k];
    // A number facing text is a difference at once, whatever either one holds.
    bool same = g.number == w.number;
    std::string why;
    if (same && !g.number) {
      same = g.text == w.text;
    } else if (same) {
      // The field keeps its width; the value may move within the tolerance.
      const auto close = near(g.value, w.value, golden_relative_tolerance);
      same = g.text.size() == w.text.size() && static_cast<bool>(close);
      if (!close) why = close.message();
    }
    if (!same) {
      // The tokens cover their text without gaps, so the summed lengths of those already passed
      // are the position of the current one. The two line numbers can differ, as each is counted
      // in its own text.
      const std::size_t lg = line_at(text, pos_got), lw = line_at(golden, pos_want);
      return "line " + std::to_string(lw) + " of the golden file:\n  want: " + line_text(golden, lw) +
             "\n  got:  " + line_text(text, lg) + (why.empty() ? "" : "\n  " + why);
    }
    pos_got += g.text.size();
    pos_want += w.text.size();
  }
  // Reached only when all paired tokens agree; what is left is one text running on past the other.
  if (got.size() != want.size())
    return "the listing " + std::string(got.size() < want.size() ? "ends before" : "goes on after") +
           " the golden file's end, at line " + std::to_string(line_at(golden, pos_want));
  return {};
}

void expect_golden(const std::string& text, const std::string& relative) {
  const std::string path = source_path(relative);
  const char* update = std::getenv("VORL_UPDATE_GOLDEN");
  // In this mode nothing is compared, so the test passes with whatever text it produced.
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, text);
    return;
  }
  // A failed ASSERT returns from this function only; the calling test goes on.
  ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden file " << relative;
  const std::string difference = golden_difference(text, read_file(path));
  if (!difference.empty()) {
    // Keep what was produced beside the test's work, for a diff.
    const std::string actual = std::string(VORL_TEST_WORK_DIR) + "/" + std::filesystem::path(relative).filename().string() + ".actual";
    write_file(actual, text);
    ADD_FAILURE() << "golden file " << relative << " differs at " << difference << "\nthis run's text is in " << actual;
  }
}

RunResult run_vorl(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env) {
  std::string out_path = dir + "/.stdout", err_path = dir + "/.stderr", peak_path = dir + "/.peak";
  // Without this, a launcher that failed before writing the file would leave the peak of an
  // earlier run in the same folder to be read as this one's.
  std::filesystem::remove(peak_path);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child leaves through _exit, not exit, so it neither flushes output buffers copied from
    // the test process nor runs that process's exit handlers.
    if (chdir(dir.c_str()) != 0) _exit(127);
    int fo = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptors 1 and 2 survive the exec, so the launcher and the program it starts both write
    // to these files.
    dup2(fo, 1);
    dup2(fe, 2);
    for (const auto& e : env) {
      // Split at the first equals sign, so a value may contain others.
      auto eq = e.find('=');
      std::string name = e.substr(0, eq), value = e.substr(eq + 1);
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Through the launcher that measures the program's peak resident size
    // (support/peak_rss.c): measured from here, the test process's own
    // pages would count in it.
    std::vector<char*> argv;
    std::string launcher = VORL_PEAK_RSS, peak = peak_path, bin = VORL_BINARY;
    argv.push_back(launcher.data());
    argv.push_back(peak.data());
    argv.push_back(bin.data());
    // argv holds plain pointers into these strings, so they must stay alive and unchanged until
    // the exec.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Passing environ hands on the changes made above. execve returns only when it fails, and 127
    // then reports that nothing was started.
    execve(launcher.c_str(), argv.data(), environ);
    _exit(127);
  }
  int wstatus = 0;
  // The output files are read only after the child has ended, when they are complete.
  waitpid(pid, &wstatus, 0);
  RunResult r;
  // The launcher ends itself by the signal that ended the program, so such an end shows here as
  // -1.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  const std::string peak_text = read_file(peak_path);
  r.peak_kb = peak_text.empty() ? -1 : std::stol(peak_text);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

// Works line by line, each rule acting on the result of the ones before it. Every line is written
// with a newline, so a last line without one gains it.
std::string mask_listing(const std::string& text) {
  static const std::vector<std::pair<std::regex, std::string>> rules = {
      // Page header: version text, date and time.
      {std::regex(R"(^ .{39}  [ 0-9]\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d    Page)"),
       " <version>  <date> <time>    Page"},
      {std::regex(R"(^( *)Welcome to VORL .* on machine .* in subdirectory$)"),
       "$1Welcome to VORL <user> on machine <host> in subdirectory"},
      {std::regex(R"(^( *)  ".*" running file ")"), "$1  \"<folder>\" running file \""},
      {std::regex(R"(^ This version of VORL was compiled by .*$)"), " <build banner>"},
      {std::regex(R"(^ This problem will use \d+ of \d+ possible threads\.$)"),
       " This problem will use <n> of <m> possible threads."},
      {std::regex(R"(CPU Time was [0-9.]+ (secs|mins) and System Time was [0-9.]+ (secs|mins)\.)"),
       "CPU Time was <t> and System Time was <t>."},
      {std::regex(R"(CPU Time in mins was [0-9.]+ and System Time in mins was [0-9.]+\.)"),
       "CPU Time in mins was <t> and System Time in mins was <t>."},
      {std::regex(R"(Time Start = \d\d:\d\d:\d\d\.\d\d\d   Time End = \d\d:\d\d:\d\d\.\d\d\d)"),
       "Time Start = <t>   Time End = <t>"},
      {std::regex(R"(Wall Clock Time in mins for this job was [0-9.]+\.)"),
       "Wall Clock Time in mins for this job was <t>."},
  };
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  bool in_banner = false;
  while (std::getline(in, line)) {
    // The banner's option lines follow its first line, each indented by two blanks.
    if (in_banner && line.rfind("  ", 0) == 0 && line.rfind("   ", 0) != 0) continue;
    // The first line that is not an option line ends the banner and is masked like any other.
    in_banner = false;
    for (const auto& [re, repl] : rules) {
      std::string m = std::regex_replace(line, re, repl);
      if (m != line) {
        if (repl == " <build banner>") in_banner = true;
        line = m;
      }
    }
    out << line << '\n';
  }
  return out.str();
}

}  // namespace vorl_test
