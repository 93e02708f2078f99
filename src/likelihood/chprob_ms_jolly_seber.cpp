// Multi-state Jolly-Seber likelihoods, plain and hidden-Markov: the
// probability of a history is conditional on at least one capture at the
// occasions it covers. The model (ms_jolly_seber_model.h) carries the rows
// of the chain through each step state by state: entry of the
// not-yet-entered, then survival and movement of the live; then what the
// occasion's cell says of each state, as a diagonal.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/fortran_format.h"
#include "base/units.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "input/data_set.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/ms_jolly_seber_model.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using namespace ms_jolly_seber;

Work& work(ChprobContext& ctx) { return ctx.work.get<Work>(); }

// ---- the debug dump: the dense matrices of each step ----------------------------

void line(base::Listing& listing, const std::string& text) { listing.sysout.write(" " + text + "\n"); }

FArray<double, 2> vector_matrix(const std::vector<double>& x, int first, int last) {
  FArray<double, 2> m(1, last - first + 1);
  for (int q = first; q <= last; ++q) m(1, q - first + 1) = x[static_cast<std::size_t>(q)];
  return m;
}

// The dense matrix of step i: row q the step from state q.
FArray<double, 2> step_matrix(const Model& M, int i) {
  FArray<double, 2> a(M.N, M.N);
  std::vector<double> x(static_cast<std::size_t>(M.N));
  for (int q = 1; q <= M.N; ++q) {
    std::fill(x.begin(), x.end(), 0.0);
    M.transition(i, q, 1.0, x.data());
    for (int c = 1; c <= M.N; ++c) a(q, c) = x[static_cast<std::size_t>(c - 1)];
  }
  return a;
}

// The dense matrix of a diagonal over the N states, state q at [q - 1];
// none is the identity.
FArray<double, 2> diagonal_matrix(const Model& M, const double* d) {
  FArray<double, 2> a(M.N, M.N);
  for (int q = 1; q <= M.N; ++q)
    for (int c = 1; c <= M.N; ++c) a(q, c) = q != c ? 0.0 : d != nullptr ? d[q - 1] : 1.0;
  return a;
}

std::string general(double x) { return ffmt::format("(g14.7)", x); }

void dump_start(base::Listing& listing, const Model& M, std::span<const Cell2> histry, int ihist) {
  std::string cells;
  for (const Cell2& c : histry) cells += c[0];
  listing.sysout.write("\n");
  line(listing, "****** IHIST = " + std::to_string(ihist) + " with history " + cells);
  line(listing, "n0 vector");
  sm::real64_matrix(listing, vector_matrix(M.w->n0, 1, M.nS));
  line(listing, "PENT (beta) matrix");
  FArray<double, 2> pent(Bounds(0, M.K - 1), Bounds(1, M.nS));
  for (int j = 0; j < M.K; ++j)
    for (int s = 1; s <= M.nS; ++s) pent(j, s) = M.pent(j, s);
  sm::real64_matrix(listing, pent);
  if (M.K < 2) return;
  FArray<double, 2> temp(M.K - 1, M.K - 1);
  for (int s = 1; s <= M.nS; ++s)
    for (int s2 = 1; s2 <= M.nS; ++s2) {
      line(listing, std::string("PSIMATRIX MATRIX for state ") + M.data_set->strata[static_cast<std::size_t>(s - 1)] + " to " +
           M.data_set->strata[static_cast<std::size_t>(s2 - 1)]);
      for (int r = 1; r <= M.K - 1; ++r)
        for (int c = 1; c <= M.K - 1; ++c) temp(r, c) = c >= r ? M.psi(r, c, s, s2) : 0.0;
      sm::real64_matrix(listing, temp);
    }
}

void dump_records(base::Listing& listing, const Model& M, int t) {
  line(listing, "DELTAMATRIX for occasion " + sm::adjustfmt(t));
  FArray<double, 3> d(M.nS, M.nS + M.nE, M.K);
  for (int s = 1; s <= M.nS; ++s)
    for (int e = 1; e <= M.nS + M.nE; ++e)
      for (int r = 1; r <= M.K; ++r) d(s, e, r) = r <= t ? M.delta(s, e, r) : 0.0;
  sm::real64_matrix(listing, d);
}

// The matrices of step i (into occasion t = i + 1, recorded as c; occasion
// i recorded as `before`) and p* so far; `d` holds N values.
void dump_step(base::Listing& listing, const Model& M, int i, char before, char c, double pstar, std::vector<double>& d) {
  const int t = i + 1;
  // The diagonal of an occasion's record; none for an occasion not sampled.
  auto diagonal = [&](int occasion, char code) -> const double* {
    if (code == '.') return nullptr;
    const Model::Record o = M.record(occasion, code);
    for (int q = 1; q <= M.N; ++q) d[static_cast<std::size_t>(q - 1)] = M.observed(o, q);
    return d.data();
  };
  if (i == 0) line(listing, "PSTAR for IOCCAS = 0 is " + general(pstar));
  line(listing, "PHI MATRIX for IOCCAS = " + std::to_string(i));
  sm::real64_matrix(listing, step_matrix(M, i));
  if (M.hidden) dump_records(listing, M, t);
  line(listing, std::string("P MATRIX for EH = '") + c + "' IOCCAS+1 = " + std::to_string(t));
  sm::real64_matrix(listing, diagonal_matrix(M, diagonal(t, c)));
  if (i < 1) return;
  line(listing, "PSTAR D(p^nocapture) MATRIX IOCCAS = " + std::to_string(i));
  sm::real64_matrix(listing, diagonal_matrix(M, diagonal(i, before == '.' ? '.' : '0')));
  // The capture of each live state; none where the occasion was not sampled.
  line(listing, "PSTAR D(p^event) MATRIX IOCCAS + 1 = " + std::to_string(t));
  for (int q = 1; q <= M.N; ++q) {
    int s = 0, r = 0;
    d[static_cast<std::size_t>(q - 1)] = c != '.' && M.live(q, t, s, r) ? M.capture(s, r, t) : 0.0;
  }
  sm::real64_matrix(listing, diagonal_matrix(M, d.data()));
  line(listing, "PSTAR for IOCCAS = " + std::to_string(i) + " is " + general(pstar));
}

