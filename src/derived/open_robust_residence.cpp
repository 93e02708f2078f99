// The residence, arrival and departure sets (open_robust_residence.h).
#include "derived/open_robust_residence.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "catalogue/data_types.h"
#include "derived/derived_sets.h"
#include "input/data_set.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

namespace {

// The primary periods (first and last occasion) of the one split made when
// the data were read; the whole study where the data type has none.
std::vector<std::pair<int, int>> periods(const input::DataSet& data) {
  // Occasions are numbered from 1 through the whole study, so period ends of 4 and 7 give (1, 4)
  // and (5, 7).
  std::vector<std::pair<int, int>> out;
  if (data.period_end.allocated() && data.period_end.extent() >= 1) {
    // The order in the increment matters: b is taken from the end of the period just stored, and
    // only then does j move on.
    for (int j = 1, b = 1; j <= data.period_end.extent(); b = data.period_end(j) + 1, ++j)
      out.emplace_back(b, data.period_end(j));
  } else {
    // With no split the study counts as one period of noccas occasions, so the callers need no
    // case of their own for it.
    out.emplace_back(1, data.noccas);
  }
  return out;
}

// The value of row r, column c of the PIM of parameter x at (k, s) of group g.
double value(const model::Model& model, const double* parm, int x, int k, int s, int g, int r, int c) {
  // The PIM holds numbers of real parameters counted from 1 while parm is counted from 0: an entry
  // of 3 reads parm[2].
  return parm[model.pims(x, k, s, g).pimrows(r).col(c) - 1];
}

// The entry vector of a period of m occasions: the entries of occasions
// 1 .. m - 1, the last the rest, at least 0.
void entry_vector(const model::Model& model, int x, int k, int s, int g, int m, const double* parm, std::vector<double>& pent) {
  // One element more than m, so that the vector can be indexed by occasion; element 0 stays 0 and
  // is not an occasion. The caller's vector is refilled on each call and can be reused between
  // periods.
  pent.assign(static_cast<std::size_t>(m) + 1, 0.0);
  double sum = 0.0;
  for (int t = 1; t < m; ++t) {
    pent[static_cast<std::size_t>(t)] = value(model, parm, x, k, s, g, 1, t);
    sum += pent[static_cast<std::size_t>(t)];
  }
  // No PIM entry is read for occasion m, since the last entry is not a parameter. Entries of 0.5
  // and 0.3 with m = 3 leave 0.2; entries that sum to more than 1 leave 0, not a negative
  // probability.
  pent[static_cast<std::size_t>(m)] = m == 1 ? 1.0 : std::max(0.0, 1.0 - sum);
}

// The conditional entry e(t) of a period of m occasions: of the animals not
// entered before t, those entering at t; e(m) = 1. Nothing is clamped, but
// once the entries before t have brought every animal in (they sum to 1
// exactly) none is left to enter and e(t) is 1, as in the likelihood,
// rather than a division by zero.
void conditional_entry(const model::Model& model, int x, int k, int s, int g, int m, const double* parm, std::vector<double>& e) {
  e.assign(static_cast<std::size_t>(m) + 1, 0.0);
  double before = 0.0;
  for (int t = 1; t < m; ++t) {
    const double pent = value(model, parm, x, k, s, g, 1, t);
    // Entries of 0.5, 0.3 and the rest 0.2 give e = 0.5, 0.3 / 0.5 = 0.6 and 1. The divisor is the
    // share still outside before t, so before is increased only after the division.
    e[static_cast<std::size_t>(t)] = before == 1.0 ? 1.0 : pent / (1.0 - before);
    before += pent;
  }
  // Whoever has not entered by the last occasion enters there, so the entries of a period sum to
  // one without reading a parameter for occasion m.
  e[static_cast<std::size_t>(m)] = 1.0;
}

// Loops over group, stratum and period, writing one value each in the order
// of the sets.
template <class PerPeriod>
void each_period(const model::Model& model, const input::DataSet& data, FArray<double, 1>& out, PerPeriod per_period) {
  const auto ps = periods(data);
  // The number of periods is capped by the model's own count, with a count below 1 taken as 1. The
  // function period_count below uses the same expression to size the sets; the two must change
  // together, or out and the set size disagree.
  const int P = std::min(static_cast<int>(ps.size()), std::max(model.period_count, 1));
  int i = 0;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int k = 1; k <= data.nstrta; ++k)
      for (int s = 1; s <= P; ++s) {
        const auto [first, last] = ps[static_cast<std::size_t>(s - 1)];
        // The callback gets the length of the period, not its position in the study: (5, 7) is
        // passed as m = 3. Occasions, and so mean dates, are therefore counted from 1 within the
        // period.
        out(++i) = per_period(g, k, s, last - first + 1);
      }
}

