// What the multi-state Barker and hidden-Markov routines share, and the
// driver of the Barker designs.
#include "likelihood/barker_multistate.h"

#include <algorithm>
#include <vector>

#include "base/listing.h"
#include "base/matrix_print.h"
#include "input/data_set.h"

namespace sm = status_module;

namespace barker_ms {

const Pim* given(const model::Pims& pims, int slot, int a, int b, int g) {
  const auto& p = pims;
  if (slot < p.lbound(1) || slot > p.ubound(1) || a < p.lbound(2) || a > p.ubound(2) || b < p.lbound(3) ||
      b > p.ubound(3) || g < p.lbound(4) || g > p.ubound(4))
    return nullptr;
  const Pim& pim = p(slot, a, b, g);
  return pim.nrows >= 1 ? &pim : nullptr;
}

void transitions(ChprobContext& ctx, FArray<double, 2>& psi, int slot, int g, int f, int j, const double* parm,
                 double floor) {
  const int n = psi.extent(1);
  for (int l = 1; l <= n; ++l)
    fill_row(
        ctx.penalty[1], &psi(l, 1), n, n, [&](int k) { return given(ctx.model->pims, slot, l, k, g); }, f, j, parm, floor);
}

void state_assignment(ChprobContext& ctx, FArray<double, 2>& m, int slot, int base, int events, int g, int f, int j,
                      const double* parm, std::string_view label) {
  const int n = m.extent(1);
  if (events == 0) {
    for (int s = 1; s <= n; ++s) m(s, 1) = 1.0;
    return;
  }
  for (int s = 1; s <= n; ++s)
    fill_row(
        ctx.penalty[1], &m(s, 1), n, events + 1,
        [&](int e) { return e <= events ? given(ctx.model->pims, slot, base + e, s, g) : given(ctx.model->pims, slot, s, s, g); }, f, j, parm,
        floor_zero);
  if (ctx.debug) {
    ctx.listing->sysout.write(std::string(label) + "\n");
    sm::real64_matrix(*ctx.listing, m);
  }
}

void Work::size(int states, int ep, int er, int ed) {
  n = states;
  fit(s, n);
  fit(step.left, n);
  fit(step.right, n);
  fit(step.dead, n);
  fit(psi, n, n);
  fit(records.delta, n, ep + 1);
  fit(records.rho, n, er + 1);
  fit(records.rhop, n, er + 1);
  fit(records.bpar, n, ed + 1);
}

Work& work(ChprobContext& ctx) { return ctx.work.get<Work>(); }

// ---- the codes of the designs with state uncertainty ---------------------------------

Code Uncertain::capture(const input::DataSet& data, char c) const {
  return classify_uncertain(data, c, data.nstrta, ep, er, ed);
}
Code Uncertain::encounter(const input::DataSet& data, char c) const {
  return classify_uncertain(data, c, data.nstrta, ep, er, ed);
}
int Uncertain::shares_column(const input::DataSet& data, char c) const { return code_of(data, c); }

// An event whose code number lies beyond the PIMs has no shares given; the
// first capture itself contributes no factor.
void Uncertain::shares(ChprobContext& ctx, state_chain::Chain& chain, int n, int column, int g, int f,
                       const double* parm) const {
  fill_row(
      ctx.penalty[1], chain.row(), 1, n, [&](int s) { return given(ctx.model->pims, Pi, s, column, g); }, 1, f, parm,
      floor_zero);
}

// Every step rebuilds what is recorded at captures (before the last
// occasion) and at resightings; the matrix of recoveries is built where a
// recovery reads it.
void Uncertain::records(ChprobContext& ctx, Records& r, const Step& st) const {
  const int n = st.n;
  if (st.j < st.T) state_assignment(ctx, r.delta, Delta, 2 * n, ep, st.g, st.f, st.j, st.parm, "DELTAMATRIX");
  state_assignment(ctx, r.rho, Rho, 2 * n + ep, er, st.g, st.f, st.j, st.parm, "RHOMATRIX");
  state_assignment(ctx, r.rhop, Rhop, 2 * n + ep, er, st.g, st.f, st.j, st.parm, "RHOPMATRIX");
  if (st.a.kind == Code::dead || st.a.kind == Code::recovery_event)
    state_assignment(ctx, r.bpar, B, 2 * n + ep + er, ed, st.g, st.f, st.j, st.parm, "BPARMATRIX");
}

double Uncertain::recorded(Encounter at, const Step&, const Records& r, int s, int e) const {
  const FArray<double, 2>& m = at == Encounter::capture      ? r.delta
                               : at == Encounter::resighting ? r.rho
                               : at == Encounter::recovery   ? r.bpar
                                                             : r.rhop;
  return m(s, e == 0 ? m.extent(2) : e);
}

// The PIMs of the events of a state-assignment matrix and of the recorded
// states, when it has events.
void Uncertain::record_reads(state_chain::Reads& list, const model::Pims& pims, int n, int g, int f, int last,
                             int before) const {
  auto assignment = [&](int slot, int base, int events, int to) {
    if (events == 0) return;
    for (int s = 1; s <= n; ++s) {
      for (int e = 1; e <= events; ++e)
        if (const Pim* q = given(pims, slot, base + e, s, g)) list.row(*q, f, f, to);
      if (const Pim* q = given(pims, slot, s, s, g)) list.row(*q, f, f, to);
    }
  };
  assignment(Delta, 2 * n, ep, before);
  assignment(Rho, 2 * n + ep, er, last);
  assignment(Rhop, 2 * n + ep, er, last);
  assignment(B, 2 * n + ep + er, ed, last);
}

// ---- transitions last -------------------------------------------------------------------

// The dense PHI of the step, from each state to each outcome: alive in l to
// alive in k (outcome (k - 1) n + l), to newly dead in l (n n + l), and the
// dead to the dead (the last).
void TransitionsLast::write_transitions(base::Listing& listing, const Work& w, int j) const {
  if (j != 1) return;
  write_psi(listing, w.psi);
  const int n = w.n, outcomes = n * n + n + 1;
  FArray<double, 2> phi(2 * n + 1, outcomes);
  for (int q = n + 1; q <= 2 * n + 1; ++q) phi(q, outcomes) = 1.0;
  for (int l = 1; l <= n; ++l) {
    for (int k = 1; k <= n; ++k) phi(l, (k - 1) * n + l) = w.s(l) * w.psi(l, k);
    phi(l, n * n + l) = 1.0 - w.s(l);
  }
  listing.sysout.write("PHI MATRIX\n");
  sm::real64_matrix(listing, phi);
}

// What is seen in the interval, of survivors (left) and of those that die
// (dead), in the state at its start; what is seen at the next occasion
// (right), in the state at its end.
Outcome TransitionsLast::observe(const Step& st, const Recording& codes, Work& w) const {
  StepFactors& f = w.step;
  const Records& r = w.records;
  const int n = st.n;
  for (int l = 1; l <= n; ++l) f.left(l) = f.right(l) = f.dead(l) = 0.0;
  f.gone = 0.0;
  const Code &a = st.a, &b = st.b;
  if (a.kind == Code::dead || a.kind == Code::recovery_event) {
    for (int l = 1; l <= n; ++l) f.dead(l) = recovery(st, codes, r, l);
    return {.valid = true, .recovered = true};
  }
  if (!fits_alive(st)) return {.valid = false};
  const bool nothing = nothing_after(st);
  for (int l = 1; l <= n; ++l) {
    if (a.kind == Code::state && l != a.index) continue;
    const double resighted = st.real(R, l);
    double dead = 0.0;
    if (a.kind == Code::unseen) {
      f.left(l) = 1.0 - resighted;
      dead = (1.0 - st.real(Rp, l)) * (1.0 - st.real(Rr, l));
    } else {
      // What was recorded: the event, or the state itself.
      const int e = a.kind == Code::state ? 0 : a.index;
      f.left(l) = codes.recorded(Encounter::resighting, st, r, l, e) * resighted;
      dead = (1.0 - st.real(Rr, l)) * st.real(Rp, l) * codes.recorded(Encounter::dead_resighting, st, r, l, e);
    }
    if (nothing) f.dead(l) = dead;
  }
  if (nothing && a.kind == Code::unseen) f.gone = 1.0;
  for (int k = 1; k <= n; ++k) {
    switch (b.kind) {
      case Code::unseen: f.right(k) = 1.0 - st.real(P, k); break;
      case Code::not_sampled: f.right(k) = 1.0; break;
      case Code::capture_event:
        f.right(k) = st.real(P, k) * codes.recorded(Encounter::capture, st, r, k, b.index);
        break;
      default:
        if (k == b.index) f.right(k) = st.real(P, k) * codes.recorded(Encounter::capture, st, r, k, 0);
        break;
    }
  }
  return {};
}

// The factors by outcome, in the order of the columns of PHI.
void TransitionsLast::write_observation(base::Listing& listing, std::span<const Cell2> histry, const Step& st,
                                        const Work& w) const {
  const int n = st.n;
  const StepFactors& f = w.step;
  std::vector<double> pv(static_cast<std::size_t>(n * n + n + 1), 0.0);
  for (int k = 1; k <= n; ++k)
    for (int l = 1; l <= n; ++l) pv[static_cast<std::size_t>((k - 1) * n + l - 1)] = f.left(l) * f.right(k);
  for (int l = 1; l <= n; ++l) pv[static_cast<std::size_t>(n * n + l - 1)] = f.dead(l);
  pv.back() = f.gone;
  write_pvector(listing, histry, st.dl1, st.dl2, pv);
}

// Alive in k from alive in l through survival s(l), transition psi(l, k)
// and the observations; newly dead in l through 1 - s(l); dead from newly
// dead and dead through the observations of the dead: the product of the
// row with PHI * PMATRIX * C. The cells written are the same at every step,
// the others stay at the 0 the chain started with.
void TransitionsLast::advance(Work& w) const {
  state_chain::Chain& chain = w.chain;
  const StepFactors& f = w.step;
  const int n = w.n;
  for (int l = 1; l <= n; ++l) {
    double* t = chain.transition_row(l);
    const double s = w.s(l), left = f.left(l);
    for (int k = 1; k <= n; ++k) t[k - 1] = (s * w.psi(l, k)) * (left * f.right(k));
    t[n + l - 1] = (1.0 - s) * f.dead(l);
  }
  for (int q = n + 1; q <= 2 * n + 1; ++q) chain.transition(q, 2 * n + 1) = f.gone;
  chain.advance_live(n);
}

// ---- the driver -----------------------------------------------------------------------

namespace {

// A row of the chain as an array, for the DEBUG lines.
FArray<double, 1> row_of(const state_chain::Chain& chain) {
  FArray<double, 1> v(chain.states());
  std::copy_n(chain.row(), chain.states(), &v(1));
  return v;
}

void write_first(base::Listing& listing, std::span<const Cell2> histry, const Recording& codes, int fststa, int f,
                 const state_chain::Chain& chain) {
  if (codes.routine.empty())
    listing.sysout.write(history_text(histry) + "\nPIVECTOR\n");
  else
    listing.sysout.write("Entering " + std::string(codes.routine) + "\n" + history_text(histry) + "\n" +
                         ffmt::list("  FSTSTA = ", fststa, "  FSTCAP = ", f, "  IEVENTP =", 0) + "PIVECTOR\n");
  sm::real64_matrix(listing, row_of(chain));
}

void write_row(base::Listing& listing, const Recording& codes, const state_chain::Chain& chain) {
  if (codes.routine.empty()) {
    const std::vector<double> v(chain.row(), chain.row() + chain.states());
    listing.sysout.write(ffmt::format("(a,49g14.7/(50g14.7))", "PIVECTOR MATRIX", v));
  } else {
    listing.sysout.write("PIVECTOR\n");
    sm::real64_matrix(listing, row_of(chain));
  }
}

// The code numbers the lines of a step give: of its encounter in the
// interval (KSTRTA), and of the capture code of the last step that read one
// before the last occasion (LSTRTA, 0 when none did). Worked out only for a
// line that is written.
struct StepNumbers {
  int kstrta, lstrta;
};
StepNumbers step_numbers(const input::DataSet& data, std::span<const Cell2> histry, const Step& st) {
  const int kstrta = code_of(data, st.dl1);
  if (st.j < st.T) return {kstrta, code_of(data, st.dl2)};
  return {kstrta, st.f < st.T ? code_of(data, histry[static_cast<std::size_t>(st.T - 1)][0]) : 0};
}

// The transitions and survival of step j: from the PIMs, but in the period
// after the last occasion of a design whose animals keep their state there.
void step_transitions(ChprobContext& ctx, Work& w, const Step& st, const Interval& order) {
  if (st.j < st.T || order.moves_after_last()) {
    transitions(ctx, w.psi, Psi, st.g, st.f, st.j, st.parm, floor_positive);
  } else {
    w.psi.fill(0.0);
    for (int l = 1; l <= st.n; ++l) w.psi(l, l) = 1.0;
  }
  for (int l = 1; l <= st.n; ++l) w.s(l) = st.real(S, l);
}

}  // namespace

ChprobResult probability(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, const double* parm,
                         const Recording& codes, const Interval& order) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, T = data.noccas, g = igroup;
  const int f = input::first1(data, histry);
  // The data reader keeps out a history without a live capture and a first
  // capture in a code that is neither a state nor a capture event.
  if (f < 1) return state_chain::result(0.0);
  const char first_char = histry[static_cast<std::size_t>(f - 1)][0];
  const Code first = codes.capture(data, first_char);
  if (first.kind != Code::state && first.kind != Code::capture_event) return state_chain::result(0.0);

