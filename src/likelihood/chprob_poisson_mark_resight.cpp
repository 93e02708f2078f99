// The history probabilities of Poisson mark-resight (poisson_mark_resight.h).
//
// The random effect of a rate is integrated for every sigma alike: a large
// sigma spreads the rates over the nodes, and nothing changes its form at
// any value of sigma.
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/poisson_mark_resight.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace poisson_mark_resight {

int count_of(const Cell2& c) {
  auto value = [](char x) { return x >= '1' && x <= '9' ? x - '0' : 0; };
  return 10 * value(c[0]) + value(c[1]);
}

}  // namespace poisson_mark_resight

namespace {

using poisson_mark_resight::count_of;

constexpr double root_two = 1.4142135623730951;
constexpr double root_pi = 1.7724538509055159;  // the Gauss-Hermite weights sum to it

ChprobResult result_of(double p) { return {p, std::log(std::max(sm::minlog, p))}; }

bool is(const Cell2& c, const char* s) { return c[0] == s[0] && c[1] == s[1]; }
bool missing(const Cell2& c) { return is(c, ".."); }
// Accounted for in the primary: present there, sighted or not.
bool accounted(const Cell2& c) { return !missing(c) && !is(c, "-0"); }

// Where the PIMs of a form put their parameters (positions in the data
// type's list) and the column of Gamma' of the transition m -> m + 1.
struct Layout {
  int r = 0;  // 0: no r
  int phi, gamma2, gamma1;
  int gamma1_shift;  // Gamma' of transition m in column m - shift
  int w = 0, g = 0;
};
constexpr Layout plain{.phi = 4, .gamma2 = 5, .gamma1 = 6, .gamma1_shift = 1};
constexpr Layout with_r{.r = 4, .phi = 5, .gamma2 = 6, .gamma1 = 7, .gamma1_shift = 1};
constexpr Layout zero_inflated{.r = 4, .phi = 7, .gamma2 = 8, .gamma1 = 9, .gamma1_shift = 0, .w = 5, .g = 6};

double real_at(const model::Pims& pims, const double* parm, int k, int g, int r, int c) { return parm[pims(k, 1, 1, g).pimrows(r).col(c) - 1]; }

// The parameters of the rate at occasion j: ln alpha, sigma and r (1 without r).
struct Rate {
  double log_alpha, sigma, r;
};
Rate rate_at(const model::Pims& pims, const Layout& L, const double* parm, int g, int j) {
  return {std::log(std::max(sm::minlog, real_at(pims, parm, 1, g, 1, j))), real_at(pims, parm, 2, g, 1, j),
          L.r > 0 ? real_at(pims, parm, L.r, g, 1, j) : 1.0};
}
// The rate at node k (from 1) and its log-mean.
double eta_at(const input::DataSet& data, const Rate& q, int k) { return q.log_alpha + q.sigma * root_two * data.ghqv(k); }
double lambda_of(const Layout& L, const Rate& q, double eta) {
  return L.r > 0 ? sm::exprep(eta) * q.r : sm::exprep(eta);
}
// The log Poisson probability of y at rate lambda (a count of 0 has log
// probability -lambda, also at rate 0); truncated at zero, the log of the
// probability given at least one sighting. The rate is never below
// exprep's floor, and -expm1 keeps 1 - e^-lambda positive for the smallest
// rates, where the truncated probability of one sighting tends to 1.
double log_poisson(int y, double lambda, double lgamma_y, bool truncated) {
  double l = (y > 0 ? y * std::log(lambda) : 0.0) - lambda - lgamma_y;
  if (truncated) l -= std::log(-std::expm1(-lambda));
  return l;
}
double lgamma_of(int y) {
  int sign = 0;
  // lgamma_r: plain lgamma writes the global sign of the gamma function.
  return lgamma_r(static_cast<double>(y) + 1.0, &sign);
}

// The count term of occasion j under K marks known (below 0.5: not known).
enum class Term { none, truncated, full };
Term term_of(const Cell2& c, double K) {
  if (missing(c)) return Term::none;
  if (K < 0.5) return is(c, "-0") || is(c, "+0") || is(c, "00") ? Term::none : Term::truncated;
  if (K > 0.5) return is(c, "-0") ? Term::none : Term::full;
  return Term::full;
}

// Survival and temporary emigration read in row f (the first accounted
// occasion) of their PIMs.
struct Presence {
  const Layout& L;
  const double* parm;
  int g, f;
  const input::DataSet& data;
  const model::Pims& pims;
  double S(int m) const {
    return std::pow(real_at(pims, parm, L.phi, g, f, m), static_cast<double>(data.timint(m)));
  }
  double G2(int m) const { return real_at(pims, parm, L.gamma2, g, f, m); }
  double G1(int m) const { return real_at(pims, parm, L.gamma1, g, f, m - L.gamma1_shift); }
};

// The presence factor from the first to the last accounted occasion, and
// the factor of never being accounted for again after it; pstar(j) (from 1)
// is the probability that an animal present at j is accounted for there.
double presence_factor(const input::DataSet& data, std::span<const Cell2> h, const Presence& pr, const double* pstar, int f, int l, int lost) {
  const int n = data.noccas;
  double P = 1.0;
  int j = f;
  while (j < l) {
    int a = j + 1;
    while (!accounted(h[static_cast<std::size_t>(a - 1)])) ++a;
    if (a == j + 1) {
      P *= (1.0 - pr.G2(j)) * pr.S(j) * pstar[j + 1];
    } else {
      double in = (1.0 - pstar[j + 1]) * (1.0 - pr.G2(j)), out = pr.G2(j);
      for (int m = j + 1; m <= a - 2; ++m) {
        const double in2 = (1.0 - pstar[m + 1]) * ((1.0 - pr.G2(m)) * in + (1.0 - pr.G1(m)) * out);
        out = pr.G2(m) * in + pr.G1(m) * out;
        in = in2;
      }
      double s = 1.0;
      for (int m = j; m <= a - 1; ++m) s *= pr.S(m);
      P *= (in * (1.0 - pr.G2(a - 1)) + out * (1.0 - pr.G1(a - 1))) * pstar[a] * s;
    }
    j = a;
  }
  // Never accounted for again: left out for an animal lost on capture, and
  // where the history ends with an occasion without a count.
  if (lost != 0 || l >= n || missing(h[static_cast<std::size_t>(l)])) return P;
  double chi_in = 1.0, chi_out = 1.0;
  for (int m = n - 1; m >= l; --m) {
    const double S = pr.S(m);
    const double in2 =
        1.0 - S * (1.0 - ((1.0 - pr.G2(m)) * (1.0 - pstar[m + 1]) * chi_in + pr.G2(m) * chi_out));
    if (m > f) chi_out = 1.0 - S * (1.0 - ((1.0 - pr.G1(m)) * (1.0 - pstar[m + 1]) * chi_in + pr.G1(m) * chi_out));
    chi_in = in2;
  }
  return P * chi_in;
}

// The first and last accounted occasions; f = 0 when none is.
void accounted_span(std::span<const Cell2> h, int& f, int& l) {
  f = 0;
  l = 0;
  for (int j = 1; j <= static_cast<int>(h.size()); ++j)
    if (accounted(h[static_cast<std::size_t>(j - 1)])) {
      if (f == 0) f = j;
      l = j;
    }
}

// Work space of the thread, grown once: pstar from 1, the counts from 1.
struct PstarSpace {
  std::vector<double> v;
};
std::vector<double>& pstar_space(ChprobContext& ctx) {
  const input::DataSet& data = *ctx.data;
  std::vector<double>& v = ctx.work.get<PstarSpace>().v;
  if (v.size() < static_cast<std::size_t>(data.noccas) + 1) v.resize(static_cast<std::size_t>(data.noccas) + 1);
  return v;
}
// The count terms of a history, read once per call so that the loop over
// the nodes does not scan text: per occasion (from 1) its kind, its count and
// ln(count!).
struct Counts {
  std::vector<Term> term;
  std::vector<int> y;
  std::vector<double> lgamma_y;
};
Counts& counts_of(ChprobContext& ctx, std::span<const Cell2> h, int g) {
  const input::DataSet& data = *ctx.data;
  Counts& c = ctx.work.get<Counts>();
  const std::size_t n = static_cast<std::size_t>(data.noccas) + 1;
  if (c.y.size() < n) {
    c.term.resize(n);
    c.y.resize(n);
    c.lgamma_y.resize(n);
  }
  for (int j = 1; j <= data.noccas; ++j) {
    const Cell2& cell = h[static_cast<std::size_t>(j - 1)];
    const auto u = static_cast<std::size_t>(j);
    c.term[u] = missing(cell) ? Term::none : term_of(cell, data.markknwn(j, g));
    c.y[u] = count_of(cell);
    c.lgamma_y[u] = lgamma_of(c.y[u]);
  }
  return c;
}

// The probability that an animal present at j is accounted for there, from
// the probability q of at least one sighting: 1 where the marks are known,
// else the share c*/n* of the animals accounted for among those sighted,
// times q, at most 1 (also where n* is 0).
double pstar_of(const input::DataSet& data, int j, int g, double q) {
  if (data.markknwn(j, g) >= 0.5) return 1.0;
  const double v = data.cstar(j, g) / data.nstar(j, g) * q;
  return v < 1.0 ? v : 1.0;
}

// The random effect within each primary (115, 160).
ChprobResult within_primaries(ChprobContext& ctx, const Layout& L, std::span<const Cell2> h, int g, int lost,
                              const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int n = data.noccas, nodes = ctx.data->nodes;
  double P = 1.0;
  bool counted = false;
  for (int j = 1; j <= n; ++j) {
    const Cell2& c = h[static_cast<std::size_t>(j - 1)];
    const Term term = term_of(c, data.markknwn(j, g));
    if (term == Term::none) continue;
    counted = true;
    const int y = count_of(c);
    const double G = lgamma_of(y);
    const Rate q = rate_at(ctx.model->pims, L, parm, g, j);
    double sum = 0.0;
    for (int k = 1; k <= nodes; ++k) {
      const double lambda = lambda_of(L, q, eta_at(*ctx.data, q, k));
      sum += sm::exprep(log_poisson(y, lambda, G, term == Term::truncated)) * ctx.data->ghqw(k);
    }
    P *= sum / root_pi;
  }
  int f = 0, l = 0;
  accounted_span(h, f, l);
  // One primary, no count, or no primary accounted for: the counts alone.
  if (n == 1 || !counted || f == 0) return result_of(P);
  std::vector<double>& pstar = pstar_space(ctx);
  for (int j = f; j <= n; ++j) {
    double q = 1.0;
    if (data.markknwn(j, g) < 0.5 && nodes > 0) {
      const Rate r = rate_at(ctx.model->pims, L, parm, g, j);
      double w = 0.0;
      for (int k = 1; k <= nodes; ++k) w += ctx.data->ghqw(k) * sm::exprep(-lambda_of(L, r, eta_at(*ctx.data, r, k)));
      q = 1.0 - w / root_pi;
    }
    pstar[static_cast<std::size_t>(j)] = pstar_of(data, j, g, q);
  }
  P *= presence_factor(data, h, Presence{L, parm, g, f, data, ctx.model->pims}, pstar.data(), f, l, lost);
  return result_of(P);
}

// One random effect per animal across primaries (172, 173).
ChprobResult across_primaries(ChprobContext& ctx, const Layout& L, std::span<const Cell2> h, int g, int lost,
                              const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int n = data.noccas, nodes = ctx.data->nodes;
  if (nodes < 1) return result_of(0.0);
  int f = 0, l = 0;
  accounted_span(h, f, l);
  std::vector<double>& pstar = pstar_space(ctx);
  const Counts& cs = counts_of(ctx, h, g);
  // Without a count the animal's rate does not enter: the mean of 1 over
  // the effect, exactly 1 (the weights sum to the square root of pi only to
  // rounding).
  bool any = false;
  for (int j = 1; j <= n; ++j) any = any || cs.term[static_cast<std::size_t>(j)] != Term::none;
  if (!any) return result_of(1.0);
  double D = 0.0;
  for (int k = 1; k <= nodes; ++k) {
    double M = 1.0;
    bool counted = false;
    for (int j = 1; j <= n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const Term term = cs.term[u];
      if (term == Term::none) continue;
      counted = true;
      const Rate q = rate_at(ctx.model->pims, L, parm, g, j);
      const double lambda = lambda_of(L, q, eta_at(*ctx.data, q, k));
      M *= sm::exprep(log_poisson(cs.y[u], lambda, cs.lgamma_y[u], term == Term::truncated));
    }
    if (counted && n >= 2 && f > 0) {
      for (int j = f; j <= n; ++j) {
        double q = 1.0;
        if (data.markknwn(j, g) < 0.5) {
          const Rate r = rate_at(ctx.model->pims, L, parm, g, j);
          q = 1.0 - sm::exprep(-lambda_of(L, r, eta_at(*ctx.data, r, k)));
        }
        pstar[static_cast<std::size_t>(j)] = pstar_of(data, j, g, q);
      }
      M *= presence_factor(data, h, Presence{L, parm, g, f, data, ctx.model->pims}, pstar.data(), f, l, lost);
    }
    D += ctx.data->ghqw(k) * M;
  }
  return result_of(D / root_pi);
}

// The zero-inflated three-state recursion over the used occasions: A
// present and available, B present but unavailable, Z not in the marked
// population or gone; C(j) the count probability of occasion j. A history
// without a used occasion is certain.
template <class CountProbability>
double three_states(const model::Pims& pims, const input::DataSet& data, std::span<const Cell2> h, int g, const double* parm, const CountProbability& C) {
  const Layout& L = zero_inflated;
  const int n = data.noccas;
  double A = 1.0, B = 0.0, Z = 0.0;
  int f = 0;
  for (int i = 1; i <= n; ++i) {
    const Cell2& c = h[static_cast<std::size_t>(i - 1)];
    if (missing(c)) continue;
    const int y = count_of(c);
    const bool known = data.markknwn(i, g) >= 0.5;
    double I = 0.0, J = 0.0;
    bool unavailable = false;  // "*0" where the marks are known: present but unavailable
    if (y == 0 && !known) {
      I = 1.0;
      J = 1.0;
    } else if (y == 0 && is(c, "*0")) {
      I = 1.0;
      unavailable = true;
    }
    const double Ci = unavailable ? 0.0 : C(i, y);
    if (f == 0) {
      f = i;
      const double w = real_at(pims, parm, L.w, g, 1, f), gg = real_at(pims, parm, L.g, g, 1, f);
      A = gg * w * Ci;
      B = (1.0 - gg) * w * I;
      Z = (1.0 - w) * J;
      continue;
    }
    const double S = std::pow(real_at(pims, parm, L.phi, g, f, i - 1), static_cast<double>(data.timint(i - 1)));
    const double G2 = real_at(pims, parm, L.gamma2, g, f, i - 1), G1 = real_at(pims, parm, L.gamma1, g, f, i - 1);
    const double available = S * (1.0 - G1) * B + S * (1.0 - G2) * A;
    const double away = S * G1 * B + S * G2 * A;
    const double gone = (1.0 - S) * B + (1.0 - S) * A + Z;
    A = Ci * available;
    B = I * away;
    Z = J * gone;
  }
  return A + B + Z;
}

// ---- the reals a record reads ----------------------------------------------------

// The reals of the rate at occasion j (rate_at).
void rate_reads(state_chain::Reads& list, const model::Pims& pims, const Layout& L, int g, int j) {
  list.row(pims(1, 1, 1, g), 1, j, j);
  list.row(pims(2, 1, 1, g), 1, j, j);
  if (L.r > 0) list.row(pims(L.r, 1, 1, g), 1, j, j);
}

// The reals of presence_factor, by its walk over the accounted occasions:
// survival and Gamma'' over every interval from f to l, Gamma' over those
// that end in a gap, and all three beyond l where the animal may never be
// accounted for again.
void presence_reads(state_chain::Reads& list, const model::Pims& pims, const Layout& L, std::span<const Cell2> h,
                    int n, int g, int f, int l, int lost) {
  const Pim &phi = pims(L.phi, 1, 1, g), &gamma2 = pims(L.gamma2, 1, 1, g), &gamma1 = pims(L.gamma1, 1, 1, g);
  int j = f;
  while (j < l) {
    int a = j + 1;
    while (!accounted(h[static_cast<std::size_t>(a - 1)])) ++a;
    for (int m = j; m <= a - 1; ++m) {
      list.row(phi, f, m, m);
      list.row(gamma2, f, m, m);
      if (m > j) list.row(gamma1, f, m - L.gamma1_shift, m - L.gamma1_shift);
    }
    j = a;
  }
  if (lost != 0 || l >= n || missing(h[static_cast<std::size_t>(l)])) return;
  for (int m = n - 1; m >= l; --m) {
    list.row(phi, f, m, m);
    list.row(gamma2, f, m, m);
    if (m > f) list.row(gamma1, f, m - L.gamma1_shift, m - L.gamma1_shift);
  }
}

// The reals of within_primaries (within) and across_primaries: the rate of
// every occasion with a count term; where presence enters, the rate of
// every occasion from f on whose marks are not known (its chance of being
// accounted for) and presence_factor's reals.
int primaries_reads(const ChprobContext& ctx, const Layout& L, std::span<const Cell2> h, int g, int lost,
                    std::span<int> reals, bool within) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.noccas, nodes = data.nodes;
  state_chain::Reads list{reals};
  if (!within && nodes < 1) return 0;
  bool counted = false;
  for (int j = 1; j <= n; ++j)
    if (term_of(h[static_cast<std::size_t>(j - 1)], data.markknwn(j, g)) != Term::none) {
      counted = true;
      rate_reads(list, pims, L, g, j);
    }
  int f = 0, l = 0;
  accounted_span(h, f, l);
  if (n == 1 || !counted || f == 0) return list.count;
  for (int j = f; j <= n; ++j)
    if (data.markknwn(j, g) < 0.5 && nodes > 0) rate_reads(list, pims, L, g, j);
  presence_reads(list, pims, L, h, n, g, f, l, lost);
  return list.count;
}

