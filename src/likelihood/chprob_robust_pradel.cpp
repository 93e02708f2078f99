// The arms of the temporal-symmetry (Pradel) models fitted to robust-design
// data: the closed kernel gives each primary period's cells and p*, and the
// periods are linked by apparent survival Phi and one of seniority Gamma,
// the rate of change Lambda, the recruitment rate f, or a rate of change
// derived from the abundance the closed part estimates in successive
// periods. The probability of a history is conditional on the animal being
// caught at least once: a numerator for the history over the sum of the
// same kind of term over every first period of capture.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/closed_kernel.h"
#include "likelihood/robust_periods.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace cm = closed_models;
using closed_models::ClosedModel;

namespace {

// Per-thread work space, grown once to the number of periods.
struct PradelWork {
  std::vector<double> pstar, gnum, gden, phi, abundance;
  std::vector<int> cap;
  void size(int periods) {
    const auto n = static_cast<std::size_t>(std::max(periods, 0)) + 2;
    if (pstar.size() >= n) return;
    for (auto* v : {&pstar, &gnum, &gden, &phi, &abundance}) v->resize(n);
    cap.resize(n);
  }
};

ChprobResult floor_result() { return {0.0, std::log(sm::minlog)}; }

// What links the periods.
enum class Link { seniority, lambda, recruitment, abundance };

Link link_of(int dattyp) {
  const datatypes::DataType& row = datatypes::of(dattyp);
  if (row.family == datatypes::Family::robust_pradel_abundance) return Link::abundance;
  // The second parameter's name tells the family apart.
  if (row.parameters.find("\"Lambda\"") != std::string_view::npos) return Link::lambda;
  if (row.parameters.find("\"f\"") != std::string_view::npos) return Link::recruitment;
  return Link::seniority;
}

// Period-level facts gathered by the first pass.
struct FirstPass {
  double product = 1.0;  // closed-history results of the caught periods
  int f = 0, l = 0, n = 0;
  bool ok = true;
};

FirstPass first_pass(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                     int lc, int P, int offset, PradelWork& w) {
  const input::DataSet& data = *ctx.data;
  FirstPass fp;
  const ClosedModel model = ctx.data->closedmodel;
  robust_periods::Walk periods(data, lost, lc);
  for (int m = 1; m <= P; ++m) {
    const robust_periods::Span span = periods.next(m);
    const int begin = span.begin, j = span.end, e = span.last;
    w.pstar[m] = 1.0;
    w.cap[m] = 0;
    // Nothing counts after the animal's removal.
    if (span.removed) {
      w.pstar[m] = 0.0;
      continue;
    }
    if (robust_periods::caught_alive(histry, span)) {
      w.cap[m] = 1;
      ++fp.n;
    }
    if (!cm::valid(model)) {
      ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL.");
      fp.ok = false;
      return fp;
    }
    const ClosedRun run = chprob_closmods(ctx, histry.subspan(static_cast<std::size_t>(begin - 1)), j - begin + 1,
                                          e - begin + 1, model, robust_period_roles(offset, model, m), igroup, parm);
    w.pstar[m] = run.pstar;
    if (w.cap[m] == 1) fp.product *= run.prob;
  }
  for (int m = 1; m <= P && fp.f == 0; ++m)
    if (w.cap[m] == 1) fp.f = m;
  for (int m = P; m >= std::max(fp.f, 1) && fp.l == 0; --m)
    if (w.cap[m] == 1) fp.l = m;
  if (fp.f == 0 || fp.l < fp.f) {
    // The data hold no history without a capture.
    ctx.latch.fatal_or_latch("Invalid history in Robust Design Pradel Model.");
    fp.ok = false;
  }
  return fp;
}

// The probability from the period terms: phi(m), the numerator's seniority
// gnum(m) and the denominator's gden(m) for the intervals 1 .. P - 1, the
// periods' p* and capture status; alpha and the misidentification rules
// where `misread`.
double pradel_probability(const FirstPass& fp, int lost, int P, const PradelWork& w, bool misread, double alpha) {
  const int f = fp.f, l = fp.l;
  const int N = lost != 0 ? l : P;
  double num = fp.product;
  for (int m = f; m <= N - 1; ++m) num *= w.gnum[m];
  for (int m = 1; m <= l - 1; ++m) num *= w.phi[m];
  for (int m = f; m <= l; ++m) num *= w.cap[m] == 1 ? w.pstar[m] : 1.0 - w.pstar[m];
  if (misread && fp.n >= 2) num *= alpha;
  // Not caught before f though present at f.
  double xi = 1.0;
  for (int m = 1; m <= f - 1; ++m) xi = (1.0 - w.pstar[m]) * w.gnum[m] * xi + (1.0 - w.gnum[m]);
  num *= xi;
  // Never seen again after l.
  double X = 1.0;
  if (lost == 0 && l < P) {
    double s = 0.0, weight = 1.0;
    for (int m = l; m <= P - 1; ++m) {
      s += weight * w.phi[m] * w.pstar[m + 1];
      weight *= w.phi[m] * (1.0 - w.pstar[m + 1]);
    }
    X = 1.0 - s;
  }
  if (misread && fp.n == 1) X = (1.0 - alpha) + X * alpha;
  num *= X;
  // The same kind of term over every first period of capture j.
  double D = 0.0;
  if (N == 1) {
    D = w.pstar[1];
  } else {
    double xij = 1.0, survived = 1.0;
    for (int j = 1; j <= N; ++j) {
      double later = 1.0;
      for (int m = j; m <= N - 1; ++m) later *= w.gden[m];
      D += w.pstar[j] * xij * survived * later;
      if (j < P) {
        xij = (1.0 - w.gden[j]) + (1.0 - w.pstar[j]) * xij * w.gden[j];
        survived *= w.phi[j];
      }
    }
  }
  return D > 0.0 ? num / D : num;
}

double interval_after(const input::DataSet& data, int m) { return static_cast<double>(data.timint(data.period_end(m))); }

}  // namespace