// The chain of presence of one period: how an animal stands after each
// occasion t (not yet entered, present since each entry occasion, or gone).
enum class Chain { persistence, departure, none };
// A position above 0 means that the data type has the parameter. Phi is looked at first, so a type
// with both Phi and d follows the persistence chain.
Chain chain_of(const ParameterPositions& at) {
  if (at.Phi > 0) return Chain::persistence;
  if (at.d > 0) return Chain::departure;
  return Chain::none;
}

// For one period of m occasions, group g, stratum k, period s: calls
// visit(t, present, leaving) after each occasion t with the probability of
// being present at t and of being present at t and leaving after it
// (everybody present at the last occasion leaves there).
template <class Visit>
void presence(const model::Model& model, const ParameterPositions& at, Chain chain, const double* parm, int g, int k, int s, int m,
              Visit visit) {
  std::vector<double> e;
  // Both chains move animals in by the conditional entry, because each step applies it to those
  // still outside and not to the whole population.
  conditional_entry(model, at.pent, k, s, g, m, parm, e);
  if (chain == Chain::persistence) {
    // m + 2 states: 1 not yet entered, i + 1 present since occasion t - i + 1
    // (after step t), m + 2 gone; the transition matrix a(r, c) is kept
    // between occasions, as only the rows of occupied states change.
    const int n = m + 2;
    std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0), v(static_cast<std::size_t>(n), 0.0),
        next(static_cast<std::size_t>(n), 0.0);
    // States are numbered from 1 in A but stored from 0, row by row; likewise v[i] holds the
    // probability of state i + 1.
    auto A = [&](int r, int c) -> double& { return a[static_cast<std::size_t>((r - 1) * n + (c - 1))]; };
    // Before the first occasion every animal is in state 1, not yet entered.
    v[0] = 1.0;
    // State m + 1 can be reached only at step m, by an animal that entered on occasion 1, so this
    // row only completes the matrix. The row after it keeps departed animals gone for good.
    A(m + 1, m + 2) = 1.0;
    A(m + 2, m + 2) = 1.0;
    for (int t = 1; t <= m; ++t) {
      A(1, 1) = 1.0 - e[static_cast<std::size_t>(t)];
      A(1, 2) = e[static_cast<std::size_t>(t)];
      if (t == 1) {
        // At the first step no animal is present beforehand, so these rows carry no probability.
        // They are placeholders, and later steps overwrite the rows that become occupied.
        for (int i = 1; i <= m - 1; ++i) A(i + 1, i + 2) = 1.0;
      } else {
        for (int i = 1; i <= t - 1; ++i) {
          // Before step t, state i + 1 holds the animals that entered at t - i, and column t - 1
          // is their persistence from t - 1 to t. At t = 3, i = 1 reads Phi(2, 2) for the entrants
          // of occasion 2 and i = 2 reads Phi(1, 2) for those of occasion 1.
          const double phi = value(model, parm, at.Phi, k, s, g, t - i, t - 1);
          A(i + 1, i + 2) = phi;
          A(i + 1, m + 2) = 1.0 - phi;
        }
      }
      // The new distribution is the row vector v times A. It is built in next because each column
      // still needs the whole of the old v; the swap then makes it current without a copy.
      for (int c = 1; c <= n; ++c) {
        double sum = 0.0;
        for (int r = 1; r <= n; ++r) sum += v[static_cast<std::size_t>(r - 1)] * A(r, c);
        next[static_cast<std::size_t>(c - 1)] = sum;
      }
      v.swap(next);
      double present = 0.0, leaving = 0.0;
      // States 2 to m + 1 are the present ones. Those beyond t + 1 are still 0 after step t, so
      // the sum may run to m at each occasion.
      for (int i = 1; i <= m; ++i) present += v[static_cast<std::size_t>(i)];
      // After step t, state i + 1 holds the entrants of occasion t - i + 1, hence a row one higher
      // than in the transition above. At t = m no Phi is read and the factor is 1, so that the
      // leaving probabilities over the period sum to one.
      for (int i = 1; i <= t; ++i)
        leaving += v[static_cast<std::size_t>(i)] * (t < m ? 1.0 - value(model, parm, at.Phi, k, s, g, t - i + 1, t) : 1.0);
      visit(t, present, leaving);
    }
  } else {
    // Not yet arrived, present, departed.
    double N = 1.0 - e[1], P = e[1];
    for (int t = 1; t <= m; ++t) {
      if (t > 1) {
        const double d = value(model, parm, at.d, k, s, g, 1, t - 1);
        // Arrivals are taken from N before N is reduced on the next line. They are added to P
        // after the departures, because an animal arriving at t is not exposed to the departure
        // between t - 1 and t.
        const double arrive = e[static_cast<std::size_t>(t)] * N;
        N = (1.0 - e[static_cast<std::size_t>(t)]) * N;
        P = (1.0 - d) * P + arrive;
      }
      // d(t) applies between t and t + 1, so it gives the share leaving after t; the step to t + 1
      // reads the same value as its d(t - 1).
      visit(t, P, t < m ? P * value(model, parm, at.d, k, s, g, 1, t) : P);
    }
  }
}

