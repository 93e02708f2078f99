// Occupancy of single species (chprob_occupancy.h). Every arm is one walk
// over the seasons: within a season the site's state is fixed, and the
// season's cells have probability D given the site is occupied and U given
// it is not; between seasons the pair (occupied, unoccupied) moves by the
// matrix [[1 - Epsilon, Epsilon], [Gamma, 1 - Gamma]]. Only the detection
// part (D and U of one season) differs between the families.
#include "likelihood/chprob_occupancy.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/open_models_common.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The real in row r, column c of PIM (position, 1, k) of the group.
inline double real_at(const model::Pims& pims, const double* parm, int position, int k, int igroup, int r, int c) {
  return parm[pims(position, 1, k, igroup).pimrows(r).col(c) - 1];
}

ChprobResult result_of(double p) { return {p, std::log(std::max(p, sm::minlog))}; }

// A cell is not surveyed ("."), surveyed without detection ("0") or a
// detection (any other first character).
inline bool unsurveyed(const Cell2& c) { return c[0] == '.'; }
inline bool undetected(const Cell2& c) { return c[0] == '0'; }

// The probabilities of one season's cells given the site is occupied (d)
// and given it is not (u).
struct SeasonCells {
  double d, u;
};

// Which season quantity is derived so that the modelled occupancies of
// successive seasons agree.
enum class Derived { none, gamma, epsilon };

// Where the season quantities stand: PIM positions of Psi, Epsilon and Gamma
// (0: derived), whether Psi is read for every season or for the first one
// only, and whether the history has seasons at all.
struct Seasons {
  bool several = false;
  int psi = 0;
  bool psi_every_season = false;
  int epsilon = 0, gamma = 0;
  Derived derived = Derived::none;
};

// A derived transition probability outside [0, 1] is cut to the nearer end
// and twice the excess is charged to the calling thread's penalty cell, as
// for a negative remainder: 1 - x below 0 when x exceeds 1, x itself when it
// is below 0. Both tests see through rounding at 1.
double bounded(double& penalty, double x) {
  if ((1.0 - x) + 1.0 < 1.0) {
    penalty += 2.0 * (1.0 - x);
    return 1.0;
  }
  if (x + 1.0 < 1.0) {
    penalty += 2.0 * x;
    return 0.0;
  }
  return x;
}

// The walk over the seasons. Detection::season(pims, histry, igroup, parm, k,
// first, last) gives the SeasonCells of season k, occasions first .. last.
template <class Detection>
ChprobResult occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, const double* parm,
                       const Seasons& s, Detection& detection) {
  const input::DataSet& data = *ctx.data;
  const int n = data.noccas;
  if (n <= 0) return result_of(1.0);
  auto psi = [&](int k) { return real_at(ctx.model->pims, parm, s.psi, 1, igroup, 1, s.psi_every_season ? k : 1); };
  const double psi1 = psi(1);
  double occupied = psi1, empty = 1.0 - psi1;
  int k = 1, first = 1;
  for (int j = 1; j <= n; ++j) {
    // A season ends at the last occasion and wherever time passes after an
    // occasion; the length of that time changes nothing.
    const bool ends = j == n || (s.several && data.timint(j) > 0.0f);
    if (!ends) continue;
    const SeasonCells c = detection.season(ctx.model->pims, histry, igroup, parm, k, first, j);
    const double a1 = occupied * c.d, a2 = empty * c.u;
    if (j == n) return result_of(a1 + a2);
    double epsilon = 0.0, gamma = 0.0;
    switch (s.derived) {
      case Derived::none:
        epsilon = real_at(ctx.model->pims, parm, s.epsilon, 1, igroup, 1, k);
        gamma = real_at(ctx.model->pims, parm, s.gamma, 1, igroup, 1, k);
        break;
      case Derived::gamma: {
        epsilon = real_at(ctx.model->pims, parm, s.epsilon, 1, igroup, 1, k);
        const double now = psi(k), next = psi(k + 1);
        gamma = bounded(ctx.penalty[1], (next - (1.0 - epsilon) * now) / (1.0 - now));
        break;
      }
      case Derived::epsilon: {
        gamma = real_at(ctx.model->pims, parm, s.gamma, 1, igroup, 1, k);
        const double now = psi(k), next = psi(k + 1);
        epsilon = bounded(ctx.penalty[1], 1.0 - (next - (1.0 - now) * gamma) / now);
        break;
      }
    }
    occupied = a1 * (1.0 - epsilon) + a2 * gamma;
    empty = a1 * epsilon + a2 * (1.0 - gamma);
    ++k;
    first = j + 1;
  }
  return result_of(occupied + empty);  // not reached: the last occasion ends a season
}

