// The report of an MCMC run in the listing and in the summary file: the
// start of each chain, the run-length table, the tables of the sampled and
// real parameters with their percentile and HPD tables, DIC and WAIC, the
// comparison of the chains, the covariate note and the closing lines; and the
// summary file's life.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "estimate/live_study.h"
#include "sampling/draws.h"
#include "sampling/gibbsit.h"
#include "sampling/summary_file.h"
#include "support/job.h"
#include "support/near.h"

using vorl_test::near;
namespace sf = summary_file;

namespace {

struct Job {
  vorl_test::RunResult result;
  std::string listing, dir;
  std::vector<std::string> lines;
};

Job run(const std::string& name, const std::string& input) {
  Job r;
  r.dir = vorl_test::fresh_dir("report_" + name);
  vorl_test::write_file(r.dir + "/job.inp", input);
  r.result = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, r.dir);
  r.listing = vorl_test::read_file(r.dir + "/job.lst");
  r.lines = sf::lines_of(r.listing);
  return r;
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// A table row of the listing: its number, its label (columns 7 to 26, or to
// 36) and its 14-character number fields from column 29 (or 39), two apart.
struct Row {
  int number = 0;
  std::string label;
  std::vector<std::string> numbers;
};

bool is_row(const std::string& line) {
  return line.size() > 6 && line[5] == ':' && line[4] >= '0' && line[4] <= '9' && line[0] == ' ';
}

Row row_of(const std::string& line, int fields, bool derived = false) {
  Row r;
  r.number = std::stoi(line.substr(1, 4));
  const std::size_t width = derived ? 30 : 20;
  r.label = line.substr(6, width);
  for (int f = 0; f < fields; ++f) r.numbers.push_back(line.substr(6 + width + 2 + 16 * static_cast<std::size_t>(f), 14));
  return r;
}

// The rows that follow the line equal to `heading` (the n-th such line,
// counted from 0), up to the first line that is not a row; a page header
// (an empty line and four lines from the form feed) may stand between two
// rows.
std::vector<std::string> rows_after(const std::vector<std::string>& lines, const std::string& heading, int nth = 0) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != heading || nth-- > 0) continue;
    std::size_t j = i + 1;
    while (j < lines.size() && !is_row(lines[j])) ++j;  // the header and rule lines
    while (j < lines.size()) {
      if (lines[j].empty() && j + 1 < lines.size() && !lines[j + 1].empty() && lines[j + 1][0] == '\f') {
        j += 5;
      } else if (is_row(lines[j])) {
        rows.push_back(lines[j++]);
      } else {
        break;
      }
    }
    break;
  }
  return rows;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string time_pims =
    " group=1 Phi rows=4 cols=4 triang;\n 1 2 3 4;\n 2 3 4;\n 3 4;\n 4;\n"
    " group=1 p rows=4 cols=4 triang constant=5;\n design matrix constraints=5 covariates=5 identity;\n";

std::string dashes(std::size_t n) { return std::string(n, '-'); }

}  // namespace

