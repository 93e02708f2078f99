// Fits of the occupancy designs tied to abundance, with two species and with
// nested units through the vorl program, end to end: each fitted -2logL is
// the maximum of the test's own likelihood (likelihood/occupancy_designs_oracle.h,
// the abundance summed far past the program's truncation), found by the
// test's own search. The studies are simulated by the test from a fixed
// seed. And the data faults these designs refuse when they are read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "likelihood/occupancy_designs_oracle.h"
#include "support/job.h"
#include "support/minimise.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace {

using namespace occupancy_designs_oracle;
using vorl_test::number_after;
using Counts = std::map<std::string, double>;

using Outcome = vorl_test::Job;

Outcome run(const std::string& name, const std::string& input, const std::vector<std::string>& extra = {}) {
  return vorl_test::run_job(name, input, vorl_test::and_then({"nocolor", "i=job.inp", "o=job.lst"}, extra));
}

// The run fitted its model and printed its derived sets.
void expect_fit_completed(const Outcome& r) {
  EXPECT_EQ(r.result.status, 0) << r.result.err << r.listing;
  EXPECT_NE(r.listing.find("Estimates of Derived Parameters"), std::string::npos) << r.listing;
}

// Uniform deviates from the engine's raw output, whose sequence the
// standard fixes (the library's distributions are not fixed).
struct Simulation {
  std::mt19937_64 engine{20261217};
  double uniform() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return uniform() < p; }
  int poisson(double lambda) {
    int n = 0;
    double f = std::exp(-lambda), F = f, u = uniform();
    while (u > F && n < 10000) {
      ++n;
      f *= lambda / n;
      F += f;
    }
    return n;
  }
  int binomial(int n, double p) {
    int x = 0;
    for (int i = 0; i < n; ++i) x += chance(p) ? 1 : 0;
    return x;
  }
};

std::string records(const Counts& data) {
  std::string s;
  for (const auto& [h, n] : data) s += " " + h + " " + std::to_string(static_cast<int>(n)) + ";\n";
  return s;
}

std::string chmatrix(const std::string& etype, int occasions, const Counts& data, const std::string& extra = "") {
  return "proc chmatrix occasions=" + std::to_string(occasions) + " groups=1 hist=" + std::to_string(data.size()) +
         " etype=" + etype + " " + extra + ";\n";
}

std::string model(const std::string& name, const std::vector<std::string>& pims, int betas) {
  std::string s = "proc estimate link=logit;\n model={" + name + "};\n";
  for (const auto& p : pims) s += " group=1 " + p + ";\n";
  return s + " design matrix constraints=" + std::to_string(betas) + " covariates=" + std::to_string(betas) +
         " identity;\n";
}

double minus_two_loglike(const Counts& data, const std::function<Real(const std::string&)>& p) {
  Real s = 0;
  for (const auto& [h, n] : data) {
    const Real q = p(h);
    if (!(q > 0)) return std::numeric_limits<double>::infinity();
    s += n * std::log(q);
  }
  return static_cast<double>(-2 * s);
}

Real expit(Real x) { return 1 / (1 + std::exp(-x)); }

// The listing prints -2logL to 8 significant digits.
void expect_fitted(const std::string& listing, const std::string& name, double best) {
  const double printed = vorl_test::m2ll(listing, name);
  EXPECT_TRUE(vorl_test::near(printed, best, 1e-7)) << name << ": " << printed << " against " << best;
}

// The tolerance and floor of the detection of a site: DELTAX's default.
constexpr Real default_delta = 1.0L / (1 << 26);

