// The catalogue of data types: display names and parameter names.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "catalogue/data_types.h"
#include "input/catalogue.h"
#include "model/data_module.h"
#include "support/capture.h"
#include "support/stop.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {
// Sets the data type, has xmatrx_parameter_names fill parameterlist and numparmnames, and copies
// entries 1 to numparmnames out. The data set keeps that table afterwards, and the lookup test
// calls this for that effect alone, ignoring the result.
std::vector<std::string> names_of(base::Listing& listing, input::DataSet& data_set, int type, bool debug = false) {
  data_set.dattyp = type;
  xmatrx_parameter_names(listing, data_set, debug);
  std::vector<std::string> out;
  for (int k = 1; k <= data_set.numparmnames; ++k) out.push_back(data_set.parameterlist(k).text);
  return out;
}
}  // namespace

using Catalogue = vorl_test::CaptureTest;

TEST_F(Catalogue, EveryDataTypeHasANameAndAConsistentParameterList) {
  for (int type = 1; type <= datatypes::count; ++type) {
    const std::string name = xmatrx_datastrings(type);
    EXPECT_GE(name.size(), 5u) << type;
    EXPECT_LE(name.size(), 119u) << type;
    EXPECT_NE(name.back(), ' ') << type;
    // This call also sets numparmnames, so it must come before the checks of the count below. The
    // text ends in a blank, which is cut off before the commas are counted.
    std::string text = xmatrx_parmlist(data_set, type);
    EXPECT_EQ(text.back(), ' ') << type;
    // The names, counted by their separators, agree with the count.
    std::string inner = text.substr(0, text.size() - 1);
    // A list of n names has n - 1 separators: "Phi","p" has one comma and so two names.
    int commas = static_cast<int>(std::count(inner.begin(), inner.end(), ','));
    EXPECT_EQ(data_set.numparmnames, commas + 1) << type;
    EXPECT_GE(data_set.numparmnames, 1) << type;
    EXPECT_LE(data_set.numparmnames, 16) << type;
    // These two types build names such as R[0,2] from the strata codes; brackets and commas would
    // fail the pattern below. They have their own test further down.
    if (type == 124 || type == 125) continue;
    auto names = names_of(listing, data_set, type);
    ASSERT_EQ(static_cast<int>(names.size()), commas + 1) << type;
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size()) << "duplicate name in data type " << type;
    // The apostrophe is allowed for names such as R' and F'.
    for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, std::regex("[A-Za-z0-9']{1,9}"))) << type << " " << n;
  }
}

TEST_F(Catalogue, NamesAndListsOfKnownTypes) {
  EXPECT_EQ(xmatrx_datastrings(1), "Live Recaptures (CJS)");
  EXPECT_EQ(xmatrx_datastrings(19), "POPAN");
  EXPECT_EQ(xmatrx_datastrings(5), "Full Likelihhood p and c");  // the program's own spelling
  EXPECT_EQ(xmatrx_datastrings(180).size(), 119u);

  EXPECT_EQ(names_of(listing, data_set, 1), (std::vector<std::string>{"Phi", "p"}));
  // The comparison is exact, blanks included: this list has none after its comma, while that of
  // type 3 has one after its second and third commas.
  EXPECT_EQ(xmatrx_parmlist(data_set, 1), "\"Phi\",\"p\" ");
  EXPECT_EQ(names_of(listing, data_set, 3), (std::vector<std::string>{"S", "p", "r", "F"}));
  EXPECT_EQ(xmatrx_parmlist(data_set, 3), "\"S\",\"p\", \"r\", \"F\" ");
  for (int type : {4, 6, 24}) {
    EXPECT_EQ(xmatrx_parmlist(data_set, type), "\"S\" ") << type;
    EXPECT_EQ(data_set.numparmnames, 1);
  }
  EXPECT_EQ(xmatrx_parmlist(data_set, 141).size(), 134u);
  EXPECT_EQ(data_set.numparmnames, 16);
  for (int type : {176, 179, 180}) {
    xmatrx_parmlist(data_set, type);
    EXPECT_EQ(data_set.numparmnames, 11) << type;
  }
}

TEST_F(Catalogue, LookupByNameIsCaseSensitive) {
  // The lookup returns positions counted from 1, so r is 3 and R is 4 in this list; 0 means not
  // found.
  names_of(listing, data_set, 8);  // S, p, r, R, R', F, F'
  EXPECT_EQ(input::findpar(data_set, "r"), 3);
  EXPECT_EQ(input::findpar(data_set, "R"), 4);
  // Trailing blanks do not count: the padded name finds the same entry as R' would.
  EXPECT_EQ(input::findpar(data_set, "R'        "), 5);
  EXPECT_EQ(input::findpar(data_set, "phi"), 0);
  names_of(listing, data_set, 113);
  // These names differ only in the case of their letters, so a lookup that folded case would give
  // one position for all three.
  int ab = input::findpar(data_set, "rAB"), aB = input::findpar(data_set, "raB"), Ab = input::findpar(data_set, "rAb");
  EXPECT_NE(ab, 0);
  EXPECT_NE(aB, 0);
  EXPECT_NE(Ab, 0);
  EXPECT_NE(ab, aB);
  EXPECT_NE(Ab, aB);
  // The lookup goes by the count: at 0 it finds nothing, although parameterlist itself is not
  // cleared here.
  data_set.numparmnames = 0;
  EXPECT_EQ(input::findpar(data_set, "S"), 0);
}

TEST_F(Catalogue, SubscriptedNamesFromTheStrataCodes) {
  data_set.nstrta = 2;
  // The codes are padded with blanks to 96 characters, 3 + 93 here. With nstrta at 2 three codes
  // are used, the first of them giving Psi[0].
  data_set.strata = "012" + std::string(93, ' ');
  EXPECT_EQ(names_of(listing, data_set, 124), (std::vector<std::string>{"Phi0", "Psi[0]", "Psi[1]", "Psi[2]", "R[0,2]", "R[1,2]",
                                                     "R[2,2]", "p[1]", "p[2]", "Delta[2,2]"}));
  EXPECT_EQ(names_of(listing, data_set, 125), (std::vector<std::string>{"Phi0", "Psi", "p[1,1]", "p[1,2]", "p[2,2]"}));
  // Three strata: every parameter type gets a name.
  data_set.nstrta = 3;
  data_set.strata = "ABCD" + std::string(92, ' ');
  auto names = names_of(listing, data_set, 125);
  // Phi0 and Psi, then one p for each pair of B, C and D with the second code not before the
  // first: 2 + 6 = 8. Two strata gave 2 + 3 = 5 above.
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(names.back(), "p[D,D]");
  for (const auto& n : names) EXPECT_FALSE(n.empty());
  data_set.nstrta = 1;
}

TEST_F(Catalogue, DebugListsEveryName) {
  names_of(listing, data_set, 1, true);
  // One search string for both lines, so they must follow each other directly and in order.
  EXPECT_NE(listing_text().find("\n Parameter number 1 named Phi\n Parameter number 2 named p\n"), std::string::npos);
}

TEST_F(Catalogue, TypeOutsideTheCatalogueIsFatal) {
  // Types count from 1, so 0 and -3 fall below the range and 186 above it.
  for (int type : {0, 186, -3}) {
    EXPECT_EQ(vorl_test::fatal_error(job, [&] { xmatrx_parmlist(data_set, type); }),
              "Invalid value of DATATYPE is being used to set the parameter names.")
        << type;
  }
}
