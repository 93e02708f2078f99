// The terms of the open-population models that belong to no single history:
// the recruitment and abundance terms of the Jolly-Seber model in its
// growth-rate form, and the entry and superpopulation terms of POPAN.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "base/job.h"
#include "base/listing.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/func.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// The histories the terms ask the routine about, of the calling thread's
// context: made once, kept for the evaluations after it.
struct TermHistory {
  std::vector<Cell2> cells;
};

double real(const model::Pims& pims, const FArray<double, 1>& parm, int k, int g, int c) { return parm(pims(k, 1, 1, g).pimrows(1).col(c)); }
int real_number(const model::Pims& pims, int k, int g, int c) { return pims(k, 1, 1, g).pimrows(1).col(c); }
// lgamma_r: plain lgamma writes the global sign of the gamma function.
double lng(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}
double lnc(double x) { return std::log(std::max(x, sm::minlog)); }
// The animals caught at occasion c of group g, summed in single precision
// as the tallies are kept.
double caught(const input::DataSet& data, int c, int g) { return static_cast<double>(data.u(c, g, 1) + data.ul(c, g, 1)); }

// A penalty of term C, written to the listing as well when debugging.
void penalise(ChprobContext& ctx, double amount, const char* text) {
  ctx.penalty[0] += amount;
  if (ctx.debug) ctx.listing->sysout.put("(1x,a,1x,1pg23.15)", text, amount);
}

}  // namespace

void phase2_popan(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& /*beta*/,
                  FArray<double, 2>& /*design*/, int /*nbeta*/, FArray<double, 1>& /*xbeta*/) {
  const input::DataSet& data = *ctx.data;
  const int n = data.noccas;
  if (n < 1) return;
  std::vector<double> pent(static_cast<std::size_t>(n)), psi(static_cast<std::size_t>(n + 1));
  for (int g = 1; g <= data.ngrps; ++g) {
    // The entry probabilities of occasions 1 .. n (pent[0 .. n - 1]); the
    // one not in the PIM is the rest.
    double S = 0.0;
    for (int c = 1; c <= n - 1; ++c) S += real(ctx.model->pims, parm, 3, g, c);
    if (n < 2) {
      pent[0] = 1.0;
    } else if (ctx.model->pent_first != 0) {
      pent[0] = 1.0 - S;
      for (int c = 1; c <= n - 1; ++c) pent[static_cast<std::size_t>(c)] = real(ctx.model->pims, parm, 3, g, c);
    } else {
      for (int c = 1; c <= n - 1; ++c) pent[static_cast<std::size_t>(c - 1)] = real(ctx.model->pims, parm, 3, g, c);
      pent[static_cast<std::size_t>(n - 1)] = 1.0 - S;
    }
    // Present and not yet caught at each occasion, and caught at least once.
    psi[1] = pent[0];
    double E = real(ctx.model->pims, parm, 2, g, 1) * psi[1];
    for (int c = 1; c <= n - 1; ++c) {
      const auto C = static_cast<std::size_t>(c);
      psi[C + 1] = psi[C] * (1.0 - real(ctx.model->pims, parm, 2, g, c)) * std::pow(real(ctx.model->pims, parm, 1, g, c), static_cast<double>(data.timint(c))) +
                   pent[C];
      E += psi[C + 1] * real(ctx.model->pims, parm, 2, g, c + 1);
    }
    double U = 0.0;
    for (int c = 1; c <= n; ++c) {
      U += static_cast<double>(data.u(c, g, 1)) + static_cast<double>(data.ul(c, g, 1));
      const double M = caught(data, c, g);
      f += M * lnc(psi[static_cast<std::size_t>(c)] * real(ctx.model->pims, parm, 2, g, c) / E) - lng(M + 1.0);
    }
    f += U * lnc(E);
    const double N = real(ctx.model->pims, parm, 4, g, 1);
    if (ctx.model->fixpar(real_number(ctx.model->pims, 4, g, 1)) == 0) {
      // N estimated: the animals never caught; U + N the superpopulation.
      f += N * lnc(1.0 - E) + lng(U + N + 1.0) - lng(N + 1.0);
    } else {
      // N fixed: the whole superpopulation, N - U never caught.
      f += (N - U) * lnc(1.0 - E) + lng(N + 1.0) - lng(N - U + 1.0);
    }
  }
}