TEST(OccupancyAbundanceFits, RoyleNicholsDetectionsFromPoissonAbundance) {
  Simulation sim;
  Counts data;
  for (int site = 0; site < 250; ++site) {
    const int N = sim.poisson(1.2);
    std::string h;
    for (int j = 0; j < 5; ++j) h += sim.chance(1 - std::pow(0.7, N)) ? '1' : '0';
    data[h] += 1;
  }
  const std::string input = chmatrix("OccupRNPoisson", 5, data) + records(data) +
                            model("r(.)Lambda(.)", {"r rows=1 cols=1 square constant=1",
                                                    "Lambda rows=1 cols=1 square constant=2"}, 2) +
                            "proc stop;\n";
  const Outcome r = run("fit_rn_poisson", input);
  expect_fit_completed(r);
  // The sum over N to 150: far past where the weights reach 1 - DELTAX.
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        const auto f = poisson_weights(std::exp(static_cast<Real>(b[1])), 150);
        return minus_two_loglike(data, [&](const std::string& h) { return detections(f, expit(b[0]), h, default_delta); });
      },
      {-0.8, 0.2});
  expect_fitted(r.listing, "r(.)Lambda(.)", best.value);
  // The occupancy of a site is the chance that its abundance is not 0, at
  // the fitted Lambda.
  const double lambda = vorl_test::number_after(r.listing, " 2:real 2 ");
  const std::size_t at = r.listing.find("Occupancy Estimates of {r(.)Lambda(.)}");
  ASSERT_NE(at, std::string::npos) << r.listing;
  const std::size_t row = r.listing.find("--------------\n", at);
  EXPECT_TRUE(vorl_test::near(vorl_test::number_after(r.listing.substr(row), "\n   1 "), 1 - std::exp(-lambda), 1e-6));
}

TEST(OccupancyAbundanceFits, NMixtureCountsFromPoissonAbundance) {
  Simulation sim;
  Counts data;
  for (int site = 0; site < 80; ++site) {
    const int N = sim.poisson(6.0);
    std::string h;
    for (int j = 0; j < 4; ++j) {
      const int n = sim.binomial(N, 0.45);
      h += (n < 10 ? "0" : "") + std::to_string(n);
    }
    data[h] += 1;
  }
  const std::string input = chmatrix("OccupRPoisson", 4, data) + records(data) +
                            model("r(.)Lambda(.)", {"r rows=1 cols=1 square constant=1",
                                                    "Lambda rows=1 cols=1 square constant=2"}, 2) +
                            "proc stop;\n";
  const Outcome r = run("fit_nmixture", input);
  expect_fit_completed(r);
  auto counts_of = [](const std::string& h) {
    std::vector<int> n;
    for (std::size_t j = 0; j < h.size(); j += 2) n.push_back(std::stoi(h.substr(j, 2)));
    return n;
  };
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        const auto f = poisson_weights(std::exp(static_cast<Real>(b[1])), 150);
        return minus_two_loglike(data, [&](const std::string& h) { return counts(f, expit(b[0]), counts_of(h)); });
      },
      {0.0, 1.8});
  expect_fitted(r.listing, "r(.)Lambda(.)", best.value);
}