// The text in where follows the data type's name directly, so it has to begin with a blank.
void fell_through(base::Listing& listing, const input::DataSet& data, const char* where) {
  listing.warn("The value " + sm::adjustfmt(data.dattyp) + where);
}

}  // namespace

namespace residence {

// Each group is done in two passes: first the chance of capture of every stratum and period, then
// the abundances. The first pass has to be complete because, with undetermined states, one
// abundance needs the chances of all the strata. The passes also loop in different orders: the
// output runs over strata first, then periods.
void abundance(const model::Model& model, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out) {
  const int n = data.nstrta;
  const auto ps = periods(data);
  const int P = std::min(static_cast<int>(ps.size()), std::max(model.period_count, 1));
  const bool undetermined = datatypes::of(data.dattyp).tally_unknown_state;
  // The animals captured in period s, group g, stratum l: released or lost
  // on capture.
  auto caught = [&data](int s, int g, int l) {
    return static_cast<double>(data.u(s, g, l)) + static_cast<double>(data.ul(s, g, l));
  };
  std::vector<double> pstar(static_cast<std::size_t>(n) * static_cast<std::size_t>(P)), alpha, omega(static_cast<std::size_t>(n));
  // Strata vary fastest within a period; both indices start at 1.
  auto pst = [&](int k, int s) -> double& { return pstar[static_cast<std::size_t>((s - 1) * n + (k - 1))]; };
  int i = 0;
  for (int g = 1; g <= data.ngrps; ++g) {
    std::fill(pstar.begin(), pstar.end(), 0.0);
    for (int s = 1; s <= P; ++s) {
      const int m = ps[static_cast<std::size_t>(s - 1)].second - ps[static_cast<std::size_t>(s - 1)].first + 1;
      alpha.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(m), 0.0);
      // al(t, e) is the probability of having entered at e and being present but so far uncaught
      // at t. The accessor is made anew for each period, as m sets the row length.
      auto al = [&](int t, int e) -> double& { return alpha[static_cast<std::size_t>((t - 1) * m + (e - 1))]; };
      for (int k = 1; k <= n; ++k) {
        std::fill(alpha.begin(), alpha.end(), 0.0);
        auto p = [&](int t) { return value(model, parm, at.p, k, s, g, 1, t); };
        double sum = 0.0;
        for (int e = 1; e < m; ++e) {
          // The diagonal holds the entry probabilities, formed as in entry_vector with the last
          // one the rest.
          al(e, e) = value(model, parm, at.pent, k, s, g, 1, e);
          sum += al(e, e);
        }
        al(m, m) = m == 1 ? 1.0 : std::max(0.0, 1.0 - sum);
        // Entered at e, present at t, not captured at e .. t - 1.
        for (int t = 2; t <= m; ++t)
          for (int e = t - 1; e >= 1; --e) {
            // Each product starts again from the diagonal, which this loop never writes since e <
            // t. Each occasion w passed takes the factors of not being caught at w and of staying
            // on to w + 1, with the persistence from the row of the entry occasion e.
            double a = al(e, e);
            for (int w = e; w < t; ++w) a = a * (1.0 - p(w)) * value(model, parm, at.Phi, k, s, g, e, w);
            al(t, e) = a;
          }
        double captured = 0.0;
        for (int t = 1; t <= m; ++t) {
          double present = 0.0;
          for (int e = t; e >= 1; --e) present += al(t, e);
          // This adds the chance of a first capture at t; the cases are disjoint, so the sum is
          // the chance of at least one capture. With m = 2, entry 0.6, p = 0.5 and Phi = 0.9,
          // al(2, 1) = 0.6 * 0.5 * 0.9 = 0.27 and captured = 0.5 * 0.6 + 0.5 * (0.4 + 0.27) =
          // 0.635. With 127 animals caught the abundance is then 200.
          captured += p(t) * present;
        }
        pst(k, s) = captured;
      }
    }
    for (int k = 1; k <= n; ++k)
      for (int s = 1; s <= P; ++s) {
        double N;
        if (undetermined) {
          // Every animal captured in the period, of known state or not,
          // spread over the states by Omega.
          double rest = 0.0;
          for (int l = 1; l < n; ++l) {
            // Omega has parameters for the first n - 1 strata, in the column of the period; the
            // last stratum takes the rest, at least 0.
            omega[static_cast<std::size_t>(l - 1)] = value(model, parm, at.Omega, l, 1, g, 1, s);
            rest += omega[static_cast<std::size_t>(l - 1)];
          }
          omega[static_cast<std::size_t>(n - 1)] = n == 1 ? 1.0 : std::max(0.0, 1.0 - rest);
          double D = 0.0, C = 0.0;
          for (int l = 1; l <= n; ++l) D += omega[static_cast<std::size_t>(l - 1)] * pst(l, s);
          // The tallies may have one column more than there are strata, for the animals of
          // undetermined state; the bound takes it in when it exists and does not read past the
          // array when it doesn't.
          for (int l = 1; l <= std::min(n + 1, data.u.extent(3)); ++l) C += caught(s, g, l);
          // C / D is the abundance over all states and Omega gives the share of stratum k. Omega
          // of 0.7 and 0.3 with chances 0.5 and 0.8 give D = 0.59, so 118 captured animals become
          // 200, split into 140 and 60. With no captures the result is 0 and no division is made.
          N = C > 0.0 ? C * omega[static_cast<std::size_t>(k - 1)] / D : 0.0;
        } else {
          const double C = caught(s, g, k);
          // Here the captures of stratum k are scaled by its own chance alone; a period without
          // captures gives 0 without a division.
          N = C > 0.0 ? C / pst(k, s) : 0.0;
        }
        out(++i) = N;
      }
  }
}

