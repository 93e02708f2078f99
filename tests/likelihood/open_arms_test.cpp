// The arms of the open-population models seen by live recaptures, against a
// model of our own: an animal enters the population on one occasion, lives
// to a later one and dies; while present it is caught on each sampled
// occasion with its own probability. Summing over the entry and death
// occasions gives every history's probability; each arm is that
// probability given what the arm conditions on (the first capture, the last
// capture, or being caught at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "estimate/estimate_procedure.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/func.h"
#include "likelihood/open_population.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "support/capture.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using open_population::Population;
using open_population::enumerated;
using open_population::histories;
using open_population::entries_of_recruitment;

class OpenArms : public vorl_test::CaptureTest {
 public:
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};  // the calls' context: work spaces and penalty
  // A data set of the data type with K occasions and the given intervals
  // (with the histories given, else one caught every time), and a model with
  // a real of its own in every cell the likelihood reads.
  void data(const std::string& etype, int K, const std::vector<double>& t, const std::string& records = "",
            int groups = 1) {
    std::string text = "proc chmatrix occasions=" + std::to_string(K) + " groups=" + std::to_string(groups) + " hist=" +
                       std::to_string(records.empty() ? 1 : std::count(records.begin(), records.end(), ';')) +
                       " etype=" + etype + ";\n";
    text += "time interval";
    for (double x : t) text += " " + std::to_string(x);
    text += ";\n" + (records.empty() ? " " + std::string(static_cast<std::size_t>(K), '1') + " 1;\n" : records) +
            "proc stop;\n";
    read_data_set(text);
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    int n = 0;
    for (const auto& need : pim_shapes::needs(data_set.dattyp, {data_set.noccas, data_set.ngrps})) {
      Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
      m.shape = "SQUARE";
      m.nrows = need.rows;
      m.ncols = need.cols;
      m.pimrows.allocate(need.rows);
      for (int r = 1; r <= need.rows; ++r) {
        m.pimrows(r).col.allocate(need.cols);
        for (int c = 1; c <= need.cols; ++c) m.pimrows(r).col(c) = ++n;
      }
    }
    model_.nlogit = n;
    parm.assign(static_cast<std::size_t>(n), 0.5);
    model_.fixpar.deallocate();
    model_.fixpar.allocate(n);
  }
  // The history sum of the data and the data type's terms beyond it, as
  // the log-likelihood; the penalties left in the accumulator.
  double loglik() {
    FArray<double, 1> p(model_.nlogit), beta(1), xbeta(1);
    FArray<double, 2> design(1, 1);
    for (int i = 1; i <= model_.nlogit; ++i) p(i) = parm[static_cast<std::size_t>(i - 1)];
    double f = 0.0;
    for (int i = 1; i <= data_set.nhist; ++i) {
      const auto& r = data_set.encounters(i);
      f += static_cast<double>(r.observed(1)) *
           model_.routines.chprob(ctx, r.enc_hist.span(), i, 1, 0, parm.data()).logp;
    }
    ctx.penalty = {0.0, 0.0};
    model_.routines.phase2(ctx, f, p, beta, design, 0, xbeta);
    return f;
  }
  void set_real(int k, int c, double v) { parm[static_cast<std::size_t>(model_.pims(k, 1, 1, 1).pimrows(1).col(c) - 1)] = v; }
  // Column c (from 1) of parameter k's PIM takes v[c - 1].
  void set(int k, const std::vector<double>& v) {
    for (std::size_t c = 0; c < v.size(); ++c)
      parm[static_cast<std::size_t>(model_.pims(k, 1, 1, 1).pimrows(1).col(static_cast<int>(c) + 1) - 1)] = v[c];
  }
  ChprobResult prob(const std::string& h, int lost = 0) {
    std::vector<Cell2> cells;
    for (char c : h) cells.push_back(Cell2{c, '0'});
    ctx.penalty = {0.0, 0.0};
    return model_.routines.chprob(ctx, cells, 1, 1, lost, parm.data());
  }
  std::vector<double> parm;
};

const std::vector<double> phi4{0.8, 0.6, 0.7}, p4{0.3, 0.5, 0.4, 0.6}, f4{0.3, 0.5, 0.2};
const std::vector<double> equal{1.0, 1.0, 1.0, 1.0}, unequal{0.5, 2.0, 1.5, 1.0};

