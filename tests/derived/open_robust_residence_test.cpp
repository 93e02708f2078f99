// The abundance, residence, alpha, arrival and departure values of the
// designs open within a primary period, at given reals, against the test's
// own enumeration over the entry occasion and the last occasion present of
// an animal (or a site); the form kept as stated where it is not that
// expectation (the seasonal method 1) is checked against its own formula
// written here, and where it parts from the enumeration the difference is
// shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "derived/open_robust_residence.h"
#include "estimate/estimate_procedure.h"
#include "input/catalogue.h"
#include "input/data_set.h"
#include "input/xmatrx.h"
#include "likelihood/ordms_oracle.h"
#include "likelihood/rdms126_oracle.h"
#include "model/data_module.h"
#include "model/model.h"
#include "support/capture.h"
#include "support/near.h"
#include "support/test_kit.h"

namespace sm = status_module;
namespace dm = data_module;
namespace oo = ordms_oracle;
namespace res = derived::residence;
using vorl_test::near;

namespace {

ParameterPositions positions(const input::DataSet& data_set) {
  ParameterPositions r;
  r.S = input::findpar(data_set, "S");
  r.p = input::findpar(data_set, "p");
  r.pent = input::findpar(data_set, "pent");
  r.Phi = input::findpar(data_set, "Phi");
  r.alpha = input::findpar(data_set, "alpha");
  r.Psi = input::findpar(data_set, "Psi");
  r.c = input::findpar(data_set, "c");
  r.Omega = input::findpar(data_set, "Omega");
  r.d = input::findpar(data_set, "d");
  r.pi = input::findpar(data_set, "pi");
  return r;
}

using vorl_test::varied;

// Two states, periods of 3, 1 and 4 occasions; Phi differs by entry row and
// occasion.
oo::Model varied_model() {
  oo::Model m;
  m.n = 2;
  m.codes = "AB";
  m.lengths = {3, 1, 4};
  m.gaps = {1.0f, 1.0f};
  m.S = [](int s, int c, int d) { return varied(1, s, c, d, 0, 0.5, 0.95); };
  m.psi = [](int i, int j, int c, int d) { return varied(2, i, j, c, d, 0.05, 0.4); };
  m.omega = [](int s, int j) { return varied(4, s, j, 0, 0, 0.1, 0.45); };
  m.p = [](int s, int j, int k) { return varied(5, s, j, k); };
  m.pent = [](int s, int j, int k) { return varied(7, s, j, k, 0, 0.05, 0.3); };
  m.phi = [](int s, int j, int e, int k) { return varied(8, s, j, e, k, 0.3, 0.95); };
  return m;
}

// What the enumeration gives for one period of an animal of state k.
struct Expected {
  double rt1 = 0, rt2 = 0, arrival = 0, departure = 0;
  std::vector<double> alpha;
};

// stay(e, l) is the chance of being present from e to l and no longer
// (to the end of the period when l = M), given entry at e.
template <class Stay>
Expected enumerate(const std::vector<double>& entry, int M, Stay stay) {
  Expected x;
  x.alpha.assign(static_cast<std::size_t>(M), 0.0);
  for (int e = 1; e <= M; ++e) {
    const double a = entry[static_cast<std::size_t>(e)];
    x.arrival += e * a;
    for (int l = e; l <= M; ++l) {
      const double w = a * stay(e, l);
      x.rt1 += (l - e + 1) * w;
      x.departure += l * w;
      if (e == 1) x.rt2 += l * stay(1, l);
      for (int t = e; t <= l; ++t) x.alpha[static_cast<std::size_t>(t - 1)] += w;
    }
  }
  return x;
}

// The entry vector of a period: pent of occasions 1 .. M - 1, the rest last.
std::vector<double> entries(const oo::Model& m, int k, int j) {
  const int M = m.lengths[static_cast<std::size_t>(j - 1)];
  std::vector<double> entry(static_cast<std::size_t>(M) + 1, 0.0);
  double before = 0;
  for (int e = 1; e < M; ++e) before += entry[static_cast<std::size_t>(e)] = m.pent(k, j, e);
  entry[static_cast<std::size_t>(M)] = 1 - before;
  return entry;
}

Expected expected_of(const oo::Model& m, int k, int j) {
  const int M = m.lengths[static_cast<std::size_t>(j - 1)];
  return enumerate(entries(m, k, j), M, [&](int e, int l) {
    double a = 1;
    for (int t = e; t < l; ++t) a *= m.phi(k, j, e, t);
    return l < M ? a * (1 - m.phi(k, j, e, l)) : a;
  });
}

void tallies(input::DataSet& data_set, int P, int slots) {
  data_set.u.deallocate();
  data_set.ul.deallocate();
  data_set.u.allocate(data_set.noccas, 1, slots);
  data_set.ul.allocate(data_set.noccas, 1, slots);
  data_set.u.fill(0.0f);
  data_set.ul.fill(0.0f);
  for (int s = 1; s <= P; ++s)
    for (int l = 1; l <= slots; ++l) {
      data_set.u(s, 1, l) = static_cast<float>(10 * s + 3 * l);
      data_set.ul(s, 1, l) = static_cast<float>(l);
    }
}

FArray<double, 1> values(int n) {
  FArray<double, 1> out(n);
  out.fill(-1.0);
  return out;
}

class Residence : public vorl_test::CaptureTest {};

}  // namespace

