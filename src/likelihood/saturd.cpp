// The saturated model, by data-type family.
#include "likelihood/saturd.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/dimensions.h"
#include "catalogue/data_types.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {


using datatypes::Saturated;

// The saturated model of the data type; the families that need the
// histories of single animals pooled have none with individual covariates.
Saturated saturated_of(const input::DataSet& data, const datatypes::DataType& type) {
  const Saturated v = type.saturated;
  if (v == Saturated::cohort || v == Saturated::group_totals) return v;
  return data.nicovs != 0 ? Saturated::none : v;
}

// Counts of possible cells saturate at the largest 32-bit count rather than
// wrap to nonsense for studies with more than 30 occasions after a release.
std::int32_t saturate(long double v) {
  constexpr auto top = std::numeric_limits<std::int32_t>::max();
  return v >= static_cast<long double>(top) ? top : static_cast<std::int32_t>(v);
}

void add_cells(std::int32_t& ncells, long double more) { ncells = saturate(static_cast<long double>(ncells) + more); }

long double power(long double base, int m) { return std::pow(base, static_cast<long double>(m)); }

double term(double count, double base) { return count > 0.0 ? count * std::log(count / base) : 0.0; }

double log_gamma_of_releases(const input::DataSet& data, int j, int g) {
  int sign = 0;
  const float released = data.u(j, g, 1) + data.ul(j, g, 1);
  return lgamma_r(static_cast<double>(released) + 1.0, &sign);
}

}  // namespace

