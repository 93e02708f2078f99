#pragma once
// Reading MCMC sample files in the tests, written here from the file's
// layout (records framed by 4-byte little-endian lengths, payloads of
// little-endian doubles) apart from the program's own reader, and the
// statistics the tests compare draws with.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/job.h"

namespace draws {

// The records of a sample file, each as its doubles. A framing fault fails
// the calling test.
inline std::vector<std::vector<double>> read(const std::string& path) {
  const std::string bytes = vorl_test::read_file(path);
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return v;
  };
  std::vector<std::vector<double>> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (at + 4 > bytes.size()) {
      ADD_FAILURE() << path << ": a record length is cut short at byte " << at;
      break;
    }
    const std::uint32_t n = le32(at);
    if (n % 8 != 0 || at + 8 + n > bytes.size() || le32(at + 4 + n) != n) {
      ADD_FAILURE() << path << ": the record at byte " << at << " is not framed by its length " << n;
      break;
    }
    std::vector<double> r(n / 8);
    for (std::size_t i = 0; i < r.size(); ++i) {
      std::uint64_t b = 0;
      for (int k = 0; k < 8; ++k)
        b |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + 4 + 8 * i + k])) << (8 * k);
      r[i] = std::bit_cast<double>(b);
    }
    records.push_back(std::move(r));
    at += 8 + n;
  }
  return records;
}

// Field f (0-based) of every record.
inline std::vector<double> column(const std::vector<std::vector<double>>& records, std::size_t f) {
  std::vector<double> v;
  for (const auto& r : records) v.push_back(r.at(f));
  return v;
}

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

// The Monte-Carlo standard error of the mean of correlated draws by batch
// means: 20 batches, each much longer than the chains' autocorrelation, so
// their means are nearly independent.
inline double mc_error(const std::vector<double>& x) {
  const std::size_t batches = 20, size = x.size() / batches;
  std::vector<double> means;
  for (std::size_t b = 0; b < batches; ++b)
    means.push_back(mean(std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(b * size),
                                             x.begin() + static_cast<std::ptrdiff_t>((b + 1) * size))));
  return sd(means) / std::sqrt(static_cast<double>(batches));
}

// The mean of the draws lies within 4 Monte-Carlo standard errors of the
// exact value: with a fixed seed a correct sampler fails this about once in
// 16000 seeds, and a sampler off by more than a few errors is caught. The
// error itself must be below a tenth of the spread of the draws, or the
// chain is too short to tell anything.
inline ::testing::AssertionResult mean_is(const std::vector<double>& x, double exact, double spread) {
  const double e = mc_error(x), m = mean(x);
  if (!(e < 0.1 * spread))
    return ::testing::AssertionFailure() << "Monte-Carlo error " << e << " is too large beside the spread " << spread;
  if (std::fabs(m - exact) <= 4 * e) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "mean " << m << ", exact " << exact << ", " << std::fabs(m - exact) / e
                                       << " Monte-Carlo errors (" << e << ") apart";
}

}  // namespace draws
