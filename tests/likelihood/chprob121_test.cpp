// The closed robust design with several states and state uncertainty
// (closed_robust_multistate_uncertain) against a calculation of the test's own: the chances of each
// period by enumeration over the outcomes of its occasions (not detected,
// detected with the state determined, detected without), and the chain by
// enumeration over the latent paths of states and death; sums to one over
// the histories that share their first period with a detection.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/xmatrx.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/crdms121_oracle.h"
#include "model/data_module.h"
#include "support/capture.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using namespace crdms121_oracle;

template <class Value>
void pim(model::Pims& pims, int k, int a, int b, int rows, int cols, std::vector<double>& parm, Value v) {
  if (rows < 1 || cols < 1) return;
  Pim& m = pims(k, a, b, 1);
  m.shape = "SQUARE";
  m.nrows = rows;
  m.ncols = cols;
  m.pimrows.allocate(rows);
  for (int r = 1; r <= rows; ++r) {
    m.pimrows(r).col.allocate(cols);
    for (int c = 1; c <= cols; ++c) {
      parm.push_back(v(r, c));
      m.pimrows(r).col(c) = static_cast<int>(parm.size());
    }
  }
}

std::vector<double> install(input::DataSet& data_set, model::Model& chosen, const Model& md) {
  const int P = static_cast<int>(md.lengths.size());
  int K = 0;
  for (int L : md.lengths) K += L;
  data_set.dattyp = 121;
  data_set.noccas = K;
  data_set.ngrps = 1;
  data_set.nstrta = md.n;
  data_set.liveeh = 1;
  data_set.strata = md.codes + "u0.";
  data_set.strata.resize(input::strata_length, ' ');
  data_set.timint.deallocate();
  data_set.timint.allocate(K);
  data_set.timint.fill(0.0f);
  for (int t = 1, last = 0; t <= P; ++t) {
    last += md.lengths[static_cast<std::size_t>(t - 1)];
    data_set.timint(last) = t < P ? static_cast<float>(md.gaps[static_cast<std::size_t>(t - 1)]) : 1.0f;
  }
  xmatrx_primary_periods(data_set);
  base::Listing listing;  // the names write nothing a test reads
  xmatrx_parameter_names(listing, data_set, false);
  // The bounds and periods of the data type; its routine is called by name.
  chosen.data_set = &data_set;
  estmat_data_type_step(chosen);
  estmat_allocate_pims(chosen);
  std::vector<double> parm;
  const int n = md.n;
  for (int s = 1; s <= n; ++s) pim(chosen.pims, 1, s, 1, P - 1, P - 1, parm, [&](int f, int t) { return md.S(s, f, t); });
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (i != j) pim(chosen.pims, 2, i, j, P - 1, P - 1, parm, [&](int f, int t) { return md.psi(i, j, f, t); });
  for (int s = 1; s < n; ++s) pim(chosen.pims, 3, s, 1, 1, P - 1, parm, [&](int, int c) { return md.pi(s, c); });
  for (int s = 1; s < n; ++s) pim(chosen.pims, 4, s, 1, 1, P, parm, [&](int, int j) { return md.omega(s, j); });
  for (int s = 1; s <= n; ++s)
    for (int t = 1; t <= P; ++t) {
      const int L = md.lengths[static_cast<std::size_t>(t - 1)];
      pim(chosen.pims, 5, s, t, 1, L, parm, [&](int, int o) { return md.p(s, t, o); });
      pim(chosen.pims, 6, s, t, 1, L, parm, [&](int, int o) { return md.delta(s, t, o); });
    }
  return parm;
}

Model model_of(int n, const std::vector<int>& lengths, const std::vector<double>& gaps) {
  Model m;
  m.n = n;
  m.codes = std::string("AB").substr(0, static_cast<std::size_t>(n));
  m.lengths = lengths;
  m.gaps = gaps;
  m.S = [](int s, int f, int d) { return 0.6 + 0.08 * s + 0.02 * f + 0.03 * d; };
  m.psi = [](int a, int b, int f, int d) { return 0.12 + 0.05 * a + 0.02 * b + 0.01 * f + 0.02 * d; };
  m.pi = [](int s, int c) { return 0.35 + 0.05 * s + 0.1 * c; };
  m.omega = [](int s, int j) { return 0.4 + 0.05 * s + 0.07 * j; };
  m.p = [](int s, int j, int o) { return 0.3 + 0.08 * s + 0.04 * j + 0.05 * o; };
  m.delta = [](int s, int j, int o) { return 0.55 + 0.06 * s + 0.03 * j + 0.04 * o; };
  return m;
}

std::vector<Cell2> cells(const std::string& h) {
  std::vector<Cell2> v;
  for (char c : h) v.push_back(Cell2{c, '0'});
  return v;
}

// Every history over the codes, two known states of one period left out.
std::vector<std::string> histories(const Model& md, const std::string& codes) {
  int K = 0;
  for (int L : md.lengths) K += L;
  std::vector<std::string> all{""};
  for (int j = 0; j < K; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  std::vector<std::string> kept;
  for (const auto& h : all) {
    bool ok = true;
    for (const std::string& p : periods_of(md, h)) {
      char known = 0;
      for (char c : p)
        if (state_of(md, c)) {
          if (known && known != c) ok = false;
          known = c;
        }
    }
    if (ok) kept.push_back(h);
  }
  return kept;
}

class Chprob121 : public vorl_test::CaptureTest {};

TEST_F(Chprob121, AgreesWithEnumerationOverOutcomesAndLatentPaths) {
  ChprobContext ctx{.model = &model_, .data = &data_set};
  const Model md = model_of(2, {2, 1, 2}, {1.0, 2.0});
  const auto parm = install(data_set, model_, md);
  int count = 0;
  for (const std::string& h : histories(md, "ABu0.")) {
    if (h.find_first_of("ABu") == std::string::npos) continue;
    ctx.penalty = {0.0, 0.0};
    const ChprobResult r = closed_robust_multistate_uncertain(ctx, cells(h), 1, 1, 0, parm.data());
    const double want = probability(md, h);
    EXPECT_NEAR(r.p, want, 1e-15 + 1e-12 * want) << h;
    EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p))) << h;
    EXPECT_EQ(ctx.penalty[1], 0.0) << h;
    ++count;
  }
  EXPECT_GT(count, 1000);
}