ChprobResult chprob_robust_pradel(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                  int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int P = robust_periods::count(*ctx.model, data);
  PradelWork& w = ctx.work.get<PradelWork>();
  w.size(P);
  const FirstPass fp = first_pass(ctx, histry, igroup, lost, parm, scans.lastlc, P, 2, w);
  if (!fp.ok) return floor_result();
  const ClosedModel model = ctx.data->closedmodel;
  const bool misread = cm::misidentification(model);
  double alpha = 1.0;
  if (misread) {
    const int a = robust_period_roles(2, model, fp.f).alpha.k;
    alpha = parm[ctx.model->pims(a, 1, fp.f, igroup).pimrows(1).col(1) - 1];
  }
  const Link link = link_of(data.dattyp);
  const Pim& phi_pim = ctx.model->pims(1, 1, 1, igroup);
  const Pim& second_pim = ctx.model->pims(2, 1, 1, igroup);
  // The intervals the history's terms read: up to the removal of an animal
  // lost on capture.
  const int used = lost != 0 ? fp.l - 1 : P - 1;
  for (int m = 1; m <= P - 1; ++m) {
    const double dt = interval_after(data, m);
    const double Phi = parm[phi_pim.pimrows(1).col(m) - 1];
    const double x = parm[second_pim.pimrows(1).col(m) - 1];
    const double phi = std::pow(Phi, dt);
    w.phi[m] = phi;
    switch (link) {
      case Link::seniority:
        w.gnum[m] = w.gden[m] = std::pow(x, dt);
        break;
      case Link::lambda:
        w.gden[m] = phi / std::pow(x, dt);
        w.gnum[m] = misread ? phi / (std::pow(x, dt) * alpha) : w.gden[m];
        break;
      case Link::recruitment:
        w.gden[m] = std::pow(Phi / (x + Phi), dt);
        w.gnum[m] = misread ? phi / (std::pow(Phi + x, dt) * alpha) : phi / std::pow(Phi + x, dt);
        break;
      case Link::abundance:
        break;
    }
    // With misidentification the growth and recruitment forms divide the
    // seniority by alpha. Taken in the numerator alone, that lets a history's
    // term exceed 1 without bound as alpha falls (and go negative once the
    // seniority passes 1). The seniority divided by alpha serves the
    // denominator as well, so the terms of the captured histories sum to one,
    // and where it exceeds 1 the chance of entering in the interval, 1 less
    // it, is a negative remainder: it becomes 0 (the seniority 1) and twice
    // it is charged to the call's penalty.
    if (misread && link != Link::seniority) {
      const double entering = 1.0 - w.gnum[m];
      if (entering + 1.0 < 1.0) {
        if (m <= used) ctx.penalty[1] += 2.0 * entering;
        w.gnum[m] = 1.0;
      }
      w.gden[m] = w.gnum[m];
    }
  }
  return state_chain::result(pradel_probability(fp, lost, P, w, misread, alpha));
}

