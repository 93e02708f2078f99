// Barker multi-state design: live captures at the occasions, live
// resightings and dead recoveries between them, the state recorded or not
// ("U", "u") at each kind of encounter. The probability of a history given
// its first live capture, by the forward recursion over 2n + 1 states.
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

// Parameter slots, in the data type's order.
enum Slot { S = 1, Psi, P, R, Rp, Rr, Delta, Rho, Rhop, B, Pi };

// The codes of this design: the n states, "U", the states in lower case
// (dead), "u", "0" and ".". "0", "." and "U" are taken by the character.
struct Code {
  enum Kind { invalid, unseen, not_sampled, unknown, state, dead, dead_unknown };
  Kind kind = invalid;
  int index = 0;
};
Code classify(const input::DataSet& data, char c, int n) {
  if (c == '0') return {Code::unseen, 0};
  if (c == '.') return {Code::not_sampled, 0};
  if (c == 'U') return {Code::unknown, 0};
  const int k = bm::code_of(data, c);
  if (k >= 1 && k <= n) return {Code::state, k};
  if (k >= n + 2 && k <= 2 * n + 1) return {Code::dead, k - n - 1};
  if (k == 2 * n + 2) return {Code::dead_unknown, 0};
  return {};
}

// The real of slot P for state s in step j of the cohort f.
inline double value(const model::Pims& pims, int slot, int s, int g, int f, int j, const double* parm) {
  return parm[pims(slot, s, 1, g).pimrows(f).col(j) - 1];
}

// The observations of interval j: the second character of cell j (dl1) and
// the first of cell j + 1 (dl2, "." after the last occasion).
void observe(const model::Pims& pims, bm::StepFactors& st, const Code& a, const Code& b, int n, int g, int f, int j, const double* parm) {
  for (int l = 1; l <= n; ++l) st.left(l) = st.right(l) = st.dead(l) = 0.0;
  st.gone = 0.0;
  st.recovered = false;
  st.valid = true;
  if (a.kind == Code::dead) {
    const int t = a.index;
    st.dead(t) = value(pims, Rr, t, g, f, j, parm) * value(pims, B, t, g, f, j, parm);
    st.recovered = true;
    return;
  }
  if (a.kind == Code::dead_unknown) {
    for (int l = 1; l <= n; ++l) st.dead(l) = (1.0 - value(pims, B, l, g, f, j, parm)) * value(pims, Rr, l, g, f, j, parm);
    st.recovered = true;
    return;
  }
  if (a.kind != Code::unseen && a.kind != Code::unknown && a.kind != Code::state) {
    st.valid = false;
    return;
  }
  const bool nothing_after = b.kind == Code::unseen || b.kind == Code::not_sampled;
  if (!nothing_after && b.kind != Code::unknown && b.kind != Code::state) {
    st.valid = false;
    return;
  }
  // What is seen in the interval: of survivors (left) and of those that die.
  for (int l = 1; l <= n; ++l) {
    if (a.kind == Code::state && l != a.index) continue;
    const double r = value(pims, R, l, g, f, j, parm);
    double dead = 0.0;
    if (a.kind == Code::unseen) {
      st.left(l) = 1.0 - r;
      dead = (1.0 - value(pims, Rp, l, g, f, j, parm)) * (1.0 - value(pims, Rr, l, g, f, j, parm));
    } else if (a.kind == Code::unknown) {
      st.left(l) = r * (1.0 - value(pims, Rho, l, g, f, j, parm));
      dead = (1.0 - value(pims, Rr, l, g, f, j, parm)) * value(pims, Rp, l, g, f, j, parm) * (1.0 - value(pims, Rhop, l, g, f, j, parm));
    } else {
      st.left(l) = r * value(pims, Rho, l, g, f, j, parm);
      dead = (1.0 - value(pims, Rr, l, g, f, j, parm)) * value(pims, Rp, l, g, f, j, parm) * value(pims, Rhop, l, g, f, j, parm);
    }
    if (nothing_after) st.dead(l) = dead;
  }
  if (nothing_after && a.kind == Code::unseen) st.gone = 1.0;
  // What is seen at the next occasion.
  for (int k = 1; k <= n; ++k) {
    switch (b.kind) {
      case Code::unseen: st.right(k) = 1.0 - value(pims, P, k, g, f, j, parm); break;
      case Code::not_sampled: st.right(k) = 1.0; break;
      case Code::unknown:
        st.right(k) = value(pims, P, k, g, f, j, parm) * (1.0 - value(pims, Delta, k, g, f, j, parm));
        break;
      default:
        if (k == b.index) st.right(k) = value(pims, P, k, g, f, j, parm) * value(pims, Delta, k, g, f, j, parm);
        break;
    }
  }
}

}  // namespace

