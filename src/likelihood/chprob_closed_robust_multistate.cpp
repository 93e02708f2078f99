// Arms of the closed robust design with several states: within each primary
// period the population is closed and an animal keeps one state, its cells
// given by the closed kernel state by state; between periods it survives
// with S of its state and moves with Psi. The probability is conditional on
// the first primary period with a capture. One arm weighs each period's
// captured state by the period's state probabilities Omega as well.
//
// Both arms supply the chain between the periods (closed_robust_chain.h)
// with p* of every state in each period: a period with a capture observes
// p* of each state, the chain gives the factor of the state it was caught
// in and starts again from it; a period without one observes 1 - p*. After
// the last capture, what is left of the chain is never seen again.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_kernel.h"
#include "likelihood/closed_robust_chain.h"
#include "likelihood/multistate.h"
#include "likelihood/robust_periods.h"
#include "likelihood/state_chain.h"

namespace sm = status_module;
namespace cm = closed_models;
using closed_models::ClosedModel;
namespace ms = multistate;
namespace cr = closed_robust;

namespace {

// Omega comes after S and Psi in the form with state probabilities.
constexpr int k_Omega = 3;

constexpr cr::Codes capture_codes{.refused_as = "A capture code", .refused_because = "that is no state of the data."};

// Per-thread work space, grown once to the largest design met.
struct Work {
  cr::Between between;        // the states alone: the dead leave the chain
  std::vector<double> pstar;  // p* of state j in period m at (m - 1) n + j - 1
  std::vector<int> cap;       // per period: -1 the kernel did not run, 0 not caught, s caught in state s
};

// One history's periods, as the first pass of an arm leaves them.
struct Periods {
  int n = 0, P = 0;
  double* pstar = nullptr;
  int* cap = nullptr;
  cr::Between* between = nullptr;
  int first = 0, last = 0;              // the first and last periods with a capture
  int first_state = 0, last_state = 0;  // the states caught in them
  int caught = 0;                       // the periods with a capture
  bool ok = true;                       // false: a fatal condition was latched

  double& ps(int j, int m) const { return pstar[static_cast<std::size_t>((m - 1) * n + (j - 1))]; }
  const double* pstar_of(int m) const { return pstar + static_cast<std::size_t>((m - 1) * n); }
  void capture(int m, int s) {
    ++caught;
    if (first == 0) {
      first = m;
      first_state = s;
    }
    last = m;
    last_state = s;
  }
  Periods& failed() {
    ok = false;
    return *this;
  }
};

Periods periods_of(const ChprobContext& ctx, Work& w) {
  Periods h;
  h.n = ctx.data->nstrta;
  h.P = cr::periods(ctx);
  h.pstar = ms::sized(w.pstar, static_cast<std::size_t>(h.n) * static_cast<std::size_t>(h.P) + 1).data();
  if (w.cap.size() < static_cast<std::size_t>(h.P) + 1) w.cap.resize(static_cast<std::size_t>(h.P) + 1);
  h.cap = w.cap.data();
  h.between = &w.between;
  return h;
}

// The first pass of both arms: each period's capture state, and p* of every
// state from the closed kernel, which hands the arm's form each state's run
// and then the period. The form says where the closed parameters start
// (`offset` after S and Psi), whether the kernel runs in the periods without
// a sampled occasion, and which closed models it takes.
template <class Form>
Periods first_pass(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                   int lastlc, Form& form) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = data.closedmodel;
  Periods h = periods_of(ctx, ctx.work.get<Work>());
  robust_periods::Walk walk(data, lost, lastlc);
  for (int m = 1; m <= h.P; ++m) {
    const robust_periods::Span s = walk.next(m);
    h.cap[m] = -1;
    for (int j = 1; j <= h.n; ++j) h.ps(j, m) = 0.0;
    cr::Recorded rec;
    if (!cr::read_period(ctx, histry, s, h.n, capture_codes, rec)) return h.failed();
    if (!rec.sampled && !(Form::every_period && !s.removed)) continue;
    h.cap[m] = rec.state;
    if (rec.state != 0) h.capture(m, rec.state);
    if (!form.valid(ctx, model)) return h.failed();
    for (int j = 1; j <= h.n; ++j) {
      const ClosedRoles roles = closed_robust_multistate_roles(model, j, m, Form::offset);
      const ClosedRun run = chprob_closmods(ctx, histry.subspan(static_cast<std::size_t>(s.begin - 1)),
                                            s.end - s.begin + 1, s.last - s.begin + 1, model, roles, igroup, parm);
      h.ps(j, m) = run.pstar;
      form.state(j, m, rec.state, run);
    }
    form.period(m, rec.state);
  }
  return h;
}

