// Robust-design multi-state open model with state uncertainty: within each
// primary period an animal enters at one of the secondary occasions (pent),
// stays from one occasion to the next with probability Phi or departs for
// good, and while present is seen with probability p; a sighting ascertains
// its state with probability Delta, otherwise the cell says "u". The state
// does not change within a period, so the model runs once per state.
//
// The chain of one period has nsec + 2 states: 1 not yet entered, m + 1
// present for m occasions so far (m = 1..nsec), nsec + 2 departed. The
// probabilities are carried as row vectors over these states, started in
// "not yet entered" and moved occasion by occasion: into the occasion by the
// transition matrix, then scaled by the observation of the occasion.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/rdms_frame.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

using rdms::grow;
using rdms::times;
using rdms::total;

// The work space of the periods on one thread, grown when a period needs
// more than an earlier one did.
struct Work {
  std::vector<double> bvector;     // conditional entry probabilities, nsec
  std::vector<double> ma, maprev;  // transition matrices, ndim by ndim, column-major
  std::vector<double> mpss, mpus, mq, mt, mps;  // diagonals of the observation matrices
  // Row vectors: never seen with the state ascertained (cum2), never seen
  // (cum3), the recorded cells (cum4), and a product being formed.
  std::vector<double> cum2, cum3, cum4, tmp;

  void size_for(int nsec) {
    const auto ndim = static_cast<std::size_t>(nsec + 2);
    grow(bvector, static_cast<std::size_t>(nsec));
    for (auto* v : {&ma, &maprev}) grow(*v, ndim * ndim);
    for (auto* v : {&mpss, &mpus, &mq, &mt, &mps, &cum2, &cum3, &cum4, &tmp}) grow(*v, ndim);
  }
};

inline double real(const double* parm, int index) { return parm[index - 1]; }

}  // namespace

