// Barker multi-state design with state uncertainty: at each kind of
// encounter (live capture, live resighting, dead recovery) the state may be
// replaced by an event code of that kind, with probabilities from the
// state-assignment matrices of Delta, rho, rho' and b; an animal first
// captured with an event starts from the shares pi of that event. The
// probability of a history given its first capture and its recorded code,
// by the forward recursion over 2n + 1 states.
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

enum Slot { S = 1, Psi, P, R, Rp, Rr, Delta, Rho, Rhop, B, Pi };
using Code = bm::UncertainCode;

inline double value(const model::Pims& pims, int slot, int s, int g, int f, int j, const double* parm) {
  return parm[pims(slot, s, 1, g).pimrows(f).col(j) - 1];
}

// The observations of interval j from the second character of cell j (a)
// and the first of cell j + 1 (b), with the state-assignment matrices of the
// step (the matrix of recoveries is built here, where a recovery reads it).
// kp, kr, kd: the recorded-state columns of Delta, rho and b.
void observe(ChprobContext& ctx, bm::Work& w, const Code& a, const Code& b, int n, int ep, int er, int ed, int g, int f,
             int j, const double* parm) {
  bm::StepFactors& st = w.step;
  for (int l = 1; l <= n; ++l) st.left(l) = st.right(l) = st.dead(l) = 0.0;
  st.gone = 0.0;
  st.recovered = false;
  st.valid = true;
  const int kp = ep + 1, kr = er + 1, kd = ed + 1;
  if (a.kind == Code::dead || a.kind == Code::recovery_event) {
    bm::state_assignment(ctx, w.bpar, B, 2 * n + ep + er, ed, g, f, j, parm, "BPARMATRIX");
    if (a.kind == Code::dead) {
      const int t = a.index;
      st.dead(t) = w.bpar(t, kd) * value(ctx.model->pims, Rr, t, g, f, j, parm);
    } else {
      for (int l = 1; l <= n; ++l) st.dead(l) = w.bpar(l, a.index) * value(ctx.model->pims, Rr, l, g, f, j, parm);
    }
    st.recovered = true;
    return;
  }
  if (a.kind != Code::unseen && a.kind != Code::resighting_event && a.kind != Code::state) {
    st.valid = false;
    return;
  }
  const bool nothing_after = b.kind == Code::unseen || b.kind == Code::not_sampled;
  if (!nothing_after && b.kind != Code::capture_event && b.kind != Code::state) {
    st.valid = false;
    return;
  }
  for (int l = 1; l <= n; ++l) {
    if (a.kind == Code::state && l != a.index) continue;
    const double r = value(ctx.model->pims, R, l, g, f, j, parm);
    double dead = 0.0;
    if (a.kind == Code::unseen) {
      st.left(l) = 1.0 - r;
      dead = (1.0 - value(ctx.model->pims, Rp, l, g, f, j, parm)) * (1.0 - value(ctx.model->pims, Rr, l, g, f, j, parm));
    } else {
      const int e = a.kind == Code::state ? kr : a.index;
      st.left(l) = w.rho(l, e) * r;
      dead = (1.0 - value(ctx.model->pims, Rr, l, g, f, j, parm)) * value(ctx.model->pims, Rp, l, g, f, j, parm) * w.rhop(l, e);
    }
    if (nothing_after) st.dead(l) = dead;
  }
  if (nothing_after && a.kind == Code::unseen) st.gone = 1.0;
  for (int k = 1; k <= n; ++k) {
    switch (b.kind) {
      case Code::unseen: st.right(k) = 1.0 - value(ctx.model->pims, P, k, g, f, j, parm); break;
      case Code::not_sampled: st.right(k) = 1.0; break;
      case Code::capture_event: st.right(k) = value(ctx.model->pims, P, k, g, f, j, parm) * w.delta(k, b.index); break;
      default:
        if (k == b.index) st.right(k) = value(ctx.model->pims, P, k, g, f, j, parm) * w.delta(k, kp);
        break;
    }
  }
}

}  // namespace

ChprobResult chprob179(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, T = data.noccas, g = igroup;
  const int ep = data.neventsp, er = data.neventsbr, ed = data.neventslr;
  const int f = input::first1(data, histry);
  // The data reader keeps out a history without a live capture and a first
  // capture in a code that is neither a state nor a capture event.
  if (f < 1) return bm::result_of(0.0);
  const char first_char = histry[static_cast<std::size_t>(f - 1)][0];
  const Code first = bm::classify_uncertain(data, first_char, n, ep, er, ed);
  if (first.kind != Code::state && first.kind != Code::capture_event) return bm::result_of(0.0);
  const int fststa = bm::code_of(data, first_char);

  bm::Work& w = bm::work(ctx);
  w.size(n, ep, er, ed);
  auto& pv = w.pivector;
  pv.fill(0.0);
  if (first.kind == Code::state) {
    pv(first.index) = 1.0;
  } else {
    // The shares of the states among animals first captured with this
    // event; an event whose code number lies beyond the PIMs has none given.
    bm::fill_row(
        ctx.penalty[1], &pv(1), 1, n, [&](int s) { return bm::given(ctx.model->pims, Pi, s, fststa, g); }, 1, f, parm, bm::floor_zero);
  }
  const int ieventp = 0;  // the column counter of DELTAMATRIX, before any step
  if (ctx.debug) {
    ctx.listing->sysout.write("Entering CHPROB179\n" + bm::history_text(histry) + "\n" +
                     ffmt::list("  FSTSTA = ", fststa, "  FSTCAP = ", f, "  IEVENTP =", ieventp) + "PIVECTOR\n");
    sm::real64_matrix(*ctx.listing, pv);
  }

  // Animals lost on capture leave the study at their last live capture.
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
    if (ctx.debug)
      ctx.listing->sysout.write(ffmt::list("DL=", std::string{dl1, dl2}, "   KSTRTA=", kstrta, "   LSTRTA=", lstrta));
    // Every step rebuilds what is recorded at captures (before the last
    // occasion) and at resightings.
    if (j < T) bm::state_assignment(ctx, w.delta, Delta, 2 * n, ep, g, f, j, parm, "DELTAMATRIX");
    bm::state_assignment(ctx, w.rho, Rho, 2 * n + ep, er, g, f, j, parm, "RHOMATRIX");
    bm::state_assignment(ctx, w.rhop, Rhop, 2 * n + ep, er, g, f, j, parm, "RHOPMATRIX");
    observe(ctx, w, bm::classify_uncertain(data, dl1, n, ep, er, ed), bm::classify_uncertain(data, dl2, n, ep, er, ed), n, ep, er,
            ed, g, f, j, parm);
    if (!w.step.valid) bm::write_code_error(*ctx.listing, histry, dl1, dl2, kstrta, lstrta, j);
    if (ctx.debug) bm::debug_pvector(*ctx.listing, histry, dl1, dl2, w.step, n);
    bm::forward_step(pv, w.s, w.psi, w.step, w.scratch, n);
    if (ctx.debug) {
      ctx.listing->sysout.write("PIVECTOR\n");
      sm::real64_matrix(*ctx.listing, pv);
    }
    if (w.step.recovered) break;
  }
  double p = 0.0;
  for (int q = 1; q <= 2 * n + 1; ++q) p += pv(q);
  return bm::result_of(p);
}

int chprob179_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  return bm::uncertain_reads(ctx, histry, igroup, lost, reals, false);
}
