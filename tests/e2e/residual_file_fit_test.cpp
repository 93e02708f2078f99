// The residual file of fitted models whose designs keep their release
// tallies per primary period: each expected frequency is the history's
// probability at the fitted reals, from the test's own enumeration, times
// the animals of its cohort counted here from the data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/occupancy_data.h"
#include "likelihood/closed_study.h"
#include "likelihood/occupancy_oracle.h"
#include "likelihood/ordms_oracle.h"
#include "likelihood/rdms126_oracle.h"
#include "support/job.h"
#include "support/test_kit.h"
#include "support/vcv_records.h"

namespace oo = ordms_oracle;
namespace ro = rdms126_oracle;
namespace occ = occupancy_oracle;

namespace {

// Two states A and B, three primary periods of two occasions. An animal
// enters a period at its first or second occasion, stays with 0.7, is seen
// with 0.5 while present (its state ascertained with the given chance, "u"
// otherwise), survives a year with 0.8 and changes state with 0.3 (from A)
// or 0.2 (from B).
std::map<std::string, int> simulate(int animals, double ascertained) {
  vorl_test::SplitMix64 u{7351};  // the same deviates on every machine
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
        if (alive && present && !gone && u() < 0.5) c = ascertained == 1.0 || u() < ascertained ? "AB"[state] : 'u';
        h += c;
      }
      if (alive && u() >= 0.8) alive = false;
      if (u() < (state == 0 ? 0.3 : 0.2)) state = 1 - state;
    }
    if (h.find_first_not_of('0') != std::string::npos) ++study[h];
  }
  return study;
}

constexpr double fixed_pent = 0.5;

// The reals in PIM order: S, Psi A to B, Psi B to A, p, Phi, Omega, pent.
oo::Model model_at(const std::vector<double>& v) {
  oo::Model m;
  m.n = 2;
  m.codes = "AB";
  m.lengths = {2, 2, 2};
  m.gaps = {1.0f, 1.0f};
  m.state_probabilities = true;
  m.S = [v](int, int, int) { return v[0]; };
  m.psi = [v](int i, int, int, int) { return i == 1 ? v[1] : v[2]; };
  m.p = [v](int, int, int) { return v[3]; };
  m.phi = [v](int, int, int, int) { return v[4]; };
  m.omega = [v](int, int) { return v[5]; };
  m.pent = [v](int, int, int) { return v[6]; };
  return m;
}

std::string input_119(const std::map<std::string, int>& study) {
  std::string in = "proc title Open robust-design multi-state with state probabilities;\n";
  in += vorl_test::chmatrix_text(6, study, "etype=ORDMSSTATE strata=2", " strata=A B;\n time intervals 0 1 0 1 0;\n");
  in += "proc estimate link=logit;\n model={S(.)Psi(.)Omega(.)p(.)Phi(.)};\n";
  in += " group=1 S A: rows=2 cols=2 triang constant=1;\n group=1 S B: rows=2 cols=2 triang constant=1;\n";
  in += " group=1 Psi A to B rows=2 cols=2 triang constant=2;\n group=1 Psi B to A rows=2 cols=2 triang constant=3;\n";
  in += " group=1 Omega A: rows=1 cols=3 square constant=6;\n";
  for (const char* s : {"A", "B"})
    for (int t = 1; t <= 3; ++t) {
      const std::string where = std::string(" ") + s + ":Session " + std::to_string(t);
      in += " group=1 pent" + where + " rows=1 cols=1 square constant=7;\n";
      in += " group=1 Phi" + where + " rows=1 cols=1 triang constant=5;\n";
      in += " group=1 p" + where + " rows=1 cols=2 square constant=4;\n";
    }
  in += " design matrix constraints=7 covariates=7 identity;\n fixed=1;\n parm(7)=" + std::to_string(fixed_pent) +
        ";\nproc stop;\n";
  return in;
}

// Data type 126 with pi, pent and Phi fixed; the reals in PIM order: S,
// Psi A to B, Psi B to A, pi, Omega, p, Delta, pent, Phi.
std::string input_126(const std::map<std::string, int>& study) {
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
  in += " parm(4)=0.4;\n parm(8)=0.5;\n parm(9)=0.7;\nproc stop;\n";
  return in;
}

