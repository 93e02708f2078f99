// Joint live and dead encounters (Barker): captures on the occasions, and
// between them dead recoveries and live resightings anywhere; a live animal
// moves between being at risk of capture and not.
#include <cmath>
#include <string>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/numeric_utilities.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// Parameters of the release cohort's row, in the order of the data type's
// list.
enum Parameter { survival = 1, capture, reporting, resighting, resighting_dying, fidelity, return_rate };

// One history's view of the model: every quantity of interval k (from
// occasion k to k + 1), survival-type ones raised to the interval's length.
struct Barker {
  std::span<const Cell2> h;
  int f, n, g;
  const double* parm;
  const input::DataSet& data;
  const model::Pims& pims;

  double real(Parameter k, int column) const { return parm[pims(k, 1, 1, g).pimrows(f).col(column) - 1]; }
  double power(double x, int k) const {
    const float t = data.timint(k);
    return t == 1.0f ? x : std::pow(x, static_cast<double>(t));
  }
  double s(int k) const { return power(real(survival, k), k); }
  double stay(int k) const { return power(real(fidelity, k), k); }
  // F' of interval k stands in column k - 1.
  double back(int k) const { return 1.0 - power(1.0 - real(return_rate, k - 1), k); }
  double res(int k) const { return 1.0 - power(1.0 - real(resighting, k), k); }
  double res_dying(int k) const { return 1.0 - power(1.0 - real(resighting_dying, k), k); }
  double dead(int k) const { return (1.0 - s(k)) * real(reporting, k); }
  double alive2(int k) const {
    const double sk = s(k);
    return sk * res(k) + (1.0 - sk) * (1.0 - real(reporting, k)) * res_dying(k);
  }
  double enc(int k) const { return alive2(k) + dead(k); }
  char live(int k) const { return h[static_cast<std::size_t>(k - 1)][0]; }
  char second(int k) const { return h[static_cast<std::size_t>(k - 1)][1]; }
  // A live capture: "0" is none and "." an occasion not sampled.
  bool captured(int k) const { return live(k) != '0' && live(k) != '.'; }
  // The chance of a capture at occasion k of an animal at risk (p of
  // column k - 1); none on an occasion not sampled.
  double pcap(int k) const { return live(k) == '.' ? 0.0 : real(capture, k - 1); }

  // From occasion to to occasion i, backwards: the chance of an animal at
  // risk (a) or not at risk (b) at k to end as the recursion's start says,
  // uncaught at k + 1 .. to - 1.
  void steps(int from, int i, double& a, double& b) const {
    for (int k = from; k >= i; --k) {
      const double miss = 1.0 - pcap(k + 1), st = stay(k);
      const double na = miss * st * a + (1.0 - st) * b;
      if (k > i) {
        const double bk = back(k);
        b = miss * bk * a + (1.0 - bk) * b;
      }
      a = na;
    }
  }
  // alpha(i, j), i < j: at risk at i, at risk at j and not caught at
  // i + 1 .. j - 1.
  double alpha(int i, int j) const {
    if (j == i + 1) return stay(i);
    double a = stay(j - 1), b = back(j - 1);
    steps(j - 2, i, a, b);
    return a;
  }
  // gamma(i, j): at risk at i and not caught at i + 1 .. min(j, n).
  double gamma(int i, int j) const {
    const int m = std::min(j, n);
    if (m - 1 < i) return 1.0;
    double a = 1.0, b = 1.0;
    steps(m - 1, i, a, b);
    return a;
  }
  // chi: no encounter of any kind after the one that ends the history at
  // b; capture is counted from occasion a.
  double chi(int a, int b, char code) const {
    double sum, N;
    if (code == '0' && a == b) {
      sum = enc(b);
      if (b == n) return 1.0 - sum;
      N = s(b) * (1.0 - res(b));
    } else {
      sum = 0.0;
      if (b >= n) return 1.0;
      const double a2 = alive2(b);
      if (real(resighting, b) < sm::minlog || a2 < sm::minlog) return 1.0;
      // A history that could not reach b uncaught has probability 0
      // already; its chi does not matter and is not divided by 0.
      const double gab = gamma(a, b);
      if (gab == 0.0) return 1.0;
      N = s(b) * res(b) / (a2 * gab);
    }
    const int from = code == '0' ? b : a;
    for (int k = b + 1; k <= n; ++k) {
      sum += N * (gamma(from, k) * enc(k) + alpha(from, k) * pcap(k));
      N = N * s(k) * (1.0 - res(k));
    }
    return 1.0 - sum;
  }
};

}  // namespace

ChprobResult live_dead_barker(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup, int lost,
                              const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), l = input::last1(data, histry), lc = input::lastlc(data, histry), n = data.noccas;
  const Barker m{histry, f, n, igroup, parm, data, ctx.model->pims};
  const char code = m.second(l);
  if (code != '0' && code != '1' && code != '2') {
    // The data reader refuses such a code; this only guards the call.
    ctx.latch.fatal_or_latch("Error in Barker capture history: " + std::string(1, code));
    return {0.0, std::log(sm::minlog)};
  }
  double c = 1.0, d = 1.0;
  for (int k = f; k < l; ++k) {
    c *= m.s(k);
    d *= m.second(k) == '2' ? m.res(k) : 1.0 - m.res(k);
  }
  if (code == '1') d *= m.dead(l);
  if (code == '2') d *= m.alive2(l);
  double A = 1.0;
  if (f < l) {
    int g = f;
    for (int k = f + 1; k < l; ++k)
      if (m.captured(k)) {
        A = A * m.alpha(g, k) * m.pcap(k);
        g = k;
      }
    A = m.captured(l) ? A * m.alpha(g, l) * m.pcap(l) : A * m.gamma(g, l);
  }
  double p = c * d * A;
  if (lost == 0 && code != '1' && m.second(n) == '0') p *= code == '0' ? m.chi(l, l, '0') : m.chi(lc, l, '2');
  return {p, std::log(std::max(sm::minlog, p))};
}

// Every parameter of the release cohort's row that a later occasion may
// read: S, r, R and R' to the last interval, p and F to the one before it,
// F' (one column behind) to the one before that.
int live_dead_barker_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int /*lost*/,
                           std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry), n = data.noccas;
  int at = 0;
  auto add = [&](int k, int to) {
    const auto& col = ctx.model->pims(k, 1, 1, igroup).pimrows(f).col;
    for (int c = f; c <= to; ++c, ++at)
      if (at < static_cast<int>(reals.size())) reals[static_cast<std::size_t>(at)] = col(c);
  };
  for (int k : {1, 3, 4, 5}) add(k, n);
  if (f < n)
    for (int k : {2, 6}) add(k, n - 1);
  if (f < n - 1) add(7, n - 2);
  return at;
}
