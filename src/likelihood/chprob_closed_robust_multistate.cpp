// Arms of the closed robust design with several states: within each primary
// period the population is closed and an animal keeps one state, its cells
// given by the closed kernel state by state; between periods it survives
// with S of its state and moves with Psi. The probability is conditional on
// the first primary period with a capture. One arm weighs each period's
// captured state by the period's state probabilities Omega as well.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_kernel.h"
#include "likelihood/multistate.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace cm = closed_models;
using closed_models::ClosedModel;
namespace ms = multistate;

namespace {

// Per-thread work space, grown once to the largest design met.
struct Work {
  ms::Movements movements;
  std::vector<double> pstar;  // p* of state j in period m at (m - 1) n + j - 1
  std::vector<int> cap;       // per period: -1 not sampled, 0 not caught, s caught in state s
  std::vector<double> psi, phi, row, next;
};

// A negative remainder of a row of movements takes exactly 0.
constexpr double remainder_floor = 0.0;

double at(const model::Pims& pims, const double* parm, int k, int a, int b, int g, int r, int c) { return ms::real(pims, parm, k, a, b, g, r, c); }

// The matrix of one interval t, read in row f of the PIMs: survival of the
// state of departure raised to the interval's length, times the movement.
void interval_matrix(ChprobContext& ctx, Work& w, const double* parm, int igroup, int n, int f, int t, double length) {
  ms::movement_matrix(ctx.model->pims, ctx.penalty[1], w.movements, parm, 2, igroup, n, f, t, remainder_floor, w.psi.data());
  for (int r = 1; r <= n; ++r) {
    const double s = std::pow(at(ctx.model->pims, parm, 1, r, 1, igroup, f, t), length);
    for (int c = 1; c <= n; ++c) {
      const auto rc = static_cast<std::size_t>((r - 1) * n + (c - 1));
      w.phi[rc] = s * w.psi[rc];
    }
  }
}

// row = row x (phi x diag(d)), d the diagonal.
void step(Work& w, int n, const double* d) {
  for (int c = 1; c <= n; ++c) {
    double sum = 0.0;
    for (int k = 1; k <= n; ++k)
      sum += w.row[static_cast<std::size_t>(k - 1)] * (w.phi[static_cast<std::size_t>((k - 1) * n + (c - 1))] * d[c - 1]);
    w.next[static_cast<std::size_t>(c - 1)] = sum;
  }
  std::copy(w.next.begin(), w.next.begin() + n, w.row.begin());
}

void unit_row(Work& w, int n, int s) {
  std::fill(w.row.begin(), w.row.begin() + n, 0.0);
  w.row[static_cast<std::size_t>(s - 1)] = 1.0;
}

void size_work(Work& w, int n, int P) {
  const auto nn = static_cast<std::size_t>(n);
  ms::sized(w.pstar, nn * static_cast<std::size_t>(P) + 1);
  if (w.cap.size() < static_cast<std::size_t>(P) + 1) w.cap.resize(static_cast<std::size_t>(P) + 1);
  ms::sized(w.psi, nn * nn);
  ms::sized(w.phi, nn * nn);
  ms::sized(w.row, nn);
  ms::sized(w.next, nn * 2);
}

double length_after(const input::DataSet& data, int m) { return static_cast<double>(data.timint(data.period_end(m))); }

// The state of a capture code, latched as fatal when it is no state (the
// data reader refuses such codes).
int capture_state(ChprobContext& ctx, char c, int n) {
  const int s = ms::state_of(*ctx.data, c);
  if (s < 1 || s > n) ctx.latch.fatal_or_latch("A capture code \"" + std::string(1, c) + "\" that is no state of the data.");
  return s;
}

std::string multiple_strata(char first, char other) {
  return "Multiple strata within one primary session: \"" + std::string(1, first) + "\" and \"" +
         std::string(1, other) + "\".";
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
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = ctx.data->closedmodel;
  const int n = data.nstrta;
  const int P = std::min(ctx.model->period_count, data.period_end.extent());
  Work& w = ctx.work.get<Work>();
  size_work(w, n, P);
  double* pstar = w.pstar.data();
  auto ps = [&](int j, int m) -> double& { return pstar[static_cast<std::size_t>((m - 1) * n + (j - 1))]; };
  int* cap = w.cap.data();
  const int lc = scans.lastlc;

  // First pass: each period's capture state, p* of every state, and the
  // closed probability of the cells in the captured state.
  double P_ = 1.0, L_ = 0.0;
  int caught = 0, f = 0, l = 0, sf = 0, sl = 0;
  for (int m = 1, b = 1; m <= P; ++m) {
    const int i = data.period_end(m);
    const int begin = b;
    b = i + 1;
    cap[m] = -1;
    for (int j = 1; j <= n; ++j) ps(j, m) = 0.0;
    if (lost != 0 && lc < begin) continue;  // nothing after the removal
    const int e = lost != 0 ? std::min(i, lc) : i;
    for (int o = begin; o <= e; ++o) {
      const char c = histry[static_cast<std::size_t>(o - 1)][0];
      if (c == '.') continue;
      cap[m] = std::max(cap[m], 0);
      if (c == '0') continue;
      const int s = capture_state(ctx, c, n);
      if (s < 1 || s > n) return ms::result(0.0);
      if (cap[m] == 0) {
        cap[m] = s;
        ++caught;
        if (f == 0) {
          f = m;
          sf = s;
        }
        l = m;
        sl = s;
      } else if (s != cap[m]) {
        // The data reader refuses such a history and lists its period.
        ctx.latch.fatal_or_latch(multiple_strata(data.strata[static_cast<std::size_t>(cap[m] - 1)], c));
        return ms::result(0.0);
      }
    }
    if (cap[m] == -1) continue;
    if (!cm::valid(model)) {
      ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL for DATA TYPE 33, 34, 35, 36....");
      return ms::result(0.0);
    }
    for (int j = 1; j <= n; ++j) {
      const ClosedRun run =
          chprob_closmods(ctx, histry.subspan(static_cast<std::size_t>(begin - 1)), i - begin + 1, e - begin + 1, model,
                          closed_robust_multistate_roles(model, j, m, 0), igroup, parm);
      ps(j, m) = run.pstar;
      if (j == cap[m] && cap[m] >= 1) {
        P_ *= run.prob;
        L_ += std::log(std::max(run.prob, sm::minlog));
      }
    }
  }
  // A history without a capture has no probability conditional on one.
  if (f == 0) return ms::result(0.0);

  // Misidentification: the data type's closed model decides it.
  const ClosedModel type_model = datatypes::of(data.dattyp).closedmodel;
  if (type_model == ClosedModel::none) {
    ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL.");
    return ms::result(0.0);
  }
  const bool misread = cm::misidentification(type_model);
  double alpha = 0.0;
  if (misread) {
    alpha = at(ctx.model->pims, parm, closed_robust_multistate_roles(type_model, sf, f, 0).alpha.k, sf, f, igroup, 1, 1);
    if (caught >= 2) {
      P_ *= alpha;
      L_ += std::log(std::max(alpha, sm::minlog));
    }
  }

  w.movements.find(ctx.model->pims, 2, igroup, n);
  std::vector<double>& d = w.next;  // second half: the diagonal of one period
  double* diag = d.data() + n;

  // Between captures: each stretch contributes the (departure, arrival)
  // element of the product of its interval matrices.
  unit_row(w, n, sf);
  for (int t = f; t < l; ++t) {
    interval_matrix(ctx, w, parm, igroup, n, f, t, length_after(data, t));
    const bool hit = cap[t + 1] >= 1;
    for (int r = 1; r <= n; ++r) diag[r - 1] = hit ? ps(r, t + 1) : 1.0 - ps(r, t + 1);
    step(w, n, diag);
    if (hit) {
      const double F = w.row[static_cast<std::size_t>(cap[t + 1] - 1)];
      P_ *= F;
      L_ += std::log(std::max(F, sm::minlog));
      unit_row(w, n, cap[t + 1]);
    }
  }

  // Never seen again, up to the last sampled period.
  double X = 1.0;
  if (lost == 0) {
    int L = 0;
    for (int m = P; m >= l && L == 0; --m)
      if (cap[m] >= 0) L = m;
    if (L > l) {
      unit_row(w, n, sl);
      double sigma = 0.0;
      for (int t = l; t < L; ++t) {
        interval_matrix(ctx, w, parm, igroup, n, f, t, length_after(data, t));
        // Seen in period t + 1: the row times phi times diag(p*).
        for (int c = 1; c <= n; ++c) {
          double sum = 0.0;
          for (int k = 1; k <= n; ++k)
            sum += w.row[static_cast<std::size_t>(k - 1)] *
                   (w.phi[static_cast<std::size_t>((k - 1) * n + (c - 1))] * ps(c, t + 1));
          sigma += sum;
        }
        for (int r = 1; r <= n; ++r) diag[r - 1] = 1.0 - ps(r, t + 1);
        step(w, n, diag);
      }
      X = 1.0 - sigma;
    }
  }
  if (misread && caught == 1) X = (1.0 - alpha) + X * alpha;
  P_ *= X;
  L_ += std::log(std::max(X, sm::minlog));
  if (std::isnan(P_)) return {P_, P_};
  return {P_, L_};
}

ChprobResult chprob_closed_robust_multistate_omega(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                                   int igroup, int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = ctx.data->closedmodel;
  const int n = data.nstrta;
  const int P = std::min(ctx.model->period_count, data.period_end.extent());
  Work& w = ctx.work.get<Work>();
  size_work(w, n, P);
  double* pstar = w.pstar.data();
  auto ps = [&](int j, int m) -> double& { return pstar[static_cast<std::size_t>((m - 1) * n + (j - 1))]; };
  int* cap = w.cap.data();
  const int lc = scans.lastlc;

  // Omega of state r in period m: the PIMs of the states but the last; the
  // last takes what they leave, or 0 (without penalty).
  auto omega = [&](int r, int m) {
    if (r < n) return at(ctx.model->pims, parm, 3, r, 1, igroup, 1, m);
    double sum = 0.0;
    for (int k = 1; k < n; ++k) sum += at(ctx.model->pims, parm, 3, k, 1, igroup, 1, m);
    return std::max(0.0, 1.0 - sum);
  };

  // First pass: every period's p* by state, and for a captured period its
  // share Omega(s) p*(s) prob(s) / sum Omega p* of the captured state s.
  double P_ = 1.0;
  int f = 0, l = 0, sf = 0, sl = 0;
  for (int m = 1, b = 1; m <= P; ++m) {
    const int i = data.period_end(m);
    const int begin = b;
    b = i + 1;
    cap[m] = 0;
    for (int j = 1; j <= n; ++j) ps(j, m) = 1.0;
    if (lost != 0 && lc < begin) continue;  // nothing after the removal
    const int e = lost != 0 ? std::min(i, lc) : i;
    for (int o = begin; o <= e; ++o) {
      const char c = histry[static_cast<std::size_t>(o - 1)][0];
      if (c == '.' || c == '0') continue;
      const int s = capture_state(ctx, c, n);
      if (s < 1 || s > n) return ms::result(0.0);
      if (cap[m] == 0) {
        cap[m] = s;
        if (f == 0) {
          f = m;
          sf = s;
        }
        l = m;
        sl = s;
      } else if (s != cap[m]) {
        ctx.latch.fatal_or_latch(multiple_strata(data.strata[static_cast<std::size_t>(cap[m] - 1)], c));
        return ms::result(0.0);
      }
    }
    double D = 0.0, weight = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (cm::number(model) < 1 || cm::number(model) > 12) {
        ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL.");
        return ms::result(0.0);
      }
      const ClosedRun run =
          chprob_closmods(ctx, histry.subspan(static_cast<std::size_t>(begin - 1)), i - begin + 1, e - begin + 1, model,
                          closed_robust_multistate_roles(model, j, m, 1), igroup, parm);
      ps(j, m) = run.pstar;
      D += omega(j, m) * run.pstar;
      if (j == cap[m]) weight = run.pstar * run.prob;
    }
    if (cap[m] >= 1) {
      // A period in which no state can be caught gives the history the
      // smallest chance, times what it had (not in its place).
      if (1.0 + D > 1.0)
        P_ = omega(cap[m], m) * P_ * weight / D;
      else
        P_ *= sm::minlog;
    }
  }
  if (f == 0) return ms::result(0.0);

