// The open robust-design multi-state models (data types 32 and 119) fitted by
// the program end to end, on a study simulated here, against the maximum of
// the test's own likelihood: the enumeration over latent entry, departure
// and state paths of likelihood/ordms_oracle.h, maximised by the tests'
// own search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "likelihood/ordms_oracle.h"
#include "support/job.h"
#include "support/minimise.h"
#include "support/near.h"
#include "sampling/draws.h"
#include "support/test_kit.h"
#include "support/vcv_records.h"

namespace oo = ordms_oracle;

namespace {

// Two states A and B, three primary periods of two occasions, one year
// apart. Within a period an animal enters at the first occasion or the
// second (half and half), stays on with 0.7 and is seen with 0.5 while
// present; between periods it survives with 0.8 and moves from A to B with
// 0.3, from B to A with 0.2.
std::map<std::string, int> simulate(int animals) {
  vorl_test::SplitMix64 u{20261217};  // the same deviates on every machine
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

// pent fixed; the estimates S, Psi A to B, Psi B to A, p, Phi and, with
// state probabilities, Omega.
constexpr double fixed_pent = 0.5;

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
  m.phi = [v](int, int, int, int) { return v[4]; };
  m.omega = [v, omega](int, int) { return omega ? v[5] : 0.0; };
  m.pent = [](int, int, int) { return fixed_pent; };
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

// The derived values of the test's own: by enumeration over the entry
// occasion e and the last occasion present l of an animal in a period.
struct Expected {
  std::vector<std::vector<double>> sets;  // N, RT1, RT2, alpha, arrival, departure
};

Expected expected_sets(const oo::Model& m, const std::map<std::string, int>& study) {
  const int P = static_cast<int>(m.lengths.size());
  Expected x;
  x.sets.resize(6);
  for (int k = 1; k <= m.n; ++k)
    for (int j = 1; j <= P; ++j) {
      const int M = m.lengths[static_cast<std::size_t>(j - 1)];
      int first = 0;
      for (int t = 1; t < j; ++t) first += m.lengths[static_cast<std::size_t>(t - 1)];
      // The animals first seen in state k in period j, over p*.
      double caught = 0;
      for (const auto& [h, f] : study) {
        const std::string cells = h.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(M));
        const auto at = cells.find_first_not_of('0');
        if (at != std::string::npos && cells[at] == m.codes[static_cast<std::size_t>(k - 1)]) caught += f;
      }
      const double seen = oo::period(m, k, j, std::string(static_cast<std::size_t>(M), '0')).seen;
      x.sets[0].push_back(caught > 0 ? caught / seen : 0.0);
      // Present on e .. l.
      std::vector<double> entry(static_cast<std::size_t>(M) + 1, 0.0);
      double before = 0;
      for (int e = 1; e < M; ++e) before += entry[static_cast<std::size_t>(e)] = m.pent(k, j, e);
      entry[static_cast<std::size_t>(M)] = 1 - before;
      auto w = [&](int e, int l) {
        double a = entry[static_cast<std::size_t>(e)];
        for (int t = e; t < l; ++t) a *= m.phi(k, j, e, t);
        return l < M ? a * (1 - m.phi(k, j, e, l)) : a;
      };
      double rt1 = 0, rt2 = 0, arrive = 0, depart = 0;
      for (int e = 1; e <= M; ++e) {
        arrive += e * entry[static_cast<std::size_t>(e)];
        for (int l = e; l <= M; ++l) {
          rt1 += (l - e + 1) * w(e, l);
          depart += l * w(e, l);
          if (e == 1) rt2 += l * w(e, l) / entry[1];
        }
      }
      x.sets[1].push_back(rt1);
      x.sets[2].push_back(M == 1 ? 1.0 : rt2);
      x.sets[4].push_back(arrive);
      x.sets[5].push_back(depart);
      for (int t = 1; t <= M; ++t) {
        double present = 0;
        for (int e = 1; e <= t; ++e)
          for (int l = t; l <= M; ++l) present += w(e, l);
        x.sets[3].push_back(present);
      }
    }
  return x;
}

constexpr double z95 = 1.9600000381469727;  // 1.96 held in single precision

std::string model_name(bool omega) { return omega ? "{S(.)Psi(.)Omega(.)p(.)Phi(.)}" : "{S(.)Psi(.)p(.)Phi(.)}"; }

std::string input_for(const std::map<std::string, int>& study, bool omega) {
  std::string in = "proc title Open robust-design multi-state;\n";
  in += vorl_test::chmatrix_text(6, study, std::string("etype=") + (omega ? "ORDMSSTATE" : "ORDMS") + " strata=2",
                                 " strata=A B;\n time intervals 0 1 0 1 0;\n");
  in += "proc estimate link=logit;\n model=" + model_name(omega) + ";\n";
  in += " group=1 S A: rows=2 cols=2 triang constant=1;\n group=1 S B: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi A to B rows=2 cols=2 triang constant=2;\n group=1 Psi B to A rows=2 cols=2 triang constant=3;\n";
  int next = 4;
  const int p = next++, phi = next++;
  if (omega) in += " group=1 Omega A: rows=1 cols=3 square constant=" + std::to_string(next++) + ";\n";
  const int pent = next++;
  for (const char* s : {"A", "B"})
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + s + ":Session " + std::to_string(t);
      in += " group=1 pent" + where + " rows=1 cols=1 square constant=" + std::to_string(pent) + ";\n";
      in += " group=1 Phi" + where + " rows=1 cols=1 triang constant=" + std::to_string(phi) + ";\n";
      in += " group=1 p" + where + " rows=1 cols=2 square constant=" + std::to_string(p) + ";\n";
    }
  const int reals = next - 1;
  in += " design matrix constraints=" + std::to_string(reals) + " covariates=" + std::to_string(reals) +
        " identity;\n fixed=1;\n";
  in += " parm(" + std::to_string(pent) + ")=" + std::to_string(fixed_pent) + ";\nproc stop;\n";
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
      const auto r = vorl_test::run_vorl({"nocolor", threads, "i=job.inp", "o=job.lst", "v=job.vcv"}, dir);
      listing = vorl_test::read_file(dir + "/job.lst");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(listing.find("ERROR -- "), std::string::npos) << listing;
      const auto at = listing.find("-2logL " + name + " = ");
      ASSERT_NE(at, std::string::npos) << listing;
      minus_two.push_back(listing.substr(at, listing.find('\n', at) - at));
      EXPECT_EQ(vorl_test::number_after(listing, "Penalty " + name + " = "), 0.0);
    }
    // The same fit, to the printed digit, on one thread and on eight.
    EXPECT_EQ(minus_two[0], minus_two[1]);

    const auto f = [&](const std::vector<double>& x) { return minus_two_loglike(study, x, omega); };
    const auto best = vorl_test::nelder_mead(f, std::vector<double>(omega ? 6 : 5, 0.0));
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

    // The derived sets at the fitted reals, against the test's own values.
    const auto records = vorl_test::read_vcv_records(dir, "job.vcv");
    const std::vector<double> reals = vorl_test::vcv_values(records, "REAL PAR");
    ASSERT_EQ(reals.size(), omega ? 7u : 6u);
    const oo::Model fitted = model_at(reals, omega);
    const auto sets = vorl_test::vcv_derived_sets(records);
    ASSERT_EQ(sets.size(), 6u);
    const Expected want = expected_sets(fitted, study);
    const char suffixes[] = {' ', '2', '3', '4', '5', '6'};
    for (std::size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE("set " + std::to_string(i + 1));
      EXPECT_EQ(sets[i].suffix, suffixes[i]);
      ASSERT_EQ(sets[i].est.size(), want.sets[i].size());
      for (std::size_t j = 0; j < want.sets[i].size(); ++j) {
        EXPECT_TRUE(vorl_test::near(sets[i].est[j], want.sets[i][j], 1e-12))
            << j << ": " << sets[i].est[j] << " vs " << want.sets[i][j];
        // The symmetric interval around the estimate.
        EXPECT_TRUE(vorl_test::near(sets[i].lci[j], sets[i].est[j] - z95 * sets[i].se[j], 1e-13));
        EXPECT_TRUE(vorl_test::near(sets[i].uci[j], sets[i].est[j] + z95 * sets[i].se[j], 1e-13));
      }
    }
    // Phi is estimated: the residence times and dates have a spread.
    EXPECT_GT(sets[1].se[0], 0.0);
    EXPECT_GT(sets[5].se[0], 0.0);
    // The tables are printed, each row with the group, the stratum and the
    // session or occasion.
    for (const char* title : {"Population Estimates of ", "Method 1 Residency Time Estimates of ",
                              "Method 2 Residency Time Estimates of ", "Alpha Estimates of ",
                              "Mean Arrival Date Estimates of ", "Mean Departure Date Estimates of "})
      EXPECT_NE(listing.find(title + name), std::string::npos) << title;
    EXPECT_NE(listing.find("   1     B    3    "), std::string::npos);
    EXPECT_NE(listing.find("    1    2    6    "), std::string::npos);
  }
}

