// Robust-design multi-state open model with state uncertainty and season
// effects: within each primary period an animal enters at one of the
// secondary occasions (pent), stays from one occasion to the next with
// probability Phi or departs for good, and while present is seen with
// probability p. Once present it waits for its season, which begins at an
// occasion by the shares alpha and goes on from one occasion to the next
// with probability c by the occasions already spent in it; once over it does
// not come back. Only an animal in its season can have its state ascertained
// (with probability Delta); before or past it a sighting says "u". The state
// does not change within a period, so the model runs once per state.
//
// The chain of one period of nsec occasions has nsec + 4 states: 1 not yet
// entered, 2 present with the season not begun, m + 2 in the season for its
// m-th occasion (m = 1..nsec), nsec + 3 season over, nsec + 4 departed. The
// probabilities are carried as row vectors over these states, started in the
// distribution at the first occasion and moved occasion by occasion: into
// the occasion by the transition matrix, then scaled by the observation of
// the occasion. Every transition matrix is checked for rows that do not sum
// to 1.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/job.h"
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
// more than an earlier one did; every vector is sized here, before any use.
struct Work {
  std::vector<double> bvector, avector;  // conditional entry and season-start shares, nsec
  std::vector<double> ma, maprev;        // transition matrices, ndim by ndim, column-major
  std::vector<double> mpss, mpus, mq, mt, mps;  // diagonals of the observation matrices
  // Row vectors: never seen so far (cum), never seen with the state
  // ascertained (cum2), the recorded cells (cum4); a product being formed;
  // the row sums of the check.
  std::vector<double> cum, cum2, cum4, tmp, rowsums;

