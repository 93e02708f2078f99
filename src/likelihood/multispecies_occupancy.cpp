// Multi-species occupancy (data type 177): a site holds one community state,
// a set of present species, with probabilities log-linear in the f
// parameters; every present species is detected on a survey with its own
// probability p, an absent one never.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/dimensions.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "input/data_set.h"
#include "input/species_designs.h"
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// Work space of one thread, grown to the data set's species and states once
// and then reused: the first detection of each species, the product of each
// species' detection terms over the record, and exp of each state's
// log-linear value.
struct Work {
  std::vector<int> binvalues;
  std::vector<double> pvec, weight;
};

// Whether the state sum can be formed: at least one species, and a count of
// states that an int holds.
bool summable(int n) { return n >= 1 && n <= 30; }

int f_index(const model::Pims& pims, int g, int k) { return pims(1, 1, 1, g).pimrows(k).col(1); }
int p_index(const model::Pims& pims, int g, int s, int i) { return pims(2, 1, 1, g).pimrows(s).col(i); }

}  // namespace

ChprobResult multispecies_occupancy(ChprobContext& ctx, std::span<const Cell2> histry, int /*ihist*/, int g,
                                    int /*lost*/, const double* parm) {
  const input::DataSet& data = *ctx.data;
  const int n = std::max(data.nspeciesocc, 0);
  Work& w = ctx.work.get<Work>();
  const auto species = static_cast<std::size_t>(n);
  if (w.pvec.size() < species) {
    w.binvalues.resize(species);
    w.pvec.resize(species);
  }
  std::fill_n(w.binvalues.begin(), species, 0);
  std::fill_n(w.pvec.begin(), species, 1.0);
  bool detected = false, used = false;
  for (int i = 1; i <= data.noccas; ++i) {
    const Cell2& c = histry[static_cast<std::size_t>(i - 1)];
    if (species_designs::not_surveyed(c)) continue;
    used = true;
    const int y = species_designs::detected(c);
    if (y != 0) detected = true;
    for (int s = 1; s <= n; ++s) {
      const double p = parm[p_index(ctx.model->pims, g, s, i) - 1];
      // A cell number has at most 7 bits: later species are never detected.
      const int b = s <= 7 ? (y >> (s - 1)) & 1 : 0;
      if (w.binvalues[static_cast<std::size_t>(s - 1)] == 0) w.binvalues[static_cast<std::size_t>(s - 1)] = b;
      w.pvec[static_cast<std::size_t>(s - 1)] *= b == 1 ? p : 1.0 - p;
    }
  }
  double P = 1.0;
  if (used && !summable(n)) {
    P = detected ? 0.0 : 1.0;
  } else if (used) {
    const int C = 1 << n;
    const auto states = static_cast<std::size_t>(C - 1);
    if (w.weight.size() < states) w.weight.resize(states);
    double F = 1.0;
    for (int j = 1; j <= C - 1; ++j) {
      double eta = 0.0;
      for (int k = 1; k <= C - 1; ++k) eta += static_cast<double>(ctx.data->fdesign(j, k)) * parm[f_index(ctx.model->pims, g, k) - 1];
      const double e = sm::exprep(eta);
      w.weight[static_cast<std::size_t>(j - 1)] = e;
      F += e;
    }
    // Without a detection the site may hold no species at all; with one,
    // only the states that hold every species detected can give the record.
    P = detected ? 0.0 : 1.0 / F;
    for (int j = 1; j <= C - 1; ++j) {
      bool holds = true;
      double product = 1.0;
      for (int s = 1; s <= n; ++s) {
        const bool present = ctx.data->pdesign(j, s) != 0;
        if (!present && w.binvalues[static_cast<std::size_t>(s - 1)] == 1) holds = false;
        if (present) product *= w.pvec[static_cast<std::size_t>(s - 1)];
      }
      if (holds) P += w.weight[static_cast<std::size_t>(j - 1)] / F * product;
    }
  }
  return {P, std::log(std::max(sm::minlog, P))};
}

int multispecies_occupancy_reads(const ChprobContext& ctx, std::span<const Cell2> histry, int g, int /*lost*/,
                                 std::span<int> reals) {
  const input::DataSet& data = *ctx.data;
  const int n = std::max(data.nspeciesocc, 0);
  int count = 0;
  auto add = [&](int real) {
    if (static_cast<std::size_t>(count) < reals.size()) reals[static_cast<std::size_t>(count)] = real;
    ++count;
  };
  bool used = false;
  for (int i = 1; i <= data.noccas; ++i) {
    if (species_designs::not_surveyed(histry[static_cast<std::size_t>(i - 1)])) continue;
    used = true;
    for (int s = 1; s <= n; ++s) add(p_index(ctx.model->pims, g, s, i));
  }
  // A site never surveyed reads nothing; the others read every f.
  if (used && summable(n))
    for (int k = 1; k <= (1 << n) - 1; ++k) add(f_index(ctx.model->pims, g, k));
  return count;
}