// Abundance, both residence times, alpha and the two dates of every group,
// stratum and period, Phi differing by entry occasion and occasion.
TEST_F(Residence, MultistateSetsAgreeWithTheEnumeration) {
  const oo::Model m = varied_model();
  const auto parm = oo::install(data_set, model_, m);
  const int P = 3, K = 8;
  tallies(data_set, P, 2);
  data_set.u(2, 1, 2) = 0.0f;  // nobody caught: an abundance of 0
  data_set.ul(2, 1, 2) = 0.0f;
  const ParameterPositions at = positions(data_set);
  auto N = values(2 * P), rt1 = values(2 * P), rt2 = values(2 * P), arr = values(2 * P), dep = values(2 * P),
       alpha = values(2 * K);
  res::abundance(model_, data_set, at, parm.data(), N);
  res::method1(model_, data_set, at.pent, at.Phi, parm.data(), rt1);
  res::method2(model_, data_set, at.Phi, parm.data(), rt2);
  res::arrival(model_, data_set, at, parm.data(), arr);
  res::departure(model_, listing, data_set, at, parm.data(), dep);
  res::alpha(model_, listing, data_set, at, parm.data(), alpha);
  int i = 0, occasion = 0;
  for (int k = 1; k <= 2; ++k)
    for (int j = 1; j <= P; ++j) {
      ++i;
      SCOPED_TRACE("stratum " + std::to_string(k) + " period " + std::to_string(j));
      const int M = m.lengths[static_cast<std::size_t>(j - 1)];
      const Expected x = expected_of(m, k, j);
      // Released and lost on capture alike, over p* of the whole period.
      const double caught = static_cast<double>(data_set.u(j, 1, k)) + static_cast<double>(data_set.ul(j, 1, k));
      const double seen = oo::period(m, k, j, std::string(static_cast<std::size_t>(M), '0')).seen;
      EXPECT_TRUE(near(N(i), caught > 0 ? caught / seen : 0.0, 1e-13)) << N(i);
      EXPECT_TRUE(near(rt1(i), x.rt1, 1e-13)) << rt1(i) << " vs " << x.rt1;
      EXPECT_TRUE(near(rt2(i), x.rt2, 1e-13)) << rt2(i) << " vs " << x.rt2;
      EXPECT_TRUE(near(arr(i), x.arrival, 1e-13)) << arr(i) << " vs " << x.arrival;
      EXPECT_TRUE(near(dep(i), x.departure, 1e-13)) << dep(i) << " vs " << x.departure;
      for (int t = 1; t <= M; ++t) {
        ++occasion;
        EXPECT_TRUE(near(alpha(occasion), x.alpha[static_cast<std::size_t>(t - 1)], 1e-13)) << "occasion " << t;
      }
      if (M == 1) {
        // A period of one occasion: everything is 1, the abundance u / p(1).
        for (double v : {rt1(i), rt2(i), arr(i), dep(i), alpha(occasion)}) EXPECT_EQ(v, 1.0);
        EXPECT_TRUE(near(N(i), caught / m.p(k, j, 1), 1e-14));
      }
    }
  EXPECT_EQ(N(5), 0.0);
}

