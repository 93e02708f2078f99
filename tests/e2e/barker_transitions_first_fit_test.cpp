// The Barker multi-state design with state uncertainty and the transitions
// first in each interval, fitted end to end: a small study simulated here
// from the design's story, fitted by the vorl program, whose -2logL must be
// the maximum of the path-sum likelihood of barker_transitions_first_oracle.h
// found by a search of our own, on one thread and on eight; and the
// transition layouts and codes the design cannot read, refused before the
// fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "likelihood/barker_oracle.h"
#include "likelihood/barker_transitions_first_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace tf = barker_transitions_first;
using vorl_test::near;

namespace {

using vorl_test::expit;
using vorl_test::logit;

using Counts = vorl_test::CountsWithLosses;

// The reals of the fitted model, in its order: S, Psi(A to B), Psi(B to A),
// p, R, R', r, Delta of the capture event "1", rho and rho' of the
// resighting event "2", b of the recovery event "3", and pi(A), the share of
// A among animals first captured with event "1".
const std::vector<double> truth = {0.8, 0.3, 0.2, 0.5, 0.3, 0.25, 0.2, 0.3, 0.35, 0.4, 0.25, 0.6};

std::optional<double> cell_of(const std::vector<double>& v, int slot, int a, int b) {
  switch (slot) {
    case 1: return v[0];
    case 2:
      if (a == 1 && b == 2) return v[1];
      if (a == 2 && b == 1) return v[2];
      return std::nullopt;
    case 3: return v[3];
    case 4: return v[4];
    case 5: return v[5];
    case 6: return v[6];
    case 7: return a == 5 ? std::optional<double>(v[7]) : std::nullopt;
    case 8: return a == 6 ? std::optional<double>(v[8]) : std::nullopt;
    case 9: return a == 6 ? std::optional<double>(v[9]) : std::nullopt;
    case 10: return a == 7 ? std::optional<double>(v[10]) : std::nullopt;
    case 11: return a == 1 && b == 5 ? std::optional<double>(v[11]) : std::nullopt;
  }
  return std::nullopt;
}

// The share of the animals captured after their release that are removed.
constexpr double removed = 0.05;

// Animals released at occasions 1..T, alive in A with probability pi(A),
// recorded at release with the capture event or their state; then in each
// interval the story of the design: the move first, then survival in the
// new state, with the resighting, the recovery and the capture all of it.
Counts simulate(const std::vector<double>& v, int T, int per_occasion, std::uint64_t seed) {
  vorl_test::Xorshift64 d{seed};  // the same draws on every machine
  const double S = v[0], pAB = v[1], pBA = v[2], p = v[3], R = v[4], Rp = v[5], r = v[6], delta = v[7],
               rho = v[8], rhop = v[9], b = v[10], piA = v[11];
  const std::string code = "AB", dead = "ab";
  Counts counts;
  for (int f = 1; f <= T; ++f)
    for (int a = 0; a < per_occasion; ++a) {
      std::string h(static_cast<std::size_t>(2 * T), '0');
      bool lost = false;
      int l = d.chance(piA) ? 0 : 1;
      h[static_cast<std::size_t>(2 * f - 2)] = d.chance(delta) ? '1' : code[static_cast<std::size_t>(l)];
      for (int j = f; j <= T; ++j) {
        char& second = h[static_cast<std::size_t>(2 * j - 1)];
        const int k = d.chance(l == 0 ? pAB : pBA) ? 1 - l : l;
        l = k;
        if (d.chance(S)) {
          if (d.chance(R)) second = d.chance(rho) ? '2' : code[static_cast<std::size_t>(k)];
          if (j < T && d.chance(p)) {
            h[static_cast<std::size_t>(2 * j)] = d.chance(delta) ? '1' : code[static_cast<std::size_t>(k)];
            if (d.chance(removed)) {
              lost = true;
              break;
            }
          }
        } else {
          if (d.chance(r))
            second = d.chance(b) ? '3' : dead[static_cast<std::size_t>(k)];
          else if (d.chance(Rp))
            second = d.chance(rhop) ? '2' : code[static_cast<std::size_t>(k)];
          break;
        }
      }
      ++counts[{h, lost}];
    }
  return counts;
}

const std::string data_statement = " strata=2 etype=msunc2barker events=3 eventsp=1 eventsbr=1 eventslr=1;\n strata A B 1 2 3;\n";

// The constant model of the twelve reals; Psi PIMs of `psi_size` rows and
// columns, as named.
std::string constant_model(int T, const std::vector<std::string>& psi, int psi_size) {
  std::string model = "proc estimate link=logit;\n model={dot};\n";
  auto pim = [&](const std::string& name, const std::string& where, int rows, int cols, const char* shape, int real) {
    model += " group=1 " + name + " " + where + " rows=" + std::to_string(rows) + " cols=" + std::to_string(cols) + " " +
             shape + " constant=" + std::to_string(real) + ";\n";
  };
  for (const char* s : {"A", "B"}) {
    const std::string st = std::string(s) + ":";
    pim("S", st, T, T, "triang", 1);
    pim("p", st, T - 1, T - 1, "triang", 4);
    pim("R", st, T, T, "triang", 5);
    pim("R'", st, T, T, "triang", 6);
    pim("r", st, T, T, "triang", 7);
    pim("Delta", std::string("1|") + s, T - 1, T - 1, "triang", 8);
    pim("rho", std::string("2|") + s, T, T, "triang", 9);
    pim("rho'", std::string("2|") + s, T, T, "triang", 10);
    pim("b", std::string("3|") + s, T, T, "triang", 11);
  }
  // Psi(A to B) and Psi(B to A) as reals 2 and 3; a third Psi PIM shares 3.
  int real = 2;
  for (const auto& p : psi) pim("Psi", p, psi_size, psi_size, "triang", std::min(real++, 3));
  pim("pi", "A|1", 1, T, "square", 12);
  return model + " design matrix constraints=12 covariates=12 identity;\n";
}

using Outcome = vorl_test::Job;

Outcome run(const std::string& name, const std::string& input, const std::vector<std::string>& extra = {}) {
  return vorl_test::run_job(name, input, vorl_test::and_then({"nocolor", "i=job.inp", "o=job.lst"}, extra));
}

TEST(BarkerTransitionsFirstFits, FitsToTheMaximumOfThePathSumsOnOneAndEightThreads) {
  const int T = 4;
  const Counts counts = simulate(truth, T, 150, 180);
  const std::string input = "proc chmatrix occasions=" + std::to_string(T) + " groups=1 hist=" +
                            std::to_string(vorl_test::distinct_histories(counts)) + data_statement +
                            vorl_test::records_with_losses(counts) +
                            constant_model(T, {"A to B", "B to A"}, T) + "proc stop;\n";
  const Outcome one = run("barker_180", input, {"threads=1"});
  ASSERT_EQ(one.result.status, 0) << one.result.err << one.listing;
  // The listing prints -2logL to 4 decimals: the maxima are compared within
  // 1e-4, twice the rounding of the last digit.
  const double program = vorl_test::m2ll(one, "dot");
  const Outcome eight = run("barker_180_threads", input, {"threads=8"});
  ASSERT_EQ(eight.result.status, 0) << eight.result.err;
  EXPECT_EQ(vorl_test::mask_listing(eight.listing), vorl_test::mask_listing(one.listing));

  tf::Model oracle{2, T, 1, 1, 1, "ABab1230.", {}};
  auto nll = [&](const std::vector<double>& x) {
    std::vector<double> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) v[i] = expit(x[i]);
    oracle.cell = [v](int slot, int a, int b, int, int) { return cell_of(v, slot, a, b); };
    double s = 0;
    for (const auto& [key, n] : counts) s += n * std::log(oracle.probability(key.first, key.second));
    return -2 * s;
  };
  std::vector<double> x;
  for (double t : truth) x.push_back(logit(t));
  const double best = barker_oracle::minimise(nll, x);
  EXPECT_TRUE(near(program, best, 0.0, 1e-4)) << "the oracle's maximum at " << best;
  // The estimates are those of the maximum: survival, printed with 7
  // decimals, against the search's own.
  EXPECT_TRUE(near(vorl_test::number_after(one.listing, "1:real 1 "), expit(x[0]), 1e-3))
      << one.listing.substr(one.listing.find("Real Function Parameters"), 600);
}