ChprobResult chprob176(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, T = data.noccas, g = igroup;
  const int f = input::first1(data, histry);
  // The data reader keeps out a history without a live capture and a first
  // capture in a code that is neither a state nor "U".
  if (f < 1) return bm::result_of(0.0);
  const Code first = classify(data, histry[static_cast<std::size_t>(f - 1)][0], n);
  if (first.kind != Code::state && first.kind != Code::unknown) return bm::result_of(0.0);

  bm::Work& w = bm::work(ctx);
  w.size(n);
  auto& pv = w.pivector;
  pv.fill(0.0);
  if (first.kind == Code::state) {
    pv(first.index) = 1.0;
  } else {
    // The shares of the states among animals captured first without their
    // state, made to sum to 1.
    bm::fill_row(
        ctx.penalty[1], &pv(1), 1, n, [&](int s) { return bm::given(ctx.model->pims, Pi, s, 1, g); }, 1, f, parm, bm::floor_positive);
    double sum = 0.0;
    for (int q = 1; q <= 2 * n + 1; ++q) sum += pv(q);
    for (int q = 1; q <= 2 * n + 1; ++q) pv(q) /= sum;
  }
  if (ctx.debug) {
    ctx.listing->sysout.write(bm::history_text(histry) + "\nPIVECTOR\n");
    sm::real64_matrix(*ctx.listing, pv);
  }

  // Animals lost on capture leave the study at their last live capture: the
  // last step is the one that ends there.
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T;
  int kstrta = 0, lstrta = 0;
  for (int j = f; j <= last; ++j) {
    if (j < T) {
      bm::transitions(ctx, w.psi, Psi, g, f, j, parm, bm::floor_positive);
    } else {
      w.psi.fill(0.0);
      for (int l = 1; l <= n; ++l) w.psi(l, l) = 1.0;
    }
    for (int l = 1; l <= n; ++l) w.s(l) = value(ctx.model->pims, S, l, g, f, j, parm);
    if (ctx.debug && j == 1) {
      ctx.listing->sysout.write("PSIMATRIX MATRIX\n");
      sm::real64_matrix(*ctx.listing, w.psi);
      bm::debug_phi(*ctx.listing, w.s, w.psi, n);
    }
    const char dl1 = histry[static_cast<std::size_t>(j - 1)][1];
    const char dl2 = j < T ? histry[static_cast<std::size_t>(j)][0] : '.';
    kstrta = bm::code_of(data, dl1);
    if (j < T) lstrta = bm::code_of(data, dl2);
    observe(ctx.model->pims, w.step, classify(data, dl1, n), classify(data, dl2, n), n, g, f, j, parm);
    if (!w.step.valid) bm::write_code_error(*ctx.listing, histry, dl1, dl2, kstrta, lstrta, 0);
    if (ctx.debug) bm::debug_pvector(*ctx.listing, histry, dl1, dl2, w.step, n);
    bm::forward_step(pv, w.s, w.psi, w.step, w.scratch, n);
    if (ctx.debug) {
      std::vector<double> v(pv.begin(), pv.end());
      ctx.listing->sysout.write(ffmt::format("(a,49g14.7/(50g14.7))", "PIVECTOR MATRIX", v));
    }
    if (w.step.recovered) break;
  }
  double p = 0.0;
  for (int q = 1; q <= 2 * n + 1; ++q) p += pv(q);
  return bm::result_of(p);
}

// The reals of the steps f .. last of the cohort f: survival, resighting,
// recovery and what is recorded of them in every step, transitions, capture
// and its record before the last occasion, and the shares of the states when
// the first capture has no state.
int chprob176_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, T = data.noccas, g = igroup;
  const int f = input::first1(data, histry);
  if (f < 1) return 0;
  bm::ReadsList list{reals};
  if (histry[static_cast<std::size_t>(f - 1)][0] == 'U')
    for (int s = 1; s <= n; ++s)
      if (const Pim* q = bm::given(ctx.model->pims, Pi, s, 1, g)) list.row(*q, 1, f, f);
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T;
  const int before = std::min(last, T - 1);
  for (int slot : {S, R, Rp, Rr, Rho, Rhop, B})
    for (int s = 1; s <= n; ++s) list.row(ctx.model->pims(slot, s, 1, g), f, f, last);
  for (int slot : {P, Delta})
    for (int s = 1; s <= n; ++s) list.row(ctx.model->pims(slot, s, 1, g), f, f, before);
  for (int l = 1; l <= n; ++l)
    for (int k = 1; k <= n; ++k)
      if (const Pim* q = bm::given(ctx.model->pims, Psi, l, k, g)) list.row(*q, f, f, before);
  return list.count;
}
