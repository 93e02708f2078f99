// The abundance of closed populations printed after a fit and written to the
// variance-covariance file (read back by gfortran), against estimates,
// delta-method variances and intervals computed here from the likelihood of
// the test's own (closed_study.h), its maximum and the inverse of its
// numerical Hessian.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/closed_jobs.h"
#include "likelihood/closed_study.h"
#include "support/fortran_oracle.h"
#include "support/job.h"
#include "support/near.h"

namespace cs = closed_study;
using namespace closed_jobs;

namespace {

constexpr double z = 1.9600000381469727;  // 1.96 held in single precision

// One record of the variance-covariance file as gfortran reads it.
struct Record {
  std::string tag;
  std::vector<double> values;
  int count = -1;  // the count of a DERIVED record
};

// Every record of job.vcv: the header's counts size the beta records and
// rows, "REAL PAR" starts those of the real parameters, and each DERIVED
// record gives the size of its set's records and rows.
std::vector<Record> read_vcv(const std::string& dir, const std::string& file = "job.vcv") {
  const std::string program = R"(program dump
  implicit none
  character(8) :: tag
  integer :: counts(4), n, ios, cur
  real(8), allocatable :: x(:)
  open(10, file=')" + file + R"(', form='unformatted', access='sequential', status='old')
  read(10) tag, counts
  write(*,'(a,4(1x,i0))') tag, counts
  cur = counts(1)
  do
    read(10, iostat=ios) tag
    if (ios /= 0) exit
    backspace(10)
    if (tag(1:7) == 'DERIVED') then
      read(10) tag, n
      write(*,'(a,a,i0)') tag, '|', n
      cur = n
      cycle
    end if
    if (tag == 'REAL PAR') cur = counts(2)
    if (allocated(x)) deallocate(x)
    allocate(x(cur))
    read(10) tag, x
    write(*,'(a,a,*(1x,es25.17))') tag, '|', x
  end do
end program
)";
  const auto out = vorl_test::run_fortran(program, dir);
  EXPECT_EQ(out.status, 0) << out.out;
  std::vector<Record> records;
  std::istringstream lines(out.out);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    Record r;
    r.tag = line.substr(0, 8);
    std::istringstream rest(line.substr(9));
    if (r.tag.rfind("DERIVED", 0) == 0) {
      rest >> r.count;
    } else {
      std::string v;
      while (rest >> v) r.values.push_back(std::strtod(v.c_str(), nullptr));
    }
    records.push_back(r);
  }
  return records;
}

// The derived sets of the file: each head record with the records after it.
struct DerivedSet {
  char suffix = '?';
  int n = 0;
  std::vector<double> est, se, lci, uci;
  std::vector<std::vector<double>> rows;
};

std::vector<DerivedSet> derived_sets(const std::vector<Record>& records) {
  std::vector<DerivedSet> sets;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].tag.rfind("DERIVED", 0) != 0) continue;
    DerivedSet s;
    s.suffix = records[i].tag[7];
    s.n = records[i].count;
    EXPECT_LE(i + 4 + static_cast<std::size_t>(s.n), records.size() - 1);
    if (i + 4 + static_cast<std::size_t>(s.n) > records.size() - 1) break;
    EXPECT_EQ(records[i + 1].tag, "DERV PAR");
    EXPECT_EQ(records[i + 2].tag, "DERV SE ");
    EXPECT_EQ(records[i + 3].tag, "DERV LCI");
    EXPECT_EQ(records[i + 4].tag, "DERV UCI");
    s.est = records[i + 1].values;
    s.se = records[i + 2].values;
    s.lci = records[i + 3].values;
    s.uci = records[i + 4].values;
    for (int r = 1; r <= s.n; ++r) {
      const Record& row = records[i + 4 + static_cast<std::size_t>(r)];
      std::string label = std::to_string(r);
      label = "ROW " + std::string(4 - std::min<std::size_t>(4, label.size()), ' ') + label;
      EXPECT_EQ(row.tag, label);
      s.rows.push_back(row.values);
    }
    sets.push_back(s);
  }
  return sets;
}

