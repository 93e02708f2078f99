// Multi-state live recaptures: the probability of what was seen after the
// first release, by a forward recursion over the states (one alive state per
// stratum, and dead or gone).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "likelihood/multistate.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"
#include "input/data_set.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ms = multistate;

namespace {

// A remainder of the movements that comes out negative takes the smallest
// value that still counts as a chance: the machine epsilon of a double.
constexpr double negative_remainder_value = 2.220446049250313e-16;

struct Work {
  ms::Movements movements;
  std::vector<double> psi;
  state_chain::Chain chain;  // alive in each stratum, then dead or gone
};

}  // namespace

ChprobResult multistate_live_recaptures(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int igroup,
                                        int lost, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const model::Pims& pims = ctx.model->pims;
  const int f = input::first1(data, histry);
  const int e = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  if (f < 1 || f >= e) return ms::result(1.0);
  const int s = data.nstrta, D = s + 1;
  Work& w = ctx.work.get<Work>();
  w.movements.find(pims, 3, igroup, s);
  double* psi = ms::sized(w.psi, static_cast<std::size_t>(s) * static_cast<std::size_t>(s)).data();
  state_chain::Chain& chain = w.chain;
  chain.start(D);

  const int released = ms::state_of(data, histry[static_cast<std::size_t>(f - 1)][0]);
  // The data reader refuses a release that is not a state.
  if (released < 1 || released > s) {
    ctx.latch.fatal_or_latch("Initial encounter was not a release in a state of the STRATA statement.");
    return ms::result(0.0);
  }
  chain.unit(released);
  const bool unequal = data.timevy != 0;

  for (int j = f; j < e; ++j) {
    // Transition matrix of interval j: survival times movement, death.
    ms::movement_matrix(pims, ctx.penalty[1], w.movements, parm, 3, igroup, s, f, j, negative_remainder_value, psi);
    for (int m = 1; m <= s; ++m) {
      double sv = ms::real(pims, parm, 1, m, 1, igroup, f, j);
      if (unequal) sv = std::pow(sv, static_cast<double>(data.timint(j)));
      for (int k = 1; k <= s; ++k) chain.transition(m, k) = sv * psi[static_cast<std::size_t>((m - 1) * s + (k - 1))];
      chain.transition(m, D) = 1.0 - sv;
    }
    chain.transition(D, D) = 1.0;
    // What occasion j + 1 observed: nothing where nobody looked; a miss of
    // the live states; or the one state seen.
    const char c = histry[static_cast<std::size_t>(j)][0];
    double* d = chain.diagonal();
    if (c == '0') {
      for (int m = 1; m <= s; ++m) d[m - 1] = 1.0 - ms::real(pims, parm, 2, m, 1, igroup, f, j);
    } else if (c != '.') {
      const int x = ms::state_of(data, c);
      if (x < 1 || x > s) {
        ctx.latch.fatal_or_latch("Live code that is not a state of the STRATA statement in a multi-state history.");
        return ms::result(0.0);
      }
      std::fill_n(d, D, 0.0);
      d[x - 1] = ms::real(pims, parm, 2, x, 1, igroup, f, j);
    }
    chain.advance(0, d);
  }
  return ms::result(chain.total());
}

// Steps f .. e - 1 read, in row f of the release cohort, S and p of every
// stratum and the given movements, columns f .. e - 1.
int multistate_live_recaptures_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int igroup, int lost,
                                     std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int f = input::first1(data, histry);
  const int e = lost != 0 ? input::lastlc(data, histry) : input::lastsm(data, histry);
  if (f < 1 || f >= e) return 0;
  const int s = data.nstrta;
  std::size_t k = 0;
  int count = 0;
  auto add = [&](int parameter, int a, int b) {
    const auto& col = ctx.model->pims(parameter, a, b, igroup).pimrows(f).col;
    for (int j = f; j < e; ++j) {
      if (k < reals.size()) reals[k++] = col(j);
      ++count;
    }
  };
  for (int m = 1; m <= s; ++m) {
    add(1, m, 1);
    add(2, m, 1);
    for (int b = 1; b <= s; ++b)
      if (ms::given(ctx.model->pims, 3, m, b, igroup)) add(3, m, b);
  }
  return count;
}
