// The closed robust design with several states against the enumeration over
// latent paths of likelihood/crdms_oracle.h, on every history of a small
// design; the logarithm of a product that underflows; the closed model
// checked where the arm meets it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/xmatrx.h"
#include "catalogue/data_types.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_kernel.h"
#include "likelihood/crdms_oracle.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;
namespace co = crdms_oracle;
namespace cs = closed_study;

namespace {

// A PIM of rows by cols whose cell (r, c) names a new real of value v(r, c).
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

// Values of the reals, different in every cell.
double s_of(int r, int f, int t) { return 0.55 + 0.1 * r + 0.03 * f + 0.02 * t; }
double psi_of(int r, int s, int f, int t) { return 0.1 + 0.06 * r + 0.03 * s + 0.01 * f + 0.02 * t; }
double p_of(int j, int m, int o) { return 0.25 + 0.1 * j + 0.05 * m + 0.04 * o; }
double c_of(int j, int m, int o) { return 0.2 + 0.12 * j + 0.03 * m + 0.05 * o; }
double alpha_of(int j, int m) { return 0.7 + 0.05 * j + 0.04 * m; }
double omega_of(int r, int m) { return 0.35 + 0.1 * r + 0.05 * m; }

co::Model model_for(int dattyp, const std::vector<int>& lengths, const std::vector<double>& gaps) {
  co::Model m;
  m.lengths = lengths;
  m.gaps = gaps;
  m.S = s_of;
  m.psi = psi_of;
  m.capture = [](int j, int t) {
    cs::Capture q;
    for (int o = 1; o <= 3; ++o) {
      q.p.push_back(p_of(j, t, o));
      q.c.push_back(o == 1 ? 0.0 : c_of(j, t, o - 1));
    }
    return q;
  };
  const int model = closed_models::number(datatypes::of(dattyp).closedmodel);
  m.conditional = model == 2 || model == 8 || model == 5 || model == 6;
  if (model == 8 || model == 7) m.alpha = alpha_of;
  return m;
}

// The program's state for data type dattyp (closed models 1, 2, 7 and 8:
// p and c, with alpha after them) on the oracle's design.
std::vector<double> install(input::DataSet& data_set, model::Model& model, int dattyp, const co::Model& m) {
  const int P = co::periods(m);
  int K = 0;
  for (int L : m.lengths) K += L;
  data_set.dattyp = dattyp;
  data_set.closedmodel = datatypes::of(dattyp).closedmodel;
  data_set.noccas = K;
  data_set.ngrps = 1;
  data_set.nstrta = m.n;
  data_set.liveeh = 1;
  data_set.nmixtures = 1;
  data_set.strata = m.codes + "0.";
  data_set.strata.resize(input::strata_length, ' ');
  data_set.timint.deallocate();
  data_set.timint.allocate(K);
  data_set.timint.fill(0.0f);
  for (int t = 1, last = 0; t <= P; ++t) {
    last += m.lengths[static_cast<std::size_t>(t - 1)];
    data_set.timint(last) = t < P ? static_cast<float>(m.gaps[static_cast<std::size_t>(t - 1)]) : 1.0f;
  }
  xmatrx_primary_periods(data_set);
  base::Listing listing;  // the names write nothing a test reads
  xmatrx_parameter_names(listing, data_set, false);
  model.data_set = &data_set;
  estmat_data_type_step(model);
  estmat_allocate_pims(model);
  std::vector<double> parm;
  const int n = m.n;
  for (int s = 1; s <= n; ++s) pim(model.pims, 1, s, 1, P - 1, P - 1, parm, [&](int f, int t) { return m.S(s, f, t); });
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (i != j) pim(model.pims, 2, i, j, P - 1, P - 1, parm, [&](int f, int t) { return m.psi(i, j, f, t); });
  // With state probabilities, Omega of the states but the last comes first.
  const bool omega = datatypes::of(dattyp).family == datatypes::Family::closed_robust_multistate_state_probabilities;
  const int o = omega ? 1 : 0;
  if (omega)
    for (int s = 1; s < n; ++s) pim(model.pims, 3, s, 1, 1, P, parm, [&](int, int t) { return omega_of(s, t); });
  for (int s = 1; s <= n; ++s)
    for (int t = 1; t <= P; ++t) {
      const int L = m.lengths[static_cast<std::size_t>(t - 1)];
      pim(model.pims, 3 + o, s, t, 1, L, parm, [&](int, int l) { return p_of(s, t, l); });
      pim(model.pims, 4 + o, s, t, 1, L - 1, parm, [&](int, int l) { return c_of(s, t, l); });
      if (m.alpha) pim(model.pims, 5, s, t, 1, 1, parm, [&](int, int) { return alpha_of(s, t); });
    }
  model.routines.arm = omega ? chprob_closed_robust_multistate_omega : chprob_closed_robust_multistate;
  return parm;
}

std::vector<Cell2> cells(const std::string& h) {
  std::vector<Cell2> v;
  for (char c : h) v.push_back(Cell2{c, '0'});
  return v;
}

// Every history over the codes with one state in each period and a capture.
std::vector<std::string> histories(const co::Model& m, const std::string& codes) {
  int K = 0;
  for (int L : m.lengths) K += L;
  std::vector<std::string> all{""};
  for (int j = 0; j < K; ++j) {
    std::vector<std::string> next;
    for (const auto& h : all)
      for (char c : codes) next.push_back(h + c);
    all.swap(next);
  }
  std::vector<std::string> kept;
  for (const auto& h : all) {
    bool ok = true, caught = false;
    std::size_t b = 0;
    for (int L : m.lengths) {
      char state = 0;
      for (std::size_t j = b; j < b + static_cast<std::size_t>(L); ++j)
        if (co::state_of(m, h[j])) {
          caught = true;
          if (state && state != h[j]) ok = false;
          state = h[j];
        }
      b += static_cast<std::size_t>(L);
    }
    if (ok && caught) kept.push_back(h);
  }
  return kept;
}

class ClosedRobustMultistate : public vorl_test::CaptureTest {};

// Full likelihood, Huggins' form and misidentification: every history of
// three periods of 2, 1 and 2 occasions (unsampled ones among them) against
// the enumeration, with unequal intervals.
TEST_F(ClosedRobustMultistate, AgreesWithEnumerationOverLatentPaths) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  for (int dattyp : {33, 34, 61, 62}) {
    SCOPED_TRACE("data type " + std::to_string(dattyp));
    const co::Model m = model_for(dattyp, {2, 1, 2}, {1.0, 2.0});
    const auto parm = install(data_set, model_, dattyp, m);
    int count = 0;
    for (const std::string& h : histories(m, "AB0.")) {
      const auto c = cells(h);
      ctx.penalty = {0.0, 0.0};
      const ChprobResult r = chprob(ctx, c, 1, 1, 0, parm.data());
      const double want = co::probability(m, h);
      EXPECT_NEAR(r.p, want, 1e-14 + 1e-12 * want) << h;
      EXPECT_NEAR(r.logp, std::log(want), 1e-11) << h;
      EXPECT_EQ(ctx.penalty[1], 0.0) << h;
      ++count;
    }
    EXPECT_GT(count, 200);
  }
}

