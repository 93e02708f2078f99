/*
 * Turns a data type number into its display name and its parameter names, and stores those names
 * in the data set. xmatrx_parameter_names first calls xmatrx_parmlist, which returns the quoted
 * list text and sets data.numparmnames as a side effect. Depending on the type's naming rule it
 * then either cuts the names out of that text or builds them from the strata codes and replaces
 * the count. Both paths end in data.parameterlist, so data.dattyp must be set before the call, and
 * for the built names data.nstrta and data.strata as well.
 */
#include "input/catalogue.h"

#include <vector>

#include "base/arrays.h"
#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "catalogue/data_types.h"
#include "input/data_set.h"

namespace sm = status_module;

std::string xmatrx_datastrings(int type) {
  // The check comes before the table lookup, so that datatypes::of is reached with a valid number
  // only.
  if (!datatypes::valid(type)) sm::error("Invalid value of DATATYPE is being used to set the data type name.");
  return std::string(datatypes::of(type).name);
}

std::string xmatrx_parmlist(input::DataSet& data, int type) {
  // This also guards xmatrx_parameter_names, which looks up data.dattyp without a check of its own
  // after calling this function.
  if (!datatypes::valid(type)) sm::error("Invalid value of DATATYPE is being used to set the parameter names.");
  std::string text(datatypes::of(type).parameters);
  // Names are counted by their double quotes, two to a name: the text "S","r" has four, which
  // gives 2. Apostrophes inside names such as Gamma'' are a different character and do not disturb
  // the count.
  int quotes = 0;
  for (char c : text)
    if (c == '"') ++quotes;
  text += ' ';
  // Written into the data set as well as implied by the text, because the caller's extraction loop
  // takes this count as its bound.
  data.numparmnames = quotes / 2;
  return text;
}

namespace {
// Strata codes are single characters, so sub1 with Psi and code 1 gives Psi[1].
std::string sub1(const std::string& base, char c) { return base + "[" + std::string(1, c) + "]"; }
// The two codes are joined by a comma without a blank: p with codes 1 and 2 gives p[1,2].
std::string sub2(const std::string& base, char c, char d) {
  return base + "[" + std::string(1, c) + "," + std::string(1, d) + "]";
}
}  // namespace

void xmatrx_parameter_names(base::Listing& listing, input::DataSet& data, bool debug) {
  // Called for every naming rule, since it checks the type and sets the count. Where names are
  // built from strata the text goes unused and the count is overwritten below.
  std::string text = xmatrx_parmlist(data, data.dattyp);
  std::vector<std::string> names;
  using datatypes::ParameterNames;
  const ParameterNames rule = datatypes::of(data.dattyp).parameter_names;
  if (rule != ParameterNames::listed) {
    // The codes used run to n + 1, one more than nstrta, so strata must hold at least n + 1
    // characters.
    const int n = data.nstrta;
    // The strata codes c1 .. c(n+1): the first n + 1 characters of strata.
    auto code = [&data](int k) { return data.strata[static_cast<std::size_t>(k - 1)]; };
    // This rule gives 3n + 4 names. With n = 2 and the codes 0, 1, 2 they are Phi0, Psi[0],
    // Psi[1], Psi[2], R[0,2], R[1,2], R[2,2], p[1], p[2] and Delta[2,2], ten in all. R is always
    // paired with the last code, and p skips the first.
    if (rule == ParameterNames::robust_multistate_occupancy_reproduction) {
      names.push_back("Phi0");
      for (int k = 1; k <= n + 1; ++k) names.push_back(sub1("Psi", code(k)));
      for (int k = 1; k <= n + 1; ++k) names.push_back(sub2("R", code(k), code(n + 1)));
      for (int k = 2; k <= n + 1; ++k) names.push_back(sub1("p", code(k)));
      names.push_back(sub2("Delta", code(n + 1), code(n + 1)));
    } else {
      // Every other rule that is not listed comes here, so a further enumerator would need its own
      // branch to get different names. The p names form an upper triangle over codes 2 to n + 1,
      // which makes 2 + n(n+1)/2 names: with codes 0, 1, 2 they are Phi0, Psi, p[1,1], p[1,2] and
      // p[2,2].
      names.push_back("Phi0");
      names.push_back("Psi");
      for (int k = 2; k <= n + 1; ++k)
        for (int l = k; l <= n + 1; ++l) names.push_back(sub2("p", code(k), code(l)));
    }
    // The count is the number of names built, so that no parameter type is
    // left without a name.
    data.numparmnames = static_cast<int>(names.size());
  } else {
    // Scanning from quote to quote ignores what stands between names, so lists with a blank after
    // the comma read the same as those without.
    std::size_t pos = 0;
    // The bound is half the number of quotes in this same text, so each pass finds both an opening
    // and a closing quote and the searches cannot run off the end.
    for (int k = 0; k < data.numparmnames; ++k) {
      auto open = text.find('"', pos);
      auto close = text.find('"', open + 1);
      // Takes the characters strictly between the quotes. In the text "S","p" the first pass has
      // open 0 and close 2, so it takes one character from position 1, and the next search starts
      // at the comma in position 3.
      names.push_back(text.substr(open + 1, close - open - 1));
      pos = close + 1;
    }
  }
  // The list of an earlier call is released first, because the new data type may have a different
  // number of names.
  sm::charray_free1(data.parameterlist, "parameterlist");
  data.parameterlist.allocate(data.numparmnames);
  // parameterlist counts from 1 and the vector from 0, hence the shift by one.
  for (int k = 1; k <= data.numparmnames; ++k) data.parameterlist(k).text = names[static_cast<std::size_t>(k - 1)];
  if (debug) {
    // Names built from strata are first written one to a line; the numbered listing below follows
    // for every rule.
    if (rule != ParameterNames::listed)
      for (int k = 1; k <= data.numparmnames; ++k) listing.sysout.write(ffmt::list(data.parameterlist(k).text));
    // Each name adds four items, text, number, text, text, in the order of the a,i0,a,a group of
    // the format below. A change to one must be made in the other.
    std::vector<ffmt::Item> items;
    for (int k = 1; k <= data.numparmnames; ++k) {
      items.emplace_back(" Parameter number ");
      items.emplace_back(k);
      items.emplace_back(" named ");
      items.emplace_back(data.parameterlist(k).text);
    }
    // The slash inside the repeated group starts a new line for each parameter.
    listing.sysout.write(ffmt::format_items("(30(/(a,i0,a,a)))", items));
  }
}
