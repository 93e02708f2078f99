// Fits through the vorl program, end to end, of the occupancy designs with
// correlated detections, with relaxed closure in one season and over several
// seasons, and of multi-scale occupancy over seasons, on studies simulated
// here from a fixed seed: each run ends normally, its -2logL is the maximum
// of the test's own likelihood (likelihood/occupancy_designs_oracle.h,
// maximised by the test's own search), the same on one thread and on eight,
// and its derived values (in the variance-covariance file and the listing)
// are the test's own formulas at the fitted reals: enumerations over the
// arrival and the last occasion a site is used, and the occupancy of every
// season carried through extinction and colonisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "likelihood/occupancy_designs_oracle.h"
#include "support/job.h"
#include "support/minimise.h"
#include "support/near.h"
#include "support/test_kit.h"
#include "support/vcv_records.h"

namespace {

using namespace occupancy_designs_oracle;
using Counts = std::map<std::string, int>;

constexpr double z95 = 1.9600000381469727;  // 1.96 held in single precision

// Uniform deviates from the engine's raw output, whose sequence the
// standard fixes.
struct Simulation {
  std::mt19937_64 engine{20261217};
  double uniform() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return uniform() < p; }
};

// One season of relaxed closure at an occupied site: arrival at occasion a
// (pent, the rest at the last), departure after occasion b (d of each
// occasion survived), detection with p while present.
std::string simulate_season(Simulation& sim, int n, const std::vector<double>& pent, const std::vector<double>& d,
                            double p) {
  int a = n;
  for (int t = 1, left = 1; t < n && left; ++t) {
    double before = 0;
    for (int s = 1; s < t; ++s) before += pent[static_cast<std::size_t>(s)];
    if (sim.chance(pent[static_cast<std::size_t>(t)] / (1 - before))) {
      a = t;
      left = 0;
    }
  }
  int b = a;
  while (b < n && !sim.chance(d[static_cast<std::size_t>(b)])) ++b;
  std::string h;
  for (int t = 1; t <= n; ++t) h += t >= a && t <= b && sim.chance(p) ? '1' : '0';
  return h;
}

using vorl_test::expit;

double minus_two_loglike(const Counts& data, const std::function<Real(const std::string&)>& prob) {
  Real s = 0;
  for (const auto& [h, n] : data) {
    const Real q = prob(h);
    if (!(q > 0)) return std::numeric_limits<double>::infinity();
    s += n * std::log(q);
  }
  return static_cast<double>(-2 * s);
}

bool seen(const std::string& h) { return h.find('1') != std::string::npos; }

struct Fit {
  std::string listing, minus_two;
  std::vector<vorl_test::VcvRecord> records;
};

// Runs the job on one thread and on eight: both end normally with the same
// -2logL and the same derived records; returns the first.
Fit run(const std::string& name, const std::string& model, const std::string& input) {
  std::vector<Fit> fits;
  for (const char* threads : {"threads=1", "threads=8"}) {
    const std::string dir = vorl_test::fresh_dir(name + "_" + threads);
    vorl_test::write_file(dir + "/job.inp", input);
    const auto r = vorl_test::run_vorl({"nocolor", threads, "i=job.inp", "o=job.lst", "v=job.vcv"}, dir);
    Fit f;
    f.listing = vorl_test::read_file(dir + "/job.lst");
    EXPECT_EQ(r.status, 0) << threads << "\n" << r.err << f.listing;
    EXPECT_NE(r.err.find("NORMAL EXIT"), std::string::npos) << r.err;
    EXPECT_EQ(f.listing.find("ERROR"), std::string::npos) << f.listing;
    const auto at = f.listing.find("-2logL {" + model + "} = ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no -2logL in\n" << f.listing;
      return f;
    }
    f.minus_two = f.listing.substr(at, f.listing.find('\n', at) - at);
    f.records = vorl_test::read_vcv_records(dir, "job.vcv");
    fits.push_back(f);
  }
  EXPECT_EQ(fits[0].minus_two, fits[1].minus_two);
  const auto a = vorl_test::vcv_derived_sets(fits[0].records), b = vorl_test::vcv_derived_sets(fits[1].records);
  EXPECT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    EXPECT_EQ(a[i].est, b[i].est) << "set " << i + 1;
    EXPECT_EQ(a[i].se, b[i].se) << "set " << i + 1;
  }
  return fits[0];
}