TEST(OccupancyAbundanceFits, TwoSpeciesConditionalOccupancy) {
  Simulation sim;
  const double psiA = 0.6, psiBA = 0.7, psiBa = 0.3, pA = 0.5, pB = 0.4, rA = 0.6, rBA = 0.7, rBa = 0.35;
  Counts data;
  for (int site = 0; site < 300; ++site) {
    const bool a = sim.chance(psiA), b = sim.chance(a ? psiBA : psiBa);
    std::string h;
    for (int j = 0; j < 3; ++j) {
      bool ya = false, yb = false;
      if (a && b) {
        ya = sim.chance(rA);
        yb = sim.chance(ya ? rBA : rBa);
      } else {
        ya = a && sim.chance(pA);
        yb = b && sim.chance(pB);
      }
      h += ya ? '1' : '0';
      h += yb ? '1' : '0';
    }
    data[h] += 1;
  }
  std::vector<std::string> pims;
  const char* names[] = {"PsiA", "PsiBA", "PsiBa", "pA", "pB", "rA", "rBA", "rBa"};
  for (int k = 1; k <= 8; ++k)
    pims.push_back(std::string(names[k - 1]) + " rows=1 cols=" + (k <= 3 ? "1" : "3") + " square constant=" +
                   std::to_string(k));
  const Outcome r = run("fit_two_species",
                        chmatrix("2SpecConOccup", 3, data) + records(data) + model("constant", pims, 8) + "proc stop;\n");
  expect_fit_completed(r);
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        std::vector<Real> t(8);
        for (std::size_t k = 0; k < 8; ++k) t[k] = expit(b[k]);
        const std::array<Real, 4> psi{t[0] * t[1], t[0] * (1 - t[1]), (1 - t[0]) * t[2], (1 - t[0]) * (1 - t[2])};
        const Joint both{t[5] * t[6], t[5] * (1 - t[6]), (1 - t[5]) * t[7], (1 - t[5]) * (1 - t[7])};
        const std::vector<Joint> all(3, both);
        const std::vector<Real> a(3, t[3]), bb(3, t[4]);
        return minus_two_loglike(data, [&](const std::string& h) { return two_species(psi, all, a, bb, h); });
      },
      {0.4, 0.8, -0.8, 0.0, -0.4, 0.4, 0.8, -0.6});
  expect_fitted(r.listing, "constant", best.value);
}

// Counts near 80 (data type 117): the default start takes Lambda from the
// sites' largest counts, where every history has a probability, and the fit
// reaches the maximum of the test's own likelihood. From e^-0.1, as every
// beta of a design that is not the identity starts, no abundance can give
// such counts: every history is at the probability floor, the objective is
// flat, and the run stops with an error that asks for starting values
// instead of printing the start as estimates.
TEST(OccupancyAbundanceFits, NMixtureOfLargeCountsFromTheDefaultStart) {
  Simulation sim;
  Counts data;
  int largest = 0;
  for (int site = 0; site < 30; ++site) {
    const int N = sim.poisson(95.0);
    std::string h;
    for (int j = 0; j < 4; ++j) {
      const int n = sim.binomial(N, 0.8);
      largest = std::max(largest, n);
      h += (n < 10 ? "0" : "") + std::to_string(n);
    }
    data[h] += 1;
  }
  ASSERT_LT(largest, 100);  // two characters a count
  const std::vector<std::string> pims{"r rows=1 cols=1 square constant=1", "Lambda rows=1 cols=1 square constant=2"};
  const Outcome r = run("fit_nmixture_large", chmatrix("OccupRPoisson", 4, data) + records(data) +
                                                  model("r(.)Lambda(.)", pims, 2) + "proc stop;\n");
  expect_fit_completed(r);
  EXPECT_EQ(r.listing.find("probability floor"), std::string::npos) << r.listing;
  auto counts_of = [](const std::string& h) {
    std::vector<int> n;
    for (std::size_t j = 0; j < h.size(); j += 2) n.push_back(std::stoi(h.substr(j, 2)));
    return n;
  };
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        const auto f = poisson_weights(std::exp(static_cast<Real>(b[1])), 400);
        return minus_two_loglike(data, [&](const std::string& h) { return counts(f, expit(b[0]), counts_of(h)); });
      },
      {1.4, 4.5});
  expect_fitted(r.listing, "r(.)Lambda(.)", best.value);

  // The same model with the design written out: no data-based start.
  std::string flat = chmatrix("OccupRPoisson", 4, data) + records(data) + model("r(.)Lambda(.)", pims, 2);
  flat.replace(flat.find(" identity;"), 10, ";\n 1 0;\n 0 1;");
  // The histories at the floor are counted by chunks or, with few chunks and
  // several threads, record by record: the same count either way.
  for (const std::string threads : {"threads=1", "threads=8"}) {
    SCOPED_TRACE(threads);
    const Outcome stuck = run("fit_nmixture_flat_start_" + threads.substr(8), flat + "proc stop;\n", {threads});
    EXPECT_EQ(stuck.result.status, 1) << stuck.listing;
    EXPECT_NE(stuck.listing.find(" ERROR -- The objective is flat at the starting values: every gradient entry is 0 "
                                 "and " + std::to_string(data.size()) +
                                 " encounter histories have probabilities at the floor there. Give starting values "
                                 "that suit the data with an INITIAL statement.\n"),
              std::string::npos)
        << stuck.listing;
    EXPECT_NE(stuck.listing.find("Encounter histories at the probability floor at the estimates (probability 0 or "
                                 "below 2.2E-308): " + std::to_string(data.size())),
              std::string::npos);
    // Nothing is reported as estimated.
    EXPECT_EQ(stuck.listing.find("Real Function Parameters"), std::string::npos);
    EXPECT_EQ(stuck.listing.find("Estimates of Derived Parameters"), std::string::npos);
    EXPECT_EQ(stuck.result.err.find("NORMAL EXIT"), std::string::npos);
  }
}

