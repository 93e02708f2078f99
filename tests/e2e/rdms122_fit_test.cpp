// The closed robust design with several states and two uncertain state codes
// fitted end to end by the vorl program on a study simulated here: -2logL
// equals the maximum, found by the test's own Newton iterations from the
// same start, of the enumeration over latent paths of
// likelihood/crdms122_oracle.h, on one thread and on eight; two certain
// states in one primary period are refused once, when the data are read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "likelihood/closed_study.h"
#include "likelihood/crdms122_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace cs = closed_study;
namespace co = crdms122_oracle;

namespace {

const std::vector<int> lengths{3, 2, 3};

// States "B" and "N", three primary periods of 3, 2 and 3 occasions a year
// apart: survival 0.7, moves B to N 0.25 and N to B 0.2. On each occasion an
// animal is caught with 0.5 and, independently, Delta (0.6) is
// met, recorded by this data type's characters: "B" caught and met, "n"
// caught only, "b" met only; a period in which the animal was not caught
// keeps no "b" (periods whose only codes are "b" or "N" would let the
// likelihood as coded grow without bound as p falls). In a period of an
// animal in N with a capture and no "B", an empty cell shows "N" with 0.3.
std::map<std::string, int> simulate(int animals) {
  vorl_test::SplitMix64 u{20261217122};  // the same deviates on every machine
  std::map<std::string, int> study;
  for (int a = 0; a < animals; ++a) {
    int state = u() < 0.6 ? 0 : 1;
    bool alive = true;
    std::string h;
    for (int L : lengths) {
      std::string cells;
      bool caught = false, certain = false;
      for (int k = 0; k < L; ++k) {
        char c = '0';
        if (alive) {
          const bool here = u() < 0.5, met = u() < 0.6;
          c = here ? (met ? 'B' : 'n') : (met ? 'b' : '0');
          caught = caught || here;
          certain = certain || c == 'B';
        }
        cells += c;
      }
      if (!caught) {
        cells.assign(cells.size(), '0');
      } else if (state == 1 && !certain) {
        for (char& c : cells)
          if (c == '0' && u() < 0.3) c = 'N';
      }
      h += cells;
      if (alive && u() >= 0.7) alive = false;
      if (u() < (state == 0 ? 0.25 : 0.2)) state = 1 - state;
    }
    if (h.find_first_not_of('0') != std::string::npos) ++study[h];
  }
  return study;
}

// pi and Omega of B are fixed at one half. Logits: S, Psi B to N, Psi N to
// B, p of B, p of N, Delta.
constexpr double fixed_share = 0.5;

co::Model model_at(const std::vector<double>& x) {
  std::vector<double> v;
  for (double b : x) v.push_back(cs::expit(b));
  co::Model m;
  m.n = 2;
  m.codes = "BN";
  m.lengths = lengths;
  m.gaps = {1.0, 1.0};
  m.S = [v](int, int, int) { return v[0]; };
  m.psi = [v](int a, int, int, int) { return a == 1 ? v[1] : v[2]; };
  m.pi = [](int, int) { return fixed_share; };
  m.omega = [](int, int) { return fixed_share; };
  m.p = [v](int j, int, int) { return j == 1 ? v[3] : v[4]; };
  m.delta = [v](int, int, int) { return v[5]; };
  return m;
}

double minus_two_loglike(const std::map<std::string, int>& study, const std::vector<double>& x) {
  const co::Model m = model_at(x);
  const auto table = co::summary_table(m);
  double ll = 0;
  for (const auto& [h, f] : study) ll += f * std::log(co::probability(m, table, h));
  return -2 * ll;
}

// The same start for the program (its betas 4 and 5 fixed) and the test.
const std::vector<double> start{1.0, -1.0, -1.0, 0.0, -0.5, 0.5};

std::string input_for(const std::map<std::string, int>& study) {
  std::string in = vorl_test::chmatrix_text(8, study, "etype=RDMS2MISCLASS strata=2",
                                            " strata=B N;\n time intervals 0 0 1 0 1 0 0;\n");
  in += "proc estimate link=logit;\n model={two uncertain};\n";
  in += " group=1 S B: rows=2 cols=2 triang constant=1;\n group=1 S N: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi B to N rows=2 cols=2 triang constant=2;\n group=1 Psi N to B rows=2 cols=2 triang constant=3;\n";
  in += " group=1 pi B: rows=1 cols=1 square constant=4;\n group=1 Omega B: rows=1 cols=3 square constant=5;\n";
  for (int s = 0; s < 2; ++s)
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + "BN"[s] + ":Session " + std::to_string(t);
      const std::string cols = std::to_string(lengths[static_cast<std::size_t>(t - 1)]);
      in += " group=1 p" + where + " rows=1 cols=" + cols + " square constant=" + std::to_string(6 + s) + ";\n";
      in += " group=1 Delta" + where + " rows=1 cols=" + cols + " square constant=8;\n";
    }
  in += " design matrix constraints=8 covariates=8 identity;\n initial =";
  for (std::size_t k = 0; k < start.size(); ++k) {
    if (k == 3) in += " 0 0";  // pi and Omega, fixed below
    in += " " + std::to_string(start[k]);
  }
  in += ";\n fixed=2;\n parm(4)=" + std::to_string(fixed_share) + ";\n parm(5)=" + std::to_string(fixed_share) +
        ";\nproc stop;\n";
  return in;
}

