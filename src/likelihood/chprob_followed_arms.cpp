// Arms of the shared routine for designs in which an animal (or nest) is
// released once and then followed: joint live recaptures and dead
// recoveries, known fate, recoveries conditional on recovery, Brownie dead
// recoveries and nest success.
#include <cmath>

#include "base/dimensions.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

ChprobResult result_of(double p) { return {p, std::log(std::max(sm::minlog, p))}; }

// Row r of PIM k of group g: a real parameter by column. The row is looked
// up only when a history reads it: a PIM need not hold rows that no
// history reads.
struct Row {
  const model::Pims& pims;
  int k, g, r;
  const double* parm;
  double operator()(int j) const { return parm[pims(k, 1, 1, g).pimrows(r).col(j) - 1]; }
};
Row row(const model::Pims& pims, int k, int g, int r, const double* parm) { return {pims, k, g, r, parm}; }

// x raised to the length of interval i.
double over_interval(const input::DataSet& data, double x, int i) {
  const float t = data.timint(i);
  return t == 1.0f ? x : std::pow(x, static_cast<double>(t));
}

// The reals of row r, columns from .. to, of PIM k of group g, appended
// from position at; the new position.
int row_reals(const model::Pims& pims, int k, int g, int r, int from, int to, std::span<int> reals, int at) {
  const auto& col = pims(k, 1, 1, g).pimrows(r).col;
  for (int c = from; c <= to; ++c, ++at)
    if (at < static_cast<int>(reals.size())) reals[static_cast<std::size_t>(at)] = col(c);
  return at;
}

}  // namespace

// ---- joint live recaptures and dead recoveries --------------------------------------

// Survival S, capture p (column i: occasion i + 1), reporting r and fidelity
// F (an animal that leaves the study area never comes back), all read from
// the row of the release cohort.
ChprobResult chprob_both(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                         const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int f = scans.first1, l = scans.lastlc, d = scans.last1, k = data.noccas;
  const Row S = row(ctx.model->pims, 1, igroup, f, parm), p = row(ctx.model->pims, 2, igroup, f, parm), r = row(ctx.model->pims, 3, igroup, f, parm),
            F = row(ctx.model->pims, 4, igroup, f, parm);
  double prob = 1.0;
  for (int i = f; i < l; ++i) {
    prob *= over_interval(data, S(i) * F(i), i);
    prob *= histry[static_cast<std::size_t>(i)][0] != '0' ? p(i) : 1.0 - p(i);
  }
  // G(l, i): no live recapture at occasions l + 1 .. i of an animal alive
  // through them.
  auto no_recapture = [&](int i) {
    double x = 1.0;
    for (int m = i; m >= l + 1; --m) x = 1.0 - over_interval(data, F(m - 1), m - 1) * (1.0 - (1.0 - p(m - 1)) * x);
    return x;
  };
  const char dead = histry[static_cast<std::size_t>(d - 1)][1];
  if (dead != '0' && dead != '2') {
    double alive = 1.0;
    for (int j = l; j < d; ++j) alive *= over_interval(data, S(j), j);
    prob *= alive * no_recapture(d) * (1.0 - over_interval(data, S(d), d)) * r(d);
    return result_of(prob);
  }
  if (lost != 0) return result_of(prob);
  // Not encountered again: neither recovered dead nor recaptured alive.
  double D = 0.0, alive = 1.0;
  for (int i = l; i <= k; ++i) {
    const double s = over_interval(data, S(i), i);
    D += alive * (1.0 - s) * r(i) * no_recapture(i);
    alive *= s;
  }
  double L = 0.0;
  for (int m = k - 1; m >= l; --m) L = over_interval(data, S(m) * F(m), m) * (p(m) + (1.0 - p(m)) * L);
  prob *= 1.0 - D - L;
  return result_of(prob);
}

int chprob_both_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), k = data.noccas;
  int at = row_reals(ctx.model->pims, 1, igroup, f, f, k, reals, 0);
  at = row_reals(ctx.model->pims, 3, igroup, f, f, k, reals, at);
  if (f < k) {
    at = row_reals(ctx.model->pims, 2, igroup, f, f, k - 1, reals, at);
    at = row_reals(ctx.model->pims, 4, igroup, f, f, k - 1, reals, at);
  }
  return at;
}

// ---- known fate --------------------------------------------------------------------