// Entry probabilities summing above 1 before the last occasion: the entry
// vector's last element is 0 for the residence times, the conditional
// entries are used as they are for the dates.
TEST_F(Residence, EntriesAboveOne) {
  oo::Model m = varied_model();
  m.n = 1;
  m.codes = "A";
  m.lengths = {3};
  m.gaps = {};
  m.pent = [](int, int, int k) { return k == 1 ? 0.7 : 0.6; };
  m.phi = [](int, int, int, int) { return 0.5; };
  const auto parm = oo::install(data_set, model_, m);
  const ParameterPositions at = positions(data_set);
  auto rt1 = values(1), arr = values(1);
  res::method1(model_, data_set, at.pent, at.Phi, parm.data(), rt1);
  res::arrival(model_, data_set, at, parm.data(), arr);
  // Present 1, 2 or 3 occasions: 0.7 x 0.5 + 0.6 x 0.5, 0.7 x 0.5 x 0.5 + 0.6 x 0.5, 0.7 x 0.25.
  EXPECT_TRUE(near(rt1(1), 1 * 0.65 + 2 * 0.475 + 3 * 0.175, 1e-15)) << rt1(1);
  // 0.7 + 2 x 0.6 + 3 x (1 - 1.3): the last entry is negative.
  EXPECT_TRUE(near(arr(1), 1.0, 1e-14)) << arr(1);
}

// With animals of undetermined state tallied after the states, all the
// animals of a period spread over the states by Omega, over the
// Omega-weighted p*; with one state, all of them over p*.
TEST_F(Residence, AbundanceWithUndeterminedStates) {
  for (int n : {2, 1}) {
    rdms126_oracle::Model r;
    r.n = n;
    r.codes = std::string("AB").substr(0, static_cast<std::size_t>(n));
    r.lengths = {2, 3};
    r.gaps = {1.0f};
    r.S = [](int, int, int) { return 0.8; };
    r.psi = [](int, int, int, int) { return 0.2; };
    r.pi = [](int, int) { return 0.4; };
    r.omega = [](int s, int t) { return varied(11, s, t, 0, 0, 0.2, 0.8); };
    r.p = [](int s, int t, int k) { return varied(12, s, t, k); };
    r.delta = [](int, int, int) { return 0.3; };  // not read: the abundance counts sightings alone
    r.pent = [](int s, int t, int c) { return varied(13, s, t, c, 0, 0.1, 0.4); };
    r.phi = [](int s, int t, int e, int c) { return varied(14, s, t, e, c, 0.4, 0.9); };
    const auto parm = rdms126_oracle::install(data_set, r, model_);
    xmatrx_primary_periods(data_set);
    tallies(data_set, 2, n + 1);
    oo::Model view;
    view.n = n;
    view.lengths = r.lengths;
    view.p = r.p;
    view.pent = r.pent;
    view.phi = r.phi;
    const ParameterPositions at = positions(data_set);
    auto N = values(n * 2);
    res::abundance(model_, data_set, at, parm.data(), N);
    for (int k = 1, i = 0; k <= n; ++k)
      for (int j = 1; j <= 2; ++j) {
        ++i;
        const std::string none(static_cast<std::size_t>(r.lengths[static_cast<std::size_t>(j - 1)]), '0');
        double D = 0, C = 0, rest = 1;
        for (int l = 1; l <= n; ++l) {
          const double w = l < n ? r.omega(l, j) : rest;
          if (l < n) rest -= w;
          D += w * oo::period(view, l, j, none).seen;
        }
        for (int l = 1; l <= n + 1; ++l) C += static_cast<double>(data_set.u(j, 1, l)) + static_cast<double>(data_set.ul(j, 1, l));
        const double wk = n == 1 ? 1.0 : k < n ? r.omega(k, j) : 1 - r.omega(1, j);
        EXPECT_TRUE(near(N(i), C * wk / D, 1e-13)) << n << " states, " << k << ", " << j << ": " << N(i);
      }
  }
}