// With one state the outcomes of every period sum to one: the histories
// with the same first period with a detection, the same cells before it and
// the same unsampled occasions sum to one, uncertain codes among them.
TEST_F(Chprob121, OneStateSumsToOneOverTheHistoriesOfEachFirstPeriod) {
  ChprobContext ctx{.model = &model_, .data = &data_set};
  for (const std::vector<int>& lengths : {std::vector<int>{2, 1, 2}, std::vector<int>{1, 3, 1}}) {
    const Model md = model_of(1, lengths, {1.0, 0.5});
    const auto parm = install(data_set, model_, md);
    std::map<std::string, double> sums;
    for (const std::string& h : histories(md, "Au0.")) {
      const std::size_t first = h.find_first_of("Au");
      if (first == std::string::npos) continue;
      int f = 0;
      for (std::size_t b = 0; b <= first; b += static_cast<std::size_t>(lengths[static_cast<std::size_t>(f - 1)])) ++f;
      std::size_t start = 0;
      for (int j = 1; j < f; ++j) start += static_cast<std::size_t>(lengths[static_cast<std::size_t>(j - 1)]);
      std::string key = std::to_string(f) + ":" + h.substr(0, start);
      for (std::size_t j = start; j < h.size(); ++j) key += h[j] == '.' ? '.' : '-';
      sums[key] += closed_robust_multistate_uncertain(ctx, cells(h), 1, 1, 0, parm.data()).p;
    }
    EXPECT_GT(sums.size(), 20u);
    for (const auto& [key, sum] : sums) EXPECT_NEAR(sum, 1.0, 1e-13) << key;
  }
}

// One state, two periods of one occasion, "A" then "A": each period's
// factor is its Delta, and the chain takes survival and the chance of a
// detection once: Delta(1) Delta(2) S p(2).
TEST_F(Chprob121, DeltaEntersOncePerObservation) {
  ChprobContext ctx{.model = &model_, .data = &data_set};
  const Model md = model_of(1, {1, 1}, {1.0});
  const auto parm = install(data_set, model_, md);
  const double d1 = md.delta(1, 1, 1), d2 = md.delta(1, 2, 1), S = md.S(1, 1, 1), p2 = md.p(1, 2, 1);
  EXPECT_NEAR(closed_robust_multistate_uncertain(ctx, cells("AA"), 1, 1, 0, parm.data()).p, d1 * d2 * S * p2, 1e-16);
  // "A" then "u": the second factor is 1 - Delta(2).
  EXPECT_NEAR(closed_robust_multistate_uncertain(ctx, cells("Au"), 1, 1, 0, parm.data()).p, d1 * (1 - d2) * S * p2,
              1e-16);
  // Never detected: no factor at all.
  EXPECT_EQ(closed_robust_multistate_uncertain(ctx, cells("00"), 1, 1, 0, parm.data()).p, 1.0);
}

// An animal removed at its last detection: nothing after it enters; kept,
// it goes on through the last period undetected.
TEST_F(Chprob121, RemovedAnimalEndsAtItsLastDetection) {
  ChprobContext ctx{.model = &model_, .data = &data_set};
  const Model md = model_of(1, {1, 1, 1}, {1.0, 1.0});
  const auto parm = install(data_set, model_, md);
  const double d1 = md.delta(1, 1, 1), d2 = md.delta(1, 2, 1), S1 = md.S(1, 1, 1), S2 = md.S(1, 1, 2);
  const double p2 = md.p(1, 2, 1), p3 = md.p(1, 3, 1);
  EXPECT_NEAR(closed_robust_multistate_uncertain(ctx, cells("AA0"), 1, 1, 1, parm.data()).p, d1 * d2 * S1 * p2, 1e-16);
  EXPECT_NEAR(closed_robust_multistate_uncertain(ctx, cells("AA0"), 1, 1, 0, parm.data()).p,
              d1 * d2 * S1 * p2 * (S2 * (1 - p3) + 1 - S2), 1e-16);
}

// A period that was not sampled has no chance of a detection: the animal
// passes it with probability 1, as if the period were not there.
TEST_F(Chprob121, AnUnsampledPeriodIsPassedWithProbabilityOne) {
  ChprobContext ctx{.model = &model_, .data = &data_set};
  const Model md = model_of(1, {1, 1, 1}, {1.0, 1.0});
  const auto parm = install(data_set, model_, md);
  const double S1 = md.S(1, 1, 1), S2 = md.S(1, 1, 2), p3 = md.p(1, 3, 1);
  const double d1 = md.delta(1, 1, 1), d3 = md.delta(1, 3, 1);
  EXPECT_NEAR(closed_robust_multistate_uncertain(ctx, cells("A.A"), 1, 1, 0, parm.data()).p, d1 * S1 * S2 * p3 * d3,
              1e-16);
  // Trailing unsampled periods leave the history as it was.
  EXPECT_NEAR(closed_robust_multistate_uncertain(ctx, cells("A.."), 1, 1, 0, parm.data()).p, d1, 1e-16);
}

}  // namespace