TEST(McmcReport, ChainsInTheListingAndTheSummaryFile) {
  // {Phi(t)p(.)} with the four survival logits under one hyperdistribution,
  // two chains, the run-length table and a beta label of 30 characters.
  const std::string label30 = "survival of the first interval";
  ASSERT_EQ(label30.size(), 30u);
  const int n = 200;
  const Job r = run("chains", live_study::data_section() +
                                  "proc estimate link=logit mcmc seed=8 samples=200 tunein=100 burnin=50 numseries=2 "
                                  "gibbsit mcmccsvfile=lay.csv;\n model={Phi(t)p(.)};\n" +
                                  time_pims +
                                  " hyperdistributions means=1 sigmas=1;\n mu(1) = 0.5 1 0 2;\n sigma(1) = 0.5 1 3 2;\n"
                                  " beta(1) = mu(1) sigma(1);\n beta(2) = mu(1) sigma(1);\n beta(3) = mu(1) sigma(1);\n"
                                  " beta(4) = mu(1) sigma(1);\n beta(5) = 0 2;\n blabel(1)=" +
                                  label30 + ";\nproc stop;\n");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const int k = 7, nlogit = 5;
  const auto records = draws::read(r.dir + "/MCMC.BIN");
  ASSERT_EQ(records.size(), 2u * n);
  // The draws of field f (0-based) in chain c (1-based).
  auto chain_draws = [&](int c, std::size_t f) {
    std::vector<double> x;
    for (int t = 0; t < n; ++t) x.push_back(records[static_cast<std::size_t>((c - 1) * n + t)].at(f));
    return x;
  };
  const auto blocks = sf::blocks(vorl_test::read_file(r.dir + "/lay.csv"));
  ASSERT_EQ(blocks.size(), 4u);
  const std::string labels[] = {label30.substr(0, 20), "beta 2", "beta 3", "beta 4", "beta 5", "mu(1)", "sigma(1)",
                                "-2log Likelihood"};

  const std::string rule_line = " " + dashes(110);
  for (int c = 1; c <= 2; ++c) {
    // The start of the chain's report.
    std::size_t at = 0;
    for (int seen = 0; at < r.lines.size(); ++at)
      if (r.lines[at] == rule_line && ++seen == c) break;
    ASSERT_LT(at + 2, r.lines.size());
    EXPECT_EQ(r.lines[at + 1], " Markov Chain Number " + std::to_string(c));

    // The run-length table: two rows per sampled quantity, each the
    // diagnostic of that quantity's draws in this chain.
    EXPECT_EQ(trim(r.lines[at + 2]), "Sampling Requirements for Parameters of {Phi(t)p(.)}");
    EXPECT_EQ(r.lines[at + 3], " Parameter                  Quantile*  Burn-In Samples  Samples to Keep  "
                               "Skip for Indep.  Skip for 1st Order MC");
    EXPECT_EQ(r.lines[at + 4], " " + dashes(25) + "  " + dashes(9) + "  " + dashes(15) + "  " + dashes(15) + "  " +
                                   dashes(15) + "  " + dashes(21));
    for (int i = 1; i <= k; ++i)
      for (int h = 0; h < 2; ++h) {
        const std::string& line = r.lines[at + 4 + static_cast<std::size_t>(2 * i - 1 + h)];
        const double q = h == 0 ? 0.025 : 0.975;
        const auto g = gibbsit::gibbmain(chain_draws(c, 3 + k + static_cast<std::size_t>(i) - 1), q, 0.0125, 0.95, 0.001);
        char expected[200];
        if (g.code == gibbsit::ok)
          std::snprintf(expected, sizeof expected, "%4d:%-20s   %5.3f   %10d       %10d       %10d       %10d", i,
                        labels[i - 1].c_str(), q, g.burn_in, g.keep, g.k0, g.k1);
        else
          std::snprintf(expected, sizeof expected, "%4d:%-20s   %5.3f   %10s       %10s       %10s       %10s", i,
                        labels[i - 1].c_str(), q, "n/a", "n/a", "n/a", "n/a");
        EXPECT_EQ(line, " " + std::string(expected)) << "chain " << c << " quantity " << i;
      }
    EXPECT_EQ(r.lines[at + 5 + 2 * k], " *The quantile is to be estimated to within 0.0125 with probability 0.95.");

    // The table of the sampled quantities, and its row in the summary file.
    const sf::Block& csv = blocks[static_cast<std::size_t>(2 * (c - 1))];
    EXPECT_EQ(csv.title, "LOGIT Link Function Parameters of {Phi(t)p(.)} Chain " + std::to_string(c));
    EXPECT_EQ(csv.header,
              "Index,Parameter,Mean,Standard Dev.,Median,Mode,Jumps(%),Jump Size,2.5th Percntile,5th Percntile,"
              "10th Percntile,20th Percntile,80th Percntile,90th Percntile,95th Percntile,97.5th Percntile,"
              "80% Lower CI,80% Upper CI,90% Lower CI,90% Upper CI,95% Lower CI,95% Upper CI,");
    ASSERT_EQ(csv.lines.size(), static_cast<std::size_t>(k + 1 + 3));
    const std::string heading = "                      LOGIT Link Function Parameters of {Phi(t)p(.)}";
    const auto rows = rows_after(r.lines, heading, c - 1);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(k + 1));
    for (int i = 1; i <= k + 1; ++i) {
      const Row row = row_of(rows[static_cast<std::size_t>(i - 1)], 4);
      const auto& f = csv.lines[static_cast<std::size_t>(i - 1)];
      EXPECT_EQ(row.number, i);
      EXPECT_EQ(trim(row.label), labels[i - 1]);
      // The summary file holds a beta label whole, the listing 20 characters.
      EXPECT_EQ(f[1], i == 1 ? label30 : labels[i - 1]);
      EXPECT_EQ(f[0], i <= k ? std::string(10 - std::to_string(i).size(), ' ') + std::to_string(i) : "");
      for (int s = 0; s < 4; ++s) EXPECT_EQ(row.numbers[static_cast<std::size_t>(s)], f[static_cast<std::size_t>(2 + s)]);
      const auto x = chain_draws(c, 3 + k + static_cast<std::size_t>(i) - 1);
      EXPECT_TRUE(near(std::stod(f[2]), sf::mean(x), 1e-6, 1e-7)) << i;
      EXPECT_TRUE(near(std::stod(f[3]), sf::sd(x), 1e-6, 1e-7)) << i;
      if (i > k) continue;
      // Jumps(%): the share of the sweeps after burn-in whose proposal was
      // accepted. Every sweep is stored; a draw that differs from the one
      // before was accepted, and the first draw's own sweep is unknown.
      // (A standard deviation is recomputed from its precision on a
      // rejection too, so a change in the last bits is no move.)
      int moves = 0;
      for (int t = 1; t < n; ++t) {
        const double now = x[static_cast<std::size_t>(t)], before = x[static_cast<std::size_t>(t - 1)];
        moves += std::fabs(now - before) > 1e-12 * std::fabs(before);
      }
      const double jumps = std::stod(rows[static_cast<std::size_t>(i - 1)].substr(90, 10));
      EXPECT_GE(jumps, 100.0 * moves / n - 0.05) << i;
      EXPECT_LE(jumps, 100.0 * (moves + 1) / n + 0.05) << i;
      EXPECT_EQ(trim(f[6]), trim(rows[static_cast<std::size_t>(i - 1)].substr(90, 10)));
      EXPECT_EQ(trim(f[7]), trim(rows[static_cast<std::size_t>(i - 1)].substr(100, 10)));
      EXPECT_GT(std::stod(f[7]), 0.0);
    }
  }

  // The heading, column header and rule of the first table, and the DIC
  // and WAIC lines after it, in the listing and in the summary file.
  const std::string head =
      " Parameter                    Mean          Standard Dev.     Median          Mode          Jumps(%) Jump Size";
  EXPECT_EQ(count_of(r.listing, head + "\n " + dashes(25) + "  " + dashes(14) + "  " + dashes(14) + "  " + dashes(14) +
                                    "  " + dashes(14) + "  " + dashes(8) + " " + dashes(9) + "\n"),
            2u);
  for (const char* text : {"-2log Likelihood for means of beta estimates = ", "Penalty function 2*p_D for DIC = ",
                           "DIC = ", "WAIC = "})
    EXPECT_EQ(count_of(r.listing, "\n      " + std::string(text)), 2u) << text;
  for (int c = 0; c < 2; ++c) {
    const sf::Block& b = blocks[static_cast<std::size_t>(2 * c)];
    EXPECT_FALSE(std::isnan(sf::value_of(b, "DIC = ")));
    EXPECT_FALSE(std::isnan(sf::value_of(b, "WAIC = ")));
    EXPECT_TRUE(std::isnan(sf::value_of(b, "Penalty function 2*p_D for DIC = ")));  // not in the summary file
  }

  // The percentile and HPD tables of the first chain's sampled quantities
  // show the summary file's values.
  const std::string lower = " Parameter                  2.5th Percntile 5th Percntile   10th Percntile  20th Percntile  ";
  const std::string upper = " Parameter                  80th Percntile  90th Percntile  95th Percntile  97.5th Percntile  ";
  const std::string levels = std::string(28, ' ') +
                             "80% HPD Credibility Intervals   90% HPD Credibility Intervals   95% HPD Credibility Intervals   ";
  for (int part = 0; part < 3; ++part) {
    const auto rows = rows_after(r.lines, part == 0 ? lower : part == 1 ? upper : levels);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(k)) << part;
    for (int i = 1; i <= k; ++i) {
      const Row row = row_of(rows[static_cast<std::size_t>(i - 1)], part == 2 ? 6 : 4);
      const auto& f = blocks[0].lines[static_cast<std::size_t>(i - 1)];
      for (std::size_t s = 0; s < row.numbers.size(); ++s)
        EXPECT_EQ(row.numbers[s], f[(part == 0 ? 8 : part == 1 ? 12 : 16) + s]) << part << " " << i;
    }
  }
  EXPECT_NE(r.listing.find(levels + "\n Parameter" + std::string(18, ' ') + " Lower           Upper          " +
                           " Lower           Upper          " + " Lower           Upper          \n " + dashes(25) +
                           "  " + dashes(14) + "  " + dashes(14) + "  " + dashes(14) + "  " + dashes(14) + "  " +
                           dashes(14) + "  " + dashes(14) + "\n"),
            std::string::npos);

  // The real parameters of each chain, on a page of their own.
  for (int c = 1; c <= 2; ++c) {
    const sf::Block& csv = blocks[static_cast<std::size_t>(2 * c - 1)];
    EXPECT_EQ(csv.title, "Real Function Parameters of {Phi(t)p(.)} Chain " + std::to_string(c));
    ASSERT_EQ(csv.lines.size(), static_cast<std::size_t>(nlogit));
    const auto rows = rows_after(r.lines, "                         Real Function Parameters of {Phi(t)p(.)}", c - 1);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(nlogit));
    for (int i = 1; i <= nlogit; ++i) {
      const Row row = row_of(rows[static_cast<std::size_t>(i - 1)], 4);
      EXPECT_EQ(trim(row.label), "real " + std::to_string(i));
      const auto x = chain_draws(c, 4 + 2 * k + static_cast<std::size_t>(i) - 1);
      EXPECT_TRUE(near(std::stod(row.numbers[0]), sf::mean(x), 1e-6, 1e-7));
      EXPECT_TRUE(near(std::stod(row.numbers[2]), sf::median(x), 1e-6, 1e-7));
    }
  }

  // The comparison of the chains: W, B and R-hat of every sampled and real
  // quantity from the chains' stored draws, by their definitions.
  const std::string conv_head = " Parameter                    W               B               R-hat*       ";
  std::size_t at = 0;
  while (at < r.lines.size() && r.lines[at] != conv_head) ++at;
  ASSERT_LT(at + 16, r.lines.size());
  EXPECT_EQ(trim(r.lines[at - 1]), "Convergence Diagnostis for {Phi(t)p(.)}");
  EXPECT_EQ(r.lines[at + 1], " " + dashes(25) + "  " + dashes(14) + "  " + dashes(14) + "  " + dashes(14));
  EXPECT_EQ(r.lines[at + 2], " Beta Parameters");
  EXPECT_EQ(r.lines[at + 8], " Hyperdistribution Parameters");
  EXPECT_EQ(r.lines[at + 11], " Real Parameters");
  EXPECT_EQ(r.lines[at + 17], " *R-hat should be near 1 (<1.1) to provide useful estimates.");
  for (int i = 1; i <= k + nlogit; ++i) {
    const std::size_t line = at + 2 + static_cast<std::size_t>(i) + (i > 5 ? 1 : 0) + (i > k ? 1 : 0);
    const Row row = row_of(r.lines[line], 3);
    EXPECT_EQ(row.number, i > k ? i - k : i);
    const std::size_t field = i <= k ? 3 + k + static_cast<std::size_t>(i) - 1 : 4 + 2 * k + static_cast<std::size_t>(i - k) - 1;
    const auto a = chain_draws(1, field), b = chain_draws(2, field);
    const double ma = sf::mean(a), mb = sf::mean(b), va = sf::sd(a) * sf::sd(a), vb = sf::sd(b) * sf::sd(b);
    const double w = (va + vb) / 2, between = n * ((ma - mb) * (ma - mb) / 2), rhat = ((n - 1) * w + between) / n / w;
    EXPECT_TRUE(near(std::stod(row.numbers[0]), w, 1e-6, 1e-7)) << i;
    EXPECT_TRUE(near(std::stod(row.numbers[1]), between, 1e-6, 1e-7)) << i;
    EXPECT_TRUE(near(std::stod(row.numbers[2]), rhat, 1e-6, 1e-7)) << i;
  }

  // The closing lines.
  const std::string sas =
      "\n\n      SAS Macro Variable Values:\n"
      "      %let ncovs=5; * Number of beta estimates;\n"
      "      %let nmeans=1; * Number of mean estimates;\n"
      "      %let ndesigns=0; * Number of design matrix estimates;\n"
      "      %let nsigmas=1; * Number of sigma estimates;\n"
      "      %let nrhos=0; * Number of rho estimates;\n"
      "      %let nlogit=5; * Number of real estimates;\n"
      "      %let nderived=0; * Number of derived estimates;\n"
      "      %let MCMCfile='" + r.dir + "/MCMC.BIN'; * Name and path to the MCMC.BIN file;\n"
      "\n\n      R Variable Values:\n"
      "      ncovs <- 5; # Number of beta estimates\n"
      "      nmeans <- 1; # Number of mean estimates\n"
      "      ndesigns <- 0; # Number of design matrix estimates\n"
      "      nsigmas <- 1; # Number of sigma estimates\n"
      "      nrhos <- 0; # Number of rho estimates\n"
      "      nlogit <- 5; # Number of real estimates\n"
      "      nderived <- 0; # Number of derived estimates\n"
      "      filename <- \"" + r.dir + "/MCMC.BIN\"; # Name and path to the MCMC.BIN file\n"
      "\n\n      CSV Summary File:\n"
      "      " + r.dir + "/lay.csv\n";
  EXPECT_NE(r.listing.find(sas), std::string::npos) << r.listing.substr(r.listing.find("SAS Macro"));
}

