// Occupancy designs beyond a plain sequence of independent surveys of one
// closed site: two species at a site (arms of the shared routine), sample
// units nested in the site (multi-scale, one season and robust design),
// availability that runs in a chain from segment to segment (correlated
// detections), and a species that may arrive late and leave early within a
// season (relaxed closure, one season and robust design).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

ChprobResult result(double p) { return {p, std::log(std::max(p, sm::minlog))}; }

// The real in row r, column c of PIM (k, s, t) of group g.
double real(const model::Pims& pims, const double* parm, int k, int s, int t, int g, int r, int c) {
  return parm[pims(k, s, t, g).pimrows(r).col(c) - 1];
}

char first(std::span<const Cell2> h, int j) { return h[static_cast<std::size_t>(j - 1)][0]; }

// ---- two species ---------------------------------------------------------------
// States in the order AB, Ab, aB, ab; a cell's factors for the first three
// (ab only ever gives non-detections). A factor of 1 stands for "no change".
struct Factors {
  double ab_both, a_only, b_only;
};

template <class CellFactors>
ChprobResult two_species(ChprobContext& ctx, std::span<const Cell2> histry, const double psi[4], CellFactors factors) {
  const input::DataSet& data = *ctx.data;
  bool seen_a = false, seen_b = false;
  for (int j = 1; j <= data.noccas; ++j) {
    const Cell2& c = histry[static_cast<std::size_t>(j - 1)];
    seen_a = seen_a || c[0] == '1';
    seen_b = seen_b || c[1] == '1';
  }
  double pstar[4] = {1.0, seen_b ? 0.0 : 1.0, seen_a ? 0.0 : 1.0, seen_a || seen_b ? 0.0 : 1.0};
  for (int j = 1; j <= data.noccas; ++j) {
    Factors f{1.0, 1.0, 1.0};
    if (!factors(histry[static_cast<std::size_t>(j - 1)], j, f)) continue;
    pstar[0] *= f.ab_both;
    pstar[1] *= f.a_only;
    pstar[2] *= f.b_only;
  }
  double p = 0.0;
  for (int s = 0; s < 4; ++s) p += psi[s] * pstar[s];
  return result(p);
}

bool is(const Cell2& c, std::string_view code) { return c[0] == code[0] && c[1] == code[1]; }

// A probability derived as what the others leave: one that comes out
// negative (1 plus it below 1) is floored at 0 and charges twice itself to
// the call's penalty, so the search is pushed back into the region where the
// derived probabilities exist instead of walking a floor on which a history
// can come out above 1.
double floored_share(double& penalty, double x) {
  if (x + 1.0 < 1.0) {
    penalty += 2.0 * x;
    return 0.0;
  }
  return x;
}

// ---- relaxed closure -------------------------------------------------------------
// The probability of the cells of occasions from .. from + n - 1 given that
// the site is occupied, with pent, d and p of occasion k (1 .. n) from the
// callbacks; and whether any of them holds a detection.
template <class Pent, class D, class P>
double relaxed_closure(std::span<const Cell2> histry, int from, int n, Pent pent, D d, P p, bool& detected) {
  double W = 0.0, X = 0.0, Z = 0.0, entered = 0.0;
  for (int k = 1; k <= n; ++k) {
    // Entry of the animals not yet arrived; all are in by the last occasion.
    // Entries that claim more than the animals still to arrive (pents
    // summing past 1) bring them all in: a share above 1 would make the
    // history's probability negative.
    double e = 1.0;
    if (k < n) {
      const double pk = pent(k);
      if (pk < 1.0 - entered) e = pk / (1.0 - entered);
      entered += pk;
    }
    if (k == 1) {
      W = 1.0 - e;
      X = e;
      Z = 0.0;
    } else {
      const double dk = d(k - 1);
      const double w = (1.0 - e) * W, x = e * W + (1.0 - dk) * X, z = Z + dk * X;
      W = w;
      X = x;
      Z = z;
    }
    const char c = first(histry, from + k - 1);
    if (c == '.') continue;
    if (c == '0') {
      X *= 1.0 - p(k);
    } else {
      detected = true;
      W = 0.0;
      Z = 0.0;
      X *= p(k);
    }
  }
  return W + X + Z;
}

