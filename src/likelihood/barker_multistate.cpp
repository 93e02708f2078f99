// What the multi-state Barker and hidden-Markov routines share.
#include "likelihood/barker_multistate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "base/numeric_utilities.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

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

void Work::size(int n, int ep, int er, int ed) {
  auto one = [](FArray<double, 1>& a, int m) {
    if (!a.allocated() || a.extent() != m) a.allocate(m);
  };
  auto two = [](FArray<double, 2>& a, int r, int c) {
    if (!a.allocated() || a.extent(1) != r || a.extent(2) != c) a.allocate(r, c);
  };
  one(pivector, 2 * n + 1);
  one(scratch, 2 * n + 1);
  one(s, n);
  one(step.left, n);
  one(step.right, n);
  one(step.dead, n);
  two(psi, n, n);
  two(delta, n, ep + 1);
  two(rho, n, er + 1);
  two(rhop, n, er + 1);
  two(bpar, n, ed + 1);
}

Work& work(ChprobContext& ctx) { return ctx.work.get<Work>(); }

void forward_step(FArray<double, 1>& pivector, const FArray<double, 1>& s, const FArray<double, 2>& psi,
                  const StepFactors& f, FArray<double, 1>& scratch, int n) {
  for (int k = 1; k <= n; ++k) {
    double sum = 0.0;
    for (int l = 1; l <= n; ++l) sum += pivector(l) * ((s(l) * psi(l, k)) * (f.left(l) * f.right(k)));
    scratch(k) = sum;
  }
  for (int l = 1; l <= n; ++l) scratch(n + l) = pivector(l) * ((1.0 - s(l)) * f.dead(l));
  double dead = 0.0;
  for (int q = n + 1; q <= 2 * n + 1; ++q) dead += pivector(q) * f.gone;
  scratch(2 * n + 1) = dead;
  for (int q = 1; q <= 2 * n + 1; ++q) pivector(q) = scratch(q);
}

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

void debug_phi(base::Listing& listing, const FArray<double, 1>& s, const FArray<double, 2>& psi, int n) {
  const int outcomes = n * n + n + 1;
  FArray<double, 2> phi(2 * n + 1, outcomes);
  for (int q = n + 1; q <= 2 * n + 1; ++q) phi(q, outcomes) = 1.0;
  for (int l = 1; l <= n; ++l) {
    for (int k = 1; k <= n; ++k) phi(l, (k - 1) * n + l) = s(l) * psi(l, k);
    phi(l, n * n + l) = 1.0 - s(l);
  }
  listing.sysout.write("PHI MATRIX\n");
  sm::real64_matrix(listing, phi);
}

void debug_pvector(base::Listing& listing, std::span<const Cell2> histry, char dl1, char dl2, const StepFactors& f, int n) {
  std::vector<double> pv(static_cast<std::size_t>(n * n + n + 1), 0.0);
  if (f.valid) {
    for (int k = 1; k <= n; ++k)
      for (int l = 1; l <= n; ++l) pv[static_cast<std::size_t>((k - 1) * n + l - 1)] = f.left(l) * f.right(k);
    for (int l = 1; l <= n; ++l) pv[static_cast<std::size_t>(n * n + l - 1)] = f.dead(l);
    pv.back() = f.gone;
  }
  const std::string dl{dl1, dl2};
  listing.sysout.write(history_text(histry) + "\n" + ffmt::format("(1x,'DL=',a,1x,'PVECTOR=',*(f6.3))", dl, pv));
}

ChprobResult result_of(double p) { return {p, std::isnan(p) ? p : std::log(std::max(sm::minlog, p))}; }

int uncertain_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
                    bool transitions_to_last) {
  const input::DataSet& data = *ctx.data;
  enum Slot { S = 1, Psi, P, R, Rp, Rr, Delta, Rho, Rhop, B, Pi };
  const int n = data.nstrta, T = data.noccas, g = igroup;
  const int ep = data.neventsp, er = data.neventsbr, ed = data.neventslr;
  const int f = input::first1(data, histry);
  if (f < 1) return 0;
  ReadsList list{reals};
  const char first_char = histry[static_cast<std::size_t>(f - 1)][0];
  if (classify_uncertain(data, first_char, n, ep, er, ed).kind == UncertainCode::capture_event)
    for (int s = 1; s <= n; ++s)
      if (const Pim* q = given(ctx.model->pims, Pi, s, code_of(data, first_char), g)) list.row(*q, 1, f, f);
  const int last = lost != 0 ? input::last1(data, histry) - 1 : T;
  const int before = std::min(last, T - 1);
  for (int slot : {S, R, Rp, Rr})
    for (int s = 1; s <= n; ++s) list.row(ctx.model->pims(slot, s, 1, g), f, f, last);
  for (int s = 1; s <= n; ++s) list.row(ctx.model->pims(P, s, 1, g), f, f, before);
  for (int l = 1; l <= n; ++l)
    for (int k = 1; k <= n; ++k)
      if (const Pim* q = given(ctx.model->pims, Psi, l, k, g)) list.row(*q, f, f, transitions_to_last ? last : before);
  // The state-assignment matrices: the PIMs of their events and of the
  // recorded states, when they have events.
  auto assignment = [&](int slot, int base, int events, int to) {
    if (events == 0) return;
    for (int s = 1; s <= n; ++s) {
      for (int e = 1; e <= events; ++e)
        if (const Pim* q = given(ctx.model->pims, slot, base + e, s, g)) list.row(*q, f, f, to);
      if (const Pim* q = given(ctx.model->pims, slot, s, s, g)) list.row(*q, f, f, to);
    }
  };
  assignment(Delta, 2 * n, ep, before);
  assignment(Rho, 2 * n + ep, er, last);
  assignment(Rhop, 2 * n + ep, er, last);
  assignment(B, 2 * n + ep + er, ed, last);
  return list.count;
}

}  // namespace barker_ms
