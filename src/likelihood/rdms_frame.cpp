// The frame of the robust-design multi-state routines with state
// uncertainty: primary periods, decoding, the period factors and the chain
// between the periods.
#include "likelihood/rdms_frame.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/fortran_format.h"
#include "base/listing.h"
#include "base/matrix_print.h"
#include "base/units.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "model/data_module.h"
#include "model/model_object.h"

namespace sm = status_module;
namespace dm = data_module;

namespace rdms {

namespace {

// The work space of the calls on one thread: sized when a call needs more
// than an earlier one did, so a fit allocates nothing per history.
struct Work {
  // Per state and primary period, state fastest: the detection summaries.
  std::vector<double> pstarms, pstarmss, pstaru;
  std::vector<float> tmajor;  // interval after each primary period
  std::vector<int> cap;       // observation code of each primary period
  std::vector<double> omega, omega1, recorded;
  // The chain between the periods: Psi (n by n, row fastest), the transition
  // matrix with the dead state (n + 1 by n + 1), the observation of the next
  // period, and the forward vector with its successor.
  std::vector<double> psi, phi, dpmat, cumvec, next;

  void size_for(int n, int np) {
    const auto cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(np);
    const auto n1 = static_cast<std::size_t>(n + 1);
    grow(pstarms, cells);
    grow(pstarmss, cells);
    grow(pstaru, cells);
    if (tmajor.size() < static_cast<std::size_t>(np)) tmajor.resize(static_cast<std::size_t>(np));
    if (cap.size() < static_cast<std::size_t>(np)) cap.resize(static_cast<std::size_t>(np));
    grow(omega, static_cast<std::size_t>(n));
    grow(omega1, static_cast<std::size_t>(n));
    grow(recorded, static_cast<std::size_t>(n));
    grow(psi, static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    grow(phi, n1 * n1);
    grow(dpmat, n1);
    grow(cumvec, n1);
    grow(next, n1);
  }
  static void grow(std::vector<double>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
  }
};

// The value of real parameter number `index` (from 1).
inline double real(const double* parm, int index) { return parm[index - 1]; }

// Position (from 1) of a cell's code among the allowed characters, 0 when absent.
int position_of(const input::DataSet& data, char c) {
  const auto p = data.strata.find(c);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

ChprobResult result_of(double p) { return {p, std::isnan(p) ? p : std::log(std::max(sm::minlog, p))}; }

ChprobResult impossible() { return {0.0, std::log(sm::minlog)}; }

// The Psi row of state i for the interval from primary period iprimy, of
// animals first seen in period firstcap: the given cells, and the remainder
// in the last cell without a PIM. A negative remainder becomes 0 and twice
// it goes into the penalty; a row without a cell for the remainder (refused
// when the model is set up) is left as given.
void psi_row(ChprobContext& ctx, int i, int n, int firstcap, int iprimy, int igroup, const double* parm, double* row) {
  double sum = 0.0;
  int remainder = 0;
  for (int j = 1; j <= n; ++j) {
    const Pim& pim = ctx.model->pims(2, i, j, igroup);
    if (pim.nrows >= 1) {
      const double v = real(parm, pim.pimrows(firstcap).col(iprimy));
      row[j - 1] = v;
      sum += v;
    } else {
      row[j - 1] = 0.0;
      remainder = j;
    }
  }
  if (remainder == 0) return;
  const double r = 1.0 - sum;
  // 1 + r < 1 rather than r < 0: the remainder of a sum of doubles.
  if (1.0 + r < 1.0) {
    row[remainder - 1] = 0.0;
    ctx.penalty[1] += 2.0 * r;
  } else {
    row[remainder - 1] = r;
  }
}

// A copy of n values as the matrix printer takes them.
FArray<double, 1> vector_of(std::span<const double> v) {
  FArray<double, 1> out(static_cast<int>(v.size()));
  std::copy(v.begin(), v.end(), out.data());
  return out;
}

}  // namespace

void conditional_shares(const Pim& shares, int nsec, const double* parm, double* out) {
  // 2^-52: a running sum within one rounding of 1 leaves nothing for later.
  constexpr double eps = 2.220446049250313e-16;
  std::fill_n(out, nsec, 0.0);
  double sum = 0.0;
  for (int c = 1; c <= nsec - 1; ++c) {
    if (std::fabs(sum - 1.0) <= eps) break;
    const double x = real(parm, shares.pimrows(1).col(c));
    out[c - 1] = std::max(0.0, std::min(1.0, x / (1.0 - sum)));
    sum += x;
    if (std::fabs(out[c - 1] - 1.0) < eps) break;
  }
  if (std::fabs(sum - 1.0) > eps) {
    double all = 0.0;
    for (int c = 1; c <= nsec - 1; ++c) all += real(parm, shares.pimrows(1).col(c));
    out[nsec - 1] = (1.0 - all) / (1.0 - sum);
  }
}

bool rows_sum_to_one(ChprobContext& ctx, const RowCheck& check, const double* ma, int ndim, double* rowsums) {
  const auto at = [ndim](int r, int c) {
    return static_cast<std::size_t>(c) * static_cast<std::size_t>(ndim) + static_cast<std::size_t>(r);
  };
  // The total, added column by column: one pass in the usual case.
  double total = 0.0;
  for (int c = 0; c < ndim; ++c)
    for (int r = 0; r < ndim; ++r) total += ma[at(r, c)];
  const double diff = total - static_cast<double>(ndim);
  const bool off = std::fabs(diff) > 0.001;
  if (check.shares_first ? !off : !(off || check.debug)) return true;

  // The worst row; a row sum that is not a number is never the worst.
  double worst = 0.0;
  for (int r = 0; r < ndim; ++r) {
    double sum = 0.0;
    for (int c = 0; c < ndim; ++c) sum += ma[at(r, c)];
    rowsums[r] = sum;
    const double deviation = std::fabs(sum - 1.0);
    if (deviation > worst) worst = deviation;
  }
  const bool bad = worst > static_cast<double>(1.0e-5f);
  if (!check.shares_first && !(bad || check.debug)) return true;

  FArray<double, 1> bvector, avector, sums;
  FArray<double, 2> matrix;
  try {
    if (check.shares_first) {
      bvector = vector_of(check.bvector);
      avector = vector_of(check.avector);
    }
    if (bad || check.debug) {
      sums = vector_of({rowsums, static_cast<std::size_t>(ndim)});
      matrix.allocate(ndim, ndim);
      std::copy_n(ma, static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ndim), matrix.data());
    }
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch("Not enough memory to print a within-primary transition matrix of order " +
                       sm::adjustfmt(ndim) + ".");
    return false;
  }
  {
    // The whole dump at once: the listing lock is held from its first line
    // to its last, so the dumps of calls on other threads never interleave.
    std::lock_guard<std::recursive_mutex> lock(ctx.listing->lock());
    if (check.shares_first) {
      for (const auto& [label, shares] : {std::pair{" b VECTOR", &bvector}, std::pair{" a VECTOR", &avector}}) {
        ctx.listing->sysout.put("(1x,5(a,i0,1x))", "IPRIMY = ", check.iprimy, "ISTRTA = ", check.istrta, "j = ", check.isec,
                       "NSEC = ", check.nsec, label);
        sm::real64_matrix(*ctx.listing, *shares);
      }
    }
    if (bad || check.debug) {
      ctx.listing->sysout.put("(1x,5(a,i0,1x),/2x,a,g14.7,2x,a)", "J = ", check.isec, " ISTRTA = ", check.istrta,
                     " IPRIMY = ", check.iprimy, " NSEC = ", check.nsec, " NDIM = ", ndim, "Matrix Sum - Rank = ", diff,
                     "First Row Sums, then A matrix:");
      ctx.listing->sysout.put("(8x,*(f8.6,2x))", std::span<const double>(sums.data(), static_cast<std::size_t>(ndim)));
      sm::real64_matrix(*ctx.listing, matrix);
    }
  }
  if (bad && !check.debug) {
    ctx.latch.fatal_or_latch("'A' matrix is not correctly configured.  Rows do not sum to 1.");
    return false;
  }
  return true;
}

ChprobResult history_probability(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                 const double* parm, WithinPrimary model) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, np = ctx.model->period_count, noccas = data.noccas;
  if (n < 1 || np < 1) return impossible();
  try {
    ctx.work.get<Work>().size_for(n, np);
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch("from memory allocation of PSTARMS, PSTARMSS, PSTARU, CAP, OMEGA and TMAJOR.");
    return impossible();
  }
  Work& w = ctx.work.get<Work>();
  const FArray<int, 1>& lengths = ctx.model->period_lengths;
  const auto at = [n](int s, int t) {
    return static_cast<std::size_t>(t - 1) * static_cast<std::size_t>(n) + static_cast<std::size_t>(s - 1);
  };

