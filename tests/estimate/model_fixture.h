#pragma once
// A data set and a model read from input text, made ready for the objective
// and the variance computation, with helpers shared by the tests of the
// information matrix and of the count of estimable parameters.
#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/model_settings.h"
#include "driver/vorl_job.h"
#include "estimate/estimate_procedure.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/design.h"
#include "model/model.h"
#include "support/capture.h"

namespace vorl_test {


class ModelTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    job.options.num_max_threads = 8;
    model_.licovs = 0;
  }
  void TearDown() override {
    CaptureTest::TearDown();
  }
  // Reads the data and the model as PROC ESTIMATE does (which numbers the
  // free betas and lists the rows recomputed per record); every real
  // parameter gets the link.
  void model(const std::string& input, status_module::Link link = status_module::Link::logit) {
    namespace sm = status_module;
    read_data_set(input + "\nproc stop;\n");
    read_model();
    model_.nlink = link;
    estmat_setlink(data_set, model_);
    parm.allocate(model_.nlogit);
    beta.allocate(model_.ncovs_nlbetas);
    x.allocate(model_.ncovs_nlbetas);
    cellpr.allocate(2, data_set.ngrps, data_set.nhist);
  }
  void set_betas(const std::vector<double>& b) {
    x.allocate(static_cast<int>(b.size()));
    for (int i = 1; i <= static_cast<int>(b.size()); ++i) x(i) = b[static_cast<std::size_t>(i - 1)];
  }
  double objective(const std::vector<double>& b) {
    double f = 0.0;
    objective_terms(b, f);
    return f;
  }
  // The objective at b into f, and its two parts.
  ObjectiveTerms objective_terms(const std::vector<double>& b, double& f) {
    FArray<double, 1> at(static_cast<int>(b.size()));
    for (int i = 1; i <= static_cast<int>(b.size()); ++i) at(i) = b[static_cast<std::size_t>(i - 1)];
    return func_terms(listing, model_, static_cast<int>(b.size()), at, f, parm, beta, fit.design);
  }
  // Half the Hessian of the objective by plain central differences with an
  // absolute step of our own: the information matrix, computed apart from
  // the code under test.
  std::vector<std::vector<double>> numeric_information(const std::vector<double>& b, double step) {
    const std::size_t n = b.size();
    std::vector<std::vector<double>> info(n, std::vector<double>(n));
    const double f0 = objective(b);
    auto at = [&](std::size_t i, double di, std::size_t j, double dj) {
      std::vector<double> c = b;
      c[i] += di;
      c[j] += dj;
      return objective(c);
    };
    for (std::size_t i = 0; i < n; ++i) {
      info[i][i] = 0.5 * (at(i, step, i, 0) - 2 * f0 + at(i, -step, i, 0)) / (step * step);
      for (std::size_t j = i + 1; j < n; ++j) {
        const double d = (at(i, step, j, step) - at(i, step, j, -step) - at(i, -step, j, step) +
                          at(i, -step, j, -step)) / (4 * step * step);
        info[i][j] = info[j][i] = 0.5 * d;
      }
    }
    return info;
  }
  FArray<double, 1> parm, beta, x;
  FArray<double, 3> cellpr;
};

// The packed upper triangle (row by row) of a symmetric matrix.
inline FArray<double, 1> packed(const std::vector<std::vector<double>>& a) {
  const int n = static_cast<int>(a.size());
  FArray<double, 1> h(n * (n + 1) / 2);
  int m = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) h(++m) = a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return h;
}

// The inverse of a small well-conditioned matrix by Gauss-Jordan elimination
// with partial pivoting.
inline std::vector<std::vector<double>> inverse(std::vector<std::vector<double>> a) {
  const std::size_t n = a.size();
  std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    std::swap(a[c], a[piv]);
    std::swap(inv[c], inv[piv]);
    const double d = a[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      a[c][k] /= d;
      inv[c][k] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double m = a[r][c];
      for (std::size_t k = 0; k < n; ++k) {
        a[r][k] -= m * a[c][k];
        inv[r][k] -= m * inv[c][k];
      }
    }
  }
  return inv;
}

}  // namespace vorl_test