// The fitted -2logL (8 significant digits printed) is the maximum the
// test's own search finds.
void expect_maximum(const Fit& fit, double best) {
  const double printed = vorl_test::number_after(fit.minus_two + "\n", "} = ");
  EXPECT_TRUE(vorl_test::near(printed, best, 1e-7)) << fit.minus_two << " against " << best;
}

// Every derived set of the file against the test's values: suffixes in
// order, estimates, and the symmetric limits of the standard errors.
void expect_sets(const Fit& fit, const std::vector<std::vector<double>>& want) {
  const auto sets = vorl_test::vcv_derived_sets(fit.records);
  ASSERT_EQ(sets.size(), want.size());
  const char suffixes[] = {' ', '2', '3', '4', '5', '6'};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("set " + std::to_string(i + 1));
    EXPECT_EQ(sets[i].suffix, suffixes[i]);
    EXPECT_EQ(sets[i].n, static_cast<int>(want[i].size()));
    ASSERT_EQ(sets[i].est.size(), want[i].size());
    for (std::size_t j = 0; j < want[i].size(); ++j) {
      EXPECT_TRUE(vorl_test::near(sets[i].est[j], want[i][j], 1e-11))
          << j + 1 << ": " << sets[i].est[j] << " vs " << want[i][j];
      EXPECT_GT(sets[i].se[j], 0.0) << j + 1;
      EXPECT_TRUE(vorl_test::near(sets[i].lci[j], sets[i].est[j] - z95 * sets[i].se[j], 1e-13));
      EXPECT_TRUE(vorl_test::near(sets[i].uci[j], sets[i].est[j] + z95 * sets[i].se[j], 1e-13));
    }
  }
}

// The four numbers of row `row` (from 1) of the table under the title; a
// page heading between rows is passed over (a row starts with the group).
std::vector<double> table_row(const std::string& listing, const std::string& title, int row) {
  std::size_t at = listing.find(title);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no table " << title;
    return {};
  }
  at = listing.find("--------------\n", at) + 15;
  for (int r = 0; at != std::string::npos && at < listing.size(); at = listing.find('\n', at) + 1) {
    std::istringstream line(listing.substr(at, listing.find('\n', at) - at));
    std::vector<std::string> words;
    for (std::string w; line >> w;) words.push_back(w);
    if (words.size() < 6 || words[0].find_first_not_of("0123456789") != std::string::npos) continue;
    if (++r < row) continue;
    std::vector<double> numbers;
    for (std::size_t k = words.size() - 4; k < words.size(); ++k) numbers.push_back(std::stod(words[k]));
    return numbers;
  }
  return {};
}

// The printed tables show the recorded values (to the printed digits).
void expect_printed(const Fit& fit, const std::string& title, const std::vector<double>& values) {
  const auto sets = vorl_test::vcv_derived_sets(fit.records);
  for (std::size_t j = 0; j < values.size(); ++j) {
    const auto row = table_row(fit.listing, title, static_cast<int>(j) + 1);
    ASSERT_EQ(row.size(), 4u) << title << " row " << j + 1;
    // f14 prints 7 or more significant digits (fewer below 0.1).
    EXPECT_TRUE(vorl_test::near(row[0], values[j], 1e-6, 1e-7)) << title << " row " << j + 1 << ": " << row[0];
  }
}

// ---- relaxed closure: expectations of the test's own ------------------------------

// One season of n occasions with entries pent(1 .. n - 1) (the rest last)
// and departures d(1 .. n - 1): the weight of a site arriving at a and last
// present at b, enumerated.
struct SeasonValues {
  double residence = 0, arrival = 0, departure = 0;
  std::vector<double> alpha;
};
SeasonValues season_values(int n, const std::vector<double>& pent, const std::vector<double>& d) {
  SeasonValues v;
  v.alpha.assign(static_cast<std::size_t>(n), 0.0);
  std::vector<double> entry(static_cast<std::size_t>(n) + 1, 0.0);
  double before = 0;
  for (int a = 1; a < n; ++a) before += entry[static_cast<std::size_t>(a)] = pent[static_cast<std::size_t>(a)];
  entry[static_cast<std::size_t>(n)] = 1 - before;
  for (int a = 1; a <= n; ++a) {
    v.arrival += a * entry[static_cast<std::size_t>(a)];
    for (int b = a; b <= n; ++b) {
      double w = entry[static_cast<std::size_t>(a)];
      for (int c = a; c < b; ++c) w *= 1 - d[static_cast<std::size_t>(c)];
      if (b < n) w *= d[static_cast<std::size_t>(b)];
      v.residence += (b - a + 1) * w;
      v.departure += b * w;
      for (int t = a; t <= b; ++t) v.alpha[static_cast<std::size_t>(t - 1)] += w;
    }
  }
  return v;
}