void method1(const model::Model& model, const input::DataSet& data, int entry, int stay, const double* parm, FArray<double, 1>& out) {
  std::vector<double> pent;
  each_period(model, data, out, [&](int g, int k, int s, int m) {
    // In a period of one occasion the residence is 1 by definition, and no entry or persistence is
    // looked up.
    if (m == 1) return 1.0;
    entry_vector(model, entry, k, s, g, m, parm, pent);
    auto phi = [&](int e, int w) { return value(model, parm, stay, k, s, g, e, w); };
    double rt = 0.0;
    for (int l = 1; l <= m; ++l) {
      // Present on exactly l occasions: entered at e, stayed l - 1 times in
      // its own row and left; or entered at m - l + 1 and still there at m.
      double bracket = 0.0;
      // The cohorts counted here leave before the end, so e + l - 1 is at most m - 1 and Phi is
      // not read past its last column. For l = m the loop is empty and only the cohort of occasion
      // 1, still present at the end, remains.
      for (int e = 1; e <= m - l; ++e) {
        double a = pent[static_cast<std::size_t>(e)];
        for (int w = e; w <= e + l - 2; ++w) a *= phi(e, w);
        bracket += a * (1.0 - phi(e, e + l - 1));
      }
      const int e = m - l + 1;
      double a = pent[static_cast<std::size_t>(e)];
      for (int w = e; w <= m - 1; ++w) a *= phi(e, w);
      bracket += a;
      // The brackets are the probabilities of staying exactly l occasions. With entries 0.5, 0.3,
      // 0.2 and persistence 0.8 they are 0.36, 0.32 and 0.32, so the mean is 0.36 + 0.64 + 0.96 =
      // 1.96, the same as the sum of the presence probabilities 0.5, 0.7 and 0.76.
      rt += l * bracket;
    }
    return rt;
  });
}

void method1_seasonal(const model::Model& model, const input::DataSet& data, int entry, int stay, const double* parm, FArray<double, 1>& out) {
  std::vector<double> pent;
  each_period(model, data, out, [&](int g, int k, int s, int m) {
    if (m == 1) return 1.0;
    entry_vector(model, entry, k, s, g, m, parm, pent);
    auto phi = [&](int e, int w) { return value(model, parm, stay, k, s, g, e, w); };
    double rt = 0.0;
    for (int l = 1; l <= m; ++l) {
      double bracket = 0.0;
      for (int e = 1; e <= m - l; ++e) {
        double a = pent[static_cast<std::size_t>(e)];
        // Unlike in method1 this product depends on l and not on e: l = 3 takes Phi(1, 1) * Phi(2,
        // 2) whatever the entry occasion. For l = 1 it is empty and a stays the entry probability.
        for (int w = 1; w <= l - 1; ++w) a *= phi(w, w);
        bracket += a * (1.0 - phi(e, e));
      }
      const int e = m - l + 1;
      double a = pent[static_cast<std::size_t>(e)];
      // The columns are still those of the occasions from entry to the end; only the row is fixed
      // at 1. For l = 1, e is m and no persistence is applied.
      for (int w = e; w <= m - 1; ++w) a *= phi(1, w);
      bracket += a;
      rt += l * bracket;
    }
    return rt;
  });
}

