// The open robust-design multi-state models (data types 32 and 119) fitted by
// the program end to end, on a study simulated here, against the maximum of
// the test's own likelihood: the enumeration over latent entry, departure
// and state paths of likelihood/ordms_oracle.h, maximised by the tests'
// own search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "likelihood/ordms_oracle.h"
#include "support/job.h"
#include "support/minimise.h"

namespace oo = ordms_oracle;

namespace {

// Uniform deviates from a fixed seed, the same on every machine.
struct Uniform {
  std::uint64_t state;
  double operator()() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
};

// Two states A and B, three primary periods of two occasions, one year
// apart. Within a period an animal enters at the first occasion or the
// second (half and half), stays on with 0.7 and is seen with 0.5 while
// present; between periods it survives with 0.8 and moves from A to B with
// 0.3, from B to A with 0.2.
std::map<std::string, int> simulate(int animals) {
  Uniform u{20261217};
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
        h += alive && present && !gone && u() < 0.5 ? "AB"[state] : '0';
      }
      if (alive && u() >= 0.8) alive = false;
      if (u() < (state == 0 ? 0.3 : 0.2)) state = 1 - state;
    }
    if (h.find_first_not_of('0') != std::string::npos) ++study[h];
  }
  return study;
}

// pent and Phi fixed; the estimates S, Psi A to B, Psi B to A, p and, with
// state probabilities, Omega.
constexpr double fixed_pent = 0.5, fixed_phi = 0.7;

oo::Model model_at(const std::vector<double>& v, bool omega) {
  oo::Model m;
  m.n = 2;
  m.codes = "AB";
  m.lengths = {2, 2, 2};
  m.gaps = {1.0f, 1.0f};
  m.state_probabilities = omega;
  m.S = [v](int, int, int) { return v[0]; };
  m.psi = [v](int i, int, int, int) { return i == 1 ? v[1] : v[2]; };
  m.p = [v](int, int, int) { return v[3]; };
  m.omega = [v, omega](int, int) { return omega ? v[4] : 0.0; };
  m.pent = [](int, int, int) { return fixed_pent; };
  m.phi = [](int, int, int, int) { return fixed_phi; };
  return m;
}

double minus_two_loglike(const std::map<std::string, int>& study, const std::vector<double>& logits, bool omega) {
  std::vector<double> v;
  for (double x : logits) v.push_back(1 / (1 + std::exp(-x)));
  const oo::Model m = model_at(v, omega);
  double sum = 0;
  for (const auto& [h, f] : study) sum += f * std::log(oo::probability(m, h));
  return -2 * sum;
}

std::string model_name(bool omega) { return omega ? "{S(.)Psi(.)Omega(.)p(.)}" : "{S(.)Psi(.)p(.)}"; }

std::string input_for(const std::map<std::string, int>& study, bool omega) {
  std::string in = "proc title Open robust-design multi-state;\n";
  in += "proc chmatrix occasions=6 groups=1 hist=" + std::to_string(study.size()) + " etype=" +
        (omega ? "ORDMSSTATE" : "ORDMS") + " strata=2;\n strata=A B;\n time intervals 0 1 0 1 0;\n";
  for (const auto& [h, f] : study) in += " " + h + " " + std::to_string(f) + ";\n";
  in += "proc estimate link=logit;\n model=" + model_name(omega) + ";\n";
  in += " group=1 S A: rows=2 cols=2 triang constant=1;\n group=1 S B: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi A to B rows=2 cols=2 triang constant=2;\n group=1 Psi B to A rows=2 cols=2 triang constant=3;\n";
  int next = 4;
  const int p = next++;
  int om = 0;
  if (omega) {
    om = next++;
    in += " group=1 Omega A: rows=1 cols=3 square constant=" + std::to_string(om) + ";\n";
  }
  const int pent = next++, phi = next++;
  for (const char* s : {"A", "B"})
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + s + ":Session " + std::to_string(t);
      in += " group=1 pent" + where + " rows=1 cols=1 square constant=" + std::to_string(pent) + ";\n";
      in += " group=1 Phi" + where + " rows=1 cols=1 triang constant=" + std::to_string(phi) + ";\n";
      in += " group=1 p" + where + " rows=1 cols=2 square constant=" + std::to_string(p) + ";\n";
    }
  const int reals = next - 1;
  in += " design matrix constraints=" + std::to_string(reals) + " covariates=" + std::to_string(reals) +
        " identity;\n fixed=2;\n";
  in += " parm(" + std::to_string(pent) + ")=" + std::to_string(fixed_pent) + ";\n parm(" + std::to_string(phi) +
        ")=" + std::to_string(fixed_phi) + ";\nproc stop;\n";
  return in;
}

}  // namespace