// Huggins' form sums to one over the histories that share the period and
// state of the first capture and the unsampled occasions; with four periods
// of one occasion, nothing unsampled.
TEST_F(ClosedRobustMultistate, ConditionalFormSumsToOneGivenTheFirstCapture) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  const co::Model m = model_for(34, {1, 1, 2, 1}, {1.0, 1.5, 0.5});
  const auto parm = install(data_set, model_, 34, m);
  std::map<std::string, double> sums;
  for (const std::string& h : histories(m, "AB0")) {
    const std::size_t first = h.find_first_not_of('0');
    const int period = first < 2 ? static_cast<int>(first) + 1 : first < 4 ? 3 : 4;
    const ChprobResult r = chprob(ctx, cells(h), 1, 1, 0, parm.data());
    sums[std::to_string(period) + h[first]] += r.p;
  }
  EXPECT_EQ(sums.size(), 8u);  // first caught in one of 4 periods, in A or B
  for (const auto& [key, sum] : sums) EXPECT_NEAR(sum, 1.0, 1e-13) << key;
}

// A product that underflows keeps the exact logarithm of its factors: with
// every movement 1e-200 instead of 1e-100, a history that moves twice loses
// exactly twice ln 1e100.
TEST_F(ClosedRobustMultistate, LogarithmOfAnUnderflowingProductIsTheSumOfItsFactors) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  auto run = [&](double movement) {
    co::Model m = model_for(34, {1, 1, 1}, {1.0, 1.0});
    m.psi = [movement](int, int, int, int) { return movement; };
    const auto parm = install(data_set, model_, 34, m);
    return chprob(ctx, cells("ABA"), 1, 1, 0, parm.data());
  };
  const ChprobResult small = run(1e-100), tiny = run(1e-200);
  EXPECT_GT(small.p, 0.0);
  EXPECT_EQ(tiny.p, 0.0);
  EXPECT_NEAR(tiny.logp, small.logp + 2 * std::log(1e-100), 1e-9);
  EXPECT_LT(tiny.logp, std::log(sm::minlog));
}

