// The beta table, the variance-covariance file (read by gfortran), the
// residual file and the RDVC= read-back, run as a user runs the program and
// checked against the likelihood of a live-recapture study written out
// directly.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "driver/vorl_job.h"
#include "estimate/beta_table.h"
#include "estimate/estimate_procedure.h"
#include "estimate/live_study.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/fortran_oracle.h"
#include "support/job.h"
#include "support/test_kit.h"

namespace ls = live_study;
namespace sm = status_module;

namespace {

using vorl_test::number_after;

const std::string pims = " group=1 Phi rows=4 cols=4 triang constant=1;\n group=1 p rows=4 cols=4 triang constant=2;\n";

// logit(Phi) = 2 b1, logit(p) = b2 + b3 with b3 fixed at 0.5: a design cell
// of 2 gives the first column a scale factor, and the fixed beta must show
// with no variance.
std::string scaled_model(const std::string& options) {
  return "proc estimate link=logit" + options + ";\n model={scaled};\n" + pims +
         " design matrix constraints=2 covariates=3;\n 2 0 0;\n 0 1 1;\n betafixed=1;\n beta(3)=0.5;\n"
         " blabel(1)=Phi intercept with a very long label;\n";
}

const std::string dot_model =
    "proc estimate link=logit;\n model={dot};\n" + pims + " design matrix constraints=2 covariates=2 identity;\n";

using JobRun = vorl_test::Job;

JobRun run(const std::string& name, const std::string& input, const std::vector<std::string>& files) {
  return vorl_test::run_job(name, input + "proc stop;\n",
                            vorl_test::and_then({"nocolor", "i=job.inp", "o=job.lst"}, files));
}

// One record of a variance-covariance file as gfortran read it.
struct Record {
  std::string tag;
  std::vector<double> values;
};

struct Dump {
  std::string header_tag;
  std::vector<int> counts;
  std::vector<Record> records;  // the beta records and the matrix rows
  int next_status = 0;          // iostat of a read after them: negative at the end of the file
};

// gfortran reads the header, then 4 + b records of a tag and b values, then
// tries one record more.
Dump read_with_gfortran(const std::string& dir) {
  const std::string program = R"(program dump
  implicit none
  character(8) :: tag
  integer :: n(4), ios, k
  real(8), allocatable :: x(:)
  open(10, file='job.vcv', form='unformatted', access='sequential', status='old')
  read(10) tag, n
  write(*,'(a,4(1x,i0))') tag, n
  allocate(x(n(1)))
  if (n(1) > 0) then
    do k = 1, 4 + n(1)
      read(10) tag, x
      write(*,'(a,*(1x,es25.17))') tag, x
    end do
  end if
  read(10, iostat=ios) tag
  write(*,'(a,1x,i0)') 'NEXT', ios
end program
)";
  const auto out = vorl_test::run_fortran(program, dir);
  EXPECT_EQ(out.status, 0) << out.out;
  Dump d;
  std::istringstream lines(out.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("NEXT ", 0) == 0) {
      d.next_status = std::stoi(line.substr(5));
      continue;
    }
    std::istringstream rest(line.substr(8));
    if (d.header_tag.empty()) {
      d.header_tag = line.substr(0, 8);
      int c;
      while (rest >> c) d.counts.push_back(c);
      continue;
    }
    Record r{line.substr(0, 8), {}};
    std::string v;
    while (rest >> v) r.values.push_back(std::strtod(v.c_str(), nullptr));
    d.records.push_back(r);
  }
  return d;
}

// The four numbers of beta i's line in the beta table.
std::vector<double> table_row(const std::string& listing, int i) {
  const std::regex row("\n +" + std::to_string(i) + ":[^\n]{20}  ([^\n]{14})  ([^\n]{14})  ([^\n]{14})  ([^\n]{14})");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(listing, m, row)) << "beta " << i;
  std::vector<double> v;
  for (int k = 1; k <= 4 && m.size() > 4; ++k) v.push_back(std::stod(m[k].str()));
  return v;
}

void expect_relative(double got, double want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got, want, tolerance * std::max(std::fabs(want), 1e-300)) << what;
}

}  // namespace

