#pragma once
// The derived sets of a fit checked against the test's own calculation: the
// betas of the fit and their variance-covariance matrix read back from the
// variance-covariance file (by gfortran), the test's formula of each derived
// value as a function of the betas, its gradient by central differences of
// the test's own and the delta-method matrix J V J' with the fit's beta
// matrix; then the set's records and the rows of its table in the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/near.h"
#include "support/test_kit.h"
#include "support/vcv_records.h"

namespace derived_checks {

using Vector = std::vector<double>;
using Matrix = std::vector<std::vector<double>>;

inline constexpr double z95 = 1.9600000381469727;  // 1.96 held in single precision
inline constexpr double minlog = 2.2250738585072014e-308;

using vorl_test::expit;

// The betas of the fit, their matrix, and the derived sets of the file.
struct Fit {
  Vector b;
  Matrix v;
  std::vector<vorl_test::VcvDerivedSet> sets;
};

inline Fit read_fit(const std::string& dir) {
  const auto records = vorl_test::read_vcv_records(dir, "job.vcv");
  Fit f;
  std::size_t i = 0;
  while (i < records.size() && records[i].tag != "BETA PAR") ++i;
  if (i == records.size()) {
    ADD_FAILURE() << "no BETA PAR record";
    return f;
  }
  f.b = records[i].values;
  // BETA PAR, SE, LCI and UCI, then one row per beta.
  for (std::size_t r = i + 4; r < records.size() && records[r].tag.rfind("ROW ", 0) == 0 && f.v.size() < f.b.size(); ++r)
    f.v.push_back(records[r].values);
  EXPECT_EQ(f.v.size(), f.b.size());
  f.sets = vorl_test::vcv_derived_sets(records);
  return f;
}

using Function = std::function<Vector(const Vector& b)>;

// The derivatives of every value of f by every beta, by central differences
// with a step far smaller than the program's.
inline Matrix jacobian(const Function& f, const Vector& b) {
  const std::size_t n = f(b).size();
  Matrix j(n, Vector(b.size(), 0.0));
  for (std::size_t c = 0; c < b.size(); ++c) {
    const double h = 1e-6 * (std::fabs(b[c]) + 1);
    Vector up = b, down = b;
    up[c] += h;
    down[c] -= h;
    const Vector fu = f(up), fd = f(down);
    for (std::size_t r = 0; r < n; ++r) j[r][c] = (fu[r] - fd[r]) / (2 * h);
  }
  return j;
}

// a m a'.
inline Matrix sandwich(const Matrix& a, const Matrix& m) {
  const std::size_t n = a.size(), k = m.size();
  Matrix out(n, Vector(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t l = 0; l < n; ++l)
      for (std::size_t r = 0; r < k; ++r)
        for (std::size_t c = 0; c < k; ++c) out[i][l] += a[i][r] * m[r][c] * a[l][c];
  return out;
}

// The delta-method matrix of f at the fit.
inline Matrix delta_method(const Function& f, const Fit& fit) { return sandwich(jacobian(f, fit.b), fit.v); }

// The limits of a value by the set's interval form.
enum class Form { lognormal, symmetric, closed_population };
struct Limits {
  double lower, upper;
};
inline double lognormal_factor(double x, double se) {
  return std::exp(z95 * std::sqrt(std::max(0.0, std::log(std::max(1 + (se / x) * (se / x), minlog)))));
}
inline Limits limits(Form form, double est, double se, double known = 0) {
  switch (form) {
    case Form::lognormal: {
      const double C = lognormal_factor(est, se);
      return {est / C, est * C};
    }
    case Form::symmetric:
      return {est - z95 * se, est + z95 * se};
    case Form::closed_population: {
      const double f = est - known, C = f > 0 ? lognormal_factor(f, se) : 1.0;
      return {known + f / C, known + f * C};
    }
  }
  return {0, 0};
}

// What a set must hold: its values, their matrix, the interval form (and
// for the closed-population form the animals known to be there). The
// standard errors come from the matrix, times chat inside the root.
struct Expected {
  Vector est;
  Matrix cov;
  Form form = Form::lognormal;
  Vector known{};
  double chat = 1;
};

// The program differentiates with a step of about 7.5e-4 (|b| + 1) and the
// test with one of 1e-6 (|b| + 1): their central differences agree to the
// square of the larger step times the third derivative, well within 1e-5 of
// a standard error; the values themselves are the same formula at the same
// betas.
inline void expect_set(const vorl_test::VcvDerivedSet& s, char suffix, const Expected& want) {
  EXPECT_EQ(s.suffix, suffix);
  ASSERT_EQ(static_cast<std::size_t>(s.n), want.est.size());
  ASSERT_EQ(s.est.size(), want.est.size());
  ASSERT_EQ(s.rows.size(), want.est.size());
  for (std::size_t i = 0; i < want.est.size(); ++i) {
    SCOPED_TRACE("estimate " + std::to_string(i + 1));
    const double se = std::sqrt(std::max(0.0, want.cov[i][i]) * want.chat);
    EXPECT_TRUE(vorl_test::near(s.est[i], want.est[i], 1e-9, 1e-12)) << "estimate";
    EXPECT_TRUE(vorl_test::near(s.se[i], se, 1e-5, 1e-9)) << "standard error";
    const Limits l = limits(want.form, want.est[i], se, want.known.empty() ? 0.0 : want.known[i]);
    EXPECT_TRUE(vorl_test::near(s.lci[i], l.lower, 1e-5, 1e-9)) << "lower limit";
    EXPECT_TRUE(vorl_test::near(s.uci[i], l.upper, 1e-5, 1e-9)) << "upper limit";
    ASSERT_EQ(s.rows[i].size(), want.est.size());
    for (std::size_t j = 0; j < want.est.size(); ++j) {
      const double scale = std::sqrt(std::fabs(want.cov[i][i] * want.cov[j][j]));
      EXPECT_TRUE(vorl_test::near(s.rows[i][j], want.cov[i][j], 1e-5, 1e-5 * scale + 1e-12))
          << "matrix element " << i + 1 << ", " << j + 1;
    }
  }
}

// The four numbers of each row of the table under the title: the last four
// fields of the lines after its rule, up to the first line that is no row.
inline Matrix table_rows(const std::string& listing, const std::string& title) {
  Matrix rows;
  std::size_t at = listing.find(title);
  EXPECT_NE(at, std::string::npos) << title;
  if (at == std::string::npos) return rows;
  at = listing.find("----", at);
  at = listing.find('\n', at) + 1;
  while (at < listing.size()) {
    const std::size_t end = listing.find('\n', at);
    std::istringstream line(listing.substr(at, end - at));
    std::vector<std::string> fields;
    for (std::string w; line >> w;) fields.push_back(w);
    if (fields.size() < 6) break;
    Vector numbers;
    for (std::size_t k = fields.size() - 4; k < fields.size(); ++k) {
      char* stop = nullptr;
      numbers.push_back(std::strtod(fields[k].c_str(), &stop));
      if (*stop != '\0') return rows;
    }
    rows.push_back(numbers);
    at = end + 1;
  }
  return rows;
}

// The table shows the set's numbers to the seven digits it prints.
inline void expect_listed(const std::string& listing, const std::string& title, const vorl_test::VcvDerivedSet& s) {
  const Matrix rows = table_rows(listing, title);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(s.n)) << title;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double file[4] = {s.est[i], s.se[i], s.lci[i], s.uci[i]};
    for (std::size_t c = 0; c < 4; ++c)
      EXPECT_TRUE(vorl_test::near(rows[i][c], file[c], 1e-6, 1e-7)) << title << " row " << i + 1 << " column " << c + 1;
  }
}

// The growth rates of successive primary periods, P per group, and their
// logarithms: the two sets that follow an abundance set.
inline Vector ratios(const Vector& N, int groups) {
  const std::size_t P = N.size() / static_cast<std::size_t>(groups);
  Vector r;
  for (std::size_t g = 0; g < static_cast<std::size_t>(groups); ++g)
    for (std::size_t k = 0; k + 1 < P; ++k) r.push_back(N[g * P + k + 1] / N[g * P + k]);
  return r;
}

// The logarithm of rates and their matrix divided by the products of the
// rates (the delta method of the logarithm); the symmetric interval there.
inline Expected on_log_scale(const Expected& rates) {
  Expected x;
  x.form = Form::symmetric;
  for (double r : rates.est) x.est.push_back(std::log(r));
  x.cov = rates.cov;
  for (std::size_t i = 0; i < x.cov.size(); ++i)
    for (std::size_t j = 0; j < x.cov.size(); ++j) x.cov[i][j] /= rates.est[i] * rates.est[j];
  return x;
}

}  // namespace derived_checks