// The seasonal method 1 and the attribute durations: the formulas as
// stated, equal to the enumeration where persistence is one value per
// period, apart from it where it differs by entry occasion.
TEST_F(Residence, SeasonalMethodOneAsStated) {
  oo::Model m = varied_model();
  const auto parm = oo::install(data_set, model_, m);
  const ParameterPositions at = positions(data_set);
  const int P = 3;
  auto seasonal = values(2 * P), rt1 = values(2 * P);
  res::method1_seasonal(model_, data_set, at.pent, at.Phi, parm.data(), seasonal);
  res::method1(model_, data_set, at.pent, at.Phi, parm.data(), rt1);
  double largest_gap = 0;
  for (int k = 1, i = 0; k <= 2; ++k)
    for (int j = 1; j <= P; ++j) {
      ++i;
      const int M = m.lengths[static_cast<std::size_t>(j - 1)];
      const auto pent = entries(m, k, j);
      // Leaving after l occasions: the diagonal cells Phi(1, 1) .. Phi(l - 1,
      // l - 1) and 1 - Phi(e, e); still there at the end: the first row.
      double want = M == 1 ? 1.0 : 0.0;
      for (int l = 1; M > 1 && l <= M; ++l) {
        double bracket = 0;
        for (int e = 1; e <= M - l; ++e) {
          double a = pent[static_cast<std::size_t>(e)];
          for (int w = 1; w <= l - 1; ++w) a *= m.phi(k, j, w, w);
          bracket += a * (1 - m.phi(k, j, e, e));
        }
        double a = pent[static_cast<std::size_t>(M - l + 1)];
        for (int w = M - l + 1; w <= M - 1; ++w) a *= m.phi(k, j, 1, w);
        want += l * (bracket + a);
      }
      EXPECT_TRUE(near(seasonal(i), want, 1e-13)) << seasonal(i) << " vs " << want;
      largest_gap = std::max(largest_gap, std::fabs(seasonal(i) - rt1(i)));
    }
  // Persistence that differs by entry occasion: the seasonal form is not the
  // expected number of occasions present.
  EXPECT_GT(largest_gap, 1e-3);
  // One persistence per period: both forms are the enumeration's.
  m.phi = [](int s, int j, int, int) { return varied(9, s, j, 0, 0, 0.3, 0.95); };
  const auto flat = oo::install(data_set, model_, m);
  res::method1_seasonal(model_, data_set, at.pent, at.Phi, flat.data(), seasonal);
  for (int k = 1, i = 0; k <= 2; ++k)
    for (int j = 1; j <= P; ++j) EXPECT_TRUE(near(seasonal(++i), expected_of(m, k, j).rt1, 1e-13));
}