TEST(McmcReport, OneChainWithoutOptions) {
  // One chain: no chain number, no run-length table, no comparison of
  // chains, no summary file.
  const Job r = run("one_chain", live_study::data_section() +
                                     "proc estimate link=logit mcmc seed=3 samples=40 tunein=5 burnin=5;\n"
                                     " model={Phi(t)p(.)};\n" + time_pims + "proc stop;\n");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_NE(r.listing.find("LOGIT Link Function Parameters of {Phi(t)p(.)}"), std::string::npos);
  for (const char* absent : {"Markov Chain Number", "Sampling Requirements", "Convergence Diagnostis", "CSV Summary File",
                             "Hyperdistribution"})
    EXPECT_EQ(r.listing.find(absent), std::string::npos) << absent;
  EXPECT_NE(r.listing.find("      %let nmeans=0; * Number of mean estimates;\n"), std::string::npos);
  // The summaries of each row go to the screen only.
  EXPECT_NE(r.result.err.find("{Phi(t)p(.)} Chain 1, Summarizing Parameter 6"), std::string::npos);
  EXPECT_NE(r.result.err.find("{Phi(t)p(.)} Chain 1, Summarizing Real Parameter 5"), std::string::npos);
  EXPECT_EQ(r.listing.find("Summarizing"), std::string::npos);
}