void method2(const model::Model& model, const input::DataSet& data, int stay, const double* parm, FArray<double, 1>& out) {
  each_period(model, data, out, [&](int g, int k, int s, int m) {
    if (m == 1) return 1.0;
    // a is the probability of still being present at occasion l, starting from certain entry at
    // occasion 1.
    double a = 1.0, rt = 0.0;
    for (int l = 1; l <= m - 1; ++l) {
      const double phi = value(model, parm, stay, k, s, g, 1, l);
      // The animals leaving after l are counted before a is reduced by phi. With m = 3 and
      // persistence 0.8 the terms are 0.2 and 0.32, and the 0.64 still there at the end add 1.92,
      // in total 2.44 = 1 + 0.8 + 0.64.
      rt += l * a * (1.0 - phi);
      a *= phi;
    }
    return rt + m * a;
  });
}

void alpha(const model::Model& model, base::Listing& listing, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out) {
  const Chain chain = chain_of(at);
  const auto ps = periods(data);
  const int P = std::min(static_cast<int>(ps.size()), std::max(model.period_count, 1));
  // i runs on over groups, strata and periods, because periods may differ in length and a value's
  // place can't be had from a fixed stride.
  int i = 0;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int k = 1; k <= data.nstrta; ++k)
      for (int s = 1; s <= P; ++s) {
        const int m = ps[static_cast<std::size_t>(s - 1)].second - ps[static_cast<std::size_t>(s - 1)].first + 1;
        // The chain depends on the data type alone, so when it is missing it is missing for every
        // period: the warning comes once for each, i does not move and out is not written.
        if (chain == Chain::none) {
          fell_through(listing, data, " fell through in routine rdocc_alpha.");
          continue;
        }
        // presence visits the occasions in ascending order, which puts the values of a period in
        // occasion order.
        presence(model, at, chain, parm, g, k, s, m, [&](int, double present, double) { out(++i) = present; });
      }
}

// Only the entry probabilities are needed, so unlike alpha and departure this does not depend on
// which chain the data type has.
void arrival(const model::Model& model, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out) {
  std::vector<double> e;
  each_period(model, data, out, [&](int g, int k, int s, int m) {
    conditional_entry(model, at.pent, k, s, g, m, parm, e);
    // The unconditional entry of occasion t, and its mean.
    double r = 1.0 - e[1], date = e[1];
    for (int t = 2; t <= m; ++t) {
      date += t * (r * e[static_cast<std::size_t>(t)]);
      r *= 1.0 - e[static_cast<std::size_t>(t)];
    }
    return date;
  });
}

void departure(const model::Model& model, base::Listing& listing, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out) {
  const Chain chain = chain_of(at);
  const auto ps = periods(data);
  const int P = std::min(static_cast<int>(ps.size()), std::max(model.period_count, 1));
  int i = 0;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int k = 1; k <= data.nstrta; ++k)
      for (int s = 1; s <= P; ++s) {
        const int m = ps[static_cast<std::size_t>(s - 1)].second - ps[static_cast<std::size_t>(s - 1)].first + 1;
        if (chain == Chain::none) {
          fell_through(listing, data, " fell through in rdocc_depart.");
          continue;
        }
        double date = 0.0;
        // The leaving probabilities sum to one over the period, those present at its end counted
        // at m, so the sum is a mean without further scaling. With entries 0.5, 0.3, 0.2 and
        // persistence 0.8 they are 0.1, 0.14 and 0.76, giving 2.66; less the mean arrival 1.7 plus
        // 1 this is the 1.96 of method1.
        presence(model, at, chain, parm, g, k, s, m, [&](int t, double, double leaving) { date += t * leaving; });
        out(++i) = date;
      }
}

