// Occupancy of single species (chprob_occupancy.h). Every arm is the walk
// over the seasons of a site occupied or not (occupancy::occupied_or_not):
// within a season the site's state is fixed, and the season's cells have
// probability D given the site is occupied and U given it is not; between
// seasons the pair (occupied, unoccupied) moves by the matrix
// [[1 - Epsilon, Epsilon], [Gamma, 1 - Gamma]]. Only the detection part (D
// and U of one season) differs between the families.
#include "likelihood/chprob_occupancy.h"

#include <algorithm>
#include <vector>

#include "base/dimensions.h"
#include "input/data_set.h"
#include "likelihood/open_models_common.h"
#include "likelihood/state_chain.h"

namespace oc = occupancy;

namespace {

// A cell is not surveyed ("."), surveyed without detection ("0") or a
// detection (any other first character).
inline bool unsurveyed(char c) { return c == '.'; }
inline bool undetected(char c) { return c == '0'; }

// ---- detection within a season ---------------------------------------------------
// Each model reads its PIMs from position `at` on, (position, 1, season),
// and writes the cells of season s given an occupied site into d[0] and
// given an unoccupied one into d[1].

// One detection probability per occasion of the season, in row 1 of the
// season's PIM.
struct Plain {
  static constexpr int positions = 1;
  int p;
  Plain(int at, ChprobContext&) : p(at) {}
  void operator()(const model::Pims& pims, std::span<const Cell2> histry, int igroup, const double* parm,
                  const oc::Season& s, double* d) const {
    const oc::PimRow p_of(pims, parm, p, 1, s.k, igroup);
    for (int j = s.first; j <= s.last; ++j) {
      const char c = oc::code(histry, j);
      if (unsurveyed(c)) continue;
      const double pj = p_of(j - s.first + 1);
      if (undetected(c)) {
        d[0] *= 1.0 - pj;
      } else {
        d[0] *= pj;
        d[1] = 0.0;
      }
    }
  }
  // p of every surveyed occasion.
  static void reads(int at, const input::DataSet&, const model::Pims& pims, std::span<const Cell2> histry, int igroup,
                    const oc::Season& s, state_chain::Reads& reads) {
    const Pim& p = oc::pim(pims, at, 1, s.k, igroup);
    for (int j = s.first; j <= s.last; ++j)
      if (!unsurveyed(oc::code(histry, j))) reads.add(p.pimrows(1).col(j - s.first + 1));
  }
};

// Classes 1 .. M of detection (M = data.nmixtures): class m has
// the p of row m of the season's PIM; the share of classes 1 .. M - 1 in
// rows 1 .. M - 1, column 1, of the season's PIM of shares, the last class
// the rest (used as it comes, negative too).
struct Mixture {
  static constexpr int positions = 2;
  int pi, p;
  std::vector<double>& pstar;  // the cells of the season given each class
  const input::DataSet& data;  // its class count
  Mixture(int at, ChprobContext& ctx) : pi(at), p(at + 1), pstar(ctx.work.get<oc::Work>().values), data(*ctx.data) {}
  void operator()(const model::Pims& pims, std::span<const Cell2> histry, int igroup, const double* parm,
                  const oc::Season& s, double* d) const {
    const int M = std::max(data.nmixtures, 1);
    const Pim &p_pim = oc::pim(pims, p, 1, s.k, igroup), &pi_pim = oc::pim(pims, pi, 1, s.k, igroup);
    pstar.assign(static_cast<std::size_t>(M), 1.0);
    for (int j = s.first; j <= s.last; ++j) {
      const char c = oc::code(histry, j);
      if (unsurveyed(c)) continue;
      const bool seen = !undetected(c);
      if (seen) d[1] = 0.0;
      for (int m = 1; m <= M; ++m) {
        const double pj = oc::PimRow(p_pim, parm, m)(j - s.first + 1);
        pstar[static_cast<std::size_t>(m - 1)] *= seen ? pj : 1.0 - pj;
      }
    }
    double occupied = 0.0, shares = 0.0;
    for (int m = 1; m < M; ++m) {
      const double w = oc::PimRow(pi_pim, parm, m)(1);
      shares += w;
      occupied += w * pstar[static_cast<std::size_t>(m - 1)];
    }
    d[0] = occupied + (1.0 - shares) * pstar[static_cast<std::size_t>(M - 1)];
  }
  // The shares of every season, surveyed or not, and p of each class at
  // every surveyed occasion.
  static void reads(int at, const input::DataSet& data, const model::Pims& pims, std::span<const Cell2> histry,
                    int igroup, const oc::Season& s, state_chain::Reads& reads) {
    const int M = std::max(data.nmixtures, 1);
    const Pim &p_pim = oc::pim(pims, at + 1, 1, s.k, igroup), &pi_pim = oc::pim(pims, at, 1, s.k, igroup);
    for (int j = s.first; j <= s.last; ++j) {
      if (unsurveyed(oc::code(histry, j))) continue;
      for (int m = 1; m <= M; ++m) reads.add(p_pim.pimrows(m).col(j - s.first + 1));
    }
    for (int m = 1; m < M; ++m) reads.add(pi_pim.pimrows(m).col(1));
  }
};

// The nodes of the Gauss-Hermite rule that the data reader set up.
int node_count(const input::DataSet& data) { return data.ghqv.allocated() ? std::min(data.nodes, data.ghqv.extent()) : 0; }

// One random site effect on the logit of every detection of the season,
// N(0, sigma^2) with sigma in the first cell of the season's PIM, integrated
// by the Gauss-Hermite rule. Any sigma is used as it is: the inverse logit
// saturates by itself, so nothing jumps at a large sigma.
struct RandomEffect {
  static constexpr int positions = 2;
  int sigma, p;
  std::vector<double>& cells;  // the detection probability of each surveyed cell, or -1 - p for a miss
  const input::DataSet& data;  // its Gauss-Hermite rule
  RandomEffect(int at, ChprobContext& ctx)
      : sigma(at), p(at + 1), cells(ctx.work.get<oc::Work>().values), data(*ctx.data) {}
  void operator()(const model::Pims& pims, std::span<const Cell2> histry, int igroup, const double* parm,
                  const oc::Season& s, double* d) const {
    const oc::PimRow p_of(pims, parm, p, 1, s.k, igroup);
    cells.clear();
    for (int j = s.first; j <= s.last; ++j) {
      const char c = oc::code(histry, j);
      if (unsurveyed(c)) continue;
      const double pj = p_of(j - s.first + 1);
      if (undetected(c)) {
        cells.push_back(-1.0 - pj);
      } else {
        cells.push_back(pj);
        d[1] = 0.0;
      }
    }
    const double sd = oc::real(pims, parm, sigma, 1, s.k, igroup, 1, 1);
    const int nodes = node_count(data);
    double sum = 0.0;
    for (int a = 1; a <= nodes; ++a) {
      const double shift = open_models::sqrt2 * sd * data.ghqv(a);
      double prod = 1.0;
      for (double v : cells) {
        const bool miss = v < 0.0;
        const double pn = open_models::node_probability(miss ? -1.0 - v : v, shift);
        prod *= miss ? 1.0 - pn : pn;
      }
      sum += data.ghqw(a) * prod;
    }
    d[0] = sum / open_models::sqrt_pi;
  }
  // sigma of every season, surveyed or not, and p of every surveyed
  // occasion.
  static void reads(int at, const input::DataSet& data, const model::Pims& pims, std::span<const Cell2> histry,
                    int igroup, const oc::Season& s, state_chain::Reads& reads) {
    reads.add(oc::pim(pims, at, 1, s.k, igroup).pimrows(1).col(1));
    Plain::reads(at + 1, data, pims, histry, igroup, s, reads);
  }
};

// Detections at unoccupied sites too: "1" an uncertain detection, "2" a
// certain one, which only an occupied site gives; p10, p11 and b of each
// occasion of the season in row 1 of their PIMs.
struct FalsePositive {
  static constexpr int positions = 3;
  int p10, p11, b;
  FalsePositive(int at, ChprobContext&) : p10(at), p11(at + 1), b(at + 2) {}
  void operator()(const model::Pims& pims, std::span<const Cell2> histry, int igroup, const double* parm,
                  const oc::Season& s, double* d) const {
    const oc::PimRow p10_of(pims, parm, p10, 1, s.k, igroup), p11_of(pims, parm, p11, 1, s.k, igroup),
        b_of(pims, parm, b, 1, s.k, igroup);
    for (int j = s.first; j <= s.last; ++j) {
      const char c = oc::code(histry, j);
      const int i = j - s.first + 1;
      if (c == '0') {
        d[0] *= 1.0 - p11_of(i);
        d[1] *= 1.0 - p10_of(i);
      } else if (c == '1') {
        d[0] *= p11_of(i) * (1.0 - b_of(i));
        d[1] *= p10_of(i);
      } else if (c == '2') {
        d[0] *= p11_of(i) * b_of(i);
        d[1] = 0.0;
      }
    }
  }
  // By the code: p10 and p11 for a "0", all three for a "1", p11 and b for
  // a "2", none for any other code.
  static void reads(int at, const input::DataSet&, const model::Pims& pims, std::span<const Cell2> histry, int igroup,
                    const oc::Season& s, state_chain::Reads& reads) {
    const Pim &p10 = oc::pim(pims, at, 1, s.k, igroup), &p11 = oc::pim(pims, at + 1, 1, s.k, igroup),
              &b = oc::pim(pims, at + 2, 1, s.k, igroup);
    for (int j = s.first; j <= s.last; ++j) {
      const char c = oc::code(histry, j);
      const int i = j - s.first + 1;
      if (c == '0' || c == '1') reads.add(p10.pimrows(1).col(i));
      if (c == '0' || c == '1' || c == '2') reads.add(p11.pimrows(1).col(i));
      if (c == '1' || c == '2') reads.add(b.pimrows(1).col(i));
    }
  }
};

// ---- the season layouts ------------------------------------------------------------

// One season (Psi after the detection's PIMs); Psi of every season with
// Epsilon at 2 (Gamma derived) or Gamma at 2 (Epsilon derived); Psi of the
// first season, Epsilon at 2 and Gamma at 3. The detection's PIMs come first
// in one season and after the season quantities in the others.
enum class Form { one_season, psi_epsilon, psi_gamma, epsilon_gamma };

// The season layout of a form and the PIM position of the detection's first
// PIM (`at`), for the routine and its declaration alike.
template <class Detection>
oc::Layout layout_of(Form form, int& at) {
  at = 3;
  switch (form) {
    case Form::one_season:
      at = 1;
      return {.psi = Detection::positions + 1};
    case Form::psi_epsilon:
      return {.psi = 1, .psi_every_season = true, .epsilon = 2, .derived = oc::Derived::gamma};
    case Form::psi_gamma:
      return {.psi = 1, .psi_every_season = true, .gamma = 2, .derived = oc::Derived::epsilon};
    case Form::epsilon_gamma:
      at = 4;
      return oc::seasons_epsilon_gamma;
  }
  return {};
}

template <class Detection>
ChprobResult arm(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, const double* parm, Form form) {
  const input::DataSet& data = *ctx.data;
  if (data.noccas <= 0) return state_chain::result(1.0);
  int at = 0;
  const oc::Layout layout = layout_of<Detection>(form, at);
  const Detection detection(at, ctx);
  auto cells = [&](const oc::Season& s, double* d) { detection(ctx.model->pims, histry, igroup, parm, s, d); };
  const double p = form == Form::one_season
                       ? oc::occupied_or_not(ctx, layout, oc::OneSeason{data.noccas}, igroup, parm, cells)
                       : oc::occupied_or_not(ctx, layout, oc::Seasons{data}, igroup, parm, cells);
  return state_chain::result(p);
}

// What arm<Detection> reads for the record.
template <class Detection>
int arm_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, Form form, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  state_chain::Reads reads{reals};
  if (data.noccas <= 0) return 0;
  int at = 0;
  const oc::Layout layout = layout_of<Detection>(form, at);
  const model::Pims& pims = ctx.model->pims;
  auto cells = [&](const oc::Season& s, state_chain::Reads& out) {
    Detection::reads(at, data, pims, histry, igroup, s, out);
  };
  if (form == Form::one_season)
    oc::occupied_or_not_reads(pims, layout, oc::OneSeason{data.noccas}, igroup, cells, reads);
  else
    oc::occupied_or_not_reads(pims, layout, oc::Seasons{data}, igroup, cells, reads);
  return reads.count;
}

}  // namespace