TEST(McmcReport, ClosingLinesNameTheFilesAndEachSummaryFileIsClosedWithItsRun) {
  // The sample file's name holds a backslash; the first model names a
  // summary file and the second does not: the second model's rows must not
  // reach the first model's file.
  const std::string data = live_study::data_section();
  const std::string dot = " model={Phi(.)p(.)};\n group=1 Phi rows=4 cols=4 triang constant=1;\n"
                          " group=1 p rows=4 cols=4 triang constant=2;\n design matrix constraints=2 covariates=2 identity;\n";
  const Job r = run("closing", data + "proc estimate link=logit mcmc seed=3 samples=40 tunein=5 burnin=5 "
                                      "mcmcfile=a\\b.bin mcmccsvfile=one.csv;\n" +
                                   dot + "proc estimate link=logit mcmc seed=4 samples=40 tunein=5 burnin=5;\n" + dot +
                                   "proc stop;\n");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_TRUE(std::filesystem::exists(r.dir + "/a\\b.bin"));
  EXPECT_NE(r.listing.find("      %let MCMCfile='" + r.dir + "/a\\b.bin'; * Name and path to the MCMC.BIN file;\n"),
            std::string::npos);
  EXPECT_NE(r.listing.find("      filename <- \"" + r.dir + "/a\\\\b.bin\"; # Name and path to the MCMC.BIN file\n"),
            std::string::npos);
  EXPECT_EQ(count_of(r.listing, "      CSV Summary File:\n      " + r.dir + "/one.csv\n"), 1u);
  const auto blocks = sf::blocks(vorl_test::read_file(r.dir + "/one.csv"));
  ASSERT_EQ(blocks.size(), 2u);  // the first model's beta and real blocks only
  EXPECT_EQ(blocks[0].lines.size(), 2u + 1 + 3);
}