TEST(BetaRecords, FileHoldsTheBetasOfTheListingAndOfTheLikelihood) {
  const ls::Fit oracle = ls::fit();
  // The betas the likelihood gives, on the user's scale of the design.
  const double want_beta[3] = {ls::logit(oracle.phi) / 2, ls::logit(oracle.p) - 0.5, 0.5};
  const double want_var[2] = {oracle.var_a / 4, oracle.var_b};
  const double want_cov = oracle.cov_ab / 2;

  for (const std::string options : {"", " nostanddm"}) {
    SCOPED_TRACE("options:" + options);
    const JobRun r = run(options.empty() ? "vcv_scaled" : "vcv_scaled_nostanddm",
                         ls::data_section() + scaled_model(options), {"v=job.vcv"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const Dump d = read_with_gfortran(r.dir);
    // Three betas, two real parameters, one group, no derived estimates
    // for live recaptures.
    EXPECT_EQ(d.header_tag, "BINARY  ");
    EXPECT_EQ(d.counts, (std::vector<int>{3, 2, 1, 0}));
    ASSERT_EQ(d.records.size(), 7u);
    const char* tags[] = {"BETA PAR", "BETA SE ", "BETA LCI", "BETA UCI", "ROW    1", "ROW    2", "ROW    3"};
    for (int k = 0; k < 7; ++k) {
      EXPECT_EQ(d.records[static_cast<std::size_t>(k)].tag, tags[k]);
      EXPECT_EQ(d.records[static_cast<std::size_t>(k)].values.size(), 3u);
    }
    const auto& beta = d.records[0].values;
    const auto& se = d.records[1].values;
    const auto& lci = d.records[2].values;
    const auto& uci = d.records[3].values;
    auto cell = [&](int i, int j) {
      return d.records[static_cast<std::size_t>(3 + i)].values[static_cast<std::size_t>(j - 1)];
    };

    for (int i = 1; i <= 3; ++i) {
      const std::size_t k = static_cast<std::size_t>(i - 1);
      SCOPED_TRACE("beta " + std::to_string(i));
      EXPECT_NEAR(beta[k], want_beta[k], 1e-6);
      // 95% limits with 1.96 held in single precision; c-hat is 1.
      EXPECT_EQ(lci[k], beta[k] - 1.9600000381469727 * se[k]);
      EXPECT_EQ(uci[k], beta[k] + 1.9600000381469727 * se[k]);
      expect_relative(se[k] * se[k], cell(i, i), 1e-12, "variance on the diagonal");
      // The listing shows the same numbers to its seven digits.
      const std::vector<double> shown = table_row(r.listing, i);
      ASSERT_EQ(shown.size(), 4u);
      EXPECT_NEAR(shown[0], beta[k], 5e-7 * std::max(1.0, std::fabs(beta[k])));
      EXPECT_NEAR(shown[1], se[k], 5e-7 * std::max(1.0, se[k]));
      EXPECT_NEAR(shown[2], lci[k], 5e-7 * std::max(1.0, std::fabs(lci[k])));
      EXPECT_NEAR(shown[3], uci[k], 5e-7 * std::max(1.0, std::fabs(uci[k])));
    }
    expect_relative(cell(1, 1), want_var[0], 1e-6, "variance of beta 1");
    expect_relative(cell(2, 2), want_var[1], 1e-6, "variance of beta 2");
    expect_relative(cell(1, 2), want_cov, 1e-6, "covariance");
    expect_relative(cell(2, 1), cell(1, 2), 1e-12, "symmetry");
    // The fixed beta: its value, no standard error, limits at the value, a
    // zero row and column.
    EXPECT_EQ(beta[2], 0.5);
    EXPECT_EQ(se[2], 0.0);
    EXPECT_EQ(lci[2], 0.5);
    EXPECT_EQ(uci[2], 0.5);
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(cell(3, j), 0.0);
      EXPECT_EQ(cell(j, 3), 0.0);
    }
  }
}

TEST(BetaRecords, TableLayout) {
  const JobRun r = run("beta_table_layout", ls::data_section() + scaled_model(""), {});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  // The link's name and the model's, centred in 90 columns.
  const std::string title = "LOGIT Link Function Parameters of {scaled}";
  const std::string head = std::string((90 - title.size()) / 2, ' ') + title + "\n" + std::string(62, ' ') +
                           "95% Confidence Interval\n    Parameter" + std::string(14, ' ') +
                           "    Beta         Standard Error     Lower           Upper\n " + std::string(25, '-') +
                           "  --------------  --------------  --------------  --------------\n";
  EXPECT_NE(r.listing.find(head), std::string::npos) << r.listing;
  // A label reaching column 27 loses the rest to the numbers.
  EXPECT_NE(r.listing.find("\n    1:Phi intercept with a  "), std::string::npos);
  EXPECT_NE(r.listing.find("\n    3:beta 3                 0.5000000       0.0000000       0.5000000       "
                           "0.5000000    \n"),
            std::string::npos);
}

TEST(BetaRecords, QuasiInflatesTheStandardErrorsAndPlainCHatDoesNot) {
  const JobRun plain = run("quasi_off", ls::data_section() + dot_model, {});
  const JobRun quasi = run(
      "quasi_on", ls::data_section() + std::regex_replace(dot_model, std::regex("link=logit"), "link=logit quasi"), {});
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  ASSERT_EQ(quasi.result.status, 0) << quasi.result.err;
  // This study fits badly: c-hat is far from 1, and only QUASI uses it.
  const double chat = number_after(quasi.listing, " c-hat {dot} = ");
  EXPECT_GT(chat, 2.0);
  EXPECT_EQ(number_after(plain.listing, " c-hat {dot} = "), chat);
  EXPECT_EQ(plain.listing.find("QAIC"), std::string::npos);
  const double L = vorl_test::m2ll(quasi.listing, "dot");
  expect_relative(number_after(quasi.listing, " QAIC {dot} = "), 4 + L / chat, 1e-6, "QAIC");
  for (int i = 1; i <= 2; ++i) {
    const auto a = table_row(plain.listing, i), b = table_row(quasi.listing, i);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(a[0], b[0]);
    expect_relative(b[1], a[1] * std::sqrt(chat), 2e-6, "standard error with c-hat");
  }
}

TEST(BetaRecords, ResidualFileOfALiveRecaptureFit) {
  const JobRun r = run("residuals_live", ls::data_section() + dot_model, {"r=job.res"});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const ls::Fit oracle = ls::fit();
  const std::string text = vorl_test::read_file(r.dir + "/job.res");
  const std::regex row("^ ([01]{5})\t([ 0-9.]{10})\t(.{15})\t$");
  std::istringstream lines(text);
  std::string line;
  std::size_t k = 0;
  double chisq = 0, sumoe = 0, observed = 0, expected = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(k, ls::histories.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    const auto& [history, n] = ls::histories[k++];
    EXPECT_EQ(m[1].str(), history);
    EXPECT_EQ(std::stod(m[2].str()), n);
    const double e = std::stod(m[3].str());
    // The cohort's releases times the probability of the history.
    const int first = static_cast<int>(history.find('1')) + 1;
    expect_relative(e, ls::released(first) * ls::cjs_probability(history, oracle.phi, oracle.p), 1e-6, history);
    if (first == 5) continue;  // released on the last occasion: written, not summed
    chisq += (n - e) * (n - e) / e;
    sumoe += n / e;
    observed += n;
    expected += e;
  }
  EXPECT_EQ(k, ls::histories.size());
  chisq += std::max(0.0, observed - expected);
  expect_relative(number_after(r.listing, " Pearson Chisquare {dot} = "), chisq, 1e-6, "Pearson chi-square");
  expect_relative(number_after(r.listing, " Sum(Observed/Expected) {dot} = "), sumoe, 1e-6, "sum of O/E");
  // Cohorts released on occasions 1 to 3 have 2^4 + 2^3 + 2^2 possible
  // histories; two parameters and three multinomials leave 23 df.
  EXPECT_EQ(number_after(r.listing, " Possible Encounter Histories {dot} = "), 28);
  EXPECT_EQ(number_after(r.listing, " Pearson Chisquare df {dot} = "), 23);
}

TEST(BetaRecords, ModelWithEveryBetaFixedWritesTheHeaderAlone) {
  const JobRun r = run("vcv_all_fixed",
                       ls::data_section() + "proc estimate link=logit;\n model={fixed};\n" + pims +
                           " design matrix constraints=2 covariates=2 identity;\n betafixed=2;\n beta(1)=0.5;\n"
                           " beta(2)=-0.3;\n",
                       {"v=job.vcv", "r=job.res"});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const Dump d = read_with_gfortran(r.dir);
  EXPECT_EQ(d.header_tag, "BINARY  ");
  EXPECT_EQ(d.counts, (std::vector<int>{0, 2, 1, 0}));
  EXPECT_TRUE(d.records.empty());
  EXPECT_LT(d.next_status, 0) << "the header is the last record";
  // The deviance block with K = 0, no Pearson block, no residual file.
  EXPECT_EQ(number_after(r.listing, " Number of Estimated Parameters {fixed} = "), 0);
  // Eight histories of the three cohorts that can be seen again, less one
  // cell per cohort.
  EXPECT_EQ(number_after(r.listing, "DEVIANCE Degrees of Freedom {fixed} = "), 8 - 3);
  expect_relative(number_after(r.listing, " AIC {fixed} = "), vorl_test::m2ll(r.listing, "fixed"), 1e-7,
                  "AIC without parameters");
  EXPECT_EQ(r.listing.find("Pearson"), std::string::npos);
  EXPECT_EQ(r.listing.find("Link Function Parameters"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(r.dir + "/job.res"));
}

namespace {

// The bytes of the header, the four beta records and the three rows of a
// three-beta file: 32 + 4 * 40 + 3 * 40.
constexpr std::size_t beta_part = 312;

}  // namespace

TEST(BetaRecords, ReadBackReproducesTheBetaRecordsWithoutEstimating) {
  const JobRun first = run("rdvc_first", ls::data_section() + scaled_model(""), {"v=job.vcv"});
  ASSERT_EQ(first.result.status, 0) << first.result.err;
  const std::string written = vorl_test::read_file(first.dir + "/job.vcv");
  ASSERT_GE(written.size(), beta_part);

  // Other frequencies: a fit would give other betas; the read-back does not fit.
  auto other = ls::histories;
  for (auto& h : other) h.second += 3;
  const std::string dir = vorl_test::fresh_dir("rdvc_second");
  vorl_test::write_file(dir + "/old.vcv", written);
  vorl_test::write_file(dir + "/job.inp", ls::data_section(other) + scaled_model("") + "proc stop;\n");
  const auto started = std::chrono::steady_clock::now();
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst", "rdvc=old.vcv", "v=job.vcv"}, dir);
  const std::chrono::duration<double> whole_run = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listing = vorl_test::read_file(dir + "/job.lst");
  // The read-back is timed from its own start: never longer than the run.
  std::smatch timing;
  ASSERT_TRUE(std::regex_search(listing, timing,
                                std::regex(R"(To compute parameter estimates, CPU Time was [0-9.]+ secs and System )"
                                           R"(Time was ([0-9.]+) (secs|mins)\.)")))
      << listing;
  EXPECT_EQ(timing[2].str(), "secs");
  EXPECT_LE(std::stod(timing[1].str()), whole_run.count() + 0.001);
  EXPECT_EQ(listing.find("Number of function evaluations"), std::string::npos);
  EXPECT_EQ(listing.find("DEVIANCE"), std::string::npos);
  const std::string again = vorl_test::read_file(dir + "/job.vcv");
  ASSERT_GE(again.size(), beta_part);
  EXPECT_EQ(again.substr(0, beta_part), written.substr(0, beta_part));

  // The file read back is not rewritten under the same name: the run is
  // refused before it opens anything, and the file stays as it was.
  const std::string before = vorl_test::read_file(dir + "/job.vcv");
  const auto same = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=same.lst", "rdvc=job.vcv", "v=job.vcv"}, dir);
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("The variance-covariance file job.vcv is also the RDVC= file"), std::string::npos)
      << same.err;
  EXPECT_EQ(vorl_test::read_file(dir + "/job.vcv"), before);
  EXPECT_FALSE(std::filesystem::exists(dir + "/same.lst"));
}

namespace {

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xffu);
  return s;
}

