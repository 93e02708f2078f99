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
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "model/model_object.h"

namespace sm = status_module;
namespace dm = data_module;

namespace rdms {

namespace {

// Work space grown when a call needs more than an earlier one did.
void grow(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// The work space of the calls on one thread: sized when a call needs more
// than an earlier one did, so a fit allocates nothing per history.
struct Work {
  // Per state and primary period, state fastest: the detection summaries.
  std::vector<double> pstarms, pstarmss, pstaru;
  std::vector<float> tmajor;  // interval after each primary period
  std::vector<int> cap;       // observation code of each primary period
  std::vector<double> omega, omega1, recorded;
  // The chain between the periods: the n states, then dead.
  state_chain::Chain chain;

  void size_for(int n, int np) {
    const auto cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(np);
    grow(pstarms, cells);
    grow(pstarmss, cells);
    grow(pstaru, cells);
    if (tmajor.size() < static_cast<std::size_t>(np)) tmajor.resize(static_cast<std::size_t>(np));
    if (cap.size() < static_cast<std::size_t>(np)) cap.resize(static_cast<std::size_t>(np));
    grow(omega, static_cast<std::size_t>(n));
    grow(omega1, static_cast<std::size_t>(n));
    grow(recorded, static_cast<std::size_t>(n));
    // Started here, where its storage is asked for.
    chain.start(n + 1);
  }
};

// The work space of the chains within the periods on one thread: the chain
// with its three row vectors, the five diagonals of an occasion's detection
// (those at 0 when not seen, then those at 1), the row sums of the check and
// the shares of the state begun.
struct PeriodWork {
  state_chain::Chain chain;
  std::vector<double> diagonals, rowsums, entry, season;

  // False when a chain of order ndim over nsec occasions cannot be held.
  bool size_for(int ndim, int nsec) {
    const auto order = static_cast<std::size_t>(ndim);
    try {
      chain.start(ndim, 3);
      grow(diagonals, 5 * order);
      grow(rowsums, order);
      for (auto* v : {&entry, &season}) grow(*v, static_cast<std::size_t>(nsec));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // The diagonals of an occasion, every state not seen.
  Detection not_seen(int ndim) {
    const auto order = static_cast<std::size_t>(ndim);
    double* d = diagonals.data();
    std::fill_n(d, 3 * order, 0.0);
    std::fill_n(d + 3 * order, 2 * order, 1.0);
    return {.seen = d, .missed = d + 3 * order, .unascertained = d + 4 * order, .ascertained = d + order,
            .unknown = d + 2 * order};
  }
};

// The three row vectors of a chain within a period, in this order: the first
// two are stepped side by side, with the third when the cells are recorded.
constexpr int never_seen = 0, never_ascertained = 1, cells_recorded = 2;

// The value of real parameter number `index` (from 1).
inline double real(const double* parm, int index) { return parm[index - 1]; }

// Position (from 1) of a cell's code among the allowed characters, 0 when absent.
int position_of(const input::DataSet& data, char c) {
  const auto p = data.strata.find(c);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

ChprobResult impossible() { return state_chain::result(0.0); }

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
  if (remainder != 0) row[remainder - 1] = state_chain::remainder(ctx.penalty[1], sum, 0.0);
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

bool rows_sum_to_one(ChprobContext& ctx, const RowCheck& check, const double* t, int ndim, double* rowsums) {
  const auto at = [ndim](int r, int c) {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(ndim) + static_cast<std::size_t>(c);
  };
  // The total, added column by column (the order its value and its dump
  // have always had): one pass in the usual case.
  double total = 0.0;
  for (int c = 0; c < ndim; ++c) {
    const double* column = t + c;
    for (int r = 0; r < ndim; ++r, column += ndim) total += *column;
  }
  const double diff = total - static_cast<double>(ndim);
  const bool off = std::fabs(diff) > 0.001;
  if (check.shares_first ? !off : !(off || check.debug)) return true;

  // The worst row; a row sum that is not a number is never the worst.
  double worst = 0.0;
  for (int r = 0; r < ndim; ++r) {
    double sum = 0.0;
    for (int c = 0; c < ndim; ++c) sum += t[at(r, c)];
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
      for (int r = 0; r < ndim; ++r)
        for (int c = 0; c < ndim; ++c) matrix(r + 1, c + 1) = t[at(r, c)];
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

namespace {

// The state composition Omega of period iprimy: states 1..n-1 from their
// PIMs, the rest to the last state (0 when they sum to more than 1, without
// a penalty).
void composition(const ChprobContext& ctx, int igroup, const double* parm, int iprimy, int n, double* omega) {
  std::fill_n(omega, n, 0.0);
  for (int s = 1; s <= n - 1; ++s) {
    omega[s - 1] = real(parm, ctx.model->pims(4, s, 1, igroup).pimrows(1).col(iprimy));
    omega[n - 1] += omega[s - 1];
  }
  omega[n - 1] = std::max(1.0 - omega[n - 1], 0.0);
}

// The cells of the period, occasions ifirst .. iend: what it recorded
// (period.cap: 0 when nothing was seen) and its known state. False after a
// fatal condition.
bool decode(ChprobContext& ctx, std::span<const Cell2> histry, Period& period) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta;
  for (int k = period.ifirst; k <= period.iend; ++k) {
    const char c = histry[static_cast<std::size_t>(k - 1)][0];
    if (c == '.' || c == '0') continue;
    if (c == 'u') {
      if (period.cap == 0) period.cap = n + 1;
      continue;
    }
    const int s = position_of(data, c);
    if (s < 1 || s > n) {
      // Refused when the data are read; here only from a caller of its own.
      ctx.latch.fatal_or_latch("The encounter history code \"" + std::string(1, c) +
                               "\" is not a state of this data type.");
      return false;
    }
    if (period.known == 0) {
      period.known = s;
      period.cap = s;
    } else if (s != period.known) {
      ctx.latch.fatal_or_latch("Multiple known states within one primary session: \"" +
                               std::string(1, data.strata[static_cast<std::size_t>(period.known - 1)]) + "\" and \"" +
                               std::string(1, c) + "\".");
      return false;
    }
  }
  return true;
}

// The period's factor of the history probability, into prob: the
// probability of the recorded cells over the states that agree with them,
// weighted by Omega, given at least one sighting in the period.
void period_factor(const Period& period, const Summaries& out, const double* omega, int n, double& prob) {
  if (period.cap == 0) return;
  double total = 0.0, pstarsum = 0.0;
  for (int s = 1; s <= n; ++s)
    if (agrees(period.cap, s, n)) total += out.recorded[static_cast<std::size_t>(s - 1)] * omega[s - 1];
  for (int s = 1; s <= n; ++s) pstarsum += out.pstarms[static_cast<std::size_t>(s - 1)] * omega[s - 1];
  // Recorded cells that no state can give make the history impossible.
  if (total > 0.0)
    prob = prob * total / pstarsum;
  else
    prob = std::isnan(total) ? total : 0.0;
}

// The frame's view of the summaries of every state and period, state fastest.
struct PeriodSummaries {
  const Work& w;
  int n;
  std::size_t at(int s, int t) const {
    return static_cast<std::size_t>(t - 1) * static_cast<std::size_t>(n) + static_cast<std::size_t>(s - 1);
  }
  double pstarms(int s, int t) const { return w.pstarms[at(s, t)]; }
  double pstarmss(int s, int t) const { return w.pstarmss[at(s, t)]; }
  double pstaru(int s, int t) const { return w.pstaru[at(s, t)]; }
};

// The distribution over the states at the first sighting, in period
// firstcap, into the chain's row: the known state; for a sighting of unknown
// state in a later period, pi of the period before; in the first, the
// states that could be seen without being ascertained, weighted by Omega.
// False when no state could (the history is impossible).
bool first_sighting(const ChprobContext& ctx, const Work& w, int igroup, const double* parm, int firstcap,
                    double* row) {
  const int n = ctx.data->nstrta;
  const PeriodSummaries sum{w, n};
  const int c = w.cap[static_cast<std::size_t>(firstcap - 1)];
  if (c >= 1 && c <= n) {
    row[c - 1] = 1.0;
  } else if (c == n + 1 && firstcap > 1) {
    double given = 0.0;
    for (int s = 1; s <= n - 1; ++s) {
      row[s - 1] = real(parm, ctx.model->pims(3, s, 1, igroup).pimrows(1).col(firstcap - 1));
      given += row[s - 1];
    }
    row[n - 1] = std::max(1.0 - given, 0.0);
  } else if (c == n + 1) {
    double wsum = 0.0;
    const double* omega1 = w.omega1.data();
    for (int s = 1; s <= n; ++s) wsum += omega1[s - 1] * sum.pstaru(s, 1);
    if (wsum <= 0.0) return false;
    for (int s = 1; s <= n; ++s) row[s - 1] = sum.pstaru(s, 1) * omega1[s - 1] / wsum;
  }
  return true;
}

// The transition from period iprimy to the next, of animals first seen in
// period firstcap: survival S over the interval times Psi among the states,
// death to the dead state, which keeps them.
void between(ChprobContext& ctx, const Work& w, int igroup, const double* parm, int firstcap, int iprimy,
             state_chain::Chain& chain) {
  const int n = ctx.data->nstrta, dead = n + 1;
  chain.clear_transition();
  const double interval = static_cast<double>(w.tmajor[static_cast<std::size_t>(iprimy - 1)]);
  for (int i = 1; i <= n; ++i) {
    double* row = chain.transition_row(i);
    psi_row(ctx, i, n, firstcap, iprimy, igroup, parm, row);
    const double si = std::pow(real(parm, ctx.model->pims(1, i, 1, igroup).pimrows(firstcap).col(iprimy)), interval);
    for (int j = 1; j <= n; ++j) row[j - 1] *= si;
    chain.transition(i, dead) = 1.0 - si;
  }
  chain.transition(dead, dead) = 1.0;
}

// What period t recorded, for each state and dead, into d: missed by every
// live state; seen in its known state, ascertained; or seen without it.
void recorded_in(const Work& w, int n, int t, double* d) {
  const PeriodSummaries sum{w, n};
  const int ct = w.cap[static_cast<std::size_t>(t - 1)];
  std::fill_n(d, n + 1, 0.0);
  if (ct == 0) {
    for (int s = 1; s <= n; ++s) d[s - 1] = 1.0 - sum.pstarms(s, t);
    d[n] = 1.0;
  } else if (ct <= n) {
    d[ct - 1] = sum.pstarmss(ct, t);
  } else {
    for (int s = 1; s <= n; ++s) d[s - 1] = sum.pstaru(s, t);
  }
}

}  // namespace

// The primary periods of a history as the frame walks them: those counted
// when the data were read, each of the lengths the model gives them (one
// occasion when it gives none), one after the other; each that begins at or
// before the last occasion used is processed (the first also when it is a
// single occasion and no occasion is used). nocc: the last occasion used,
// the last live capture for the animals lost on capture, else the last
// sampled occasion; a history that ends before the last occasion is cut
// there.
class PeriodWalk {
 public:
  PeriodWalk(const input::DataSet& data, const model::Model& model, std::span<const Cell2> histry, int lost)
      : lengths_(model.period_lengths),
        np_(model.period_count),
        noccas_(data.noccas),
        nocc_(lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry)),
        truncated_(lost != 0 || nocc_ < noccas_) {}
  // Period iprimy, the one after the period given before; false when the
  // walk has ended.
  bool next(int iprimy, Period& period) {
    if (iprimy > np_ || ifirst_ > noccas_) return false;
    const int length = lengths_.allocated() && iprimy <= lengths_.ubound() ? lengths_(iprimy) : 0;
    const int last = std::min(ifirst_ + std::max(length, 1) - 1, noccas_);
    if (truncated_ && nocc_ < ifirst_ && (iprimy > 1 || last > ifirst_)) return false;
    period = Period{};
    period.iprimy = iprimy;
    period.ifirst = ifirst_;
    period.last = last;
    period.iend = truncated_ && nocc_ < last ? nocc_ : last;
    period.nsec = last - ifirst_ + 1;
    ifirst_ = last + 1;
    return true;
  }
  // Whether the history is cut before the last occasion.
  bool truncated() const { return truncated_; }

 private:
  const FArray<int, 1>& lengths_;
  const int np_, noccas_, nocc_;
  const bool truncated_;
  int ifirst_ = 1;
};

ChprobResult history_probability(ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                 const double* parm, WithinPrimary model) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, np = ctx.model->period_count;
  if (n < 1 || np < 1) return impossible();
  try {
    ctx.work.get<Work>().size_for(n, np);
  } catch (const std::bad_alloc&) {
    ctx.latch.fatal_or_latch("from memory allocation of PSTARMS, PSTARMSS, PSTARU, CAP, OMEGA and TMAJOR.");
    return impossible();
  }
  Work& w = ctx.work.get<Work>();

  std::fill_n(w.pstarms.begin(), static_cast<std::ptrdiff_t>(n) * np, 1.0);
  std::fill_n(w.pstarmss.begin(), static_cast<std::ptrdiff_t>(n) * np, 1.0);
  std::fill_n(w.pstaru.begin(), static_cast<std::ptrdiff_t>(n) * np, 0.0);
  std::fill_n(w.tmajor.begin(), np, 0.0f);
  std::fill_n(w.cap.begin(), np, 0);
  std::fill_n(w.omega1.begin(), n, 0.0);
  double prob = 1.0;
  int firstcap = np, lastcap = 0;

  PeriodWalk walk(data, *ctx.model, histry, lost);
  Period period;
  for (int iprimy = 1; walk.next(iprimy, period); ++iprimy) {
    w.tmajor[static_cast<std::size_t>(iprimy - 1)] = data.timint(period.last);
    double* omega = w.omega.data();
    composition(ctx, igroup, parm, iprimy, n, omega);
    if (iprimy == 1) std::copy_n(omega, n, w.omega1.begin());

    if (!decode(ctx, histry, period)) return impossible();
    w.cap[static_cast<std::size_t>(iprimy - 1)] = period.cap;
    if (period.cap != 0) {
      firstcap = std::min(firstcap, iprimy);
      lastcap = iprimy;
    }

    // The data type's model of the period, then the period's factor.
    const std::size_t col = PeriodSummaries{w, n}.at(1, iprimy);
    const Summaries out{{w.pstarms.data() + col, static_cast<std::size_t>(n)},
                        {w.pstarmss.data() + col, static_cast<std::size_t>(n)},
                        {w.pstaru.data() + col, static_cast<std::size_t>(n)},
                        {w.recorded.data(), static_cast<std::size_t>(n)}};
    if (!model(ctx, period, histry, igroup, parm, out)) return impossible();
    period_factor(period, out, omega, n, prob);
  }

  // The chain between the periods, from the first sighting to period
  // nlast + 1: the last period for a whole history, the last sighting for
  // one cut short.
  const int nlast = walk.truncated() ? lastcap - 1 : np - 1;
  if (nlast >= firstcap) {
    state_chain::Chain& chain = w.chain;  // started by size_for, every value at 0
    if (!first_sighting(ctx, w, igroup, parm, firstcap, chain.row())) return impossible();
    for (int iprimy = firstcap; iprimy <= nlast; ++iprimy) {
      between(ctx, w, igroup, parm, firstcap, iprimy, chain);
      double* d = chain.diagonal();
      recorded_in(w, n, iprimy + 1, d);
      chain.advance(0, d);
    }
    prob *= chain.total();
  }
  return state_chain::result(prob);
}

int history_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost, std::span<int> reals,
                  WithinPrimaryReads model) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int n = data.nstrta, np = ctx.model->period_count, g = igroup;
  state_chain::Reads reads{reals};
  if (n < 1 || np < 1) return reads.count;
  int firstcap = np, lastcap = 0;
  bool first_unknown = false;  // the first sighting's period saw only the unknown-state code

  // The periods as history_probability walks them.
  PeriodWalk walk(data, *ctx.model, histry, lost);
  Period period;
  for (int iprimy = 1; walk.next(iprimy, period); ++iprimy) {
    for (int s = 1; s <= n - 1; ++s) reads.row(pims(4, s, 1, g), 1, iprimy, iprimy);
    bool seen = false, known = false;
    for (int k = period.ifirst; k <= period.iend; ++k) {
      const char c = histry[static_cast<std::size_t>(k - 1)][0];
      if (c == '.' || c == '0') continue;
      seen = true;
      if (c != 'u') known = true;
    }
    if (seen) {
      if (iprimy < firstcap) {
        firstcap = iprimy;
        first_unknown = !known;
      }
      lastcap = iprimy;
    }
    if (period.iend >= period.ifirst)
      for (int s = 1; s <= n; ++s) model({.pims = pims, .period = period, .s = s, .igroup = g, .reads = reads});
  }

  const int nlast = walk.truncated() ? lastcap - 1 : np - 1;
  if (nlast < firstcap) return reads.count;
  if (first_unknown && firstcap > 1)
    for (int s = 1; s <= n - 1; ++s) reads.row(pims(3, s, 1, g), 1, firstcap - 1, firstcap - 1);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j)
      if (pims(2, i, j, g).nrows >= 1) reads.row(pims(2, i, j, g), firstcap, firstcap, nlast);
    reads.row(pims(1, i, 1, g), firstcap, firstcap, nlast);
  }
  return reads.count;
}

std::string PeriodChain::refusal(int nsec) const {
  return std::string("Not enough memory for the within-primary work arrays (") + arrays +
         ") of a primary period of " + sm::adjustfmt(nsec) + " occasions.";
}

void PeriodChain::begin(int s) {
  const auto pim = [&](int parameter) -> const Pim& { return pims_(parameter, s, period.iprimy, igroup_); };
  p = &pim(5);
  delta = &pim(6);
  phi = &pim(8);
  conditional_shares(pim(7), period.nsec, parm_, entry);
  if (seasons) {
    c = &pim(10);
    conditional_shares(pim(9), period.nsec, parm_, season);
  }
}

bool run_period(ChprobContext& ctx, const Period& period, std::span<const Cell2> histry, PeriodChain& model,
                const Summaries& out) {
  const input::DataSet& data = *ctx.data;
  const int n = data.nstrta, nsec = period.nsec;
  const int ndim = model.order(nsec);
  PeriodWork& w = ctx.work.get<PeriodWork>();
  if (ndim < 1 || !w.size_for(ndim, nsec)) {
    ctx.latch.fatal_or_latch(model.refusal(nsec));
    return false;
  }
  model.entry = w.entry.data();
  model.season = w.season.data();
  state_chain::Chain& chain = w.chain;
  const char known_code = period.known != 0 ? data.strata[static_cast<std::size_t>(period.known - 1)] : '\0';

  for (int s = 1; s <= n; ++s) {
    const std::size_t si = static_cast<std::size_t>(s - 1);
    const bool record = agrees(period.cap, s, n);
    if (period.iend < period.ifirst) {
      // No occasion of the period is used: nothing is seen, and the products
      // keep their starting values.
      out.pstarms[si] = 1.0;
      out.pstarmss[si] = 1.0;
      out.pstaru[si] = 0.0;
      if (record) out.recorded[si] = 1.0;
      continue;
    }
    model.begin(s);
    double* start = chain.row(never_seen);
    std::fill_n(start, ndim, 0.0);
    model.initial(start);
    chain.copy_row(never_seen, never_ascertained);
    chain.copy_row(never_seen, cells_recorded);
    double pstarms = 0.0;
    const Detection d = w.not_seen(ndim);
    bool written = false;  // d holds what the model wrote, not "not seen"

    for (int k = period.ifirst; k <= period.iend; ++k) {
      const int isec = k - period.ifirst + 1;
      // Into occasion k by the transition after the one before it.
      if (isec > 1) chain.advance_rows(never_seen, record ? cells_recorded + 1 : never_ascertained + 1);
      // The transition to the next occasion of the period, checked.
      if (isec < nsec) {
        // start() left the first transition of the period at 0.
        if (s > 1 || isec > 1) chain.clear_transition();
        model.transition(chain, isec);
        if (model.check != PeriodChain::Check::none) {
          RowCheck check;
          check.isec = isec;
          check.istrta = s;
          check.iprimy = period.iprimy;
          check.nsec = nsec;
          check.debug = ctx.debug;
          check.shares_first = model.check == PeriodChain::Check::shares_first;
          if (check.shares_first) {
            check.bvector = {model.entry, static_cast<std::size_t>(nsec)};
            check.avector = {model.season, static_cast<std::size_t>(nsec)};
          }
          if (!rows_sum_to_one(ctx, check, chain.transition_row(1), ndim, w.rowsums.data())) return false;
        }
      }

      // The detection of occasion k.
      const char c = histry[static_cast<std::size_t>(k - 1)][0];
      if (c != '.') {
        model.detection(isec, d);
        written = true;
      } else if (written) {
        w.not_seen(ndim);
        written = false;
      }
      // Unseen so far: the first sighting of the period is here with the
      // probability of being seen at k; then unseen at k too.
      const double* unseen = chain.row(never_seen);
      double first_sighting = 0.0;
      for (int i = 0; i < ndim; ++i) first_sighting += unseen[i] * d.seen[i];
      pstarms += first_sighting;
      chain.observe(d.missed, never_seen);
      chain.observe(d.unascertained, never_ascertained);
      // The cells recorded, for a state that agrees with them: the code of
      // the known state, "u", "0", or no observation.
      if (record) {
        const double* o = nullptr;
        if (period.known != 0 && c == known_code)
          o = d.ascertained;
        else if (c == 'u')
          o = d.unknown;
        else if (c == '0')
          o = d.missed;
        if (o) chain.observe(o, cells_recorded);
      }
    }
    const double t2 = chain.total(never_ascertained);
    out.pstarms[si] = pstarms;
    out.pstarmss[si] = 1.0 - t2;
    out.pstaru[si] = model.unascertained_from_totals ? t2 - chain.total(never_seen) : pstarms - out.pstarmss[si];
    if (record) out.recorded[si] = chain.total(cells_recorded);
  }
  return true;
}

}  // namespace rdms

