// Multi-state live recaptures with individual random effects: every animal
// carries, for each state, a normal effect on the logit of its survival and
// one on the logit of its capture probability (data type 181), and in data
// type 182 also one on the logit of each transition between two different
// states. The effects hold for the animal's whole history and are integrated
// out by Gauss-Hermite quadrature on the full product grid, one level per
// effect; at each grid point the ordinary multi-state forward recursion gives
// the probability of the history.
//
// What depends on one level alone is computed once per call for each of its
// nodes before the grid is walked: the survival and capture values of each
// state for every interval of the history, and (with transition effects) the
// transition rows of each state for every node combination of that row's
// effects. A grid point only reads these tables. A row of transitions is
// therefore built once per call and node combination of its own effects, so
// the penalty of a negative remainder counts once for each such row and
// interval, not once per grid point.
//
// An effect whose deviation counts as zero (1 + sigma == 1) is switched off:
// its level has the single node of the plain value with weight sqrt(pi),
// which the final division by pi^(levels/2) takes back.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate.h"
#include "likelihood/open_models_common.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace ms = multistate;
namespace om = open_models;

namespace {

// The PIM slots of the two layouts.
struct Slots {
  int sigma_s, s, sigma_p, p, sigma_psi, psi;  // sigma_psi 0: no transition effects
};
constexpr Slots two_effects{1, 2, 3, 4, 0, 5};
constexpr Slots three_effects{1, 2, 3, 4, 5, 6};

// The nodes in use: those the data reader set up for the data set.
int node_count(const input::DataSet& data) { return data.ghqv.allocated() ? std::min<int>(data.nodes, data.ghqv.extent()) : 0; }

// The deviation in row 1, column 1 of the PIM (k, a, b) of group g.
double deviation(const model::Pims& pims, const double* parm, int k, int a, int b, int g) { return ms::real(pims, parm, k, a, b, g, 1, 1); }

// One level of the grid: its nodes (1 when switched off), their weights and
// the shift sqrt(2) sigma x of each node on the logit scale.
struct Level {
  int nodes = 1;
  bool off = true;  // switched off: the plain value, unshifted
  std::vector<double> weight, shift;
  void set(const input::DataSet& data, double sigma, int order) {
    off = om::zero_deviation(sigma);
    nodes = off ? 1 : order;
    weight.resize(static_cast<std::size_t>(nodes));
    shift.resize(static_cast<std::size_t>(nodes));
    for (int a = 0; a < nodes; ++a) {
      weight[static_cast<std::size_t>(a)] = off ? om::sqrt_pi : data.ghqw(a + 1);
      shift[static_cast<std::size_t>(a)] = off ? 0.0 : om::sqrt2 * sigma * data.ghqv(a + 1);
    }
  }
};

// Work space of the calling thread, grown to the largest history met.
struct Work {
  std::vector<Level> levels;
  // surv[s]: node x interval survival of state s (raised to the interval's
  // length when the intervals differ); capt[s]: node x interval capture at
  // the occasion that ends the interval.
  std::vector<std::vector<double>> surv, capt;
  // rows[s]: combination x interval x n transitions of row s; combinations
  // of the row's own levels, the row's last level fastest.
  std::vector<std::vector<double>> rows;
  std::vector<int> row_levels;      // the levels of the rows' effects, row by row (182)
  std::vector<int> row_first;       // first position in row_levels of each row, and the end
  std::vector<int> node;            // current node of each level
  std::vector<double> partial;      // nested partial sums, one per level + 1
  std::vector<const double*> surv_at, capt_at, rows_at;  // the tables at the current nodes
  std::vector<unsigned char> seen;  // state code of each occasion after f (0 not seen, n + 1 unsampled)
  ms::Movements movements;
  state_chain::Chain chain;  // alive in each state
};

// What one call integrates: the history after its release and the model's
// reals.
struct Call {
  ChprobContext& ctx;
  const double* parm;
  int g, n, f, l;  // group, states, release, last occasion
  Slots k;
  std::size_t steps() const { return static_cast<std::size_t>(l - f); }
  const model::Pims& pims() const { return ctx.model->pims; }
  bool given(int a, int b, const Work& w) const {
    return w.movements.is_given[static_cast<std::size_t>((a - 1) * n + (b - 1))] != 0;
  }
};

// The code of occasion j as the recursion reads it: a state 1..n, 0 for
// "0" (not seen), n + 1 for "." (not sampled); -1 for anything else.
int code_of(const input::DataSet& data, char c, int n) {
  if (c == '0') return 0;
  if (c == '.') return n + 1;
  const int s = ms::state_of(data, c);
  return s >= 1 && s <= n ? s : -1;
}

// The codes of the occasions after the release; false (after the fatal
// condition) on a code that is not a state.
bool read_codes(const Call& call, std::span<const Cell2> histry, Work& w) {
  if (w.seen.size() < call.steps()) w.seen.resize(call.steps());
  for (int i = call.f; i < call.l; ++i) {
    const int c = code_of(*call.ctx.data, histry[static_cast<std::size_t>(i)][0], call.n);
    if (c < 0) {
      call.ctx.latch.fatal_or_latch("Live code that is not a state of the STRATA statement in a multi-state history.");
      return false;
    }
    w.seen[static_cast<std::size_t>(i - call.f)] = static_cast<unsigned char>(c);
  }
  return true;
}

// The levels: survival of states 1..n, capture of states 1..n, then the
// transition cells row by row; their number.
int set_levels(const Call& call, int order, Work& w) {
  const int n = call.n;
  const bool transition_effects = call.k.sigma_psi != 0;
  w.movements.find(call.pims(), call.k.psi, call.g, n);
  int D = 2 * n;
  if (transition_effects)
    for (int a = 1; a <= n; ++a)
      for (int b = 1; b <= n; ++b) D += call.given(a, b, w) ? 1 : 0;
  if (w.levels.size() < static_cast<std::size_t>(D)) w.levels.resize(static_cast<std::size_t>(D));
  const input::DataSet& data = *call.ctx.data;
  for (int s = 1; s <= n; ++s) {
    w.levels[static_cast<std::size_t>(s - 1)].set(data, deviation(call.pims(), call.parm, call.k.sigma_s, s, 1, call.g), order);
    w.levels[static_cast<std::size_t>(n + s - 1)].set(data, deviation(call.pims(), call.parm, call.k.sigma_p, s, 1, call.g), order);
  }
  w.row_levels.clear();
  if (transition_effects) {
    int d = 2 * n;
    for (int a = 1; a <= n; ++a)
      for (int b = 1; b <= n; ++b)
        if (call.given(a, b, w)) {
          w.levels[static_cast<std::size_t>(d)].set(data, deviation(call.pims(), call.parm, call.k.sigma_psi, a, b, call.g), order);
          w.row_levels.push_back(d++);
        }
  }
  return D;
}

// Survival and capture of each state at each node of its level.
void survival_and_capture(const Call& call, Work& w) {
  const input::DataSet& data = *call.ctx.data;
  const int n = call.n, f = call.f;
  const auto N = static_cast<std::size_t>(n), T = call.steps();
  if (w.surv.size() < N) w.surv.resize(N);
  if (w.capt.size() < N) w.capt.resize(N);
  const bool unequal = data.timevy != 0;
  for (int s = 1; s <= n; ++s) {
    const Level& ls = w.levels[static_cast<std::size_t>(s - 1)];
    const Level& lp = w.levels[static_cast<std::size_t>(n + s - 1)];
    std::vector<double>& sv = ms::sized(w.surv[static_cast<std::size_t>(s - 1)], static_cast<std::size_t>(ls.nodes) * T);
    std::vector<double>& cp = ms::sized(w.capt[static_cast<std::size_t>(s - 1)], static_cast<std::size_t>(lp.nodes) * T);
    for (int i = f; i < call.l; ++i) {
      const std::size_t c = static_cast<std::size_t>(i - f);
      const double S = ms::real(call.pims(), call.parm, call.k.s, s, 1, call.g, f, i);
      const double p = ms::real(call.pims(), call.parm, call.k.p, s, 1, call.g, f, i);
      for (int a = 0; a < ls.nodes; ++a) {
        double x = ls.off ? S : om::node_probability(S, ls.shift[static_cast<std::size_t>(a)]);
        if (unequal) x = std::pow(x, static_cast<double>(data.timint(i)));
        sv[static_cast<std::size_t>(a) * T + c] = x;
      }
      for (int a = 0; a < lp.nodes; ++a)
        cp[static_cast<std::size_t>(a) * T + c] = lp.off ? p : om::node_probability(p, lp.shift[static_cast<std::size_t>(a)]);
    }
  }
}

// The rows of transitions: for each state, every combination of its own
// levels (one combination without transition effects), every interval. A
// negative remainder of a row takes the machine epsilon, with its penalty.
void transition_rows(const Call& call, Work& w) {
  const int n = call.n, f = call.f;
  const auto N = static_cast<std::size_t>(n), T = call.steps();
  const bool transition_effects = call.k.sigma_psi != 0;
  if (w.rows.size() < N) w.rows.resize(N);
  std::vector<int>& row_first = w.row_first;
  row_first.assign(N + 1, 0);
  std::size_t at = 0;
  for (int a = 1; a <= n; ++a) {
    row_first[static_cast<std::size_t>(a - 1)] = static_cast<int>(at);
    if (transition_effects)
      for (int b = 1; b <= n; ++b) at += call.given(a, b, w) ? 1 : 0;
  }
  row_first[N] = static_cast<int>(at);
  for (int a = 1; a <= n; ++a) {
    const int from = row_first[static_cast<std::size_t>(a - 1)], to = row_first[static_cast<std::size_t>(a)];
    std::size_t combos = 1;
    for (int q = from; q < to; ++q) combos *= static_cast<std::size_t>(w.levels[static_cast<std::size_t>(w.row_levels[static_cast<std::size_t>(q)])].nodes);
    std::vector<double>& rows = ms::sized(w.rows[static_cast<std::size_t>(a - 1)], combos * T * N);
    const int rest = w.movements.remainder[static_cast<std::size_t>(a - 1)];
    for (std::size_t cmb = 0; cmb < combos; ++cmb) {
      for (int i = f; i < call.l; ++i) {
        double* out = rows.data() + (cmb * T + static_cast<std::size_t>(i - f)) * N;
        // The node of each of the row's levels in this combination, the
        // last level fastest.
        std::size_t code = cmb;
        int q = to - 1;
        for (int b = n; b >= 1; --b) {
          if (!call.given(a, b, w)) {
            out[b - 1] = 0.0;
            continue;
          }
          const double x = ms::real(call.pims(), call.parm, call.k.psi, a, b, call.g, f, i);
          double v = x;
          if (transition_effects) {
            const Level& lv = w.levels[static_cast<std::size_t>(w.row_levels[static_cast<std::size_t>(q--)])];
            const std::size_t node = code % static_cast<std::size_t>(lv.nodes);
            code /= static_cast<std::size_t>(lv.nodes);
            if (!lv.off) v = om::node_probability(x, lv.shift[node]);
          }
          out[b - 1] = v;
        }
        double sum = 0.0;
        for (int b = 1; b <= n; ++b)
          if (call.given(a, b, w)) sum += out[b - 1];
        if (rest == 0) continue;  // refused at model set-up
        out[rest - 1] = state_chain::remainder(call.ctx.penalty[1], sum, ms::epsilon_floor);
      }
    }
  }
}

// The probability of the history at the grid point of the current nodes:
// the chain of the live states from the release in state s0, and the dead,
// each interval's transition from the tables at the point, each occasion's
// observation from its code.
double at_point(const Call& call, int s0, Work& w) {
  const int n = call.n;
  const auto N = static_cast<std::size_t>(n), T = call.steps();
  const double** surv_at = w.surv_at.data();
  const double** capt_at = w.capt_at.data();
  const double** rows_at = w.rows_at.data();
  // The tables of the current nodes: each state's survival, capture and
  // row of transitions over the intervals.
  for (std::size_t a = 0; a < N; ++a) {
    surv_at[a] = w.surv[a].data() + static_cast<std::size_t>(w.node[a]) * T;
    capt_at[a] = w.capt[a].data() + static_cast<std::size_t>(w.node[N + a]) * T;
    std::size_t cmb = 0;
    for (int q = w.row_first[a]; q < w.row_first[a + 1]; ++q) {
      const int lvl = w.row_levels[static_cast<std::size_t>(q)];
      cmb = cmb * static_cast<std::size_t>(w.levels[static_cast<std::size_t>(lvl)].nodes) +
            static_cast<std::size_t>(w.node[static_cast<std::size_t>(lvl)]);
    }
    rows_at[a] = w.rows[a].data() + cmb * T * N;
  }
  // The chain of the live states; the dead stay dead and show nothing, so
  // their chance is carried beside it, 0 again at each sighting.
  state_chain::Chain& chain = w.chain;
  chain.unit(s0);
  double dead = 0.0;
  for (std::size_t c = 0; c < T; ++c) {
    // From each state the chain has reached: survival times its row of
    // transitions, or death.
    auto transition = [surv_at, rows_at, c, N, &dead](int a, double x, double* next) {
      const double S = surv_at[a - 1][c];
      const double* psi = rows_at[a - 1] + c * N;
      const double xs = x * S;
      for (std::size_t b = 0; b < N; ++b) next[b] += xs * psi[b];
      dead += x * (1.0 - S);
    };
    // What the occasion at the end of the interval observed: nothing where
    // nobody looked, a miss of the live states, or the one state seen.
    const int code = w.seen[c];
    if (code == n + 1) {
      chain.advance_by(0, transition);
    } else if (code == 0) {
      chain.advance_by(0, transition, [capt_at, c](int b) { return 1.0 - capt_at[b - 1][c]; });
    } else {
      chain.advance_by(0, transition, [capt_at, c, code](int b) { return b == code ? capt_at[b - 1][c] : 0.0; });
      dead = 0.0;
    }
  }
  return chain.total() + dead;
}

// The grid, walked level by level with the last level fastest; the partial
// sum of each level collects its nodes' weighted sums of the levels after
// it. The sum over the grid, each level's weights applied.
double grid_sum(const Call& call, int s0, int D, Work& w) {
  const auto N = static_cast<std::size_t>(call.n);
  if (w.node.size() < static_cast<std::size_t>(D)) w.node.resize(static_cast<std::size_t>(D));
  if (w.partial.size() < static_cast<std::size_t>(D) + 1) w.partial.resize(static_cast<std::size_t>(D) + 1);
  if (w.surv_at.size() < N) w.surv_at.resize(N);
  if (w.capt_at.size() < N) w.capt_at.resize(N);
  if (w.rows_at.size() < N) w.rows_at.resize(N);
  w.chain.start_vectors(call.n);
  std::fill(w.node.begin(), w.node.begin() + D, 0);
  std::fill(w.partial.begin(), w.partial.begin() + D + 1, 0.0);
  // Odometer: partial[d] sums, over the nodes of level d (from 0) so far,
  // the weight times the sum over the levels after it; a level that has
  // run through its nodes hands its sum to the level before it.
  for (;;) {
    double v = at_point(call, s0, w);
    for (int d = D - 1;; --d) {
      const Level& lv = w.levels[static_cast<std::size_t>(d)];
      int& j = w.node[static_cast<std::size_t>(d)];
      w.partial[static_cast<std::size_t>(d)] += lv.weight[static_cast<std::size_t>(j)] * v;
      if (++j < lv.nodes) break;
      j = 0;
      v = w.partial[static_cast<std::size_t>(d)];
      w.partial[static_cast<std::size_t>(d)] = 0.0;
      if (d == 0) return v;
    }
  }
}

ChprobResult random_effects(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                            Slots k) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta;
  const int f = input::first1(data, histry);
  const int l = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  const int order = node_count(data);
  // The data reader refuses histories without a release in a state.
  const int s0 = f >= 1 ? code_of(data, histry[static_cast<std::size_t>(f - 1)][0], n) : -1;
  if (s0 < 1 || s0 > n) {
    ctx.latch.fatal_or_latch("Multi-state history without a release in a state of the STRATA statement.");
    return ms::result(0.0);
  }
  // Released and not followed: nothing to integrate.
  if (l <= f) return ms::result(1.0);
  if (order <= 0) {
    ctx.latch.fatal_or_latch("Random-effects data type without Gauss-Hermite nodes.");
    return ms::result(0.0);
  }
  Work& w = ctx.work.get<Work>();
  const Call call{ctx, parm, igroup, n, f, l, k};
  if (!read_codes(call, histry, w)) return ms::result(0.0);
  const int D = set_levels(call, order, w);
  survival_and_capture(call, w);
  transition_rows(call, w);
  return ms::result(grid_sum(call, s0, D, w) / std::pow(om::sqrt_pi, D));
}

