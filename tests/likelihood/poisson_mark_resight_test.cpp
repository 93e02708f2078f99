// Poisson mark-resight: the objective of data sets read as the program reads
// them against the likelihood written out in the test (a grid over the
// random effect and every path of the hidden states), the sums over all
// histories where the model makes them one, certain histories, the random
// effect at any sigma, and the objective at 1 and 8 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "estimate/model_fixture.h"
#include "input/data_set.h"
#include "likelihood/poisson_mark_resight_oracle.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
namespace po = pmr_oracle;

namespace {

using vorl_test::expit;

struct Form {
  const char* etype;
  int dattyp;
  bool with_r, zero_inflated, within;
};
const Form forms[] = {
    {"poissonmr", 115, false, false, true},          {"unidpoissonmr", 160, true, false, true},
    {"poissonmracross", 172, false, false, false},   {"unidpoissonmracross", 173, true, false, false},
    {"ziunidpoissonmrwithin", 171, true, true, true}, {"ziunidpoissonmracross", 174, true, true, false},
};

// Three primaries; gaps, "-0" after the last accounted primary, ".." after
// it, and animals lost on capture (a negative frequency; the data reader
// takes it so where the first cell ends in "0").
const po::Study study = {
    {{"01", "02", "+0"}, 5}, {{"03", "04", "01"}, 3}, {{"+0", "01", "-0"}, 4}, {{"-0", "02", "03"}, 2},
    {{"06", "-0", "01"}, 2}, {{"02", "01", ".."}, 2}, {{"+0", "+0", "+0"}, 3}, {{"..", "01", "-0"}, 1},
    {{"05", "..", "02"}, 1}, {{"+0", "03", "-0"}, -1}, {{"-0", "-0", "02"}, 2},
};
// The same without losses (marks known must match the animals tallied).
const po::Study kept = [] {
  po::Study s;
  for (const auto& r : study)
    if (r.n > 0) s.push_back(r);
  return s;
}();

const po::Counts counts = {{12, 15, 9}, {2, 1, 3}};

// With a covariate (unused by the model), every record stays one of its own.
std::string chmatrix(const Form& f, const po::Study& s, const std::vector<double>& known, bool covariate = false) {
  std::string t = "proc chmatrix occasions=3 groups=1 hist=" + std::to_string(s.size()) +
                  (covariate ? " icovar=1" : "") + " etype=" + f.etype + ";\n";
  if (covariate) t += " icovariates x;\n";
  t += " unmarked seen group=1;\n 12 15 9;\n marked unidentified group=1;\n 2 1 3;\n";
  if (!known.empty()) t += " known marks group=1;\n " + std::to_string(known[0]) + " " + std::to_string(known[1]) +
                           " " + std::to_string(known[2]) + ";\n";
  int i = 0;
  for (const auto& r : s)
    t += " " + r.cells[0] + r.cells[1] + r.cells[2] + " " + std::to_string(static_cast<int>(r.n)) +
         (covariate ? " " + std::to_string(i++ % 5) : "") + ";\n";
  return t;
}

// alpha by occasion, sigma, U, r, w, g, Phi and Gamma'' by interval,
// Gamma'; one beta each, in that order.
struct Model {
  std::string text;
  int betas;
};
Model model_of(const Form& f) {
  std::string t = "proc estimate link=logit;\n model={m};\n";
  int b = 1;
  auto pim = [&](const std::string& name, const std::string& shape, int width) {
    t += " group=1 " + name + " " + shape + " " + (width > 1 ? "time=" : "constant=") + std::to_string(b) + ";\n";
    b += width;
  };
  pim("alpha", "rows=1 cols=3 square", 3);
  pim("sigma", "rows=1 cols=3 square", 1);
  pim("U", "rows=1 cols=3 square", 1);
  if (f.with_r) pim("r", "rows=1 cols=3 square", 1);
  if (f.zero_inflated) {
    pim("w", "rows=1 cols=3 square", 1);
    pim("g", "rows=1 cols=3 square", 1);
  }
  pim("Phi", "rows=2 cols=2 triang", 2);
  pim("Gamma''", "rows=2 cols=2 triang", 2);
  // Gamma' beside Gamma'' in the zero-inflated forms, one column to the left
  // in the others.
  pim("Gamma'", f.zero_inflated ? "rows=2 cols=2 triang" : "rows=1 cols=1 triang", 1);
  const int n = b - 1;
  t += " design matrix constraints=" + std::to_string(n) + " covariates=" + std::to_string(n) + " identity;\n";
  return {t, n};
}

// The parameters of the betas, as the model above lays them out.
po::Params params_of(const Form& f, const std::vector<double>& b) {
  po::Params p;
  std::size_t i = 0;
  for (int j = 0; j < 3; ++j) p.alpha.push_back(std::exp(b[i++]));
  const double sigma = std::exp(b[i++]), U = std::exp(b[i++]);
  p.sigma.assign(3, sigma);
  p.U.assign(3, U);
  if (f.with_r) p.r.assign(3, expit(b[i++]));
  if (f.zero_inflated) {
    p.w = expit(b[i++]);
    p.g = expit(b[i++]);
  }
  p.phi = {expit(b[i]), expit(b[i + 1])};
  i += 2;
  p.gamma2 = {expit(b[i]), expit(b[i + 1])};
  i += 2;
  p.gamma1.assign(2, expit(b[i]));
  return p;
}

double oracle_m2ll(const Form& f, const po::Study& s, const po::Params& p, const po::Tallies& t) {
  input::DataSet data_set;  // the study's dimensions
  model::Model model_;        // the model: its PIMs
  model_.data_set = &data_set;
  ChprobContext ctx{.model = &model_, .data = &data_set};
  double ll = 0;
  for (const auto& r : s) {
    const double P = f.zero_inflated ? po::zero_inflated_probability(r.cells, p, t, f.within)
                                     : po::history_probability(r.cells, p, t, f.within, r.n < 0);
    ll += std::fabs(r.n) * std::log(P);
  }
  return -2 * (ll + po::counts_loglik(p, t, counts));
}

// The marks known that the data reader accepts: the animals accounted for,
// or in the zero-inflated forms every animal with a count.
std::vector<double> marks_of(const Form& f, const po::Study& s) {
  std::vector<double> K(3, 0.0);
  for (const auto& r : s)
    for (std::size_t j = 0; j < 3; ++j)
      if (r.cells[j] != ".." && (f.zero_inflated || r.cells[j] != "-0")) K[j] += r.n;
  return K;
}

class PoissonMarkResight : public vorl_test::ModelTest {
 protected:
  std::vector<double> betas(int n) {
    std::vector<double> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = 0.3 - 0.17 * i + 0.05 * (i % 3);
    return b;
  }
};

TEST_F(PoissonMarkResight, ObjectiveEqualsTheLikelihoodWrittenOut) {
  for (const Form& f : forms) {
    for (int known : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(f.etype) + (known == 2   ? " marks known"
                                           : known == 1 ? " lost on capture"
                                           : known == 3 ? " unequal intervals"
                                                        : " marks not known"));
      po::Study s = known != 1 ? kept : study;
      // Across primaries with marks not known, the chance of being accounted
      // for is c*/n* (1 - e^-rate) capped at 1: a kink in the rate that no
      // quadrature integrates closely. Without "+0", c* = n* and the cap is
      // never reached.
      if (!f.within && known != 2)
        for (auto& r : s)
          for (auto& c : r.cells)
            if (c == "+0") c = "-0";
      std::vector<double> K;
      if (known == 2) K = marks_of(f, s);
      const Model m = model_of(f);
      std::string data = chmatrix(f, s, K);
      // Survival over an interval of length t is Phi^t.
      if (known == 3) data.insert(data.find('\n') + 1, " time intervals 2 0.5;\n");
      model(data + m.text);
      const std::vector<double> b = betas(m.betas);
      po::Params p = params_of(f, b);
      if (known == 3) {
        ASSERT_EQ(data_set.timint(1), 2.0f);
        p.interval = {2.0, 0.5};
      }
      const po::Tallies t = po::tallies_of(s, known == 2 ? K : std::vector<double>{0, 0, 0});
      const double want = oracle_m2ll(f, s, p, t);
      EXPECT_TRUE(vorl_test::near(objective(b), want, 1e-10)) << want;
    }
  }
}