// The value of the covariate named FIRSTSEGID for the record: its ICVALUES
// value when the model gives them, else the record's own; false when the
// data have no such covariate.
bool first_segment_covariate(const input::DataSet& data, const model::Model& model, int ihist, double& value) {
  for (int k = 1; k <= data.nicovs; ++k) {
    std::string_view name = data.icname(k).text;
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.size() > 10) name = name.substr(0, 10);
    if (name != "FIRSTSEGID") continue;
    if (model.nicvalues >= 1)
      value = model.icvalues(k);
    else
      value = data.encounters(ihist).ind_covariates(k);
    return true;
  }
  return false;
}

}  // namespace

ChprobResult chprob_two_species_occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int, int g, int,
                                          const double* parm, const ChprobScans&) {
  const double psiAB = real(ctx.model->pims, parm, 1, 1, 1, g, 1, 1), psiA = real(ctx.model->pims, parm, 2, 1, 1, g, 1, 1),
               psiB = real(ctx.model->pims, parm, 3, 1, 1, g, 1, 1);
  // The derived states are floored at 0 (with the penalty); PsiAB is used
  // as it is.
  const double psi[4] = {psiAB, floored_share(ctx.penalty[1], psiA - psiAB),
                         floored_share(ctx.penalty[1], psiB - psiAB),
                         floored_share(ctx.penalty[1], ((1.0 - psiA) - psiB) + psiAB)};
  return two_species(ctx, histry, psi, [&](const Cell2& c, int j, Factors& f) {
    // Only the codes of the table below are surveys; "..", and any other
    // code, adds nothing.
    const auto code = [](char x) { return x == '1' || x == '0' || x == '.'; };
    if (!code(c[0]) || !code(c[1]) || is(c, "..")) return false;
    const double pA = real(ctx.model->pims, parm, 4, 1, 1, g, 1, j), pB = real(ctx.model->pims, parm, 5, 1, 1, g, 1, j);
    const double rAB = real(ctx.model->pims, parm, 6, 1, 1, g, 1, j), rAb = real(ctx.model->pims, parm, 7, 1, 1, g, 1, j),
                 raB = real(ctx.model->pims, parm, 8, 1, 1, g, 1, j);
    // The joint outcomes of a survey of a site holding both species: none
    // seen takes what the other three leave, charged once per survey.
    const double r00 = floored_share(ctx.penalty[1], ((1.0 - rAB) - rAb) - raB);
    if (is(c, "11"))
      f = {rAB, 1.0, 1.0};
    else if (is(c, "10"))
      f = {rAb, pA, 1.0 - pB};
    else if (is(c, "01"))
      f = {raB, 1.0 - pA, pB};
    else if (is(c, "00"))
      f = {r00, 1.0 - pA, 1.0 - pB};
    else if (is(c, "1."))
      f = {rAB + rAb, pA, 1.0};
    else if (is(c, ".1"))
      f = {rAB + raB, 1.0, pB};
    else if (is(c, "0."))
      f = {raB + r00, 1.0 - pA, 1.0};
    else
      f = {rAb + r00, 1.0, 1.0 - pB};  // ".0"
    return true;
  });
}