// Which reals a record reads: every deviation of the group, and survival,
// capture and the given transitions of every state in row f of the release
// cohort, columns f .. l - 1.
int reads(const model::Pims& pims, const input::DataSet& data, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals, Slots k) {
  const int n = data.nstrta;
  const int f = input::first1(data, histry);
  const int l = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  if (f < 1 || l <= f) return 0;
  state_chain::Reads out{reals};
  auto deviation_of = [&](int parameter, int a, int b) { out.row(pims(parameter, a, b, igroup), 1, 1, 1); };
  auto row = [&](int parameter, int a, int b) { out.row(pims(parameter, a, b, igroup), f, f, l - 1); };
  for (int a = 1; a <= n; ++a) {
    deviation_of(k.sigma_s, a, 1);
    deviation_of(k.sigma_p, a, 1);
    row(k.s, a, 1);
    row(k.p, a, 1);
    for (int b = 1; b <= n; ++b) {
      if (!ms::given(pims, k.psi, a, b, igroup)) continue;
      row(k.psi, a, b);
      if (k.sigma_psi != 0) deviation_of(k.sigma_psi, a, b);
    }
  }
  return out.count;
}

// The real in row 1, column 1 of PIM (k, a, b) of group g is fixed at zero
// by the model (its deviation then switches its level off for the whole fit).
bool fixed_at_zero(const model::Model& model, int k, int a, int b, int g) {
  const int r = model.pims(k, a, b, g).pimrows(1).col(1);
  for (int i = 1; i <= model.nfixed; ++i)
    if (model.fixdex(i) == r && model.fixval(i) + 1.0 == 1.0) return true;
  return false;
}

