// The arm of the robust design with live resightings and dead recoveries
// between primary periods (Barker's design): the closed kernel gives each
// primary period's cells and p*; between period t and t + 1 (and after the
// last) an animal survives (S), may be found dead (r), resighted alive (R if
// it survives the interval, R' if it dies in it), leaves the study area for
// good (F), and moves between available and unavailable for capture (a'' to
// stay available, a' to become available again). The probability is
// conditional on the first primary period with a live capture.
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
#include "likelihood/robust_periods.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace cm = closed_models;

namespace {

// Per-thread work space, grown once to the number of periods.
struct BarkerWork {
  std::vector<double> pstar, GA, GU, AA, AU;
  std::vector<int> cap;
  std::vector<char> code;  // the interval code after each period
  std::vector<char> live;  // "1" caught alive in the period, else "0"
  void size(int periods) {
    const auto n = static_cast<std::size_t>(std::max(periods, 0)) + 2;
    if (pstar.size() >= n) return;
    for (auto* v : {&pstar, &GA, &GU, &AA, &AU}) v->resize(n);
    cap.resize(n);
    code.resize(n);
    live.resize(n);
  }
};

bool valid_model(cm::ClosedModel model) {
  return (cm::number(model) >= 1 && cm::number(model) <= 6) || model == cm::ClosedModel::huggins_random_effect;
}

// The rates of the intervals, read in the row of the first period with a
// live capture.
struct Rates {
  const double* parm;
  int f, igroup;
  const input::DataSet& data;
  const model::Pims& pims;
  double real(int k, int c) const { return parm[pims(k, 1, 1, igroup).pimrows(f).col(c) - 1]; }
  double dt(int t) const { return static_cast<double>(data.timint(data.period_end(t))); }
  double s(int t) const { return std::pow(real(1, t), dt(t)); }
  double r(int t) const { return real(2, t); }
  double Rs(int t) const { return 1.0 - std::pow(1.0 - real(3, t), dt(t)); }
  double Rps(int t) const { return 1.0 - std::pow(1.0 - real(4, t), dt(t)); }
  double alpha(int t) const { return std::pow(real(5, t), dt(t)); }
  // Becoming available again over interval t: a' in column t - 1, read only
  // for an interval after the one that starts from a known availability.
  double beta(int t) const { return 1.0 - std::pow(1.0 - real(6, t - 1), dt(t)); }
  double phi(int t) const { return std::pow(real(7, t), dt(t)); }
  // A live resighting in the interval, and any encounter in it.
  double K(int t) const {
    const double st = s(t);
    return (1.0 - r(t)) * (1.0 - st) * Rps(t) + st * Rs(t);
  }
  double E(int t) const { return (1.0 - s(t)) * r(t) + K(t); }
};

// Available at period i: stays on the area through the intervals i .. j - 1,
// is not caught alive in periods i + 1 .. j - 1, and is available in j.
double dalphard(int i, int j, const Rates& x, BarkerWork& w) {
  w.AA[j - 1] = x.alpha(j - 1);
  if (j - 1 > i) w.AU[j - 1] = x.beta(j - 1);
  for (int t = j - 2; t >= i; --t) {
    const double a = x.alpha(t);
    w.AA[t] = (1.0 - w.pstar[t + 1]) * a * w.AA[t + 1] + (1.0 - a) * w.AU[t + 1];
    if (t > i) {
      const double b = x.beta(t);
      w.AU[t] = (1.0 - w.pstar[t + 1]) * b * w.AA[t + 1] + (1.0 - b) * w.AU[t + 1];
    }
  }
  double result = w.AA[i];
  for (int t = i; t <= j - 1; ++t) result *= x.phi(t);
  return result;
}

// Available at period i: not caught alive in periods i + 1 .. min(j, P);
// leaving for good ends the live captures.
double dgamrd(int i, int j, int P, const Rates& x, BarkerWork& w) {
  const int jj = std::min(j, P);
  if (jj - 1 < i) return 1.0;
  w.GA[jj] = w.GU[jj] = 1.0;
  for (int t = jj - 1; t >= i; --t) {
    const double ph = x.phi(t), a = x.alpha(t), miss = 1.0 - w.pstar[t + 1];
    w.GA[t] = (1.0 - ph) + ph * (a * miss * w.GA[t + 1] + (1.0 - a) * w.GU[t + 1]);
    if (t > i) {
      const double b = x.beta(t);
      w.GU[t] = (1.0 - ph) + ph * (b * miss * w.GA[t + 1] + (1.0 - b) * w.GU[t + 1]);
    }
  }
  return w.GA[i];
}

// No encounter of any kind after the last one: in the interval after l (or
// later) or as a live capture in a later period.
double dchird(int b, int l, char code, int P, const Rates& x, BarkerWork& w) {
  double sum = 0.0, weight = 0.0;
  int base;
  if (b == l && code == '0') {
    sum = x.E(l);
    if (l >= P) return 1.0 - sum;
    weight = x.s(l) * (1.0 - (1.0 - std::pow(1.0 - x.real(3, l), x.dt(l))));
    base = l;
  } else {
    if (l >= P) {
      weight = 1.0;
    } else if (x.real(3, l) >= sm::minlog && x.K(l) >= sm::minlog) {
      // A chain that could not have missed the animal leaves the history
      // no probability already: no division by 0 then.
      const double g = dgamrd(b, l, P, x, w);
      weight = g > 0.0 ? (1.0 / g) * x.s(l) * x.Rs(l) / x.K(l) : 0.0;
      if (!std::isfinite(weight)) weight = 0.0;
    }
    base = b;
    if (l + 1 > P) return 1.0;
  }
  for (int j = l + 1; j <= P; ++j) {
    const double sj = x.s(j);
    const double Ej = (1.0 - x.r(j)) * (1.0 - sj) * x.Rps(j) + x.Rs(j) * sj + x.r(j) * (1.0 - sj);
    sum += weight * (dgamrd(base, j, P, x, w) * Ej + w.pstar[j] * dalphard(base, j, x, w));
    weight *= sj * (1.0 - x.Rs(j));
  }
  return 1.0 - sum;
}

}  // namespace