// Every history a data set could hold, with counts up to 15 (the rest of the
// tail is below 1e-14 at the rates of the test, alpha 0.5 and sigma 0.3).
std::vector<std::vector<Cell2>> histories_over(const std::vector<std::string>& cells) {
  std::vector<std::vector<Cell2>> all{{}};
  for (int j = 0; j < 3; ++j) {
    std::vector<std::vector<Cell2>> next;
    for (const auto& h : all)
      for (const auto& c : cells) {
        auto e = h;
        e.push_back(make_cell(c));
        next.push_back(e);
      }
    all.swap(next);
  }
  return all;
}
std::vector<std::string> counts_to_15() {
  std::vector<std::string> c;
  for (int y = 1; y <= 15; ++y) c.push_back(std::string(1, static_cast<char>('0' + y / 10)) + static_cast<char>('0' + y % 10));
  return c;
}

// Marks known: every animal present is accounted for, so the histories from
// their first accounted primary on sum to one (a zero is "+0", an animal not
// accounted for "-0"). Zero-inflated, marks not known: every history, one
// code for a zero, sums to one.
TEST_F(PoissonMarkResight, HistoriesSumToOne) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.etype);
    const po::Study s = {{{"+0", "+0", "+0"}, 5}};
    const std::vector<double> K = f.zero_inflated ? std::vector<double>{} : std::vector<double>{5, 5, 5};
    const Model m = model_of(f);
    model(chmatrix(f, s, K) + m.text);
    std::vector<double> b = betas(m.betas);
    b[0] = b[1] = b[2] = std::log(0.5);  // alpha
    b[3] = std::log(0.3);                 // sigma
    objective(b);
    std::vector<std::string> cells = counts_to_15();
    cells.push_back("+0");
    if (!f.zero_inflated) cells.push_back("-0");
    std::map<int, double> by_first;
    for (const auto& h : histories_over(cells)) {
      int first = 0;
      for (int j = 0; j < 3 && first == 0; ++j)
        if (h[static_cast<std::size_t>(j)] != make_cell("-0")) first = j + 1;
      if (first == 0) continue;
      by_first[f.zero_inflated ? 0 : first] += model_.routines.chprob(ctx, h, 1, 1, 0, parm.data()).p;
    }
    EXPECT_EQ(by_first.size(), f.zero_inflated ? 1u : 3u);
    for (const auto& [first, sum] : by_first) EXPECT_NEAR(sum, 1.0, 1e-12) << "first accounted " << first;
  }
}

