// The closed-population kernel (contract in closed_kernel.h).
#include "likelihood/closed_kernel.h"

#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "likelihood/node_columns.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cm = closed_models;
using closed_models::ClosedModel;

namespace {

constexpr double sqrt2 = 1.4142135623730951;
constexpr double sqrtpi = 1.7724538509055159;  // the sum of the Gauss-Hermite weights

enum class Kind : unsigned char { unsampled, missed, caught };

inline Kind kind_of(const Cell2& c) {
  return c[0] == '.' ? Kind::unsampled : c[0] == '0' ? Kind::missed : Kind::caught;
}

// The capture and recapture probabilities of one row (class) of a model:
// P(l) the first-capture probability of occasion l, C(l) the probability of
// occasion l after the first capture (recapture c, or p again in the models
// without c).
struct Row {
  const FArray<int, 1>* p = nullptr;
  const FArray<int, 1>* c = nullptr;  // nullptr: no c
  bool per_occasion = true;           // p in column l, else column 1
  const double* parm = nullptr;
  double P(int l) const { return parm[(*p)(per_occasion ? l : 1) - 1]; }
  double C(int l) const { return c ? parm[(*c)(l - 1) - 1] : P(l); }
};

const FArray<int, 1>& cells_of(const model::Pims& pims, const ClosedRole& r, int row, int igroup) {
  return pims(r.k, r.s, r.t, igroup).pimrows(row).col;
}

Row row_of(const model::Pims& pims, const ClosedRoles& roles, ClosedModel model, int row, int igroup, const double* parm) {
  Row r;
  r.per_occasion = cm::per_occasion(model);
  r.p = &cells_of(pims, roles.p, row, igroup);
  // A run of one occasion has no recapture: its c matrix has no cells (and
  // no rows) and is never read.
  const bool has_c = r.per_occasion && roles.c.k != 0 &&
                     pims(roles.c.k, roles.c.s, roles.c.t, igroup).pimrows.extent() >= row;
  r.c = has_c ? &cells_of(pims, roles.c, row, igroup) : nullptr;
  r.parm = parm;
  return r;
}

// H: the product over occasions 1 .. nuse of the capture sequence.
double history_product(std::span<const Cell2> h, int nuse, const Row& r) {
  double prod = 1.0;
  bool seen = false;
  for (int l = 1; l <= nuse; ++l) {
    const Kind k = kind_of(h[static_cast<std::size_t>(l - 1)]);
    if (k == Kind::unsampled) continue;
    const double theta = seen ? r.C(l) : r.P(l);
    if (k == Kind::missed) {
      prod *= 1.0 - theta;
    } else {
      prod *= theta;
      seen = true;
    }
  }
  return prod;
}

// Q_n: never caught on the sampled occasions 1 .. n (always p, never c).
double never_caught(std::span<const Cell2> h, int n, const Row& r) {
  double q = 1.0;
  for (int l = 1; l <= n; ++l)
    if (kind_of(h[static_cast<std::size_t>(l - 1)]) != Kind::unsampled) q *= 1.0 - r.P(l);
  return q;
}

// The same over every occasion 1 .. n, unsampled ones included.
double never_caught_all(int n, const Row& r) {
  double q = 1.0;
  for (int l = 1; l <= n; ++l) q *= 1.0 - r.P(l);
  return q;
}

// The captures of the run and the first of them.
struct Captures {
  int n = 0;
  int first = 0;
};

Captures count_captures(std::span<const Cell2> h, int nuse) {
  Captures c;
  for (int l = 1; l <= nuse; ++l)
    if (kind_of(h[static_cast<std::size_t>(l - 1)]) == Kind::caught) {
      if (c.n == 0) c.first = l;
      ++c.n;
    }
  return c;
}

// H': the history product of a model with misidentification. A single
// capture is either a correctly identified animal never caught again or a
// misidentified one; two or more need the first identification right.
double misidentified_product(std::span<const Cell2> h, int nuse, const Row& r, const Captures& c, double alpha) {
  if (c.n >= 2) return alpha * history_product(h, nuse, r);
  if (c.n == 0) return never_caught(h, nuse, r);
  double before = 1.0, after = 1.0;
  for (int l = 1; l < c.first; ++l)
    if (kind_of(h[static_cast<std::size_t>(l - 1)]) == Kind::missed) before *= 1.0 - r.P(l);
  for (int l = c.first + 1; l <= nuse; ++l)
    if (kind_of(h[static_cast<std::size_t>(l - 1)]) == Kind::missed) after *= 1.0 - r.C(l);
  return before * r.P(c.first) * (alpha * after + 1.0 - alpha);
}

double conditional(double numerator, double pstar) {
  return 1.0 + pstar > 1.0 ? numerator / pstar : sm::minlog;
}

// Models 1 to 12.
ClosedRun fixed_effects(const model::Pims& pims, const input::DataSet& data, std::span<const Cell2> h, int nocc, int nuse, ClosedModel model, const ClosedRoles& roles,
                        int igroup, const double* parm) {
  const bool misid = cm::misidentification(model);
  Captures caught;
  double alpha = 1.0;
  if (misid) {
    caught = count_captures(h, nuse);
    alpha = parm[cells_of(pims, roles.alpha, 1, igroup)(1) - 1];
  }
  auto product = [&](const Row& r) {
    return misid ? misidentified_product(h, nuse, r, caught, alpha) : history_product(h, nuse, r);
  };

  if (!cm::mixtures(model)) {
    const Row r = row_of(pims, roles, model, 1, igroup, parm);
    if (!cm::conditional(model)) return {product(r), 1.0 - never_caught(h, nuse, r)};
    const double q = never_caught(h, nocc, r);
    const double pstar = 1.0 - q;
    // Model 8 takes an animal never caught over all nocc occasions.
    const double numerator = misid && caught.n == 0 ? q : product(r);
    return {conditional(numerator, pstar), pstar};
  }

  // Finite mixtures: class m has weight pi_m (the last one the complement).
  const int classes = data.nmixtures;
  double listed = 0.0, prob = 0.0, weighted = 0.0;
  for (int m = 1; m <= classes; ++m) {
    double pi;
    if (m < classes) {
      pi = parm[cells_of(pims, roles.pi, m, igroup)(1) - 1];
      listed += pi;
    } else {
      pi = 1.0 - listed;
    }
    const Row r = row_of(pims, roles, model, m, igroup, parm);
    if (!cm::conditional(model)) {
      prob += pi * product(r);
      weighted += pi * never_caught(h, nuse, r);
      continue;
    }
    if (misid && caught.n == 0) {
      // Models 11 and 12: never caught over every occasion, unsampled ones included.
      const double q = never_caught_all(nuse, r);
      prob += pi * q;
      weighted += nuse < 1 ? 0.0 : pi * (1.0 - q);
      continue;
    }
    prob += pi * product(r);
    if (misid && caught.n == 1) {
      // A single capture: p* over the occasions in use, unsampled ones
      // included in model 12.
      weighted += pi * (1.0 - (cm::per_occasion(model) ? never_caught_all(nuse, r) : never_caught(h, nuse, r)));
    } else {
      weighted += nocc < 1 ? 0.0 : pi * (1.0 - never_caught(h, nocc, r));
    }
  }
  if (!cm::conditional(model)) return {prob, 1.0 - weighted};
  return {conditional(prob, weighted), weighted};
}

// Work space of model 13, per thread, grown to the longest run met. The
// pool holds, for each value v of a capture probability met on the thread,
// logit(v) (the column's extra) and expit(logit(v) + shift) at every node
// (its values), made only when a record needs them.
struct NodeWork {
  std::vector<double> logit_p, logit_theta;
  std::vector<Kind> kind;
  std::vector<double> shift;
  std::vector<const double*> p_at, theta_at;  // by occasion: the node values of p and theta
  node_columns::Pool pool;
  // Whether the pool pays on this thread. When the records share few reals
  // (an individual covariate on capture), keeping every column costs more
  // than it saves, and the records compute their values themselves for a
  // while; either way a record gives the same bits and flags.
  int pooled = 0;          // records that used the pool since the last look
  int looked = 0;          // columns they looked up
  int found = 0;           // of which made by an earlier record
  int direct = 0;          // records left to compute without the pool
};

constexpr int pool_look = 64;     // records between looks at the pool's use
constexpr int pool_rest = 1024;   // records computed without it after a look that found it idle

// The column of a capture probability v with its logit made.
node_columns::Column& logit_column(NodeWork& w, double v) {
  node_columns::Column& c = w.pool.find(node_columns::bits_of(v), 0);
  ++w.looked;
  if (c.extra_made) ++w.found;
  if (!c.extra_made) {
    node_columns::FlagWatch watch;
    c.extra = sm::logit(node_columns::opaque(v));
    c.extra_flags = watch.take();
    c.extra_made = true;
  }
  node_columns::raise(c.extra_flags);
  return c;
}

// The node values of a column: expit(logit(v) + shift) at every node.
const double* node_values(NodeWork& w, node_columns::Column& c) {
  double* values = w.pool.values(c);
  if (!c.made) {
    node_columns::FlagWatch watch;
    const std::span<const double> shift = w.pool.shifts();
    for (std::size_t j = 0; j < shift.size(); ++j) values[j] = sm::expit(c.extra + shift[j]);
    c.flags = watch.take();
    c.made = true;
  }
  node_columns::raise(c.flags);
  return values;
}

// Model 13: model 2 with a logit-normal random effect on every capture
// probability, integrated by Gauss-Hermite quadrature.
ClosedRun random_effect(ChprobContext& ctx, std::span<const Cell2> h, int nuse, const ClosedRoles& roles, int igroup,
                        const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int nodes = data.nodes;
  if (nodes < 1 || !data.ghqv.allocated() || !data.ghqw.allocated() || data.ghqv.extent() < nodes ||
      data.ghqw.extent() < nodes) {
    ctx.latch.fatal_or_latch("The random effect of closed model 13 needs the Gauss-Hermite nodes of the data set.");
    return {0.0, 0.0};
  }
  const double sigma = parm[cells_of(ctx.model->pims, roles.pi, 1, igroup)(1) - 1];
  const Row r = row_of(ctx.model->pims, roles, ClosedModel::huggins_random_effect, 1, igroup, parm);
  NodeWork& w = ctx.work.get<NodeWork>();
  if (static_cast<int>(w.kind.size()) < nuse) {
    w.kind.resize(static_cast<std::size_t>(nuse));
    w.logit_p.resize(static_cast<std::size_t>(nuse));
    w.logit_theta.resize(static_cast<std::size_t>(nuse));
    w.p_at.resize(static_cast<std::size_t>(nuse));
    w.theta_at.resize(static_cast<std::size_t>(nuse));
  }
  const std::size_t N = static_cast<std::size_t>(nodes);
  if (w.shift.size() < N) w.shift.resize(N);
  // A sigma that is not a number leaves no probability to shift.
  const bool shifted = !std::isnan(sigma);
  for (int j = 1; j <= nodes; ++j) w.shift[static_cast<std::size_t>(j - 1)] = sqrt2 * sigma * data.ghqv(j);
  const bool pooled = shifted && w.direct == 0;
  if (w.direct > 0) --w.direct;
  bool seen = false, sampled = false;
  if (pooled) {
    // The columns of the reals the cells read: the same logits and node
    // values as computing them here, taken from the pool when an earlier
    // record made them.
    w.pool.begin(std::span<const double>(w.shift.data(), N), 2 * static_cast<std::size_t>(nuse));
    for (int l = 1; l <= nuse; ++l) {
      const std::size_t i = static_cast<std::size_t>(l - 1);
      const Kind k = kind_of(h[i]);
      w.kind[i] = k;
      if (k == Kind::unsampled) continue;
      sampled = true;
      node_columns::Column& pc = logit_column(w, r.P(l));
      const double* p = node_values(w, pc);
      w.p_at[i] = p;
      w.theta_at[i] = p;
      if (seen) {
        node_columns::Column& tc = logit_column(w, r.C(l));
        if (tc.extra != pc.extra) w.theta_at[i] = node_values(w, tc);
      }
      if (k == Kind::caught) seen = true;
    }
    if (++w.pooled == pool_look) {
      if (4 * w.found < w.looked) w.direct = pool_rest;
      w.pooled = w.looked = w.found = 0;
    }
  } else {
    for (int l = 1; l <= nuse; ++l) {
      const std::size_t i = static_cast<std::size_t>(l - 1);
      const Kind k = kind_of(h[i]);
      w.kind[i] = k;
      if (k == Kind::unsampled) continue;
      sampled = true;
      w.logit_p[i] = sm::logit(r.P(l));
      w.logit_theta[i] = seen ? sm::logit(r.C(l)) : w.logit_p[i];
      if (k == Kind::caught) seen = true;
    }
  }
  double S = 0.0, T = 0.0, last_P = 1.0, last_Q = 1.0;
  for (int j = 1; j <= nodes; ++j) {
    const std::size_t n = static_cast<std::size_t>(j - 1);
    double P = 1.0, Q = 1.0;
    if (pooled) {
      for (int l = 1; l <= nuse; ++l) {
        const std::size_t i = static_cast<std::size_t>(l - 1);
        if (w.kind[i] == Kind::unsampled) continue;
        const double p = w.p_at[i][n];
        const double theta = w.theta_at[i][n];
        P *= w.kind[i] == Kind::missed ? 1.0 - theta : theta;
        Q *= 1.0 - p;
      }
    } else {
      const double shift = w.shift[n];
      for (int l = 1; l <= nuse; ++l) {
        const std::size_t i = static_cast<std::size_t>(l - 1);
        if (w.kind[i] == Kind::unsampled) continue;
        const double p = shifted ? sm::expit(w.logit_p[i] + shift) : 0.0;
        const double theta = !shifted ? 0.0 : w.logit_theta[i] == w.logit_p[i] ? p : sm::expit(w.logit_theta[i] + shift);
        P *= w.kind[i] == Kind::missed ? 1.0 - theta : theta;
        Q *= 1.0 - p;
      }
    }
    // A run of nothing but unsampled cells adds to neither sum. A sampled
    // run counts every node, also one whose product saturates to exactly 1
    // (a capture at a node far out): leaving it out would make p* depend on
    // the cells.
    if (sampled) {
      S += data.ghqw(j) * P;
      T += data.ghqw(j) * Q;
    }
    last_P = P;
    last_Q = Q;
  }
  double numerator, pstar;
  if (S != 0.0) {
    numerator = S / sqrtpi;
    pstar = 1.0 - T / sqrtpi;
  } else {
    numerator = last_P;
    pstar = 1.0 - last_Q;
  }
  return {conditional(numerator, pstar), pstar};
}

}  // namespace