// Occupancy of two seasons, its rate of change and the ratio of its odds.
std::vector<std::vector<double>> season_occupancy(double psi, double eps, double gam) {
  const double next = psi * (1 - eps) + (1 - psi) * gam;
  return {{psi, next}, {next / psi}, {(next / (1 - next)) / (psi / (1 - psi))}};
}

}  // namespace

// Correlated detections: the fit ends normally, and the data type has no
// derived parameters.
TEST(OccupancyRelaxedFits, CorrelatedDetections) {
  Simulation sim;
  const double psi = 0.7, theta = 0.4, stay = 0.75, p = 0.5;
  const double stationary = theta / (1 - stay + theta);
  Counts data;
  for (int site = 0; site < 400; ++site) {
    const bool z = sim.chance(psi);
    bool available = sim.chance(stationary);
    std::string h;
    for (int s = 0; s < 3; ++s) {
      if (s > 0) available = sim.chance(available ? stay : theta);
      for (int k = 0; k < 2; ++k) h += z && available && sim.chance(p) ? '1' : '0';
    }
    ++data[h];
  }
  std::string in = vorl_test::chmatrix_text(6, data, "etype=OccClus mixtures=2");
  in += "proc estimate link=logit;\n model={chained};\n group=1 Psi rows=1 cols=1 square constant=1;\n";
  in += " group=1 Theta rows=3 cols=1 square constant=2;\n group=1 Theta' rows=3 cols=1 square constant=3;\n";
  for (int s = 1; s <= 3; ++s) in += " group=1 p Primary " + std::to_string(s) + " rows=1 cols=2 square constant=4;\n";
  in += " design matrix constraints=4 covariates=4 identity;\nproc stop;\n";
  const Fit fit = run("occ143", "chained", in);
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        const Real s = expit(b[0]), th = expit(b[1]), st = expit(b[2]), q = expit(b[3]);
        const std::vector<Real> thetas(3, th), stays(3, st);
        const std::vector<std::vector<Real>> ps(3, std::vector<Real>(2, q));
        return minus_two_loglike(data, [&](const std::string& h) {
          return chained(s, thetas, stays, ps, h, th / (1 - st + th));
        });
      },
      {0.8, -0.4, 1.0, 0.0});
  expect_maximum(fit, best.value);
  EXPECT_EQ(fit.listing.find("Estimates of Derived Parameters"), std::string::npos);
  EXPECT_TRUE(vorl_test::vcv_derived_sets(fit.records).empty());
}

