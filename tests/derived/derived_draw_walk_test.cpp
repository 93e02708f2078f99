// The derived values of one MCMC draw, walked over every data type with
// derived parameters: on a small study of the data type and a model with a
// real parameter of its own in every cell its likelihood reads, the values of
// the draw fill exactly the count the data type reserves, and they are the
// printed sets at the same betas, one after the other in the order the fit
// prints them (the abundance of the closed robust design with several states
// group by group rather than stratum by stratum). The simple blocks are also
// checked against formulas written here: the abundance M + f0 (times alpha
// with misidentification) from the tallies, occupancy and the growth rates
// from the reals, the growth rates of successive abundances, the logarithms
// of the growth rates, the survival over the study and the density over the
// area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/binary_unit.h"
#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "derived/density.h"
#include "derived/derivedest.h"
#include "estimate/estmat.h"
#include "estimate/model_fixture.h"
#include "input/data_set.h"
#include "model/data_module.h"
#include "model/pim_shapes.h"
#include "registry/data_type_routines.h"
#include "support/near.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;
using datatypes::Family;

namespace {

// Records of two groups: the cells and the animals of each group.
std::string records(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string s;
  for (const auto& [cells, animals] : rows) s += " " + cells + " " + animals + ";\n";
  return s;
}

std::string chmatrix(const datatypes::DataType& row, int occasions, int groups, const std::string& options) {
  return "proc chmatrix occasions=" + std::to_string(occasions) + " groups=" + std::to_string(groups) +
         " hist=40 etype=" + std::string(row.keyword) + (options.empty() ? "" : " " + options) + ";\n";
}

// Mixtures where the closed part is a mixture of classes.
bool mixture_model(int closedmodel) {
  return closedmodel == 3 || closedmodel == 4 || closedmodel == 5 || closedmodel == 6 ||
         (closedmodel >= 9 && closedmodel <= 12);
}

// A small study of the data type: its PROC CHMATRIX statement and data,
// two groups where the data's layout allows it. With `dots`, a record holds
// an occasion not sampled, where the data type's codes allow it.
std::string study_of(const datatypes::DataType& row, bool dots) {
  const int t = row.number;
  const std::string nodes = row.random_effects ? "nodes=12" : "";
  std::string mix = mixture_model(row.closedmodel) ? "mixtures=2" : "";
  if (!nodes.empty()) mix += (mix.empty() ? "" : " ") + nodes;
  const std::string robust_periods = " time intervals 0 1 0 1 0;\n";
  const std::string dotted = dots ? " 1.0010 1 1;\n" : "";
  switch (row.family) {
    case Family::known_fate:
    case Family::live_dead_random_effects:
      return chmatrix(row, 3, 2, nodes) + records({{"101010", "4 3"}, {"101100", "1 2"}, {"110000", "2 1"}, {"001010", "2 2"}});
    case Family::nest:
      return chmatrix(row, 6, 2, "") + "nest group=1;\n1 3 5 1 2;\n2 4 4 0 3;\nnest group=2;\n1 2 6 1 1;\n2 5 5 0 2;\n";
    case Family::young_survival:
      return chmatrix(row, 4, 2, "") + records({{"03020201", "2 1"}, {"02010100", "1 1"}, {"04030302", "1 2"}});
    case Family::pradel:
    case Family::link_barker:
    case Family::popan:
    case Family::open_mixtures:
    case Family::open_random_effects:
      return chmatrix(row, 4, 2, t >= 131 && t <= 134 ? "mixtures=2" : nodes) +
             records({{"1010", "3 2"}, {"1100", "2 1"}, {"0111", "1 2"}, {"0011", "2 2"}, {"1001", "1 1"},
                      {"0101", "2 1"}, {"0010", "3 1"}, {"1111", "1 1"}});
    case Family::closed:
      return chmatrix(row, 4, 2, mix) +
             records({{"1010", "3 2"}, {"0110", "2 1"}, {"1111", "1 2"}, {"0001", "2 2"}, {"1000", "4 1"},
                      {"0100", "1 3"}, {"1101", "2 1"}}) +
             (dots ? " 1.01 1 1;\n" : "");
    case Family::density:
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
      return chmatrix(row, 4, 2, mix) + " time intervals 0 1 0 1;\n" +
             records({{"10000000", "3 2"}, {"00100000", "2 1"}, {"10100000", "2 2"}, {"10020000", "1 1"},
                      {"10000010", "2 1"}, {"00001000", "2 2"}, {"00001010", "1 2"}, {"00000010", "3 1"},
                      {"00000011", "1 1"}});
    case Family::closed_robust_multistate:
    case Family::open_robust_multistate:
    case Family::open_robust_multistate_state_probabilities:
    case Family::robust_multistate_uncertain:
      return chmatrix(row, 6, 2, "strata=2" + (mix.empty() ? "" : " " + mix)) + " strata A B;\n" + robust_periods +
             records({{"AA0B00", "2 1"}, {"0A0BB0", "1 2"}, {"A000AA", "2 2"}, {"0B0A0B", "1 1"}, {"BB0000", "2 1"},
                      {"00BB0A", "1 2"}, {"0A00B0", "2 1"}, {"B00A0A", "1 1"}}) +
             (row.family == Family::robust_multistate_uncertain ? " Au0B00 1 1;\n" : "") +
             (dots ? " A.0B0B 1 1;\n" : "");
    case Family::multistate_jolly_seber:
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
      if (row.primary_periods)
        return chmatrix(row, 6, 2, t == 107 || (t >= 108 && t <= 110) ? "mixtures=2" : nodes) + robust_periods +
               records({{"101000", "3 2"}, {"000000", "2 3"}, {"110011", "2 1"}, {"0.1101", "1 1"}, {"011000", "2 2"},
                        {"000110", "1 2"}, {"100001", "2 1"}});
      return chmatrix(row, 4, 2, t == 107 ? "mixtures=2" : nodes) +
             records({{"1010", "3 2"}, {"0000", "4 3"}, {"1101", "2 1"}, {"0.10", "1 1"}, {"0110", "2 2"},
                      {"1111", "1 1"}});
    case Family::occupancy_abundance:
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
      return chmatrix(row, 8, 2, "mixtures=2") + " time intervals 0 0 0 1 0 0 0;\n" +
             records({{"10000100", "2 1"}, {"11001100", "1 2"}, {"00000000", "3 2"}, {"01100010", "2 2"}});
    case Family::logit_normal_mark_resight:
      if (row.extra_arrays == datatypes::ExtraArrays::immigration_mark_resight)
        return chmatrix(row, 4, 1, nodes) +
               " time intervals 0 0 1;\n unmarked seen group=1;\n 10 8 9 7;\n marked unidentified group=1;\n"
               " 1 0 1 0;\n marked superpopulation group=1;\n 6 6 6 6;\n 1001 2;\n 0110 1;\n 1.11 1;\n";
      return chmatrix(row, 4, 1, nodes) +
             " time intervals 0 1 0;\n unmarked seen group=1;\n 10 8;\n marked unidentified group=1;\n 2 0 1 3;\n"
             " 1.01 2;\n 0.10 1;\n 1.0. 1;\n";
    case Family::poisson_mark_resight:
    case Family::poisson_mark_resight_zero_inflated: {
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
      return chmatrix(row, 3, 2, "strata=2") + " strata 1 2;\n time intervals 1 1;\n" +
             records({{"012", "1 1"}, {"000", "2 1"}, {"120", "1 2"}, {"210", "1 1"}});
    case Family::two_species_robust_occupancy:
      return chmatrix(row, 3, 2, "") + " time intervals 1 1;\n" +
             records({{"101100", "3 2"}, {"000000", "4 1"}, {"110011", "1 2"}});
    case Family::multispecies_occupancy:
      return chmatrix(row, 2, 2, "mixtures=3") + records({{"0100", "2 1"}, {"0007", "1 3"}, {"0300", "1 1"}});
    default:
      return {};
  }
}

// PIM statements with a real parameter of its own in every cell the
// likelihood reads, for the data set just read; the number of reals.
std::pair<std::string, int> pims_of(int t) {
  pim_shapes::Dimensions d{.noccas = sm::noccas,
                           .ngrps = sm::ngrps,
                           .nstrta = sm::nstrta,
                           .nevents = sm::nevents,
                           .neventsp = sm::neventsp,
                           .neventsbr = sm::neventsbr,
                           .neventslr = sm::neventslr,
                           .nmixtures = sm::nmixtures};
  if (datatypes::of(t).primary_periods) d.period_lengths = pim_shapes::primary_period_lengths();
  std::string text;
  int n = 0;
  for (const auto& need : pim_shapes::needs(t, d)) {
    if (need.role == pim_shapes::Role::remainder || need.istrta > dm::pim2index2upbd ||
        need.jstrta > dm::pim2index3upbd)
      continue;
    text += " group=" + std::to_string(need.group) + " " + std::string(sm::trim_right(dm::parameterlist(need.parameter).text));
    if (need.istrta != 1 || need.jstrta != 1)
      text += " Primary " + std::to_string(need.istrta) + " Session " + std::to_string(need.jstrta);
    text += " rows=" + std::to_string(need.rows) + " cols=" + std::to_string(need.cols) + " square;\n";
    for (int r = 1; r <= need.rows; ++r) {
      for (int c = 1; c <= need.cols; ++c) text += " " + std::to_string(++n);
      text += ";\n";
    }
  }
  return {text, n};
}

// The derived sets that a fit writes to the variance-covariance file: the
// estimates of each, in the order written.
std::vector<std::vector<double>> printed_sets(const std::string& path) {
  units::BinaryUnit in;
  EXPECT_TRUE(in.open_read(path));
  std::vector<std::vector<double>> sets;
  std::vector<std::byte> r;
  while (in.read_record(r) == units::BinaryUnit::Read::ok) {
    if (r.size() < 8) continue;
    const std::string tag(reinterpret_cast<const char*>(r.data()), 8);
    if (tag != "DERV PAR") continue;
    std::vector<double> v((r.size() - 8) / 8);
    std::memcpy(v.data(), r.data() + 8, v.size() * 8);
    sets.push_back(v);
  }
  in.close();
  return sets;
}

class DerivedDrawWalk : public ModelTest {
 protected:
  // Reads the study and a model of it; the betas spread the reals over
  // their ranges.
  bool set_up(int t, bool dots) {
    const datatypes::DataType& row = datatypes::of(t);
    const std::string data = study_of(row, dots);
    if (data.empty()) return false;
    read_data_set(data + "proc stop;\n");
    estmat_data_type_step();
    estmat_allocate_pim2();
    const auto [pims, n] = pims_of(t);
    model(data + "proc estimate link=logit;\n model={walk};\n" + pims + " design matrix constraints=" +
          std::to_string(n) + " covariates=" + std::to_string(n) + " identity;\n");
    std::vector<double> b(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) b[static_cast<std::size_t>(i - 1)] = 0.8 * std::sin(1.3 * i + 0.1 * t);
    set_betas(b);
    v.allocate(n, n);
    vcrmat.allocate(n, n);
    for (int i = 1; i <= n; ++i) v(i, i) = vcrmat(i, i) = 1.0;
    return true;
  }
  void reals_of_betas() {
    dm::tranlg(x.extent(), x.data(), parm.data(), beta.data(), design_state::design, 1, 1, nullptr);
  }
  std::vector<std::vector<double>> fitted_sets() {
    const std::string file = dir_ + "/sets.vcv";
    EXPECT_TRUE(sm::sysvcm.open_write(file));
    sm::lmcmc = 0;
    reals_of_betas();
    int k = 0;
    derivedest(x.extent(), x, parm, v, vcrmat, beta, design_state::design, k);
    sm::sysvcm.close();
    return printed_sets(file);
  }
  std::vector<double> draw() {
    sm::lmcmc = 1;
    sm::derivedmcmcparest.deallocate();
    sm::derivedmcmcparest.allocate(sm::numderivedmcmcpar);
    sm::derivedmcmcparest.fill(-12345.0);  // untouched marker
    reals_of_betas();
    int k = 0;
    FArray<double, 2> unused;
    derivedest(x.extent(), x, parm, unused, unused, beta, design_state::design, k);
    sm::lmcmc = 0;
    return std::vector<double>(sm::derivedmcmcparest.begin(), sm::derivedmcmcparest.end());
  }
  double real(int position, int s, int j, int g, int r, int c) {
    return parm(dm::pim2(position, s, j, g).pimrows(r).col(c));
  }
  FArray<double, 2> v, vcrmat;
};

// The abundance sets that run stratum by stratum where the draw runs group
// by group: the full likelihood's, and Huggins' with misidentification.
bool stratum_major_abundance(const datatypes::DataType& row) {
  return row.family == Family::closed_robust_multistate &&
         (dm::findpar("f0") > 0 || dm::findpar("alpha") > 0);
}

}  // namespace

TEST_F(DerivedDrawWalk, EveryDataTypeWithDerivedParametersDrawsItsPrintedSets) {
  for (int t = 1; t <= datatypes::count; ++t) {
    const datatypes::DataType& row = datatypes::of(t);
    if (row.derived_count == datatypes::DerivedCount::none) continue;
    ASSERT_NE(registry::of(t).chprob, nullptr) << t;
    for (bool dots : {false, true}) {
      // An unsampled occasion gives every animal of a Huggins abundance a
      // p* of its own.
      const bool huggins = row.closedmodel > 0 && row.parameters.find("\"f0\"") == std::string_view::npos &&
                           row.family != Family::density && row.family != Family::robust_barker;
      if (dots && !huggins) continue;
      SCOPED_TRACE("data type " + std::to_string(t) + (dots ? " with an unsampled occasion" : ""));
      ASSERT_TRUE(set_up(t, dots)) << "no study of data type " << t;
      ASSERT_EQ(last_error(), "(no error)");
      const std::vector<std::vector<double>> sets = fitted_sets();
      ASSERT_EQ(last_error(), "(no error)");
      const std::vector<double> d = draw();
      ASSERT_EQ(last_error(), "(no error)");
      // The length is the count reserved for the data type; every element
      // is written.
      ASSERT_EQ(static_cast<int>(d.size()), sm::numderivedmcmcpar);
      ASSERT_GT(d.size(), 0u);
      for (std::size_t i = 0; i < d.size(); ++i) ASSERT_NE(d[i], -12345.0) << "element " << i + 1;

      // The printed sets one after the other.
      std::vector<double> printed;
      for (std::size_t s = 0; s < sets.size(); ++s) {
        std::vector<double> set = sets[s];
        if (s == 0 && stratum_major_abundance(row)) {
          const int G = sm::ngrps, S = sm::nstrta, P = static_cast<int>(set.size()) / (G * S);
          std::vector<double> by_group;
          for (int g = 1; g <= G; ++g)
            for (int k = 1; k <= S; ++k)
              for (int j = 1; j <= P; ++j)
                by_group.push_back(set[static_cast<std::size_t>(((k - 1) * G + (g - 1)) * P + j - 1)]);
          set = by_group;
        }
        printed.insert(printed.end(), set.begin(), set.end());
      }
      ASSERT_EQ(printed.size(), d.size());
      for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_TRUE(near(d[i], printed[i], 1e-12, 1e-300)) << "element " << i + 1;

      // Independent checks of the simple blocks, at the reals of the draw.
      reals_of_betas();
      const int G = sm::ngrps, K = sm::noccas;
      const int P = row.primary_periods ? std::min(sm::nprimy, dm::period_end.extent()) : 1;
      const int f0 = dm::findpar("f0"), alpha = dm::findpar("alpha");
      std::size_t at = 0;  // the next block
      auto growth_logs = [&](int n) {
        for (int i = 0; i < n; ++i)
          EXPECT_TRUE(near(d[at + static_cast<std::size_t>(n + i)], std::log(d[at + static_cast<std::size_t>(i)]), 1e-14));
      };
      // The growth rate of group g, interval k from the parameters.
      auto lambda = [&](int g, int k) {
        if (int l = dm::findpar("Lambda"); l > 0) return real(l, 1, 1, g, 1, k);
        const double phi = real(dm::findpar("Phi"), 1, 1, g, 1, k);
        if (int gamma = dm::findpar("Gamma"); gamma > 0) return phi / real(gamma, 1, 1, g, 1, k);
        return phi + real(dm::findpar("f"), 1, 1, g, 1, k);
      };
      const bool abundance = row.family == Family::closed || row.family == Family::robust ||
                             row.family == Family::robust_barker || row.family == Family::closed_robust_multistate ||
                             row.family == Family::robust_pradel || row.family == Family::robust_pradel_abundance;
      if (abundance) {
        const int S = f0 > 0 && row.family != Family::closed_robust_multistate ? 1 : sm::nstrta;
        if (f0 > 0)
          for (int g = 1; g <= G; ++g)
            for (int s = 1; s <= S; ++s)
              for (int j = 1; j <= P; ++j) {
                const double M = static_cast<double>(dm::u(j, g, s)) + static_cast<double>(dm::ul(j, g, s));
                double N = M + real(f0, s, j, g, 1, 1);
                if (alpha > 0) N *= real(alpha, s, j, g, 1, 1);
                EXPECT_TRUE(near(d[at++], N, 1e-13)) << "abundance of group " << g << " stratum " << s << " period " << j;
              }
        else
          at += static_cast<std::size_t>(G * S * P);
        // Huggins' abundance of one class of animals, p* of each animal
        // over the occasions of the period it was sampled on.
        if (f0 < 1 && (row.closedmodel == 2 || row.closedmodel == 8)) {
          const bool robust = row.family != Family::closed;
          const bool states = row.family == Family::closed_robust_multistate;
          const int ip = dm::findpar("p");
          std::size_t e = at - static_cast<std::size_t>(G * S * P);
          for (int g = 1; g <= G; ++g)
            for (int s = 1; s <= S; ++s)
              for (int j = 1; j <= P; ++j) {
                const int first = j == 1 ? 1 : (robust ? dm::period_end(j - 1) + 1 : 1);
                const int last = robust ? dm::period_end(j) : K;
                auto pstar = [&](int h) {
                  double never = 1.0;
                  for (int i = first; i <= last; ++i)
                    if (dm::encounters(h).enc_hist(i)[0] != '.') never *= 1.0 - real(ip, s, j, g, 1, i - first + 1);
                  return 1.0 - never;
                };
                double N = 0.0;
                if (sm::lmissdots != 0) {
                  const char code = states ? dm::strata[static_cast<std::size_t>(s - 1)] : '1';
                  for (int h = 1; h <= sm::nhist; ++h) {
                    const double f = static_cast<double>(dm::encounters(h).observed(g) + dm::encounters(h).lost_on_capture(g));
                    bool caught = !robust;
                    for (int i = first; i <= last; ++i) caught = caught || dm::encounters(h).enc_hist(i)[0] == code;
                    if (f > 0.0 && caught) N += f / pstar(h);
                  }
                } else {
                  N = (static_cast<double>(dm::u(j, g, s)) + static_cast<double>(dm::ul(j, g, s))) / pstar(1);
                }
                if (alpha > 0) N *= real(alpha, s, j, g, 1, 1);
                EXPECT_TRUE(near(d[e++], N, 1e-13)) << "abundance of group " << g << " stratum " << s << " period " << j;
              }
        }
        if (row.family == Family::robust_pradel) {
          for (int g = 1; g <= G; ++g)
            for (int k = 1; k <= P - 1; ++k)
              EXPECT_TRUE(near(d[at + static_cast<std::size_t>((g - 1) * (P - 1) + k - 1)], lambda(g, k), 1e-14));
          growth_logs(G * (P - 1));
        } else if (row.family == Family::robust_pradel_abundance) {
          for (int g = 1; g <= G; ++g)
            for (int k = 1; k <= P - 1; ++k)
              EXPECT_TRUE(near(d[at + static_cast<std::size_t>((g - 1) * (P - 1) + k - 1)],
                               d[static_cast<std::size_t>((g - 1) * P + k)] / d[static_cast<std::size_t>((g - 1) * P + k - 1)],
                               1e-15));
          growth_logs(G * (P - 1));
        }
      }
      if (row.family == Family::pradel || row.family == Family::link_barker || row.family == Family::open_mixtures ||
          row.family == Family::open_random_effects) {
        for (int g = 1; g <= G; ++g)
          for (int k = 1; k <= K - 1; ++k)
            EXPECT_TRUE(near(d[static_cast<std::size_t>((g - 1) * (K - 1) + k - 1)], lambda(g, k), 1e-14));
        growth_logs(G * (K - 1));
      }
      if (const int psi = dm::findpar("Psi"); row.derived_count == datatypes::DerivedCount::g && psi > 0 &&
                                              row.family != Family::occupancy_correlated)
        for (int g = 1; g <= G; ++g) EXPECT_TRUE(near(d[static_cast<std::size_t>(g - 1)], real(psi, 1, 1, g, 1, 1), 0.0));
      if (row.family == Family::known_fate || row.family == Family::nest || row.family == Family::young_survival ||
          row.family == Family::live_dead_random_effects) {
        const int s = dm::findpar("S") > 0 ? dm::findpar("S") : dm::findpar("Phi");
        const int intervals = row.interval_per_occasion ? K : K - 1;
        for (int g = 1; g <= G; ++g) {
          double product = 1.0;
          for (int j = 1; j <= intervals; ++j) product *= std::pow(real(s, 1, 1, g, 1, j), static_cast<double>(dm::timint(j)));
          EXPECT_TRUE(near(d[static_cast<std::size_t>(g - 1)], product, 1e-14));
        }
      }
      if (row.family == Family::density) {
        // The animals using the study area, over its area.
        FArray<double, 1> animals(G);
        int k = 1;
        DerivedCall call{x.extent(), x, parm, v, vcrmat, beta, design_state::design, k};
        call.positions.p = dm::findpar("p");
        call.positions.pi = dm::findpar("pi");
        call.positions.c = dm::findpar("c");
        derived::density(call, animals);
        for (int g = 1; g <= G; ++g)
          EXPECT_TRUE(near(d[static_cast<std::size_t>(g - 1)], animals(g) / dm::areas(g), 1e-14));
      }
    }
  }
}

// No data type whose likelihood is registered lacks the values of a draw
// where it has derived parameters, and none has them where it has none.
TEST(DerivedDrawRegistry, EveryDataTypeWithDerivedParametersHasItsDrawValues) {
  for (int t = 1; t <= datatypes::count; ++t) {
    const registry::Routines& r = registry::of(t);
    if (r.chprob == nullptr) continue;
    const bool counted = datatypes::of(t).derived_count != datatypes::DerivedCount::none;
    EXPECT_EQ(r.derived_draw != nullptr, counted) << "data type " << t;
    if (counted) EXPECT_NE(r.derived, nullptr) << "data type " << t;
  }
}
