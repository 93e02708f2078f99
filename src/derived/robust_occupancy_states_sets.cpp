// Derived sets of occupancy over seasons with ordered levels of occupancy or
// two interacting species, under the common frame of a set.
#include "derived/robust_occupancy_states_sets.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/text_helpers.h"
#include "derived/derived_sets.h"
#include "derived/occupancy.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

namespace {

// Estimates, prints and stores derived occupancy quantities by group and season, and gives the
// same quantities for single draws. The printing routines put a set's size in call.set_size, hand
// get_partials a function that fills the values, turn the diagonal of the returned covariance
// matrix into standard errors and intervals, and pass the set to print_derived. The draw routines
// run the same functions through fill_block, without variances, and append one block after
// another. The blocks stand in the order of the printed sets, so a change of order on one side
// needs the same change on the other.
double real(const model::Pims& pims, const FArray<double, 1>& parm, int position, int g, int c = 1) {
  return parm(pims(position, 1, 1, g).pimrows(1).col(c));
}

// The heads of the state-probability tables of the levels.
void level_heads(base::Listing& listing) {
  listing.sysout.put("(53x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Group  Occasion  Psi             Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,'-----',2x,'--------',2x,4('--------------',2x))");
}

// Rows of a state-probability set of the levels: group and season, the
// standard error recorded unscaled, printed scaled by c-hat, the logit
// interval from the scaled one.
void level_rows(base::Listing& listing, const input::DataSet& data, Set& set, double chat, int T) {
  // The running index has seasons moving fastest within a group, so the set's values must come in
  // that order: with T = 4, group 2 and season 3 is element 7.
  int i = 0;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int t = 1; t <= T; ++t) {
      ++i;
      const double est = set.parmest(i);
      set.parmse(i) = standard_error(set.vcdmat(i, i));
      const double shown = standard_error(set.vcdmat(i, i), chat);
      const Interval iv = logit_interval(est, shown);
      set.parmlci(i) = iv.lower;
      set.parmuci(i) = iv.upper;
      listing.linchk(1);
      listing.sysout.put("(1x,i4,3x,i5,5x,4(a14,2x))", g, t, listing.f14(est), listing.f14(shown), listing.f14(iv.lower),
                     listing.f14(iv.upper));
    }
}

// The first character of a running number's text: the suffix of a set.
char suffix_of(int n) { return sm::adjustfmt(n)[0]; }

// The n values of a set function as the next block of a draw's values;
// returns the block's first element.
std::int64_t fill_block(DerivedCall& call, DerivedDrawValues& values, int n, const SetFunction& f) {
  FArray<double, 1> out(n);
  // The set functions take no size argument; rd2species, for one, reads it from here, so it must
  // be set before the call.
  call.set_size = n;
  f(call, out);
  // The block starts just past the last value already held, which makes the order of the calls the
  // order of the values.
  auto block = values.block(values.end() + 1, n);
  for (int i = 1; i <= n; ++i) block(i) = out(i);
  return block.first();
}

}  // namespace