int model_levels(const input::DataSet& data, const model::Model& model, Slots k) {
  const int n = data.nstrta;
  int most = 0;
  for (int g = 1; g <= data.ngrps; ++g) {
    int levels = 0;
    for (int a = 1; a <= n; ++a) {
      if (ms::given(model.pims, k.sigma_s, a, 1, g) && !fixed_at_zero(model, k.sigma_s, a, 1, g)) ++levels;
      if (ms::given(model.pims, k.sigma_p, a, 1, g) && !fixed_at_zero(model, k.sigma_p, a, 1, g)) ++levels;
      if (k.sigma_psi != 0)
        for (int b = 1; b <= n; ++b)
          if (ms::given(model.pims, k.sigma_psi, a, b, g) && ms::given(model.pims, k.psi, a, b, g) && !fixed_at_zero(model, k.sigma_psi, a, b, g))
            ++levels;
    }
    most = std::max(most, levels);
  }
  return most;
}

}  // namespace

ChprobResult multistate_random_effects(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                       int lost, const double* parm) {
  return random_effects(ctx, histry, igroup, lost, parm, two_effects);
}

ChprobResult multistate_random_movement(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                        int lost, const double* parm) {
  return random_effects(ctx, histry, igroup, lost, parm, three_effects);
}

int multistate_random_effects_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                    std::span<int> reals) {
  return reads(ctx.model->pims, *ctx.data, histry, igroup, lost, reals, two_effects);
}

