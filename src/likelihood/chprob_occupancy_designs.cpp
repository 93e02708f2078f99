// Occupancy designs beyond a plain sequence of independent surveys of one
// closed site: two species at a site (arms of the shared routine), sample
// units nested in the site (multi-scale, one season and robust design),
// availability that runs in a chain from segment to segment (correlated
// detections), and a species that may arrive late and leave early within a
// season (relaxed closure, one season and robust design). The designs over
// seasons are the walk of a site occupied or not (chprob_occupancy.h); each
// design gives the cells of a season.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/dimensions.h"
#include "input/data_set.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_occupancy.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/state_chain.h"

namespace oc = occupancy;

namespace {

// ---- two species ---------------------------------------------------------------

// One season of the four joint states with the initial distribution psi: the
// cells of every occasion, each survey's factors from factors(cell, j, f).
template <class CellFactors>
ChprobResult two_species(ChprobContext& ctx, std::span<const Cell2> histry, const double psi[4], CellFactors&& factors) {
  state_chain::Chain& chain = ctx.work.get<oc::Work>().seasons;
  chain.start(4);
  std::copy_n(psi, 4, chain.row());
  double* d = chain.diagonal();
  oc::two_species_cells(histry, 1, ctx.data->noccas, factors, d);
  chain.observe(d);
  return state_chain::result(chain.total());
}

// ---- visits of sample units and segments ---------------------------------------------

// The visits of occasions first .. first + count - 1 (a "1" a detection, a
// "." no visit, any other code a miss): `product` from its start times p(l)
// for a detection at visit l and 1 - p(l) for a miss, and whether any visit
// was made and any detected.
struct Visits {
  double product;
  bool made = false, detected = false;
};

template <class P>
Visits visits(std::span<const Cell2> histry, int first, int count, double start, P&& p) {
  Visits v{start};
  for (int l = 1; l <= count; ++l) {
    const char c = oc::code(histry, first + l - 1);
    if (c == '.') continue;
    v.made = true;
    const double pl = p(l);
    if (c == '1') {
      v.detected = true;
      v.product *= pl;
    } else {
      v.product *= 1.0 - pl;
    }
  }
  return v;
}

// p(l) of every visit that visits() reads: those made.
inline void visits_reads(std::span<const Cell2> histry, int first, int count, const Pim& p, state_chain::Reads& reads) {
  for (int l = 1; l <= count; ++l)
    if (oc::code(histry, first + l - 1) != '.') reads.add(p.pimrows(1).col(l));
}

// The cells of a sample unit of an occupied site, the unit used with
// probability theta: used and its visits, or unused and never detected; 1
// for a unit not visited.
double unit_cells(const Visits& v, double theta) {
  if (!v.made) return 1.0;
  return v.product + (v.detected ? 0.0 : 1.0 - theta);
}

// Units 1 .. units of season s (visits of `visits_per_unit` occasions each,
// from the season's first occasion): theta of unit u in column u of PIM
// (theta, 1, season), p of its visits in PIM (p, u, season). An occupied
// site gives the product of the units' cells, an unoccupied one its misses.
struct NestedUnits {
  int theta, p, units, visits_per_unit;
  void operator()(const model::Pims& pims, std::span<const Cell2> histry, int g, const double* parm,
                  const oc::Season& s, double* d) const {
    const oc::PimRow theta_of(pims, parm, theta, 1, s.k, g);
    for (int u = 1; u <= units; ++u) {
      const double th = theta_of(u);
      const oc::PimRow p_of(pims, parm, p, u, s.k, g);
      const Visits v = visits(histry, s.first + (u - 1) * visits_per_unit, visits_per_unit, th, p_of);
      if (v.detected) d[1] = 0.0;
      d[0] *= unit_cells(v, th);
    }
  }
  // theta of every unit, visited or not, and p of the visits made.
  void reads(const model::Pims& pims, std::span<const Cell2> histry, int g, const oc::Season& s,
             state_chain::Reads& reads) const {
    reads.row(oc::pim(pims, theta, 1, s.k, g), 1, 1, units);
    for (int u = 1; u <= units; ++u)
      visits_reads(histry, s.first + (u - 1) * visits_per_unit, visits_per_unit, oc::pim(pims, p, u, s.k, g), reads);
  }
};

// The occupied-or-not walk of the designs with nested units.
template <class Split>
ChprobResult nested(ChprobContext& ctx, std::span<const Cell2> histry, int g, const double* parm,
                    const oc::Layout& layout, const Split& split, const NestedUnits& units) {
  auto cells = [&](const oc::Season& s, double* d) { units(ctx.model->pims, histry, g, parm, s, d); };
  return state_chain::result(oc::occupied_or_not(ctx, layout, split, g, parm, cells));
}

template <class Split>
int nested_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, const oc::Layout& layout,
                 const Split& split, const NestedUnits& units, std::span<int> reals) {
  state_chain::Reads reads{reals};
  const model::Pims& pims = ctx.model->pims;
  oc::occupied_or_not_reads(
      pims, layout, split, g,
      [&](const oc::Season& s, state_chain::Reads& out) { units.reads(pims, histry, g, s, out); }, reads);
  return reads.count;
}

