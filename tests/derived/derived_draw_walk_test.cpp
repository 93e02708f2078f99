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
#include <string>
#include <vector>

#include "base/binary_unit.h"
#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "catalogue/data_types.h"
#include "derived/density.h"
#include "derived/derivedest.h"
#include "derived/small_studies.h"
#include "estimate/estimate_procedure.h"
#include "estimate/model_fixture.h"
#include "input/data_set.h"
#include "model/data_module.h"
#include "registry/data_type_routines.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
using namespace vorl_test;
using datatypes::Family;

namespace {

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
    const std::string data = small_studies::study_of(row, dots);
    if (data.empty()) return false;
    read_data_set(data + "proc stop;\n");
    estmat_data_type_step(model_, routine_table);
    estmat_allocate_pims(model_);
    const auto [pims, n] = small_studies::pims_of(data_set, model_, t);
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
    dm::reals_from_betas(listing, model_, transform_, x.extent(), x.data(), parm.data(), beta.data(), fit.design, 1, 1, nullptr);
  }
  std::vector<std::vector<double>> fitted_sets() {
    const std::string file = dir_ + "/sets.vcv";
    EXPECT_TRUE(listing.sysvcm.open_write(file));
    model_.mcmc = 0;
    reals_of_betas();
    int k = 0;
    derivedest(listing, data_set, model_, x.extent(), x, parm, v, vcrmat, beta, fit.design, k, 1.0);
    listing.sysvcm.close();
    return printed_sets(file);
  }
  std::vector<double> draw() {
    model_.mcmc = 1;
    FArray<double, 1> values(model_.derived_count);
    values.fill(-12345.0);  // untouched marker
    reals_of_betas();
    int k = 0;
    derived_values_of_draw(listing, data_set, model_, x.extent(), x, parm, beta, fit.design, k, values);
    model_.mcmc = 0;
    return std::vector<double>(values.begin(), values.end());
  }
  double real(int position, int s, int j, int g, int r, int c) {
    return parm(model_.pims(position, s, j, g).pimrows(r).col(c));
  }
  FArray<double, 2> v, vcrmat;
};