// The product of a history's factors and the sum of their logarithms, each
// floored, which stays finite where the product underflows.
struct Product {
  double p = 1.0, log = 0.0;
  void times(double x) {
    p *= x;
    log += std::log(std::max(x, sm::minlog));
  }
};

// The form without state probabilities: a captured period's factor is the
// closed probability of its cells in the state caught; the kernel runs in
// the sampled periods.
struct Captured {
  static constexpr int offset = 0;
  static constexpr bool every_period = false;
  Product& prob;
  static bool valid(ChprobContext& ctx, ClosedModel model) {
    if (cm::valid(model)) return true;
    ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL for DATA TYPE 33, 34, 35, 36....");
    return false;
  }
  void state(int j, int /*m*/, int caught, const ClosedRun& run) {
    if (j == caught) prob.times(run.prob);
  }
  void period(int /*m*/, int /*caught*/) {}
};

// The form with state probabilities Omega (after S and Psi): a captured
// period's factor is the share Omega(s) p*(s) prob(s) / sum Omega p* of the
// state s caught; the kernel runs in every period before a removal.
struct Weighed {
  static constexpr int offset = 1;
  static constexpr bool every_period = true;
  const ChprobContext& ctx;
  const double* parm;
  int igroup, n;
  double prob = 1.0;
  double D = 0.0, weight = 0.0;  // of the period in hand

  double omega(int r, int m) const { return cr::share(ctx.model->pims, parm, k_Omega, r, n, igroup, m); }
  static bool valid(ChprobContext& ctx, ClosedModel model) {
    if (cm::number(model) >= 1 && cm::number(model) <= 12) return true;
    ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL.");
    return false;
  }
  void state(int j, int m, int caught, const ClosedRun& run) {
    D += omega(j, m) * run.pstar;
    if (j == caught) weight = run.pstar * run.prob;
  }
  void period(int m, int caught) {
    if (caught >= 1) {
      // A period in which no state can be caught gives the history the
      // smallest chance, times what it had (not in its place).
      if (1.0 + D > 1.0)
        prob = omega(caught, m) * prob * weight / D;
      else
        prob *= sm::minlog;
    }
    D = weight = 0.0;
  }
};

// From the first capture to the last: each period between them observes p*
// of every state when it has a capture, 1 - p* when not; a capture hands
// `take` the chance of the stretch that ends in the state caught, and the
// chain starts again from that state.
template <class Take>
void between_captures(ChprobContext& ctx, const Periods& h, const double* parm, int igroup, Take take) {
  cr::Between& between = *h.between;
  between.start(ctx, igroup, h.n, false, 2);
  state_chain::Chain& chain = between.chain();
  chain.unit(h.first_state);
  for (int t = h.first; t < h.last; ++t) {
    between.interval(ctx, parm, igroup, h.first, t);
    const int caught = h.cap[t + 1];
    const double* ps = h.pstar_of(t + 1);
    double* d = chain.diagonal();
    for (int s = 1; s <= h.n; ++s) d[s - 1] = caught >= 1 ? ps[s - 1] : 1.0 - ps[s - 1];
    chain.advance(0, d);
    if (caught >= 1) {
      take(chain.row()[caught - 1]);
      chain.unit(caught);
    }
  }
}