  // The last occasion used: the last live capture for the animals lost on
  // capture, else the last sampled occasion; a history that ends before the
  // last occasion is cut there.
  int nocc;
  bool truncated;
  if (lost != 0) {
    nocc = input::lastlc(data, histry);
    truncated = true;
  } else {
    nocc = input::lastsm(data, histry);
    truncated = nocc < noccas;
  }

  std::fill_n(w.pstarms.begin(), static_cast<std::ptrdiff_t>(n) * np, 1.0);
  std::fill_n(w.pstarmss.begin(), static_cast<std::ptrdiff_t>(n) * np, 1.0);
  std::fill_n(w.pstaru.begin(), static_cast<std::ptrdiff_t>(n) * np, 0.0);
  std::fill_n(w.tmajor.begin(), np, 0.0f);
  std::fill_n(w.cap.begin(), np, 0);
  std::fill_n(w.omega1.begin(), n, 0.0);
  double prob = 1.0;
  int firstcap = np, lastcap = 0;

  // The primary periods are those counted when the data were read; each one
  // that begins at or before the last occasion used is processed (the first
  // also when it is a single occasion and no occasion is used).
  int ifirst = 1;
  for (int iprimy = 1; iprimy <= np && ifirst <= noccas; ++iprimy) {
    const int length = lengths.allocated() && iprimy <= lengths.ubound() ? lengths(iprimy) : 0;
    const int last = std::min(ifirst + std::max(length, 1) - 1, noccas);
    if (truncated && nocc < ifirst && (iprimy > 1 || last > ifirst)) break;
    w.tmajor[static_cast<std::size_t>(iprimy - 1)] = data.timint(last);

    // The state composition of the period: Omega of states 1..n-1, the rest
    // to the last state (0 when they sum to more than 1, without a penalty).
    double* omega = w.omega.data();
    std::fill_n(omega, n, 0.0);
    for (int s = 1; s <= n - 1; ++s) {
      omega[s - 1] = real(parm, ctx.model->pims(4, s, 1, igroup).pimrows(1).col(iprimy));
      omega[n - 1] += omega[s - 1];
    }
    omega[n - 1] = std::max(1.0 - omega[n - 1], 0.0);
    if (iprimy == 1) std::copy_n(omega, n, w.omega1.begin());

    // The period's cells: seen or not, and in which known state.
    Period period;
    period.iprimy = iprimy;
    period.ifirst = ifirst;
    period.last = last;
    period.iend = truncated && nocc < last ? nocc : last;
    period.nsec = last - ifirst + 1;
    int& cap = w.cap[static_cast<std::size_t>(iprimy - 1)];
    for (int k = ifirst; k <= period.iend; ++k) {
      const char c = histry[static_cast<std::size_t>(k - 1)][0];
      if (c == '.' || c == '0') continue;
      firstcap = std::min(firstcap, iprimy);
      lastcap = iprimy;
      if (c == 'u') {
        if (cap == 0) cap = n + 1;
        continue;
      }
      const int s = position_of(data, c);
      if (s < 1 || s > n) {
        // Refused when the data are read; here only from a caller of its own.
        ctx.latch.fatal_or_latch("The encounter history code \"" + std::string(1, c) +
                           "\" is not a state of this data type.");
        return impossible();
      }
      if (period.known == 0) {
        period.known = s;
        cap = s;
      } else if (s != period.known) {
        ctx.latch.fatal_or_latch("Multiple known states within one primary session: \"" +
                           std::string(1, data.strata[static_cast<std::size_t>(period.known - 1)]) + "\" and \"" +
                           std::string(1, c) + "\".");
        return impossible();
      }
    }
    period.cap = cap;

    // The data type's model of the period, then the period's factor: the
    // probability of the recorded cells over the states that agree with them,
    // weighted by Omega, given at least one sighting in the period.
    const std::size_t col = at(1, iprimy);
    const Summaries out{{w.pstarms.data() + col, static_cast<std::size_t>(n)},
                        {w.pstarmss.data() + col, static_cast<std::size_t>(n)},
                        {w.pstaru.data() + col, static_cast<std::size_t>(n)},
                        {w.recorded.data(), static_cast<std::size_t>(n)}};
    if (!model(ctx, period, histry, igroup, parm, out)) return impossible();
    if (cap != 0) {
      double total = 0.0, pstarsum = 0.0;
      for (int s = 1; s <= n; ++s)
        if (agrees(cap, s, n)) total += w.recorded[static_cast<std::size_t>(s - 1)] * omega[s - 1];
      for (int s = 1; s <= n; ++s) pstarsum += out.pstarms[static_cast<std::size_t>(s - 1)] * omega[s - 1];
      // Recorded cells that no state can give make the history impossible.
      if (total > 0.0)
        prob = prob * total / pstarsum;
      else
        prob = std::isnan(total) ? total : 0.0;
    }
    ifirst = last + 1;
  }