// ---- detection within a season ---------------------------------------------------

// One detection probability per occasion of the season, in row 1 of the
// season's PIM.
struct Plain {
  int p;
  SeasonCells season(const model::Pims& pims, std::span<const Cell2> histry, int igroup, const double* parm, int k, int first, int last) const {
    double d = 1.0, u = 1.0;
    for (int j = first; j <= last; ++j) {
      const Cell2& c = histry[static_cast<std::size_t>(j - 1)];
      if (unsurveyed(c)) continue;
      const double pj = real_at(pims, parm, p, k, igroup, 1, j - first + 1);
      if (undetected(c)) {
        d *= 1.0 - pj;
      } else {
        d *= pj;
        u = 0.0;
      }
    }
    return {d, u};
  }
};

// Classes 1 .. M of detection (M = data.nmixtures): class m has
// the p of row m of the season's PIM; the share of classes 1 .. M - 1 in
// rows 1 .. M - 1, column 1, of the season's PIM of shares, the last class
// the rest (used as it comes, negative too).
struct Mixture {
  int pi, p;
  std::vector<double>& pstar;
  const input::DataSet& data;  // its class count
  SeasonCells season(const model::Pims& pims, std::span<const Cell2> histry, int igroup, const double* parm, int k, int first, int last) const {
    const int M = std::max(data.nmixtures, 1);
    pstar.assign(static_cast<std::size_t>(M), 1.0);
    double u = 1.0;
    for (int j = first; j <= last; ++j) {
      const Cell2& c = histry[static_cast<std::size_t>(j - 1)];
      if (unsurveyed(c)) continue;
      const bool seen = !undetected(c);
      if (seen) u = 0.0;
      for (int m = 1; m <= M; ++m) {
        const double pj = real_at(pims, parm, p, k, igroup, m, j - first + 1);
        pstar[static_cast<std::size_t>(m - 1)] *= seen ? pj : 1.0 - pj;
      }
    }
    double d = 0.0, shares = 0.0;
    for (int m = 1; m < M; ++m) {
      const double w = real_at(pims, parm, pi, k, igroup, m, 1);
      shares += w;
      d += w * pstar[static_cast<std::size_t>(m - 1)];
    }
    d += (1.0 - shares) * pstar[static_cast<std::size_t>(M - 1)];
    return {d, u};
  }
};

// The nodes of the Gauss-Hermite rule that the data reader set up.
int node_count(const input::DataSet& data) { return data.ghqv.allocated() ? std::min(data.nodes, data.ghqv.extent()) : 0; }

// One random site effect on the logit of every detection of the season,
// N(0, sigma^2) with sigma in the first cell of the season's PIM, integrated
// by the Gauss-Hermite rule. Any sigma is used as it is: the inverse logit
// saturates by itself, so nothing jumps at a large sigma.
struct RandomEffect {
  int sigma, p;
  std::vector<double>& cells;  // the detection probability of each surveyed cell, or -1 - p for a miss
  const input::DataSet& data;  // its Gauss-Hermite rule
  SeasonCells season(const model::Pims& pims, std::span<const Cell2> histry, int igroup, const double* parm, int k, int first, int last) const {
    cells.clear();
    double u = 1.0;
    for (int j = first; j <= last; ++j) {
      const Cell2& c = histry[static_cast<std::size_t>(j - 1)];
      if (unsurveyed(c)) continue;
      const double pj = real_at(pims, parm, p, k, igroup, 1, j - first + 1);
      if (undetected(c)) {
        cells.push_back(-1.0 - pj);
      } else {
        cells.push_back(pj);
        u = 0.0;
      }
    }
    const double s = real_at(pims, parm, sigma, k, igroup, 1, 1);
    const int nodes = node_count(data);
    double d = 0.0;
    for (int a = 1; a <= nodes; ++a) {
      const double shift = open_models::sqrt2 * s * data.ghqv(a);
      double prod = 1.0;
      for (double v : cells) {
        const bool miss = v < 0.0;
        const double pn = open_models::node_probability(miss ? -1.0 - v : v, shift);
        prod *= miss ? 1.0 - pn : pn;
      }
      d += data.ghqw(a) * prod;
    }
    return {d / open_models::sqrt_pi, u};
  }
};