// Every monitored interval (first character neither "." nor "0") multiplies
// by its survival, or by its complement when the animal died in it.
ChprobResult chprob_known(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int /*lost*/,
                          const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const Row S = row(ctx.model->pims, 1, igroup, 1, parm);
  double prob = 1.0;
  for (int i = scans.first1; i >= 1 && i <= scans.lastlc; ++i) {
    const Cell2& c = histry[static_cast<std::size_t>(i - 1)];
    if (c[0] == '.' || c[0] == '0') continue;
    const double s = over_interval(data, S(i), i);
    prob *= c[1] == '.' || c[1] == '0' ? s : 1.0 - s;
  }
  return result_of(prob);
}

int chprob_known_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), l = input::lastlc(data, histry);
  return f >= 1 ? row_reals(ctx.model->pims, 1, igroup, 1, f, l, reals, 0) : 0;
}

// ---- recoveries conditional on recovery --------------------------------------------

// Recovered in interval d, given that the animal died (and so was
// recoverable) within the study. An animal that cannot die in the study
// (every survival 1) has no recovered history: probability 0, not 0/0.
ChprobResult chprob_bto(ChprobContext& ctx, std::span<const Cell2> /*histry*/, int /*ihist*/, int igroup, int /*lost*/,
                        const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int f = scans.first1, d = scans.last1, k = data.noccas;
  const Row S = row(ctx.model->pims, 1, igroup, f, parm);
  double before = 1.0;
  for (int i = f; i < d; ++i) before *= over_interval(data, S(i), i);
  double through = 1.0;
  for (int i = f; i <= k; ++i) through *= over_interval(data, S(i), i);
  const double dies = 1.0 - through;
  if (dies == 0.0) return result_of(0.0);
  return result_of((1.0 - over_interval(data, S(d), d)) * before / dies);
}

int chprob_bto_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry);
  return row_reals(ctx.model->pims, 1, igroup, f, f, data.noccas, reals, 0);
}

// ---- Brownie dead recoveries -------------------------------------------------------

// Survival S and recovery rate f (the chance that an animal alive at the
// start of a period is recovered dead in it).
ChprobResult chprob_brownie(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int /*lost*/,
                            const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int first = scans.first1, d = scans.last1, k = data.noccas;
  const Row S = row(ctx.model->pims, 1, igroup, first, parm), rate = row(ctx.model->pims, 2, igroup, first, parm);
  if (histry[static_cast<std::size_t>(d - 1)][1] == '0') {
    double sum = 0.0, alive = 1.0;
    for (int j = first; j <= k; ++j) {
      sum += rate(j) * alive;
      if (j < k) alive *= over_interval(data, S(j), j);
    }
    return result_of(1.0 - sum);
  }
  double alive = 1.0;
  for (int i = first; i < d; ++i) alive *= over_interval(data, S(i), i);
  return result_of(alive * rate(d));
}

int chprob_brownie_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), k = data.noccas;
  int at = f < k ? row_reals(ctx.model->pims, 1, igroup, f, f, k - 1, reals, 0) : 0;
  return row_reals(ctx.model->pims, 2, igroup, f, f, k, reals, at);
}

// ---- nest success ------------------------------------------------------------------

// Found on day f, last seen active on day l; a failed nest was found so at
// the check on day d (second character "1"), having failed in one of the
// days l .. d - 1. Only the days up to the last check are read.
ChprobResult chprob_nest(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int /*lost*/,
                         const double* parm, const ChprobScans& scans) {
  const input::DataSet& data = *ctx.data;
  const int f = scans.first1, l = scans.lastlc, d = scans.last1;
  const Row S = row(ctx.model->pims, 1, igroup, 1, parm);
  double prob = 1.0;
  for (int i = f; i < l; ++i) prob *= over_interval(data, S(i), i);
  if (l <= d && histry[static_cast<std::size_t>(d - 1)][1] == '1') {
    double survived = 1.0;
    for (int i = l; i < d; ++i) survived *= over_interval(data, S(i), i);
    prob *= 1.0 - survived;
  }
  return result_of(prob);
}

int chprob_nest_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/, std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), d = input::last1(data, histry);
  return f >= 1 ? row_reals(ctx.model->pims, 1, igroup, 1, f, d - 1, reals, 0) : 0;
}
