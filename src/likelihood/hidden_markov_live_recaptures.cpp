// Hidden Markov multi-state live recaptures: at each detection either the
// animal's state or one of E event codes is recorded, with the probabilities
// of Delta given the true state. The probability of a history given its
// first detection, by a state chain over n live states and the dead state;
// survival is raised to the length of each interval.
#include <algorithm>
#include <cmath>

#include "base/listing.h"
#include "base/matrix_print.h"
#include "likelihood/barker_multistate.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/state_chain.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace bm = barker_ms;

namespace {

enum Slot { S = 1, P, Psi, Pi, Delta };

// The work space of one thread: the chain over n + 1 states, the
// transitions, survival and the record probabilities of a step.
struct Work {
  state_chain::Chain chain;  // alive in each state, then dead
  FArray<double, 1> sigma;
  FArray<double, 2> psi, delta;
  void size(int n, int e) {
    bm::fit(sigma, n);
    bm::fit(psi, n, n);
    bm::fit(delta, n, e + 1);
  }
};

// The dense matrices of a step, for the debug lines.
void debug_step(base::Listing& listing, const Work& w, const double* detect, int n, bool detected) {
  FArray<double, 2> phi(n + 1, n + 1), pmatrix(n + 1, n + 1);
  phi(n + 1, n + 1) = 1.0;
  for (int k = 1; k <= n; ++k) {
    for (int l = 1; l <= n; ++l) phi(k, l) = w.sigma(k) * w.psi(k, l);
    phi(k, n + 1) = 1.0 - w.sigma(k);
  }
  for (int q = 1; q <= n + 1; ++q) pmatrix(q, q) = detect[q - 1];
  listing.sysout.write("PSIMATRIX\n");
  sm::real64_matrix(listing, w.psi);
  listing.sysout.write("PHI\n");
  sm::real64_matrix(listing, phi);
  listing.sysout.write("DELTAMATRIX\n");
  sm::real64_matrix(listing, w.delta);
  if (detected) {
    listing.sysout.write("PMATRIX\n");
    sm::real64_matrix(listing, pmatrix);
  }
}

}  // namespace

ChprobResult hidden_markov(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                           const double* parm) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.nstrta, E = data.nevents, T = data.noccas, g = igroup;
  const int f = input::first1(data, histry);
  // The data reader keeps out a history without a detection and a first
  // record that is neither a state nor an event.
  if (f < 1) return state_chain::result(0.0);
  const int c = bm::code_of(data, histry[static_cast<std::size_t>(f - 1)][0]);
  if (c < 1 || c > n + E) return state_chain::result(0.0);

  Work& w = ctx.work.get<Work>();
  w.size(n, E);
  state_chain::Chain& chain = w.chain;
  chain.start(n + 1);
  if (c <= n) {
    chain.unit(c);
  } else {
    bm::fill_row(
        ctx.penalty[1], chain.row(), 1, n, [&](int s) { return bm::given(pims, Pi, s, c, g); }, 1, f, parm,
        bm::floor_zero);
  }

  // Animals lost on capture leave the study at their last encounter.
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T - 1;
  for (int j = f; j <= last; ++j) {
    auto value = [&](int slot, int s) { return bm::real_of(pims(slot, s, 1, g), f, j, parm); };
    if (n == 1)
      w.psi(1, 1) = 1.0;
    else
      bm::transitions(ctx, w.psi, Psi, g, f, j, parm, bm::floor_zero);
    const double t = static_cast<double>(data.timint(j));
    for (int k = 1; k <= n; ++k) {
      const double s = value(S, k);
      w.sigma(k) = t == 1.0 ? s : std::pow(s, t);
    }
    for (int s = 1; s <= n; ++s)
      bm::fill_row(
          ctx.penalty[1], &w.delta(s, 1), n, E + 1,
          [&](int e) { return e <= E ? bm::given(pims, Delta, n + e, s, g) : bm::given(pims, Delta, s, s, g); }, f, j,
          parm, bm::floor_zero);
    // PHI: survival times movement, death; the dead stay dead. The cells
    // written are the same at every step.
    for (int k = 1; k <= n; ++k) {
      double* t = chain.transition_row(k);
      for (int l = 1; l <= n; ++l) t[l - 1] = w.sigma(k) * w.psi(k, l);
      t[n] = 1.0 - w.sigma(k);
    }
    chain.transition(n + 1, n + 1) = 1.0;
    // What the first character of cell j + 1 says of each state.
    const char a = histry[static_cast<std::size_t>(j)][0];
    double* detect = chain.diagonal();
    bool detected = false;
    if (a == '0') {
      for (int s = 1; s <= n; ++s) detect[s - 1] = 1.0 - value(P, s);
    } else if (a != '.') {
      detected = true;
      std::fill_n(detect, n + 1, 0.0);
      const int code = bm::code_of(data, a);
      if (code >= 1 && code <= n) {
        detect[code - 1] = w.delta(code, E + 1) * value(P, code);
      } else if (code > n && code <= n + E) {
        for (int s = 1; s <= n; ++s) detect[s - 1] = w.delta(s, code - n) * value(P, s);
      }
    }
    if (ctx.debug) debug_step(*ctx.listing, w, detect, n, detected);
    chain.advance_live(n, 0, detect);
  }
  return state_chain::result(chain.total());
}

// The reals of steps f .. last: survival and detection of every state,
// transitions and record probabilities where the model gives them, and the
// shares of the states of a first record that is an event.
int hidden_markov_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                        std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.nstrta, E = data.nevents, T = data.noccas, g = igroup;
  const int f = input::first1(data, histry);
  if (f < 1) return 0;
  state_chain::Reads list{reals};
  const int c = bm::code_of(data, histry[static_cast<std::size_t>(f - 1)][0]);
  if (c > n && c <= n + E)
    for (int s = 1; s <= n; ++s)
      if (const Pim* q = bm::given(pims, Pi, s, c, g)) list.row(*q, 1, f, f);
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T - 1;
  for (int slot : {S, P})
    for (int s = 1; s <= n; ++s) list.row(pims(slot, s, 1, g), f, f, last);
  if (n > 1)
    for (int l = 1; l <= n; ++l)
      for (int k = 1; k <= n; ++k)
        if (const Pim* q = bm::given(pims, Psi, l, k, g)) list.row(*q, f, f, last);
  for (int s = 1; s <= n; ++s) {
    for (int e = 1; e <= E; ++e)
      if (const Pim* q = bm::given(pims, Delta, n + e, s, g)) list.row(*q, f, f, last);
    if (const Pim* q = bm::given(pims, Delta, s, s, g)) list.row(*q, f, f, last);
  }
  return list.count;
}