// The rows of the population table of a model: the four numbers after the
// group (and session) labels.
std::vector<std::vector<double>> table_rows(const std::string& listing, const std::string& model, bool sessions) {
  const auto at = listing.find("Population Estimates of " + model);
  EXPECT_NE(at, std::string::npos) << listing;
  std::vector<std::vector<double>> rows;
  if (at == std::string::npos) return rows;
  const std::regex row(sessions ? "^ +\\d+ +\\d+ +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$" : "^ +\\d+ +(\\S+) +(\\S+) +(\\S+) +(\\S+) *$");
  std::istringstream lines(listing.substr(at));
  std::string line;
  for (int k = 0; k < 4; ++k) std::getline(lines, line);  // title, caption, columns, rule
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) break;
    rows.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  return rows;
}

// The listing shows the file's numbers to its seven digits.
void expect_listed(const std::vector<std::vector<double>>& rows, const DerivedSet& s) {
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(s.n));
  for (int i = 0; i < s.n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double file[4] = {s.est[k], s.se[k], s.lci[k], s.uci[k]};
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(vorl_test::near(rows[k][static_cast<std::size_t>(c)], file[c], 1e-7, 1e-7));
  }
}

// The gradient of a function of the betas, by central differences.
std::vector<double> gradient(const std::function<double(const std::vector<double>&)>& f, const std::vector<double>& x) {
  std::vector<double> g(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double h = 1e-5;
    std::vector<double> a = x, b = x;
    a[i] += h;
    b[i] -= h;
    g[i] = (f(a) - f(b)) / (2 * h);
  }
  return g;
}
double quadratic(const std::vector<double>& g, const std::vector<std::vector<double>>& v) {
  double s = 0;
  for (std::size_t i = 0; i < g.size(); ++i)
    for (std::size_t j = 0; j < g.size(); ++j) s += g[i] * v[i][j] * g[j];
  return s;
}

double lognormal_factor(double x, double se) { return std::exp(z * std::sqrt(std::log(1 + (se / x) * (se / x)))); }

// What the program's estimate and standard error must be (from the
// test's own fit), and the interval its own numbers give.
void expect_estimate(const DerivedSet& s, int i, double N, double se) {
  const auto k = static_cast<std::size_t>(i);
  EXPECT_TRUE(vorl_test::near(s.est[k], N, 2e-6)) << "N-hat";
  EXPECT_TRUE(vorl_test::near(s.se[k], se, 2e-4)) << "standard error";
  // The matrix of the set holds the variance on its diagonal.
  EXPECT_TRUE(vorl_test::near(s.rows[k][k], s.se[k] * s.se[k], 1e-12));
}
void expect_closed_interval(const DerivedSet& s, int i, double M) {
  const auto k = static_cast<std::size_t>(i);
  const double f = std::max(s.est[k] - M, 2.2250738585072014e-308), C = lognormal_factor(f, s.se[k]);
  EXPECT_TRUE(vorl_test::near(s.lci[k], M + f / C, 1e-12));
  EXPECT_TRUE(vorl_test::near(s.uci[k], M + f * C, 1e-12));
}
void expect_lognormal_interval(const DerivedSet& s, int i) {
  const auto k = static_cast<std::size_t>(i);
  const double C = lognormal_factor(s.est[k], s.se[k]);
  EXPECT_TRUE(vorl_test::near(s.lci[k], s.est[k] / C, 1e-12));
  EXPECT_TRUE(vorl_test::near(s.uci[k], s.est[k] * C, 1e-12));
}

const Model& model_named(const std::vector<Model>& models, const std::string& name) {
  for (const Model& m : models)
    if (m.name == name) return m;
  return models.front();
}

// N = M + f0, its variance that of f0 (f0 = exp of its beta), the interval
// the closed-population form around the M animals caught.
TEST(ClosedDerived, FullLikelihoodAbundanceIsCaughtPlusNeverCaught) {
  const double M = cs::animals(cs::closed_data);
  const auto models = basic_models("f0");
  for (const std::string name : {"M0", "Mt"}) {
    SCOPED_TRACE(name);
    const Model& m = model_named(models, name);
    const Job j = run("derived_closed_" + name, data_section(cs::closed_data, "closed") + estimate(m.name, m.pims, m.betas),
                      {"v=job.vcv"});
    expect_fitted(j);
    std::vector<double> start(static_cast<std::size_t>(m.betas), -0.3);
    start.back() = std::log(10.0);
    const auto fit = cs::minimise(
        [&](const std::vector<double>& b) { return cs::full_m2ll(cs::closed_data, M + std::exp(b.back()), m.capture(b, 5)); },
        start);
    const double f0 = std::exp(fit.x.back());
    const double var = f0 * f0 * fit.inverse.back().back();
    const auto sets = derived_sets(read_vcv(j.dir));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].suffix, ' ');
    ASSERT_EQ(sets[0].n, 1);
    expect_estimate(sets[0], 0, M + f0, std::sqrt(var));
    expect_closed_interval(sets[0], 0, M);
    expect_listed(table_rows(j.listing, "{" + name + "}", true), sets[0]);
  }
}

