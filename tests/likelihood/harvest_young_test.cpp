// The arms of harvested animals and of young counted beside a marked adult,
// against calculations of our own: the harvest of each interval integrated
// numerically from the two competing hazards, and the young's counts summed
// over every path of the number of young alive.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

class HarvestYoung : public vorl_test::CaptureTest {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};

 public:
  void data(const std::string& etype, int K, const std::vector<double>& t, const std::string& history) {
    std::string text = "proc chmatrix occasions=" + std::to_string(K) + " groups=1 hist=1 etype=" + etype + ";\n";
    text += "time interval";
    for (double x : t) text += " " + std::to_string(x);
    text += ";\n " + history + " 1;\nproc stop;\n";
    read_data_set(text);
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    int n = 0;
    for (const auto& need : pim_shapes::needs(data_set.dattyp, {data_set.noccas, data_set.ngrps})) {
      Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "SQUARE";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      for (int r = 1; r <= need.rows; ++r) {
        m.pimrows(r).col.allocate(need.cols);
        for (int c = 1; c <= need.cols; ++c) m.pimrows(r).col(c) = ++n;
      }
    }
    model_.nlogit = n;
    parm.assign(static_cast<std::size_t>(n), 0.5);
  }
  double& at(int k, int r, int c) { return parm[static_cast<std::size_t>(model_.pims(k, 1, 1, 1).pimrows(r).col(c) - 1)]; }
  ChprobResult prob(const std::vector<std::string>& cells) {
    std::vector<Cell2> h;
    for (const auto& c : cells) h.push_back(Cell2{c[0], c[1]});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, h, 1, 1, 0, parm.data());
  }
  std::vector<double> parm;
};

// The harvest of an interval of length t with hazards M and F, given alive
// at its start: the integral of F exp(-(M + F) s) over s from 0 to t, by
// Simpson's rule.
double harvest_integral(double M, double F, double t) {
  const int n = 2000;
  const double h = t / n;
  double s = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double w = i == 0 || i == n ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    s += w * F * std::exp(-(M + F) * i * h);
  }
  return s * h / 3.0;
}

TEST_F(HarvestYoung, HarvestIsTheIntervalOfCatchGivenACatchInTheStudy) {
  const int K = 4;
  const std::vector<double> t{1.0, 0.5, 2.0, 1.5};
  data("vpa", K, t, "10000001");
  for (int r = 1; r <= K; ++r)
    for (int c = r; c <= K; ++c) {
      at(1, r, c) = 0.1 + 0.05 * r + 0.02 * c;
      at(2, r, c) = 0.4 - 0.03 * r + 0.05 * c;
    }
  for (int f = 1; f <= K; ++f) {
    // Our own: alive at the start of each interval, harvested within it.
    std::vector<double> catch_in(static_cast<std::size_t>(K + 1), 0.0);
    double alive = 1.0, all = 0.0;
    for (int j = f; j <= K; ++j) {
      const double M = at(1, f, j), F = at(2, f, j);
      catch_in[static_cast<std::size_t>(j)] = alive * harvest_integral(M, F, t[static_cast<std::size_t>(j - 1)]);
      all += catch_in[static_cast<std::size_t>(j)];
      alive *= std::exp(-(M + F) * t[static_cast<std::size_t>(j - 1)]);
    }
    double sum = 0.0;
    for (int d = f; d <= K; ++d) {
      std::vector<std::string> cells(static_cast<std::size_t>(K), "00");
      cells[static_cast<std::size_t>(f - 1)] = "10";
      cells[static_cast<std::size_t>(d - 1)][1] = '1';
      const ChprobResult r = prob(cells);
      EXPECT_NEAR(r.p, catch_in[static_cast<std::size_t>(d)] / all, 1e-10) << f << " " << d;
      sum += r.p;
    }
    EXPECT_NEAR(sum, 1.0, 1e-14) << f;
  }
}

