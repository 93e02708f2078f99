// Derived sets of occupancy tied to abundance, of two species and of
// relaxed closure: one row per group, under the common frame of a set.
#include "derived/occupancy_species_sets.h"

#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace derived {

namespace {

// Prints and records tables that hold one derived value per group, while the values come from the
// set functions handed in. A builder writes a title and column heads, then gives a set function to
// one_per_group, which gets the estimates and their matrix from get_partials, has group_rows fill
// in errors and limits, and passes the set to print_derived. The residency builder runs the same
// steps inline because its rows carry extra label columns. Heads must come before the set, since
// rows are printed as they are computed, and the sets of one builder are told apart by their
// suffix.
enum class Form { logit, symmetric };

// The rows of a set of one estimate per group: the standard error recorded
// (unscaled, or scaled by c-hat), the one printed and the one the interval
// is formed from, and the row's format.
void group_rows(base::Listing& listing, Set& set, double chat, Form form, bool scaled_print, std::string_view row_format) {
  const int G = set.size();
  for (int g = 1; g <= G; ++g) {
    const double est = set.parmest(g);
    const double plain = standard_error(set.vcdmat(g, g));
    // The printed error feeds the limits below, while parmse keeps the plain one. With
    // scaled_print the recorded limits therefore include c-hat although the recorded error does
    // not.
    const double shown = scaled_print ? standard_error(set.vcdmat(g, g), chat) : plain;
    set.parmse(g) = plain;
    // The logit form keeps the limits of a probability between 0 and 1; the symmetric form serves
    // values that may lie above 1, such as a factor or a time.
    const Interval iv = form == Form::logit ? logit_interval(est, shown) : symmetric_interval(est, shown);
    set.parmlci(g) = iv.lower;
    set.parmuci(g) = iv.upper;
    listing.linchk(1);
    listing.sysout.put(row_format, g, listing.f14(est), listing.f14(shown), listing.f14(iv.lower), listing.f14(iv.upper));
  }
}

// One set of a value per group: estimates, rows and records.
void one_per_group(DerivedCall& call, const SetFunction& f, Form form, bool scaled_print,
                   std::string_view row_format, char suffix) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  Set set = get_partials(call, G, f);
  // Without an allocated set there is nothing to index, so the rows are skipped. print_derived
  // still gets the set and has to accept it in that state.
  if (set.allocated()) group_rows(listing, set, call.chat, form, scaled_print, row_format);
  print_derived(listing, suffix, G, set);
}

}  // namespace

void abundance_occupancy_sets(DerivedCall& call, const SetFunction& psi, const SetFunction& expected_phat) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  constexpr std::string_view caption = "(44x,'95% Confidence Interval')";
  // Rule and row must change together: both use 7 columns before the four fields (1 + 5 + 1 here,
  // 1 + 3 + 3 in the row), and each field then takes 2 blanks and 14 characters.
  constexpr std::string_view rule = "(1x,5('-'),1x,4(2x,'--------------'))";
  constexpr std::string_view row = "(1x,i3,3x,4(2x,a14))";
  section_heading(listing);
  set_title(listing, *call.model, "Occupancy Estimates of ");
  // The space asked for grows by one line per group, plus six for the lines around the rows.
  listing.linchk(G + 6);
  listing.sysout.put(caption);
  listing.sysout.put("(1x,'Group   Psi-hat         Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put(rule);
  call.set_size = G;
  one_per_group(call, psi, Form::logit, false, row, ' ');

  listing.linchk(G + 6);
  set_title(listing, *call.model, "E(p-hat) Estimates of ");
  listing.sysout.put(caption);
  listing.sysout.put("(1x,'Group   E(p-hat)        Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put(rule);
  call.set_size = G;
  // The suffix differs from the blank one of the first set, which keeps the records of the two
  // sets apart.
  one_per_group(call, expected_phat, Form::logit, false, row, '2');
}

void two_species_sets(DerivedCall& call, const SetFunction& sif, const SetFunction& psib, const SetFunction& psiab) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  constexpr std::string_view caption = "(48x,'95% Confidence Interval')";
  constexpr std::string_view rule = "(1x,9('-'),4(2x,'--------------'))";
  // The first value starts after 12 columns (5 + 3 + 4), as under the rule (1 + 9 + 2).
  constexpr std::string_view row = "(5x,i3,4x,a14,3(2x,a14))";
  section_heading(listing);
  set_title(listing, *call.model, "Species Interaction Factors of ");
  listing.linchk(G + 6);
  listing.sysout.put(caption);
  listing.sysout.put("(1x,'    Group   SIF-hat        Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put(rule);
  // This size also holds for the two optional sets below, which have one value per group as well
  // and do not set it again.
  call.set_size = G;
  one_per_group(call, sif, Form::symmetric, false, row, ' ');
  // Both functions are needed: if either is empty, neither table is printed and only the
  // interaction factors are recorded.
  if (psib && psiab) {
    set_title(listing, *call.model, "Species B Occupancy of ");
    listing.sysout.put(caption);
    listing.sysout.put("(1x,'    Group   PsiB-hat       Standard Error',6x,'Lower',11x,'Upper')");
    listing.sysout.put(rule);
    one_per_group(call, psib, Form::logit, true, row, '2');
    set_title(listing, *call.model, "Both Species Occupancy of ");
    listing.sysout.put(caption);
    listing.sysout.put("(1x,'    Group   PsiAB-hat      Standard Error',6x,'Lower',11x,'Upper')");
    listing.sysout.put(rule);
    one_per_group(call, psiab, Form::logit, true, row, '3');
  }
  // Stands outside the condition, so it is done whether one set or three were printed.
  call.k = 0;
}

void relaxed_closure_residency_sets(DerivedCall& call, const SetFunction& residency, DerivedSetsFn further) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps;
  section_heading(listing);
  set_title(listing, *call.model, "Method 1 Residency Time of Occupancy ");
  listing.linchk(G + 6);
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Grp. Str. Ses.    Res. Time(1)   Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
  call.set_size = G;
  Set set = get_partials(call, G, residency);
  if (set.allocated()) {
    // One estimate per group: its row names the first stratum and the one
    // session of a single season (more strata would give more rows than
    // estimates).
    const char stratum = data.strata.empty() ? ' ' : data.strata[0];
    for (int g = 1; g <= G; ++g) {
      const double est = set.parmest(g);
      set.parmse(g) = standard_error(set.vcdmat(g, g));
      // Printed and recorded errors are the same here, so the limits follow from parmse directly.
      const Interval iv = symmetric_interval(est, set.parmse(g));
      set.parmlci(g) = iv.lower;
      set.parmuci(g) = iv.upper;
      listing.linchk(1);
      // The labels take 18 columns (1 + 3 + 5 + 1 + 2 + 3 + 3), which puts the first value under
      // its rule. The session is the constant 1.
      listing.sysout.put("(1x,i3,5x,a1,2x,i3,3x,a14,3(2x,a14))", g, std::string(1, stratum), 1, listing.f14(est),
                     listing.f14(set.parmse(g)), listing.f14(iv.lower), listing.f14(iv.upper));
    }
  }
  print_derived(listing, ' ', G, set);
  // Runs last, so further sets follow the residency record; a null pointer means there are none.
  if (further != nullptr) further(call);
}

}  // namespace derived
