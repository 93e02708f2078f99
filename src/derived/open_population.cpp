// The derived sets of open populations (open_population.h).
#include "derived/open_population.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "catalogue/data_types.h"
#include "derived/derived_sets.h"
#include "input/data_set.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

namespace {

// Turns the current real parameters into births, population sizes, study survival and growth
// rates, and prints and records them with errors and limits. A set function first refreshes
// call.parm and then fills a flat array, one group after another; the POPAN ones share popan_group
// for the arithmetic. The builders pass these functions to get_partials, print the rows and call
// print_derived, while the draw functions pass them to append_values. Growth rates can also come
// from population sizes already estimated, and both routes end in lambda_tables. Producers and
// printers must agree on the group-by-group layout and on call.set_size.
double real(const model::Model& model, const FArray<double, 1>& parm, int k, int g, int c) { return parm(model.pims(k, 1, 1, g).pimrows(1).col(c)); }
double interval(const input::DataSet& data, int i) { return static_cast<double>(data.timint(i)); }

// POPAN's parameters: Phi 1, p 2, pent 3, N 4.
constexpr int kPhi = 1, kPent = 3, kN = 4;

// The animals of group g caught during the study (released or lost), each
// occasion's tallies widened before they are added.
double caught_in_study(const input::DataSet& data, int g) {
  double s = 0.0;
  // With 5 in u and 2 in ul at one occasion, 7 animals are added.
  for (int t = 1; t <= data.noccas; ++t) s += static_cast<double>(data.u(t, g, 1)) + static_cast<double>(data.ul(t, g, 1));
  return s;
}

// One group of POPAN at the current reals: the entry probabilities of
// occasions 1 .. K (pent[0 .. K - 1]), the superpopulation, the survival of
// each interval over its length and the births of each interval.
struct PopanGroup {
  // pent has one entry per occasion and is indexed from 0, so pent[k] belongs to occasion k + 1.
  // The other three have one entry per interval, with interval k at k - 1.
  std::vector<double> pent, phi, births, gross;
  double total = 0.0;
};

// Only K - 1 entry probabilities are real parameters; the remaining one is found by subtraction so
// that all K sum to 1. pent_first decides which one that is. With K = 3 and reals 0.2 and 0.3, a
// pent_first of 0 gives 0.2, 0.3, 0.5, and another value gives 0.5, 0.2, 0.3.
PopanGroup popan_group(const model::Model& model, const FArray<double, 1>& parm, int g) {
  const input::DataSet& data = model.data();
  const int K = data.noccas;
  PopanGroup x;
  // At least one slot is made, so pent[0] can be written even when there are no occasions.
  x.pent.assign(static_cast<std::size_t>(std::max(K, 1)), 0.0);
  double sum = 0.0;
  if (K <= 1) {
    // With a single occasion there is no later entry, so the whole superpopulation is present from
    // the start.
    x.pent[0] = 1.0;
  } else if (model.pent_first == 0) {
    for (int c = 1; c <= K - 1; ++c) {
      const double v = real(model, parm, kPent, g, c);
      sum += v;
      x.pent[static_cast<std::size_t>(c - 1)] = v;
    }
    x.pent[static_cast<std::size_t>(K - 1)] = 1.0 - sum;
  } else {
    for (int c = 1; c <= K - 1; ++c) {
      const double v = real(model, parm, kPent, g, c);
      sum += v;
      x.pent[static_cast<std::size_t>(c)] = v;
    }
    x.pent[0] = 1.0 - sum;
  }
  // N counts the animals never caught.
  x.total = real(model, parm, kN, g, 1) + caught_in_study(data, g);
  for (int k = 1; k <= K - 1; ++k) {
    // The real is survival per unit of time, so an interval of length 2 at 0.9 gives 0.81. The
    // gross births below use this power, not the real itself.
    const double phi = std::pow(real(model, parm, kPhi, g, k), interval(data, k));
    const double B = x.total * x.pent[static_cast<std::size_t>(k)];
    x.phi.push_back(phi);
    x.births.push_back(B);
    // The entrants of an interval that die before its end are added back.
    x.gross.push_back(std::fabs(phi - 1.0) > model.deltax ? B * std::log(std::max(phi, sm::minlog)) / (phi - 1.0) : B);
  }
  return x;
}

// The rows of a table of group and occasion (or interval) labels, with
// log-normal limits; before each row a check of the page when asked.
void popan_rows(base::Listing& listing, const input::DataSet& data, Set& set, int per_group, bool check, bool label_zero = false) {
  // The counter runs on across groups and must match the layout of the set functions: with 3
  // values per group, the first of group 2 is at 4.
  int l = 0;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int i = 1; i <= per_group; ++i) {
      ++l;
      set.parmse(l) = standard_error(set.vcdmat(l, l));
      const Interval iv = lognormal_interval(set.parmest(l), set.parmse(l));
      set.parmlci(l) = iv.lower;
      set.parmuci(l) = iv.upper;
      if (check) listing.linchk(1);
      // With label_zero the occasion column shows 0, for a value that belongs to the whole study
      // and not to one occasion.
      listing.sysout.put("(1x,i3,3x,i3,3x,a14,3(2x,a14))", g, label_zero ? 0 : i, listing.f14(set.parmest(l)),
                     listing.f14(set.parmse(l)), listing.f14(set.parmlci(l)), listing.f14(set.parmuci(l)));
    }
}