void occupancy_method1(const model::Model& model, const input::DataSet& data, const ParameterPositions& at, const double* parm, FArray<double, 1>& out) {
  const int T = data.noccas;
  std::vector<double> pent;
  // Unlike the other sets this has one value per group, so out is indexed by g directly.
  for (int g = 1; g <= data.ngrps; ++g) {
    if (T == 1) {
      out(g) = 1.0;
      continue;
    }
    entry_vector(model, at.pent, 1, 1, g, T, parm, pent);
    // d is the chance of leaving after occasion c, the complement of a persistence, so staying
    // takes 1 - d(c) and there is no row for the arrival occasion.
    auto d = [&](int c) { return value(model, parm, at.d, 1, 1, g, 1, c); };
    double rt = 0.0;
    for (int l = 1; l <= T; ++l) {
      // The sites present on l occasions: those arriving at e that stay
      // through the departures after e .. e + l - 2 and leave after
      // e + l - 1, and those arriving at T - l + 1 still present at the end.
      // The departures are those of the occasions a site spans, as in the
      // likelihood, so that the weights over l sum to one and the time is
      // the sum of the probabilities of being present (alpha).
      double bracket = 0.0;
      for (int e = 1; e <= T - l; ++e) {
        double a = pent[static_cast<std::size_t>(e)];
        for (int c = e; c <= e + l - 2; ++c) a *= 1.0 - d(c);
        bracket += a * d(e + l - 1);
      }
      const int e = T - l + 1;
      double a = pent[static_cast<std::size_t>(e)];
      for (int c = e; c <= T - 1; ++c) a *= 1.0 - d(c);
      bracket += a;
      // With T = 2, a first entry of 0.6 and d(1) = 0.25, one occasion has weight 0.15 + 0.4 =
      // 0.55 and two have 0.45, so the time is 0.55 + 0.9 = 1.45.
      rt += l * bracket;
    }
    out(g) = rt;
  }
}

}  // namespace residence

// ---- the set functions ------------------------------------------------------------

void openrd_n(DerivedCall& call, FArray<double, 1>& out) {
  recompute_reals(call, call.parm);
  residence::abundance(*call.model, call.data, call.positions, call.parm.data(), out);
}
void openrd_rt1(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  residence::method1(*call.model, data, call.positions.pent, call.positions.Phi, call.parm.data(), out);
}
void openrd_rt2(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  residence::method2(*call.model, data, call.positions.Phi, call.parm.data(), out);
}
void openrdseas_rt1(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  residence::method1_seasonal(*call.model, data, call.positions.pent, call.positions.Phi, call.parm.data(), out);
}
// The duration of the attribute is the residence calculation of method1 with alpha in place of
// pent and c in place of Phi.
void openrdseas_rt1a(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  residence::method1(*call.model, data, call.positions.alpha, call.positions.c, call.parm.data(), out);
}
void openrdseas_rt2a(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  residence::method2(*call.model, data, call.positions.c, call.parm.data(), out);
}
void rdocc_alpha(DerivedCall& call, FArray<double, 1>& out) {
  base::Listing& listing = *call.listing;
  recompute_reals(call, call.parm);
  residence::alpha(*call.model, listing, call.data, call.positions, call.parm.data(), out);
}
void rdocc_arrival(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  residence::arrival(*call.model, data, call.positions, call.parm.data(), out);
}
void rdocc_depart(DerivedCall& call, FArray<double, 1>& out) {
  base::Listing& listing = *call.listing;
  recompute_reals(call, call.parm);
  residence::departure(*call.model, listing, call.data, call.positions, call.parm.data(), out);
}
void occrelclos_rt1(DerivedCall& call, FArray<double, 1>& out) {
  recompute_reals(call, call.parm);
  residence::occupancy_method1(*call.model, call.data, call.positions, call.parm.data(), out);
}

// ---- the tables ----------------------------------------------------------------------