ChprobResult jolly_seber(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost,
                         const double* parm, bool hidden) {
  const input::DataSet& data = *ctx.data;
  Model M{data.nstrta, data.noccas, hidden ? data.nevents : 0, 0, igroup, hidden, parm, &work(ctx), &ctx.penalty[1],
          ctx.model->pent_first != 0, &data, &ctx.model->pims};
  M.N = M.nS * (M.K + 1) + 1;
  M.w->size(M.nS, M.K, M.nS + M.nE);
  const int l = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);

  M.shares();
  M.entries();
  M.movements();
  // The dump of one history goes out whole: no other thread writes between
  // its lines.
  std::unique_lock<std::recursive_mutex> dumping;
  const bool dump = ctx.debug;
  if (dump) {
    dumping = std::unique_lock<std::recursive_mutex>(ctx.listing->lock());
    dump_start(*ctx.listing, M, histry, ihist);
  }
  // A history with no occasion to evaluate has no probability of its own.
  if (l < 1) {
    ctx.latch.warn_once(*ctx.listing, "A multi-state Jolly-Seber history with no sampled occasion was given probability 0.");
    return state_chain::result(0.0);
  }

  // Row 0 the history; row 1 not captured yet, for p*, the chance of a
  // first capture at each occasion up to l (an occasion not sampled for
  // this animal is no chance of capture).
  state_chain::Chain& chain = M.w->chain;
  M.begin(chain, 2);
  double pstar = 0.0;
  std::vector<double> dumped(dump ? static_cast<std::size_t>(M.N) : 0);
  for (int i = 0; i < l; ++i) {
    const int t = i + 1;
    const char c = histry[static_cast<std::size_t>(t - 1)][0];
    if (M.hidden) M.records(t);
    M.survivals(i);
    M.step(chain, i, 1);
    if (c == '.') {
      M.step(chain, i, 0);
    } else {
      pstar += M.first_capture(chain.row(1), t);
      M.step(chain, i, 0, M.record(t, c));
    }
    if (dump) dump_step(*ctx.listing, M, i, i >= 1 ? histry[static_cast<std::size_t>(i - 1)][0] : '.', c, pstar, dumped);
  }
  const double p = chain.total(0);
  if (!(pstar > 0.0)) {
    ctx.latch.warn_once(*ctx.listing,
        "The probability of capturing a multi-state Jolly-Seber animal at least once was 0; its history was given "
        "probability 0.");
    return state_chain::result(0.0);
  }
  return state_chain::result(p / pstar);
}

// The reals of jolly_seber for a record, by the same walk over its cells.
// The shares, entries and movements are made whole for every record, and a
// negative remainder among them charges the record's penalty, so all of
// them are listed even where the chain never reaches a row; the survival,
// capture and recording of an occasion only up to the last one the record
// evaluates, capture only where the occasion was sampled.
int jolly_seber_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                      std::span<int> reals, bool hidden) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int nS = data.nstrta, K = data.noccas, nE = hidden ? data.nevents : 0, g = igroup;
  state_chain::Reads list{reals};
  if (nS > 1) list.row(pims(Pi, 1, 1, g), 1, 1, nS - 1);
  if (K > 1)
    for (int s = 1; s <= nS; ++s) list.row(pims(Pent, s, 1, g), 1, 1, K - 1);
  for (int s = 1; s <= nS; ++s)
    for (int s2 = 1; s2 <= nS; ++s2)
      if (const Pim* q = bm::given(pims, Psi, s, s2, g))
        for (int r = 1; r <= K - 1; ++r) list.row(*q, r, r, K - 1);
  const int l = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  for (int t = 1; t <= l; ++t) {
    if (hidden)
      for (int s = 1; s <= nS; ++s) {
        auto recorded = [&](int e) {
          if (const Pim* q = bm::given(pims, Delta, e, s, g))
            for (int r = 1; r <= t; ++r) list.row(*q, r, t, t);
        };
        for (int e = nS + 1; e <= nS + nE; ++e) recorded(e);
        recorded(s);
      }
    // Step t - 1 into occasion t: survival of every cohort entered by t - 1.
    if (t >= 2)
      for (int s = 1; s <= nS; ++s)
        for (int r = 1; r <= t - 1; ++r) list.row(pims(S, s, 1, g), r, t - 1, t - 1);
    if (histry[static_cast<std::size_t>(t - 1)][0] != '.')
      for (int s = 1; s <= nS; ++s)
        for (int r = 1; r <= t; ++r) list.row(pims(P, s, 1, g), r, t, t);
  }
  return list.count;
}

}  // namespace

int multistate_jolly_seber_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                 std::span<int> reals) {
  return jolly_seber_reads(ctx, histry, igroup, lost, reals, false);
}

int hidden_markov_jolly_seber_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                    std::span<int> reals) {
  return jolly_seber_reads(ctx, histry, igroup, lost, reals, true);
}

ChprobResult multistate_jolly_seber(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup, int lost,
                                    const double* parm) {
  return jolly_seber(ctx, histry, ihist, igroup, lost, parm, false);
}

ChprobResult hidden_markov_jolly_seber(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int igroup,
                                       int lost, const double* parm) {
  return jolly_seber(ctx, histry, ihist, igroup, lost, parm, true);
}
