// The robust-design multi-state open models with state uncertainty and
// season effects (data type 142) and with ages and season effects (data type
// 184) fitted by the program end to end, on studies simulated here, against
// the maximum of the test's own likelihood: the enumeration over latent
// entry, departure, season and state paths of likelihood/rdms126_oracle.h,
// maximised by the tests' own search. After the fit come the derived sets:
// abundance, the residence times of individuals, the attribute's durations
// and the arrival and departure sets, against the test's own formulas at the
// fitted betas and its own delta method.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e/derived_checks.h"
#include "likelihood/rdms126_oracle.h"
#include "support/job.h"
#include "support/minimise.h"
#include "support/test_kit.h"

namespace ro = rdms126_oracle;
namespace dc = derived_checks;

namespace {

// The values simulated; pi, pent, Phi and c are fixed in the fit.
constexpr double S = 0.8, psi_ab = 0.3, psi_ba = 0.2, omega_a = 0.55, p = 0.5, delta = 0.6, alpha = 0.5;
constexpr double fixed_pi = 0.4, fixed_pent = 0.5, fixed_phi = 0.7, fixed_c = 0.8;

// Two states A and B, three primary periods of two occasions, one year
// apart. Within a period an animal enters at the first occasion or the
// second (half and half) and stays on with 0.7. Its season begins at the
// first occasion or the second, half and half: once the animal is there
// (142), or for every animal from the first occasion on (184); a season
// begun at the first occasion goes on to the second with 0.8. A present
// animal is seen with 0.5, its state ascertained with 0.6 in its season,
// never outside it. Between the periods it survives with 0.8 and moves from
// A to B with 0.3, from B to A with 0.2.
std::map<std::string, int> simulate(int dattyp, int animals) {
  // The same deviates on every machine.
  vorl_test::SplitMix64 u{20240617 + static_cast<std::uint64_t>(dattyp)};
  std::map<std::string, int> study;
  for (int a = 0; a < animals; ++a) {
    int state = u() < omega_a ? 0 : 1;
    bool alive = true;
    std::string h;
    for (int t = 0; t < 3; ++t) {
      const int entry = u() < fixed_pent ? 0 : 1;
      const bool stays = u() < fixed_phi;
      // The season: begins at 0 or 1; once begun at 0, on at 1 or over.
      int begins = u() < alpha ? 0 : 1;
      if (dattyp == 142 && entry == 1) begins = 1;
      const bool goes_on = u() < fixed_c;
      for (int k = 0; k < 2; ++k) {
        const bool present = alive && k >= entry && (k == entry || stays);
        const bool in_season = k == begins || (k == 1 && begins == 0 && goes_on);
        char c = '0';
        if (present && u() < p) c = in_season && u() < delta ? "AB"[state] : 'u';
        h += c;
      }
      if (alive && u() >= S) alive = false;
      if (u() < (state == 0 ? psi_ab : psi_ba)) state = 1 - state;
    }
    if (h.find_first_not_of('0') != std::string::npos) ++study[h];
  }
  return study;
}

ro::Model model_at(int dattyp, const std::vector<double>& v) {
  ro::Model m;
  m.dattyp = dattyp;
  m.n = 2;
  m.codes = "AB";
  m.lengths = {2, 2, 2};
  m.gaps = {1.0f, 1.0f};
  m.S = [v](int, int, int) { return v[0]; };
  m.psi = [v](int i, int, int, int) { return i == 1 ? v[1] : v[2]; };
  m.pi = [](int, int) { return fixed_pi; };
  m.omega = [v](int, int) { return v[3]; };
  m.p = [v](int, int, int) { return v[4]; };
  m.p_age = [v](int, int, int, int) { return v[4]; };
  m.delta = [v](int, int, int) { return v[5]; };
  m.delta_age = [v](int, int, int, int) { return v[5]; };
  m.alpha = [v](int, int, int) { return v[6]; };
  m.pent = [](int, int, int) { return fixed_pent; };
  m.phi = [](int, int, int, int) { return fixed_phi; };
  m.season = [](int, int, int, int) { return fixed_c; };
  return m;
}

double minus_two_loglike(int dattyp, const std::map<std::string, int>& study, const std::vector<double>& logits) {
  std::vector<double> v;
  for (double x : logits) v.push_back(1 / (1 + std::exp(-x)));
  const ro::Model m = model_at(dattyp, v);
  double sum = 0;
  for (const auto& [h, f] : study) sum += f * std::log(ro::probability(m, h));
  return -2 * sum;
}

// The reals, in the order of the PIMs: 1 S, 2 Psi A to B, 3 Psi B to A,
// 4 pi, 5 Omega, 6 p, 7 Delta, 8 pent, 9 Phi, 10 alpha, 11 c; pi, pent, Phi
// and c fixed. With ages, p and Delta have a row per age, Phi and c one per
// age but the last.
std::string input_for(int dattyp, const std::map<std::string, int>& study) {
  const std::string etype = dattyp == 142 ? "RDMSOPENMCSEAS" : "RDMSOPENMCSEAS2";
  const std::string by_age = dattyp == 184 ? "rows=2 cols=2 triang" : "rows=1 cols=2 square";
  std::string in = "proc title Robust-design multi-state open with seasons;\n";
  in += vorl_test::chmatrix_text(6, study, "etype=" + etype + " strata=2", " strata=A B;\n time intervals 0 1 0 1 0;\n");
  in += "proc estimate link=logit;\n model={S(.)Psi(.)Omega(.)p(.)Delta(.)alpha(.)};\n";
  in += " group=1 S A: rows=2 cols=2 triang constant=1;\n group=1 S B: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi A to B rows=2 cols=2 triang constant=2;\n group=1 Psi B to A rows=2 cols=2 triang constant=3;\n";
  in += " group=1 pi A: rows=1 cols=1 square constant=4;\n group=1 Omega A: rows=1 cols=3 square constant=5;\n";
  for (const char* s : {"A", "B"})
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + s + ":Session " + std::to_string(t);
      in += " group=1 p" + where + " " + by_age + " constant=6;\n";
      in += " group=1 Delta" + where + " " + by_age + " constant=7;\n";
      in += " group=1 pent" + where + " rows=1 cols=1 square constant=8;\n";
      in += " group=1 Phi" + where + " rows=1 cols=1 triang constant=9;\n";
      in += " group=1 alpha" + where + " rows=1 cols=1 square constant=10;\n";
      in += " group=1 c" + where + " rows=1 cols=1 triang constant=11;\n";
    }
  in += " design matrix constraints=11 covariates=11 identity;\n fixed=4;\n";
  in += " parm(4)=" + std::to_string(fixed_pi) + ";\n parm(8)=" + std::to_string(fixed_pent) +
        ";\n parm(9)=" + std::to_string(fixed_phi) + ";\n parm(11)=" + std::to_string(fixed_c) + ";\nproc stop;\n";
  return in;
}