  Work& w = work(ctx);
  w.size(n, codes.ep, codes.er, codes.ed);
  state_chain::Chain& chain = w.chain;
  chain.start(2 * n + 1);
  if (first.kind == Code::state)
    chain.unit(first.index);
  else
    codes.shares(ctx, chain, n, codes.shares_column(data, first_char), g, f, parm);
  if (ctx.debug) write_first(*ctx.listing, histry, codes, code_of(data, first_char), f, chain);

  const bool events = !codes.routine.empty();
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T;
  for (int j = f; j <= last; ++j) {
    Step st{.pims = ctx.model->pims, .parm = parm, .n = n, .T = T, .g = g, .f = f, .j = j};
    step_transitions(ctx, w, st, order);
    if (ctx.debug) order.write_transitions(*ctx.listing, w, j);
    st.dl1 = histry[static_cast<std::size_t>(j - 1)][1];
    st.dl2 = j < T ? histry[static_cast<std::size_t>(j)][0] : '.';
    st.a = codes.encounter(data, st.dl1);
    st.b = codes.capture(data, st.dl2);
    if (ctx.debug && events) {
      const StepNumbers c = step_numbers(data, histry, st);
      ctx.listing->sysout.write(
          ffmt::list("DL=", std::string{st.dl1, st.dl2}, "   KSTRTA=", c.kstrta, "   LSTRTA=", c.lstrta));
    }
    codes.records(ctx, w.records, st);
    const Outcome o = order.observe(st, codes, w);
    if (!o.valid) {
      const StepNumbers c = step_numbers(data, histry, st);
      write_code_error(*ctx.listing, histry, st.dl1, st.dl2, c.kstrta, c.lstrta, events ? j : 0);
    }
    if (ctx.debug) order.write_observation(*ctx.listing, histry, st, w);
    order.advance(w);
    if (ctx.debug) write_row(*ctx.listing, codes, chain);
    if (o.recovered) break;
  }
  return state_chain::result(chain.total());
}

int reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
          const Recording& codes, const Interval& order) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.nstrta, T = data.noccas, g = igroup;
  const int f = input::first1(data, histry);
  if (f < 1) return 0;
  state_chain::Reads list{reals};
  const char first_char = histry[static_cast<std::size_t>(f - 1)][0];
  if (codes.capture(data, first_char).kind == Code::capture_event)
    for (int s = 1; s <= n; ++s)
      if (const Pim* q = given(pims, Pi, s, codes.shares_column(data, first_char), g)) list.row(*q, 1, f, f);
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T;
  const int before = std::min(last, T - 1);
  for (int slot : {S, R, Rp, Rr})
    for (int s = 1; s <= n; ++s) list.row(pims(slot, s, 1, g), f, f, last);
  for (int s = 1; s <= n; ++s) list.row(pims(P, s, 1, g), f, f, before);
  for (int l = 1; l <= n; ++l)
    for (int k = 1; k <= n; ++k)
      if (const Pim* q = given(pims, Psi, l, k, g)) list.row(*q, f, f, order.moves_after_last() ? last : before);
  codes.record_reads(list, pims, n, g, f, last, before);
  return list.count;
}

// ---- listing lines -----------------------------------------------------------------------

std::string history_text(std::span<const Cell2> histry) {
  std::string h;
  h.reserve(2 * histry.size() + 1);
  for (const Cell2& c : histry) {
    h += c[0];
    h += c[1];
  }
  return h;
}

void write_code_error(base::Listing& listing, std::span<const Cell2> histry, char dl1, char dl2, int kstrta, int lstrta, int occasion) {
  const std::string dl{dl1, dl2};
  std::string lines = history_text(histry) + "\n";
  if (occasion > 0)
    lines += ffmt::list("Error DL=", dl, " KSTRTA=", kstrta, " LSTRTA=", lstrta, "IOCCAS=", occasion);
  else
    lines += ffmt::list("Error DL=", dl, " KSTRTA=", kstrta, " LSTRTA=", lstrta);
  listing.sysout.write(lines);
}

void write_psi(base::Listing& listing, const FArray<double, 2>& psi) {
  listing.sysout.write("PSIMATRIX MATRIX\n");
  sm::real64_matrix(listing, psi);
}

void write_pvector(base::Listing& listing, std::span<const Cell2> histry, char dl1, char dl2,
                   std::span<const double> factors) {
  const std::string dl{dl1, dl2};
  listing.sysout.write(history_text(histry) + "\n" + ffmt::format("(1x,'DL=',a,1x,'PVECTOR=',*(f6.3))", dl, factors));
}

}  // namespace barker_ms