ro::Model model_126(const std::vector<double>& v) {
  ro::Model m;
  m.n = 2;
  m.codes = "AB";
  m.lengths = {2, 2, 2};
  m.gaps = {1.0f, 1.0f};
  m.S = [v](int, int, int) { return v[0]; };
  m.psi = [v](int i, int, int, int) { return i == 1 ? v[1] : v[2]; };
  m.pi = [v](int, int) { return v[3]; };
  m.omega = [v](int, int) { return v[4]; };
  m.p = [v](int, int, int) { return v[5]; };
  m.delta = [v](int, int, int) { return v[6]; };
  m.pent = [v](int, int, int) { return v[7]; };
  m.phi = [v](int, int, int, int) { return v[8]; };
  return m;
}

struct Row {
  std::string history;
  double observed = 0, expected = 0;
};

// The rows of a residual file of one group.
std::vector<Row> residual_rows(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t')) fields.push_back(f);
    if (fields.size() < 3) continue;
    rows.push_back({fields[0].substr(1), std::stod(fields[1]), std::stod(fields[2])});
  }
  return rows;
}

// Fits the study and checks every row of the residual file: the history's
// probability at the fitted reals times the animals seen in the period of
// its first sighting whose first code in that period is the history's first
// code (the tally of that period and code).
void check_residual_rows(const std::string& name, const std::map<std::string, int>& study, const std::string& input,
                         std::size_t nreals, const std::function<double(const std::vector<double>&, const std::string&)>& probability) {
  const std::string dir = vorl_test::fresh_dir(name);
  vorl_test::write_file(dir + "/job.inp", input);
  const auto r = vorl_test::run_vorl({"nocolor", "threads=2", "i=job.inp", "o=job.lst", "v=job.vcv", "r=job.res"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  // The residual file is written with the fit statistics, before any derived set.
  ASSERT_NE(listing.find("-2logL {"), std::string::npos) << r.err << listing;
  EXPECT_EQ(listing.find("ERROR -- "), listing.rfind("ERROR -- ")) << "one error at most";

  const std::vector<double> reals = vorl_test::vcv_values(vorl_test::read_vcv_records(dir, "job.vcv"), "REAL PAR");
  ASSERT_EQ(reals.size(), nreals);

  std::map<std::pair<int, char>, double> seen;
  for (const auto& [h, f] : study)
    for (int p = 0; p < 3; ++p) {
      const std::string cells = h.substr(static_cast<std::size_t>(2 * p), 2);
      const auto at = cells.find_first_not_of('0');
      if (at != std::string::npos) seen[{p, cells[at]}] += f;
    }

  const auto rows = residual_rows(vorl_test::read_file(dir + "/job.res"));
  ASSERT_EQ(rows.size(), study.size());
  int later = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.history);
    ASSERT_EQ(study.count(row.history), 1u);
    EXPECT_EQ(row.observed, study.at(row.history));
    const auto f = row.history.find_first_not_of('0');
    ASSERT_NE(f, std::string::npos);
    const int period = static_cast<int>(f) / 2;
    if (period > 0) ++later;
    const double animals = seen.at({period, row.history[f]});
    const double want = animals * probability(reals, row.history);
    // Eight significant digits are written.
    EXPECT_NEAR(row.expected, want, 1e-7 * want) << animals << " animals";
    EXPECT_GT(row.expected, 0.0);
  }
  // The study has histories first seen after the first period.
  EXPECT_GT(later, 0);
}

}  // namespace

TEST(ResidualFileFit, PeriodTalliesScaleOpenRobustMultiStateHistories) {
  const auto study = simulate(400, 1.0);
  ASSERT_GT(study.size(), 20u);
  check_residual_rows("residual_file_119", study, input_119(study), 7,
                      [](const std::vector<double>& reals, const std::string& h) {
                        return oo::probability(model_at(reals), h);
                      });
}