TEST_F(PoissonMarkResight, HistoriesOfUnsampledPrimariesOnlyAreCertain) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.etype);
    const Model m = model_of(f);
    model(chmatrix(f, study, {}) + m.text);
    objective(betas(m.betas));
    const std::vector<Cell2> none(3, make_cell(".."));
    for (int lost : {0, 1}) {
      const ChprobResult r = model_.routines.chprob(ctx, none, 1, 1, lost, parm.data());
      EXPECT_EQ(r.p, 1.0);
      EXPECT_EQ(r.logp, 0.0);
    }
  }
}

// Nothing jumps at sigma = 7.5, and alpha still counts beyond it.
TEST_F(PoissonMarkResight, LargeSigmaKeepsTheRandomEffect) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.etype);
    const Model m = model_of(f);
    model(chmatrix(f, study, {}) + m.text);
    objective(betas(m.betas));
    const int sigma = model_.pims(2, 1, 1, 1).pimrows(1).col(1), alpha = model_.pims(1, 1, 1, 1).pimrows(1).col(1);
    for (const auto& r : study) {
      std::vector<Cell2> h;
      for (const auto& c : r.cells) h.push_back(make_cell(c));
      auto p_at = [&](double s, double a) {
        parm(sigma) = s;
        parm(alpha) = a;
        return model_.routines.chprob(ctx, h, 1, 1, 0, parm.data()).p;
      };
      const double below = p_at(7.5 - 1e-9, 1.0), above = p_at(7.5 + 1e-9, 1.0);
      EXPECT_NEAR(below, above, 1e-6 * std::max(below, 1e-300));
      if (h[0] != make_cell("..") && h[0] != make_cell("-0") && h[0] != make_cell("+0"))
        EXPECT_NE(p_at(8.0, 0.5), p_at(8.0, 2.0));
    }
  }
}

// The zero-inflated form within primaries at sigma 0 is the plain Poisson
// count in every primary, as is the form across primaries.
TEST_F(PoissonMarkResight, ZeroInflatedFormsAgreeWithoutSpread) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  std::vector<double> p171, p174;
  for (const Form& f : forms) {
    if (!f.zero_inflated) continue;
    const Model m = model_of(f);
    model(chmatrix(f, study, {}) + m.text);
    objective(betas(m.betas));
    parm(model_.pims(2, 1, 1, 1).pimrows(1).col(1)) = 0.0;
    for (const auto& r : study) {
      std::vector<Cell2> h;
      for (const auto& c : r.cells) h.push_back(make_cell(c));
      (f.dattyp == 171 ? p171 : p174).push_back(model_.routines.chprob(ctx, h, 1, 1, 0, parm.data()).p);
    }
  }
  ASSERT_EQ(p171.size(), p174.size());
  for (std::size_t i = 0; i < p171.size(); ++i) EXPECT_NEAR(p171[i], p174[i], 1e-13 * p171[i]) << i;
}