int first_capture(const std::string& h) { return static_cast<int>(h.find('1')) + 1; }
int last_capture(const std::string& h) { return static_cast<int>(h.rfind('1')) + 1; }

// What the arm conditions on, as a key: histories with the same key share
// the condition, and the arm is the enumerated probability divided by the
// enumerated probability of the key.
using Condition = std::function<std::string(const std::string&)>;
const Condition first_release = [](const std::string& h) {
  // The cells up to the first capture and the unsampled occasions after it.
  std::string key = h.substr(0, static_cast<std::size_t>(first_capture(h)));
  for (std::size_t j = key.size(); j < h.size(); ++j) key += h[j] == '.' ? '.' : '-';
  return key;
};
const Condition caught_at_all = [](const std::string&) { return std::string("caught"); };
const Condition last_release = [](const std::string& h) { return std::to_string(last_capture(h)); };

void expect_conditional(ChprobContext& ctx, OpenArms& t, const Population& m, const std::string& codes,
                        const Condition& key) {
  const int K = static_cast<int>(m.p.size());
  std::map<std::string, double> of_key, arm_sum;
  double never = 0.0;
  for (const auto& h : histories(K, codes)) {
    if (h.find('1') == std::string::npos) {
      never += enumerated(m, h);
      continue;
    }
    of_key[key(h)] += enumerated(m, h);
  }
  for (const auto& h : histories(K, codes)) {
    if (h.find('1') == std::string::npos) continue;
    SCOPED_TRACE(h);
    const ChprobResult r = t.prob(h);
    EXPECT_NEAR(r.p, enumerated(m, h) / of_key[key(h)], 1e-13);
    EXPECT_EQ(r.logp, std::log(r.p));
    EXPECT_EQ(ctx.penalty[1], 0.0);
    arm_sum[key(h)] += r.p;
  }
  for (const auto& [k, s] : arm_sum) EXPECT_NEAR(s, 1.0, 1e-13) << k;
  // Without unsampled occasions, the animals never caught are those the
  // entries and captures leave: 1 - E.
  if (codes == "10") {
    double E = 0.0;
    for (const auto& [k, s] : of_key) E += s;
    EXPECT_NEAR(never, 1.0 - E, 1e-14);
  }
}

TEST_F(OpenArms, CapturePartsOfPopanAndJollySeberAreTheEnumerationGivenTheFirstCapture) {
  for (const auto& t : {equal, unequal}) {
    const Population m{{0.4, 0.3, 0.2, 0.1}, phi4, p4, t};
    for (const std::string etype : {"popan", "jolly"}) {
      SCOPED_TRACE(etype);
      data(etype, 4, t);
      set(1, phi4);
      set(2, p4);
      expect_conditional(ctx, *this, m, etype == "popan" ? "10." : "10", first_release);
    }
  }
}

TEST_F(OpenArms, PradelModelsAndLinkBarkerAreTheEnumerationGivenAnyCapture) {
  for (const auto& t : {equal, unequal}) {
    SCOPED_TRACE(t[0]);
    const Population m{entries_of_recruitment(phi4, f4, t), phi4, p4, t};
    std::vector<double> lambda, gamma;
    for (std::size_t i = 0; i < 3; ++i) {
      lambda.push_back(phi4[i] + f4[i]);
      gamma.push_back(phi4[i] / lambda.back());
    }
    for (const auto& [etype, third] : std::vector<std::pair<std::string, std::vector<double>>>{
             {"pradsen", gamma}, {"pradlambda", lambda}, {"pradrec", f4}, {"linkbarker", f4}}) {
      SCOPED_TRACE(etype);
      data(etype, 4, t);
      set(1, phi4);
      set(2, p4);
      set(3, third);
      expect_conditional(ctx, *this, m, "10", caught_at_all);
    }
  }
}