void phase2_jolly_seber(ChprobContext& ctx, double& f, FArray<double, 1>& parm, FArray<double, 1>& /*beta*/,
                        FArray<double, 2>& /*design*/, int /*nbeta*/, FArray<double, 1>& /*xbeta*/) {
  const input::DataSet& data = *ctx.data;
  const int K = data.noccas, G = data.ngrps;
  if (K < 1 || G < 1) return;
  // The animals caught at each occasion, and those of them not released
  // after their last capture.
  FArray<double, 2> caught_at(K, G), notrel(K, G);
  for (int i = 1; i <= data.nhist; ++i) {
    const Encounter_data& r = data.encounters(i);
    const auto h = r.enc_hist.span();
    const int lc = input::lastlc(data, h);
    for (int j = 1; j <= K; ++j) {
      if (h[static_cast<std::size_t>(j - 1)] != Cell2{'1', '0'}) continue;
      for (int g = 1; g <= G; ++g) {
        caught_at(j, g) += static_cast<double>(r.observed(g)) + static_cast<double>(r.lost_on_capture(g));
        if (j == lc) notrel(j, g) += static_cast<double>(r.lost_on_capture(g));
      }
    }
  }
  const double slope = sm::penalty_slope;
  // An animal released at occasion j and never seen again.
  std::vector<Cell2>& released = ctx.work.get<TermHistory>().cells;
  for (int g = 1; g <= G; ++g) {
    double U = caught(data, K, g), B = 0.0, r = 0.0;
    for (int j = K - 1; j >= 1; --j) {
      released.assign(static_cast<std::size_t>(K), Cell2{'0', '0'});
      released[static_cast<std::size_t>(j - 1)] = Cell2{'1', '0'};
      const ChprobResult P = ctx.model->routines.chprob(ctx, released, 1, g, 0, parm.data());
      r = 1.0 - P.p;
      U += static_cast<double>(data.u(j, g, 1)) + static_cast<double>(data.ul(j, g, 1));
      const double p = real(ctx.model->pims, parm, 2, g, j), lam = real(ctx.model->pims, parm, 3, g, j), phi = real(ctx.model->pims, parm, 1, g, j);
      const double d = static_cast<double>(data.timint(j));
      const double tau = p / ((1.0 - p) * r + p);
      const double b = std::pow(lam, d) - std::pow(phi, d);
      double bb = b;
      if (b < sm::minlog) {
        bb = sm::minlog;
        if (b < 0.0) {
          ctx.penalty[0] += b * slope;
          if (ctx.debug) ctx.listing->sysout.put("(1x,a,2(1x,i0),1x,1pg23.15)", "penlty lambda<phi", g, j, b * slope);
        }
      }
      B += (caught_at(j, g) / p - notrel(j, g)) * bb * (r / std::pow(phi, d));
      if (1.0 + tau <= 1.0) {
        penalise(ctx, tau * slope, "tau<0");
      } else if (1.0 + (1.0 - tau) <= 1.0) {
        penalise(ctx, (1.0 - tau) * slope, "tau>1");
      }
      double e = (U - B) - static_cast<double>(data.u(j, g, 1)) - static_cast<double>(data.ul(j, g, 1));
      if (1.0 + e <= 1.0) penalise(ctx, e * slope, "u* - b* - ui negative");
      e = std::max(e, 0.0);
      const double M = caught(data, j, g);
      f += lng(U - B + 1.0) - lng(M + 1.0) - lng(e + 1.0) + M * lnc(tau) + e * lnc(1.0 - tau);
    }
    // The first occasion's term needs the r of occasion 1, which a study of
    // one occasion does not have: it is left out there.
    if (ctx.first_occasion_term && K >= 2) {
      const double p1 = real(ctx.model->pims, parm, 2, g, 1), N = real(ctx.model->pims, parm, 4, g, 1);
      const double q = (1.0 - p1) * r + p1;
      if (1.0 + q <= 1.0) {
        penalise(ctx, q * slope, "prob in N1 term negative");
      } else if (1.0 + (1.0 - q) <= 1.0) {
        penalise(ctx, (1.0 - q) * slope, "prob in N1 term >1");
      }
      double N1 = static_cast<double>(data.u(1, g, 1)) + N + static_cast<double>(data.ul(1, g, 1));
      double m = (N1 - U) + B;
      if (1.0 + m <= 1.0) {
        penalise(ctx, m * slope, "N-u*+b* negative");
        N1 = U - B;
        m = (N1 - U) + B;
      }
      f += lng(N1 + 1.0) - lng(U - B + 1.0) - lng(m + 1.0) + (U - B) * lnc(q) + m * lnc(1.0 - q);
    }
  }
}