int multistate_random_movement_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                     std::span<int> reals) {
  return reads(ctx.model->pims, *ctx.data, histry, igroup, lost, reals, three_effects);
}

int multistate_random_effects_levels(const input::DataSet& data, const model::Model& model) {
  return model_levels(data, model, two_effects);
}
int multistate_random_movement_levels(const input::DataSet& data, const model::Model& model) {
  return model_levels(data, model, three_effects);
}

void multistate_random_movement_check_model(const input::DataSet& data, const model::Model& model) {
  const int n = data.nstrta;
  auto code = [&data](int s) {
    return s >= 1 && s <= static_cast<int>(data.strata.size()) ? std::string(1, data.strata[static_cast<std::size_t>(s - 1)])
                                                             : sm::adjustfmt(s);
  };
  for (int g = 1; g <= data.ngrps; ++g)
    for (int a = 1; a <= n; ++a) {
      int cells = 0;
      for (int b = 1; b <= n; ++b) {
        const bool psi = ms::given(model.pims, three_effects.psi, a, b, g), sigma = ms::given(model.pims, three_effects.sigma_psi, a, b, g);
        if (psi != sigma)
          sm::error("The transition from stratum " + code(a) + " to " + code(b) + " in group " + sm::adjustfmt(g) +
                    (psi ? " has a PIM of Psi but none of sigmaPsi" : " has a PIM of sigmaPsi but none of Psi") +
                    ": each transition with an effect needs both.");
        cells += psi ? 1 : 0;
      }
      if (cells != n - 1)
        sm::error("The transitions from stratum " + code(a) + " in group " + sm::adjustfmt(g) + " have " +
                  sm::adjustfmt(cells) + " PIMs of Psi and sigmaPsi; every stratum needs them for all strata but one (" +
                  sm::adjustfmt(n - 1) + "), which takes the remainder.");
    }
}