TEST(McmcReport, ASummaryFileThatCannotBeWrittenStopsTheRun) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  const std::string dir = vorl_test::fresh_dir("report_full");
  std::filesystem::create_symlink("/dev/full", dir + "/full.csv");
  vorl_test::write_file(dir + "/job.inp", live_study::data_section() +
                                              "proc estimate link=logit mcmc seed=3 samples=40 tunein=5 burnin=5 "
                                              "mcmccsvfile=full.csv;\n model={Phi(t)p(.)};\n" +
                                              time_pims + "proc stop;\n");
  const auto r = vorl_test::run_vorl({"nocolor", "i=job.inp", "o=job.lst"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" ERROR -- Cannot write the MCMC summary file full.csv: No space left on device.\n"),
            std::string::npos)
      << r.err;
}

TEST(McmcReport, CovariateNote) {
  // logit(Phi) = b1 + b2 w; the first record's w is 1.5. Covariate names
  // are kept in upper case.
  const std::string histories = " 11010 12 1.5;\n 10000 30 -1;\n 01101 4 0.5;\n 11111 9 2;\n";
  const std::string model =
      " model={Phi(w)p(.)};\n group=1 Phi rows=4 cols=4 triang constant=1;\n"
      " group=1 p rows=4 cols=4 triang constant=2;\n design matrix constraints=2 covariates=3;\n 1 w 0;\n 0 0 1;\n";
  const std::string row_head = "          Variable   Value         ";
  struct Case {
    const char* options;  // of PROC CHMATRIX
    const char* statement;
    std::string heading, columns, rule, row;
  } cases[] = {
      {"", "", "      Following estimates based on unstandardized individual covariate values:", row_head,
       "          ---------  ------------- ", "          W           1.5000000    "},
      {"", " icvalues=2.5;\n", " Following estimates based on user-specified individual covariate values not standardized:",
       row_head, "          ---------  ------------- ", "          W           2.5000000    "},
      {" icmeans standardize", "", "      Following estimates based on standardized individual covariate values:",
       row_head + "Mean          SD           ", "          ---------  ------------- ------------- -------------",
       "          W          0.0            "},
      {" standardize", " icvalues=2.5;\n",
       " Following estimates based on user-specified individual covariate values that were standardized:",
       row_head + "Mean          SD           ", "          ---------  ------------- ------------- -------------",
       "          W          "},
  };
  int number = 0;
  for (const Case& c : cases) {
    const Job r = run("covariates_" + std::to_string(++number),
                      "proc chmatrix occasions=5 groups=1 hist=4 icovar=1 etype=live" + std::string(c.options) +
                          ";\n icovariates w;\n" + histories +
                          "proc estimate link=logit mcmc seed=3 samples=40 tunein=5 burnin=5;\n" + model + c.statement +
                          "proc stop;\n");
    ASSERT_EQ(r.result.status, 0) << c.options << r.result.err;
    const std::string note = "\n\n" + c.heading + "\n" + c.columns + "\n" + c.rule + "\n" + c.row;
    EXPECT_NE(r.listing.find(note), std::string::npos) << number << "\n" << r.listing.substr(r.listing.find("95% HPD"), 1500);
  }
}

