// The derived parameters of occupancy (occupancy.h).
#include "derived/occupancy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "derived/derived_sets.h"
#include "input/data_set.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

namespace {

// Computes derived occupancy quantities as set functions, which write plain values into an output
// array, and wraps several of them as printed sets or as the values of a draw. A set function
// first recomputes the reals from the current betas, then reads them through the PIMs, so it can
// be evaluated again at other betas for the delta method. Printed sets get estimates and
// covariance from get_partials, add errors and limits, and end in print_derived. Single-season Psi
// is the exception: it is itself a real and is read from the fit. Draw functions append the same
// quantities in the order of the sets.
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The real in row r, column c of PIM (position, 1, 1) of group g.
double real(const model::Model& model, const FArray<double, 1>& parm, int position, int g, int c = 1, int r = 1) {
  // The PIM cell holds an index into parm, not a value, so cells with the same index share one
  // real. Note the argument order: column comes before row, and both default to 1.
  return parm(model.pims(position, 1, 1, g).pimrows(r).col(c));
}

// a / b, or "not a number" where b is 0 (an occupancy of 0 or 1 leaves the
// quantity undefined).
double ratio(double a, double b) { return b == 0.0 ? not_a_number : a / b; }

// The odds of an occupancy, infinite at 1 (without a division by zero).
double odds(double psi) { return psi == 1.0 ? std::numeric_limits<double>::infinity() : psi / (1.0 - psi); }

// The odds ratio of occupancies now and next; 0 where now is not above 0,
// and where now is 1 but next is not; not a number where both are 1.
double odds_ratio(double now, double next) {
  // Adding 1 before comparing treats an occupancy too small to change 1 as zero. The negated test
  // also sends a value that is not a number to 0.
  if (!(now + 1.0 > 1.0)) return 0.0;
  // The result is the later odds over the earlier odds: going from 0.5 to 0.8 gives 4 / 1 = 4.
  const double a = odds(next), b = odds(now);
  // Infinite odds now mean an occupancy of exactly 1, so this case is settled before the division.
  // When only the next occupancy is 1, the division below gives infinity.
  if (std::isinf(b)) return std::isinf(a) ? not_a_number : 0.0;
  return a / b;
}

// Occupancy of seasons 1 .. P of group g from Psi(1), Epsilon and Gamma.
void occupancy_by_recursion(const model::Model& model, const FArray<double, 1>& parm, int g, std::vector<double>& psi) {
  const int P = std::max(model.period_count, 1);
  psi.assign(static_cast<std::size_t>(P), 0.0);
  psi[0] = real(model, parm, 1, g);
  for (int t = 1; t < P; ++t) {
    const double now = psi[static_cast<std::size_t>(t - 1)];
    // Occupied sites that stay occupied plus empty sites that are colonised. With occupancy 0.6,
    // Epsilon 0.2 and Gamma 0.1 the next season has 0.6 * 0.8 + 0.4 * 0.1 = 0.52. The vector
    // counts from 0 and the PIM columns from 1, so t is both the index of the new season and the
    // column of the interval leading to it.
    psi[static_cast<std::size_t>(t)] = now * (1.0 - real(model, parm, 2, g, t)) + (1.0 - now) * real(model, parm, 3, g, t);
  }
}

// The modelled occupancy of seasons 1 .. P of group g.
void occupancy_modelled(const model::Model& model, const FArray<double, 1>& parm, int g, std::vector<double>& psi) {
  const int P = std::max(model.period_count, 1);
  psi.assign(static_cast<std::size_t>(P), 0.0);
  for (int t = 1; t <= P; ++t) psi[static_cast<std::size_t>(t - 1)] = real(model, parm, 1, g, t);
}

// Fills the (P - 1) values per group of f(psi, t, g) (t = 1 .. P - 1).
template <class Psi, class F>
void per_interval(DerivedCall& call, FArray<double, 1>& out, Psi occupancies, F f) {
  const input::DataSet& data = call.data;
  // The reals must be refreshed before occupancies or f reads them, because both take their values
  // from call.parm.
  recompute_reals(call, call.parm);
  const int n = call.model->period_count - 1;
  // With fewer than two seasons there is no interval, and out is left untouched.
  if (n < 1) return;
  std::vector<double> psi;
  for (int g = 1; g <= data.ngrps; ++g) {
    occupancies(*call.model, call.parm, g, psi);
    // Intervals of one group are contiguous: with four seasons n is 3, so interval 1 of group 2
    // goes to element 4. The printed tables and the draws rely on this order.
    for (int t = 1; t <= n; ++t) out((g - 1) * n + t) = f(psi, t, g);
  }
}

// Lets the formulas count seasons from 1 although the vector counts from 0; t must lie between 1
// and the number of seasons.
inline double at(const std::vector<double>& psi, int t) { return psi[static_cast<std::size_t>(t - 1)]; }

// ---- the abundance distribution ------------------------------------------------

// The logarithm of Pr(N) under the group's abundance: Poisson of mean
// lambda, or negative binomial of mean lambda and size k (v = lambda /
// (lambda + VarAdd)).
struct Abundance {
  bool negative_binomial = false;
  double lambda = 0.0, k = 0.0, v = 0.0;
  // Works in logarithms so that the factorials and powers of a large N do not overflow; the caller
  // exponentiates the finished sum.
  double log_pr(int N) const {
    const double n = static_cast<double>(N);
    // The negative binomial is Gamma(N + k) / (Gamma(k) N!) * (1 - v)^N * v^k. Both v and 1 - v
    // are held at or above minlog, so neither logarithm is taken of 0.
    if (negative_binomial)
      return std::lgamma(n + k) - std::lgamma(k) - std::lgamma(n + 1.0) +
             n * std::log(std::max(1.0 - v, sm::minlog)) + k * std::log(std::max(sm::minlog, v));
    // N ln(lambda) is 0 for N = 0 whatever lambda.
    return -lambda + (N == 0 ? 0.0 : n * std::log(lambda)) - std::lgamma(n + 1.0);
  }
};

// The size of the negative binomial: lambda^2 / VarAdd, or 1000 when
// VarAdd is too small to change 1.
double size_of(double lambda, double varadd) { return varadd + 1.0 > 1.0 ? lambda * lambda / varadd : 1000.0; }

Abundance abundance_of(const model::Model& model, const input::DataSet& data, const FArray<double, 1>& parm, int g) {
  Abundance a;
  a.lambda = real(model, parm, 2, g);
  a.negative_binomial = input::findpar(data, "VarAdd") > 0;
  // Position 3 is read only when the data type has a VarAdd; for the Poisson form k and v stay 0
  // and log_pr does not use them.
  if (a.negative_binomial) {
    const double varadd = real(model, parm, 3, g);
    a.v = a.lambda / (a.lambda + varadd);
    a.k = size_of(a.lambda, varadd);
  }
  return a;
}

// ---- the printed sets --------------------------------------------------------------

// Warns once for a set whose estimates include one that is not a number.
void warn_if_undefined(base::Listing& listing, const Set& set, int n, const char* what) {
  for (int i = 1; i <= n; ++i)
    if (std::isnan(set.parmest(i))) {
      listing.warn(std::string("Some ") + what +
               " estimates are not a number: the occupancy they divide by is 0 or 1.");
      return;
    }
}

// One set of the multi-season block: the title (after the section heading
// for the first set), head lines, the estimates of `f` by the delta method,
// rows with symmetric limits, and the records under the suffix.
void season_set(DerivedCall& call, bool first, const char* title, const char* header, const char* what, int per_group,
                const SetFunction& f, char suffix) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  if (first) {
    section_heading(listing);
    set_title(listing, *call.model, title);
    listing.linchk(G + 6);
  } else {
    listing.linchk(G + 6);
    set_title(listing, *call.model, title);
  }
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put(header);
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
  // A negative count per group, as when there are no periods, becomes an empty set rather than a
  // negative size.
  const int n = std::max(per_group, 0) * G;
  // The size is stored in the call before the partials are taken and must equal the number of
  // values f writes.
  call.set_size = n;
  Set set = get_partials(call, n, f);
  if (set.allocated()) {
    warn_if_undefined(listing, set, n, what);
    // A running index is enough because the set functions store group after group with t running
    // fastest, just as these loops do.
    int i = 0;
    for (int g = 1; g <= G; ++g)
      for (int t = 1; t <= per_group; ++t) {
        ++i;
        set.parmse(i) = standard_error(set.vcdmat(i, i));
        // Limits are symmetric because these quantities need not lie in [0, 1]: a rate of change
        // can exceed 1, and the solved Epsilon and Gamma are not cut. The standard error here
        // takes no c-hat.
        const Interval iv = symmetric_interval(set.parmest(i), set.parmse(i));
        set.parmlci(i) = iv.lower;
        set.parmuci(i) = iv.upper;
        listing.linchk(1);
        listing.sysout.put("(1x,i3,3x,i3,3x,a14,3(2x,a14))", g, t, listing.f14(set.parmest(i)), listing.f14(set.parmse(i)),
                       listing.f14(iv.lower), listing.f14(iv.upper));
      }
  }
  print_derived(listing, suffix, n, set);
}