// The derived sets of a fit, written out for the design above: two states,
// three periods of two occasions; pent, Phi and c fixed, so the residence
// times of individuals and the attribute's method 2 duration are constants.
// The betas follow the reals one to one; those of the estimated reals are
// S 0, Psi 1 and 2, Omega 4, p 5, Delta 6 and alpha 9.
struct SeasonSets {
  std::vector<dc::Expected> sets;
};

// Of the animals of one period, those entered at e (of the two occasions)
// and present to l: the entry chances `entry` and persistence `stay`.
double present_from_to(const dc::Vector& entry, double stay, int e, int l) {
  double a = entry[static_cast<std::size_t>(e - 1)];
  if (l > e) a *= stay;
  return l < 2 ? a * (1 - stay) : a;
}

SeasonSets season_sets(const dc::Fit& fit, const std::map<std::string, int>& study) {
  // The animals caught in each period, of any code.
  std::vector<double> C(3, 0.0);
  for (const auto& [h, f] : study)
    for (std::size_t j = 0; j < 3; ++j)
      if (h.substr(2 * j, 2) != "00") C[j] += f;
  // Abundance: every animal caught in the period spread over the states by
  // Omega, over the chance of being caught at least once there (the same p
  // for both states): entered at 1 and seen at 1 or, not, at 2; or entered
  // at 2 and seen there.
  const dc::Function N = [C](const dc::Vector& b) {
    const double omega = dc::expit(b[4]), p = dc::expit(b[5]);
    const double pstar = fixed_pent * (1 - (1 - p) * (1 - fixed_phi * p)) + (1 - fixed_pent) * p;
    dc::Vector n;
    for (double share : {omega, 1 - omega})
      for (double c : C) n.push_back(c * share / pstar);
    return n;
  };
  // Method 1 residence of individuals (also the attribute's, with alpha and
  // c): present on one occasion (entered at 1 and left, or entered at 2) or
  // on both.
  const dc::Function attribute1 = [](const dc::Vector& b) {
    const double a = dc::expit(b[9]);
    const dc::Vector entry{a, 1 - a};
    const double rt = present_from_to(entry, fixed_c, 1, 1) + present_from_to(entry, fixed_c, 2, 2) +
                      2 * present_from_to(entry, fixed_c, 1, 2);
    return dc::Vector(6, rt);
  };
  const dc::Vector pent{fixed_pent, 1 - fixed_pent};
  const double rt1 = present_from_to(pent, fixed_phi, 1, 1) + present_from_to(pent, fixed_phi, 2, 2) +
                     2 * present_from_to(pent, fixed_phi, 1, 2);
  // Method 2: an animal entered at the first occasion.
  auto rt2 = [](double stay) { return (1 - stay) + 2 * stay; };
  // Present on each occasion; the mean arrival and departure occasions.
  const double at1 = pent[0], at2 = present_from_to(pent, fixed_phi, 1, 2) + pent[1];
  const double arrival = pent[0] + 2 * pent[1];
  const double departure = present_from_to(pent, fixed_phi, 1, 1) +
                           2 * (present_from_to(pent, fixed_phi, 1, 2) + present_from_to(pent, fixed_phi, 2, 2));
  auto constant = [](const dc::Vector& values) {
    return dc::Expected{values, dc::Matrix(values.size(), dc::Vector(values.size(), 0.0)), dc::Form::symmetric};
  };
  SeasonSets x;
  x.sets.push_back({N(fit.b), dc::delta_method(N, fit), dc::Form::symmetric});
  x.sets.push_back(constant(dc::Vector(6, rt1)));
  x.sets.push_back(constant(dc::Vector(6, rt2(fixed_phi))));
  x.sets.push_back({attribute1(fit.b), dc::delta_method(attribute1, fit), dc::Form::symmetric});
  x.sets.push_back(constant(dc::Vector(6, rt2(fixed_c))));
  dc::Vector alpha;
  for (int i = 0; i < 6; ++i) alpha.push_back(i % 2 == 0 ? at1 : at2);
  alpha.insert(alpha.end(), alpha.begin(), alpha.end());  // the second state
  x.sets.push_back(constant(alpha));
  x.sets.push_back(constant(dc::Vector(6, arrival)));
  x.sets.push_back(constant(dc::Vector(6, departure)));
  return x;
}