// ---- relaxed closure -------------------------------------------------------------

// The cells of season s given that the site is occupied, with pent, d and p
// of occasion k of the season in column k of PIMs (pent, 1, season), (d, 1,
// season) and (p, 1, season): the species not yet arrived (W), present (X)
// or gone (Z), carried from occasion to occasion. An unoccupied site gives
// the season's misses. Three scalars rather than a state chain: the
// recursion runs at every occasion, where the chain's general steps would
// cost more than the arithmetic they carry.
struct RelaxedClosure {
  int pent, d, p;
  void operator()(const model::Pims& pims, std::span<const Cell2> histry, int g, const double* parm,
                  const oc::Season& s, double* cells) const {
    const oc::PimRow pent_of(pims, parm, pent, 1, s.k, g), d_of(pims, parm, d, 1, s.k, g), p_of(pims, parm, p, 1, s.k, g);
    const int n = s.last - s.first + 1;
    double W = 0.0, X = 0.0, Z = 0.0, entered = 0.0;
    for (int k = 1; k <= n; ++k) {
      // Entry of the animals not yet arrived; all are in by the last occasion.
      // Entries that claim more than the animals still to arrive (pents
      // summing past 1) bring them all in: a share above 1 would make the
      // history's probability negative.
      double e = 1.0;
      if (k < n) {
        const double pk = pent_of(k);
        if (pk < 1.0 - entered) e = pk / (1.0 - entered);
        entered += pk;
      }
      if (k == 1) {
        W = 1.0 - e;
        X = e;
      } else {
        const double dk = d_of(k - 1);
        const double w = (1.0 - e) * W, x = e * W + (1.0 - dk) * X, z = Z + dk * X;
        W = w;
        X = x;
        Z = z;
      }
      // What occasion k observed: nothing where nobody looked; a miss of the
      // species present; or a detection, which only it gives.
      const char c = oc::code(histry, s.first + k - 1);
      if (c == '.') continue;
      if (c == '0') {
        X *= 1.0 - p_of(k);
      } else {
        cells[1] = 0.0;
        W = 0.0;
        Z = 0.0;
        X *= p_of(k);
      }
    }
    cells[0] = W + X + Z;
  }
  // pent and d of every occasion but the last, surveyed or not, and p of
  // the surveyed ones.
  void reads(const model::Pims& pims, std::span<const Cell2> histry, int g, const oc::Season& s,
             state_chain::Reads& reads) const {
    const int n = s.last - s.first + 1;
    reads.row(oc::pim(pims, pent, 1, s.k, g), 1, 1, n - 1);
    reads.row(oc::pim(pims, d, 1, s.k, g), 1, 1, n - 1);
    const Pim& p_pim = oc::pim(pims, p, 1, s.k, g);
    for (int k = 1; k <= n; ++k)
      if (oc::code(histry, s.first + k - 1) != '.') reads.add(p_pim.pimrows(1).col(k));
  }
};