// A row of transitions with a PIM in every cell has nothing for its
// remainder, and a Psi that stops before the interval after the last
// occasion leaves that interval unread: both are refused when the model is
// set up, with exit status 1 and before any fit.
TEST(BarkerTransitionsFirstFits, TransitionLayoutsTheRoutineCannotReadAreRefusedBeforeTheFit) {
  const int T = 3;
  const std::string data = "proc chmatrix occasions=3 groups=1 hist=2" + data_statement + " A0B0A0 3;\n 120B00 2;\n";
  struct Case {
    std::vector<std::string> psi;
    int size;
    std::string message;
  } cases[] = {
      {{"A to B", "B to A", "A to A"}, T,
       "Every transition of Psi from stratum A in group 1 has a PIM: one of them must have none, for the remainder"},
      {{"A to B", "B to A"}, T - 1, "The PIM of Psi for group 1, A to B has 2 rows and 2 columns, but the data set needs 3 rows and 3 columns."},
  };
  for (const auto& c : cases) {
    const std::string model = constant_model(T, c.psi, c.size);
    const Outcome r = run("barker_180_layout", data + model + "proc stop;\n");
    EXPECT_EQ(r.result.status, 1) << r.listing;
    EXPECT_NE(r.listing.find(c.message), std::string::npos) << r.listing;
    EXPECT_EQ(r.listing.find("-2logL"), std::string::npos) << "a fit was made";
  }
}

// A resighting in a known state followed by a capture in another at the
// occasion that closes the interval cannot happen when both see the state
// held after the transition: refused when the data are read.
TEST(BarkerTransitionsFirstFits, ACaptureInAnotherStateThanTheResightingIsRefusedWhenRead) {
  const std::string input = "proc chmatrix occasions=3 groups=1 hist=2" + data_statement +
                            " ABB000 3;\n AAB000 1;\n" + constant_model(3, {"A to B", "B to A"}, 3) + "proc stop;\n";
  const Outcome r = run("barker_180_codes", input);
  EXPECT_EQ(r.result.status, 1);
  EXPECT_NE(r.listing.find("History number 2 Incorrect stratum transition \"B\" in history:AAB000"), std::string::npos)
      << r.listing;
}

}  // namespace