// With QUASI the standard error and interval include c-hat; the matrix of
// the file does not.
TEST(ClosedDerived, FullLikelihoodStandardErrorIncludesCHatButNotTheMatrix) {
  const double M = cs::animals(cs::closed_data);
  const auto models = basic_models("f0");
  const Model& m = model_named(models, "M0");
  std::string input = data_section(cs::closed_data, "closed") + estimate(m.name, m.pims, m.betas);
  input.replace(input.find("link=logit"), 10, "link=logit quasi");
  const Job j = run("derived_closed_quasi", input, {"v=job.vcv"});
  expect_fitted(j);
  const double chat = vorl_test::number_after(j.listing, "c-hat {M0} = ");
  ASSERT_GT(chat, 1.0);
  const auto fit = cs::minimise(
      [&](const std::vector<double>& b) { return cs::full_m2ll(cs::closed_data, M + std::exp(b.back()), m.capture(b, 5)); },
      {-0.3, std::log(10.0)});
  const double f0 = std::exp(fit.x.back()), var = f0 * f0 * fit.inverse.back().back();
  const auto sets = derived_sets(read_vcv(j.dir));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(vorl_test::near(sets[0].est[0], M + f0, 2e-6));
  EXPECT_TRUE(vorl_test::near(sets[0].rows[0][0], var, 4e-4));
  // c-hat is listed to eight digits.
  EXPECT_TRUE(vorl_test::near(sets[0].se[0], std::sqrt(var * chat), 2e-4));
  EXPECT_TRUE(vorl_test::near(sets[0].se[0] * sets[0].se[0], sets[0].rows[0][0] * chat, 1e-7));
  expect_closed_interval(sets[0], 0, M);
}

// N = sum over the animals of 1 / p* of each (unsampled occasions make p*
// differ between animals); its variance the delta method of the betas plus
// the sampling term sum (1 - p*) / p*^2.
TEST(ClosedDerived, HugginsAbundanceSumsOneOverPstarOfEachAnimal) {
  const double M = cs::animals(cs::huggins_data);
  const auto models = basic_models("");
  for (const std::string name : {"M0", "Mt"}) {
    SCOPED_TRACE(name);
    const Model& m = model_named(models, name);
    const Job j = run("derived_huggins_" + name,
                      data_section(cs::huggins_data, "huggins") + estimate(m.name, m.pims, m.betas), {"v=job.vcv"});
    expect_fitted(j);
    const auto fit = cs::minimise(
        [&](const std::vector<double>& b) { return cs::huggins_m2ll(cs::huggins_data, {1.0}, {m.capture(b, 5)}); },
        std::vector<double>(static_cast<std::size_t>(m.betas), -0.3));
    auto N = [&](const std::vector<double>& b) {
      double n = 0;
      for (const cs::Line& l : cs::huggins_data) n += std::abs(l.n) / cs::caught(l.h, m.capture(b, 5));
      return n;
    };
    double sampling = 0;
    for (const cs::Line& l : cs::huggins_data) {
      const double p = cs::caught(l.h, m.capture(fit.x, 5));
      sampling += std::abs(l.n) * (1 - p) / (p * p);
    }
    const double var = quadratic(gradient(N, fit.x), fit.inverse) + sampling;
    const auto sets = derived_sets(read_vcv(j.dir));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].suffix, ' ');
    ASSERT_EQ(sets[0].n, 1);
    expect_estimate(sets[0], 0, N(fit.x), std::sqrt(var));
    expect_closed_interval(sets[0], 0, M);
    expect_listed(table_rows(j.listing, "{" + name + "}", false), sets[0]);
  }
}