// Occupancy with relaxed closure: the whole study one period; alpha, the
// dates and the method 1 residence time from the departures d, against the
// enumeration over the arrival and the last occasion present of a site.
TEST_F(Residence, OccupancyFromDepartures) {
  const int T = 4;
  data_set.dattyp = 144;
  data_set.noccas = T;
  data_set.ngrps = 1;
  data_set.nstrta = 1;
  data_set.timint.deallocate();
  data_set.timint.allocate(T);
  data_set.timint.fill(1.0f);
  xmatrx_primary_periods(data_set);
  model_.period_count = 1;
  xmatrx_parameter_names(listing, data_set, false);
  // The PIMs of one stratum and period.
  model_.pim_second_last = model_.pim_third_last = 1;
  estmat_allocate_pims(model_);
  for (int x : {2, 3}) {
    Pim& pm = model_.pims(x, 1, 1, 1);
    pm.nrows = 1;
    pm.ncols = T - 1;
    pm.pimrows.allocate(1);
    pm.pimrows(1).col.allocate(T - 1);
    for (int c = 1; c < T; ++c) pm.pimrows(1).col(c) = (x - 2) * (T - 1) + c;
  }
  const ParameterPositions at = positions(data_set);
  ASSERT_EQ(at.Phi, 0);
  ASSERT_EQ(at.d, 3);
  struct Case {
    const char* what;
    std::vector<double> pent, d;  // occasions 1 .. T - 1 (element 0 unused)
  };
  const std::vector<Case> cases = {
      {"departures changing with the occasion", {0, 0.3, 0.25, 0.2}, {0, 0.1, 0.4, 0.25}},
      {"one departure probability", {0, 0.3, 0.25, 0.2}, {0, 0.3, 0.3, 0.3}},
      {"late arrivals, early departures", {0, 0.05, 0.1, 0.6}, {0, 0.7, 0.05, 0.5}},
      {"entries above one: none arrives last", {0, 0.5, 0.4, 0.3}, {0, 0.2, 0.6, 0.1}},
      // Nobody is left to enter after the first occasions: no division by 0.
      {"every site in at the first occasion", {0, 1.0, 0, 0}, {0, 0.2, 0.3, 0.4}},
      {"every site in by the second occasion", {0, 0.5, 0.5, 0}, {0, 0.2, 0.3, 0.4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> parm;
    for (int t = 1; t < T; ++t) parm.push_back(c.pent[static_cast<std::size_t>(t)]);
    for (int t = 1; t < T; ++t) parm.push_back(c.d[static_cast<std::size_t>(t)]);
    std::vector<double> entry = c.pent;
    double before = 0;
    for (int t = 1; t < T; ++t) before += c.pent[static_cast<std::size_t>(t)];
    entry.push_back(std::max(0.0, 1 - before));
    const Expected x = enumerate(entry, T, [&](int e, int l) {
      double a = 1;
      for (int t = e; t < l; ++t) a *= 1 - c.d[static_cast<std::size_t>(t)];
      return l < T ? a * c.d[static_cast<std::size_t>(l)] : a;
    });
    auto alpha = values(T), arr = values(1), dep = values(1), rt = values(1);
    res::alpha(model_, listing, data_set, at, parm.data(), alpha);
    res::arrival(model_, data_set, at, parm.data(), arr);
    res::departure(model_, listing, data_set, at, parm.data(), dep);
    res::occupancy_method1(model_, data_set, at, parm.data(), rt);
    if (before <= 1) {
      // The chain of alpha and the dates takes the last entry unclamped.
      for (int t = 1; t <= T; ++t) EXPECT_TRUE(near(alpha(t), x.alpha[static_cast<std::size_t>(t - 1)], 1e-14)) << t;
      EXPECT_TRUE(near(arr(1), x.arrival, 1e-14));
      EXPECT_TRUE(near(dep(1), x.departure, 1e-14));
    }
    // The expected number of occasions a site is used.
    EXPECT_TRUE(near(rt(1), x.rt1, 1e-14)) << rt(1) << " vs " << x.rt1;
  }
  // The first case by hand: the sites present on 1 .. 4 occasions.
  const double p1 = 0.3, p2 = 0.25, p3 = 0.2, p4 = 0.25, d1 = 0.1, d2 = 0.4, d3 = 0.25;
  const double one = p1 * d1 + p2 * d2 + p3 * d3 + p4;
  const double two = p1 * (1 - d1) * d2 + p2 * (1 - d2) * d3 + p3 * (1 - d3);
  const double three = p1 * (1 - d1) * (1 - d2) * d3 + p2 * (1 - d2) * (1 - d3);
  const double four = p1 * (1 - d1) * (1 - d2) * (1 - d3);
  EXPECT_NEAR(one + two + three + four, 1.0, 1e-15);
  std::vector<double> parm{p1, p2, p3, d1, d2, d3};
  auto rt = values(1);
  res::occupancy_method1(model_, data_set, at, parm.data(), rt);
  EXPECT_TRUE(near(rt(1), one + 2 * two + 3 * three + 4 * four, 1e-14)) << rt(1);
  // One occasion: a site present is present once.
  data_set.noccas = 1;
  res::occupancy_method1(model_, data_set, at, parm.data(), rt);
  EXPECT_EQ(rt(1), 1.0);
}

// A data type with neither Phi nor d: warned about, its values left alone.
TEST_F(Residence, DatesOfADataTypeWithoutPersistenceOrDepartures) {
  const oo::Model m = varied_model();
  const auto parm = oo::install(data_set, model_, m);
  ParameterPositions at = positions(data_set);
  at.Phi = 0;
  auto alpha = values(16);
  res::alpha(model_, listing, data_set, at, parm.data(), alpha);
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(alpha(i), -1.0);
  EXPECT_NE(listing_text().find("The value 32 fell through in routine rdocc_alpha."), std::string::npos) << listing_text();
}