TEST_F(HarvestYoung, HarvestWithoutMortalityTakesTheFloor) {
  const int K = 3;
  data("vpa", K, {1.0, 1.0, 1.0}, "100001");
  for (double& x : parm) x = 0.0;
  // No mortality of either kind: no harvest can happen.
  ChprobResult r = prob({"10", "01", "00"});
  EXPECT_EQ(r.p, sm::minlog);
  EXPECT_EQ(r.logp, std::log(sm::minlog));
  // No harvest mortality at all: the same floor.
  for (int c = 1; c <= K; ++c) at(1, 1, c) = 0.3;
  r = prob({"10", "01", "00"});
  EXPECT_EQ(r.p, sm::minlog);
  // Mortality in some intervals only: a harvest in an interval without any
  // has probability 0, the others their share.
  at(2, 1, 3) = 0.5;
  r = prob({"10", "01", "00"});
  EXPECT_EQ(r.p, 0.0);
  EXPECT_EQ(r.logp, std::log(sm::minlog));
  for (int c = 1; c <= 2; ++c) at(1, 1, c) = 0.0;
  EXPECT_NEAR(prob({"10", "00", "01"}).p, 1.0, 1e-15);
}

// The probability of the counts (-1: none) of a brood of n, summed over
// every path n = a_1 >= a_2 >= ... >= a_L of young alive.
double young_paths(const std::vector<int>& counts, const std::vector<double>& S, const std::vector<double>& p) {
  const int L = static_cast<int>(counts.size());
  int n = 0;
  for (int c : counts) n = std::max(n, c);
  std::function<double(int, int)> from = [&](int i, int alive) -> double {
    if (i == L) return 1.0;  // occasion i (1-based) done
    double total = 0.0;
    for (int b = 0; b <= alive; ++b) {
      double w = sm::bincoef(alive, b) * std::pow(S[static_cast<std::size_t>(i - 1)], b) *
                 std::pow(1.0 - S[static_cast<std::size_t>(i - 1)], alive - b);
      const int c = counts[static_cast<std::size_t>(i)];
      if (c >= 0) {
        if (c > b) continue;
        w *= sm::bincoef(b, c) * std::pow(p[static_cast<std::size_t>(i - 1)], c) *
             std::pow(1.0 - p[static_cast<std::size_t>(i - 1)], b - c);
      }
      total += w * from(i + 1, b);
    }
    return total;
  };
  return from(1, n);
}

TEST_F(HarvestYoung, YoungCountsAreTheSumOverPathsOfTheYoungAlive) {
  const int K = 4;
  const std::vector<double> t{1.0, 2.0, 0.5};
  data("lysma", K, t, "03020101");
  const std::vector<double> phi{0.8, 0.9, 0.7}, p{0.6, 0.5, 0.7};
  std::vector<double> S;
  for (int i = 0; i < 3; ++i) {
    at(1, 1, i + 1) = phi[static_cast<std::size_t>(i)];
    at(2, 1, i + 1) = p[static_cast<std::size_t>(i)];
    S.push_back(std::pow(phi[static_cast<std::size_t>(i)], t[static_cast<std::size_t>(i)]));
  }
  auto cell = [](int c) { return c < 0 ? std::string("..") : std::string{static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10)}; };
  // Every sequence of later counts under a brood of 3 seen first: they sum to one.
  double sum = 0.0;
  for (int a = -1; a <= 3; ++a)
    for (int b = -1; b <= 3; ++b)
      for (int c = 0; c <= 3; ++c) {
        const std::vector<int> counts{3, a, b, c};
        const ChprobResult r = prob({cell(3), cell(a), cell(b), cell(c)});
        EXPECT_NEAR(r.p, young_paths(counts, S, p), 1e-14) << a << b << c;
        if (a >= 0 && b >= 0) sum += r.p;
      }
  EXPECT_NEAR(sum, 1.0, 1e-13);
  // A gap: survival over two intervals, a count at the third occasion only.
  EXPECT_NEAR(prob({"02", "..", "01", ".."}).p, young_paths({2, -1, 1, -1}, S, p), 1e-15);
  // No count after the first: certain.
  EXPECT_EQ(prob({"05", "..", "..", ".."}).p, 1.0);
  // A count above the brood seen later fixes the brood.
  EXPECT_NEAR(prob({"01", "02", "00", ".."}).p, young_paths({1, 2, 0, -1}, S, p), 1e-15);
  // Two digits: twelve young.
  EXPECT_NEAR(prob({"12", "10", "..", ".."}).p, young_paths({12, 10, -1, -1}, S, p), 1e-13);
}

}  // namespace
