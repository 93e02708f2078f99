#pragma once
// Reading what an MCMC run reports in the tests: the MCMC summary file's
// blocks and fields, and the statistics of stored draws by their
// definitions, written here apart from the program's own.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace summary_file {

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The fields of a line between its commas (the text after the last comma
// is the last field, empty when the line ends with a comma).
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (std::size_t c = line.find(','); c != std::string::npos; c = line.find(',', at)) {
    f.push_back(line.substr(at, c - at));
    at = c + 1;
  }
  f.push_back(line.substr(at));
  return f;
}

// One block of the summary file: its title line, its header and its lines
// (the rows, and after the rows of a beta block the DIC and WAIC lines).
struct Block {
  std::string title, header;
  std::vector<std::vector<std::string>> lines;
};

inline std::vector<Block> blocks(const std::string& text) {
  std::vector<Block> b;
  for (const std::string& line : lines_of(text)) {
    if (line.find(',') == std::string::npos) {
      b.push_back({line, "", {}});
    } else if (line.rfind("Index,", 0) == 0 && !b.empty()) {
      b.back().header = line;
    } else if (!b.empty()) {
      b.back().lines.push_back(fields(line));
    }
  }
  return b;
}

// The value after "text" on a line of a block that holds it ("DIC = " ...).
inline double value_of(const Block& b, const std::string& text) {
  for (const auto& f : b.lines)
    if (f.size() == 2 && f[0].empty() && f[1].rfind(text, 0) == 0) return std::stod(f[1].substr(text.size()));
  return NAN;
}

// Statistics by their definitions.
inline double mean(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}
inline double sd(const std::vector<double>& x) {
  const double m = mean(x);
  double s = 0;
  for (double v : x) s += (v - m) * (v - m);
  return std::sqrt(s / static_cast<double>(x.size() - 1));
}
inline std::vector<double> sorted(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x;
}
inline double median(const std::vector<double>& x) {
  const auto s = sorted(x);
  const std::size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}
// The percentile of share q as the report takes it: draw floor(n q) of the
// sorted draws (counted from 1), one further for the shares above a half.
inline double percentile_of_sorted(const std::vector<double>& s, double q) {
  std::size_t pos = static_cast<std::size_t>(static_cast<double>(s.size()) * q);
  if (q > 0.5) ++pos;
  return s[std::max<std::size_t>(pos, 1) - 1];
}
inline double percentile(const std::vector<double>& x, double q) { return percentile_of_sorted(sorted(x), q); }

}  // namespace summary_file
