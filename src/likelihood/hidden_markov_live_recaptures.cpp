// Hidden Markov multi-state live recaptures: at each detection either the
// animal's state or one of E event codes is recorded, with the probabilities
// of Delta given the true state. The probability of a history given its
// first detection, by the forward recursion over n live states and the dead
// state; survival is raised to the length of each interval.
#include <cmath>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "likelihood/barker_multistate.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
namespace bm = barker_ms;

namespace {

enum Slot { S = 1, P, Psi, Pi, Delta };

inline double value(const model::Pims& pims, int slot, int s, int g, int f, int j, const double* parm) {
  return parm[pims(slot, s, 1, g).pimrows(f).col(j) - 1];
}

// The work space of one thread: the forward vector over n + 1 states, the
// transitions, survival, the record probabilities and the detection row.
struct Work {
  FArray<double, 1> cum, next, sigma, detect;
  FArray<double, 2> psi, delta;
  void size(int n, int e) {
    auto one = [](FArray<double, 1>& a, int m) {
      if (!a.allocated() || a.extent() != m) a.allocate(m);
    };
    auto two = [](FArray<double, 2>& a, int r, int c) {
      if (!a.allocated() || a.extent(1) != r || a.extent(2) != c) a.allocate(r, c);
    };
    one(cum, n + 1);
    one(next, n + 1);
    one(sigma, n);
    one(detect, n + 1);
    two(psi, n, n);
    two(delta, n, e + 1);
  }
};

Work& work(ChprobContext& ctx) { return ctx.work.get<Work>(); }

// The dense matrices of a step, for the debug lines.
void debug_step(base::Listing& listing, const Work& w, int n, bool detected) {
  FArray<double, 2> phi(n + 1, n + 1), pmatrix(n + 1, n + 1);
  phi(n + 1, n + 1) = 1.0;
  for (int k = 1; k <= n; ++k) {
    for (int l = 1; l <= n; ++l) phi(k, l) = w.sigma(k) * w.psi(k, l);
    phi(k, n + 1) = 1.0 - w.sigma(k);
  }
  for (int q = 1; q <= n + 1; ++q) pmatrix(q, q) = w.detect(q);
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

ChprobResult chprob178(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, E = data.nevents, T = data.noccas, g = igroup;
  const int f = input::first1(data, histry);
  // The data reader keeps out a history without a detection and a first
  // record that is neither a state nor an event.
  if (f < 1) return bm::result_of(0.0);
  const int c = bm::code_of(data, histry[static_cast<std::size_t>(f - 1)][0]);
  if (c < 1 || c > n + E) return bm::result_of(0.0);

  Work& w = work(ctx);
  w.size(n, E);
  w.cum.fill(0.0);
  if (c <= n) {
    w.cum(c) = 1.0;
  } else {
    bm::fill_row(
        ctx.penalty[1], &w.cum(1), 1, n, [&](int s) { return bm::given(ctx.model->pims, Pi, s, c, g); }, 1, f, parm, bm::floor_zero);
  }

  // Animals lost on capture leave the study at their last encounter.
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T - 1;
  for (int j = f; j <= last; ++j) {
    if (n == 1)
      w.psi(1, 1) = 1.0;
    else
      bm::transitions(ctx, w.psi, Psi, g, f, j, parm, bm::floor_zero);
    const double t = static_cast<double>(data.timint(j));
    for (int k = 1; k <= n; ++k) {
      const double s = value(ctx.model->pims, S, k, g, f, j, parm);
      w.sigma(k) = t == 1.0 ? s : std::pow(s, t);
    }
    for (int s = 1; s <= n; ++s)
      bm::fill_row(
          ctx.penalty[1], &w.delta(s, 1), n, E + 1,
          [&](int e) { return e <= E ? bm::given(ctx.model->pims, Delta, n + e, s, g) : bm::given(ctx.model->pims, Delta, s, s, g); }, f, j, parm,
          bm::floor_zero);
    // What the first character of cell j + 1 says of each state.
    const char a = histry[static_cast<std::size_t>(j)][0];
    bool detected = false;
    if (a == '.') {
      for (int q = 1; q <= n + 1; ++q) w.detect(q) = 1.0;
    } else if (a == '0') {
      for (int s = 1; s <= n; ++s) w.detect(s) = 1.0 - value(ctx.model->pims, P, s, g, f, j, parm);
      w.detect(n + 1) = 1.0;
    } else {
      detected = true;
      w.detect.fill(0.0);
      const int code = bm::code_of(data, a);
      if (code >= 1 && code <= n) {
        w.detect(code) = w.delta(code, E + 1) * value(ctx.model->pims, P, code, g, f, j, parm);
      } else if (code > n && code <= n + E) {
        for (int s = 1; s <= n; ++s) w.detect(s) = w.delta(s, code - n) * value(ctx.model->pims, P, s, g, f, j, parm);
      }
    }
    if (ctx.debug) debug_step(*ctx.listing, w, n, detected);
    // cum * PHI, then times the detection row.
    for (int l = 1; l <= n; ++l) {
      double sum = 0.0;
      for (int k = 1; k <= n; ++k) sum += w.cum(k) * (w.sigma(k) * w.psi(k, l));
      w.next(l) = sum * w.detect(l);
    }
    double dead = 0.0;
    for (int k = 1; k <= n; ++k) dead += w.cum(k) * (1.0 - w.sigma(k));
    dead += w.cum(n + 1);
    w.next(n + 1) = dead * w.detect(n + 1);
    for (int q = 1; q <= n + 1; ++q) w.cum(q) = w.next(q);
  }
  double p = 0.0;
  for (int q = 1; q <= n + 1; ++q) p += w.cum(q);
  return bm::result_of(p);
}

// The reals of steps f .. last: survival and detection of every state,
// transitions and record probabilities where the model gives them, and the
// shares of the states of a first record that is an event.
int chprob178_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, E = data.nevents, T = data.noccas, g = igroup;
  const int f = input::first1(data, histry);
  if (f < 1) return 0;
  bm::ReadsList list{reals};
  const int c = bm::code_of(data, histry[static_cast<std::size_t>(f - 1)][0]);
  if (c > n && c <= n + E)
    for (int s = 1; s <= n; ++s)
      if (const Pim* q = bm::given(ctx.model->pims, Pi, s, c, g)) list.row(*q, 1, f, f);
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T - 1;
  for (int slot : {S, P})
    for (int s = 1; s <= n; ++s) list.row(ctx.model->pims(slot, s, 1, g), f, f, last);
  if (n > 1)
    for (int l = 1; l <= n; ++l)
      for (int k = 1; k <= n; ++k)
        if (const Pim* q = bm::given(ctx.model->pims, Psi, l, k, g)) list.row(*q, f, f, last);
  for (int s = 1; s <= n; ++s) {
    for (int e = 1; e <= E; ++e)
      if (const Pim* q = bm::given(ctx.model->pims, Delta, n + e, s, g)) list.row(*q, f, f, last);
    if (const Pim* q = bm::given(ctx.model->pims, Delta, s, s, g)) list.row(*q, f, f, last);
  }
  return list.count;
}