// The reals of three_states: the rate of every used occasion with a count
// probability (not "*0" where the marks are known), w and g at the first,
// survival and both Gamma after it, in row f. The record's lost flag does
// not enter.
int three_states_reads(const ChprobContext& ctx, std::span<const Cell2> h, int g, std::span<int> reals) {
  const Layout& L = zero_inflated;
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  state_chain::Reads list{reals};
  int f = 0;
  for (int i = 1; i <= data.noccas; ++i) {
    const Cell2& c = h[static_cast<std::size_t>(i - 1)];
    if (missing(c)) continue;
    const bool unavailable = count_of(c) == 0 && data.markknwn(i, g) >= 0.5 && is(c, "*0");
    if (!unavailable) rate_reads(list, pims, L, g, i);
    if (f == 0) {
      f = i;
      list.row(pims(L.w, 1, 1, g), 1, f, f);
      list.row(pims(L.g, 1, 1, g), 1, f, f);
      continue;
    }
    for (int k : {L.phi, L.gamma2, L.gamma1}) list.row(pims(k, 1, 1, g), f, i - 1, i - 1);
  }
  return list.count;
}

}  // namespace

int poisson_mark_resight_within_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                      std::span<int> reals) {
  return primaries_reads(ctx, plain, histry, igroup, lost, reals, true);
}
int poisson_mark_resight_unidentified_within_reads(const ChprobContext& ctx, std::span<const Cell2> histry,
                                                   int igroup, int lost, std::span<int> reals) {
  return primaries_reads(ctx, with_r, histry, igroup, lost, reals, true);
}
int poisson_mark_resight_across_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                      std::span<int> reals) {
  return primaries_reads(ctx, plain, histry, igroup, lost, reals, false);
}
int poisson_mark_resight_unidentified_across_reads(const ChprobContext& ctx, std::span<const Cell2> histry,
                                                   int igroup, int lost, std::span<int> reals) {
  return primaries_reads(ctx, with_r, histry, igroup, lost, reals, false);
}
// One declaration for both zero-inflated forms: each reads the reals of
// three_states (the form across primaries at every node), and the form
// across primaries none at all where it returns before (no used occasion,
// no nodes).
int poisson_mark_resight_zero_inflated_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup,
                                             int, std::span<int> reals) {
  return three_states_reads(ctx, histry, igroup, reals);
}