// Detections at unoccupied sites too: "1" an uncertain detection, "2" a
// certain one, which only an occupied site gives; p10, p11 and b of each
// occasion of the season in row 1 of their PIMs.
struct FalsePositive {
  int p10, p11, b;
  SeasonCells season(const model::Pims& pims, std::span<const Cell2> histry, int igroup, const double* parm, int k, int first, int last) const {
    double f1 = 1.0, f0 = 1.0;
    for (int j = first; j <= last; ++j) {
      const char c = histry[static_cast<std::size_t>(j - 1)][0];
      const int i = j - first + 1;
      if (c == '0') {
        f1 *= 1.0 - real_at(pims, parm, p11, k, igroup, 1, i);
        f0 *= 1.0 - real_at(pims, parm, p10, k, igroup, 1, i);
      } else if (c == '1') {
        f1 *= real_at(pims, parm, p11, k, igroup, 1, i) * (1.0 - real_at(pims, parm, b, k, igroup, 1, i));
        f0 *= real_at(pims, parm, p10, k, igroup, 1, i);
      } else if (c == '2') {
        f1 *= real_at(pims, parm, p11, k, igroup, 1, i) * real_at(pims, parm, b, k, igroup, 1, i);
        f0 = 0.0;
      }
    }
    return {f1, f0};
  }
};

// Work space of the mixture and random-effects arms, sized once per thread.
struct OccupancyWork {
  std::vector<double> w;
};
std::vector<double>& work(ChprobContext& ctx) { return ctx.work.get<OccupancyWork>().w; }

// The season layouts: one season (Psi at `psi`); Psi of every season with
// Epsilon at 2 (Gamma derived) or Gamma at 2 (Epsilon derived); Psi of the
// first season, Epsilon at 2 and Gamma at 3.
constexpr Seasons one_season(int psi) { return {.psi = psi}; }
constexpr Seasons psi_epsilon{.several = true, .psi = 1, .psi_every_season = true, .epsilon = 2,
                              .derived = Derived::gamma};
constexpr Seasons psi_gamma{.several = true, .psi = 1, .psi_every_season = true, .gamma = 2,
                            .derived = Derived::epsilon};
constexpr Seasons epsilon_gamma{.several = true, .psi = 1, .epsilon = 2, .gamma = 3};

template <class Detection>
ChprobResult run(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, const double* parm, const Seasons& s,
                 Detection d) {
  return occupancy(ctx, histry, igroup, parm, s, d);
}

}  // namespace

#define VORL_ARM(name)                                                                              \
  ChprobResult name([[maybe_unused]] ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, \
                    int igroup, int /*lost*/, const double* parm, const ChprobScans& /*scans*/)

VORL_ARM(chprob_occupancy) { return run(ctx, histry, igroup, parm, one_season(2), Plain{1}); }
VORL_ARM(chprob_occupancy_psi_epsilon) { return run(ctx, histry, igroup, parm, psi_epsilon, Plain{3}); }
VORL_ARM(chprob_occupancy_psi_gamma) { return run(ctx, histry, igroup, parm, psi_gamma, Plain{3}); }
VORL_ARM(chprob_occupancy_epsilon_gamma) { return run(ctx, histry, igroup, parm, epsilon_gamma, Plain{4}); }