void rd2species(DerivedCall& call, FArray<double, 1>& out, int quantity) {
  const input::DataSet& data = call.data;
  // Clearing comes before the range check below, so an unknown quantity leaves zeros rather than
  // old contents. The smaller of the two sizes keeps the loop inside the array.
  for (int i = 1; i <= std::min(call.set_size, out.extent()); ++i) out(i) = 0.0;
  // The real parameters are recomputed before the first read through real(); reading earlier would
  // use values of a previous call.
  recompute_reals(call, call.parm);
  if (quantity < 1 || quantity > 9) return;
  const int P = call.model->period_count;
  for (int g = 1; g <= data.ngrps; ++g) {
    const double psiA = real(call.model->pims, call.parm, 1, g), psiBA = real(call.model->pims, call.parm, 2, g), psiBa = real(call.model->pims, call.parm, 3, g);
    // The four joint states, both, A alone, B alone and neither, sum to 1. With psiA = 0.6, psiBA
    // = 0.5 and psiBa = 0.25 they are 0.3, 0.3, 0.1 and 0.3.
    double ab = psiA * psiBA, a = psiA * (1.0 - psiBA), b = (1.0 - psiA) * psiBa, o = (1.0 - psiA) * (1.0 - psiBa);
    for (int t = 1; t <= P; ++t) {
      if (t > 1) {
        // Season t is reached over interval t - 1, so season 2 reads column 1 of the colonisation
        // and extinction parameters. The first season has no transition.
        const int c = t - 1;
        const double gA = real(call.model->pims, call.parm, 4, g, c), gB = real(call.model->pims, call.parm, 5, g, c), gAB = real(call.model->pims, call.parm, 6, g, c),
                     gBA = real(call.model->pims, call.parm, 7, g, c), eA = real(call.model->pims, call.parm, 8, g, c), eB = real(call.model->pims, call.parm, 9, g, c),
                     eAB = real(call.model->pims, call.parm, 10, g, c), eBA = real(call.model->pims, call.parm, 11, g, c);
        // Each term is a previous state times what must happen to both species to end with both
        // present. From the states 0.3, 0.3, 0.1, 0.3 with eAB = 0.2, eBA = 0.5, eA = 0.1, gBA =
        // 0.4, gAB = 0.3, eB = 0.2, gA = 0.5 and gB = 0.2, this gives 0.12 + 0.108 + 0.024 + 0.03
        // = 0.282.
        const double ab2 = ab * (1.0 - eAB) * (1.0 - eBA) + a * (1.0 - eA) * gBA + b * gAB * (1.0 - eB) + o * gA * gB;
        const double a2 = ab * (1.0 - eAB) * eBA + a * (1.0 - eA) * (1.0 - gBA) + b * gAB * eB + o * gA * (1.0 - gB);
        const double b2 = ab * eAB * (1.0 - eBA) + a * eA * gBA + b * (1.0 - gAB) * (1.0 - eB) + o * (1.0 - gA) * gB;
        const double o2 = ab * eAB * eBA + a * eA * (1.0 - gBA) + b * (1.0 - gAB) * eB + o * (1.0 - gA) * (1.0 - gB);
        // The old states are replaced after all four new ones are known, since each new state
        // draws on all the old ones. The sum stays 1: here 0.282 + 0.408 + 0.128 + 0.182.
        ab = ab2;
        a = a2;
        b = b2;
        o = o2;
      }
      double v = 0.0;
      switch (quantity) {
        case 1: v = ab + a; break;
        // The first season takes the parameter itself, with no division by psiA; later seasons
        // derive the conditional from the joint states, as 0.282 / 0.69 = 0.409.
        case 2: v = t == 1 ? psiBA : ab / (ab + a); break;
        // The denominator is the probability that A is absent, equal to b + o because the states
        // sum to 1: 0.128 / 0.31 = 0.413.
        case 3: v = t == 1 ? psiBa : b / (1.0 - (ab + a)); break;
        case 4: v = ab + b; break;
        case 5: v = ab; break;
        // The joint probability over the product of the two marginals: 1 when the species occur
        // independently, above 1 when they occur together more often than that. The example gives
        // 0.282 / (0.69 * 0.41) = 0.997.
        case 6: v = ab / ((ab + a) * (ab + b)); break;
        case 7: v = a; break;
        case 8: v = b; break;
        default: v = o; break;
      }
      out((g - 1) * P + t) = v;
    }
  }
}