void popan_head(base::Listing& listing, const char* columns) {
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put(columns);
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
}

// The growth rate's two reals: Lambda alone, Phi over Gamma, or Phi plus f.
struct LambdaForm {
  // a and b are parameter numbers for real(); b stays 0 when the rate is a parameter by itself.
  enum Kind { none, itself, ratio, sum } kind = none;
  int a = 0, b = 0;
};
// The order of the tests sets the priority: Lambda wins over any pair, and Gamma is tried before
// f. Without Lambda both other forms need Phi, so its absence ends the search with kind none.
LambdaForm lambda_form(const input::DataSet& data) {
  LambdaForm x;
  if (const int l = input::findpar(data, "Lambda"); l > 0) return {LambdaForm::itself, l, 0};
  const int phi = input::findpar(data, "Phi");
  if (phi < 1) return x;
  if (const int gamma = input::findpar(data, "Gamma"); gamma > 0) return {LambdaForm::ratio, phi, gamma};
  if (const int f = input::findpar(data, "f"); f > 0) return {LambdaForm::sum, phi, f};
  return x;
}
// The intervals of the growth rates of each group: between primary periods
// where the data type has them, else between occasions.
int lambda_intervals(const model::Model& model, const input::DataSet& data) {
  // One fewer than the periods or occasions, so a single one leaves no rate to compute.
  return datatypes::of(data.dattyp).primary_periods ? model.period_count - 1 : data.noccas - 1;
}