ClosedRun chprob_closmods(ChprobContext& ctx, std::span<const Cell2> histry, int nocc, int nuse, ClosedModel model,
                          const ClosedRoles& roles, int igroup, const double* parm) {
  if (!cm::valid(model)) {
    ctx.latch.fatal_or_latch("Incorrect closed model number specified.");
    return {0.0, 0.0};
  }
  if (cm::random_effect(model)) return random_effect(ctx, histry, nuse, roles, igroup, parm);
  return fixed_effects(ctx.model->pims, *ctx.data, histry, nocc, nuse, model, roles, igroup, parm);
}

void closed_kernel_reads(const model::Pims& pims, const input::DataSet& data, ClosedModel model, const ClosedRoles& roles,
                         int nocc, int igroup, state_chain::Reads& reads) {
  auto add = [&](const ClosedRole& role, int rows, int cols) {
    if (role.k == 0) return;
    const Pim& pim = pims(role.k, role.s, role.t, igroup);
    for (int r = 1; r <= rows; ++r) reads.row(pim, r, 1, cols);
  };
  const int rows = cm::mixtures(model) ? data.nmixtures : 1;
  if (cm::mixtures(model)) add(roles.pi, data.nmixtures - 1, 1);
  if (cm::random_effect(model)) add(roles.pi, 1, 1);
  if (cm::per_occasion(model)) {
    add(roles.p, rows, nocc);
    add(roles.c, rows, nocc - 1);
  } else {
    add(roles.p, rows, 1);
  }
  if (cm::misidentification(model)) add(roles.alpha, 1, 1);
}