const Pim& occupancy::pim(const model::Pims& pims, int parameter, int s, int t, int g) { return pims(parameter, s, t, g); }

#define VORL_ARM(name)                                                                              \
  ChprobResult name([[maybe_unused]] ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, \
                    int igroup, int /*lost*/, const double* parm, const ChprobScans& /*scans*/)

// The arms of a detection model in a layout of seasons.
#define VORL_SEASONS_ARM(name, Detection, form)                                                          \
  VORL_ARM(name) { return arm<Detection>(ctx, histry, igroup, parm, Form::form); }                        \
  int name##_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/,    \
                   std::span<int> reals) {                                                                \
    return arm_reads<Detection>(ctx, histry, igroup, Form::form, reals);                                  \
  }

VORL_SEASONS_ARM(chprob_occupancy, Plain, one_season)
VORL_SEASONS_ARM(chprob_occupancy_psi_epsilon, Plain, psi_epsilon)
VORL_SEASONS_ARM(chprob_occupancy_psi_gamma, Plain, psi_gamma)
VORL_SEASONS_ARM(chprob_occupancy_epsilon_gamma, Plain, epsilon_gamma)
VORL_SEASONS_ARM(chprob_occupancy_mixture, Mixture, one_season)
VORL_SEASONS_ARM(chprob_occupancy_mixture_psi_epsilon, Mixture, psi_epsilon)
VORL_SEASONS_ARM(chprob_occupancy_mixture_psi_gamma, Mixture, psi_gamma)
VORL_SEASONS_ARM(chprob_occupancy_mixture_epsilon_gamma, Mixture, epsilon_gamma)
VORL_SEASONS_ARM(chprob_occupancy_random, RandomEffect, one_season)
VORL_SEASONS_ARM(chprob_occupancy_random_psi_epsilon, RandomEffect, psi_epsilon)
VORL_SEASONS_ARM(chprob_occupancy_random_psi_gamma, RandomEffect, psi_gamma)
VORL_SEASONS_ARM(chprob_occupancy_random_epsilon_gamma, RandomEffect, epsilon_gamma)
VORL_SEASONS_ARM(chprob_occupancy_false_positive, FalsePositive, one_season)
VORL_SEASONS_ARM(chprob_occupancy_false_positive_epsilon_gamma, FalsePositive, epsilon_gamma)