// Individual covariates: alpha and U depend on each animal's covariate, and
// the sighting terms take frequency-weighted means over the animals with a
// count at the occasion.
TEST_F(PoissonMarkResight, ObjectiveWithIndividualCovariates) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  const std::vector<double> xs = {-1.0, 0.5, 1.5, 0.0, -0.5, 2.0, 1.0, -1.5, 0.25, 0.75, 1.25};
  for (const Form& f : forms) {
    if (!f.within) continue;  // the terms are the same for the forms across primaries
    for (bool known : {false, true}) {
      SCOPED_TRACE(std::string(f.etype) + (known ? " marks known" : ""));
      const po::Study& s = kept;
      std::vector<double> K;
      if (known) K = marks_of(f, s);
      std::string data = chmatrix(f, s, K, true);
      // The covariate of record i is xs[i] rather than the default cycle.
      std::string text;
      std::size_t i = 0, at = 0;
      for (std::size_t line = data.find(";\n", at); line != std::string::npos; line = data.find(";\n", at)) {
        std::string l = data.substr(at, line - at);
        if (l.size() > 8 && l[0] == ' ' && (std::isdigit(static_cast<unsigned char>(l[1])) || l[1] == '+' ||
                                             l[1] == '-' || l[1] == '.') && l.find(' ', 1) == 7) {
          l = l.substr(0, l.rfind(' ')) + " " + std::to_string(xs[i++]);
        }
        text += l + ";\n";
        at = line + 2;
      }
      ASSERT_EQ(i, s.size());
      Model m = model_of(f);
      // alpha of occasion 1 and U with a covariate slope: two more betas.
      const int n = m.betas + 2;
      std::string design = " design matrix constraints=" + std::to_string(m.betas) + " covariates=" + std::to_string(n) + ";\n";
      for (int r = 1; r <= m.betas; ++r) {
        for (int c = 1; c <= n; ++c) {
          std::string cell = c == r ? "1" : "0";
          if ((r == 1 && c == m.betas + 1) || (r == 5 && c == m.betas + 2)) cell = "x";
          design += " " + cell;
        }
        design += ";\n";
      }
      m.text = m.text.substr(0, m.text.find(" design matrix")) + design;
      model(text + m.text);
      ASSERT_EQ(model_.licovs, 1);
      std::vector<double> b = betas(n);
      b[static_cast<std::size_t>(n - 2)] = 0.3;
      b[static_cast<std::size_t>(n - 1)] = -0.2;
      const po::Tallies t = po::tallies_of(s, known ? K : std::vector<double>{0, 0, 0});
      auto params = [&](std::size_t r) {
        po::Params p = params_of(f, b);
        p.alpha[0] *= std::exp(b[static_cast<std::size_t>(n - 2)] * xs[r]);
        for (double& u : p.U) u *= std::exp(b[static_cast<std::size_t>(n - 1)] * xs[r]);
        return p;
      };
      double ll = 0;
      for (std::size_t r = 0; r < s.size(); ++r) {
        const po::Params p = params(r);
        ll += s[r].n * std::log(f.zero_inflated ? po::zero_inflated_probability(s[r].cells, p, t, true)
                                                : po::history_probability(s[r].cells, p, t, true));
      }
      ll += po::counts_loglik_covariates(s, params, t, counts, f.zero_inflated);
      EXPECT_TRUE(vorl_test::near(objective(b), -2 * ll, 1e-10));
    }
  }
}

// The model of model_of with a real of its own in every cell of every PIM,
// so that a declaration that leaves out a cell's real, a row of Phi or the
// Gammas included, shows.
Model every_cell_its_own(const Form& f) {
  std::string t = "proc estimate link=logit;\n model={cells};\n";
  int b = 1;
  auto next = [&b] { return " " + std::to_string(b++); };
  auto row = [&](const std::string& name) {
    t += " group=1 " + name + " rows=1 cols=3 square;\n";
    t += next() + next() + next() + ";\n";
  };
  auto triangle = [&](const std::string& name) {
    t += " group=1 " + name + " rows=2 cols=2 triang;\n";
    t += next() + next() + ";\n";
    t += next() + ";\n";
  };
  row("alpha");
  row("sigma");
  row("U");
  if (f.with_r) row("r");
  if (f.zero_inflated) {
    row("w");
    row("g");
  }
  triangle("Phi");
  triangle("Gamma''");
  if (f.zero_inflated) {
    triangle("Gamma'");
  } else {
    t += " group=1 Gamma' rows=1 cols=1 triang;\n" + next() + ";\n";
  }
  const int n = b - 1;
  t += " design matrix constraints=" + std::to_string(n) + " covariates=" + std::to_string(n) + " identity;\n";
  return {t, n};
}

