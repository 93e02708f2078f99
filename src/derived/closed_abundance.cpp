// The abundance sets of closed populations (closed_abundance.h).
#include "derived/closed_abundance.h"

#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "base/parallel_region.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "derived/derived_sets.h"
#include "derived/open_population.h"
#include "base/allocation.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
using closed_models::ClosedModel;

namespace derived {

namespace {

constexpr double sqrt2 = 1.4142135623730951;
constexpr double sqrtpi = 1.7724538509055159;  // the sum of the Gauss-Hermite weights

double real_at(const model::Pims& pims, const double* parm, int k, int i2, int i3, int g, int r, int c) {
  return parm[pims(k, i2, i3, g).pimrows(r).col(c) - 1];
}

// The animals caught in period t of group g and stratum s (released or
// lost), summed in single precision as the tallies are kept.
double caught(const input::DataSet& data, int t, int g, int s) { return static_cast<double>(data.u(t, g, s) + data.ul(t, g, s)); }

// The animals of group g with the history of record i.
double animals(const input::DataSet& data, int i, int g) {
  const Encounter_data& r = data.encounters(i);
  return static_cast<double>(r.observed(g) + r.lost_on_capture(g));
}

std::span<const Cell2> cells_of(const input::DataSet& data, int i) { return data.encounters(i).enc_hist.span(); }

// The reals of record i's covariates at the current betas.
void reals_of_record(DerivedCall& call, int i) {
  base::Listing& listing = *call.listing;
  dm::reals_from_betas(listing, *call.model, call.transform, call.nbeta, call.betast.data(), call.parm.data(), call.beta.data(), call.design, i, call.k);
}

// Where a Huggins abundance counts animals: group, stratum and primary
// period (occasions first .. last). In a robust design only the animals
// captured in the period count there.
struct HugginsCell {
  int group = 1, stratum = 1, period = 1, first = 1, last = 1;
  bool robust = false;
};

// Whether record i was captured in the cell's period: a cell of the period
// whose first character is the stratum's code where the states are strata
// (the closed robust design with several states), "1" otherwise.
bool captured_in(const input::DataSet& data, const HugginsCell& c, int i) {
  const bool states = datatypes::of(data.dattyp).family == datatypes::Family::closed_robust_multistate;
  const char code = states ? data.strata[static_cast<std::size_t>(c.stratum - 1)] : '1';
  const auto cells = cells_of(data, i);
  for (int j = c.first; j <= c.last; ++j)
    if (cells[static_cast<std::size_t>(j - 1)][0] == code) return true;
  return false;
}

// The animals a Huggins abundance adds up, each over its p*: where
// covariates or unsampled occasions make p* differ from animal to animal
// (per_history), add(i, f) for every record i with f animals in the group
// (captured in the period in a robust design); otherwise add(1, M) once for
// the M animals the tallies count, record 1 standing for all, when there are
// any.
template <class Add>
void for_each_counted(const input::DataSet& data, const HugginsCell& c, bool per_history, Add add) {
  if (per_history) {
    for (int i = 1; i <= data.nhist; ++i) {
      const double f = animals(data, i, c.group);
      if (!(f > 0.0)) continue;
      if (c.robust && !captured_in(data, c, i)) continue;
      add(i, f);
    }
  } else if (const double M = caught(data, c.period, c.group, c.stratum); M > 0.0) {
    add(1, M);
  }
}

// p* of record i in the cell, at the reals of its covariates and the
// current betas.
double pstar_of_record(DerivedCall& call, const HugginsCell& c, int i) {
  reals_of_record(call, i);
  return huggins_pstar(call.model->pims, call.data, call.parm.data(), c.first, c.last, call.positions.p, c.stratum, c.period, c.group, cells_of(call.data, i));
}

// Whether the animals of a Huggins abundance need a p* each.
bool per_history_pstar(const DerivedCall& call) { return call.model->licovs != 0 || call.data.lmissdots != 0; }

// The reals of f0 and alpha in stratum s, primary period j and group g.
int f0_real(const model::Pims& pims, const ParameterPositions& at, int s, int j, int g) { return pims(at.f0, s, j, g).pimrows(1).col(1); }
int alpha_real(const model::Pims& pims, const ParameterPositions& at, int s, int j, int g) {
  return pims(at.alpha, s, j, g).pimrows(1).col(1);
}

// The full likelihood's abundance of stratum s, period j and group g at the
// reals parm: the M animals caught there plus the f0 never caught, or with
// misidentification alpha (f0 + M).
double full_abundance(const model::Pims& pims, const input::DataSet& data, const FArray<double, 1>& parm, const ParameterPositions& at, int s, int j, int g) {
  const double f0 = parm(f0_real(pims, at, s, j, g));
  if (at.alpha < 1) return caught(data, j, g, s) + f0;
  const double alpha = parm(alpha_real(pims, at, s, j, g));
  return (f0 + static_cast<double>(data.u(j, g, s)) + static_cast<double>(data.ul(j, g, s))) * alpha;
}

// A p* of 0 leaves the animals of a group without a finite estimate; the set
// shows "not a number" for the group rather than divide by zero.
void warn_no_chance(base::Listing& listing, int g) {
  listing.warn("Group " + sm::adjustfmt(g) +
           " has animals whose probability of being caught at least once (p*) is 0: its population estimate is "
           "not a number.");
}

const double not_a_number = std::nan("");

void stratum_session_head(base::Listing& listing) {
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Grp. Sess.     N-hat        Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('-'),1x,5('-'),4(2x,'--------------'))");
}

void group_head(base::Listing& listing) {
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'    Group     N-hat        Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,9('-'),4(2x,'--------------'))");
}

void stratum_session_row(base::Listing& listing, int g, int t, const Set& s, int l) {
  listing.sysout.put("(1x,i3,3x,i3,3x,a14,3(2x,a14))", g, t, listing.f14(s.parmest(l)), listing.f14(s.parmse(l)),
                 listing.f14(s.parmlci(l)), listing.f14(s.parmuci(l)));
}

void group_row(base::Listing& listing, int g, const Set& s) {
  listing.sysout.put("(5x,i3,4x,a14,3(2x,a14))", g, listing.f14(s.parmest(g)), listing.f14(s.parmse(g)), listing.f14(s.parmlci(g)),
                 listing.f14(s.parmuci(g)));
}

// The population table's opening: heading, title, lines for its rows.
void open_table(base::Listing& listing, const model::Model& model) {
  const input::DataSet& data = model.data();
  section_heading(listing);
  set_title(listing, model, "Population Estimates of ");
  listing.linchk(data.ngrps + 6);
}

}  // namespace