namespace {

// Must give the same number as the bound in each_period, since it sizes the sets which that loop
// fills.
int period_count(const model::Model& model, const input::DataSet& data) {
  return std::min(static_cast<int>(periods(data).size()), std::max(model.period_count, 1));
}

// The standard error and symmetric limits of every value of a set.
void symmetric_limits(Set& set) {
  for (int i = 1; i <= set.size(); ++i) {
    // The variance of value i is the diagonal element of the covariance matrix; the limits are
    // built from the standard error just stored.
    set.parmse(i) = standard_error(set.vcdmat(i, i));
    const Interval iv = symmetric_interval(set.parmest(i), set.parmse(i));
    set.parmlci(i) = iv.lower;
    set.parmuci(i) = iv.upper;
  }
}

// One set of the residence block: title, head lines, the values by group,
// stratum (its code) and period, the records.
void residence_set(DerivedCall& call, const char* title, const char* caption, const char* columns,
                   void (*f)(DerivedCall&, FArray<double, 1>&), char suffix, bool reserve) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  set_title(listing, *call.model, title);
  if (reserve) listing.linchk(data.ngrps + 6);
  listing.sysout.put(caption);
  listing.sysout.put(columns);
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
  const int P = period_count(*call.model, data);
  // The size has to equal the number of values f writes, one for each group, stratum and period.
  call.set_size = data.ngrps * data.nstrta * P;
  Set set = get_partials(call, call.set_size, f);
  // A set that is not allocated prints no rows, but print_derived is still called for it with its
  // suffix.
  if (set.allocated()) {
    symmetric_limits(set);
    int i = 0;
    for (int g = 1; g <= data.ngrps; ++g)
      for (int k = 1; k <= data.nstrta; ++k)
        for (int s = 1; s <= P; ++s) {
          // i counts in the order in which the set functions fill their output, so the three loops
          // must stay nested as group, stratum, period.
          ++i;
          listing.linchk(1);
          listing.sysout.put("(1x,i3,5x,a1,2x,i3,3x,a14,3(2x,a14))", g,
                         std::string(1, data.strata[static_cast<std::size_t>(k - 1)]), s, listing.f14(set.parmest(i)),
                         listing.f14(set.parmse(i)), listing.f14(set.parmlci(i)), listing.f14(set.parmuci(i)));
        }
  }
  print_derived(listing, suffix, call.set_size, set);
}

// The two captions differ only in their indent. rdocc_relaxed_closure takes the narrow one when
// the stratum column is dropped; residence_set prints whichever its caller passes.
constexpr const char* wide = "(52x,'95% Confidence Interval')";
constexpr const char* narrow = "(48x,'95% Confidence Interval')";

}  // namespace

void rdocc_relaxed_closure(DerivedCall& call, char first_suffix) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  // What differs between the three tables: the title, the column heads without and with a stratum
  // column, the set function, and whether the values run over occasions or over periods.
  struct Table {
    const char* title;
    const char* one_stratum;
    const char* strata;
    void (*f)(DerivedCall&, FArray<double, 1>&);
    bool by_occasion;
  };
  const Table tables[] = {
      {"Alpha Estimates of ", "(1x,\"Grp. Occ.   Alpha-hat       Standard Error\",6x,\"Lower\",11x,\"Upper\")",
       "(1x,'Grp. Str. Occ.   Alpha-hat       Standard Error',5x,'Lower',11x,'Upper')", rdocc_alpha, true},
      {"Mean Arrival Date Estimates of ",
       "(1x,'Grp. Ses.   Arrival         Standard Error',6x,'Lower',11x,'Upper')",
       "(1x,'Grp. Str. Ses.   Arrival         Standard Error',5x,'Lower',11x,'Upper')", rdocc_arrival, false},
      {"Mean Departure Date Estimates of ",
       "(1x,'Grp. Ses.   Departure       Standard Error',6x,'Lower',11x,'Upper')",
       "(1x,'Grp. Str. Ses.   Departure       Standard Error',5x,'Lower',11x,'Upper')", rdocc_depart, false},
  };
  const bool one = data.nstrta == 1;
  char suffix = first_suffix;
  for (const Table& t : tables) {
    listing.linchk(data.ngrps + 6);
    set_title(listing, *call.model, t.title);
    if (one) {
      listing.sysout.put(narrow);
      listing.sysout.put(t.one_stratum);
      listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
    } else {
      listing.sysout.put(wide);
      listing.sysout.put(t.strata);
      listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
    }
    // Alpha has a value for each occasion of the study, the two dates one for each primary period;
    // this sets both the size of the set and the innermost loop below.
    const int per = t.by_occasion ? data.noccas : period_count(*call.model, data);
    call.set_size = data.ngrps * data.nstrta * per;
    // Set before get_partials runs and left at 1 for the two tables that follow;
    // open_robust_residence and its attribute form put it back to 0 at their end.
    if (t.by_occasion) call.k = 1;
    Set set = get_partials(call, call.set_size, t.f);
    if (set.allocated()) {
      symmetric_limits(set);
      int i = 0;
      for (int g = 1; g <= data.ngrps; ++g)
        for (int k = 1; k <= data.nstrta; ++k)
          for (int x = 1; x <= per; ++x) {
            ++i;
            listing.linchk(1);
            const std::string est = listing.f14(set.parmest(i)), se = listing.f14(set.parmse(i)),
                              lo = listing.f14(set.parmlci(i)), hi = listing.f14(set.parmuci(i));
            // With one stratum its column is left out. Otherwise the number of the stratum is
            // printed here, not its code as in residence_set.
            if (one)
              listing.sysout.put("(1x,i3,3x,i3,3x,a14,3(2x,a14))", g, x, est, se, lo, hi);
            else
              listing.sysout.put("(2x,i3,2x,i3,2x,i3,3x,a14,3(2x,a14))", g, k, x, est, se, lo, hi);
          }
    }
    print_derived(listing, suffix, call.set_size, set);
    // Advanced even when a set was not allocated, so a table keeps its suffix whatever happened to
    // the one before: '4' is followed by '5' and '6'.
    ++suffix;
  }
}