// Relaxed closure in one season with departures that change with the
// occasion: the residence time is the expected number of occasions a site
// is used (the sum of alpha over the occasions), then alpha, the mean
// arrival and departure dates.
TEST(OccupancyRelaxedFits, RelaxedClosureInOneSeason) {
  Simulation sim;
  const int T = 4;
  const double psi = 0.7, p = 0.55;
  const std::vector<double> pent{0, 0.25, 0.25, 0.25}, d{0, 0.15, 0.5, 0.3};
  Counts data;
  for (int site = 0; site < 600; ++site)
    ++data[sim.chance(psi) ? simulate_season(sim, T, pent, d, p) : std::string(T, '0')];
  std::string in = vorl_test::chmatrix_text(4, data, "etype=OccRelClos");
  in += "proc estimate link=logit;\n model={relaxed};\n group=1 Psi rows=1 cols=1 square constant=1;\n";
  in += " group=1 pent rows=1 cols=3 square constant=2;\n group=1 d rows=1 cols=3 square time=3;\n";
  in += " group=1 p rows=1 cols=4 square constant=6;\n design matrix constraints=6 covariates=6 identity;\n";
  in += "proc stop;\n";
  const Fit fit = run("occ144", "relaxed", in);
  auto reals_of = [](const std::vector<double>& r) {
    return std::pair{std::vector<double>{0, r[1], r[1], r[1]}, std::vector<double>{0, r[2], r[3], r[4]}};
  };
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        std::vector<double> r;
        for (double x : b) r.push_back(expit(x));
        const auto entries_departures = reals_of(r);
        const auto& e = entries_departures.first;
        const auto& dd = entries_departures.second;
        return minus_two_loglike(data, [&](const std::string& h) {
          const Real in_season = season([&](int i) -> Real { return e[static_cast<std::size_t>(i)]; },
                                        [&](int i) -> Real { return dd[static_cast<std::size_t>(i)]; },
                                        [&](int) -> Real { return r[5]; }, h);
          return r[0] * in_season + (seen(h) ? 0 : 1 - r[0]);
        });
      },
      {0.8, -1.1, -1.7, 0.0, -0.8, 0.2});
  expect_maximum(fit, best.value);

  const std::vector<double> reals = vorl_test::vcv_values(fit.records, "REAL PAR");
  ASSERT_EQ(reals.size(), 6u);
  const auto entries_departures = reals_of(reals);
  const SeasonValues v = season_values(T, entries_departures.first, entries_departures.second);
  double used = 0;
  for (double a : v.alpha) used += a;
  EXPECT_NEAR(v.residence, used, 1e-14);
  expect_sets(fit, {{v.residence}, v.alpha, {v.arrival}, {v.departure}});
  expect_printed(fit, "Method 1 Residency Time of Occupancy {relaxed}", {v.residence});
  expect_printed(fit, "Alpha Estimates of {relaxed}", v.alpha);
  expect_printed(fit, "Mean Arrival Date Estimates of {relaxed}", {v.arrival});
  expect_printed(fit, "Mean Departure Date Estimates of {relaxed}", {v.departure});
}

// Relaxed closure in each of two seasons: the occupancy of each season, its
// rate of change and odds ratio, then alpha of every occasion and the dates
// of every season, the chain of arrivals restarting each season.
TEST(OccupancyRelaxedFits, RelaxedClosureOverSeasons) {
  Simulation sim;
  const double psi = 0.6, eps = 0.25, gam = 0.3, p = 0.5;
  const std::vector<double> pent{0, 0.3, 0.3}, d{0, 0.2, 0.5};
  Counts data;
  for (int site = 0; site < 700; ++site) {
    bool z = sim.chance(psi);
    std::string h;
    for (int s = 0; s < 2; ++s) {
      if (s > 0) z = sim.chance(z ? 1 - eps : gam);
      h += z ? simulate_season(sim, 3, pent, d, p) : "000";
    }
    ++data[h];
  }
  std::string in = vorl_test::chmatrix_text(6, data, "etype=RDOccuRelClos", " time intervals 0 0 1 0 0;\n");
  in += "proc estimate link=logit;\n model={seasons};\n group=1 Psi rows=1 cols=1 square constant=1;\n";
  in += " group=1 Epsilon rows=1 cols=1 square constant=2;\n group=1 Gamma rows=1 cols=1 square constant=3;\n";
  for (int s = 1; s <= 2; ++s) {
    const std::string session = " Session " + std::to_string(s);
    in += " group=1 pent" + session + " rows=1 cols=2 square constant=4;\n";
    in += " group=1 d" + session + " rows=1 cols=2 square time=5;\n";
    in += " group=1 p" + session + " rows=1 cols=3 square constant=7;\n";
  }
  in += " design matrix constraints=7 covariates=7 identity;\nproc stop;\n";
  const Fit fit = run("occ170", "seasons", in);
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        std::vector<Real> r;
        for (double x : b) r.push_back(expit(x));
        auto in_season = [&](const std::string& part) {
          return season([&](int) { return r[3]; }, [&](int i) { return r[static_cast<std::size_t>(3 + i)]; },
                        [&](int) { return r[6]; }, part);
        };
        return minus_two_loglike(data, [&](const std::string& h) {
          const std::string one = h.substr(0, 3), two = h.substr(3, 3);
          Real total = 0;
          for (int z1 : {0, 1})
            for (int z2 : {0, 1}) {
              Real w = z1 ? r[0] : 1 - r[0];
              const Real stays = z1 ? 1 - r[1] : r[2];
              w *= z2 ? stays : 1 - stays;
              w *= z1 ? in_season(one) : (seen(one) ? 0 : 1);
              w *= z2 ? in_season(two) : (seen(two) ? 0 : 1);
              total += w;
            }
          return total;
        });
      },
      {0.4, -1.1, -0.8, -0.8, -1.4, 0.0, 0.0});
  expect_maximum(fit, best.value);

  const std::vector<double> r = vorl_test::vcv_values(fit.records, "REAL PAR");
  ASSERT_EQ(r.size(), 7u);
  auto want = season_occupancy(r[0], r[1], r[2]);
  const SeasonValues v = season_values(3, {0, r[3], r[3]}, {0, r[4], r[5]});
  std::vector<double> alpha = v.alpha;
  alpha.insert(alpha.end(), v.alpha.begin(), v.alpha.end());
  want.push_back(alpha);
  want.push_back({v.arrival, v.arrival});
  want.push_back({v.departure, v.departure});
  expect_sets(fit, want);
  expect_printed(fit, "Psi Estimates of {seasons}", want[0]);
  expect_printed(fit, "Lambda Estimates of {seasons}", want[1]);
  expect_printed(fit, "Alpha Estimates of {seasons}", want[3]);
  expect_printed(fit, "Mean Arrival Date Estimates of {seasons}", want[4]);
  expect_printed(fit, "Mean Departure Date Estimates of {seasons}", want[5]);
}

