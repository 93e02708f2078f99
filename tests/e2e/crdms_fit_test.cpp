// The closed robust design with several states fitted end to end by the
// vorl program on a study simulated here: -2logL equals the maximum of the
// enumeration over latent paths of likelihood/crdms_oracle.h, on one thread
// and on eight; two states in one primary period are refused when read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/derived_checks.h"
#include "likelihood/closed_study.h"
#include "likelihood/crdms121_oracle.h"
#include "likelihood/crdms_oracle.h"
#include "support/job.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace co = crdms_oracle;
namespace cs = closed_study;
namespace dc = derived_checks;

namespace {

// Two states A and B, three primary periods of two occasions a year apart:
// survival 0.8, moves A to B 0.3 and B to A 0.2, capture 0.45 in A and 0.3
// in B on every occasion (no behavioural effect).
std::map<std::string, int> simulate(int animals) {
  vorl_test::SplitMix64 u{20261217};  // the same deviates on every machine
  std::map<std::string, int> study;
  for (int a = 0; a < animals; ++a) {
    int state = u() < 0.5 ? 0 : 1;
    bool alive = true;
    std::string h;
    for (int t = 0; t < 3; ++t) {
      for (int k = 0; k < 2; ++k) h += alive && u() < (state == 0 ? 0.45 : 0.3) ? "AB"[state] : '0';
      if (alive && u() >= 0.8) alive = false;
      if (u() < (state == 0 ? 0.3 : 0.2)) state = 1 - state;
    }
    if (h.find_first_not_of('0') != std::string::npos) ++study[h];
  }
  return study;
}

// The test's model, logits: S, Psi A to B, Psi B to A, p = c of A, of B.
co::Model model_at(const std::vector<double>& x) {
  std::vector<double> v;
  for (double b : x) v.push_back(cs::expit(b));
  co::Model m;
  m.lengths = {2, 2, 2};
  m.gaps = {1.0, 1.0};
  m.S = [v](int, int, int) { return v[0]; };
  m.psi = [v](int r, int, int, int) { return r == 1 ? v[1] : v[2]; };
  m.capture = [v](int j, int) {
    const double p = v[static_cast<std::size_t>(2 + j)];
    return cs::Capture{{p, p}, {p, p}};
  };
  return m;
}

double minus_two_loglike(const std::map<std::string, int>& study, const std::vector<double>& x) {
  const co::Model m = model_at(x);
  double ll = 0;
  for (const auto& [h, f] : study) ll += f * std::log(co::probability(m, h));
  return -2 * ll;
}

std::string input_for(const std::map<std::string, int>& study) {
  std::string in = vorl_test::chmatrix_text(6, study, "etype=HCRDMS strata=2",
                                            " strata=A B;\n time intervals 0 1 0 1 0;\n");
  in += "proc estimate link=logit;\n model={S(.)Psi(s)p(s)};\n";
  in += " group=1 S A: rows=2 cols=2 triang constant=1;\n group=1 S B: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi A to B rows=2 cols=2 triang constant=2;\n group=1 Psi B to A rows=2 cols=2 triang constant=3;\n";
  for (int s = 0; s < 2; ++s)
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + "AB"[s] + ":Session " + std::to_string(t);
      const std::string real = std::to_string(4 + s);
      in += " group=1 p" + where + " rows=1 cols=2 square constant=" + real + ";\n";
      in += " group=1 c" + where + " rows=1 cols=1 square constant=" + real + ";\n";
    }
  in += " design matrix constraints=5 covariates=5 identity;\nproc stop;\n";
  return in;
}

