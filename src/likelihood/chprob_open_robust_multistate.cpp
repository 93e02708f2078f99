// The open robust-design multi-state models: within each primary period an
// animal in one state enters at one of the secondary occasions (pent), stays
// from one occasion to the next with Phi of its entry's row or leaves for
// good, and is seen with p while present; between the periods it survives
// (S to the interval's length) and moves between the states (Psi).
//
// A history's probability is the product of
// - for every period with a sighting, the probability of its cells given at
//   least one sighting there (with state probabilities Omega: of its cells
//   and its state, the state weighted by Omega);
// - the chain from the first period with a sighting to the last, each later
//   period counting as seen in its state (p* of the period) or not seen
//   (1 - p*);
// - unless the animal was lost on capture, the chance of never being seen
//   again.
// Nothing before the first period with a sighting enters.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ms = multistate;

namespace {

// Where each parameter stands in the data type's list; omega is 0 where the
// data type has no state probabilities.
struct Layout {
  int S, Psi, omega, pent, Phi, p;
};
constexpr Layout plain{1, 2, 0, 3, 4, 5};
constexpr Layout with_state_probabilities{1, 2, 3, 4, 5, 6};

struct Work {
  ms::Movements movements;
  std::vector<double> pstarms;  // p*(s, j) at (j - 1) n + s - 1
  std::vector<int> cap;         // state seen in each period, 0 when none
  std::vector<double> tmajor;   // interval after each period
  std::vector<double> alphams;  // one period's n x n table per state
  std::vector<double> omega, psi, phi, dp, row, scratch;
};

std::size_t at(int a, int b, int n) { return static_cast<std::size_t>((a - 1) * n + (b - 1)); }

// row := row x m x diag(d) (n values, m n x n row by row); d may be null.
void times(double* row, const double* m, const double* d, int n, double* scratch) {
  for (int b = 1; b <= n; ++b) {
    double sum = 0.0;
    for (int a = 1; a <= n; ++a) sum += row[a - 1] * (d ? m[at(a, b, n)] * d[b - 1] : m[at(a, b, n)]);
    scratch[b - 1] = sum;
  }
  std::copy(scratch, scratch + n, row);
}

// What is left of a share after the others, `taken`: a remainder that comes
// out negative (1 plus it below 1) becomes exactly 0 and adds twice itself
// to the call's penalty, so shares pushed past 1 cost the fit instead of
// lifting the history's probability.
double rest_of(double& penalty, double taken) {
  const double r = 1.0 - taken;
  if (r + 1.0 < 1.0) {
    penalty += 2.0 * r;
    return 0.0;
  }
  return r;
}

void unit(double* row, int n, int a) {
  std::fill(row, row + n, 0.0);
  row[a - 1] = 1.0;
}

ChprobResult open_robust_multistate(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                    const double* parm, const Layout& k) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, g = igroup, noccas = data.noccas;
  // The periods of the one split made when the data were read.
  const int np = std::min(ctx.model->period_count, data.period_end.allocated() ? data.period_end.extent() : 0);
  if (n < 1 || np < 1) return ms::result(0.0);
  Work& w = ctx.work.get<Work>();
  const auto nn = static_cast<std::size_t>(n), pp = static_cast<std::size_t>(np);
  double* pstarms = ms::sized(w.pstarms, nn * pp).data();
  if (w.cap.size() < pp) w.cap.resize(pp);
  if (w.tmajor.size() < pp) w.tmajor.resize(pp);
  int* cap = w.cap.data();
  double* tmajor = w.tmajor.data();
  std::fill(pstarms, pstarms + nn * pp, 0.0);
  std::fill(cap, cap + pp, 0);
  std::fill(tmajor, tmajor + pp, 0.0);
  double* omega = ms::sized(w.omega, nn).data();
  auto ps = [&](int s, int j) -> double& { return pstarms[static_cast<std::size_t>((j - 1) * n + (s - 1))]; };
  auto code = [&](int i) { return histry[static_cast<std::size_t>(i - 1)][0]; };

  // The last occasion used: the last live capture of the animals lost on
  // capture, else the last sampled occasion; the history is cut there.
  int last;
  bool cut;
  if (lost != 0) {
    last = input::lastlc(data, histry);
    cut = true;
  } else {
    last = input::lastsm(data, histry);
    cut = last < noccas;
  }