// The occupied-or-not walk of the relaxed closure designs: Psi, then
// Epsilon and Gamma of each interval where there are seasons, then pent, d
// and p.
ChprobResult relaxed(ChprobContext& ctx, std::span<const Cell2> histry, int g, const double* parm, bool seasons) {
  const input::DataSet& data = *ctx.data;
  const int at = seasons ? 4 : 2;
  const RelaxedClosure closure{at, at + 1, at + 2};
  auto cells = [&](const oc::Season& s, double* d) { closure(ctx.model->pims, histry, g, parm, s, d); };
  const double p = seasons ? oc::occupied_or_not(ctx, oc::seasons_epsilon_gamma, oc::Seasons{data}, g, parm, cells)
                           : oc::occupied_or_not(ctx, {}, oc::OneSeason{data.noccas}, g, parm, cells);
  return state_chain::result(p);
}

int relaxed_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, bool seasons, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int at = seasons ? 4 : 2;
  const RelaxedClosure closure{at, at + 1, at + 2};
  state_chain::Reads reads{reals};
  auto cells = [&](const oc::Season& s, state_chain::Reads& out) { closure.reads(pims, histry, g, s, out); };
  if (seasons)
    oc::occupied_or_not_reads(pims, oc::seasons_epsilon_gamma, oc::Seasons{data}, g, cells, reads);
  else
    oc::occupied_or_not_reads(pims, {}, oc::OneSeason{data.noccas}, g, cells, reads);
  return reads.count;
}

// ---- correlated detections ----------------------------------------------------------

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
  const model::Pims& pims = ctx.model->pims;
  auto at = [&](int k) { return oc::PimRow(pims, parm, k, 1, 1, g); };
  const double psiAB = oc::real(pims, parm, 1, 1, 1, g, 1, 1), psiA = oc::real(pims, parm, 2, 1, 1, g, 1, 1),
               psiB = oc::real(pims, parm, 3, 1, 1, g, 1, 1);
  // The derived states are floored at 0 (with the penalty); PsiAB is used
  // as it is.
  const double psi[4] = {psiAB, oc::floored(ctx.penalty[1], psiA - psiAB), oc::floored(ctx.penalty[1], psiB - psiAB),
                         oc::floored(ctx.penalty[1], ((1.0 - psiA) - psiB) + psiAB)};
  const oc::PimRow pA_of = at(4), pB_of = at(5), rAB_of = at(6), rAb_of = at(7), raB_of = at(8);
  return two_species(ctx, histry, psi, [&](const Cell2& c, int j, oc::Factors& f) {
    // Only the codes of the table below are surveys; "..", and any other
    // code, adds nothing.
    const auto known = [](char x) { return x == '1' || x == '0' || x == '.'; };
    if (!known(c[0]) || !known(c[1]) || oc::is(c, "..")) return false;
    const double pA = pA_of(j), pB = pB_of(j);
    const double rAB = rAB_of(j), rAb = rAb_of(j), raB = raB_of(j);
    // The joint outcomes of a survey of a site holding both species: none
    // seen takes what the other three leave, charged once per survey.
    const double r00 = oc::floored(ctx.penalty[1], ((1.0 - rAB) - rAb) - raB);
    if (oc::is(c, "11"))
      f = {rAB, 1.0, 1.0};
    else if (oc::is(c, "10"))
      f = {rAb, pA, 1.0 - pB};
    else if (oc::is(c, "01"))
      f = {raB, 1.0 - pA, pB};
    else if (oc::is(c, "00"))
      f = {r00, 1.0 - pA, 1.0 - pB};
    else if (oc::is(c, "1."))
      f = {rAB + rAb, pA, 1.0};
    else if (oc::is(c, ".1"))
      f = {rAB + raB, 1.0, pB};
    else if (oc::is(c, "0."))
      f = {raB + r00, 1.0 - pA, 1.0};
    else
      f = {rAb + r00, 1.0, 1.0 - pB};  // ".0"
    return true;
  });
}