void robust_occupancy_levels_sets(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  // At least one occupied level is assumed, and n adds the unoccupied state, which is state 1;
  // occupied level j is therefore state j + 1.
  const int G = data.ngrps, S = std::max(data.nstrta, 1), T = call.model->period_count, n = S + 1;

  // The transition matrices between successive seasons.
  section_heading(listing);
  set_title(listing, *call.model, "Estimates of Phi_t Matrices ");
  listing.linchk(G + 6);
  listing.sysout.put("(56x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Grp  Occ  Row  Col  Phi_t           Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('---',2x),4('--------------',2x))");
  // One n by n matrix per group and interval: 2 groups, 2 levels and 4 seasons give 2 * 3 * 3 * 3
  // = 54 values. A single season gives none.
  const int matrices = G * n * n * std::max(T - 1, 0);
  call.set_size = matrices;
  call.k = 1;
  {
    Set set = get_partials(call, matrices, phi_t);
    if (set.allocated()) {
      int i = 0;
      for (int g = 1; g <= G; ++g)
        for (int t = 1; t <= T - 1; ++t)
          for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
              // Columns move fastest, then rows, intervals and groups. With n = 3, the first
              // element of the second interval's matrix in group 1 is element 10.
              ++i;
              const double est = set.parmest(i);
              set.parmse(i) = standard_error(set.vcdmat(i, i));
              const double shown = standard_error(set.vcdmat(i, i), call.chat);
              const Interval iv = logit_interval(est, shown);
              set.parmlci(i) = iv.lower;
              set.parmuci(i) = iv.upper;
              listing.linchk(1);
              listing.sysout.put("(1x,4(i3,2x),4(a14,2x))", g, t, r, c, listing.f14(est), listing.f14(shown), listing.f14(iv.lower),
                             listing.f14(iv.upper));
            }
    }
    print_derived(listing, ' ', matrices, set);
  }

  // Pr(not occupied) of every season, kept for Pr(occupied), its complement.
  const int states = G * T;
  listing.linchk(G + 5);
  set_title(listing, *call.model, "Estimates of Pr(Not Occupied) ");
  level_heads(listing);
  call.set_size = states;
  call.k = 1;
  Set set = get_partials(call, states, [](DerivedCall& c, FArray<double, 1>& out) { phi_t_psi(c, out, 1); });
  if (set.allocated()) level_rows(listing, data, set, call.chat, T);
  print_derived(listing, '2', states, set, true);
  listing.linchk(G + 4);
  set_title(listing, *call.model, "Estimates of Pr(Occupied) ");
  level_heads(listing);
  if (set.allocated()) {
    // The variance of 1 - x is that of x: the kept matrix serves.
    for (int i = 1; i <= states; ++i) set.parmest(i) = 1.0 - set.parmest(i);
    // The limits are worked out again from the complemented estimates, replacing those left by the
    // previous set.
    level_rows(listing, data, set, call.chat, T);
  }
  print_derived(listing, '3', states, set);

  // Each occupied level.
  for (int L = 2; L <= S + 1; ++L) {
    listing.linchk(G + 5);
    listing.sysout.put("(1x)");
    const std::string name(sm::trim_right(call.model->name));
    // Half of what the name leaves of 40 columns, but at least one blank: a name of 20 characters
    // gets 10, one of 45 gets 1. The count is then written into the format text.
    const int blanks = std::max(1, (40 - static_cast<int>(name.size())) / 2);
    const std::string format = "(" + sm::adjustfmt(blanks) + "x,a)";
    listing.sysout.put(format, "Estimates of Pr(Occupied Level " + sm::adjustfmt(L - 1) + ") " + name);
    level_heads(listing);
    call.set_size = states;
    call.k = 1;
    // State L is level L - 1, hence the different numbers in the title and in this call.
    Set level = get_partials(call, states, [L](DerivedCall& c, FArray<double, 1>& out) { phi_t_psi(c, out, L); });
    if (level.allocated()) level_rows(listing, data, level, call.chat, T);
    // Suffixes '2' and '3' are taken by the two sets above, so the first level, L = 2, begins at
    // '4'.
    print_derived(listing, suffix_of(L + 2), states, level);
  }
  call.k = 1;
}