  double Q = 1.0;
  int x0 = 0, c = 0, z = 0;
  for (int j = 1, b = 1; j <= np; ++j) {
    const int i = data.period_end(j);
    tmajor[j - 1] = static_cast<double>(data.timint(i));
    const int span_end = cut && last < i ? last : i;
    const int N = i - b + 1, Nspan = span_end - b + 1;
    // The period's sightings: one state, the first and last occasion.
    int f = 0, L = 0;
    for (int o = b; o <= span_end; ++o) {
      const char ch = code(o);
      if (ch == '0' || ch == '.') continue;
      const int st = ms::state_of(data, ch);
      if (st < 1 || st > n) {
        // Refused when the data are read; here only from a caller of its own.
        ctx.latch.fatal_or_latch("Live code that is not a state of the STRATA statement in a multi-state history.");
        return ms::result(0.0);
      }
      if (cap[j - 1] == 0) {
        cap[j - 1] = st;
        z = j;
        if (x0 == 0) {
          x0 = st;
          c = j;
        }
        f = o - b + 1;
      } else if (st != cap[j - 1]) {
        // Refused when the data are read; here only from a caller of its own.
        ctx.latch.fatal_or_latch("Multiple strata within one primary session.");
        return ms::result(0.0);
      }
      L = o - b + 1;
    }
    // The state probabilities of the period: the last state takes the rest.
    if (k.omega != 0) {
      double sum = 0.0;
      for (int s = 1; s < n; ++s) {
        omega[s - 1] = ms::real(ctx.model->pims, parm, k.omega, s, 1, g, 1, j);
        sum += omega[s - 1];
      }
      omega[n - 1] = n == 1 ? 1.0 : rest_of(ctx.penalty[1], sum);
    }

    const auto NN = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
    double* tables = ms::sized(w.alphams, NN * nn).data();
    for (int s = 1; s <= n; ++s) {
      double* alpha = tables + NN * static_cast<std::size_t>(s - 1);
      auto al = [&](int r, int e) -> double& { return alpha[static_cast<std::size_t>((r - 1) * N + (e - 1))]; };
      auto p = [&](int m) { return ms::real(ctx.model->pims, parm, k.p, s, j, g, 1, m); };
      auto Phi = [&](int e, int m) { return ms::real(ctx.model->pims, parm, k.Phi, s, j, g, e, m); };
      auto sampled = [&](int m) { return code(b + m - 1) != '.'; };
      std::fill(alpha, alpha + NN, 0.0);
      // Entry at each occasion of the whole period, also when the history
      // is cut inside it: the last occasion takes what is left.
      double entered = 0.0;
      for (int e = 1; e < N; ++e) {
        al(e, e) = ms::real(ctx.model->pims, parm, k.pent, s, j, g, 1, e);
        entered += al(e, e);
      }
      al(N, N) = N == 1 ? 1.0 : rest_of(ctx.penalty[1], entered);
      // Entered at e, present at l, not seen at e .. l - 1.
      for (int l = 2; l <= Nspan; ++l)
        for (int e = 1; e < l; ++e) {
          double a = al(e, e);
          for (int m = e; m < l; ++m) a *= Phi(e, m) * (sampled(m) ? 1.0 - p(m) : 1.0);
          al(l, e) = a;
        }
      double pst = 0.0;
      for (int l = 1; l <= Nspan; ++l) {
        if (!sampled(l)) continue;
        double present = 0.0;
        for (int e = 1; e <= l; ++e) present += al(l, e);
        pst += p(l) * present;
      }
      ps(s, j) = pst;
    }
    // The period's factor, for the state seen.
    if (const int s = cap[j - 1]; s != 0) {
      const double* alpha = tables + NN * static_cast<std::size_t>(s - 1);
      auto al = [&](int r, int e) { return alpha[static_cast<std::size_t>((r - 1) * N + (e - 1))]; };
      auto p = [&](int m) { return ms::real(ctx.model->pims, parm, k.p, s, j, g, 1, m); };
      auto Phi = [&](int e, int m) { return ms::real(ctx.model->pims, parm, k.Phi, s, j, g, e, m); };
      double total = 0.0;
      for (int e = f; e >= 1; --e) {
        double D = 1.0;
        for (int m = f; m < L; ++m) {
          const char ch = code(b + m);
          D *= Phi(e, m) * (ch == '.' ? 1.0 : ch == '0' ? 1.0 - p(m + 1) : p(m + 1));
        }
        double T = 1.0;
        if (L < Nspan) {
          // Seen again after L within the span.
          double a = Phi(e, L), later = 0.0;
          for (int m = L + 1; m <= Nspan; ++m) {
            const bool sampled = code(b + m - 1) != '.';
            if (sampled) later += a * p(m);
            if (m < Nspan) a *= (sampled ? 1.0 - p(m) : 1.0) * Phi(e, m);
          }
          T = 1.0 - later;
        }
        total += al(f, e) * D * T;
      }
      double seen = ps(s, j), weight = 1.0;
      if (k.omega != 0) {
        seen = 0.0;
        for (int t = 1; t <= n; ++t) seen += ps(t, j) * omega[t - 1];
        weight = omega[s - 1];
      }
      // Seen where no animal can be seen, or cells no animal gives: the
      // history is impossible (its factor is 0, not left out).
      const double W = seen == 0.0 && !std::isnan(total) ? 0.0 : total * p(f) * weight / seen;
      Q *= W;
    }
    b = i + 1;
    if (cut && last < b) break;
  }
  // The data reader refuses histories without a capture.
  if (x0 == 0) {
    ctx.latch.fatal_or_latch("Multi-state history without a capture.");
    return ms::result(0.0);
  }