// The three states, and the five detection reals of every occasion with one
// of the codes of a survey.
int chprob_two_species_occupancy_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, int,
                                       std::span<int> reals) {
  const model::Pims& pims = ctx.model->pims;
  state_chain::Reads reads{reals};
  for (int k = 1; k <= 3; ++k) reads.add(oc::pim(pims, k, 1, 1, g).pimrows(1).col(1));
  const auto known = [](char x) { return x == '1' || x == '0' || x == '.'; };
  for (int j = 1; j <= ctx.data->noccas; ++j) {
    const Cell2& c = histry[static_cast<std::size_t>(j - 1)];
    if (!known(c[0]) || !known(c[1]) || oc::is(c, "..")) continue;
    for (int k = 4; k <= 8; ++k) reads.add(oc::pim(pims, k, 1, 1, g).pimrows(1).col(j));
  }
  return reads.count;
}

ChprobResult chprob_two_species_conditional_occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int, int g,
                                                      int, const double* parm, const ChprobScans&) {
  const model::Pims& pims = ctx.model->pims;
  const double psiA = oc::real(pims, parm, 1, 1, 1, g, 1, 1), psiBA = oc::real(pims, parm, 2, 1, 1, g, 1, 1),
               psiBa = oc::real(pims, parm, 3, 1, 1, g, 1, 1);
  const double psi[4] = {psiA * psiBA, psiA * (1.0 - psiBA), (1.0 - psiA) * psiBa, (1.0 - psiA) * (1.0 - psiBa)};
  return two_species(ctx, histry, psi, oc::ConditionalFactors(pims, parm, 4, 1, g));
}

// The three states, and the detection reals of every occasion.
int chprob_two_species_conditional_occupancy_reads(const ChprobContext& ctx, std::span<const Cell2> /*histry*/, int g,
                                                   int, std::span<int> reals) {
  const model::Pims& pims = ctx.model->pims;
  state_chain::Reads reads{reals};
  for (int k = 1; k <= 3; ++k) reads.add(oc::pim(pims, k, 1, 1, g).pimrows(1).col(1));
  oc::ConditionalFactors::reads(pims, 4, 1, g, 1, ctx.data->noccas, reads);
  return reads.count;
}

// Psi, then theta of each sample unit k and p of its visits (PIM (3, k)):
// one season of units of data.nmixtures visits each.
ChprobResult chprob_multiscale_occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int, int g, int,
                                         const double* parm, const ChprobScans&) {
  const input::DataSet& data = *ctx.data;
  const int J = std::max(data.nmixtures, 1);
  return nested(ctx, histry, g, parm, {}, oc::OneSeason{data.noccas}, {2, 3, data.noccas / J, J});
}

int chprob_multiscale_occupancy_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, int,
                                      std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int J = std::max(data.nmixtures, 1);
  return nested_reads(ctx, histry, g, {}, oc::OneSeason{data.noccas}, {2, 3, data.noccas / J, J}, reals);
}

// Psi; theta and theta' (the availability of a segment after an unavailable
// and after an available one) of each segment in row s, column 1, of PIMs 2
// and 3; p of each visit of segment s in PIM (4, s). An occupied site's
// segments of data.nmixtures visits each carry availability from segment to
// segment, starting from the availability of the first: the equilibrium of
// the chain, or theta or theta' of the first segment as the covariate
// FIRSTSEGID says that the segment before it was unavailable (below -0.5) or
// available (above 0.5).
ChprobResult occupancy_correlated_detections(ChprobContext& ctx, std::span<const Cell2> histry, int ihist, int g,
                                             int /*lost*/, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int L = std::max(data.nmixtures, 1), S = data.noccas / L;
  const Pim &theta_pim = oc::pim(pims, 2, 1, 1, g), &stay_pim = oc::pim(pims, 3, 1, 1, g);
  auto availability = [&](const oc::Season&, double* d) {
    // The masses of unavailable (U) and available (V) for a first segment
    // unavailable (index 0) and available (index 1), carried side by side in
    // scalars (as the arrivals of relaxed closure are) and mixed by the first
    // segment's availability at the end.
    double U[2] = {1.0, 0.0}, V[2] = {0.0, 1.0}, R[2] = {1.0, 1.0};
    for (int s = 1; s <= S; ++s) {
      const Visits v = visits(histry, (s - 1) * L + 1, L, 1.0, oc::PimRow(pims, parm, 4, s, 1, g));
      const double u = v.detected ? 0.0 : 1.0, a = v.product;
      if (v.detected) d[1] = 0.0;
      if (s == S) {
        for (int i = 0; i < 2; ++i) R[i] = u * U[i] + a * V[i];
        break;
      }
      const double theta = oc::PimRow(theta_pim, parm, s + 1)(1), stay = oc::PimRow(stay_pim, parm, s + 1)(1);
      for (int i = 0; i < 2; ++i) {
        const double u2 = u * U[i], v2 = a * V[i];
        V[i] = theta * u2 + stay * v2;
        U[i] = (1.0 - theta) * u2 + (1.0 - stay) * v2;
      }
    }
    const double theta1 = oc::PimRow(theta_pim, parm)(1), stay1 = oc::PimRow(stay_pim, parm)(1);
    double available = theta1 / (1.0 - stay1 + theta1);
    double covariate = 0.0;
    if (first_segment_covariate(data, *ctx.model, ihist, covariate)) {
      if (covariate < -0.5) available = theta1;
      else if (covariate > 0.5) available = stay1;
    }
    d[0] = (1.0 - available) * R[0] + available * R[1];
  };
  return state_chain::result(oc::occupied_or_not(ctx, {}, oc::OneSeason{data.noccas}, g, parm, availability));
}