TEST(TwoUncertainCodesFit, MinusTwoLogLikelihoodIsTheMaximumOfTheEnumeratedLikelihood) {
  const auto study = simulate(400);
  ASSERT_GT(study.size(), 40u);
  const std::string dir = vorl_test::fresh_dir("rdms122_fit");
  vorl_test::write_file(dir + "/job.inp", input_for(study));
  std::vector<std::string> lines;
  for (const char* threads : {"threads=1", "threads=8"}) {
    const auto r = vorl_test::run_vorl({"nocolor", threads, "i=job.inp", "o=job.lst"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing.find("ERROR -- "), std::string::npos) << listing;
    const auto at = listing.find("-2logL {two uncertain} = ");
    ASSERT_NE(at, std::string::npos) << listing;
    lines.push_back(listing.substr(at, listing.find('\n', at) - at));
    EXPECT_EQ(vorl_test::number_after(listing, "Penalty {two uncertain} = "), 0.0);
  }
  EXPECT_EQ(lines[0], lines[1]);
  // The likelihood as coded may have more than one local maximum: the
  // test's iterations run from the program's start and from others, and the
  // best is the maximum.
  const auto f = [&](const std::vector<double>& x) { return minus_two_loglike(study, x); };
  cs::Optimum best = cs::minimise(f, start);
  for (const std::vector<double>& other : {std::vector<double>{0, 0, 0, 0, 0, 0}, {2, -2, 0, -1, -2, 0}}) {
    const cs::Optimum o = cs::minimise(f, other);
    if (o.value < best.value) best = o;
  }
  const double printed = vorl_test::number_after(lines[0] + "\n", "} = ");
  EXPECT_TRUE(vorl_test::near(printed, best.value, 1e-7, 5e-6 * std::max(1.0, best.value / 100))) << lines[0];
  // An interior maximum: the likelihood as coded need not recover the values
  // simulated, but its estimates are proper probabilities.
  for (double b : best.x) EXPECT_LT(std::fabs(b), 8.0);
}

// Two certain states in one primary period are refused when the data are
// read, once, naming the codes; uncertain codes beside a certain one are no
// conflict.
TEST(TwoUncertainCodesFit, TwoCertainStatesInOnePeriodAreRefusedWhenRead) {
  struct Case {
    std::string history;
    bool refused;
  };
  for (const Case& c : {Case{" bBN000 3;\n", true}, Case{" bBn0Nb 3;\n", false}, Case{" nb0N0n 2;\n", false}}) {
    SCOPED_TRACE(c.history);
    const std::string dir = vorl_test::fresh_dir("rdms122_states");
    vorl_test::write_file(dir + "/job.inp", "proc chmatrix occasions=6 groups=1 hist=2 etype=RDMS2MISCLASS strata=2;\n"
                                            " strata=B N;\n time intervals 0 0 1 0 0;\n" +
                                                c.history + " B00N00 1;\nproc stop;\n");
    const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    EXPECT_EQ(r.status, c.refused ? 1 : 0);
    const std::string message = "ERROR -- Multiple strata within one primary session: \"B\" and \"N\".";
    const auto at = listing.find(message);
    EXPECT_EQ(at != std::string::npos, c.refused) << listing;
    if (at != std::string::npos) EXPECT_EQ(listing.find(message, at + 1), std::string::npos) << "once";
    EXPECT_EQ(listing.find("Primary = "), std::string::npos);
  }
}

}  // namespace