void robust_two_species_sets(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  struct Quantity {
    const char* title;
    const char* header;
  };
  // The order is tied to the switch in rd2species: q picks the title here and the formula there,
  // so entries and cases must be moved together.
  static const Quantity quantities[9] = {
      {"Species A Occupancy of ",
       "(1x,'    Group   Session   PsiA-hat       Standard Error',6x,'Lower',11x,'Upper')"},
      {"Speciecs B given A Occupancy of ",
       "(1x,'    Group   Session  PsiBA-hat       Standard Error',6x,'Lower',11x,'Upper')"},
      {"Speciecs B given not A Occupancy of ",
       "(1x,'    Group   Session  PsiBa-hat       Standard Error',6x,'Lower',11x,'Upper')"},
      {"Species B Occupancy of ",
       "(1x,'    Group   Session   PsiB-hat       Standard Error',6x,'Lower',11x,'Upper')"},
      {"Both Species Occupancy of ",
       "(1x,'    Group   Session  PsiAB-hat       Standard Error',6x,'Lower',11x,'Upper')"},
      {"Species Interaction Factors of ",
       "(1x,'    Group   Session    SIF-hat       Standard Error',6x,'Lower',11x,'Upper')"},
      {"Species A only of ",
       "(1x,'    Group   Session     A only       Standard Error',6x,'Lower',11x,'Upper')"},
      {"Species B only of ",
       "(1x,'    Group   Session     B only       Standard Error',6x,'Lower',11x,'Upper')"},
      {"Unoccupied of ",
       "(1x,'    Group   Session  Unoccupied      Standard Error',6x,'Lower',11x,'Upper')"},
  };
  const int G = data.ngrps, T = call.model->period_count, n = G * T;
  section_heading(listing);
  listing.linchk(3);
  for (int q = 1; q <= 9; ++q) {
    const Quantity& quantity = quantities[q - 1];
    listing.linchk(5);
    set_title(listing, *call.model, quantity.title);
    listing.sysout.put("(48x,'95% Confidence Interval')");
    listing.sysout.put(quantity.header);
    listing.sysout.put("(1x,3x,'------',3x,'-------',4(2x,'--------------'))");
    call.k = 1;
    call.set_size = n;
    Set set = get_partials(call, n, [q](DerivedCall& c, FArray<double, 1>& out) { rd2species(c, out, q); });
    // Without an allocated set the rows are left out, but the headings are printed and
    // print_derived is still called.
    if (set.allocated()) {
      int i = 0;
      for (int g = 1; g <= G; ++g)
        for (int t = 1; t <= T; ++t) {
          ++i;
          const double est = set.parmest(i);
          set.parmse(i) = standard_error(set.vcdmat(i, i));
          // The interaction factor is not a probability: a symmetric
          // interval from the plain standard error.
          const Interval iv = q == 6 ? symmetric_interval(est, set.parmse(i))
                                     : logit_interval(est, standard_error(set.vcdmat(i, i), call.chat));
          set.parmlci(i) = iv.lower;
          set.parmuci(i) = iv.upper;
          listing.linchk(1);
          listing.sysout.put("(6x,i3,6x,i3,4x,a14,3(2x,a14))", g, t, listing.f14(est), listing.f14(set.parmse(i)),
                         listing.f14(iv.lower), listing.f14(iv.upper));
        }
    }
    print_derived(listing, suffix_of(q), n, set);
  }
  call.k = 0;
}

void robust_occupancy_levels_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = std::max(data.nstrta, 1), T = call.model->period_count, n = S + 1;
  call.k = 1;
  // The max keeps the size from going negative when there are no seasons.
  fill_block(call, values, G * n * n * std::max(T - 1, 0), phi_t);
  const int states = G * T;
  const std::int64_t empty = fill_block(call, values, states, [](DerivedCall& c, FArray<double, 1>& out) {
    phi_t_psi(c, out, 1);
  });
  auto occupied = values.block(values.end() + 1, states);
  // The complement is read back from the block just stored instead of being computed again. The
  // position returned by fill_block belongs to the first element, hence the - 1.
  for (int i = 1; i <= states; ++i) occupied(i) = 1.0 - values(empty + i - 1);
  for (int L = 2; L <= S + 1; ++L)
    fill_block(call, values, states, [L](DerivedCall& c, FArray<double, 1>& out) { phi_t_psi(c, out, L); });
}

void robust_two_species_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  call.k = 1;
  // The block of quantity q starts (q - 1) * groups * seasons values after that of the first,
  // which a reader of the draws can rely on.
  for (int q = 1; q <= 9; ++q)
    fill_block(call, values, data.ngrps * call.model->period_count, [q](DerivedCall& c, FArray<double, 1>& out) { rd2species(c, out, q); });
  call.k = 0;
}

}  // namespace derived