constexpr const char* lambda_header = "(1x,'Grp. Occ.   Lambda-hat      Standard Error',6x,'Lower',11x,'Upper')";
// The doubled apostrophe is how a quoted format string writes a single one, so the heading reads
// Lambda'-hat.
constexpr const char* lambda_prime_header =
    "(1x,'Grp. Occ.   Lambda''-hat     Standard Error',6x,'Lower',11x,'Upper')";

}  // namespace

// ---- set functions -----------------------------------------------------------

void rdocc_psi(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int P = call.model->period_count;
  std::vector<double> psi;
  for (int g = 1; g <= data.ngrps; ++g) {
    occupancy_by_recursion(*call.model, call.parm, g, psi);
    for (int t = 1; t <= P; ++t) out((g - 1) * P + t) = at(psi, t);
  }
}

void rdocc_lam2(DerivedCall& call, FArray<double, 1>& out) {
  // Uses the recursion because position 1 holds only the first season's Psi in this
  // parameterisation. The derivatives of the ratio thus pass through Epsilon and Gamma. An earlier
  // occupancy of 0 gives not a number.
  per_interval(call, out, occupancy_by_recursion,
               [](const std::vector<double>& psi, int t, int) { return ratio(at(psi, t + 1), at(psi, t)); });
}

void rdocc_lamp2(DerivedCall& call, FArray<double, 1>& out) {
  per_interval(call, out, occupancy_by_recursion,
               [](const std::vector<double>& psi, int t, int) { return odds_ratio(at(psi, t), at(psi, t + 1)); });
}