void saturd(const input::DataSet& data, double& xlogs, std::int64_t& nobs, std::int32_t& ncells, std::int32_t& nmult) {
  xlogs = 0.0;
  nobs = ncells = nmult = 0;
  const datatypes::DataType& type = datatypes::of(data.dattyp);
  const int K = data.noccas, G = data.ngrps, n = data.nhist;
  double s = 0.0;
  auto f_of = [&data](int i, int g) { return static_cast<double>(data.encounters(i).observed(g)); };
  auto l_of = [&data](int i, int g) { return static_cast<double>(data.encounters(i).lost_on_capture(g)); };
  auto count_once = [&](int i, int g) {
    if (f_of(i, g) > 0.0 || l_of(i, g) > 0.0) ++nobs;
  };

  const Saturated family = saturated_of(data, type);
  switch (family) {
    case Saturated::cohort: {
      for (int i = 1; i <= n; ++i) {
        const auto h = data.encounters(i).enc_hist.span();
        const int j = input::first1(data, h);
        if (type.saturated_skips_last_release && j == K) continue;
        // A record without a release, or with a release code that is not a
        // stratum code, has no cohort in the tallies: it is passed over.
        if (j < 1) continue;
        const auto pos = data.strata.find(h[static_cast<std::size_t>(j - 1)][0]);
        const int k = pos == std::string::npos ? 0 : static_cast<int>(pos) + 1;
        if (k < 1 || k > data.u.extent(3)) continue;
        for (int g = 1; g <= G; ++g) {
          s += term(f_of(i, g), data.u(j, g, k)) + term(l_of(i, g), data.ul(j, g, k));
          count_once(i, g);
        }
      }
      const int J = type.cohort_last_interval ? K - 1 : K;
      for (int j = 1; j <= J; ++j)
        for (int g = 1; g <= G; ++g)
          for (int k = 1; k <= std::min(data.nstrta, data.u.extent(3)); ++k) {
            if (!(data.u(j, g, k) > 0.0f)) continue;
            --nobs;
            ++nmult;
            const int m = K - j;
            using datatypes::CohortCells;
            switch (type.cohort_cells) {
              case CohortCells::none: break;
              case CohortCells::live: add_cells(ncells, power(2, m)); break;
              case CohortCells::dead: add_cells(ncells, m + 2); break;
              case CohortCells::multistate: add_cells(ncells, power(data.nstrta + 1, m)); break;
              case CohortCells::live_dead: add_cells(ncells, power(2, m) + m + 2); break;
              case CohortCells::barker: add_cells(ncells, power(2, m + 1) - (m + 2)); break;
            }
          }
      xlogs = data.nicovs > 0 ? -0.0 : -2.0 * s;
      return;
    }
    case Saturated::closed:
      nmult = G;
      ncells = saturate(G * (power(2, K) - 1));
      for (int g = 1; g <= G; ++g) {
        for (int i = 1; i <= n; ++i) {
          s += term(f_of(i, g), data.u(1, g, 1)) + term(l_of(i, g), data.ul(1, g, 1));
          count_once(i, g);
        }
        s += log_gamma_of_releases(data, 1, g);
      }
      break;
    case Saturated::group_totals: {
      nmult = G;
      ncells = saturate(G * (power(2, K) - 1));
      std::vector<double> sums(2 * static_cast<std::size_t>(G), 0.0);
      for (int i = 1; i <= n; ++i)
        for (int g = 1; g <= G; ++g) {
          sums[static_cast<std::size_t>(2 * (g - 1))] += f_of(i, g);
          sums[static_cast<std::size_t>(2 * (g - 1) + 1)] += l_of(i, g);
        }
      for (int i = 1; i <= n; ++i)
        for (int g = 1; g <= G; ++g) {
          if (f_of(i, g) > 0.0) {
            ++nobs;
            s += term(f_of(i, g), sums[static_cast<std::size_t>(2 * (g - 1))]);
          }
          if (l_of(i, g) > 0.0) {
            ++nobs;
            s += term(l_of(i, g), sums[static_cast<std::size_t>(2 * (g - 1) + 1)]);
          }
        }
      xlogs = data.nicovs > 0 ? -0.0 : -2.0 * s;
      return;
    }
    case Saturated::known_fate:
    {
      nmult = G;
      // The animals at risk and those that died on each occasion, summed in
      // single precision; the data set's release tallies stay as read.
      FArray<float, 2> at_risk_of(K, G), died_of(K, G);
      at_risk_of.fill(0.0f);
      died_of.fill(0.0f);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= K; ++j) {
          const Cell2& c = data.encounters(i).enc_hist(j);
          if (c[0] != '1') continue;
          for (int g = 1; g <= G; ++g) {
            at_risk_of(j, g) += data.encounters(i).observed(g);
            if (c[1] == '1') died_of(j, g) += data.encounters(i).observed(g);
          }
        }
      for (int j = 1; j <= K; ++j)
        for (int g = 1; g <= G; ++g) {
          const float at_risk = at_risk_of(j, g), died = died_of(j, g);
          if (!(at_risk > 0.0f)) continue;
          ++nobs;
          ncells += 2;
          // These two terms are formed in single precision.
          if (died > 0.0f) s += static_cast<double>(died * std::log(died / at_risk));
          if (at_risk > died) s += static_cast<double>((at_risk - died) * std::log((at_risk - died) / at_risk));
        }
      break;
    }
    case Saturated::robust:
      nmult = G;
      ncells = saturate(G * (power(2, K) - 1));
      for (int g = 1; g <= G; ++g) {
        double F = 0.0, L = 0.0;
        for (int i = 1; i <= n; ++i) {
          F += f_of(i, g);
          L += l_of(i, g);
        }
        for (int i = 1; i <= n; ++i) {
          if (L > 0.0) {
            s += term(f_of(i, g), F) + term(l_of(i, g), L);
            count_once(i, g);
          } else if (f_of(i, g) > 0.0) {
            ++nobs;
            s += term(f_of(i, g), F);
          }
        }
        for (int j = 1; j <= K; ++j) s += log_gamma_of_releases(data, j, g);
      }
      break;
    case Saturated::occupancy:
    case Saturated::occupancy_seasons:
      nmult = G;
      ncells = saturate(G * power(2, K));
      for (int g = 1; g <= G; ++g) {
        for (int i = 1; i <= n; ++i) {
          s += term(f_of(i, g), data.u(1, g, 1)) + term(l_of(i, g), data.ul(1, g, 1));
          count_once(i, g);
        }
        if (family == Saturated::occupancy) --nobs;
      }
      break;
    case Saturated::none:
      if (data.nicovs == 0) {
        nobs = n * G;
      } else {
        // Every animal counts: the sum of the frequencies, which are reals of
        // any size, so it is formed as a real and held at the largest count
        // a 64-bit integer can hold.
        double animals = 0.0;
        for (int i = 1; i <= n; ++i)
          for (int g = 1; g <= G; ++g) animals += std::trunc(f_of(i, g) + l_of(i, g));
        constexpr double largest = 9.2233720368547748e18;  // 2^63 - 1024, the largest double below 2^63
        nobs = animals < largest ? static_cast<std::int64_t>(animals) : static_cast<std::int64_t>(largest);
      }
      xlogs = -0.0;
      return;
  }
  xlogs = -2.0 * s;
}