void open_robust_residence(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  section_heading(listing);
  residence_set(call, "Population Estimates of ", wide,
                "(1x,'Grp. Str. Ses.    N-hat          Standard Error',5x,'Lower',11x,'Upper')", openrd_n, ' ', true);
  residence_set(call, "Method 1 Residency Time Estimates of ", wide,
                "(1x,'Grp. Str. Ses.    Res. Time(1)   Standard Error',5x,'Lower',11x,'Upper')", openrd_rt1, '2',
                false);
  residence_set(call, "Method 2 Residency Time Estimates of ", wide,
                "(1x,'Grp. Str. Ses.    Res. Time(2)   Standard Error',5x,'Lower',11x,'Upper')", openrd_rt2, '3',
                false);
  // The blocks above used ' ', '2' and '3', so the three tables take '4' to '6'.
  rdocc_relaxed_closure(call, '4');
  call.k = 0;
}

void open_robust_residence_attribute(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  section_heading(listing);
  residence_set(call, "Population Estimates of ", wide,
                "(1x,'Grp. Str. Ses.    N-hat          Standard Error',5x,'Lower',11x,'Upper')", openrd_n, ' ', true);
  residence_set(call, "Method 1 Residency Time of Individuals Estimates of ", narrow,
                "(1x,'Grp. Str. Ses.    Res. Time(1)   Standard Error',6x,'Lower',11x,'Upper')", openrdseas_rt1, '2',
                false);
  // Method 2 is the same set as in open_robust_residence; only method 1 has a seasonal form here.
  residence_set(call, "Method 2 Residency Time Estimates of ", wide,
                "(1x,'Grp. Str. Ses.    Res. Time(2)   Standard Error',5x,'Lower',11x,'Upper')", openrd_rt2, '3',
                false);
  residence_set(call, "Method 1 Attribute Duration Time Estimates of ", narrow,
                "(1x,'Grp. Str. Ses.    Dur. Time(1)   Standard Error',6x,'Lower',11x,'Upper')", openrdseas_rt1a, '4',
                false);
  residence_set(call, "Method 2 Attribute Duration Time Estimates of ", narrow,
                "(1x,'Grp. Str. Ses.    Dur. Time(2)   Standard Error',6x,'Lower',11x,'Upper')", openrdseas_rt2a, '5',
                false);
  // Two more blocks come before the tables than in open_robust_residence, so their suffixes run
  // from '6' to '8'. A block added above has to move this first suffix too.
  rdocc_relaxed_closure(call, '6');
  call.k = 0;
}

void rdocc_relaxed_closure_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int gs = data.ngrps * data.nstrta;
  // The counts are those of the printed tables, noccas for alpha and the number of periods for the
  // dates, and the order is that of the tables array.
  append_values(call, values, gs * data.noccas, rdocc_alpha);
  append_values(call, values, gs * period_count(*call.model, data), rdocc_arrival);
  append_values(call, values, gs * period_count(*call.model, data), rdocc_depart);
}

void open_robust_residence_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int n = data.ngrps * data.nstrta * period_count(*call.model, data);
  // rdocc_relaxed_closure_draw does not set call.k itself, so it is set here, ahead of the first
  // block.
  call.k = 1;
  append_values(call, values, n, openrd_n);
  append_values(call, values, n, openrd_rt1);
  append_values(call, values, n, openrd_rt2);
  rdocc_relaxed_closure_draw(call, values);
}

void open_robust_residence_attribute_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int n = data.ngrps * data.nstrta * period_count(*call.model, data);
  call.k = 1;
  // The blocks follow open_robust_residence_attribute one for one; a set added or moved there has
  // to be added or moved here, or the values of a draw no longer line up with the printed sets.
  append_values(call, values, n, openrd_n);
  append_values(call, values, n, openrdseas_rt1);
  append_values(call, values, n, openrd_rt2);
  append_values(call, values, n, openrdseas_rt1a);
  append_values(call, values, n, openrdseas_rt2a);
  rdocc_relaxed_closure_draw(call, values);
}

}  // namespace derived