double huggins_pstar(const model::Pims& pims, const input::DataSet& data, const double* parm, int first, int last, int ip, int i2, int i3, int group,
                     std::span<const Cell2> histry) {
  auto P = [&](int r, int c) { return real_at(pims, parm, ip, i2, i3, group, r, c); };
  auto Q = [&](int r, int c) { return real_at(pims, parm, ip - 1, i2, i3, group, r, c); };
  auto sampled = [&](int t) { return histry[static_cast<std::size_t>(t - 1)][0] != '.'; };
  const ClosedModel model = data.closedmodel;
  switch (model) {
    case ClosedModel::huggins:
    case ClosedModel::huggins_misidentified: {
      double never = 1.0;
      for (int t = first; t <= last; ++t)
        if (sampled(t)) never *= 1.0 - P(1, t - first + 1);
      return 1.0 - never;
    }
    case ClosedModel::huggins_mixtures_p:
    case ClosedModel::huggins_mixtures_p_misidentified:
    case ClosedModel::huggins_mixtures:
    case ClosedModel::huggins_mixtures_misidentified: {
      // One p per class for every occasion (mixtures of p), or per occasion.
      const bool per_occasion = closed_models::per_occasion(model);
      const int classes = data.nmixtures;
      if (classes < 1) return 0.0;
      double listed = 0.0, pstar = 0.0;
      for (int m = 1; m <= classes; ++m) {
        double pi;
        if (m < classes) {
          pi = Q(m, 1);
          listed += pi;
        } else {
          pi = 1.0 - listed;
        }
        double never = 1.0;
        for (int t = first; t <= last; ++t)
          if (sampled(t)) never *= 1.0 - P(m, per_occasion ? t - first + 1 : 1);
        pstar += pi * (1.0 - never);
      }
      return pstar;
    }
    case ClosedModel::huggins_random_effect: {
      const int nodes = data.nodes;
      if (nodes < 1) return 1.0;
      const double sigma = Q(1, 1);
      std::vector<double> L;
      for (int t = first; t <= last; ++t) {
        if (!sampled(t)) continue;
        const double p = P(1, t - first + 1);
        L.push_back(std::log(std::max(p / (1.0 - p), sm::minlog)));
      }
      double sum = 0.0;
      for (int i = 1; i <= nodes; ++i) {
        const double shift = sqrt2 * sigma * data.ghqv(i);
        double never = 1.0;
        for (double l : L) never *= 1.0 - sm::expit(l + shift);
        sum += data.ghqw(i) * never;
      }
      return 1.0 - (1.0 / sqrtpi) * sum;
    }
    default:
      return 0.0;
  }
}

// ---- full likelihood -------------------------------------------------------------