void lambda_head(base::Listing& listing, const model::Model& model, bool log_scale) {
  listing.sectionhead(std::string(log_scale ? "log(Lambda) Estimates of " : "Lambda Estimates of ") + model.name, 74, 1);
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put(log_scale ? "(1x,'Grp. Occ.   log(Lambda-hat) Standard Error',6x,'Lower',11x,'Upper')"
                           : "(1x,'Grp. Occ.   Lambda-hat      Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
}

// Both growth-rate tables of a set of per_group rates of every group, and
// their records under the two suffixes.
void lambda_tables(base::Listing& listing, const model::Model& model, Set& set, int per_group, int count, char first, char second) {
  const input::DataSet& data = model.data();
  // Captures the set by reference, so the second call prints the values on the log scale that have
  // replaced the rates by then. Its counter advances per_group times for each group and must end
  // at count.
  auto rows = [&] {
    int i = 0;
    for (int g = 1; g <= data.ngrps; ++g)
      for (int k = 1; k <= per_group; ++k) {
        ++i;
        listing.linchk(1);
        listing.sysout.put("(1x,i3,3x,i3,3x,a14,3(2x,a14))", g, k, listing.f14(set.parmest(i)), listing.f14(set.parmse(i)),
                       listing.f14(set.parmlci(i)), listing.f14(set.parmuci(i)));
      }
  };
  for (int i = 1; i <= count; ++i) {
    set.parmse(i) = standard_error(set.vcdmat(i, i));
    const Interval iv = lognormal_interval(set.parmest(i), set.parmse(i));
    set.parmlci(i) = iv.lower;
    set.parmuci(i) = iv.upper;
  }
  rows();
  // The rates have to be recorded before the steps below overwrite estimates, errors and limits in
  // the same set.
  print_derived(listing, first, count, set, true);
  // The same on the log scale: the matrix divided by the products of the
  // rates, the limits symmetric there.
  for (int i = 1; i <= count; ++i)
    for (int j = 1; j <= count; ++j) set.vcdmat(i, j) = set.vcdmat(i, j) / (set.parmest(i) * set.parmest(j));
  lambda_head(listing, model, true);
  for (int i = 1; i <= count; ++i) {
    // Needs rates above 0; a rate of 1 becomes 0 and a falling population gives a negative value.
    set.parmest(i) = std::log(set.parmest(i));
    set.parmse(i) = standard_error(set.vcdmat(i, i));
    const Interval iv = symmetric_interval(set.parmest(i), set.parmse(i));
    set.parmlci(i) = iv.lower;
    set.parmuci(i) = iv.upper;
  }
  rows();
  print_derived(listing, second, count, set);
}

}  // namespace

// ---- set functions ---------------------------------------------------------------

void popan_gb(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  // The reals are refreshed on entry so that the results follow the betas held in the call at that
  // moment, not those of an earlier evaluation.
  recompute_reals(call, call.parm);
  const int n = data.noccas - 1;
  for (int g = 1; g <= data.ngrps; ++g) {
    const PopanGroup x = popan_group(*call.model, call.parm, g);
    // Each group fills n consecutive places: with 4 occasions, interval 1 of group 2 goes to place
    // 4.
    for (int k = 1; k <= n; ++k) out((g - 1) * n + k) = x.gross[static_cast<std::size_t>(k - 1)];
  }
}

// Uses the layout of popan_gb but takes the births without the correction for entrants that die
// within the interval.
void popan_nb(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int n = data.noccas - 1;
  for (int g = 1; g <= data.ngrps; ++g) {
    const PopanGroup x = popan_group(*call.model, call.parm, g);
    for (int k = 1; k <= n; ++k) out((g - 1) * n + k) = x.births[static_cast<std::size_t>(k - 1)];
  }
}

void popan_n(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int K = data.noccas;
  // One slot more than the occasions lets occasion numbers index it directly; slot 0 is not used.
  std::vector<double> lost(static_cast<std::size_t>(K + 1), 0.0);  // counts of any size
  for (int g = 1; g <= data.ngrps; ++g) {
    const PopanGroup x = popan_group(*call.model, call.parm, g);
    // The animals removed at their last capture, by that occasion. A record
    // with losses but no live capture has no such occasion and is passed
    // over.
    std::fill(lost.begin(), lost.end(), 0.0);
    for (int h = 1; h <= data.nhist; ++h) {
      const Encounter_data& r = data.encounters(h);
      // Written as a negated comparison, so a value that is not a number is skipped along with
      // zero and negative ones.
      if (!(r.lost_on_capture(g) > 0.0f)) continue;
      const int t = input::lastlc(data, r.enc_hist.span());
      if (t < 1) continue;
      // Any fraction of the count is dropped before it is added, and records with the same last
      // capture add up.
      lost[static_cast<std::size_t>(t)] += std::trunc(static_cast<double>(r.lost_on_capture(g)));
    }
    double N = x.total * x.pent[0];
    out((g - 1) * K + 1) = N;
    for (int k = 1; k <= K - 1; ++k) {
      // Losses are taken off before survival is applied, since removed animals cannot reach the
      // next occasion. With a total of 100, 50 present, 5 lost, phi 0.8 and an entry probability
      // of 0.3, the next size is 45 * 0.8 + 30 = 66. Losses at the last occasion are not read, as
      // no later size depends on them.
      N = (N - lost[static_cast<std::size_t>(k)]) * x.phi[static_cast<std::size_t>(k - 1)] +
          x.total * x.pent[static_cast<std::size_t>(k)];
      out((g - 1) * K + k + 1) = N;
    }
  }
}