  // False when a period of nsec occasions cannot be held.
  bool size_for(int nsec) {
    const int order = nsec + 4;
    if (nsec < 1 || order > rdms::largest_order) return false;
    const auto ndim = static_cast<std::size_t>(order);
    try {
      for (auto* v : {&bvector, &avector}) grow(*v, static_cast<std::size_t>(nsec));
      for (auto* v : {&ma, &maprev}) grow(*v, ndim * ndim);
      for (auto* v : {&mpss, &mpus, &mq, &mt, &mps, &cum, &cum2, &cum4, &tmp, &rowsums}) grow(*v, ndim);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

inline double real(const double* parm, int index) { return parm[index - 1]; }

}  // namespace

bool chprob142_within_primary(ChprobContext& ctx, const rdms::Period& period, std::span<const Cell2> histry, int igroup,
                              const double* parm, const rdms::Summaries& out) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, nsec = period.nsec, ndim = nsec + 4;
  if (!ctx.work.get<Work>().size_for(nsec)) {
    ctx.latch.fatal_or_latch("Not enough memory for the within-primary work arrays (MA, MPSS, MPUS, MQ, MT and others) "
                       "of a primary period of " + sm::adjustfmt(nsec) + " occasions.");
    return false;
  }
  Work& w = ctx.work.get<Work>();
  const bool debug = ctx.debug;
  const auto cell = [ndim](int r, int c) {
    return static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(ndim) + static_cast<std::size_t>(r - 1);
  };
  const char known_code = period.known != 0 ? data.strata[static_cast<std::size_t>(period.known - 1)] : '\0';
  const int over = nsec + 3;  // season over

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
    const Pim& c_pim = ctx.model->pims(10, s, period.iprimy, igroup);
    double* b = w.bvector.data();
    double* a = w.avector.data();
    rdms::conditional_shares(ctx.model->pims(7, s, period.iprimy, igroup), nsec, parm, b);
    rdms::conditional_shares(ctx.model->pims(9, s, period.iprimy, igroup), nsec, parm, a);

    // Not-entered and departed animals are never seen.
    for (auto* d : {&w.mpss, &w.mpus, &w.mps}) std::fill_n(d->begin(), ndim, 0.0);
    for (auto* d : {&w.mq, &w.mt}) std::fill_n(d->begin(), ndim, 1.0);
    double* cum = w.cum.data();
    double* cum2 = w.cum2.data();
    double* cum4 = w.cum4.data();
    double* ma = w.ma.data();
    double* maprev = w.maprev.data();
    const bool record = rdms::agrees(period.cap, s, n);
    double pstarms = 0.0;

    for (int k = period.ifirst; k <= period.iend; ++k) {
      const int isec = k - period.ifirst + 1;
      if (isec == 1) {
        // The distribution at the first occasion: entered there or not, and
        // when entered, in the season from there or not.
        for (double* v : {cum, cum2, cum4}) {
          std::fill_n(v, ndim, 0.0);
          v[0] = 1.0 - b[0];
          v[1] = (1.0 - a[0]) * b[0];
          v[2] = b[0] * a[0];
        }
      } else {
        times(cum, maprev, ndim, w.tmp.data());
        times(cum2, maprev, ndim, w.tmp.data());
        if (record) times(cum4, maprev, ndim, w.tmp.data());
      }

      // The transition to the next occasion of the period, checked.
      if (k < period.last) {
        const double bn = b[isec], an = a[isec];
        const double phi = real(parm, phi_pim.pimrows(1).col(isec));
        std::fill_n(ma, static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ndim), 0.0);
        ma[cell(1, 1)] = 1.0 - bn;
        ma[cell(1, 2)] = (1.0 - an) * bn;
        ma[cell(1, 3)] = bn * an;
        ma[cell(2, 2)] = phi * (1.0 - an);
        ma[cell(2, 3)] = phi * an;
        // In the season for m occasions: on with c of row m, else over; a
        // state the occasion cannot reach moves on and reads no c.
        for (int m = 1; m <= nsec - 1; ++m) {
          if (m <= isec) {
            const double gamma = real(parm, c_pim.pimrows(m).col(isec));
            ma[cell(m + 2, m + 3)] = phi * gamma;
            ma[cell(m + 2, over)] = phi * (1.0 - gamma);
          } else {
            ma[cell(m + 2, m + 3)] = phi;
          }
        }
        ma[cell(nsec + 2, over)] = phi;
        ma[cell(over, over)] = phi;
        for (int r = 2; r <= ndim - 1; ++r) ma[cell(r, ndim)] = 1.0 - phi;
        ma[cell(ndim, ndim)] = 1.0;
        rdms::RowCheck check;
        check.isec = isec;
        check.istrta = s;
        check.iprimy = period.iprimy;
        check.nsec = nsec;
        check.debug = debug;
        if (!rdms::rows_sum_to_one(ctx, check, ma, ndim, w.rowsums.data())) return false;
      }

      // The observation of occasion k: before or past the season a sighting
      // never ascertains the state; nothing is seen where nobody looked.
      const char c = histry[static_cast<std::size_t>(k - 1)][0];
      if (c == '.') {
        for (int i = 2; i <= over; ++i) {
          w.mpss[i - 1] = 0.0;
          w.mpus[i - 1] = 0.0;
          w.mt[i - 1] = 1.0;
        }
      } else {
        const double p = real(parm, p_pim.pimrows(1).col(isec));
        const double d = real(parm, delta_pim.pimrows(1).col(isec));
        for (int i : {2, over}) {
          w.mpss[i - 1] = 0.0;
          w.mpus[i - 1] = p;
          w.mt[i - 1] = 1.0;
        }
        for (int m = 1; m <= nsec; ++m) {
          w.mpss[m + 1] = p * d;
          w.mpus[m + 1] = p * (1.0 - d);
          w.mt[m + 1] = 1.0 - p * d;
        }
      }
      for (int i = 0; i < ndim; ++i) {
        w.mps[static_cast<std::size_t>(i)] = w.mpss[static_cast<std::size_t>(i)] + w.mpus[static_cast<std::size_t>(i)];
        w.mq[static_cast<std::size_t>(i)] = 1.0 - w.mps[static_cast<std::size_t>(i)];
      }

      // Unseen so far: the first sighting of the period is here with the
      // probability of being seen at k; then unseen at k too.
      double first_sighting = 0.0;
      for (int i = 0; i < ndim; ++i) first_sighting += cum[i] * w.mps[static_cast<std::size_t>(i)];
      pstarms += first_sighting;
      for (int i = 0; i < ndim; ++i) cum[i] *= w.mq[static_cast<std::size_t>(i)];
      // Never seen with the state ascertained.
      for (int i = 0; i < ndim; ++i) cum2[i] *= w.mt[static_cast<std::size_t>(i)];
      // The cells recorded, for a state that agrees with them: the code of
      // the known state, "u", "0", or no observation.
      if (record) {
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
    out.pstarms[si] = pstarms;
    out.pstarmss[si] = 1.0 - total(cum2, ndim);
    out.pstaru[si] = pstarms - out.pstarmss[si];
    if (record) out.recorded[si] = total(cum4, ndim);
  }
  return true;
}

ChprobResult chprob142(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  return rdms::history_probability(ctx, histry, igroup, lost, parm, chprob142_within_primary);
}