AbundanceEstimates closed_full_abundance_set(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = data.nstrta, P = call.model->period_count;
  const int n = G * S * P;
  call.set_size = n;
  Set set = make_set(listing, n, "PARMEST, PARMSE, PARMLCI, PARMUCI, and VCDMAT");
  if (!set.allocated()) return {};
  call.k = 1;
  open_table(listing, *call.model);
  stratum_session_head(listing);
  std::vector<int> f(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= S; ++i)
    for (int j = 1; j <= G; ++j)
      for (int k = 1; k <= P; ++k) {
        const int l = ((i - 1) * G + (j - 1)) * P + k;
        const int real = f0_real(call.model->pims, call.positions, i, k, j);
        f[static_cast<std::size_t>(l)] = real;
        const double f0 = call.parm(real), M = caught(data, k, j, i);
        set.parmse(l) = standard_error(call.vcrmat(real, real), call.chat);
        const Interval iv = 1.0 + f0 > 1.0 ? closed_population_interval(M, f0, set.parmse(l)) : Interval{M + f0, M + f0};
        set.parmlci(l) = iv.lower;
        set.parmuci(l) = iv.upper;
        set.parmest(l) = full_abundance(call.model->pims, data, call.parm, call.positions, i, k, j);
        stratum_session_row(listing, j, k, set, l);
      }
  // The matrix as the real parameters have it, without c-hat.
  for (int l = 1; l <= n; ++l)
    for (int m = 1; m <= n; ++m)
      set.vcdmat(l, m) = call.vcrmat(f[static_cast<std::size_t>(l)], f[static_cast<std::size_t>(m)]);
  AbundanceEstimates kept{set.parmest, set.vcdmat};
  print_derived(listing, ' ', call.set_size, set);
  call.k = 0;
  return kept;
}

void closed_full_abundance(DerivedCall& call) { closed_full_abundance_set(call); }

void closed_full_misidentified_abundance(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = data.nstrta, P = call.model->period_count;
  const int n = G * S * P;
  call.set_size = n;
  Set set = make_set(listing, n, "PARMEST, PARMSE, PARMLCI and PARMUCI");
  if (!set.allocated()) return;
  FArray<double, 2> partials, umat;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of VCDMAT, PARTIALS and UMAT.", [&] {
        partials.allocate(n, 2 * n);
        umat.allocate(2 * n, 2 * n);
      }))
    return;
  call.k = 1;
  open_table(listing, *call.model);
  stratum_session_head(listing);
  // The reals alpha(1 .. n) and then f0(1 .. n).
  std::vector<int> theta(2 * static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= S; ++i)
    for (int j = 1; j <= G; ++j)
      for (int k = 1; k <= P; ++k) {
        const int l = ((i - 1) * G + (j - 1)) * P + k;
        const int a = alpha_real(call.model->pims, call.positions, i, k, j);
        const int f = f0_real(call.model->pims, call.positions, i, k, j);
        theta[static_cast<std::size_t>(l)] = a;
        theta[static_cast<std::size_t>(n + l)] = f;
        const double alpha = call.parm(a), f0 = call.parm(f);
        const double M = caught(data, k, j, i), total = M + f0;
        set.parmest(l) = full_abundance(call.model->pims, data, call.parm, call.positions, i, k, j);
        const double variance = total * total * call.vcrmat(a, a) + alpha * alpha * call.vcrmat(f, f) +
                                2.0 * alpha * total * call.vcrmat(a, f);
        set.parmse(l) = standard_error(variance);
        const double N = set.parmest(l);
        const Interval iv = 1.0 + N > 1.0 ? lognormal_interval(N, set.parmse(l)) : Interval{N, N};
        set.parmlci(l) = iv.lower;
        set.parmuci(l) = iv.upper;
        stratum_session_row(listing, j, k, set, l);
        partials(l, l) = total;
        partials(l, n + l) = alpha;
      }
  for (int r = 1; r <= 2 * n; ++r)
    for (int s = 1; s <= 2 * n; ++s)
      umat(r, s) = call.vcrmat(theta[static_cast<std::size_t>(r)], theta[static_cast<std::size_t>(s)]);
  set.vcdmat = sandwich(partials, umat);
  print_derived(listing, ' ', call.set_size, set);
  call.k = 0;
}

// ---- Huggins ---------------------------------------------------------------------