// The abundance sets that run stratum by stratum where the draw runs group
// by group: the full likelihood's, and Huggins' with misidentification.
bool stratum_major_abundance(const input::DataSet& data_set, const datatypes::DataType& row) {
  return row.family == Family::closed_robust_multistate &&
         (input::findpar(data_set, "f0") > 0 || input::findpar(data_set, "alpha") > 0);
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
      const bool huggins = closed_models::number(row.closedmodel) > 0 && row.parameters.find("\"f0\"") == std::string_view::npos &&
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
      ASSERT_EQ(static_cast<int>(d.size()), model_.derived_count);
      ASSERT_GT(d.size(), 0u);
      for (std::size_t i = 0; i < d.size(); ++i) ASSERT_NE(d[i], -12345.0) << "element " << i + 1;

      // The printed sets one after the other.
      std::vector<double> printed;
      for (std::size_t s = 0; s < sets.size(); ++s) {
        std::vector<double> set = sets[s];
        if (s == 0 && stratum_major_abundance(data_set, row)) {
          const int G = data_set.ngrps, S = data_set.nstrta, P = static_cast<int>(set.size()) / (G * S);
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
      const int G = data_set.ngrps, K = data_set.noccas;
      const int P = row.primary_periods ? std::min(model_.period_count, data_set.period_end.extent()) : 1;
      const int f0 = input::findpar(data_set, "f0"), alpha = input::findpar(data_set, "alpha");
      std::size_t at = 0;  // the next block
      auto growth_logs = [&](int n) {
        for (int i = 0; i < n; ++i)
          EXPECT_TRUE(near(d[at + static_cast<std::size_t>(n + i)], std::log(d[at + static_cast<std::size_t>(i)]), 1e-14));
      };
      // The growth rate of group g, interval k from the parameters.
      auto lambda = [&](int g, int k) {
        if (int l = input::findpar(data_set, "Lambda"); l > 0) return real(l, 1, 1, g, 1, k);
        const double phi = real(input::findpar(data_set, "Phi"), 1, 1, g, 1, k);
        if (int gamma = input::findpar(data_set, "Gamma"); gamma > 0) return phi / real(gamma, 1, 1, g, 1, k);
        return phi + real(input::findpar(data_set, "f"), 1, 1, g, 1, k);
      };
      const bool abundance = row.family == Family::closed || row.family == Family::robust ||
                             row.family == Family::robust_barker || row.family == Family::closed_robust_multistate ||
                             row.family == Family::robust_pradel || row.family == Family::robust_pradel_abundance;
      if (abundance) {
        const int S = f0 > 0 && row.family != Family::closed_robust_multistate ? 1 : data_set.nstrta;
        if (f0 > 0)
          for (int g = 1; g <= G; ++g)
            for (int s = 1; s <= S; ++s)
              for (int j = 1; j <= P; ++j) {
                const double M = static_cast<double>(data_set.u(j, g, s)) + static_cast<double>(data_set.ul(j, g, s));
                double N = M + real(f0, s, j, g, 1, 1);
                if (alpha > 0) N *= real(alpha, s, j, g, 1, 1);
                EXPECT_TRUE(near(d[at++], N, 1e-13)) << "abundance of group " << g << " stratum " << s << " period " << j;
              }
        else
          at += static_cast<std::size_t>(G * S * P);
        // Huggins' abundance of one class of animals, p* of each animal
        // over the occasions of the period it was sampled on.
        if (f0 < 1 && (row.closedmodel == closed_models::ClosedModel::huggins ||
                       row.closedmodel == closed_models::ClosedModel::huggins_misidentified)) {
          const bool robust = row.family != Family::closed;
          const bool states = row.family == Family::closed_robust_multistate;
          const int ip = input::findpar(data_set, "p");
          std::size_t e = at - static_cast<std::size_t>(G * S * P);
          for (int g = 1; g <= G; ++g)
            for (int s = 1; s <= S; ++s)
              for (int j = 1; j <= P; ++j) {
                const int first = j == 1 ? 1 : (robust ? data_set.period_end(j - 1) + 1 : 1);
                const int last = robust ? data_set.period_end(j) : K;
                auto pstar = [&](int h) {
                  double never = 1.0;
                  for (int i = first; i <= last; ++i)
                    if (data_set.encounters(h).enc_hist(i)[0] != '.') never *= 1.0 - real(ip, s, j, g, 1, i - first + 1);
                  return 1.0 - never;
                };
                double N = 0.0;
                if (data_set.lmissdots != 0) {
                  const char code = states ? data_set.strata[static_cast<std::size_t>(s - 1)] : '1';
                  for (int h = 1; h <= data_set.nhist; ++h) {
                    const double f = static_cast<double>(data_set.encounters(h).observed(g) + data_set.encounters(h).lost_on_capture(g));
                    bool caught = !robust;
                    for (int i = first; i <= last; ++i) caught = caught || data_set.encounters(h).enc_hist(i)[0] == code;
                    if (f > 0.0 && caught) N += f / pstar(h);
                  }
                } else {
                  N = (static_cast<double>(data_set.u(j, g, s)) + static_cast<double>(data_set.ul(j, g, s))) / pstar(1);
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
      if (const int psi = input::findpar(data_set, "Psi"); row.derived_count == datatypes::DerivedCount::g && psi > 0 &&
                                              row.family != Family::occupancy_correlated)
        for (int g = 1; g <= G; ++g) EXPECT_TRUE(near(d[static_cast<std::size_t>(g - 1)], real(psi, 1, 1, g, 1, 1), 0.0));
      if (row.family == Family::known_fate || row.family == Family::nest || row.family == Family::young_survival ||
          row.family == Family::live_dead_random_effects) {
        const int s = input::findpar(data_set, "S") > 0 ? input::findpar(data_set, "S") : input::findpar(data_set, "Phi");
        const int intervals = row.interval_per_occasion ? K : K - 1;
        for (int g = 1; g <= G; ++g) {
          double product = 1.0;
          for (int j = 1; j <= intervals; ++j) product *= std::pow(real(s, 1, 1, g, 1, j), static_cast<double>(data_set.timint(j)));
          EXPECT_TRUE(near(d[static_cast<std::size_t>(g - 1)], product, 1e-14));
        }
      }
      if (row.family == Family::density) {
        // The animals using the study area, over its area.
        FArray<double, 1> animals(G);
        int k = 1;
        DerivedCall call{x.extent(), x, parm, v, vcrmat, beta, fit.design, k, data_set};
        call.listing = &listing;  // a derived set may warn
        call.model = &model_;
        call.positions.p = input::findpar(data_set, "p");
        call.positions.pi = input::findpar(data_set, "pi");
        call.positions.c = input::findpar(data_set, "c");
        derived::density(call, animals);
        for (int g = 1; g <= G; ++g)
          EXPECT_TRUE(near(d[static_cast<std::size_t>(g - 1)], animals(g) / data_set.areas(g), 1e-14));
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

// Animals with individual covariates each have a p* of their own: the
// Huggins abundance of a draw is the sum of n / p* over the records, p* from
// the reals of each record's covariates, times alpha with misidentification;
// and the draw leaves the real parameters as the sampler computed them, for
// it stores them after the derived values.
TEST_F(DerivedDrawWalk, AnimalsWithCovariatesEachHaveTheirPstar) {
  struct Animal {
    const char* cells;
    double n1, n2, x;
  };
  const std::vector<Animal> animals = {
      {"1010", 1, 0, 0.3}, {"0110", 0, 1, -0.8}, {"1111", 1, 1, 1.2}, {"0001", 2, 0, 0.0}, {"1000", 0, 1, -0.4}};
  auto data = [&](const char* etype, const char* statements) {
    std::string s = std::string("proc chmatrix occasions=4 groups=2 hist=5 icovar=1 etype=") + etype + ";\n" +
                    statements + " icovariates x;\n";
    for (const Animal& a : animals)
      s += " " + std::string(a.cells) + " " + std::to_string(a.n1) + " " + std::to_string(a.n2) + " " +
           std::to_string(a.x) + ";\n";
    return s;
  };
  using vorl_test::expit;
  const std::vector<double> b = {0.2, -0.4, 0.7, -0.3, 1.1};
  struct Case {
    const char* etype;
    const char* statements;
    std::string model;
    bool robust;
  };
  const Case cases[] = {
      // One session of four occasions: p of group g is expit(b_g + b3 x).
      {"huggins", "",
       " group=1 p rows=1 cols=4 square constant=1;\n group=1 c rows=1 cols=3 square constant=1;\n"
       " group=2 p rows=1 cols=4 square constant=2;\n group=2 c rows=1 cols=3 square constant=2;\n"
       " design matrix constraints=2 covariates=3;\n 1 0 x;\n 0 1 x;\n",
       false},
      // Two sessions of two occasions with misidentification: p of group g
      // as above in both; alpha of group g expit(b4) and expit(b5).
      {"rdidhuggins", " time intervals 0 1 0;\n",
       [] {
         std::string m;
         for (int g = 1; g <= 2; ++g)
           for (int j = 1; j <= 2; ++j) {
             const std::string at = " group=" + std::to_string(g) + " ", s = " Session " + std::to_string(j);
             m += at + "p" + s + " rows=1 cols=2 square constant=" + std::to_string(g + 2) + ";\n";
             m += at + "c" + s + " rows=1 cols=1 square constant=" + std::to_string(g + 2) + ";\n";
             m += at + "alpha" + s + " rows=1 cols=1 square constant=" + std::to_string(g + 4) + ";\n";
           }
         for (int g = 1; g <= 2; ++g) {
           const std::string at = " group=" + std::to_string(g) + " ";
           m += at + "S rows=1 cols=1 square constant=1;\n";
           m += at + "Gamma'' rows=1 cols=1 square constant=2;\n" + at + "Gamma' rows=1 cols=1 square constant=2;\n";
         }
         return m + " design matrix constraints=6 covariates=5;\n 1 0 0 0 0;\n 0 0 0 0 0;\n 1 0 x 0 0;\n 0 1 x 0 0;\n"
                    " 0 0 0 1 0;\n 0 0 0 0 1;\n";
       }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etype);
    model(data(c.etype, c.statements) + "proc estimate link=logit;\n model={x};\n" + c.model);
    ASSERT_EQ(last_error(), "(no error)");
    set_betas(c.robust ? b : std::vector<double>(b.begin(), b.begin() + 3));
    const int n = static_cast<int>(x.extent());
    v.allocate(n, n);
    vcrmat.allocate(model_.nlogit, model_.nlogit);
    ASSERT_EQ(model_.derived_count, c.robust ? 4 : 2);
    const auto sets = fitted_sets();
    reals_of_betas();
    const FArray<double, 1> before = parm;
    const std::vector<double> drawn = draw();
    for (int i = 1; i <= model_.nlogit; ++i) EXPECT_EQ(parm(i), before(i)) << "real " << i;
    ASSERT_EQ(sets.size(), 1u);
    const int sessions = c.robust ? 2 : 1, length = c.robust ? 2 : 4;
    for (int g = 1; g <= 2; ++g)
      for (int j = 1; j <= sessions; ++j) {
        double N = 0.0;
        for (const Animal& a : animals) {
          const std::string part = std::string(a.cells).substr(static_cast<std::size_t>((j - 1) * length),
                                                               static_cast<std::size_t>(length));
          const double f = g == 1 ? a.n1 : a.n2;
          if (f == 0.0 || part.find('1') == std::string::npos) continue;
          const double p = expit(b[static_cast<std::size_t>(g - 1)] + b[2] * a.x);
          N += f / (1.0 - std::pow(1.0 - p, length));
        }
        if (c.robust) N *= expit(b[static_cast<std::size_t>(2 + g)]);
        const std::size_t e = static_cast<std::size_t>((g - 1) * sessions + j - 1);
        EXPECT_TRUE(near(drawn[e], N, 1e-13)) << "group " << g << " session " << j;
        // The printed set runs stratum by stratum: one stratum here.
        EXPECT_TRUE(near(sets[0][e], N, 1e-13)) << "group " << g << " session " << j;
      }
  }
}
