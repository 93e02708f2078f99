// A robust-design multi-state open model with state uncertainty (data type
// 126) fitted by the program end to end, on a study simulated here, against
// the maximum of the test's own likelihood: the enumeration over latent
// entry, departure and state paths of likelihood/rdms126_oracle.h, maximised
// by a search of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "likelihood/rdms126_oracle.h"
#include "support/job.h"
#include "support/test_kit.h"

namespace ro = rdms126_oracle;

namespace {

// Two states A and B, three primary periods of two occasions, one year
// apart. Within a period an animal enters at the first occasion or the
// second (half and half), stays on with 0.7, is seen with 0.5 while present,
// its state ascertained with 0.6; between periods it survives with 0.8 and
// moves from A to B with 0.3, from B to A with 0.2.
std::map<std::string, int> simulate(int animals) {
  vorl_test::SplitMix64 u{20240601};  // the same deviates on every machine
  std::map<std::string, int> study;
  for (int a = 0; a < animals; ++a) {
    int state = u() < 0.55 ? 0 : 1;
    bool alive = true;
    std::string h;
    for (int t = 0; t < 3; ++t) {
      const int entry = u() < 0.5 ? 0 : 1;
      bool present = false, gone = false;
      for (int k = 0; k < 2; ++k) {
        if (k == entry) present = true;
        if (k > entry && present && !gone && u() >= 0.7) gone = true;
        char c = '0';
        if (alive && present && !gone && u() < 0.5) c = u() < 0.6 ? "AB"[state] : 'u';
        h += c;
      }
      if (alive && u() >= 0.8) alive = false;
      if (u() < (state == 0 ? 0.3 : 0.2)) state = 1 - state;
    }
    if (h.find_first_not_of('0') != std::string::npos) ++study[h];
  }
  return study;
}

// The reals of the model, in the order of its PIMs: S, Psi A to B, Psi B to
// A, pi, Omega, p, Delta, pent, Phi; pi, pent and Phi fixed.
constexpr double fixed_pi = 0.4, fixed_pent = 0.5, fixed_phi = 0.7;

ro::Model model_at(const std::vector<double>& v) {
  ro::Model m;
  m.n = 2;
  m.codes = "AB";
  m.lengths = {2, 2, 2};
  m.gaps = {1.0f, 1.0f};
  m.S = [v](int, int, int) { return v[0]; };
  m.psi = [v](int i, int, int, int) { return i == 1 ? v[1] : v[2]; };
  m.pi = [](int, int) { return fixed_pi; };
  m.omega = [v](int, int) { return v[3]; };
  m.p = [v](int, int, int) { return v[4]; };
  m.delta = [v](int, int, int) { return v[5]; };
  m.pent = [](int, int, int) { return fixed_pent; };
  m.phi = [](int, int, int, int) { return fixed_phi; };
  return m;
}

double minus_two_loglike(const std::map<std::string, int>& study, const std::vector<double>& logits) {
  std::vector<double> v;
  for (double x : logits) v.push_back(1 / (1 + std::exp(-x)));
  const ro::Model m = model_at(v);
  double sum = 0;
  for (const auto& [h, f] : study) sum += f * std::log(ro::probability(m, h));
  return -2 * sum;
}

// Nelder and Mead's simplex search, restarted from its best point until a
// restart gains nothing.
std::vector<double> simplex_minimum(const std::function<double(const std::vector<double>&)>& f,
                                    std::vector<double> x0) {
  const std::size_t n = x0.size();
  double best = f(x0);
  for (int restart = 0; restart < 20; ++restart) {
    std::vector<std::vector<double>> pts{x0};
    for (std::size_t i = 0; i < n; ++i) {
      auto x = x0;
      x[i] += 0.5;
      pts.push_back(x);
    }
    std::vector<double> fs;
    for (const auto& x : pts) fs.push_back(f(x));
    for (int it = 0; it < 5000; ++it) {
      std::vector<std::size_t> order(n + 1);
      for (std::size_t i = 0; i <= n; ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fs[a] < fs[b]; });
      const std::size_t lo = order[0], hi = order[n], second = order[n - 1];
      if (fs[hi] - fs[lo] < 1e-12) break;
      std::vector<double> c(n, 0.0);
      for (std::size_t i = 0; i <= n; ++i)
        if (i != hi)
          for (std::size_t k = 0; k < n; ++k) c[k] += pts[i][k] / static_cast<double>(n);
      auto along = [&](double t) {
        std::vector<double> x(n);
        for (std::size_t k = 0; k < n; ++k) x[k] = c[k] + t * (pts[hi][k] - c[k]);
        return x;
      };
      const auto xr = along(-1.0);
      const double fr = f(xr);
      if (fr < fs[lo]) {
        const auto xe = along(-2.0);
        const double fe = f(xe);
        if (fe < fr) {
          pts[hi] = xe;
          fs[hi] = fe;
        } else {
          pts[hi] = xr;
          fs[hi] = fr;
        }
      } else if (fr < fs[second]) {
        pts[hi] = xr;
        fs[hi] = fr;
      } else {
        const auto xc = fr < fs[hi] ? along(-0.5) : along(0.5);
        const double fc = f(xc);
        if (fc < std::min(fr, fs[hi])) {
          pts[hi] = xc;
          fs[hi] = fc;
        } else {
          for (std::size_t i = 0; i <= n; ++i)
            if (i != lo) {
              for (std::size_t k = 0; k < n; ++k) pts[i][k] = pts[lo][k] + 0.5 * (pts[i][k] - pts[lo][k]);
              fs[i] = f(pts[i]);
            }
        }
      }
    }
    const std::size_t lo = static_cast<std::size_t>(std::min_element(fs.begin(), fs.end()) - fs.begin());
    const bool gained = fs[lo] < best - 1e-10;
    x0 = pts[lo];
    best = std::min(best, fs[lo]);
    if (!gained && restart > 0) break;
  }
  return x0;
}