// Two species with unconditional occupancies (data type 113) from the
// default start: every real starts inside the region where each derived
// state and joint outcome is a probability, and the fit reaches the
// maximum of the test's own likelihood over that region.
TEST(OccupancyAbundanceFits, TwoSpeciesOccupancyFromTheDefaultStart) {
  Simulation sim;
  // Both 0.35, A alone 0.25, B alone 0.15, neither 0.25; where both live the
  // joint outcomes 11, 10, 01, 00 of a survey are 0.3, 0.25, 0.2, 0.25.
  const double psiAB = 0.35, psiA = 0.6, psiB = 0.5, pA = 0.5, pB = 0.4;
  const double joint[4] = {0.3, 0.25, 0.2, 0.25};
  Counts data;
  for (int site = 0; site < 300; ++site) {
    const double u = sim.uniform();
    const bool a = u < psiA, b = u < psiAB || (u >= psiA && u < psiA + psiB - psiAB);
    std::string h;
    for (int j = 0; j < 3; ++j) {
      bool ya = false, yb = false;
      if (a && b) {
        const double v = sim.uniform();
        ya = v < joint[0] + joint[1];
        yb = v < joint[0] || (v >= joint[0] + joint[1] && v < joint[0] + joint[1] + joint[2]);
      } else {
        ya = a && sim.chance(pA);
        yb = b && sim.chance(pB);
      }
      h += ya ? '1' : '0';
      h += yb ? '1' : '0';
    }
    data[h] += 1;
  }
  std::vector<std::string> pims;
  const char* names[] = {"PsiAB", "PsiA", "PsiB", "pA", "pB", "rAB", "rAb", "raB"};
  for (int k = 1; k <= 8; ++k)
    pims.push_back(std::string(names[k - 1]) + " rows=1 cols=" + (k <= 3 ? "1" : "3") + " square constant=" +
                   std::to_string(k));
  const Outcome r = run("fit_two_species_unconditional",
                        chmatrix("2SpecOccup", 3, data) + records(data) + model("constant", pims, 8) + "proc stop;\n");
  expect_fit_completed(r);
  EXPECT_EQ(number_after(r.listing, "Penalty {constant} = "), 0.0);
  // The likelihood exists where every derived probability is at least 0.
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        std::vector<Real> t(8);
        for (std::size_t k = 0; k < 8; ++k) t[k] = expit(b[k]);
        const std::array<Real, 4> psi{t[0], t[1] - t[0], t[2] - t[0], 1 - t[1] - t[2] + t[0]};
        const Joint both{t[5], t[6], t[7], 1 - t[5] - t[6] - t[7]};
        for (Real x : psi)
          if (x < 0) return std::numeric_limits<double>::infinity();
        if (both[3] < 0) return std::numeric_limits<double>::infinity();
        const std::vector<Joint> all(3, both);
        const std::vector<Real> a(3, t[3]), bb(3, t[4]);
        return minus_two_loglike(data, [&](const std::string& h) { return two_species(psi, all, a, bb, h); });
      },
      {-0.6, 0.4, 0.0, 0.0, -0.4, -0.8, -1.1, -1.4});
  expect_fitted(r.listing, "constant", best.value);
}