ChprobResult poisson_mark_resight_within(ChprobContext& ctx, std::span<const Cell2> histry, int, int igroup, int lost,
                                         const double* parm) {
  return within_primaries(ctx, plain, histry, igroup, lost, parm);
}
ChprobResult poisson_mark_resight_unidentified_within(ChprobContext& ctx, std::span<const Cell2> histry, int,
                                                      int igroup, int lost, const double* parm) {
  return within_primaries(ctx, with_r, histry, igroup, lost, parm);
}
ChprobResult poisson_mark_resight_across(ChprobContext& ctx, std::span<const Cell2> histry, int, int igroup, int lost,
                                         const double* parm) {
  return across_primaries(ctx, plain, histry, igroup, lost, parm);
}
ChprobResult poisson_mark_resight_unidentified_across(ChprobContext& ctx, std::span<const Cell2> histry, int,
                                                      int igroup, int lost, const double* parm) {
  return across_primaries(ctx, with_r, histry, igroup, lost, parm);
}

ChprobResult poisson_mark_resight_zero_inflated_within(ChprobContext& ctx, std::span<const Cell2> histry, int,
                                                       int igroup, int, const double* parm) {
  const int nodes = ctx.data->nodes;
  const Layout& L = zero_inflated;
  auto C = [&](int i, int y) {
    const Rate q = rate_at(ctx.model->pims, L, parm, igroup, i);
    const double G = lgamma_of(y);
    // No spread of the rates: the Poisson probability at alpha r itself.
    if (q.sigma + 1.0 == 1.0) {
      const double lambda = sm::exprep(q.log_alpha) * q.r;
      return sm::exprep(log_poisson(y, lambda, G, false));
    }
    double sum = 0.0;
    for (int k = 1; k <= nodes; ++k) {
      sum += ctx.data->ghqw(k) * sm::exprep(log_poisson(y, lambda_of(L, q, eta_at(*ctx.data, q, k)), G, false));
    }
    return sum / root_pi;
  };
  return result_of(three_states(ctx.model->pims, *ctx.data, histry, igroup, parm, C));
}

ChprobResult poisson_mark_resight_zero_inflated_across(ChprobContext& ctx, std::span<const Cell2> histry, int,
                                                       int igroup, int, const double* parm) {
  const int nodes = ctx.data->nodes;
  const Layout& L = zero_inflated;
  bool used = false;
  for (const Cell2& c : histry) used = used || !missing(c);
  if (!used) return result_of(1.0);
  if (nodes < 1) return result_of(0.0);
  const Counts& cs = counts_of(ctx, histry, igroup);
  double D = 0.0;
  for (int k = 1; k <= nodes; ++k) {
    auto C = [&](int i, int y) {
      const Rate q = rate_at(ctx.model->pims, L, parm, igroup, i);
      return sm::exprep(
          log_poisson(y, lambda_of(L, q, eta_at(*ctx.data, q, k)), cs.lgamma_y[static_cast<std::size_t>(i)], false));
    };
    D += ctx.data->ghqw(k) * three_states(ctx.model->pims, *ctx.data, histry, igroup, parm, C);
  }
  return result_of(D / root_pi);
}