  w.movements.find(ctx.model->pims, k.Psi, g, n);
  double* psi = ms::sized(w.psi, nn * nn).data();
  double* phi = ms::sized(w.phi, nn * nn).data();
  double* dp = ms::sized(w.dp, nn).data();
  double* row = ms::sized(w.row, nn).data();
  double* scratch = ms::sized(w.scratch, nn).data();
  // Survival to the interval's length times the movements of interval d, in
  // the row of the first period with a sighting; a negative remainder of a
  // row of movements becomes 0, with its penalty.
  auto transitions = [&](int d) {
    ms::movement_matrix(ctx.model->pims, ctx.penalty[1], w.movements, parm, k.Psi, g, n, c, d, 0.0, psi);
    for (int a = 1; a <= n; ++a) {
      const double sv = std::pow(ms::real(ctx.model->pims, parm, k.S, a, 1, g, c, d), tmajor[d - 1]);
      for (int t = 1; t <= n; ++t) phi[at(a, t, n)] = sv * psi[at(a, t, n)];
    }
  };
  // From the first period with a sighting to the last.
  unit(row, n, x0);
  for (int d = c; d < z; ++d) {
    transitions(d);
    const int next = cap[d];
    for (int s = 1; s <= n; ++s) dp[s - 1] = next != 0 ? ps(s, d + 1) : 1.0 - ps(s, d + 1);
    times(row, phi, dp, n, scratch);
    if (next != 0) {
      Q *= row[next - 1];
      unit(row, n, next);
    }
  }
  // Never seen again: 1 less the chances of the first later sighting in
  // each later period.
  double Z = 0.0;
  if (lost == 0) {
    for (int d = z; d < np; ++d) {
      transitions(d);
      times(row, phi, nullptr, n, scratch);
      for (int s = 1; s <= n; ++s) Z += row[s - 1] * ps(s, d + 1);
      if (d < np - 1)
        for (int s = 1; s <= n; ++s) row[s - 1] *= 1.0 - ps(s, d + 1);
    }
  }
  return ms::result((1.0 - Z) * Q);
}

// The reals a history reads: within every period examined, pent, Phi and p
// of every state (and Omega); S and the given movements of every state in
// the row of the first period with a sighting, from it to the last interval
// (to the last sighting for the animals lost on capture).
int reads_of(const model::Model& model, const input::DataSet& data, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals, const Layout& k) {
  const model::Pims& pims = model.pims;
  const int n = data.nstrta, g = igroup, noccas = data.noccas;
  const int np = std::min(model.period_count, data.period_end.allocated() ? data.period_end.extent() : 0);
  std::size_t at = 0;
  int count = 0;
  auto add = [&](int x, int a, int b, int row, int from, int to) {
    const Pim& pim = pims(x, a, b, g);
    for (int c = from; c <= to; ++c) {
      if (at < reals.size()) reals[at++] = pim.pimrows(row).col(c);
      ++count;
    }
  };
  const int last = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  const bool cut = lost != 0 || last < noccas;
  int c = 0, z = 0;
  for (int j = 1, b = 1; j <= np; ++j) {
    const int i = data.period_end(j), N = i - b + 1;
    for (int o = b; o <= (cut && last < i ? last : i); ++o) {
      const char ch = histry[static_cast<std::size_t>(o - 1)][0];
      if (ch == '0' || ch == '.') continue;
      if (c == 0) c = j;
      z = j;
    }
    if (k.omega != 0)
      for (int s = 1; s < n; ++s) add(k.omega, s, 1, 1, j, j);
    for (int s = 1; s <= n; ++s) {
      add(k.pent, s, j, 1, 1, N - 1);
      for (int e = 1; e <= N - 1; ++e) add(k.Phi, s, j, e, e, N - 1);
      add(k.p, s, j, 1, 1, N);
    }
    b = i + 1;
    if (cut && last < b) break;
  }
  if (c == 0) return count;
  const int to = lost != 0 ? z - 1 : np - 1;
  for (int a = 1; a <= n; ++a) {
    add(k.S, a, 1, c, c, to);
    for (int b = 1; b <= n; ++b)
      if (ms::given(pims, k.Psi, a, b, g)) add(k.Psi, a, b, c, c, to);
  }
  return count;
}

}  // namespace

int chprob032_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  return reads_of(*ctx.model, data, histry, igroup, lost, reals, plain);
}

int chprob119_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  return reads_of(*ctx.model, data, histry, igroup, lost, reals, with_state_probabilities);
}

// The work space grows only with the largest design met; when it cannot, the
// run stops on the main thread after the sum and the history counts as 0.
ChprobResult chprob032(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  try {
    return open_robust_multistate(ctx, histry, igroup, lost, parm, plain);
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch("from memory allocation of PSTARMS, CAP and TMAJOR.");
    return ms::result(0.0);
  }
}

ChprobResult chprob119(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  try {
    return open_robust_multistate(ctx, histry, igroup, lost, parm, with_state_probabilities);
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch("from memory allocation of PSTARMS, CAP, OMEGA, and TMAJOR.");
    return ms::result(0.0);
  }
}