ChprobResult chprob_robust_barker(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                  int lost, const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int P = robust_periods::count(*ctx.model, data);
  BarkerWork& w = ctx.work.get<BarkerWork>();
  w.size(P);
  const cm::ClosedModel model = ctx.data->closedmodel;
  const int lc_occasion = scans.lastlc;

  double closed = 1.0;
  robust_periods::Walk periods(data, lost, lc_occasion);
  for (int m = 1; m <= P; ++m) {
    const robust_periods::Span span = periods.next(m);
    const int begin = span.begin, j = span.end, e = span.last;
    w.pstar[m] = 1.0;
    w.cap[m] = 0;
    w.live[m] = '0';
    w.code[m] = histry[static_cast<std::size_t>(j - 1)][1];
    // Nothing is caught alive after the animal's removal.
    if (span.removed) {
      w.pstar[m] = 0.0;
      continue;
    }
    if (robust_periods::caught_alive(histry, span)) {
      w.cap[m] = 1;
      w.live[m] = '1';
    }
    if (!valid_model(model)) {
      ctx.latch.fatal_or_latch("Invalid value for CLOSEDMODEL.");
      return {0.0, std::log(sm::minlog)};
    }
    const ClosedRun run = chprob_closmods(ctx, histry.subspan(static_cast<std::size_t>(begin - 1)), j - begin + 1,
                                          e - begin + 1, model, robust_period_roles(7, model, m), igroup, parm);
    w.pstar[m] = run.pstar;
    if (w.cap[m] == 1) closed *= run.prob;
  }

  int f = 0, lc = 0, l = 0;
  for (int m = 1; m <= P && f == 0; ++m)
    if (w.cap[m] == 1) f = m;
  // The data hold no history without a live capture.
  if (f == 0) return state_chain::result(0.0);
  for (int m = P; m >= f && lc == 0; --m)
    if (w.cap[m] == 1) lc = m;
  for (int m = P; m >= f && l == 0; --m)
    if (w.live[m] != '0' || w.code[m] != '0') l = m;

  const Rates x{parm, f, igroup, data, ctx.model->pims};
  double survival = 1.0, resighting = 1.0;
  for (int t = f; t <= l - 1; ++t) {
    survival *= x.s(t);
    const double Rs = x.Rs(t);
    resighting *= w.code[t] == '2' ? Rs : 1.0 - Rs;
  }
  switch (w.code[l]) {
    case '0':
      break;
    case '1':
      resighting *= (1.0 - x.s(l)) * x.r(l);
      break;
    case '2': {
      const double sl = x.s(l);
      resighting *= sl * x.Rs(l) + (1.0 - sl) * (1.0 - x.r(l)) * x.Rps(l);
      break;
    }
    default:
      // Refused when the data are read; kept for a history built otherwise.
      ctx.latch.fatal_or_latch(std::string("Error in Barker capture history: ") + w.code[l]);
      return {0.0, std::log(sm::minlog)};
  }

  double chain = 1.0;
  if (l > f) {
    int i = f;
    for (int m = f + 1; m <= l - 1; ++m) {
      if (w.live[m] == '0') continue;
      chain *= dalphard(i, m, x, w);
      chain *= w.pstar[m];
      i = m;
    }
    if (w.live[l] == '0') {
      chain *= dgamrd(i, l, P, x, w);
    } else {
      chain *= dalphard(i, l, x, w);
      chain *= w.pstar[l];
    }
  }

  double never = 1.0;
  if (lost == 0 && w.code[l] != '1' && w.code[P] == '0') {
    if (w.code[l] == '0') never = dchird(l, l, '0', P, x, w);
    if (w.code[l] == '2') never = dchird(lc, l, '2', P, x, w);
  }
  return state_chain::result(closed * survival * resighting * chain * never);
}

int chprob_robust_barker_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                               std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const cm::ClosedModel model = data.closedmodel;
  if (!valid_model(model)) return static_cast<int>(reals.size()) + 1;  // the arm stops; say all
  const model::Pims& pims = ctx.model->pims;
  const int P = robust_periods::count(*ctx.model, data);
  state_chain::Reads reads{reals};
  // The rates of the intervals are read in the row of the first period with
  // a live capture.
  const int f = robust_period_reads(ctx, histry, igroup, lost, 7, model, P, reads);
  if (f == 0) return reads.count;
  // S, r, R and R' to the interval after the last period; a'' and F to the
  // last interval between periods; a' one column less.
  for (int k = 1; k <= 4; ++k) reads.row(pims(k, 1, 1, igroup), f, f, P);
  for (int k : {5, 7}) reads.row(pims(k, 1, 1, igroup), f, f, P - 1);
  reads.row(pims(6, 1, 1, igroup), f, f, P - 2);
  return reads.count;
}