// Psi; theta and theta' of every segment, visited or not (the first
// segment's both, whatever FIRSTSEGID says), and p of the visits made.
int occupancy_correlated_detections_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, int /*lost*/,
                                          std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int L = std::max(data.nmixtures, 1), S = data.noccas / L;
  const Pim &theta_pim = oc::pim(pims, 2, 1, 1, g), &stay_pim = oc::pim(pims, 3, 1, 1, g);
  state_chain::Reads reads{reals};
  auto availability = [&](const oc::Season&, state_chain::Reads& out) {
    for (int s = 1; s <= S; ++s) {
      visits_reads(histry, (s - 1) * L + 1, L, oc::pim(pims, 4, s, 1, g), out);
      if (s == S) break;
      out.add(theta_pim.pimrows(s + 1).col(1));
      out.add(stay_pim.pimrows(s + 1).col(1));
    }
    out.add(theta_pim.pimrows(1).col(1));
    out.add(stay_pim.pimrows(1).col(1));
  };
  oc::occupied_or_not_reads(pims, {}, oc::OneSeason{data.noccas}, g, availability, reads);
  return reads.count;
}

// Psi, pent, d and p of one season.
ChprobResult occupancy_relaxed_closure(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g,
                                       int /*lost*/, const double* parm) {
  return relaxed(ctx, histry, g, parm, false);
}

int occupancy_relaxed_closure_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, int /*lost*/,
                                    std::span<int> reals) {
  return relaxed_reads(ctx, histry, g, false, reals);
}

// Psi, Epsilon and Gamma, then pent, d and p of each season.
ChprobResult robust_occupancy_relaxed_closure(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g,
                                              int /*lost*/, const double* parm) {
  return relaxed(ctx, histry, g, parm, true);
}

int robust_occupancy_relaxed_closure_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g,
                                           int /*lost*/, std::span<int> reals) {
  return relaxed_reads(ctx, histry, g, true, reals);
}

// Psi, Epsilon and Gamma; theta of the units of each season and p of their
// visits: model.period_count seasons of units of data.nmixtures visits each.
ChprobResult robust_multiscale_occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g,
                                         int /*lost*/, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int P = std::max(ctx.model->period_count, 1), R = std::max(data.nmixtures, 1), U = data.noccas / (P * R);
  return nested(ctx, histry, g, parm, oc::seasons_epsilon_gamma, oc::EqualSeasons{P, U * R}, {4, 5, U, R});
}

int robust_multiscale_occupancy_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, int /*lost*/,
                                      std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int P = std::max(ctx.model->period_count, 1), R = std::max(data.nmixtures, 1), U = data.noccas / (P * R);
  return nested_reads(ctx, histry, g, oc::seasons_epsilon_gamma, oc::EqualSeasons{P, U * R}, {4, 5, U, R}, reals);
}