void popan_gn(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  for (int g = 1; g <= data.ngrps; ++g) {
    const PopanGroup x = popan_group(*call.model, call.parm, g);
    double N = x.total * x.pent[0];
    // Gross births make the sum exceed x.total when animals die between occasions: a total of 100
    // with entries 0.5, 0.3, 0.2 and phi 0.5 gives 50 + 50 * 1.386, about 119.3.
    for (double b : x.gross) N += b;
    out(g) = N;
  }
}

void kmprod(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int S = input::findpar(data, "S");
  // S is preferred and Phi is the fallback, so a data type that has both uses S.
  const int k = S > 0 ? S : input::findpar(data, "Phi");
  // Data types with an interval after every occasion survive the last one too.
  const int intervals = datatypes::of(data.dattyp).interval_per_occasion ? data.noccas : data.noccas - 1;
  for (int g = 1; g <= data.ngrps; ++g) {
    double prod = 1.0;
    // Survivals of 0.9 over lengths 1 and 2 give 0.9 * 0.81 = 0.729. With no interval the product
    // stays 1.
    for (int j = 1; j <= intervals; ++j) prod *= std::pow(real(*call.model, call.parm, k, g, j), interval(data, j));
    out(g) = prod;
  }
}

void lambda_pradel(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  recompute_reals(call, call.parm);
  const int n = lambda_intervals(*call.model, data);
  // Comes before the test of the form, so a design without rates returns with out untouched
  // instead of raising the error.
  if (data.ngrps < 1 || n < 1) return;
  const LambdaForm form = lambda_form(data);
  if (form.kind == LambdaForm::none) sm::error("Bad call to LAMBDA_PRADEL.");
  for (int g = 1; g <= data.ngrps; ++g)
    for (int k = 1; k <= n; ++k) {
      const double a = real(*call.model, call.parm, form.a, g, k);
      double v = a;
      // Phi 0.8 over Gamma 0.64 gives 1.25, while the sum form with f = 0.3 gives 1.1. The result
      // is not raised to the interval length, unlike in kmprod.
      if (form.kind == LambdaForm::ratio) v = a / real(*call.model, call.parm, form.b, g, k);
      if (form.kind == LambdaForm::sum) v = a + real(*call.model, call.parm, form.b, g, k);
      out((g - 1) * n + k) = v;
    }
}

// ---- the sets ------------------------------------------------------------------