std::string le64(double x) {
  const auto v = std::bit_cast<std::uint64_t>(x);
  std::string s(8, '\0');
  for (int k = 0; k < 8; ++k) s[static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xffu);
  return s;
}

std::string replaced(std::string s, std::size_t at, const std::string& with) {
  return s.replace(at, with.size(), with);
}

}  // namespace

TEST(BetaRecords, DamagedReadBackFilesStopWithAClearError) {
  const JobRun first = run("rdvc_source", ls::data_section() + scaled_model(""), {"v=job.vcv"});
  ASSERT_EQ(first.result.status, 0) << first.result.err;
  const std::string good = vorl_test::read_file(first.dir + "/job.vcv");
  ASSERT_GE(good.size(), beta_part);
  // Offsets: header record 0..31 (counts at 12, 16, 20, 24); "BETA PAR" at
  // 32 (tag at 36, values at 44, 52, 60, closing length at 68); "BETA SE "
  // at 72; rows from 192 in records of 40 bytes.
  const std::string use = "The variance-covariance file bad.vcv given with RDVC= cannot be used: ";
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", use + "the file ends before record 1 (the header)."},
      {"cut_in_header", good.substr(0, 10), use + "record 1 (the header) is truncated or its length fields disagree."},
      {"ends_after_betas", good.substr(0, 192), use + "the file ends before record 6 (row 1 of the betas' matrix)."},
      {"cut_in_row", good.substr(0, 250),
       use + "record 7 (row 2 of the betas' matrix) is truncated or its length fields disagree."},
      {"lengths_disagree", replaced(good, 68, le32(33)),
       use + "record 2 (the betas) is truncated or its length fields disagree."},
      {"huge_length", replaced(good, 72, le32(0x7ffffff0u)),
       use + "record 3 (the standard errors of the betas) is truncated or its length fields disagree."},
      {"negative_length", replaced(good, 72, le32(0xffffffffu)),
       use + "record 3 (the standard errors of the betas) is truncated or its length fields disagree."},
      {"wrong_tag", replaced(good, 43, "X"),
       use + "record 2 (the betas) is tagged \"BETA PAX\" instead of \"BETA PAR\"."},
      {"wrong_row", replaced(good, 236 + 7, "9"),
       use + "record 7 (row 2 of the betas' matrix) is tagged \"ROW    9\" instead of \"ROW    2\"."},
      {"short_record", good.substr(0, 32) + le32(24) + good.substr(36, 24) + le32(24) + good.substr(72),
       use + "record 2 (the betas) holds 24 bytes instead of 32."},
      {"other_model", replaced(good, 12, le32(4)), "Mismatch of parameters in binary file and input file."},
      {"other_groups", replaced(good, 20, le32(2)), "Mismatch of parameters in binary file and input file."},
      {"negative_nests", replaced(good, 24, le32(0xffffffffu)), use + "its header announces -1 derived estimates."},
      {"beta_not_a_number", replaced(good, 52, le64(std::numeric_limits<double>::quiet_NaN())),
       use + "record 2 (the betas) holds beta 2 that is not a finite number."},
      {"infinite_element", replaced(good, 204 + 8, le64(std::numeric_limits<double>::infinity())),
       use + "record 6 (row 1 of the betas' matrix) holds an infinite element in column 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = vorl_test::fresh_dir(std::string("rdvc_bad_") + c.name);
    vorl_test::write_file(dir + "/bad.vcv", c.content);
    vorl_test::write_file(dir + "/job.inp", ls::data_section() + scaled_model("") + "proc stop;\n");
    const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst", "rdvc=bad.vcv", "v=new.vcv"}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string listing = vorl_test::read_file(dir + "/job.lst");
    EXPECT_NE(listing.find("\n ERROR -- " + c.message + "\n"), std::string::npos) << listing;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    // Nothing of the file is used: no new file is written.
    EXPECT_FALSE(std::filesystem::exists(dir + "/new.vcv"));
  }

  const std::string dir = vorl_test::fresh_dir("rdvc_missing");
  vorl_test::write_file(dir + "/job.inp", ls::data_section() + scaled_model("") + "proc stop;\n");
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst", "rdvc=nothere.vcv"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(vorl_test::read_file(dir + "/job.lst")
                .find(" ERROR -- Cannot open the variance-covariance file nothere.vcv given with RDVC=: "
                      "No such file or directory.\n"),
            std::string::npos);
}