// The betas of a fit and their variance-covariance matrix, as the file
// holds them before the records of the real parameters.
struct Betas {
  std::vector<double> x;
  std::vector<std::vector<double>> v;
};
Betas betas_of(const std::vector<Record>& records) {
  Betas b;
  std::size_t i = 0;
  while (i < records.size() && records[i].tag != "BETA PAR") ++i;
  if (i == records.size()) {
    ADD_FAILURE() << "no BETA PAR record";
    return b;
  }
  b.x = records[i].values;
  for (std::size_t r = i + 4; r < records.size() && records[r].tag.rfind("ROW ", 0) == 0 && b.v.size() < b.x.size(); ++r)
    b.v.push_back(records[r].values);
  EXPECT_EQ(b.v.size(), b.x.size());
  return b;
}

// Two classes: p* = pi (1 - (1 - p1)^6) + (1 - pi) (1 - (1 - p2)^6), the same
// for every animal. The likelihood of this mixture is nearly flat along one
// direction, so N is taken at the program's own betas and matrix, after
// checking that they reach the maximum of our likelihood.
TEST(ClosedDerived, HugginsAbundanceOfAMixture) {
  const double M = cs::animals(cs::mixed_data);
  const Job j = run("derived_hughet",
                    data_section(cs::mixed_data, "hughet", " mixtures=2") +
                        estimate("het", " group=1 pi rows=1 cols=1 square constant=1;\n group=1 p rows=2 cols=1 square;\n 2;\n 3;\n", 3),
                    {"v=job.vcv"});
  expect_fitted(j);
  auto pstar = [](const std::vector<double>& b) {
    const double pi = cs::expit(b[0]);
    return pi * (1 - std::pow(1 - cs::expit(b[1]), 6)) + (1 - pi) * (1 - std::pow(1 - cs::expit(b[2]), 6));
  };
  auto m2ll = [&](const std::vector<double>& b) {
    const std::vector<double> w{cs::expit(b[0]), 1 - cs::expit(b[0])};
    return cs::huggins_m2ll(cs::mixed_data, w,
                            {{repeat(cs::expit(b[1]), 6), repeat(cs::expit(b[1]), 6)},
                             {repeat(cs::expit(b[2]), 6), repeat(cs::expit(b[2]), 6)}});
  };
  const auto fit = cs::minimise(m2ll, {0.0, -1.5, 0.5});
  const auto records = read_vcv(j.dir);
  const Betas b = betas_of(records);
  ASSERT_EQ(b.x.size(), 3u);
  EXPECT_TRUE(vorl_test::near(m2ll(b.x), fit.value, 1e-8));
  auto N = [&](const std::vector<double>& x) { return M / pstar(x); };
  const double p = pstar(b.x);
  const double var = quadratic(gradient(N, b.x), b.v) + M * (1 - p) / (p * p);
  const auto sets = derived_sets(records);
  ASSERT_EQ(sets.size(), 1u);
  expect_estimate(sets[0], 0, N(b.x), std::sqrt(var));
  expect_closed_interval(sets[0], 0, M);
}

// With misidentification, N = alpha M / p-bar, p-bar the harmonic mean of p*
// over the animals (p* itself when every animal has the same): its variance
// the delta method of the betas in N = alpha sum(n / p*) plus the term of M,
// (alpha / p-bar)^2 (1 - p-bar) M; the interval the log-normal one around N.
TEST(ClosedDerived, HugginsAbundanceWithMisidentification) {
  // The misread study, and the same with the third occasion not sampled for
  // every third line (each animal its own p*).
  cs::Study dotted = cs::misread_data;
  for (std::size_t i = 0; i < dotted.size(); i += 3) dotted[i].h[2] = '.';
  for (const cs::Study* study : {&cs::misread_data, static_cast<const cs::Study*>(&dotted)}) {
    const bool dots = study == &dotted;
    SCOPED_TRACE(dots ? "unsampled occasions" : "every animal sampled alike");
    const double M = cs::animals(*study);
    const std::string pims = " group=1 p rows=1 cols=5 square constant=1;\n group=1 c rows=1 cols=4 square constant=1;\n"
                             " group=1 alpha rows=1 cols=1 square constant=2;\n";
    const Job j = run(dots ? "derived_idhuggins_dots" : "derived_idhuggins",
                      data_section(*study, "idhuggins") + estimate("id", pims, 2), {"v=job.vcv"});
    expect_fitted(j);
    auto capture = [](double b) { return cs::Capture{repeat(cs::expit(b), 5), repeat(cs::expit(b), 5)}; };
    const auto fit = cs::minimise(
        [&](const std::vector<double>& b) {
          double ll = 0;
          const cs::Capture q = capture(b[0]);
          for (const cs::Line& l : *study)
            ll += l.n * std::log(cs::misidentified_cells(l.h, 5, q, cs::expit(b[1])) / cs::caught(l.h, q));
          return -2 * ll;
        },
        {-0.5, 1.5});
    auto sum = [&](const std::vector<double>& b) {
      double s = 0;
      for (const cs::Line& l : *study) s += l.n / cs::caught(l.h, capture(b[0]));
      return s;
    };
    auto N = [&](const std::vector<double>& b) { return cs::expit(b[1]) * sum(b); };
    const double a = cs::expit(fit.x[1]), pbar = M / sum(fit.x);
    const double var = quadratic(gradient(N, fit.x), fit.inverse) + (a / pbar) * (a / pbar) * (1 - pbar) * M;
    const auto sets = derived_sets(read_vcv(j.dir));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].suffix, ' ');
    expect_estimate(sets[0], 0, N(fit.x), std::sqrt(var));
    expect_lognormal_interval(sets[0], 0);
    expect_listed(table_rows(j.listing, "{id}", false), sets[0]);
  }
}