void popan_derived(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, K = data.noccas;
  section_heading(listing);
  set_title(listing, *call.model, "Gross Birth+Immigration Estimates of ");
  listing.linchk(G + 6);
  popan_head(listing, "(1x,'Grp. Occ.     B*-hat        Standard Error',6x,'Lower',11x,'Upper')");
  call.set_size = G * (K - 1);
  // Every set here follows the same cycle of size, estimates, rows and record. The variable is
  // reused, so a set must be recorded before the next one replaces it.
  Set set = get_partials(call, call.set_size, popan_gb);
  if (set.allocated()) popan_rows(listing, data, set, K - 1, true);
  print_derived(listing, ' ', call.set_size, set);

  set_title(listing, *call.model, "Net Birth+Immigration Estimates of ");
  popan_head(listing, "(1x,'Grp. Occ.     B-hat         Standard Error',6x,'Lower',11x,'Upper')");
  call.set_size = (K - 1) * G;
  set = get_partials(call, call.set_size, popan_nb);
  if (set.allocated()) popan_rows(listing, data, set, K - 1, false);
  print_derived(listing, '2', call.set_size, set);

  set_title(listing, *call.model, "Population Estimates of ");
  popan_head(listing, "(1x,'Grp. Occ.     N-hat         Standard Error',6x,'Lower',11x,'Upper')");
  call.set_size = K * G;
  set = get_partials(call, call.set_size, popan_n);
  if (set.allocated()) popan_rows(listing, data, set, K, true);
  print_derived(listing, '3', call.set_size, set);

  set_title(listing, *call.model, "Gross Population Estimates of ");
  popan_head(listing, "(1x,'Grp. Occ.     N*-hat        Standard Error',6x,'Lower',11x,'Upper')");
  call.set_size = G;
  set = get_partials(call, call.set_size, popan_gn);
  // The one value per group is labelled with occasion 0, because it counts animals over the whole
  // study.
  if (set.allocated()) popan_rows(listing, data, set, 1, true, true);
  print_derived(listing, '4', call.set_size, set);
  call.k = 0;
}

void survival_products(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  section_heading(listing);
  set_title(listing, *call.model, "Survival Estimates of ");
  listing.linchk(G + 6);
  // Fills the place of the error column, which keeps the caption of the limits above the last two
  // columns.
  const std::string blank(14, ' ');
  listing.sysout.put("(/5x,4(1x,a))", " Pr. Surviving");
  listing.sysout.put("(5x,4(1x,a))", "  Duration of ", blank, "  95% Confidence Interval");
  listing.sysout.put("(6(1x,a))", "Group", "    Study     ", "Standard Error", "    Lower     ", "    Upper     ");
  const std::string rule(14, '-');
  listing.sysout.put("(6(1x,a))", "-----", rule, rule, rule, rule);
  call.set_size = G;
  Set set = get_partials(call, G, kmprod);
  if (set.allocated()) {
    for (int j = 1; j <= G; ++j) {
      set.parmse(j) = standard_error(set.vcdmat(j, j));
      const double S = set.parmest(j);
      // The logit is infinite at 0 and 1, so within minlog of either end the interval is formed on
      // the plain scale. This happens, for example, when every survival real is 1.
      const Interval iv = S > 1.0 - sm::minlog || S < sm::minlog ? symmetric_interval(S, set.parmse(j))
                                                                 : logit_interval(S, set.parmse(j));
      set.parmlci(j) = iv.lower;
      set.parmuci(j) = iv.upper;
      listing.linchk(1);
      listing.sysout.put("(1x,i3,2x,4(1x,a))", j, listing.f14(S), listing.f14(set.parmse(j)), listing.f14(iv.lower),
                     listing.f14(iv.upper));
    }
  }
  print_derived(listing, ' ', G, set);
}

void lambda_derived(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int n = lambda_intervals(*call.model, data);
  const bool periods = datatypes::of(data.dattyp).primary_periods;
  lambda_head(listing, *call.model, false);
  // Reads call.set_size, which the caller must have set to the number of rates over all groups.
  // lambda_tables relies on it being n times the number of groups.
  Set set = get_partials(call, call.set_size, lambda_pradel);
  // Only the heading has been printed at this point; neither table leaves records in this case.
  if (!set.allocated()) return;
  // Designs with primary periods start at suffix 2 because the blank one is taken by the
  // population set before it.
  lambda_tables(listing, *call.model, set, n, call.set_size, periods ? '2' : ' ', periods ? '3' : '2');
}

void pradel_lambda(DerivedCall& call) {
  const input::DataSet& data = call.data;
  base::Listing& listing = *call.listing;
  // Returns before any heading, so such a design leaves no trace in the listing.
  if (call.model->licovs != 0) return;
  section_heading(listing);
  call.set_size = lambda_intervals(*call.model, data) * data.ngrps;
  lambda_derived(call);
}

