// Robust-design multi-state open model with state uncertainty and age and
// season effects: within each primary period an animal enters at one of the
// secondary occasions (pent) and stays from one occasion to the next with
// Phi of the occasions it has been present (its residence age), or departs
// for good; while present it is seen with p of its residence age. Every
// animal's season, entered or not, begins at one of the occasions (alpha)
// and goes on from one occasion to the next with c of the occasions spent in
// it (its season age); once over it does not come back. A sighting in the
// season ascertains the state with Delta of the season age; before or past
// the season a sighting says "u". The state does not change within a
// period, so the model runs once per state.
//
// The chain of one period of n occasions has (n + 2)(n + 1) - 1 states, in
// blocks by residence age m = 0 (not yet entered) .. n, and within a block
// by season age y = 0 (not begun) .. n, then the season over; the last
// block has no state with the season not begun, and the last state of all
// is departed. The probabilities are carried as row vectors over these
// states, started in the distribution at the first occasion and moved
// occasion by occasion: into the occasion by the transition matrix, then
// scaled by the detection of the occasion. Every transition matrix is
// checked for rows that do not sum to 1.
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

// The states of the chain of a period of n occasions, numbered from 1.
struct Layout {
  int n;
  int order() const { return (n + 2) * (n + 1) - 1; }
  // Residence age m (0 not entered), season age y (0 not begun; the last
  // block starts at 1).
  int at(int m, int y) const {
    if (m == 0) return 1 + y;
    if (m < n) return m * (n + 2) + y;
    return n * (n + 2) + y - 1;
  }
  int over(int m) const {
    if (m == 0) return n + 1;
    if (m < n) return m * (n + 2) + n + 1;
    return n * (n + 2) + n;
  }
  int departed() const { return order(); }
};

// The work space of the periods on one thread, grown when a period needs
// more than an earlier one did; every vector is sized here, before any use.
struct Work {
  std::vector<double> bvector, avector;  // conditional entry and season-start shares, n
  std::vector<double> ma, maprev;        // transition matrices, ndim by ndim, column-major
  std::vector<double> vpss, vpus, vq, vt, vps;  // detection of each state at the occasion
  // Row vectors: never seen so far (cum), never seen with the state
  // ascertained (cum2), the recorded cells (cum4); a product being formed;
  // the row sums of the check.
  std::vector<double> cum, cum2, cum4, tmp, rowsums;