// Entry probabilities estimated occasion by occasion, on a study of one
// state, three periods of three occasions, survival 0.97, persistence 0.95
// and detection 0.15, where half the animals enter at the first occasion and
// 45% at the second. The likelihood as first specified left the last
// occasion "what is left, at least 0" without a cost, so the entries could
// sum past 1; its fit of this study took them to 1.36, where a period's p*
// is inflated beyond any animal's chance of a sighting. The fit now reaches
// the maximum of the test's own likelihood over the entries that exist
// (summing to at most 1), found here at their sum of 1.
TEST(OrdmsFit, EntriesThatSumPastOneCostTheFit) {
  vorl_test::SplitMix64 u{1};
  std::map<std::string, int> study;
  for (int a = 0; a < 500; ++a) {
    bool alive = true;
    std::string h;
    for (int t = 0; t < 3; ++t) {
      const double e = u();
      const int entry = e < 0.5 ? 0 : e < 0.95 ? 1 : 2;
      bool present = false, gone = false;
      for (int k = 0; k < 3; ++k) {
        if (k == entry) present = true;
        if (k > entry && present && !gone && u() >= 0.95) gone = true;
        h += alive && present && !gone && u() < 0.15 ? '1' : '0';
      }
      if (alive && u() >= 0.97) alive = false;
    }
    if (h.find('1') != std::string::npos) ++study[h];
  }
  std::string in = vorl_test::chmatrix_text(9, study, "etype=ORDMS", " time intervals 0 0 1 0 0 1 0 0;\n");
  in += "proc estimate link=logit;\n model={entries};\n group=1 S 1: rows=2 cols=2 triang constant=1;\n";
  for (int t = 1; t <= 3; ++t) {
    const std::string where = " 1:Session " + std::to_string(t);
    in += " group=1 pent" + where + " rows=1 cols=2 square;\n 4 5;\n";
    in += " group=1 Phi" + where + " rows=2 cols=2 triang constant=3;\n";
    in += " group=1 p" + where + " rows=1 cols=3 square constant=2;\n";
  }
  in += " design matrix constraints=5 covariates=5 identity;\nproc stop;\n";
  const std::string dir = vorl_test::fresh_dir("ordms32_entries");
  vorl_test::write_file(dir + "/job.inp", in);
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst", "v=job.vcv"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(r.status, 0) << r.err << listing;

  // The test's likelihood over entries s w and s (1 - w), 0 < s <= 1: the
  // last occasion takes 1 - s.
  auto model_of = [](const std::vector<double>& b) {
    using vorl_test::expit;
    const double S = expit(b[0]), p = expit(b[1]), phi = expit(b[2]);
    const double share = std::min(1.0, std::exp(b[3])), w = expit(b[4]);
    oo::Model m;
    m.codes = "1";
    m.lengths = {3, 3, 3};
    m.gaps = {1.0f, 1.0f};
    m.S = [S](int, int, int) { return S; };
    m.psi = [](int, int, int, int) { return 0.0; };
    m.omega = [](int, int) { return 0.0; };
    m.p = [p](int, int, int) { return p; };
    m.phi = [phi](int, int, int, int) { return phi; };
    m.pent = [share, w](int, int, int k) { return k == 1 ? share * w : share * (1 - w); };
    return m;
  };
  const auto f = [&](const std::vector<double>& b) {
    const oo::Model m = model_of(b);
    double sum = 0;
    for (const auto& [h, n] : study) sum += n * std::log(oo::probability(m, h));
    return -2 * sum;
  };
  const auto best = vorl_test::nelder_mead(f, {3.0, -1.7, 3.0, -0.1, 0.1});
  const double printed = vorl_test::m2ll(listing, "entries");
  EXPECT_NEAR(printed, best.value, 5e-5) << listing;
  EXPECT_EQ(vorl_test::number_after(listing, "Penalty {entries} = "), 0.0);
  // The fitted entries, as the variance-covariance file holds them, sum to
  // 1 at most, and the likelihood's maximum over them is at their sum of 1.
  const std::vector<double> reals =
      vorl_test::vcv_values(vorl_test::read_vcv_records(dir, "job.vcv"), "REAL PAR");
  ASSERT_EQ(reals.size(), 5u);
  EXPECT_LE(reals[3] + reals[4], 1.0 + 1e-12);
  EXPECT_NEAR(reals[3] + reals[4], 1.0, 1e-6);
  EXPECT_GE(best.at[3], 0.0);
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

// Sampled by MCMC: every stored draw carries the derived values of its own
// reals, in the order of the sets (abundance, the two residence times,
// alpha, arrival and departure).
TEST(OrdmsFit, DerivedValuesOfEveryMcmcDraw) {
  const auto study = simulate(300);
  const std::string dir = vorl_test::fresh_dir("ordms32_mcmc");
  std::string in = input_for(study, false);
  const std::string from = "proc estimate link=logit;";
  in.replace(in.find(from), from.size(), "proc estimate link=logit mcmc seed=7 samples=60 tunein=20 burnin=10;");
  vorl_test::write_file(dir + "/job.inp", in);
  const auto r = vorl_test::run_vorl({"nocolor", "threads=2", "i=job.inp", "o=job.lst"}, dir);
  ASSERT_EQ(r.status, 0) << r.err << vorl_test::read_file(dir + "/job.lst");
  const auto records = draws::read(dir + "/MCMC.BIN");
  ASSERT_EQ(records.size(), 60u);
  // Each record ends with the 6 reals, then 2 strata x (6 occasions + 5 x 3
  // periods) derived values.
  for (const auto& rec : records) {
    ASSERT_GT(rec.size(), 48u);
    const std::size_t derived_at = rec.size() - 42, reals_at = derived_at - 6;
    EXPECT_EQ(rec[derived_at - 1], fixed_pent);
    const std::vector<double> reals(rec.begin() + static_cast<std::ptrdiff_t>(reals_at),
                                    rec.begin() + static_cast<std::ptrdiff_t>(derived_at));
    const Expected want = expected_sets(model_at(reals, false), study);
    std::size_t at = derived_at;
    for (const auto& set : want.sets)
      for (double v : set) {
        EXPECT_TRUE(vorl_test::near(rec[at], v, 1e-12)) << "value " << at - derived_at + 1 << ": " << rec[at];
        ++at;
      }
  }
}

// One stratum (its code "1" without a STRATA statement): the alpha, arrival and departure tables show the group and
// the occasion or session only; the residence tables still name the stratum
// by its code.
TEST(OrdmsFit, OneStratumTables) {
  std::map<std::string, int> study;
  for (const auto& [h, f] : simulate(300)) {
    std::string one = h;
    for (char& c : one)
      if (c != '0') c = '1';
    study[one] += f;
  }
  const std::string dir = vorl_test::fresh_dir("ordms32_one_stratum");
  std::string in = vorl_test::chmatrix_text(6, study, "etype=ORDMS", " time intervals 0 1 0 1 0;\n");
  in += "proc estimate link=logit;\n model={one};\n group=1 S 1: rows=2 cols=2 triang constant=1;\n";
  for (int t = 1; t <= 3; ++t) {
    const std::string where = " 1:Session " + std::to_string(t);
    in += " group=1 pent" + where + " rows=1 cols=1 square constant=4;\n";
    in += " group=1 Phi" + where + " rows=1 cols=1 triang constant=3;\n";
    in += " group=1 p" + where + " rows=1 cols=2 square constant=2;\n";
  }
  in += " design matrix constraints=4 covariates=4 identity;\n fixed=1;\n parm(4)=0.5;\nproc stop;\n";
  vorl_test::write_file(dir + "/job.inp", in);
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst", "v=job.vcv"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(r.status, 0) << r.err << listing;
  EXPECT_NE(listing.find("\n Grp. Occ.   Alpha-hat       Standard Error      Lower           Upper\n"
                         " ---- ----   --------------  --------------  --------------  --------------\n"
                         "   1     1    0.5000000  "),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\n Grp. Ses.   Arrival         Standard Error      Lower           Upper\n"),
            std::string::npos);
  EXPECT_NE(listing.find("\n Grp. Ses.   Departure       Standard Error      Lower           Upper\n"),
            std::string::npos);
  EXPECT_NE(listing.find("\n   1     1    3    "), std::string::npos);
  const auto sets = vorl_test::vcv_derived_sets(vorl_test::read_vcv_records(dir, "job.vcv"));
  ASSERT_EQ(sets.size(), 6u);
  const std::size_t sizes[] = {3, 3, 3, 6, 3, 3};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sets[i].est.size(), sizes[i]);
  // Entry on the first occasion with 0.5, on the second with the rest.
  for (double arrival : sets[4].est) EXPECT_TRUE(vorl_test::near(arrival, 1.5, 1e-15));
}