TEST(McmcReport, AHistoryNoDrawAllowsCountsAtTheFloorOfWaic) {
  // Capture is certain (p fixed at 1), so the history 101 cannot happen: its
  // probability is 0 in every draw. WAIC stays finite, the cell counting at
  // the log of the smallest normal double, and the listing says so.
  const Job r = run("waic_floor", "proc chmatrix occasions=3 groups=1 hist=3 etype=live;\n 111 5;\n 101 2;\n 110 3;\n"
                                  "proc estimate link=logit mcmc seed=6 samples=100 tunein=20 burnin=5 mcmccsvfile=w.csv;\n"
                                  " model={Phi(.)p(1)};\n group=1 Phi rows=2 cols=2 triang constant=1;\n"
                                  " group=1 p rows=2 cols=2 triang constant=2;\n"
                                  " design matrix constraints=2 covariates=1;\n 1;\n 0;\n fixed=1;\n parm(2)=1;\n"
                                  " hyperdistributions;\n beta(1) = 0 1.5;\nproc stop;\n");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_NE(r.listing.find("  * *  WARNING  * *   WAIC: 1 of the observed cells have probability 0 in every stored draw "
                           "of chain 1; each counts at the log of the smallest normal double. \n"),
            std::string::npos);
  const auto records = draws::read(r.dir + "/MCMC.BIN");
  ASSERT_EQ(records.size(), 100u);
  const double floor_log = std::log(2.2250738585072014e-308);
  // Record: chain, sweep, share, ratio, beta, objective, Phi, p.
  double s111 = 0, s110 = 0, l111 = 0, l110 = 0, q111 = 0, q110 = 0;
  for (const auto& rec : records) {
    const double phi = rec[6];
    const double a = std::log(phi * phi), b = std::log(phi * (1 - phi));
    s111 += phi * phi;
    s110 += phi * (1 - phi);
    l111 += a;
    l110 += b;
    q111 += a * a;
    q110 += b * b;
  }
  const double n = 100;
  const double waic = -2 * (5 * std::log(s111 / n) + 2 * floor_log + 3 * std::log(s110 / n)) +
                      2 * (5 * (q111 / n - (l111 / n) * (l111 / n)) + 3 * (q110 / n - (l110 / n) * (l110 / n)));
  const auto blocks = sf::blocks(vorl_test::read_file(r.dir + "/w.csv"));
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(std::isfinite(sf::value_of(blocks[0], "WAIC = ")));
  EXPECT_TRUE(near(sf::value_of(blocks[0], "WAIC = "), waic, 1e-6));
}