TEST_F(OpenArms, PradelSeniorityIsTheEnumerationGivenTheLastCapture) {
  for (const auto& t : {equal, unequal}) {
    const Population m{entries_of_recruitment(phi4, f4, t), phi4, p4, t};
    std::vector<double> gamma;
    for (std::size_t i = 0; i < 3; ++i) gamma.push_back(phi4[i] / (phi4[i] + f4[i]));
    data("pradel", 4, t);
    set(1, gamma);
    set(2, p4);
    expect_conditional(ctx, *this, m, "10", last_release);
    // Losses on capture change nothing.
    for (const std::string h : {"0110", "1001", "0001"}) EXPECT_EQ(prob(h, 1).p, prob(h, 0).p) << h;
  }
}

TEST_F(OpenArms, LossesOnCaptureLeaveOutWhatFollowsTheLastCapture) {
  const Population m{{0.4, 0.3, 0.2, 0.1}, phi4, p4, unequal};
  // The capture part of an animal removed at its last capture: the
  // enumerated probability of its cells up to that capture, given the first.
  auto up_to_last = [&](const std::string& h) {
    const int l = last_capture(h), f = first_capture(h);
    double num = 0.0, den = 0.0;
    for (const auto& x : histories(4, "10")) {
      if (x.find('1') == std::string::npos || first_capture(x) != f || x.substr(0, static_cast<std::size_t>(f)) != h.substr(0, static_cast<std::size_t>(f)))
        continue;
      den += enumerated(m, x);
      if (x.substr(0, static_cast<std::size_t>(l)) == h.substr(0, static_cast<std::size_t>(l))) num += enumerated(m, x);
    }
    return num / den;
  };
  for (const std::string etype : {"popan", "jolly"}) {
    data(etype, 4, unequal);
    set(1, phi4);
    set(2, p4);
    for (const std::string h : {"1100", "0101", "1010", "0001"}) EXPECT_NEAR(prob(h, 1).p, up_to_last(h), 1e-13) << etype << " " << h;
  }
}

TEST_F(OpenArms, ARecordReadsOnlyTheRealsItDeclaresOfItsOwnGroup) {
  // Two groups with a real in every cell: every real outside a record's
  // list, the other group's among them, moves at once, and the result of
  // the record in its group stays the same to the bit, over histories with
  // unsampled occasions and both frequencies.
  for (const std::string etype : {"jolly", "pradel", "pradsen", "pradlambda", "pradrec", "popan", "linkbarker"}) {
    SCOPED_TRACE(etype);
    data(etype, 4, unequal, " 1111 1 1;\n", 2);
    ASSERT_NE(model_.routines.reads, nullptr);
    for (std::size_t i = 0; i < parm.size(); ++i) parm[i] = 0.3 + 0.4 * static_cast<double>((i * 7) % 11) / 11.0;
    for (const auto& h : histories(4, "10.")) {
      std::vector<Cell2> cells;
      for (char c : h) cells.push_back(Cell2{c, '0'});
      for (int g : {1, 2}) {
        for (int lost : {0, 1}) {
          std::vector<int> list(256);
          const int n = model_.routines.reads(ctx, cells, g, lost, list);
          ASSERT_LE(n, 256);
          std::vector<bool> listed(parm.size() + 1, false);
          for (int i = 0; i < n; ++i) listed[static_cast<std::size_t>(list[static_cast<std::size_t>(i)])] = true;
          ctx.penalty = {0.0, 0.0};
          const ChprobResult base = model_.routines.chprob(ctx, cells, 1, g, lost, parm.data());
          const std::vector<double> kept = parm;
          for (std::size_t i = 0; i < parm.size(); ++i)
            if (!listed[i + 1]) parm[i] = 0.5 * parm[i] + 0.11;
          ctx.penalty = {0.0, 0.0};
          const ChprobResult moved = model_.routines.chprob(ctx, cells, 1, g, lost, parm.data());
          parm = kept;
          EXPECT_EQ(std::memcmp(&base.p, &moved.p, sizeof(double)), 0) << h << " group " << g << " lost " << lost;
          // Nor does it list a real of the other group.
          for (const auto& need : pim_shapes::needs(data_set.dattyp, {data_set.noccas, data_set.ngrps})) {
            if (need.group == g) continue;
            const Pim& m = model_.pims(need.parameter, need.istrta, need.jstrta, need.group);
            for (int r = 1; r <= need.rows; ++r)
              for (int c = 1; c <= need.cols; ++c)
                EXPECT_FALSE(listed[static_cast<std::size_t>(m.pimrows(r).col(c))]) << h << " group " << g;
          }
        }
      }
    }
  }
}