void lambda_n_derived(base::Listing& listing, const model::Model& model, const FArray<double, 1>& nestimates, const FArray<double, 2>& covariances, int count) {
  const input::DataSet& data = model.data();
  const int G = data.ngrps;
  // Also protects the division by G below.
  if (G < 1) return;
  // s is the number of population sizes per group and m the number of ratios over all groups: 8
  // sizes in 2 groups give s = 4 and m = 6.
  const int s = count / G, m = G * (s - 1);
  lambda_head(listing, model, false);
  if (m < 1) {
    Set empty(0);
    // One period per group leaves no ratio, but the headings and the calls for both records are
    // still made, with a count of 0.
    lambda_tables(listing, model, empty, 0, 0, '2', '3');
    return;
  }
  Set set = make_set(listing, m, "PARTIALS");
  if (!set.allocated()) return;
  const std::vector<double> rates = abundance_ratios(data, nestimates, count);
  // One row per ratio and one column per population size. Only two cells in a row are written
  // below, so the others have to start at 0.
  FArray<double, 2> partial(m, count);
  for (int g = 1; g <= G; ++g)
    for (int k = 1; k <= s - 1; ++k) {
      // Sizes step by s per group and ratios by s - 1, so the two positions drift apart: with s =
      // 4 the first ratio of group 2 is i = 4 and starts from size a = 5. A pair never spans two
      // groups.
      const int a = (g - 1) * s + k, i = (g - 1) * (s - 1) + k;
      set.parmest(i) = rates[static_cast<std::size_t>(i - 1)];
      // The derivatives of the ratio by its lower and upper terms. Sizes 100 and 120 give the rate
      // 1.2 with partials -0.012 and 0.01.
      partial(i, a) = -nestimates(a + 1) / (nestimates(a) * nestimates(a));
      partial(i, a + 1) = 1.0 / nestimates(a);
    }
  // Carries the covariances of the sizes over to the ratios, including those between neighbouring
  // ratios that share a size.
  set.vcdmat = sandwich(partial, covariances);
  lambda_tables(listing, model, set, s - 1, m, '2', '3');
}

std::vector<double> abundance_ratios(const input::DataSet& data, const FArray<double, 1>& nestimates, int count) {
  const int G = data.ngrps;
  std::vector<double> rates;
  if (G < 1) return rates;
  // An integer division, so count has to be a multiple of the groups for the positions below to
  // fit.
  const int s = count / G;
  for (int g = 1; g <= G; ++g)
    for (int k = 1; k <= s - 1; ++k) {
      const int a = (g - 1) * s + k;
      // Ratios are appended in the order in which lambda_n_derived numbers its rows, and it
      // depends on that order.
      rates.push_back(nestimates(a + 1) / nestimates(a));
    }
  return rates;
}

// ---- the values of one MCMC draw ----------------------------------------------------

void survival_products_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  append_values(call, values, data.ngrps, kmprod);
}

void pradel_lambda_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  // Taken before the rates are appended, so it marks where they start. If 8 values are present and
  // 3 rates follow, the logarithms are formed from values 9 to 11 and earlier blocks are left
  // alone.
  const std::int64_t first = values.end() + 1;
  const int n = lambda_intervals(*call.model, data) * data.ngrps;
  append_values(call, values, n, lambda_pradel);
  append_logarithms(values, first, n);
}

void popan_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps, K = data.noccas;
  // The sizes passed here must equal what each function writes, and the order must stay that of
  // popan_derived, so that a draw lines up with the recorded sets.
  append_values(call, values, G * (K - 1), popan_gb);
  append_values(call, values, G * (K - 1), popan_nb);
  append_values(call, values, G * K, popan_n);
  append_values(call, values, G, popan_gn);
}

}  // namespace derived