// Full likelihood with misidentification: N = alpha (M + f0), the delta
// method of both reals, the log-normal interval.
TEST(ClosedDerived, FullLikelihoodAbundanceWithMisidentification) {
  const double M = cs::animals(cs::misread_data);
  const std::string pims = " group=1 p rows=1 cols=5 square constant=1;\n group=1 c rows=1 cols=4 square constant=1;\n"
                           " group=1 alpha rows=1 cols=1 square constant=2;\n group=1 f0 rows=1 cols=1 square constant=3;\n";
  const Job j = run("derived_idclosed", data_section(cs::misread_data, "idclosed") + estimate("id", pims, 3), {"v=job.vcv"});
  expect_fitted(j);
  const auto fit = cs::minimise(
      [&](const std::vector<double>& b) {
        const cs::Capture q{repeat(cs::expit(b[0]), 5), repeat(cs::expit(b[0]), 5)};
        const double N = M + std::exp(b[2]);
        double ll = std::lgamma(N + 1) - std::lgamma(N - M + 1) + (N - M) * std::log(1 - cs::caught("00000", q));
        for (const cs::Line& l : cs::misread_data) ll += l.n * std::log(cs::misidentified_cells(l.h, 5, q, cs::expit(b[1])));
        return -2 * ll;
      },
      {-0.5, 1.5, std::log(20.0)});
  auto N = [&](const std::vector<double>& b) { return cs::expit(b[1]) * (M + std::exp(b[2])); };
  const auto sets = derived_sets(read_vcv(j.dir));
  ASSERT_EQ(sets.size(), 1u);
  expect_estimate(sets[0], 0, N(fit.x), std::sqrt(quadratic(gradient(N, fit.x), fit.inverse)));
  expect_lognormal_interval(sets[0], 0);
  expect_listed(table_rows(j.listing, "{id}", true), sets[0]);
}