TEST(ClosedRobustMultistateFit, MinusTwoLogLikelihoodIsTheMaximumOfTheEnumeratedLikelihood) {
  const auto study = simulate(500);
  ASSERT_GT(study.size(), 30u);
  const std::string dir = vorl_test::fresh_dir("crdms_fit");
  vorl_test::write_file(dir + "/job.inp", input_for(study));
  std::vector<std::string> lines;
  for (const char* threads : {"threads=1", "threads=8"}) {
    const auto r = vorl_test::run_vorl({"nocolor", threads, "i=job.inp", "o=job.lst"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing.find("ERROR -- "), std::string::npos) << listing;
    const auto at = listing.find("-2logL {S(.)Psi(s)p(s)} = ");
    ASSERT_NE(at, std::string::npos) << listing;
    lines.push_back(listing.substr(at, listing.find('\n', at) - at));
    EXPECT_EQ(vorl_test::number_after(listing, "Penalty {S(.)Psi(s)p(s)} = "), 0.0);
  }
  EXPECT_EQ(lines[0], lines[1]);
  const auto f = [&](const std::vector<double>& x) { return minus_two_loglike(study, x); };
  const cs::Optimum best = cs::minimise(f, {1.0, -1.0, -1.0, 0.0, -0.5});
  const double printed = vorl_test::number_after(lines[0] + "\n", "} = ");
  EXPECT_TRUE(vorl_test::near(printed, best.value, 1e-7, 5e-6 * std::max(1.0, best.value / 100))) << lines[0];
  // Near the values simulated.
  EXPECT_NEAR(cs::expit(best.x[0]), 0.8, 0.15);
  EXPECT_NEAR(cs::expit(best.x[3]), 0.45, 0.12);
}

// Occasions not sampled make p* differ between animals: the abundance of
// each state and period is then the sum of n / p* over the animals caught
// there, an animal counting for the state whose code its cells hold; its
// matrix adds the sampling variances n (1 - p*) / p*^2 to the delta
// method's, and the interval is the closed-population one around the
// animals caught.
TEST(ClosedRobustMultistateFit, AbundanceOfEachStateSumsOverItsAnimalsWhereOccasionsWentUnsampled) {
  std::map<std::string, int> study = simulate(500);
  // Every history with nothing seen on the fourth occasion has it unsampled.
  std::map<std::string, int> dotted;
  for (const auto& [h, f] : study) {
    std::string d = h;
    if (d[3] == '0') d[3] = '.';
    dotted[d] += f;
  }
  const std::string dir = vorl_test::fresh_dir("crdms_dotted_abundance");
  vorl_test::write_file(dir + "/job.inp", input_for(dotted));
  const auto r = vorl_test::run_vorl({"nocolor", "lines=0", "i=job.inp", "o=job.lst", "v=job.vcv"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(r.status, 0) << r.err << listing;
  const dc::Fit fit = dc::read_fit(dir);
  ASSERT_EQ(fit.b.size(), 5u);
  // State s (0 A, 1 B), period t: the animals with the state's code there,
  // each over its own p* of the period's sampled occasions.
  auto each = [&](const dc::Vector& b, const std::function<double(double f, double pstar)>& term) {
    dc::Vector out;
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 3; ++t) {
        const double p = cs::expit(b[static_cast<std::size_t>(3 + s)]);
        double sum = 0;
        for (const auto& [h, f] : dotted) {
          const std::string cells = h.substr(static_cast<std::size_t>(2 * t), 2);
          if (cells.find("AB"[s]) == std::string::npos) continue;
          double never = 1;
          for (char c : cells)
            if (c != '.') never *= 1 - p;
          sum += term(f, 1 - never);
        }
        out.push_back(sum);
      }
    return out;
  };
  const dc::Function N = [&](const dc::Vector& b) { return each(b, [](double f, double ps) { return f / ps; }); };
  const dc::Vector M = each(fit.b, [](double f, double) { return f; });
  const dc::Vector Q = each(fit.b, [](double f, double ps) { return f * (1 - ps) / (ps * ps); });
  dc::Expected want{N(fit.b), dc::delta_method(N, fit), dc::Form::closed_population, M};
  for (std::size_t i = 0; i < 6; ++i) want.cov[i][i] += Q[i];
  ASSERT_EQ(fit.sets.size(), 1u);
  dc::expect_set(fit.sets[0], ' ', want);
  dc::expect_listed(listing, "Population Estimates of {S(.)Psi(s)p(s)}", fit.sets[0]);
  for (double n : want.est) EXPECT_GT(n, 0.0);
}

// Two state codes in one primary period: the period's number and cells go
// to the listing, then the run stops once, naming the two codes.
TEST(ClosedRobustMultistateFit, TwoStatesInOnePeriodAreRefusedWhenRead) {
  const std::string dir = vorl_test::fresh_dir("crdms_two_states");
  vorl_test::write_file(dir + "/job.inp",
                        "proc chmatrix occasions=6 groups=1 hist=2 etype=HCRDMS strata=2;\n strata=A B;\n"
                        " time intervals 0 1 0 0 1;\n A00B00 3;\n 00A0B0 2;\nproc stop;\n");
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  EXPECT_EQ(r.status, 1);
  const std::string message = "ERROR -- Multiple strata within one primary session: \"A\" and \"B\".";
  const auto at = listing.find(message);
  ASSERT_NE(at, std::string::npos) << listing;
  EXPECT_EQ(listing.find(message, at + 1), std::string::npos) << "once";
  // Period 2 holds occasions 3 to 5.
  const auto primary = listing.find(" Primary = 2\n A0B\n");
  EXPECT_NE(primary, std::string::npos) << listing;
  EXPECT_LT(primary, at);
}

// ---- with state probabilities ------------------------------------------------------

// The same study under state probabilities Omega (one for A in every
// period); logits: S, Psi A to B, Psi B to A, Omega of A, p of A, of B.
double omega_m2ll(const std::map<std::string, int>& study, const std::vector<double>& x) {
  const co::Model m = model_at({x[0], x[1], x[2], x[4], x[5]});
  const double omega = cs::expit(x[3]);
  double ll = 0;
  for (const auto& [h, f] : study) {
    double p = co::probability(m, h);
    const auto per = co::split(m, h);
    for (int t = 1; t <= co::periods(m); ++t) {
      const co::Period& q = per[static_cast<std::size_t>(t - 1)];
      if (!q.state) continue;
      const double a = omega * co::pstar(m, q, 1, t), b = (1 - omega) * co::pstar(m, q, 2, t);
      p *= (q.state == 1 ? a : b) / (a + b);
    }
    ll += f * std::log(p);
  }
  return -2 * ll;
}

TEST(ClosedRobustMultistateFit, StateProbabilitiesFitIsTheMaximumOfTheDirectLikelihood) {
  const auto study = simulate(500);
  std::string in = input_for(study);
  in = in.substr(0, in.find("proc estimate"));
  in += "proc estimate link=logit;\n model={omega};\n";
  in += " group=1 S A: rows=2 cols=2 triang constant=1;\n group=1 S B: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi A to B rows=2 cols=2 triang constant=2;\n group=1 Psi B to A rows=2 cols=2 triang constant=3;\n";
  in += " group=1 Omega A: rows=1 cols=3 square constant=4;\n";
  for (int s = 0; s < 2; ++s)
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + "AB"[s] + ":Session " + std::to_string(t);
      const std::string real = std::to_string(5 + s);
      in += " group=1 p" + where + " rows=1 cols=2 square constant=" + real + ";\n";
      in += " group=1 c" + where + " rows=1 cols=1 square constant=" + real + ";\n";
    }
  in += " design matrix constraints=6 covariates=6 identity;\nproc stop;\n";
  const auto at_etype = in.find("etype=HCRDMS");
  in.replace(at_etype, 12, "etype=CRDMSOHUG");
  const std::string dir = vorl_test::fresh_dir("crdms_omega_fit");
  vorl_test::write_file(dir + "/job.inp", in);
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing.find("ERROR -- "), std::string::npos) << listing;
  const double printed = vorl_test::m2ll(listing, "omega");
  const cs::Optimum best =
      cs::minimise([&](const std::vector<double>& x) { return omega_m2ll(study, x); }, {1.0, -1.0, -1.0, 0.0, 0.0, -0.5});
  EXPECT_TRUE(vorl_test::near(printed, best.value, 1e-7, 5e-6 * std::max(1.0, best.value / 100)));
}