void rdocc_eps(DerivedCall& call, FArray<double, 1>& out) {
  per_interval(call, out, occupancy_modelled, [&call](const std::vector<double>& psi, int t, int g) {
    const double now = at(psi, t), next = at(psi, t + 1), gamma = real(*call.model, call.parm, 2, g, t);
    // This is the recursion solved for Epsilon: remove the newly colonised sites from the next
    // occupancy, and what is left over the present one is survival. With 0.6 now, 0.52 next and
    // Gamma 0.1, (0.52 - 0.04) / 0.6 = 0.8, so Epsilon is 0.2. It is undefined when the present
    // occupancy is 0.
    return 1.0 - ratio(next - (1.0 - now) * gamma, now);
  });
}

void rdocc_gam(DerivedCall& call, FArray<double, 1>& out) {
  per_interval(call, out, occupancy_modelled, [&call](const std::vector<double>& psi, int t, int g) {
    const double now = at(psi, t), next = at(psi, t + 1), epsilon = real(*call.model, call.parm, 2, g, t);
    // The same recursion solved for Gamma: (0.2 * 0.6 + 0.52 - 0.6) / 0.4 = 0.1. The divisor is
    // the share of empty sites, so an occupancy of 1 now gives not a number.
    return ratio(epsilon * now + next - now, 1.0 - now);
  });
}

void rdocc_lam(DerivedCall& call, FArray<double, 1>& out) {
  per_interval(call, out, occupancy_modelled,
               [](const std::vector<double>& psi, int t, int) { return ratio(at(psi, t + 1), at(psi, t)); });
}