namespace {

// A record a Huggins abundance counts: its animals' weight in the estimate
// and in the sampling term.
struct CountedRecord {
  int i;
  double q, q_sampling;
};

// The p* of record i, then for each beta j the p* at beta j moved up and
// down by its step, into out[0 .. 2 nbeta]; the moved ones only where p* is
// above 0, as the estimate needs them only there.
void pstar_and_moves(DerivedCall& call, const HugginsCell& cell, int i, double* out) {
  out[0] = pstar_of_record(call, cell, i);
  if (!(out[0] > 0.0)) return;
  for (int j = 1; j <= call.nbeta; ++j) {
    double& b = call.betast(j);
    const double saved = b, h = step_of(call.model->deltax, saved);
    b = saved + h;
    out[2 * j - 1] = pstar_of_record(call, cell, i);
    b = saved - h;
    out[2 * j] = pstar_of_record(call, cell, i);
    b = saved;
  }
}

// pstar_and_moves of every counted record, row after row. Each record's
// values depend on it alone (its reals come from a full transform), so the
// threads share the records, each with its own copy of the transform's
// arrays; the last record is then computed again on the call's own arrays,
// which are left as a loop over the records leaves them.
std::vector<double> pstars_of_records(DerivedCall& call, const HugginsCell& cell, const std::vector<CountedRecord>& counted) {
  const auto width = static_cast<std::size_t>(1 + 2 * call.nbeta);
  const int n = static_cast<int>(counted.size());
  std::vector<double> values(counted.size() * width, 0.0);
  auto rows = [&](DerivedCall& on, int first, int last) {
    for (int r = first; r < last; ++r)
      pstar_and_moves(on, cell, counted[static_cast<std::size_t>(r)].i, values.data() + static_cast<std::size_t>(r) * width);
  };
  // Less than one record a thread: not worth waking the others.
  if (omp_get_max_threads() <= 1 || n < 2 * omp_get_max_threads()) {
    rows(call, 0, n);
    return values;
  }
  base::on_every_thread([&] {
    FArray<double, 1> betast = call.betast, parm = call.parm, beta = call.beta;
    FArray<double, 2> design = call.design;
    int k = call.k;
    DerivedCall mine{call.nbeta, betast, parm, call.v, call.vcrmat, beta, design, k, call.data};
    mine.positions = call.positions;
    mine.chat = call.chat;
    mine.set_size = call.set_size;
    mine.model = call.model;
    mine.listing = call.listing;
#pragma omp for schedule(dynamic, 8)
    for (int r = 0; r < n - 1; ++r) rows(mine, r, r + 1);
  });
  rows(call, n - 1, n);
  return values;
}

// One N-hat table of the Huggins estimator: of the animals, or with
// groupsize of the individuals the first covariate counts in each animal's
// group.
void huggins_table(DerivedCall& call, bool groupsize, char suffix) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, nb = call.nbeta;
  Set set;
  FArray<double, 2> partials;
  FArray<double, 1> g, w;
  if (!status_module::allocate_or_warn(listing, 
          "from memory allocation of PARMEST, PARMSE, PARMLCI, PARMUCI, PARTIALS, G and W.", [&] {
            set = Set(G);
            partials.allocate(G, nb);
            g.allocate(nb);
            w.allocate(G);
          }))
    return;
  call.k = 1;
  open_table(listing, *call.model);
  group_head(listing);
  // Every animal its own p* where covariates or unsampled occasions make
  // them differ (and where each counts its group); one p* for all otherwise.
  const bool per_history = groupsize || per_history_pstar(call);
  for (int grp = 1; grp <= G; ++grp) {
    const HugginsCell cell{.group = grp, .last = data.noccas};
    g.fill(0.0);
    double N = 0.0, S = 0.0;
    const double M = caught(data, 1, grp, 1);
    bool no_chance = false;
    // The animals of each counted record: weight q of each, q^2 in the
    // sampling term with group sizes.
    std::vector<CountedRecord> counted;
    for_each_counted(data, cell, per_history, [&](int i, double f) {
      if (groupsize) {
        const double q = f * data.encounters(i).ind_covariates(1);
        counted.push_back({i, q, q * q});
      } else {
        counted.push_back({i, f, f});
      }
    });
    const std::vector<double> pstars = pstars_of_records(call, cell, counted);
    // Added up in the order of the records, as one loop over them would.
    const auto width = static_cast<std::size_t>(1 + 2 * nb);
    for (std::size_t r = 0; r < counted.size(); ++r) {
      const double* at = pstars.data() + r * width;
      const double p = at[0], q = counted[r].q;
      if (!(p > 0.0)) {
        no_chance = true;
        continue;
      }
      N += q / p;
      S += counted[r].q_sampling * (1.0 - p) / (p * p);
      for (int j = 1; j <= nb; ++j) {
        const double h = step_of(call.model->deltax, call.betast(j));
        const double up = at[2 * j - 1], down = at[2 * j];
        g(j) += ((up - down) / (h + h)) * q / (p * p);
      }
    }
    double variance = S;
    {
      double quadratic = 0.0;
      for (int a = 1; a <= nb; ++a)
        for (int b = 1; b <= nb; ++b) quadratic += g(a) * call.v(a, b) * g(b);
      variance = quadratic + S;
    }
    w(grp) = S;
    for (int j = 1; j <= nb; ++j) partials(grp, j) = g(j);
    if (no_chance) {
      warn_no_chance(listing, grp);
      set.parmest(grp) = set.parmse(grp) = set.parmlci(grp) = set.parmuci(grp) = w(grp) = not_a_number;
      for (int j = 1; j <= nb; ++j) partials(grp, j) = not_a_number;
    } else {
      set.parmest(grp) = N;
      set.parmse(grp) = standard_error(variance);
      const Interval iv = closed_population_interval(M, std::max(N - M, sm::minlog), set.parmse(grp));
      set.parmlci(grp) = iv.lower;
      set.parmuci(grp) = iv.upper;
    }
    group_row(listing, grp, set);
  }
  set.vcdmat = sandwich(partials, call.v);
  for (int grp = 1; grp <= G; ++grp) set.vcdmat(grp, grp) += w(grp);
  print_derived(listing, suffix, G, set);
}

}  // namespace