// The chance of a capture after the last one, in some period up to `to`:
// row 0 carries those not caught yet, row 1 takes the ones caught in each
// period in turn. The chain is the one between_captures started.
double caught_again(ChprobContext& ctx, const Periods& h, const double* parm, int igroup, int to) {
  if (to <= h.last) return 0.0;
  cr::Between& between = *h.between;
  state_chain::Chain& chain = between.chain();
  chain.unit(h.last_state);
  double sigma = 0.0;
  for (int t = h.last; t < to; ++t) {
    between.interval(ctx, parm, igroup, h.first, t);
    chain.advance(0);
    const double* ps = h.pstar_of(t + 1);
    chain.copy_row(0, 1);
    double* d = chain.diagonal();
    for (int s = 1; s <= h.n; ++s) d[s - 1] = ps[s - 1];
    chain.observe(d, 1);
    sigma += chain.total(1);
    d = chain.diagonal();
    for (int s = 1; s <= h.n; ++s) d[s - 1] = 1.0 - ps[s - 1];
    chain.observe(d, 0);
  }
  return sigma;
}

// The last period sampled, from the last capture on.
int last_sampled(const Periods& h) {
  for (int m = h.P; m >= h.last; --m)
    if (h.cap[m] >= 0) return m;
  return 0;
}

// Misidentification, which the data type's closed model decides: whether it
// has it, and then alpha, the chance of correct identification at the first
// capture. False when the data type has no closed model.
bool identification(ChprobContext& ctx, const Periods& h, const double* parm, int igroup, bool& misread,
                    double& alpha) {
  const ClosedModel type_model = datatypes::of(ctx.data->dattyp).closedmodel;
  if (type_model == ClosedModel::none) {
    ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL.");
    return false;
  }
  misread = cm::misidentification(type_model);
  alpha = 0.0;
  if (misread) {
    const int k = closed_robust_multistate_roles(type_model, h.first_state, h.first, 0).alpha.k;
    alpha = ms::real(ctx.model->pims, parm, k, h.first_state, h.first, igroup, 1, 1);
  }
  return true;
}

}  // namespace

ClosedRoles closed_robust_multistate_roles(ClosedModel model, int state, int period, int offset) {
  const int j = state, m = period, o = offset;
  auto role = [&](int k) { return ClosedRole{k + o, j, m}; };
  switch (cm::base(model)) {
    case ClosedModel::full:
    case ClosedModel::huggins:
      return {{}, role(3), role(4), cm::misidentification(model) ? role(5) : ClosedRole{}};
    case ClosedModel::full_mixtures_p:
    case ClosedModel::huggins_mixtures_p:
      return {role(3), role(4), {}, cm::misidentification(model) ? role(5) : ClosedRole{}};
    default:  // mixtures of p and c, and the random effect
      return {role(3), role(4), role(5), cm::misidentification(model) ? role(6) : ClosedRole{}};
  }
}

ChprobResult chprob_closed_robust_multistate(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                             int igroup, int lost, const double* parm, const ChprobScans& scans) {
  Product prob;
  Captured form{prob};
  const Periods h = first_pass(ctx, histry, igroup, lost, parm, scans.lastlc, form);
  // A history without a capture has no probability conditional on one.
  if (!h.ok || h.first == 0) return ms::result(0.0);

  // Misidentification: the data type's closed model decides it.
  bool misread = false;
  double alpha = 0.0;
  if (!identification(ctx, h, parm, igroup, misread, alpha)) return ms::result(0.0);
  if (misread && h.caught >= 2) prob.times(alpha);

  between_captures(ctx, h, parm, igroup, [&](double F) { prob.times(F); });
  // Never seen again, up to the last sampled period.
  double X = lost == 0 ? 1.0 - caught_again(ctx, h, parm, igroup, last_sampled(h)) : 1.0;
  if (misread && h.caught == 1) X = (1.0 - alpha) + X * alpha;
  prob.times(X);
  if (std::isnan(prob.p)) return {prob.p, prob.p};
  return {prob.p, prob.log};
}