void rdocc_lamp(DerivedCall& call, FArray<double, 1>& out) {
  // Every season has its own Psi here, so the ratio is taken from the modelled values directly.
  // From 0.6 to 0.52 the odds go from 1.5 to about 1.083, a ratio of about 0.722.
  per_interval(call, out, occupancy_modelled,
               [](const std::vector<double>& psi, int t, int) { return odds_ratio(at(psi, t), at(psi, t + 1)); });
}

void psi_compute(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  if (input::findpar(data, "Lambda") < 1) return;
  for (int g = 1; g <= data.ngrps; ++g) {
    const double lambda = real(*call.model, call.parm, 2, g);
    if (input::findpar(data, "VarAdd") > 0) {
      const double varadd = real(*call.model, call.parm, 3, g);
      const double k = size_of(lambda, varadd);
      // Pr(N = 0) is v^k, formed from its logarithm: lambda = 2 and VarAdd = 4 give v = 1/3 and k
      // = 1, hence an occupancy of 2/3. The floor keeps the logarithm finite when lambda is 0.
      out(g) = 1.0 - sm::exprep(k * std::log(std::max(lambda / (varadd + lambda), sm::minlog)));
    } else {
      out(g) = 1.0 - sm::exprep(-lambda);
    }
  }
}

// Sums over N one group at a time. cut is only ever set to true here and not cleared, so the
// caller must start it at false; one flag serves all groups.
void expectedphat_compute(DerivedCall& call, FArray<double, 1>& out, bool& cut) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const bool known = input::findpar(data, "Lambda") > 0;
  const double tol = call.model->deltax;
  for (int g = 1; g <= data.ngrps; ++g) {
    if (!known) {
      out(g) = 0.0;
      continue;
    }
    const double r = real(*call.model, call.parm, 1, g);
    const Abundance a = abundance_of(*call.model, data, call.parm, g);
    const double pr0 = sm::exprep(a.log_pr(0));
    // N = 0 counts towards the mass that ends the loop but adds nothing to the sum, since an empty
    // site cannot yield a detection.
    double cum = pr0, sum = 0.0;
    // Missed by every animal: (1 - r)^N, formed from its logarithm.
    const double log_miss = std::log(std::max(1.0 - r, 0.0));
    int N = 0;
    while (cum < 1.0 - tol) {
      if (N >= max_abundance) {
        // Stopping at the bound still leaves a result for the group, made from the terms added so
        // far.
        cut = true;
        break;
      }
      ++N;
      const double pr = sm::exprep(a.log_pr(N));
      cum += pr;
      const double miss = r >= 1.0 ? 0.0 : std::exp(static_cast<double>(N) * log_miss);
      sum += std::min(std::max(1.0 - miss, tol), 1.0 - tol) * pr;
      // A mass that is not a number never reaches the tolerance.
      if (std::isnan(cum)) break;
    }
    // Dividing by Pr(N >= 1) conditions on an occupied site. For a Poisson with lambda = 1 and r =
    // 0.5 the sum is close to 1 - exp(-0.5) = 0.393, and 0.393 / 0.632 is about 0.62.
    out(g) = sum / (1.0 - pr0);
  }
}

void sif(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const bool joint = input::findpar(data, "PsiAB") > 0, conditional = input::findpar(data, "PsiBA") > 0;
  // Without either parameterisation out keeps whatever it held on entry.
  if (!joint && !conditional) return;
  for (int g = 1; g <= data.ngrps; ++g) {
    const double a = real(*call.model, call.parm, 1, g), b = real(*call.model, call.parm, 2, g), c = real(*call.model, call.parm, 3, g);
    if (joint) {
      // The joint form reads the three cells as PsiAB, PsiA and PsiB: 0.3 / (0.5 * 0.4) = 1.5. A
      // value of 1 means the species occur independently.
      out(g) = a / (b * c);
    } else {
      // The conditional form must first build species B's overall occupancy. With a = 0.5, b = 0.6
      // and c = 0.2 it is 0.5 * 0.2 + 0.5 * 0.6 = 0.4, and the factor is 0.3 / 0.2 = 1.5, the same
      // scale as the joint form.
      const double psib = (1.0 - a) * c + a * b;
      out(g) = a * b / (psib * a);
    }
  }
}

void psib(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  for (int g = 1; g <= data.ngrps; ++g) {
    const double a = real(*call.model, call.parm, 1, g), b = real(*call.model, call.parm, 2, g), c = real(*call.model, call.parm, 3, g);
    out(g) = (1.0 - a) * c + a * b;
  }
}