// A lost animal: nothing after its last capture, its last period's cells cut
// there while p* of that period counts all its occasions.
TEST_F(ClosedRobustMultistate, LostAnimalEndsAtItsLastCapture) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  const co::Model m = model_for(34, {2, 2}, {1.0});
  const auto parm = install(data_set, model_, 34, m);
  const ChprobResult r = chprob(ctx, cells("A0B0"), 1, 1, 1, parm.data());
  auto pstar = [](int j, int t) { return 1 - (1 - p_of(j, t, 1)) * (1 - p_of(j, t, 2)); };
  const double first = p_of(1, 1, 1) * (1 - c_of(1, 1, 1)) / pstar(1, 1);
  const double second = p_of(2, 2, 1) / pstar(2, 2);
  const double move = s_of(1, 1, 1) * psi_of(1, 2, 1, 1) * pstar(2, 2);
  EXPECT_NEAR(r.p, first * move * second, 1e-15);
}

TEST_F(ClosedRobustMultistate, AnInvalidClosedModelStopsTheRun) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  const co::Model m = model_for(34, {2, 1}, {1.0});
  const auto parm = install(data_set, model_, 34, m);
  for (int model : {0, 14}) {
    data_set.closedmodel = static_cast<closed_models::ClosedModel>(model);
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { chprob(ctx, cells("A0B"), 1, 1, 0, parm.data()); }),
              "Invalid value for CLOSEDMODEL for DATA TYPE 33, 34, 35, 36....");
  }
}

// ---- with state probabilities ------------------------------------------------------

// Omega of state r in period m, the last state taking the rest.
double omega_share(int n, int r, int m) {
  if (r < n) return omega_of(r, m);
  double sum = 0;
  for (int k = 1; k < n; ++k) sum += omega_of(k, m);
  return std::max(0.0, 1 - sum);
}

// The history's probability: that of the design without state
// probabilities, each captured period m, in state s, weighed by
// Omega(s, m) p*(s, m) over the sum of Omega(j, m) p*(j, m).
double with_omega(const co::Model& m, const std::string& h) {
  double p = co::probability(m, h);
  const auto per = co::split(m, h);
  for (int t = 1; t <= co::periods(m); ++t) {
    const co::Period& x = per[static_cast<std::size_t>(t - 1)];
    if (!x.state) continue;
    double D = 0;
    for (int j = 1; j <= m.n; ++j) D += omega_share(m.n, j, t) * co::pstar(m, x, j, t);
    p *= omega_share(m.n, x.state, t) * co::pstar(m, x, x.state, t) / D;
  }
  return p;
}

TEST_F(ClosedRobustMultistate, StateProbabilitiesAgreeWithTheirDirectForm) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  const co::Model m = model_for(104, {2, 1, 2}, {1.0, 2.0});
  const auto parm = install(data_set, model_, 104, m);
  int count = 0;
  for (const std::string& h : histories(m, "AB0.")) {
    const ChprobResult r = chprob(ctx, cells(h), 1, 1, 0, parm.data());
    const double want = with_omega(m, h);
    EXPECT_NEAR(r.p, want, 1e-15 + 1e-12 * want) << h;
    EXPECT_EQ(r.logp, std::log(std::max(sm::minlog, r.p))) << h;
    ++count;
  }
  EXPECT_GT(count, 200);
}

// One state: Omega is 1 and the histories sharing their first period of
// capture, the cells before it and the unsampled occasions sum to one.
TEST_F(ClosedRobustMultistate, StateProbabilitiesWithOneStateSumToOne) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  co::Model m = model_for(104, {2, 1, 2}, {1.0, 0.5});
  m.n = 1;
  m.codes = "A";
  const auto parm = install(data_set, model_, 104, m);
  std::map<std::string, double> sums;
  for (const std::string& h : histories(m, "A0.")) {
    const std::size_t first = h.find('A');
    const std::size_t start = first < 2 ? 0 : first < 3 ? 2 : 3;
    std::string key = h.substr(0, start) + ":";
    for (std::size_t j = start; j < h.size(); ++j) key += h[j] == '.' ? '.' : '-';
    sums[key] += chprob(ctx, cells(h), 1, 1, 0, parm.data()).p;
  }
  EXPECT_GT(sums.size(), 10u);
  for (const auto& [key, sum] : sums) EXPECT_NEAR(sum, 1.0, 1e-13) << key;
}