// A record's probability moves with the reals its declaration lists alone:
// every other real moved, singly and all at once, leaves it unchanged to the
// bit, for every history over the form's cells, lost on capture or not,
// with the marks known at some primaries and not at others, and without
// quadrature nodes.
TEST_F(PoissonMarkResight, ResultsDependOnTheDeclaredRealsAlone) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  const std::vector<std::vector<double>> known = {{0, 0, 0}, {5, 0, 5}, {0, 5, 0}, {5, 5, 5}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.etype);
    const Model m = every_cell_its_own(f);
    model(chmatrix(f, study, {}) + m.text);
    objective(betas(m.betas));
    const ChprobReadsFn reads = model_.routines.reads;
    ASSERT_NE(reads, nullptr);
    const int nreals = static_cast<int>(parm.extent());
    const int nodes = data_set.nodes;
    int moved = 0;
    const std::vector<std::string> cells =
        f.zero_inflated ? std::vector<std::string>{"..", "00", "*0", "03"} : std::vector<std::string>{"..", "-0", "+0", "02"};
    for (int nodes_now : {nodes, 0})
      for (const auto& K : known) {
        data_set.nodes = nodes_now;
        for (int j = 1; j <= 3; ++j) data_set.markknwn(j, 1) = K[static_cast<std::size_t>(j - 1)];
        for (const auto& h : histories_over(cells))
          for (int lost : {0, 1}) {
            std::string text;
            for (const Cell2& c : h) text += std::string{c[0], c[1]} + " ";
            SCOPED_TRACE(text + "known " + std::to_string(K[0]) + std::to_string(K[1]) + std::to_string(K[2]) +
                         " lost " + std::to_string(lost) + " nodes " + std::to_string(nodes_now));
            std::vector<int> listed(static_cast<std::size_t>(nreals) * 8);
            const int count = reads(ctx, h, 1, lost, listed);
            ASSERT_LE(count, static_cast<int>(listed.size()));
            std::vector<bool> read(static_cast<std::size_t>(nreals) + 1, false);
            for (int k = 0; k < count; ++k) {
              const int real = listed[static_cast<std::size_t>(k)];
              ASSERT_TRUE(real >= 1 && real <= nreals) << real;
              read[static_cast<std::size_t>(real)] = true;
            }
            const ChprobResult base = model_.routines.chprob(ctx, h, 1, 1, lost, parm.data());
            auto unchanged = [&](const std::string& what) {
              const ChprobResult r = model_.routines.chprob(ctx, h, 1, 1, lost, parm.data());
              EXPECT_EQ(std::memcmp(&r.p, &base.p, sizeof(double)), 0) << what;
              EXPECT_EQ(std::memcmp(&r.logp, &base.logp, sizeof(double)), 0) << what;
            };
            std::vector<double> kept(static_cast<std::size_t>(nreals));
            for (int q = 1; q <= nreals; ++q) kept[static_cast<std::size_t>(q - 1)] = parm(q);
            for (int q = 1; q <= nreals; ++q) {
              if (read[static_cast<std::size_t>(q)]) continue;
              parm(q) = kept[static_cast<std::size_t>(q - 1)] * 0.5 + 0.2;
              unchanged("real " + std::to_string(q) + " moved");
              parm(q) = kept[static_cast<std::size_t>(q - 1)];
              ++moved;
            }
            for (int q = 1; q <= nreals; ++q)
              if (!read[static_cast<std::size_t>(q)]) parm(q) = 1.0 - kept[static_cast<std::size_t>(q - 1)];
            unchanged("every real not listed moved");
            for (int q = 1; q <= nreals; ++q) parm(q) = kept[static_cast<std::size_t>(q - 1)];
          }
      }
    data_set.nodes = nodes;
    EXPECT_GT(moved, 0);  // the declaration leaves some reals out
  }
}

TEST_F(PoissonMarkResight, SameObjectiveFromOneAndEightThreads) {
  // Enough records for several chunks of the history sum.
  po::Study many;
  for (int k = 0; k < 60; ++k)
    for (const auto& r : study) many.push_back(r);
  for (const Form& f : forms) {
    SCOPED_TRACE(f.etype);
    const Model m = model_of(f);
    std::string data = chmatrix(f, many, {}, true);
    model(data + m.text);
    const std::vector<double> b = betas(m.betas);
    omp_set_num_threads(1);
    const double one = objective(b);
    omp_set_num_threads(8);
    const double eight = objective(b);
    omp_set_num_threads(1);
    EXPECT_EQ(std::memcmp(&one, &eight, sizeof(double)), 0) << one << " " << eight;
  }
}

}  // namespace