void psiab(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  for (int g = 1; g <= data.ngrps; ++g) out(g) = real(*call.model, call.parm, 1, g) * real(*call.model, call.parm, 2, g);
}

void psi1psi2(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  for (int g = 1; g <= data.ngrps; ++g) out(g) = real(*call.model, call.parm, 1, g) * real(*call.model, call.parm, 2, g);
}

// Applies a multinomial logit: each state other than the first gets a linear predictor from the
// design and f, and dividing by the common total makes the probabilities of a group sum to 1.
void multiocc_psi(DerivedCall& call, FArray<double, 1>& out, const FArray<int, 2>& design) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int M = 1 << std::max(data.nspeciesocc, 0);
  std::vector<double> e(static_cast<std::size_t>(M), 0.0);
  for (int g = 1; g <= data.ngrps; ++g) {
    // The total starts at 1 for the state with no species, whose predictor is fixed at 0.
    double D = 1.0;
    for (int s = 1; s <= M - 1; ++s) {
      double eta = 0.0;
      // The last argument of real is the row, so f(j) comes from row j, column 1.
      for (int j = 1; j <= M - 1; ++j) eta += static_cast<double>(design(s, j)) * real(*call.model, call.parm, 1, g, 1, j);
      e[static_cast<std::size_t>(s)] = sm::exprep(eta);
      D += e[static_cast<std::size_t>(s)];
    }
    // Division has to wait until the total is complete. For two species with predictors ln 2, 0
    // and 0 the total is 5 and the four states get 0.2, 0.4, 0.2 and 0.2.
    out((g - 1) * M + 1) = 1.0 / D;
    for (int s = 1; s <= M - 1; ++s) out((g - 1) * M + s + 1) = e[static_cast<std::size_t>(s)] / D;
  }
}

namespace {

// The transition matrix of interval t of group g, n = S + 1 states, row by
// row in phi (n * n).
void transitions(const model::Model& model, const input::DataSet& data, const FArray<double, 1>& parm, int g, int t, std::vector<double>& phi) {
  const int S = std::max(data.nstrta, 1), n = S + 1;
  // Cells start at 1 because each is built up as a product of conditional probabilities.
  phi.assign(static_cast<std::size_t>(n * n), 1.0);
  auto cell = [&](int i, int j) -> double& { return phi[static_cast<std::size_t>((i - 1) * n + (j - 1))]; };
  for (int l = 1; l <= S; ++l)
    for (int i = 1; i <= n; ++i) {
      // The position depends on both the starting state and the level: with S = 2, state 1 and
      // level 2 read position 1 + 1 + 3 * 1 = 5.
      const double x = real(model, parm, 1 + i + n * (l - 1), g, t);
      cell(i, l) *= 1.0 - x;
      // x is the chance of going past level l, so it multiplies every later column, while 1 - x
      // closes column l. With x = 0.8 then 0.3 a row becomes 0.2, 0.56 and 0.24. Rows therefore
      // sum to 1, and the last column needs no parameter of its own.
      for (int j = l + 1; j <= n; ++j) cell(i, j) *= x;
    }
}

}  // namespace

void phi_t(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int S = std::max(data.nstrta, 1), n = S + 1, P = call.model->period_count;
  const int per_group = n * n * std::max(P - 1, 0);
  std::vector<double> phi;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int t = 1; t <= P - 1; ++t) {
      transitions(*call.model, data, call.parm, g, t, phi);
      // Matrices are stored interval by interval within a group. With S = 1 each takes four
      // elements, so interval 2 of group 1 fills elements 5 to 8.
      for (int c = 1; c <= n * n; ++c) out((g - 1) * per_group + (t - 1) * n * n + c) = phi[static_cast<std::size_t>(c - 1)];
    }
}