bool chprob126_within_primary(ChprobContext& ctx, const rdms::Period& period, std::span<const Cell2> histry, int igroup,
                              const double* parm, const rdms::Summaries& out) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, nsec = period.nsec, ndim = nsec + 2;
  try {
    ctx.work.get<Work>().size_for(nsec);
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch(
        "from memory allocation of MA, MPSS, MPUS, MQ, MT, MPS, bVECTOR, MA0,MAPREV, N0, CUM, CUM2, CUM3, CUM4 and "
        "CUMVEC.");
    return false;
  }
  Work& w = ctx.work.get<Work>();
  const auto cell = [ndim](int r, int c) {
    return static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(ndim) + static_cast<std::size_t>(r - 1);
  };
  const char known_code = period.known != 0 ? data.strata[static_cast<std::size_t>(period.known - 1)] : '\0';

  for (int s = 1; s <= n; ++s) {
    const std::size_t si = static_cast<std::size_t>(s - 1);
    if (period.iend < period.ifirst) {
      // No occasion of the period is used: nothing is seen, and the products
      // keep their starting values.
      out.pstarms[si] = 1.0;
      out.pstarmss[si] = 1.0;
      out.pstaru[si] = 0.0;
      if (rdms::agrees(period.cap, s, n)) out.recorded[si] = 1.0;
      continue;
    }
    const Pim& p_pim = ctx.model->pims(5, s, period.iprimy, igroup);
    const Pim& delta_pim = ctx.model->pims(6, s, period.iprimy, igroup);
    const Pim& phi_pim = ctx.model->pims(8, s, period.iprimy, igroup);
    double* b = w.bvector.data();
    rdms::conditional_shares(ctx.model->pims(7, s, period.iprimy, igroup), nsec, parm, b);

    // The entry matrix: into occasion 1 from "not yet entered"; the rows of
    // the presence states pass on to the next one (no distribution reaches
    // them through it), the departed stay departed.
    double* ma = w.ma.data();
    double* maprev = w.maprev.data();
    std::fill_n(maprev, ndim * ndim, 0.0);
    for (int i = 2; i <= nsec + 1; ++i) maprev[cell(i, i + 1)] = 1.0;
    maprev[cell(ndim, ndim)] = 1.0;
    maprev[cell(1, 1)] = 1.0 - b[0];
    maprev[cell(1, 2)] = b[0];

    // Unseen, not-entered and departed states are never seen.
    for (auto* d : {&w.mpss, &w.mpus, &w.mps}) std::fill_n(d->begin(), ndim, 0.0);
    for (auto* d : {&w.mq, &w.mt}) std::fill_n(d->begin(), ndim, 1.0);
    double* cum2 = w.cum2.data();
    double* cum3 = w.cum3.data();
    double* cum4 = w.cum4.data();
    for (double* v : {cum2, cum3, cum4}) {
      std::fill_n(v, ndim, 0.0);
      v[0] = 1.0;
    }
    const bool record = rdms::agrees(period.cap, s, n);
    double pstarms = 0.0;

    for (int k = period.ifirst; k <= period.iend; ++k) {
      const int isec = k - period.ifirst + 1;
      // The transition to the next occasion of the period.
      if (k < period.last) {
        std::fill_n(ma, ndim * ndim, 0.0);
        for (int i = 2; i <= nsec + 1; ++i) ma[cell(i, i + 1)] = 1.0;
        ma[cell(ndim, ndim)] = 1.0;
        ma[cell(1, 1)] = 1.0 - b[isec];
        ma[cell(1, 2)] = b[isec];
        // Present for m occasions, having entered at occasion isec - m + 1:
        // stays with Phi of that entry's row, else departs.
        for (int m = 1; m <= isec; ++m) {
          const double phi = real(parm, phi_pim.pimrows(isec - m + 1).col(isec));
          ma[cell(m + 1, m + 2)] = phi;
          ma[cell(m + 1, ndim)] = 1.0 - phi;
        }
      }
      // The observation matrices of occasion k.
      const char c = histry[static_cast<std::size_t>(k - 1)][0];
      if (c == '.') {
        for (int i = 2; i <= nsec + 1; ++i) {
          w.mpss[i - 1] = 0.0;
          w.mpus[i - 1] = 0.0;
          w.mq[i - 1] = 1.0;
          w.mt[i - 1] = 1.0;
        }
      } else {
        const double p = real(parm, p_pim.pimrows(1).col(isec));
        const double d = real(parm, delta_pim.pimrows(1).col(isec));
        for (int i = 2; i <= nsec + 1; ++i) {
          w.mpss[i - 1] = p * d;
          w.mpus[i - 1] = p * (1.0 - d);
          w.mq[i - 1] = 1.0 - p;
          w.mt[i - 1] = 1.0 - p * d;
        }
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(ndim); ++i) w.mps[i] = w.mpss[i] + w.mpus[i];

      // Into occasion k, unseen so far: the first sighting of the period is
      // here with the probability of being seen at k; then unseen at k too.
      times(cum3, maprev, ndim, w.tmp.data());
      double first_sighting = 0.0;
      for (int i = 0; i < ndim; ++i) first_sighting += cum3[i] * w.mps[static_cast<std::size_t>(i)];
      pstarms += first_sighting;
      for (int i = 0; i < ndim; ++i) cum3[i] *= w.mq[static_cast<std::size_t>(i)];
      // Never seen with the state ascertained.
      times(cum2, maprev, ndim, w.tmp.data());
      for (int i = 0; i < ndim; ++i) cum2[i] *= w.mt[static_cast<std::size_t>(i)];
      // The cells recorded, for a state that agrees with them: the code of
      // the known state, "u", "0", or no observation.
      if (record) {
        times(cum4, maprev, ndim, w.tmp.data());
        const std::vector<double>* o = nullptr;
        if (period.known != 0 && c == known_code)
          o = &w.mpss;
        else if (c == 'u')
          o = &w.mpus;
        else if (c == '0')
          o = &w.mq;
        if (o)
          for (int i = 0; i < ndim; ++i) cum4[i] *= (*o)[static_cast<std::size_t>(i)];
      }
      // The transition just built leads into the next occasion.
      if (k < period.last) {
        std::swap(w.ma, w.maprev);
        ma = w.ma.data();
        maprev = w.maprev.data();
      }
    }
    const double t2 = total(cum2, ndim), t3 = total(cum3, ndim);
    out.pstarms[si] = pstarms;
    out.pstarmss[si] = 1.0 - t2;
    out.pstaru[si] = t2 - t3;
    if (record) out.recorded[si] = total(cum4, ndim);
  }
  return true;
}

ChprobResult chprob126(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  return rdms::history_probability(ctx, histry, igroup, lost, parm, chprob126_within_primary);
}