  w.movements.find(ctx.model->pims, 2, igroup, n);
  double* diag = w.next.data() + n;
  unit_row(w, n, sf);
  for (int t = f; t < l; ++t) {
    interval_matrix(ctx, w, parm, igroup, n, f, t, length_after(data, t));
    const bool hit = cap[t + 1] != 0;
    for (int r = 1; r <= n; ++r) diag[r - 1] = hit ? ps(r, t + 1) : 1.0 - ps(r, t + 1);
    step(w, n, diag);
    if (hit) {
      P_ *= w.row[static_cast<std::size_t>(cap[t + 1] - 1)];
      unit_row(w, n, cap[t + 1]);
    }
  }

  // Never seen again, through the last primary period.
  double sigma = 0.0;
  if (lost == 0 && l < P) {
    unit_row(w, n, sl);
    for (int t = l; t < P; ++t) {
      interval_matrix(ctx, w, parm, igroup, n, f, t, length_after(data, t));
      for (int c = 1; c <= n; ++c) {
        double sum = 0.0;
        for (int k = 1; k <= n; ++k)
          sum += w.row[static_cast<std::size_t>(k - 1)] *
                 (w.phi[static_cast<std::size_t>((k - 1) * n + (c - 1))] * ps(c, t + 1));
        sigma += sum;
      }
      for (int r = 1; r <= n; ++r) diag[r - 1] = 1.0 - ps(r, t + 1);
      step(w, n, diag);
    }
  }
  return ms::result((1.0 - sigma) * P_);
}