// A first covariate named GROUPSIZE, used by the design: a second table of
// the individuals, each animal counting for its group's size.
TEST(ClosedDerived, GroupSizeGivesASecondTableOfIndividuals) {
  struct Animal {
    std::string h;
    int size;
  } animals[] = {{"11010", 1}, {"10000", 3}, {"01100", 2}, {"00110", 1}, {"10101", 4}, {"01000", 1}, {"11111", 2},
                 {"00011", 3}, {"01010", 1}, {"10010", 2}, {"00100", 1}, {"11000", 4}, {"00001", 2}, {"01101", 1},
                 {"10011", 3}, {"00010", 1}, {"10100", 2}, {"01001", 1}, {"00101", 4}, {"11100", 1}};
  std::string input = "proc chmatrix occasions=5 groups=1 hist=20 icovar=1 etype=huggins;\n icovariates groupsize;\n";
  for (const Animal& a : animals) input += " " + a.h + " 1 " + std::to_string(a.size) + ";\n";
  input += "proc estimate link=logit;\n model={gs};\n group=1 p rows=1 cols=5 square constant=1;\n"
           " group=1 c rows=1 cols=4 square constant=1;\n design matrix constraints=1 covariates=2;\n 1 groupsize;\n";
  const Job j = run("derived_groupsize", input, {"v=job.vcv"});
  expect_fitted(j);
  auto pstar = [](const std::vector<double>& b, int size) { return 1 - std::pow(1 - cs::expit(b[0] + b[1] * size), 5); };
  const auto fit = cs::minimise(
      [&](const std::vector<double>& b) {
        double ll = 0;
        for (const Animal& a : animals) {
          const double p = cs::expit(b[0] + b[1] * a.size);
          ll += std::log(cs::cells(a.h, 5, {repeat(p, 5), repeat(p, 5)}) / pstar(b, a.size));
        }
        return -2 * ll;
      },
      {-0.5, 0.0});
  const auto sets = derived_sets(read_vcv(j.dir));
  ASSERT_EQ(sets.size(), 2u);
  for (int individuals = 0; individuals <= 1; ++individuals) {
    SCOPED_TRACE(individuals ? "individuals" : "animals");
    auto N = [&](const std::vector<double>& b) {
      double n = 0;
      for (const Animal& a : animals) n += (individuals ? a.size : 1) / pstar(b, a.size);
      return n;
    };
    double sampling = 0;
    for (const Animal& a : animals) {
      const double p = pstar(fit.x, a.size), q = individuals ? a.size : 1;
      sampling += (1 - p) * q * q / (p * p);
    }
    const DerivedSet& s = sets[static_cast<std::size_t>(individuals)];
    EXPECT_EQ(s.suffix, individuals ? '2' : ' ');
    expect_estimate(s, 0, N(fit.x), std::sqrt(quadratic(gradient(N, fit.x), fit.inverse) + sampling));
    // Both intervals stand on the 20 animals caught.
    expect_closed_interval(s, 0, 20.0);
  }
  // Two tables, each with its heading.
  std::size_t headings = 0;
  for (auto p = j.listing.find("Estimates of Derived Parameters"); p != std::string::npos;
       p = j.listing.find("Estimates of Derived Parameters", p + 1))
    ++headings;
  EXPECT_EQ(headings, 2u);
}

// RDVC= reads the betas and their matrix back and writes the derived
// records again, the same.
TEST(ClosedDerived, ReadBackReproducesTheDerivedRecords) {
  const auto models = basic_models("f0");
  const Model& m = model_named(models, "Mt");
  const std::string input = data_section(cs::closed_data, "closed") + estimate(m.name, m.pims, m.betas);
  const Job first = run("derived_rdvc_first", input, {"v=job.vcv"});
  expect_fitted(first);
  const std::string dir = vorl_test::fresh_dir("derived_rdvc_second");
  vorl_test::write_file(dir + "/old.vcv", vorl_test::read_file(first.dir + "/job.vcv"));
  vorl_test::write_file(dir + "/job.inp", input + "proc stop;\n");
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst", "rdvc=old.vcv", "v=job.vcv"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = derived_sets(read_vcv(first.dir)), b = derived_sets(read_vcv(dir));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].suffix, b[0].suffix);
  ASSERT_EQ(a[0].n, b[0].n);
  for (int i = 0; i < a[0].n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    EXPECT_TRUE(vorl_test::near(b[0].est[k], a[0].est[k], 1e-12));
    EXPECT_TRUE(vorl_test::near(b[0].se[k], a[0].se[k], 1e-10));
    EXPECT_TRUE(vorl_test::near(b[0].lci[k], a[0].lci[k], 1e-10));
    EXPECT_TRUE(vorl_test::near(b[0].uci[k], a[0].uci[k], 1e-10));
    EXPECT_TRUE(vorl_test::near(b[0].rows[k][k], a[0].rows[k][k], 1e-10));
  }
}

// Live recaptures have no derived sets: no table, no records.
TEST(ClosedDerived, ADataTypeWithoutDerivedSetsPrintsNone) {
  const Job j = run("derived_none",
                    "proc chmatrix occasions=4 groups=1 hist=4 etype=live;\n 1101 5;\n 1010 7;\n 0111 4;\n 1111 6;\n"
                    "proc estimate link=logit;\n model={dot};\n group=1 Phi rows=3 cols=3 triang constant=1;\n"
                    " group=1 p rows=3 cols=3 triang constant=2;\n design matrix constraints=2 covariates=2 identity;\n",
                    {"v=job.vcv"});
  expect_fitted(j);
  EXPECT_EQ(j.listing.find("Estimates of Derived Parameters"), std::string::npos);
  const auto records = read_vcv(j.dir);
  EXPECT_FALSE(records.empty());
  EXPECT_TRUE(derived_sets(records).empty());
}

}  // namespace