void huggins_abundance(DerivedCall& call) {
  const input::DataSet& data = call.data;
  huggins_table(call, false, ' ');
  // The first covariate counts the individuals each animal stands for.
  if (call.model->licovs != 0 && data.nicovs >= 1 && sm::trim_right(call.data.icname(1).text) == "GROUPSIZE")
    huggins_table(call, true, '2');
  call.k = 0;
}

void huggins_misidentified_abundance(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, nb = call.nbeta;
  FArray<double, 2> partials;
  FArray<double, 1> sums, pbar;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of PARTIALS, PARMEST, and PSTAR.", [&] {
        partials.allocate(2 * G, nb);
        sums.allocate(G);
        pbar.allocate(G);
      }))
    return;
  call.k = 1;
  open_table(listing, *call.model);
  group_head(listing);
  const int ia = call.positions.alpha;
  auto alpha_of = [&](int grp) { return call.parm(call.model->pims(ia, 1, 1, grp).pimrows(1).col(1)); };
  auto pstar_of = [&](int i, int grp) {
    return pstar_of_record(call, HugginsCell{.group = grp, .last = data.noccas}, i);
  };
  const bool per_history = per_history_pstar(call);
  std::vector<bool> no_chance(static_cast<std::size_t>(G) + 1, false);
  // First stage: the mean p* of each group and its alpha, with their
  // derivatives by the betas.
  for (int grp = 1; grp <= G; ++grp) {
    const double M = caught(data, 1, grp, 1);
    if (per_history) {
      // p-bar = M / sum(f / p*) is the harmonic mean of p* over the animals,
      // and its derivative is (p-bar^2 / M) sum(f p*' / p*^2).
      double S = 0.0;
      std::vector<double> dp(static_cast<std::size_t>(nb) + 1, 0.0), da(dp);
      for (int i = 1; i <= data.nhist; ++i) {
        const double f = animals(data, i, grp);
        if (!(f > 0.0)) continue;  // adds nothing
        const double p = pstar_of(i, grp);
        if (!(p > 0.0)) {
          no_chance[static_cast<std::size_t>(grp)] = true;
          continue;
        }
        S += f / p;
        for (int j = 1; j <= nb; ++j) {
          double& b = call.betast(j);
          const double saved = b, h = step_of(call.model->deltax, saved);
          b = saved + h;
          const double p_up = pstar_of(i, grp), a_up = alpha_of(grp);
          b = saved - h;
          const double p_down = pstar_of(i, grp), a_down = alpha_of(grp);
          b = saved;
          dp[static_cast<std::size_t>(j)] += (p_up - p_down) / (h + h) * f / (p * p);
          da[static_cast<std::size_t>(j)] += (a_up - a_down) * f / (h + h);
        }
      }
      sums(grp) = S;
      if (M > 0.0) {
        const double mean = M / S;
        pbar(grp) = mean;
        for (int j = 1; j <= nb; ++j) {
          partials(grp, j) = mean * mean / M * dp[static_cast<std::size_t>(j)];
          partials(G + grp, j) = da[static_cast<std::size_t>(j)] / M;
        }
      } else {
        // No animals in the group: no abundance and no variance.
        pbar(grp) = 1.0;
      }
    } else {
      const double p = pstar_of(1, grp);
      pbar(grp) = p;
      if (M > 0.0 && !(p > 0.0)) {
        no_chance[static_cast<std::size_t>(grp)] = true;
      } else if (M > 0.0) {
        sums(grp) = M / p;
      }
      for (int j = 1; j <= nb; ++j) {
        double& b = call.betast(j);
        const double saved = b, h = step_of(call.model->deltax, saved);
        b = saved + h;
        const double p_up = pstar_of(1, grp), a_up = alpha_of(grp);
        b = saved - h;
        const double p_down = pstar_of(1, grp), a_down = alpha_of(grp);
        b = saved;
        partials(grp, j) = (p_up - p_down) / (2.0 * h);
        partials(G + grp, j) = (a_up - a_down) / (2.0 * h);
      }
      if (M == 0.0 && !(p > 0.0)) pbar(grp) = 1.0;
    }
    if (no_chance[static_cast<std::size_t>(grp)]) {
      pbar(grp) = sums(grp) = not_a_number;
      for (int j = 1; j <= nb; ++j) partials(grp, j) = not_a_number;
    }
  }
  // The reals of the estimates: alpha of each group as record 1 has it.
  reals_of_record(call, 1);
  FArray<double, 2> umat = sandwich(partials, call.v);
  // Second stage: N = M alpha / p-bar in (p-bar, alpha, M), M binomial with
  // variance (1 - p-bar) M and independent of the rest.
  FArray<double, 2> work(3 * G, 3 * G), by(G, 3 * G);
  for (int r = 1; r <= 2 * G; ++r)
    for (int c = 1; c <= 2 * G; ++c) work(r, c) = umat(r, c);
  for (int grp = 1; grp <= G; ++grp) {
    const double p = pbar(grp), a = alpha_of(grp), M = caught(data, 1, grp, 1);
    work(2 * G + grp, 2 * G + grp) = (1.0 - p) * M;
    by(grp, grp) = -M * a / (p * p);
    by(grp, G + grp) = M / p;
    by(grp, 2 * G + grp) = a / p;
  }
  Set set = make_set(listing, G, "PARMSE, PARMLCI, and PARMUCI");
  if (!set.allocated()) return;
  set.vcdmat = sandwich(by, work);
  for (int grp = 1; grp <= G; ++grp) {
    if (no_chance[static_cast<std::size_t>(grp)]) warn_no_chance(listing, grp);
    const double N = sums(grp) * alpha_of(grp);
    set.parmest(grp) = N;
    set.parmse(grp) = standard_error(set.vcdmat(grp, grp));
    const Interval iv = 1.0 + N > 1.0 ? lognormal_interval(N, set.parmse(grp)) : Interval{N, N};
    set.parmlci(grp) = iv.lower;
    set.parmuci(grp) = iv.upper;
    group_row(listing, grp, set);
  }
  print_derived(listing, ' ', G, set);
  call.k = 0;
}