  // False when a period of nsec occasions cannot be held.
  bool size_for(int nsec) {
    // The order grows with the square of nsec: compared before it is formed.
    if (nsec < 1 || nsec > 4096 || Layout{nsec}.order() > rdms::largest_order) return false;
    const auto ndim = static_cast<std::size_t>(Layout{nsec}.order());
    try {
      for (auto* v : {&bvector, &avector}) grow(*v, static_cast<std::size_t>(nsec));
      for (auto* v : {&ma, &maprev}) grow(*v, ndim * ndim);
      for (auto* v : {&vpss, &vpus, &vq, &vt, &vps, &cum, &cum2, &cum4, &tmp, &rowsums}) grow(*v, ndim);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

inline double real(const double* parm, int index) { return parm[index - 1]; }

}  // namespace

bool chprob184_within_primary(ChprobContext& ctx, const rdms::Period& period, std::span<const Cell2> histry, int igroup,
                              const double* parm, const rdms::Summaries& out) {
  const input::DataSet& data = *ctx.data;
  const int ns = data.nstrta, n = period.nsec;
  if (!ctx.work.get<Work>().size_for(n)) {
    ctx.latch.fatal_or_latch("Not enough memory for the within-primary work arrays (MA, VPSS, VPUS, VQ, VT and others) "
                       "of a primary period of " + sm::adjustfmt(n) + " occasions.");
    return false;
  }
  Work& w = ctx.work.get<Work>();
  const Layout l{n};
  const int ndim = l.order(), gone = l.departed();
  const bool debug = ctx.debug;
  const auto cell = [ndim](int r, int c) {
    return static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(ndim) + static_cast<std::size_t>(r - 1);
  };
  const char known_code = period.known != 0 ? data.strata[static_cast<std::size_t>(period.known - 1)] : '\0';

  for (int s = 1; s <= ns; ++s) {
    const std::size_t si = static_cast<std::size_t>(s - 1);
    if (period.iend < period.ifirst) {
      // No occasion of the period is used: nothing is seen, and the products
      // keep their starting values.
      out.pstarms[si] = 1.0;
      out.pstarmss[si] = 1.0;
      out.pstaru[si] = 0.0;
      if (rdms::agrees(period.cap, s, ns)) out.recorded[si] = 1.0;
      continue;
    }
    const Pim& p_pim = ctx.model->pims(5, s, period.iprimy, igroup);
    const Pim& delta_pim = ctx.model->pims(6, s, period.iprimy, igroup);
    const Pim& phi_pim = ctx.model->pims(8, s, period.iprimy, igroup);
    const Pim& c_pim = ctx.model->pims(10, s, period.iprimy, igroup);
    double* b = w.bvector.data();
    double* a = w.avector.data();
    rdms::conditional_shares(ctx.model->pims(7, s, period.iprimy, igroup), n, parm, b);
    rdms::conditional_shares(ctx.model->pims(9, s, period.iprimy, igroup), n, parm, a);

    double* cum = w.cum.data();
    double* cum2 = w.cum2.data();
    double* cum4 = w.cum4.data();
    double* ma = w.ma.data();
    double* maprev = w.maprev.data();
    const bool record = rdms::agrees(period.cap, s, ns);
    double pstarms = 0.0;

    for (int k = period.ifirst; k <= period.iend; ++k) {
      const int isec = k - period.ifirst + 1;
      if (isec == 1) {
        // The distribution at the first occasion: entered there or not, and
        // the season begun there or not, independently.
        for (double* v : {cum, cum2, cum4}) {
          std::fill_n(v, ndim, 0.0);
          v[l.at(0, 0) - 1] = (1.0 - b[0]) * (1.0 - a[0]);
          if (n >= 2) {
            v[l.at(0, 1) - 1] = (1.0 - b[0]) * a[0];
            v[l.at(1, 0) - 1] = b[0] * (1.0 - a[0]);
          } else {
            // One occasion: everyone enters there in the first occasion of
            // the season (b = a = 1); the terms without the season or the
            // entry are 0.
            v[l.over(0) - 1] = (1.0 - b[0]) * a[0];
            v[gone - 1] += b[0] * (1.0 - a[0]);
          }
          v[l.at(1, 1) - 1] = b[0] * a[0];
        }
      } else {
        times(cum, maprev, ndim, w.tmp.data());
        times(cum2, maprev, ndim, w.tmp.data());
        if (record) times(cum4, maprev, ndim, w.tmp.data());
      }

      // The transition to the next occasion of the period, checked.
      if (k < period.last) {
        const double bn = b[isec], an = a[isec];
        const auto gamma = [&](int y) { return real(parm, c_pim.pimrows(y).col(isec)); };
        const auto phi = [&](int m) { return real(parm, phi_pim.pimrows(m).col(isec)); };
        std::fill_n(ma, static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ndim), 0.0);
        // Not entered, season not begun: entering and the season beginning
        // at the next occasion, independently.
        ma[cell(1, l.at(0, 0))] = (1.0 - bn) * (1.0 - an);
        ma[cell(1, l.at(0, 1))] = (1.0 - bn) * an;
        ma[cell(1, l.at(1, 0))] = bn * (1.0 - an);
        ma[cell(1, l.at(1, 1))] = bn * an;
        // What no rule below moves departs: the states the occasion cannot
        // reach, the last block and the departed.
        for (int r = 2; r <= ndim; ++r) ma[cell(r, gone)] = 1.0;
        // Not entered, in the season.
        for (int y = 1; y <= std::min(isec, n - 2); ++y) {
          const int r = l.at(0, y);
          const double g = gamma(y);
          ma[cell(r, l.at(0, y + 1))] = g * (1.0 - bn);
          ma[cell(r, l.over(0))] = (1.0 - g) * (1.0 - bn);
          ma[cell(r, l.at(1, y + 1))] = g * bn;
          ma[cell(r, l.over(1))] = (1.0 - g) * bn;
          ma[cell(r, gone)] = 0.0;
        }
        if (isec == n - 1) {
          // The last occasion in block 0: not entering there leaves no state.
          const int r = l.at(0, n - 1);
          const double g = gamma(n - 1);
          ma[cell(r, l.at(1, n))] = g * bn;
          ma[cell(r, l.over(1))] = (1.0 - g) * bn;
          ma[cell(r, gone)] = 1.0 - bn;
        }
        ma[cell(l.over(0), l.over(1))] = bn;
        ma[cell(l.over(0), l.over(0))] = 1.0 - bn;
        ma[cell(l.over(0), gone)] = 0.0;
        // Present for m occasions, into m + 1.
        for (int m = 1; m <= std::min(isec, n - 2); ++m) {
          const double f = phi(m);
          ma[cell(l.at(m, 0), l.at(m + 1, 0))] = f * (1.0 - an);
          ma[cell(l.at(m, 0), l.at(m + 1, 1))] = f * an;
          ma[cell(l.at(m, 0), gone)] = 1.0 - f;
          for (int y = 1; y <= std::min(isec, n - 1); ++y) {
            const double g = gamma(y);
            ma[cell(l.at(m, y), l.at(m + 1, y + 1))] = f * g;
            ma[cell(l.at(m, y), l.over(m + 1))] = f * (1.0 - g);
            ma[cell(l.at(m, y), gone)] = 1.0 - f;
          }
          ma[cell(l.over(m), l.over(m + 1))] = f;
          ma[cell(l.over(m), gone)] = 1.0 - f;
        }
        if (isec == n - 1) {
          // Into the last block, which has no state with the season not
          // begun: staying without it counts as departing.
          const int m = n - 1;
          const double f = phi(m);
          ma[cell(l.at(m, 0), l.at(n, 1))] = f * an;
          ma[cell(l.at(m, 0), gone)] = 1.0 - f * an;
          for (int y = 1; y <= n - 1; ++y) {
            const double g = gamma(y);
            ma[cell(l.at(m, y), l.at(n, y + 1))] = f * g;
            ma[cell(l.at(m, y), l.over(n))] = f * (1.0 - g);
            ma[cell(l.at(m, y), gone)] = 1.0 - f;
          }
          ma[cell(l.over(m), l.over(n))] = f;
          ma[cell(l.over(m), gone)] = 1.0 - f;
        }
        rdms::RowCheck check;
        check.isec = isec;
        check.istrta = s;
        check.iprimy = period.iprimy;
        check.nsec = n;
        check.debug = debug;
        check.shares_first = true;
        check.bvector = {b, static_cast<std::size_t>(n)};
        check.avector = {a, static_cast<std::size_t>(n)};
        if (!rdms::rows_sum_to_one(ctx, check, ma, ndim, w.rowsums.data())) return false;
      }

      // The detection of occasion k: by residence age, the state ascertained
      // by season age in the season only; the last block is there only at
      // the last occasion; nothing is seen where nobody looked.
      std::fill_n(w.vpss.begin(), ndim, 0.0);
      std::fill_n(w.vpus.begin(), ndim, 0.0);
      std::fill_n(w.vps.begin(), ndim, 0.0);
      std::fill_n(w.vq.begin(), ndim, 1.0);
      std::fill_n(w.vt.begin(), ndim, 1.0);
      const char c = histry[static_cast<std::size_t>(k - 1)][0];
      if (c != '.') {
        const auto block = [&](int m, int lowest) {
          const double pi = real(parm, p_pim.pimrows(m).col(isec));
          for (int st = l.at(m, lowest); st <= l.over(m); ++st) {
            w.vq[static_cast<std::size_t>(st - 1)] = 1.0 - pi;
            w.vps[static_cast<std::size_t>(st - 1)] = pi;
          }
          if (lowest == 0) w.vpus[static_cast<std::size_t>(l.at(m, 0) - 1)] = pi;
          for (int y = 1; y <= isec; ++y) {
            const double d = real(parm, delta_pim.pimrows(y).col(isec));
            const auto st = static_cast<std::size_t>(l.at(m, y) - 1);
            w.vpss[st] = pi * d;
            w.vpus[st] = pi * (1.0 - d);
            w.vt[st] = 1.0 - pi * d;
          }
          w.vpus[static_cast<std::size_t>(l.over(m) - 1)] = pi;
        };
        for (int m = 1; m <= std::min(isec, n - 1); ++m) block(m, 0);
        if (k == period.last) block(n, 1);
      }

      // Unseen so far: the first sighting of the period is here with the
      // probability of being seen at k; then unseen at k too.
      double first_sighting = 0.0;
      for (int i = 0; i < ndim; ++i) first_sighting += cum[i] * w.vps[static_cast<std::size_t>(i)];
      pstarms += first_sighting;
      for (int i = 0; i < ndim; ++i) cum[i] *= w.vq[static_cast<std::size_t>(i)];
      // Never seen with the state ascertained.
      for (int i = 0; i < ndim; ++i) cum2[i] *= w.vt[static_cast<std::size_t>(i)];
      // The cells recorded, for a state that agrees with them: the code of
      // the known state, "u", "0", or no observation.
      if (record) {
        const std::vector<double>* o = nullptr;
        if (period.known != 0 && c == known_code)
          o = &w.vpss;
        else if (c == 'u')
          o = &w.vpus;
        else if (c == '0')
          o = &w.vq;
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

ChprobResult chprob184(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                       const double* parm) {
  return rdms::history_probability(ctx, histry, igroup, lost, parm, chprob184_within_primary);
}