// ---- with state uncertainty -------------------------------------------------------

// Two states, three periods of two occasions: survival 0.8, moves 0.3 and
// 0.2, detection 0.5 on every occasion, its state determined with 0.7.
std::map<std::string, int> simulate_uncertain(int animals) {
  vorl_test::SplitMix64 u{20261218};
  std::map<std::string, int> study;
  for (int a = 0; a < animals; ++a) {
    int state = u() < 0.6 ? 0 : 1;
    bool alive = true;
    std::string h;
    for (int t = 0; t < 3; ++t) {
      for (int k = 0; k < 2; ++k) {
        char c = '0';
        if (alive && u() < 0.5) c = u() < 0.7 ? "AB"[state] : 'u';
        h += c;
      }
      if (alive && u() >= 0.8) alive = false;
      if (u() < (state == 0 ? 0.3 : 0.2)) state = 1 - state;
    }
    if (h.find_first_not_of('0') != std::string::npos) ++study[h];
  }
  return study;
}

constexpr double fixed_pi = 0.5;

// Logits: S, Psi A to B, Psi B to A, Omega of A, p, Delta.
crdms121_oracle::Model uncertain_model_at(const std::vector<double>& x) {
  std::vector<double> v;
  for (double b : x) v.push_back(cs::expit(b));
  crdms121_oracle::Model m;
  m.lengths = {2, 2, 2};
  m.gaps = {1.0, 1.0};
  m.S = [v](int, int, int) { return v[0]; };
  m.psi = [v](int a, int, int, int) { return a == 1 ? v[1] : v[2]; };
  m.pi = [](int, int) { return fixed_pi; };
  m.omega = [v](int, int) { return v[3]; };
  m.p = [v](int, int, int) { return v[4]; };
  m.delta = [v](int, int, int) { return v[5]; };
  return m;
}