AbundanceEstimates robust_huggins_abundance_set(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = data.nstrta, P = std::min(call.model->period_count, data.period_end.extent()), nb = call.nbeta;
  const int n = G * S * P;
  call.set_size = n;
  Set set;
  FArray<double, 2> partials;
  FArray<double, 1> g;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of PARMEST, PARMSE, PARMLCI, PARMUCI and others.",
                                       [&] {
                                         set = Set(n);
                                         partials.allocate(std::max(n, 1), std::max(nb, 1));
                                         g.allocate(std::max(nb, 1));
                                       }))
    return {};
  call.k = 1;
  open_table(listing, *call.model);
  stratum_session_head(listing);
  // Every animal its own p* where covariates or unsampled occasions make
  // them differ; one p* for all otherwise.
  const bool per_history = per_history_pstar(call);
  int k = 0;
  for (int gr = 1; gr <= G; ++gr)
    for (int st = 1; st <= S; ++st)
      for (int ses = 1, first = 1; ses <= P; first = data.period_end(ses) + 1, ++ses) {
        ++k;
        const HugginsCell cell{
            .group = gr, .stratum = st, .period = ses, .first = first, .last = data.period_end(ses), .robust = true};
        auto pstar_of = [&](int i) { return pstar_of_record(call, cell, i); };
        g.fill(0.0);
        double N = 0.0, Q = 0.0;
        bool no_chance = false;
        // Adds f animals of record i.
        auto add = [&](int i, double f) {
          const double p = pstar_of(i);
          if (!(p > 0.0)) {
            no_chance = true;
            return;
          }
          N += f / p;
          Q += (1.0 - p) * f / (p * p);
          for (int j = 1; j <= nb; ++j) {
            double& b = call.betast(j);
            const double saved = b, h = step_of(call.model->deltax, saved);
            b = saved + h;
            const double up = pstar_of(i);
            b = saved - h;
            const double down = pstar_of(i);
            b = saved;
            g(j) += ((up - down) / (h + h)) * f / (p * p);
          }
        };
        const double M = caught(data, ses, gr, st);
        for_each_counted(data, cell, per_history, add);
        if (no_chance) {
          warn_no_chance(listing, gr);
          set.parmest(k) = set.parmse(k) = set.parmlci(k) = set.parmuci(k) = not_a_number;
          for (int j = 1; j <= nb; ++j) partials(k, j) = not_a_number;
        } else {
          double quadratic = 0.0;
          for (int a = 1; a <= nb; ++a)
            for (int b = 1; b <= nb; ++b) quadratic += g(a) * call.v(a, b) * g(b);
          set.parmest(k) = N;
          const double se = standard_error(Q + quadratic);
          for (int j = 1; j <= nb; ++j) partials(k, j) = g(j);
          const Interval iv = closed_population_interval(M, std::max(N - M, sm::minlog), se);
          set.parmse(k) = se;
          set.parmlci(k) = iv.lower;
          set.parmuci(k) = iv.upper;
        }
        stratum_session_row(listing, gr, ses, set, k);
        // The sampling variance, kept for the diagonal of the matrix.
        set.parmse(k) = no_chance ? not_a_number : Q;
      }
  set.vcdmat = sandwich(partials, call.v);
  for (int l = 1; l <= n; ++l) {
    set.vcdmat(l, l) += set.parmse(l);
    set.parmse(l) = standard_error(set.vcdmat(l, l));
  }
  AbundanceEstimates kept{set.parmest, set.vcdmat};
  print_derived(listing, ' ', call.set_size, set);
  call.k = 0;
  return kept;
}

void robust_huggins_abundance(DerivedCall& call) { robust_huggins_abundance_set(call); }