ChprobResult chprob_two_species_conditional_occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int, int g,
                                                      int, const double* parm, const ChprobScans&) {
  const double psiA = real(ctx.model->pims, parm, 1, 1, 1, g, 1, 1), psiBA = real(ctx.model->pims, parm, 2, 1, 1, g, 1, 1),
               psiBa = real(ctx.model->pims, parm, 3, 1, 1, g, 1, 1);
  const double psi[4] = {psiA * psiBA, psiA * (1.0 - psiBA), (1.0 - psiA) * psiBa, (1.0 - psiA) * (1.0 - psiBa)};
  return two_species(ctx, histry, psi, [&](const Cell2& c, int j, Factors& f) {
    const double pA = real(ctx.model->pims, parm, 4, 1, 1, g, 1, j), pB = real(ctx.model->pims, parm, 5, 1, 1, g, 1, j);
    const double rA = real(ctx.model->pims, parm, 6, 1, 1, g, 1, j), rBA = real(ctx.model->pims, parm, 7, 1, 1, g, 1, j),
                 rBa = real(ctx.model->pims, parm, 8, 1, 1, g, 1, j);
    if (is(c, "11"))
      f = {rA * rBA, 1.0, 1.0};
    else if (is(c, "10"))
      f = {rA * (1.0 - rBA), pA, 1.0 - pB};
    else if (is(c, "01"))
      f = {(1.0 - rA) * rBa, 1.0 - pA, pB};
    else if (is(c, "00"))
      f = {(1.0 - rA) * (1.0 - rBa), 1.0 - pA, 1.0 - pB};
    else if (is(c, "1."))
      f = {rA, pA, 1.0};
    else if (is(c, ".1"))
      f = {rA * rBA + (1.0 - rA) * rBa, 1.0, pB};
    else if (is(c, "0."))
      f = {1.0 - rA, 1.0 - pA, 1.0};
    else if (is(c, ".0"))
      f = {rA * (1.0 - rBA) + (1.0 - rA) * (1.0 - rBa), 1.0, 1.0 - pB};
    else
      return false;
    return true;
  });
}

ChprobResult chprob_multiscale_occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int, int g, int,
                                         const double* parm, const ChprobScans&) {
  const input::DataSet& data = *ctx.data;
  const int J = std::max(data.nmixtures, 1), K = data.noccas / J;
  const double psi = real(ctx.model->pims, parm, 1, 1, 1, g, 1, 1);
  double product = psi;
  bool detected = false;
  for (int k = 1; k <= K; ++k) {
    const double theta = real(ctx.model->pims, parm, 2, 1, 1, g, 1, k);
    int cap = -1;
    double used = theta;
    for (int l = 1; l <= J; ++l) {
      const char c = first(histry, (k - 1) * J + l);
      if (c == '.') continue;
      cap = std::max(cap, 0);
      const double p = real(ctx.model->pims, parm, 3, k, 1, g, 1, l);
      if (c == '1') {
        cap = 1;
        detected = true;
        used *= p;
      } else {
        used *= 1.0 - p;
      }
    }
    double unused = 0.0;
    if (cap == -1) used = 1.0;
    else if (cap == 0) unused = 1.0 - theta;
    product *= used + unused;
  }
  return result(product + (detected ? 0.0 : 1.0 - psi));
}

ChprobResult chprob143(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int g, int /*lost*/,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int L = std::max(data.nmixtures, 1), S = data.noccas / L;
  const double psi = real(ctx.model->pims, parm, 1, 1, 1, g, 1, 1);
  // Masses of the unavailable and available states, for a first segment
  // unavailable (index 0) and available (index 1), carried together.
  double U[2] = {1.0, 0.0}, V[2] = {0.0, 1.0}, R[2] = {0.0, 0.0};
  bool detected = false;
  for (int s = 1; s <= S; ++s) {
    double u = 1.0, a = 1.0;
    for (int k = 1; k <= L; ++k) {
      const char c = first(histry, (s - 1) * L + k);
      if (c == '.') continue;
      const double p = real(ctx.model->pims, parm, 4, s, 1, g, 1, k);
      if (c == '1') {
        u = 0.0;
        detected = true;
        a *= p;
      } else {
        a *= 1.0 - p;
      }
    }
    if (s == S) {
      for (int i = 0; i < 2; ++i) R[i] = u * U[i] + a * V[i];
      break;
    }
    const double theta = real(ctx.model->pims, parm, 2, 1, 1, g, s + 1, 1), stay = real(ctx.model->pims, parm, 3, 1, 1, g, s + 1, 1);
    for (int i = 0; i < 2; ++i) {
      const double u2 = u * U[i], v2 = a * V[i];
      V[i] = theta * u2 + stay * v2;
      U[i] = (1.0 - theta) * u2 + (1.0 - stay) * v2;
    }
  }
  if (S < 1) R[0] = R[1] = 1.0;
  const double theta1 = real(ctx.model->pims, parm, 2, 1, 1, g, 1, 1), stay1 = real(ctx.model->pims, parm, 3, 1, 1, g, 1, 1);
  double available = theta1 / (1.0 - stay1 + theta1);
  double v = 0.0;
  if (first_segment_covariate(*ctx.data, *ctx.model, ihist, v)) {
    if (v < -0.5) available = theta1;
    else if (v > 0.5) available = stay1;
  }
  return result(psi * ((1.0 - available) * R[0] + available * R[1]) + (1.0 - psi) * (detected ? 0.0 : 1.0));
}