ChprobResult chprob_robust_pradel_abundance(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/,
                                            int igroup, int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = data.closedmodel;
  if (!cm::valid(model) || cm::misidentification(model)) {
    ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL.");
    return floor_result();
  }
  const int P = robust_periods::count(*ctx.model, data);
  PradelWork& w = ctx.work.get<PradelWork>();
  w.size(P);
  const FirstPass fp = first_pass(ctx, histry, igroup, lost, parm, scans.lastlc, P, 1, w);
  if (!fp.ok) return floor_result();
  const int N = lost != 0 ? fp.l : P;
  // The abundance of each period the growth rates need: the animals caught
  // over p* (the conditional models), or with the f0 never caught added.
  const bool conditional = cm::conditional(model);
  const int f0k = cm::base(model) == ClosedModel::full_mixtures ? 5 : 4;
  for (int j = 1; j <= (N >= 2 ? N : 0); ++j) {
    const double caught = static_cast<double>(data.u(j, igroup, 1) + data.ul(j, igroup, 1));
    double A;
    if (conditional) {
      // A period whose p* is 0 (nothing sampled) has no abundance: the
      // history takes the floor instead of a division by 0.
      if (!(1.0 + w.pstar[j] > 1.0)) return floor_result();
      A = caught / w.pstar[j];
    } else {
      A = parm[ctx.model->pims(f0k, 1, j, igroup).pimrows(1).col(1) - 1] + caught;
    }
    w.abundance[j] = A;
  }
  const Pim& phi_pim = ctx.model->pims(1, 1, 1, igroup);
  for (int m = 1; m <= P - 1; ++m) {
    const double dt = interval_after(data, m);
    w.phi[m] = std::pow(parm[phi_pim.pimrows(1).col(m) - 1], dt);
    if (m > N - 1) {
      w.gnum[m] = w.gden[m] = 1.0;  // never read: past the animal's removal
      continue;
    }
    // A growth rate from a period without animals (or to one) is 0 or
    // infinite: the history takes the floor rather than "not a number".
    const double ratio = w.abundance[m + 1] / w.abundance[m];
    const double lambda = std::pow(ratio, dt);
    if (!(lambda > 0.0) || !std::isfinite(lambda)) return floor_result();
    w.gnum[m] = w.gden[m] = w.phi[m] / lambda;
  }
  return state_chain::result(pradel_probability(fp, lost, P, w, false, 1.0));
}

namespace {

// The reals of either arm: the closed kernel of every period that counts
// (its parameters after `offset` others), Phi and the second parameter of
// every interval in row 1, and alpha of the first period with a capture;
// for the abundance form the f0 of every period instead of the second
// parameter and alpha.
int pradel_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
                 int offset, bool abundance) {
  const input::DataSet& data = *ctx.data;
  const ClosedModel model = data.closedmodel;
  if (!cm::valid(model) || (abundance && cm::misidentification(model)))
    return static_cast<int>(reals.size()) + 1;  // the arm stops; say all
  const model::Pims& pims = ctx.model->pims;
  const int P = robust_periods::count(*ctx.model, data);
  state_chain::Reads reads{reals};
  const int f = robust_period_reads(ctx, histry, igroup, lost, offset, model, P, reads);
  reads.row(pims(1, 1, 1, igroup), 1, 1, P - 1);
  if (abundance) {
    if (!cm::conditional(model)) {
      const int f0k = cm::base(model) == ClosedModel::full_mixtures ? 5 : 4;
      for (int j = 1; j <= P; ++j) reads.add(pims(f0k, 1, j, igroup).pimrows(1).col(1));
    }
    return reads.count;
  }
  reads.row(pims(2, 1, 1, igroup), 1, 1, P - 1);
  if (cm::misidentification(model) && f != 0)
    reads.add(pims(robust_period_roles(offset, model, f).alpha.k, 1, f, igroup).pimrows(1).col(1));
  return reads.count;
}

}  // namespace

int chprob_robust_pradel_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                               std::span<int> reals) {
  return pradel_reads(ctx, histry, igroup, lost, reals, 2, false);
}

int chprob_robust_pradel_abundance_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                         std::span<int> reals) {
  return pradel_reads(ctx, histry, igroup, lost, reals, 1, true);
}