void robust_huggins_misidentified_abundance(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = data.nstrta, P = std::min(call.model->period_count, data.period_end.extent()), nb = call.nbeta;
  const int n = G * S * P;
  call.set_size = n;
  FArray<double, 2> partials;
  FArray<double, 1> sums, pbar;
  if (!status_module::allocate_or_warn(listing, "from memory allocation of PARMEST, PSTAR and PARTIALS.", [&] {
        partials.allocate(std::max(2 * n, 1), std::max(nb, 1));
        sums.allocate(std::max(n, 1));
        pbar.allocate(std::max(n, 1));
      }))
    return;
  call.k = 1;
  open_table(listing, *call.model);
  stratum_session_head(listing);
  const int ia = call.positions.alpha;
  auto alpha_of = [&](int st, int ses, int gr) { return call.parm(call.model->pims(ia, st, ses, gr).pimrows(1).col(1)); };
  const bool per_history = per_history_pstar(call);
  std::vector<bool> no_chance(static_cast<std::size_t>(n) + 1, false);
  auto first_of = [&data](int ses) { return ses == 1 ? 1 : data.period_end(ses - 1) + 1; };
  // First stage: the mean p* of each session and its alpha, with their
  // derivatives by the betas.
  int k = 0;
  for (int st = 1; st <= S; ++st)
    for (int gr = 1; gr <= G; ++gr)
      for (int ses = 1; ses <= P; ++ses) {
        ++k;
        const HugginsCell cell{.group = gr,
                               .stratum = st,
                               .period = ses,
                               .first = first_of(ses),
                               .last = data.period_end(ses),
                               .robust = true};
        auto pstar_of = [&](int i) { return pstar_of_record(call, cell, i); };
        const double M = caught(data, ses, gr, st);
        if (per_history) {
          // p-bar = M / sum(f / p*), the harmonic mean of p* over the
          // animals; its derivative is (p-bar^2 / M) sum(f p*' / p*^2).
          double sum = 0.0;
          std::vector<double> dp(static_cast<std::size_t>(nb) + 1, 0.0), da(dp);
          for (int i = 1; i <= data.nhist; ++i) {
            const double f = animals(data, i, gr);
            if (!(f > 0.0) || !captured_in(data, cell, i)) continue;
            const double p = pstar_of(i);
            if (!(p > 0.0)) {
              no_chance[static_cast<std::size_t>(k)] = true;
              continue;
            }
            sum += f / p;
            for (int j = 1; j <= nb; ++j) {
              double& b = call.betast(j);
              const double saved = b, h = step_of(call.model->deltax, saved);
              b = saved + h;
              const double p_up = pstar_of(i), a_up = alpha_of(st, ses, gr);
              b = saved - h;
              const double p_down = pstar_of(i), a_down = alpha_of(st, ses, gr);
              b = saved;
              dp[static_cast<std::size_t>(j)] += (p_up - p_down) / (h + h) * f / (p * p);
              da[static_cast<std::size_t>(j)] += (a_up - a_down) * f / (h + h);
            }
          }
          sums(k) = sum;
          if (M > 0.0 && sum > 0.0) {
            const double mean = M / sum;
            pbar(k) = mean;
            for (int j = 1; j <= nb; ++j) {
              partials(k, j) = mean * mean / M * dp[static_cast<std::size_t>(j)];
              partials(n + k, j) = da[static_cast<std::size_t>(j)] / M;
            }
          } else {
            // No animals in the session: no abundance and no variance.
            pbar(k) = 1.0;
          }
        } else {
          const double p = pstar_of(1);
          pbar(k) = p;
          if (M > 0.0 && !(p > 0.0)) {
            no_chance[static_cast<std::size_t>(k)] = true;
          } else if (M > 0.0) {
            sums(k) = M / p;
          }
          for (int j = 1; j <= nb; ++j) {
            double& b = call.betast(j);
            const double saved = b, h = step_of(call.model->deltax, saved);
            b = saved + h;
            const double p_up = pstar_of(1), a_up = alpha_of(st, ses, gr);
            b = saved - h;
            const double p_down = pstar_of(1), a_down = alpha_of(st, ses, gr);
            b = saved;
            partials(k, j) = (p_up - p_down) / (2.0 * h);
            partials(n + k, j) = (a_up - a_down) / (2.0 * h);
          }
          if (M == 0.0 && !(p > 0.0)) pbar(k) = 1.0;
        }
        if (no_chance[static_cast<std::size_t>(k)]) {
          pbar(k) = sums(k) = not_a_number;
          for (int j = 1; j <= nb; ++j) partials(k, j) = not_a_number;
        }
      }
  // The reals of the estimates: alpha as record 1 has it.
  reals_of_record(call, 1);
  FArray<double, 2> umat = sandwich(partials, call.v);
  // Second stage: N = M alpha / p-bar in (p-bar, alpha, M), M binomial with
  // variance (1 - p-bar) M and independent of the rest.
  FArray<double, 2> work(3 * n, 3 * n), by(n, 3 * n);
  for (int r = 1; r <= 2 * n; ++r)
    for (int c = 1; c <= 2 * n; ++c) work(r, c) = umat(r, c);
  k = 0;
  for (int st = 1; st <= S; ++st)
    for (int gr = 1; gr <= G; ++gr)
      for (int ses = 1; ses <= P; ++ses) {
        ++k;
        const double p = pbar(k), a = alpha_of(st, ses, gr), M = caught(data, ses, gr, st);
        work(2 * n + k, 2 * n + k) = (1.0 - p) * M;
        by(k, k) = -M * a / (p * p);
        by(k, n + k) = M / p;
        by(k, 2 * n + k) = a / p;
      }
  Set set = make_set(listing, n, "PARMSE, PARMLCI and PARMUCI");
  if (!set.allocated()) return;
  set.vcdmat = sandwich(by, work);
  k = 0;
  for (int st = 1; st <= S; ++st)
    for (int gr = 1; gr <= G; ++gr)
      for (int ses = 1; ses <= P; ++ses) {
        ++k;
        if (no_chance[static_cast<std::size_t>(k)]) warn_no_chance(listing, gr);
        const double N = sums(k) * alpha_of(st, ses, gr);
        set.parmest(k) = N;
        set.parmse(k) = standard_error(set.vcdmat(k, k));
        const Interval iv = 1.0 + N > 1.0 ? lognormal_interval(N, set.parmse(k)) : Interval{N, N};
        set.parmlci(k) = iv.lower;
        set.parmuci(k) = iv.upper;
        stratum_session_row(listing, gr, ses, set, k);
      }
  print_derived(listing, ' ', call.set_size, set);
  call.k = 0;
}