// Multi-scale occupancy over two seasons: the occupancy of each season, its
// rate of change and odds ratio.
TEST(OccupancyRelaxedFits, MultiScaleOverSeasons) {
  Simulation sim;
  const double psi = 0.65, eps = 0.3, gam = 0.25, theta = 0.6, p = 0.5;
  Counts data;
  for (int site = 0; site < 600; ++site) {
    bool z = sim.chance(psi);
    std::string h;
    for (int s = 0; s < 2; ++s) {
      if (s > 0) z = sim.chance(z ? 1 - eps : gam);
      for (int u = 0; u < 2; ++u) {
        const bool used = z && sim.chance(theta);
        for (int k = 0; k < 2; ++k) h += used && sim.chance(p) ? '1' : '0';
      }
    }
    ++data[h];
  }
  std::string in = vorl_test::chmatrix_text(8, data, "etype=RDMultScalOcc mixtures=2",
                                            " time intervals 0 0 0 1 0 0 0;\n");
  in += "proc estimate link=logit;\n model={scales};\n group=1 Psi rows=1 cols=1 square constant=1;\n";
  in += " group=1 Epsilon rows=1 cols=1 square constant=2;\n group=1 Gamma rows=1 cols=1 square constant=3;\n";
  for (int s = 1; s <= 2; ++s) {
    const std::string session = " Session " + std::to_string(s);
    in += " group=1 Theta" + session + " rows=1 cols=2 square constant=4;\n";
    for (int u = 1; u <= 2; ++u)
      in += " group=1 p Primary " + std::to_string(u) + session + " rows=1 cols=2 square constant=5;\n";
  }
  in += " design matrix constraints=5 covariates=5 identity;\nproc stop;\n";
  const Fit fit = run("occ175", "scales", in);
  const auto best = vorl_test::nelder_mead(
      [&](const std::vector<double>& b) {
        std::vector<Real> r;
        for (double x : b) r.push_back(expit(x));
        const std::vector<Real> thetas(2, r[3]);
        const std::vector<std::vector<Real>> ps(2, std::vector<Real>(2, r[4]));
        return minus_two_loglike(data, [&](const std::string& h) {
          const std::string one = h.substr(0, 4), two = h.substr(4, 4);
          Real total = 0;
          for (int z1 : {0, 1})
            for (int z2 : {0, 1}) {
              Real w = z1 ? r[0] : 1 - r[0];
              const Real stays = z1 ? 1 - r[1] : r[2];
              w *= z2 ? stays : 1 - stays;
              // Occupied in the season: the multi-scale sum with Psi 1.
              w *= z1 ? multiscale(1, thetas, ps, one) : (seen(one) ? 0 : 1);
              w *= z2 ? multiscale(1, thetas, ps, two) : (seen(two) ? 0 : 1);
              total += w;
            }
          return total;
        });
      },
      {0.6, -0.8, -1.1, 0.4, 0.0});
  expect_maximum(fit, best.value);

  const std::vector<double> r = vorl_test::vcv_values(fit.records, "REAL PAR");
  ASSERT_EQ(r.size(), 5u);
  const auto want = season_occupancy(r[0], r[1], r[2]);
  expect_sets(fit, want);
  expect_printed(fit, "Psi Estimates of {scales}", want[0]);
  expect_printed(fit, "Lambda' Estimates of {scales}", want[2]);
}