std::string input_for(const std::map<std::string, int>& study) {
  std::string in = "proc title Robust-design multi-state open with state uncertainty;\n";
  in += vorl_test::chmatrix_text(6, study, "etype=RDMSOPENMISCLASS strata=2",
                                 " strata=A B;\n time intervals 0 1 0 1 0;\n");
  in += "proc estimate link=logit;\n model={S(.)Psi(.)Omega(.)p(.)Delta(.)};\n";
  in += " group=1 S A: rows=2 cols=2 triang constant=1;\n group=1 S B: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi A to B rows=2 cols=2 triang constant=2;\n group=1 Psi B to A rows=2 cols=2 triang constant=3;\n";
  in += " group=1 pi A: rows=1 cols=1 square constant=4;\n group=1 Omega A: rows=1 cols=3 square constant=5;\n";
  for (const char* s : {"A", "B"})
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + s + ":Session " + std::to_string(t);
      in += " group=1 p" + where + " rows=1 cols=2 square constant=6;\n";
      in += " group=1 Delta" + where + " rows=1 cols=2 square constant=7;\n";
      in += " group=1 pent" + where + " rows=1 cols=1 square constant=8;\n";
      in += " group=1 Phi" + where + " rows=1 cols=1 triang constant=9;\n";
    }
  in += " design matrix constraints=9 covariates=9 identity;\n fixed=3;\n";
  in += " parm(4)=" + std::to_string(fixed_pi) + ";\n parm(8)=" + std::to_string(fixed_pent) +
        ";\n parm(9)=" + std::to_string(fixed_phi) + ";\nproc stop;\n";
  return in;
}

}  // namespace

TEST(Rdms126Fit, MinusTwoLogLikelihoodIsTheMaximumOfTheEnumeratedLikelihood) {
  const auto study = simulate(400);
  ASSERT_GT(study.size(), 20u);
  const std::string dir = vorl_test::fresh_dir("rdms126_fit");
  vorl_test::write_file(dir + "/job.inp", input_for(study));
  std::vector<std::string> minus_two;
  for (const char* threads : {"threads=1", "threads=8"}) {
    const auto r = vorl_test::run_vorl({"nocolor", threads, "i=job.inp", "o=job.lst"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    // The fit ends normally, its derived sets after it.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing.find("ERROR -- "), std::string::npos);
    EXPECT_NE(listing.find("Population Estimates of {S(.)Psi(.)Omega(.)p(.)Delta(.)}"), std::string::npos);
    const auto at = listing.find("-2logL {S(.)Psi(.)Omega(.)p(.)Delta(.)} = ");
    ASSERT_NE(at, std::string::npos) << listing;
    minus_two.push_back(listing.substr(at, listing.find('\n', at) - at));
    EXPECT_EQ(vorl_test::number_after(listing, "Penalty {S(.)Psi(.)Omega(.)p(.)Delta(.)} = "), 0.0);
  }
  // The same fit, to the printed digit, on one thread and on eight.
  EXPECT_EQ(minus_two[0], minus_two[1]);

  const auto f = [&](const std::vector<double>& x) { return minus_two_loglike(study, x); };
  const std::vector<double> best = simplex_minimum(f, std::vector<double>(6, 0.0));
  const double expected = f(best);
  const double printed = vorl_test::number_after(minus_two[0] + "\n", "} = ");
  // The listing prints 8 significant digits (a unit of 1e-5 at this size),
  // and each search stops within a small fraction of that of its optimum.
  EXPECT_NEAR(printed, expected, 5e-5) << minus_two[0];
  // A maximum inside the parameter space, near the values simulated.
  const double s = 1 / (1 + std::exp(-best[0])), p = 1 / (1 + std::exp(-best[4]));
  EXPECT_GT(s, 0.5);
  EXPECT_LT(s, 0.99);
  EXPECT_GT(p, 0.3);
  EXPECT_LT(p, 0.7);
}