// With state uncertainty the code "u" has a tally of its own.
TEST(ResidualFileFit, PeriodTalliesScaleHistoriesWithStateUncertainty) {
  const auto study = simulate(400, 0.6);
  ASSERT_GT(study.size(), 20u);
  bool unknown_first = false;
  for (const auto& [h, f] : study) unknown_first = unknown_first || h[h.find_first_not_of('0')] == 'u';
  EXPECT_TRUE(unknown_first);
  check_residual_rows("residual_file_126", study, input_126(study), 9,
                      [](const std::vector<double>& reals, const std::string& h) {
                        return ro::probability(model_126(reals), h);
                      });
}

// Sites surveyed over three seasons (occasions 1-2, 3-5, 6-7), some not on
// the first occasions: a site is scaled by the sites surveyed in the season
// of its first survey (the tally kept per season).
TEST(ResidualFileFit, SeasonTalliesScaleSiteHistories) {
  const closed_study::Study& study = occupancy_data::three_seasons;
  const std::vector<int> ends = {2, 5, 7};
  auto season = [&](int j) {  // of occasion j, from 0
    int k = 0;
    while (j > ends[static_cast<std::size_t>(k)]) ++k;
    return k;
  };
  std::string in = vorl_test::chmatrix_text(7, study, "etype=RDOCCUPEG", " time intervals 0 3 0 0 0.5 0;\n");
  in += "proc estimate link=logit;\n model={Psi(.)Epsilon(.)Gamma(.)p(.)};\n"
        " group=1 Psi rows=1 cols=1 square constant=1;\n group=1 Epsilon rows=1 cols=2 square constant=2;\n"
        " group=1 Gamma rows=1 cols=2 square constant=3;\n"
        " group=1 p Session 1 rows=1 cols=2 square constant=4;\n"
        " group=1 p Session 2 rows=1 cols=3 square constant=4;\n"
        " group=1 p Session 3 rows=1 cols=2 square constant=4;\n"
        " design matrix constraints=4 covariates=4 identity;\nproc stop;\n";
  const std::string dir = vorl_test::fresh_dir("residual_file_rdoccupeg");
  vorl_test::write_file(dir + "/job.inp", in);
  const auto r = vorl_test::run_vorl({"nocolor", "threads=2", "i=job.inp", "o=job.lst", "v=job.vcv", "r=job.res"}, dir);
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  ASSERT_EQ(r.status, 0) << r.err << listing;
  const std::vector<double> reals = vorl_test::vcv_values(vorl_test::read_vcv_records(dir, "job.vcv"), "REAL PAR");
  ASSERT_EQ(reals.size(), 4u);
  occ::Model m;
  m.ends = ends;
  m.psi1 = [&] { return reals[0]; };
  m.eps = [&](int) { return reals[1]; };
  m.gam = [&](int) { return reals[2]; };
  m.season = occ::plain([&](int, int) { return reals[3]; });

  std::vector<double> surveyed(ends.size(), 0.0);
  std::map<std::string, int> frequency;
  for (const auto& l : study) {
    frequency[l.h] += l.n;
    std::vector<bool> in_season(ends.size(), false);
    for (int j = 1; j <= 7; ++j)
      if (l.h[static_cast<std::size_t>(j - 1)] != '.') in_season[static_cast<std::size_t>(season(j))] = true;
    for (std::size_t k = 0; k < ends.size(); ++k)
      if (in_season[k]) surveyed[k] += l.n;
  }
  const auto rows = residual_rows(vorl_test::read_file(dir + "/job.res"));
  ASSERT_EQ(rows.size(), study.size());
  int late = 0, later_season = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.history);
    ASSERT_EQ(frequency.count(row.history), 1u);
    EXPECT_EQ(row.observed, frequency.at(row.history));
    const auto f = row.history.find_first_not_of('.');
    ASSERT_NE(f, std::string::npos);
    if (f > 0) ++late;
    if (season(static_cast<int>(f) + 1) > 0) ++later_season;
    const double sites = surveyed[static_cast<std::size_t>(season(static_cast<int>(f) + 1))];
    const double want = sites * occ::probability(row.history, m);
    EXPECT_NEAR(row.expected, want, 1e-7 * want) << sites << " sites";
  }
  // Sites first surveyed after the first occasion, some after the first season.
  EXPECT_GT(late, 0);
  EXPECT_GT(later_season, 0);
}