TEST_F(OpenArms, PopanPassesOverOccasionsNotSampled) {
  data("popan", 4, equal);
  set(1, phi4);
  set(2, p4);
  // A "." between captures is survival alone; trailing "." cells take no
  // part in the chance of not being seen again.
  EXPECT_NEAR(prob("1.1.").p, phi4[0] * phi4[1] * p4[2], 1e-15);
  EXPECT_NEAR(prob("1...").p, 1.0, 1e-15);
  EXPECT_NEAR(prob("10..").p, 1.0 - phi4[0] * p4[1], 1e-15);
}

double lng(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

TEST_F(OpenArms, PopanLikelihoodIsTheSuperpopulationOfTheEnumeration) {
  const std::string records = " 1100 5;\n 1010 3;\n 0110 4;\n 0011 2;\n 1000 6;\n 0100 3;\n 0001 2;\n 1111 1;\n";
  const std::vector<std::pair<std::string, int>> lines{{"1100", 5}, {"1010", 3}, {"0110", 4}, {"0011", 2},
                                                       {"1000", 6}, {"0100", 3}, {"0001", 2}, {"1111", 1}};
  const double U = 26;
  const std::vector<double> free_pent{0.3, 0.2, 0.15};
  for (const int first : {1, 0}) {
    for (const bool fixed : {false, true}) {
      SCOPED_TRACE(std::to_string(first) + (fixed ? " fixed" : " estimated"));
      data("popan", 4, unequal, records);
      model_.pent_first = first;
      set(1, phi4);
      set(2, p4);
      set(3, free_pent);
      const double N = fixed ? 60.0 : 25.0;
      set(4, {N});
      model_.fixpar(model_.pims(4, 1, 1, 1).pimrows(1).col(1)) = fixed ? 1 : 0;
      // The entries: the rest on the first occasion, or on the last.
      Population m{{}, phi4, p4, unequal};
      const double rest = 1.0 - 0.3 - 0.2 - 0.15;
      m.pent = first ? std::vector<double>{rest, 0.3, 0.2, 0.15} : std::vector<double>{0.3, 0.2, 0.15, rest};
      // Of the superpopulation, the animals of each history; the rest never
      // caught; the constants of the animals first caught on each occasion.
      const double never = N - (fixed ? U : 0.0), total = N + (fixed ? 0.0 : U);
      double want = never * std::log(enumerated(m, "0000")) + lng(total + 1.0) - lng(never + 1.0);
      std::vector<double> first_caught(4, 0.0);
      for (const auto& [h, n] : lines) {
        want += n * std::log(enumerated(m, h));
        first_caught[h.find('1')] += n;
      }
      for (double M : first_caught) want -= lng(M + 1.0);
      EXPECT_NEAR(loglik(), want, 1e-10);
      EXPECT_EQ(ctx.penalty[0] + ctx.penalty[1], 0.0);
    }
  }
}

TEST_F(OpenArms, JollySeberPenalisesGrowthBelowSurvivalAndLeavesOutTheFirstOccasionOnRequest) {
  const std::string records = " 1100 5;\n 1010 3;\n 0110 4;\n 0011 2;\n 1000 6;\n 0100 3;\n 0001 2;\n 1111 1;\n";
  data("jolly", 4, equal, records);
  set(1, phi4);
  set(2, p4);
  // Growth a little above survival, and many animals never caught.
  set(3, {phi4[0] + 0.02, phi4[1] + 0.02, phi4[2] + 0.02});
  set(4, {1000.0});
  const double with_first = loglik();
  EXPECT_EQ(ctx.penalty[0], 0.0);
  // The histories the terms ask about carry nothing into the next evaluation.
  EXPECT_EQ(loglik(), with_first);
  ctx.first_occasion_term = false;
  const double without = loglik();
  EXPECT_NE(without, with_first);
  ctx.first_occasion_term = true;
  // Growth below survival over interval 2: (lambda - phi) times the slope.
  set(3, {phi4[0] + 0.02, 0.5, phi4[2] + 0.02});
  loglik();
  EXPECT_NEAR(ctx.penalty[0], (0.5 - phi4[1]) * sm::penalty_slope, 1e-6);
}

}  // namespace