ChprobResult chprob144(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g, int /*lost*/,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  const double psi = real(ctx.model->pims, parm, 1, 1, 1, g, 1, 1);
  bool detected = false;
  const double T = relaxed_closure(
      histry, 1, data.noccas, [&](int k) { return real(ctx.model->pims, parm, 2, 1, 1, g, 1, k); },
      [&](int k) { return real(ctx.model->pims, parm, 3, 1, 1, g, 1, k); }, [&](int k) { return real(ctx.model->pims, parm, 4, 1, 1, g, 1, k); },
      detected);
  return result(psi * T + (1.0 - psi) * (detected ? 0.0 : 1.0));
}

ChprobResult chprob170(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g, int /*lost*/,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  double O = real(ctx.model->pims, parm, 1, 1, 1, g, 1, 1), Q = 1.0 - O;
  int start = 1, period = 0;
  for (int j = 1; j <= data.noccas; ++j) {
    if (j < data.noccas && !(data.timint(j) > 0.0f)) continue;
    ++period;
    const int N = period, n = j - start + 1;
    bool detected = false;
    const double T = relaxed_closure(
        histry, start, n, [&](int k) { return real(ctx.model->pims, parm, 4, 1, N, g, 1, k); },
        [&](int k) { return real(ctx.model->pims, parm, 5, 1, N, g, 1, k); }, [&](int k) { return real(ctx.model->pims, parm, 6, 1, N, g, 1, k); },
        detected);
    const double o = O * T, q = Q * (detected ? 0.0 : 1.0);
    if (j == data.noccas) return result(o + q);
    const double eps = real(ctx.model->pims, parm, 2, 1, 1, g, 1, N), gam = real(ctx.model->pims, parm, 3, 1, 1, g, 1, N);
    O = (1.0 - eps) * o + gam * q;
    Q = eps * o + (1.0 - gam) * q;
    start = j + 1;
  }
  return result(O + Q);  // no occasions
}

ChprobResult chprob175(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g, int /*lost*/,
                       const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int P = std::max(ctx.model->period_count, 1), R = std::max(data.nmixtures, 1), U = data.noccas / (P * R);
  double O = real(ctx.model->pims, parm, 1, 1, 1, g, 1, 1), Q = 1.0 - O;
  for (int N = 1; N <= P; ++N) {
    double G = 1.0, D = 1.0;
    for (int u = 1; u <= U; ++u) {
      const double theta = real(ctx.model->pims, parm, 4, 1, N, g, 1, u);
      int cap = -1;
      double c1 = theta, c2 = 0.0;
      for (int f = 1; f <= R; ++f) {
        const char c = first(histry, ((N - 1) * U + (u - 1)) * R + f);
        if (c == '.') continue;
        cap = std::max(cap, 0);
        const double p = real(ctx.model->pims, parm, 5, u, N, g, 1, f);
        if (c == '1') {
          cap = 1;
          c1 *= p;
        } else {
          c1 *= 1.0 - p;
        }
      }
      if (cap == -1) c1 = 1.0;
      else if (cap == 1) D = 0.0;
      else c2 = 1.0 - theta;
      G *= c1 + c2;
    }
    const double o = O * G, q = Q * D;
    if (N == P) return result(o + q);
    const double eps = real(ctx.model->pims, parm, 2, 1, 1, g, 1, N), gam = real(ctx.model->pims, parm, 3, 1, 1, g, 1, N);
    O = (1.0 - eps) * o + gam * q;
    Q = eps * o + (1.0 - gam) * q;
  }
  return result(O + Q);
}