// The routines of the family's data types: the frame with each one's
// within-primary model.
ChprobResult robust_multistate_uncertain(ChprobContext& ctx, std::span<const Cell2> h, int, int igroup, int lost,
                                         const double* parm) {
  return rdms::history_probability(ctx, h, igroup, lost, parm, robust_multistate_uncertain_model.chain);
}
ChprobResult robust_multistate_seasons(ChprobContext& ctx, std::span<const Cell2> h, int, int igroup, int lost,
                                       const double* parm) {
  return rdms::history_probability(ctx, h, igroup, lost, parm, robust_multistate_seasons_model.chain);
}
ChprobResult robust_multistate_age_seasons(ChprobContext& ctx, std::span<const Cell2> h, int, int igroup, int lost,
                                           const double* parm) {
  return rdms::history_probability(ctx, h, igroup, lost, parm, robust_multistate_age_seasons_model.chain);
}
int robust_multistate_uncertain_reads(const ChprobContext& ctx, std::span<const Cell2> h, int igroup, int lost,
                                      std::span<int> reals) {
  return rdms::history_reads(ctx, h, igroup, lost, reals, robust_multistate_uncertain_model.reads);
}
int robust_multistate_seasons_reads(const ChprobContext& ctx, std::span<const Cell2> h, int igroup, int lost,
                                    std::span<int> reals) {
  return rdms::history_reads(ctx, h, igroup, lost, reals, robust_multistate_seasons_model.reads);
}
int robust_multistate_age_seasons_reads(const ChprobContext& ctx, std::span<const Cell2> h, int igroup, int lost,
                                        std::span<int> reals) {
  return rdms::history_reads(ctx, h, igroup, lost, reals, robust_multistate_age_seasons_model.reads);
}
