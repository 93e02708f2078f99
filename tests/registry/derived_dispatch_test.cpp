// The derived sets of every data type, walked against the dispatch of the
// derived-parameter driver written out here: each data type has its sets
// registered exactly when the dispatch gives it a family block, the row of
// the table of data types says the same, and where the family block fixes
// what follows the abundance set (growth rates from the parameters or from
// the abundances, misidentification) the registered sets are that block's.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "catalogue/data_types.h"
#include "derived/closed_abundance.h"
#include "derived/density.h"
#include "derived/mark_resight_logit_normal.h"
#include "derived/mark_resight_poisson.h"
#include "derived/ms_jolly_seber.h"
#include "derived/multispecies_occupancy.h"
#include "derived/occupancy.h"
#include "derived/open_population.h"
#include "derived/open_robust_residence.h"
#include "derived/robust_occupancy_states_sets.h"
#include "derived/robust_pradel_sets.h"
#include "registry/data_type_routines.h"

namespace {

struct Block {
  std::string name;
  std::vector<int> types;
  // The sets registered for every data type of the block; nullptr: sets the
  // registry composes of its own (any registered function will do, the
  // block's end-to-end tests check what it prints).
  DerivedSetsFn sets;
};

const std::vector<int> no_block = {1,   2,   3,   6,   8,   9,   10,  11,  14,  20,  21,  103, 104, 105, 106, 121,
                                   122, 123, 125, 130, 135, 138, 139, 140, 143, 176, 178, 179, 180, 181, 182};

const std::vector<Block>& blocks() {
  static const std::vector<Block> b = {
      {"survival products", {4, 24, 48, 155}, derived::survival_products},
      {"full-likelihood abundance", {5, 7, 18, 22, 23, 33, 35, 36, 39, 40, 44, 45}, derived::closed_full_abundance},
      {"full-likelihood abundance, growth from the parameters",
       {67, 69, 70, 79, 81, 82, 91, 93, 94},
       derived::full_abundance_then_growth},
      {"full-likelihood abundance, growth from the abundances",
       {163, 165, 166},
       derived::full_abundance_then_abundance_ratios},
      {"full-likelihood abundance with misidentification",
       {49, 51, 52, 55, 57, 58, 61, 63, 64},
       derived::closed_full_misidentified_abundance},
      {"full-likelihood abundance with misidentification, growth from the parameters",
       {73, 75, 76, 85, 87, 88, 97, 99, 100},
       derived::full_misidentified_abundance_then_growth},
      {"Huggins abundance", {12, 25, 26, 145}, derived::huggins_abundance},
      {"Huggins abundance with misidentification", {50, 53, 54}, derived::huggins_misidentified_abundance},
      {"robust-design Huggins abundance",
       {13, 34, 37, 38, 41, 42, 43, 46, 47, 146, 147, 162},
       derived::robust_huggins_abundance},
      {"robust-design Huggins abundance, growth from the parameters",
       {68, 71, 72, 80, 83, 84, 92, 95, 96, 148, 149, 150},
       derived::huggins_abundance_then_growth},
      {"robust-design Huggins abundance, growth from the abundances",
       {164, 167, 168, 169},
       derived::huggins_abundance_then_abundance_ratios},
      {"robust-design Huggins abundance with misidentification",
       {56, 59, 60, 62, 65, 66},
       derived::robust_huggins_misidentified_abundance},
      {"robust-design Huggins abundance with misidentification, growth from the parameters",
       {74, 77, 78, 86, 89, 90, 98, 101, 102},
       derived::huggins_misidentified_abundance_then_growth},
      {"lambda", {15, 16, 17, 31, 131, 132, 133, 134, 136}, derived::pradel_lambda},
      {"POPAN", {19}, derived::popan_derived},
      {"occupancy", {27, 107, 151, 156}, derived::occupancy_single_season},
      {"robust-design occupancy (Gamma)", {28, 108, 152}, derived::occupancy_gamma_family},
      {"robust-design occupancy (Epsilon)", {29, 109, 153}, derived::occupancy_epsilon_family},
      {"robust-design occupancy (Psi)", {30, 110, 154, 157, 175}, derived::occupancy_psi_family},
      // The same sets, then those of relaxed closure.
      {"robust-design occupancy (Psi) with relaxed closure", {170}, nullptr},
      {"abundance-based occupancy", {111, 112, 117, 118}, nullptr},
      {"two-species occupancy", {113, 137}, nullptr},
      {"multi-state occupancy", {116}, derived::occupancy_two_states},
      {"robust-design multi-state occupancy", {124}, derived::robust_occupancy_levels_sets},
      {"two-species robust-design occupancy", {141}, derived::robust_two_species_sets},
      {"occupancy with relaxed closure", {144}, nullptr},
      {"multi-species occupancy", {177}, derived::multispecies_occupancy_sets},
      {"open robust-design multi-state", {32, 119, 126}, derived::open_robust_residence},
      {"open robust-design multi-state with attribute", {142, 184}, derived::open_robust_residence_attribute},
      {"density", {127, 128, 129, 161}, derived::density_sets},
      {"logit-normal mark-resight", {114, 120, 158, 159}, derived::logit_normal_mark_resight_sets},
      {"Poisson mark-resight", {115, 172}, derived::poisson_mark_resight_sets},
      {"Poisson mark-resight with r", {160, 171, 173, 174}, derived::poisson_mark_resight_sets_with_r},
      {"multi-state Jolly-Seber abundance", {183, 185}, derived::ms_jolly_seber_derived},
  };
  return b;
}

}  // namespace

// The table above is the dispatch itself: every data type in exactly one
// place.
TEST(DerivedDispatch, EveryDataTypeStandsInOnePlace) {
  std::multiset<int> seen(no_block.begin(), no_block.end());
  for (const Block& b : blocks()) seen.insert(b.types.begin(), b.types.end());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(datatypes::count));
  for (int t = 1; t <= datatypes::count; ++t) EXPECT_EQ(seen.count(t), 1u) << "data type " << t;
}

TEST(DerivedDispatch, SetsAreRegisteredExactlyWhereTheDispatchGivesABlock) {
  for (int t : no_block) {
    SCOPED_TRACE("data type " + std::to_string(t));
    EXPECT_FALSE(datatypes::of(t).derived_sets);
    EXPECT_EQ(registry::of(t).derived, nullptr);
  }
  for (const Block& b : blocks())
    for (int t : b.types) {
      SCOPED_TRACE(b.name + ", data type " + std::to_string(t));
      EXPECT_TRUE(datatypes::of(t).derived_sets);
      // A fit of every registered likelihood ends with its sets, never with
      // "not available in this version".
      EXPECT_NE(registry::of(t).chprob, nullptr);
      ASSERT_NE(registry::of(t).derived, nullptr);
      if (b.sets != nullptr) EXPECT_EQ(registry::of(t).derived, b.sets);
    }
}