  // The chain between the periods, from the first sighting to period
  // nlast + 1: the last period for a whole history, the last sighting for
  // one cut short.
  const int nlast = truncated ? lastcap - 1 : np - 1;
  if (nlast >= firstcap) {
    const int n1 = n + 1;
    double* cumvec = w.cumvec.data();
    double* next = w.next.data();
    double* phi = w.phi.data();  // (i, j) at (j - 1) * n1 + i - 1
    double* psi = w.psi.data();  // row i at (i - 1) * n
    double* dpmat = w.dpmat.data();
    std::fill_n(cumvec, n1, 0.0);

    // The distribution over the states at the first sighting.
    const int c = w.cap[static_cast<std::size_t>(firstcap - 1)];
    if (c >= 1 && c <= n) {
      cumvec[c - 1] = 1.0;
    } else if (c == n + 1 && firstcap > 1) {
      double sum = 0.0;
      for (int s = 1; s <= n - 1; ++s) {
        cumvec[s - 1] = real(parm, ctx.model->pims(3, s, 1, igroup).pimrows(1).col(firstcap - 1));
        sum += cumvec[s - 1];
      }
      cumvec[n - 1] = std::max(1.0 - sum, 0.0);
    } else if (c == n + 1) {
      double wsum = 0.0;
      const double* omega1 = w.omega1.data();
      for (int s = 1; s <= n; ++s) wsum += omega1[s - 1] * w.pstaru[at(s, 1)];
      // No state can be seen without being ascertained: the history is impossible.
      if (wsum <= 0.0) return impossible();
      for (int s = 1; s <= n; ++s) cumvec[s - 1] = w.pstaru[at(s, 1)] * omega1[s - 1] / wsum;
    }

    for (int iprimy = firstcap; iprimy <= nlast; ++iprimy) {
      for (int i = 1; i <= n; ++i)
        psi_row(ctx, i, n, firstcap, iprimy, igroup, parm,
                psi + static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n));
      std::fill_n(phi, n1 * n1, 0.0);
      phi[static_cast<std::size_t>(n1) * n1 - 1] = 1.0;
      const double interval = static_cast<double>(w.tmajor[static_cast<std::size_t>(iprimy - 1)]);
      for (int i = 1; i <= n; ++i) {
        const double si = std::pow(real(parm, ctx.model->pims(1, i, 1, igroup).pimrows(firstcap).col(iprimy)), interval);
        phi[static_cast<std::size_t>(n) * n1 + i - 1] = 1.0 - si;
        for (int j = 1; j <= n; ++j)
          phi[static_cast<std::size_t>(j - 1) * n1 + i - 1] = psi[static_cast<std::size_t>(i - 1) * n + j - 1] * si;
      }
      // What the next period recorded, for each state.
      const int t = iprimy + 1;
      const int ct = w.cap[static_cast<std::size_t>(t - 1)];
      std::fill_n(dpmat, n1, 0.0);
      if (ct == 0) {
        for (int s = 1; s <= n; ++s) dpmat[s - 1] = 1.0 - w.pstarms[at(s, t)];
        dpmat[n] = 1.0;
      } else if (ct <= n) {
        dpmat[ct - 1] = w.pstarmss[at(ct, t)];
      } else {
        for (int s = 1; s <= n; ++s) dpmat[s - 1] = w.pstaru[at(s, t)];
      }
      // cumvec times (phi times the diagonal dpmat).
      for (int j = 1; j <= n1; ++j) {
        const double* column = phi + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n1);
        double v = 0.0;
        for (int k = 1; k <= n1; ++k) v += cumvec[k - 1] * (column[k - 1] * dpmat[j - 1]);
        next[j - 1] = v;
      }
      std::copy_n(next, n1, cumvec);
    }
    double total = 0.0;
    for (int s = 1; s <= n1; ++s) total += cumvec[s - 1];
    prob *= total;
  }
  return result_of(prob);
}

}  // namespace rdms