std::string uncertain_input(const std::map<std::string, int>& study) {
  std::string in = vorl_test::chmatrix_text(6, study, "etype=RDMSMISCLASS strata=2",
                                            " strata=A B;\n time intervals 0 1 0 1 0;\n");
  in += "proc estimate link=logit;\n model={uncertain};\n";
  in += " group=1 S A: rows=2 cols=2 triang constant=1;\n group=1 S B: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi A to B rows=2 cols=2 triang constant=2;\n group=1 Psi B to A rows=2 cols=2 triang constant=3;\n";
  in += " group=1 pi A: rows=1 cols=1 square constant=4;\n group=1 Omega A: rows=1 cols=3 square constant=5;\n";
  for (const char* s : {"A", "B"})
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + s + ":Session " + std::to_string(t);
      in += " group=1 p" + where + " rows=1 cols=2 square constant=6;\n";
      in += " group=1 Delta" + where + " rows=1 cols=2 square constant=7;\n";
    }
  in += " design matrix constraints=7 covariates=7 identity;\n fixed=1;\n parm(4)=" + std::to_string(fixed_pi) +
        ";\nproc stop;\n";
  return in;
}

TEST(ClosedRobustMultistateFit, StateUncertaintyFitIsTheMaximumOfTheEnumeratedLikelihood) {
  const auto study = simulate_uncertain(500);
  ASSERT_GT(study.size(), 30u);
  const std::string dir = vorl_test::fresh_dir("crdms121_fit");
  vorl_test::write_file(dir + "/job.inp", uncertain_input(study));
  std::vector<std::string> lines;
  for (const char* threads : {"threads=1", "threads=8"}) {
    const auto r = vorl_test::run_vorl({"nocolor", threads, "i=job.inp", "o=job.lst"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing.find("ERROR -- "), std::string::npos) << listing;
    const auto at = listing.find("-2logL {uncertain} = ");
    ASSERT_NE(at, std::string::npos) << listing;
    lines.push_back(listing.substr(at, listing.find('\n', at) - at));
  }
  EXPECT_EQ(lines[0], lines[1]);
  const auto f = [&](const std::vector<double>& x) {
    const auto m = uncertain_model_at(x);
    double ll = 0;
    for (const auto& [h, n] : study) ll += n * std::log(crdms121_oracle::probability(m, h));
    return -2 * ll;
  };
  const cs::Optimum best = cs::minimise(f, {1.0, -1.0, -1.0, 0.0, 0.0, 1.0});
  const double printed = vorl_test::number_after(lines[0] + "\n", "} = ");
  EXPECT_TRUE(vorl_test::near(printed, best.value, 1e-7, 5e-6 * std::max(1.0, best.value / 100))) << lines[0];
  EXPECT_NEAR(cs::expit(best.x[5]), 0.7, 0.12);
}

// Two known states in one period are refused when read, naming the codes;
// a detection of unknown state beside a known one is no conflict.
TEST(ClosedRobustMultistateFit, StateUncertaintyRefusesTwoKnownStatesInOnePeriod) {
  struct Case {
    std::string histories;
    bool refused;
  };
  for (const Case& c : {Case{" uAB000 3;\n", true}, Case{" uAu0B0 3;\n", false}}) {
    SCOPED_TRACE(c.histories);
    const std::string dir = vorl_test::fresh_dir("crdms121_states");
    vorl_test::write_file(dir + "/job.inp", "proc chmatrix occasions=6 groups=1 hist=1 etype=RDMSMISCLASS strata=2;\n"
                                            " strata=A B;\n time intervals 0 0 1 0 0;\n" + c.histories + "proc stop;\n");
    const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    EXPECT_EQ(r.status, c.refused ? 1 : 0);
    const bool named = listing.find("ERROR -- Multiple strata within one primary session: \"A\" and \"B\".") !=
                       std::string::npos;
    EXPECT_EQ(named, c.refused) << listing;
    EXPECT_EQ(listing.find("Primary = "), std::string::npos);
  }
}

}  // namespace