// A captured period in which no state has a chance worth counting
// multiplies the smallest chance into the product; it does not put it in
// the place of what came before.
TEST_F(ClosedRobustMultistate, StateProbabilitiesMultiplyTheSmallestChanceIn) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  co::Model m = model_for(104, {1, 1}, {1.0});
  const auto parm0 = install(data_set, model_, 104, m);
  std::vector<double> parm = parm0;
  // Period 2: state A almost never there (Omega), state B never caught.
  auto real = [&](int k, int a, int b, int c) -> double& {
    return parm[static_cast<std::size_t>(model_.pims(k, a, b, 1).pimrows(1).col(c) - 1)];
  };
  real(3, 1, 1, 2) = 1e-30;
  real(4, 2, 2, 1) = 1e-30;
  const ChprobResult r = chprob(ctx, cells("AA"), 1, 1, 0, parm.data());
  const double D1 = omega_of(1, 1) * p_of(1, 1, 1) + (1 - omega_of(1, 1)) * p_of(2, 1, 1);
  const double first = omega_of(1, 1) * p_of(1, 1, 1) / D1;
  const double stay = 1 - psi_of(1, 2, 1, 1);
  const double want = first * sm::minlog * s_of(1, 1, 1) * stay * p_of(1, 2, 1);
  EXPECT_NEAR(r.p, want, 1e-9 * want);
  EXPECT_GT(r.p, 0.0);
}

TEST_F(ClosedRobustMultistate, StateProbabilitiesRefuseTheRandomEffectModel) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  const co::Model m = model_for(104, {2, 1}, {1.0});
  const auto parm = install(data_set, model_, 104, m);
  data_set.closedmodel = closed_models::ClosedModel::huggins_random_effect;
  EXPECT_EQ(vorl_test::fatal_error(job, [&] { chprob(ctx, cells("A0B"), 1, 1, 0, parm.data()); }),
            "Invalid value for CLOSEDMODEL.");
}

// The random-effect kernel of each period: a node far out, where a capture
// probability saturates to exactly 1, counts like any other, so p* is the
// same whatever the cells and a single capture has probability 1 given one.
TEST_F(ClosedRobustMultistate, RandomEffectKernelCountsNodesWhoseCaptureIsCertain) {
  ChprobContext ctx{.model = &model_, .data = &data_set, .listing = &listing};
  std::vector<double> parm;
  model_.pims.deallocate();
  model_.pims.allocate(3, 1, 1, 1);
  pim(model_.pims, 1, 1, 1, 1, 1, parm, [](int, int) { return 20.0; });  // sigma, large
  pim(model_.pims, 2, 1, 1, 1, 2, parm, [](int, int c) { return 0.3 + 0.1 * c; });
  pim(model_.pims, 3, 1, 1, 1, 1, parm, [](int, int) { return 0.35; });
  data_set.nodes = 101;
  xmatrx_gausquadpar(listing, data_set);
  const ClosedRoles roles{{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {}};
  for (int K : {1, 2}) {
    SCOPED_TRACE(K);
    const ClosedRun caught =
        chprob_closmods(ctx, cells(std::string(static_cast<std::size_t>(K), 'A')), K, K, closed_models::ClosedModel::huggins_random_effect, roles, 1, parm.data());
    const ClosedRun missed =
        chprob_closmods(ctx, cells(std::string(static_cast<std::size_t>(K), '0')), K, K, closed_models::ClosedModel::huggins_random_effect, roles, 1, parm.data());
    EXPECT_EQ(caught.pstar, missed.pstar);
    if (K == 1) EXPECT_NEAR(caught.prob, 1.0, 1e-15);
    // The histories with a capture sum to one.
    double sum = 0;
    for (const char* h : {"A0", "0A", "AA"})
      if (K == 2) sum += chprob_closmods(ctx, cells(h), 2, 2, closed_models::ClosedModel::huggins_random_effect, roles, 1, parm.data()).prob;
    if (K == 2) EXPECT_NEAR(sum, 1.0, 1e-14);
  }
}

}  // namespace