#undef VORL_SEASONS_ARM

// Psi1 (occupied), Psi2 (state 2 given occupied), then p1, p2 and Delta (a
// detection at a state-2 site recorded as "2") of each occasion, on the
// states unoccupied, occupied in state 1 and in state 2 of one season. A "2"
// settles the state; a "1" without any "2" leaves both occupied states; no
// detection leaves the site possibly empty too.
VORL_ARM(chprob_occupancy_two_states) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.noccas;
  const double psi1 = oc::real(pims, parm, 1, 1, 1, igroup, 1, 1), psi2 = oc::real(pims, parm, 2, 1, 1, igroup, 1, 1);
  bool two = false, one = false;
  for (int j = 1; j <= n && !two; ++j) {
    const char c = oc::code(histry, j);
    two = c == '2';
    one = one || c == '1';
  }
  state_chain::Chain& chain = ctx.work.get<oc::Work>().seasons;
  chain.start(3);
  double* v = chain.row();
  v[0] = 1.0 - psi1;
  v[1] = psi1 * (1.0 - psi2);
  v[2] = psi1 * psi2;
  const oc::PimRow p1_of(pims, parm, 3, 1, 1, igroup), p2_of(pims, parm, 4, 1, 1, igroup),
      delta_of(pims, parm, 5, 1, 1, igroup);
  double* d = chain.diagonal();  // the cells given each state
  if (two || one) d[0] = 0.0;
  if (two) d[1] = 0.0;
  for (int j = 1; j <= n; ++j) {
    const char c = oc::code(histry, j);
    const double p1 = p1_of(j), p2 = p2_of(j), delta = delta_of(j);
    if (two || one) {
      // Characters other than the four codes give no factor here.
      if (c == '2') {
        d[2] *= p2 * delta;
      } else if (c == '1') {
        d[1] *= p1;
        d[2] *= p2 * (1.0 - delta);
      } else if (c == '0') {
        d[1] *= 1.0 - p1;
        d[2] *= 1.0 - p2;
      }
    } else if (c != '.') {
      // Never detected: every surveyed cell is a miss.
      d[1] *= 1.0 - p1;
      d[2] *= 1.0 - p2;
    }
  }
  chain.observe(d);
  return state_chain::result(chain.total());
}

#undef VORL_ARM

// Psi1 and Psi2, and p1, p2 and Delta of every occasion: the routine reads
// all three at each occasion before it looks at the code.
int chprob_occupancy_two_states_reads(const ChprobContext& ctx, std::span<const Cell2> /*histry*/, int igroup,
                                      int /*lost*/, std::span<int> reals) {
  const model::Pims& pims = ctx.model->pims;
  const int n = ctx.data->noccas;
  state_chain::Reads reads{reals};
  for (int k = 1; k <= 2; ++k) reads.add(oc::pim(pims, k, 1, 1, igroup).pimrows(1).col(1));
  for (int k = 3; k <= 5; ++k) reads.row(oc::pim(pims, k, 1, 1, igroup), 1, 1, n);
  return reads.count;
}
