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
// The grid has NODES^levels points, which at the default of 101 nodes and
// four effects is a hundred million per history. Along one path of latent
// states (alive in a state at each occasion, or dead from some interval on)
// every effect meets only its own factors: the survival of its state over
// the intervals the path spends there, the captures or misses in its state,
// the moves out of its state. So the integral of one path over the grid is
// the product of one integral per group of levels (a state's survival, a
// state's capture, a state's row of transitions, whose levels share the
// row's remainder), and the history's integral is the sum of those products
// over the paths the history allows. Paths are walked depth first, each
// group's node values carried along, so a visit costs the nodes of the
// groups it touches. Each history is summed the cheaper way, counted from
// its codes before the sum: the grid, or its paths (which grow with the
// occasions where the animal was not seen); both give the same value to
// rounding.
//
// An effect whose deviation counts as zero (1 + sigma == 1) is switched off:
// its level has the single node of the plain value with weight sqrt(pi),
// which the final division by pi^(levels/2) takes back.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate.h"
#include "likelihood/multistate_random_effects.h"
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
  std::vector<double> cell_values;  // a row's given cells at each node of their levels, every interval
  std::vector<std::size_t> cell_node;  // the node of each cell's level in the current combination
  std::vector<unsigned char> seen;  // state code of each occasion after f (0 not seen, n + 1 unsampled)
  ms::Movements movements;
  state_chain::Chain chain;  // alive in each state
  // The path sum: the weights of each row's combinations; the node values
  // and weighted sums of every group along the path so far (survival of
  // each state, capture of each state, row of each state); one frame of new
  // node values per depth of the path.
  std::vector<std::vector<double>> row_weight;
  std::vector<const double*> values;
  std::vector<double> sums;
  std::vector<double> ones, frames;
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
    // Each given cell's value at each node of its own level, every interval:
    // a combination only picks them, so each is transformed once, not once
    // per combination of the row's other levels.
    std::size_t most_nodes = 1;
    for (int q = from; q < to; ++q)
      most_nodes = std::max(most_nodes, static_cast<std::size_t>(w.levels[static_cast<std::size_t>(w.row_levels[static_cast<std::size_t>(q)])].nodes));
    double* cell_at = ms::sized(w.cell_values, T * N * most_nodes).data();  // (interval, b, node)
    for (int i = f; i < call.l; ++i) {
      int q = to - 1;
      for (int b = n; b >= 1; --b) {
        if (!call.given(a, b, w)) continue;
        const double x = ms::real(call.pims(), call.parm, call.k.psi, a, b, call.g, f, i);
        double* v = cell_at + (static_cast<std::size_t>(i - f) * N + static_cast<std::size_t>(b - 1)) * most_nodes;
        if (!transition_effects) {
          v[0] = x;
          continue;
        }
        const Level& lv = w.levels[static_cast<std::size_t>(w.row_levels[static_cast<std::size_t>(q--)])];
        for (int node = 0; node < lv.nodes; ++node)
          v[node] = lv.off ? x : om::node_probability(x, lv.shift[static_cast<std::size_t>(node)]);
      }
    }
    // The node of each destination's level in the current combination (0
    // for a cell without a level of its own), counted on like an odometer
    // with the row's last level fastest.
    if (w.cell_node.size() < N) w.cell_node.resize(N);
    std::size_t* node_of = w.cell_node.data();
    std::fill(node_of, node_of + N, std::size_t{0});
    for (std::size_t cmb = 0; cmb < combos; ++cmb) {
      if (cmb > 0 && transition_effects) {
        int q = to - 1;
        for (int b = n; b >= 1; --b) {
          if (!call.given(a, b, w)) continue;
          const Level& lv = w.levels[static_cast<std::size_t>(w.row_levels[static_cast<std::size_t>(q--)])];
          std::size_t& node = node_of[b - 1];
          if (++node < static_cast<std::size_t>(lv.nodes)) break;
          node = 0;
        }
      }
      for (int i = f; i < call.l; ++i) {
        double* out = rows.data() + (cmb * T + static_cast<std::size_t>(i - f)) * N;
        const double* cells = cell_at + static_cast<std::size_t>(i - f) * N * most_nodes;
        for (int b = n; b >= 1; --b)
          out[b - 1] = call.given(a, b, w) ? cells[static_cast<std::size_t>(b - 1) * most_nodes + node_of[b - 1]] : 0.0;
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

// The sizes of the groups of levels of one call or one model: for each
// state the nodes of its survival level, of its capture level and the node
// combinations of its row of transitions; the grid's points.
struct GroupSizes {
  double points = 1.0;
  double survival = 1.0, capture = 1.0, row = 1.0;  // the largest of any state
};

// The steps of one history each way: a step of the grid is one interval at
// one point; a step of the path sum is one node value of one group updated
// at one visit. Paths branch into every state at an occasion where the
// animal was not seen and end in death only after its last sighting.
// The first interval after the animal's last sighting (0 when it is not
// seen after its release): a path may end in death only from there on.
std::size_t after_last_sighting(const unsigned char* seen, std::size_t T, int n) {
  std::size_t after = 0;
  for (std::size_t c = 0; c < T; ++c)
    if (seen[c] >= 1 && seen[c] <= n) after = c + 1;
  return after;
}

multistate_re_sum::Steps history_steps(const unsigned char* seen, std::size_t T, int n, const GroupSizes& sizes) {
  multistate_re_sum::Steps out;
  out.grid = sizes.points * static_cast<double>(T);
  const std::size_t after_last = after_last_sighting(seen, T, n);
  double alive = 1.0;  // paths alive at the start of the interval
  for (std::size_t c = 0; c < T; ++c) {
    if (c >= after_last) out.paths += alive * sizes.survival;
    alive *= seen[c] >= 1 && seen[c] <= n ? 1.0 : static_cast<double>(n);
    out.paths += alive * (sizes.survival + sizes.capture + sizes.row);
  }
  return out;
}

// The path sum of one call. Group numbers: survival of state a is a - 1,
// capture of state a is n + a - 1, the row of state a is 2n + a - 1.
class PathSum {
 public:
  PathSum(const Call& call, Work& w) : call_(call), w_(w), N_(static_cast<std::size_t>(call.n)), T_(call.steps()) {}

  double sum(int s0) {
    const std::size_t G = 3 * N_;
    set_row_weights();
    std::size_t largest = 1;
    for (std::size_t a = 0; a < N_; ++a)
      largest = std::max({largest, size(a), size(N_ + a), size(2 * N_ + a)});
    w_.ones.assign(largest, 1.0);
    frame_ = 3 * largest;
    ms::sized(w_.frames, frame_ * std::max<std::size_t>(T_, 1));
    w_.values.assign(G, w_.ones.data());
    w_.sums.resize(G);
    for (std::size_t g = 0; g < G; ++g) w_.sums[g] = weighted(g, w_.ones.data());
    after_last_sighting_ = after_last_sighting(w_.seen.data(), T_, call_.n);
    total_ = 0.0;
    visit(0, static_cast<std::size_t>(s0 - 1));
    return total_;
  }

 private:
  // Nodes (or combinations) of group g, and their weights.
  std::size_t size(std::size_t g) const {
    if (g < 2 * N_) return static_cast<std::size_t>(w_.levels[g].nodes);
    return w_.row_weight[g - 2 * N_].size();
  }
  const double* weights(std::size_t g) const {
    return g < 2 * N_ ? w_.levels[g].weight.data() : w_.row_weight[g - 2 * N_].data();
  }
  double weighted(std::size_t g, const double* v) const {
    const double* wt = weights(g);
    double s = 0.0;
    for (std::size_t k = 0, m = size(g); k < m; ++k) s += wt[k] * v[k];
    return s;
  }
  // The weight of each combination of a row's levels: the product of its
  // levels' weights, the last level fastest as the rows' tables are laid out.
  void set_row_weights() {
    if (w_.row_weight.size() < N_) w_.row_weight.resize(N_);
    for (std::size_t a = 0; a < N_; ++a) {
      std::vector<double>& rw = w_.row_weight[a];
      rw.assign(1, 1.0);
      for (int q = w_.row_first[a]; q < w_.row_first[a + 1]; ++q) {
        const Level& lv = w_.levels[static_cast<std::size_t>(w_.row_levels[static_cast<std::size_t>(q)])];
        const std::size_t before = rw.size(), L = static_cast<std::size_t>(lv.nodes);
        rw.resize(before * L);
        // In place from the end: combination i of the levels so far is read
        // before anything is written at or below its place.
        for (std::size_t i = before; i-- > 0;)
          for (std::size_t j = L; j-- > 0;) rw[i * L + j] = rw[i] * lv.weight[j];
      }
    }
  }
  double product_of_sums() const {
    double v = 1.0;
    for (double s : w_.sums) v *= s;
    return v;
  }
  // Group g takes the node values of the path so far times the factors at
  // (factor, stride); its new values go to out.
  void take(std::size_t g, const double* factor, std::size_t stride, bool complement, double* out) {
    const double* v = w_.values[g];
    const std::size_t m = size(g);
    if (complement)
      for (std::size_t k = 0; k < m; ++k) out[k] = v[k] * (1.0 - factor[k * stride]);
    else
      for (std::size_t k = 0; k < m; ++k) out[k] = v[k] * factor[k * stride];
    w_.values[g] = out;
    w_.sums[g] = weighted(g, out);
  }

  // Alive in state a (0-based) at the start of interval c.
  void visit(std::size_t c, std::size_t a) {
    if (c == T_) {
      total_ += product_of_sums();
      return;
    }
    double* frame = w_.frames.data() + c * frame_;
    const std::size_t sg = a, rg = 2 * N_ + a;
    const double* S = w_.surv[a].data() + c;  // node k at S[k * T]
    const double* kept_s = w_.values[sg];
    const double kept_s_sum = w_.sums[sg];
    // Death in this interval, after the last sighting: the dead show nothing.
    if (c >= after_last_sighting_) {
      take(sg, S, T_, true, frame);
      total_ += product_of_sums();
      w_.values[sg] = kept_s, w_.sums[sg] = kept_s_sum;
    }
    take(sg, S, T_, false, frame);
    const int code = w_.seen[c];
    const int rest = w_.movements.remainder[a];
    for (std::size_t b = 0; b < N_; ++b) {
      if (code >= 1 && code <= call_.n && b != static_cast<std::size_t>(code - 1)) continue;
      if (!call_.given(static_cast<int>(a) + 1, static_cast<int>(b) + 1, w_) && rest != static_cast<int>(b) + 1) continue;
      const std::size_t pg = N_ + b;
      const double* kept_r = w_.values[rg];
      const double kept_r_sum = w_.sums[rg];
      const double* kept_p = w_.values[pg];
      const double kept_p_sum = w_.sums[pg];
      take(rg, w_.rows[a].data() + c * N_ + b, T_ * N_, false, frame + frame_ / 3);
      if (code != call_.n + 1)
        take(pg, w_.capt[b].data() + c, T_, code == 0, frame + 2 * (frame_ / 3));
      visit(c + 1, b);
      w_.values[rg] = kept_r, w_.sums[rg] = kept_r_sum;
      w_.values[pg] = kept_p, w_.sums[pg] = kept_p_sum;
    }
    w_.values[sg] = kept_s, w_.sums[sg] = kept_s_sum;
  }

  const Call& call_;
  Work& w_;
  std::size_t N_, T_;
  std::size_t frame_ = 0, after_last_sighting_ = 0;
  double total_ = 0.0;
};

// The group sizes of a call, from its levels.
GroupSizes call_sizes(const Call& call, int D, const Work& w) {
  GroupSizes out;
  for (int d = 0; d < D; ++d) out.points *= w.levels[static_cast<std::size_t>(d)].nodes;
  const auto N = static_cast<std::size_t>(call.n);
  for (std::size_t a = 0; a < N; ++a) {
    out.survival = std::max<double>(out.survival, w.levels[a].nodes);
    out.capture = std::max<double>(out.capture, w.levels[N + a].nodes);
    double combos = 1.0;
    for (int q = w.row_first[a]; q < w.row_first[a + 1]; ++q)
      combos *= w.levels[static_cast<std::size_t>(w.row_levels[static_cast<std::size_t>(q)])].nodes;
    out.row = std::max(out.row, combos);
  }
  return out;
}

ChprobResult random_effects(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                            Slots k, multistate_re_sum::Sum method) {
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
  bool paths = method == multistate_re_sum::Sum::Paths;
  if (method == multistate_re_sum::Sum::Cheaper) {
    const auto steps = history_steps(w.seen.data(), call.steps(), n, call_sizes(call, D, w));
    paths = steps.paths < steps.grid;
  }
  const double sum = paths ? PathSum(call, w).sum(s0) : grid_sum(call, s0, D, w);
  return ms::result(sum / std::pow(om::sqrt_pi, D));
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

// The group sizes of group g of a model at the given nodes: a level the
// model fixes at zero has the one node of the plain value.
GroupSizes model_sizes(const model::Model& model, int n, int g, int nodes, Slots k) {
  GroupSizes out;
  auto level = [&](int parameter, int a, int b) {
    return ms::given(model.pims, parameter, a, b, g) && !fixed_at_zero(model, parameter, a, b, g) ? static_cast<double>(nodes) : 1.0;
  };
  for (int a = 1; a <= n; ++a) {
    const double s = level(k.sigma_s, a, 1), p = level(k.sigma_p, a, 1);
    double row = 1.0;
    if (k.sigma_psi != 0)
      for (int b = 1; b <= n; ++b)
        if (ms::given(model.pims, k.psi, a, b, g)) row *= level(k.sigma_psi, a, b);
    out.points *= s * p * row;
    out.survival = std::max(out.survival, s);
    out.capture = std::max(out.capture, p);
    out.row = std::max(out.row, row);
  }
  return out;
}

// The steps of one evaluation at the given nodes: every record in every
// group it is evaluated in, each summed the cheaper way.
std::int64_t model_steps(const input::DataSet& data, const model::Model& model, int nodes, Slots k) {
  const int n = data.nstrta;
  std::vector<unsigned char> seen;
  double total = 0.0;
  for (int g = 1; g <= data.ngrps; ++g) {
    const GroupSizes sizes = model_sizes(model, n, g, nodes, k);
    for (int i = 1; i <= data.nhist; ++i) {
      const auto& rec = data.encounters(i);
      const std::span<const Cell2> histry = rec.enc_hist.span();
      auto flag = [g](const auto& v) { return v.allocated() && g <= v.extent() && v(g) != 0.0f; };
      const int f = input::first1(data, histry);
      for (int lost = 0; lost <= 1; ++lost) {
        if (!flag(lost != 0 ? rec.lost_on_capture : rec.observed)) continue;
        const int l = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
        if (f < 1 || l <= f) continue;
        seen.resize(static_cast<std::size_t>(l - f));
        for (int j = f; j < l; ++j)
          seen[static_cast<std::size_t>(j - f)] = static_cast<unsigned char>(std::max(0, code_of(data, histry[static_cast<std::size_t>(j)][0], n)));
        const auto steps = history_steps(seen.data(), seen.size(), n, sizes);
        total += std::min(steps.grid, steps.paths);
      }
    }
  }
  return total >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(total);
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
  return random_effects(ctx, histry, igroup, lost, parm, two_effects, multistate_re_sum::Sum::Cheaper);
}

ChprobResult multistate_random_movement(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                        int lost, const double* parm) {
  return random_effects(ctx, histry, igroup, lost, parm, three_effects, multistate_re_sum::Sum::Cheaper);
}

namespace multistate_re_sum {

ChprobResult summed(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                    bool transition_effects, Sum method) {
  return random_effects(ctx, histry, igroup, lost, parm, transition_effects ? three_effects : two_effects, method);
}

}  // namespace multistate_re_sum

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

std::int64_t multistate_random_effects_steps(const input::DataSet& data, const model::Model& model, int nodes) {
  return model_steps(data, model, nodes, two_effects);
}
std::int64_t multistate_random_movement_steps(const input::DataSet& data, const model::Model& model, int nodes) {
  return model_steps(data, model, nodes, three_effects);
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