void phi_t_psi(DerivedCall& call, FArray<double, 1>& out, int state) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int S = std::max(data.nstrta, 1), n = S + 1, P = std::max(call.model->period_count, 1);
  std::vector<double> phi, psi(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n));
  for (int g = 1; g <= data.ngrps; ++g) {
    double reach = 1.0;  // the probability of reaching level l
    for (int l = 1; l <= S; ++l) {
      const double f0 = real(*call.model, call.parm, 1, g, l);
      // Splits the first season in the same sequential way: values 0.6 and 0.5 give 0.4, 0.3 and a
      // remainder of 0.3. reach must be updated after it is used for this level.
      psi[static_cast<std::size_t>(l - 1)] = reach * (1.0 - f0);
      reach *= f0;
    }
    psi[static_cast<std::size_t>(n - 1)] = reach;
    out((g - 1) * P + 1) = psi[static_cast<std::size_t>(state - 1)];
    for (int t = 1; t <= P - 1; ++t) {
      transitions(*call.model, data, call.parm, g, t, phi);
      // Multiplies the state vector by the transition matrix, i being the state left and j the
      // state entered. The whole vector is carried forward although only one state is output,
      // because each state feeds the others in the next season.
      for (int j = 1; j <= n; ++j) {
        double s = 0.0;
        for (int i = 1; i <= n; ++i)
          s += psi[static_cast<std::size_t>(i - 1)] * phi[static_cast<std::size_t>((i - 1) * n + (j - 1))];
        next[static_cast<std::size_t>(j - 1)] = s;
      }
      // Results go to a second vector since every sum needs all the old probabilities; swapping
      // then makes them current without copying.
      psi.swap(next);
      out((g - 1) * P + t + 1) = psi[static_cast<std::size_t>(state - 1)];
    }
  }
}

// ---- printed sets ---------------------------------------------------------------

void occupancy_single_season(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  call.set_size = G;
  // No partials are needed: Psi is a real of the model, so its variance can be read straight from
  // the fit's covariance matrix.
  Set set = make_set(listing, G, "PARMEST, PARMSE, PARMLCI, PARMUCI and VCDMAT");
  // Without its vectors the set is left out (the warning said why).
  if (!set.allocated()) return;
  // Raised for the length of this set and put back to 0 at the end; the early return above happens
  // before it is changed.
  call.k = 1;
  section_heading(listing);
  set_title(listing, *call.model, "Occupancy Estimates of ");
  listing.linchk(G + 6);
  listing.sysout.put("(44x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Group   Psi-hat         Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,5('-'),1x,4(2x,'--------------'))");
  const int psi = call.positions.Psi;
  std::vector<int> reals(static_cast<std::size_t>(G) + 1, 0);
  for (int g = 1; g <= G; ++g) {
    const int r = call.model->pims(psi, 1, 1, g).pimrows(1).col(1);
    // The index is kept for the covariance loop below, which has to pick out the same reals.
    // Element 0 is unused so that groups count from 1.
    reals[static_cast<std::size_t>(g)] = r;
    set.parmest(g) = call.parm(r);
    set.parmse(g) = standard_error(call.vcrmat(r, r), call.chat);
    const Interval iv = logit_interval(set.parmest(g), set.parmse(g));
    set.parmlci(g) = iv.lower;
    set.parmuci(g) = iv.upper;
    listing.linchk(1);
    listing.sysout.put("(1x,i3,3x,4(2x,a14))", g, listing.f14(set.parmest(g)), listing.f14(set.parmse(g)), listing.f14(iv.lower),
                   listing.f14(iv.upper));
  }
  // The matrix is recorded as the fit gave it, without c-hat.
  for (int g = 1; g <= G; ++g)
    for (int h = 1; h <= G; ++h)
      set.vcdmat(g, h) = call.vcrmat(reals[static_cast<std::size_t>(g)], reals[static_cast<std::size_t>(h)]);
  print_derived(listing, ' ', G, set);
  call.k = 0;
}

void occupancy_gamma_family(DerivedCall& call) {
  const int n = call.model->period_count - 1;
  // Only the first set of a family writes the section heading, so it must stay first; the suffix
  // tells the records of the three sets apart.
  season_set(call, true, "Gamma Estimates of ",
             "(1x,'Grp. Occ.   Gamma-hat       Standard Error',6x,'Lower',11x,'Upper')", "Gamma", n, rdocc_gam, ' ');
  season_set(call, false, "Lambda Estimates of ", lambda_header, "Lambda", n, rdocc_lam, '2');
  season_set(call, false, "Lambda' Estimates of ", lambda_prime_header, "Lambda'", n, rdocc_lamp, '3');
}