// ---- the values of one MCMC draw ----------------------------------------------------

namespace {

// The Huggins abundance of one cell at call.betast: the animals counted
// over their p*; not a number when an animal counted cannot be caught.
double huggins_sum(DerivedCall& call, const HugginsCell& cell) {
  const input::DataSet& data = call.data;
  double N = 0.0;
  bool no_chance = false;
  for_each_counted(data, cell, per_history_pstar(call), [&](int i, double f) {
    const double p = pstar_of_record(call, cell, i);
    if (!(p > 0.0)) {
      no_chance = true;
      return;
    }
    N += f / p;
  });
  if (no_chance) return not_a_number;
  // With misidentification alpha of the cell, from the reals of record 1 as
  // the printed set reads it, scales the animals counted.
  if (call.positions.alpha < 1) return N;
  reals_of_record(call, 1);
  return N * call.parm(alpha_real(call.model->pims, call.positions, cell.stratum, cell.period, cell.group));
}

}  // namespace

void closed_abundance_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  call.set_size = G;
  DerivedDrawValues::Block N = values.block(1, G);
  for (int g = 1; g <= G; ++g)
    N(g) = call.positions.f0 > 0 ? full_abundance(call.model->pims, data, call.parm, call.positions, 1, 1, g)
                                 : huggins_sum(call, HugginsCell{.group = g, .last = data.noccas});
}

void robust_abundance_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps, P = std::min(call.model->period_count, data.period_end.extent());
  const datatypes::Family family = datatypes::of(data.dattyp).family;
  const bool full = call.positions.f0 > 0;
  // The full likelihood's abundance takes one stratum unless the states
  // are strata.
  const int S = full && family != datatypes::Family::closed_robust_multistate ? 1 : data.nstrta;
  const int n = G * S * P;
  call.set_size = n;
  FArray<double, 1> N(std::max(n, 1));
  int k = 0;
  for (int g = 1; g <= G; ++g)
    for (int s = 1; s <= S; ++s)
      for (int j = 1, first = 1; j <= P; first = data.period_end(j) + 1, ++j)
        N(++k) = full ? full_abundance(call.model->pims, data, call.parm, call.positions, s, j, g)
                      : huggins_sum(call, HugginsCell{.group = g,
                                                      .stratum = s,
                                                      .period = j,
                                                      .first = first,
                                                      .last = data.period_end(j),
                                                      .robust = true});
  DerivedDrawValues::Block abundance = values.block(1, n);
  for (int l = 1; l <= n; ++l) abundance(l) = N(l);
  // The robust-design Pradel models: the growth rate of each group between
  // successive periods, from the parameters, or where the model has no
  // growth parameter from the abundances, N(k + 1) / N(k); then its log.
  if (family == datatypes::Family::robust_pradel) {
    pradel_lambda_draw(call, values);
  } else if (family == datatypes::Family::robust_pradel_abundance) {
    const std::vector<double> rates = abundance_ratios(data, N, n);
    const int m = static_cast<int>(rates.size());
    call.set_size = m;
    DerivedDrawValues::Block block = values.block(n + 1, m);
    for (int i = 1; i <= m; ++i) block(i) = rates[static_cast<std::size_t>(i - 1)];
    append_logarithms(values, n + 1, m);
  }
}

}  // namespace derived