ChprobResult chprob_closed_robust_multistate_omega(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                   int igroup, int lost, const double* parm, const ChprobScans& scans) {
  Weighed form{ctx, parm, igroup, ctx.data->nstrta};
  const Periods h = first_pass(ctx, histry, igroup, lost, parm, scans.lastlc, form);
  if (!h.ok || h.first == 0) return ms::result(0.0);
  between_captures(ctx, h, parm, igroup, [&](double F) { form.prob *= F; });
  // Never seen again, through the last primary period.
  const double sigma = lost == 0 ? caught_again(ctx, h, parm, igroup, h.P) : 0.0;
  return ms::result((1.0 - sigma) * form.prob);
}

namespace {

// The reals of both arms for a record: the closed kernel's of every state in
// each period where it runs (the sampled periods, or with `every_period`
// each one before a removal) and Omega there when the form weighs by it; S
// and the given movements of every state in the row of the first period with
// a capture, from it to `last_interval` (a function of the last period with
// a capture and the periods' walk); and alpha of the state and period first
// caught when the data type's closed model has misidentification.
template <class LastInterval>
int arm_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
              int offset, bool every_period, bool weighed, bool misread, LastInterval last_interval) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const ClosedModel model = data.closedmodel;
  // Without a valid closed model the arm stops the run: say it reads all.
  if (!cm::valid(model) || (weighed && cm::number(model) > 12)) return static_cast<int>(reals.size()) + 1;
  const int n = data.nstrta, P = cr::periods(ctx), g = igroup;
  state_chain::Reads reads{reals};
  int first = 0, first_state = 0, last = 0, last_run = 0;
  robust_periods::Walk walk(data, lost, input::lastlc(data, histry));
  for (int m = 1; m <= P; ++m) {
    const robust_periods::Span s = walk.next(m);
    if (s.removed) continue;
    bool sampled = false;
    for (int o = s.begin; o <= s.last; ++o) {
      const char c = histry[static_cast<std::size_t>(o - 1)][0];
      if (c == '.') continue;
      sampled = true;
      if (c == '0') continue;
      if (first == 0) {
        first = m;
        first_state = ms::state_of(data, c);
      }
      last = m;
    }
    if (!sampled && !every_period) continue;
    last_run = m;
    for (int j = 1; j <= n; ++j) {
      closed_kernel_reads(pims, data, model, closed_robust_multistate_roles(model, j, m, offset), s.end - s.begin + 1,
                          g, reads);
      if (weighed && j < n) reads.row(pims(k_Omega, j, 1, g), 1, m, m);
    }
  }
  // No capture: probability 0 whatever the reals; a code that is no state
  // stops the run.
  if (first == 0 || first_state < 1 || first_state > n) return reads.count;
  const int to = last_interval(last, last_run);
  ms::survival_and_movement_reads(pims, cr::k_S, cr::k_Psi, n, g, first, to, reads);
  if (misread) {
    const ClosedModel type_model = datatypes::of(data.dattyp).closedmodel;
    if (cm::misidentification(type_model)) {
      const int k = closed_robust_multistate_roles(type_model, first_state, first, 0).alpha.k;
      reads.add(pims(k, first_state, first, g).pimrows(1).col(1));
    }
  }
  return reads.count;
}

}  // namespace

// The intervals of the chain run from the first capture to the last, and on
// to the last sampled period unless the animal was removed.
int chprob_closed_robust_multistate_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                          std::span<int> reals) {
  return arm_reads(ctx, histry, igroup, lost, reals, 0, false, false, true,
                   [lost](int last, int last_sampled) { return (lost != 0 ? last : last_sampled) - 1; });
}

// The intervals of the chain run from the first capture to the last, and on
// to the last primary period unless the animal was removed.
int chprob_closed_robust_multistate_omega_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                                int lost, std::span<int> reals) {
  const int P = cr::periods(ctx);
  return arm_reads(ctx, histry, igroup, lost, reals, 1, true, true, false,
                   [lost, P](int last, int /*last_run*/) { return (lost != 0 ? last : P) - 1; });
}