class RdmsSeasonsFit : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(RdmsSeasonsFit, MinusTwoLogLikelihoodIsTheMaximumOfTheEnumeratedLikelihood) {
  const int dattyp = GetParam();
  const auto study = simulate(dattyp, 500);
  ASSERT_GT(study.size(), 20u);
  const std::string dir = vorl_test::fresh_dir("rdms_seasons_fit_" + std::to_string(dattyp));
  vorl_test::write_file(dir + "/job.inp", input_for(dattyp, study));
  const std::string model = "{S(.)Psi(.)Omega(.)p(.)Delta(.)alpha(.)}";
  std::vector<std::string> minus_two;
  for (const char* threads : {"threads=1", "threads=8"}) {
    const auto r = vorl_test::run_vorl({"nocolor", "lines=0", threads, "i=job.inp", "o=job.lst", "v=job.vcv"}, dir);
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    // The fit ends normally, its derived sets after it.
    EXPECT_EQ(r.status, 0) << r.err << listing;
    EXPECT_EQ(listing.find("ERROR -- "), std::string::npos);
    const auto at = listing.find("-2logL " + model + " = ");
    ASSERT_NE(at, std::string::npos) << listing;
    minus_two.push_back(listing.substr(at, listing.find('\n', at) - at));
    EXPECT_EQ(vorl_test::number_after(listing, "Penalty " + model + " = "), 0.0);
  }
  // The same fit, to the printed digit, on one thread and on eight.
  EXPECT_EQ(minus_two[0], minus_two[1]);

  // The derived sets of the last run, at its betas: the reals of the file
  // are those the test makes of them.
  const dc::Fit fit = dc::read_fit(dir);
  ASSERT_EQ(fit.b.size(), 11u);
  const std::vector<double> reals = vorl_test::vcv_values(vorl_test::read_vcv_records(dir, "job.vcv"), "REAL PAR");
  ASSERT_EQ(reals.size(), 11u);
  for (std::size_t i : {0u, 4u, 5u, 9u}) EXPECT_TRUE(vorl_test::near(reals[i], dc::expit(fit.b[i]), 1e-12)) << i;
  const SeasonSets want = season_sets(fit, study);
  ASSERT_EQ(fit.sets.size(), 8u);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  const char* titles[] = {"Population Estimates of ",
                          "Method 1 Residency Time of Individuals Estimates of ",
                          "Method 2 Residency Time Estimates of ",
                          "Method 1 Attribute Duration Time Estimates of ",
                          "Method 2 Attribute Duration Time Estimates of ",
                          "Alpha Estimates of ",
                          "Mean Arrival Date Estimates of ",
                          "Mean Departure Date Estimates of "};
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(titles[i]);
    dc::expect_set(fit.sets[i], " 2345678"[i], want.sets[i]);
    dc::expect_listed(listing, titles[i] + model, fit.sets[i]);
  }
  // The attribute is estimated: its method 1 duration has a spread.
  EXPECT_GT(fit.sets[3].se[0], 0.0);

  const auto f = [&](const std::vector<double>& x) { return minus_two_loglike(dattyp, study, x); };
  const vorl_test::Minimum best = vorl_test::nelder_mead(f, std::vector<double>(7, 0.0));
  const double printed = vorl_test::number_after(minus_two[0] + "\n", "} = ");
  // The listing prints 8 significant digits (a unit of 1e-5 at this size),
  // and each search stops within a small fraction of that of its optimum.
  EXPECT_NEAR(printed, best.value, 5e-5) << minus_two[0];
  // A maximum inside the parameter space, near the values simulated.
  const auto at = [&](std::size_t i) { return 1 / (1 + std::exp(-best.at[i])); };
  EXPECT_NEAR(at(0), S, 0.15);
  EXPECT_NEAR(at(4), p, 0.15);
  EXPECT_NEAR(at(6), alpha, 0.25);
}

INSTANTIATE_TEST_SUITE_P(DataTypes, RdmsSeasonsFit, ::testing::Values(142, 184));