VORL_ARM(chprob_occupancy_mixture) { return run(ctx, histry, igroup, parm, one_season(3), Mixture{1, 2, work(ctx), *ctx.data}); }
VORL_ARM(chprob_occupancy_mixture_psi_epsilon) {
  return run(ctx, histry, igroup, parm, psi_epsilon, Mixture{3, 4, work(ctx), *ctx.data});
}
VORL_ARM(chprob_occupancy_mixture_psi_gamma) {
  return run(ctx, histry, igroup, parm, psi_gamma, Mixture{3, 4, work(ctx), *ctx.data});
}
VORL_ARM(chprob_occupancy_mixture_epsilon_gamma) {
  return run(ctx, histry, igroup, parm, epsilon_gamma, Mixture{4, 5, work(ctx), *ctx.data});
}

VORL_ARM(chprob_occupancy_random) {
  return run(ctx, histry, igroup, parm, one_season(3), RandomEffect{1, 2, work(ctx), *ctx.data});
}
VORL_ARM(chprob_occupancy_random_psi_epsilon) {
  return run(ctx, histry, igroup, parm, psi_epsilon, RandomEffect{3, 4, work(ctx), *ctx.data});
}
VORL_ARM(chprob_occupancy_random_psi_gamma) {
  return run(ctx, histry, igroup, parm, psi_gamma, RandomEffect{3, 4, work(ctx), *ctx.data});
}
VORL_ARM(chprob_occupancy_random_epsilon_gamma) {
  return run(ctx, histry, igroup, parm, epsilon_gamma, RandomEffect{4, 5, work(ctx), *ctx.data});
}

VORL_ARM(chprob_occupancy_false_positive) {
  return run(ctx, histry, igroup, parm, one_season(4), FalsePositive{1, 2, 3});
}
VORL_ARM(chprob_occupancy_false_positive_epsilon_gamma) {
  return run(ctx, histry, igroup, parm, epsilon_gamma, FalsePositive{4, 5, 6});
}

// Psi1 (occupied), Psi2 (state 2 given occupied), then p1, p2 and Delta (a
// detection at a state-2 site recorded as "2") of each occasion. A "2"
// settles the state; a "1" without any "2" leaves both; no detection leaves
// the site possibly empty too.
VORL_ARM(chprob_occupancy_two_states) {
  const input::DataSet& data = *ctx.data;
  const int n = data.noccas;
  const double psi1 = real_at(ctx.model->pims, parm, 1, 1, igroup, 1, 1), psi2 = real_at(ctx.model->pims, parm, 2, 1, igroup, 1, 1);
  bool two = false, one = false;
  for (int j = 1; j <= n && !two; ++j) {
    const char c = histry[static_cast<std::size_t>(j - 1)][0];
    two = c == '2';
    one = one || c == '1';
  }
  double a = 1.0, b = 1.0;  // the cells given state 1 and given state 2
  for (int j = 1; j <= n; ++j) {
    const char c = histry[static_cast<std::size_t>(j - 1)][0];
    const double p1 = real_at(ctx.model->pims, parm, 3, 1, igroup, 1, j), p2 = real_at(ctx.model->pims, parm, 4, 1, igroup, 1, j),
                 delta = real_at(ctx.model->pims, parm, 5, 1, igroup, 1, j);
    if (two || one) {
      // Characters other than the four codes give no factor here.
      if (c == '2') {
        b *= p2 * delta;
      } else if (c == '1') {
        a *= p1;
        b *= p2 * (1.0 - delta);
      } else if (c == '0') {
        a *= 1.0 - p1;
        b *= 1.0 - p2;
      }
    } else if (c != '.') {
      // Never detected: every surveyed cell is a miss.
      a *= 1.0 - p1;
      b *= 1.0 - p2;
    }
  }
  if (two) return result_of(psi1 * psi2 * b);
  if (one) return result_of(psi1 * ((1.0 - psi2) * a + psi2 * b));
  return result_of((1.0 - psi1) + psi1 * (1.0 - psi2) * a + psi1 * psi2 * b);
}

#undef VORL_ARM
