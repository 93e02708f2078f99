// Small studies of the data types with derived parameters (small_studies.h).
#include "derived/small_studies.h"

#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/text_helpers.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"

namespace sm = status_module;
namespace dm = data_module;
using datatypes::Family;

namespace small_studies {

namespace {

// Records of two groups: the cells and the animals of each group.
std::string records(const std::vector<std::pair<std::string, std::string>>& rows) {
  // Each row becomes one statement: {"1010", "3 2"} gives " 1010 3 2;". The animals are passed
  // through as text, so a study of one group can give one number and the density study four.
  std::string s;
  for (const auto& [cells, animals] : rows) s += " " + cells + " " + animals + ";\n";
  return s;
}

// HIST= is a ceiling on the records, not their count, and 40 is well above the longest list
// written below; a study that grew past it would be refused when read. `options` is added as it
// stands, after ETYPE=.
std::string chmatrix(const datatypes::DataType& row, int occasions, int groups, const std::string& options) {
  return "proc chmatrix occasions=" + std::to_string(occasions) + " groups=" + std::to_string(groups) +
         " hist=40 etype=" + std::string(row.keyword) + (options.empty() ? "" : " " + options) + ";\n";
}

// Mixtures where the closed part is a mixture of classes.
bool mixture_model(int closedmodel) {
  // The numbers 7 and 8 lie between the two ranges and are not mixtures, so `mix` gets no
  // mixtures=2 for them.
  return closedmodel == 3 || closedmodel == 4 || closedmodel == 5 || closedmodel == 6 ||
         (closedmodel >= 9 && closedmodel <= 12);
}

}  // namespace

// A small study of the data type: its PROC CHMATRIX statement and data,
// two groups where the data's layout allows it. With `dots`, a record holds
// an occasion not sampled, where the data type's codes allow it.
std::string study_of(const datatypes::DataType& row, bool dots) {
  const int t = row.number;
  const std::string nodes = row.random_effects ? "nodes=12" : "";
  std::string mix = mixture_model(closed_models::number(row.closedmodel)) ? "mixtures=2" : "";
  // The separating blank is added only when both parts are there: "mixtures=2 nodes=12", or
  // "nodes=12" alone.
  if (!nodes.empty()) mix += (mix.empty() ? "" : " ") + nodes;
  // An interval of 0 keeps two occasions in the same primary period and a positive one starts the
  // next, so these five intervals split six occasions into three periods of two. Use it only with
  // occasions=6.
  const std::string robust_periods = " time intervals 0 1 0 1 0;\n";
  const std::string dotted = dots ? " 1.0010 1 1;\n" : "";
  switch (row.family) {
    case Family::known_fate:
    case Family::live_dead_random_effects:
      // Two characters an occasion: the six of "101010" cover the three occasions.
      return chmatrix(row, 3, 2, nodes) + records({{"101010", "4 3"}, {"101100", "1 2"}, {"110000", "2 1"}, {"001010", "2 2"}});
    case Family::nest:
      return chmatrix(row, 6, 2, "") + "nest group=1;\n1 3 5 1 2;\n2 4 4 0 3;\nnest group=2;\n1 2 6 1 1;\n2 5 5 0 2;\n";
    case Family::young_survival:
      // Each occasion is a count of two digits, so "03020201" reads 3, 2, 2, 1 over the four
      // occasions.
      return chmatrix(row, 4, 2, "") + records({{"03020201", "2 1"}, {"02010100", "1 1"}, {"04030302", "1 2"}});
    case Family::pradel:
    case Family::link_barker:
    case Family::popan:
    case Family::open_mixtures:
    case Family::open_random_effects:
      // Types 131 to 134 take their mixtures in place of the nodes, not beside them; the other
      // types of these families get the nodes, or no option without random effects.
      return chmatrix(row, 4, 2, t >= 131 && t <= 134 ? "mixtures=2" : nodes) +
             records({{"1010", "3 2"}, {"1100", "2 1"}, {"0111", "1 2"}, {"0011", "2 2"}, {"1001", "1 1"},
                      {"0101", "2 1"}, {"0010", "3 1"}, {"1111", "1 1"}});
    case Family::closed:
      return chmatrix(row, 4, 2, mix) +
             records({{"1010", "3 2"}, {"0110", "2 1"}, {"1111", "1 2"}, {"0001", "2 2"}, {"1000", "4 1"},
                      {"0100", "1 3"}, {"1101", "2 1"}}) +
             (dots ? " 1.01 1 1;\n" : "");
    case Family::density:
      // One area for each group. Four numbers follow a history here, where the other studies of
      // two groups have two.
      return chmatrix(row, 3, 2, mix) + " areas 2.0 4.0;\n" +
             records({{"110", "1 2 1 2"}, {"011", "3 4 0 1"}, {"100", "0 1 2 2"}, {"111", "2 2 1 3"}});
    case Family::robust:
    case Family::robust_pradel:
    case Family::robust_pradel_abundance:
      return chmatrix(row, 6, 2, mix) + robust_periods +
             records({{"101000", "3 2"}, {"010110", "2 1"}, {"001101", "1 2"}, {"110011", "2 2"}, {"000010", "3 1"},
                      {"100001", "1 1"}, {"011000", "2 2"}, {"000101", "1 2"}}) +
             dotted;
    case Family::robust_barker:
      // Two characters an occasion, and as many intervals as occasions, since a last interval
      // follows the fourth occasion. The 0 1 0 1 makes two primary periods of two occasions.
      return chmatrix(row, 4, 2, mix) + " time intervals 0 1 0 1;\n" +
             records({{"10000000", "3 2"}, {"00100000", "2 1"}, {"10100000", "2 2"}, {"10020000", "1 1"},
                      {"10000010", "2 1"}, {"00001000", "2 2"}, {"00001010", "1 2"}, {"00000010", "3 1"},
                      {"00000011", "1 1"}});
    case Family::closed_robust_multistate:
    case Family::open_robust_multistate:
    case Family::open_robust_multistate_state_probabilities:
    case Family::robust_multistate_uncertain:
      // STRATA= leads the options, so the blank before `mix` is needed only when `mix` holds
      // something. The code "u" in a history is written for the uncertain-state family alone, as
      // the other families here are given no such code.
      return chmatrix(row, 6, 2, "strata=2" + (mix.empty() ? "" : " " + mix)) + " strata A B;\n" + robust_periods +
             records({{"AA0B00", "2 1"}, {"0A0BB0", "1 2"}, {"A000AA", "2 2"}, {"0B0A0B", "1 1"}, {"BB0000", "2 1"},
                      {"00BB0A", "1 2"}, {"0A00B0", "2 1"}, {"B00A0A", "1 1"}}) +
             (row.family == Family::robust_multistate_uncertain ? " Au0B00 1 1;\n" : "") +
             (dots ? " A.0B0B 1 1;\n" : "");
    case Family::multistate_jolly_seber:
      // With events the STRATA statement names the event code after the states, and "1" may then
      // stand in a history, as in "0B1". Without events the histories keep to A, B and 0.
      if (row.strata_completion == datatypes::StrataCompletion::events)
        return chmatrix(row, 3, 2, "strata=2 events=1") + " strata A B 1;\n" +
               records({{"AB0", "3 2"}, {"A0B", "2 1"}, {"0AA", "2 2"}, {"B00", "3 1"}, {"0B1", "2 2"}, {"1A0", "1 1"}});
      return chmatrix(row, 3, 2, "strata=2") + " strata A B;\n" +
             records({{"AB0", "3 2"}, {"A0B", "2 1"}, {"0AA", "2 2"}, {"B00", "3 1"}, {"0B0", "2 2"}, {"00A", "1 1"},
                      {"BBA", "1 1"}});
    case Family::occupancy:
    case Family::occupancy_heterogeneity:
    case Family::occupancy_random_effects:
    case Family::occupancy_false_positives:
    case Family::occupancy_correlated:
      // The layout follows primary_periods: six occasions in three periods, or four occasions
      // without intervals. The types given mixtures are listed by number in both branches and must
      // be kept in step with the table. The record with a "." is written whatever `dots` says.
      if (row.primary_periods)
        return chmatrix(row, 6, 2, t == 107 || (t >= 108 && t <= 110) ? "mixtures=2" : nodes) + robust_periods +
               records({{"101000", "3 2"}, {"000000", "2 3"}, {"110011", "2 1"}, {"0.1101", "1 1"}, {"011000", "2 2"},
                        {"000110", "1 2"}, {"100001", "2 1"}});
      return chmatrix(row, 4, 2, t == 107 ? "mixtures=2" : nodes) +
             records({{"1010", "3 2"}, {"0000", "4 3"}, {"1101", "2 1"}, {"0.10", "1 1"}, {"0110", "2 2"},
                      {"1111", "1 1"}});
    case Family::occupancy_abundance:
      // With liveeh 0 an occasion is a count of two digits, so one not sampled takes two dots:
      // "01..0102" is 1, not sampled, 1, 2. Otherwise an occasion is one character.
      if (row.liveeh == 0)
        return chmatrix(row, 4, 2, "") +
               records({{"03020001", "2 1"}, {"00000000", "3 2"}, {"01..0102", "1 1"}, {"05040300", "1 2"}});
      return chmatrix(row, 4, 2, "") +
             records({{"1010", "3 2"}, {"0000", "4 3"}, {"1101", "2 1"}, {"0.10", "1 1"}, {"0110", "2 2"}});
    case Family::two_species_occupancy:
      return chmatrix(row, 3, 2, "") + records({{"101000", "2 1"}, {"001100", "2 2"}, {"111111", "1 1"},
                                                {"000000", "3 2"}, {"1.0110", "1 1"}, {"010001", "2 1"}});
    case Family::multistate_occupancy:
      return chmatrix(row, 4, 2, "") +
             records({{"0120", "2 1"}, {"2210", "1 2"}, {"0000", "3 2"}, {"1.02", "1 1"}, {"1100", "2 2"}});
    case Family::robust_multiscale_occupancy:
      // Seven intervals with the only 1 in the middle: two primary periods of four occasions.
      return chmatrix(row, 8, 2, "mixtures=2") + " time intervals 0 0 0 1 0 0 0;\n" +
             records({{"10000100", "2 1"}, {"11001100", "1 2"}, {"00000000", "3 2"}, {"01100010", "2 2"}});
    case Family::logit_normal_mark_resight:
      // The three lists of counts have four values here, one for each occasion. In the other
      // layout below, the unmarked seen have one value for each of the two primary periods, while
      // the marked unidentified still have one for each occasion.
      if (row.extra_arrays == datatypes::ExtraArrays::immigration_mark_resight)
        return chmatrix(row, 4, 1, nodes) +
               " time intervals 0 0 1;\n unmarked seen group=1;\n 10 8 9 7;\n marked unidentified group=1;\n"
               " 1 0 1 0;\n marked superpopulation group=1;\n 6 6 6 6;\n 1001 2;\n 0110 1;\n 1.11 1;\n";
      return chmatrix(row, 4, 1, nodes) +
             " time intervals 0 1 0;\n unmarked seen group=1;\n 10 8;\n marked unidentified group=1;\n 2 0 1 3;\n"
             " 1.01 2;\n 0.10 1;\n 1.0. 1;\n";
    case Family::poisson_mark_resight:
    case Family::poisson_mark_resight_zero_inflated: {
      // Both sets use two characters an occasion. The codes with "+" and "-" are kept out of the
      // zero-inflated set, which has the history of zeros alone, "000000", instead.
      const bool zeros = row.extra_arrays == datatypes::ExtraArrays::zero_inflated_mark_resight;
      const std::vector<std::pair<std::string, std::string>> rows =
          zeros ? std::vector<std::pair<std::string, std::string>>{{"010200", "6"}, {"030401", "4"}, {"000100", "5"},
                                                                   {"000203", "3"}, {"060001", "2"}, {"0201..", "3"},
                                                                   {"000000", "9"}, {"070508", "2"}}
                : std::vector<std::pair<std::string, std::string>>{{"0102+0", "6"}, {"030401", "4"}, {"+001-0", "5"},
                                                                   {"-00203", "3"}, {"06-001", "2"}, {"0201..", "3"},
                                                                   {"+0+0+0", "4"}, {"070508", "2"}};
      return chmatrix(row, 3, 1, nodes) + " unmarked seen group=1;\n 18 22 15;\n marked unidentified group=1;\n 2 3 1;\n" +
             records(rows);
    }
    case Family::robust_multistate_occupancy:
      // The states are named 1 and 2 so that they match the digits in the histories. With both
      // intervals 1, each occasion is a primary period of its own.
      return chmatrix(row, 3, 2, "strata=2") + " strata 1 2;\n time intervals 1 1;\n" +
             records({{"012", "1 1"}, {"000", "2 1"}, {"120", "1 2"}, {"210", "1 1"}});
    case Family::two_species_robust_occupancy:
      return chmatrix(row, 3, 2, "") + " time intervals 1 1;\n" +
             records({{"101100", "3 2"}, {"000000", "4 1"}, {"110011", "1 2"}});
    case Family::multispecies_occupancy:
      return chmatrix(row, 2, 2, "mixtures=3") + records({{"0100", "2 1"}, {"0007", "1 3"}, {"0300", "1 1"}});
    default:
      // A family without a case above ends here and silently gets an empty study, so a new family
      // needs its case.
      return {};
  }
}

// PIM statements with a real parameter of its own in every cell the
// likelihood reads, for the data set just read; the number of reals.
std::pair<std::string, int> pims_of(const input::DataSet& data_set, const model::Model& model, int t) {
  // The sizes come from the data set, which must therefore have been read before the call.
  pim_shapes::Dimensions d{.noccas = data_set.noccas,
                           .ngrps = data_set.ngrps,
                           .nstrta = data_set.nstrta,
                           .nevents = data_set.nevents,
                           .neventsp = data_set.neventsp,
                           .neventsbr = data_set.neventsbr,
                           .neventslr = data_set.neventslr,
                           .nmixtures = data_set.nmixtures};
  if (datatypes::of(t).primary_periods) d.period_lengths = pim_shapes::primary_period_lengths(data_set);
  std::string text;
  int n = 0;
  for (const auto& need : pim_shapes::needs(t, d)) {
    // A skipped PIM takes no numbers, so the reals written stay consecutive from 1.
    if (need.role == pim_shapes::Role::remainder || need.istrta > model.pim_second_last ||
        need.jstrta > model.pim_third_last)
      continue;
    text += " group=" + std::to_string(need.group) + " " + std::string(sm::trim_right(data_set.parameterlist(need.parameter).text));
    // The first PIM of a parameter is named without this clause; as soon as one index is above 1
    // both are written, as in " Primary 2 Session 1".
    if (need.istrta != 1 || need.jstrta != 1)
      text += " Primary " + std::to_string(need.istrta) + " Session " + std::to_string(need.jstrta);
    text += " rows=" + std::to_string(need.rows) + " cols=" + std::to_string(need.cols) + " square;\n";
    for (int r = 1; r <= need.rows; ++r) {
      // `n` runs on from one PIM to the next, so no two cells share a real: a PIM of 2 rows and 3
      // columns takes 1 to 6, and the next starts at 7.
      for (int c = 1; c <= need.cols; ++c) text += " " + std::to_string(++n);
      text += ";\n";
    }
  }
  // The last number given out is also the count of reals, 0 when no PIM was written.
  return {text, n};
}

}  // namespace small_studies