TEST(OrdmsFit, MinusTwoLogLikelihoodIsTheMaximumOfTheEnumeratedLikelihood) {
  const auto study = simulate(500);
  ASSERT_GT(study.size(), 20u);
  for (bool omega : {false, true}) {
    SCOPED_TRACE(omega ? "data type 119" : "data type 32");
    const std::string dir = vorl_test::fresh_dir(omega ? "ordms119_fit" : "ordms32_fit");
    vorl_test::write_file(dir + "/job.inp", input_for(study, omega));
    const std::string name = model_name(omega);
    std::vector<std::string> minus_two;
    std::string listing;
    for (const char* threads : {"threads=1", "threads=8"}) {
      const auto r = vorl_test::run_vorl({"nocolor", threads, "i=job.inp", "o=job.lst"}, dir);
      listing = vorl_test::read_file(dir + "/job.lst");
      // The fit ends normally, or, while the derived sets of these data types
      // are not available, stops there, after the fit.
      if (r.status != 0)
        EXPECT_NE(listing.find("are not available in this version."), std::string::npos) << r.err;
      EXPECT_EQ(listing.find("ERROR -- "), listing.rfind("ERROR -- ")) << "one error at most";
      const auto at = listing.find("-2logL " + name + " = ");
      ASSERT_NE(at, std::string::npos) << listing;
      minus_two.push_back(listing.substr(at, listing.find('\n', at) - at));
      EXPECT_EQ(vorl_test::number_after(listing, "Penalty " + name + " = "), 0.0);
    }
    // The same fit, to the printed digit, on one thread and on eight.
    EXPECT_EQ(minus_two[0], minus_two[1]);

    const auto f = [&](const std::vector<double>& x) { return minus_two_loglike(study, x, omega); };
    const auto best = vorl_test::nelder_mead(f, std::vector<double>(omega ? 5 : 4, 0.0));
    const double printed = vorl_test::number_after(minus_two[0] + "\n", "} = ");
    // The listing prints 8 significant digits (a unit of 1e-5 at this size),
    // and each search stops within a small fraction of that of its optimum.
    EXPECT_NEAR(printed, best.value, 5e-5) << minus_two[0];
    // A maximum inside the parameter space, near the values simulated.
    const double s = 1 / (1 + std::exp(-best.at[0])), p = 1 / (1 + std::exp(-best.at[3]));
    EXPECT_GT(s, 0.6);
    EXPECT_LT(s, 0.95);
    EXPECT_GT(p, 0.35);
    EXPECT_LT(p, 0.65);
  }
}

// Two states seen within one primary period: refused once, when the data are
// read, before any model is fitted.
TEST(OrdmsFit, TwoStatesInOnePeriodAreRefusedWhenTheDataAreRead) {
  for (const char* etype : {"ORDMS", "ORDMSSTATE"}) {
    SCOPED_TRACE(etype);
    const std::string dir = vorl_test::fresh_dir(std::string("ordms_two_states_") + etype);
    std::string in = "proc chmatrix occasions=4 groups=1 hist=3 etype=" + std::string(etype) +
                     " strata=2;\n strata=A B;\n time intervals 0 1 0;\n A0A0 5;\n 0B0A 4;\n 00AB 2;\n";
    in += "proc estimate link=logit;\n model={dot};\nproc stop;\n";
    vorl_test::write_file(dir + "/job.inp", in);
    const auto r = vorl_test::run_vorl({"nocolor", "threads=4", "i=job.inp", "o=job.lst"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    EXPECT_EQ(r.status, 1);
    const auto at = listing.find("Multiple strata within one primary session");
    ASSERT_NE(at, std::string::npos) << listing;
    EXPECT_EQ(at, listing.rfind("Multiple strata within one primary session"));
    // The history named is the third, and nothing of the model was read
    // (the PROC statement that ends the data is echoed, its model is not).
    EXPECT_NE(listing.find("History number 3 Multiple strata"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("model={dot}"), std::string::npos);
    EXPECT_EQ(listing.find("-2logL"), std::string::npos);
  }
}