TEST(OccupancyAbundanceFits, MultiScaleOccupancy) {
  Simulation sim;
  const double psi = 0.7, theta = 0.6, p = 0.5;
  Counts data;
  for (int site = 0; site < 200; ++site) {
    const bool z = sim.chance(psi);
    std::string h;
    for (int k = 0; k < 3; ++k) {
      const bool used = z && sim.chance(theta);
      for (int l = 0; l < 2; ++l) h += used && sim.chance(p) ? '1' : '0';
    }
    data[h] += 1;
  }
  std::vector<std::string> pims{"Psi rows=1 cols=1 square constant=1", "Theta rows=1 cols=3 square constant=2"};
  for (int k = 1; k <= 3; ++k) pims.push_back("p Primary " + std::to_string(k) + " rows=1 cols=2 square constant=3");
  const Outcome r = run("fit_multiscale", chmatrix("MultScalOcc", 6, data, "mixtures=2") + records(data) +
                                              model("Psi(.)Theta(.)p(.)", pims, 3) + "proc stop;\n");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.listing;
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        const Real s = expit(b[0]), th = expit(b[1]), q = expit(b[2]);
        const std::vector<Real> thetas(3, th);
        const std::vector<std::vector<Real>> ps(3, std::vector<Real>(2, q));
        return minus_two_loglike(data, [&](const std::string& h) { return multiscale(s, thetas, ps, h); });
      },
      {0.8, 0.4, 0.0});
  expect_fitted(r.listing, "Psi(.)Theta(.)p(.)", best.value);
}

// A count that is not a number stops the run when the data are read: the
// history once on the screen and once in the listing, then the message.
TEST(OccupancyAbundanceFits, ACountThatIsNotANumberIsRefusedWhenRead) {
  const Outcome r = run("count_not_a_number",
                        "proc chmatrix occasions=3 groups=1 hist=2 etype=OccupRPoisson;\n 010203 4;\n 01.503 2;\n"
                        "proc stop;\n");
  EXPECT_EQ(r.result.status, 1);
  const std::string message = "Incorrect value in the above history: '.5'";
  for (const std::string* text : {&r.listing, &r.result.err}) {
    const auto line = text->find("\n 01.503\n");
    ASSERT_NE(line, std::string::npos) << *text;
    EXPECT_EQ(text->find("\n 01.503\n", line + 1), std::string::npos);
    const auto at = text->find(message);
    ASSERT_NE(at, std::string::npos) << *text;
    EXPECT_GT(at, line);
    EXPECT_EQ(text->find(message, at + 1), std::string::npos);
  }
}

// Occasions that do not fill whole units would leave cells unread.
TEST(OccupancyAbundanceFits, OccasionsOutsideWholeUnitsAreRefusedWhenRead) {
  struct Case {
    std::string chmatrix, history, message;
  };
  const std::vector<Case> cases = {
      {"occasions=5 etype=MultScalOcc mixtures=2", "10010", "The 5 occasions do not divide into whole units of 2"},
      {"occasions=7 etype=OccClus mixtures=3", "1001000", "The 7 occasions do not divide into whole units of 3"},
      {"occasions=6 etype=RDMultScalOcc mixtures=2;\n time interval 0 0 1 0 0", "100100",
       "The 6 occasions do not divide into 2 primary periods of whole units of 2"},
  };
  for (const Case& c : cases) {
    const Outcome r =
        run("units", "proc chmatrix groups=1 hist=1 " + c.chmatrix + ";\n " + c.history + " 1;\nproc stop;\n");
    EXPECT_EQ(r.result.status, 1) << c.chmatrix;
    EXPECT_NE(r.listing.find(c.message), std::string::npos) << c.chmatrix << "\n" << r.listing;
  }
}

}  // namespace