TEST(BetaRecords, OutputFilesNamingTheInputOrTheListingAreRefused) {
  // Refused before anything is opened for writing: the listing is not even
  // created, and the input stays whole.
  struct Case {
    const char* option;
    const char* message;
  };
  const Case cases[] = {
      {"v=job.inp", "The variance-covariance file job.inp is also the input file"},
      {"r=job.inp", "The residual file job.inp is also the input file"},
      {"v=job.lst", "The listing file job.lst is also the variance-covariance file"},
      {"r=job.lst", "The listing file job.lst is also the residual file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string option = c.option;
    const JobRun r = run(std::string("refuse_") + c.option[0] + "_" + option.substr(6), ls::data_section() + dot_model,
                         {option});
    EXPECT_EQ(r.result.status, 1);
    EXPECT_NE(r.result.out.find(" ERROR -- " + std::string(c.message) +
                                "; give each file its own name so that none is overwritten.\n"),
              std::string::npos)
        << r.result.out;
    EXPECT_EQ(vorl_test::read_file(r.dir + "/job.inp"), ls::data_section() + dot_model + "proc stop;\n");
    EXPECT_FALSE(std::filesystem::exists(r.dir + "/job.lst"));
  }
}

namespace {

// The procedure run inside the test, so that the state it leaves for the
// real-parameter variances can be seen.
class BetasForTheNextSteps : public vorl_test::CaptureTest {
 protected:
  void estimate(const std::string& data, const std::string& read_back, const std::string& output) {
    job.options.num_max_threads = 1;
    job.options.filres = "/dev/null";
    job.options.filvcm = dir_ + "/" + output;
    job.options.onlyrealderiv = read_back.empty() ? 0 : 1;
    job.options.filvcmonlyrealderiv = read_back.empty() ? " " : dir_ + "/" + read_back;
    read_data_set(data + scaled_model("") + "proc stop;\n");
    read_model();
    estmat_model_header(listing, data_set, model_, settings, fit);
    estmat_betas_of_pass(job, model_, random, settings, fit);
    job.options.onlyrealderiv = 0;
  }
  void TearDown() override {
    listing.sysvcm.close();
    job.options.filvcm = std::string(sm::nullfile);
    job.options.filres = std::string(sm::nullfile);
    job.options.filvcmonlyrealderiv = " ";
    CaptureTest::TearDown();
  }
};

}  // namespace

TEST_F(BetasForTheNextSteps, AreOnTheInternalScaleAfterTheFitAndAfterTheReadBack) {
  const ls::Fit oracle = ls::fit();
  estimate(ls::data_section(), "", "fit.vcv");
  // The first column's factor is 1/2: internally logit(Phi) is beta 1.
  EXPECT_NEAR(fit.beta(1), ls::logit(oracle.phi), 1e-6);
  EXPECT_NEAR(fit.beta(2), ls::logit(oracle.p) - 0.5, 1e-6);
  EXPECT_EQ(fit.beta(3), 0.5);
  EXPECT_NEAR(fit.pass.vcmat(1, 1), oracle.var_a, 1e-6 * oracle.var_a);
  EXPECT_NEAR(fit.pass.vcmat(1, 2), oracle.cov_ab, 1e-6 * std::fabs(oracle.cov_ab));
  EXPECT_EQ(fit.pass.chat, 1.0);
  const std::vector<double> beta = fit.beta.storage(), betast = fit.betast.storage();
  const FArray<double, 2> vcmat = fit.pass.vcmat, v = fit.pass.vmat;
  ASSERT_EQ(fit.nfree, 2);

  // Read back for data that would fit otherwise: the betas of the file,
  // every one counted free, on the internal scale to the last bit.
  auto other = ls::histories;
  for (auto& h : other) h.second *= 2;
  estimate(ls::data_section(other), "fit.vcv", "again.vcv");
  EXPECT_EQ(fit.nfree, 3);
  EXPECT_EQ(fit.pass.derived_estimates, 0);
  EXPECT_EQ(fit.beta.storage(), beta);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(fit.betast(i), betast[static_cast<std::size_t>(i - 1)]);
    for (int j = i; j <= 2; ++j) EXPECT_EQ(fit.pass.vmat(i, j), v(i, j)) << i << "," << j;
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(fit.pass.vcmat(i, j), vcmat(i, j)) << i << "," << j;
}

TEST(BetaRecords, AnnouncedDerivedEstimates) {
  struct Case {
    int type, G, T, S, P, licovs, species;
    std::int32_t want;
  };
  const Case cases[] = {
      {1, 2, 5, 1, 1, 0, 0, 0},              // live recaptures: none
      {5, 3, 5, 1, 1, 0, 0, 3},              // closed captures: one per group
      {15, 2, 6, 1, 1, 0, 0, 10},            // G (T - 1)
      {15, 2, 6, 1, 1, 1, 0, 0},             // ... none with individual covariates
      {19, 2, 6, 1, 1, 0, 0, 12},            // G T
      {28, 2, 6, 1, 3, 0, 0, 6},             // G P
      {7, 2, 6, 2, 3, 0, 0, 12},             // G S P
      {32, 2, 6, 2, 3, 0, 0, 24},            // G S T
      {183, 2, 6, 2, 3, 0, 0, 28},           // G S (T + 1)
      {124, 2, 6, 2, 3, 0, 0, 36},           // G (S + 1)^2 (P - 1)
      {177, 2, 6, 1, 1, 0, 3, 16},           // G 2^species
      {177, 2, 6, 1, 1, 0, 32, 0},           // no count for 32 species or more
      {177, 2, 6, 1, 1, 0, 31, 2147483647},  // 2^32 held at the largest count
  };
  for (const Case& c : cases)
    EXPECT_EQ(announced_derived_estimates(c.type, c.G, c.T, c.S, c.P, c.licovs, c.species), c.want)
        << "data type " << c.type;
}