void occupancy_epsilon_family(DerivedCall& call) {
  const int n = call.model->period_count - 1;
  season_set(call, true, "Epsilon Estimates of ",
             "(1x,'Grp. Occ.   Epsilon-hat     Standard Error',6x,'Lower',11x,'Upper')", "Epsilon", n, rdocc_eps, ' ');
  season_set(call, false, "Lambda Estimates of ", lambda_header, "Lambda", n, rdocc_lam, '2');
  season_set(call, false, "Lambda' Estimates of ", lambda_prime_header, "Lambda'", n, rdocc_lamp, '3');
}

void occupancy_psi_family(DerivedCall& call) {
  const int n = call.model->period_count - 1;
  // Psi has a value for every season, while the two ratios that follow have one fewer per group.
  // Those use the recursion versions, since later seasons' Psi is not modelled here.
  season_set(call, true, "Psi Estimates of ",
             "(1x,'Grp. Occ.   Psi-hat         Standard Error',6x,'Lower',11x,'Upper')", "Psi", call.model->period_count, rdocc_psi,
             ' ');
  season_set(call, false, "Lambda Estimates of ", lambda_header, "Lambda", n, rdocc_lam2, '2');
  season_set(call, false, "Lambda' Estimates of ", lambda_prime_header, "Lambda'", n, rdocc_lamp2, '3');
}

void occupancy_two_states(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  call.set_size = G;
  listing.linchk(G + 6);
  section_heading(listing);
  set_title(listing, *call.model, "Estimates of Psi1*Psi2 ");
  listing.sysout.put("(44x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Group   Psi1*Psi2-hat   Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,5('-'),1x,4(2x,'--------------'))");
  Set set = get_partials(call, G, psi1psi2);
  if (set.allocated()) {
    for (int g = 1; g <= G; ++g) {
      // Recorded without c-hat; printed and in the limits with it.
      set.parmse(g) = standard_error(set.vcdmat(g, g));
      // Two errors are kept apart on purpose: the recorded one goes into the set, and this scaled
      // one feeds the logit limits and the table.
      const double se = standard_error(set.vcdmat(g, g), call.chat);
      const Interval iv = logit_interval(set.parmest(g), se);
      set.parmlci(g) = iv.lower;
      set.parmuci(g) = iv.upper;
      listing.linchk(1);
      listing.sysout.put("(1x,i3,5x,a14,3(2x,a14))", g, listing.f14(set.parmest(g)), listing.f14(se), listing.f14(iv.lower),
                     listing.f14(iv.upper));
    }
  }
  print_derived(listing, ' ', G, set);
}

// ---- the values of one MCMC draw ----------------------------------------------------

void occupancy_single_season_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  call.set_size = G;
  DerivedDrawValues::Block psi = values.block(1, G);
  // Psi itself, at the draw's reals as they stand.
  for (int g = 1; g <= G; ++g) psi(g) = call.parm(call.model->pims(call.positions.Psi, 1, 1, g).pimrows(1).col(1));
}

void occupancy_gamma_family_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int n = (call.model->period_count - 1) * data.ngrps;
  // The three calls follow the order of the printed sets, which fixes where each value lands in
  // the draw.
  append_values(call, values, n, rdocc_gam);
  append_values(call, values, n, rdocc_lam);
  append_values(call, values, n, rdocc_lamp);
}

void occupancy_epsilon_family_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int n = (call.model->period_count - 1) * data.ngrps;
  append_values(call, values, n, rdocc_eps);
  append_values(call, values, n, rdocc_lam);
  append_values(call, values, n, rdocc_lamp);
}

void occupancy_psi_family_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int n = (call.model->period_count - 1) * data.ngrps;
  // The first block is longer than the other two: with 5 periods and 2 groups it holds 10 values
  // and each ratio 8.
  append_values(call, values, call.model->period_count * data.ngrps, rdocc_psi);
  append_values(call, values, n, rdocc_lam2);
  append_values(call, values, n, rdocc_lamp2);
}

void occupancy_two_states_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  append_values(call, values, data.ngrps, psi1psi2);
}

}  // namespace derived
